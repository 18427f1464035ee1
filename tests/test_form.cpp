// The window's behaviour without a toolkit: both buttons end to end on small
// images through a fake toolkit that records every box, dialog and bar move.
#include "CutRun.h"
#include "Exception.h"
#include "Form.h"
#include "GameImage.h"
#include "Messages.h"
#include "PrivateHome.h"
#include "RomFile.h"
#include "StepWatch.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>

using namespace korvath;
using namespace korvath::test;

namespace korvath {
void PrintTo(const TBox& box, std::ostream* out)
{
    *out << "[" << box.Text << " | " << box.Caption << " | " << (box.Icon == TBoxIcon::Stop ? "stop" : "none") << "]";
}
} // namespace korvath

namespace {

const std::string kPrefixIT = "Manca il prefisso '0x' (o è digitato male)\ndalla casella 'Inizio Testo'";
const std::string kPrefixFT = "Manca il prefisso '0x' (o è digitato male)\ndalla casella 'Fine Testo'";
const std::string kPrefixDP = "Manca il prefisso '0x' (o è digitato male)\ndalla casella 'Dove Puntare'";
const TBox kNoOperation{"Nessuna Operazione Eseguita", "Attenzione!"};
const TBox kSucceeded{"Operazione Terminata con Successo!!", "Informazione!"};

TBox Warning(const std::string& text)
{
    return {text, "Attenzione!"};
}

// The failure box: its first line, then the reason (with its full stop), then
// a note on what the file holds, if any.
TBox Failed(const std::string& reason, const std::string& note = {})
{
    return Warning("Errore durante il ripuntamento!!\n" + reason + (note.empty() ? "" : "\n" + note));
}

TBox Stop(const std::string& text)
{
    return {text, "Korvath", TBoxIcon::Stop};
}

class TFakeToolkit;

// A window that holds the edit boxes' texts and the bar's position, and asks
// the toolkit's preset answers for every dialog.
class TFakeWindow : public TFormWindow {
public:
    explicit TFakeWindow(TFakeToolkit& toolkit) : toolkit_(toolkit)
    {
        for (const TControlLayout& control : kControls)
            if (control.Kind == TControlKind::Edit)
                Texts[control.Id] = control.Text;
    }
    std::string Text(TControlId edit) const override { return Texts.at(edit); }
    void SetBarPosition(int position) override;
    std::optional<std::string> ExecuteOpenDialog(const TOpenDialogLayout& dialog, const std::string& fileName) override;
    void Show() override { Shown = true; }

    std::map<TControlId, std::string> Texts;
    int BarPosition = -1; // never set
    bool Shown = false;

private:
    TFakeToolkit& toolkit_;
};

// A dialog as it was shown: its name, filter and the name filled in.
struct TShownDialog {
    std::string Name;
    std::string Filter;
    std::string FileName;
    bool operator==(const TShownDialog&) const = default;
};

class TFakeToolkit : public TToolkit {
public:
    std::unique_ptr<TFormWindow> CreateFormWindow(TForm1&) override
    {
        auto window = std::make_unique<TFakeWindow>(*this);
        Window = window.get();
        return window;
    }
    void ShowBox(const TBox& box) override { Boxes.push_back(box); }
    void RunEventLoop() override
    {
        ++Loops;
        if (OnRun)
            OnRun();
    }

    std::vector<TBox> TakeBoxes() { return std::exchange(Boxes, {}); }

    TFakeWindow* Window = nullptr;
    std::vector<TBox> Boxes;
    // The answers of the next dialogs, in order; no value is a cancel.
    std::deque<std::optional<std::string>> Answers;
    std::vector<TShownDialog> Dialogs;
    std::vector<int> BarMoves;
    std::function<void(int)> OnBarMove;
    std::function<void()> OnRun;
    int Loops = 0;
};

void TFakeWindow::SetBarPosition(int position)
{
    BarPosition = position;
    toolkit_.BarMoves.push_back(position);
    if (toolkit_.OnBarMove)
        toolkit_.OnBarMove(position);
}

std::optional<std::string> TFakeWindow::ExecuteOpenDialog(const TOpenDialogLayout& dialog, const std::string& fileName)
{
    toolkit_.Dialogs.push_back({dialog.Name, dialog.Filter, fileName});
    if (toolkit_.Answers.empty()) {
        ADD_FAILURE() << "a dialog no answer was prepared for";
        return std::nullopt;
    }
    std::optional<std::string> answer = toolkit_.Answers.front();
    toolkit_.Answers.pop_front();
    return answer;
}

// The files in the journals' folder (none when it does not exist).
std::set<std::filesystem::path> StateFiles()
{
    std::set<std::filesystem::path> files;
    if (std::filesystem::exists(StateFolder()))
        for (const auto& entry : std::filesystem::directory_iterator(StateFolder()))
            files.insert(entry.path());
    return files;
}

class FormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app.Initialize();
        app.Title = "Korvath";
        CreateMainForm(app);
        ASSERT_NE(Form1, nullptr);
        ASSERT_NE(kit.Window, nullptr);
    }
    void TearDown() override
    {
        EXPECT_TRUE(kit.Boxes.empty());
        EXPECT_TRUE(kit.Answers.empty());
    }

    TForm1& Form() { return *Form1; }
    void SetFields(const std::string& it, const std::string& ft, const std::string& dp)
    {
        kit.Window->Texts = {{TControlId::IT, it}, {TControlId::FT, ft}, {TControlId::DP, dp}};
    }

    // Writes a range image with 128 strings to rom, sets the fields for it
    // and leaves a run on it cut after its first five words. Returns the
    // image as it was before the cut run.
    Bytes CutRangeRun(const std::string& rom)
    {
        Bytes image(0x1000, 0x41);
        for (std::size_t i = 0; i < 0x800; i += 16)
            image[i] = 0;
        std::fill(image.begin() + 0x800, image.end(), 0xFF); // free space for the table
        SetFields("0x0", "0x7FF", "0x800");
        WriteFile(rom, image);
        CutRun(
            rom, [](TRomFile& file) { return PlanRange(file, 0, 0x7FF, 0x800); },
            [](std::size_t word) { return word < 5; });
        return image;
    }

    TFakeToolkit kit;
    TApplication app{kit};
    TempDir dir;
};

TEST_F(FormTest, StartsWithTheLayoutsState)
{
    EXPECT_EQ(Application, &app);
    EXPECT_EQ(app.MainForm(), Form1);
    EXPECT_EQ(Form().ProgressBar1->Position, 0);
    EXPECT_EQ(Form().ProgressBar1->Max, 2602);
    EXPECT_EQ(Form().OpenDialog1->Filter, "ROM GBA (*.gba)|*.gba");
    EXPECT_EQ(Form().OpenDialog2->Filter, "");
    EXPECT_TRUE(Form().OpenDialog1->FileName.empty());
    EXPECT_TRUE(Form().OpenDialog2->FileName.empty());
    for (const TControlId edit : {TControlId::IT, TControlId::FT, TControlId::DP})
        EXPECT_EQ(Form().Text(edit), "0x");
}

TEST(FormLayout, EveryControlSitsAtItsOwnIndex)
{
    for (std::size_t i = 0; i < kControls.size(); ++i)
        EXPECT_EQ(static_cast<std::size_t>(kControls[i].Id), i) << kControls[i].Name;
}

// Long runs with nowhere to wrap get a mark after every `longest`
// characters (not bytes); spaces and line breaks start a new run.
TEST(FormLayout, BreakLongRuns)
{
    const struct {
        std::string text;
        std::string broken;
    } cases[] = {
        {"", ""},
        {"abcd", "abcd"},
        {"abcde", "abcd|e"},
        {"abcdefghi", "abcd|efgh|i"},
        {"abcd efgh", "abcd efgh"},
        {"abcdef gh\nijklmn", "abcd|ef gh\nijkl|mn"},
        {"èèèèè", "èèèè|è"},
        {"'0x123456'", "'0x1|2345|6'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BreakLongRuns(c.text, 4, "|"), c.broken) << c.text;
}

TEST(FormLayout, SplitFilter)
{
    const struct {
        std::string filter;
        std::vector<TFilterEntry> entries;
    } cases[] = {
        {"ROM GBA (*.gba)|*.gba", {{"ROM GBA (*.gba)", {"*.gba"}}}},
        {"", {}},
        {"ROM (*.gba;*.agb)|*.gba;*.agb|Tutti|*", {{"ROM (*.gba;*.agb)", {"*.gba", "*.agb"}}, {"Tutti", {"*"}}}},
        {"Senza modelli", {}},
        {"A|*.a|B", {{"A", {"*.a"}}}},
        {"A|*.a;;", {{"A", {"*.a"}}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitFilter(c.filter), c.entries) << c.filter;
}

TEST_F(FormTest, ClicksReachOnlyTheButtonsHandlers)
{
    for (const TControlLayout& control : kControls)
        if (control.Kind != TControlKind::Button)
            Form().Click(control.Id);
    EXPECT_TRUE(kit.Dialogs.empty());

    kit.Answers = {std::nullopt};
    Form().Click(TControlId::Button1);
    SetFields("0x0", "0x1", "0x2");
    kit.Answers = {std::nullopt};
    Form().Click(TControlId::Button3);
    EXPECT_EQ(kit.Dialogs,
              (std::vector<TShownDialog>{{"OpenDialog1", "ROM GBA (*.gba)|*.gba", ""}, {"OpenDialog2", "", ""}}));
}

TEST_F(FormTest, RangeFieldChecks)
{
    const std::string path = dir.File("rom.bin");
    WriteFile(path, Bytes(0x100, 0x41));
    const struct {
        std::string it, ft, dp;
        std::vector<TBox> boxes;
    } cases[] = {
        {"0x", "0x", "0x", {Warning(kPrefixIT), Warning(kPrefixFT), Warning(kPrefixDP), kNoOperation}},
        {"10", "0x20", "0x80", {Warning(kPrefixIT), kNoOperation}},
        {"0X10", "0x20", "0x80", {Warning(kPrefixIT), kNoOperation}},
        {"0x10", "x20", "0x80", {Warning(kPrefixFT), kNoOperation}},
        {"0x1", "0x2", "3", {Warning(kPrefixDP), kNoOperation}},
        {"", "0x2", "", {Warning(kPrefixIT), Warning(kPrefixDP), kNoOperation}},
    };
    for (const auto& c : cases) {
        SetFields(c.it, c.ft, c.dp);
        Form().Click(TControlId::Button3);
        EXPECT_EQ(kit.TakeBoxes(), c.boxes) << c.it << " " << c.ft << " " << c.dp;
    }
    EXPECT_TRUE(kit.Dialogs.empty()); // no dialog shown
    EXPECT_EQ(ReadFile(path), Bytes(0x100, 0x41));
}

TEST_F(FormTest, RangeConversionErrorGoesToTheExceptionDisplay)
{
    const struct {
        std::string it, ft;
        std::string shown;
    } cases[] = {
        {"0x12G4", "bad", "'0x12G4' is not a valid integer value."}, // FT is never looked at
        {"0x1A ", "0x1", "'0x1A ' is not a valid integer value."},
        {"0x1", "0x123456789", "'0x123456789' is not a valid integer value."},
    };
    for (const auto& c : cases) {
        SetFields(c.it, c.ft, "0x80");
        Form().Click(TControlId::Button3);
        EXPECT_EQ(kit.TakeBoxes(), std::vector<TBox>{Stop(c.shown)}) << c.it;
    }
    EXPECT_TRUE(kit.Dialogs.empty());
}

// "Dove Puntare" on words that are not the block's table: the error box says
// why on its second line, and nothing is written; on free space the run goes.
TEST_F(FormTest, TheWindowRefusesWordsThatAreNotTheBlocksTable)
{
    const std::string path = dir.File("rom.bin");
    Bytes image(0x100, 0x41);
    image[0x12] = 0;
    image[0x1F] = 0;
    WriteFile(path, image);
    SetFields("0x10", "0x1F", "0x80");
    kit.Answers = {path};
    Form().Click(TControlId::Button3);
    const std::vector<TBox> boxes = kit.TakeBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Caption, "Attenzione!");
    EXPECT_EQ(boxes[0].Text.rfind(std::string(msg::kRebuildFailed) +
                                      "\na 0x80 non c'è una tabella dei puntatori del blocco 0x10-0x1F: la parola a "
                                      "0x80 (0x41414141) non porta al blocco",
                                  0),
              0u)
        << boxes[0].Text;
    EXPECT_NE(boxes[0].Text.find("korvath-cli find"), std::string::npos) << boxes[0].Text;
    EXPECT_EQ(ReadFile(path), image);

    std::fill(image.begin() + 0x80, image.end(), 0xFF);
    WriteFile(path, image);
    kit.Answers = {path};
    Form().Click(TControlId::Button3);
    EXPECT_EQ(kit.TakeBoxes(), std::vector<TBox>{kSucceeded});
    EXPECT_EQ(GetWord(ReadFile(path), 0x80), 0x08000013u);
}

TEST_F(FormTest, RangeRebuildEndToEnd)
{
    const std::string path = dir.File("rom.bin");
    Bytes image(0x100, 0x41);
    image[0x12] = 0;
    image[0x1F] = 0;
    std::fill(image.begin() + 0x80, image.end(), 0xFF); // free space for the table
    WriteFile(path, image);
    SetFields("0x10", "0x1F", "0x80");

    // Cancel: nothing opened, nothing said.
    kit.Answers = {std::nullopt};
    Form().Click(TControlId::Button3);
    EXPECT_TRUE(kit.TakeBoxes().empty());
    EXPECT_TRUE(Form().OpenDialog2->FileName.empty());

    kit.Answers = {path};
    Form().Click(TControlId::Button3);
    EXPECT_EQ(kit.TakeBoxes(), std::vector<TBox>{kSucceeded});
    Bytes expected = image;
    PutWord(expected, 0x80, 0x08000013);
    PutWord(expected, 0x84, 0x08000020);
    EXPECT_EQ(ReadFile(path), expected);
    EXPECT_EQ(Form().OpenDialog2->FileName, path);

    // A later cancel keeps the name chosen before, which the dialog showed
    // filled in, and still writes nothing.
    WriteFile(path, image);
    kit.Answers = {std::nullopt};
    Form().Click(TControlId::Button3);
    EXPECT_TRUE(kit.TakeBoxes().empty());
    EXPECT_EQ(kit.Dialogs.back().FileName, path);
    EXPECT_EQ(Form().OpenDialog2->FileName, path);
    EXPECT_EQ(ReadFile(path), image);

    // Start after end (the fields swapped): refused with the reason, nothing
    // written.
    SetFields("0x1F", "0x10", "0x80");
    kit.Answers = {path};
    Form().Click(TControlId::Button3);
    EXPECT_EQ(kit.TakeBoxes(),
              std::vector<TBox>{Failed("il blocco è vuoto: l'inizio del testo 0x1F viene dopo la "
                                       "fine 0x10 (forse Inizio Testo e Fine Testo sono scambiati).")});
    EXPECT_EQ(ReadFile(path), image);

    // Pointers that would run off the end: refused, nothing written.
    SetFields("0x10", "0x1F", "0xFC");
    kit.Answers = {path};
    Form().Click(TControlId::Button3);
    EXPECT_EQ(kit.TakeBoxes(),
              std::vector<TBox>{Failed("il puntatore 2 andrebbe a 0x100, fuori dal file (lungo 0x100 byte).")});
    EXPECT_EQ(ReadFile(path), image);

    // A file that does not exist.
    SetFields("0x10", "0x1F", "0x80");
    const std::string missing = dir.File("missing.bin");
    kit.Answers = {missing};
    Form().Click(TControlId::Button3);
    EXPECT_EQ(kit.TakeBoxes(),
              std::vector<TBox>{Failed("impossibile aprire \"" + missing + "\": il file non esiste.")});
    EXPECT_FALSE(std::filesystem::exists(missing));
    EXPECT_EQ(Form().OpenDialog2->FileName, missing);
    EXPECT_TRUE(Form().OpenDialog1->FileName.empty()); // each dialog keeps its own
}

TEST_F(FormTest, DialogueRebuildEndToEnd)
{
    const std::string path = dir.File("rom.gba");
    const GameImage full = GameImage::WithTerminators(2602, 11);
    WriteFile(path, full.bytes);

    // A first cancel: no file, no message, nothing written, the bar untouched.
    kit.Answers = {std::nullopt};
    Form().Click(TControlId::Button1);
    EXPECT_TRUE(kit.TakeBoxes().empty());
    EXPECT_TRUE(Form().OpenDialog1->FileName.empty());
    EXPECT_TRUE(kit.BarMoves.empty());

    // The bar moves only once the file holds the run: the first step already
    // finds the pointers written.
    std::vector<bool> writtenAtStep;
    kit.OnBarMove = [&](int) {
        if (writtenAtStep.empty())
            writtenAtStep.push_back(ReadFile(path) != full.bytes);
    };
    kit.Answers = {path};
    Form().Click(TControlId::Button1);
    kit.OnBarMove = nullptr;
    EXPECT_TRUE(kit.TakeBoxes().empty()); // success says nothing
    EXPECT_EQ(writtenAtStep, std::vector<bool>{true});
    EXPECT_EQ(kit.BarMoves.size(), 2602u);
    EXPECT_EQ(kit.Window->BarPosition, 2602);
    EXPECT_EQ(Form().ProgressBar1->Position, 2602);
    const Bytes after = ReadFile(path);
    EXPECT_EQ(GetWord(after, 0x117DD4), 0x08000000u + static_cast<std::uint32_t>(full.targets[0]));

    // After a success, a cancel ends the click: the dialog showed the last
    // name, and nothing is rewritten or moved.
    WriteFile(path, full.bytes);
    kit.BarMoves.clear();
    kit.Answers = {std::nullopt};
    Form().Click(TControlId::Button1);
    EXPECT_EQ(kit.Dialogs.back(), (TShownDialog{"OpenDialog1", "ROM GBA (*.gba)|*.gba", path}));
    EXPECT_TRUE(kit.TakeBoxes().empty());
    EXPECT_EQ(ReadFile(path), full.bytes);
    EXPECT_TRUE(kit.BarMoves.empty());

    // The bar is never reset: a step past 2602 starts it over.
    const std::string small = dir.File("small.gba");
    const GameImage few = GameImage::WithTerminators(10, 12);
    WriteFile(small, few.bytes);
    kit.Answers = {small};
    Form().Click(TControlId::Button1);
    EXPECT_TRUE(kit.TakeBoxes().empty());
    EXPECT_EQ(kit.BarMoves.front(), 0);
    EXPECT_EQ(kit.Window->BarPosition, 9);

    // A wrong image: the error box, nothing written, the bar unmoved.
    Bytes wrong = few.bytes;
    wrong[0x117DD4 + 3] = 0;
    WriteFile(small, wrong);
    kit.BarMoves.clear();
    kit.Answers = {small};
    Form().Click(TControlId::Button1);
    EXPECT_EQ(kit.TakeBoxes(), std::vector<TBox>{Failed("l'immagine non sembra la ROM di BOF GBA USA, o la sua "
                                                        "tabella dei puntatori è stata sovrascritta: la parola a "
                                                        "0x117DD4 non contiene un puntatore ROM.")});
    EXPECT_EQ(ReadFile(small), wrong);
    EXPECT_TRUE(kit.BarMoves.empty());

    // More terminators than slots: refused as a whole, and the bar never
    // moves (2603 steps would bring it round to where it was).
    const GameImage tooMany = GameImage::WithTerminators(2603, 13);
    WriteFile(small, tooMany.bytes);
    kit.Answers = {small};
    Form().Click(TControlId::Button1);
    EXPECT_EQ(kit.TakeBoxes(), std::vector<TBox>{Failed("il testo dei dialoghi contiene più di 2602 terminatori: il "
                                                        "2603° è a 0x117DD3; in tutto sono 2603, l'ultimo a "
                                                        "0x117DD3.")});
    EXPECT_EQ(ReadFile(small), tooMany.bytes);
    EXPECT_TRUE(kit.BarMoves.empty());

    // The text moved into free space and its slots rebuilt there: the button
    // would point them back at the old text, and says so instead.
    GameImage moved = GameImage::WithTerminators(2602, 14).MovedTo(0x1A0000, 0x1C0000);
    for (std::size_t n = 0; n < slotdata::kSlotWords.size(); ++n)
        PutWord(moved.bytes, static_cast<std::size_t>(slotdata::kSlotWords[n]),
                0x081A0000u + static_cast<std::uint32_t>(0x10 * n));
    WriteFile(small, moved.bytes);
    kit.Answers = {small};
    Form().Click(TControlId::Button1);
    EXPECT_EQ(kit.TakeBoxes(),
              std::vector<TBox>{Failed("1773 delle 1773 parole puntatore dei dialoghi portano fuori dal testo al suo "
                                       "posto (0x101237-0x117DD3), tra 0x1A0000 e 0x1A6EC0: il testo dei dialoghi "
                                       "sembra spostato lì, e ripuntarlo al suo posto rimanderebbe il gioco al testo "
                                       "vecchio. Per ripuntare il testo spostato: korvath-cli dialogue ROM --testo "
                                       "INIZIO FINE, con il primo e l'ultimo byte del testo spostato.")});
    EXPECT_EQ(ReadFile(small), moved.bytes);
    EXPECT_TRUE(kit.BarMoves.empty());
    EXPECT_EQ(Form().ProgressBar1->Position, 9);
}

TEST_F(FormTest, BarSteps)
{
    const struct {
        int from, step, to;
    } cases[] = {{0, 1, 1}, {2601, 1, 2602}, {2602, 1, 0}, {2600, 5, 0}, {3, -1, 2}, {0, -1, 0}};
    TProgressBar& bar = *Form().ProgressBar1;
    for (const auto& c : cases) {
        bar.Position = c.from;
        bar.Step = c.step;
        bar.StepIt();
        EXPECT_EQ(bar.Position, c.to) << c.from << " + " << c.step;
        EXPECT_EQ(kit.Window->BarPosition, c.to);
    }
}

// A run whose old bytes cannot be put back says the file may be damaged; the
// next click deals with what the journal proves: a part-written region is put
// back, and that is said; a region that was never written is simply rebuilt.
TEST_F(FormTest, DamagedFileIsSaidAndRepairedByTheNextClick)
{
    // A range whose region takes two write pieces (0x50000 words).
    const std::string rangeRom = dir.File("range.bin");
    Bytes rangeImage(0x300000, 0x41);
    std::fill(rangeImage.begin() + 0x10, rangeImage.begin() + 0x10 + 0x50000, 0);
    std::fill(rangeImage.begin() + 0x100000, rangeImage.begin() + 0x100000 + 4 * 0x50000, 0xFF);
    SetFields("0x10", "0x5000F", "0x100000");
    const std::string dialogueRom = dir.File("rom.gba");
    const GameImage game = GameImage::WithTerminators(300, 4);
    const struct {
        TControlId button;
        std::string path;
        Bytes image;
        std::vector<TBox> success; // what a good run shows at its end
        int failingWrite;          // the first of the ROM's writes that fails
        bool torn;                 // whether the damaged file is part-written
    } cases[] = {
        {TControlId::Button3, rangeRom, rangeImage, {kSucceeded}, 2, true},
        {TControlId::Button1, dialogueRom, game.bytes, {}, 1, false},
    };
    const TBox undone = Warning(msg::kInterruptedRunUndone);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        WriteFile(c.path, c.image);
        kit.Answers = {c.path};
        Form().Click(c.button);
        EXPECT_EQ(kit.TakeBoxes(), c.success);
        const Bytes rebuilt = ReadFile(c.path);
        EXPECT_NE(rebuilt, c.image);
        WriteFile(c.path, c.image);

        // That write and every write after it, putting back included, fail.
        {
            const StepWatch failing = StepWatch::FailFrom({TStep::RomWrite}, c.failingWrite);
            kit.Answers = {c.path};
            Form().Click(c.button);
        }
        // The reason names the journal that keeps the old bytes.
        const std::vector<TBox> boxes = kit.TakeBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        const std::string reason = "errore di scrittura del file: errore di lettura o scrittura sul disco; ATTENZIONE: "
                                   "non è stato possibile rimettere i byte originali";
        EXPECT_EQ(boxes[0].Text.rfind(std::string(msg::kRebuildFailed) + "\n" + reason, 0), 0u) << boxes[0].Text;
        EXPECT_NE(boxes[0].Text.find(StateFolder().string()), std::string::npos) << boxes[0].Text;
        // The reason says it, once: the file may be damaged, and the journal keeps a copy.
        const std::string& text = boxes[0].Text;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
        EXPECT_NE(text.find("il file potrebbe essere danneggiato"), std::string::npos) << text;
        EXPECT_EQ(text.find("potrebbe essere danneggiato", text.find("potrebbe essere danneggiato") + 1),
                  std::string::npos)
            << text;
        EXPECT_EQ(text.find("una copia dei byte"), text.rfind("una copia dei byte")) << text;
        const Bytes left = ReadFile(c.path);
        EXPECT_EQ(left != c.image && left != rebuilt, c.torn);

        const int position = Form().ProgressBar1->Position;
        kit.Answers = {c.path};
        Form().Click(c.button);
        std::vector<TBox> expected;
        if (c.torn)
            expected.push_back(undone);
        expected.insert(expected.end(), c.success.begin(), c.success.end());
        EXPECT_EQ(kit.TakeBoxes(), expected);
        EXPECT_EQ(ReadFile(c.path), rebuilt);
        if (c.button == TControlId::Button1) {
            EXPECT_EQ(Form().ProgressBar1->Position, position + static_cast<int>(game.targets.size()));
        }
    }
    EXPECT_TRUE(std::filesystem::is_empty(StateFolder()));
}

// A journal that does not fit the file as it is now (the file was replaced
// after a cut run) is set aside, the user is told where, and the run goes on.
TEST_F(FormTest, AJournalThatDoesNotFitIsSetAsideAndSaid)
{
    const std::string rom = dir.File("range.bin");
    const std::set<std::filesystem::path> before = StateFiles();
    const Bytes image = CutRangeRun(rom);
    Bytes other = image;
    other[0x101] = 0;
    Overwrite(rom, other);

    kit.Answers = {rom};
    Form().Click(TControlId::Button3);
    const std::vector<TBox> boxes = kit.TakeBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].Caption, "Attenzione!");
    // Without a birth time nothing proves the journal this file's: it is
    // kept where it is, and said so.
    const bool birth = KeepsBirth(rom);
    EXPECT_EQ(boxes[0].Text.rfind(birth ? "Il diario di un ripuntamento interrotto non corrisponde"
                                        : "Nella cartella di Korvath c'è il diario di un ripuntamento interrotto",
                                  0),
              0u)
        << boxes[0].Text;
    // The folder with the system's own separators (backslashes on Windows).
    EXPECT_NE(boxes[0].Text.find(StateFolder().string()), std::string::npos) << boxes[0].Text;
    EXPECT_EQ(boxes[1], kSucceeded);
    // Rebuilt for the text as it is: one more string end.
    EXPECT_EQ(GetWord(ReadFile(rom), 0x800 + 4 * 17), 0x08000102u);
    if (!birth) {
        EXPECT_NE(boxes[0].Text.find("non si può dimostrare che sia questo file"), std::string::npos) << boxes[0].Text;
        // This suite shares its state folder: the kept journal goes, so that
        // no later test meets it.
        for (const std::filesystem::path& file : StateFiles())
            if (!before.contains(file))
                std::filesystem::remove(file);
    }
}

// Another file put at the path of a file whose run was cut: the window says
// that a journal of another file is there, leaves it, and rebuilds the new
// file; the cut file, put back, is recovered by it.
TEST_F(FormTest, AnotherFilesJournalAtThePathIsMentionedAndLeftAlone)
{
    const std::string rom = dir.File("range.bin");
    const std::string kept = dir.File("kept.bin");
    // What other tests of this process left in the state folder.
    const auto stateFiles = [] {
        std::set<std::string> names;
        if (std::filesystem::is_directory(StateFolder()))
            for (const auto& entry : std::filesystem::directory_iterator(StateFolder()))
                names.insert(entry.path().filename().string());
        return names;
    };
    const std::set<std::string> before = stateFiles();
    const Bytes image = CutRangeRun(rom);
    const Bytes torn = ReadFile(rom);
    std::filesystem::rename(NativePath(rom), NativePath(kept));
    WriteFile(rom, image);

    kit.Answers = {rom};
    Form().Click(TControlId::Button3);
    std::vector<TBox> boxes = kit.TakeBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].Caption, "Attenzione!");
    EXPECT_EQ(boxes[0].Text.rfind("Nella cartella di Korvath c'è il diario di un ripuntamento interrotto (\"", 0), 0u)
        << boxes[0].Text;
    EXPECT_NE(boxes[0].Text.find("di un altro file che si trovava in questo stesso percorso"), std::string::npos)
        << boxes[0].Text;
    EXPECT_EQ(boxes[1], kSucceeded);
    EXPECT_NE(ReadFile(rom), image);

    std::filesystem::remove(NativePath(rom));
    std::filesystem::rename(NativePath(kept), NativePath(rom));
    EXPECT_EQ(ReadFile(rom), torn);
    kit.Answers = {rom};
    Form().Click(TControlId::Button3);
    boxes = kit.TakeBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], Warning(msg::kInterruptedRunUndone));
    EXPECT_EQ(boxes[1], kSucceeded);
    EXPECT_EQ(stateFiles(), before);
}

// The new pointers were all written and put on disk before the close failed:
// the failure box says so.
TEST_F(FormTest, AFailedCloseAfterTheWriteSaysThePointersAreWritten)
{
    const std::string rom = dir.File("range.bin");
    Bytes image(0x1000, 0x41);
    image[0x10] = 0;
    std::fill(image.begin() + 0x800, image.end(), 0xFF); // free space for the table
    SetFields("0x0", "0x7FF", "0x800");
    WriteFile(rom, image);
    {
        const StepWatch failing({TStep::RomClose}, 1, 1, kIoError);
        kit.Answers = {rom};
        Form().Click(TControlId::Button3);
    }
    // One sentence: what the close said, and that the pointers were on disk.
    EXPECT_EQ(kit.TakeBoxes(),
              std::vector<TBox>{Failed("La chiusura del file ha segnalato un errore (errore nella chiusura del file: "
                                       "errore di lettura o scrittura sul disco), ma i nuovi puntatori erano già "
                                       "stati scritti e salvati sul disco.")});
    EXPECT_EQ(GetWord(ReadFile(rom), 0x800), 0x08000011u);
}

// Every refusal and failure says why on the box's second line, in the words
// the command line uses; the file is left as it was.
TEST_F(FormTest, TheFailureBoxSaysWhy)
{
    const std::string readOnly = dir.File("readonly.bin");
    const std::string shortRom = dir.File("short.gba");
    Bytes image(0x100, 0x41);
    image[0x12] = 0;
    WriteFile(readOnly, image);
    MakeReadOnly(readOnly);
    WriteFile(shortRom, image);
    const struct {
        const char* name;
        TControlId button;
        std::string path;
        std::string it, ft, dp;
        std::string reason;
    } cases[] = {
        {"a read-only file", TControlId::Button3, readOnly, "0x10", "0x1F", "0x80",
         "impossibile aprire \"" + readOnly + "\": il file è di sola lettura."},
        {"a file too short for the dialogue", TControlId::Button1, shortRom, "0x", "0x", "0x",
         "l'immagine è troppo corta: 0x100 byte, ma il testo dei dialoghi e i suoi puntatori arrivano fino a " +
             HexOffset(kPointerAreaEnd - 1) + "."},
        {"pointers beyond the file", TControlId::Button3, shortRom, "0x10", "0x1F", "0x200",
         "il puntatore 1 andrebbe a 0x200, fuori dal file (lungo 0x100 byte)."},
        {"a start typed as 0x80000000", TControlId::Button3, shortRom, "0x80000000", "0x1F", "0x80",
         "l'inizio del testo 0x80000000 è oltre l'ultima posizione a 32 bit (0x7FFFFFFF)."},
    };
    for (const auto& c : cases) {
        SetFields(c.it, c.ft, c.dp);
        kit.Answers = {c.path};
        Form().Click(c.button);
        EXPECT_EQ(kit.TakeBoxes(), std::vector<TBox>{Failed(c.reason)}) << c.name;
        EXPECT_EQ(ReadFile(c.path), image) << c.name;
    }
}

// Putting a cut run's old bytes back fails: its reason does not say that the
// file may be damaged, so the box says it after the reason, once.
TEST_F(FormTest, ARecoveryThatCouldNotPutTheBytesBackSaysTheFileMayBeDamaged)
{
    const std::string rom = dir.File("range.bin");
    CutRangeRun(rom);
    const Bytes torn = ReadFile(rom);
    {
        const StepWatch failing = StepWatch::FailFrom({TStep::RomWrite}, 1);
        kit.Answers = {rom};
        Form().Click(TControlId::Button3);
    }
    const std::vector<TBox> boxes = kit.TakeBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    const std::string start =
        std::string(msg::kRebuildFailed) + "\nimpossibile rimettere i byte di prima di un ripuntamento interrotto (";
    EXPECT_EQ(boxes[0].Text.rfind(start, 0), 0u) << boxes[0].Text;
    EXPECT_EQ(boxes[0].Text.substr(boxes[0].Text.rfind('\n') + 1), msg::kFileMayBeDamaged) << boxes[0].Text;
    EXPECT_EQ(std::count(boxes[0].Text.begin(), boxes[0].Text.end(), '\n'), 2) << boxes[0].Text;
    EXPECT_EQ(ReadFile(rom), torn);
}

// A cut run's old bytes were put back, but its journal could not be removed:
// the box says this run wrote nothing of its own and that old bytes were
// written, as the command line does (its exit code 6).
TEST_F(FormTest, ARecoveryThatCouldNotRemoveTheJournalSaysWhatItWrote)
{
    const std::string rom = dir.File("range.bin");
    const std::set<std::filesystem::path> before = StateFiles();
    const Bytes image = CutRangeRun(rom);
    ASSERT_NE(ReadFile(rom), image);
    {
        const StepWatch failing({TStep::JournalRemove}, 1, 1);
        kit.Answers = {rom};
        Form().Click(TControlId::Button3);
    }
    const std::vector<TBox> boxes = kit.TakeBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Caption, "Attenzione!");
    const std::string start = std::string(msg::kRebuildFailed) +
                              "\ni byte di prima di un ripuntamento interrotto sono stati rimessi al loro posto, ma "
                              "impossibile cancellare il diario delle modifiche";
    EXPECT_EQ(boxes[0].Text.rfind(start, 0), 0u) << boxes[0].Text;
    EXPECT_EQ(boxes[0].Text.substr(boxes[0].Text.rfind('\n') + 1),
              msg::RecoveredBeforeFailure(msg::TOperation::Rebuild))
        << boxes[0].Text;
    EXPECT_EQ(ReadFile(rom), image);

    // The next click finds the old bytes in place and rebuilds. Without a
    // birth time nothing proves the journal this file's: it stays, and is said.
    kit.Answers = {rom};
    Form().Click(TControlId::Button3);
    const std::vector<TBox> next = kit.TakeBoxes();
    EXPECT_EQ(GetWord(ReadFile(rom), 0x800), 0x08000001u);
    if (KeepsBirth(rom)) {
        EXPECT_EQ(next, std::vector<TBox>{kSucceeded});
        EXPECT_EQ(StateFiles(), before);
    } else {
        ASSERT_EQ(next.size(), 2u);
        EXPECT_NE(next[0].Text.find("non si può dimostrare che sia questo file"), std::string::npos) << next[0].Text;
        EXPECT_EQ(next[1], kSucceeded);
        for (const std::filesystem::path& file : StateFiles())
            if (!before.contains(file))
                std::filesystem::remove(file);
    }
}

TEST_F(FormTest, LongRunsAreCutInTheMiddle)
{
    const std::string digits(400, '7');
    const struct {
        const char* name;
        std::string text;
        std::size_t longest;
        std::string shown;
    } cases[] = {
        {"short runs stay", "uno due\ntre", 3, "uno due\ntre"},
        {"a run as long as allowed stays", "abcdef", 6, "abcdef"},
        {"one more is cut", "abcdefg", 6, "ab\u2026fg (7 caratteri)"},
        {"only the long run, the rest kept", "x 0123456789 y\nz", 9, "x 012\u2026789 (10 caratteri) y\nz"},
        {"characters, not bytes", "èèèèèèè", 6, "èè\u2026èè (7 caratteri)"},
        // Quotes and punctuation around a value are neither counted nor cut.
        {"a quoted value of 400 digits", "'0x" + digits + "' is", 300,
         "'0x" + digits.substr(0, 98) + "\u2026" + digits.substr(0, 100) + "' (402 caratteri) is"},
        {"a value at the end of a sentence", "(" + digits + ").", 300,
         "(" + digits.substr(0, 100) + "\u2026" + digits.substr(0, 100) + "). (400 caratteri)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShortenLongRuns(c.text, c.longest), c.shown) << c.name;
}

// A value of thousands of characters typed in a field: every box the click
// shows keeps it to a few lines, with its length.
TEST_F(FormTest, AVeryLongValueIsShownCut)
{
    const std::string value = "0x" + std::string(3000, '1');
    SetFields(value, "0x1F", "0x80");
    Form().Click(TControlId::Button3);
    const std::string cut = "'0x" + std::string(98, '1') + "\u2026" + std::string(100, '1') + "' (3002 caratteri)";
    EXPECT_EQ(kit.TakeBoxes(), std::vector<TBox>{Stop(cut + " is not a valid integer value.")});

    // A long file name in the failure box's reason.
    const std::string missing = dir.File(std::string(400, 'a') + ".bin");
    SetFields("0x10", "0x1F", "0x80");
    kit.Answers = {missing};
    Form().Click(TControlId::Button3);
    const std::vector<TBox> boxes = kit.TakeBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_LT(boxes[0].Text.size(), 400u) << boxes[0].Text;
    EXPECT_NE(boxes[0].Text.find("\u2026aaaa"), std::string::npos) << boxes[0].Text;
    EXPECT_NE(boxes[0].Text.find(" caratteri)"), std::string::npos) << boxes[0].Text;
}

TEST_F(FormTest, ExceptionDisplayFullStopRule)
{
    const struct {
        std::string message, shown;
    } cases[] = {
        {"Qualcosa non va", "Qualcosa non va."},
        {"Fatto!", "Fatto!"},
        {"Fine.", "Fine."},
        {"Valore 7", "Valore 7."},
        {"a,", "a,"}, // the comma sorts before the stop
        {"a ", "a "},
        {"a-", "a-"},
        {"a/", "a/."}, // the slash sorts after it
        {"", ""},
        {"Errore è", "Errore è."},
    };
    for (const auto& c : cases) {
        TForm1::Guarded([&c] { throw Exception(c.message); });
        EXPECT_EQ(kit.TakeBoxes(), std::vector<TBox>{Stop(c.shown)}) << c.message;
    }
    // The caption is the title as it stands.
    app.Title = "Altro";
    TForm1::Guarded([] { throw EConvertError("x"); });
    EXPECT_EQ(kit.TakeBoxes(), (std::vector<TBox>{{"x.", "Altro", TBoxIcon::Stop}}));
}

TEST_F(FormTest, AnythingElseEscapingAHandlerShowsAnEmptyBox)
{
    TForm1::Guarded([] { throw 42; });
    TForm1::Guarded([] { throw std::runtime_error("not an Exception"); });
    EXPECT_EQ(kit.TakeBoxes(), (std::vector<TBox>{Stop(""), Stop("")}));
}

TEST_F(FormTest, ConverterErrorsUseTheirOwnBox)
{
    EXPECT_EQ(Form().HexConv1->StringDecode(""), std::string());
    EXPECT_EQ(kit.TakeBoxes(), (std::vector<TBox>{{"Input AnsiString Empty", "Error", TBoxIcon::Stop}}));
}

TEST(FormStartup, Guard)
{
    TFakeToolkit kit;
    TApplication app(kit);
    EXPECT_EQ(RunKorvath(app, [](TApplication&) { throw std::runtime_error("not an Exception"); }), 0);
    EXPECT_EQ(kit.TakeBoxes(), std::vector<TBox>{Stop("")});
    EXPECT_EQ(RunKorvath(app, [](TApplication&) { throw Exception("Avvio non riuscito"); }), 0);
    EXPECT_EQ(kit.TakeBoxes(), std::vector<TBox>{Stop("Avvio non riuscito.")});
    EXPECT_EQ(kit.Loops, 0);

    // Escaping the event loop is the same.
    kit.OnRun = [] { throw Exception("Ciclo interrotto"); };
    EXPECT_EQ(RunKorvath(app, CreateMainForm), 0);
    EXPECT_EQ(kit.TakeBoxes(), std::vector<TBox>{Stop("Ciclo interrotto.")});
    EXPECT_EQ(Form1, nullptr);

    // A normal start: the title, the form shown before the loop runs, and
    // the form gone once it ends.
    bool shownInLoop = false;
    kit.OnRun = [&kit, &shownInLoop] { shownInLoop = Form1 != nullptr && kit.Window->Shown; };
    app.Title.clear();
    EXPECT_EQ(RunKorvath(app, CreateMainForm), 0);
    EXPECT_TRUE(kit.TakeBoxes().empty());
    EXPECT_TRUE(shownInLoop);
    EXPECT_EQ(kit.Loops, 2);
    EXPECT_EQ(app.Title, "Korvath");
    EXPECT_EQ(Application, &app);
    EXPECT_EQ(Form1, nullptr);
    EXPECT_EQ(app.MainForm(), nullptr);
}

} // namespace
