// korvath-cli testo: a block's text dumped into a script and put back, on
// small generated images and tables: what reaches the file against a literal
// model, what a check or a refusal leaves, and the usage errors.
#include "CliRun.h"
#include "GameImage.h"
#include "TestFiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

using namespace korvath;
using namespace korvath::test;

namespace {

// Letters, a space, an Italian letter, a word of two bytes; 00 ends a string
// and 01 breaks a line.
std::string TableText()
{
    std::string text = "# tabella di prova\n/00=<FINE>\n*01\n20= \n8A=\xC3\xA0\n1502=che\n";
    for (char c = 'A'; c <= 'Z'; ++c) {
        char line[16];
        std::snprintf(line, sizeof line, "%02X=%c\n%02X=%c\n", c, c, c + 32, c + 32);
        text += line;
    }
    return text;
}

// The block: the 00 before its first string at 0x100, then "Sword",
// "Long Sword", "Cheese", each ended by 00 (FINE is the last letter); its
// table at 0x200; bytes that are not free space at 0x300; free space after.
constexpr std::int32_t kFirst = 0x100, kLast = 0x117, kTable = 0x200;

Bytes Image()
{
    Bytes image(0x1000, 0xFF);
    std::int32_t at = kFirst;
    image[static_cast<std::size_t>(at++)] = 0;
    std::vector<std::int32_t> starts;
    for (const std::string text : {"Sword", "Long Sword", "Cheese"}) {
        starts.push_back(at);
        for (const char c : text)
            image[static_cast<std::size_t>(at++)] = static_cast<std::uint8_t>(c);
        image[static_cast<std::size_t>(at++)] = 0;
    }
    for (std::size_t i = 0; i < starts.size(); ++i)
        PutWord(image, kTable + 4 * i, 0x08000000u + static_cast<std::uint32_t>(starts[i]));
    std::fill(image.begin() + 0x300, image.begin() + 0x340, 0x42);
    return image;
}

// The image with the strings laid out from at, each ended by 00, the block's
// table leading to them; the bytes from the end of the last one to fill
// (exclusive) are FF.
Bytes Model(Bytes image, std::int32_t at, const std::vector<std::string>& texts, std::int32_t fill)
{
    image[static_cast<std::size_t>(at++)] = 0;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        PutWord(image, kTable + 4 * i, 0x08000000u + static_cast<std::uint32_t>(at));
        for (const char c : texts[i])
            image[static_cast<std::size_t>(at++)] = static_cast<std::uint8_t>(c);
        image[static_cast<std::size_t>(at++)] = 0;
    }
    std::fill(image.begin() + at, image.begin() + fill, 0xFF);
    return image;
}

std::string Text(const Bytes& bytes)
{
    return {bytes.begin(), bytes.end()};
}

// The script with whole lines replaced.
std::string Edited(std::string script, const std::map<std::string, std::string>& lines)
{
    for (const auto& [from, to] : lines) {
        const std::size_t at = script.find("\n" + from + "\n");
        EXPECT_NE(at, std::string::npos) << from << " is not a line of\n" << script;
        if (at != std::string::npos)
            script.replace(at + 1, from.size(), to);
    }
    return script;
}

class TextCliTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WriteFile(rom, Image());
        const std::string text = TableText();
        WriteFile(table, Bytes(text.begin(), text.end()));
    }

    // The block's script, as estrai writes it to standard output.
    std::string Dumped()
    {
        const Result dump = Cli({"testo", "estrai", rom, "--tabella", table, "0x100", "0x117", "0x200"});
        EXPECT_EQ(dump.code, 0) << dump.err;
        return dump.out;
    }
    std::string Script(const std::string& text)
    {
        WriteFile(script, Bytes(text.begin(), text.end()));
        return script;
    }
    Result Insert(std::vector<std::string> more = {})
    {
        std::vector<std::string> args = {"testo", "inserisci", rom, script, "--tabella", table};
        args.insert(args.end(), more.begin(), more.end());
        return Cli(args);
    }

    TempDir dir;
    std::string rom = dir.File("traduzione.gba");
    std::string table = dir.File("bof.tbl");
    std::string script = dir.File("oggetti.txt");
};

// The script says where it came from and every string through the table;
// standard output and -o give the same bytes, and estrai reads only.
TEST_F(TextCliTest, EstraiWritesTheBlocksScriptToStandardOutputOrAFile)
{
    const std::string dumped = Dumped();
    for (const char* line : {"#! korvath testo 1", "#! puntatori 0x200", "#! tabella bof.tbl", "@0 0x101",
                             "Sword<FINE>", "@1 0x107", "Long Sword<FINE>", "@2 0x112", "Cheese<FINE>"})
        EXPECT_NE(("\n" + dumped).find(std::string("\n") + line + "\n"), std::string::npos) << line << "\n" << dumped;

    const Result made = Cli({"testo", "estrai", rom, "--tabella", table, "0x100", "0x117", "0x200", "-o", script});
    ASSERT_EQ(made.code, 0) << made.err;
    EXPECT_EQ(Text(ReadFile(script)), dumped);
    EXPECT_NE(made.out.find("Script creato"), std::string::npos) << made.out;
    EXPECT_EQ(ReadFile(rom), Image());

    // --originale adds the text as it is in comment lines, which the
    // insertion ignores: put back, it changes nothing either.
    const Result original = Cli({"testo", "estrai", rom, "--tabella", table, "0x100", "0x117", "0x200", "--originale"});
    ASSERT_EQ(original.code, 0) << original.err;
    EXPECT_NE(original.out.find("\n#> Long Sword<FINE>\n"), std::string::npos) << original.out;
    Script(original.out);
    EXPECT_EQ(Insert().code, 0);
    EXPECT_EQ(ReadFile(rom), Image());
}

// An unedited script, put back with its table, changes no byte: a check
// finds nothing to do and so does the run.
TEST_F(TextCliTest, AnUneditedScriptChangesNoByte)
{
    Script(Dumped());
    const Result check = Insert({"--check"});
    EXPECT_EQ(check.code, 0) << check.err;
    const Result run = Insert();
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(ReadFile(rom), Image());
}

// An edited script: the check says what would change and writes nothing
// (exit 1); the run writes the text and the table as the model has them,
// and says where the block now ends.
TEST_F(TextCliTest, AnEditedScriptWritesItsTextAndPointers)
{
    Script(Edited(
        Dumped(),
        {{"Sword<FINE>", "Lama<FINE>"}, {"Long Sword<FINE>", "Spadone<FINE>"}, {"Cheese<FINE>", "Cacio<FINE>"}}));
    const Result check = Insert({"--check"});
    EXPECT_EQ(check.code, 1) << check.err;
    EXPECT_NE(check.out.find("Nessuna modifica scritta"), std::string::npos) << check.out;
    EXPECT_EQ(ReadFile(rom), Image());

    const Result run = Insert({"--json"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(ReadFile(rom), Model(Image(), kFirst, {"Lama", "Spadone", "Cacio"}, kLast + 2));
    const nlohmann::json report = nlohmann::json::parse(run.out);
    EXPECT_EQ(report["operation"], "testo inserisci");
    EXPECT_EQ(report["written"], true);
    EXPECT_EQ(report["entries"], 3);
    EXPECT_EQ(report["text_first"], "0x100");
    EXPECT_EQ(report["new_last"], "0x112");
    EXPECT_EQ(report["changed_words"], 2); // the first string did not move
}

// A text longer than its place is refused with nothing written; --dove puts
// it in free space, and the table then leads there.
TEST_F(TextCliTest, ALongerTextGoesWhereDoveSays)
{
    Script(Edited(Dumped(), {{"Sword<FINE>", "Spada<FINE>"},
                             {"Long Sword<FINE>", "Spada lunga<FINE>"},
                             {"Cheese<FINE>", "Formaggio<FINE>"}}));
    const Result refused = Insert();
    EXPECT_EQ(refused.code, 3);
    EXPECT_NE(refused.err.find("Errore durante l'inserimento del testo!!"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("Nulla è stato scritto."), std::string::npos) << refused.err;
    EXPECT_EQ(ReadFile(rom), Image());

    const Result notFree = Insert({"--dove", "0x300", "0x33F"});
    EXPECT_EQ(notFree.code, 3) << notFree.err;
    EXPECT_EQ(ReadFile(rom), Image());

    const Result moved = Insert({"--dove", "0x400", "0x4FF"});
    ASSERT_EQ(moved.code, 0) << moved.err;
    EXPECT_EQ(ReadFile(rom), Model(Image(), 0x400, {"Spada", "Spada lunga", "Formaggio"}, 0x500));
    EXPECT_NE(moved.out.find("0x41B"), std::string::npos) << moved.out; // the block's new FINE
    // Inserting again into the same place is accepted.
    EXPECT_EQ(Insert({"--dove", "0x400", "0x4FF", "--check"}).code, 0);
}

// Every character the table does not cover is listed with its line and
// column, in the text and in the JSON, and nothing is written.
TEST_F(TextCliTest, ARefusalListsEveryProblem)
{
    const std::string dumped = Dumped();
    const std::string edited = Edited(dumped, {{"Sword<FINE>", "Spaßa<FINE>"}, {"Cheese<FINE>", "Käse<FINE>"}});
    Script(edited);
    // The lines of the two texts in the script, from 1.
    const auto lineOf = [&](const std::string& text) {
        const std::size_t at = edited.find("\n" + text + "\n");
        return 2 + std::count(edited.begin(), edited.begin() + static_cast<std::ptrdiff_t>(at), '\n');
    };
    const std::string first = "riga " + std::to_string(lineOf("Spaßa<FINE>")) + ", colonna 4: 'ß' non è nella tabella";
    const std::string second = "riga " + std::to_string(lineOf("Käse<FINE>")) + ", colonna 2: 'ä' non è nella tabella";

    const Result text = Insert();
    EXPECT_EQ(text.code, 3);
    EXPECT_NE(text.err.find("- " + first), std::string::npos) << text.err;
    EXPECT_NE(text.err.find("- " + second), std::string::npos) << text.err;
    EXPECT_NE(text.err.find("Nulla è stato scritto."), std::string::npos) << text.err;

    const Result json = Insert({"--json", "--check"});
    EXPECT_EQ(json.code, 3);
    const nlohmann::json report = nlohmann::json::parse(json.out);
    EXPECT_EQ(report["written"], false);
    ASSERT_TRUE(report.contains("problems")) << json.out;
    const std::string problems = report["problems"].dump();
    EXPECT_NE(problems.find("colonna 4"), std::string::npos) << problems;
    EXPECT_NE(problems.find("colonna 2"), std::string::npos) << problems;
    EXPECT_EQ(ReadFile(rom), Image());
}

// A table or a script that cannot be used: exit 2, the line and column, and
// nothing written.
TEST_F(TextCliTest, BadTablesAndScriptsNameTheirLineAndColumn)
{
    const std::string dumped = Dumped();
    Script(dumped);
    const std::string bad = dir.File("rotta.tbl");
    const std::string badText = "41=A\n/00\n4=B\n";
    WriteFile(bad, Bytes(badText.begin(), badText.end()));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"testo", "estrai", rom, "--tabella", bad, "0x100", "0x117", "0x200"},
          std::vector<std::string>{"testo", "inserisci", rom, script, "--tabella", bad}}) {
        const Result run = Cli(args);
        EXPECT_EQ(run.code, 2) << args[1];
        EXPECT_NE(run.err.find("riga 3, colonna "), std::string::npos) << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
    }

    // The fifth line of the script is a head with no number.
    std::string broken = dumped;
    std::size_t at = 0;
    for (int line = 1; line < 5; ++line)
        at = broken.find('\n', at) + 1;
    broken.insert(at, "@x 0x100\n");
    Script(broken);
    const Result run = Insert({"--json"});
    EXPECT_EQ(run.code, 2);
    EXPECT_NE(run.err.find("riga 5, colonna "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Nulla è stato scritto."), std::string::npos) << run.err;
    EXPECT_EQ(nlohmann::json::parse(run.out)["written"], false);
    EXPECT_EQ(ReadFile(rom), Image());
}

// Usage errors: exit 2 in Italian, the command's help to try, nothing
// written and no file made.
TEST_F(TextCliTest, UsageErrors)
{
    Script(Dumped());
    const std::string made = dir.File("nuovo.txt");
    const struct {
        std::vector<std::string> args;
        const char* said;
    } cases[] = {
        {{"testo", "estrai", rom, "0x100", "0x117", "0x200", "-o", made}, "--tabella"},
        {{"testo", "inserisci", rom, script}, "--tabella"},
        {{"testo", "estrai", rom, "--tabella", table, "0x100", "0x117", "-o", made}, "manca PUNTATORI"},
        {{"testo", "estrai", rom, "--tabella", table, "-o", made}, "manca il blocco"},
        {{"testo", "estrai", rom, "--tabella", table, "0x100", "0x117", "0x200", "--fissa", "8", "-o", made},
         "--fissa"},
        {{"testo", "estrai", rom, "--tabella", table, "--dialoghi", "0x100", "0x117", "-o", made}, "--dialoghi"},
        {{"testo", "estrai", rom, "--tabella", table, "0x100", "0x117", "--fissa", "0", "-o", made}, "--fissa"},
        {{"testo", "inserisci", rom, script, "--tabella", table, "--fissa", "8"}, "--fissa"},
        {{"testo", "inserisci", rom, script, "--tabella", table, "--dove", "0x400"}, "--dove"},
        {{"testo", "inserisci", rom, script, "--tabella", table, "--dove", "0x400", "400"}, "0x"},
        {{"testo", "scrivi", rom}, "estrai e inserisci"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.said);
        const Result run = Cli(c.args);
        EXPECT_EQ(run.code, 2) << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
        EXPECT_FALSE(std::filesystem::exists(NativePath(made)));
        EXPECT_EQ(ReadFile(rom), Image());
    }
}

// -o never overwrites the ROM or the table, whatever name leads to them.
TEST_F(TextCliTest, TheScriptNeverOverwritesItsInputs)
{
    const Bytes tableBytes = ReadFile(table);
    for (const std::string& onto : {rom, table, dir.File("./bof.tbl")}) {
        const Result run = Cli({"testo", "estrai", rom, "--tabella", table, "0x100", "0x117", "0x200", "-o", onto});
        EXPECT_EQ(run.code, 3) << onto;
        EXPECT_NE(run.err.find("Nessun file è stato scritto."), std::string::npos) << run.err;
        EXPECT_EQ(ReadFile(rom), Image());
        EXPECT_EQ(ReadFile(table), tableBytes);
    }
    // Nor a script already there, which may hold months of translation.
    const std::string translated = dir.File("tradotto.txt");
    const std::string text = "#! korvath testo 1\n# tradotto\n";
    WriteFile(translated, Bytes(text.begin(), text.end()));
    const Result over = Cli({"testo", "estrai", rom, "--tabella", table, "0x100", "0x117", "0x200", "-o", translated});
    EXPECT_EQ(over.code, 3);
    EXPECT_NE(over.err.find("esiste già"), std::string::npos) << over.err;
    EXPECT_EQ(ReadFile(translated), Bytes(text.begin(), text.end()));
}

// A block of fixed-length records: dumped without its padding, put back
// edited, each record padded with FF; one too long is refused.
TEST_F(TextCliTest, AFixedLengthBlock)
{
    Bytes image = Image();
    const std::string records[] = {"Menu", "Oggetti", "Fine"};
    for (std::size_t i = 0; i < 3; ++i)
        std::copy(records[i].begin(), records[i].end(), image.begin() + 0x600 + 8 * static_cast<std::ptrdiff_t>(i));
    WriteFile(rom, image);
    const Result dump = Cli({"testo", "estrai", rom, "--tabella", table, "0x600", "0x617", "--fissa", "8"});
    ASSERT_EQ(dump.code, 0) << dump.err;
    EXPECT_NE(dump.out.find("\nOggetti\n"), std::string::npos) << dump.out;

    Script(Edited(dump.out, {{"Menu", "Voci"}, {"Oggetti", "Cose"}}));
    const Result run = Insert({"--fissa", "8"});
    ASSERT_EQ(run.code, 0) << run.err;
    Bytes expected = image;
    std::fill(expected.begin() + 0x600, expected.begin() + 0x610, 0xFF);
    for (const auto& [at, text] : {std::pair{0x600, std::string("Voci")}, {0x608, std::string("Cose")}})
        std::copy(text.begin(), text.end(), expected.begin() + at);
    EXPECT_EQ(ReadFile(rom), expected);

    Script(Edited(dump.out, {{"Fine", "Conclusione"}}));
    const Result tooLong = Insert();
    EXPECT_EQ(tooLong.code, 3);
    EXPECT_NE(tooLong.err.find("11 byte"), std::string::npos) << tooLong.err;
    EXPECT_EQ(ReadFile(rom), expected);
}

// The dialogue, dumped through a table that covers only some of its bytes,
// goes back unedited with no byte changed.
TEST(TextCliDialogue, TheDialogueGoesBackWhole)
{
    TempDir dir;
    const std::string rom = dir.File("bof.gba"), table = dir.File("bof.tbl"), script = dir.File("dialoghi.txt");
    WriteFile(rom, GameImage::WithTerminators(2602, 5).bytes);
    ASSERT_EQ(Cli({"dialogue", rom}).code, 0);
    const Bytes before = ReadFile(rom);
    const std::string tableText = "/00=<FINE>\n/09=<FINE2>\n41=A\n45=E\n";
    WriteFile(table, Bytes(tableText.begin(), tableText.end()));
    const Result dump = Cli({"testo", "estrai", rom, "--tabella", table, "--dialoghi", "-o", script});
    ASSERT_EQ(dump.code, 0) << dump.err;
    EXPECT_NE(Text(ReadFile(script)).find("\n@2601 0x"), std::string::npos);
    const Result run = Cli({"testo", "inserisci", rom, script, "--tabella", table});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(ReadFile(rom), before);
}

} // namespace
