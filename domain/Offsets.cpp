/*
 * Turns the three typed offsets into numbers in one pass: ParseOffsetFields uses the prefix test
 * to choose between StrToInt and a warning, and StrToInt repeats that test for direct callers.
 */
#include "Offsets.h"

#include "Exception.h"

namespace korvath {

bool OffsetFieldAccepted(const std::string& text)
{
    return text.size() > 2 && text[0] == '0' && text[1] == 'x';
}

std::int32_t StrToInt(const std::string& text)
{
    const auto fail = [&text]() { return EConvertError("'" + text + "' is not a valid integer value"); };
    if (!OffsetFieldAccepted(text))
        throw fail();
    std::uint64_t value = 0;
    for (std::size_t i = 2; i < text.size(); ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            throw fail();
        value = value * 16 + static_cast<std::uint64_t>(digit);
        // Tested after each digit, so value stays below 2^36 and cannot wrap however long the text
        // is; leading zeros cost nothing, and 0x0000000001 gives 1.
        if (value > 0xFFFFFFFFu)
            throw fail();
    }
    // Keeps the 32 bits as they are: 0xFFFFFFFF becomes -1.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

} // namespace korvath

#include "Messages.h"

namespace korvath {

std::string MissingPrefixMessage(const std::string& fieldName)
{
    return "Manca il prefisso '0x' (o è digitato male)\ndalla casella '" + fieldName + "'";
}

std::optional<std::array<std::int32_t, 3>> ParseOffsetFields(const std::array<std::string, 3>& texts,
                                                             const std::function<void(const std::string&)>& warn)
{
    std::array<std::int32_t, 3> values{};
    bool allAccepted = true;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (OffsetFieldAccepted(texts[i])) {
            // The prefix alone does not ensure success: "0x1G" gets here and throws, after any
            // warnings for earlier fields.
            values[i] = StrToInt(texts[i]);
        } else {
            warn(MissingPrefixMessage(kOffsetFieldNames[i]));
            // values[i] stays 0, but the array is not returned once this is false.
            allAccepted = false;
        }
    }
    if (!allAccepted) {
        warn(msg::kNoOperation);
        return std::nullopt;
    }
    return values;
}

} // namespace korvath
