// Writes the generated test images into a folder, for tests that run the
// programs themselves: dialogue.gba (the game's layout, stale pointers),
// range.gba (a text block with string ends at 0x100-0x7FFF of letters, free
// space from 0x8000 on, where its table goes) and
// find.gba (a text block at 0x20400-0x2043B, its table at 0x20441 and three
// words at 0x601 that look like one).
#include "GameImage.h"
#include "TextBlock.h"

#include <algorithm>
#include <cstdio>
#include <exception>

using namespace korvath::test;

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "uso: make_images CARTELLA\n");
        return 2;
    }
    try {
        const std::string folder = std::string(argv[1]) + "/";
        WriteFile(folder + "dialogue.gba", GameImage::WithTerminators(2602, 2024).bytes);
        Bytes range(0x10000, 0);
        std::mt19937 random(11);
        for (std::uint8_t& b : range)
            b = random() % 16 == 0 ? 0 : static_cast<std::uint8_t>('a' + random() % 26);
        std::fill(range.begin() + 0x8000, range.end(), 0xFF);
        WriteFile(folder + "range.gba", range);
        Bytes find(0x21000, 'A');
        const TextBlock block = PutStrings(find, 0x20400, std::vector<int>(6, 9));
        PutTable(find, 0x20441, block.starts);
        PutTable(find, 0x601, {block.starts[0], block.starts[2], block.starts[4]});
        WriteFile(folder + "find.gba", find);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "make_images: %s\n", error.what());
        return 1;
    }
    return 0;
}
