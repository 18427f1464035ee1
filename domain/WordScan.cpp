#include "WordScan.h"

#include "ByteScan.h"

#include "Platform.h"

#include <bit>

#if defined(__x86_64__) && KORVATH_AVX2_DISPATCH
// 32 bytes at a time where the processor has AVX2 (not on Windows: see
// Platform.h).
#define KORVATH_AVX2 1
#include <immintrin.h>
#endif

namespace korvath {

TWordFilter WordFilterFor(std::uint32_t firstWord, std::uint32_t lastWord)
{
    TWordFilter filter;
    filter.TagLow = static_cast<std::uint8_t>(firstWord >> 24);
    filter.TagSpan = static_cast<std::uint8_t>((lastWord >> 24) - (firstWord >> 24));
    // The byte below the top one says something only under a single top byte.
    if (filter.TagSpan == 0) {
        filter.MidLow = static_cast<std::uint8_t>(firstWord >> 16);
        filter.MidSpan = static_cast<std::uint8_t>((lastWord >> 16) - (firstWord >> 16));
    }
    return filter;
}

namespace {

// Writes to out the positions at + i of the bits i of mask that are below
// count; returns how many.
inline std::size_t Emit(std::uint64_t mask, std::size_t at, std::size_t count, std::uint32_t* out)
{
    if (count - at < 64)
        mask &= (std::uint64_t{1} << (count - at)) - 1;
    std::size_t found = 0;
    for (; mask != 0; mask &= mask - 1)
        out[found++] = static_cast<std::uint32_t>(at + static_cast<std::size_t>(std::countr_zero(mask)));
    return found;
}

std::size_t CandidatesPortable(const std::uint8_t* data, std::size_t count, const TWordFilter& f, std::uint32_t* out)
{
    std::size_t found = 0;
    for (std::size_t at = 0; at < count; at += 64)
        found += Emit(RangeMask64(data + at + 3, f.TagLow, f.TagSpan, data + at + 2, f.MidLow, f.MidSpan), at, count,
                      out + found);
    return found;
}

#if KORVATH_AVX2
// 128 positions at a time: most have no word that passes, and one test says
// so. With a single top byte, one operation tests it.
template <bool SingleTag>
[[gnu::target("avx2"), gnu::flatten]] std::size_t CandidatesAvx2(const std::uint8_t* data, std::size_t count,
                                                                 const TWordFilter& f, std::uint32_t* out)
{
    const __m256i tagLow = _mm256_set1_epi8(static_cast<char>(f.TagLow));
    const __m256i tagSpan = _mm256_set1_epi8(static_cast<char>(f.TagSpan));
    const __m256i midLow = _mm256_set1_epi8(static_cast<char>(f.MidLow));
    const __m256i midSpan = _mm256_set1_epi8(static_cast<char>(f.MidSpan));
    const __m256i zero = _mm256_setzero_si256();
    // Zero bytes for the 32 words from at on that pass.
    const auto outside = [&](const std::uint8_t* at) __attribute__((target("avx2")))
    {
        const __m256i tag = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 3));
        const __m256i mid = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 2));
        const __m256i tagOut =
            SingleTag ? _mm256_xor_si256(tag, tagLow) : _mm256_subs_epu8(_mm256_sub_epi8(tag, tagLow), tagSpan);
        return _mm256_or_si256(tagOut, _mm256_subs_epu8(_mm256_sub_epi8(mid, midLow), midSpan));
    };
    const auto bits = [&](__m256i low, __m256i high) __attribute__((target("avx2")))
    {
        return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, zero)))} |
               std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, zero)))} << 32;
    };
    std::size_t found = 0;
    for (std::size_t at = 0; at < count; at += 128) {
        const __m256i a = outside(data + at), b = outside(data + at + 32);
        const __m256i c = outside(data + at + 64), d = outside(data + at + 96);
        if (_mm256_movemask_epi8(
                _mm256_cmpeq_epi8(_mm256_min_epu8(_mm256_min_epu8(a, b), _mm256_min_epu8(c, d)), zero)) == 0)
            continue;
        found += Emit(bits(a, b), at, count, out + found);
        if (at + 64 < count)
            found += Emit(bits(c, d), at + 64, count, out + found);
    }
    return found;
}

std::size_t CandidatesAvx2(const std::uint8_t* data, std::size_t count, const TWordFilter& f, std::uint32_t* out)
{
    return f.TagSpan == 0 ? CandidatesAvx2<true>(data, count, f, out) : CandidatesAvx2<false>(data, count, f, out);
}
#endif

} // namespace

std::vector<TCandidateScan> CandidateScans()
{
    std::vector<TCandidateScan> scans;
#if KORVATH_AVX2
    if (__builtin_cpu_supports("avx2"))
        scans.push_back(CandidatesAvx2);
#endif
    scans.push_back(CandidatesPortable);
    return scans;
}

std::size_t CandidateWords(const std::uint8_t* data, std::size_t count, const TWordFilter& filter, std::uint32_t* out)
{
    static const TCandidateScan fastest = CandidateScans().front();
    return fastest(data, count, filter, out);
}

} // namespace korvath
