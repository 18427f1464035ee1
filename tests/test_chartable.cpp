/*
 * Pins down how a character table turns game bytes into readable text and back. The tests parse a
 * table from text, then mostly run lists of cases through decoding and encoding. One rule ties the
 * two directions together: encoding a decoded text must give the same bytes again, so a byte whose
 * text would be read back differently is written as an escape such as <$C1>. Error messages are
 * compared as Italian UTF-8 text, and positions count lines and columns from 1. The last test
 * drops the hand-written answers and checks the round trip alone, over tables built to break it.
 */
#include "CharTable.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <random>

using namespace korvath;
using namespace korvath::test;

namespace {

// Takes ints so that cases can list plain hex literals; the cast keeps the low eight bits of each
// value.
Bytes B(std::initializer_list<int> values)
{
    Bytes bytes;
    for (const int value : values)
        bytes.push_back(static_cast<std::uint8_t>(value));
    return bytes;
}

// The characters are passed on one for one as bytes, so a byte-order mark or "\r\n" in the text
// reaches WriteFile unchanged.
void WriteText(const std::string& path, const std::string& text)
{
    WriteFile(path, Bytes(text.begin(), text.end()));
}

// Sets line and column only when the table is refused. On acceptance they keep the caller's
// values, and "(accepted)" then fails the message checks. An exception of another type passes
// through and fails the test.
std::string Refusal(const std::string& text, int& line, int& column)
{
    try {
        TCharTable::Parse(text);
    } catch (const ETableError& error) {
        line = error.Line;
        column = error.Column;
        return error.what();
    }
    return "(accepted)";
}

TEST(CharTable, ATableIsReadEntryByEntry)
{
    const TCharTable table = TCharTable::Parse("\xEF\xBB\xBF# the game's letters\r\n"
                                               "41=A\r\n"
                                               "\r\n"
                                               "   \t\r\n"
                                               "8A=à\r\n"
                                               "1502= that \r\n"
                                               "3D==\r\n"
                                               "41=A\r\n" // the same line again
                                               "/00=<FINE>\r\n"
                                               "/0700\r\n"
                                               "*fe\r\n"
                                               "7E=a\tb");
    const std::vector<TTableEntry>& entries = table.Entries();
    // Twelve lines make eight entries: the comment, the empty line, the line of blanks and the
    // repeated 41=A add none. String ends and line breaks are counted among the entries.
    ASSERT_EQ(entries.size(), 8u);
    EXPECT_EQ(entries[0].Bytes, B({0x41}));
    EXPECT_EQ(entries[0].Line, 2);
    EXPECT_EQ(entries[1].Text, "à");
    EXPECT_EQ(entries[2].Bytes, B({0x15, 0x02}));
    // Spaces around the text belong to it and must survive reading.
    EXPECT_EQ(entries[2].Text, " that ");
    // Only the first "=" separates key from text, so "3D==" maps 3D to "=".
    EXPECT_EQ(entries[3].Text, "=");
    EXPECT_EQ(entries[7].Text, "a\tb");
    EXPECT_EQ(entries[7].Line, 12);

    const std::vector<TTableEntry> ends = table.Ends();
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends[0].Bytes, B({0x00}));
    EXPECT_EQ(ends[0].Text, "<FINE>");
    EXPECT_EQ(ends[1].Bytes, B({0x07, 0x00}));
    // An end written without "=" has an empty text; decoding then shows its bytes as an escape.
    EXPECT_EQ(ends[1].Text, "");
    EXPECT_EQ(table.Breaks(), std::vector<Bytes>{B({0xFE})});
}

// A key may be repeated only by the very same line. Another text, or the same bytes as an ordinary
// entry, an end or a line break, is refused at the later line, with the earlier one named in the
// message.
TEST(CharTable, AnUnusableTableIsRefusedWithItsLineAndColumn)
{
    struct Case {
        const char* text;
        // The column marks where the trouble starts. "AàB" without "=" gives 4, just past its
        // three characters, and the bad byte after "41=àèì" gives 7, since each accented letter
        // counts once although it takes two bytes.
        int line, column;
        const char* says;
    } const cases[] = {
        {"41=A\n42=B\n8G=C\n", 3, 1, "la chiave \"8G\" non è esadecimale"},
        {"41 =A", 1, 1, "la chiave \"41 \" non è esadecimale"},
        {"123=x", 1, 1, "la chiave \"123\" ha un numero dispari di cifre (3)"},
        {"/4=x", 1, 2, "la chiave \"4\" ha un numero dispari di cifre (1)"},
        {"41=A\nAàB", 2, 4, "manca \"=\""},
        {"41=", 1, 4, "la voce 41 non ha testo"},
        {"=A", 1, 1, "manca la chiave prima di \"=\""},
        {"/=A", 1, 2, "manca la chiave dopo \"/\""},
        {"*", 1, 2, "manca la chiave dopo \"*\""},
        {"*FE=x", 1, 4, "un a capo si scrive *FE, senza \"=\" né testo"},
        {"41=A\n# c\n41=B", 3, 1, "la chiave 41 è già alla riga 1"},
        {"/00=<END>\n00=x", 2, 1, "la chiave 00 è già alla riga 1"},
        {"/00\n/00=<END>", 2, 1, "la chiave 00 è già alla riga 1"},
        {"*FE\nFE=x", 2, 1, "la chiave FE è già alla riga 1"},
        {"41=\xC3\x28", 1, 4, "il testo non è UTF-8 valido (byte 0xC3)"},
        {"41=\xED\xA0\x80", 1, 4, "non è UTF-8 valido"},          // a surrogate
        {"41=\xC0\xAF", 1, 4, "non è UTF-8 valido"},              // an overlong '/'
        {"# \xFF\n41=A", 1, 3, "non è UTF-8 valido (byte 0xFF)"}, // even in a comment
        // Columns count characters, not bytes, and leave the byte-order mark out.
        {"\xEF\xBB\xBF"
         "41=àèì\xFF",
         1, 7, "non è UTF-8 valido"},
        {"41=è\x01", 1, 5, "il testo contiene un carattere di controllo (U+0001)"},
        {"41=a\rb", 1, 5, "carattere di controllo (U+000D)"},
        {"41=A\r\n42=B\r\n8G=C\r\n", 3, 1, "non è esadecimale"},
        {"", 1, 1, "la tabella non ha nessuna voce"},
        {"\xEF\xBB\xBF# only a comment\n\n", 1, 1, "la tabella non ha nessuna voce"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int line = 0, column = 0;
        const std::string message = Refusal(c.text, line, column);
        EXPECT_EQ(line, c.line);
        EXPECT_EQ(column, c.column);
        // Searching backwards from position 0 can match only at the very start, so this demands
        // that the message begin with the position.
        EXPECT_EQ(message.rfind("riga " + std::to_string(c.line) + ", colonna " + std::to_string(c.column) + ": ", 0),
                  0u)
            << message;
        // Only a part of the message is compared, so a case may quote as little of it as it needs.
        EXPECT_NE(message.find(c.says), std::string::npos) << message;
    }
}

TEST(CharTable, DecodingTakesTheLongestBytesAndEscapesWhatWouldNotComeBack)
{
    // Each text is what must come out of the bytes and also what must lead back to them. With
    // F001=Ryu, the bytes 52 79 75 cannot become "Ryu", which would be written back as F0 01, so
    // the first is escaped: "<$52>yu". A following 52 79 stays "Ry", because no longer entry takes
    // it. Likewise 3C 24 34 31 3E would spell "<$41>" and be read as the single byte 41, so its
    // "<" is escaped, while a closing "<$" is harmless.
    struct Case {
        const char* table;
        Bytes bytes;
        const char* text;
    } const cases[] = {
        {"41=A\n42=B\n8A=à", B({0x41, 0x8A, 0x42}), "AàB"},
        {"15=a\n1502= that \n02=b", B({0x15, 0x02, 0x15, 0x03, 0x02}), " that a<$03>b"},
        {"41=A", B({0x00, 0xab, 0x41}), "<$00><$AB>A"},
        {"41=A\n42=B", {}, ""},
        // Several bytes for one text: writing "A" back gives the first entry's.
        {"41=A\nC1=A", B({0xC1, 0x41}), "<$C1>A"},
        // One byte in several texts: alone, and as part of longer entries.
        {"41=A\n4142=AB\n414243=the", B({0x41, 0x41, 0x42, 0x41, 0x42, 0x43, 0x41, 0x42, 0x44}), "AABtheAB<$44>"},
        // The letters of a word that has an entry of its own.
        {"F001=Ryu\n52=R\n79=y\n75=u", B({0x52, 0x79, 0x75, 0xF0, 0x01, 0x52, 0x79}), "<$52>yuRyuRy"},
        {"41=A\n42=B\n80=AB", B({0x41, 0x42, 0x42, 0x41}), "<$41>BBA"},
        // Text that would read as an escape.
        {"3C=<\n24=$\n34=4\n31=1\n3E=>", B({0x3C, 0x24, 0x34, 0x31, 0x3E, 0x3C, 0x24}), "<$3C>$41><$"},
        {"41=<$42>\n42=B\n43=<$4A>", B({0x41, 0x42, 0x43}), "<$41>B<$43>"},
        {"42=<$42>", B({0x42}), "<$42>"},
        // Line breaks and string ends, decoded inside a text.
        {"*FE\n*FF\n41=A", B({0x41, 0xFE, 0x41, 0xFF}), "A\nA<$FF>"},
        {"/00=<FINE>\n41=A", B({0x41, 0x00}), "A<FINE>"},
        {"/00\n41=A", B({0x41, 0x00}), "A<$00>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        const TCharTable table = TCharTable::Parse(c.table);
        const std::string text = table.Decode(c.bytes);
        EXPECT_EQ(text, c.text);
        const TEncoded back = table.Encode(text);
        EXPECT_EQ(back.Bytes, c.bytes);
        // Uncovered characters add no bytes, so equal bytes alone would not show that the decoder
        // wrote something the table cannot encode.
        EXPECT_TRUE(back.Uncovered.empty());
    }
}

TEST(CharTable, AStringsEndIsNamedApartFromItsBody)
{
    // The cut between body and end holds even where an entry spans it: with 4100=X, body 41 and
    // end 00 stay "A" and "<FINE>". The end's bytes are matched against the longest end first, so
    // 07 05 is "<ATTESA>" if /0705 exists and "<P>e" if only /07 and 05 do.
    struct Case {
        const char* table;
        Bytes body, end;
        const char* bodyText;
        const char* endText;
    } const cases[] = {
        {"41=A\n/00=<FINE>\n4100=X", B({0x41}), B({0x00}), "A", "<FINE>"},
        {"41=A\n/00", B({0x41}), B({0x00}), "A", "<$00>"},
        {"41=A\n/07=<P>\n05=e", B({0x41}), B({0x07, 0x05}), "A", "<P>e"},
        {"41=A\n/0705=<ATTESA>\n/07=<P>", B({0x41}), B({0x07, 0x05}), "A", "<ATTESA>"},
        {"41=A\n/00=<FINE>", {}, B({0x00}), "", "<FINE>"},
        {"41=A", B({0x41, 0x41}), {}, "AA", ""},
        // Body and end come back apart and together: "A" then "B" would be
        // written back together as 90.
        {"41=A\n/00=B\n90=AB", B({0x41}), B({0x00}), "<$41>", "B"},
        // An end whose name another entry would take.
        {"01=<FINE>\n/00=<FINE>", B({0x01}), B({0x00}), "<FINE>", "<$00>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        const TCharTable table = TCharTable::Parse(c.table);
        const TDecodedString decoded = table.DecodeString(c.body, c.end);
        EXPECT_EQ(decoded.Body, c.bodyText);
        EXPECT_EQ(decoded.End, c.endText);
        Bytes whole = c.body;
        whole.insert(whole.end(), c.end.begin(), c.end.end());
        // Neither check implies the others: "A" and "B" each encode correctly alone, yet joined
        // they would become 90 where 90=AB exists. Hence the joined text and both halves are
        // encoded.
        EXPECT_EQ(table.Encode(decoded.Body + decoded.End).Bytes, whole);
        EXPECT_EQ(table.Encode(decoded.Body).Bytes, c.body);
        EXPECT_EQ(table.Encode(decoded.End).Bytes, c.end);
    }
}

// At each position an escape is tried before the entries, then the longest text wins, and among
// equal texts the entry written first. With 80=AB, "ABBA" becomes 80 42 41. Escapes take hex
// digits in either case, and "\r\n" is one line break, written with the first "*" entry.
TEST(CharTable, EncodingTakesTheLongestTextThenTheFirstEntry)
{
    struct Case {
        const char* table;
        const char* text;
        Bytes bytes;
    } const cases[] = {
        {"41=A\n42=B\n80=AB", "ABBA", B({0x80, 0x42, 0x41})},
        {"41=A\nC1=A", "A", B({0x41})},
        {"C1=A\n41=A", "A", B({0xC1})},
        {"20= \n1502= that \n74=t", " that t", B({0x15, 0x02, 0x74})},
        {"41=A", "<$00><$ab><$Ff>A<$", B({0x00, 0xAB, 0xFF, 0x41})}, // "<$" alone is no escape: '<' is uncovered
        {"41=<$42>", "<$42>", B({0x42})},                            // an escape before any entry
        {"*FE\n*FF\n41=A", "A\nA\r\nA", B({0x41, 0xFE, 0x41, 0xFE, 0x41})},
        {"/00=<FINE>\n41=A", "A<FINE>", B({0x41, 0x00})},
        {"8A=à\n41=A", "àA", B({0x8A, 0x41})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        EXPECT_EQ(TCharTable::Parse(c.table).Encode(c.text).Bytes, c.bytes);
    }
}

TEST(CharTable, EncodingListsEveryCharacterNoEntryCovers)
{
    const TCharTable table = TCharTable::Parse("41=A\n42=B\n20= \n*FE");
    // The literal is split after \xFF because B is a hex digit and would otherwise be read as part
    // of the escape.
    const TEncoded encoded = table.Encode("AßB\nAB èé\r\nA\x01\xFF"
                                          "B<$4");
    // Stops the test on a wrong count, since the loop below indexes the eight expected rows by the
    // size of this list.
    ASSERT_EQ(encoded.Uncovered.size(), 8u);
    const struct {
        int line, column;
        const char* character;
    } expected[] = {{1, 2, "ß"},    {2, 4, "è"}, {2, 5, "é"}, {3, 2, "\x01"},
                    {3, 3, "\xFF"}, {3, 5, "<"}, {3, 6, "$"}, {3, 7, "4"}};
    for (std::size_t i = 0; i < encoded.Uncovered.size(); ++i) {
        EXPECT_EQ(encoded.Uncovered[i].Line, expected[i].line) << i;
        EXPECT_EQ(encoded.Uncovered[i].Column, expected[i].column) << i;
        EXPECT_EQ(encoded.Uncovered[i].Character, expected[i].character) << i;
    }
    // Encoding goes on past an uncovered character, leaving it out, so one call reports them all.
    // The space and both line breaks are covered: 20, and FE twice.
    EXPECT_EQ(encoded.Bytes, B({0x41, 0x42, 0xFE, 0x41, 0x42, 0x20, 0xFE, 0x41, 0x42}));
    EXPECT_EQ(encoded.Uncovered[0].Message(), "riga 1, colonna 2: 'ß' non è nella tabella");
    EXPECT_EQ(encoded.Uncovered[3].Message(),
              "riga 3, colonna 2: il carattere di controllo U+0001 non è nella tabella");
    // A broken byte is marked apart from a valid character that the table lacks, and takes up one
    // column like any other.
    EXPECT_TRUE(encoded.Uncovered[4].NotUtf8);
    EXPECT_EQ(encoded.Uncovered[4].Message(), "riga 3, colonna 3: il byte 0xFF non è UTF-8 valido");

    const TEncoded noBreak = TCharTable::Parse("41=A").Encode("A\nA");
    ASSERT_EQ(noBreak.Uncovered.size(), 1u);
    EXPECT_EQ(noBreak.Uncovered[0].Message(), "riga 1, colonna 2: l'a capo non è nella tabella (manca una voce *HEX)");
}

TEST(CharTable, ATableIsReadFromItsFile)
{
    TempDir dir;
    const std::string path = dir.File("bof.tbl");
    WriteText(path, std::string("\xEF\xBB\xBF"
                                "41=A\r\n/00=<FINE>\r\n"));
    const TCharTable table = TCharTable::Read(path);
    EXPECT_EQ(table.Decode(B({0x41, 0x00})), "A<FINE>");

    WriteText(path, std::string("41=A\n4=B\n"));
    try {
        TCharTable::Read(path);
        FAIL() << "accepted";
    } catch (const ETableError& error) {
        // Reading from a file puts the quoted path before the position, where Parse begins with
        // "riga". The whole message is compared here, including the advice after the colon.
        EXPECT_EQ(std::string(error.what()), "\"" + path +
                                                 "\", riga 2, colonna 1: la chiave \"4\" ha un numero "
                                                 "dispari di cifre (1): ogni byte ne vuole due");
        EXPECT_EQ(error.Line, 2);
    }

    const std::string missing = dir.File("manca.tbl");
    try {
        TCharTable::Read(missing);
        // The handler for ETableError comes first so that such an error fails the test even if it
        // could also be caught as an ERomError.
        FAIL() << "accepted";
    } catch (const ETableError&) {
        FAIL() << "a file that cannot be read is no table error";
    } catch (const ERomError& error) {
        EXPECT_NE(std::string(error.what()).find(missing), std::string::npos) << error.what();
    }
}

// Tables made to trip the decoder: entries whose texts are parts of other
// entries' texts, texts shared by several byte sequences, texts that read as
// escapes or parts of them, line breaks and ends of every kind.
const char* const kHostileTables[] = {
    "F001=Ryu\n52=R\n79=y\n75=u",
    "3C=<\n24=$\n30=0\n31=1\n41=A\n46=F\n3E=>\n/00=<$",
    "41=<$42>\n42=B\n43=<$4\n44=2>\n45=<\n46=$4\n47=1>",
    "41=A\nC1=A\n4142=A\n42=AA\n43=AAA\n/00=A\n*FE\n*FF\n0A=\t",
    "01=a\n02=aa\n03=aaa\n0102=b\n0201=ab\n/00=b\n/0100\n*0101",
    "F0=è\nF1=é\nF2=è\xCC\x81\nF3=e\xCC\x81\nF4=e\nF5=\xCC\x81",
    "20= \n2020=  \n09=\t\n1502= that \n15=t\n02=hat \n/FF= ",
    "41=A\n/4100=A\n00=\t\n/0041=x\n78=x",
    "/00\n/0000\n/000000=<F>\n00FF=<F>\n*FE\nFE00= ",
    "3C=<\n24=$\n3E=>\n30=0\n41=A\n61=a\n3C24=<$\n3041=0A\n413E=A>",
};

// Every short byte string over the bytes a table names (and one it does not),
// and random longer ones, come back as they were, whole and split at every point.
TEST(CharTable, EveryByteStringComesBackWhateverTheTable)
{
    // The fixed seed repeats the same strings on each run. The generator is shared by the tables,
    // so inserting one changes the random strings of those after it.
    std::mt19937 random(32);
    for (const char* text : kHostileTables) {
        SCOPED_TRACE(text);
        const TCharTable table = TCharTable::Parse(text);
        // 0x99 is the byte that none of the tables names; a new table using it would need another
        // one here.
        Bytes alphabet{0x99};
        for (const TTableEntry& entry : table.Entries())
            alphabet.insert(alphabet.end(), entry.Bytes.begin(), entry.Bytes.end());
        // std::unique removes only neighbouring duplicates, so the bytes must be sorted first.
        std::sort(alphabet.begin(), alphabet.end());
        alphabet.erase(std::unique(alphabet.begin(), alphabet.end()), alphabet.end());
        std::vector<Bytes> strings{{}};
        // The list serves as its own queue: starting from the empty string, each string shorter
        // than four bytes is extended by every byte of the alphabet. Nine bytes give 1 + 9 + 81 +
        // 729 + 6561 = 7381 strings; the limit of 20000 keeps a larger alphabet from growing out
        // of hand.
        for (std::size_t from = 0; strings.size() < 20000 && from < strings.size(); ++from)
            if (strings[from].size() < 4)
                for (const std::uint8_t byte : alphabet) {
                    // Copied out before the push, which may move the elements of strings and
                    // invalidate references into it.
                    Bytes longer = strings[from];
                    longer.push_back(byte);
                    strings.push_back(longer);
                }
        for (int i = 0; i < 300; ++i) {
            // Lengths run from 0 to 39, well past the four bytes covered exhaustively.
            Bytes bytes(random() % 40);
            for (std::uint8_t& byte : bytes)
                byte = alphabet[random() % alphabet.size()];
            strings.push_back(bytes);
        }
        int failures = 0;
        for (const Bytes& bytes : strings) {
            const std::string decoded = table.Decode(bytes);
            const TEncoded back = table.Encode(decoded);
            // The counter moves only on a mismatch, so the first four per table are printed and
            // the rest merely counted. The split check below shares it.
            if ((back.Bytes != bytes || !back.Uncovered.empty()) && ++failures < 5)
                ADD_FAILURE() << "\"" << decoded << "\" from " << bytes.size() << " bytes";
            // Both limits are included, so a string of n bytes is cut in n + 1 ways, among them an
            // empty body and an empty end.
            for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
                // Both spans look into bytes without copying, so it must stay unchanged while they
                // are in use.
                const std::span<const std::uint8_t> body(bytes.data(), cut),
                    end(bytes.data() + cut, bytes.size() - cut);
                const TDecodedString split = table.DecodeString(body, end);
                const bool whole = table.Encode(split.Body + split.End).Bytes == bytes;
                const bool apart = table.Encode(split.Body).Bytes == Bytes(body.begin(), body.end()) &&
                                   table.Encode(split.End).Bytes == Bytes(end.begin(), end.end());
                if ((!whole || !apart) && ++failures < 5)
                    ADD_FAILURE() << "\"" << split.Body << "\" + \"" << split.End << "\", cut at " << cut;
            }
        }
        // Fails with the full count when mismatches went unprinted; one string can add several,
        // one for each bad cut.
        EXPECT_EQ(failures, 0);
    }
}

} // namespace
