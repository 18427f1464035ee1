// Sixty-four bytes at a time: which bytes of a buffer fall in a range of
// values. The scans of the core build on it.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvath {

// Bit i set for each i < 64 where a[i] lies in aLow..aLow + aSpan and b[i]
// in bLow..bLow + bSpan (unsigned).
inline std::uint64_t RangeMask64(const std::uint8_t* a, std::uint8_t aLow, std::uint8_t aSpan, const std::uint8_t* b,
                                 std::uint8_t bLow, std::uint8_t bSpan)
{
#if defined(__SSE2__)
    const __m128i aFrom = _mm_set1_epi8(static_cast<char>(aLow)), aWidth = _mm_set1_epi8(static_cast<char>(aSpan));
    const __m128i bFrom = _mm_set1_epi8(static_cast<char>(bLow)), bWidth = _mm_set1_epi8(static_cast<char>(bSpan));
    const auto mask16 = [&](int at) {
        const __m128i aBytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + at));
        const __m128i bBytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at));
        // Each wraps below its low end and saturates to 0 only inside its range.
        const __m128i outside = _mm_or_si128(_mm_subs_epu8(_mm_sub_epi8(aBytes, aFrom), aWidth),
                                             _mm_subs_epu8(_mm_sub_epi8(bBytes, bFrom), bWidth));
        return std::uint64_t{
            static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(outside, _mm_setzero_si128())))};
    };
    return mask16(0) | mask16(16) << 16 | mask16(32) << 32 | mask16(48) << 48;
#else
    std::uint64_t mask = 0;
    for (int i = 0; i < 64; ++i)
        mask |= std::uint64_t{static_cast<std::uint8_t>(a[i] - aLow) <= aSpan &&
                              static_cast<std::uint8_t>(b[i] - bLow) <= bSpan}
                << i;
    return mask;
#endif
}

// Bit i set for each of the 64 bytes from data on whose value lies in
// low..low + span.
inline std::uint64_t RangeMask64(const std::uint8_t* data, std::uint8_t low, std::uint8_t span)
{
    return RangeMask64(data, low, span, data, low, span);
}

} // namespace korvath
