#include "Find.h"

#include "ByteScan.h"
#include "Exception.h"
#include "WordScan.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace korvath {

namespace {

constexpr std::uint32_t kRomBase = 0x08000000;

// Room past a window's bytes for the whole loads of the scans.
constexpr std::size_t kScanSlack = std::max<std::size_t>(kCandidateSlack, 64);

// The string starts of the block: bit t - Low set when the byte before
// target t is a 00 of the block.
class TStringStarts {
public:
    TStringStarts(std::int64_t low, std::int64_t high)
        : low_(low), bits_(static_cast<std::size_t>(std::max<std::int64_t>(0, (high - low + 64) / 64)))
    {
    }
    void Set(std::int64_t target)
    {
        const auto i = static_cast<std::uint64_t>(target - low_);
        bits_[i / 64] |= std::uint64_t{1} << (i % 64);
    }
    bool Test(std::int64_t target) const
    {
        const auto i = static_cast<std::uint64_t>(target - low_);
        return (bits_[i / 64] >> (i % 64) & 1) != 0;
    }

private:
    std::int64_t low_;
    std::vector<std::uint64_t> bits_;
};

// A run while it is being read, or once closed: its numbers so far, and the
// targets whose string start was not read yet when their word was (a table
// that lies before its block).
struct TRunState {
    TPointerRun Run;
    std::int64_t Next = 0;  // where its next word would be
    std::uint32_t Last = 0; // its last word's target
    std::vector<std::uint32_t> Pending;
};

// The words that lead into low..high, read in the order of the file.
class TRunFinder {
public:
    TRunFinder(std::int64_t low, std::int64_t high, const TStringStarts& starts)
        : low_(static_cast<std::uint32_t>(low)), span_(static_cast<std::uint32_t>(high - low)),
          filter_(WordFilterFor(kRomBase + low_, kRomBase + low_ + span_)), starts_(starts)
    {
    }

    // The words wholly inside size bytes at data, whose first byte is at
    // offset base of the file; target starts up to known have been read.
    // The buffer has kScanSlack readable bytes past size.
    void Scan(const std::uint8_t* data, std::int64_t base, std::size_t size, std::int64_t known)
    {
        const std::size_t words = size < 4 ? 0 : size - 3;
        for (std::size_t chunk = 0; chunk < words; chunk += kCandidateChunk) {
            const std::uint8_t* const at = data + chunk;
            const std::size_t found =
                CandidateWords(at, std::min(kCandidateChunk, words - chunk), filter_, candidates_.data());
            for (std::size_t n = 0; n < found; ++n) {
                const std::uint8_t* const w = at + candidates_[n];
                const std::uint32_t word = w[0] | w[1] << 8 | w[2] << 16 | std::uint32_t{w[3]} << 24;
                const std::uint32_t target = word - kRomBase;
                if (target - low_ <= span_)
                    Add(base + static_cast<std::int64_t>(chunk + candidates_[n]), target, known);
            }
        }
    }

    // Every run found, the open ones closed, with the targets left to look at.
    std::vector<TRunState> Finish()
    {
        for (TRunState& open : open_)
            Close(open);
        return std::move(closed_);
    }

private:
    void Add(std::int64_t offset, std::uint32_t target, std::int64_t known)
    {
        TRunState& run = open_[static_cast<std::size_t>(offset & 3)];
        if (run.Run.Words == 0 || run.Next != offset) {
            Close(run);
            run.Run.Offset = offset;
            run.Run.FirstAtStart = target == low_;
        }
        if (run.Run.Words == 0 || target > run.Last)
            ++run.Run.Ordered;
        ++run.Run.Words;
        run.Last = target;
        run.Next = offset + 4;
        if (target <= known)
            run.Run.Exact += starts_.Test(target) ? 1 : 0;
        else
            run.Pending.push_back(target);
    }

    void Close(TRunState& run)
    {
        if (run.Run.Words >= kMinRunWords)
            closed_.push_back(std::move(run));
        run = TRunState{};
    }

    std::uint32_t low_, span_;
    TWordFilter filter_;
    const TStringStarts& starts_;
    std::array<std::uint32_t, kCandidateChunk> candidates_;
    // One open run for each of the four byte offsets a word can have modulo 4.
    std::array<TRunState, 4> open_;
    std::vector<TRunState> closed_;
};

} // namespace

bool MoreLikely(const TPointerRun& a, const TPointerRun& b)
{
    if (a.Ordered != b.Ordered)
        return a.Ordered > b.Ordered;
    if (a.Exact != b.Exact)
        return a.Exact > b.Exact;
    if (a.Words != b.Words)
        return a.Words > b.Words;
    return a.Offset < b.Offset;
}

TPointerSearch FindPointerRuns(TRomFile& rom, std::int32_t first, std::int32_t last, std::size_t window)
{
    CheckBlock(rom, first, last);
    window = std::max<std::size_t>(window, 1);
    const std::int64_t blockEnd = std::int64_t{last} + 1;
    // The targets a word may lead to; none when the block lies wholly beyond
    // the cartridge space.
    const std::int64_t low = first;
    const std::int64_t high = std::min<std::int64_t>(blockEnd, kMaxPointerTarget);
    TStringStarts starts(low, high);
    TRunFinder finder(low, std::max(low, high), starts);
    TPointerSearch search;
    search.First = first;
    search.Last = last;

    // Each window, behind the last 3 bytes of the one before (the words that
    // cross from one into the next), with room for whole 64-byte loads.
    const std::int64_t scanEnd = std::min<std::int64_t>(rom.Size(), kMaxFileOffset + 1);
    std::vector<std::uint8_t> buffer(3 + window + kScanSlack);
    std::size_t carried = 0;
    for (std::int64_t pos = 0; pos < scanEnd;) {
        const auto size =
            static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(window), scanEnd - pos));
        std::uint8_t* const fresh = buffer.data() + carried;
        rom.ReadBytes(pos, fresh, size);
        // The block's string ends in this window, before its words are looked at.
        const std::int64_t from = std::max<std::int64_t>(pos, first);
        const std::int64_t to = std::min<std::int64_t>(pos + static_cast<std::int64_t>(size), blockEnd);
        for (std::int64_t at = from; at < to; at += 64) {
            std::uint64_t zeros = RangeMask64(fresh + (at - pos), 0, 0);
            if (to - at < 64)
                zeros &= (std::uint64_t{1} << (to - at)) - 1;
            search.Terminators += std::popcount(zeros);
            for (; zeros != 0; zeros &= zeros - 1) {
                const std::int64_t target = at + std::countr_zero(zeros) + 1;
                if (target > kMaxPointerTarget)
                    TextBeyondCartridge(target);
                starts.Set(target);
            }
        }
        if (low <= high)
            finder.Scan(buffer.data(), pos - static_cast<std::int64_t>(carried), carried + size,
                        pos + static_cast<std::int64_t>(size));
        const std::size_t kept = std::min<std::size_t>(3, carried + size);
        std::memmove(buffer.data(), buffer.data() + carried + size - kept, kept);
        carried = kept;
        pos += static_cast<std::int64_t>(size);
    }

    std::vector<TRunState> runs = finder.Finish();
    search.Runs.reserve(runs.size());
    for (TRunState& run : runs) {
        for (const std::uint32_t target : run.Pending)
            run.Run.Exact += starts.Test(target) ? 1 : 0;
        search.Runs.push_back(run.Run);
    }
    std::sort(search.Runs.begin(), search.Runs.end(), MoreLikely);
    return search;
}

} // namespace korvath
