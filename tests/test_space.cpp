// The free space listing: runs of FF or 00 bytes, found in one read of the
// file in pieces, against a literal byte-by-byte reading of the same image.
#include "FreeSpace.h"
#include "Rebuild.h"
#include "RomFile.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>

using namespace korvath;
using namespace korvath::test;

namespace korvath {
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TFreeRun; failed comparisons then show offsets instead of raw bytes.
void PrintTo(const TFreeRun& run, std::ostream* out)
{
    *out << HexOffset(run.First) << "-" << HexOffset(run.Last) << " " << HexOffset(run.Byte);
}
} // namespace korvath

namespace {

// Every run of minLength or more, one byte at a time, longest first.
std::vector<TFreeRun> LiteralRuns(const Bytes& image, std::int64_t minLength)
{
    std::vector<TFreeRun> runs;
    for (std::size_t at = 0; at < image.size();) {
        // Starting one past at gives every run a length of at least 1, so the outer loop always
        // advances.
        std::size_t end = at + 1;
        while (end < image.size() && image[end] == image[at])
            ++end;
        // end is one past the run while Last is inclusive, hence the - 1. A minLength of 0 gives
        // the same result as 1, since no run is shorter.
        if ((image[at] == 0x00 || image[at] == 0xFF) && static_cast<std::int64_t>(end - at) >= minLength)
            runs.push_back({static_cast<std::int64_t>(at), static_cast<std::int64_t>(end) - 1, image[at]});
        at = end;
    }
    // Runs were collected by rising offset, and the stable sort keeps that order among equal
    // lengths. A plain sort could swap them and break the exact list comparisons.
    std::stable_sort(runs.begin(), runs.end(),
                     [](const TFreeRun& a, const TFreeRun& b) { return a.Length() > b.Length(); });
    return runs;
}

class SpaceTest : public ::testing::Test {
protected:
    TempDir dir;
    // Declared after dir because its initializer calls dir.File, and members are initialized in
    // declaration order.
    std::string path = dir.File("rom.gba");

    // Each call overwrites the same file, and rom is local, so no reader outlives the call to meet
    // the next image.
    TFreeSpace Find(const Bytes& image, std::int64_t minLength = kDefaultFreeRun)
    {
        WriteFile(path, image);
        TRomFile rom;
        rom.Open(path, TRomFile::Access::ReadOnly);
        return FindFreeSpace(rom, minLength);
    }
};

// An image of stretches: count bytes of one value each.
Bytes Stretches(std::initializer_list<std::pair<std::uint8_t, std::size_t>> stretches)
{
    Bytes image;
    for (const auto& [byte, count] : stretches)
        image.insert(image.end(), count, byte);
    return image;
}

TEST_F(SpaceTest, Runs)
{
    constexpr std::uint8_t T = 'T'; // text
    struct Case {
        const char* name;
        Bytes image;
        std::int64_t minLength;
        std::vector<TFreeRun> runs;
    };
    // Expected offsets are the running sums of the stretches, with Last inclusive. In the
    // start-and-end case, 300 + 10 puts the 00 run at 310 and its 400 bytes end at 709; being
    // longer, it is listed before the run at 0.
    const Case cases[] = {
        {"an empty file", {}, 256, {}},
        {"no padding", Stretches({{T, 5000}}), 256, {}},
        {"at the file's start and end",
         Stretches({{0xFF, 300}, {T, 10}, {0x00, 400}}),
         256,
         {{310, 709, 0x00}, {0, 299, 0xFF}}},
        {"the whole file", Stretches({{0xFF, 1000}}), 256, {{0, 999, 0xFF}}},
        {"one byte short of the minimum, and the minimum",
         Stretches({{T, 1}, {0xFF, 255}, {T, 1}, {0x00, 256}, {T, 1}, {0x00, 255}}),
         256,
         {{257, 512, 0x00}}},
        {"FF then 00: two runs, by offset at equal length",
         Stretches({{T, 3}, {0xFF, 300}, {0x00, 300}, {T, 3}}),
         256,
         {{3, 302, 0xFF}, {303, 602, 0x00}}},
        {"longest first, then by offset",
         Stretches({{0x00, 300}, {T, 1}, {0xFF, 500}, {T, 1}, {0xFF, 300}, {T, 1}, {0x00, 400}, {T, 1}}),
         256,
         {{301, 800, 0xFF}, {1103, 1502, 0x00}, {0, 299, 0x00}, {802, 1101, 0xFF}}},
        {"other bytes are not padding", Stretches({{0x01, 300}, {0xFE, 300}, {0x20, 300}}), 256, {}},
        {"a file shorter than 64 bytes",
         Stretches({{T, 2}, {0x00, 20}, {0xFF, 9}}),
         9,
         {{2, 21, 0x00}, {22, 30, 0xFF}}},
        {"a small minimum finds runs inside 64 bytes",
         Stretches({{T, 70}, {0xFF, 3}, {T, 1}, {0x00, 2}, {0xFF, 3}, {T, 100}}),
         3,
         {{70, 72, 0xFF}, {76, 78, 0xFF}}},
        {"a minimum of 0 counts as 1", Stretches({{T, 1}, {0x00, 1}, {T, 1}}), 0, {{1, 1, 0x00}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TFreeSpace space = Find(c.image, c.minLength);
        EXPECT_EQ(space.FileSize, static_cast<std::int64_t>(c.image.size()));
        EXPECT_EQ(space.Runs, c.runs);
        // The hand-written list is also held against LiteralRuns, which checks the model that the
        // random test depends on.
        EXPECT_EQ(LiteralRuns(c.image, std::max<std::int64_t>(c.minLength, 1)), c.runs);
    }
}

TEST_F(SpaceTest, RunsAcrossThePiecesEdges)
{
    // A signed copy of the window size, so that the offsets below are computed in the type
    // TFreeRun uses.
    constexpr std::int64_t kPiece = kScanWindow;
    Bytes image(3 * kScanWindow + 1000, 'T');
    const auto fill = [&image](std::int64_t first, std::int64_t last, std::uint8_t byte) {
        // last is inclusive, as in TFreeRun, while std::fill takes an exclusive end.
        std::fill(image.begin() + first, image.begin() + last + 1, byte);
    };
    fill(kPiece - 150, kPiece + 149, 0xFF);         // across the first edge
    fill(2 * kPiece - 300, 2 * kPiece - 1, 0x00);   // up to the second edge...
    fill(2 * kPiece, 2 * kPiece + 299, 0xFF);       // ...and another value from it on
    fill(2 * kPiece + 400, 3 * kPiece + 700, 0x00); // a whole piece and more
    // The long run has kPiece + 301 bytes and comes first; the other three have 300 each and so
    // follow by offset. A run split at an edge would show up as two shorter entries, or be missing
    // if its halves fell below the minimum.
    const std::vector<TFreeRun> expected = {
        {2 * kPiece + 400, 3 * kPiece + 700, 0x00},
        {kPiece - 150, kPiece + 149, 0xFF},
        {2 * kPiece - 300, 2 * kPiece - 1, 0x00},
        {2 * kPiece, 2 * kPiece + 299, 0xFF},
    };
    EXPECT_EQ(Find(image).Runs, expected);
    EXPECT_EQ(LiteralRuns(image, kDefaultFreeRun), expected);
    EXPECT_EQ(ReadFile(path), image); // read only
}

TEST_F(SpaceTest, AgreesWithTheLiteralReadingOnRandomImages)
{
    // The fixed seed yields the same images on every run, so a failing round can be reproduced.
    std::mt19937 random(77);
    for (int round = 0; round < 300; ++round) {
        // Stretches of every length around 64 and the minimums, at every
        // alignment; sometimes past a piece.
        Bytes image;
        // Every 25th round, 12 of the 300, builds an image longer than one window; the others hold
        // 1 to 3000 bytes.
        const std::size_t size = round % 25 == 0 ? kScanWindow + 5000 : 1 + random() % 3000;
        const std::uint8_t values[] = {0x00, 0xFF, 'T', 0x01, 0xFE};
        while (image.size() < size) {
            // About a quarter of the draws reach up to 599 bytes and the rest stay below 130,
            // close to the minimums tried. A length of 0 adds nothing and the loop draws again.
            const std::size_t length = random() % 4 == 0 ? random() % 600 : random() % 130;
            // The min cuts the last stretch so that the image ends at exactly size. Neighbours may
            // draw the same value and merge into a longer run, which is why the expected runs come
            // from LiteralRuns and not from the stretches.
            image.insert(image.end(), std::min(length, size - image.size()), values[random() % 5]);
        }
        WriteFile(path, image);
        TRomFile rom;
        rom.Open(path, TRomFile::Access::ReadOnly);
        // All the minimums are searched through one open rom, so a result that depended on an
        // earlier search would show up as a mismatch.
        for (const std::int64_t minLength : {1, 2, 40, 63, 64, 65, 66, 126, 127, 128, 129, 200, 256}) {
            ASSERT_EQ(FindFreeSpace(rom, minLength).Runs, LiteralRuns(image, minLength))
                << "round " << round << ", minimum " << minLength;
        }
    }
}

} // namespace
