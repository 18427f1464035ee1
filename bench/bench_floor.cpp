// The crash-safe floor's steps for the dialogue, in this process, on a real
// disk: read, work out the pointers, journal on disk (file and folder), write,
// flush, journal gone. Korvath's own committed run is BM_DiskCommittedRun
// (bench_rebuild.cpp); compare the two in one run: ratios hold, absolute
// times do not.
#include "Floor.h"
#include "GameImage.h"
#include "Rebuild.h"
#include "TestFiles.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

using namespace korvath;
using namespace korvath::test;

namespace {

// A folder on a real disk (the system's temporary folder may live in memory)
// with the image and a folder for the journal.
struct OnDisk {
    TempDir dir{std::filesystem::absolute(std::filesystem::path("."))};
    std::string rom = dir.File("floor.gba");
    std::string journals = dir.File("journals");
    Bytes image = GameImage::WithTerminators(2602, 42).bytes;
    Bytes oldArea{image.begin() + kPointerAreaFirst, image.begin() + kPointerAreaEnd};
    OnDisk()
    {
        WriteFile(rom, image);
        std::filesystem::create_directories(NativePath(journals));
    }
};

OnDisk& Disk()
{
    static OnDisk disk;
    return disk;
}

// The ROM opened once; its old pointers put back and flushed before each
// iteration, outside the measured time.
void BM_FloorDialogueRun(benchmark::State& state)
{
    OnDisk& disk = Disk();
    const floor::File file = floor::OpenRom(disk.rom);
    for (auto _ : state) {
        floor::WriteAt(file, kPointerAreaFirst, disk.oldArea.data(), disk.oldArea.size());
        floor::Flush(file);
        const auto start = std::chrono::steady_clock::now();
        if (floor::DialogueOn(file, disk.journals) != 0)
            state.SkipWithError("the floor's run failed");
        const auto stop = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    }
    floor::Close(file);
}
BENCHMARK(BM_FloorDialogueRun)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
