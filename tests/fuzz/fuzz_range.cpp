// Runs the range rebuild on small random images and offsets and checks the
// result against the literal byte-by-byte scan.
#include "Exception.h"
#include "FuzzOffset.h"
#include "LiteralRange.h"
#include "Rebuild.h"
#include "RomFile.h"
#include "TableGuard.h"
#include "TestFiles.h"

#include <cstdlib>
#include <optional>

using namespace korvath;
using namespace korvath::test;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 9 || size > 9 + 256)
        return 0;
    static TempDir dir;
    static const std::string path = dir.File("fuzz.gba");
    const std::int32_t first = FuzzOffset(data, 96), last = FuzzOffset(data + 3, 96),
                       pointers = FuzzOffset(data + 6, 96);
    const Bytes image(data + 9, data + size);
    WriteFile(path, image);
    const std::optional<Bytes> expected = LiteralRange(image, first, last, pointers);
    try {
        TRomFile rom;
        rom.Open(path);
        // The guard either refuses, writing nothing, or plans what the scan
        // alone plans.
        std::optional<TRebuildPlan> guarded;
        try {
            guarded = PlanRange(rom, first, last, pointers);
        } catch (const ETableRefused&) {
        }
        const TRebuildPlan plan = PlanRange(rom, first, last, pointers, TDetail::Words, TGuard::Force);
        if (guarded && (guarded->After != plan.After || guarded->RegionStart != plan.RegionStart))
            std::abort();
        ApplyPlan(rom, plan);
        rom.Close();
        if (!expected || ReadFile(path) != *expected)
            std::abort();
    } catch (const ERomError&) {
        if (expected || ReadFile(path) != image)
            std::abort();
    }
    return 0;
}
