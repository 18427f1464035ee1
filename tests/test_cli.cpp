#include "Cli.h"
#include "GameImage.h"
#include "OsTest.h"
#include "TestFiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <sstream>

using namespace korvath;
using namespace korvath::test;

namespace {

struct Result {
    int code;
    std::string out;
    std::string err;
};

Result Cli(std::vector<std::string> args)
{
    args.insert(args.begin(), "korvath-cli");
    std::vector<const char*> argv;
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    std::ostringstream out, err;
    const int code = cli::Run(static_cast<int>(argv.size()), argv.data(), out, err);
    return {code, out.str(), err.str()};
}

std::string FirstLine(const std::string& text)
{
    return text.substr(0, text.find('\n'));
}

class CliTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string rom = dir.File("rom.gba");
};

TEST_F(CliTest, HelpAndVersion)
{
    for (const auto& args : {std::vector<std::string>{"--help"}, {"-h"}, {"dialogue", "--help"}, {"range", "-h"}}) {
        const Result r = Cli(args);
        EXPECT_EQ(r.code, 0) << args[0];
        EXPECT_NE(r.out.find("Uso"), std::string::npos) << r.out;
    }
    EXPECT_NE(Cli({"--help"}).out.find("dialogue"), std::string::npos);
    EXPECT_NE(Cli({"range", "--help"}).out.find("POINTERS"), std::string::npos);
    const Result version = Cli({"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out.rfind("korvath-cli ", 0), 0u) << version.out;
}

TEST_F(CliTest, UsageErrorsExitTwo)
{
    for (const auto& args : {std::vector<std::string>{},
                             {"rebuild"},
                             {"dialogue"},
                             {"range", "x.gba", "0x1"},
                             {"dialogue", "a.gba", "--nope"},
                             {"range", "x.gba", "0x1", "0x2", "0x3", "--force"}}) {
        const Result r = Cli(args);
        EXPECT_EQ(r.code, 2) << (args.empty() ? "(none)" : args[0]) << " " << r.err;
        EXPECT_NE(r.err.find("Uso errato"), std::string::npos) << r.err;
    }
}

TEST_F(CliTest, OffsetFieldsAreCheckedLikeTheWindowDoes)
{
    WriteFile(rom, Bytes(0x100, 0x41));
    const Result unprefixed = Cli({"range", rom, "10", "0x", "0x20"});
    EXPECT_EQ(unprefixed.code, 2);
    EXPECT_EQ(unprefixed.err, "Manca il prefisso '0x' (o è digitato male)\ndalla casella 'Inizio Testo'\n"
                              "Manca il prefisso '0x' (o è digitato male)\ndalla casella 'Fine Testo'\n"
                              "Nessuna Operazione Eseguita\n");
    const Result bad = Cli({"range", rom, "0x10", "0x12G4", "0x20"});
    EXPECT_EQ(bad.code, 2);
    EXPECT_EQ(bad.err, "'0x12G4' is not a valid integer value.\n");
    EXPECT_EQ(ReadFile(rom), Bytes(0x100, 0x41));
}

TEST_F(CliTest, DialogueCheckRunAndCheckAgain)
{
    const GameImage image = GameImage::WithTerminators(2602, 3);
    WriteFile(rom, image.bytes);

    const Result check = Cli({"dialogue", rom, "--check"});
    EXPECT_EQ(check.code, 1) << check.err;
    EXPECT_EQ(ReadFile(rom), image.bytes);
    EXPECT_NE(check.out.find("slot 0: 0x117DD4  0x08"), std::string::npos) << check.out.substr(0, 200);
    EXPECT_NE(check.out.find("Da aggiornare: "), std::string::npos);

    const Result run = Cli({"dialogue", rom});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(
        FirstLine(run.out).rfind("Operazione Terminata con Successo!! 2602 terminatori, 1773 parole puntatore, ", 0),
        0u)
        << run.out;
    EXPECT_NE(ReadFile(rom), image.bytes);

    const Result again = Cli({"dialogue", rom, "--check"});
    EXPECT_EQ(again.code, 0) << again.out;
    EXPECT_EQ(again.out, "Puntatori già aggiornati: 2602 terminatori, 1773 parole puntatore.\n");
}

TEST_F(CliTest, JsonOutput)
{
    GameImage image = GameImage::Blank();
    image.Terminate(0x101300, 0x00); // slot 0 -> 0x117DD4
    WriteFile(rom, image.bytes);
    const Result check = Cli({"dialogue", rom, "--check", "--json"});
    EXPECT_EQ(check.code, 1);
    const auto json = nlohmann::json::parse(check.out);
    EXPECT_EQ(json["operation"], "dialogue");
    EXPECT_EQ(json["terminators"], 1);
    EXPECT_EQ(json["words"], 1);
    EXPECT_EQ(json["written"], false);
    ASSERT_EQ(json["changed"].size(), 1u);
    EXPECT_EQ(json["changed"][0]["offset"], "0x117DD4");
    EXPECT_EQ(json["changed"][0]["slot"], 0);
    EXPECT_EQ(json["changed"][0]["new"], "0x08101301");
    char old[16];
    std::snprintf(old, sizeof old, "0x%08X", GetWord(image.bytes, 0x117DD4));
    EXPECT_EQ(json["changed"][0]["old"], old);

    Bytes small(0x100, 0x41);
    small[0x20] = 0;
    WriteFile(rom, small);
    const Result range = Cli({"range", rom, "0x10", "0x2F", "0x80", "--json"});
    EXPECT_EQ(range.code, 0) << range.err;
    const auto written = nlohmann::json::parse(range.out);
    EXPECT_EQ(written["operation"], "range");
    EXPECT_EQ(written["written"], true);
    EXPECT_EQ(written["terminators"], 1);
    ASSERT_EQ(written["changed"].size(), 1u);
    EXPECT_EQ(written["changed"][0]["offset"], "0x80");
    EXPECT_EQ(written["changed"][0]["old"], "0x41414141");
    EXPECT_EQ(written["changed"][0]["new"], "0x08000021");
    EXPECT_FALSE(written["changed"][0].contains("slot"));
}

TEST_F(CliTest, FailuresExitThreeAndChangeNothing)
{
    const std::string missing = dir.File("missing.gba");
    const std::string folder = dir.File("folder.gba");
    std::filesystem::create_directory(folder);
    const std::string empty = dir.File("empty.gba");
    WriteFile(empty, {});
    const std::string readOnly = dir.File("ro.gba");
    const GameImage image = GameImage::WithTerminators(50, 1);
    WriteFile(readOnly, image.bytes);
    MakeReadOnly(readOnly);
    const std::string wrong = dir.File("wrong.gba");
    Bytes wrongBytes = image.bytes;
    wrongBytes[0x117DD4 + 3] = 0x41;
    WriteFile(wrong, wrongBytes);

    for (const std::string& file : {missing, folder, empty, readOnly, wrong}) {
        const Result r = Cli({"dialogue", file});
        EXPECT_EQ(r.code, 3) << file;
        EXPECT_EQ(FirstLine(r.err).rfind("Errore durante il ripuntamento!! ", 0), 0u) << r.err;
        EXPECT_GT(FirstLine(r.err).size(), std::string("Errore durante il ripuntamento!! ").size());
    }
    EXPECT_FALSE(std::filesystem::exists(missing));
    EXPECT_EQ(ReadFile(empty), Bytes{});
    EXPECT_EQ(ReadFile(readOnly), image.bytes);
    EXPECT_EQ(ReadFile(wrong), wrongBytes);
    EXPECT_NE(Cli({"dialogue", wrong}).err.find("--force"), std::string::npos);
    EXPECT_EQ(Cli({"dialogue", wrong, "--force"}).code, 0);

    const Result json = Cli({"range", missing, "0x0", "0x1", "0x2", "--json"});
    EXPECT_EQ(json.code, 3);
    EXPECT_EQ(nlohmann::json::parse(json.out)["written"], false);
}

// The real program, run while this process holds the file: refused for a
// run and for a check alike.
TEST_F(CliTest, AFileLockedByAnotherProcessIsRefused)
{
    const GameImage image = GameImage::WithTerminators(20, 2);
    WriteFile(rom, image.bytes);
    {
        const HeldFile held(rom);
        ASSERT_TRUE(held.Held());
        for (const auto& args : {std::vector<std::string>{"dialogue", rom}, {"dialogue", rom, "--check"}}) {
            const ProgramResult r = RunProgram(KORVATH_CLI_PATH, args);
            EXPECT_EQ(r.code, 3) << r.output;
            EXPECT_NE(r.output.find("aperto da un altro programma"), std::string::npos) << r.output;
        }
    }
    EXPECT_EQ(ReadFile(rom), image.bytes);
}

// The real program takes names in any script from the system and gives them
// back unchanged in its UTF-8 output.
TEST_F(CliTest, TheProgramKeepsNamesInAnyScript)
{
    for (const std::string name : {"città è già.gba", "Привет.gba", "ゲーム😀.gba"}) {
        const std::string file = dir.File(name);
        Bytes bytes(0x100, 0x41);
        bytes[0x20] = 0;
        WriteFile(file, bytes);
        const ProgramResult r = RunProgram(KORVATH_CLI_PATH, {"range", file, "0x10", "0x2F", "0x80", "--json"});
        ASSERT_EQ(r.code, 0) << name << ": " << r.output;
        EXPECT_EQ(nlohmann::json::parse(r.output)["file"], file);
        PutWord(bytes, 0x80, 0x08000021);
        EXPECT_EQ(ReadFile(file), bytes) << name;

        const ProgramResult text = RunProgram(KORVATH_CLI_PATH, {"dialogue", file + ".nope"});
        EXPECT_EQ(text.code, 3);
        EXPECT_NE(text.output.find("\"" + file + ".nope\": il file non esiste"), std::string::npos) << text.output;
    }
}

// An argument that begins with '/' is a file name, never an option (Windows
// programs often read "/x" as one).
TEST_F(CliTest, ASlashArgumentIsAFileName)
{
    for (const std::string name : {"/check", "/no-such-folder/rom.gba"}) {
        const Result r = Cli({"dialogue", name});
        EXPECT_EQ(r.code, 3) << name << ": " << r.err;
        EXPECT_NE(r.err.find("\"" + name + "\""), std::string::npos) << r.err;
    }
    const Result range = Cli({"range", "/rom.gba", "0x0", "0x1", "0x2", "--check"});
    EXPECT_EQ(range.code, 3) << range.err;
}

} // namespace
