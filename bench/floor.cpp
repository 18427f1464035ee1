// The crash-safe floor: the least a rewrite that survives a power cut must
// do, written plainly with the system's own calls, to measure Korvath's runs
// against as whole processes.
//
//   korvath_floor dialogue ROM STATE_FOLDER
//     opens the ROM, reads the dialogue text and the pointer area in one
//     read, works out the pointers, writes the area's old bytes to a journal
//     in the (existing) state folder, flushes it and the folder, writes the
//     area, flushes the ROM, removes the journal, flushes the folder.
//   korvath_floor range ROM STATE_FOLDER FIRST LAST POINTERS
//     the same for a range, its block read in 256 KiB pieces.
//   korvath_floor insert ROM STATE_FOLDER TEXT
//     the dialogue's text put back: TEXT holds the new text's bytes, as
//     many as its place; the pointer area worked out from them; text and
//     area written as one region under one journal.
//   korvath_floor build ROM STATE_FOLDER
//     the dialogue and 20 blocks of build.gba (see images), under one journal.
//   korvath_floor images FOLDER
//     writes dialogue.gba, find32.gba (a 64 KiB block in 32 MiB),
//     findcode32.gba (the same block in 32 MiB of code with literal pools
//     and pointer tables), range8.gba (an 8 MiB block with 200,000 string
//     ends, its words at 0x900000), range1m.gba (a 1 MiB block with 20,000
//     string ends) and range-N.gba for N of 1000, 10000, 100000 and 1000000
//     (N string ends in 16 N bytes), each with its words right after the
//     block, and build.gba with its project build.toml and separate.sh (the
//     same as 21 commands) for the comparisons.
//   korvath_floor time COMMAND...
//     runs COMMAND, its output discarded, and prints what it took: wall
//     time and processor time (user and system) in ms, page faults, and
//     peak memory in KiB. Not on Windows.
//   korvath_floor read A B
//     reads both files whole, each into memory of its size: what making a
//     patch of the two costs at the least.
//   korvath_floor copy SOURCE OUT
//     reads SOURCE whole and writes those bytes as OUT the crash-safe way (a
//     new file beside it, flushed, renamed, the folder flushed): what
//     applying a patch costs at the least.
//   korvath_floor pieces A B
//   korvath_floor pieces-copy SOURCE PATCH OUT
//     the floors of patch crea and verifica (both files read in 256 KiB
//     pieces) and of patch applica (the same, SOURCE's pieces written as
//     OUT the crash-safe way as they are read).
//   korvath_floor patch-route FOLDER
//     writes clean4.gba (4 MiB, its dialogue of 3,300 strings at 0x300000,
//     ten small blocks) and what the route of a longer translation makes of
//     it: route16.gba (enlarged to 16 MiB of FF, the dialogue translated into
//     the free space at 0x400000, its table rewritten, the ten blocks
//     translated in place: eleven blocks) and route16-kept.gba (the same
//     with a third of the dialogue's strings, in stretches, left as they
//     were: moved with their original still in place).
//   korvath_floor patch-images FOLDER
//     writes clean32.gba and translated32.gba (32 MiB each; a 4 MiB text
//     block translated, its strings of new lengths, and its 40,000 pointers
//     moved) for the patch comparisons.
//
// No checks beyond what the calls return: it is a yardstick, not a tool.
#include "Floor.h"
#include "GameImage.h"
#include "TestFiles.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#endif

using namespace korvath;
using namespace korvath::test;

namespace {

// A block of strings at 0 with `strings` string ends in `size` bytes, and
// free space (FF bytes) for its words right after it.
Bytes RangeImage(std::size_t size, int strings, std::mt19937& random)
{
    Bytes image(size + 4 * static_cast<std::size_t>(strings) + 0x10000, 0xFF);
    for (std::size_t i = 0; i < size; ++i)
        image[i] = static_cast<std::uint8_t>('a' + random() % 26);
    for (int placed = 0; placed < strings;) {
        const std::size_t at = random() % size;
        if (image[at] != 0) {
            image[at] = 0;
            ++placed;
        }
    }
    return image;
}

// The find image's block and table, everything else made code as a
// game's is: Thumb instructions with a pool of literal words every 128
// bytes (cartridge pointers anywhere in 32 MiB, and work RAM addresses),
// a table of 1024 cartridge pointers every MiB, and a stretch of bytes
// that look compressed.
Bytes CodeImage(const Bytes& find, std::mt19937& random)
{
    Bytes code = find;
    const auto word = [&](std::size_t at, std::uint32_t value) { std::memcpy(code.data() + at, &value, 4); };
    for (std::size_t at = 0; at < code.size(); at += 0x100000) {
        if (at == 0x1000000)
            continue; // the block and its table
        std::size_t i = at;
        for (; i < at + 0xC0000; i += 128) {
            for (std::size_t h = 0; h < 96; h += 2) {
                const auto op = static_cast<std::uint16_t>(0x2000 + random() % 0xC000);
                std::memcpy(code.data() + i + h, &op, 2);
            }
            for (std::size_t w = 96; w < 128; w += 4)
                word(i + w,
                     random() % 3 == 0 ? 0x03000000u + random() % 0x8000 : 0x08000000u + (random() % 0x2000000 & ~1u));
        }
        for (std::size_t w = 0; w < 4096; w += 4, i += 4)
            word(i, 0x08000000u + (random() % 0x2000000 & ~3u));
        // The rest of the MiB keeps find32's random bytes.
    }
    return code;
}

int Images(const std::string& folder)
{
    WriteFile(folder + "/dialogue.gba", GameImage::WithTerminators(2602, 2024).bytes);
    Bytes range(0x1200000, 0x41);
    std::mt19937 random(5);
    for (std::size_t i = 0; i < 0x800000; ++i)
        range[i] = static_cast<std::uint8_t>('a' + random() % 26);
    for (int placed = 0; placed < 200000;) {
        const std::size_t at = random() % 0x800000;
        if (range[at] != 0) {
            range[at] = 0;
            ++placed;
        }
    }
    // Its table goes into free space at 0x900000.
    std::fill(range.begin() + 0x900000, range.begin() + 0x900000 + 4 * 200000, 0xFF);
    WriteFile(folder + "/range8.gba", range);

    // 32 MiB of bytes that look compressed, a 64 KiB text block at
    // 0x1000000 (0x1000000-0x100FFFF) and its table behind it: what find
    // searches.
    Bytes find(0x2000000);
    for (std::size_t i = 0; i < find.size(); i += 4) {
        const std::uint32_t r = static_cast<std::uint32_t>(random());
        std::memcpy(find.data() + i, &r, 4);
    }
    std::vector<std::uint32_t> starts;
    std::size_t at = 0x1000000;
    find[at++] = 0;
    while (at < 0x1010000 - 32) {
        starts.push_back(static_cast<std::uint32_t>(at));
        for (std::size_t n = 5 + random() % 26; n > 0; --n)
            find[at++] = static_cast<std::uint8_t>('a' + random() % 26);
        find[at++] = 0;
    }
    std::fill(find.begin() + static_cast<std::ptrdiff_t>(at), find.begin() + 0x1010000, 'a');
    starts.push_back(static_cast<std::uint32_t>(at)); // the block's last string, up to its end
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::uint32_t pointer = 0x08000000u + starts[i];
        std::memcpy(find.data() + 0x1010000 + 4 * i, &pointer, 4);
    }
    WriteFile(folder + "/find32.gba", find);
    WriteFile(folder + "/findcode32.gba", CodeImage(find, random));
    WriteFile(folder + "/range1m.gba", RangeImage(0x100000, 20000, random));
    for (const int strings : {1000, 10000, 100000, 1000000})
        WriteFile(folder + "/range-" + std::to_string(strings) + ".gba",
                  RangeImage(16 * static_cast<std::size_t>(strings), strings, random));

    // A translation's build: the dialogue and 20 blocks, its project file,
    // and the same as 21 separate commands.
    Bytes build = GameImage::WithTerminators(2602, 2025).bytes;
    build.resize(floor::kBuildImage, 0xFF);
    std::string project = "rom = \"build.gba\"\n[dialoghi]\n";
    std::string separate = "set -e\nkorvath-cli dialogue build.gba >/dev/null\n";
    for (int block = 0; block < floor::kBuildBlocks; ++block) {
        const std::int64_t first = floor::BuildBlockFirst(block);
        for (std::int64_t i = first; i < first + 0x10000; ++i)
            build[static_cast<std::size_t>(i)] =
                random() % 24 == 0 ? 0 : static_cast<std::uint8_t>('a' + random() % 26);
        char entry[256];
        std::snprintf(entry, sizeof entry,
                      "[[blocco]]\nnome = \"Blocco %d\"\ninizio = 0x%llX\nfine = 0x%llX\npuntatori = 0x%llX\n", block,
                      static_cast<unsigned long long>(first), static_cast<unsigned long long>(first + 0xFFFF),
                      static_cast<unsigned long long>(floor::BuildBlockTable(block)));
        project += entry;
        std::snprintf(entry, sizeof entry, "korvath-cli range build.gba 0x%llX 0x%llX 0x%llX >/dev/null\n",
                      static_cast<unsigned long long>(first), static_cast<unsigned long long>(first + 0xFFFF),
                      static_cast<unsigned long long>(floor::BuildBlockTable(block)));
        separate += entry;
    }
    WriteFile(folder + "/build.gba", build);
    WriteFile(folder + "/build.toml", Bytes(project.begin(), project.end()));
    WriteFile(folder + "/separate.sh", Bytes(separate.begin(), separate.end()));
    return 0;
}

// A 32 MiB image of "code" and a 4 MiB block of strings at 0x1000000, and
// its translation: other words, each string of another length, so that
// everything after the first changed string moves, and the pointers to the
// strings, at 0x1800000, rewritten.
int PatchImages(const std::string& folder)
{
    constexpr std::size_t kSize = 32u << 20, kText = 0x1000000, kTextSize = 4u << 20, kPointers = 0x1800000;
    constexpr int kStrings = 40000;
    std::mt19937 random(11);
    Bytes clean(kSize);
    for (std::uint8_t& b : clean)
        b = static_cast<std::uint8_t>(random() % 7 == 0 ? 0 : random());
    Bytes translated = clean;
    const auto text = [&](Bytes& image, int shortest, int longest) {
        std::size_t at = kText;
        for (int i = 0; i < kStrings; ++i) {
            PutWord(image, kPointers + 4 * static_cast<std::size_t>(i), static_cast<std::uint32_t>(0x08000000 + at));
            const int length = shortest + static_cast<int>(random() % static_cast<unsigned>(longest - shortest));
            for (int c = 0; c < length && at < kText + kTextSize - 1; ++c)
                image[at++] = static_cast<std::uint8_t>(c % 6 == 5 ? ' ' : 'a' + random() % 26);
            image[at++] = 0;
        }
        std::fill(image.begin() + static_cast<std::ptrdiff_t>(at),
                  image.begin() + static_cast<std::ptrdiff_t>(kText + kTextSize), 0xFF);
    };
    text(clean, 20, 80);
    text(translated, 24, 96);
    WriteFile(folder + "/clean32.gba", clean);
    WriteFile(folder + "/translated32.gba", translated);
    return 0;
}

int PatchRoute(const std::string& folder)
{
    constexpr std::size_t kSize = 4u << 20, kDialogue = 0x300000, kTable = 0x340000, kFree = 0x400000;
    constexpr int kStrings = 3300;
    std::mt19937 random(17);
    const auto letters = [&](Bytes& image, std::size_t at, std::size_t length) {
        for (std::size_t c = 0; c < length; ++c)
            image[at + c] = static_cast<std::uint8_t>(c % 6 == 5 ? ' ' : 'a' + random() % 26);
    };
    Bytes clean(kSize);
    for (std::uint8_t& b : clean)
        b = static_cast<std::uint8_t>(random() % 7 == 0 ? 0 : random());
    std::fill(clean.begin() + 0x3C0000, clean.end(), 0xFF);
    std::vector<std::pair<std::size_t, std::size_t>> strings; // where, how long
    for (std::size_t at = kDialogue; static_cast<int>(strings.size()) < kStrings;) {
        const std::size_t length = 10 + random() % 40;
        letters(clean, at, length);
        clean[at + length] = 0;
        strings.emplace_back(at, length + 1);
        PutWord(clean, kTable + 4 * (strings.size() - 1), static_cast<std::uint32_t>(0x08000000 + at));
        at += length + 1;
    }
    const auto route = [&](bool keep) {
        Bytes image = clean;
        image.resize(16u << 20, 0xFF);
        std::size_t to = kFree;
        for (int i = 0; i < kStrings; ++i) {
            const auto [from, length] = strings[static_cast<std::size_t>(i)];
            PutWord(image, kTable + 4 * static_cast<std::size_t>(i), static_cast<std::uint32_t>(0x08000000 + to));
            if (keep && (i / 20) % 3 == 0) {
                std::copy_n(clean.begin() + static_cast<std::ptrdiff_t>(from), length,
                            image.begin() + static_cast<std::ptrdiff_t>(to));
                to += length;
                continue;
            }
            const std::size_t translated = length + random() % 12;
            letters(image, to, translated - 1);
            image[to + translated - 1] = 0;
            to += translated;
        }
        for (std::size_t block = 0; block < 10; ++block)
            letters(image, 0x100000 + block * 0x10000, 3000);
        return image;
    };
    WriteFile(folder + "/clean4.gba", clean);
    WriteFile(folder + "/route16.gba", route(false));
    WriteFile(folder + "/route16-kept.gba", route(true));
    return 0;
}

#ifndef _WIN32
int Time(char** command)
{
    timespec start{}, end{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    // Spawned, not forked: the child's count starts at the program's own start.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    const int spawned = posix_spawnp(&child, command[0], &actions, nullptr, command, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return 1;
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child)
        return 1;
    clock_gettime(CLOCK_MONOTONIC, &end);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "non riuscito: %s\n", command[0]);
        return 1;
    }
    const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + t.tv_usec / 1e3; };
    std::printf("%.3f %.3f %ld %ld\n",
                static_cast<double>(end.tv_sec - start.tv_sec) * 1e3 + (end.tv_nsec - start.tv_nsec) / 1e6,
                ms(usage.ru_utime) + ms(usage.ru_stime), usage.ru_minflt + usage.ru_majflt, usage.ru_maxrss);
    return 0;
}
#endif

std::int64_t Hex(const char* text)
{
    return static_cast<std::int64_t>(std::strtoll(text, nullptr, 16));
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "dialogue" && argc == 4)
        return floor::Dialogue(argv[2], argv[3]);
    if (mode == "insert" && argc == 5)
        return floor::InsertDialogue(argv[2], argv[3], argv[4]);
    if (mode == "build" && argc == 4)
        return floor::Build(argv[2], argv[3]);
    if (mode == "range" && argc == 7)
        return floor::Range(argv[2], argv[3], Hex(argv[4]), Hex(argv[5]), Hex(argv[6]));
    if (mode == "images" && argc == 3)
        return Images(argv[2]);
#ifndef _WIN32
    if (mode == "pieces" && argc == 4)
        return floor::ReadInPieces({argv[2], argv[3]});
    if (mode == "pieces-copy" && argc == 5)
        return floor::ReadInPieces({argv[2], argv[3]}, argv[4]);
#endif
    if (mode == "patch-route" && argc == 3)
        return PatchRoute(argv[2]);
    if (mode == "patch-images" && argc == 3)
        return PatchImages(argv[2]);
    if (mode == "read" && argc == 4)
        return floor::ReadBoth(argv[2], argv[3]);
    if (mode == "copy" && argc == 4)
        return floor::Copy(argv[2], argv[3]);
#ifndef _WIN32
    if (mode == "time" && argc > 2)
        return Time(argv + 2);
#endif
    std::fprintf(stderr, "uso: korvath_floor dialogue ROM CARTELLA | insert ROM CARTELLA TESTO | range ROM CARTELLA "
                         "INIZIO FINE PUNTATORI | "
                         "images CARTELLA | read A B | copy ORIGINE FILE | patch-images CARTELLA | "
                         "patch-route CARTELLA | pieces A B | pieces-copy ORIGINE PATCH FILE | time COMANDO...\n");
    return 2;
}
