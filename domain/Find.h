// Where a block's pointers are: the runs of consecutive pointer words that
// lead into a block of text, the likeliest first. Only reads.
#pragma once

#include "Rebuild.h"
#include "RomFile.h"
#include "TableGuard.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace korvath {

// A candidate table: a run of 32-bit little-endian words, 4 bytes apart (or
// records of 8 or 12 bytes, a pointer at the start of each), at any byte
// offset of the file, each a ROM pointer (0x08000000 + offset) into the block
// or to the byte right after it (where the range rebuild points for a 00 on
// the block's last byte). Past that byte, a stale table of a block whose
// text got shorter may go on leading, in order, to where the old text lay
// (up to NeighbourhoodEnd): such words count, as long as the run has no more
// words than the block has string ends.
//
// A run is cut where a word is no such pointer. It is listed from its first
// word into the block (or from its very first, past the block, when a later
// word leads back into it: a table in another order after the text got
// shorter). Within it, a word that leads back to the lowest target so far
// starts another candidate as well: a table right after other pointer words
// is listed at its own offset.
struct TPointerRun {
    std::int64_t Offset = 0; // its first word: what goes in "Dove Puntare"
    std::int64_t Words = 0;
    // Words that lead further than the word before them, the first word
    // included: a table laid out in the order of its strings, as the range
    // rebuild writes one, has them all.
    std::int64_t Ordered = 0;
    // Words that lead to a string start of the block as it is now: the byte
    // after one of its 00 bytes, where the range rebuild points.
    std::int64_t Exact = 0;
    // Its first word leads to the block's first byte, where the range
    // rebuild never points.
    bool FirstAtStart = false;
    // Records: a pointer every RecordSize bytes, other fields between; 0 for
    // a run of consecutive words.
    int RecordSize = 0;
    // What the range rebuild would make of the words at Offset.
    TTableVerdict Verdict;
    // Every string end of the block has its exact word: on an untouched ROM,
    // the block's table.
    bool FullyExact = false;
    // It starts with words of something else: a candidate later in its run,
    // all of whose words are in order, has as many words in order.
    bool Prefixed = false;
    // With null entries: the numbers of the same table's words after them,
    // which rank it as the whole table.
    std::int64_t AlsoWords = 0, AlsoOrdered = 0, AlsoExact = 0;
    // Other candidates whose words are the same table (copies to rebuild
    // together), and others ranked the same that are not.
    std::vector<std::int64_t> Copies;
    std::vector<std::int64_t> Ties;
};

struct TPointerSearch {
    std::int32_t First = 0, Last = 0; // the block
    std::int64_t Terminators = 0;     // its 00 bytes: the words the range rebuild writes
    std::optional<TTextRange> Before; // where its text lay before it moved, if given
    std::vector<TPointerRun> Runs;    // the likeliest first
    // Whether any candidate can be rebuilt.
    bool AnyRebuildable() const
    {
        for (const TPointerRun& run : Runs)
            if (run.Verdict.Rebuildable())
                return true;
        return false;
    }
};

// Shorter runs are not listed: one word that only looks like a pointer turns
// up dozens of times in a ROM. Records need three: two pointers 8 or 12
// bytes apart are common in any data.
inline constexpr std::int64_t kMinRunWords = 2;
inline constexpr std::int64_t kMinRecords = 3;

// The search reads in windows of this size: one, and the bytes of the
// system's file cache it is copied from, stay together in a processor's
// second-level cache, where the scan then finds them.
inline constexpr std::size_t kFindWindow = 256 * 1024;

// Whether a is listed before b: what the range rebuild can rebuild first,
// then one that does not start with words of something else, then a table
// exact on every string end, then more Ordered words, then more Exact ones,
// then more words (each with those after null entries), then the lower offset.
bool MoreLikely(const TPointerRun& a, const TPointerRun& b);
// Whether two candidates rank the same but for their offsets.
bool SameRank(const TPointerRun& a, const TPointerRun& b);

// Reads the file once, from its start, in windows of window bytes, and
// returns the candidates that lead into first..last (inclusive), each judged
// as the range rebuild judges its table, ranked by MoreLikely. Words that
// reach past kMaxFileOffset, where "Dove Puntare" cannot go, are not looked
// for. Refuses (ERomError) an empty block (first > last), a block that is not
// inside the file, and a block with a 00 whose string start no cartridge
// pointer can reach, as the range rebuild does.
//
// With before, where the block's text lay before it moved, words that lead
// there are looked for too, in the same read, and every candidate is judged
// as the range rebuild judges it with that place.
TPointerSearch FindPointerRuns(TRomFile& rom, std::int32_t first, std::int32_t last, std::size_t window = kFindWindow,
                               const std::optional<TTextRange>& before = std::nullopt);

} // namespace korvath
