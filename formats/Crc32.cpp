#include "Crc32.h"

#include <array>
#include <cstring>

// On x86 a folding kernel with PCLMULQDQ is compiled beside the tables and
// chosen when the processor has it. Its values are 16 bytes wide, which the
// Windows stack alignment keeps too.
#if defined(__x86_64__) || defined(__i386__)
#define KORVATH_CRC_CLMUL 1
#include <immintrin.h>
#endif

namespace korvath {

namespace {

constexpr std::uint32_t kPolynomial = 0xEDB88320;

// Sixteen tables: table k gives the remainder of a byte followed by k zero bytes.
using TTables = std::array<std::array<std::uint32_t, 256>, 16>;

constexpr TTables MakeTables()
{
    TTables tables{};
    for (std::uint32_t b = 0; b < 256; ++b) {
        std::uint32_t r = b;
        for (int bit = 0; bit < 8; ++bit)
            r = (r >> 1) ^ ((r & 1) != 0 ? kPolynomial : 0);
        tables[0][b] = r;
    }
    for (std::size_t k = 1; k < tables.size(); ++k)
        for (std::size_t b = 0; b < 256; ++b)
            tables[k][b] = (tables[k - 1][b] >> 8) ^ tables[0][tables[k - 1][b] & 0xFF];
    return tables;
}

constexpr TTables kTables = MakeTables();

std::uint32_t Load32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The register without the final inversion, sixteen bytes a step.
std::uint32_t Slice16(std::uint32_t r, const std::uint8_t* p, std::size_t size)
{
    const auto& t = kTables;
    for (; size >= 16; p += 16, size -= 16) {
        const std::uint32_t a = Load32(p) ^ r, b = Load32(p + 4), c = Load32(p + 8), d = Load32(p + 12);
        r = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^ t[11][b & 0xFF] ^
            t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^ t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF] ^
            t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24] ^ t[3][d & 0xFF] ^ t[2][(d >> 8) & 0xFF] ^ t[1][(d >> 16) & 0xFF] ^
            t[0][d >> 24];
    }
    for (; size > 0; ++p, --size)
        r = (r >> 8) ^ t[0][(r ^ *p) & 0xFF];
    return r;
}

#ifdef KORVATH_CRC_CLMUL

#define KORVATH_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

KORVATH_CLMUL_TARGET __m128i Load(const std::uint8_t* at)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(static_cast<const void*>(at)));
}

// The lane moved on by the distance the constants stand for, and the next
// bytes added.
KORVATH_CLMUL_TARGET __m128i Fold(__m128i lane, __m128i constants, __m128i next)
{
    const __m128i low = _mm_clmulepi64_si128(lane, constants, 0x00);
    const __m128i high = _mm_clmulepi64_si128(lane, constants, 0x11);
    return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

// Folds 128 bytes a step in eight lanes of 16, then the lanes into one, by
// multiplying each half lane by x^k mod P for the distance it moves (k =
// 1024+32 and 1024-32 for eight lanes, 128+32 and 128-32 for one,
// bit-reflected). The last lane is worth, modulo P, what the bytes before
// it were: the tables finish it with the remaining bytes. At least 128 bytes.
KORVATH_CLMUL_TARGET std::uint32_t FoldAll(std::uint32_t r, const std::uint8_t* p, std::size_t size)
{
    // Eight named lanes, so that they stay in registers.
    __m128i x0 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(r))), x1 = Load(p + 16), x2 = Load(p + 32),
            x3 = Load(p + 48), x4 = Load(p + 64), x5 = Load(p + 80), x6 = Load(p + 96), x7 = Load(p + 112);
    p += 128;
    size -= 128;
    const __m128i by8 = _mm_set_epi64x(0x14a7fe880, 0x1e88ef372);
    for (; size >= 128; p += 128, size -= 128) {
        x0 = Fold(x0, by8, Load(p));
        x1 = Fold(x1, by8, Load(p + 16));
        x2 = Fold(x2, by8, Load(p + 32));
        x3 = Fold(x3, by8, Load(p + 48));
        x4 = Fold(x4, by8, Load(p + 64));
        x5 = Fold(x5, by8, Load(p + 80));
        x6 = Fold(x6, by8, Load(p + 96));
        x7 = Fold(x7, by8, Load(p + 112));
    }
    const __m128i by1 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
    __m128i lane = x0;
    for (const __m128i next : {x1, x2, x3, x4, x5, x6, x7})
        lane = Fold(lane, by1, next);
    for (; size >= 16; p += 16, size -= 16)
        lane = Fold(lane, by1, Load(p));
    alignas(16) std::uint8_t bytes[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(static_cast<void*>(bytes)), lane);
    return Slice16(Slice16(0, bytes, sizeof bytes), p, size);
}

bool HasClmul()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}

const bool kHasClmul = HasClmul();

#endif

} // namespace

std::uint32_t Crc32Portable(std::uint32_t crc, const void* data, std::size_t size)
{
    return ~Slice16(~crc, static_cast<const std::uint8_t*>(data), size);
}

std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t size)
{
#ifdef KORVATH_CRC_CLMUL
    if (kHasClmul && size >= 128)
        return ~FoldAll(~crc, static_cast<const std::uint8_t*>(data), size);
#endif
    return Crc32Portable(crc, data, size);
}

} // namespace korvath
