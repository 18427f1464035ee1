/*
 * Checks how an offset typed as text becomes a 32-bit number. OffsetFieldAccepted asks for no more
 * than a lower-case 0x with something after it, and StrToInt then converts strictly and throws
 * EConvertError naming the text. ParseOffsetFields joins the two over three fields: a refused
 * field reaches the caller's callback as a message, while a failed conversion leaves by exception.
 */
#include "Exception.h"
#include "Offsets.h"

#include <gtest/gtest.h>

#include <optional>

using namespace korvath;

namespace {

TEST(StrToInt, AcceptedValues)
{
    // Eight digits fill the 32 bits and are read as two's complement, so 0x80000000 is INT32_MIN
    // and 0xFFFFFFFF is -1.
    const std::vector<std::pair<std::string, std::int32_t>> cases = {
        {"0x10", 16},
        {"0x0010", 16},
        {"0x0", 0},
        {"0xa", 10},
        {"0xAbC", 0xABC},
        {"0x101237", 0x101237},
        {"0x7FFFFFFF", 0x7FFFFFFF},
        {"0x80000000", INT32_MIN},
        {"0xFFFFFFFF", -1},
        {"0x00000000FFFFFFFF", -1}, // leading zeros do not count
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(StrToInt(text), value) << text;
}

TEST(StrToInt, RejectedTextsNameTheWholeText)
{
    // 0x100000000 needs 33 bits; the texts with a space, a sign or an upper-case X show that
    // nothing is trimmed or tolerated.
    for (const std::string text :
         {"0x12G4", "0x1A ", "0x 1A", "0x100000000", "0x123456789", "0x-1", "0x+1", "0X10", "0x", "10", "", "0xx1"}) {
        try {
            StrToInt(text);
            ADD_FAILURE() << "accepted " << text;
        } catch (const EConvertError& error) {
            EXPECT_EQ(std::string(error.what()), "'" + text + "' is not a valid integer value");
        }
    }
}

TEST(OffsetFields, AcceptedNeedsLowerCasePrefixAndMore)
{
    EXPECT_TRUE(OffsetFieldAccepted("0x1"));
    EXPECT_TRUE(OffsetFieldAccepted("0xG")); // accepted, fails only at conversion
    EXPECT_FALSE(OffsetFieldAccepted("0x"));
    EXPECT_FALSE(OffsetFieldAccepted("0X10"));
    EXPECT_FALSE(OffsetFieldAccepted("x10"));
    EXPECT_FALSE(OffsetFieldAccepted(""));
}

struct FieldCase {
    std::array<std::string, 3> texts;
    std::vector<std::string> messages;
    std::optional<std::array<std::int32_t, 3>> result;
};

TEST(OffsetFields, MessagesInFieldOrderThenNoOperation)
{
    const std::string it = "Manca il prefisso '0x' (o è digitato male)\ndalla casella 'Inizio Testo'";
    const std::string ft = "Manca il prefisso '0x' (o è digitato male)\ndalla casella 'Fine Testo'";
    const std::string dp = "Manca il prefisso '0x' (o è digitato male)\ndalla casella 'Dove Puntare'";
    const std::string none = "Nessuna Operazione Eseguita";
    // The closing line comes once, after the fields' messages, and only when a field was refused;
    // three good texts give a result and no message.
    const std::vector<FieldCase> cases = {
        {{"0x", "0x", "0x"}, {it, ft, dp, none}, std::nullopt},
        {{"10", "0x20", "0x30"}, {it, none}, std::nullopt},
        {{"0x10", "0X20", "0x30"}, {ft, none}, std::nullopt},
        {{"0x10", "0x20", ""}, {dp, none}, std::nullopt},
        {{"0x10", "0x20", "0x30"}, {}, std::array<std::int32_t, 3>{0x10, 0x20, 0x30}},
    };
    for (const FieldCase& c : cases) {
        std::vector<std::string> messages;
        const auto result = ParseOffsetFields(c.texts, [&](const std::string& m) { messages.push_back(m); });
        EXPECT_EQ(messages, c.messages) << c.texts[0] << " " << c.texts[1] << " " << c.texts[2];
        EXPECT_EQ(result, c.result);
    }
}

TEST(OffsetFields, ConversionFailureStopsBeforeTheNextField)
{
    std::vector<std::string> messages;
    try {
        // The first text passes the prefix check and throws at its G. Had the parse gone on, each
        // "bad" would have added a message, so an empty vector shows that it stopped.
        ParseOffsetFields({"0x12G4", "bad", "bad"}, [&](const std::string& m) { messages.push_back(m); });
        ADD_FAILURE() << "no exception";
    } catch (const EConvertError& error) {
        EXPECT_EQ(std::string(error.what()), "'0x12G4' is not a valid integer value");
    }
    EXPECT_TRUE(messages.empty());

    // A field not accepted before the bad one is still reported first.
    messages.clear();
    // "1" gives the one message and "0x1 " throws on its trailing space; "bad" is not reached, or
    // there would be two.
    EXPECT_THROW(ParseOffsetFields({"1", "0x1 ", "bad"}, [&](const std::string& m) { messages.push_back(m); }),
                 EConvertError);
    EXPECT_EQ(messages.size(), 1u);
}

} // namespace
