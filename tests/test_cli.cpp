#include "Cli.h"
#include "CliRun.h"
#include "CutRun.h"
#include "Exception.h"
#include "GameImage.h"
#include "Journal.h"
#include "LiteralRange.h"
#include "Messages.h"
#include "OsTest.h"
#include "PointerSlots.h"
#include "PrivateHome.h"
#include "RomFile.h"
#include "StepWatch.h"
#include "TableGuard.h"
#include "TestFiles.h"
#include "TextBlock.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#endif

using namespace korvath;
using namespace korvath::test;

namespace {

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
    for (const auto& args :
         {std::vector<std::string>{"--help"}, {"-h"}, {"dialogue", "--help"}, {"range", "-h"}, {"find", "--help"}}) {
        const Result r = Cli(args);
        EXPECT_EQ(r.code, 0) << args[0];
        EXPECT_NE(r.out.find("Uso"), std::string::npos) << r.out;
    }
    EXPECT_NE(Cli({"--help"}).out.find("dialogue"), std::string::npos);
    // The arguments by their Italian names, as the manual pages name them.
    EXPECT_NE(Cli({"range", "--help"}).out.find("ROM INIZIO FINE PUNTATORI"), std::string::npos);
    EXPECT_NE(Cli({"--help"}).out.find("find"), std::string::npos);
    EXPECT_NE(Cli({"find", "--help"}).out.find("ROM INIZIO FINE"), std::string::npos);
    for (const char* command : {"range", "find"})
        for (const char* english : {"START", "END", "POINTERS"})
            EXPECT_EQ(Cli({command, "--help"}).out.find(english), std::string::npos) << command << " " << english;
    const Result version = Cli({"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out.rfind("korvath-cli ", 0), 0u) << version.out;
}

// Every usage error in Italian, with the help of the command in use; nothing
// is opened.
TEST_F(CliTest, UsageErrorsExitTwoInItalian)
{
    WriteFile(rom, Bytes(0x100, 0x41));
    struct Case {
        std::vector<std::string> args;
        std::string problem;
        std::string help;
    };
    const Case cases[] = {
        {{},
         "manca il comando (dialogue, range, find, patch, testo, build, spazio, espandi o diari)",
         "korvath-cli --help"},
        {{"rebuild"},
         "comando sconosciuto: rebuild (i comandi sono dialogue, range, find, patch, testo, build, spazio, espandi e "
         "diari)",
         "korvath-cli --help"},
        {{"-V"}, "opzione sconosciuta: -V", "korvath-cli --help"},
        {{"dialogue"}, "manca l'argomento ROM", "korvath-cli dialogue --help"},
        {{"range", rom, "0x1"}, "mancano gli argomenti FINE e PUNTATORI", "korvath-cli range --help"},
        // After "--" every word is an argument: a command's name is not one.
        {{"--", "dialogue", rom},
         "manca il comando (dialogue, range, find, patch, testo, build, spazio, espandi o diari): dopo \"--\" nessuna "
         "parola "
         "è un "
         "comando",
         "korvath-cli --help"},
        {{"dialogue", rom, "--nope"}, "opzione sconosciuta: --nope", "korvath-cli dialogue --help"},
        {{"dialogue", rom, "other.gba"}, "argomento in più: other.gba", "korvath-cli dialogue --help"},
        {{"range", rom, "0x1", "0x2", "0x3", "--force=1"},
         "l'opzione --force non accetta un valore",
         "korvath-cli range --help"},
        // A flag takes no value: the run must not go on as if it had none.
        {{"dialogue", rom, "--check=false"}, "l'opzione --check non accetta un valore", "korvath-cli dialogue --help"},
        {{"range", rom, "0x0", "0x1", "0x80", "--json=1"},
         "l'opzione --json non accetta un valore",
         "korvath-cli range --help"},
        {{"dialogue", rom, "--force=no"}, "l'opzione --force non accetta un valore", "korvath-cli dialogue --help"},
        {{"find", rom, "0x1"}, "manca l'argomento FINE", "korvath-cli find --help"},
        {{"find", rom}, "mancano gli argomenti INIZIO e FINE", "korvath-cli find --help"},
        {{"find", rom, "0x1", "0x2", "0x3"}, "argomento in più: 0x3", "korvath-cli find --help"},
        // Another command's name after a command is an argument too, not a second command.
        {{"find", rom, "0x1", "0x2", "dialogue"}, "argomento in più: dialogue", "korvath-cli find --help"},
        {{"dialogue", rom, "find"}, "argomento in più: find", "korvath-cli dialogue --help"},
        {{"find", rom, "0x1", "0x2", "--check"}, "opzione sconosciuta: --check", "korvath-cli find --help"},
        {{"find", rom, "0x1", "0x2", "--force"},
         "--force vale solo per i comandi dialogue, range, testo inserisci e build",
         "korvath-cli find --help"},
    };
    for (const Case& c : cases) {
        const Result r = Cli(c.args);
        EXPECT_EQ(r.code, 2) << c.problem;
        EXPECT_EQ(r.err, "Uso errato: " + c.problem + "\nProva: " + c.help + "\n");
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(ReadFile(rom), Bytes(0x100, 0x41));
}

#ifdef _WIN32
// "/?" is Windows' way to ask a command for help.
TEST_F(CliTest, SlashQuestionMarkShowsTheHelp)
{
    EXPECT_EQ(Cli({"/?"}).out, Cli({"--help"}).out);
    EXPECT_EQ(Cli({"range", "/?"}).out, Cli({"range", "--help"}).out);
    EXPECT_EQ(Cli({"/?"}).code, 0);
}
#endif

// Offsets are taken as the window's fields take them, and every argument
// that is not one is named as the help names it: the command line has no
// fields of the window.
TEST_F(CliTest, OffsetArgumentsAreCheckedAndNamed)
{
    WriteFile(rom, Bytes(0x100, 0x41));
    const std::string unprefixed = " va scritto in esadecimale con 0x davanti, per esempio 0x1A0000";
    const std::string notHex = " non è un offset: dopo 0x vanno solo cifre esadecimali (0-9, A-F), al massimo 8";
    const struct {
        std::vector<std::string> args;
        std::string problem;
        const char* command;
    } cases[] = {
        {{"range", rom, "10", "0x", "0x20"},
         "INIZIO" + unprefixed + " (non \"10\"); FINE: dopo 0x mancano le cifre esadecimali, per esempio 0x1A0000",
         "range"},
        {{"range", rom, "0x10", "0x12G4", "0x20"}, "FINE" + notHex + " (non \"0x12G4\")", "range"},
        {{"range", rom, "0x10", "0x20", "0x123456789"}, "PUNTATORI" + notHex + " (non \"0x123456789\")", "range"},
        {{"range", rom, "0x10", "0x20", "0x30", "30"}, "COPIE" + unprefixed + " (non \"30\")", "range"},
        {{"range", rom, "0x10", "0x20", "0x30", "--prima", "0x0", "0X8"},
         "VECCHIA_FINE di --prima" + unprefixed + " (non \"0X8\")",
         "range"},
        {{"dialogue", rom, "--testo", "0x1", "zz"}, "FINE di --testo" + unprefixed + " (non \"zz\")", "dialogue"},
        {{"find", rom, "", "0x20"}, "INIZIO" + unprefixed + " (non \"\")", "find"},
    };
    for (const auto& c : cases) {
        const Result r = Cli(c.args);
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_EQ(r.err, "Uso errato: " + c.problem + "\nProva: korvath-cli " + c.command + " --help\n");
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(ReadFile(rom), Bytes(0x100, 0x41));
}

// What the command line says of its arguments is true of them: a word past
// the file is outside the file, every missing argument is named, a refused
// enlargement is one, and a reason ends as a sentence.
TEST_F(CliTest, TheWordsAboutArgumentsAreTrue)
{
    Bytes image(0x10000, 0x41);
    for (const std::size_t end : {0x1010, 0x1020, 0x1031})
        image[end] = 0;
    WriteFile(rom, image);
    const std::string missing = dir.File("manca.gba");
    const struct {
        std::vector<std::string> args;
        int code;
        std::string err;
    } cases[] = {
        {{"range", rom, "0x1000", "0x1031", "0x7FFFFFFF"},
         3,
         "Errore durante il ripuntamento!! il puntatore 1 andrebbe a 0x7FFFFFFF, fuori dal file (lungo 0x10000 "
         "byte).\nNulla è stato scritto.\n"},
        {{"range", rom, "0x1031", "0x1000", "0x2000"},
         3,
         "Errore durante il ripuntamento!! il blocco è vuoto: l'inizio del testo 0x1031 viene dopo la fine 0x1000 "
         "(forse INIZIO e FINE sono scambiati).\nNulla è stato scritto.\n"},
        {{"range", rom, "0x1000"},
         2,
         "Uso errato: mancano gli argomenti FINE e PUNTATORI\nProva: korvath-cli range --help\n"},
        {{"range"},
         2,
         "Uso errato: mancano gli argomenti ROM, INIZIO, FINE e PUNTATORI\nProva: korvath-cli range --help\n"},
        {{"find", rom, "0x1000"}, 2, "Uso errato: manca l'argomento FINE\nProva: korvath-cli find --help\n"},
        {{"patch", "applica", rom},
         2,
         "Uso errato: mancano gli argomenti PATCH e NUOVA\nProva: korvath-cli patch applica --help\n"},
        {{"find", rom, "0x1000", "0x1031", "--progetto", ""},
         2,
         "Uso errato: l'opzione --progetto vuole il nome del blocco, non un testo vuoto\nProva: korvath-cli find "
         "--help\n"},
        {{"--version", "extra"},
         2,
         "Uso errato: argomento in più: extra (--version va dato da solo)\nProva: korvath-cli --help\n"},
        {{"espandi", missing, "8"},
         3,
         "Errore durante l'allungamento dell'immagine!! impossibile aprire \"" + missing +
             "\": il file non esiste.\nNulla è stato scritto.\n"},
    };
    for (const auto& c : cases) {
        const Result r = Cli(c.args);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(ReadFile(rom), image);
    EXPECT_EQ(Cli({"--version"}).code, 0);
}

// The block of 6 strings at 0x20400 of an image of filler: its table
// right behind it, and 3 words elsewhere that look like one.
Bytes FindImage()
{
    Bytes image(0x21000, 'A');
    const TextBlock block = PutStrings(image, 0x20400, std::vector<int>(6, 9));
    PutTable(image, 0x20440, block.starts);
    PutTable(image, 0x601, {block.starts[0], block.starts[2], block.starts[4]});
    return image;
}

TEST_F(CliTest, FindListsTheTablesOfABlockAndOnlyReads)
{
    const Bytes image = FindImage();
    WriteFile(rom, image);
    MakeReadOnly(rom);
    const Result text = Cli({"find", rom, "0x20400", "0x2043B"});
    EXPECT_EQ(text.code, 0) << text.err;
    EXPECT_EQ(text.err, "");
    EXPECT_EQ(text.out,
              "Blocco 0x20400-0x2043B: terminatori 6 (il ripuntamento scrive una parola puntatore per ciascuno).\n"
              "Tabelle dei puntatori, dalla più probabile (la posizione è il PUNTATORI di range):\n"
              "0x20440: parole 6, in ordine 6, esatte 6. Ricostruibile.\n"
              "0x601: parole 3, in ordine 3, esatte 3. Non ricostruibile (troppo corta): a 0x601 ci sono solo 3 "
              "puntatori al blocco, poi altri dati (la parola a 0x60D (0x41414141)), ma il blocco ha 6 terminatori: "
              "il ripuntamento scriverebbe le parole che mancano sopra quei dati.\n");

    const Result json = Cli({"find", rom, "0x20400", "0x2043B", "--json"});
    EXPECT_EQ(json.code, 0) << json.err;
    const auto found = nlohmann::json::parse(json.out);
    EXPECT_EQ(found["operation"], "find");
    EXPECT_EQ(found["file"], rom);
    EXPECT_EQ(found["start"], "0x20400");
    EXPECT_EQ(found["end"], "0x2043B");
    EXPECT_EQ(found["terminators"], 6);
    EXPECT_EQ(found["written"], false);
    ASSERT_EQ(found["candidates"].size(), 2u);
    EXPECT_EQ(found["rebuildable"], true);
    EXPECT_EQ(found["candidates"][0], nlohmann::json::parse(R"({"offset": "0x20440", "words": 6, "ordered": 6,
        "exact": 6, "rebuildable": true, "verdict": "table", "too_short": false, "too_long": false,
        "first_at_start": false})"));
    EXPECT_EQ(found["candidates"][1]["offset"], "0x601");
    EXPECT_EQ(found["candidates"][1]["too_short"], true);
    EXPECT_EQ(found["candidates"][1]["rebuildable"], false);
    EXPECT_EQ(found["candidates"][1]["verdict"], "too_short");
    EXPECT_NE(found["candidates"][1]["reason"].get<std::string>().find("ci sono solo 3 puntatori"), std::string::npos);
    // Laid out as the other reports.
    EXPECT_EQ(json.out, found.dump(2) + "\n");

    // A block taken from the first letter of its first string to the 00 of
    // its fifth: the table's line says so.
    // Its table has a word more than the block has string ends: refused.
    const Result shifted = Cli({"find", rom, "0x20401", "0x20432"});
    EXPECT_EQ(shifted.code, 1) << shifted.err;
    EXPECT_NE(shifted.out.find("\n0x20440: parole 6, in ordine 6, esatte 5. Non ricostruibile (più lunga del blocco): "
                               "la tabella a 0x20440 è più lunga del blocco: dopo le 5 parole che il ripuntamento "
                               "scrive, una per terminatore, la parola a 0x20454 (0x08020433) porta ancora più "
                               "avanti nel blocco o appena dopo, e il ripuntamento la lascerebbe com'era: FINE si "
                               "ferma forse troppo presto. Più lunga del blocco (parole in più: 1). La prima "
                               "parola porta a INIZIO, dove il ripuntamento non punta mai"),
              std::string::npos)
        << shifted.out;
    const auto longer = nlohmann::json::parse(Cli({"find", rom, "0x20401", "0x20432", "--json"}).out);
    EXPECT_EQ(longer["candidates"][0]["verdict"], "longer_than_block");
    EXPECT_EQ(longer["candidates"][0]["too_long"], true);

    EXPECT_EQ(ReadFile(rom), image);
    EXPECT_TRUE(!std::filesystem::exists(StateFolder()) || std::filesystem::is_empty(StateFolder()));
}

TEST_F(CliTest, FindWithoutATableExitsOne)
{
    Bytes image(0x21000, 'A');
    const TextBlock block = PutStrings(image, 0x20400, std::vector<int>(6, 9));
    PutTable(image, 0x700, {block.starts[1]}); // one word is no table
    WriteFile(rom, image);
    const Result text = Cli({"find", rom, "0x20400", "0x2043B"});
    EXPECT_EQ(text.code, 1) << text.err;
    EXPECT_NE(text.out.find("Nessuna tabella di puntatori trovata"), std::string::npos) << text.out;
    const Result json = Cli({"find", rom, "0x20400", "0x2043B", "--json"});
    EXPECT_EQ(json.code, 1);
    EXPECT_EQ(nlohmann::json::parse(json.out)["candidates"], nlohmann::json::array());
}

TEST_F(CliTest, FindRefusals)
{
    WriteFile(rom, FindImage());
    struct Case {
        std::vector<std::string> fields;
        int code;
        std::string err; // its beginning
    };
    const Case cases[] = {
        {{"10", "0x"}, 2, "Uso errato: INIZIO va scritto in esadecimale con 0x davanti"},
        {{"0x10", "0x12G4"}, 2, "Uso errato: FINE non è un offset"},
        {{"0x10", "0x21000"}, 3, "Errore durante la ricerca dei puntatori!! la fine del testo 0x21000 è oltre"},
        {{"0x20", "0x10"}, 3, "Errore durante la ricerca dei puntatori!! il blocco è vuoto"},
        {{"0xFFFFFFFF", "0x10"},
         3,
         "Errore durante la ricerca dei puntatori!! l'inizio del testo 0xFFFFFFFF è oltre l'ultima posizione a 32 "
         "bit (0x7FFFFFFF).\n"},
    };
    for (const Case& c : cases) {
        const Result r = Cli({"find", rom, c.fields[0], c.fields[1]});
        EXPECT_EQ(r.code, c.code) << c.fields[0] << " " << c.fields[1];
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
        EXPECT_EQ(r.out, "");
    }
    const Result missing = Cli({"find", dir.File("missing.gba"), "0x0", "0x1", "--json"});
    EXPECT_EQ(missing.code, 3);
    EXPECT_EQ(FirstLine(missing.err).rfind("Errore durante la ricerca dei puntatori!! ", 0), 0u) << missing.err;
    const auto json = nlohmann::json::parse(missing.out);
    EXPECT_EQ(json["operation"], "find");
    EXPECT_EQ(json["written"], false);
    EXPECT_NE(std::string(json["error"]).find("non esiste"), std::string::npos);
}

// The flow the README shows: the table found on the original ROM, then the
// range rebuild at that offset on the translation, checked first.
TEST_F(CliTest, FindOnTheOriginalThenRangeOnTheTranslation)
{
    const Bytes original = FindImage();
    WriteFile(rom, original);
    const Result found = Cli({"find", rom, "0x20400", "0x2043B", "--json"});
    ASSERT_EQ(found.code, 0) << found.err;
    const std::string offset = nlohmann::json::parse(found.out)["candidates"][0]["offset"];
    EXPECT_EQ(offset, "0x20440");

    // The same six strings translated, in the same bytes, none of the same length.
    Bytes translated = original;
    const TextBlock block = PutStrings(translated, 0x20400, {13, 9, 6, 11, 8, 7});
    ASSERT_EQ(block.last, 0x2043B);
    const std::string translation = dir.File("tradotta.gba");
    WriteFile(translation, translated);
    const Result check = Cli({"range", translation, "0x20400", "0x2043B", offset, "--check"});
    EXPECT_EQ(check.code, 1) << check.out;
    EXPECT_NE(check.out.find("Da aggiornare: 5 parole puntatore su 6"), std::string::npos) << check.out;
    EXPECT_EQ(ReadFile(translation), translated);
    ASSERT_EQ(Cli({"range", translation, "0x20400", "0x2043B", offset}).code, 0);
    Bytes expected = translated;
    PutTable(expected, 0x20440, block.starts);
    EXPECT_EQ(ReadFile(translation), expected);

    // The translation's table leads to its strings now.
    const Result again = Cli({"find", translation, "0x20400", "0x2043B"});
    EXPECT_NE(again.out.find("0x20440: parole 6, in ordine 6, esatte 6."), std::string::npos) << again.out;
}

TEST_F(CliTest, DialogueCheckRunAndCheckAgain)
{
    const GameImage image = GameImage::WithTerminators(2602, 3);
    WriteFile(rom, image.bytes);

    const Result check = Cli({"dialogue", rom, "--check"});
    EXPECT_EQ(check.code, 1) << check.err;
    EXPECT_EQ(ReadFile(rom), image.bytes);
    // Each line names the slot as the manual page does: "numero del posto".
    EXPECT_NE(check.out.find("posto 0: 0x117DD4  0x08"), std::string::npos) << check.out.substr(0, 200);
    EXPECT_EQ(check.out.find("slot"), std::string::npos) << check.out.substr(0, 200);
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
    std::fill(small.begin() + 0x80, small.end(), 0xFF); // free space for the table
    WriteFile(rom, small);
    const Result range = Cli({"range", rom, "0x10", "0x2F", "0x80", "--json"});
    EXPECT_EQ(range.code, 0) << range.err;
    const auto written = nlohmann::json::parse(range.out);
    EXPECT_EQ(written["operation"], "range");
    EXPECT_EQ(written["written"], true);
    EXPECT_EQ(written["terminators"], 1);
    ASSERT_EQ(written["changed"].size(), 1u);
    EXPECT_EQ(written["changed"][0]["offset"], "0x80");
    EXPECT_EQ(written["changed"][0]["old"], "0xFFFFFFFF");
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
#ifdef _WIN32
    const std::string fifo = "NUL";
#else
    const std::string fifo = dir.File("pipe.gba");
    ::mkfifo(fifo.c_str(), 0600);
#endif
    const std::string wrong = dir.File("wrong.gba");
    Bytes wrongBytes = image.bytes;
    wrongBytes[0x117DD4 + 3] = 0x41;
    WriteFile(wrong, wrongBytes);

    for (const std::string& file : {missing, folder, empty, readOnly, fifo, wrong}) {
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

// The dialogue's slots left without a string end are said, and refused where
// they mean that the slots would keep pointing at the old text: a moved text
// given with a range that misses string ends, or the text's own place once
// the slots lead to a moved text.
TEST_F(CliTest, TheDialogueNeverLeavesSlotsOnTheOldTextSilently)
{
    constexpr std::int32_t kMoved = 0x1A0000;
    const std::string movedLast = HexOffset(kMoved + (kDialogueLast - kDialogueFirst));
    const auto slotWords = [](const Bytes& bytes) {
        std::vector<std::uint32_t> words;
        for (const std::int32_t word : slotdata::kSlotWords)
            words.push_back(GetWord(bytes, static_cast<std::size_t>(word)));
        return words;
    };

    // The whole text moved and rebuilt there; then the run on its old place
    // is refused, naming where the slots lead, until --force.
    const GameImage whole = GameImage::WithTerminators(2602, 21).MovedTo(kMoved, 0x1C0000);
    WriteFile(rom, whole.bytes);
    const Result moved = Cli({"dialogue", rom, "--testo", HexOffset(kMoved), movedLast, "--json"});
    ASSERT_EQ(moved.code, 0) << moved.err;
    EXPECT_EQ(nlohmann::json::parse(moved.out)["slots_left"], 0);
    EXPECT_EQ(moved.err, "");
    const Bytes rebuilt = ReadFile(rom);
    for (const bool check : {false, true}) {
        std::vector<std::string> args{"dialogue", rom};
        if (check)
            args.push_back("--check");
        const Result back = Cli(args);
        EXPECT_EQ(back.code, 3) << back.err;
        EXPECT_EQ(FirstLine(back.err).rfind("Errore durante il ripuntamento!! 1773 delle 1773 parole puntatore dei "
                                            "dialoghi portano fuori dal testo al suo posto (0x101237-0x117DD3), tra " +
                                                HexOffset(whole.targets.front()) + " e ",
                                            0),
                  0u)
            << back.err;
        EXPECT_NE(back.err.find("korvath-cli dialogue ROM --testo INIZIO FINE"), std::string::npos) << back.err;
        EXPECT_NE(back.err.find("Nulla è stato scritto.\nSe sei sicuro che il testo dei dialoghi sia al suo posto, "
                                "ripeti con --force.\n"),
                  std::string::npos)
            << back.err;
        EXPECT_EQ(ReadFile(rom), rebuilt);
    }
    const Result forced = Cli({"dialogue", rom, "--force"});
    EXPECT_EQ(forced.code, 0) << forced.err;
    EXPECT_NE(slotWords(ReadFile(rom)), slotWords(rebuilt));

    // Words edited by hand, or a few slots of another text, are not a moved
    // text: only more than half of the 1773 words leading out of the text's
    // place refuse the run.
    for (const std::size_t outside : {std::size_t{886}, std::size_t{887}}) {
        Bytes bytes = GameImage::WithTerminators(2602, 25).bytes;
        for (std::size_t n = 0; n < outside; ++n)
            PutWord(bytes, static_cast<std::size_t>(slotdata::kSlotWords[n]),
                    0x081A0000u + static_cast<std::uint32_t>(n));
        WriteFile(rom, bytes);
        const Result r = Cli({"dialogue", rom, "--check"});
        EXPECT_EQ(r.code, outside == 886 ? 1 : 3) << outside << ": " << r.err;
    }

    // Moved text given with a range of fewer string ends than slots: refused
    // with both numbers and the last end found, written only with --force,
    // which says how many slots kept their words.
    const GameImage few = GameImage::WithTerminators(2575, 22).MovedTo(kMoved, 0x1C0000);
    struct Case {
        const char* name;
        std::string first, last;
        std::string reason;
        int left;
    };
    const Case cases[] = {
        {"27 ends missing", HexOffset(kMoved), movedLast,
         "il testo dei dialoghi " + HexOffset(kMoved) + "-" + movedLast + " contiene 2575 terminatori (l'ultimo a " +
             HexOffset(few.terminators.back()) +
             "), ma i posti dei dialoghi sono 2602: i puntatori degli altri 27 posti resterebbero quelli di prima",
         27},
        {"padding", "0x1B8000", "0x1BFFFF",
         "il testo dei dialoghi 0x1B8000-0x1BFFFF non contiene nessun terminatore, ma i posti dei dialoghi sono 2602: "
         "i puntatori degli altri 2602 posti resterebbero quelli di prima",
         2602},
    };
    for (const Case& c : cases) {
        WriteFile(rom, few.bytes);
        const Result refused = Cli({"dialogue", rom, "--testo", c.first, c.last});
        EXPECT_EQ(refused.code, 3) << c.name;
        EXPECT_EQ(FirstLine(refused.err).rfind("Errore durante il ripuntamento!! " + c.reason, 0), 0u)
            << c.name << ": " << refused.err;
        EXPECT_NE(refused.err.find("Nulla è stato scritto.\nSe sei sicuro che il testo dei dialoghi sia tutto lì, "
                                   "ripeti con --force"),
                  std::string::npos)
            << refused.err;
        EXPECT_EQ(ReadFile(rom), few.bytes) << c.name;

        const Result written = Cli({"dialogue", rom, "--testo", c.first, c.last, "--force", "--json"});
        EXPECT_EQ(written.code, 0) << c.name << ": " << written.err;
        EXPECT_EQ(nlohmann::json::parse(written.out)["slots_left"], c.left) << c.name;
        EXPECT_EQ(written.err, "Attenzione: " + std::to_string(c.left) +
                                   " dei 2602 posti dei dialoghi non hanno un terminatore nel testo: i loro puntatori "
                                   "sono rimasti quelli di prima.\n")
            << c.name;
        // The words of the slots left keep their bytes.
        const Bytes after = ReadFile(rom);
        for (int n = PointerSlots.Size - c.left; n < PointerSlots.Size; ++n)
            for (std::int32_t w = 0; w < PointerSlots[n].Count; ++w) {
                const auto at = static_cast<std::size_t>(PointerSlots[n].Location + 4 * w);
                EXPECT_EQ(GetWord(after, at), GetWord(few.bytes, at)) << c.name << ", slot " << n;
            }
    }

    // In its own place, fewer string ends are the game's own case: written,
    // and the slots left are said.
    const GameImage own = GameImage::WithTerminators(900, 23);
    WriteFile(rom, own.bytes);
    const Result check = Cli({"dialogue", rom, "--check", "--json"});
    EXPECT_EQ(check.code, 1) << check.err;
    EXPECT_EQ(nlohmann::json::parse(check.out)["slots_left"], 1702);
    EXPECT_NE(check.err.find("1702 dei 2602 posti dei dialoghi non hanno un terminatore nel testo: i loro puntatori "
                             "resterebbero quelli di prima."),
              std::string::npos)
        << check.err;
    const Result run = Cli({"dialogue", rom});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.err.find("1702 dei 2602 posti"), std::string::npos) << run.err;

    // More string ends than slots: how many, and where the last one is.
    const GameImage many = GameImage::WithTerminators(2610, 24);
    WriteFile(rom, many.bytes);
    const Result tooMany = Cli({"dialogue", rom, "--force"});
    EXPECT_EQ(tooMany.code, 3);
    EXPECT_NE(tooMany.err.find("il 2603° è a " + HexOffset(many.terminators[2602]) +
                               "; in tutto sono 2610, l'ultimo a " + HexOffset(many.terminators.back())),
              std::string::npos)
        << tooMany.err;
    EXPECT_EQ(ReadFile(rom), many.bytes);
}

// Fields the range rebuild cannot use are refused with the reason, exit code
// 3 and nothing written, as find refuses them.
TEST_F(CliTest, RangeRefusalsSayWhyAndExitThree)
{
    Bytes image(0x100, 0x41);
    image[0x12] = 0;
    image[0x18] = 0;
    WriteFile(rom, image);
    const struct {
        std::array<std::string, 3> fields;
        std::string reason;
    } cases[] = {
        {{"0x20", "0x10", "0x30"},
         "il blocco è vuoto: l'inizio del testo 0x20 viene dopo la fine 0x10 (forse INIZIO e FINE sono scambiati)"},
        {{"0x80000000", "0x10", "0x30"},
         "l'inizio del testo 0x80000000 è oltre l'ultima posizione a 32 bit (0x7FFFFFFF)"},
        {{"0x10", "0x20", "0xFF"},
         "il puntatore 1 andrebbe a 0xFF, ma i suoi 4 byte non entrano nel file (lungo 0x100 byte): l'ultimo "
         "puntatore intero può cominciare a 0xFC"},
        {{"0x10", "0x20", "0xFC"}, "il puntatore 2 andrebbe a 0x100, fuori dal file (lungo 0x100 byte)"},
    };
    for (const auto& c : cases) {
        const Result r = Cli({"range", rom, c.fields[0], c.fields[1], c.fields[2]});
        EXPECT_EQ(r.code, 3) << c.reason;
        // Said as a sentence; the JSON field is the reason alone.
        EXPECT_EQ(r.err, "Errore durante il ripuntamento!! " + c.reason + ".\nNulla è stato scritto.\n");
        EXPECT_EQ(r.out, "");
        const Result json = Cli({"range", rom, c.fields[0], c.fields[1], c.fields[2], "--json"});
        EXPECT_EQ(json.code, 3);
        EXPECT_EQ(nlohmann::json::parse(json.out)["error"], c.reason);
        EXPECT_EQ(nlohmann::json::parse(json.out)["written"], false);
        EXPECT_EQ(ReadFile(rom), image);
    }
}

#ifndef _WIN32
// The real program, its exit status and what it printed on the stream that
// is not redirected by the command.
struct Shell {
    int code;
    std::string output;
};

Shell RunShell(const std::string& command)
{
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return {-1, {}};
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        output += buffer;
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}
#endif

const std::vector<std::string> kSmallRange = {"0x0", "0x7FF", "0x800"};

std::vector<std::string> RangeArgs(const std::string& rom, std::vector<std::string> extra = {})
{
    std::vector<std::string> args = {"range", rom};
    args.insert(args.end(), kSmallRange.begin(), kSmallRange.end());
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

TRebuildPlan PlanSmallRange(TRomFile& file)
{
    return PlanRange(file, 0x0, 0x7FF, 0x800);
}

// A range image whose region (0x50000 words, 1.25 MiB) is written in two
// pieces, so that a run can be cut or fail between them.
Bytes TwoPieceRangeImage()
{
    Bytes image(0x300000, 0x41);
    std::fill(image.begin() + 0x10, image.begin() + 0x10 + 0x50000, 0);
    std::fill(image.begin() + 0x100000, image.begin() + 0x100000 + 4 * 0x50000, 0xFF); // free space for the table
    return image;
}
const std::vector<std::string> kTwoPieceRange = {"0x10", "0x5000F", "0x100000"};

class OutcomeTest : public CliTest {
protected:
    void TearDown() override
    {
        for (const auto& entry : std::filesystem::directory_iterator(PrivateHome()))
            std::filesystem::remove_all(entry.path());
    }
    std::string Journal()
    {
        TRomFile file;
        file.Open(rom, TRomFile::Access::ReadOnly);
        return JournalPath(file.Identity());
    }
    static bool StateFolderIsEmpty()
    {
        return !std::filesystem::exists(StateFolder()) || std::filesystem::is_empty(StateFolder());
    }
};

// What the user is told matches what reached the file.
TEST_F(OutcomeTest, WhatIsSaidMatchesWhatWasWritten)
{
    const Bytes image = SmallRangeImage();
    WriteFile(rom, image);
    ASSERT_EQ(Cli(RangeArgs(rom)).code, 0);
    const Bytes rebuilt = ReadFile(rom);
    struct Case {
        const char* name;
        TStep step;
        bool written;
        const char* words; // in the message
    };
    const Case cases[] = {
        {"the journal cannot be written", TStep::JournalWrite, false, "impossibile scrivere il diario delle modifiche"},
        {"the journal cannot be flushed", TStep::JournalFlush, false,
         "impossibile salvare sul disco il diario delle modifiche"},
        {"the ROM's write fails", TStep::RomWrite, true, "errore di scrittura del file"},
        {"the ROM's flush fails", TStep::RomFlush, true, "impossibile salvare il file sul disco"},
        {"the journal cannot be removed", TStep::JournalRemove, true, "impossibile cancellare il diario"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(rom, image);
        Result r;
        {
            const StepWatch failing({c.step}, 1, 1, kDiskFull);
            r = Cli(RangeArgs(rom, {"--json"}));
        }
        EXPECT_EQ(r.code, 3) << r.err;
        EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("il disco è pieno"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Nulla è stato scritto.") != std::string::npos, !c.written) << r.err;
        const auto json = nlohmann::json::parse(r.out);
        EXPECT_EQ(json["written"], c.written);
        EXPECT_FALSE(json.contains("damaged"));
        EXPECT_EQ(ReadFile(rom), image);
        EXPECT_TRUE(StateFolderIsEmpty());
        // The next run finds nothing to undo and rebuilds.
        const Result next = Cli(RangeArgs(rom));
        EXPECT_EQ(next.code, 0);
        EXPECT_EQ(next.err, "");
        EXPECT_EQ(ReadFile(rom), rebuilt);
    }
}

// Where the file keeps no birth time, a journal whose file is whole again
// (all old or all new) once the run that wrote it has ended is not proven
// the file's own: it stays, and every run says so.
constexpr const char* kUnprovenNotice = "ma non si può dimostrare che sia questo file";

TEST_F(OutcomeTest, ADamagedFileIsSaidSoAndRepairedByTheNextRun)
{
    const Bytes image = TwoPieceRangeImage();
    const auto args = [this](std::vector<std::string> extra) {
        std::vector<std::string> all = {"range", rom};
        all.insert(all.end(), kTwoPieceRange.begin(), kTwoPieceRange.end());
        all.insert(all.end(), extra.begin(), extra.end());
        return all;
    };
    WriteFile(rom, image);
    ASSERT_EQ(Cli(args({})).code, 0);
    const Bytes rebuilt = ReadFile(rom);
    WriteFile(rom, image);

    // The second piece fails, and so does every write after it: the old
    // bytes cannot be put back over the first.
    Result damaged;
    {
        const StepWatch failing = StepWatch::FailFrom({TStep::RomWrite}, 2);
        damaged = Cli(args({"--json"}));
    }
    EXPECT_EQ(damaged.code, 4) << damaged.err;
    EXPECT_EQ(damaged.err.find("Nulla è stato scritto."), std::string::npos) << damaged.err;
    EXPECT_NE(damaged.err.find("danneggiato"), std::string::npos) << damaged.err;
    const auto json = nlohmann::json::parse(damaged.out);
    EXPECT_EQ(json["damaged"], true);
    EXPECT_EQ(json["written"], true);
    EXPECT_TRUE(std::filesystem::exists(NativePath(Journal())));
    const Bytes torn = ReadFile(rom);
    ASSERT_NE(torn, image);
    ASSERT_NE(torn, rebuilt);

    // --check writes nothing and says how to restore.
    for (const bool asJson : {false, true}) {
        const Result check =
            Cli(args(asJson ? std::vector<std::string>{"--check", "--json"} : std::vector<std::string>{"--check"}));
        EXPECT_EQ(check.code, 3) << check.out;
        EXPECT_NE(check.err.find("senza --check"), std::string::npos) << check.err;
        EXPECT_EQ(check.out.find("Da aggiornare"), std::string::npos) << check.out;
        if (asJson) {
            const auto pending = nlohmann::json::parse(check.out);
            EXPECT_EQ(pending["interrupted"], true);
            EXPECT_EQ(pending["written"], false);
        }
        EXPECT_EQ(ReadFile(rom), torn);
        EXPECT_TRUE(std::filesystem::exists(NativePath(Journal())));
    }

    // A run that puts the old bytes back but cannot remove the journal says
    // what it wrote, with its own exit code, and leaves the file as it was
    // before the cut run.
    Result stuck;
    {
        const StepWatch failing({TStep::JournalRemove}, 1, 1);
        stuck = Cli(args({"--json"}));
    }
    EXPECT_EQ(stuck.code, 6) << stuck.err;
    EXPECT_EQ(stuck.err.find("Nulla è stato scritto."), std::string::npos) << stuck.err;
    EXPECT_NE(stuck.err.find("rimessi al loro posto"), std::string::npos) << stuck.err;
    const auto stuckJson = nlohmann::json::parse(stuck.out);
    EXPECT_EQ(stuckJson["written"], true);
    EXPECT_EQ(stuckJson["recovered"], true);
    EXPECT_EQ(ReadFile(rom), image);
    EXPECT_TRUE(std::filesystem::exists(NativePath(Journal())));

    // Its old bytes are already back: the next run only removes it, and
    // rebuilds; without a birth time it cannot prove the journal its file's,
    // leaves it and says so.
    const Result next = Cli(args({}));
    EXPECT_EQ(next.code, 0) << next.err;
    EXPECT_EQ(ReadFile(rom), rebuilt);
    if (KeepsBirth(rom)) {
        EXPECT_EQ(next.err, "");
        EXPECT_TRUE(StateFolderIsEmpty());
    } else {
        EXPECT_NE(next.err.find(kUnprovenNotice), std::string::npos) << next.err;
        EXPECT_TRUE(std::filesystem::exists(NativePath(Journal())));
    }
}

// A run that first put a cut run's old bytes back and was then refused says
// so, in words, exit code and JSON; one whose journal it found finished (the
// file rebuilt since) writes nothing at all.
TEST_F(OutcomeTest, ARefusedRunSaysWhatItPutBack)
{
    const Bytes image = SmallRangeImage();
    // Pointer words that would run past the end of the file: refused.
    const std::vector<std::string> refused = {"range", rom, "0x0", "0x7FF", "0xFFF", "--json"};

    WriteFile(rom, image);
    CutRun(rom, PlanSmallRange, [](std::size_t word) { return word < 40; });
    const Result r = Cli(refused);
    EXPECT_EQ(r.code, 6) << r.err;
    EXPECT_EQ(FirstLine(r.err), msg::kInterruptedRunUndone);
    EXPECT_NE(r.err.find("Errore durante il ripuntamento!!"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Di questo ripuntamento non è rimasto nulla nel file"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Nulla è stato scritto."), std::string::npos) << r.err;
    const auto json = nlohmann::json::parse(r.out);
    EXPECT_EQ(json["written"], true);
    EXPECT_EQ(json["recovered"], true);
    EXPECT_EQ(ReadFile(rom), image);

    // Cut, then rebuilt from elsewhere: a refused run leaves the work alone.
    // (The plan is made on the whole image: the guard refuses the part-written
    // table, a short table then padding.)
    WriteFile(rom, image);
    TRebuildPlan plan;
    {
        TRomFile file;
        file.Open(rom, TRomFile::Access::ReadOnly);
        plan = PlanSmallRange(file);
    }
    CutRun(rom, PlanSmallRange, [](std::size_t word) { return word < 40; });
    {
        TRomFile file;
        file.Open(rom);
        file.WriteBytes(plan.RegionStart, plan.After.data(), plan.After.size());
        file.Close();
    }
    const Bytes finished = ReadFile(rom);
    const Result after = Cli(refused);
    EXPECT_EQ(after.code, 3) << after.err;
    EXPECT_NE(after.err.find("Nulla è stato scritto."), std::string::npos) << after.err;
    EXPECT_EQ(nlohmann::json::parse(after.out)["written"], false);
    EXPECT_EQ(ReadFile(rom), finished);
    // Finished by another program: without a birth time nothing proves the
    // journal this file's, and it stays.
    if (KeepsBirth(rom))
        EXPECT_TRUE(StateFolderIsEmpty());
    else
        EXPECT_NE(after.err.find(kUnprovenNotice), std::string::npos) << after.err;
}

// A journal that does not fit the file as it is now is set aside, said, and
// never called an interrupted run; the run goes on for the file as it is.
TEST_F(OutcomeTest, AJournalThatDoesNotFitIsSetAsideAndTheRunGoesOn)
{
    const Bytes image = SmallRangeImage();
    WriteFile(rom, image);
    CutRun(rom, PlanSmallRange, [](std::size_t word) { return word < 40; });
    // Another image copied over it.
    Bytes other = image;
    other[0x101] = 0;
    Overwrite(rom, other);

    // Without a birth time, nothing proves the journal this file's: it is
    // kept, not set aside, and said at every run.
    const bool birth = KeepsBirth(rom);
    const Result check = Cli(RangeArgs(rom, {"--check", "--json"}));
    EXPECT_EQ(check.code, 1) << check.err;
    EXPECT_NE(check.err.find(birth ? "non è un ripuntamento interrotto di questo file" : kUnprovenNotice),
              std::string::npos)
        << check.err;
    // The check gives the reason the run gives.
    if (birth) {
        EXPECT_NE(check.err.find("(il file è stato sostituito o modificato dopo l'interruzione)"), std::string::npos)
            << check.err;
    }
    const auto checked = nlohmann::json::parse(check.out);
    EXPECT_FALSE(checked.contains("interrupted"));
    EXPECT_EQ(checked["terminators"], 129);
    EXPECT_EQ(ReadFile(rom), other);

    const Result run = Cli(RangeArgs(rom, {"--json"}));
    EXPECT_EQ(run.code, 0) << run.err;
    if (!birth) {
        EXPECT_NE(run.err.find(kUnprovenNotice), std::string::npos) << run.err;
        EXPECT_FALSE(nlohmann::json::parse(run.out).contains("journal_set_aside"));
        EXPECT_TRUE(std::filesystem::exists(NativePath(Journal())));
        EXPECT_EQ(ReadFile(rom), *LiteralRange(other, 0, 0x7FF, 0x800));
        return;
    }
    const auto json = nlohmann::json::parse(run.out);
    const std::string setAside = json["journal_set_aside"];
    EXPECT_NE(run.err.find("messo da parte in \"" + setAside + "\""), std::string::npos) << run.err;
    EXPECT_EQ(ReadFile(setAside).empty(), false);
    EXPECT_FALSE(std::filesystem::exists(NativePath(Journal())));
    EXPECT_EQ(ReadFile(rom), *LiteralRange(other, 0, 0x7FF, 0x800));

    // Said once: the next run has nothing to tell.
    const Result again = Cli(RangeArgs(rom));
    EXPECT_EQ(again.code, 0);
    EXPECT_EQ(again.err, "");
}

// diari lists the state folder's journals with their file and what the next
// run on it does, and changes nothing.
TEST_F(OutcomeTest, TheJournalsAreListedWithWhatTheNextRunDoes)
{
    const Bytes image = SmallRangeImage();
    const Result none = Cli({"diari"});
    EXPECT_EQ(none.code, 0) << none.err;
    EXPECT_NE(none.out.find("Nessun diario nella cartella di Korvath"), std::string::npos) << none.out;

    WriteFile(rom, image);
    CutRun(rom, PlanSmallRange, [](std::size_t word) { return word < 40; });
    const std::string journal = Journal();
    const Bytes journalBytes = ReadFile(journal);
    const std::string full = std::filesystem::canonical(NativePath(rom)).string();
    struct Step {
        const char* name;
        std::function<void()> before;
        const char* fate;
        bool setAside;
    };
    Bytes other = image;
    other[0x101] = 0;
    // Without a birth time, a journal that does not fit its file is not
    // proven its own: no run sets it aside.
    const bool birth = KeepsBirth(rom);
    const char* const unproven = "non si può dimostrare che il file ora nel suo percorso sia il suo";
    const Step steps[] = {
        {"a part-written file", [] {}, "il file è scritto a metà: il prossimo ripuntamento rimetterà i byte di prima",
         false},
        {"another text copied over it", [&] { Overwrite(rom, other); },
         birth ? "non corrisponde al file com'è ora: il prossimo ripuntamento lo metterà da parte" : unproven, false},
        {"the file gone", [&] { std::filesystem::rename(NativePath(rom), NativePath(rom + ".via")); },
         "il suo file non c'è più in quel percorso", false},
        {"set aside by a run",
         [&] {
             std::filesystem::rename(NativePath(rom + ".via"), NativePath(rom));
             EXPECT_EQ(Cli(RangeArgs(rom)).code, 0);
         },
         birth ? "messo da parte: serve solo se il suo file risultasse ancora scritto a metà" : unproven, birth},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.before();
        const Bytes romBefore = std::filesystem::exists(NativePath(rom)) ? ReadFile(rom) : Bytes{};
        const Result text = Cli({"diari"});
        EXPECT_EQ(text.code, 0) << text.err;
        EXPECT_NE(text.out.find("Un diario nella cartella di Korvath"), std::string::npos) << text.out;
        EXPECT_NE(text.out.find(step.fate), std::string::npos) << text.out;
        EXPECT_EQ(text.out.find("(messo da parte)") != std::string::npos, step.setAside) << text.out;
        EXPECT_EQ(text.out.find("data non registrata"), std::string::npos) << text.out;
        const Result json = Cli({"diari", "--json"});
        ASSERT_EQ(json.code, 0) << json.err;
        const auto report = nlohmann::json::parse(json.out);
        ASSERT_EQ(report["journals"].size(), 1u) << json.out;
        const auto& entry = report["journals"][0];
        EXPECT_EQ(entry["set_aside"], step.setAside);
        EXPECT_EQ(entry["size"], journalBytes.size());
        EXPECT_TRUE(entry["written"].is_string());
#ifndef _WIN32
        EXPECT_EQ(entry["rom"], full);
#endif
        EXPECT_EQ(ReadFile(step.setAside ? std::string(entry["journal"]) : journal), journalBytes);
        if (!romBefore.empty()) {
            EXPECT_EQ(ReadFile(rom), romBefore);
        }
    }
}

// diari and the run say one reason for one journal that a run will set
// aside: what the listing foretells is what the run then says.
TEST_F(OutcomeTest, TheListingAndTheRunGiveOneReason)
{
    const Bytes image = SmallRangeImage();
    struct Case {
        const char* name;
        std::function<void()> edit;      // after the cut, on the file in place
        std::vector<std::string> reason; // each in both
    };
    const std::string lengths =
        "(da " + std::to_string(image.size()) + " a " + std::to_string(image.size() + 4) + " byte)";
    const Case cases[] = {
        {"a pointer word edited by hand after the cut",
         [&] {
             // The word's second byte, neither the old one nor the new.
             Bytes edited = ReadFile(rom);
             std::uint8_t value = 0;
             while (value == image[0x805] || value == edited[0x805])
                 ++value;
             edited[0x805] = value;
             Overwrite(rom, edited);
         },
         {"alcune parole dei puntatori non hanno né i byte di prima né quelli nuovi (sono state modificate dopo "
          "l'interruzione"}},
        {"four bytes added after the cut",
         [&] { std::ofstream(NativePath(rom), std::ios::binary | std::ios::app) << "\xFF\xFF\xFF\xFF"; },
         {"la lunghezza del file è cambiata", lengths}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(rom, image);
        CutRun(rom, PlanSmallRange, [](std::size_t word) { return word < 40; });
        c.edit();
        if (!KeepsBirth(rom))
            GTEST_SKIP() << "without a birth time no journal of an edited file is proven its own";
        const Result listed = Cli({"diari"});
        const Result check = Cli(RangeArgs(rom, {"--check"}));
        const Result run = Cli(RangeArgs(rom));
        for (const std::string& words : c.reason) {
            EXPECT_NE(listed.out.find(words), std::string::npos) << listed.out;
            EXPECT_NE(check.err.find(words), std::string::npos) << check.err;
            EXPECT_NE(run.err.find(words), std::string::npos) << run.err;
        }
        EXPECT_NE(listed.out.find("il prossimo ripuntamento lo metterà da parte senza toccare il file"),
                  std::string::npos)
            << listed.out;
        EXPECT_NE(run.err.find("il diario è stato messo da parte"), std::string::npos) << run.err;
        TearDown();
    }
}

// The close fails after every new pointer was written and put on disk: the
// run is done, and said so, with a warning.
TEST_F(OutcomeTest, ACloseThatFailsAfterTheWriteIsNotAFailedRun)
{
    const Bytes image = SmallRangeImage();
    WriteFile(rom, image);
    Result r;
    {
        const StepWatch failing({TStep::RomClose}, 1, 1, kIoError);
        r = Cli(RangeArgs(rom, {"--json"}));
    }
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("i nuovi puntatori erano già stati scritti e salvati sul disco"), std::string::npos) << r.err;
    const auto json = nlohmann::json::parse(r.out);
    EXPECT_EQ(json["written"], true);
    EXPECT_NE(std::string(json["warning"]).find("chiusura del file"), std::string::npos);
    EXPECT_EQ(json["changed"].size(), 128u);
    EXPECT_EQ(ReadFile(rom), *LiteralRange(image, 0, 0x7FF, 0x800));

    // With nothing to write, a failed close is the run's failure, and nothing
    // was written.
    Result nothing;
    {
        const StepWatch failing({TStep::RomClose}, 1, 1, kIoError);
        nothing = Cli(RangeArgs(rom));
    }
    EXPECT_EQ(nothing.code, 3) << nothing.err;
    EXPECT_NE(nothing.err.find("Nulla è stato scritto."), std::string::npos) << nothing.err;
}

#ifndef _WIN32
// A stream that counts what it is given and keeps none of it.
class CountingBuffer : public std::streambuf {
public:
    std::size_t Count = 0;

protected:
    int_type overflow(int_type c) override
    {
        ++Count;
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char*, std::streamsize n) override
    {
        Count += static_cast<std::size_t>(n);
        return n;
    }
};

// Two million changed words: the report is written as it goes, in memory
// that does not grow with it, and whole.
TEST_F(CliTest, AHugeJsonReportNeedsLittleMemory)
{
    constexpr std::size_t kEnds = 2u << 20;
    Bytes image(0x200000 + 4 * kEnds + 0x100, 0xFF);
    std::fill(image.begin(), image.begin() + kEnds, 0);
    WriteFile(rom, image);
    const long peak = PeakMiBOf([&] {
        CountingBuffer counted;
        std::ostream out(&counted);
        std::ostringstream err;
        const char* argv[] = {"korvath-cli", "range", rom.c_str(), "0x0", "0x1FFFFF", "0x200000", "--json"};
        if (cli::Run(7, argv, out, err) != 0 || counted.Count < kEnds * 80)
            throw std::runtime_error(err.str());
    });
    EXPECT_GE(peak, 0) << "the run failed or its report is short";
    // The plan holds the 8 MiB of new words and the 8 MiB they replace.
    EXPECT_LT(peak, 128) << "MiB";
    const Bytes rebuilt = ReadFile(rom);
    EXPECT_EQ(GetWord(rebuilt, 0x200000), 0x08000001u);
    EXPECT_EQ(GetWord(rebuilt, 0x200000 + 4 * (kEnds - 1)), 0x08000000u + kEnds);
}

// (Windows names are always Unicode.)
TEST_F(CliTest, ANameThatIsNotUtf8StillGetsItsJson)
{
    const std::string odd = dir.File("traduzione-\xe8.gba");
    WriteFile(odd, SmallRangeImage());
    const Result r = Cli(RangeArgs(odd, {"--json"}));
    EXPECT_EQ(r.code, 0) << r.err;
    const auto json = nlohmann::json::parse(r.out);
    EXPECT_EQ(json["file"], dir.File("traduzione-\xEF\xBF\xBD.gba"));
    EXPECT_EQ(json["written"], true);
    EXPECT_NE(ReadFile(odd), SmallRangeImage());

    const Result failed = Cli({"dialogue", dir.File("assente-\xe8.gba"), "--json"});
    EXPECT_EQ(failed.code, 3);
    EXPECT_TRUE(nlohmann::json::accept(failed.out)) << failed.out;
}

// The manual page's example for --check, run as a shell runs it: it says
// "puntatori da aggiornare" for a file whose pointers would change, and not
// when the file cannot even be opened (exit code 3).
TEST_F(CliTest, TheManualPagesCheckExampleIsTrue)
{
    std::ifstream page(std::string(KORVATH_SOURCE_DIR) + "/data/korvath-cli.1");
    std::string example, line;
    while (std::getline(page, line)) {
        if (line.find("BOF_ITA.gba \\-\\-check") != std::string::npos && line.find("range") == std::string::npos)
            example = line + '\n';
        else if (!example.empty() && example.find("echo") == std::string::npos && line != ".fi")
            example += line + '\n';
    }
    ASSERT_NE(example.find("echo \"puntatori da aggiornare\""), std::string::npos) << example;
    // As man shows it: "\-" is "-".
    for (std::size_t at = example.find("\\-"); at != std::string::npos; at = example.find("\\-", at))
        example.erase(at, 1);
    const auto run = [&example](const std::string& file) {
        std::string command = example;
        command.replace(command.find("korvath-cli"), 11, KORVATH_CLI_PATH);
        command.replace(command.find("BOF_ITA.gba"), 11, "'" + file + "'");
        return RunShell("{\n" + command + "} 2>/dev/null").output;
    };
    EXPECT_EQ(run(dir.File("nonexist.gba")), "");
    const GameImage image = GameImage::WithTerminators(20, 2);
    WriteFile(rom, image.bytes);
    // After the list of the words that would change.
    EXPECT_TRUE(run(rom).ends_with(".\npuntatori da aggiornare\n"));
}

// The manual pages, README and LEGGIMI name the range's arguments as --help
// does, and the pages' dates are written the Italian way (month in lower case).
TEST_F(CliTest, TheDocumentsNameTheArgumentsAsTheHelpDoes)
{
    const std::string help = Cli({"range", "--help"}).out;
    ASSERT_NE(help.find("ROM INIZIO FINE PUNTATORI"), std::string::npos) << help;
    for (const char* document : {"data/korvath-cli.1", "data/korvath.1", "README.md", "data/windows/LEGGIMI.txt.in"}) {
        std::ifstream in(std::string(KORVATH_SOURCE_DIR) + "/" + document);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(text.empty()) << document;
        if (std::string(document) != "data/korvath.1") {
            EXPECT_NE(text.find("ROM INIZIO FINE PUNTATORI"), std::string::npos) << document;
        }
        for (const std::regex& english :
             {std::regex("\\bSTART\\b"), std::regex("\\bEND\\b"), std::regex("\\bPOINTERS\\b")})
            EXPECT_FALSE(std::regex_search(text, english)) << document;
        if (text.starts_with(".TH")) {
            EXPECT_TRUE(std::regex_search(text.substr(0, text.find('\n')), std::regex("\"[a-z]+ [0-9]{4}\"")))
                << document;
        }
    }
}

// Standard output that cannot take the report: a full disk, a closed stream.
TEST_F(CliTest, AReportThatCannotBeWrittenIsAnError)
{
    for (const std::string redirect : {">/dev/full", ">&-"}) {
        WriteFile(rom, SmallRangeImage());
        const Shell r =
            RunShell(std::string(KORVATH_CLI_PATH) + " range '" + rom + "' 0x0 0x7FF 0x800 --json 2>&1 " + redirect);
        EXPECT_EQ(r.code, 5) << redirect << ": " << r.output;
        EXPECT_NE(r.output.find("impossibile scrivere il risultato"), std::string::npos) << r.output;
        EXPECT_NE(ReadFile(rom), SmallRangeImage()) << redirect;
    }
}

#endif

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
        std::fill(bytes.begin() + 0x80, bytes.end(), 0xFF); // free space for the table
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

// The block of five strings at 0x1000 of an image of filler, its table at
// 0x1800 and a copy at 0x3003; the text then rewritten.
struct GuardImage {
    Bytes bytes = Bytes(0x4000, 'A');
    TextBlock block;
    GuardImage()
    {
        const TextBlock old = PutStrings(bytes, 0x1000, {9, 9, 9, 9, 9});
        PutTable(bytes, 0x1800, old.starts);
        PutTable(bytes, 0x3003, old.starts);
        block = PutStrings(bytes, 0x1000, {4, 12, 7, 9, 3});
    }
};

// A menu whose longer text went into free space: its stale table leads to
// the old place. range and find take that place with --prima; without it the
// table is refused, as is a --prima that is not two offsets.
TEST_F(CliTest, ABlockThatMovedWithPrima)
{
    Bytes image(0x1000, 0x20);
    const TextBlock old = PutStrings(image, 0x100, {3, 3, 3});
    PutTable(image, 0x200, old.starts);
    std::fill(image.begin() + 0x800, image.end(), 0xFF);
    const TextBlock moved = PutStrings(image, 0x800, {8, 8, 8});
    WriteFile(rom, image);
    const std::vector<std::string> range = {"range", rom, "0x800", HexOffset(moved.last), "0x200"};
    const auto with = [](std::vector<std::string> args, const std::vector<std::string>& more) {
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    const std::vector<std::string> prima = {"--prima", "0x100", HexOffset(old.last)};

    const Result refused = Cli(range);
    EXPECT_EQ(refused.code, 3);
    EXPECT_NE(refused.err.find("con --prima VECCHIO_INIZIO VECCHIA_FINE"), std::string::npos) << refused.err;
    const Result found = Cli(with({"find", rom, "0x800", HexOffset(moved.last)}, prima));
    EXPECT_EQ(found.code, 0) << found.err;
    EXPECT_NE(found.out.find("0x200: parole 3, in ordine 3, esatte 0. Ricostruibile. Porta dove stava il testo prima "
                             "(--prima 0x100 0x10B): il ripuntamento la fa portare al testo di ora."),
              std::string::npos)
        << found.out;
    const Result entry = Cli(with({"find", rom, "0x800", HexOffset(moved.last), "--progetto", "Menu"}, prima));
    EXPECT_NE(entry.out.find("puntatori = [0x200]\nprima = [0x100, 0x10B]\n"), std::string::npos) << entry.out;
    EXPECT_EQ(ReadFile(rom), image);

    const Result done = Cli(with(range, prima));
    EXPECT_EQ(done.code, 0) << done.err;
    Bytes rebuilt = image;
    PutTable(rebuilt, 0x200, moved.starts);
    EXPECT_EQ(ReadFile(rom), rebuilt);
    EXPECT_EQ(Cli(with(range, with(prima, {"--check"}))).code, 0); // already rebuilt

    for (const auto& [args, says] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {with(range, {"--prima", "0x100"}), "l'opzione --prima vuole due offset: VECCHIO_INIZIO VECCHIA_FINE"},
             {with(range, {"--prima", "100", "0x10B"}),
              "Uso errato: VECCHIO_INIZIO di --prima va scritto in esadecimale con 0x davanti"},
             {with({"find", rom, "0x800", "0x81A"}, {"--prima"}), "l'opzione --prima vuole due offset"},
         }) {
        const Result r = Cli(args);
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
    }
    const Result backwards = Cli(with(range, {"--prima", "0x10B", "0x100"}));
    EXPECT_EQ(backwards.code, 3);
    EXPECT_NE(backwards.err.find("l'inizio, 0x10B, viene dopo la fine, 0x100"), std::string::npos) << backwards.err;
    EXPECT_EQ(ReadFile(rom), rebuilt);
}

// The range rebuild over words that are not the block's table: refused with
// the reason, nothing written, --check saying the same; --force writes and
// says what it overrode.
TEST_F(CliTest, WordsThatAreNotTheTableAreRefusedUnlessForced)
{
    const GuardImage image;
    WriteFile(rom, image.bytes);
    const std::string kReason =
        "a 0x2000 non c'è una tabella dei puntatori del blocco 0x1000-0x1027: la parola a 0x2000 (0x41414141) non "
        "porta al blocco (lì ci sono forse codice, grafica o testo, che il ripuntamento sovrascriverebbe)";
    for (const std::vector<std::string>& extra : {std::vector<std::string>{}, {"--check"}}) {
        std::vector<std::string> args = {"range", rom, "0x1000", "0x1027", "0x2000"};
        args.insert(args.end(), extra.begin(), extra.end());
        const Result r = Cli(args);
        EXPECT_EQ(r.code, 3);
        EXPECT_EQ(r.out, "");
        // The window's fields named as the arguments that take their values.
        EXPECT_EQ(r.err, "Errore durante il ripuntamento!! " + kReason +
                             "; controlla INIZIO, FINE e PUNTATORI: \"korvath-cli find ROM INIZIO FINE\" mostra dove "
                             "sono le tabelle del blocco e quali si possono ripuntare (se il testo del blocco è stato "
                             "spostato, con --prima VECCHIO_INIZIO VECCHIA_FINE)."
                             "\nNulla è stato scritto.\nSe sei sicuro che lì vadano i puntatori del blocco, ripeti "
                             "con --force.\n");
        args.push_back("--json");
        const auto json = nlohmann::json::parse(Cli(args).out);
        EXPECT_EQ(json["refused"], "not_pointers");
        EXPECT_EQ(json["written"], false);
    }
    EXPECT_EQ(ReadFile(rom), image.bytes);

    const Result checked = Cli({"range", rom, "0x1000", "0x1027", "0x2000", "--force", "--check"});
    EXPECT_EQ(checked.code, 1);
    EXPECT_EQ(checked.err, "Attenzione: --force: " + kReason + ". Il ripuntamento la scriverebbe lo stesso.\n");
    EXPECT_EQ(ReadFile(rom), image.bytes);
    const Result forced = Cli({"range", rom, "0x1000", "0x1027", "0x2000", "--force"});
    EXPECT_EQ(forced.code, 0) << forced.err;
    EXPECT_EQ(forced.err, "Attenzione: --force: " + kReason + ". Il ripuntamento l'ha scritta lo stesso.\n");
    EXPECT_EQ(GetWord(ReadFile(rom), 0x2000), 0x08001001u);
}

// Copies of one table: find names them, and one run rebuilds both.
TEST_F(CliTest, CopiesAreFoundAndRebuiltTogether)
{
    const GuardImage image;
    WriteFile(rom, image.bytes);
    const Result found = Cli({"find", rom, "0x1000", "0x1027"});
    EXPECT_EQ(found.code, 0) << found.err;
    EXPECT_NE(found.out.find("\n0x1800: parole 5, in ordine 5, esatte 1. Ricostruibile. Anche 0x3003 è la stessa "
                             "tabella: ripuntale insieme (korvath-cli range ROM 0x1000 0x1027 0x1800 0x3003).\n"),
              std::string::npos)
        << found.out;

    const Result r = Cli({"range", rom, "0x1000", "0x1027", "0x1800", "0x3003", "--json"});
    EXPECT_EQ(r.code, 0) << r.err;
    const auto json = nlohmann::json::parse(r.out);
    EXPECT_EQ(json["words"], 10);
    std::set<std::string> offsets;
    for (const auto& word : json["changed"])
        offsets.insert(word["offset"].get<std::string>());
    EXPECT_EQ(offsets.count("0x1804"), 1u);
    EXPECT_EQ(offsets.count("0x3007"), 1u);
    Bytes rebuilt = image.bytes;
    PutTable(rebuilt, 0x1800, image.block.starts);
    PutTable(rebuilt, 0x3003, image.block.starts);
    EXPECT_EQ(ReadFile(rom), rebuilt);

    // A copy with a bad prefix is a usage error, as the first one is.
    const Result usage = Cli({"range", rom, "0x1000", "0x1027", "0x1800", "3003"});
    EXPECT_EQ(usage.code, 2);
    EXPECT_EQ(usage.err, "Uso errato: COPIE va scritto in esadecimale con 0x davanti, per esempio 0x1A0000 (non "
                         "\"3003\")\nProva: korvath-cli range --help\n");
}

// Only tables that cannot be rebuilt: listed with why, and exit 1.
TEST_F(CliTest, FindWithNothingRebuildableExitsOne)
{
    Bytes bytes(0x4000, 'A');
    const TextBlock block = PutStrings(bytes, 0x1000, {5, 5, 5, 5});
    PutTable(bytes, 0x2000, {block.starts[0], block.starts[2], block.starts[1], block.starts[3]});
    WriteFile(rom, bytes);
    const Result r = Cli({"find", rom, "0x1000", "0x1017"});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.out.find("\n0x2000: parole 4, in ordine 3, esatte 4. Non ricostruibile (non in ordine): la tabella "
                         "a 0x2000 non segue l'ordine delle stringhe"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Nessuna di queste tabelle si può ripuntare"), std::string::npos) << r.out;
    const auto json = nlohmann::json::parse(Cli({"find", rom, "0x1000", "0x1017", "--json"}).out);
    EXPECT_EQ(json["rebuildable"], false);
    EXPECT_EQ(json["candidates"][0]["verdict"], "not_in_order");
    EXPECT_EQ(ReadFile(rom), bytes);
}

} // namespace
