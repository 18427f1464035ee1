#include "Exception.h"
#include "Find.h"
#include "LiteralFind.h"
#include "RomFile.h"
#include "TestFiles.h"
#include "TextBlock.h"
#include "WordScan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>

using namespace korvath;
using namespace korvath::test;

namespace {

struct Expected {
    std::int64_t offset, words, ordered, exact;
    bool firstAtStart = false;
    int recordSize = 0;
    bool operator==(const Expected&) const = default;
};

std::vector<Expected> Listed(const TPointerSearch& search)
{
    std::vector<Expected> listed;
    for (const TPointerRun& run : search.Runs)
        listed.push_back({run.Offset, run.Words, run.Ordered, run.Exact, run.FirstAtStart, run.RecordSize});
    return listed;
}

// The same, in the order of their offsets.
std::vector<Expected> ByOffset(const TPointerSearch& search)
{
    std::vector<Expected> listed = Listed(search);
    std::sort(listed.begin(), listed.end(), [](const Expected& a, const Expected& b) {
        return std::pair(a.offset, a.recordSize) < std::pair(b.offset, b.recordSize);
    });
    return listed;
}

std::ostream& operator<<(std::ostream& out, const Expected& e)
{
    return out << "{" << HexOffset(e.offset) << " words " << e.words << " ordered " << e.ordered << " exact " << e.exact
               << (e.firstAtStart ? " first at start" : "") << (e.recordSize != 0 ? " records" : "") << "}";
}

class FindTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = dir.File("rom.gba");

    TPointerSearch Find(const Bytes& image, std::int32_t first, std::int32_t last, std::size_t window = kFindWindow)
    {
        WriteFile(path, image);
        TRomFile rom;
        rom.Open(path, TRomFile::Access::ReadOnly);
        return FindPointerRuns(rom, first, last, window);
    }
};

// Six strings of 9 letters from 0x20400 on (pointers there hold no 00 byte),
// in an image of filler that holds no pointer.
constexpr std::int32_t kBlockFirst = 0x20400;
const std::vector<int> kNineLetters(6, 9);

TEST_F(FindTest, FindsTheTableWhereverItIs)
{
    struct Case {
        const char* name;
        // Lays out the image; returns the block searched.
        std::function<TextBlock(Bytes&)> build;
        std::int64_t terminators;
        std::vector<Expected> listed;
    };
    const auto strings = [](Bytes& image) { return PutStrings(image, kBlockFirst, kNineLetters); };
    // The strings, and their table at offset.
    const auto tableAt = [strings](std::int64_t offset) {
        return [strings, offset](Bytes& image) {
            TextBlock block = strings(image);
            PutTable(image, offset, block.starts);
            return block;
        };
    };
    const Case cases[] = {
        {"right after the block", tableAt(0x20440), 6, {{0x20440, 6, 6, 6}}},
        {"before the block", tableAt(0x100), 6, {{0x100, 6, 6, 6}}},
        {"one byte past a multiple of 4", tableAt(0x201), 6, {{0x201, 6, 6, 6}}},
        {"two bytes past a multiple of 4", tableAt(0x302), 6, {{0x302, 6, 6, 6}}},
        {"three bytes past a multiple of 4", tableAt(0x143), 6, {{0x143, 6, 6, 6}}},
        {"at the very end of the file", tableAt(0x21000 - 24), 6, {{0x20FE8, 6, 6, 6}}},
        {"a decoy of a few words ranks below the table",
         [&](Bytes& image) {
             TextBlock block = strings(image);
             PutTable(image, 0x800, block.starts);
             PutTable(image, 0x601, {block.starts[0], block.starts[2], block.starts[4]});
             return block;
         },
         6,
         {{0x800, 6, 6, 6}, {0x601, 3, 3, 3}}},
        {"a longer run that repeats one pointer ranks below the table",
         [&](Bytes& image) {
             TextBlock block = strings(image);
             PutTable(image, 0x800, block.starts);
             PutTable(image, 0x900, std::vector<std::int32_t>(9, block.starts[0]));
             return block;
         },
         6,
         {{0x800, 6, 6, 6}, {0x900, 9, 1, 9}}},
        {"stale after the text was rewritten longer",
         [&](Bytes& image) {
             const TextBlock old = strings(image);
             PutTable(image, 0x20800, old.starts);
             // Seven strings of 11 letters now: only the first still starts
             // where the table says.
             return PutStrings(image, kBlockFirst, std::vector<int>(7, 11));
         },
         7,
         {{0x20800, 6, 6, 1}}},
        {"no table",
         [&](Bytes& image) {
             const TextBlock block = strings(image);
             // A single word is not a table.
             PutTable(image, 0x700, {block.starts[1]});
             return block;
         },
         6,
         {}},
        {"text that holds pointer-like bytes",
         [&](Bytes& image) {
             TextBlock block = strings(image);
             // The word 0x0802040B (a string start) inside the second string,
             // and another inside the fourth.
             PutTable(image, static_cast<std::size_t>(block.starts[1]) + 2, {block.starts[1]});
             PutTable(image, static_cast<std::size_t>(block.starts[3]) + 1, {block.starts[2]});
             PutTable(image, 0x20440, block.starts);
             return block;
         },
         6,
         {{0x20440, 6, 6, 6}}},
        {"a table inside the block is there",
         [&](Bytes& image) {
             TextBlock block = strings(image);
             PutTable(image, 0x20440, block.starts);
             block.last = 0x20440 + 6 * 4 - 1; // the block runs on over the table
             return block;
         },
         7, // the 00 of the last string is in the block now
         {{0x20440, 6, 6, 6}}},
        {"its first word leads to the block's first byte",
         [&](Bytes& image) {
             TextBlock block = strings(image);
             PutTable(image, 0x20440, block.starts);
             // The block taken from the first letter of its first string:
             // the range rebuild never points there.
             block.first = block.starts[0];
             return block;
         },
         5,
         {{0x20440, 6, 6, 5, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes image(0x21000, 'A');
        const TextBlock block = c.build(image);
        const TPointerSearch search = Find(image, block.first, block.last);
        EXPECT_EQ(search.Terminators, c.terminators);
        EXPECT_EQ(Listed(search), c.listed);
        EXPECT_EQ(ReadFile(path), image);
    }
}

// A window ends inside the table, between two of the bytes of one of its
// words: the search still sees one table, whole.
TEST_F(FindTest, ATableAcrossTwoWindowsIsOneTable)
{
    Bytes image(2 * kFindWindow, 'A');
    const TextBlock block = PutStrings(image, kBlockFirst, kNineLetters);
    const std::int64_t table = kFindWindow - 9;
    PutTable(image, table, block.starts);
    EXPECT_EQ(Listed(Find(image, block.first, block.last)), (std::vector<Expected>{{table, 6, 6, 6}}));
}

// A table of more words than the search keeps together in one piece of
// memory (4096), and a copy of it after, which starts in the next piece: each
// whole, and the copy said.
TEST_F(FindTest, TablesOfThousandsOfWordsAreWhole)
{
    Bytes image(0x50000, 'A');
    const TextBlock block = PutStrings(image, kBlockFirst, std::vector<int>(5000, 9));
    PutTable(image, 0x30000, block.starts);
    PutTable(image, 0x40003, block.starts);
    const TPointerSearch search = Find(image, block.first, block.last);
    EXPECT_EQ(ByOffset(search), (std::vector<Expected>{{0x30000, 5000, 5000, 5000}, {0x40003, 5000, 5000, 5000}}));
    ASSERT_FALSE(search.Runs.empty());
    EXPECT_EQ(search.Runs[0].Copies.size(), 1u);
}

TEST_F(FindTest, Refusals)
{
    struct Case {
        const char* name;
        std::int32_t first, last;
        const char* reason;
    };
    const Case cases[] = {
        {"an empty block", 0x20, 0x10, "il blocco è vuoto"},
        {"a start of 0xFFFFFFFF", -1, 0x10, "0xFFFFFFFF è oltre l'ultima posizione a 32 bit"},
        {"a start with the top bit set", INT32_MIN, 0x10, "0x80000000 è oltre l'ultima posizione a 32 bit"},
        {"an end past the file", 0x10, 0x200, "oltre la fine del file"},
    };
    for (const Case& c : cases) {
        try {
            Find(Bytes(0x200, 'A'), c.first, c.last);
            ADD_FAILURE() << c.name << ": not refused";
        } catch (const ERomError& error) {
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << c.name << ": " << error.what();
        }
    }
}

// The string after a 00 must be within a pointer's reach, as for the range
// rebuild; a pointer to the last byte it can reach is found.
TEST_F(FindTest, StringsBeyondTheCartridgeSpace)
{
    {
        WriteFile(path, {});
        std::filesystem::resize_file(path, 0x2000010);
    }
    TRomFile rom;
    rom.Open(path, TRomFile::Access::ReadOnly);
    const TPointerSearch reachable = FindPointerRuns(rom, 0x1FFFFFE, 0x1FFFFFE);
    EXPECT_EQ(reachable.Terminators, 1);
    EXPECT_TRUE(reachable.Runs.empty());
    try {
        FindPointerRuns(rom, 0x1FFFFFF, 0x1FFFFFF);
        ADD_FAILURE() << "not refused";
    } catch (const ERomError& error) {
        EXPECT_NE(std::string(error.what()).find("spazio della cartuccia"), std::string::npos) << error.what();
    }
}

// Random small images with many pointer-like words, searched with windows of
// every awkward size: the same runs, numbers and order as the literal search.
TEST_F(FindTest, AgreesWithTheLiteralSearchOnRandomImages)
{
    std::mt19937 random(1717);
    for (int round = 0; round < 300; ++round) {
        const std::size_t size = 8 + random() % 300;
        Bytes image(size);
        for (auto& b : image)
            b = random() % 5 == 0 ? 0 : static_cast<std::uint8_t>(random());
        const auto pick = [&] { return static_cast<std::int32_t>(random() % (size + 8)) - 4; };
        std::int32_t first = pick(), last = pick();
        if (random() % 4 != 0 && first > last)
            std::swap(first, last);
        // Runs of words that lead into the block or just beside it, at any offset.
        for (int runs = static_cast<int>(random() % 6); runs > 0; --runs) {
            std::size_t at = random() % size;
            for (int words = static_cast<int>(random() % 6); words > 0 && at + 4 <= size; --words, at += 4) {
                const auto span = static_cast<std::uint32_t>(std::max(1, last - first + 7));
                const std::int64_t target = first - 2 + static_cast<std::int64_t>(random() % span);
                PutWord(image, at, 0x08000000u + static_cast<std::uint32_t>(target));
            }
        }
        const std::optional<TPointerSearch> expected = LiteralFind(image, first, last);
        for (const std::size_t window : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5}, std::size_t{7},
                                         std::size_t{64}, kFindWindow}) {
            SCOPED_TRACE(testing::Message()
                         << "round " << round << ", block " << first << ".." << last << ", window " << window);
            try {
                const TPointerSearch search = Find(image, first, last, window);
                ASSERT_TRUE(expected.has_value()) << "not refused";
                EXPECT_EQ(search.Terminators, expected->Terminators);
                ASSERT_EQ(ByOffset(search), Listed(*expected));
                // Ranked, each judged by the guard.
                ASSERT_TRUE(std::is_sorted(search.Runs.begin(), search.Runs.end(), MoreLikely));
                for (const TPointerRun& run : search.Runs) {
                    TRomFile rom;
                    rom.Open(path, TRomFile::Access::ReadOnly);
                    const TTableVerdict verdict = JudgeTable(rom, run.Offset, first, last, search.Terminators);
                    ASSERT_EQ(run.Verdict.Kind, verdict.Kind) << HexOffset(run.Offset);
                }
            } catch (const ERomError& error) {
                ASSERT_FALSE(expected.has_value()) << error.what();
            }
        }
    }
}

// Every way of the first test this processor can run picks exactly the words
// whose two top bytes pass, at every position of a chunk.
TEST(WordScanTest, EveryVariantAgreesWithTheLiteralTest)
{
    std::mt19937 random(64);
    const std::vector<TCandidateScan> scans = CandidateScans();
    ASSERT_FALSE(scans.empty());
    std::vector<std::uint32_t> out(kCandidateChunk);
    for (int round = 0; round < 400; ++round) {
        const std::size_t count =
            round < 8 ? std::vector<std::size_t>{0, 1, 63, 64, 65, 127, 4095, kCandidateChunk}[static_cast<std::size_t>(
                            round)]
                      : random() % (kCandidateChunk + 1);
        TWordFilter filter;
        filter.TagLow = static_cast<std::uint8_t>(random() % 2 == 0 ? 0x08 : random());
        filter.TagSpan = static_cast<std::uint8_t>(random() % 3 == 0 ? random() : random() % 2);
        filter.MidLow = static_cast<std::uint8_t>(random());
        filter.MidSpan = static_cast<std::uint8_t>(random() % 3 == 0 ? random() : random() % 3);
        // Bytes near the filter's values, so that many words pass.
        Bytes data(count + kCandidateSlack);
        for (auto& b : data)
            b = static_cast<std::uint8_t>(random() % 3 == 0   ? random()
                                          : random() % 2 == 0 ? filter.TagLow + random() % 3
                                                              : filter.MidLow + random() % 4 - 1);
        std::vector<std::uint32_t> expected;
        for (std::size_t i = 0; i < count; ++i)
            if (static_cast<std::uint8_t>(data[i + 3] - filter.TagLow) <= filter.TagSpan &&
                static_cast<std::uint8_t>(data[i + 2] - filter.MidLow) <= filter.MidSpan)
                expected.push_back(static_cast<std::uint32_t>(i));
        for (std::size_t v = 0; v < scans.size(); ++v) {
            const std::size_t found = scans[v](data.data(), count, filter, out.data());
            ASSERT_EQ(std::vector<std::uint32_t>(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(found)),
                      expected)
                << "variant " << v << ", round " << round;
        }
    }
}

// Every word of the range a filter is made for passes it, also across the
// 16 MiB line (top byte 0x08 to 0x09) and across 64 KiB lines.
TEST(WordScanTest, AFilterLetsItsWholeRangeThrough)
{
    std::mt19937 random(65);
    const auto passes = [](const TWordFilter& f, std::uint32_t word) {
        return static_cast<std::uint8_t>((word >> 24) - f.TagLow) <= f.TagSpan &&
               static_cast<std::uint8_t>((word >> 16) - f.MidLow) <= f.MidSpan;
    };
    for (int round = 0; round < 2000; ++round) {
        const std::uint32_t low = 0x08000000u + random() % 0x2000000u;
        const std::uint32_t high =
            std::min<std::uint32_t>(0x09FFFFFFu, low + (round % 2 == 0 ? random() % 0x30000u : random() % 0x2000000u));
        const TWordFilter filter = WordFilterFor(low, high);
        const auto inside = static_cast<std::uint32_t>(low + random() % (high - low + 1));
        for (const std::uint32_t word : {low, high, low + (high - low) / 2, inside}) {
            ASSERT_TRUE(passes(filter, word)) << std::hex << low << ".." << high << ": " << word;
        }
        // Under one top byte and one byte below it, nothing else passes.
        if ((low >> 16) == (high >> 16)) {
            EXPECT_FALSE(passes(filter, low + 0x10000u)) << std::hex << low;
        }
    }
}

} // namespace
