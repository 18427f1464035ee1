// Free space in an image: runs of padding, all FF or all 00 bytes, where
// text that no longer fits its old place can go.
#pragma once

#include "RomFile.h"

#include <cstdint>
#include <vector>

namespace korvath {

struct TFreeRun {
    std::int64_t First = 0; // first byte of the run
    std::int64_t Last = 0;  // last byte of the run
    std::uint8_t Byte = 0;  // 0xFF or 0x00
    std::int64_t Length() const { return Last - First + 1; }
    bool operator==(const TFreeRun&) const = default;
};

struct TFreeSpace {
    std::int64_t FileSize = 0;
    // Longest first; runs of equal length by offset. An FF run right after a
    // 00 run (or the other way round) is a run of its own.
    std::vector<TFreeRun> Runs;
};

inline constexpr std::int64_t kDefaultFreeRun = 256;

// Every run of minLength bytes or more in the open image (a minLength below
// 1 counts as 1). Reads the file once, from start to end, in pieces of
// kScanWindow bytes; never writes. Runs are found across the pieces' edges.
// Every run found is kept until they are sorted: a small minimum on an image
// of scattered 00 bytes makes a long list.
TFreeSpace FindFreeSpace(TRomFile& rom, std::int64_t minLength = kDefaultFreeRun);

} // namespace korvath
