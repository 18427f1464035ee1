#include "Rebuild.h"

#include "ByteScan.h"
#include "Exception.h"
#include "Journal.h"
#include "Messages.h"
#include "PointerSlots.h"
#include "TableGuard.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

namespace korvath {

static_assert(kDialogueFirst == slotdata::kTextFirst && kDialogueLast == slotdata::kTextLast);
static_assert(kPointerAreaFirst == slotdata::kAreaFirst && kPointerAreaEnd == slotdata::kAreaLastWord + 4);

namespace {

constexpr std::uint8_t kRomPointerTag = 0x08;
constexpr std::size_t kAreaSize = kPointerAreaEnd - kPointerAreaFirst;

// The window every scan and check of this thread reads into: made once and
// kept, so that its pages are touched once per process, not once per block
// of a build; never zeroed, as each read fills what it uses.
std::uint8_t* ScanWindow()
{
    thread_local const auto window = std::make_unique_for_overwrite<std::uint8_t[]>(kScanWindow);
    return window.get();
}

// Calls visit(i) for every i in [0, size) for which byte(data[i]) holds, in
// order, sixty-four bytes at a time through mask64 (its bits: the bytes that
// may hold).
template <typename Mask64, typename Byte, typename Visit>
void ForEachByte(const std::uint8_t* data, std::size_t size, Mask64&& mask64, Byte&& byte, Visit&& visit)
{
    std::size_t pos = 0;
    for (; pos + 64 <= size; pos += 64) {
        for (std::uint64_t mask = mask64(data + pos); mask != 0; mask &= mask - 1)
            visit(pos + static_cast<std::size_t>(__builtin_ctzll(mask)));
    }
    for (; pos < size; ++pos)
        if (byte(data[pos]))
            visit(pos);
}

// Every byte that is 9 or less: the candidates for a dialogue terminator.
template <typename Visit> void ForEachLowByte(const std::uint8_t* data, std::size_t size, Visit&& visit)
{
    ForEachByte(
        data, size, [](const std::uint8_t* at) { return RangeMask64(at, 0, 9); }, [](std::uint8_t b) { return b <= 9; },
        visit);
}

// Every zero byte: a range's string ends.
template <typename Visit> void ForEachZeroByte(const std::uint8_t* data, std::size_t size, Visit&& visit)
{
    ForEachByte(
        data, size, [](const std::uint8_t* at) { return RangeMask64(at, 0, 0); }, [](std::uint8_t b) { return b == 0; },
        visit);
}

// Where in the pointer area each slot's first word lies; the spare word just
// past the area for slots without words.
constexpr std::array<std::size_t, PointerSlots.Size> FirstWordIndex()
{
    std::array<std::size_t, PointerSlots.Size> index{};
    for (int n = 0; n < PointerSlots.Size; ++n)
        index[static_cast<std::size_t>(n)] =
            PointerSlots[n].Count > 0 ? static_cast<std::size_t>(PointerSlots[n].Location - kPointerAreaFirst)
                                      : kAreaSize;
    return index;
}
constexpr auto kFirstWordIndex = FirstWordIndex();

[[noreturn, gnu::cold, gnu::noinline]] void TooManyTerminators(std::int64_t first, std::int64_t count,
                                                               std::int64_t last)
{
    throw ERomError("il testo dei dialoghi contiene più di " + std::to_string(PointerSlots.Size) + " terminatori: il " +
                    std::to_string(PointerSlots.Size + 1) + "° è a " + HexOffset(first) + "; in tutto sono " +
                    std::to_string(count) + ", l'ultimo a " + HexOffset(last));
}

[[noreturn, gnu::cold, gnu::noinline]] void OutOfReach(std::int64_t target)
{
    TextBeyondCartridge(target);
}

void StoreWord(std::uint8_t* at, std::uint32_t value)
{
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                   static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    std::memcpy(at, bytes, 4);
}

// Keeps, as the plan's region, the bytes first..end of after (the words from
// base on) and the old bytes of that span, which before holds from first on.
void KeepRegion(TRebuildPlan& plan, std::int64_t base, int changed, std::size_t first, std::size_t end,
                std::vector<std::uint8_t> before, std::vector<std::uint8_t> after)
{
    plan.ChangedCount = changed;
    plan.Before.clear();
    plan.After.clear();
    if (changed == 0)
        return;
    plan.RegionStart = base + static_cast<std::int64_t>(first);
    before.resize(end - first);
    after.resize(end);
    after.erase(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(first));
    plan.Before = std::move(before);
    plan.After = std::move(after);
}

// Compares the old and the new words from base on, counts the words that
// differ and keeps, as the plan's region, only the span from the first to the
// last of them.
void SetRegion(TRebuildPlan& plan, std::int64_t base, std::vector<std::uint8_t> before, std::vector<std::uint8_t> after)
{
    const std::size_t size = std::min(before.size(), after.size());
    std::size_t first = size;
    std::size_t end = 0;
    int changed = 0;
    for (std::size_t i = 0; i + 4 <= size; i += 4) {
        if (std::memcmp(before.data() + i, after.data() + i, 4) == 0)
            continue;
        ++changed;
        first = std::min(first, i);
        end = i + 4;
    }
    if (changed > 0) {
        before.resize(end);
        before.erase(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(first));
    }
    KeepRegion(plan, base, changed, first, end, std::move(before), std::move(after));
}

// A little-endian word.
std::uint32_t GetWord32(const std::uint8_t* at)
{
    return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 | std::uint32_t{at[3]} << 24;
}

std::array<std::uint8_t, 4> WordAt(const std::uint8_t* at)
{
    std::array<std::uint8_t, 4> word{};
    std::memcpy(word.data(), at, 4);
    return word;
}

} // namespace

namespace {

// Assigns each terminator of the dialogue text at base, from slot on, to the
// words of its slot in after (the pointer area as it will be, followed by the
// spare word that slots without words write into).
class TDialogueScan {
public:
    TDialogueScan(std::uint8_t* after, const TProgress& progress) : after_(after), progress_(progress) {}

    void Scan(const std::uint8_t* text, std::size_t size, std::int64_t base)
    {
        // Kept in locals while scanning: stores through after_ could
        // otherwise be taken to change the members.
        std::uint8_t* const after = after_;
        const TProgress& progress = progress_;
        int slot = slot_;
        int words = words_;
        ForEachLowByte(
            text, size, [&](std::size_t pos) __attribute__((always_inline)) {
                const std::uint8_t b = text[pos];
                if (b != 0x00 && b != 0x07 && b != 0x09)
                    return;
                const std::int64_t offset = base + static_cast<std::int64_t>(pos);
                if (slot == PointerSlots.Size) [[unlikely]] {
                    // Counted to the end, for the refusal to say how many.
                    if (extra_++ == 0)
                        firstExtra_ = offset;
                    last_ = offset;
                    return;
                }
                last_ = offset;
                const std::int64_t target = offset + 1 + (b == 0x07);
                if (target > kMaxPointerTarget) [[unlikely]]
                    OutOfReach(target);
                const std::uint32_t pointer = 0x08000000u + static_cast<std::uint32_t>(target);
                const TPointerSlot s = PointerSlots[slot];
                // The first word unconditionally (a slot without words writes into
                // the spare word past the area), further words for the few that have them.
                StoreWord(after + kFirstWordIndex[static_cast<std::size_t>(slot)], pointer);
                for (std::int32_t w = 1; w < s.Count; ++w)
                    StoreWord(after + (s.Location + 4 * w - kPointerAreaFirst), pointer);
                words += s.Count;
                ++slot;
                if (progress)
                    progress();
            });
        slot_ = slot;
        words_ = words;
    }

    int Slots() const { return slot_; }
    int Words() const { return words_; }
    // The last terminator found; -1 when none.
    std::int64_t Last() const { return last_; }
    // Refuses text with more terminators than slots, once the whole of it was scanned.
    void CheckCount() const
    {
        if (extra_ > 0)
            TooManyTerminators(firstExtra_, PointerSlots.Size + extra_, last_);
    }

private:
    std::uint8_t* after_;
    const TProgress& progress_;
    int slot_ = 0;
    int words_ = 0;
    std::int64_t last_ = -1;
    std::int64_t extra_ = 0;
    std::int64_t firstExtra_ = -1;
};

// Refuses text that is not where kDialogueText is and that the rebuild
// cannot take: see PlanDialogue.
void CheckMovedText(const TRomFile& rom, TTextRange text)
{
    const std::int64_t first = static_cast<std::uint32_t>(text.First);
    const std::int64_t last = static_cast<std::uint32_t>(text.Last);
    if (first > last)
        throw ERomError("il testo dei dialoghi è vuoto: l'inizio " + HexOffset(first) + " viene dopo la fine " +
                        HexOffset(last) + " (forse sono scambiati)");
    if (first < kPointerAreaEnd && last >= kPointerAreaFirst)
        throw ERomError("il testo dei dialoghi " + HexOffset(first) + "-" + HexOffset(last) +
                        " si sovrappone ai puntatori dei dialoghi (" + HexOffset(kPointerAreaFirst) + "-" +
                        HexOffset(kPointerAreaEnd - 1) + "): riscrivendoli si cambierebbe il testo stesso");
    if (last >= rom.Size())
        throw ERomError("la fine del testo dei dialoghi " + HexOffset(last) + " è oltre la fine del file (lungo " +
                        HexOffset(rom.Size()) + " byte)");
    if (last > kMaxPointerTarget)
        TextBeyondCartridge(std::max<std::int64_t>(first, std::int64_t{kMaxPointerTarget} + 1));
}

// Refuses, unless force is set, a pointer area whose slot words do not all
// hold ROM pointers: the image is not the game's, or its table was overwritten.
// For the text in its own place, refuses too a table whose words lead, most
// of them, somewhere else: the text was moved there, and pointing the slots
// back at the old place would hand the game the old text.
void CheckSlotWords(const std::uint8_t* area, bool force, bool moved)
{
    if (force)
        return;
    for (const std::int32_t word : slotdata::kSlotWords)
        if (area[word - kPointerAreaFirst + 3] != kRomPointerTag)
            throw EWrongImage("l'immagine non sembra la ROM di BOF GBA USA, o la sua tabella dei "
                              "puntatori è stata sovrascritta: la parola a " +
                                  HexOffset(word) + " non contiene un puntatore ROM",
                              msg::kWrongImageHint);
    if (moved)
        return;
    // A string of the text in its place starts at most two bytes past its last
    // byte (a 07 there).
    constexpr std::int64_t kOwnFirst = kDialogueFirst;
    constexpr std::int64_t kOwnLast = std::int64_t{kDialogueLast} + 2;
    std::size_t outside = 0;
    std::int64_t low = std::numeric_limits<std::int64_t>::max();
    std::int64_t high = -1;
    for (const std::int32_t word : slotdata::kSlotWords) {
        const std::int64_t target = std::int64_t{GetWord32(area + (word - kPointerAreaFirst))} - 0x08000000;
        if (target >= kOwnFirst && target <= kOwnLast)
            continue;
        ++outside;
        low = std::min(low, target);
        high = std::max(high, target);
    }
    if (2 * outside <= slotdata::kSlotWords.size())
        return;
    throw EWrongImage(std::to_string(outside) + " delle " + std::to_string(slotdata::kSlotWords.size()) +
                          " parole puntatore dei dialoghi portano fuori dal testo al suo posto (" +
                          HexOffset(kDialogueFirst) + "-" + HexOffset(kDialogueLast) + "), tra " + HexOffset(low) +
                          " e " + HexOffset(high) +
                          ": il testo dei dialoghi sembra spostato lì, e ripuntarlo al suo posto rimanderebbe il "
                          "gioco al testo vecchio. Per ripuntare il testo spostato: korvath-cli dialogue ROM "
                          "--testo INIZIO FINE, con il primo e l'ultimo byte del testo spostato",
                      msg::kMovedDialogueHint);
}

// Refuses, unless force is set, moved text with fewer terminators than the
// dialogue has slots: the range given is likely not the whole text, and the
// later slots would keep pointing at the old one.
void CheckMovedCount(TTextRange text, int terminators, std::int64_t last, bool force)
{
    if (force || terminators >= PointerSlots.Size)
        return;
    const std::string range =
        HexOffset(static_cast<std::uint32_t>(text.First)) + "-" + HexOffset(static_cast<std::uint32_t>(text.Last));
    const std::string found = terminators == 0 ? "non contiene nessun terminatore"
                                               : "contiene " + std::to_string(terminators) +
                                                     " terminatori (l'ultimo a " + HexOffset(last) + ")";
    throw EWrongImage(
        "il testo dei dialoghi " + range + " " + found + ", ma i posti dei dialoghi sono " +
            std::to_string(PointerSlots.Size) + ": i puntatori degli altri " +
            std::to_string(PointerSlots.Size - terminators) +
            " posti resterebbero quelli di prima (forse INIZIO o FINE non sono quelli del testo spostato)",
        msg::kMovedCountHint);
}

} // namespace

TRebuildPlan PlanDialogue(TRomFile& rom, bool force, const TProgress& progress, TDetail detail, TTextRange text)
{
    const bool moved = text != kDialogueText;
    if (rom.Size() < kPointerAreaEnd)
        throw ERomError(
            "l'immagine è troppo corta: " + HexOffset(rom.Size()) + " byte, ma " +
            (moved ? "i puntatori dei dialoghi arrivano" : "il testo dei dialoghi e i suoi puntatori arrivano") +
            " fino a " + HexOffset(kPointerAreaEnd - 1));
    if (moved)
        CheckMovedText(rom, text);
    // In its own place, the text range and the pointer area right behind it
    // are read once; moved text, after the area, in windows.
    constexpr std::size_t kTextSize = kDialogueLast - kDialogueFirst + 1;
    // In its own place, text and area go into the scan window, kept for every
    // plan and check of this thread (the check before the write reads the
    // text into it again): a system whose heap gives blocks this size back
    // at once (Wine's does) would otherwise map and fault in fresh pages on
    // every plan. Moved, the window holds the text's pieces, and the area a
    // buffer of its own.
    static_assert(kTextSize + kAreaSize <= kScanWindow);
    thread_local const auto ownArea = std::make_unique_for_overwrite<std::uint8_t[]>(kAreaSize);
    std::uint8_t* const image = ScanWindow();
    const std::uint8_t* area = moved ? ownArea.get() : image + kTextSize;
    if (moved)
        rom.ReadBytes(kPointerAreaFirst, ownArea.get(), kAreaSize);
    else
        rom.ReadBytes(kDialogueFirst, image, kTextSize + kAreaSize);
    CheckSlotWords(area, force, moved);

    // The pointer area as it will be: each terminator's pointer in its slot's words.
    std::vector<std::uint8_t> after(kAreaSize + 4);
    std::memcpy(after.data(), area, kAreaSize);
    TDialogueScan scan(after.data(), progress);
    TRebuildPlan plan;
    plan.FileSize = rom.Size();
    // In its own place the text is one piece, read above; moved, it is read
    // and fingerprinted a window at a time. (One call of the scan for both
    // keeps the scan inlined in this loop.)
    const std::int64_t first = moved ? std::int64_t{static_cast<std::uint32_t>(text.First)} : kDialogueFirst;
    const std::int64_t end = (moved ? std::int64_t{static_cast<std::uint32_t>(text.Last)} : kDialogueLast) + 1;
    const std::int64_t piece = moved ? std::min<std::int64_t>(kScanWindow, end - first) : end - first;
    std::optional<TFingerprinter> scanned;
    if (moved)
        scanned.emplace();
    for (std::int64_t start = first; start < end; start += piece) {
        const auto size = static_cast<std::size_t>(std::min(piece, end - start));
        if (moved) {
            rom.ReadBytes(start, image, size);
            scanned->Add(image, size);
        }
        scan.Scan(image, size, start);
    }
    plan.ScanStart = first;
    plan.ScanLength = moved ? end - first : static_cast<std::int64_t>(kTextSize + kAreaSize);
    if (moved)
        plan.ScanFingerprint = scanned->Result();
    scan.CheckCount();
    const int slot = scan.Slots();
    if (moved)
        CheckMovedCount(text, slot, scan.Last(), force);
    plan.Dialogue = true;
    plan.Terminators = slot;
    plan.WordCount = scan.Words();

    if (detail == TDetail::Words) {
        plan.Words.reserve(static_cast<std::size_t>(plan.WordCount));
        for (int n = 0; n < slot; ++n) {
            const TPointerSlot s = PointerSlots[n];
            for (std::int32_t w = 0; w < s.Count; ++w) {
                const std::size_t at = static_cast<std::size_t>(s.Location + 4 * w - kPointerAreaFirst);
                plan.Words.push_back({s.Location + 4 * w, n, WordAt(area + at), WordAt(after.data() + at)});
            }
        }
    }
    after.resize(kAreaSize);
    SetRegion(plan, kPointerAreaFirst, std::vector<std::uint8_t>(area, area + kAreaSize), std::move(after));
    if (!moved)
        plan.ScanFingerprint = FingerprintOf(image, kTextSize + kAreaSize);
    return plan;
}

int SlotsLeft(const TRebuildPlan& plan)
{
    return plan.Dialogue ? PointerSlots.Size - plan.Terminators : 0;
}

void CheckBlock(const TRomFile& rom, std::int32_t first, std::int32_t last)
{
    // A value of 0x80000000 or more arrives as a negative one.
    const auto beyond = [](const char* what, std::int32_t offset) {
        return ERomError(std::string(what) + HexOffset(static_cast<std::uint32_t>(offset)) +
                         " è oltre l'ultima posizione a 32 bit (" + HexOffset(kMaxFileOffset) + ")");
    };
    if (first < 0)
        throw beyond("l'inizio del testo ", first);
    if (last < 0)
        throw beyond("la fine del testo ", last);
    if (first > last)
        throw ERomError("il blocco è vuoto: l'inizio del testo " + HexOffset(first) + " viene dopo la fine " +
                        HexOffset(last) + " (forse Inizio Testo e Fine Testo sono scambiati)");
    if (last >= rom.Size())
        throw ERomError("la fine del testo " + HexOffset(last) + " è oltre la fine del file (lungo " +
                        HexOffset(rom.Size()) + " byte)");
}

void TextBeyondCartridge(std::int64_t target)
{
    throw ERomError("il testo a " + HexOffset(target) +
                    " è oltre lo spazio della cartuccia: nessun puntatore può raggiungerlo");
}

namespace {

[[noreturn, gnu::cold, gnu::noinline]] void WordOutside(std::size_t number, std::int64_t cursor, std::int64_t fileSize)
{
    const std::string where =
        "il puntatore " + std::to_string(number) + " andrebbe a " + HexOffset(static_cast<std::uint32_t>(cursor));
    // Past the file's end is said as such, whatever the 32-bit limit.
    if (cursor >= fileSize)
        throw ERomError(where + ", fuori dal file (lungo " + HexOffset(fileSize) + " byte)");
    if (cursor < 0 || cursor + 4 > kMaxFileOffset + 1)
        throw ERomError(where + ", oltre l'ultima posizione a 32 bit (" + HexOffset(kMaxFileOffset) + ")");
    // Inside the file, but too near its end for a whole word.
    std::string message = where + ", ma i suoi 4 byte non entrano nel file (lungo " + HexOffset(fileSize) + " byte)";
    if (fileSize >= 4)
        message += ": l'ultimo puntatore intero può cominciare a " + HexOffset(fileSize - 4);
    throw ERomError(message);
}

// Copies of a table: each wholly in the file, below 0x80000000, clear of
// the block and of each other.
void CheckCopies(const TRomFile& rom, std::int32_t first, std::int32_t last, std::span<const std::int32_t> tables,
                 std::size_t bytes)
{
    if (tables.size() < 2)
        return;
    const auto length = static_cast<std::int64_t>(bytes);
    const std::int64_t wordsEnd = std::min<std::int64_t>(rom.Size(), kMaxFileOffset + 1);
    std::vector<std::int32_t> sorted(tables.begin(), tables.end());
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        const std::int64_t at = sorted[i];
        if (at < 0 || at + length > wordsEnd)
            WordOutside(static_cast<std::size_t>(length / 4), at + length - 4, rom.Size());
        if (at <= last && at + length > first)
            throw ERomError("la copia della tabella a " + HexOffset(at) + " cade dentro il blocco " + HexOffset(first) +
                            "-" + HexOffset(last) + ": con più copie, nessuna può stare nel testo");
        if (i > 0 && sorted[i - 1] + length > at)
            throw ERomError("le copie della tabella a " + HexOffset(sorted[i - 1]) + " e a " + HexOffset(at) +
                            " si sovrappongono: ognuna ha " + std::to_string(length / 4) + " parole");
    }
}

// The region of copies of one table: from the first changed byte of any copy
// to the last, a whole number of 4-byte steps long. What lies between the
// copies is in it as it is, old and new alike.
void SetCopiesRegion(TRomFile& rom, TRebuildPlan& plan, std::span<const std::int32_t> tables,
                     const std::vector<std::uint8_t>& words)
{
    const auto length = static_cast<std::int64_t>(words.size());
    std::int64_t start = kMaxFileOffset + 1;
    std::int64_t end = 0;
    int changed = 0;
    for (const std::int32_t table : tables) {
        const std::vector<std::uint8_t> old = rom.ReadBytes(table, words.size());
        for (std::int64_t i = 0; i < length; i += 4) {
            if (std::memcmp(old.data() + i, words.data() + i, 4) == 0)
                continue;
            ++changed;
            start = std::min(start, table + i);
            end = std::max(end, table + i + 4);
        }
    }
    plan.ChangedCount = changed;
    if (changed == 0)
        return;
    const std::int64_t size = (end - start + 3) / 4 * 4;
    start = std::min(start, rom.Size() - size);
    plan.RegionStart = start;
    plan.Before = rom.ReadBytes(start, static_cast<std::size_t>(size));
    plan.After = plan.Before;
    for (const std::int32_t table : tables)
        for (std::int64_t i = 0; i < length; ++i)
            if (table + i >= start && table + i < start + size)
                plan.After[static_cast<std::size_t>(table + i - start)] = words[static_cast<std::size_t>(i)];
}

// The plan's region for one table, whose new words are after: the old words
// are read a window at a time and compared with them, and kept from the
// first word that changes on. Nothing is read or held whole twice.
void SetTableRegion(TRomFile& rom, TRebuildPlan& plan, std::int64_t base, std::vector<std::uint8_t> after)
{
    std::uint8_t* const window = ScanWindow();
    std::vector<std::uint8_t> before;
    constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
    std::size_t first = kNone;
    std::size_t end = 0;
    int changed = 0;
    for (std::size_t done = 0; done < after.size(); done += kScanWindow) {
        const std::size_t size = std::min(kScanWindow, after.size() - done);
        rom.ReadBytes(base + static_cast<std::int64_t>(done), window, size);
        for (std::size_t i = 0; i + 4 <= size; i += 4) {
            if (std::memcmp(window + i, after.data() + done + i, 4) == 0)
                continue;
            ++changed;
            if (first == kNone) {
                first = done + i;
                before.reserve(after.size() - first);
            }
            end = done + i + 4;
        }
        if (first != kNone)
            before.insert(before.end(), window + (std::max(first, done) - done), window + size);
    }
    KeepRegion(plan, base, changed, first, end, std::move(before), std::move(after));
}

// How many bytes of words to set aside before a scan: at most one word per
// byte of the block, and no more than fit between the first word and the
// end of the file. Setting aside touches no page; past the cap, the buffer
// doubles.
std::size_t WordsToReserve(std::int64_t blockBytes, std::int64_t pointers, std::int64_t wordsEnd)
{
    constexpr std::int64_t kCap = 64 << 20;
    const std::int64_t most = std::min(4 * blockBytes, std::max<std::int64_t>(0, wordsEnd - pointers));
    return static_cast<std::size_t>(std::min(most, kCap) / 4 * 4);
}

} // namespace

TRebuildPlan PlanRange(TRomFile& rom, std::int32_t first, std::int32_t last, std::span<const std::int32_t> tables,
                       TDetail detail, TGuard guard, const std::optional<TTextRange>& before)
{
    TRebuildPlan plan;
    const std::int32_t pointers = tables.empty() ? 0 : tables.front();
    plan.FirstWord = pointers;
    plan.Tables.assign(tables.begin(), tables.end());
    if (tables.empty())
        return plan;
    CheckBlock(rom, first, last);
    if (before)
        CheckPlaceBefore(*before);
    // The block, read in windows. Pointer words that fall inside it are
    // written into the window too, and into each later window when it is
    // read, so the rest of the scan sees them.
    const std::int64_t blockEnd = std::int64_t{last} + 1;
    // There are at most as many words as bytes in the block: when even that
    // many, from pointers on, stay clear of the block, no word is ever seen
    // by the scan, and it can look at whole windows at once.
    const bool wordsMayLieInTheBlock =
        std::int64_t{pointers} < blockEnd && std::int64_t{pointers} + 4 * (blockEnd - first) > first;
    // Every word must lie in the file and below 0x80000000.
    const std::int64_t wordsEnd = std::min<std::int64_t>(rom.Size(), kMaxFileOffset + 1);
    // The words, in a buffer set aside once for as many as there can be.
    std::vector<std::uint8_t> newWords;
    newWords.reserve(WordsToReserve(blockEnd - first, pointers, wordsEnd));
    std::size_t used = 0;
    std::uint8_t* const window = ScanWindow();
    TFingerprinter scanned;
    std::int64_t cursor = pointers;
    // The word for the string after the zero at offset; returns the word.
    const auto addWord = [&](std::int64_t offset) {
        const std::int64_t target = offset + 1;
        if (target > kMaxPointerTarget)
            TextBeyondCartridge(target);
        if (cursor < 0 || cursor + 4 > wordsEnd)
            WordOutside(used / 4 + 1, cursor, rom.Size());
        if (used == newWords.capacity())
            newWords.reserve(std::max<std::size_t>(64 * 1024, 2 * used));
        newWords.resize(used + 4);
        std::uint8_t* word = newWords.data() + used;
        StoreWord(word, 0x08000000u + static_cast<std::uint32_t>(target));
        used += 4;
        cursor += 4;
        return word;
    };
    for (std::int64_t start = first; start < blockEnd; start += static_cast<std::int64_t>(kScanWindow)) {
        const auto size = static_cast<std::size_t>(std::min<std::int64_t>(kScanWindow, blockEnd - start));
        rom.ReadBytes(start, window, size);
        scanned.Add(window, size);
        if (!wordsMayLieInTheBlock) {
            ForEachZeroByte(window, size, [&](std::size_t pos) { addWord(start + static_cast<std::int64_t>(pos)); });
            continue;
        }
        // The words already assigned that lie in this window.
        const std::int64_t from = std::max<std::int64_t>(start, pointers);
        const std::int64_t to =
            std::min<std::int64_t>(start + static_cast<std::int64_t>(size), pointers + static_cast<std::int64_t>(used));
        if (from < to)
            std::memcpy(window + (from - start), newWords.data() + (from - pointers),
                        static_cast<std::size_t>(to - from));
        for (std::size_t pos = 0; pos < size; ++pos) {
            const void* found = std::memchr(window + pos, 0, size - pos);
            if (found == nullptr)
                break;
            pos = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - window);
            const std::int64_t wordAt = cursor;
            const std::uint8_t* bytes = addWord(start + static_cast<std::int64_t>(pos));
            for (std::int64_t i = 0; i < 4; ++i)
                if (wordAt + i >= start && wordAt + i < start + static_cast<std::int64_t>(size))
                    window[static_cast<std::size_t>(wordAt + i - start)] = bytes[i];
        }
    }
    plan.Terminators = static_cast<int>(newWords.size() / 4);
    plan.WordCount = plan.Terminators;
    plan.FileSize = rom.Size();
    plan.ScanStart = first;
    plan.ScanLength = blockEnd - first;
    plan.ScanFingerprint = scanned.Result();
    if (newWords.empty())
        return plan;
    CheckCopies(rom, first, last, tables, newWords.size());
    // Nothing is planned over words that are not the block's table.
    for (const std::int32_t table : tables) {
        const TTableVerdict verdict = JudgeTable(rom, table, first, last, plan.Terminators, false, before);
        if (verdict.Rebuildable())
            continue;
        if (guard == TGuard::Check)
            throw ETableRefused(verdict);
        plan.Overridden.push_back(std::make_shared<const TTableVerdict>(verdict));
    }
    if (detail == TDetail::Words) {
        plan.Words.reserve(tables.size() * newWords.size() / 4);
        for (const std::int32_t table : tables) {
            const std::vector<std::uint8_t> oldWords = rom.ReadBytes(table, newWords.size());
            for (std::size_t i = 0; i < newWords.size(); i += 4)
                plan.Words.push_back({static_cast<std::int32_t>(table + static_cast<std::int64_t>(i)), -1,
                                      WordAt(oldWords.data() + i), WordAt(newWords.data() + i)});
        }
    }
    plan.WordCount = static_cast<int>(tables.size()) * plan.Terminators;
    if (tables.size() == 1) {
        SetTableRegion(rom, plan, pointers, std::move(newWords));
    } else {
        SetCopiesRegion(rom, plan, tables, newWords);
    }
    return plan;
}

void ForEachChangedWord(const TRebuildPlan& plan, const std::function<void(const TPlannedWord&)>& visit)
{
    if (plan.Before.empty())
        return;
    const std::int64_t regionEnd = plan.RegionStart + static_cast<std::int64_t>(plan.Before.size());
    const auto word = [&](std::int64_t offset, int slot) {
        if (offset < plan.RegionStart || offset + 4 > regionEnd)
            return;
        const auto at = static_cast<std::size_t>(offset - plan.RegionStart);
        TPlannedWord w{static_cast<std::int32_t>(offset), slot, WordAt(plan.Before.data() + at),
                       WordAt(plan.After.data() + at)};
        if (w.Changed())
            visit(w);
    };
    if (plan.Dialogue) {
        for (int n = 0; n < plan.Terminators; ++n) {
            const TPointerSlot s = PointerSlots[n];
            for (std::int32_t w = 0; w < s.Count; ++w)
                word(s.Location + 4 * w, n);
        }
        return;
    }
    // Consecutive words from each copy: only those from the region's start
    // on can change.
    const std::vector<std::int64_t> single{plan.FirstWord};
    for (const std::int64_t table : plan.Tables.empty() ? single : plan.Tables) {
        const std::int64_t skip = std::max<std::int64_t>(0, (plan.RegionStart - table) / 4);
        for (std::int64_t i = skip; i < plan.Terminators; ++i) {
            const std::int64_t offset = table + 4 * i;
            if (offset >= regionEnd)
                break;
            word(offset, -1);
        }
    }
}

namespace {

// Puts the regions' old bytes back after a failed write or flush. If that
// fails too, the message says the file may be damaged.
void PutBack(TRomFile& rom, std::span<const TRebuildPlan> plans, const std::exception& error,
             const std::string& note = {}, std::int64_t oldSize = -1)
{
    try {
        for (const TRebuildPlan& plan : plans)
            if (!plan.Before.empty())
                rom.WriteBytes(plan.RegionStart, plan.Before.data(), plan.Before.size());
        if (oldSize >= 0 && rom.Size() != oldSize)
            rom.SetSize(oldSize);
        rom.Flush();
    } catch (const std::exception& restore) {
        throw ERestoreFailed(std::string(error.what()) +
                             "; ATTENZIONE: non è stato possibile rimettere i byte originali (" + restore.what() +
                             "), il file potrebbe essere danneggiato" + note);
    }
}

// Makes the file newSize bytes long, the bytes it gains all padding.
void Enlarge(TRomFile& rom, std::int64_t newSize)
{
    const std::int64_t from = rom.Size();
    rom.SetSize(newSize);
    const std::vector<std::uint8_t> padding(TRomFile::kWriteChunk, kPaddingByte);
    for (std::int64_t at = from; at < newSize; at += static_cast<std::int64_t>(padding.size()))
        rom.WriteBytes(
            at, padding.data(),
            static_cast<std::size_t>(std::min<std::int64_t>(newSize - at, static_cast<std::int64_t>(padding.size()))));
}

} // namespace

void ApplyPlan(TRomFile& rom, const TRebuildPlan& plan)
{
    if (plan.After.empty())
        return;
    try {
        rom.WriteBytes(plan.RegionStart, plan.After.data(), plan.After.size());
    } catch (const std::exception& error) {
        PutBack(rom, std::span<const TRebuildPlan>(&plan, 1), error);
        throw;
    }
}

namespace {

// Whether the file still holds, in length, scanned bytes and region, what
// the plan was made from. Reads in windows, as the scan did; the region,
// about to be written, comes last.
bool StillAsPlanned(TRomFile& rom, const TRebuildPlan& plan)
{
    if (rom.Identity().Size != plan.FileSize || rom.Size() != plan.FileSize)
        return false;
    std::uint8_t* const window = ScanWindow();
    TFingerprinter scanned;
    for (std::int64_t done = 0; done < plan.ScanLength; done += static_cast<std::int64_t>(kScanWindow)) {
        const auto size = static_cast<std::size_t>(std::min<std::int64_t>(kScanWindow, plan.ScanLength - done));
        rom.ReadBytes(plan.ScanStart + done, window, size);
        scanned.Add(window, size);
    }
    if (scanned.Result() != plan.ScanFingerprint)
        return false;
    for (std::size_t done = 0; done < plan.Before.size(); done += kScanWindow) {
        const std::size_t size = std::min(kScanWindow, plan.Before.size() - done);
        rom.ReadBytes(plan.RegionStart + static_cast<std::int64_t>(done), window, size);
        if (std::memcmp(window, plan.Before.data() + done, size) != 0)
            return false;
    }
    return true;
}

} // namespace

void CommitPlan(TRomFile& rom, const TRebuildPlan& plan)
{
    CommitPlans(rom, std::span<const TRebuildPlan>(&plan, 1));
}

void CommitPlans(TRomFile& rom, std::span<const TRebuildPlan> plans, std::int64_t newSize)
{
    const std::int64_t oldSize = rom.Size();
    const bool enlarges = newSize >= 0 && newSize != oldSize;
    if (!enlarges &&
        std::all_of(plans.begin(), plans.end(), [](const TRebuildPlan& plan) { return plan.After.empty(); }))
        return;
    if (!rom.Writable())
        throw ERomError("il file è aperto in sola lettura");
    if (enlarges && newSize < oldSize)
        throw ERomError("il file non può essere accorciato");
    TJournal journal(rom, plans, enlarges ? newSize : -1);
    // As late as possible: what another program wrote while the journal was
    // being put on disk is caught here.
    for (const TRebuildPlan& plan : plans) {
        if (plan.After.empty() || StillAsPlanned(rom, plan))
            continue;
        try {
            journal.Remove();
        } catch (const ERomError&) {
            // Left behind, it does not fit the changed file: the next run
            // sets it aside without writing.
        }
        throw ERomError(kFileChanged);
    }
    try {
        if (enlarges)
            Enlarge(rom, newSize);
        for (const TRebuildPlan& plan : plans)
            if (!plan.After.empty())
                rom.WriteBytes(plan.RegionStart, plan.After.data(), plan.After.size());
        rom.Flush();
        journal.Remove();
    } catch (const std::exception& error) {
        // Bytes may have reached the file: put the old ones back from memory.
        // Should that fail, the journal stays and the next run puts them back.
        PutBack(rom, plans, error,
                "; una copia dei byte originali è nel diario \"" + journal.Path() +
                    "\" e sarà rimessa al suo posto alla prossima apertura del file con Korvath",
                enlarges ? oldSize : -1);
        try {
            journal.Remove();
        } catch (const std::exception&) {
            // The journal holds the bytes the file holds again: putting them
            // back once more on the next run changes nothing.
        }
        throw ERolledBack(std::string(error.what()) + "; i byte originali sono stati rimessi al loro posto");
    }
}

} // namespace korvath
