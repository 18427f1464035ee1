// The commands of a translation's build: build, dialogue --testo, spazio,
// espandi; and the shared look for a cut run before a read-only command.
#include "BpsReference.h"
#include "Cli.h"
#include "CliRun.h"
#include "CutRun.h"
#include "Exception.h"
#include "FileSystem.h"
#include "GameImage.h"
#include "Messages.h"
#include "PrivateHome.h"
#include "StepWatch.h"
#include "TestFiles.h"
#include "TextBlock.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <sstream>

using namespace korvath;
using namespace korvath::test;

namespace {

// The game's image with room after it: two more blocks of text, each with
// its table in free space.
struct Translation {
    static constexpr std::size_t kSize = 0x200000;
    Bytes bytes;
    Translation(const Bytes& game = GameImage::WithTerminators(2602, 5).bytes) : bytes(game)
    {
        bytes.resize(kSize, 'A');
        PutStrings(bytes, 0x120000, std::vector<int>(300, 9));
        PutStrings(bytes, 0x130000, std::vector<int>(90, 31));
        std::fill(bytes.begin() + 0x180000, bytes.end(), 0xFF);
    }
};

constexpr const char* kBlocks = R"(
[[blocco]]
nome = "Oggetti"
inizio = 0x120000
fine = 0x120BB7
puntatori = [0x180000, 0x190000]   # the table and its copy

[[blocco]]
nome = "Menu"
inizio = 0x130000
fine = 0x130B3F
puntatori = 0x1A0000
)";

class BuildTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string rom = dir.File("traduzione.gba");
    std::string project = dir.File("progetto.toml");

    void Project(const std::string& text) { WriteFile(project, Bytes(text.begin(), text.end())); }
};

// One build writes what the three commands write one after the other.
TEST_F(BuildTest, ABuildWritesWhatSeparateRunsWrite)
{
    const Translation image;
    const std::string separate = dir.File("separate.gba");
    WriteFile(separate, image.bytes);
    ASSERT_EQ(Cli({"dialogue", separate}).code, 0);
    ASSERT_EQ(Cli({"range", separate, "0x120000", "0x120BB7", "0x180000", "0x190000"}).code, 0);
    ASSERT_EQ(Cli({"range", separate, "0x130000", "0x130B3F", "0x1A0000"}).code, 0);

    WriteFile(rom, image.bytes);
    Project(std::string("rom = \"traduzione.gba\"\n[dialoghi]\n") + kBlocks);
    const Result check = Cli({"build", project, "--check"});
    EXPECT_EQ(check.code, 1) << check.err;
    EXPECT_EQ(ReadFile(rom), image.bytes);

    const Result built = Cli({"build", project});
    ASSERT_EQ(built.code, 0) << built.err;
    EXPECT_EQ(ReadFile(rom), ReadFile(separate));
    EXPECT_NE(built.out.find("Blocco \"Oggetti\": 300 terminatori, 600 parole puntatore, 600 cambiate.\n"),
              std::string::npos)
        << built.out;
    EXPECT_NE(built.out.find(std::string(msg::kRebuildSucceeded) + " 3 blocchi, "), std::string::npos) << built.out;

    const Result again = Cli({"build", project, "--check", "--json"});
    EXPECT_EQ(again.code, 0) << again.err;
    const auto report = nlohmann::json::parse(again.out);
    EXPECT_EQ(report["changed"], 0);
    ASSERT_EQ(report["blocks"].size(), 3u);
    EXPECT_EQ(report["blocks"][0]["name"], "Dialoghi");
    EXPECT_EQ(report["blocks"][1]["name"], "Oggetti");
    EXPECT_EQ(report["blocks"][2]["words"], 90);
    EXPECT_EQ(report["written"], false);
}

// With [patch], a build that wrote makes the release patch, checked: applied
// to the clean image it gives the built one. A check writes no patch.
TEST_F(BuildTest, ABuildMakesTheProjectsPatch)
{
    const Translation image;
    WriteFile(rom, image.bytes);
    const std::string clean = dir.File("pulita.gba");
    WriteFile(clean, GameImage::WithTerminators(2602, 5).bytes);
    Project(std::string("rom = \"traduzione.gba\"\n") + kBlocks +
            "[patch]\npulita = \"pulita.gba\"\nfile = \"rilascio.bps\"\nnome = \"Prova ITA\"\n");
    const std::string patch = dir.File("rilascio.bps");
    EXPECT_EQ(Cli({"build", project, "--check"}).code, 1);
    EXPECT_FALSE(std::filesystem::exists(NativePath(patch)));
    const Result built = Cli({"build", project});
    ASSERT_EQ(built.code, 0) << built.err;
    EXPECT_NE(built.out.find("Patch creata: \"" + patch + "\""), std::string::npos) << built.out;
    const std::string applied = dir.File("applicata.gba");
    const Result apply = Cli({"patch", "applica", clean, patch, applied});
    ASSERT_EQ(apply.code, 0) << apply.err;
    EXPECT_NE(apply.out.find("Patch di \"Prova ITA\""), std::string::npos) << apply.out;
    EXPECT_EQ(ReadFile(applied), ReadFile(rom));
    EXPECT_NE(ReadFile(rom), image.bytes);

    // With --json the patch is a field of the one object on standard output.
    WriteFile(rom, image.bytes);
    std::filesystem::remove(NativePath(patch));
    const Result json = Cli({"build", project, "--json"});
    ASSERT_EQ(json.code, 0) << json.err;
    const auto report = nlohmann::json::parse(json.out);
    const Bytes made = ReadFile(patch);
    EXPECT_EQ(report["written"], true);
    EXPECT_EQ(report["patch"]["file"], patch);
    EXPECT_EQ(report["patch"]["size"], made.size());
    char crc[16];
    std::snprintf(crc, sizeof crc, "0x%08X", static_cast<unsigned>(bps::BitwiseCrc(made, made.size())));
    EXPECT_EQ(report["patch"]["crc32"], crc);
    EXPECT_EQ(json.err, "");
}

// What would stop the patch is found with the project file, before the build
// writes: exit 2 at the line that names it, the ROM as it was, no patch.
TEST_F(BuildTest, APatchThatCannotBeMadeStopsTheBuildBeforeItWrites)
{
    const Translation image;
    WriteFile(rom, image.bytes);
    WriteFile(dir.File("pulita.gba"), GameImage::WithTerminators(2602, 5).bytes);
    struct Case {
        const char* name;
        const char* patch;
        const char* said;
    };
    const Case cases[] = {
        {"no clean image", "pulita = \"manca.gba\"\nfile = \"rilascio.bps\"\n", "riga 15, colonna 10: pulita: "},
        {"the ROM as the clean image", "pulita = \"traduzione.gba\"\nfile = \"rilascio.bps\"\n",
         "riga 15, colonna 10: pulita: "},
        {"the patch over the ROM", "pulita = \"pulita.gba\"\nfile = \"traduzione.gba\"\n",
         "riga 16, colonna 8: file: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Project(std::string("rom = \"traduzione.gba\"\n") + kBlocks + "[patch]\n" + c.patch);
        for (const bool json : {false, true}) {
            std::vector<std::string> args = {"build", project};
            if (json)
                args.push_back("--json");
            const Result r = Cli(args);
            EXPECT_EQ(r.code, 2);
            EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("Nulla è stato scritto."), std::string::npos) << r.err;
            if (json) {
                EXPECT_EQ(nlohmann::json::parse(r.out)["written"], false);
            }
            EXPECT_EQ(ReadFile(rom), image.bytes);
            EXPECT_FALSE(std::filesystem::exists(NativePath(dir.File("rilascio.bps"))));
        }
    }
}

// The disk fills up under the patch after the build wrote the ROM: both are
// said, with an exit code of their own; a build that had nothing to write
// and no patch is a plain failure.
TEST_F(BuildTest, APatchThatFailsAfterTheBuildWroteSaysBoth)
{
    class NoRoomForThePatch : public os::TFileSystemLayer {
    public:
        os::Handle CreateNewFile(const std::string& fileName) override
        {
            if (fileName.find(".bps.") != std::string::npos)
                throw ERomError("impossibile creare \"" + fileName + "\": spazio esaurito sul disco");
            return Below().CreateNewFile(fileName);
        }
    };
    const Translation image;
    WriteFile(rom, image.bytes);
    WriteFile(dir.File("pulita.gba"), GameImage::WithTerminators(2602, 5).bytes);
    Project(std::string("rom = \"traduzione.gba\"\n") + kBlocks +
            "[patch]\npulita = \"pulita.gba\"\nfile = \"rilascio.bps\"\n");
    const std::string separate = dir.File("separate.gba");
    WriteFile(separate, image.bytes);
    ASSERT_EQ(Cli({"range", separate, "0x120000", "0x120BB7", "0x180000", "0x190000"}).code, 0);
    ASSERT_EQ(Cli({"range", separate, "0x130000", "0x130B3F", "0x1A0000"}).code, 0);

    NoRoomForThePatch full;
    struct Case {
        const char* name;
        int code;
        bool written;
        const char* said;
    };
    const Case cases[] = {
        {"written", 9, true, "il ripuntamento in sé è riuscito e la ROM è stata scritta.\n"},
        {"already up to date", 3, false, "la ROM era già aggiornata e non è stata cambiata.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = Cli({"build", project, "--json"});
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_EQ(ReadFile(rom), ReadFile(separate));
        EXPECT_NE(r.err.find("Patch non creata: impossibile creare \""), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        const auto report = nlohmann::json::parse(r.out);
        EXPECT_EQ(report["written"], c.written);
        EXPECT_NE(report["patch"]["error"].get<std::string>().find("spazio esaurito"), std::string::npos);
        EXPECT_FALSE(report["patch"].contains("file"));
        EXPECT_FALSE(std::filesystem::exists(NativePath(dir.File("rilascio.bps"))));
    }
}

// find --progetto writes the table it found as a block that a project can
// take as it is, copies included.
TEST_F(BuildTest, FindWritesABlockReadyToPaste)
{
    const Translation image;
    WriteFile(rom, image.bytes);
    ASSERT_EQ(Cli({"range", rom, "0x120000", "0x120BB7", "0x180000", "0x190000"}).code, 0);
    const Result found = Cli({"find", rom, "0x120000", "0x120BB7", "--progetto", "Oggetti \"rari\" \\ 2"});
    ASSERT_EQ(found.code, 0) << found.err;
    EXPECT_EQ(found.out, "[[blocco]]\nnome = \"Oggetti \\\"rari\\\" \\\\ 2\"\ninizio = 0x120000\nfine = 0x120BB7\n"
                         "puntatori = [0x180000, 0x190000]\n");
    Project("rom = \"traduzione.gba\"\n" + found.out);
    const Result built = Cli({"build", project, "--check"});
    EXPECT_EQ(built.code, 0) << built.err;
    EXPECT_NE(built.out.find("Blocco \"Oggetti \"rari\" \\ 2\": 300 terminatori"), std::string::npos) << built.out;
    // Nothing to rebuild: no block, exit 1.
    WriteFile(rom, image.bytes);
    const Result none = Cli({"find", rom, "0x120000", "0x120BB7", "--progetto", "Oggetti"});
    EXPECT_EQ(none.code, 1);
    EXPECT_EQ(none.out, "");
}

TEST_F(BuildTest, ARefusedBuildListsEveryProblemAndWritesNothing)
{
    const Translation image;
    WriteFile(rom, image.bytes);
    // The menu's table over the items' copy, and a block whose table is text.
    Project(R"(rom = "traduzione.gba"
[[blocco]]
nome = "Oggetti"
inizio = 0x120000
fine = 0x120BB7
puntatori = [0x180000, 0x190000]
[[blocco]]
nome = "Menu"
inizio = 0x130000
fine = 0x130B3F
puntatori = 0x190100
[[blocco]]
nome = "Nomi"
inizio = 0x130000
fine = 0x130B3F
puntatori = 0x100000
)");
    for (const bool json : {false, true}) {
        std::vector<std::string> args = {"build", project};
        if (json)
            args.push_back("--json");
        const Result r = Cli(args);
        EXPECT_EQ(r.code, 3);
        EXPECT_EQ(ReadFile(rom), image.bytes);
        EXPECT_NE(r.err.find("Il progetto non si può costruire:\n"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("- blocco \"Nomi\": a 0x100000 non c'è una tabella"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("- blocco \"Oggetti\": i suoi puntatori (0x190000-0x1904AF) si sovrappongono a quelli del "
                             "blocco \"Menu\" (0x190100-0x190267)"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("Nulla è stato scritto.\n"), std::string::npos) << r.err;
        // --force would not lift the overlap: it is not offered.
        EXPECT_EQ(r.err.find("--force"), std::string::npos) << r.err;
        if (json) {
            const auto report = nlohmann::json::parse(r.out);
            EXPECT_EQ(report["problems"].size(), 2u);
            EXPECT_EQ(report["written"], false);
        }
    }
    EXPECT_EQ(Cli({"build", project, "--force"}).code, 3);
    EXPECT_EQ(ReadFile(rom), image.bytes);

    // The guard's refusal alone: --force is offered, and lets it through.
    const std::string names = R"(rom = "traduzione.gba"
[[blocco]]
nome = "Nomi"
inizio = 0x130000
fine = 0x130B3F
puntatori = 0x100000
)";
    Project(names);
    const Result refused = Cli({"build", project});
    EXPECT_EQ(refused.code, 3);
    EXPECT_NE(refused.err.find("ripeti con --force"), std::string::npos) << refused.err;
    EXPECT_EQ(ReadFile(rom), image.bytes);
    const Result forced = Cli({"build", project, "--force"});
    EXPECT_EQ(forced.code, 0) << forced.err;
    EXPECT_NE(forced.err.find("Attenzione: --force: blocco \"Nomi\": "), std::string::npos) << forced.err;
    const Bytes forcedBytes = ReadFile(rom);
    EXPECT_NE(forcedBytes, image.bytes);

    // The block's own forza = true does the same for that block, and says so.
    WriteFile(rom, image.bytes);
    Project(names + "forza = true\n");
    const Result byKey = Cli({"build", project});
    EXPECT_EQ(byKey.code, 0) << byKey.err;
    EXPECT_NE(byKey.err.find("Attenzione: forza = true: blocco \"Nomi\": "), std::string::npos) << byKey.err;
    EXPECT_EQ(ReadFile(rom), forcedBytes);
}

// The dialogue's text, in its place or moved, is no block's: neither its
// text nor its table may lie there.
TEST_F(BuildTest, ABlockOverTheDialoguesTextIsRefused)
{
    const Translation image;
    WriteFile(rom, image.bytes);
    struct Case {
        const char* name;
        std::string project;
        std::vector<const char*> said;
    };
    const Case cases[] = {
        {"a block's text in the dialogue's place",
         "[dialoghi]\n[[blocco]]\nnome = \"Menu\"\ninizio = 0x110000\nfine = 0x1100FF\npuntatori = 0x1A0000\n",
         {"- blocco \"Menu\": il suo testo (0x110000-0x1100FF) si sovrappone al testo dei dialoghi "
          "(0x101237-0x117DD3).\n"}},
        {"a block's text where the dialogue moved",
         std::string("[dialoghi]\ntesto = [0x130100, 0x17FFFF]\n") + kBlocks,
         {"- blocco \"Menu\": il suo testo (0x130000-0x130B3F) si sovrappone al testo dei dialoghi "
          "(0x130100-0x17FFFF).\n"}},
        // Refused by the guard too; --force would not lift the overlap.
        {"a block's table in the dialogue's text",
         "[dialoghi]\n[[blocco]]\nnome = \"Menu\"\ninizio = 0x130000\nfine = 0x130B3F\npuntatori = 0x110000\n",
         {"- blocco \"Menu\": a 0x110000 non c'è una tabella",
          "- blocco \"Menu\": i suoi puntatori (0x110000-0x110167) cadono nel testo dei dialoghi "
          "(0x101237-0x117DD3).\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Project("rom = \"traduzione.gba\"\n" + c.project);
        const Result r = Cli({"build", project});
        EXPECT_EQ(r.code, 3);
        for (const char* said : c.said)
            EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Nulla è stato scritto.\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("--force"), std::string::npos) << r.err;
        EXPECT_EQ(ReadFile(rom), image.bytes);
    }
}

TEST_F(BuildTest, ABadProjectExitsTwoNamingTheLine)
{
    const Translation image;
    WriteFile(rom, image.bytes);
    struct Case {
        const char* name;
        std::string text;
        const char* expected;
    };
    const Case cases[] = {
        {"syntax", "rom = \"traduzione.gba\"\n[[blocco]\n", "riga 2, colonna"},
        {"missing ROM", "rom = \"manca.gba\"\n[dialoghi]\n", "riga 1, colonna 7: il file"},
        {"wrong type", std::string("rom = \"traduzione.gba\"\n") + kBlocks + "[dialoghi]\ntesto = 5\n",
         "riga 15, colonna 9"},
        {"a Windows path between double quotes", "rom = \"D:\\traduzioni\\nuova.gba\"\n[dialoghi]\n",
         "riga 1, colonna 7: rom: il percorso contiene una tabulazione"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Project(c.text);
        const Result r = Cli({"build", project});
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.err.rfind("Progetto non valido: \"" + project + "\", ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\t'), std::string::npos) << r.err;
        EXPECT_EQ(ReadFile(rom), image.bytes);
    }
    const Result missing = Cli({"build", dir.File("nessuno.toml")});
    EXPECT_EQ(missing.code, 2);
    EXPECT_EQ(missing.err.rfind("Progetto non valido: ", 0), 0u) << missing.err;
}

// The dialogue text moved past the game's end: the same slots get the same
// pointers, moved with the text, from dialogue --testo and from a project.
TEST_F(BuildTest, DialogueTextElsewhere)
{
    const GameImage game = GameImage::WithTerminators(2602, 11);
    const std::int32_t to = 0x800000;
    const GameImage moved = game.MovedTo(to, 0x1000000);
    WriteFile(rom, game.bytes);
    ASSERT_EQ(Cli({"dialogue", rom}).code, 0);
    const Bytes fixed = ReadFile(rom);

    const std::string viaProject = dir.File("progetto.gba");
    WriteFile(rom, moved.bytes);
    WriteFile(viaProject, moved.bytes);
    const Result r = Cli({"dialogue", rom, "--testo", "0x800000", "0x816B9C"});
    ASSERT_EQ(r.code, 0) << r.err;
    Project("rom = \"progetto.gba\"\n[dialoghi]\ntesto = [0x800000, 0x816B9C]\n");
    ASSERT_EQ(Cli({"build", project}).code, 0);
    const Bytes rebuilt = ReadFile(rom);
    EXPECT_EQ(ReadFile(viaProject), rebuilt);
    for (std::int32_t word = kPointerAreaFirst; word < kPointerAreaEnd; word += 4) {
        const std::uint32_t old = GetWord(fixed, static_cast<std::size_t>(word));
        if (old != GetWord(game.bytes, static_cast<std::size_t>(word))) {
            ASSERT_EQ(GetWord(rebuilt, static_cast<std::size_t>(word)), old + (to - kDialogueFirst)) << word;
        }
    }

    // The project forgets where the text went: refused, the slots kept,
    // --force offered; and a range that misses the text's last string end
    // is refused too, and under --force says the slot it left.
    Project("rom = \"progetto.gba\"\n[dialoghi]\n");
    const Result back = Cli({"build", project});
    EXPECT_EQ(back.code, 3);
    EXPECT_NE(back.err.find("Dialoghi: 1773 delle 1773 parole puntatore dei dialoghi portano fuori dal testo"),
              std::string::npos)
        << back.err;
    EXPECT_NE(back.err.find("ripeti con --force"), std::string::npos) << back.err;
    EXPECT_EQ(ReadFile(viaProject), rebuilt);
    Project("rom = \"progetto.gba\"\n[dialoghi]\ntesto = [0x800000, 0x816B9B]\n");
    const Result shortRange = Cli({"build", project});
    EXPECT_EQ(shortRange.code, 3);
    EXPECT_NE(shortRange.err.find("contiene 2601 terminatori"), std::string::npos) << shortRange.err;
    EXPECT_EQ(ReadFile(viaProject), rebuilt);
    const Result forced = Cli({"build", project, "--force", "--json"});
    EXPECT_EQ(forced.code, 0) << forced.err;
    EXPECT_EQ(nlohmann::json::parse(forced.out)["blocks"][0]["slots_left"], 1);
    EXPECT_NE(forced.err.find("Attenzione: 1 dei 2602 posti dei dialoghi non hanno un terminatore nel testo"),
              std::string::npos)
        << forced.err;

    // Refused, nothing written: over the slots' words, past the image; usage.
    struct Case {
        std::vector<std::string> testo;
        int code;
        const char* said;
    };
    const Case cases[] = {
        {{"0x117000", "0x118000"}, 3, "Nulla è stato scritto."},
        {{"0x1199D0", "0x11A000"}, 3, "Nulla è stato scritto."},
        {{"0xFFF000", "0x1000000"}, 3, "Nulla è stato scritto."},
        {{"0x800000"}, 2, "--testo vuole due offset"},
        {{"800000", "0x816B9C"}, 2, "INIZIO di --testo va scritto in esadecimale con 0x davanti"},
    };
    WriteFile(rom, moved.bytes);
    for (const Case& c : cases) {
        std::vector<std::string> args = {"dialogue", rom, "--testo"};
        args.insert(args.end(), c.testo.begin(), c.testo.end());
        const Result refused = Cli(args);
        EXPECT_EQ(refused.code, c.code) << c.testo[0] << refused.err;
        EXPECT_NE(refused.err.find(c.said), std::string::npos) << refused.err;
        EXPECT_EQ(ReadFile(rom), moved.bytes);
    }
}

TEST_F(BuildTest, EnlargingAnImage)
{
    const Bytes image(0x11A000, 0x41);
    struct Case {
        const char* mib;
        int code;
        std::size_t size;
    };
    const Case cases[] = {
        {"8", 0, 8u << 20},     {"16", 0, 16u << 20},    {"32", 0, 32u << 20},
        {"4", 2, image.size()}, {"64", 2, image.size()}, {"08", 2, image.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mib);
        WriteFile(rom, image);
        const Result r = Cli({"espandi", rom, c.mib});
        EXPECT_EQ(r.code, c.code) << r.err;
        const Bytes after = ReadFile(rom);
        ASSERT_EQ(after.size(), c.size);
        EXPECT_TRUE(std::equal(image.begin(), image.end(), after.begin()));
        EXPECT_TRUE(std::all_of(after.begin() + static_cast<std::ptrdiff_t>(image.size()), after.end(),
                                [](std::uint8_t b) { return b == 0xFF; }));
    }
    // Already that long: nothing to do; longer: never shortened.
    WriteFile(rom, image);
    ASSERT_EQ(Cli({"espandi", rom, "16"}).code, 0);
    const Result same = Cli({"espandi", rom, "16"});
    EXPECT_EQ(same.code, 0);
    EXPECT_NE(same.out.find("già di 16 MiB"), std::string::npos) << same.out;
    const Result shorter = Cli({"espandi", rom, "8", "--json"});
    EXPECT_EQ(shorter.code, 3);
    EXPECT_NE(shorter.err.find("non accorcia mai"), std::string::npos) << shorter.err;
    EXPECT_EQ(nlohmann::json::parse(shorter.out)["written"], false);
    EXPECT_EQ(ReadFile(rom).size(), 16u << 20);
}

TEST_F(BuildTest, FreeSpaceIsListedLongestFirst)
{
    Bytes image(0x10000, 'A');
    std::fill(image.begin() + 0x1000, image.begin() + 0x1200, 0x00);
    std::fill(image.begin() + 0x8000, image.end(), 0xFF);
    WriteFile(rom, image);
    const Result r = Cli({"spazio", rom});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "Immagine di 65536 byte (0x10000).\n"
                     "Spazio libero, dal tratto più lungo (almeno 256 byte):\n"
                     "0x8000-0xFFFF: 32768 byte FF\n"
                     "0x1000-0x11FF: 512 byte 00\n");
    const auto report = nlohmann::json::parse(Cli({"spazio", rom, "--min", "1024", "--json"}).out);
    ASSERT_EQ(report["runs"].size(), 1u);
    EXPECT_EQ(report["runs"][0]["start"], "0x8000");
    EXPECT_EQ(report["size"], 65536);
    const Result bad = Cli({"spazio", rom, "--min", "zero"});
    EXPECT_EQ(bad.code, 2);
    EXPECT_NE(bad.err.find("--min vuole un numero"), std::string::npos) << bad.err;
    EXPECT_EQ(ReadFile(rom), image);
}

// espandi is told in its own words: its refusal and failure headline, what
// a failed close had already put on disk, what a failure after a cut run's
// recovery left.
TEST_F(BuildTest, EnlargingSaysItsOwnWords)
{
    constexpr const char* kFailed = "Errore durante l'allungamento dell'immagine!! ";
    Bytes image = SmallRangeImage();
    image.resize(16u << 20, 0xFF);
    WriteFile(rom, image);

    const Result shorter = Cli({"espandi", rom, "8"});
    EXPECT_EQ(shorter.code, 3);
    EXPECT_EQ(shorter.err, std::string(kFailed) +
                               "l'immagine è già di 16777216 byte, più di 8 MiB: espandi non accorcia mai "
                               "un'immagine.\nNulla è stato scritto.\n");

    // A cut run's old bytes put back, then the refusal: exit 6.
    CutRun(
        rom, [](TRomFile& file) { return PlanRange(file, 0, 0x7FF, 0x800, TDetail::Summary); },
        [](std::size_t word) { return word < 10; });
    const Result recovered = Cli({"espandi", rom, "8"});
    EXPECT_EQ(recovered.code, 6) << recovered.err;
    EXPECT_EQ(recovered.err.rfind(msg::kInterruptedRunUndone + std::string("\n") + kFailed, 0), 0u) << recovered.err;
    EXPECT_NE(recovered.err.find("\nDi questo allungamento non è rimasto nulla nel file, ma prima sono stati "
                                 "rimessi al loro posto i byte di un ripuntamento interrotto.\n"),
              std::string::npos)
        << recovered.err;
    EXPECT_EQ(ReadFile(rom), image);

    // The close fails after the longer image is on disk: done, and said so.
    image.resize(8u << 20);
    WriteFile(rom, image);
    Result closed;
    {
        const StepWatch failing({TStep::RomClose}, 1, 1, kIoError);
        closed = Cli({"espandi", rom, "16", "--json"});
    }
    EXPECT_EQ(closed.code, 0) << closed.err;
    const std::string warning = "la chiusura del file ha segnalato un errore (errore nella chiusura del file: errore "
                                "di lettura o scrittura sul disco), ma l'immagine era già stata allungata e salvata "
                                "sul disco";
    EXPECT_EQ(closed.err, "Attenzione: " + warning + ".\n");
    EXPECT_EQ(nlohmann::json::parse(closed.out)["warning"], warning);
    EXPECT_EQ(ReadFile(rom).size(), 16u << 20);
}

// Every command that only reads a ROM looks for a cut run first, as a check
// does: a part-written file is refused and left as it is. A check is told to
// run again without --check; a command that only reads has no such option,
// and is told that a command that writes puts the old bytes back.
TEST_F(BuildTest, ReadOnlyCommandsRefuseAFileACutRunPartWrote)
{
    const Bytes image = SmallRangeImage();
    WriteFile(rom, image);
    CutRun(
        rom, [](TRomFile& file) { return PlanRange(file, 0, 0x7FF, 0x800, TDetail::Summary); },
        [](std::size_t word) { return word < 10; });
    const Bytes torn = ReadFile(rom);
    const std::string patch = dir.File("out.bps");
    const std::string pending = msg::kInterruptedRunPendingRead;
    const struct {
        std::vector<std::string> args;
        std::string err; // standard error, whole
    } cases[] = {
        {{"find", rom, "0x0", "0x7FF"}, pending + "\n"},
        {{"spazio", rom}, pending + "\n"},
        {{"patch", "crea", rom, rom, patch},
         std::string(msg::kPatchNotMade) + " \"" + rom + "\": " + pending + "\nNessuna patch è stata scritta.\n"},
        {{"range", rom, "0x0", "0x7FF", "0x800", "--check"}, std::string(msg::kInterruptedRunPending) + "\n"},
    };
    for (const auto& c : cases) {
        const Result r = Cli(c.args);
        EXPECT_EQ(r.code, 3) << c.args[0];
        EXPECT_EQ(r.err, c.err) << c.args[0];
        EXPECT_EQ(ReadFile(rom), torn);
    }
    EXPECT_EQ(pending.find("ripeti il comando"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(patch));
    // The JSON of a command that only reads says the same.
    const auto json = nlohmann::json::parse(Cli({"spazio", rom, "--json"}).out);
    EXPECT_EQ(json["interrupted"], true);
    EXPECT_EQ(json["written"], false);
    EXPECT_EQ(json["error"], pending);
    // The run that writes puts the old bytes back first.
    EXPECT_EQ(Cli({"find", rom, "0x0", "0x7FF"}).code, 3);
    EXPECT_EQ(Cli({"range", rom, "0x0", "0x7FF", "0x800"}).code, 0);
    EXPECT_EQ(Cli({"find", rom, "0x0", "0x7FF"}).code, 0);
}

} // namespace

namespace {

// A table for the translation's images: every letter, the dialogue's three
// string ends and the range's 00.
void WriteTranslationTable(const std::string& path)
{
    std::string text = "/00=<F>\n/09=<P>\n/07=<S>\n";
    for (char c = 'A'; c <= 'Z'; ++c) {
        char line[16];
        std::snprintf(line, sizeof line, "%02X=%c\n%02X=%c\n", c, c, c + 32, c + 32);
        text += line;
    }
    WriteFile(path, Bytes(text.begin(), text.end()));
}

std::string Edited(std::string script, const std::string& from, const std::string& to)
{
    const std::size_t at = script.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        script.replace(at, from.size(), to);
    return script;
}

} // namespace

// The project's scripts go back in the build's one run: the same bytes as
// testo inserisci and range one after the other, a check that says so and
// writes nothing, and once built, nothing left to do.
TEST_F(BuildTest, ScriptsGoBackInTheBuildsOneRun)
{
    const Translation image;
    WriteFile(rom, image.bytes);
    const std::string table = dir.File("bof.tbl");
    WriteTranslationTable(table);
    const Result dialogue = Cli({"testo", "estrai", rom, "--tabella", table, "--dialoghi"});
    ASSERT_EQ(dialogue.code, 0) << dialogue.err;
    WriteFile(dir.File("dialoghi.txt"), Bytes(dialogue.out.begin(), dialogue.out.end()));
    const Result items =
        Cli({"testo", "estrai", rom, "--tabella", table, "0x120000", "0x120BB7", "0x180000", "0x190000"});
    ASSERT_EQ(items.code, 0) << items.err;
    // The first item longer: the block's text goes to free space.
    const std::string edited = Edited(items.out, "abcdefghi<F>", "abcdefghiLUNGO<F>");
    WriteFile(dir.File("oggetti.txt"), Bytes(edited.begin(), edited.end()));
    // Four records of 16 bytes, the first one shorter: padded with FF.
    const Result menu = Cli({"testo", "estrai", rom, "--tabella", table, "0x140000", "0x14003F", "--fissa", "16"});
    ASSERT_EQ(menu.code, 0) << menu.err;
    const std::string records = Edited(menu.out, "@0 0x140000\nAAAAAAAAAAAAAAAA", "@0 0x140000\nSpada");
    WriteFile(dir.File("menu.txt"), Bytes(records.begin(), records.end()));

    const std::string separate = dir.File("separate.gba");
    WriteFile(separate, image.bytes);
    ASSERT_EQ(Cli({"testo", "inserisci", separate, dir.File("dialoghi.txt"), "--tabella", table}).code, 0);
    const Result moved = Cli({"testo", "inserisci", separate, dir.File("oggetti.txt"), "--tabella", table, "--dove",
                              "0x1B0000", "0x1BFFFF"});
    ASSERT_EQ(moved.code, 0) << moved.err;
    ASSERT_EQ(Cli({"range", separate, "0x130000", "0x130B3F", "0x1A0000"}).code, 0);
    ASSERT_EQ(Cli({"testo", "inserisci", separate, dir.File("menu.txt"), "--tabella", table}).code, 0);
    EXPECT_EQ(ReadFile(separate)[0x140005], 0xFF);

    Project(R"(rom = "traduzione.gba"
tabella = "bof.tbl"
[dialoghi]
script = "dialoghi.txt"

[[blocco]]
nome = "Oggetti"
inizio = 0x120000
fine = 0x120BB7
puntatori = [0x180000, 0x190000]
script = "oggetti.txt"
dove = [0x1B0000, 0x1BFFFF]

[[blocco]]
nome = "Menu"
inizio = 0x130000
fine = 0x130B3F
puntatori = 0x1A0000

[[blocco]]
nome = "Voci"
inizio = 0x140000
fine = 0x14003F
fissa = 16
script = "menu.txt"
)");
    const Result check = Cli({"build", project, "--check"});
    EXPECT_EQ(check.code, 1) << check.err;
    EXPECT_NE(check.out.find("Blocco \"Oggetti\": testo dello script, "), std::string::npos) << check.out;
    EXPECT_EQ(ReadFile(rom), image.bytes);

    const Result built = Cli({"build", project});
    ASSERT_EQ(built.code, 0) << built.err << built.out;
    EXPECT_EQ(ReadFile(rom), ReadFile(separate));

    const Result again = Cli({"build", project, "--check", "--json"});
    EXPECT_EQ(again.code, 0) << again.out;
    const auto report = nlohmann::json::parse(again.out);
    EXPECT_EQ(report["changed"], 0);
    EXPECT_EQ(report["text_changed"], 0);
}

// A script that is not its block's, and a letter the table lacks in
// another: both said, with nothing written.
TEST_F(BuildTest, EveryScriptProblemIsListedAndNothingWritten)
{
    const Translation image;
    WriteFile(rom, image.bytes);
    WriteTranslationTable(dir.File("bof.tbl"));
    const Result items =
        Cli({"testo", "estrai", rom, "--tabella", dir.File("bof.tbl"), "0x120000", "0x120BB7", "0x180000", "0x190000"});
    ASSERT_EQ(items.code, 0) << items.err;
    const std::string edited = Edited(items.out, "abcdefghi<F>", "abcdefghß<F>");
    WriteFile(dir.File("oggetti.txt"), Bytes(edited.begin(), edited.end()));
    Project(R"(rom = "traduzione.gba"
tabella = "bof.tbl"

[[blocco]]
nome = "Oggetti"
inizio = 0x120000
fine = 0x120BB7
puntatori = [0x180000, 0x190000]
script = "oggetti.txt"

[[blocco]]
nome = "Menu"
inizio = 0x130000
fine = 0x130B3F
puntatori = 0x1A0000
script = "oggetti.txt"
)");
    const Result built = Cli({"build", project});
    EXPECT_EQ(built.code, 3) << built.out;
    EXPECT_NE(built.err.find("blocco \"Oggetti\": riga "), std::string::npos) << built.err;
    EXPECT_NE(built.err.find("'ß' non è nella tabella"), std::string::npos) << built.err;
    EXPECT_NE(built.err.find("blocco \"Menu\": lo script \""), std::string::npos) << built.err;
    EXPECT_NE(built.err.find("è del blocco 0x120000-0x120BB7: non è il testo di questo blocco"), std::string::npos)
        << built.err;
    EXPECT_EQ(ReadFile(rom), image.bytes);
}
