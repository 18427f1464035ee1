/*
 * Finds the terminator bytes in a block of text, works out the pointer words that lead to what
 * follows each of them, and writes those words into the ROM. The two planners only read: they
 * build the new words in memory and hand old and new bytes to SetRegion, which cuts them down to
 * the span that differs. The plan keeps both versions of that span, so a failed write or flush can
 * be undone. A plan must be applied to the ROM contents it was made from, because its old bytes
 * are what gets put back.
 */
#include "Rebuild.h"

#include "Exception.h"
#include "PointerSlots.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvath {

// Both headers state these bounds, and the code below mixes them freely. The + 4 is there because
// kAreaLastWord is where the last word starts, while kPointerAreaEnd is exclusive.
static_assert(kDialogueFirst == slotdata::kTextFirst && kDialogueLast == slotdata::kTextLast);
static_assert(kPointerAreaFirst == slotdata::kAreaFirst && kPointerAreaEnd == slotdata::kAreaLastWord + 4);

namespace {

constexpr std::uint8_t kRomPointerTag = 0x08;
constexpr std::size_t kAreaSize = kPointerAreaEnd - kPointerAreaFirst;

// Bit i set for each of the 64 bytes from data on that is 9 or less.
std::uint64_t LowByteMask64(const std::uint8_t* data)
{
#if defined(__SSE2__)
    // A byte is 9 or less exactly when its unsigned minimum with 9 is the byte itself: 0x07 stays
    // 0x07 and sets its bit, 0x85 becomes 9 and doesn't. A plain signed compare would take 0x80
    // and up as negative, and so as low.
    const __m128i nine = _mm_set1_epi8(9);
    const auto low16 = [nine](const std::uint8_t* at) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        return std::uint64_t{
            static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(bytes, nine), bytes)))};
    };
    // Each part is already 64 bits wide, which the shifts by 32 and 48 need.
    return low16(data) | low16(data + 16) << 16 | low16(data + 32) << 32 | low16(data + 48) << 48;
#else
    std::uint64_t mask = 0;
    for (int i = 0; i < 64; ++i)
        mask |= std::uint64_t{data[i] <= 9} << i;
    return mask;
#endif
}

// Calls visit(i) for every i in [0, size) whose byte is 9 or less, in order:
// the candidates for a dialogue terminator. Sixty-four bytes at a time.
template <typename Visit> void ForEachLowByte(const std::uint8_t* data, std::size_t size, Visit&& visit)
{
    std::size_t pos = 0;
    for (; pos + 64 <= size; pos += 64) {
        // Clearing the lowest set bit after each visit gives ascending order: mask 0b10010 visits
        // pos + 1, then pos + 4. The test for zero also guards __builtin_ctzll, which is undefined
        // for 0.
        for (std::uint64_t mask = LowByteMask64(data + pos); mask != 0; mask &= mask - 1)
            visit(pos + static_cast<std::size_t>(__builtin_ctzll(mask)));
    }
    // The last 63 bytes or fewer go one at a time, as a full block would read past the end.
    for (; pos < size; ++pos)
        if (data[pos] <= 9)
            visit(pos);
}

// Where in the pointer area each slot's first word lies; the spare word just
// past the area for slots without words.
constexpr std::array<std::size_t, PointerSlots.Size> FirstWordIndex()
{
    // The entries are byte offsets into the area, not word numbers. kAreaSize itself is the offset
    // of the spare word, so a buffer indexed with this table needs four bytes more than the area.
    std::array<std::size_t, PointerSlots.Size> index{};
    for (int n = 0; n < PointerSlots.Size; ++n)
        index[static_cast<std::size_t>(n)] =
            PointerSlots[n].Count > 0 ? static_cast<std::size_t>(PointerSlots[n].Location - kPointerAreaFirst)
                                      : kAreaSize;
    return index;
}
constexpr auto kFirstWordIndex = FirstWordIndex();

[[noreturn, gnu::cold, gnu::noinline]] void TooManyTerminators(std::int64_t offset)
{
    throw ERomError("il testo dei dialoghi contiene più di " + std::to_string(PointerSlots.Size) + " terminatori: il " +
                    std::to_string(PointerSlots.Size + 1) + "° è a " + HexOffset(offset));
}

void StoreWord(std::uint8_t* at, std::uint32_t value)
{
    // Shifting the bytes out gives little-endian order on any host: 0x08001234 is stored as 34 12
    // 00 08.
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                   static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    std::memcpy(at, bytes, 4);
}

// Compares two copies of the words from base on, counts the words that
// differ and sets the plan's region to span them.
void SetRegion(TRebuildPlan& plan, std::int64_t base, const std::uint8_t* before, const std::uint8_t* after,
               std::size_t size)
{
    // The span runs from the first differing word to the end of the last one, unchanged words
    // between them included. With differences at 8 and 20, first is 8 and end is 24: 16 bytes, but
    // a ChangedCount of 2.
    std::size_t first = size;
    std::size_t end = 0;
    int changed = 0;
    for (std::size_t i = 0; i + 4 <= size; i += 4) {
        if (std::memcmp(before + i, after + i, 4) == 0)
            continue;
        ++changed;
        first = std::min(first, i);
        end = i + 4;
    }
    plan.ChangedCount = changed;
    plan.Before.clear();
    plan.After.clear();
    // Before and After stay empty here, which ApplyPlan and CommitPlan take as nothing to write.
    if (changed == 0)
        return;
    plan.RegionStart = base + static_cast<std::int64_t>(first);
    plan.Before.assign(before + first, before + end);
    plan.After.assign(after + first, after + end);
}

std::array<std::uint8_t, 4> WordAt(const std::uint8_t* at)
{
    std::array<std::uint8_t, 4> word{};
    std::memcpy(word.data(), at, 4);
    return word;
}

} // namespace

TRebuildPlan PlanDialogue(TRomFile& rom, bool force, const TProgress& progress, TDetail detail)
{
    if (rom.Size() < kPointerAreaEnd)
        throw ERomError("l'immagine è troppo corta: " + HexOffset(rom.Size()) +
                        " byte, ma il testo dei dialoghi e i suoi puntatori arrivano fino a " +
                        HexOffset(kPointerAreaEnd - 1));
    // The text range and the pointer area right behind it, read once.
    constexpr std::size_t kTextSize = kDialogueLast - kDialogueFirst + 1;
    // One read serves both parts, so the pointer area has to start at the byte right after
    // kDialogueLast. If the bounds were moved apart, area would point at the wrong bytes.
    const auto image = std::make_unique_for_overwrite<std::uint8_t[]>(kTextSize + kAreaSize);
    rom.ReadBytes(kDialogueFirst, image.get(), kTextSize + kAreaSize);
    const std::uint8_t* text = image.get();
    const std::uint8_t* area = image.get() + kTextSize;

    if (!force) {
        // The tag is the top byte of a little-endian word, hence the + 3. With force set, an area
        // that holds something other than ROM pointers is overwritten without this check.
        for (const std::int32_t word : slotdata::kSlotWords)
            if (area[word - kPointerAreaFirst + 3] != kRomPointerTag)
                throw EWrongImage("l'immagine non sembra la ROM di BOF GBA USA, o la sua tabella dei "
                                  "puntatori è stata sovrascritta: la parola a " +
                                  HexOffset(word) + " non contiene un puntatore ROM");
    }

    // The pointer area as it will be: each terminator's pointer in its slot's words.
    std::vector<std::uint8_t> after(kAreaSize + 4);
    // Starting from the old bytes lets slots that no terminator reaches keep their words, so these
    // don't count as changed.
    std::memcpy(after.data(), area, kAreaSize);
    TRebuildPlan plan;
    int slot = 0;
    int words = 0;
    ForEachLowByte(text, kTextSize, [&](std::size_t pos) {
        const std::uint8_t b = text[pos];
        // The mask lets through every value from 0 to 9; only these three end a string.
        if (b != 0x00 && b != 0x07 && b != 0x09)
            return;
        const std::int64_t offset = kDialogueFirst + static_cast<std::int64_t>(pos);
        // Must come before slot is used as an index below.
        if (slot == PointerSlots.Size)
            TooManyTerminators(offset);
        // Targets here stay far below 0xFFFFFF: no range check needed.
        const auto target = static_cast<std::int32_t>(offset + 1 + (b == 0x07));
        // A 0x07 has one further byte skipped after it. At offset 0x1000 it gives 0x08001002,
        // where a 0x00 or 0x09 would give 0x08001001.
        const std::uint32_t pointer = 0x08000000u + static_cast<std::uint32_t>(target);
        const TPointerSlot s = PointerSlots[slot];
        // The first word unconditionally (a slot without words writes into
        // the spare word past the area), further words for the few that have them.
        StoreWord(after.data() + kFirstWordIndex[static_cast<std::size_t>(slot)], pointer);
        for (std::int32_t w = 1; w < s.Count; ++w)
            StoreWord(after.data() + (s.Location + 4 * w - kPointerAreaFirst), pointer);
        words += s.Count;
        ++slot;
        if (progress)
            progress();
    });
    // Fewer terminators than slots is no error; the caller can tell from this count.
    plan.Terminators = slot;
    plan.WordCount = words;
    // Passing kAreaSize leaves the spare word out of the comparison, so whatever was stored there
    // never reaches the ROM.
    SetRegion(plan, kPointerAreaFirst, area, after.data(), kAreaSize);

    // Lists the words of each slot reached, unchanged ones too, with the terminator's index from
    // 0.
    if (detail == TDetail::Words) {
        plan.Words.reserve(static_cast<std::size_t>(words));
        for (int n = 0; n < slot; ++n) {
            const TPointerSlot s = PointerSlots[n];
            for (std::int32_t w = 0; w < s.Count; ++w) {
                const std::size_t at = static_cast<std::size_t>(s.Location + 4 * w - kPointerAreaFirst);
                plan.Words.push_back({s.Location + 4 * w, n, WordAt(area + at), WordAt(after.data() + at)});
            }
        }
    }
    return plan;
}

TRebuildPlan PlanRange(TRomFile& rom, std::int32_t first, std::int32_t last, std::int32_t pointers, TDetail detail)
{
    TRebuildPlan plan;
    // An empty range gives an empty plan before the other arguments are checked.
    if (first > last)
        return plan;
    if (first < 0)
        throw ERomError("l'inizio del testo " + HexOffset(static_cast<std::uint32_t>(first)) + " è negativo");
    if (last >= rom.Size())
        throw ERomError("la fine del testo " + HexOffset(last) + " è oltre la fine del file (lungo " +
                        HexOffset(rom.Size()) + " byte)");
    // The block, read once; pointer words that fall inside it are written
    // into this copy too, so the rest of the scan sees them.
    std::vector<std::uint8_t> block = rom.ReadBytes(first, static_cast<std::size_t>(last - first) + 1);
    // Widened first, so that the largest 32-bit last doesn't overflow.
    const std::int64_t blockEnd = std::int64_t{last} + 1;
    std::vector<std::uint8_t> newWords;
    std::int64_t cursor = pointers;
    // Only 0x00 ends a string here, unlike in PlanDialogue. memchr jumps to the next one and ++pos
    // steps past it.
    for (std::size_t pos = 0; pos < block.size(); ++pos) {
        const void* found = std::memchr(block.data() + pos, 0, block.size() - pos);
        if (found == nullptr)
            break;
        pos = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - block.data());
        // For a zero in the block's last byte this is last + 1, just past the block.
        const std::int64_t target = first + static_cast<std::int64_t>(pos) + 1;
        if (target > kMaxPointerTarget)
            throw ERomError("il testo a " + HexOffset(target) +
                            " è oltre lo spazio della cartuccia: nessun puntatore può raggiungerlo");
        // Checked for each word before it is stored, so the message names the first one that
        // doesn't fit. The ROM is still untouched at this point.
        if (cursor < 0 || cursor + 4 > rom.Size())
            throw ERomError("il puntatore " + std::to_string(newWords.size() / 4 + 1) + " andrebbe a " +
                            HexOffset(static_cast<std::uint32_t>(cursor)) + ", fuori dal file (lungo " +
                            HexOffset(rom.Size()) + " byte)");
        const std::array<std::uint8_t, 4> bytes = EncodePointer(static_cast<std::int32_t>(target));
        newWords.insert(newWords.end(), bytes.begin(), bytes.end());
        // Goes byte by byte because a word may straddle the block's edge: with first at 0x100 and
        // cursor at 0xFE, only the last two bytes land in the block. Ahead of pos they change what
        // the scan finds: a pointer to 0x104 is 04 01 00 08, and its zero then counts as a
        // terminator.
        for (std::int64_t i = 0; i < 4; ++i)
            if (cursor + i >= first && cursor + i < blockEnd)
                block[static_cast<std::size_t>(cursor + i - first)] = bytes[static_cast<std::size_t>(i)];
        cursor += 4;
    }
    plan.Terminators = static_cast<int>(newWords.size() / 4);
    plan.WordCount = plan.Terminators;
    if (newWords.empty())
        return plan;
    // Read from the ROM and not from block, whose copy may already hold new words. The loop has
    // checked that this range lies in the file.
    const std::vector<std::uint8_t> oldWords = rom.ReadBytes(pointers, newWords.size());
    SetRegion(plan, pointers, oldWords.data(), newWords.data(), newWords.size());
    if (detail == TDetail::Words) {
        // The -1 marks words that belong to no slot.
        for (std::size_t i = 0; i < newWords.size(); i += 4)
            plan.Words.push_back({static_cast<std::int32_t>(pointers + static_cast<std::int64_t>(i)), -1,
                                  WordAt(oldWords.data() + i), WordAt(newWords.data() + i)});
    }
    return plan;
}

namespace {

// Puts the region's old bytes back after a failed write or flush. If that
// fails too, the message says the file may be damaged.
void PutBack(TRomFile& rom, const TRebuildPlan& plan, const std::exception& error)
{
    // Returning normally means the old bytes are back, and the caller then rethrows its own error.
    // ERestoreFailed replaces that error only when the restore fails.
    try {
        rom.WriteBytes(plan.RegionStart, plan.Before.data(), plan.Before.size());
        rom.Flush();
    } catch (const std::exception& restore) {
        throw ERestoreFailed(std::string(error.what()) +
                             "; ATTENZIONE: non è stato possibile rimettere i byte originali (" + restore.what() +
                             "), il file potrebbe essere danneggiato");
    }
}

} // namespace

void ApplyPlan(TRomFile& rom, const TRebuildPlan& plan)
{
    if (plan.After.empty())
        return;
    // Doesn't flush after a successful write; CommitPlan does that.
    try {
        rom.WriteBytes(plan.RegionStart, plan.After.data(), plan.After.size());
    } catch (const std::exception& error) {
        PutBack(rom, plan, error);
        throw;
    }
}

void CommitPlan(TRomFile& rom, const TRebuildPlan& plan)
{
    if (plan.After.empty())
        return;
    // Stays outside the try: when ApplyPlan throws it has already tried to put the bytes back, and
    // a second PutBack would repeat that.
    ApplyPlan(rom, plan);
    try {
        rom.Flush();
    } catch (const std::exception& error) {
        PutBack(rom, plan, error);
        throw;
    }
}

} // namespace korvath
