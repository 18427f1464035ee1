// The patch commands, run as the real program: patches made, checked and
// applied on generated images, the refusals with their exit codes, and
// nothing left behind by a run that fails.
#include "BpsReference.h"
#include "Cli.h"
#include "FileHandle.h"
#include "OsTest.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

using namespace korvath;
using namespace korvath::test;

namespace {

// Gives each test its own folder with a clean image and its translation already written. The patch
// and the new file are only names at first: a test that needs the patch calls MakePatch before
// anything else.
class PatchCliTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        clean = test::bps::RandomImage(0x8000, 1);
        translated = clean;
        const std::string text = "Ciao! Sono il nuovo testo.";
        // The 26 bytes of the text replace as many of the clean image, so the two images differ
        // there and in the added tail only.
        std::copy(text.begin(), text.end(), translated.begin() + 0x1000);
        // The tail is 0x1000 bytes of FF, which the size limits in the tests below rest on: stored
        // in full it takes more than 0x1000 bytes of patch, as a copy only a few.
        translated.resize(0x9000, 0xFF);
        WriteFile(cleanFile, clean);
        WriteFile(translatedFile, translated);
    }

    static ProgramResult Run(const std::vector<std::string>& args) { return RunProgram(KORVATH_CLI_PATH, args); }

    // The names in the folder, so that a failed run is seen to leave nothing.
    std::set<std::string> Names() const
    {
        // A set is sorted, so two listings compare equal whatever order the folder gives its
        // entries in.
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
            names.insert(Utf8(entry.path().filename()));
        return names;
    }

    // Runs "patch crea" from the clean image to the translated one. The extra arguments go after
    // the three file names, so an option is also seen to work at the end of the line.
    ProgramResult MakePatch(const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> args = {"patch", "crea", cleanFile, translatedFile, patchFile};
        args.insert(args.end(), extra.begin(), extra.end());
        return Run(args);
    }

    // Must stay above the file names: members are initialised in the order they are declared, and
    // the names' initialisers call dir.File.
    TempDir dir;
    std::string cleanFile = dir.File("pulita.gba"), translatedFile = dir.File("tradotta.gba"),
                patchFile = dir.File("traduzione.bps"), newFile = dir.File("nuova.gba");
    Bytes clean, translated;
};

// A group makes the patch, a player checks it and applies it: the new file
// is the translated image, and the patch reads right with the tests' reader.
TEST_F(PatchCliTest, MakeCheckApply)
{
    // The & tests both directions: it has to be escaped in the patch's metadata, as &amp;, and
    // come back as a plain & when verifica prints the name.
    const ProgramResult made = MakePatch({"--nome", "Traduzione & co."});
    ASSERT_EQ(made.code, 0) << made.output;
    EXPECT_NE(made.output.find("Patch creata: \"" + patchFile + "\""), std::string::npos) << made.output;
    const Bytes patch = ReadFile(patchFile);
    const auto read = test::bps::Read(patch, clean);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->Target, translated);
    EXPECT_NE(read->Metadata.find("Traduzione &amp; co."), std::string::npos) << read->Metadata;
    // The changed bytes are 26 + 0x1000; the limit shows that the unchanged 32 KiB of the image
    // are not stored in the patch.
    EXPECT_LT(patch.size(), 0x1000u + 200);

    const ProgramResult checked = Run({"patch", "verifica", cleanFile, patchFile});
    EXPECT_EQ(checked.code, 0) << checked.output;
    EXPECT_NE(checked.output.find("Patch di \"Traduzione & co.\""), std::string::npos) << checked.output;
    EXPECT_NE(checked.output.find("La patch si applica a questa immagine"), std::string::npos) << checked.output;
    // Checking writes nothing: the folder holds the two images and the patch, and no new file yet.
    EXPECT_EQ(Names(), (std::set<std::string>{"pulita.gba", "tradotta.gba", "traduzione.bps"}));

    const ProgramResult applied = Run({"patch", "applica", cleanFile, patchFile, newFile});
    EXPECT_EQ(applied.code, 0) << applied.output;
    EXPECT_NE(applied.output.find("Patch applicata: creato \"" + newFile + "\""), std::string::npos) << applied.output;
    EXPECT_EQ(ReadFile(newFile), translated);
    EXPECT_EQ(ReadFile(cleanFile), clean);

    // An existing file of another name is replaced whole.
    WriteFile(newFile, Bytes(3, 0));
    EXPECT_EQ(Run({"patch", "applica", cleanFile, patchFile, newFile}).code, 0);
    EXPECT_EQ(ReadFile(newFile), translated);
}

// The patch is compact unless --lineare asks otherwise: the FF added at the
// end cost a copy, not their bytes. Both kinds apply to the same image,
// through the program and through the tests' reader.
TEST_F(PatchCliTest, CompactUnlessLinearIsAsked)
{
    for (const bool linear : {false, true}) {
        SCOPED_TRACE(linear);
        // Both passes use the same names, so the old patch goes first: otherwise a run that wrote
        // nothing could pass with the file of the pass before.
        std::filesystem::remove(NativePath(patchFile));
        const ProgramResult made =
            MakePatch(linear ? std::vector<std::string>{"--lineare"} : std::vector<std::string>{});
        ASSERT_EQ(made.code, 0) << made.output;
        const Bytes patch = ReadFile(patchFile);
        EXPECT_NE(made.output.find(", " + std::to_string(patch.size()) + " byte."), std::string::npos) << made.output;
        const auto read = test::bps::Read(patch, clean);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->Target, translated);
        if (linear)
            EXPECT_GT(patch.size(), 0x1000u);
        else
            EXPECT_LT(patch.size(), 100u);
        // In BPS, action 3 copies from the output already written. One FF followed by such a copy
        // over itself can give the whole tail, so the compact patch has this action and the linear
        // one must not.
        EXPECT_EQ(std::ranges::count(read->Kinds, 3) > 0, !linear);
        std::filesystem::remove(NativePath(newFile));
        const ProgramResult applied = Run({"patch", "applica", cleanFile, patchFile, newFile});
        ASSERT_EQ(applied.code, 0) << applied.output;
        EXPECT_EQ(ReadFile(newFile), translated);
    }
}

// Each refusal with its exit code and its words; applying writes nothing and
// leaves no temporary file.
TEST_F(PatchCliTest, RefusalsSayWhyAndWriteNothing)
{
    ASSERT_EQ(MakePatch().code, 0);
    const Bytes patch = ReadFile(patchFile);
    struct Case {
        const char* name;
        Bytes image;
        Bytes patch;
        int code;
        const char* words;
    };
    Bytes damaged = patch, cut = patch, other = clean;
    // One flipped bit is enough for the damaged case. The patch made here is compact, so the byte
    // changed must stay within a file of under 100 bytes.
    damaged[20] ^= 0x10;
    cut.resize(cut.size() / 2);
    // A single bit apart from the clean image, at a place the translation does not touch: the
    // patch must be tied to the whole source, not only to the bytes it changes.
    other[0x10] ^= 1;
    // An image that is already translated has an exit code of its own, apart from that of a
    // foreign image, while the three bad patches share the general failure code and differ by
    // their words.
    const Case cases[] = {
        {"another image", other, patch, cli::kNotThePatchSource,
         "l'immagine non è quella da cui è stata fatta la patch"},
        {"the translated image", translated, patch, cli::kAlreadyPatched, "l'immagine è già patchata"},
        {"a damaged patch", clean, damaged, cli::kOperationFailed, "la patch è danneggiata o troncata"},
        {"a patch cut in half", clean, cut, cli::kOperationFailed, "la patch è danneggiata o troncata"},
        {"not a patch", clean, clean, cli::kOperationFailed, "non è una patch BPS"},
    };
    const std::string image = dir.File("immagine.gba"), given = dir.File("data.bps");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(image, c.image);
        WriteFile(given, c.patch);
        // Taken after the image and the patch are written, so that the new file, or a temporary
        // one, would be the only difference afterwards.
        const std::set<std::string> before = Names();
        // Both commands must give the same code and the same reason for a case; only the words
        // that lead into the reason differ.
        const ProgramResult check = Run({"patch", "verifica", image, given});
        EXPECT_EQ(check.code, c.code) << check.output;
        EXPECT_NE(check.output.find(std::string("La patch non si applica: ") + c.words), std::string::npos)
            << check.output;
        const ProgramResult apply = Run({"patch", "applica", image, given, newFile});
        EXPECT_EQ(apply.code, c.code) << apply.output;
        EXPECT_NE(apply.output.find(std::string("Patch non applicata: ") + c.words), std::string::npos) << apply.output;
        EXPECT_NE(apply.output.find("Nessun file è stato scritto."), std::string::npos) << apply.output;
        EXPECT_EQ(Names(), before);
        EXPECT_EQ(ReadFile(image), c.image);
    }
}

// The file to write is one of the inputs under any name: refused, the input
// untouched. A new file that cannot take its name leaves no temporary file.
TEST_F(PatchCliTest, NeverWritesOverAnInput)
{
    ASSERT_EQ(MakePatch().code, 0);
    const Bytes patch = ReadFile(patchFile);
    // A second name for the clean image's own data: comparing paths would not show that they are
    // one file, yet writing to this name would change the input.
    std::filesystem::create_hard_link(NativePath(cleanFile), NativePath(dir.File("collegata.gba")));
    // Windows lets only some users make symbolic links: the case goes where none can be made.
    std::error_code noLink;
    std::filesystem::create_symlink(NativePath(translatedFile), NativePath(dir.File("simbolico.gba")), noLink);
    // A folder in the place of the output makes the run fail late, when the finished file should
    // take its name, which is where a temporary file could be left behind.
    std::filesystem::create_directory(NativePath(dir.File("cartella")));
    const std::set<std::string> before = Names();
    struct Case {
        std::vector<std::string> args;
        const char* words;
        // The default lets the cases that give words leave this out.
        std::string expected = {}; // the whole reason, when words is null
    };
    std::vector<Case> cases = {
        {{"patch", "crea", cleanFile, translatedFile, cleanFile}, "è lo stesso file di"},
        {{"patch", "crea", cleanFile, translatedFile, dir.File("collegata.gba")}, "è lo stesso file di"},
        {{"patch", "applica", cleanFile, patchFile, dir.File("collegata.gba")}, "è lo stesso file di"},
        {{"patch", "applica", cleanFile, patchFile, patchFile}, "è lo stesso file di"},
        {{"patch", "applica", cleanFile, patchFile, dir.File("cartella")}, "impossibile dare al file il nome"},
        {{"patch", "crea", cleanFile, translatedFile, dir.File("cartella")}, "impossibile dare al file il nome"},
        {{"patch", "applica", cleanFile, patchFile, dir.File("manca/nuova.gba")}, "impossibile creare"},
    };
    // A missing folder is said as such, with the names given.
    for (const char* command : {"crea", "applica"}) {
        // The message quotes both the folder and the file, so the expected text is built from this
        // run's own temporary path.
        const std::string missing = dir.File("manca"), output = dir.File("manca/nuova.bps");
        cases.push_back({command == std::string("crea")
                             ? std::vector<std::string>{"patch", command, cleanFile, translatedFile, output}
                             : std::vector<std::string>{"patch", command, cleanFile, patchFile, output},
                         nullptr});
        cases.back().expected = "impossibile creare \"" + output + "\": la cartella \"" + missing + "\" non esiste";
    }
    // Without the link, simbolico.gba would be an ordinary new name and crea would succeed, so the
    // case is added only when the link was made.
    if (!noLink)
        cases.push_back(
            {{"patch", "crea", cleanFile, translatedFile, dir.File("simbolico.gba")}, "è lo stesso file di"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const ProgramResult r = Run(c.args);
        EXPECT_EQ(r.code, cli::kOperationFailed) << r.output;
        EXPECT_NE(r.output.find(c.words != nullptr ? c.words : c.expected), std::string::npos) << r.output;
        EXPECT_EQ(Names(), before);
    }
    // The inputs are compared once, after all the cases: damage done by any of them would still be
    // there.
    EXPECT_EQ(ReadFile(cleanFile), clean);
    EXPECT_EQ(ReadFile(translatedFile), translated);
    EXPECT_EQ(ReadFile(patchFile), patch);
}

// What a cut applica left beside the new file, and only that, goes with the
// next applica to the same name, unless a run still holds it: other names,
// other patterns and a folder stay.
TEST_F(PatchCliTest, TheNextApplyRemovesACutOnesTemporaryFile)
{
    ASSERT_EQ(MakePatch().code, 0);
    // The name to be removed is the new file's name, a dot, eight lower-case hexadecimal digits
    // and .tmp. Each name in the list below breaks one part of that: capitals, seven digits,
    // something after .tmp, another file's name, no dot.
    const std::string left = dir.File("nuova.gba.0123abcd.tmp");
    WriteFile(left, Bytes(0x9000, 0x77));
    for (const char* name : {"nuova.gba.4567ABCD.tmp", "nuova.gba.0123abc.tmp", "nuova.gba.0123abcd.tmp.bak",
                             "altra.gba.0123abcd.tmp", "nuova.gba0123abcd.tmp"})
        WriteFile(dir.File(name), Bytes(4, 1));
    // The name fits the pattern in full; it stays because it is a folder.
    std::filesystem::create_directory(NativePath(dir.File("nuova.gba.89abcdef.tmp")));
    // A run writing now, as applica writes.
    std::string held;
    // The open handle is what marks this temporary file as in use, so it must outlive the first
    // applica below; held receives the file's name.
    const os::Handle holding = os::CreateBeside(newFile, held);
    // What should be there after the run: everything there is now, less the one abandoned file,
    // plus the new image.
    std::set<std::string> expected = Names();
    expected.erase("nuova.gba.0123abcd.tmp");
    expected.insert("nuova.gba");

    const ProgramResult applied = Run({"patch", "applica", cleanFile, patchFile, newFile});
    ASSERT_EQ(applied.code, 0) << applied.output;
    EXPECT_NE(applied.output.find("Tolto un file provvisorio lasciato da un'applicazione interrotta verso \"" +
                                  newFile + "\""),
              std::string::npos)
        << applied.output;
    EXPECT_EQ(Names(), expected);
    EXPECT_EQ(ReadFile(newFile), translated);

    // Closing the handle leaves the file on disk but no longer held, so the next applica must take
    // it away like any other leftover.
    os::CloseHandle(holding);
    const ProgramResult again = Run({"patch", "applica", cleanFile, patchFile, newFile});
    ASSERT_EQ(again.code, 0) << again.output;
    EXPECT_NE(again.output.find("Tolto un file provvisorio"), std::string::npos) << again.output;
    expected.erase(Utf8(std::filesystem::path(NativePath(held)).filename()));
    EXPECT_EQ(Names(), expected);
    // Nothing is left to remove, so nothing may be said. The word is cut to "provvisori" so that
    // the singular message and a plural one would both be found.
    const ProgramResult third = Run({"patch", "applica", cleanFile, patchFile, newFile});
    EXPECT_EQ(third.output.find("provvisori"), std::string::npos) << third.output;
}

TEST_F(PatchCliTest, UsageErrorsInItalian)
{
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    };
    const Case cases[] = {
        {{"patch"},
         "Uso errato: manca il comando (i comandi di patch sono crea, applica e verifica)\n"
         "Prova: korvath-cli patch --help\n"},
        {{"patch", "unisci"},
         "Uso errato: comando sconosciuto: unisci (i comandi di patch sono crea, applica e "
         "verifica)\nProva: korvath-cli patch --help\n"},
        {{"patch", "crea", "a.gba", "b.gba"},
         "Uso errato: manca l'argomento PATCH\nProva: korvath-cli patch crea --help\n"},
        {{"patch", "applica", "a.gba", "p.bps", "c.gba", "d.gba"},
         "Uso errato: argomento in più: d.gba\nProva: korvath-cli patch applica --help\n"},
        {{"patch", "verifica", "a.gba", "p.bps", "--nome", "x"},
         "Uso errato: opzione sconosciuta: --nome; argomento in più: x\nProva: korvath-cli patch verifica --help\n"},
        {{"patchh"},
         "Uso errato: comando sconosciuto: patchh (i comandi sono dialogue, range, find, patch, testo, build, spazio, "
         "espandi "
         "e diari)\n"
         "Prova: korvath-cli --help\n"},
    };
    for (const Case& c : cases) {
        // Calls the command line's own entry in this process, which keeps the error text and the
        // normal output in separate streams. The pointers are borrowed from the case's strings,
        // which outlive the call.
        std::vector<const char*> argv = {"korvath-cli"};
        for (const std::string& a : c.args)
            argv.push_back(a.c_str());
        std::ostringstream out, err;
        EXPECT_EQ(cli::Run(static_cast<int>(argv.size()), argv.data(), out, err), cli::kUsageError);
        EXPECT_EQ(err.str(), c.expected);
        EXPECT_EQ(out.str(), "");
    }
    for (const std::string sub : {"crea", "applica", "verifica"}) {
        const ProgramResult help = Run({"patch", sub, "--help"});
        EXPECT_EQ(help.code, 0);
        EXPECT_NE(help.output.find("Uso: korvath-cli patch " + sub), std::string::npos) << help.output;
    }
}

} // namespace
