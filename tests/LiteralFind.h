// The pointer search done the slow, literal way, as a reference for tests:
// every byte offset of the image, every word, one at a time.
#pragma once

#include "Find.h"
#include "TestFiles.h"

#include <algorithm>
#include <optional>

namespace korvath::test {

// Empty when the search refuses the block: empty, outside the image, or with
// a 00 whose string start is beyond the cartridge space.
inline std::optional<TPointerSearch> LiteralFind(const Bytes& image, std::int64_t first, std::int64_t last)
{
    const auto size = static_cast<std::int64_t>(image.size());
    if (first > last || first < 0 || last >= size)
        return std::nullopt;
    TPointerSearch search;
    search.First = static_cast<std::int32_t>(first);
    search.Last = static_cast<std::int32_t>(last);
    for (std::int64_t o = first; o <= last; ++o) {
        if (image[static_cast<std::size_t>(o)] != 0)
            continue;
        if (o + 1 > kMaxPointerTarget)
            return std::nullopt;
        ++search.Terminators;
    }
    const auto startOfString = [&](std::int64_t target) {
        return target - 1 >= first && target - 1 <= last && image[static_cast<std::size_t>(target - 1)] == 0;
    };
    // The target of the word at offset, or -1 when it does not lead into the block.
    const auto target = [&](std::int64_t offset) -> std::int64_t {
        if (offset < 0 || offset + 4 > size || offset + 4 > kMaxFileOffset + 1)
            return -1;
        const std::int64_t t = std::int64_t{GetWord(image, static_cast<std::size_t>(offset))} - 0x08000000;
        return t >= first && t <= last + 1 && t <= kMaxPointerTarget ? t : -1;
    };
    for (std::int64_t offset = 0; offset < size; ++offset) {
        // Only where a run begins: the word 4 bytes before is not one.
        if (target(offset) < 0 || target(offset - 4) >= 0)
            continue;
        TPointerRun run;
        run.Offset = offset;
        run.FirstAtStart = target(offset) == first;
        std::int64_t previous = -1;
        for (std::int64_t at = offset; target(at) >= 0; at += 4) {
            ++run.Words;
            run.Ordered += target(at) > previous ? 1 : 0;
            run.Exact += startOfString(target(at)) ? 1 : 0;
            previous = target(at);
        }
        if (run.Words >= kMinRunWords)
            search.Runs.push_back(run);
    }
    std::sort(search.Runs.begin(), search.Runs.end(), MoreLikely);
    return search;
}

} // namespace korvath::test
