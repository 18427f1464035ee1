// The table guard of the range rebuild, copies of one table, and what find
// makes of every layout of table on realistic images and their translations.
#include "CutRun.h"
#include "Exception.h"
#include "Find.h"
#include "Journal.h"
#include "RealisticImage.h"
#include "Rebuild.h"
#include "RomFile.h"
#include "TableGuard.h"
#include "TestFiles.h"
#include "TextBlock.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>

using namespace korvath;
using namespace korvath::test;

namespace {

// Each test works on one file, rom.gba, in a temporary directory of its own. Judge asks the guard
// for a verdict and leaves the image as it was written; Rebuild goes through the plan and writes.
// Tests build a Bytes image, write it, run one of these, then compare the whole file with an
// expected image, so a stray write anywhere in it shows.
class GuardTest : public ::testing::Test {
protected:
    // Must stay declared before path, whose initializer calls dir.File: members are initialized in
    // the order they are declared.
    TempDir dir;
    std::string path = dir.File("rom.gba");

    // Writes the image out and judges the words at the given offset. The number of words expected
    // is the number of strings in the block, so four strings make the guard look at 16 bytes. The
    // file is opened read-only, so judging cannot alter what later checks read.
    TTableVerdict Judge(const Bytes& image, std::int64_t at, const TextBlock& block)
    {
        WriteFile(path, image);
        TRomFile rom;
        rom.Open(path, TRomFile::Access::ReadOnly);
        return JudgeTable(rom, at, block.first, block.last, static_cast<std::int64_t>(block.starts.size()));
    }

    // Plans first and commits after: when the guard refuses, PlanRange throws ETableRefused and
    // CommitPlan is not reached, which is why the tests can expect an untouched file. Unlike Judge
    // it takes the file as it is on disk, so the caller must have written the image before.
    TRebuildPlan Rebuild(std::int32_t first, std::int32_t last, std::vector<std::int32_t> tables,
                         TGuard guard = TGuard::Check)
    {
        TRomFile rom;
        rom.Open(path);
        TRebuildPlan plan = PlanRange(rom, first, last, tables, TDetail::Words, guard);
        CommitPlan(rom, plan);
        // Closed here so that callers can read the file back, or open it again, as soon as this
        // returns.
        rom.Close();
        return plan;
    }
};

// Moves every target by the same number of bytes, as a stale table looks when the text before its
// strings has changed length. The order and the distances between targets stay as they were.
std::vector<std::int32_t> Shifted(const std::vector<std::int32_t>& targets, std::int32_t by)
{
    std::vector<std::int32_t> shifted;
    for (const std::int32_t t : targets)
        shifted.push_back(t + by);
    return shifted;
}

// Four strings of 5 letters at 0x1000 in an image of filler; what lies at
// 0x1800, where the pointers go, decides.
TEST_F(GuardTest, WhatTheWordsAreDecides)
{
    // One layout of words and the verdict it must get. The image handed to put already holds the
    // block and is filled with the letter A elsewhere, so words that put leaves alone read
    // 0x41414141.
    struct Case {
        const char* name;
        std::function<void(Bytes&, const TextBlock&)> put; // lays out the words at 0x1800
        TTableKind kind;
        const char* says = ""; // in the reason
    };
    // Lays raw 32-bit values one after the other from 0x1800, for words that are not pointers to
    // the strings. The values are captured by copy because the vector passed in is gone by the
    // time the case runs.
    const auto words = [](std::vector<std::uint32_t> values) {
        return [values](Bytes& image, const TextBlock&) {
            for (std::size_t i = 0; i < values.size(); ++i)
                PutWord(image, 0x1800 + 4 * i, values[i]);
        };
    };
    // Lays a table whose targets are worked out from the block's real string starts, so that a
    // case can say how it differs from the right table.
    const auto table = [](std::function<std::vector<std::int32_t>(const std::vector<std::int32_t>&)> of) {
        return [of](Bytes& image, const TextBlock& block) { PutTable(image, 0x1800, of(block.starts)); };
    };
    // The starts are 0x1001, 0x1007, 0x100D and 0x1013, since a 00 at 0x1000 comes before the
    // first string; the last letter is at 0x1017. A pointer is 0x08000000, where the console maps
    // the cartridge, plus the offset in the file: the second string's is 0x08001007, the value the
    // script order case expects in its reason.
    const Case cases[] = {
        {"its own table", table([](auto s) { return s; }), TTableKind::Table},
        {"stale: the text got longer", table([](auto s) {
             // Gives 0x1001, 0x1003, 0x1005 and 0x1007: three of the four lead to the wrong letter
             // or string, yet they rise and stay in the block, which is what a table left behind
             // by a longer translation looks like. The guard must accept it, because putting such
             // words right is the purpose of the rebuild.
             return std::vector<std::int32_t>{s[0], s[0] + 2, s[0] + 4, s[0] + 6};
         }),
         TTableKind::Table},
        {"stale: the text got shorter, its last words lead past END", table([](auto s) { return Shifted(s, 9); }),
         TTableKind::Table},
        {"free space of FF", words({0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}), TTableKind::FreeSpace},
        {"free space of 00", words({0, 0, 0, 0}), TTableKind::FreeSpace},
        {"a table shorter than the block, then padding",
         [](Bytes& image, const TextBlock& block) {
             // The padding goes down first and the two pointers over it, so 0x1800 and 0x1804 hold
             // pointers while 0x1808 and 0x180C stay 0xFFFFFFFF. The verdict is still TooShort,
             // not FreeSpace: the first words do lead to the block, and a rebuild would write four
             // words where the table has two.
             for (std::size_t i = 0; i < 16; ++i)
                 image[0x1800 + i] = 0xFF;
             PutTable(image, 0x1800, {block.starts[0], block.starts[1]});
         },
         TTableKind::TooShort, "poi spazio libero (la parola a 0x1808 (0xFFFFFFFF))"},
        {"text", [](Bytes&, const TextBlock&) {}, TTableKind::NotPointers, "non porta al blocco"},
        {"pointers elsewhere", words({0x08000010, 0x08000020, 0x08000030, 0x08000040}), TTableKind::NotPointers,
         "(0x08000010) non porta al blocco"},
        {"code", words({0x4770B500, 0x2100B510, 0x1C04F000, 0xBD104770}), TTableKind::NotPointers},
        {"in script order", table([](auto s) {
             // The second and third entries are swapped, giving 0x1001, 0x100D, 0x1007, 0x1013.
             // The third word is the first to lead back, hence 0x1808 in the reason. A rebuild
             // writes in string order, so it would exchange what the two entries show.
             return std::vector<std::int32_t>{s[0], s[2], s[1], s[3]};
         }),
         TTableKind::NotInOrder, "la parola a 0x1808 (0x08001007) porta più indietro"},
        {"a repeated entry", table([](auto s) {
             // The second string is named twice and the fourth not at all. Writing one word per
             // string would give the third entry a different string from the second.
             return std::vector<std::int32_t>{s[0], s[1], s[1], s[2]};
         }),
         TTableKind::Repeated, "voci ripetute"},
        {"a null entry",
         [](Bytes& image, const TextBlock& block) {
             // The first PutTable sets the entry at 0x1800; the next two lines put a null at
             // 0x1804 and push the other pointers one word on, to 0x1808, 0x180C and 0x1810. The
             // table is now five words long for four strings, so four words written in a row would
             // fill the null and shift what follows.
             PutTable(image, 0x1800, block.starts);
             PutWord(image, 0x1804, 0);
             PutTable(image, 0x1808, {block.starts[1], block.starts[2], block.starts[3]});
         },
         TTableKind::NullEntries, "voci nulle"},
        {"records of 8 bytes",
         [](Bytes& image, const TextBlock& block) {
             // Pointers at 0x1800, 0x1808, 0x1810 and 0x1818, each followed by a number from 0 to
             // 3. Four consecutive words written here would destroy the numbers of the first two
             // records.
             for (std::size_t i = 0; i < 4; ++i) {
                 PutTable(image, 0x1800 + 8 * i, {block.starts[i]});
                 PutWord(image, 0x1804 + 8 * i, static_cast<std::uint32_t>(i));
             }
         },
         TTableKind::Records, "record di 8 byte"},
        {"records of 12 bytes",
         [](Bytes& image, const TextBlock& block) {
             // The same with two fields after each pointer: pointers 12 bytes apart, from 0x1800
             // to 0x1824. The fields repeat from record to record, so the guard has to tell the
             // step from where the pointers lie.
             for (std::size_t i = 0; i < 4; ++i) {
                 PutTable(image, 0x1800 + 12 * i, {block.starts[i]});
                 PutWord(image, 0x1804 + 12 * i, 0x11);
                 PutWord(image, 0x1808 + 12 * i, 0x4000000);
             }
         },
         TTableKind::Records, "record di 12 byte"},
        {"a short table, then code", table([](auto s) {
             // Nothing is laid after the second pointer, so the word at 0x1808 is the filler
             // 0x41414141. That makes it other data, and the reason is worded differently from the
             // case where padding follows.
             return std::vector<std::int32_t>{s[0], s[1]};
         }),
         TTableKind::TooShort, "ci sono solo 2 puntatori al blocco, poi altri dati (la parola a 0x1808 (0x41414141))"},
    };
    // Each case gets a fresh image, and is put through both ways in: the bare verdict, then the
    // rebuild, which must agree with it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes image(0x2000, 'A');
        const TextBlock block = PutStrings(image, 0x1000, {5, 5, 5, 5});
        c.put(image, block);
        const TTableVerdict verdict = Judge(image, 0x1800, block);
        EXPECT_EQ(verdict.Kind, c.kind) << verdict.Reason();
        // A reason is given exactly when the table is refused; code that shows the reason can rely
        // on this.
        EXPECT_EQ(verdict.Rebuildable(), verdict.Reason().empty());
        EXPECT_NE(verdict.Reason().find(c.says), std::string::npos) << verdict.Reason();
        // The range rebuild: refused with that reason and nothing written, or
        // every word the pointer to its string.
        try {
            // Rebuild works on the file that Judge has just written, so both see the same bytes.
            // With the default guard it either writes the four words or throws before any write.
            Rebuild(block.first, block.last, {0x1800});
            EXPECT_TRUE(verdict.Rebuildable());
            // The expected image is the original with the right table laid over it, so the
            // comparison covers the bytes around the table as well as its four words.
            Bytes rebuilt = image;
            PutTable(rebuilt, 0x1800, block.starts);
            EXPECT_EQ(ReadFile(path), rebuilt);
        } catch (const ETableRefused& refused) {
            EXPECT_FALSE(verdict.Rebuildable());
            EXPECT_EQ(refused.Verdict.Kind, c.kind);
            // The message must begin with the verdict's reason; what may follow it is left open,
            // hence a search anchored at position 0 and not an equality.
            EXPECT_EQ(std::string(refused.what()).rfind(verdict.Reason(), 0), 0u) << refused.what();
            EXPECT_EQ(ReadFile(path), image);
            // Forced, it writes as the scan alone would.
            Rebuild(block.first, block.last, {0x1800}, TGuard::Force);
            // With TGuard::Force the same refused offset is written. The first word shows it:
            // 0x08001001, whatever lay at 0x1800 before.
            EXPECT_EQ(GetWord(ReadFile(path), 0x1800), 0x08000000u + static_cast<std::uint32_t>(block.starts[0]));
        }
    }
}

// A table one word off, and a block whose END stops early: six strings of
// three letters at 0x11-0x25 of a 256-byte image, their table at 0x40-0x57,
// another block's table at 0x58. Each run is refused and writes nothing.
TEST_F(GuardTest, ATableOneWordOffOrABlockCutShort)
{
    // Builds the 256-byte image with a chosen word just before the table. The strings start at
    // 0x11, 0x15, 0x19, 0x1D, 0x21 and 0x25, and the last letter is at 0x27. The table at 0x58
    // touches the block's own, so the guard must see the end of the table by where the words lead
    // and not by a gap.
    const auto image = [](std::uint32_t before) {
        Bytes bytes(0x100, 0x20);
        const TextBlock block = PutStrings(bytes, 0x10, {3, 3, 3, 3, 3, 3});
        PutWord(bytes, 0x3C, before);
        PutTable(bytes, 0x40, block.starts);
        PutTable(bytes, 0x58, {0x81, 0x85, 0x89}); // the next block's
        return bytes;
    };
    // Leaves three pointers, at 0x40, 0x44 and 0x48, and FF up to the next table. They rise and
    // each hits the start of a string, so neither order nor exactness gives them away; that the
    // second word leads to the third string does.
    const auto skipping = [](Bytes& bytes) {
        for (std::size_t i = 0x40; i < 0x58; ++i)
            bytes[i] = 0xFF;
        PutTable(bytes, 0x40, {0x11, 0x19, 0x21}); // the 1st, 3rd and 5th strings
    };
    // The defaults describe the plain case, a table accepted with FF before it, so a row spells
    // out just what differs up to its last changed member.
    struct Case {
        const char* name;
        std::int32_t last;
        std::int32_t at;
        std::uint32_t before = 0xFFFFFFFF; // the word at 0x3C
        void (*change)(Bytes&) = nullptr;
        TTableKind kind = TTableKind::Table;
        const char* says = "";
    };
    // The offset, END and the word at 0x3C vary. At 0x3C the word itself decides: FF or 00
    // followed by the table gives BeforeTable, while 0x08000091, a pointer outside the block,
    // gives NotPointers. END at 0x23 leaves five terminators, so the sixth word, 0x08000025 at
    // 0x54, remains over and betrays the longer table; END at 0x1B leaves three.
    const Case cases[] = {
        {"the table's own start", 0x27, 0x40},
        {"after a word of another table", 0x27, 0x40, 0x08000091},
        {"one word past the start", 0x27, 0x44, 0xFFFFFFFF, nullptr, TTableKind::NotStart,
         "a 0x44 non comincia la tabella del blocco: la parola a 0x40 (0x08000011)"},
        {"one word past the start, END early too", 0x1B, 0x44, 0xFFFFFFFF, nullptr, TTableKind::NotStart,
         "la tabella comincia a 0x40"},
        {"one word before, on FF", 0x27, 0x3C, 0xFFFFFFFF, nullptr, TTableKind::BeforeTable,
         "ma a 0x40 comincia una tabella dei puntatori del blocco"},
        {"one word before, on 00", 0x27, 0x3C, 0, nullptr, TTableKind::BeforeTable},
        {"one word before, on another table's word", 0x27, 0x3C, 0x08000091, nullptr, TTableKind::NotPointers},
        {"END one string early", 0x23, 0x40, 0xFFFFFFFF, nullptr, TTableKind::LongerThanBlock,
         "dopo le 5 parole che il ripuntamento scrive, una per terminatore, la parola a 0x54 (0x08000025)"},
        {"END three strings early", 0x1B, 0x40, 0xFFFFFFFF, nullptr, TTableKind::LongerThanBlock,
         "è più lunga del blocco"},
        {"a table that skips strings, then FF", 0x27, 0x40, 0xFFFFFFFF, skipping, TTableKind::SkipsStrings,
         "la parola a 0x44 (0x08000019) è la sua parola numero 2, ma porta alla stringa numero 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = image(c.before);
        // Runs after the image is complete, since skipping overwrites the table that was laid
        // there.
        if (c.change != nullptr)
            c.change(bytes);
        WriteFile(path, bytes);
        TTableVerdict verdict;
        {
            // The inner scope ends the read-only use of the file before Rebuild opens it for
            // writing.
            TRomFile rom;
            rom.Open(path, TRomFile::Access::ReadOnly);
            std::int64_t ends = 0;
            // Counts the 00 bytes from BEGIN to END inclusive, which is the number of words the
            // rebuild would write. For END 0x27 these are at 0x10, 0x14, 0x18, 0x1C, 0x20 and
            // 0x24, so six; the 00 after the last string lies past END and does not count.
            for (std::int32_t i = 0x10; i <= c.last; ++i)
                ends += bytes[static_cast<std::size_t>(i)] == 0 ? 1 : 0;
            verdict = JudgeTable(rom, c.at, 0x10, c.last, ends);
        }
        EXPECT_EQ(verdict.Kind, c.kind) << verdict.Reason();
        EXPECT_NE(verdict.Reason().find(c.says), std::string::npos) << verdict.Reason();
        if (c.kind == TTableKind::Table) {
            EXPECT_NO_THROW(Rebuild(0x10, c.last, {c.at}));
            continue;
        }
        // The image is compared after the refusal too, so a run that wrote some words before
        // throwing would fail here.
        EXPECT_THROW(Rebuild(0x10, c.last, {c.at}), ETableRefused);
        EXPECT_EQ(ReadFile(path), bytes);
    }
}

// A block whose text moved keeps a table that leads to the old place: with
// that place given, the guard takes it, in string order, and find lists it;
// anything else is refused as without it.
TEST_F(GuardTest, ABlockThatMovedIsRebuiltWithItsOldPlace)
{
    // The old strings start at 0x11, 0x15, 0x19 and 0x1D, the moved ones at 0x201, 0x209, 0x213
    // and 0x21C. The old text is left where it was, and no word of the table at 0x80 leads into
    // the new block.
    Bytes bytes(0x400, 0x20);
    const TextBlock old = PutStrings(bytes, 0x10, {3, 3, 3, 3});
    PutTable(bytes, 0x80, old.starts);
    std::fill(bytes.begin() + 0x200, bytes.end(), 0xFF);
    const TextBlock moved = PutStrings(bytes, 0x200, {7, 9, 8, 12}); // longer, in free space
    const TTextRange before{old.first, old.last};
    WriteFile(path, bytes);

    // Has to come before the accepted run below: once the table has been rebuilt it leads to the
    // new place and would pass without the old one.
    EXPECT_THROW(Rebuild(moved.first, moved.last, {0x80}), ETableRefused);
    EXPECT_EQ(ReadFile(path), bytes);
    {
        TRomFile rom;
        rom.Open(path, TRomFile::Access::ReadOnly);
        // The same search twice, without and with the old place. Without it nothing can be
        // rebuilt; with it the table at 0x80 comes first, and Moved tells that it was recognized
        // by the old text.
        EXPECT_FALSE(FindPointerRuns(rom, moved.first, moved.last).AnyRebuildable());
        const TPointerSearch search = FindPointerRuns(rom, moved.first, moved.last, kFindWindow, before);
        ASSERT_FALSE(search.Runs.empty());
        EXPECT_EQ(search.Runs[0].Offset, 0x80);
        EXPECT_EQ(search.Runs[0].Verdict.Kind, TTableKind::Table);
        EXPECT_TRUE(search.Runs[0].Verdict.Moved);
    }
    // Rebuilt onto it, and again: the table now leads to the new place.
    for (int run = 0; run < 2; ++run) {
        // A new TRomFile for each pass, so the second one reads what the first wrote. It changes 0
        // words even though the old place is still given: a table that already leads to the new
        // place must be accepted too, so the same command can be repeated.
        TRomFile rom;
        rom.Open(path);
        const TRebuildPlan plan = PlanRange(rom, moved.first, moved.last, 0x80, TDetail::Words, TGuard::Check, before);
        CommitPlan(rom, plan);
        EXPECT_EQ(plan.ChangedCount, run == 0 ? 4 : 0);
    }
    Bytes rebuilt = bytes;
    PutTable(rebuilt, 0x80, moved.starts);
    EXPECT_EQ(ReadFile(path), rebuilt);

    // Words into the old place out of string order, or other words, stay refused.
    const auto refused = [&](const std::function<void(Bytes&)>& put, TTableKind kind) {
        // Starts from the image before the rebuild, whose table still leads to the old place, and
        // changes just that. Only the plan is made, so the verdict is the thing tested and nothing
        // is committed.
        Bytes other = bytes;
        put(other);
        WriteFile(path, other);
        TRomFile rom;
        rom.Open(path);
        try {
            PlanRange(rom, moved.first, moved.last, 0x80, TDetail::Words, TGuard::Check, before);
            ADD_FAILURE() << "accepted";
        } catch (const ETableRefused& error) {
            EXPECT_EQ(error.Verdict.Kind, kind) << error.what();
        }
    };
    refused(
        [&](Bytes& b) {
            // The first two pointers are swapped: 0x15, then 0x11. The old place widens where the
            // words may lead, but the order of the strings is still required.
            PutTable(b, 0x80, {old.starts[1], old.starts[0], old.starts[2], old.starts[3]});
        },
        TTableKind::NotInOrder);
    refused(
        [&](Bytes& b) {
            // The table now begins one word earlier, so 0x80 holds the pointer to the second old
            // string. The word 0x8C keeps its pointer to the fourth string from the first layout,
            // so that string appears twice in a row, yet the wrong start is what must be reported.
            PutTable(b, 0x7C, {old.starts[0], old.starts[1], old.starts[2], old.starts[3]});
        },
        TTableKind::NotStart);
    // The other three words still lead to the old strings; one foreign word at the start is enough
    // to refuse.
    refused([](Bytes& b) { PutWord(b, 0x80, 0x41414141); }, TTableKind::NotPointers);
    // An old place that cannot be one.
    WriteFile(path, bytes);
    // The range ends before it begins. That is an error in the request and not a verdict on the
    // table, so the general ERomError is expected.
    TRomFile rom;
    rom.Open(path);
    EXPECT_THROW(PlanRange(rom, moved.first, moved.last, 0x80, TDetail::Words, TGuard::Check, TTextRange{0x20, 0x10}),
                 ERomError);
}

// The parts of a split table, each rebuilt as a block of its own after the
// text got longer: the second part's words lead before its new start.
TEST_F(GuardTest, ThePartsOfASplitTableWithTheirOldPlaces)
{
    // The old starts are 0x11, 0x16, 0x1B for the table at 0x400 and 0x20, 0x25, 0x2A for the one
    // at 0x600. A word that is no pointer to the text closes each part, so neither can be taken
    // for a longer table.
    Bytes bytes(0x800, 0xFF);
    const TextBlock old = PutStrings(bytes, 0x10, {4, 4, 4, 4, 4, 4});
    PutTable(bytes, 0x400, {old.starts[0], old.starts[1], old.starts[2]});
    PutWord(bytes, 0x40C, 0x4770B500);
    PutTable(bytes, 0x600, {old.starts[3], old.starts[4], old.starts[5]});
    PutWord(bytes, 0x60C, 0x4770B500);
    // Clears the old text before the longer one is laid, so that no old terminator is left among
    // the new strings. The new starts are 0x11, 0x1B, 0x24, 0x2F, 0x37 and 0x41.
    std::fill(bytes.begin() + 0x10, bytes.begin() + 0x100, 0xFF);
    const TextBlock now = PutStrings(bytes, 0x10, {9, 8, 10, 7, 9, 11});
    // Works out to 0x2E. A block begins at the 00 before its first string, so the second part
    // begins here and the first ends one byte earlier, at 0x2D.
    const std::int32_t split = now.starts[3] - 1; // the 00 before the 4th string
    WriteFile(path, bytes);
    // The first part needs no old place: its stale words 0x11, 0x16 and 0x1B still fall between
    // 0x10 and 0x2D. Those of the second, 0x20 to 0x2A, lie before 0x2E, and the guard cannot tie
    // them to the block.
    EXPECT_NO_THROW(Rebuild(now.first, split - 1, {0x400}));
    EXPECT_THROW(Rebuild(split, now.last, {0x600}), ETableRefused);
    {
        TRomFile rom;
        rom.Open(path);
        // The old place follows the same convention: from the 00 before the old fourth string,
        // 0x1F, to the last old letter, 0x2D.
        CommitPlan(rom, PlanRange(rom, split, now.last, 0x600, TDetail::Words, TGuard::Check,
                                  TTextRange{old.starts[3] - 1, old.last}));
    }
    const Bytes after = ReadFile(path);
    // For the second part 12 is taken off because i goes on from 3: the fourth string's word is at
    // 0x600 - 12 + 12, that is 0x600.
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_EQ(GetWord(after, (i < 3 ? 0x400 : 0x600 - 12) + 4 * i),
                  0x08000000u + static_cast<std::uint32_t>(now.starts[i]));
}

// The words the rebuild writes run past the end of the file.
TEST_F(GuardTest, ATableCutByTheFilesEnd)
{
    // The file ends at 0x1808, right after two pointers, while four strings need words up to
    // 0x180F. The guard must stop at the end of the file and report it through FileEnds, as
    // opposed to a short table followed by other data.
    Bytes image(0x1808, 'A');
    const TextBlock block = PutStrings(image, 0x1000, {5, 5, 5, 5});
    PutTable(image, 0x1800, {block.starts[0], block.starts[1]});
    const TTableVerdict verdict = Judge(image, 0x1800, block);
    EXPECT_EQ(verdict.Kind, TTableKind::TooShort);
    EXPECT_TRUE(verdict.FileEnds);
    EXPECT_NE(verdict.Reason().find("poi il file finisce"), std::string::npos) << verdict.Reason();
}

// Copies of one table get the same words, under one journal: a run cut part
// way is undone in every copy, and what lies between them is never changed.
TEST_F(GuardTest, CopiesOfOneTableAreRebuiltTogether)
{
    // The old starts are 0x1001, 0x100B, 0x1015, 0x101F and 0x1029; the new ones 0x1001, 0x1006,
    // 0x1013, 0x101B and 0x1025. The first string does not move, so its word is the same before
    // and after in both copies. The last old word leads past the new END, 0x1027.
    Bytes image(0x4000, 'A');
    const TextBlock old = PutStrings(image, 0x1000, {9, 9, 9, 9, 9});
    PutTable(image, 0x1800, old.starts);
    PutTable(image, 0x3003, old.starts); // the second copy, unaligned
    const TextBlock block = PutStrings(image, 0x1000, {4, 12, 7, 9, 3});
    WriteFile(path, image);
    Bytes rebuilt = image;
    PutTable(rebuilt, 0x1800, block.starts);
    PutTable(rebuilt, 0x3003, block.starts);

    // Ten words are planned, five for each copy, and the predicate holds for the first three, so
    // the run breaks off with the work half done. The check that follows makes sure that something
    // was really written; otherwise the recovery would prove nothing.
    CutRun(
        path,
        [&](TRomFile& rom) {
            return PlanRange(rom, block.first, block.last, std::vector{0x1800, 0x3003});
        },
        [](std::size_t word) { return word < 3; });
    EXPECT_NE(ReadFile(path), image);
    {
        TRomFile rom;
        rom.Open(path);
        // Opening the file again stands for the next start of the program: the journal left by the
        // cut run must bring back the bytes from before it.
        EXPECT_EQ(RecoverInterruptedRun(rom).What, TLeftover::Restored);
    }
    EXPECT_EQ(ReadFile(path), image);

    const TRebuildPlan plan = Rebuild(block.first, block.last, {0x1800, 0x3003});
    EXPECT_EQ(ReadFile(path), rebuilt);
    // WordCount takes in both copies, changed words or not, whereas ChangedCount and
    // ForEachChangedWord must agree on the words that really differ.
    EXPECT_EQ(plan.WordCount, 10);
    std::vector<std::int32_t> changed;
    ForEachChangedWord(plan, [&](const TPlannedWord& w) { changed.push_back(w.Offset); });
    EXPECT_EQ(changed.size(), static_cast<std::size_t>(plan.ChangedCount));
    // 0x3007 is the second word of the second copy, going from 0x100B to 0x1006. The first word,
    // at 0x3003, would be no use here because its value does not change.
    EXPECT_EQ(std::set<std::int32_t>(changed.begin(), changed.end()).count(0x3007), 1u); // the second copy's
    EXPECT_EQ(Rebuild(block.first, block.last, {0x1800, 0x3003}).ChangedCount, 0);

    // Copies that overlap, or lie in the block, are refused.
    for (const std::vector<std::int32_t>& tables :
         {std::vector<std::int32_t>{0x1800, 0x1808}, {0x1800, 0x1800}, {0x1800, 0x1004}}) {
        // Five words take 20 bytes, so a copy at 0x1800 reaches 0x1813 and one at 0x1808 overlaps
        // it; the same offset twice overlaps in full; 0x1004 would overwrite the text itself. The
        // file already holds the rebuilt image, so it must stay equal to that.
        EXPECT_THROW(Rebuild(block.first, block.last, tables), ERomError);
        EXPECT_EQ(ReadFile(path), rebuilt);
    }
    // One copy that is not the table refuses the run: the other stays as it is.
    PutWord(image, 0x3003 + 4, 0x41414141);
    WriteFile(path, image);
    EXPECT_THROW(Rebuild(block.first, block.last, {0x1800, 0x3003}), ETableRefused);
    EXPECT_EQ(ReadFile(path), image);
}

// The shapes that misled find, as a translator met them.
TEST_F(GuardTest, FindOnTheShapesThatMisledIt)
{
    // An image of free space with the 00 that opens the block at 0x1000, so that the runs found
    // are those laid by the case.
    const auto image = [] {
        Bytes bytes(0x10000, 0xFF);
        bytes[0x1000] = 0;
        return bytes;
    };
    // Writes the strings back to back, each closed by a 00. Nothing is put before the first, which
    // is why image sets 0x1000 itself.
    const auto text = [](Bytes& bytes, std::int32_t at, const std::vector<std::string>& strings) {
        for (const std::string& s : strings) {
            std::copy(s.begin(), s.end(), bytes.begin() + at);
            at += static_cast<std::int32_t>(s.size());
            bytes[static_cast<std::size_t>(at++)] = 0;
        }
    };
    const auto find = [this](const Bytes& bytes, std::int32_t first, std::int32_t last) {
        WriteFile(path, bytes);
        TRomFile rom;
        rom.Open(path, TRomFile::Access::ReadOnly);
        return FindPointerRuns(rom, first, last);
    };

    // A translation got shorter: its stale table leads past the new END, and
    // is the block's table, not a short one.
    {
        Bytes bytes = image();
        text(bytes, 0x1001, {"Ciao", "Addio", "Grazie", "A dopo!"});
        // Imitates a tool that fills the rest of the old text with 00. The new text ends at
        // 0x1019, and the fourth stale word, 0x101C, leads into these zeros, three bytes past END.
        std::fill(bytes.begin() + 0x101B, bytes.begin() + 0x1025, 0);
        PutTable(bytes, 0x2000, {0x1001, 0x100A, 0x1013, 0x101C});
        const TPointerSearch search = find(bytes, 0x1000, 0x1019);
        ASSERT_EQ(search.Runs.size(), 1u);
        EXPECT_EQ(search.Runs[0].Offset, 0x2000);
        EXPECT_EQ(search.Runs[0].Words, 4);
        EXPECT_EQ(search.Runs[0].Verdict.Kind, TTableKind::Table);
    }
    // A complete exact table outranks a longer run into the middle of strings.
    {
        Bytes bytes = image();
        text(bytes, 0x1001, {"Hello ya", "Good bye", "Thank yo"});
        PutTable(bytes, 0x2000, {0x1001, 0x100A, 0x1013});
        // Four rising words that all land inside the block but in the middle of strings, one more
        // than the three of the real table. Ranking by length alone would put this run first.
        PutTable(bytes, 0x3000, {0x1003, 0x1007, 0x100D, 0x1016});
        const TPointerSearch search = find(bytes, 0x1000, 0x101A);
        ASSERT_EQ(search.Runs.size(), 2u);
        EXPECT_EQ(search.Runs[0].Offset, 0x2000);
        EXPECT_TRUE(search.Runs[0].FullyExact);
        EXPECT_EQ(search.Runs[1].Offset, 0x3000);
    }
    // A table in script order is found, said, and never rebuilt.
    {
        Bytes bytes = image();
        text(bytes, 0x1001, {"Uno", "Due", "Tre", "Quattro"});
        // Leads to Uno, Tre, Due and Quattro: every word is the exact start of a string, but the
        // third goes back from 0x1009 to 0x1005.
        PutTable(bytes, 0x2000, {0x1001, 0x1009, 0x1005, 0x100D});
        const TPointerSearch search = find(bytes, 0x1000, 0x1013);
        ASSERT_FALSE(search.Runs.empty());
        EXPECT_EQ(search.Runs[0].Offset, 0x2000);
        EXPECT_EQ(search.Runs[0].Verdict.Kind, TTableKind::NotInOrder);
        EXPECT_FALSE(search.AnyRebuildable());
        EXPECT_THROW(Rebuild(0x1000, 0x1013, {0x2000}), ETableRefused);
        EXPECT_EQ(ReadFile(path), bytes);
    }
    // Pointer words right before a table: the table is listed at its own
    // offset, first.
    {
        Bytes bytes = image();
        text(bytes, 0x1001, {"Hello ya", "Good bye", "Thank yo"});
        // With the table at 0x2000 this makes five words in a row that lead into the block:
        // 0x1001, 0x1010, then 0x1001, 0x100A, 0x1013. The step back at 0x2000 is where the real
        // table starts, and find has to give that offset and not 0x1FF8.
        PutTable(bytes, 0x1FF8, {0x1001, 0x1010});
        PutTable(bytes, 0x2000, {0x1001, 0x100A, 0x1013});
        const TPointerSearch search = find(bytes, 0x1000, 0x101A);
        ASSERT_FALSE(search.Runs.empty());
        EXPECT_EQ(search.Runs[0].Offset, 0x2000);
        EXPECT_EQ(search.Runs[0].Verdict.Kind, TTableKind::Table);
    }
    // Two copies say so of each other; a tie that is not a copy is said too.
    {
        Bytes bytes = image();
        text(bytes, 0x1001, {"Hello ya", "Good bye", "Thank yo"});
        PutTable(bytes, 0x2000, {0x1001, 0x100A, 0x1013});
        PutTable(bytes, 0x3000, {0x1001, 0x100A, 0x1013});
        // Two words each, the second leading into the middle of a string. The pair at 0x4000 and
        // 0x5000 hold equal words, but they are not complete tables of the block, so they are
        // reported as Ties while the full tables are reported as Copies.
        PutTable(bytes, 0x4000, {0x1001, 0x1010});
        PutTable(bytes, 0x5000, {0x1001, 0x1010});
        const TPointerSearch search = find(bytes, 0x1000, 0x101A);
        ASSERT_EQ(search.Runs.size(), 4u);
        EXPECT_EQ(search.Runs[0].Copies, std::vector<std::int64_t>{0x3000});
        EXPECT_EQ(search.Runs[1].Copies, std::vector<std::int64_t>{0x2000});
        EXPECT_TRUE(search.Runs[0].Ties.empty());
        EXPECT_EQ(search.Runs[2].Ties, std::vector<std::int64_t>{0x5000});
    }
    // Records are found and labelled; nothing rebuildable: exit 1 material.
    {
        Bytes bytes = image();
        text(bytes, 0x1001, {"Spada", "Scudo", "Elmo", "Anello"});
        // The real starts of the four names. Each goes at the head of a 12-byte record, followed
        // by a number from 100 up and a zero, so the pointers are at 0x2000, 0x200C, 0x2018 and
        // 0x2024.
        const std::int32_t starts[] = {0x1001, 0x1007, 0x100D, 0x1012};
        for (int i = 0; i < 4; ++i) {
            PutTable(bytes, 0x2000 + 12 * i, {starts[i]});
            PutWord(bytes, 0x2004 + 12 * static_cast<std::size_t>(i), 100u + static_cast<std::uint32_t>(i));
            PutWord(bytes, 0x2008 + 12 * static_cast<std::size_t>(i), 0);
        }
        const TPointerSearch search = find(bytes, 0x1000, 0x1017);
        ASSERT_EQ(search.Runs.size(), 1u);
        EXPECT_EQ(search.Runs[0].Offset, 0x2000);
        EXPECT_EQ(search.Runs[0].RecordSize, 12);
        EXPECT_EQ(search.Runs[0].Words, 4);
        EXPECT_EQ(search.Runs[0].Verdict.Kind, TTableKind::Records);
        EXPECT_FALSE(search.AnyRebuildable());
    }
}

// What find and the guard make of realistic images, before and after a
// translation: every verdict is right, and the real table comes first almost
// always. KORVATH_REALISTIC_IMAGES sets how many images (the figures are
// printed).
TEST_F(GuardTest, RealisticImagesAndTheirTranslations)
{
    int images = 24;
    // A value that is not a number reads as 0 and is raised to 1, so at least one image is tried
    // and the percentages below have blocks to divide by.
    if (const char* asked = std::getenv("KORVATH_REALISTIC_IMAGES"))
        images = std::max(1, std::atoi(asked));
    // One tally for the images as made and one for their translations, indexed by translated, so
    // that a loss after translation is not hidden by good figures before it.
    struct Tally {
        int blocks = 0, first = 0, top3 = 0, refusedRight = 0, acceptedRight = 0, shouldRefuse = 0, shouldAccept = 0;
    } tally[2];
    for (int n = 0; n < images; ++n) {
        // The seed depends on the image number alone, so a failure reported for an image can be
        // run again. The shuffle has its own generator, seeded the same way, and varies the order
        // of the layouts from image to image.
        RealisticImageMaker maker(static_cast<std::uint32_t>(1000 + n));
        std::vector<TableLayout> layouts(std::begin(kAllLayouts), std::end(kAllLayouts));
        std::shuffle(layouts.begin(), layouts.end(), std::mt19937(static_cast<std::uint32_t>(n)));
        RealisticImage made = maker.Make(0x40000, layouts);
        Bytes bytes = made.bytes;
        std::vector<RealBlock> blocks = made.blocks;
        for (int translated = 0; translated < 2; ++translated) {
            if (translated == 1)
                blocks = maker.Translate(bytes, blocks);
            for (const RealBlock& block : blocks) {
                SCOPED_TRACE(testing::Message() << "image " << n << (translated ? ", translated" : "") << ", "
                                                << LayoutName(block.layout) << " block at " << HexOffset(block.first));
                Tally& t = tally[translated];
                ++t.blocks;
                // Written again for each block because the rebuild of the block before may have
                // changed the file.
                WriteFile(path, bytes);
                TPointerSearch search;
                {
                    TRomFile rom;
                    rom.Open(path, TRomFile::Access::ReadOnly);
                    search = FindPointerRuns(rom, block.first, block.last);
                }
                const std::set<std::int64_t> real(block.tables.begin(), block.tables.end());
                // Lists the first three runs of a block whose real table did not come first, for
                // looking into the ranking; it has no effect on the result.
                if (std::getenv("KORVATH_REALISTIC_VERBOSE") != nullptr &&
                    (search.Runs.empty() || real.count(search.Runs[0].Offset) == 0)) {
                    std::printf("miss: image %d%s %s block %s table %s:", n, translated ? " translated" : "",
                                LayoutName(block.layout), HexOffset(block.first).c_str(),
                                HexOffset(block.tables.front()).c_str());
                    for (std::size_t r = 0; r < std::min<std::size_t>(3, search.Runs.size()); ++r)
                        std::printf(" [%s w%lld o%lld e%lld %s]", HexOffset(search.Runs[r].Offset).c_str(),
                                    static_cast<long long>(search.Runs[r].Words),
                                    static_cast<long long>(search.Runs[r].Ordered),
                                    static_cast<long long>(search.Runs[r].Exact), search.Runs[r].Verdict.Name());
                    std::printf("\n");
                }
                // Stops at the first run that is a real table, so a block with several copies
                // counts once in top3, and in first only when that run leads the list.
                for (std::size_t r = 0; r < std::min<std::size_t>(3, search.Runs.size()); ++r)
                    if (real.count(search.Runs[r].Offset) != 0) {
                        t.first += r == 0 ? 1 : 0;
                        ++t.top3;
                        break;
                    }
                // The guard at the table: the verdict its layout calls for,
                // nothing written when refused, the strings' pointers in
                // every copy when accepted.
                const TTableKind expected = ExpectedVerdict(block.layout);
                const bool rebuildable = expected == TTableKind::Table;
                (rebuildable ? t.shouldAccept : t.shouldRefuse) += 1;
                std::vector<std::int32_t> tables;
                // Copies must be given together so that all of them are checked afterwards. For
                // the other layouts the first table stands for the block.
                if (block.layout == TableLayout::Copies)
                    tables.assign(block.tables.begin(), block.tables.end());
                else
                    tables.push_back(static_cast<std::int32_t>(block.tables.front()));
                try {
                    Rebuild(block.first, block.last, tables);
                    EXPECT_TRUE(rebuildable) << "accepted";
                    const Bytes after = ReadFile(path);
                    // Starts from rebuildable, so a table that should have been refused is not
                    // counted as accepted correctly even if the words written are the right ones.
                    bool right = rebuildable;
                    for (const std::int32_t table : tables)
                        for (std::size_t i = 0; i < block.starts.size(); ++i)
                            right = right && GetWord(after, static_cast<std::size_t>(table) + 4 * i) ==
                                                 0x08000000u + static_cast<std::uint32_t>(block.starts[i]);
                    EXPECT_TRUE(right) << "wrong pointers";
                    t.acceptedRight += right ? 1 : 0;
                } catch (const ETableRefused& refused) {
                    EXPECT_FALSE(rebuildable) << refused.what();
                    EXPECT_EQ(refused.Verdict.Kind, expected) << refused.what();
                    EXPECT_EQ(ReadFile(path), bytes);
                    // A refusal counts only with the expected verdict: one made for another reason
                    // would pass as a refusal but fail here and in the totals.
                    t.refusedRight += !rebuildable && refused.Verdict.Kind == expected ? 1 : 0;
                }
            }
        }
    }
    for (int translated = 0; translated < 2; ++translated) {
        const Tally& t = tally[translated];
        std::printf("%s: %d blocks; find: first %d (%.1f%%), top 3 %d (%.1f%%); guard: refused correctly %d of %d, "
                    "accepted correctly %d of %d\n",
                    translated ? "translated" : "original", t.blocks, t.first, 100.0 * t.first / t.blocks, t.top3,
                    100.0 * t.top3 / t.blocks, t.refusedRight, t.shouldRefuse, t.acceptedRight, t.shouldAccept);
        // The guard has to be right on every block, since a mistake there costs a damaged image or
        // a refused good table. Find only ranks candidates, so it is held to a share: 90 in 100
        // first and 97 in 100 among the first three, compared in integers.
        EXPECT_EQ(t.refusedRight, t.shouldRefuse);
        EXPECT_EQ(t.acceptedRight, t.shouldAccept);
        EXPECT_GE(t.first * 100, t.blocks * 90);
        EXPECT_GE(t.top3 * 100, t.blocks * 97);
    }
}

// Over generated images and their translations: "Dove Puntare" one word
// before and one word after the start of every table the rebuild accepts is
// refused, and every such block, its text moved into free space, is rebuilt
// onto its stale table when its old place is given (and refused without).
// KORVATH_REALISTIC_IMAGES sets how many images; the counts are printed.
TEST_F(GuardTest, EveryTableOneWordOffAndEveryBlockMoved)
{
    int images = 24;
    if (const char* asked = std::getenv("KORVATH_REALISTIC_IMAGES"))
        images = std::max(1, std::atoi(asked));
    int judged = 0, offTried = 0, offRefused = 0, moved = 0, movedRebuilt = 0, movedRefusedWithout = 0;
    for (int n = 0; n < images; ++n) {
        // Seeds from 5000 up, apart from those of the test above, which start at 1000, so the two
        // tests do not go over the same images unless thousands are asked for.
        RealisticImageMaker maker(static_cast<std::uint32_t>(5000 + n));
        std::vector<TableLayout> layouts(std::begin(kAllLayouts), std::end(kAllLayouts));
        RealisticImage made = maker.Make(0x40000, layouts);
        Bytes bytes = made.bytes;
        std::vector<RealBlock> blocks = made.blocks;
        for (int translated = 0; translated < 2; ++translated) {
            if (translated == 1)
                blocks = maker.Translate(bytes, blocks);
            // Once for each pass is enough here: the loop below makes plans without committing
            // them, so the file does not change between blocks.
            WriteFile(path, bytes);
            for (const RealBlock& block : blocks) {
                if (ExpectedVerdict(block.layout) != TTableKind::Table)
                    continue;
                SCOPED_TRACE(testing::Message() << "image " << n << (translated ? ", translated" : "") << ", "
                                                << LayoutName(block.layout) << " block at " << HexOffset(block.first));
                ++judged;
                const auto table = static_cast<std::int32_t>(block.tables.front());
                TRomFile rom;
                rom.Open(path, TRomFile::Access::ReadOnly);
                // One word is 4 bytes. Both neighbours are tried on their own, and an accepted one
                // is recorded as a failure without stopping the count.
                for (const std::int32_t at : {table - 4, table + 4}) {
                    ++offTried;
                    try {
                        PlanRange(rom, block.first, block.last, at, TDetail::Summary);
                        ADD_FAILURE() << "accepted at " << HexOffset(at);
                    } catch (const ETableRefused&) {
                        ++offRefused;
                    }
                }
            }
        }
        // Each block's translated text moved into free space past the image.
        const std::int64_t end = static_cast<std::int64_t>(bytes.size());
        // The loop above has left bytes and blocks translated. The added 0x2000 bytes of FF make
        // room for one moved block at a time, starting where the image ended.
        bytes.resize(bytes.size() + 0x2000, 0xFF);
        for (const RealBlock& block : blocks) {
            if (ExpectedVerdict(block.layout) != TTableKind::Table)
                continue;
            ++moved;
            Bytes movedImage = bytes;
            // The end of the range is block.last + 2 because last is the last letter: the copy
            // takes in the 00 after it. The old text stays in place, so the words of the table
            // still lead to real strings there.
            std::copy(bytes.begin() + block.first, bytes.begin() + block.last + 2, movedImage.begin() + end);
            const auto first = static_cast<std::int32_t>(end);
            const std::int32_t last = first + (block.last - block.first);
            // All the copies, or just the first table for the other layouts, as in the test above.
            std::vector<std::int32_t> tables(block.tables.begin(), block.layout == TableLayout::Copies
                                                                       ? block.tables.end()
                                                                       : block.tables.begin() + 1);
            WriteFile(path, movedImage);
            try {
                // Tried before the run with the old place, which rewrites the table and would
                // leave nothing stale to refuse. Being refused, it leaves the file as written,
                // ready for that run.
                Rebuild(first, last, tables);
                ADD_FAILURE() << "a moved block accepted without its old place";
            } catch (const ETableRefused&) {
                ++movedRefusedWithout;
            }
            TRomFile rom;
            rom.Open(path);
            CommitPlan(rom, PlanRange(rom, first, last, tables, TDetail::Summary, TGuard::Check,
                                      TTextRange{block.first, block.last}));
            rom.Close();
            const Bytes after = ReadFile(path);
            bool right = true;
            for (const std::int32_t t : tables)
                for (std::size_t i = 0; i < block.starts.size(); ++i)
                    right =
                        right && GetWord(after, static_cast<std::size_t>(t) + 4 * i) ==
                                     0x08000000u + static_cast<std::uint32_t>(block.starts[i] - block.first + first);
            EXPECT_TRUE(right) << LayoutName(block.layout) << " block at " << HexOffset(block.first);
            movedRebuilt += right ? 1 : 0;
        }
    }
    std::printf("one word off: %d tables, refused %d of %d; moved: rebuilt with the old place %d of %d, refused "
                "without it %d of %d\n",
                judged, offRefused, offTried, movedRebuilt, moved, movedRefusedWithout, moved);
    EXPECT_EQ(offRefused, offTried);
    EXPECT_EQ(movedRebuilt, moved);
    EXPECT_EQ(movedRefusedWithout, moved);
}

} // namespace
