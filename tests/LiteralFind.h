// The pointer search done the slow, literal way, as a reference for tests:
// every byte offset of the image, every word, one at a time. It finds the
// same candidates with the same numbers; ranking them needs the table guard,
// so they come in the order of their offsets.
#pragma once

#include "Find.h"
#include "TestFiles.h"

#include <algorithm>
#include <optional>
#include <set>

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
    const std::int64_t end = last + 1;
    // A stale table may lead past the block by as much as the block is long.
    const std::int64_t high = std::min<std::int64_t>(end + (last - first + 1), kMaxPointerTarget);
    const auto startOfString = [&](std::int64_t target) {
        return target - 1 >= first && target - 1 <= last && image[static_cast<std::size_t>(target - 1)] == 0;
    };
    // The target of the word at offset, or -1 when it does not lead into the
    // block's neighbourhood.
    const auto target = [&](std::int64_t offset) -> std::int64_t {
        if (offset < 0 || offset + 4 > size || offset + 4 > kMaxFileOffset + 1)
            return -1;
        const std::int64_t t = std::int64_t{GetWord(image, static_cast<std::size_t>(offset))} - 0x08000000;
        return t >= first && t <= high ? t : -1;
    };
    const auto count = [&](TPointerRun& run, std::int64_t t, std::int64_t& previous) {
        ++run.Words;
        run.Ordered += t > previous ? 1 : 0;
        run.Exact += t <= end && startOfString(t) ? 1 : 0;
        previous = t;
    };

    // Runs of consecutive words that lead into the block somewhere, listed
    // from their first word and again (up to 16 times) from each word into
    // the block that leads back below every earlier one.
    for (std::int64_t offset = 0; offset < size; ++offset) {
        if (target(offset) < 0 || target(offset - 4) >= 0)
            continue;
        std::vector<std::int64_t> targets;
        for (std::int64_t at = offset; target(at) >= 0; at += 4)
            targets.push_back(target(at));
        if (std::none_of(targets.begin(), targets.end(), [end](std::int64_t t) { return t <= end; }))
            continue;
        std::int64_t lowest = INT64_MAX;
        int restarts = 0;
        bool started = false;
        for (std::size_t s = 0; s < targets.size(); ++s) {
            const std::int64_t t = targets[s];
            const bool restart = started && restarts < 16 && (t < lowest || (t == lowest && targets[s - 1] > t));
            if ((s == 0 || t <= end) && (!started || restart)) {
                restarts += started ? 1 : 0;
                started = true;
                TPointerRun run;
                run.Offset = offset + 4 * static_cast<std::int64_t>(s);
                run.FirstAtStart = t == first;
                std::int64_t previous = -1;
                for (std::size_t j = s; j < targets.size(); ++j) {
                    if (targets[j] > end && (targets[j] <= previous || run.Words >= search.Terminators))
                        break;
                    count(run, targets[j], previous);
                }
                if (run.Words >= kMinRunWords)
                    search.Runs.push_back(run);
            }
            if (started)
                lowest = std::min(lowest, t);
        }
    }

    // Records: a word into the block every 8 or 12 bytes, in order, with no
    // word into the neighbourhood between them.
    for (const int recordSize : {8, 12}) {
        const auto plain = [&](std::int64_t at) {
            for (std::int64_t f = 4; f < recordSize; f += 4)
                if (target(at + f) >= 0)
                    return false;
            return true;
        };
        std::set<std::int64_t> followed;
        for (std::int64_t offset = 0; offset < size; ++offset) {
            if (followed.count(offset) != 0 || target(offset) < 0 || target(offset) > end || !plain(offset))
                continue;
            TPointerRun run;
            run.Offset = offset;
            run.RecordSize = recordSize;
            run.FirstAtStart = target(offset) == first;
            std::int64_t previous = -1;
            for (std::int64_t at = offset; target(at) >= 0 && target(at) <= end && plain(at) && target(at) > previous;
                 at += recordSize) {
                followed.insert(at);
                count(run, target(at), previous);
            }
            if (run.Words >= kMinRecords)
                search.Runs.push_back(run);
        }
    }
    std::sort(search.Runs.begin(), search.Runs.end(), [](const TPointerRun& a, const TPointerRun& b) {
        return std::pair(a.Offset, a.RecordSize) < std::pair(b.Offset, b.RecordSize);
    });
    return search;
}

} // namespace korvath::test
