#include "Find.h"

#include "ByteScan.h"
#include "Exception.h"
#include "ScanMemory.h"
#include "WordScan.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <tuple>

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

// A word that leads into the block's neighbourhood: where it is, and where
// it leads. The search stops at kMaxFileOffset, so an offset fits in 32 bits.
struct THit {
    std::uint32_t Offset;
    std::uint32_t Target;
};
static_assert(kMaxFileOffset <= UINT32_MAX);

// The words found, in order, kept in pieces that are never moved: a table of
// thousands of words adds only the memory it needs, none copied.
class THits {
public:
    void Add(THit hit)
    {
        if (size_ % kPiece == 0)
            pieces_.push_back(std::make_unique_for_overwrite<THit[]>(kPiece));
        pieces_.back()[size_ % kPiece] = hit;
        ++size_;
    }
    const THit& operator[](std::size_t i) const { return pieces_[i / kPiece][i % kPiece]; }
    std::size_t size() const { return size_; }

private:
    static constexpr std::size_t kPiece = 4096;
    std::vector<std::unique_ptr<THit[]>> pieces_;
    std::size_t size_ = 0;
};

// The words that lead into low..high, read in the order of the file.
class THitFinder {
public:
    THitFinder(std::int64_t low, std::int64_t high)
        : low_(static_cast<std::uint32_t>(low)), span_(static_cast<std::uint32_t>(high - low)),
          filter_(WordFilterFor(kRomBase + low_, kRomBase + low_ + span_))
    {
    }

    // The words wholly inside size bytes at data, whose first byte is at
    // offset base of the file. The buffer has kScanSlack readable bytes past size.
    void Scan(const std::uint8_t* data, std::int64_t base, std::size_t size)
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
                    hits_.Add(
                        {static_cast<std::uint32_t>(base + static_cast<std::int64_t>(chunk + candidates_[n])), target});
            }
        }
    }

    // Every word found, by offset.
    const THits& Hits() const { return hits_; }

private:
    std::uint32_t low_, span_;
    TWordFilter filter_;
    std::array<std::uint32_t, kCandidateChunk> candidates_;
    THits hits_;
};

// The candidates among the words found, before they are judged.
class TCandidates {
public:
    TCandidates(const THits& hits, const TStringStarts& starts, std::int64_t first, std::int64_t last,
                std::int64_t terminators)
        : hits_(hits), starts_(starts), first_(first), end_(last + 1), terminators_(terminators)
    {
    }

    std::vector<TPointerRun> Find()
    {
        Runs();
        for (const int size : {8, 12})
            Records(size);
        return std::move(found_);
    }

private:
    static constexpr std::size_t kNone = SIZE_MAX;
    // Candidates started inside one run, past its first: a table after other
    // words needs one; a table in another order than its strings a few.
    static constexpr int kMaxRestarts = 16;

    // The hit at offset + step after hit i, if any: hits are at distinct
    // offsets, in order, so it is among the next step ones.
    std::size_t After(std::size_t i, std::int64_t step) const
    {
        const std::int64_t want = std::int64_t{hits_[i].Offset} + step;
        for (std::size_t j = i + 1; j < hits_.size() && std::int64_t{hits_[j].Offset} <= want; ++j)
            if (hits_[j].Offset == want)
                return j;
        return kNone;
    }
    bool IntoBlock(std::int64_t target) const { return target <= end_; }

    // Runs of consecutive words that lead into the block somewhere, each
    // listed from its first word and from every word into the block that
    // leads back to the lowest target so far.
    void Runs()
    {
        std::vector<char> followed(hits_.size(), 0);
        // Room for the longest run there can be, touched only as far as one goes.
        std::vector<std::uint32_t> targets;
        targets.reserve(hits_.size());
        for (std::size_t i = 0; i < hits_.size(); ++i) {
            if (followed[i] != 0)
                continue;
            targets.clear();
            const std::int64_t offset = hits_[i].Offset;
            for (std::size_t j = i; j != kNone; j = After(j, 4)) {
                followed[j] = 1;
                targets.push_back(hits_[j].Target);
            }
            if (std::none_of(targets.begin(), targets.end(), [this](std::uint32_t t) { return IntoBlock(t); }))
                continue;
            std::uint32_t lowest = UINT32_MAX;
            bool started = false;
            int restarts = 0;
            const std::size_t listed = found_.size();
            for (std::size_t s = 0; s < targets.size(); ++s) {
                const std::uint32_t t = targets[s];
                const bool restart =
                    started && restarts < kMaxRestarts && (t < lowest || (t == lowest && targets[s - 1] > t));
                if ((s == 0 || IntoBlock(t)) && (!started || restart)) {
                    restarts += started ? 1 : 0;
                    started = true;
                    Candidate(offset + 4 * static_cast<std::int64_t>(s), targets.data() + s, targets.size() - s);
                }
                if (started)
                    lowest = std::min(lowest, t);
            }
            // A candidate whose words in order are no more than those of a
            // later one in the same run, all in order, only adds other words
            // before that one.
            for (std::size_t a = listed; a < found_.size(); ++a)
                for (std::size_t b = a + 1; b < found_.size(); ++b)
                    found_[a].Prefixed = found_[a].Prefixed || (found_[b].Ordered == found_[b].Words &&
                                                                found_[a].Ordered <= found_[b].Ordered);
        }
    }

    // The candidate at offset, whose run's targets from it on are given.
    void Candidate(std::int64_t offset, const std::uint32_t* targets, std::size_t count)
    {
        TPointerRun run;
        run.Offset = offset;
        run.FirstAtStart = targets[0] == first_;
        std::int64_t previous = -1;
        for (std::size_t j = 0; j < count; ++j) {
            const std::int64_t t = targets[j];
            // Past the block only a stale table's last words, in order.
            if (t > end_ && (t <= previous || run.Words >= terminators_))
                break;
            Count(run, t, previous);
        }
        if (run.Words >= kMinRunWords)
            found_.push_back(std::move(run));
    }

    void Count(TPointerRun& run, std::int64_t t, std::int64_t& previous) const
    {
        ++run.Words;
        run.Ordered += t > previous ? 1 : 0;
        run.Exact += t <= end_ && starts_.Test(t) ? 1 : 0;
        previous = t;
    }

    // Records of size bytes: a word into the block every size bytes, in
    // order, and no such word between them.
    void Records(int size)
    {
        const auto plain = [&](std::size_t i) {
            for (std::int64_t f = 4; f < size; f += 4)
                if (After(i, f) != kNone)
                    return false;
            return true;
        };
        std::vector<char> followed(hits_.size(), 0);
        for (std::size_t i = 0; i < hits_.size(); ++i) {
            if (followed[i] != 0 || !IntoBlock(hits_[i].Target) || !plain(i))
                continue;
            TPointerRun run;
            run.Offset = hits_[i].Offset;
            run.RecordSize = size;
            run.FirstAtStart = hits_[i].Target == first_;
            std::int64_t previous = -1;
            for (std::size_t j = i;
                 j != kNone && plain(j) && std::int64_t{hits_[j].Target} > previous && IntoBlock(hits_[j].Target);
                 j = After(j, size)) {
                followed[j] = 1;
                Count(run, hits_[j].Target, previous);
            }
            if (run.Words >= kMinRecords)
                found_.push_back(std::move(run));
        }
    }

    const THits& hits_;
    const TStringStarts& starts_;
    std::int64_t first_, end_, terminators_;
    std::vector<TPointerRun> found_;
};

auto RankOf(const TPointerRun& r)
{
    return std::tuple(r.Verdict.Rebuildable(), !r.Prefixed, r.FullyExact, r.Ordered + r.AlsoOrdered,
                      r.Exact + r.AlsoExact, r.Words + r.AlsoWords);
}

// Judges every candidate as the range rebuild would, and tells copies of one
// table and ties apart.
void Judge(TRomFile& rom, TPointerSearch& search)
{
    for (TPointerRun& run : search.Runs) {
        run.Verdict = JudgeTable(rom, run.Offset, search.First, search.Last, search.Terminators, true, search.Before);
        run.FullyExact = search.Terminators > 0 && run.RecordSize == 0 && run.Exact >= search.Terminators;
    }
    // A table with null entries ranks with its words after them.
    for (TPointerRun& run : search.Runs) {
        if (run.Verdict.Kind != TTableKind::NullEntries)
            continue;
        for (const TPointerRun& rest : search.Runs)
            if (rest.Offset == run.Verdict.ResumeAt && rest.RecordSize == 0) {
                run.AlsoWords = rest.Words;
                run.AlsoOrdered = rest.Ordered;
                run.AlsoExact = rest.Exact;
            }
    }
    std::sort(search.Runs.begin(), search.Runs.end(), MoreLikely);
    const auto copies = [&search](const TPointerRun& a, const TPointerRun& b) {
        return search.Terminators > 0 && a.Verdict.Kind == TTableKind::Table && b.Verdict.Kind == TTableKind::Table &&
               a.Verdict.Words == b.Verdict.Words;
    };
    for (TPointerRun& a : search.Runs)
        for (const TPointerRun& b : search.Runs) {
            if (&a == &b)
                continue;
            if (copies(a, b))
                a.Copies.push_back(b.Offset);
            else if (SameRank(a, b))
                a.Ties.push_back(b.Offset);
        }
}

} // namespace

bool MoreLikely(const TPointerRun& a, const TPointerRun& b)
{
    return std::tuple(RankOf(a), -a.Offset) > std::tuple(RankOf(b), -b.Offset);
}

bool SameRank(const TPointerRun& a, const TPointerRun& b)
{
    return RankOf(a) == RankOf(b);
}

TPointerSearch FindPointerRuns(TRomFile& rom, std::int32_t first, std::int32_t last, std::size_t window,
                               const std::optional<TTextRange>& before)
{
    CheckBlock(rom, first, last);
    if (before)
        CheckPlaceBefore(*before);
    window = std::max<std::size_t>(window, 1);
    const std::int64_t blockEnd = std::int64_t{last} + 1;
    // The targets a word may lead to; none when the block lies wholly beyond
    // the cartridge space.
    const std::int64_t low = first;
    const std::int64_t high = NeighbourhoodEnd(first, last);
    TStringStarts starts(low, high);
    THitFinder finder(low, std::max(low, high));
    TPointerSearch search;
    search.First = first;
    search.Last = last;
    search.Before = before;
    // The words that lead to where the text was, when it moved. Its string
    // starts are not the block's: none is set, no word there is exact.
    const std::int64_t oldLow = before ? before->First : 0;
    const std::int64_t oldHigh = before ? NeighbourhoodEnd(before->First, before->Last) : 0;
    std::optional<THitFinder> oldFinder;
    if (before)
        oldFinder.emplace(oldLow, std::max(oldLow, oldHigh));

    const std::int64_t scanEnd = std::min<std::int64_t>(rom.Size(), kMaxFileOffset + 1);
    // No larger than the file: a short file's search touches no more memory than it needs.
    window = static_cast<std::size_t>(std::clamp<std::int64_t>(scanEnd, 1, static_cast<std::int64_t>(window)));
    // Each window, behind the last 3 bytes of the one before (the words that
    // cross from one into the next), with room for whole 64-byte loads.
    std::uint8_t* const buffer = os::ScanMemory(3 + window + kScanSlack);
    std::size_t carried = 0;
    for (std::int64_t pos = 0; pos < scanEnd;) {
        const auto size =
            static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(window), scanEnd - pos));
        std::uint8_t* const fresh = buffer + carried;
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
            finder.Scan(buffer, pos - static_cast<std::int64_t>(carried), carried + size);
        if (oldFinder && oldLow <= oldHigh)
            oldFinder->Scan(buffer, pos - static_cast<std::int64_t>(carried), carried + size);
        const std::size_t kept = std::min<std::size_t>(3, carried + size);
        std::memmove(buffer, buffer + carried + size - kept, kept);
        carried = kept;
        pos += static_cast<std::int64_t>(size);
    }

    search.Runs = TCandidates(finder.Hits(), starts, first, last, search.Terminators).Find();
    if (oldFinder) {
        const TStringStarts none(oldLow, oldHigh);
        for (TPointerRun& run :
             TCandidates(oldFinder->Hits(), none, before->First, before->Last, search.Terminators).Find()) {
            const bool listed = std::any_of(search.Runs.begin(), search.Runs.end(), [&run](const TPointerRun& r) {
                return r.Offset == run.Offset && r.RecordSize == run.RecordSize;
            });
            if (!listed)
                search.Runs.push_back(std::move(run));
        }
    }
    Judge(rom, search);
    return search;
}

} // namespace korvath
