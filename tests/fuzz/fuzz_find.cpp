// Runs the pointer search on small random images, blocks and window sizes and
// checks it against the literal search, word by word.
#include "Exception.h"
#include "Find.h"
#include "FuzzOffset.h"
#include "LiteralFind.h"
#include "RomFile.h"
#include "TestFiles.h"

#include <cstdlib>

using namespace korvath;
using namespace korvath::test;

namespace {

bool Same(const TPointerSearch& a, const TPointerSearch& b)
{
    if (a.Terminators != b.Terminators || a.Runs.size() != b.Runs.size())
        return false;
    for (std::size_t i = 0; i < a.Runs.size(); ++i) {
        const TPointerRun &x = a.Runs[i], &y = b.Runs[i];
        if (x.Offset != y.Offset || x.Words != y.Words || x.Ordered != y.Ordered || x.Exact != y.Exact ||
            x.FirstAtStart != y.FirstAtStart)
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
