// The first, fast test of the pointer search: which words of a buffer may be
// ROM pointers into a range of targets, judged by their two top bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvath {

// A word passes when its top byte lies in TagLow..TagLow + TagSpan and the
// byte below it in MidLow..MidLow + MidSpan.
struct TWordFilter {
    std::uint8_t TagLow = 0, TagSpan = 0;
    std::uint8_t MidLow = 0, MidSpan = 0xFF;
};

// The filter that every word from firstWord to lastWord (as numbers) passes,
// and as few others as it can tell.
TWordFilter WordFilterFor(std::uint32_t firstWord, std::uint32_t lastWord);

// Writes to out, in order, each position i < count whose little-endian word
// data[i..i+3] passes the filter; returns how many. Reads data[0] to
// data[count + kCandidateSlack - 1]: whole blocks of positions at a time.
inline constexpr std::size_t kCandidateChunk = 4096; // the most positions of one call
inline constexpr std::size_t kCandidateSlack = 131;
std::size_t CandidateWords(const std::uint8_t* data, std::size_t count, const TWordFilter& filter, std::uint32_t* out);

// Every way of doing CandidateWords that this processor can run, the one it
// uses first (the others are there to be compared with it).
using TCandidateScan = std::size_t (*)(const std::uint8_t*, std::size_t, const TWordFilter&, std::uint32_t*);
std::vector<TCandidateScan> CandidateScans();

} // namespace korvath
