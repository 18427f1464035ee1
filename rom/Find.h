// Where a block's pointers are: the runs of consecutive pointer words that
// lead into a block of text, the likeliest first. Only reads.
#pragma once

#include "Rebuild.h"
#include "RomFile.h"

#include <cstdint>
#include <vector>

namespace korvath {

// A run of 32-bit little-endian words, 4 bytes apart, at any byte offset of
// the file, each a ROM pointer (0x08000000 + offset) to a byte of the block
// or to the byte right after it (where the range rebuild points for a 00 on
// the block's last byte). No word before or after it is one.
struct TPointerRun {
    std::int64_t Offset = 0; // its first word: what goes in "Dove Puntare"
    std::int64_t Words = 0;
    // Words that lead further into the block than the word before them, the
    // first word included: a table laid out in the order of its strings, as
    // the range rebuild writes one, has them all.
    std::int64_t Ordered = 0;
    // Words that lead to a string start of the block as it is now: the byte
    // after one of its 00 bytes, where the range rebuild points.
    std::int64_t Exact = 0;
    // Its first word leads to the block's first byte, where the range
    // rebuild never points.
    bool FirstAtStart = false;
};

struct TPointerSearch {
    std::int32_t First = 0, Last = 0; // the block
    std::int64_t Terminators = 0;     // its 00 bytes: the words the range rebuild writes
    std::vector<TPointerRun> Runs;    // the likeliest first
};

// Shorter runs are not listed: one word that only looks like a pointer turns
// up dozens of times in a ROM.
inline constexpr std::int64_t kMinRunWords = 2;

// The search reads in windows of this size: one, and the bytes of the
// system's file cache it is copied from, stay together in a processor's
// second-level cache, where the scan then finds them.
inline constexpr std::size_t kFindWindow = 256 * 1024;

// Whether a is listed before b: more Ordered words first, then more Exact
// ones, then more words, then the lower offset.
bool MoreLikely(const TPointerRun& a, const TPointerRun& b);

// Reads the file once, from its start, in windows of window bytes, and
// returns the runs of at least kMinRunWords words that lead into first..last
// (inclusive), ranked by MoreLikely. Runs that reach past kMaxFileOffset,
// where "Dove Puntare" cannot go, are not looked for. Refuses (ERomError) an
// empty block (first > last), a block that is not inside the file, and a
// block with a 00 whose string start no cartridge pointer can reach, as the
// range rebuild does.
TPointerSearch FindPointerRuns(TRomFile& rom, std::int32_t first, std::int32_t last, std::size_t window = kFindWindow);

} // namespace korvath
