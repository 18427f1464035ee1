/*
 * Exercises the dialogue and range pointer rebuilds end to end on ROM images written to a
 * temporary directory. A test builds an image in memory, writes it, lets a helper open it, plan
 * and commit, then compares the bytes on disk with an expected image worked out separately.
 * Refused input has to throw an ERomError with the right reason and leave the file as it was.
 * Later tests look at plans alone, at runs cut half-way and recovered, and at writes made to fail.
 * Planning and committing share one open TRomFile, and the file is read back for comparison once
 * that is closed.
 */
#include "CutRun.h"
#include "Exception.h"
#include "FileSystem.h"
#include "Fingerprint.h"
#include "GameImage.h"
#include "Journal.h"
#include "LiteralRange.h"
#include "PointerSlots.h"
#include "Rebuild.h"
#include "RomFile.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>

using namespace korvath;
using namespace korvath::test;

namespace {

// Runs a whole rebuild the way the front ends do: open, plan, commit, close.
TRebuildPlan RunDialogue(const std::string& path, bool force = false, int* steps = nullptr,
                         TTextRange text = kDialogueText)
{
    TRomFile rom;
    rom.Open(path);
    // The callback is handed over even when steps is null, so the check has to be inside it. Tests
    // expect one call for each terminator found, 2602 for a full image.
    TRebuildPlan plan = PlanDialogue(
        rom, force,
        [steps]() {
            if (steps != nullptr)
                ++*steps;
        },
        TDetail::Words, text);
    // Committing is not conditional on there being changes: a plan whose After is empty goes
    // through here too and leaves the file's bytes as they are.
    CommitPlan(rom, plan);
    rom.Close();
    return plan;
}

// The scan as the range rebuild makes it, wherever the pointers go: the
// table guard has tests of its own.
TRebuildPlan RunRange(const std::string& path, std::int32_t first, std::int32_t last, std::int32_t pointers)
{
    TRomFile rom;
    rom.Open(path);
    TRebuildPlan plan = PlanRange(rom, first, last, pointers, TDetail::Words, TGuard::Force);
    CommitPlan(rom, plan);
    rom.Close();
    return plan;
}

// The image after a dialogue rebuild: every word of slot n holds the pointer
// to the n-th terminator's target; nothing else changes.
Bytes ExpectedDialogue(const GameImage& image)
{
    // Starts from a copy of the input, so any byte outside the filled slots must come out
    // unchanged. Slots without a terminator keep their old words in the same way.
    Bytes expected = image.bytes;
    for (std::size_t n = 0; n < image.targets.size(); ++n) {
        // Terminator n belongs to slot n even when that slot's Count is 0: the inner loop then
        // writes nothing, but the terminator is still used up. A slot with several words gets the
        // same pointer in consecutive words. Target 0x101301, for example, is stored as
        // 0x08101301.
        const TPointerSlot slot = PointerSlots[static_cast<int>(n)];
        for (std::int32_t w = 0; w < slot.Count; ++w)
            PutWord(expected, static_cast<std::size_t>(slot.Location + 4 * w),
                    0x08000000u + static_cast<std::uint32_t>(image.targets[n]));
    }
    return expected;
}

class DialogueTest : public ::testing::Test {
protected:
    // dir has to stay declared before path, because members are initialised in declaration order
    // and path is built from dir. Each test gets a new fixture object, and so its own directory.
    TempDir dir;
    std::string path = dir.File("rom.gba");
};

TEST_F(DialogueTest, AllSlotsUsedByExactly2602Terminators)
{
    const GameImage image = GameImage::WithTerminators(2602, 1234);
    // The checks below rely on the last terminator sitting on the text's last offset, which tests
    // that the end of the range is inclusive. Stop here if the generated image does not have that.
    ASSERT_EQ(image.terminators.back(), kDialogueLast);
    WriteFile(path, image.bytes);

    int steps = 0;
    const TRebuildPlan plan = RunDialogue(path, false, &steps);
    EXPECT_EQ(plan.Terminators, 2602);
    EXPECT_EQ(steps, 2602);
    // 2602 terminators give only 1773 words, so at least 829 slots have a Count of 0. Counting
    // terminators and counting words are therefore two separate checks.
    EXPECT_EQ(plan.Words.size(), 1773u);
    EXPECT_EQ(plan.WordCount, 1773);
    const Bytes after = ReadFile(path);
    EXPECT_EQ(after, ExpectedDialogue(image));
    // The last terminator is a 07 on the last offset: its slot (2601) has no
    // words, so check the one before it by hand too.
    const std::int32_t lastWithWords = image.targets[2600];
    // 0x1199D0 is the last word of the pointer area, which ends at 0x1199D3.
    EXPECT_EQ(GetWord(after, 0x1199D0), 0x08000000u + static_cast<std::uint32_t>(lastWithWords));
    // ExpectedDialogue takes its offsets from PointerSlots, the table under test. If that table
    // wrongly claimed one of these words, the whole-image comparison would agree with the mistake,
    // so they are compared with the original image directly.
    for (const std::int32_t unused : slotdata::kUnusedWords)
        EXPECT_EQ(GetWord(after, static_cast<std::size_t>(unused)),
                  GetWord(image.bytes, static_cast<std::size_t>(unused)));

    // A second run finds everything up to date and writes nothing.
    const TRebuildPlan again = RunDialogue(path);
    EXPECT_EQ(again.ChangedCount, 0);
    EXPECT_TRUE(again.After.empty());
    EXPECT_EQ(ReadFile(path), after);
}

// At the game's own place, fewer terminators than slots is accepted without force. The same
// shortage in moved text is refused, as MovedTextRefusals checks.
TEST_F(DialogueTest, FewerTerminatorsLeaveLaterSlotsUntouched)
{
    const GameImage image = GameImage::WithTerminators(900, 99);
    WriteFile(path, image.bytes);
    int steps = 0;
    const TRebuildPlan plan = RunDialogue(path, false, &steps);
    EXPECT_EQ(plan.Terminators, 900);
    EXPECT_EQ(steps, 900);
    EXPECT_EQ(ReadFile(path), ExpectedDialogue(image));
}

TEST_F(DialogueTest, HandPlacedTerminators)
{
    // Terminate has to be called in rising offset order here, because ExpectedDialogue pairs the
    // n-th recorded target with slot n while the scan numbers terminators by offset.
    GameImage image = GameImage::Blank();
    image.Terminate(0x101300, 0x00); // slot 0: count 1 at 0x117DD4
    image.Terminate(0x101400, 0x07); // slot 1: count 0, uses up the 07
    image.Terminate(0x101401, 0x00); // slot 2: the 00 right after the 07
    image.Terminate(0x101500, 0x09); // slot 3
    // Other low bytes (control codes, the 08 of a pointer) are text here.
    for (const std::uint8_t code : {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x08, 0x0A, 0xFF})
        image.bytes[static_cast<std::size_t>(0x101600 + code)] = code;
    WriteFile(path, image.bytes);
    RunDialogue(path);
    const Bytes after = ReadFile(path);
    // Literal offsets and values, independent of the slot table: a 00 or 09 points to the byte
    // after it, so 0x101300 gives 0x08101301. Slot 1 has no words, which is why slot 2's word
    // follows slot 0's directly.
    EXPECT_EQ(GetWord(after, 0x117DD4), 0x08101301u);
    EXPECT_EQ(GetWord(after, 0x117DD8), 0x08101402u); // 07's offset + 2, from the 00's own offset + 1
    EXPECT_EQ(GetWord(after, 0x117DDC), 0x08101501u);
    EXPECT_EQ(after, ExpectedDialogue(image));
}

// Each reason is looked up as a part of the message, so the wording around it may change but the
// quoted text may not.
TEST_F(DialogueTest, Refusals)
{
    struct Case {
        const char* name;
        std::function<Bytes()> make;
        const char* reason;
    };
    const Case cases[] = {
        {"2603 terminators", [] { return GameImage::WithTerminators(2603, 5).bytes; }, "più di 2602"},
        {"short image",
         [] {
             Bytes b = GameImage::WithTerminators(10, 5).bytes;
             // One byte less than the end of the pointer area, the longest image that is still too
             // short.
             b.resize(kPointerAreaEnd - 1);
             return b;
         },
         "troppo corta"},
        {"empty file", [] { return Bytes{}; }, "troppo corta"},
        {"wrong image",
         [] {
             Bytes b = GameImage::WithTerminators(10, 5).bytes;
             // Words are little-endian, so offset + 3 is the top byte, the one that holds 08 or 09
             // in a cartridge pointer. Clearing it leaves a value below 0x08000000.
             b[0x119000 - 4 + 3] = 0x00; // slot word 0x118FFC
             return b;
         },
         "non contiene un puntatore ROM"},
    };
    for (const Case& c : cases) {
        const Bytes before = c.make();
        WriteFile(path, before);
        // A plain try block instead of EXPECT_THROW, because the message is examined as well as
        // the type. Reaching ADD_FAILURE means that nothing was thrown.
        try {
            RunDialogue(path);
            ADD_FAILURE() << c.name << ": not refused";
        } catch (const ERomError& error) {
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << c.name << ": " << error.what();
        }
        EXPECT_EQ(ReadFile(path), before) << c.name;
    }
}

TEST_F(DialogueTest, ForceRebuildsAnImageWhosePointerAreaWasOverwritten)
{
    GameImage image = GameImage::WithTerminators(300, 8);
    // w steps through single bytes here, not words, so the whole area becomes FF.
    for (std::int32_t w = kPointerAreaFirst; w < kPointerAreaEnd; ++w)
        image.bytes[static_cast<std::size_t>(w)] = 0xFF;
    WriteFile(path, image.bytes);
    EXPECT_THROW(RunDialogue(path), EWrongImage);
    EXPECT_EQ(ReadFile(path), image.bytes);
    // With only 300 terminators, the words of later slots stay FF even after a forced run.
    // ExpectedDialogue allows for this because it starts from the overwritten image.
    RunDialogue(path, true);
    EXPECT_EQ(ReadFile(path), ExpectedDialogue(image));
}

// Where GameImage's text lies, and its length.
constexpr std::int32_t kTextLength = kDialogueLast - kDialogueFirst + 1;

// Moved text with fewer string ends than slots is refused unless forced:
// the tests of how text is scanned force it.
enum class TFewer { Refused, Forced };

// Plans without committing, through a read-only file, and returns a plan that callers go on using
// after the file object is gone. TFewer::Forced becomes the general force flag, which also lets an
// overwritten pointer area through.
TRebuildPlan PlanOnly(const std::string& path, TTextRange text = kDialogueText, TFewer fewer = TFewer::Refused)
{
    TRomFile rom;
    rom.Open(path, TRomFile::Access::ReadOnly);
    return PlanDialogue(rom, fewer == TFewer::Forced, {}, TDetail::Words, text);
}

TEST_F(DialogueTest, TheGameTextsOwnPlaceIsScannedWithItsPointerArea)
{
    const GameImage image = GameImage::WithTerminators(1500, 31);
    WriteFile(path, image.bytes);
    const TRebuildPlan byDefault = PlanOnly(path);
    const TRebuildPlan named = PlanOnly(path, {kDialogueFirst, kDialogueLast});
    // Naming the game's own range explicitly must be treated just like leaving it out. In both
    // cases the scan and its fingerprint run on to the end of the pointer area, while the
    // terminators counted are still the 1500 of the text.
    for (const TRebuildPlan* plan : {&byDefault, &named}) {
        EXPECT_EQ(plan->ScanStart, kDialogueFirst);
        EXPECT_EQ(plan->ScanLength, kPointerAreaEnd - kDialogueFirst);
        EXPECT_EQ(plan->ScanFingerprint,
                  FingerprintOf(image.bytes.data() + kDialogueFirst, kPointerAreaEnd - kDialogueFirst));
        EXPECT_EQ(plan->Terminators, 1500);
    }
    EXPECT_EQ(named.After, byDefault.After);

    // Text bytes before it taken in too: the same ends, but the scan is of
    // the text alone, although the area follows it.
    const TRebuildPlan longer = PlanOnly(path, {0x100000, kDialogueLast}, TFewer::Forced);
    EXPECT_EQ(longer.ScanStart, 0x100000);
    EXPECT_EQ(longer.ScanLength, kDialogueLast + 1 - 0x100000);
    EXPECT_EQ(longer.ScanFingerprint, FingerprintOf(image.bytes.data() + 0x100000, kDialogueLast + 1 - 0x100000));
    // The extra leading bytes hold no terminators, so numbering and targets are the same, and so
    // are the planned bytes.
    EXPECT_EQ(longer.After, byDefault.After);
}

TEST_F(DialogueTest, MovedTextGetsTheFixedPlacesPointersMovedAlongWithIt)
{
    const GameImage image = GameImage::WithTerminators(2602, 4242);
    WriteFile(path, image.bytes);
    // The plan at the original place is the reference. Each move below must give the same words at
    // the same offsets, with only the pointer values shifted.
    const TRebuildPlan fixed = PlanOnly(path);
    ASSERT_EQ(fixed.Terminators, 2602);

    struct Move {
        const char* name;
        std::int32_t to;
        std::size_t size;
    };
    // Each move gives the new start and the size of the resulting image. The one to the end of the
    // file puts the text's last byte on the file's last byte, and the one over its old place has
    // source and destination overlapping.
    const Move moves[] = {
        {"into padding past the game's data", 0x1A0000, 0x1C0000},
        {"to 12 MiB in an enlarged image", 0xC00000, 0xC20000},
        {"before its old place", 0x0E0000, kGameImageSize},
        {"over part of its old place", kDialogueFirst - 0x123, kGameImageSize},
        {"to the end of the file", 0x1C0000 - kTextLength, 0x1C0000},
        {"to an odd offset", 0x13FFFD, 0x1C0000},
    };
    for (const Move& m : moves) {
        SCOPED_TRACE(m.name);
        const GameImage moved = image.MovedTo(m.to, m.size);
        WriteFile(path, moved.bytes);
        int steps = 0;
        // The range's end is inclusive, hence the - 1. No force is needed, because all 2602 slots
        // have a terminator.
        const TRebuildPlan plan = RunDialogue(path, false, &steps, {m.to, m.to + kTextLength - 1});
        EXPECT_EQ(steps, 2602);
        EXPECT_EQ(plan.Terminators, fixed.Terminators);
        EXPECT_EQ(plan.WordCount, fixed.WordCount);
        ASSERT_EQ(plan.Words.size(), fixed.Words.size());
        // Unsigned on purpose of the arithmetic: a move backwards wraps, and adding it wraps back.
        // Moving by -0x123 gives 0xFFFFFEDD, and 0x08101301 plus that is 0x081011DE.
        const std::uint32_t move = static_cast<std::uint32_t>(m.to - kDialogueFirst);
        for (std::size_t i = 0; i < plan.Words.size(); ++i) {
            const TPlannedWord& word = plan.Words[i];
            const TPlannedWord& was = fixed.Words[i];
            ASSERT_EQ(word.Offset, was.Offset) << i;
            ASSERT_EQ(word.Slot, was.Slot) << i;
            // The pointer area itself does not move, so the old contents are the same in both
            // plans.
            ASSERT_EQ(word.Old, was.Old) << i;
            const std::uint32_t expected = GetWord(Bytes(was.New.begin(), was.New.end()), 0) + move;
            ASSERT_EQ(GetWord(Bytes(word.New.begin(), word.New.end()), 0), expected) << i;
        }
        EXPECT_EQ(plan.ScanStart, m.to);
        EXPECT_EQ(plan.ScanLength, kTextLength);
        EXPECT_EQ(plan.ScanFingerprint, FingerprintOf(moved.bytes.data() + m.to, kTextLength));
        EXPECT_EQ(ReadFile(path), ExpectedDialogue(moved));
    }
}

TEST_F(DialogueTest, TextLongerThanAPieceIsScannedAcrossThePiecesEdges)
{
    // 3 pieces and a bit at 0x200000, string ends on both sides of every
    // edge, and on the last byte.
    constexpr std::int32_t kFirst = 0x200000;
    constexpr auto kPiece = static_cast<std::int32_t>(kScanWindow);
    // The end is inclusive, so the text is three pieces plus 123 bytes and the last piece is a
    // partial one.
    constexpr std::int32_t kLast = kFirst + 3 * kPiece + 122;
    GameImage image = GameImage::Blank();
    // The added space is filled with 'T', which is not a terminator, so only the ends placed below
    // are counted.
    image.bytes.resize(kLast + 0x100, 'T');
    std::vector<std::pair<std::int32_t, std::uint8_t>> ends;
    // Four edges: the start of the text and the three starts of later pieces. At the first, the
    // two offsets before kFirst are dropped because they lie outside the text. The remainder by 3
    // mixes the three terminator bytes.
    for (std::int32_t edge = kFirst; edge < kLast; edge += kPiece)
        for (const std::int32_t at : {edge - 2, edge - 1, edge, edge + 1})
            if (at >= kFirst)
                ends.emplace_back(at, at % 3 == 0 ? 0x00 : at % 3 == 1 ? 0x07 : 0x09);
    // A fixed seed gives the same layout in each run. The offsets stay between kFirst + 8 and
    // kLast - 9, clear of both ends of the text.
    std::mt19937 random(5);
    for (int n = 0; n < 2000; ++n)
        ends.emplace_back(kFirst + 8 + static_cast<std::int32_t>(random() % (kLast - kFirst - 16)), 0x00);
    ends.emplace_back(kLast, 0x00);
    // Random offsets can repeat or hit an edge already listed. Sorting puts equal offsets
    // together, and unique keeps one of each, so ends.size() is the number of terminators really
    // present. The order also matters to Terminate, whose n-th target goes with slot n.
    std::sort(ends.begin(), ends.end());
    ends.erase(std::unique(ends.begin(), ends.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
               ends.end());
    for (const auto& [offset, byte] : ends)
        image.Terminate(offset, byte);
    WriteFile(path, image.bytes);

    // At most 2015 ends are left (14 at edges, 2000 random, one last), fewer than the 2602 slots,
    // so the run has to be forced.
    const TRebuildPlan plan = RunDialogue(path, true, nullptr, {kFirst, kLast});
    EXPECT_EQ(plan.Terminators, static_cast<int>(ends.size()));
    EXPECT_EQ(ReadFile(path), ExpectedDialogue(image));
}

TEST_F(DialogueTest, MovedTextOfOneByte)
{
    GameImage image = GameImage::Blank();
    image.bytes.resize(0x1C0000, 0xFF);
    image.Terminate(0x1A0000, 0x09);
    WriteFile(path, image.bytes);

    // A text byte: nothing to do, and the byte is all the scan.
    const TRebuildPlan none = RunDialogue(path, true, nullptr, {0x1A0001, 0x1A0001});
    EXPECT_EQ(none.Terminators, 0);
    EXPECT_EQ(none.ChangedCount, 0);
    EXPECT_TRUE(none.After.empty());
    EXPECT_EQ(none.ScanStart, 0x1A0001);
    EXPECT_EQ(none.ScanLength, 1);
    EXPECT_EQ(ReadFile(path), image.bytes);

    const TRebuildPlan one = RunDialogue(path, true, nullptr, {0x1A0000, 0x1A0000});
    EXPECT_EQ(one.Terminators, 1);
    EXPECT_EQ(one.ScanLength, 1);
    // The only terminator fills slot 0, the first word of the area. Its target, 0x1A0001, lies
    // outside the one-byte text, which is allowed.
    EXPECT_EQ(GetWord(ReadFile(path), kPointerAreaFirst), 0x081A0001u);
    EXPECT_EQ(ReadFile(path), ExpectedDialogue(image));
}

TEST_F(DialogueTest, MovedTextRefusals)
{
    const GameImage image = GameImage::WithTerminators(100, 3).MovedTo(0x1A0000, 0x1C0000);
    const TTextRange moved{0x1A0000, 0x1A0000 + kTextLength - 1};
    struct Case {
        const char* name;
        TTextRange text;
        std::function<Bytes()> make;
        const char* reason;
    };
    const auto same = [&image] { return image.bytes; };
    // Some cases break more than one rule, and the expected reason fixes which one is reported.
    // The overwritten image has only 100 ends as well, yet its damaged word is named. Offsets are
    // compared as unsigned: {INT32_MIN, -1} is a rising range from 0x80000000 to 0xFFFFFFFF, so it
    // fails for its end and not for being empty.
    const Case cases[] = {
        {"the area's first word",
         {0x100000, kPointerAreaFirst},
         same,
         "il testo dei dialoghi 0x100000-0x117DD4 si sovrappone ai puntatori dei dialoghi (0x117DD4-0x1199D3)"},
        {"the area's last byte",
         {kPointerAreaEnd - 1, 0x1A0000},
         same,
         "il testo dei dialoghi 0x1199D3-0x1A0000 si sovrappone ai puntatori dei dialoghi"},
        {"inside the area", {0x118000, 0x118003}, same, "si sovrappone ai puntatori dei dialoghi"},
        {"over the whole area", {0x100000, 0x1A0000}, same, "si sovrappone ai puntatori dei dialoghi"},
        {"start after end",
         {0x1A0010, 0x1A000F},
         same,
         "il testo dei dialoghi è vuoto: l'inizio 0x1A0010 viene dopo la fine 0x1A000F"},
        {"start after an end below the area", {0x1A0000, 0x100000}, same, "viene dopo la fine"},
        {"end at the file's length",
         {0x1A0000, 0x1C0000},
         same,
         "la fine del testo dei dialoghi 0x1C0000 è oltre la fine del file (lungo 0x1C0000 byte)"},
        // 0xFFFFFFFF as typed, not as -1.
        {"end 0xFFFFFFFF", {0x1A0000, -1}, same, "la fine del testo dei dialoghi 0xFFFFFFFF è oltre la fine del file"},
        {"start 0x80000000", {INT32_MIN, -1}, same, "0xFFFFFFFF è oltre la fine del file"},
        {"fewer string ends than slots", moved, same,
         "il testo dei dialoghi 0x1A0000-0x1B6B9C contiene 100 terminatori (l'ultimo a 0x1B6B9C), ma i posti dei "
         "dialoghi sono 2602"},
        {"2603 string ends", moved,
         [] { return GameImage::WithTerminators(2603, 3).MovedTo(0x1A0000, 0x1C0000).bytes; },
         "il testo dei dialoghi contiene più di 2602 terminatori"},
        {"pointer area overwritten", moved,
         [&image] {
             Bytes b = image.bytes;
             // Same damage as in Refusals: the top byte of the word at 0x118FFC is cleared, so it
             // no longer holds a cartridge pointer.
             b[0x118FFC + 3] = 0x00;
             return b;
         },
         "la parola a 0x118FFC non contiene un puntatore ROM"},
        {"too short for the pointer area",
         {0x80000, 0x80000 + kTextLength - 1},
         [&image] { return Bytes(image.bytes.begin(), image.bytes.begin() + kPointerAreaFirst); },
         "l'immagine è troppo corta: 0x117DD4 byte, ma i puntatori dei dialoghi arrivano fino a 0x1199D3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes before = c.make();
        WriteFile(path, before);
        try {
            RunDialogue(path, false, nullptr, c.text);
            ADD_FAILURE() << "not refused";
        } catch (const ERomError& error) {
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
        }
        EXPECT_EQ(ReadFile(path), before);
    }
    // Just clear of the area on either side: taken.
    WriteFile(path, image.bytes);
    // Both ranges touch the area without sharing a byte with it: one ends at 0x117DD3, the other
    // starts at 0x1199D4. Force is for the 100 or fewer ends only.
    EXPECT_NO_THROW(PlanOnly(path, {0x100000, kPointerAreaFirst - 1}, TFewer::Forced));
    EXPECT_NO_THROW(PlanOnly(path, {kPointerAreaEnd, 0x1A0000 + kTextLength - 1}, TFewer::Forced));

    // The overwritten area, forced: rebuilt from the moved text all the same.
    GameImage overwritten = image;
    overwritten.bytes[0x118FFC + 3] = 0x00;
    WriteFile(path, overwritten.bytes);
    RunDialogue(path, true, nullptr, moved);
    EXPECT_EQ(ReadFile(path), ExpectedDialogue(overwritten));
}

TEST_F(DialogueTest, MovedTextOnlyWherePointersReach)
{
    // 32 MiB, the cartridge's whole space: FF past the game's data.
    GameImage image = GameImage::Blank();
    image.bytes.resize(kMaxPointerTarget + 1, 0xFF);
    // These two ends fill slots 0 and 1, so that the third lands in slot 2. They sit just past the
    // pointer area, which the text may not overlap.
    image.Terminate(0x11A000, 0x00);
    image.Terminate(0x11A001, 0x00);
    // The last pointer (slot 2, its word at 0x117DD8) reaches 0x1FFFFFF, the
    // last byte a cartridge pointer reaches; 30 MiB of text scanned.
    image.Terminate(kMaxPointerTarget - 1, 0x00);
    WriteFile(path, image.bytes);
    const TRebuildPlan plan = RunDialogue(path, true, nullptr, {0x11A000, kMaxPointerTarget - 1});
    EXPECT_EQ(plan.Terminators, 3);
    EXPECT_EQ(GetWord(ReadFile(path), 0x117DD8), 0x09FFFFFFu);
    EXPECT_EQ(ReadFile(path), ExpectedDialogue(image));

    struct Case {
        const char* name;
        std::int32_t at; // the string end placed, if any
        std::uint8_t byte;
        std::int32_t last;     // of the text
        std::int64_t fileSize; // the image enlarged past 32 MiB (FF)
        const char* reason;
    };
    // A 00 points one byte on and a 07 two bytes on. At 0x1FFFFFE a 00 therefore still reaches
    // 0x1FFFFFF, while a 07 would need 0x2000000. The last case places no terminator at all: the
    // range itself going past 32 MiB is enough to be refused.
    const Case cases[] = {
        {"00 on the last byte", kMaxPointerTarget, 0x00, kMaxPointerTarget, kMaxPointerTarget + 1,
         "il testo a 0x2000000 è oltre lo spazio della cartuccia"},
        {"07 on the byte before", kMaxPointerTarget - 1, 0x07, kMaxPointerTarget - 1, kMaxPointerTarget + 1,
         "il testo a 0x2000000 è oltre lo spazio della cartuccia"},
        {"text past 32 MiB", -1, 0, kMaxPointerTarget + 8, kMaxPointerTarget + 0x11,
         "il testo a 0x2000000 è oltre lo spazio della cartuccia"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = image.bytes;
        // Removes the 00 that the first half placed, so a refusal can come only from what the case
        // sets up.
        bytes[kMaxPointerTarget - 1] = 'T';
        bytes.resize(static_cast<std::size_t>(c.fileSize), 0xFF);
        if (c.at >= 0)
            bytes[static_cast<std::size_t>(c.at)] = c.byte;
        WriteFile(path, bytes);
        try {
            // Starting at 0x1F00000 leaves out the two ends near 0x11A000. The few that remain
            // need force, or the shortage of ends could be reported instead.
            PlanOnly(path, {0x1F00000, c.last}, TFewer::Forced);
            ADD_FAILURE() << "not refused";
        } catch (const ERomError& error) {
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
        }
    }
}

TEST_F(DialogueTest, MovedTextIsWhatTheRunIsCheckedAndRecoveredAgainst)
{
    const GameImage image = GameImage::WithTerminators(2602, 9).MovedTo(0x1A0000, 0x1C0000);
    const TTextRange text{0x1A0000, 0x1A0000 + kTextLength - 1};
    // One planner for both the commit and the cut runs, so that they work from the same range. It
    // holds text by reference, which must outlive it.
    const auto planner = [&text](TRomFile& rom) { return PlanDialogue(rom, false, {}, TDetail::Summary, text); };
    const auto changeAt = [this](std::int64_t offset) {
        TRomFile rom;
        rom.Open(path);
        const std::uint8_t byte = 'Q';
        rom.WriteBytes(offset, &byte, 1);
        rom.Close();
    };

#ifndef _WIN32
    // Another program changes the moved text after the plan: nothing written.
    // (On Windows nobody can write the file while a run holds it.)
    WriteFile(path, image.bytes);
    {
        TRomFile rom;
        rom.Open(path);
        const TRebuildPlan plan = planner(rom);
        Bytes changed = image.bytes;
        // This byte is in the moved text and not in the pointer area. The words to be replaced
        // still hold what the plan read, so only the check of the scanned text can notice the
        // change.
        changed[0x1A0010] = 'Q';
        WriteFile(path, changed);
        try {
            CommitPlan(rom, plan);
            ADD_FAILURE() << "written";
        } catch (const ERomError& error) {
            // Compared whole and not as a part, so no other refusal can pass for this one.
            EXPECT_EQ(std::string(error.what()), kFileChanged);
        }
        rom.Close();
        EXPECT_EQ(ReadFile(path), changed);
    }
#endif

    // A run cut half-way is put back while the moved text is as it was...
    const auto half = [](std::size_t word) { return word % 2 == 0; };
    WriteFile(path, image.bytes);
    CutRun(path, planner, half);
    {
        TRomFile rom;
        rom.Open(path);
        EXPECT_EQ(RecoverInterruptedRun(rom).What, TLeftover::Restored);
        rom.Close();
    }
    EXPECT_EQ(ReadFile(path), image.bytes);
    // ...and set aside, untouched, once it changed: the run was not planned
    // from this file. (Without a birth time, nothing proves the journal this
    // file's: it is only kept.)
    CutRun(path, planner, half);
    // The very last byte of the range, which shows that the check on recovery covers the text to
    // its inclusive end.
    changeAt(0x1A0000 + kTextLength - 1);
    // Read after the change, because the file must keep both the half-written pointers and the
    // changed byte.
    const Bytes torn = ReadFile(path);
    const bool birth = KeepsBirth(path);
    {
        TRomFile rom;
        rom.Open(path);
        const TRecovery recovery = RecoverInterruptedRun(rom);
        if (birth) {
            EXPECT_EQ(recovery.What, TLeftover::SetAside);
        } else {
            EXPECT_EQ(recovery.What, TLeftover::None);
            // An ASSERT, since the next line indexes the first element.
            ASSERT_EQ(recovery.Others.size(), 1u);
            EXPECT_EQ(recovery.Others[0].Kind, TOtherJournal::TKind::Unproven);
        }
        rom.Close();
    }
    EXPECT_EQ(ReadFile(path), torn);
}

class RangeTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = dir.File("rom.bin");
};

// Here only 00 ends a string. Each one gives the next table word a pointer to the byte after it.
TEST_F(RangeTest, EdgeCases)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::int32_t, std::uint8_t>> bytes; // set in a 0x200 image of 0x41
        std::int32_t first, last, pointers;
        std::vector<std::pair<std::int32_t, std::uint32_t>> words; // expected pointer words
    };
    // The chain inside the block runs as follows: the 00 at 0x100 writes 0x08000101 at 0x104,
    // whose 00 at 0x106 writes 0x08000107 at 0x108, whose 00 at 0x10A writes 0x0800010B at 0x10C,
    // whose 00 at 0x10E writes 0x0800010F at 0x110. That word lies past the last offset, 0x10F, so
    // its own 00 is not scanned.
    const Case cases[] = {
        {"first equals last at a 00", {{0x10, 0}}, 0x10, 0x10, 0x100, {{0x100, 0x08000011}}},
        {"00 at the last offset points past the block", {{0x1F, 0}}, 0x10, 0x1F, 0x100, {{0x100, 0x08000020}}},
        {"two 00 in a row", {{0x12, 0}, {0x13, 0}}, 0x10, 0x1F, 0x100, {{0x100, 0x08000013}, {0x104, 0x08000014}}},
        {"no 00 writes nothing", {}, 0x10, 0x1F, 0x100, {}},
        {"string at the start gets no pointer", {{0x14, 0}}, 0x10, 0x1F, 0x100, {{0x100, 0x08000015}}},
        {"07 and 09 are text here", {{0x11, 7}, {0x12, 9}, {0x13, 0}}, 0x10, 0x1F, 0x100, {{0x100, 0x08000014}}},
        // The pointer 0x08000101 is written at 0x104 as 01 01 00 08: its 00 at
        // 0x106 is scanned later, and so on down the block.
        {"pointers written inside the block are scanned",
         {{0x100, 0}},
         0x100,
         0x10F,
         0x104,
         {{0x104, 0x08000101}, {0x108, 0x08000107}, {0x10C, 0x0800010B}, {0x110, 0x0800010F}}},
        {"pointers at the very end of the file", {{0x10, 0}}, 0x10, 0x10, 0x1FC, {{0x1FC, 0x08000011}}},
    };
    for (const Case& c : cases) {
        Bytes image(0x200, 0x41);
        for (const auto& [offset, value] : c.bytes)
            image[static_cast<std::size_t>(offset)] = value;
        WriteFile(path, image);
        const TRebuildPlan plan = RunRange(path, c.first, c.last, c.pointers);
        EXPECT_EQ(plan.Words.size(), c.words.size()) << c.name;
        Bytes expected = image;
        for (const auto& [offset, value] : c.words)
            PutWord(expected, static_cast<std::size_t>(offset), value);
        EXPECT_EQ(ReadFile(path), expected) << c.name;
        // LiteralRange is held to the same hand-written words. The random test below depends on
        // this, as it has no other source of expected results.
        EXPECT_EQ(LiteralRange(image, c.first, c.last, c.pointers), expected) << c.name;
    }
}

TEST_F(RangeTest, RefusalsWriteNothing)
{
    struct Case {
        const char* name;
        std::int32_t first, last, pointers;
        const char* reason;
    };
    // Pointers are numbered from 1 in the messages. With the table at 0x1FC the first word fits
    // and the second would go to 0x200, and even then the first must not be written.
    const Case cases[] = {
        // 0xFFFFFFFF and 0x80000000 typed: beyond every offset, not "negative".
        {"start 0xFFFFFFFF", -1, 0x10, 0x100,
         "l'inizio del testo 0xFFFFFFFF è oltre l'ultima posizione a 32 bit (0x7FFFFFFF)"},
        {"start with the top bit set", INT32_MIN, 0x10, 0x100,
         "l'inizio del testo 0x80000000 è oltre l'ultima posizione a 32 bit (0x7FFFFFFF)"},
        {"end with the top bit set", 0x10, INT32_MIN, 0x100,
         "la fine del testo 0x80000000 è oltre l'ultima posizione a 32 bit (0x7FFFFFFF)"},
        {"start after end", 0x20, 0x10, 0x100,
         "il blocco è vuoto: l'inizio del testo 0x20 viene dopo la fine 0x10 (forse Inizio Testo e Fine Testo sono "
         "scambiati)"},
        {"end past the file", 0x10, 0x200, 0x100, "oltre la fine del file"},
        {"end at the largest offset", 0x10, INT32_MAX, 0x100, "oltre la fine del file"},
        {"pointers 0xFFFFFFFC", 0x10, 0x1F, -4,
         "il puntatore 1 andrebbe a 0xFFFFFFFC, oltre l'ultima posizione a 32 bit (0x7FFFFFFF)"},
        // Two 00s: room for one word before the end.
        {"pointers running off the end", 0x10, 0x1F, 0x1FC,
         "il puntatore 2 andrebbe a 0x200, fuori dal file (lungo 0x200 byte)"},
        // The word starts inside the file, and its 4 bytes do not fit.
        {"a word across the end", 0x10, 0x1F, 0x1FF,
         "il puntatore 1 andrebbe a 0x1FF, ma i suoi 4 byte non entrano nel file (lungo 0x200 byte): l'ultimo "
         "puntatore intero può cominciare a 0x1FC"},
    };
    for (const Case& c : cases) {
        Bytes image(0x200, 0x41);
        image[0x12] = 0;
        image[0x13] = 0;
        WriteFile(path, image);
        try {
            RunRange(path, c.first, c.last, c.pointers);
            ADD_FAILURE() << c.name << ": not refused";
        } catch (const ERomError& error) {
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << c.name << ": " << error.what();
        }
        EXPECT_EQ(ReadFile(path), image) << c.name;
    }
}

TEST_F(RangeTest, TargetBeyondTheCartridgeSpaceIsRefused)
{
    // A sparse file just past 32 MiB: its zero bytes are terminators.
    {
        WriteFile(path, {});
        // The file has to reach past 32 MiB so that the last refusal comes from the pointer's
        // range and not from the end of the file.
        std::filesystem::resize_file(path, 0x2000010);
    }
    RunRange(path, 0x1FFFFFE, 0x1FFFFFE, 0x100); // target 0x1FFFFFF: the last reachable
    TRomFile rom;
    rom.Open(path);
    // 0x08000000 + 0x1FFFFFF is 0x09FFFFFF, stored with its low byte first.
    EXPECT_EQ(rom.ReadBytes(0x100, 4), (Bytes{0xFF, 0xFF, 0xFF, 0x09}));
    // One byte further on, the target would be 0x2000000. The file has that byte, but no cartridge
    // pointer reaches it.
    EXPECT_THROW(PlanRange(rom, 0x1FFFFFF, 0x1FFFFFF, 0x200, TDetail::Words, TGuard::Force), ERomError);
}

TEST_F(RangeTest, AgreesWithTheLiteralScanOnRandomBlocks)
{
    std::mt19937 random(2024);
    for (int round = 0; round < 400; ++round) {
        Bytes image(64);
        // About one byte in four is a terminator, so even short blocks have several, and the table
        // often falls inside the block being scanned.
        for (auto& b : image)
            b = random() % 4 == 0 ? 0 : static_cast<std::uint8_t>(random());
        // Gives -4 to 67 for a 64-byte image, so some offsets fall before the start or past the
        // end, and refusals are compared along with results.
        const auto pick = [&random] { return static_cast<std::int32_t>(random() % 72) - 4; };
        const std::int32_t first = pick(), last = pick(), pointers = pick();
        WriteFile(path, image);
        // An empty optional means that the block should be refused. Planner and model must then
        // agree on refusing as well as on the bytes written.
        const std::optional<Bytes> expected = LiteralRange(image, first, last, pointers);
        try {
            RunRange(path, first, last, pointers);
            ASSERT_TRUE(expected.has_value()) << first << " " << last << " " << pointers << ": should be refused";
            ASSERT_EQ(ReadFile(path), *expected) << first << " " << last << " " << pointers;
        } catch (const ERomError& error) {
            ASSERT_FALSE(expected.has_value()) << first << " " << last << " " << pointers << ": " << error.what();
            ASSERT_EQ(ReadFile(path), image);
        }
    }
}

// A table longer than the window its old words are read in (65,536 words):
// the region runs from the first word that changes to the last, wherever
// they lie, and holds what the file holds there.
TEST_F(RangeTest, TheRegionOfALongTableSpansOnlyTheWordsThatChange)
{
    // The text takes 600,000 bytes from offset 0 and ends below the table at 0x100000. 150,000
    // words fill two windows of 65,536 and part of a third.
    constexpr std::int32_t kStrings = 150000, kTable = 0x100000;
    Bytes image(kTable + 4 * kStrings + 16, 0x41);
    for (std::int32_t i = 0; i < kStrings; ++i) {
        // String i ends at 4i + 3, so its pointer goes to 4i + 4. The table is written correct
        // here, and each case then spoils only the words it lists.
        image[static_cast<std::size_t>(4 * i + 3)] = 0;
        PutWord(image, static_cast<std::size_t>(kTable + 4 * i), 0x08000000u + static_cast<std::uint32_t>(4 * i + 4));
    }
    struct Case {
        const char* name;
        std::vector<std::int32_t> stale; // words that hold another pointer
    };
    const Case cases[] = {
        {"none", {}},
        {"one in the second window", {70000}},
        {"the first and the last", {0, kStrings - 1}},
        {"across a window's edge", {65535, 65536}},
        {"in the second and third windows", {65600, 140000}},
        {"the last only", {kStrings - 1}},
    };
    for (const Case& c : cases) {
        Bytes stale = image;
        for (const std::int32_t word : c.stale)
            PutWord(stale, static_cast<std::size_t>(kTable + 4 * word),
                    0x08000000u + static_cast<std::uint32_t>(4 * word));
        WriteFile(path, stale);
        TRomFile rom;
        rom.Open(path);
        const TRebuildPlan plan = PlanRange(rom, 0, 4 * kStrings - 1, kTable, TDetail::Summary, TGuard::Force);
        rom.Close();
        EXPECT_EQ(plan.ChangedCount, static_cast<int>(c.stale.size())) << c.name;
        std::vector<std::int32_t> listed;
        // Turns offsets back into word numbers. The comparison with c.stale also requires them in
        // rising order.
        ForEachChangedWord(plan, [&](const TPlannedWord& w) { listed.push_back((w.Offset - kTable) / 4); });
        EXPECT_EQ(listed, c.stale) << c.name;
        // With nothing stale the region is empty, and front() and back() below need at least one
        // element.
        if (c.stale.empty()) {
            EXPECT_TRUE(plan.Before.empty() && plan.After.empty()) << c.name;
            continue;
        }
        const std::size_t start = static_cast<std::size_t>(kTable + 4 * c.stale.front());
        // One past the last changed word. For the first and last words the region is all 600,000
        // bytes, though only two words differ, so Before and After also hold the unchanged words
        // between them.
        const std::size_t end = static_cast<std::size_t>(kTable + 4 * c.stale.back() + 4);
        EXPECT_EQ(plan.RegionStart, static_cast<std::int64_t>(start)) << c.name;
        EXPECT_EQ(plan.Before, Bytes(stale.begin() + static_cast<std::ptrdiff_t>(start),
                                     stale.begin() + static_cast<std::ptrdiff_t>(end)))
            << c.name;
        EXPECT_EQ(plan.After, Bytes(image.begin() + static_cast<std::ptrdiff_t>(start),
                                    image.begin() + static_cast<std::ptrdiff_t>(end)))
            << c.name;
    }
}

// While it lives, the writes to the file at path go through in small pieces
// and the k-th write call fails.
class FailingWrites : public os::TFileSystemLayer {
public:
    // With failAt 0 no write fails, because the count is already 1 at the first call. That makes
    // the class a plain counter of writes.
    FailingWrites(std::string path, int failAt) : path_(std::move(path)), failAt_(failAt) {}
    int calls = 0;

    os::Handle OpenExisting(const std::string& fileName, os::Access access, os::FileIdentity& identity) override
    {
        // Remembers the handle only when the name matches path_ exactly. It has to exist before
        // the file is opened, or the writes would pass through uncounted.
        const os::Handle handle = Below().OpenExisting(fileName, access, identity);
        if (fileName == path_)
            file_ = handle;
        return handle;
    }
    std::size_t WriteAt(os::Handle handle, std::int64_t offset, const void* buffer, std::size_t count) override
    {
        if (handle != file_)
            return Below().WriteAt(handle, offset, buffer, count);
        // Only the k-th call throws, before writing any of its bytes. Later calls go through
        // again, which leaves the code under test able to put the old bytes back.
        if (++calls == failAt_)
            throw ERomError("scrittura simulata non riuscita");
        // Writes at most 64 bytes and returns how many were taken, so the caller has to go on with
        // the rest. This is how one large write becomes many points of failure.
        return Below().WriteAt(handle, offset, buffer, std::min<std::size_t>(count, 64));
    }

private:
    std::string path_;
    int failAt_;
    os::Handle file_ = os::kNoHandle;
};

TEST_F(DialogueTest, AWriteFailingPartWayLeavesTheFileAsItWas)
{
    const GameImage image = GameImage::WithTerminators(2602, 77);
    WriteFile(path, image.bytes);
    int pieces = 0;
    {
        // A first run without failures, to learn how many pieces there are. writes is declared
        // before rom so that the opening passes through it.
        FailingWrites writes(path, 0);
        TRomFile rom;
        rom.Open(path);
        const TRebuildPlan plan = PlanDialogue(rom);
        ApplyPlan(rom, plan);
        pieces = writes.calls;
        rom.Close(); // Windows lets nobody write a file that is open without sharing
        WriteFile(path, image.bytes);
    }
    ASSERT_GT(pieces, 3);
    // Fails at the start, in the middle and at the last piece. In the last case nearly everything
    // new is already in the file and has to be undone.
    for (const int k : {1, 2, pieces / 2, pieces}) {
        FailingWrites writes(path, k);
        TRomFile rom;
        rom.Open(path);
        const TRebuildPlan plan = PlanDialogue(rom);
        EXPECT_THROW(CommitPlan(rom, plan), ERomError) << k;
        rom.Close();
        EXPECT_EQ(ReadFile(path), image.bytes) << "failing at write " << k;
    }
}

TEST_F(RangeTest, AWriteFailingPartWayLeavesTheFileAsItWas)
{
    Bytes image(0x1000, 0x41);
    // 512 terminators give a table of 0x800 bytes, which fills the second half of the file up to
    // its last byte.
    for (std::size_t i = 0; i < 0x800; i += 4)
        image[i] = 0;
    WriteFile(path, image);
    for (const int k : {1, 3, 10}) {
        FailingWrites writes(path, k);
        TRomFile rom;
        rom.Open(path);
        const TRebuildPlan plan = PlanRange(rom, 0, 0x7FF, 0x800, TDetail::Words, TGuard::Force);
        // More than ten pieces of 64 bytes, so the failure at write 10 is sure to happen before
        // the new bytes are all written.
        ASSERT_GT(plan.After.size(), 64u * 10);
        // Calls ApplyPlan directly, so putting the old bytes back must already happen there and
        // not only in CommitPlan.
        EXPECT_THROW(ApplyPlan(rom, plan), ERomError);
        rom.Close();
        EXPECT_EQ(ReadFile(path), image) << "failing at write " << k;
    }
}

TEST_F(RangeTest, CheckingNeedsOnlyReadAccess)
{
    Bytes image(0x200, 0x41);
    image[0x10] = 0;
    WriteFile(path, image);
    TRomFile rom;
    rom.Open(path, TRomFile::Access::ReadOnly);
    const TRebuildPlan plan = PlanRange(rom, 0, 0x1F, 0x100, TDetail::Words, TGuard::Force);
    ASSERT_EQ(plan.Words.size(), 1u);
    EXPECT_EQ(plan.Words[0].Old, (std::array<std::uint8_t, 4>{0x41, 0x41, 0x41, 0x41}));
    // The 00 at 0x10 points to 0x11, and 0x08000011 is stored low byte first.
    EXPECT_EQ(plan.Words[0].New, (std::array<std::uint8_t, 4>{0x11, 0x00, 0x00, 0x08}));
    // The plan has a word to change, so the commit has to write, and a file opened read-only
    // refuses that.
    EXPECT_THROW(CommitPlan(rom, plan), ERomError);
    rom.Close();
    EXPECT_EQ(ReadFile(path), image);
}

} // namespace
