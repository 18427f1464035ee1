#include "Exception.h"
#include "GameImage.h"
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
TRebuildPlan RunDialogue(const std::string& path, bool force = false, int* steps = nullptr)
{
    TRomFile rom;
    rom.Open(path);
    TRebuildPlan plan = PlanDialogue(rom, force, [steps]() {
        if (steps != nullptr)
            ++*steps;
    });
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
    Bytes expected = image.bytes;
    for (std::size_t n = 0; n < image.targets.size(); ++n) {
        const TPointerSlot slot = PointerSlots[static_cast<int>(n)];
        for (std::int32_t w = 0; w < slot.Count; ++w)
            PutWord(expected, static_cast<std::size_t>(slot.Location + 4 * w),
                    0x08000000u + static_cast<std::uint32_t>(image.targets[n]));
    }
    return expected;
}

class DialogueTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = dir.File("rom.gba");
};

TEST_F(DialogueTest, AllSlotsUsedByExactly2602Terminators)
{
    const GameImage image = GameImage::WithTerminators(2602, 1234);
    ASSERT_EQ(image.terminators.back(), kDialogueLast);
    WriteFile(path, image.bytes);

    int steps = 0;
    const TRebuildPlan plan = RunDialogue(path, false, &steps);
    EXPECT_EQ(plan.Terminators, 2602);
    EXPECT_EQ(steps, 2602);
    EXPECT_EQ(plan.Words.size(), 1773u);
    EXPECT_EQ(plan.WordCount, 1773);
    const Bytes after = ReadFile(path);
    EXPECT_EQ(after, ExpectedDialogue(image));
    // The last terminator is a 07 on the last offset: its slot (2601) has no
    // words, so check the one before it by hand too.
    const std::int32_t lastWithWords = image.targets[2600];
    EXPECT_EQ(GetWord(after, 0x1199D0), 0x08000000u + static_cast<std::uint32_t>(lastWithWords));
    for (const std::int32_t unused : slotdata::kUnusedWords)
        EXPECT_EQ(GetWord(after, static_cast<std::size_t>(unused)),
                  GetWord(image.bytes, static_cast<std::size_t>(unused)));

    // A second run finds everything up to date and writes nothing.
    const TRebuildPlan again = RunDialogue(path);
    EXPECT_EQ(again.ChangedCount, 0);
    EXPECT_TRUE(again.After.empty());
    EXPECT_EQ(ReadFile(path), after);
}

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
    EXPECT_EQ(GetWord(after, 0x117DD4), 0x08101301u);
    EXPECT_EQ(GetWord(after, 0x117DD8), 0x08101402u); // 07's offset + 2, from the 00's own offset + 1
    EXPECT_EQ(GetWord(after, 0x117DDC), 0x08101501u);
    EXPECT_EQ(after, ExpectedDialogue(image));
}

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
             b.resize(kPointerAreaEnd - 1);
             return b;
         },
         "troppo corta"},
        {"empty file", [] { return Bytes{}; }, "troppo corta"},
        {"wrong image",
         [] {
             Bytes b = GameImage::WithTerminators(10, 5).bytes;
             b[0x119000 - 4 + 3] = 0x00; // slot word 0x118FFC
             return b;
         },
         "non contiene un puntatore ROM"},
    };
    for (const Case& c : cases) {
        const Bytes before = c.make();
        WriteFile(path, before);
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
    for (std::int32_t w = kPointerAreaFirst; w < kPointerAreaEnd; ++w)
        image.bytes[static_cast<std::size_t>(w)] = 0xFF;
    WriteFile(path, image.bytes);
    EXPECT_THROW(RunDialogue(path), EWrongImage);
    EXPECT_EQ(ReadFile(path), image.bytes);
    RunDialogue(path, true);
    EXPECT_EQ(ReadFile(path), ExpectedDialogue(image));
}

class RangeTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = dir.File("rom.bin");
};

TEST_F(RangeTest, EdgeCases)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::int32_t, std::uint8_t>> bytes; // set in a 0x200 image of 0x41
        std::int32_t first, last, pointers;
        std::vector<std::pair<std::int32_t, std::uint32_t>> words; // expected pointer words
    };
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
        std::filesystem::resize_file(path, 0x2000010);
    }
    RunRange(path, 0x1FFFFFE, 0x1FFFFFE, 0x100); // target 0x1FFFFFF: the last reachable
    TRomFile rom;
    rom.Open(path);
    EXPECT_EQ(rom.ReadBytes(0x100, 4), (Bytes{0xFF, 0xFF, 0xFF, 0x09}));
    EXPECT_THROW(PlanRange(rom, 0x1FFFFFF, 0x1FFFFFF, 0x200, TDetail::Words, TGuard::Force), ERomError);
}

TEST_F(RangeTest, AgreesWithTheLiteralScanOnRandomBlocks)
{
    std::mt19937 random(2024);
    for (int round = 0; round < 400; ++round) {
        Bytes image(64);
        for (auto& b : image)
            b = random() % 4 == 0 ? 0 : static_cast<std::uint8_t>(random());
        const auto pick = [&random] { return static_cast<std::int32_t>(random() % 72) - 4; };
        const std::int32_t first = pick(), last = pick(), pointers = pick();
        WriteFile(path, image);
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

// A file whose writes go through in small pieces and whose k-th write call fails.
class FailingRomFile : public TRomFile {
public:
    explicit FailingRomFile(int failAt) : failAt_(failAt) {}
    int calls = 0;

protected:
    std::size_t RawWrite(std::int64_t offset, const std::uint8_t* data, std::size_t count) override
    {
        if (++calls == failAt_)
            throw ERomError("scrittura simulata non riuscita");
        return TRomFile::RawWrite(offset, data, std::min<std::size_t>(count, 64));
    }

private:
    int failAt_;
};

TEST_F(DialogueTest, AWriteFailingPartWayLeavesTheFileAsItWas)
{
    const GameImage image = GameImage::WithTerminators(2602, 77);
    WriteFile(path, image.bytes);
    int pieces = 0;
    {
        FailingRomFile rom(0);
        rom.Open(path);
        const TRebuildPlan plan = PlanDialogue(rom);
        ApplyPlan(rom, plan);
        pieces = rom.calls;
        rom.Close(); // Windows lets nobody write a file that is open without sharing
        WriteFile(path, image.bytes);
    }
    ASSERT_GT(pieces, 3);
    for (const int k : {1, 2, pieces / 2, pieces}) {
        FailingRomFile rom(k);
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
    for (std::size_t i = 0; i < 0x800; i += 4)
        image[i] = 0;
    WriteFile(path, image);
    for (const int k : {1, 3, 10}) {
        FailingRomFile rom(k);
        rom.Open(path);
        const TRebuildPlan plan = PlanRange(rom, 0, 0x7FF, 0x800, TDetail::Words, TGuard::Force);
        ASSERT_GT(plan.After.size(), 64u * 10);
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
    EXPECT_EQ(plan.Words[0].New, (std::array<std::uint8_t, 4>{0x11, 0x00, 0x00, 0x08}));
    EXPECT_THROW(CommitPlan(rom, plan), ERomError);
    rom.Close();
    EXPECT_EQ(ReadFile(path), image);
}

} // namespace
