#include "FreeSpace.h"

#include "Rebuild.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvath {

namespace {

constexpr std::uint64_t kAllBytes = ~std::uint64_t{0};

// Of 64 bytes from data on, which are FF and which 00 (bit i: byte i).
struct TPaddingMasks {
    std::uint64_t ff = 0;
    std::uint64_t zero = 0;
};
TPaddingMasks PaddingMasks(const std::uint8_t* data)
{
    TPaddingMasks masks;
#if defined(__SSE2__)
    const __m128i ones = _mm_set1_epi8(-1);
    const __m128i zeros = _mm_setzero_si128();
    for (int i = 0; i < 4; ++i) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i));
        masks.ff |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, ones)))} << 16 * i;
        masks.zero |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zeros)))}
                      << 16 * i;
    }
#else
    for (int i = 0; i < 64; ++i) {
        masks.ff |= std::uint64_t{data[i] == 0xFF} << i;
        masks.zero |= std::uint64_t{data[i] == 0x00} << i;
    }
#endif
    return masks;
}

bool IsPadding(std::uint8_t b)
{
    return b == 0x00 || b == 0xFF;
}

// Finds the runs sixty-four bytes at a time, offsets in file order. The
// run in progress is the longest run of padding that ends at the last byte
// seen; it ends at the first byte of another value.
class TRunFinder {
public:
    TRunFinder(std::int64_t minLength, std::vector<TFreeRun>& runs) : minLength_(minLength), runs_(runs) {}

    void Add(const std::uint8_t* data, std::size_t size, std::int64_t base)
    {
        if (minLength_ >= kSkipFrom) {
            Skip(data, size, base);
            return;
        }
        std::size_t pos = 0;
        for (; pos + 64 <= size; pos += 64)
            Block(data + pos, base + static_cast<std::int64_t>(pos));
        for (; pos < size; ++pos)
            Byte(data[pos], base + static_cast<std::int64_t>(pos));
    }

    // After the last byte, at the end offset.
    void Finish(std::int64_t end) { End(end); }

private:
    void End(std::int64_t at)
    {
        if (inRun_ && at - start_ >= minLength_)
            runs_.push_back({start_, at - 1, byte_});
        inRun_ = false;
    }

    void Byte(std::uint8_t b, std::int64_t at)
    {
        if (inRun_ && b == byte_)
            return;
        End(at);
        if (IsPadding(b))
            Begin(b, at);
    }

    void Block(const std::uint8_t* data, std::int64_t base)
    {
        const TPaddingMasks masks = PaddingMasks(data);
        int from = 0; // the first byte that is not the run in progress
        if (inRun_) {
            const std::uint64_t same = byte_ == 0xFF ? masks.ff : masks.zero;
            if (same == kAllBytes)
                return;
            from = __builtin_ctzll(~same);
            End(base + from);
        }
        if ((masks.ff | masks.zero) >> from == 0)
            return;
        // A run that starts in the block and ends in it is at most 63 bytes
        // long: only a small minimum wants those, run by run; otherwise only
        // the run that goes on into the next block is looked at.
        const bool whole = minLength_ <= 64;
        for (const auto& [all, b] :
             {std::pair{masks.ff, std::uint8_t{0xFF}}, std::pair{masks.zero, std::uint8_t{0x00}}}) {
            std::uint64_t mask = all >> from << from;
            if (!whole) {
                // The run that reaches the block's end, if of this value.
                if (mask >> 63 != 0)
                    Begin(b, base + 64 - (mask == kAllBytes ? 64 : __builtin_clzll(~mask)));
                continue;
            }
            while (mask != 0) {
                const int first = __builtin_ctzll(mask);
                const std::uint64_t rest = ~(mask >> first);
                const int length = rest == 0 ? 64 : __builtin_ctzll(rest);
                if (first + length == 64) {
                    Begin(b, base + first);
                    break;
                }
                if (length >= minLength_)
                    runs_.push_back({base + first, base + first + length - 1, b});
                mask &= mask + (mask & (~mask + 1)); // the run's bits cleared
            }
        }
    }

    // Every run of kSkipFrom bytes or more holds a whole block of 64 bytes,
    // counted from the piece's start as the pieces are counted from the
    // file's: only blocks of one value are looked at more closely, from the
    // first eight bytes of each on.
    static constexpr std::int64_t kSkipFrom = 2 * 64 - 1;

    void Skip(const std::uint8_t* data, std::size_t size, std::int64_t base)
    {
        std::size_t pos = 0; // the first byte not yet placed in or out of a run
        if (inRun_) {
            pos = Extend(data, 0, size, byte_);
            if (pos == size)
                return;
            End(base + static_cast<std::int64_t>(pos));
        }
        for (std::size_t block = (pos + 63) / 64 * 64; block + 64 <= size; block += 64) {
            std::uint64_t head = 0;
            std::memcpy(&head, data + block, 8);
            if (head != 0 && head != kAllBytes)
                continue;
            const std::uint8_t b = data[block];
            if (Extend(data, block, block + 64, b) < block + 64)
                continue;
            std::size_t first = block;
            while (first > pos && data[first - 1] == b)
                --first;
            const std::size_t end = Extend(data, block + 64, size, b);
            Begin(b, base + static_cast<std::int64_t>(first));
            if (end == size)
                return;
            End(base + static_cast<std::int64_t>(end));
            pos = end;
            block = (end + 63) / 64 * 64 - 64;
        }
        // A run that reaches the piece's end without a whole block in it.
        const std::uint8_t last = data[size - 1];
        if (!IsPadding(last))
            return;
        std::size_t first = size - 1;
        while (first > pos && data[first - 1] == last)
            --first;
        Begin(last, base + static_cast<std::int64_t>(first));
    }

    // The first offset from from on, before to, whose byte is not b; to if none.
    static std::size_t Extend(const std::uint8_t* data, std::size_t from, std::size_t to, std::uint8_t b)
    {
        const std::uint64_t word = b == 0xFF ? kAllBytes : 0;
        while (from + 8 <= to) {
            std::uint64_t bytes = 0;
            std::memcpy(&bytes, data + from, 8);
            if (bytes != word)
                break;
            from += 8;
        }
        while (from < to && data[from] == b)
            ++from;
        return from;
    }

    void Begin(std::uint8_t b, std::int64_t at)
    {
        inRun_ = true;
        byte_ = b;
        start_ = at;
    }

    std::int64_t minLength_;
    std::vector<TFreeRun>& runs_;
    bool inRun_ = false;
    std::uint8_t byte_ = 0;
    std::int64_t start_ = 0;
};

} // namespace

TFreeSpace FindFreeSpace(TRomFile& rom, std::int64_t minLength)
{
    TFreeSpace space;
    space.FileSize = rom.Size();
    TRunFinder finder(std::max<std::int64_t>(minLength, 1), space.Runs);
    std::vector<std::uint8_t> window(static_cast<std::size_t>(std::min<std::int64_t>(kScanWindow, space.FileSize)));
    for (std::int64_t start = 0; start < space.FileSize; start += static_cast<std::int64_t>(kScanWindow)) {
        const auto size = static_cast<std::size_t>(std::min<std::int64_t>(kScanWindow, space.FileSize - start));
        rom.ReadBytes(start, window.data(), size);
        finder.Add(window.data(), size, start);
    }
    finder.Finish(space.FileSize);
    std::sort(space.Runs.begin(), space.Runs.end(), [](const TFreeRun& a, const TFreeRun& b) {
        return a.Length() != b.Length() ? a.Length() > b.Length() : a.First < b.First;
    });
    return space;
}

} // namespace korvath
