// Runs the pointer search on small random images, blocks and window sizes and
// checks its candidates against the literal search, word by word.
#include "Exception.h"
#include "Find.h"
#include "FuzzOffset.h"
#include "LiteralFind.h"
#include "RomFile.h"
#include "TestFiles.h"

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

using namespace korvath;
using namespace korvath::test;

namespace {

// The same candidates with the same numbers (the literal search lists them
// by offset), and the search's ranked by MoreLikely.
bool Same(const TPointerSearch& search, const TPointerSearch& literal)
{
    if (search.Terminators != literal.Terminators || search.Runs.size() != literal.Runs.size() ||
        !std::is_sorted(search.Runs.begin(), search.Runs.end(), MoreLikely))
        return false;
    std::vector<TPointerRun> runs = search.Runs;
    std::sort(runs.begin(), runs.end(), [](const TPointerRun& a, const TPointerRun& b) {
        return std::pair(a.Offset, a.RecordSize) < std::pair(b.Offset, b.RecordSize);
    });
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const TPointerRun &x = runs[i], &y = literal.Runs[i];
        if (x.Offset != y.Offset || x.Words != y.Words || x.Ordered != y.Ordered || x.Exact != y.Exact ||
            x.FirstAtStart != y.FirstAtStart || x.RecordSize != y.RecordSize)
            return false;
    }
    return true;
}

} // namespace

// Input: the block's first and last offsets (3 bytes each), a window size
// (1 byte), then the image.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 7 || size > 7 + 1024)
        return 0;
    static TempDir dir;
    static const std::string path = dir.File("fuzz.gba");
    const std::int32_t first = FuzzOffset(data, 600), last = FuzzOffset(data + 3, 600);
    const std::size_t window = data[6] == 0 ? kFindWindow : data[6];
    const Bytes image(data + 7, data + size);
    WriteFile(path, image);
    const std::optional<TPointerSearch> expected = LiteralFind(image, first, last);
    try {
        TRomFile rom;
        rom.Open(path, TRomFile::Access::ReadOnly);
        const TPointerSearch search = FindPointerRuns(rom, first, last, window);
        if (!expected || !Same(search, *expected))
            std::abort();
    } catch (const ERomError&) {
        if (expected)
            std::abort();
    }
    if (ReadFile(path) != image)
        std::abort();
    return 0;
}
