/*
 * Finds the places in a block of bytes where a 32-bit little-endian word, starting at any byte,
 * may lie between two given words. WordFilterFor reduces the two words to ranges for the top byte
 * and the byte below it. Each scan tests 64 starting places at once, and Collect turns the
 * resulting bits into ascending offsets. The scans differ only in how they build those bits. The
 * lower two bytes are not tested, so the offsets are candidates that still need a full comparison.
 */
#include "WordScan.h"

#include "ByteScan.h"

#include <bit>

#if defined(__x86_64__) && !defined(_WIN32)
// Wider registers where the processor has them (AVX2, AVX-512). Not on
// Windows: there GCC may keep such values on a stack that is only 16-byte
// aligned.
#define KORVATH_WIDE_VECTORS 1
#include <immintrin.h>
#endif

namespace korvath {

// firstWord must not be above lastWord, or the span wraps. For 0x08000000 to 0x09FFFFFF, TagLow is
// 0x08 and TagSpan is 1, so top bytes 0x08 and 0x09 pass; the Mid fields then keep their defaults.
TWordFilter WordFilterFor(std::uint32_t firstWord, std::uint32_t lastWord)
{
    TWordFilter filter;
    filter.TagLow = static_cast<std::uint8_t>(firstWord >> 24);
    filter.TagSpan = static_cast<std::uint8_t>((lastWord >> 24) - (firstWord >> 24));
    // The byte below the top one says something only under a single top byte.
    if (filter.TagSpan == 0) {
        // With equal top bytes the difference fits in one byte: 0x08120000 to 0x0834FFFF gives
        // MidLow 0x12 and MidSpan 0x22.
        filter.MidLow = static_cast<std::uint8_t>(firstWord >> 16);
        filter.MidSpan = static_cast<std::uint8_t>((lastWord >> 16) - (firstWord >> 16));
    }
    return filter;
}

namespace {

// The loop of every variant: mask(at) gives bit i for the word at data + at + i.
template <typename Mask>
inline std::size_t Collect(const std::uint8_t* data, std::size_t count, std::uint32_t* out, Mask&& mask)
{
    std::size_t found = 0;
    // The vector masks load 64 words whatever count says, up to the byte at + 66, so the data must
    // be readable that far past the start of the last group.
    for (std::size_t at = 0; at < count; at += 64) {
        std::uint64_t bits = mask(data + at);
        // Drops the words past the end. With count 70 the second group has 6 words left and keeps
        // the bits in 0x3F. A full group skips this, because a shift by 64 is undefined.
        if (count - at < 64)
            bits &= (std::uint64_t{1} << (count - at)) - 1;
        // Each turn takes the lowest set bit and clears it: bits 1 and 3 of the group at 64 give
        // 65 and 67. All words may pass, so out needs room for count entries.
        for (; bits != 0; bits &= bits - 1)
            out[found++] = static_cast<std::uint32_t>(at + static_cast<std::size_t>(std::countr_zero(bits)));
    }
    return found;
}

[[gnu::flatten]] std::size_t CandidatesPortable(const std::uint8_t* data, std::size_t count, const TWordFilter& f,
                                                std::uint32_t* out)
{
    // Through the reference, the compiler would have to allow for writes to out changing the
    // filter's byte fields; a local copy rules that out.
    const TWordFilter filter = f;
    return Collect(data, count, out, [filter](const std::uint8_t* at) {
        return RangeMask64(at + 3, filter.TagLow, filter.TagSpan, at + 2, filter.MidLow, filter.MidSpan);
    });
}

#if KORVATH_WIDE_VECTORS
[[gnu::target("avx2"), gnu::flatten]] std::size_t CandidatesAvx2(const std::uint8_t* data, std::size_t count,
                                                                 const TWordFilter& f, std::uint32_t* out)
{
    const __m256i tagLow = _mm256_set1_epi8(static_cast<char>(f.TagLow));
    const __m256i tagSpan = _mm256_set1_epi8(static_cast<char>(f.TagSpan));
    const __m256i midLow = _mm256_set1_epi8(static_cast<char>(f.MidLow));
    const __m256i midSpan = _mm256_set1_epi8(static_cast<char>(f.MidSpan));
    const __m256i zero = _mm256_setzero_si256();
    // Zero bytes for the words that pass.
    const auto outside = [&](const std::uint8_t* at) __attribute__((target("avx2")))
    {
        const __m256i tag = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 3));
        const __m256i mid = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 2));
        // The first subtraction wraps, so bytes below the low bound become large; the saturating
        // one then leaves zero only up to the span. With low 0x08 and span 1, 0x09 gives 1 and
        // then 0, while 0x07 gives 0xFF and then 0xFE.
        return _mm256_or_si256(_mm256_subs_epu8(_mm256_sub_epi8(tag, tagLow), tagSpan),
                               _mm256_subs_epu8(_mm256_sub_epi8(mid, midLow), midSpan));
    };
    const auto bits = [&](__m256i v) __attribute__((target("avx2")))
    {
        // The mask comes back as a signed int. Going through 32 unsigned bits keeps word 31 from
        // spreading its bit into the upper half.
        return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, zero)))};
    };
    return Collect(
        data, count, out, [&](const std::uint8_t* at) __attribute__((target("avx2"))) {
            // The byte-wise minimum below is zero wherever either half has a zero, so it stands
            // for both halves in the test.
            const __m256i low = outside(at), high = outside(at + 32);
            // Most groups have no word that passes: one test says so.
            if (bits(_mm256_min_epu8(low, high)) == 0)
                return std::uint64_t{0};
            return bits(low) | bits(high) << 32;
        });
}

[[gnu::target("avx512bw"), gnu::flatten]] std::size_t CandidatesAvx512(const std::uint8_t* data, std::size_t count,
                                                                       const TWordFilter& f, std::uint32_t* out)
{
    const __m512i tagLow = _mm512_set1_epi8(static_cast<char>(f.TagLow));
    const __m512i tagSpan = _mm512_set1_epi8(static_cast<char>(f.TagSpan));
    const __m512i midLow = _mm512_set1_epi8(static_cast<char>(f.MidLow));
    const __m512i midSpan = _mm512_set1_epi8(static_cast<char>(f.MidSpan));
    return Collect(
        data, count, out, [&](const std::uint8_t* at) __attribute__((target("avx512bw"))) {
            const __m512i tag = _mm512_loadu_si512(at + 3);
            const __m512i mid = _mm512_loadu_si512(at + 2);
            const __mmask64 tagIn = _mm512_cmple_epu8_mask(_mm512_sub_epi8(tag, tagLow), tagSpan);
            // Compares only where tagIn is set, so a bit survives only if both bytes are in range.
            return std::uint64_t{_mm512_mask_cmple_epu8_mask(tagIn, _mm512_sub_epi8(mid, midLow), midSpan)};
        });
}
#endif

} // namespace

// Ordered from the widest registers to the portable loop, which is always present, so the list is
// never empty.
std::vector<TCandidateScan> CandidateScans()
{
    std::vector<TCandidateScan> scans;
#if KORVATH_WIDE_VECTORS
    if (__builtin_cpu_supports("avx512bw"))
        scans.push_back(CandidatesAvx512);
    if (__builtin_cpu_supports("avx2"))
        scans.push_back(CandidatesAvx2);
#endif
    scans.push_back(CandidatesPortable);
    return scans;
}

std::size_t CandidateWords(const std::uint8_t* data, std::size_t count, const TWordFilter& filter, std::uint32_t* out)
{
    // Initialised on the first call only, so the processor is asked once and later calls go
    // straight to the chosen scan.
    static const TCandidateScan fastest = CandidateScans().front();
    return fastest(data, count, filter, out);
}

} // namespace korvath
