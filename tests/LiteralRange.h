// The range rebuild done the slow, literal way, as a reference for tests:
// probe each offset of the current bytes and write each pointer at once.
#pragma once

#include "RomFile.h"
#include "TestFiles.h"

#include <optional>

namespace korvath::test {

// Empty when the start comes after the end, an offset or a pointer word falls
// outside the image, or a target is beyond the cartridge space: the cases the
// real rebuild refuses.
inline std::optional<Bytes> LiteralRange(Bytes image, std::int64_t first, std::int64_t last, std::int64_t pointers)
{
    if (first > last)
        return std::nullopt;
    std::int64_t cursor = pointers;
    for (std::int64_t o = first; o <= last; ++o) {
        if (o < 0 || o >= static_cast<std::int64_t>(image.size()))
            return std::nullopt;
        if (image[static_cast<std::size_t>(o)] != 0)
            continue;
        if (cursor < 0 || cursor + 4 > static_cast<std::int64_t>(image.size()) || o + 1 > kMaxPointerTarget)
            return std::nullopt;
        PutWord(image, static_cast<std::size_t>(cursor), 0x08000000u + static_cast<std::uint32_t>(o + 1));
        cursor += 4;
    }
    return image;
}

} // namespace korvath::test
