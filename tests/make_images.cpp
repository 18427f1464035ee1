// Writes the generated test images into a folder, for tests that run the
// programs themselves: dialogue.gba (the game's layout, stale pointers) and
// range.gba (a text block with string ends, pointer words behind it).
#include "GameImage.h"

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
        WriteFile(folder + "range.gba", range);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "make_images: %s\n", error.what());
        return 1;
    }
    return 0;
}
