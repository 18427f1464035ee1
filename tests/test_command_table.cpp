// The table of commands against what the user reads: the help, the manual
// page, README and LEGGIMI name every command and subcommand of the table,
// and show each with the shared options its row gives it, and no other.
#include "CliRun.h"
#include "Command.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace korvath;
using namespace korvath::test;

namespace {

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
    return {{"--check", row.Groups.Check != nullptr}, {"--json", row.Groups.Json}, {"--force", row.Groups.Force}};
}

std::string Document(const char* name)
{
    std::ifstream in(std::string(KORVATH_SOURCE_DIR) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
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
// its row's shared options and no other.
TEST(CommandTable, EveryCommandIsInTheDocuments)
{
    for (const auto& [document, manual] :
         {std::pair{"data/korvath-cli.1", true}, {"README.md", false}, {"data/windows/LEGGIMI.txt.in", false}}) {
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
    const Result help = Cli({"--help"});
    ASSERT_EQ(help.code, 0);
    for (const cli::TCommandRow& row : cli::Commands()) {
        EXPECT_TRUE(listed(help.out, row)) << row.Name << "\n" << help.out;
        const Result own = Cli({row.Name, "--help"});
        EXPECT_EQ(own.code, 0) << row.Name;
        for (const auto& [flag, takes] : SharedFlags(row))
            EXPECT_EQ(own.out.find("  " + flag + " ") != std::string::npos, takes) << row.Name << " " << flag;
        EXPECT_EQ(own.out.find("  ROM ") != std::string::npos, row.Groups.Rom != nullptr) << row.Name;
        if (row.Subcommands == nullptr)
            continue;
        for (const cli::TCommandRow& sub : row.Subcommands()) {
            EXPECT_TRUE(listed(own.out, sub)) << row.Name << " " << sub.Name << "\n" << own.out;
            EXPECT_EQ(Cli({row.Name, sub.Name, "--help"}).code, 0) << row.Name << " " << sub.Name;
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
