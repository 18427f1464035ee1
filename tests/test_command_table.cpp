// The table of commands against what the user reads: the help, the manual
// page, README and LEGGIMI name every command and subcommand of the table,
// and show each with the shared options its row gives it, and no other.
#include "CliRun.h"
#include "Command.h"
#include "CutRun.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

using namespace korvath;
using namespace korvath::test;

namespace {

// What a row promises of a cut run is checked in this file, by the commands
// themselves, on a range block whose table a cut run part-wrote.
Bytes CutRunImage()
{
    Bytes image(0x1000, 0x42);
    for (std::size_t i = 0x1F; i < 0x800; i += 0x20)
        image[i] = 0;
    std::fill(image.begin() + 0x800, image.end(), 0xFF);
    return image;
}

void CutTheRun(const std::string& path)
{
    CutRun(
        path, [](TRomFile& rom) { return PlanRange(rom, 0x0, 0x7FF, 0x800); },
        [](std::size_t word) { return word < 20; });
}

// What the user types to run a row: "range", or "patch crea".
struct TCalled {
    std::string Name;
    const cli::TCommandRow* Row;
};

// Every command without subcommands, and every subcommand.
std::vector<TCalled> Called()
{
    std::vector<TCalled> called;
    for (const cli::TCommandRow& row : cli::Commands()) {
        if (row.Subcommands == nullptr)
            called.push_back({row.Name, &row});
        else
            for (const cli::TCommandRow& sub : row.Subcommands())
                called.push_back({std::string(row.Name) + " " + sub.Name, &sub});
    }
    return called;
}

// The shared flags and whether the row takes each.
std::vector<std::pair<std::string, bool>> SharedFlags(const cli::TCommandRow& row)
{
    return {{"--check", row.Groups.Check != nullptr},
            {"--json", row.Groups.Json},
            {"--force", row.Groups.Force != nullptr}};
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    for (const char c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else if (c != '\r') {
            line += c;
        }
    }
    lines.push_back(line);
    return lines;
}

#ifndef _WIN32
// The documents are the source tree's: the Linux build reads them.

std::string Document(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool StartsWithWord(const std::string& text, const std::string& word)
{
    return text.starts_with(word) && (text.size() == word.size() || text[word.size()] == ' ');
}

// The synopses of a document, one string each, in plain text: the lines of
// README and LEGGIMI that begin with "korvath-cli ", the manual page's
// SINTASSI entries (up to each .br) without their macros and escapes.
std::vector<std::string> Synopses(const std::string& text, bool manual)
{
    std::vector<std::string> synopses;
    if (!manual) {
        for (std::string line : Lines(text)) {
            line.erase(0, line.find_first_not_of(' '));
            if (line.starts_with("korvath-cli "))
                synopses.push_back(line);
        }
        return synopses;
    }
    bool inside = false;
    std::string entry;
    for (const std::string& line : Lines(text)) {
        if (line.starts_with(".SH"))
            inside = line == ".SH SINTASSI";
        else if (inside && line == ".br")
            synopses.push_back(std::exchange(entry, ""));
        else if (inside) {
            std::string words = line.substr(line.find(' ') + 1);
            for (std::size_t at = words.find("\\-"); at != std::string::npos; at = words.find("\\-"))
                words.erase(at, 1);
            entry += (entry.empty() ? "" : " ") + words;
        }
    }
    return synopses;
}

// The manual page's COMANDI section describes each in an entry of its own
// (".TP", then ".B range \fIROM ...").
bool ManualDescribes(const std::string& manual, const std::string& name)
{
    bool inside = false;
    std::string previous;
    for (const std::string& line : Lines(manual)) {
        if (line.starts_with(".SH"))
            inside = line == ".SH COMANDI";
        else if (inside && previous == ".TP" && StartsWithWord(line, ".B " + name))
            return true;
        previous = line;
    }
    return false;
}

// Each document shows how to call every command and subcommand, each with
// its row's shared options and no other: the manual page, README, the text of
// both guides (where a line of one system's guide alone counts for neither)
// and the Linux guide made of it.
TEST(CommandTable, EveryCommandIsInTheDocuments)
{
    const std::string source = std::string(KORVATH_SOURCE_DIR) + "/";
    for (const auto& [document, manual] : {std::pair{source + "data/korvath-cli.1", true},
                                           {source + "README.md", false},
                                           {source + "data/windows/LEGGIMI.txt.in", false},
                                           {std::string(KORVATH_GUIDE_PATH), false}}) {
        const std::string text = Document(document);
        ASSERT_FALSE(text.empty()) << document;
        const std::vector<std::string> synopses = Synopses(text, manual);
        for (const TCalled& called : Called()) {
            const std::string start = "korvath-cli " + called.Name;
            std::vector<std::string> own;
            for (const std::string& synopsis : synopses)
                if (StartsWithWord(synopsis, start))
                    own.push_back(synopsis);
            EXPECT_FALSE(own.empty()) << document << " has no synopsis of " << start;
            for (const auto& [flag, takes] : SharedFlags(*called.Row)) {
                bool shown = false;
                for (const std::string& synopsis : own)
                    shown = shown || synopsis.find("[" + flag + "]") != std::string::npos ||
                            synopsis.find("[ " + flag + " ]") != std::string::npos;
                EXPECT_EQ(shown, takes) << document << ": " << start << " " << flag;
            }
            if (manual) {
                EXPECT_TRUE(ManualDescribes(text, called.Name)) << "COMANDI has no entry for " << called.Name;
            }
        }
    }
}

#endif

// Every help speaks the user's words: each option that takes values shows
// them by name, and none shows the parser's notes (value types, ranges,
// counts) or a field of the window, which the command line does not have.
TEST(CommandTable, EveryHelpNamesItsValuesWithoutTheParsersNotes)
{
    std::vector<std::vector<std::string>> helps = {{"--help"}};
    for (const cli::TCommandRow& row : cli::Commands())
        helps.push_back({row.Name, "--help"});
    for (const TCalled& called : Called())
        if (called.Name.find(' ') != std::string::npos)
            helps.push_back({called.Name.substr(0, called.Name.find(' ')),
                             called.Name.substr(called.Name.find(' ') + 1), "--help"});
    const char* const jargon[] = {"INT",     "UINT",         "TEXT",       "FLOAT",       "REQUIRED", "Usage",
                                  "OPTIONS", "x 2",          "[1 - ",      "Env",         "Needs",    "Excludes",
                                  "casella", "Inizio Testo", "Fine Testo", "Dove Puntare"};
    std::map<std::string, std::string> seen;
    for (const std::vector<std::string>& args : helps) {
        const Result help = Cli(args);
        std::string name;
        for (std::size_t i = 0; i + 1 < args.size(); ++i)
            name += (i > 0 ? " " : "") + args[i];
        seen[name] = help.out;
        EXPECT_EQ(help.code, 0) << name;
        for (const char* word : jargon)
            EXPECT_EQ(help.out.find(word), std::string::npos) << name << " shows \"" << word << "\":\n" << help.out;
    }
    // Each option that takes values, with their names.
    const std::pair<const char*, const char*> named[] = {
        {"dialogue", "  --testo INIZIO FINE "},
        {"range", "  COPIE ... "},
        {"range", "  --prima VECCHIO_INIZIO VECCHIA_FINE"},
        {"find", "  --prima VECCHIO_INIZIO VECCHIA_FINE"},
        {"find", "  --progetto NOME "},
        {"patch crea", "  --nome NOME "},
        {"testo estrai", "  COPIE ... "},
        {"testo estrai", "  --tabella FILE "},
        {"testo estrai", "  --fissa N "},
        {"testo estrai", "  -o FILE "},
        {"testo inserisci", "  --tabella FILE "},
        {"testo inserisci", "  --dove INIZIO FINE "},
        {"testo inserisci", "  --fissa N "},
        {"spazio", "  --min N "},
    };
    for (const auto& [command, option] : named)
        EXPECT_NE(seen[command].find(option), std::string::npos) << command << ":\n" << seen[command];
}

// The help lists every command with its summary, and each command with
// subcommands lists them; each command's help shows its shared options.
TEST(CommandTable, EveryCommandIsInTheHelp)
{
    const auto listed = [](const std::string& help, const cli::TCommandRow& row) {
        for (const std::string& line : Lines(help)) {
            const std::string name = "  " + std::string(row.Name) + " ";
            if (line.starts_with(name) && line.ends_with(row.Summary))
                return true;
        }
        return false;
    };
    // The help of a command or subcommand: its ROM argument and its shared
    // flags, as its row has them.
    const auto own = [](const std::vector<std::string>& called, const cli::TCommandRow& row) {
        const Result help = Cli([&] {
            std::vector<std::string> args = called;
            args.push_back("--help");
            return args;
        }());
        EXPECT_EQ(help.code, 0) << called.back();
        for (const auto& [flag, takes] : SharedFlags(row))
            EXPECT_EQ(help.out.find("  " + flag + " ") != std::string::npos, takes) << called.back() << " " << flag;
        EXPECT_EQ(help.out.find("  ROM ") != std::string::npos, row.Groups.Rom != nullptr) << called.back();
        return help.out;
    };
    const Result help = Cli({"--help"});
    ASSERT_EQ(help.code, 0);
    for (const cli::TCommandRow& row : cli::Commands()) {
        EXPECT_TRUE(listed(help.out, row)) << row.Name << "\n" << help.out;
        const std::string text = own({row.Name}, row);
        if (row.Subcommands == nullptr)
            continue;
        for (const cli::TCommandRow& sub : row.Subcommands()) {
            EXPECT_TRUE(listed(text, sub)) << row.Name << " " << sub.Name << "\n" << text;
            own({row.Name, sub.Name}, sub);
        }
    }
}

// Whether diari's report names the file (by its name, which the report
// gives in full, with the separators of the system).
bool Names(const std::string& report, const std::string& file)
{
    const std::string name = Utf8(NativePath(file).filename()) + '"';
    for (std::size_t at = report.find(name); at != std::string::npos; at = report.find(name, at + 1))
        if (at > 0 && (report[at - 1] == '/' || report[at - 1] == '\\'))
            return true;
    return false;
}

// Whether diari lists a journal of the file.
bool Listed(const std::string& file)
{
    const Result journals = Cli({"diari"});
    return journals.code == 0 && Names(journals.out, file);
}

// Each command that is given a file does with a cut run on it what its row
// says: a writing command puts it back first and then does what it does on
// the whole file (with --check it writes nothing); one that reads refuses
// the file, which it reads when whole; diari lists the run's journal.
TEST(CommandTable, EachCommandDoesWithACutRunWhatItsRowSays)
{
    TempDir dir;
    const std::string other = dir.File("other.gba"), patch = dir.File("patch.bps");
    Bytes changed = CutRunImage();
    changed[0x10] = 0x43;
    WriteFile(other, changed);
    WriteFile(dir.File("clean.gba"), CutRunImage());
    ASSERT_EQ(Cli({"patch", "crea", dir.File("clean.gba"), other, patch}).code, 0);
    // A character table, and the script of the block as it is whole.
    const std::string table = dir.File("t.tbl"), script = dir.File("t.txt");
    WriteFile(table, {'4', '2', '=', 'B', '\n', '/', '0', '0', '\n'});
    ASSERT_EQ(
        Cli({"testo", "estrai", dir.File("clean.gba"), "--tabella", table, "0x0", "0x7FE", "0x800", "-o", script}).code,
        0);
    // The arguments after the command's name: ROM is the file of the run,
    // NEW a file to be made, PROJECT a project of the ROM's block.
    const std::map<std::string, std::vector<std::string>> arguments = {
        {"dialogue", {"ROM"}},
        {"range", {"ROM", "0x0", "0x7FF", "0x800"}},
        {"find", {"ROM", "0x0", "0x7FF"}},
        {"testo estrai", {"ROM", "--tabella", table, "0x0", "0x7FE", "0x800", "-o", "NEW"}},
        {"testo inserisci", {"ROM", script, "--tabella", table}},
        {"build", {"PROJECT"}},
        {"spazio", {"ROM"}},
        {"espandi", {"ROM", "8"}},
        {"patch crea", {"ROM", other, "NEW"}},
        {"patch applica", {"ROM", patch, "NEW"}},
        {"patch verifica", {"ROM", patch}},
        {"diari", {}},
    };
    int files = 0;
    for (const TCalled& called : Called()) {
        SCOPED_TRACE(called.Name);
        const cli::TCommandRow& row = *called.Row;
        const auto found = arguments.find(called.Name);
        ASSERT_NE(found, arguments.end()) << "the arguments of " << called.Name << " are missing here";
        // Runs the command on a file of its own, whole or cut.
        const auto run = [&](bool cut, std::vector<std::string> extra) {
            const std::string name = std::to_string(++files);
            const std::string rom = dir.File(name + ".gba");
            WriteFile(rom, CutRunImage());
            if (cut)
                CutTheRun(rom);
            const Bytes before = ReadFile(rom);
            std::vector<std::string> args;
            for (std::size_t at = 0, space = 0; space != std::string::npos; at = space + 1) {
                space = called.Name.find(' ', at);
                args.push_back(called.Name.substr(at, space - at));
            }
            const std::string project = dir.File(name + ".toml");
            const std::string toml = "rom = \"" + name +
                                     ".gba\"\n[[blocco]]\nnome = \"Blocco\"\ninizio = 0x0\nfine = "
                                     "0x7FF\npuntatori = 0x800\n";
            WriteFile(project, Bytes(toml.begin(), toml.end()));
            for (const std::string& arg : found->second)
                args.push_back(arg == "ROM"       ? rom
                               : arg == "NEW"     ? dir.File(name + ".new")
                               : arg == "PROJECT" ? project
                                                  : arg);
            args.insert(args.end(), extra.begin(), extra.end());
            struct {
                Result result;
                Bytes before, after;
                bool made, listed;
                std::string rom;
            } ran{Cli(args), before, ReadFile(rom), std::filesystem::exists(NativePath(dir.File(name + ".new"))),
                  false,     rom};
            ran.listed = Listed(rom);
            // Whatever the command left, the next rebuild puts the cut run back.
            Cli({"range", rom, "0x0", "0x7FF", "0x800"});
            return ran;
        };
        switch (row.CutRun) {
        case cli::TCutRun::PutsBack: {
            const auto whole = run(false, {});
            const auto cut = run(true, {});
            EXPECT_EQ(cut.after, whole.after) << cut.result.err;
            EXPECT_FALSE(cut.listed);
            if (row.Groups.Check != nullptr) {
                const auto checked = run(true, {"--check"});
                EXPECT_EQ(checked.result.code, cli::kOperationFailed);
                EXPECT_EQ(checked.after, checked.before);
                EXPECT_TRUE(checked.listed);
            }
            break;
        }
        case cli::TCutRun::Refuses: {
            const auto whole = run(false, {});
            EXPECT_LE(whole.result.code, 1) << whole.result.err; // find: 1 when no table is found

            const auto cut = run(true, {});
            EXPECT_EQ(cut.result.code, cli::kOperationFailed);
            EXPECT_EQ(cut.after, cut.before);
            EXPECT_FALSE(cut.made);
            EXPECT_TRUE(cut.listed);
            break;
        }
        case cli::TCutRun::Lists: {
            const auto cut = run(true, {});
            EXPECT_EQ(cut.result.code, 0);
            EXPECT_TRUE(Names(cut.result.out, cut.rom)) << cut.result.out;
            EXPECT_EQ(cut.after, cut.before);
            break;
        }
        }
    }
}

// What the rows say of themselves holds together: a command that only reads
// has nothing to check or force, and one that writes in place puts a cut
// run back first.
TEST(CommandTable, RowsAgree)
{
    for (const TCalled& called : Called()) {
        const cli::TCommandRow& row = *called.Row;
        if (row.Access != cli::TAccess::Writes) {
            EXPECT_EQ(row.Groups.Check, nullptr) << called.Name;
            EXPECT_EQ(row.Groups.Force, nullptr) << called.Name;
        }
        EXPECT_EQ(row.Access == cli::TAccess::Writes, row.CutRun == cli::TCutRun::PutsBack) << called.Name;
    }
}

} // namespace
