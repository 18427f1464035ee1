// What the dialogue rebuild costs against reading its bytes once, and against
// probing the file one seek and one-byte read per offset; what the whole
// committed run (check, journal, write, flushes) costs on a real disk against
// the same write and flush without a journal; and what the search for a
// block's pointers and the listing of free space cost against one read of a
// 32 MiB ROM; and what decoding a 4 MiB text block through a character table
// costs against one read of it.
// Compare them in one run: ratios hold, absolute times do not.
#include "CharTable.h"
#include "Find.h"
#include "Floor.h"
#include "FreeSpace.h"
#include "GameImage.h"
#include "Hexc.h"
#include "Rebuild.h"
#include "RomFile.h"
#include "TestFiles.h"
// By its path: tests/TextBlock.h, the images' text blocks, has the same name.
#include "../domain/TextBlock.h"
#include "WordScan.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <time.h>
#include <unistd.h>
#endif

using namespace korvath;
using namespace korvath::test;

namespace {

// The plain system calls, for the floor and for the literal probe.
#ifdef _WIN32
using RawFile = HANDLE;
RawFile OpenRaw(const std::string& path)
{
    return CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
}
void CloseRaw(RawFile file)
{
    CloseHandle(file);
}
long long SeekAndReadOne(RawFile file, std::int64_t offset, unsigned char* byte)
{
    LARGE_INTEGER to{};
    to.QuadPart = offset;
    SetFilePointerEx(file, to, nullptr, FILE_BEGIN);
    DWORD done = 0;
    return ReadFile(file, byte, 1, &done, nullptr) ? done : -1;
}
#else
using RawFile = int;
RawFile OpenRaw(const std::string& path)
{
    return ::open(path.c_str(), O_RDONLY);
}
void CloseRaw(RawFile file)
{
    ::close(file);
}
long long SeekAndReadOne(RawFile file, std::int64_t offset, unsigned char* byte)
{
    ::lseek(file, offset, SEEK_SET);
    return ::read(file, byte, 1);
}
#endif

// A plain read as the floor makes it (on Windows: the file position moved,
// not an offset passed with the read, which costs more under Wine).
long long ReadRaw(RawFile file, void* buffer, std::size_t count, std::int64_t offset)
{
    return floor::ReadAt(file, offset, buffer, count) ? static_cast<long long>(count) : -1;
}

constexpr std::size_t kImageSize = 16 * 1024 * 1024;

// One 16 MiB image with 2602 terminators, shared by all benchmarks.
struct BenchImage {
    TempDir dir;
    std::string path = dir.File("bench.gba");
    Bytes bytes;
    Bytes oldPointerArea;
    BenchImage()
    {
        bytes = GameImage::WithTerminators(2602, 42).bytes;
        bytes.resize(kImageSize, 0xFF);
        oldPointerArea.assign(bytes.begin() + kPointerAreaFirst, bytes.begin() + kPointerAreaEnd);
        WriteFile(path, bytes);
    }
};

BenchImage& Image()
{
    static BenchImage image;
    return image;
}

// The whole rebuild: read, scan, work out every word, write them. The old
// pointers are put back between iterations, outside the measured time (manual
// timing: pausing the benchmark's own timer costs more than a rebuild).
void BM_DialogueRebuild(benchmark::State& state)
{
    BenchImage& image = Image();
    TRomFile rom;
    rom.Open(image.path);
    std::size_t changed = 0;
    for (auto _ : state) {
        rom.WriteBytes(kPointerAreaFirst, image.oldPointerArea.data(), image.oldPointerArea.size());
        const auto start = std::chrono::steady_clock::now();
        const TRebuildPlan plan = PlanDialogue(rom, false, {}, TDetail::Summary);
        ApplyPlan(rom, plan);
        const auto stop = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
        changed = static_cast<std::size_t>(plan.ChangedCount);
    }
    state.counters["changed_words"] = static_cast<double>(changed);
}
BENCHMARK(BM_DialogueRebuild)->UseManualTime();

// Working out every pointer without writing (what --check costs).
void BM_DialoguePlanOnly(benchmark::State& state)
{
    TRomFile rom;
    rom.Open(Image().path, TRomFile::Access::ReadOnly);
    for (auto _ : state) {
        const TRebuildPlan plan = PlanDialogue(rom, false, {}, TDetail::Summary);
        benchmark::DoNotOptimize(plan.ChangedCount);
    }
}
BENCHMARK(BM_DialoguePlanOnly);

// Writing the pointer area back, alone: what the write part costs.
void BM_WritePointerArea(benchmark::State& state)
{
    BenchImage& image = Image();
    TRomFile rom;
    rom.Open(image.path);
    for (auto _ : state)
        rom.WriteBytes(kPointerAreaFirst, image.oldPointerArea.data(), image.oldPointerArea.size());
}
BENCHMARK(BM_WritePointerArea);

// The floor: one read of the text range and the pointer area.
void BM_ReadTextAndPointerArea(benchmark::State& state)
{
    const RawFile file = OpenRaw(Image().path);
    std::vector<char> buffer(kPointerAreaEnd - kDialogueFirst);
    for (auto _ : state) {
        const long long n = ReadRaw(file, buffer.data(), buffer.size(), kDialogueFirst);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(buffer.data());
    }
    CloseRaw(file);
}
BENCHMARK(BM_ReadTextAndPointerArea);

// A seek and a one-byte read for every offset of the text range.
void BM_SeekAndReadEachOffset(benchmark::State& state)
{
    const RawFile file = OpenRaw(Image().path);
    for (auto _ : state) {
        int terminators = 0;
        for (std::int32_t offset = kDialogueFirst; offset <= kDialogueLast; ++offset) {
            unsigned char byte = 0;
            if (SeekAndReadOne(file, offset, &byte) == 1 && (byte == 0x00 || byte == 0x07 || byte == 0x09))
                ++terminators;
        }
        benchmark::DoNotOptimize(terminators);
    }
    CloseRaw(file);
}
BENCHMARK(BM_SeekAndReadEachOffset)->Unit(benchmark::kMillisecond);

// A folder on a real disk, in the folder the benchmarks run in (the system's
// temporary folder may live in memory), with a state folder for journals.
struct DiskImage {
    TempDir dir{std::filesystem::absolute(std::filesystem::path("."))};
    std::string path = dir.File("bench.gba");
    Bytes oldPointerArea = Image().oldPointerArea;
    DiskImage()
    {
        WriteFile(path, Image().bytes);
#ifdef _WIN32
        _putenv_s("LOCALAPPDATA", dir.File("state").c_str());
#else
        ::setenv("XDG_STATE_HOME", dir.File("state").c_str(), 1);
#endif
    }
};

DiskImage& Disk()
{
    static DiskImage image;
    return image;
}

// Times one write of the rebuilt pointers on disk, the old ones put back
// (and flushed) between iterations outside the measured time.
template <typename Write> void TimeDiskWrite(benchmark::State& state, Write&& write)
{
    DiskImage& disk = Disk();
    TRomFile rom;
    rom.Open(disk.path);
    for (auto _ : state) {
        rom.WriteBytes(kPointerAreaFirst, disk.oldPointerArea.data(), disk.oldPointerArea.size());
        rom.Flush();
        const auto start = std::chrono::steady_clock::now();
        const TRebuildPlan plan = PlanDialogue(rom, false, {}, TDetail::Summary);
        write(rom, plan);
        const auto stop = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    }
}

// The rebuild, written and flushed, without a journal.
void BM_DiskWriteAndFlush(benchmark::State& state)
{
    TimeDiskWrite(state, [](TRomFile& rom, const TRebuildPlan& plan) {
        ApplyPlan(rom, plan);
        rom.Flush();
    });
}
BENCHMARK(BM_DiskWriteAndFlush)->UseManualTime()->Unit(benchmark::kMillisecond);

// The whole committed run as the front ends make it.
void BM_DiskCommittedRun(benchmark::State& state)
{
    TimeDiskWrite(state, [](TRomFile& rom, const TRebuildPlan& plan) { CommitPlan(rom, plan); });
}
BENCHMARK(BM_DiskCommittedRun)->UseManualTime()->Unit(benchmark::kMillisecond);

// A 32 MiB image rich in pointers: random bytes, one word in 16 a ROM pointer
// to anywhere in the image, and a 64 KiB text block at 0x1A0000 whose 2048
// strings have their table right behind it.
constexpr std::size_t kRomSize = 32 * 1024 * 1024;
constexpr std::int32_t kBlockFirst = 0x1A0000;
constexpr std::int32_t kBlockLast = 0x1AFFFF;

struct PointerRichRom {
    TempDir dir;
    std::string path = dir.File("rom32.gba");
    PointerRichRom()
    {
        Bytes bytes(kRomSize);
        std::mt19937 random(32);
        for (std::size_t at = 0; at < kRomSize; at += 4)
            PutWord(bytes, at, random() % 16 == 0 ? 0x08000000u + random() % kRomSize : random());
        std::int32_t table = kBlockLast + 1;
        for (std::int32_t at = kBlockFirst; at <= kBlockLast; ++at) {
            bytes[static_cast<std::size_t>(at)] = (at - kBlockFirst) % 32 == 0 ? 0 : 'a' + random() % 26;
            if (bytes[static_cast<std::size_t>(at)] == 0) {
                PutWord(bytes, static_cast<std::size_t>(table), 0x08000000u + static_cast<std::uint32_t>(at + 1));
                table += 4;
            }
        }
        WriteFile(path, bytes);
    }
};

PointerRichRom& Rom32()
{
    static PointerRichRom rom;
    return rom;
}

// One plain read of the whole file, in windows of the given size.
void ReadRom32(RawFile file, std::vector<char>& buffer)
{
    for (std::size_t at = 0; at < kRomSize; at += buffer.size()) {
        const long long n = ReadRaw(file, buffer.data(), buffer.size(), static_cast<std::int64_t>(at));
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(buffer.data());
    }
}

// The same read in the search's windows, every byte offset of each window put
// through the search's first test (WordScan), the words that pass counted and
// nothing more: what any search of every offset must do at the least.
std::size_t ReadAndTestRom32(RawFile file, std::vector<char>& buffer, std::vector<std::uint32_t>& out)
{
    const TWordFilter filter =
        WordFilterFor(0x08000000u + static_cast<std::uint32_t>(kBlockFirst),
                      0x08000000u + static_cast<std::uint32_t>(NeighbourhoodEnd(kBlockFirst, kBlockLast)));
    std::size_t passed = 0;
    for (std::size_t at = 0; at < kRomSize; at += kFindWindow) {
        const long long n = ReadRaw(file, buffer.data(), kFindWindow, static_cast<std::int64_t>(at));
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(buffer.data());
        for (std::size_t chunk = 0; chunk + 3 < static_cast<std::size_t>(n); chunk += kCandidateChunk)
            passed += CandidateWords(bytes + chunk, std::min(kCandidateChunk, static_cast<std::size_t>(n) - 3 - chunk),
                                     filter, out.data());
    }
    return passed;
}

// The floor: one read of the whole file, in the windows of the search and in
// those of the range rebuild.
void BM_ReadRom32(benchmark::State& state)
{
    const RawFile file = OpenRaw(Rom32().path);
    std::vector<char> buffer(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        ReadRom32(file, buffer);
    CloseRaw(file);
}
BENCHMARK(BM_ReadRom32)->Unit(benchmark::kMillisecond)->Arg(kFindWindow)->Arg(kScanWindow);

// The processor time this thread has used, where the system keeps it finely
// (Linux): unlike the clock, it leaves out the time other programs of a
// shared machine take. Elsewhere the clock.
double ThreadSeconds()
{
#ifdef _WIN32
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
#else
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
#endif
}

// Processor time and clock time, added up over turns.
struct Time {
    double processor = 0, clock = 0;
};

// Runs work, adds its times to total and returns its clock time.
template <typename Work> double timed(Time& total, Work&& work)
{
    const double processor = ThreadSeconds();
    const auto start = std::chrono::steady_clock::now();
    work();
    const double clock = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    total.processor += ThreadSeconds() - processor;
    total.clock += clock;
    return clock;
}

// The search for the block's pointers (what korvath-cli find does), timed in
// turns with the two reads above and with the read and first test, so that
// all four see the same machine: read_ratio is its processor time over that
// of the faster read, and read_ratio_clock the same by the clock;
// tested_ratio is the read and first test's processor time over the faster
// read's, the least that read_ratio can be.
void BM_FindPointers(benchmark::State& state)
{
    TRomFile rom;
    rom.Open(Rom32().path, TRomFile::Access::ReadOnly);
    const RawFile file = OpenRaw(Rom32().path);
    std::vector<char> small(kFindWindow), large(kScanWindow), tested(kFindWindow + kCandidateSlack);
    std::vector<std::uint32_t> passed(kCandidateChunk);
    Time find, readSmall, readLarge, readAndTest;
    std::size_t runs = 0;
    for (auto _ : state) {
        timed(readSmall, [&] { ReadRom32(file, small); });
        timed(readLarge, [&] { ReadRom32(file, large); });
        timed(readAndTest, [&] { benchmark::DoNotOptimize(ReadAndTestRom32(file, tested, passed)); });
        state.SetIterationTime(timed(find, [&] {
            const TPointerSearch search = FindPointerRuns(rom, kBlockFirst, kBlockLast);
            runs = search.Runs.size();
            benchmark::DoNotOptimize(search.Runs.data());
        }));
    }
    CloseRaw(file);
    state.counters["runs"] = static_cast<double>(runs);
    state.counters["read_ratio"] = find.processor / std::min(readSmall.processor, readLarge.processor);
    state.counters["read_ratio_clock"] = find.clock / std::min(readSmall.clock, readLarge.clock);
    state.counters["tested_ratio"] = readAndTest.processor / std::min(readSmall.processor, readLarge.processor);
}
BENCHMARK(BM_FindPointers)->UseManualTime()->Unit(benchmark::kMillisecond);

// The free space listing of the same image, runs of at least the argument's
// bytes, timed in turns with one read of it in the same pieces: read_ratio as
// above. A minimum of 64 or less looks at every piece of 64 bytes holding an
// FF or a 00 byte by byte.
void BM_FreeSpace(benchmark::State& state)
{
    TRomFile rom;
    rom.Open(Rom32().path, TRomFile::Access::ReadOnly);
    const RawFile file = OpenRaw(Rom32().path);
    std::vector<char> buffer(kScanWindow);
    Time space, read;
    std::size_t runs = 0;
    for (auto _ : state) {
        timed(read, [&] { ReadRom32(file, buffer); });
        state.SetIterationTime(timed(space, [&] {
            const TFreeSpace found = FindFreeSpace(rom, state.range(0));
            runs = found.Runs.size();
            benchmark::DoNotOptimize(found.Runs.data());
        }));
    }
    CloseRaw(file);
    state.counters["runs"] = static_cast<double>(runs);
    state.counters["read_ratio"] = space.processor / read.processor;
    state.counters["read_ratio_clock"] = space.clock / read.clock;
}
BENCHMARK(BM_FreeSpace)->UseManualTime()->Unit(benchmark::kMillisecond)->Arg(kDefaultFreeRun)->Arg(16);

// A character table as translators write them: letters, digits and
// punctuation, Italian letters, pairs and words in one byte (whose letters
// have entries of their own), colour codes of two bytes, a line break and a
// string end with a name.
TCharTable BenchTable()
{
    std::string text = "/00=<FINE>\n*FE\n20= \n2E=.\n2C=,\n21=!\n3F=?\n80=à\n81=è\n82=é\n83=ì\n84=ò\n85=ù\n"
                       "90=th\n91=e \n92=the\n93= di \nF001=<ROSSO>\nF002=<BLU>\n";
    for (const char* range : {"AZ", "az", "09"})
        for (char c = range[0]; c <= range[1]; ++c)
            text += ByteToHex(static_cast<std::uint8_t>(c)) + "=" + c + "\n";
    return TCharTable::Parse(text);
}

// A 4 MiB block of about 100,000 strings of 20 to 63 bytes, each ended by 00:
// mostly letters, some Italian ones, pairs and words, line breaks, colour
// codes and a byte the table does not name.
struct TextBlockFile {
    static constexpr std::size_t kSize = 4 * 1024 * 1024;
    TempDir dir;
    std::string path = dir.File("block.bin");
    Bytes bytes;
    TextBlockFile()
    {
        std::mt19937 random(32);
        const char* letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 .,!?";
        while (bytes.size() < kSize) {
            for (std::uint32_t i = 0, length = 20 + random() % 44; i < length; ++i) {
                const std::uint32_t kind = random() % 100;
                if (kind < 80)
                    bytes.push_back(static_cast<std::uint8_t>(letters[random() % 67]));
                else if (kind < 88)
                    bytes.push_back(static_cast<std::uint8_t>(0x80 + random() % 6));
                else if (kind < 95)
                    bytes.push_back(static_cast<std::uint8_t>(0x90 + random() % 4));
                else if (kind < 97)
                    bytes.push_back(0xFE);
                else if (kind < 98)
                    bytes.insert(bytes.end(), {0xF0, static_cast<std::uint8_t>(1 + random() % 2)});
                else
                    bytes.push_back(0xC7);
            }
            bytes.push_back(0);
        }
        bytes.resize(kSize);
        bytes.back() = 0;
        WriteFile(path, bytes);
    }
};

// Every string of the block decoded, its end named apart (what a dump of the
// block does between reading it and writing the script), timed in turns with
// one read of the block's file: read_ratio is its processor time over the
// read's, and read_ratio_clock the same by the clock.
void BM_DecodeBlock(benchmark::State& state)
{
    static const TextBlockFile block;
    const TCharTable table = BenchTable();
    const RawFile file = OpenRaw(block.path);
    std::vector<char> buffer(TextBlockFile::kSize);
    Time decode, read;
    std::size_t strings = 0, text = 0;
    for (auto _ : state) {
        timed(read, [&] {
            benchmark::DoNotOptimize(ReadRaw(file, buffer.data(), buffer.size(), 0));
            benchmark::DoNotOptimize(buffer.data());
        });
        state.SetIterationTime(timed(decode, [&] {
            strings = text = 0;
            const std::uint8_t* const bytes = block.bytes.data();
            for (std::size_t first = 0, at = 0; at < block.bytes.size(); ++at)
                if (bytes[at] == 0) {
                    const TDecodedString decoded = table.DecodeString({bytes + first, at - first}, {bytes + at, 1});
                    text += decoded.Body.size() + decoded.End.size();
                    ++strings;
                    first = at + 1;
                }
        }));
    }
    CloseRaw(file);
    state.counters["strings"] = static_cast<double>(strings);
    state.counters["text_bytes"] = static_cast<double>(text);
    state.counters["read_ratio"] = decode.processor / read.processor;
    state.counters["read_ratio_clock"] = decode.clock / read.clock;
}
BENCHMARK(BM_DecodeBlock)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same block dumped whole as a script's entries (read from the file,
// split at its string ends, every string decoded), timed in turns with one
// read of the block's file, as above.
void BM_DumpBlock(benchmark::State& state)
{
    static const TextBlockFile block;
    const TCharTable table = BenchTable();
    TRomFile rom;
    rom.Open(block.path, TRomFile::Access::ReadOnly);
    TTextBlock range;
    range.Last = static_cast<std::int32_t>(TextBlockFile::kSize - 2); // the last 00 is the last string's own end
    const RawFile file = OpenRaw(block.path);
    std::vector<char> buffer(TextBlockFile::kSize);
    Time dump, read;
    std::size_t entries = 0;
    for (auto _ : state) {
        timed(read, [&] {
            benchmark::DoNotOptimize(ReadRaw(file, buffer.data(), buffer.size(), 0));
            benchmark::DoNotOptimize(buffer.data());
        });
        state.SetIterationTime(
            timed(dump, [&] { entries = DumpBlock(rom, table, range, "bench.tbl").Entries.size(); }));
    }
    CloseRaw(file);
    state.counters["entries"] = static_cast<double>(entries);
    state.counters["read_ratio"] = dump.processor / read.processor;
    state.counters["read_ratio_clock"] = dump.clock / read.clock;
}
BENCHMARK(BM_DumpBlock)->UseManualTime()->Unit(benchmark::kMillisecond);

// The dialogue's script planned back in its own place: encoded, checked,
// laid out and its pointers planned over the overlay, nothing written.
void BM_PlanInsertDialogue(benchmark::State& state)
{
    TRomFile rom;
    rom.Open(Image().path, TRomFile::Access::ReadOnly);
    const TCharTable table = BenchTable();
    const TScript script = DumpBlock(rom, table, DialogueBlock(), "bench.tbl");
    std::size_t plans = 0;
    for (auto _ : state)
        plans = PlanInsert(rom, table, script, {}).Plans.size();
    state.counters["plans"] = static_cast<double>(plans);
}
BENCHMARK(BM_PlanInsertDialogue)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
