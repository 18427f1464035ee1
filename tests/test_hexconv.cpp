/*
 * Checks a hex converter in both directions, bytes to upper-case digit pairs and back, through its
 * string calls and its stream calls. Every test collects the converter's messages, so it can check
 * what is reported as well as what is returned; table tests build a new converter for each row to
 * keep those messages apart. The stream tests first bring a stream into a given position or error
 * state, then check the state the call leaves it in. The last test sends several calls through one
 * converter, so its checks depend on their order.
 */
#include "Hexc.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

using korvath::THexConv;
using korvath::TOutputType;

namespace {

// A converter whose messages are collected instead of shown.
struct Recorded {
    THexConv conv;
    std::vector<std::string> messages;
    Recorded()
    {
        // The callback holds this object's address, so a Recorded has to stay where it was built;
        // the tests keep it as a local.
        conv.SetReporter([this](const std::string& m) { messages.push_back(m); });
    }
};

// Takes ints so that values from 0x80 up need no cast in the list, and keeps zero bytes, at which
// a string built from a plain literal would end.
std::string Bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s.push_back(static_cast<char>(v));
    return s;
}

TEST(HexConvEncode, EveryByteValueGivesTwoUpperCaseDigits)
{
    Recorded r;
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    const std::string text = r.conv.StringCode(all);
    ASSERT_EQ(text.size(), 512u);
    for (int b = 0; b < 256; ++b) {
        char expected[3];
        std::snprintf(expected, sizeof expected, "%02X", b);
        // Byte b owns characters 2b and 2b+1: for b = 171 that is position 342, holding "AB".
        EXPECT_EQ(text.substr(static_cast<std::size_t>(2 * b), 2), expected) << b;
    }
    EXPECT_TRUE(r.messages.empty());
}

TEST(HexConvEncode, Examples)
{
    Recorded r;
    // Where char is signed, 0x80 and 0xFF are negative, so this row catches a conversion that
    // widens them with their sign.
    EXPECT_EQ(r.conv.StringCode(Bytes({0x00, 0x80, 0xFF})), "0080FF");
    EXPECT_EQ(r.conv.StringCode("AB"), "4142");
    EXPECT_TRUE(r.messages.empty());
}

struct DecodeCase {
    std::string input;
    std::string output;
    bool convertError;
};

TEST(HexConvDecode, Table)
{
    // A bad pair ends the decode but keeps what came before: "41G142" gives 0x41, stops at "G1"
    // and never reaches the valid "42". The prefix, space and sign rows hold text that strtol in
    // base 16 would accept and that must fail here.
    const std::vector<DecodeCase> cases = {
        {"39121008", Bytes({0x39, 0x12, 0x10, 0x08}), false},
        {"00000008", Bytes({0x00, 0x00, 0x00, 0x08}), false},
        {"3a", Bytes({0x3A}), false},
        {"3A", Bytes({0x3A}), false},
        {"ffFf", Bytes({0xFF, 0xFF}), false},
        {"414", Bytes({0x41}), false}, // lone last character ignored
        {"4", "", false},
        {"41G142", Bytes({0x41}), true}, // stops at the first bad pair
        {"G1", "", true},
        {"0x41", "", true},
        {" 41", "", true},
        {"+1", "", true},
        {"4g", "", true},
    };
    for (const DecodeCase& c : cases) {
        Recorded r;
        const std::string out = r.conv.StringDecode(c.input);
        EXPECT_EQ(out, c.output) << c.input;
        EXPECT_EQ(out.size(), c.output.size()) << c.input;
        if (c.convertError)
            EXPECT_EQ(r.messages, std::vector<std::string>{"Convert Error"}) << c.input;
        else
            EXPECT_TRUE(r.messages.empty()) << c.input;
    }
}

TEST(HexConvEmptyInput, StringCallsReportAndStreamCallsDoNot)
{
    Recorded r;
    EXPECT_EQ(r.conv.StringCode(""), "");
    EXPECT_EQ(r.conv.StringDecode(""), "");
    EXPECT_EQ(r.messages, (std::vector<std::string>{"Input AnsiString Empty", "Input AnsiString Empty"}));

    std::istringstream empty;
    EXPECT_EQ(r.conv.Code(&empty), "");
    EXPECT_EQ(r.conv.Decode(&empty), "");
    // Still the two from the string calls.
    EXPECT_EQ(r.messages.size(), 2u);
}

// How a stream looks when it is handed over.
enum class Handed { AtStart, InTheMiddle, AtTheEnd, ReadPastTheEnd, FailedRead };

struct StreamCase {
    const char* name;
    bool decode;
    std::string content;
    Handed handed;
    std::string expected;
    std::vector<std::string> messages;
};

TEST(HexConvStreams, ConvertWholeStreamFromAnyStateAndLeaveItAtTheEnd)
{
    // The contents show where reading began: from the middle, 00 FF would give only "FF", and from
    // its end "4142zz" would give neither text nor message.
    const std::vector<StreamCase> cases = {
        {"decode from the start", true, "4142", Handed::AtStart, "AB", {}},
        {"decode at the end", true, "4142zz", Handed::AtTheEnd, "AB", {"Convert Error"}},
        {"decode after reading past the end", true, "4142", Handed::ReadPastTheEnd, "AB", {}},
        {"decode after a failed read", true, "0008", Handed::FailedRead, Bytes({0x00, 0x08}), {}},
        {"code in the middle", false, Bytes({0x00, 0xFF}), Handed::InTheMiddle, "00FF", {}},
        {"code after reading past the end", false, "AB", Handed::ReadPastTheEnd, "4142", {}},
        {"code after a failed read", false, Bytes({0x07}), Handed::FailedRead, "07", {}},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        Recorded r;
        std::istringstream stream(c.content);
        // One byte more than the content, because a read of exactly its length would set neither
        // end-of-file nor fail.
        std::string sink(c.content.size() + 1, '\0');
        switch (c.handed) {
        case Handed::AtStart:
            break;
        case Handed::InTheMiddle:
            stream.seekg(1);
            break;
        case Handed::AtTheEnd:
            stream.seekg(0, std::ios::end);
            break;
        case Handed::ReadPastTheEnd: // sets end-of-file and fail
            stream.read(sink.data(), static_cast<std::streamsize>(sink.size()));
            ASSERT_TRUE(stream.eof() && stream.fail());
            break;
        case Handed::FailedRead: // fail alone, as a failed formatted read leaves it
            stream.setstate(std::ios::failbit);
            break;
        }
        const std::string out = c.decode ? r.conv.Decode(&stream) : r.conv.Code(&stream);
        EXPECT_EQ(out, c.expected);
        EXPECT_EQ(r.messages, c.messages);
        // Left at its end and still usable.
        EXPECT_TRUE(stream.good());
        // On a stream with fail set tellg gives -1, so this too needs the flags cleared.
        EXPECT_EQ(stream.tellg(), static_cast<std::streamoff>(c.content.size()));
    }
}

TEST(HexConvStreams, NullOrBrokenStreamGivesEmptyWithoutMessage)
{
    Recorded r;
    EXPECT_EQ(r.conv.Code(nullptr), "");
    std::istringstream broken("4142");
    // Unlike end-of-file or fail, this state is not recovered from, although the buffer holds
    // valid digits.
    broken.setstate(std::ios::badbit);
    EXPECT_EQ(r.conv.Decode(&broken), "");
    EXPECT_TRUE(r.messages.empty());
}

TEST(HexConvDelivery, StreamOutputReplacesTheStreamOnlyWhenDelivering)
{
    Recorded r;
    EXPECT_EQ(r.conv.OutputType, TOutputType::string);
    EXPECT_EQ(r.conv.OutputStream(), nullptr);

    EXPECT_EQ(r.conv.StringDecode("4142"), "AB");
    EXPECT_EQ(r.conv.OutputStream(), nullptr); // string delivery leaves it alone

    r.conv.OutputType = TOutputType::stream;
    EXPECT_EQ(r.conv.StringDecode("4142"), "");
    std::stringstream* first = r.conv.OutputStream();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->tellg(), 0);
    EXPECT_EQ(first->str(), "AB");

    EXPECT_EQ(r.conv.StringCode("AB"), "");
    // Fetched again after the delivery: the text is "4142" alone, with nothing left of the earlier
    // "AB".
    std::stringstream* second = r.conv.OutputStream();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->str(), "4142");

    EXPECT_EQ(r.conv.StringDecode(""), ""); // empty input: nothing delivered
    EXPECT_EQ(r.conv.OutputStream(), second);
    EXPECT_EQ(second->str(), "4142");

    EXPECT_EQ(r.conv.StringDecode("G1"), ""); // a conversion error still delivers
    ASSERT_NE(r.conv.OutputStream(), nullptr);
    // Empty rather than "4142": the first pair was already bad, so an empty result took the old
    // one's place.
    EXPECT_EQ(r.conv.OutputStream()->str(), "");
}

} // namespace
