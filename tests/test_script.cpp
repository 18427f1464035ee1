/*
 * Checks the line-based text format of scripts: WriteScript turns a TScript into lines,
 * ParseScript turns lines back into a TScript, and ReadScript does so from a file. The tests pin
 * the exact lines written, then send awkward texts out and back and compare them with what went
 * in. ExpectSame compares what two scripts say without their positions, and Refusal hands back the
 * message, line and column of a script that is turned away. Header words and messages are compared
 * literally, so a change to the format or its wording has to be made here too.
 */
#include "Script.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace korvath;
using namespace korvath::test;

namespace {

// Fills the three fields that a script states for an entry and leaves the rest at their defaults.
// The number -1 stands for the entry written as @inizio.
TScriptEntry Entry(int number, std::int64_t offset, std::string text)
{
    TScriptEntry entry;
    entry.Number = number;
    entry.Offset = offset;
    entry.Text = std::move(text);
    return entry;
}

// What a script says: everything but where its parts were in a file.
void ExpectSame(const TScript& got, const TScript& want)
{
    EXPECT_EQ(got.Kind, want.Kind);
    EXPECT_EQ(got.First, want.First);
    EXPECT_EQ(got.Last, want.Last);
    EXPECT_EQ(got.Tables, want.Tables);
    EXPECT_EQ(got.Fixed, want.Fixed);
    EXPECT_EQ(got.TableName, want.TableName);
    // Fatal, because the loop indexes both lists with one counter. It leaves this helper but not
    // the test that called it.
    ASSERT_EQ(got.Entries.size(), want.Entries.size());
    for (std::size_t i = 0; i < got.Entries.size(); ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        EXPECT_EQ(got.Entries[i].Number, want.Entries[i].Number);
        EXPECT_EQ(got.Entries[i].Offset, want.Entries[i].Offset);
        EXPECT_EQ(got.Entries[i].Text, want.Entries[i].Text);
        // Looks at got alone. Originals are written as "#> " lines, which parsing skips as
        // comments, so want may have one while got must not.
        EXPECT_FALSE(got.Entries[i].Original);
    }
}

// Texts that a script's lines could take for something else.
const char* const kAwkwardTexts[] = {
    "# not a comment<END>",
    "#> not an original either",
    "#! not a header",
    "@3 0x10 not a head",
    "@inizio 0x10",
    "\\# one backslash kept",
    "\\@",
    "\\\\",
    "\\",
    "\\x stays as it is",
    "",
    "\n",
    "\n\n",
    "ends with a line break\n",
    "\nstarts with one",
    "trailing spaces   ",
    "   ",
    "\ttab first",
    "two\n#lines\n@with\n\\#marks<END>",
    "più è così ✓ 𝄞<$00>",
};

// line and column are set when the script is refused and keep their values when it is accepted. An
// exception of another type is not caught here and fails the test.
std::string Refusal(const std::string& text, int& line, int& column)
{
    try {
        ParseScript(text);
    } catch (const EScriptError& error) {
        line = error.Line;
        column = error.Column;
        return error.what();
    }
    // None of the expected messages contains this, so an accepted script fails the caller's
    // comparison with a readable reason.
    return "(accepted)";
}

// Turns "a\nb" into "a\r\nb". The input should hold bare line feeds, as a \r\n would end up with
// two carriage returns.
std::string CrLf(const std::string& text)
{
    std::string out;
    for (const char c : text)
        out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

TEST(Script, AScriptIsWrittenLineByLine)
{
    TScript script;
    script.Kind = TScriptKind::Range;
    script.First = 0x1A0000;
    script.Last = 0x1A002F;
    script.Tables = {0x1B0000, 0x1C00A0};
    script.TableName = "bof ita.tbl";
    script.Entries = {Entry(-1, 0x1A0000, "<$00>"), Entry(0, 0x1A0001, "Ciao<END>"),
                      Entry(1, 0x1A000B, "#uno\ndue<END>")};
    // Three lines, so three "#> " lines come before the text. Behind that prefix "#x" needs no
    // backslash, whereas "#uno" in the next entry is text and does.
    script.Entries[1].Original = "Hello\n#x\n<END>";
    EXPECT_EQ(WriteScript(script), "#! korvath testo 1\n"
                                   "#! blocco 0x1A0000 0x1A002F\n"
                                   "#! puntatori 0x1B0000 0x1C00A0\n"
                                   "#! tabella bof ita.tbl\n"
                                   "@inizio 0x1A0000\n"
                                   "<$00>\n"
                                   "@0 0x1A0001\n"
                                   "#> Hello\n"
                                   "#> #x\n"
                                   "#> <END>\n"
                                   "Ciao<END>\n"
                                   "@1 0x1A000B\n"
                                   "\\#uno\n"
                                   "due<END>\n");

    // Tables still holds two offsets, yet no puntatori line may appear, since dialogues have none.
    // rfind with position 0 asks whether the output starts with this text.
    script.Kind = TScriptKind::Dialogue;
    script.TableName.clear();
    EXPECT_EQ(WriteScript(script).rfind("#! korvath testo 1\n"
                                        "#! dialoghi 0x1A0000 0x1A002F\n"
                                        "@inizio 0x1A0000\n",
                                        0),
              0u);
    script.Kind = TScriptKind::Fixed;
    script.Fixed = 16;
    // An empty text is written as one empty line. A text takes one line more than it has line
    // breaks, which keeps "" and "\n" apart when read back.
    script.Entries = {Entry(0, 0x1A0000, "")};
    EXPECT_EQ(WriteScript(script), "#! korvath testo 1\n"
                                   "#! blocco 0x1A0000 0x1A002F\n"
                                   "#! fissa 16\n"
                                   "@0 0x1A0000\n"
                                   "\n");
    script.Kind = TScriptKind::Range;
    // With no pointer tables the line is left out whole, because a puntatori line without an
    // offset is refused on reading.
    script.Tables.clear();
    EXPECT_EQ(WriteScript(script).find("#! puntatori"), std::string::npos);

    // The table's name is only shown: one that a file system allows but a
    // line cannot hold is written so that the script still reads.
    script.TableName = "a\nb\rc\td\xE8è.tbl";
    // The line feed, the carriage return and the lone byte E8, which is not valid UTF-8, each
    // become one question mark. The tab and the è are kept.
    EXPECT_NE(WriteScript(script).find("#! tabella a?b?c\td?è.tbl\n"), std::string::npos);
    EXPECT_EQ(ParseScript(WriteScript(script)).TableName, "a?b?c\td?è.tbl");
    // A name read with a tab inside is written back as it was read.
    EXPECT_EQ(ParseScript(WriteScript(ParseScript(WriteScript(script)))).TableName, "a?b?c\td?è.tbl");
    // A name of blanks counts as no name: a tabella line with nothing after it would be refused on
    // reading.
    script.TableName = " ";
    EXPECT_EQ(WriteScript(script).find("#! tabella"), std::string::npos);
}

TEST(Script, EveryTextComesBackWhateverItsLinesLookLike)
{
    TScript range;
    range.Kind = TScriptKind::Range;
    range.First = 0x100;
    // The largest offset that the format takes; 0x80000000 is refused.
    range.Last = 0x7FFFFFFF;
    range.Tables = {0x0, 0xABCDEF};
    range.TableName = "tabella con spazi.tbl";
    TScript dialogue;
    dialogue.Kind = TScriptKind::Dialogue;
    dialogue.First = 0xC00000;
    dialogue.Last = 0xC1A3F0;
    TScript fixed;
    fixed.Kind = TScriptKind::Fixed;
    fixed.First = 0x200;
    // Room for 40 entries of 16 bytes, so the end is 0x200 + 640 - 1, or 0x47F. Parsing refuses a
    // block that is not a whole number of entries long, but accepts fewer entries than it has room
    // for, as here.
    fixed.Last = 0x200 + 16 * 40 - 1;
    fixed.Fixed = 16;
    fixed.TableName = "menu.tbl";
    for (TScript* script : {&range, &dialogue, &fixed}) {
        // Taken before the entries are added. Forty characters reach into the block line, enough
        // to tell the three scripts apart.
        SCOPED_TRACE(WriteScript(*script).substr(0, 40));
        // A fixed-length block may not have an @inizio entry, and parsing would refuse the script.
        if (script != &fixed)
            script->Entries.push_back(Entry(-1, script->First, "<$00>"));
        int number = 0;
        for (const char* text : kAwkwardTexts) {
            script->Entries.push_back(Entry(number, script->First + 1 + number, text));
            ++number;
        }
        // Numbers and offsets as given, even out of order.
        script->Entries.push_back(Entry(7, 0x10, "x"));
        // The number 7 now occurs twice and 0x10 lies before all three blocks, so this also shows
        // that parsing neither sorts the entries nor holds their offsets to the block.
        ExpectSame(ParseScript(WriteScript(*script)), *script);

        // The original text, on comment lines, is read as comments.
        TScript withOriginals = *script;
        // The original has an empty line, a line that starts with marks and a closing line break.
        // If one of its lines missed the prefix, it would leak into the text or be refused.
        for (TScriptEntry& entry : withOriginals.Entries)
            entry.Original = "Original\n\n#@\\ text\n";
        const std::string written = WriteScript(withOriginals);
        ExpectSame(ParseScript(written), *script);
        // Line ends of Windows, and a byte-order mark.
        ExpectSame(ParseScript("\xEF\xBB\xBF" + CrLf(written)), *script);
    }
}

TEST(Script, ReadingKeepsWhereEachTextIs)
{
    // The numbers on the right are the file's lines, which the checks below refer to. Comments and
    // "#>" lines may stand inside an entry without becoming part of its text.
    const TScript script = ParseScript("#! korvath testo 1\n"  // 1
                                       "#! blocco 0x10 0x2F\n" // 2
                                       "\n"                    // 3
                                       "# a comment\n"         // 4
                                       "@inizio 0x10\n"        // 5
                                       "@0 0x11\n"             // 6
                                       "#> Orig\n"             // 7
                                       "first è\n"             // 8
                                       "\\#second\n"           // 9
                                       "# a note\n"            // 10
                                       "\\@third\n"            // 11
                                       "@1 0x1a\n"             // 12
                                       "\\x\n");               // 13
    ASSERT_EQ(script.Entries.size(), 3u);
    const TScriptEntry& lead = script.Entries[0];
    EXPECT_EQ(lead.HeadLine, 5);
    // No line stands between this head and the next, which reads the same as one empty line.
    EXPECT_EQ(lead.Text, "");
    const TScriptEntry& first = script.Entries[1];
    EXPECT_EQ(first.Text, "first è\n#second\n@third");
    EXPECT_EQ(first.HeadLine, 6);
    // The first line of the text itself, past the "#>" line, and not just the line after the head.
    EXPECT_EQ(first.TextLine, 8);
    // Indexes from 0 of the text lines that lost a leading backslash, here the second and the
    // third.
    EXPECT_EQ(first.Escaped, (std::vector<int>{1, 2}));
    // ScriptPlace takes a line and column within Text, both from 1, and gives the place in the
    // file. This line has no backslash, so column 7 stays 7.
    EXPECT_EQ(ScriptPlace(first, 1, 7), std::make_pair(8, 7));
    EXPECT_EQ(ScriptPlace(first, 2, 1), std::make_pair(9, 2));
    EXPECT_EQ(ScriptPlace(first, 3, 6), std::make_pair(11, 7));
    const TScriptEntry& second = script.Entries[2];
    EXPECT_EQ(second.Offset, 0x1A);
    // A backslash before x is no escape. It stays in the text, so the line is not listed as
    // escaped and its columns do not move.
    EXPECT_EQ(second.Text, "\\x");
    EXPECT_TRUE(second.Escaped.empty());
    EXPECT_EQ(ScriptPlace(second, 1, 2), std::make_pair(13, 2));
}

TEST(Script, AScriptThatCannotBeReadIsRefusedWithItsLineAndColumn)
{
    const std::string head = "#! korvath testo 1\n#! blocco 0x10 0x2F\n";
    // Lines and columns count from 1, and columns count characters, not bytes: in "ciào" followed
    // by the byte FF, the à takes two bytes but the bad byte is at column 5. A byte-order mark is
    // not counted. A missing value is placed just past the end of its line, so "#! korvath testo",
    // 16 characters long, is refused at column 17.
    struct Case {
        // A std::string because one case has a zero byte inside, where a plain C string would end.
        std::string text;
        int line, column;
        const char* says;
    } const cases[] = {
        {"", 1, 1, "manca l'intestazione \"#! korvath testo 1\""},
        {"# a comment first\n#! korvath testo 1\n", 1, 1, "manca l'intestazione"},
        {"#! korvath\n", 1, 1, "manca l'intestazione"},
        {"#! korvath testo\n", 1, 17, "manca la versione"},
        {"#! korvath testo 2\n", 1, 18, "la versione 2 del formato degli script non è conosciuta"},
        {"\xEF\xBB\xBF#! korvath testo uno\n", 1, 18, "\"uno\" non è un numero di versione"},
        {"#! korvath testo 1 bis\n", 1, 20, "dopo la versione non va altro"},
        {"#! korvath testo 1\n@0 0x10\n", 2, 1, "manca l'intestazione del blocco"},
        {"#! korvath testo 1\n#! tabella a.tbl\n", 3, 1, "manca l'intestazione del blocco"},
        {head, 3, 1, "lo script non ha nessuna voce"},
        {head + "#! pippo 1\n", 3, 4, "intestazione sconosciuta \"pippo\""},
        {head + "#!\n", 3, 3, "intestazione vuota"},
        {head + "#! korvath testo 1\n", 3, 1, "va solo nella prima riga"},
        {head + "#! dialoghi 0x10 0x2F\n", 3, 1, "c'è già un'intestazione del blocco (dialoghi o blocco) alla riga 2"},
        {head + "#! tabella a\n#! tabella b\n", 4, 1, "c'è già un'intestazione tabella alla riga 3"},
        {head + "#! tabella  \t\n", 3, 14, "manca il nome del file della tabella"},
        {"#! korvath testo 1\n#! blocco 1A0000 0x20\n", 2, 11, "\"1A0000\" non è un offset"},
        {"#! korvath testo 1\n#! blocco 0x 0x20\n", 2, 11, "\"0x\" non è un offset"},
        {"#! korvath testo 1\n#! blocco 0x10 0X20\n", 2, 16, "\"0X20\" non è un offset"},
        {"#! korvath testo 1\n#! blocco 0x1G 0x20\n", 2, 11, "\"0x1G\" non è un offset"},
        {"#! korvath testo 1\n#! blocco 0x10 0x80000000\n", 2, 16, "oltre l'offset più grande, 0x7FFFFFFF"},
        {"#! korvath testo 1\n#! blocco 0x10 0x100000000000000000000000000000000\n", 2, 16, "oltre"},
        {"#! korvath testo 1\n#! blocco 0x10 0x0000000000000000000000000000001\n", 2, 16, "la fine (0x1) viene prima"},
        {"#! korvath testo 1\n#! blocco 0x30 0x2F\n", 2, 16, "la fine (0x2F) viene prima dell'inizio (0x30)"},
        {"#! korvath testo 1\n#! blocco 0x10\n", 2, 15, "manca la fine"},
        {"#! korvath testo 1\n#! dialoghi\n", 2, 12, "mancano l'inizio e la fine"},
        {"#! korvath testo 1\n#! blocco 0x10 0x2F 0x30\n", 2, 21, "dopo la fine non va altro"},
        {head + "#! puntatori\n", 3, 13, "manca l'offset della tabella dei puntatori"},
        {head + "#! puntatori 0x100 100\n", 3, 20, "\"100\" non è un offset"},
        {"#! korvath testo 1\n#! puntatori 0x100\n#! dialoghi 0x10 0x2F\n@0 0x10\n", 2, 1,
         "i dialoghi non hanno \"#! puntatori\""},
        {"#! korvath testo 1\n#! dialoghi 0x10 0x2F\n#! fissa 4\n@0 0x10\n", 3, 1, "i dialoghi non hanno \"#! fissa\""},
        {head + "#! fissa 16\n#! puntatori 0x100\n@0 0x10\n", 4, 1, "non tutti e due"},
        {head + "#! fissa 0\n", 3, 10, "\"0\" non è una lunghezza da 1 in su"},
        {head + "#! fissa -4\n", 3, 10, "\"-4\" non è una lunghezza"},
        {head + "#! fissa 99999999999\n", 3, 10, "non è una lunghezza"},
        {head + "#! fissa\n", 3, 9, "manca la lunghezza delle voci"},
        {head + "#! fissa 16 byte\n", 3, 13, "dopo la lunghezza non va altro"},
        {head + "#! fissa 24\n@0 0x10\n", 3, 10,
         "il blocco 0x10-0x2F è lungo 32 byte, che non sono un numero intero di voci da 24 byte"},
        {head + "Ciao\n@0 0x10\n", 3, 1, "testo prima della prima voce"},
        {head + "\n  \t\n x\n@0 0x10\n", 5, 1, "testo prima della prima voce"},
        {head + "@0 0x10\nCiao\n#! tabella a.tbl\n", 5, 1, "un'intestazione (#!) dopo la prima voce"},
        {head + "@x 0x10\n", 3, 2, "\"@x\" non è una voce"},
        {head + "@ 0x10\n", 3, 2, "\"@\" non è una voce"},
        {head + "@-1 0x10\n", 3, 2, "\"@-1\" non è una voce"},
        {head + "@Inizio 0x10\n", 3, 2, "\"@Inizio\" non è una voce"},
        {head + "@99999999999 0x10\n", 3, 2, "il numero 99999999999 è troppo grande"},
        {head + "@0\n", 3, 3, "manca l'offset della voce"},
        {head + "@inizio 10\n", 3, 9, "\"10\" non è un offset"},
        {head + "@0 0x10 Ciao\n", 3, 9, "dopo l'offset della voce non va altro (\"Ciao\")"},
        {head + "@inizio 0x10\n@0 0x11\n@inizio 0x12\n", 5, 1, "c'è già una voce @inizio alla riga 3"},
        {head + "@0 0x11\nx\n@inizio 0x10\n", 5, 1, "@inizio va prima di ogni altra voce (la voce @0 è alla riga 3)"},
        {head + "#! fissa 16\n@inizio 0x10\n", 4, 1, "un blocco a lunghezza fissa non ha @inizio"},
        {head + "@0 0x10\nciào\xFFx\n", 4, 5, "il testo non è UTF-8 valido (byte 0xFF)"},
        {head + "@0 0x10\n\xC3\n", 4, 1, "non è UTF-8 valido (byte 0xC3)"},
        {head + "@0 0x10\n\xED\xA0\x80\n", 4, 1, "non è UTF-8 valido (byte 0xED)"},
        {head + "@0 0x10\nèè\xC0\xAF\n", 4, 3, "non è UTF-8 valido (byte 0xC0)"},
        {head + "# comment \xFE\n", 3, 11, "non è UTF-8 valido (byte 0xFE)"},
        {head + "@0 0x10\nab\rcd\n", 4, 3, "un ritorno a capo (\\r) non seguito da un a capo"},
        {head + "@0 0x10\nab\x01\n", 4, 3, "carattere di controllo (U+0001)"},
        {head + "@0 0x10\nab" + std::string(1, '\0') + "\n", 4, 3, "carattere di controllo (U+0000)"},
        {head + "@0 0x10\nab\x7F\n", 4, 3, "carattere di controllo (U+007F)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Zero is not a valid place, so an accepted script fails these two comparisons as well.
        int line = 0, column = 0;
        const std::string message = Refusal(c.text, line, column);
        EXPECT_NE(message.find(c.says), std::string::npos) << message;
        EXPECT_EQ(line, c.line);
        EXPECT_EQ(column, c.column);
        // The place must also open the message, in agreement with the error's own fields.
        EXPECT_EQ(message.rfind("riga " + std::to_string(c.line) + ", colonna " + std::to_string(c.column) + ": ", 0),
                  0u)
            << message;
    }
}

TEST(Script, WhatTheFormatLeavesOpenIsAccepted)
{
    // Loose forms that still parse: no space after "#!", runs of blanks and tabs, a tabella line
    // before the block line, hex digits in either case, leading zeros, and a last line without a
    // line break.
    const TScript script = ParseScript("#!korvath\ttesto   1  \n"
                                       "#! tabella   bof.tbl  \n"
                                       "\n"
                                       "#! blocco 0x0 0xabCDef\n"
                                       "  \n"
                                       "@5 0x000010\n"
                                       "@007\t0xff \n"
                                       "@5 0x10");
    EXPECT_EQ(script.Kind, TScriptKind::Range);
    EXPECT_TRUE(script.Tables.empty());
    EXPECT_EQ(script.Last, 0xABCDEF);
    EXPECT_EQ(script.TableName, "bof.tbl");
    ASSERT_EQ(script.Entries.size(), 3u);
    EXPECT_EQ(script.Entries[0].Number, 5);
    EXPECT_EQ(script.Entries[1].Number, 7);
    EXPECT_EQ(script.Entries[1].Offset, 0xFF);
    // A repeated number stays an entry of its own, in file order, and is not merged with the
    // first.
    EXPECT_EQ(script.Entries[2].Number, 5);
    EXPECT_EQ(script.Entries[2].Text, "");
}

TEST(Script, AScriptIsReadFromItsFile)
{
    TempDir dir;
    const std::string path = Utf8(dir.Path() / "testo è.txt");
    TScript script;
    script.Kind = TScriptKind::Dialogue;
    script.First = 0xC00000;
    script.Last = 0xC0FFFF;
    script.TableName = "bof.tbl";
    script.Entries = {Entry(0, 0xC00000, "Ciao\n#mondo<END>")};
    // The byte-order mark and the \r\n line ends must not get into the text that is read.
    const std::string text = "\xEF\xBB\xBF" + CrLf(WriteScript(script));
    WriteFile(path, Bytes(text.begin(), text.end()));
    ExpectSame(ReadScript(path), script);

    const std::string bad = text + "#! fissa 4\r\n";
    WriteFile(path, Bytes(bad.begin(), bad.end()));
    try {
        ReadScript(path);
        FAIL() << "accepted";
    } catch (const EScriptError& error) {
        // ReadScript puts the quoted path in front of the place, so the message names the file as
        // well as the line.
        EXPECT_EQ(std::string(error.what()).rfind("\"" + path + "\", riga 7, colonna 1: ", 0), 0u) << error.what();
        EXPECT_EQ(error.Line, 7);
    }

    // Too large to be a script: refused before it is read.
    std::filesystem::resize_file(NativePath(path), 64 * 1024 * 1024 + 1);
    try {
        ReadScript(path);
        FAIL() << "accepted";
    } catch (const EScriptError& error) {
        EXPECT_NE(std::string(error.what()).find("è troppo grande per uno script (67108865 byte"), std::string::npos)
            << error.what();
        EXPECT_EQ(error.Line, 0);
    }
    EXPECT_THROW(ReadScript(Utf8(dir.Path() / "nessuno.txt")), ERomError);
}

} // namespace
