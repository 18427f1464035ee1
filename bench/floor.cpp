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
//   korvath_floor images FOLDER
//     writes dialogue.gba, find32.gba (a 64 KiB block in 32 MiB) and
//     range8.gba (an 8 MiB block with 200,000
//     string ends, its words at 0x900000) for the comparisons.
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
#include <unistd.h>
#endif

using namespace korvath;
using namespace korvath::test;

namespace {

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
    return 0;
}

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
    if (mode == "range" && argc == 7)
        return floor::Range(argv[2], argv[3], Hex(argv[4]), Hex(argv[5]), Hex(argv[6]));
    if (mode == "images" && argc == 3)
        return Images(argv[2]);
    std::fprintf(stderr, "uso: korvath_floor dialogue ROM CARTELLA | range ROM CARTELLA INIZIO FINE PUNTATORI | "
                         "images CARTELLA\n");
    return 2;
}
