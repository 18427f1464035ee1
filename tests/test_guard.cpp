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

class GuardTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = dir.File("rom.gba");

    TTableVerdict Judge(const Bytes& image, std::int64_t at, const TextBlock& block)
    {
        WriteFile(path, image);
        TRomFile rom;
        rom.Open(path, TRomFile::Access::ReadOnly);
        return JudgeTable(rom, at, block.first, block.last, static_cast<std::int64_t>(block.starts.size()));
    }

    TRebuildPlan Rebuild(std::int32_t first, std::int32_t last, std::vector<std::int32_t> tables,
                         TGuard guard = TGuard::Check)
    {
        TRomFile rom;
        rom.Open(path);
        TRebuildPlan plan = PlanRange(rom, first, last, tables, TDetail::Words, guard);
        CommitPlan(rom, plan);
        rom.Close();
        return plan;
    }
};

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
    struct Case {
        const char* name;
        std::function<void(Bytes&, const TextBlock&)> put; // lays out the words at 0x1800
        TTableKind kind;
        const char* says = ""; // in the reason
    };
    const auto words = [](std::vector<std::uint32_t> values) {
        return [values](Bytes& image, const TextBlock&) {
            for (std::size_t i = 0; i < values.size(); ++i)
                PutWord(image, 0x1800 + 4 * i, values[i]);
        };
    };
    const auto table = [](std::function<std::vector<std::int32_t>(const std::vector<std::int32_t>&)> of) {
        return [of](Bytes& image, const TextBlock& block) { PutTable(image, 0x1800, of(block.starts)); };
    };
    const Case cases[] = {
        {"its own table", table([](auto s) { return s; }), TTableKind::Table},
        {"stale: the text got longer", table([](auto s) {
             return std::vector<std::int32_t>{s[0], s[0] + 2, s[0] + 4, s[0] + 6};
         }),
         TTableKind::Table},
        {"stale: the text got shorter, its last words lead past END", table([](auto s) { return Shifted(s, 9); }),
         TTableKind::Table},
        {"free space of FF", words({0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}), TTableKind::FreeSpace},
        {"free space of 00", words({0, 0, 0, 0}), TTableKind::FreeSpace},
        {"a table moved into padding, shorter than the block",
         [](Bytes& image, const TextBlock& block) {
             for (std::size_t i = 0; i < 16; ++i)
                 image[0x1800 + i] = 0xFF;
             PutTable(image, 0x1800, {block.starts[0], block.starts[1]});
         },
         TTableKind::FreeSpace},
        {"text", [](Bytes&, const TextBlock&) {}, TTableKind::NotPointers, "non porta al blocco"},
        {"pointers elsewhere", words({0x08000010, 0x08000020, 0x08000030, 0x08000040}), TTableKind::NotPointers,
         "(0x08000010) non porta al blocco"},
        {"code", words({0x4770B500, 0x2100B510, 0x1C04F000, 0xBD104770}), TTableKind::NotPointers},
        {"in script order", table([](auto s) {
             return std::vector<std::int32_t>{s[0], s[2], s[1], s[3]};
         }),
         TTableKind::NotInOrder, "la parola a 0x1808 (0x08001007) porta più indietro"},
        {"a repeated entry", table([](auto s) {
             return std::vector<std::int32_t>{s[0], s[1], s[1], s[2]};
         }),
         TTableKind::Repeated, "voci ripetute"},
        {"a null entry",
         [](Bytes& image, const TextBlock& block) {
             PutTable(image, 0x1800, block.starts);
             PutWord(image, 0x1804, 0);
             PutTable(image, 0x1808, {block.starts[1], block.starts[2], block.starts[3]});
         },
         TTableKind::NullEntries, "voci nulle"},
        {"records of 8 bytes",
         [](Bytes& image, const TextBlock& block) {
             for (std::size_t i = 0; i < 4; ++i) {
                 PutTable(image, 0x1800 + 8 * i, {block.starts[i]});
                 PutWord(image, 0x1804 + 8 * i, static_cast<std::uint32_t>(i));
             }
         },
         TTableKind::Records, "record di 8 byte"},
        {"records of 12 bytes",
         [](Bytes& image, const TextBlock& block) {
             for (std::size_t i = 0; i < 4; ++i) {
                 PutTable(image, 0x1800 + 12 * i, {block.starts[i]});
                 PutWord(image, 0x1804 + 12 * i, 0x11);
                 PutWord(image, 0x1808 + 12 * i, 0x4000000);
             }
         },
         TTableKind::Records, "record di 12 byte"},
        {"a short table, then code", table([](auto s) {
             return std::vector<std::int32_t>{s[0], s[1]};
         }),
         TTableKind::TooShort, "ci sono solo 2 puntatori al blocco, poi altri dati (la parola a 0x1808 (0x41414141))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes image(0x2000, 'A');
        const TextBlock block = PutStrings(image, 0x1000, {5, 5, 5, 5});
        c.put(image, block);
        const TTableVerdict verdict = Judge(image, 0x1800, block);
        EXPECT_EQ(verdict.Kind, c.kind) << verdict.Reason();
        EXPECT_EQ(verdict.Rebuildable(), verdict.Reason().empty());
        EXPECT_NE(verdict.Reason().find(c.says), std::string::npos) << verdict.Reason();
        // The range rebuild: refused with that reason and nothing written, or
        // every word the pointer to its string.
        try {
            Rebuild(block.first, block.last, {0x1800});
            EXPECT_TRUE(verdict.Rebuildable());
            Bytes rebuilt = image;
            PutTable(rebuilt, 0x1800, block.starts);
            EXPECT_EQ(ReadFile(path), rebuilt);
        } catch (const ETableRefused& refused) {
            EXPECT_FALSE(verdict.Rebuildable());
            EXPECT_EQ(refused.Verdict.Kind, c.kind);
            EXPECT_EQ(std::string(refused.what()).rfind(verdict.Reason(), 0), 0u) << refused.what();
            EXPECT_EQ(ReadFile(path), image);
            // Forced, it writes as the scan alone would.
            Rebuild(block.first, block.last, {0x1800}, TGuard::Force);
            EXPECT_EQ(GetWord(ReadFile(path), 0x1800), 0x08000000u + static_cast<std::uint32_t>(block.starts[0]));
        }
    }
}

// The words the rebuild writes run past the end of the file.
TEST_F(GuardTest, ATableCutByTheFilesEnd)
{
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
    Bytes image(0x4000, 'A');
    const TextBlock old = PutStrings(image, 0x1000, {9, 9, 9, 9, 9});
    PutTable(image, 0x1800, old.starts);
    PutTable(image, 0x3003, old.starts); // the second copy, unaligned
    const TextBlock block = PutStrings(image, 0x1000, {4, 12, 7, 9, 3});
    WriteFile(path, image);
    Bytes rebuilt = image;
    PutTable(rebuilt, 0x1800, block.starts);
    PutTable(rebuilt, 0x3003, block.starts);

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
        EXPECT_EQ(RecoverInterruptedRun(rom).What, TLeftover::Restored);
    }
    EXPECT_EQ(ReadFile(path), image);

    const TRebuildPlan plan = Rebuild(block.first, block.last, {0x1800, 0x3003});
    EXPECT_EQ(ReadFile(path), rebuilt);
    EXPECT_EQ(plan.WordCount, 10);
    std::vector<std::int32_t> changed;
    ForEachChangedWord(plan, [&](const TPlannedWord& w) { changed.push_back(w.Offset); });
    EXPECT_EQ(changed.size(), static_cast<std::size_t>(plan.ChangedCount));
    EXPECT_EQ(std::set<std::int32_t>(changed.begin(), changed.end()).count(0x3007), 1u); // the second copy's
    EXPECT_EQ(Rebuild(block.first, block.last, {0x1800, 0x3003}).ChangedCount, 0);

    // Copies that overlap, or lie in the block, are refused.
    for (const std::vector<std::int32_t>& tables :
         {std::vector<std::int32_t>{0x1800, 0x1808}, {0x1800, 0x1800}, {0x1800, 0x1004}}) {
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
    const auto image = [] {
        Bytes bytes(0x10000, 0xFF);
        bytes[0x1000] = 0;
        return bytes;
    };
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
    if (const char* asked = std::getenv("KORVATH_REALISTIC_IMAGES"))
        images = std::max(1, std::atoi(asked));
    struct Tally {
        int blocks = 0, first = 0, top3 = 0, refusedRight = 0, acceptedRight = 0, shouldRefuse = 0, shouldAccept = 0;
    } tally[2];
    for (int n = 0; n < images; ++n) {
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
                WriteFile(path, bytes);
                TPointerSearch search;
                {
                    TRomFile rom;
                    rom.Open(path, TRomFile::Access::ReadOnly);
                    search = FindPointerRuns(rom, block.first, block.last);
                }
                const std::set<std::int64_t> real(block.tables.begin(), block.tables.end());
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
                if (block.layout == TableLayout::Copies)
                    tables.assign(block.tables.begin(), block.tables.end());
                else
                    tables.push_back(static_cast<std::int32_t>(block.tables.front()));
                try {
                    Rebuild(block.first, block.last, tables);
                    EXPECT_TRUE(rebuildable) << "accepted";
                    const Bytes after = ReadFile(path);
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
        EXPECT_EQ(t.refusedRight, t.shouldRefuse);
        EXPECT_EQ(t.acceptedRight, t.shouldAccept);
        EXPECT_GE(t.first * 100, t.blocks * 90);
        EXPECT_GE(t.top3 * 100, t.blocks * 97);
    }
}

} // namespace
