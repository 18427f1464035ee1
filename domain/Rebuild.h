// The two pointer rebuilds. Each works out every pointer word it will write
// before it writes anything, then writes them all under a rollback journal
// (Journal.h): a run, even one that is killed, leaves the file either fully
// rebuilt or as it was.
#pragma once

#include "Fingerprint.h"
#include "RomFile.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvath {

struct TPlannedWord {
    std::int32_t Offset = 0;
    int Slot = -1; // dialogue slot number; -1 for the range rebuild
    std::array<std::uint8_t, 4> Old{};
    std::array<std::uint8_t, 4> New{};
    bool Changed() const { return Old != New; }
};

struct TTableVerdict;

struct TRebuildPlan {
    bool Dialogue = false;      // the dialogue rebuild; else a range
    // A block's text put back, not pointer words: ChangedCount counts its
    // bytes that change, and it has no words.
    bool Text = false;
    std::int64_t FirstWord = 0; // a range's first pointer word ("Dove Puntare")
    // Every copy of a range's table that gets the same words, FirstWord's
    // first; the region then spans them all.
    std::vector<std::int64_t> Tables;
    // Copies whose words are not a table the rebuild can rebuild, written all
    // the same because the caller said so (TGuard::Force).
    std::vector<std::shared_ptr<const TTableVerdict>> Overridden;
    int Terminators = 0;  // string ends found
    int WordCount = 0;    // pointer words assigned
    int ChangedCount = 0; // of those, how many get bytes other than they hold
    // The bytes to write, as one region from the first to the last changed
    // word, and what the region holds now (for putting it back). Empty when
    // nothing changes.
    std::int64_t RegionStart = 0;
    std::vector<std::uint8_t> Before;
    std::vector<std::uint8_t> After;
    // What the plan was made from, checked again just before writing and
    // kept in the journal: the file's size and the fingerprint of the bytes
    // scanned, as they were before any word of the plan was laid over them.
    std::int64_t FileSize = 0;
    std::int64_t ScanStart = 0;
    std::int64_t ScanLength = 0;
    TFingerprint ScanFingerprint;
    // Every assigned word, in the order assigned; only with TDetail::Words.
    std::vector<TPlannedWord> Words;
};

// Whether a plan lists its words one by one (for reports) or only counts them.
enum class TDetail { Summary, Words };

using TProgress = std::function<void()>;

// Dialogue text range and the pointer area behind it.
inline constexpr std::int32_t kDialogueFirst = 0x101237;
inline constexpr std::int32_t kDialogueLast = 0x117DD3;
inline constexpr std::int32_t kPointerAreaFirst = 0x117DD4;
inline constexpr std::int32_t kPointerAreaEnd = 0x1199D4; // one past the last word

// Where the dialogue text lies, first to last byte; by default its own place
// in the game's image, right before the pointer area. An offset with the top
// bit set (typed as 0x80000000 or more) counts as that large, not negative.
struct TTextRange {
    std::int32_t First = kDialogueFirst;
    std::int32_t Last = kDialogueLast;
    bool operator==(const TTextRange&) const = default;
};
inline constexpr TTextRange kDialogueText{};

// Scans the dialogue text and assigns each terminator's pointer to the words
// of its slot. Calls progress once per terminator. Refuses (ERomError) a short
// image and more terminators than slots (saying how many, and where the last
// is); unless force is set, refuses (EWrongImage) an image whose slot words do
// not all hold ROM pointers, a text in its own place whose slot words lead,
// most of them, outside it (the text was moved, and the slots would be pointed
// back at the old one), and a moved text with fewer terminators than slots.
// Fewer terminators in the text's own place leave the later slots untouched.
//
// The text may lie elsewhere than kDialogueText (moved into free space, or
// past the game's end in an enlarged image): it is scanned the same way and
// its pointers go into the same slots. Such a range is refused (ERomError) if
// its start comes after its end, if it overlaps the pointer area, if it goes
// past the end of the file, or if it or a string after one of its ends lies
// beyond kMaxPointerTarget, where no cartridge pointer reaches. It is
// read in pieces of kScanWindow bytes, apart from the pointer area, and the
// plan's scan covers the text alone; for kDialogueText, the text and the area
// are read at once and the scan covers both.
TRebuildPlan PlanDialogue(TRomFile& rom, bool force = false, const TProgress& progress = {},
                          TDetail detail = TDetail::Words, TTextRange text = kDialogueText);

// The dialogue's slots that no terminator reached: their words keep their bytes.
int SlotsLeft(const TRebuildPlan& plan);

// The last offset a 32-bit signed location ("Dove Puntare") can hold.
inline constexpr std::int64_t kMaxFileOffset = 0x7FFFFFFF;

// Scans first..last (inclusive) for "00" bytes and assigns a pointer to the
// byte after each to consecutive words from pointers. Words written inside
// the block are seen by the rest of the scan. Refuses (ERomError) a block
// whose start comes after its end, a block that is not inside the file, pointer words that
// would not be or would lie at or past 0x80000000, and text beyond what a
// cartridge pointer can reach. Reads the block in pieces of kScanWindow bytes,
// small enough to stay in the processor's cache between the read and the scan.
//
// Before anything is planned into them, the words at pointers are judged
// (TableGuard.h): unless they are the block's own table, current or stale,
// or free space, the plan is refused (ETableRefused), or with TGuard::Force
// made all the same and the verdict kept in Overridden.
//
// With several tables (copies of one table), every copy gets the same words:
// the copies may not overlap each other or the block.
//
// before: where the block's text lay before it moved; the guard then accepts
// a table that still leads there (JudgeTable).
inline constexpr std::size_t kScanWindow = 256 * 1024;
enum class TGuard { Check, Force };
TRebuildPlan PlanRange(TRomFile& rom, std::int32_t first, std::int32_t last, std::span<const std::int32_t> tables,
                       TDetail detail = TDetail::Words, TGuard guard = TGuard::Check,
                       const std::optional<TTextRange>& before = std::nullopt);
inline TRebuildPlan PlanRange(TRomFile& rom, std::int32_t first, std::int32_t last, std::int32_t pointers,
                              TDetail detail = TDetail::Words, TGuard guard = TGuard::Check,
                              const std::optional<TTextRange>& before = std::nullopt)
{
    return PlanRange(rom, first, last, std::span<const std::int32_t>(&pointers, 1), detail, guard, before);
}

// Refuses (ERomError) a block first..last whose start comes after its end or
// that is not inside the file, with the range rebuild's messages.
void CheckBlock(const TRomFile& rom, std::int32_t first, std::int32_t last);

// Refuses (ERomError) text at target, beyond what a cartridge pointer can reach.
[[noreturn]] void TextBeyondCartridge(std::int64_t target);

// Calls visit for every assigned word whose bytes change, in the order the
// words were assigned (with its slot for the dialogue), from the plan's region
// alone: no list of words is kept, whatever their number.
void ForEachChangedWord(const TRebuildPlan& plan, const std::function<void(const TPlannedWord&)>& visit);

// Writes the plan's region. If a write fails, puts the old bytes back and
// rethrows. Does not flush.
void ApplyPlan(TRomFile& rom, const TRebuildPlan& plan);

// The whole committed run: writes the journal and puts it on disk, checks
// that the file still holds what the plan was made from (ERomError "il file è
// cambiato durante l'operazione" otherwise: the journal goes, nothing is
// written), writes the region, flushes and removes the journal. A failure
// after the first ROM byte was written puts the old bytes back and throws
// ERolledBack; if that fails too, ERestoreFailed, and the journal stays for
// the next run.
void CommitPlan(TRomFile& rom, const TRebuildPlan& plan);

// The same for several plans made on one file, whose regions do not overlap:
// one journal for them all, so that the file ends with every plan written or
// none. With newSize beyond the file's size, the file is first made that long,
// the bytes it gains padded with kPaddingByte, under the same journal.
void CommitPlans(TRomFile& rom, std::span<const TRebuildPlan> plans, std::int64_t newSize = -1);

// What enlarging an image pads it with.
inline constexpr std::uint8_t kPaddingByte = 0xFF;

// The message of the check above.
inline constexpr const char* kFileChanged = "il file è cambiato durante l'operazione";

} // namespace korvath
