// Feeds random text to the hex decoder and the offset parser.
#include "Exception.h"
#include "Hexc.h"
#include "Offsets.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

using namespace korvath;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    THexConv conv;
    int messages = 0;
    conv.SetReporter([&messages](const std::string&) { ++messages; });
    const std::string decoded = conv.StringDecode(text);
    if (decoded.size() > text.size() / 2 || messages > 1)
        std::abort();
    // Whatever decodes cleanly encodes back to the same digits, upper-cased.
    if (messages == 0 && !decoded.empty()) {
        std::string upper = text.substr(0, decoded.size() * 2);
        for (char& c : upper)
            if (c >= 'a' && c <= 'f')
                c = static_cast<char>(c - 'a' + 'A');
        if (conv.StringCode(decoded) != upper)
            std::abort();
    }
    conv.OutputType = TOutputType::stream;
    std::istringstream stream(text);
    conv.Decode(&stream);

    try {
        // A value that converts converts again from its own digits.
        const std::int32_t value = StrToInt("0x" + text);
        char digits[16];
        std::snprintf(digits, sizeof digits, "0x%X", static_cast<unsigned>(value));
        if (StrToInt(digits) != value)
            std::abort();
    } catch (const EConvertError&) {
    }
    try {
        ParseOffsetFields({text, text, text}, [](const std::string&) {});
    } catch (const EConvertError&) {
    }
    return 0;
}
