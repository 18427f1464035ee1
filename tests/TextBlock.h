// Text blocks and pointer tables laid out in test images.
#pragma once

#include "TestFiles.h"

#include <cstdint>
#include <vector>

namespace korvath::test {

// A text block: strings of letters, each ended by a 00. first holds the 00
// that ends the string before the block, last is the last letter of its last
// string: the range rebuild then writes one pointer per string.
struct TextBlock {
    std::int32_t first = 0, last = 0;
    std::vector<std::int32_t> starts;
};

inline TextBlock PutStrings(Bytes& image, std::int32_t first, const std::vector<int>& lengths)
{
    TextBlock block{first, first, {}};
    image[static_cast<std::size_t>(first)] = 0;
    std::int32_t at = first + 1;
    for (const int length : lengths) {
        block.starts.push_back(at);
        for (int i = 0; i < length; ++i)
            image[static_cast<std::size_t>(at + i)] = static_cast<std::uint8_t>('a' + i % 26);
        at += length;
        image[static_cast<std::size_t>(at)] = 0;
        block.last = at - 1;
        ++at;
    }
    return block;
}

inline void PutTable(Bytes& image, std::int64_t offset, const std::vector<std::int32_t>& targets)
{
    for (std::size_t i = 0; i < targets.size(); ++i)
        PutWord(image, static_cast<std::size_t>(offset) + 4 * i, 0x08000000u + static_cast<std::uint32_t>(targets[i]));
}

} // namespace korvath::test
