#include "TextBlock.h"

#include "FreeSpace.h"
#include "PointerSlots.h"
#include "TableGuard.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <tuple>

namespace korvath {

TTextBlock DialogueBlock()
{
    TTextBlock block;
    block.Kind = TScriptKind::Dialogue;
    block.First = kDialogueFirst;
    block.Last = kDialogueLast;
    return block;
}

namespace {

// Calls visit(at, next) for every string end of bytes, in order: at is its
// first byte, next the byte its string's successor starts at (where its
// pointer leads). The dialogue's 00 and 09 lead to the byte after them, its
// 07 past the byte after it (which is scanned all the same, as the dialogue
// rebuild scans it); a range's 00 to the byte after it.
template <typename Visit> void ForEachEnd(TScriptKind kind, const std::uint8_t* bytes, std::size_t size, Visit&& visit)
{
    if (kind != TScriptKind::Dialogue) {
        for (std::size_t pos = 0; pos < size; ++pos) {
            const void* found = std::memchr(bytes + pos, 0, size - pos);
            if (found == nullptr)
                return;
            pos = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - bytes);
            visit(pos, pos + 1);
        }
        return;
    }
    for (std::size_t pos = 0; pos < size; ++pos) {
        const std::uint8_t b = bytes[pos];
        if (b == 0x00 || b == 0x09)
            visit(pos, pos + 1);
        else if (b == 0x07)
            visit(pos, pos + 2);
    }
}

void CheckDialogueImage(const TRomFile& rom)
{
    if (rom.Size() < kPointerAreaEnd)
        throw ERomError("l'immagine è troppo corta: " + HexOffset(rom.Size()) +
                        " byte, ma i puntatori dei dialoghi arrivano fino a " + HexOffset(kPointerAreaEnd - 1));
}

void CheckFixed(std::int64_t first, std::int64_t last, int fixed)
{
    if (fixed <= 0 || (last - first + 1) % fixed != 0)
        throw ERomError("il blocco " + HexOffset(first) + "-" + HexOffset(last) + " è lungo " +
                        std::to_string(last - first + 1) + " byte, che non sono un numero intero di voci da " +
                        std::to_string(fixed) + " byte");
}

// A place's bytes, read in windows of kWindow bytes: it holds the bytes
// from some position on, those still needed and what was read after them,
// in one buffer reused from window to window (grown only for a piece that
// needs more).
class TPlaceReader {
public:
    static constexpr std::size_t kWindow = 256 * 1024;

    TPlaceReader(TRomFile& rom, std::int64_t first, std::size_t size) : rom_(rom), first_(first), size_(size) {}

    // Holds place bytes [keep, to), to <= the place's size and keep at or
    // after what is held: drops what comes before keep, and reads on, as
    // far as the buffer goes, when to is not held yet.
    void Hold(std::size_t keep, std::size_t to)
    {
        if (to <= base_ + held_)
            return;
        const std::size_t drop = keep - base_;
        if (drop > 0 && held_ > drop)
            std::memmove(buffer_.data(), buffer_.data() + drop, held_ - drop);
        held_ = held_ > drop ? held_ - drop : 0;
        base_ = keep;
        const std::size_t room = std::max({buffer_.size(), kWindow, to - base_});
        if (buffer_.size() < room)
            buffer_.resize(room);
        const std::size_t want = std::min(room, size_ - base_);
        rom_.ReadBytes(first_ + static_cast<std::int64_t>(base_ + held_), buffer_.data() + held_, want - held_);
        held_ = want;
    }
    // The byte at place position at, which is held.
    const std::uint8_t* At(std::size_t at) const { return buffer_.data() + (at - base_); }
    std::uint8_t Byte(std::size_t at) const { return *At(at); }
    // The end of what is held.
    std::size_t End() const { return base_ + held_; }

private:
    TRomFile& rom_;
    std::int64_t first_;
    std::size_t size_;
    std::vector<std::uint8_t> buffer_;
    std::size_t base_ = 0; // the place position of buffer_[0]
    std::size_t held_ = 0;
};

// How many 00s the place's first count bytes hold.
std::size_t ZerosIn(TRomFile& rom, std::int64_t first, std::size_t count)
{
    std::vector<std::uint8_t> window(std::min(count, TPlaceReader::kWindow));
    std::size_t zeros = 0;
    for (std::size_t done = 0; done < count;) {
        const std::size_t n = std::min(window.size(), count - done);
        rom.ReadBytes(first + static_cast<std::int64_t>(done), window.data(), n);
        zeros += static_cast<std::size_t>(
            std::count(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(n), std::uint8_t{0}));
        done += n;
    }
    return zeros;
}

// A range's block as the text commands take it. FINE is the last letter of
// the block's last string, and the string's own end is the 00 right after
// it, which the block's place takes too. Once a shorter text was put back
// in the place, the block ends instead with that 00 and padding after it:
// the 00 is still the last string's own end, the padding (and the byte
// after the block, when it is padding too) is the place's and no entry's.
// Unless the block's table says otherwise: a FINE that is itself a 00 gives
// a word that leads past it, to an empty last string, and after a shorter
// text that word leads to the byte after the 00 before the padding.
struct TRangeShape {
    std::size_t Place = 0;   // the place: the block, and the byte after it when the place takes it
    std::size_t Scanned = 0; // the bytes whose 00s end strings that have a pointer
    std::size_t Used = 0;    // the entries' bytes: those, and the last string's own end
    int Words = 0;           // the string ends that have a pointer (counted when asked for)
};

// The shape of a range's block, read from its end backwards (and whole
// only where the count of its string ends is needed).
TRangeShape RangeShape(TRomFile& rom, std::int64_t first, std::int64_t last, std::span<const std::int32_t> tables,
                       bool countWords)
{
    TRangeShape shape;
    const auto size = static_cast<std::size_t>(last - first + 1);
    const bool after = last + 1 < rom.Size();
    std::uint8_t afterByte = 0;
    if (after)
        rom.ReadBytes(last + 1, &afterByte, 1);
    // Where the padding at the block's end starts, and the byte before it.
    std::size_t used = size;
    std::uint8_t lastUsed = 0;
    std::vector<std::uint8_t> window(std::min<std::size_t>(size, 4096));
    for (std::size_t end = size; end > 0 && used == size;) {
        const std::size_t n = std::min(window.size(), end);
        rom.ReadBytes(first + static_cast<std::int64_t>(end - n), window.data(), n);
        std::size_t i = n;
        while (i > 0 && window[i - 1] == kPaddingByte)
            --i;
        if (i > 0) {
            used = end - n + i;
            lastUsed = window[i - 1];
            break;
        }
        end -= n;
        if (end == 0)
            used = 0;
    }
    if (used < size && used > 0 && lastUsed == 0x00) {
        // Whether the table's word after those of the strings before the 00
        // leads right after it: then the 00 has a pointer of its own.
        const std::size_t before = ZerosIn(rom, first, used - 1);
        bool pointed = false;
        if (!tables.empty()) {
            const std::int64_t at = std::int64_t{tables.front()} + 4 * static_cast<std::int64_t>(before);
            if (tables.front() >= 0 && at + 4 <= rom.Size()) {
                std::array<std::uint8_t, 4> word{};
                rom.ReadBytes(at, word.data(), word.size());
                pointed = word == EncodePointer(static_cast<std::int32_t>(std::min<std::int64_t>(
                                      first + static_cast<std::int64_t>(used), kMaxPointerTarget)));
            }
        }
        shape.Scanned = pointed ? used : used - 1;
        shape.Used = used;
        shape.Place = after && afterByte == kPaddingByte ? size + 1 : size;
        shape.Words = static_cast<int>(before) + (pointed ? 1 : 0);
    } else {
        shape.Scanned = size;
        shape.Used = size + (after && afterByte == 0x00 ? 1 : 0);
        shape.Place = shape.Used;
        if (countWords)
            shape.Words = static_cast<int>(ZerosIn(rom, first, size));
    }
    return shape;
}

// A script's header lines for the block, without entries.
TScript ScriptOf(const TTextBlock& block, const std::string& tableName)
{
    TScript script;
    script.Kind = block.Kind;
    script.First = block.First;
    script.Last = block.Last;
    script.Tables.assign(block.Tables.begin(), block.Tables.end());
    script.Fixed = block.Kind == TScriptKind::Fixed ? block.Fixed : 0;
    script.TableName = tableName;
    return script;
}

// Checks the block and calls ready() once it is known to be one, then
// calls visit with each of its entries, decoded, in order, reading the
// block in windows. The entry given is one object reused from call to
// call: its memory is touched once, whatever the number of entries.
template <typename Ready, typename Visit>
void ForEachEntry(TRomFile& rom, const TCharTable& table, const TTextBlock& block, bool original, Ready&& ready,
                  Visit&& visit)
{
    if (block.Kind == TScriptKind::Dialogue)
        CheckDialogueImage(rom);
    CheckBlock(rom, block.First, block.Last);
    if (block.Kind == TScriptKind::Fixed)
        CheckFixed(block.First, block.Last, block.Fixed);

    auto size = static_cast<std::size_t>(std::int64_t{block.Last} - block.First + 1);
    std::size_t used = size; // the bytes that are entries'
    if (block.Kind == TScriptKind::Range) {
        const TRangeShape shape = RangeShape(rom, block.First, block.Last, block.Tables, false);
        size = shape.Scanned;
        used = shape.Used;
    }
    ready();
    TPlaceReader place(rom, block.First, used);
    // Entry number: bytes [from, bodyEnd) its body, [bodyEnd, to) its end.
    TScriptEntry entry;
    const auto add = [&](int number, std::size_t from, std::size_t bodyEnd, std::size_t to) {
        place.Hold(from, to);
        entry.Number = number;
        entry.Offset = block.First + static_cast<std::int64_t>(from);
        table.DecodeString(std::span(place.At(from), bodyEnd - from), std::span(place.At(bodyEnd), to - bodyEnd),
                           entry.Text);
        if (original)
            entry.Original = entry.Text;
        visit(entry);
    };
    if (block.Kind == TScriptKind::Fixed) {
        const auto length = static_cast<std::size_t>(block.Fixed);
        for (std::size_t from = 0; from < size; from += length) {
            place.Hold(from, from + length);
            std::size_t end = from + length;
            while (end > from && place.Byte(end - 1) == kPaddingByte)
                --end;
            add(static_cast<int>(from / length), from, end, end);
        }
        return;
    }
    int number = -1;
    std::size_t from = 0;
    for (std::size_t pos = 0; pos < size;) {
        place.Hold(from, pos + 1);
        const std::size_t stop = std::min(place.End(), size);
        // A 07 at the last byte held leads past a byte not read yet: adding
        // its entry reads on, which moves what is held, but it is the last
        // end the scan of these bytes visits.
        ForEachEnd(block.Kind, place.At(pos), stop - pos, [&](std::size_t at, std::size_t next) {
            next = std::min(next + pos, size);
            add(number++, from, std::max(at + pos, from), next);
            from = next;
        });
        pos = stop;
    }
    place.Hold(from, used);
    // The dialogue's last entry has no end: the padding after its string is
    // the place's, as putting the text back pads the place again.
    if (block.Kind == TScriptKind::Dialogue)
        while (size > from && place.Byte(size - 1) == kPaddingByte)
            used = --size;
    add(number, from, size, used);
}

} // namespace

TScript DumpBlock(TRomFile& rom, const TCharTable& table, const TTextBlock& block, const std::string& tableName,
                  bool original)
{
    TScript script = ScriptOf(block, tableName);
    ForEachEntry(
        rom, table, block, original, [] {}, [&](const TScriptEntry& entry) { script.Entries.push_back(entry); });
    return script;
}

bool DumpScript(TRomFile& rom, const TCharTable& table, const TTextBlock& block, const std::string& tableName,
                bool original, const std::function<bool(std::string_view)>& write)
{
    constexpr std::size_t kPiece = 256 * 1024;
    std::string text;
    text.reserve(kPiece + 4096);
    bool going = true;
    ForEachEntry(
        rom, table, block, original, [&] { AppendScriptHeader(text, ScriptOf(block, tableName)); },
        [&](const TScriptEntry& entry) {
            if (!going)
                return;
            AppendScriptEntry(text, entry);
            if (text.size() >= kPiece) {
                going = write(text);
                text.clear();
            }
        });
    return going && (text.empty() || write(text));
}

std::string DumpScript(TRomFile& rom, const TCharTable& table, const TTextBlock& block, const std::string& tableName,
                       bool original)
{
    std::string text;
    DumpScript(rom, table, block, tableName, original, [&](std::string_view piece) {
        text += piece;
        return true;
    });
    return text;
}

namespace {

// A place in the image, first to last byte, with the words that name it.
struct TPlace {
    std::int64_t First = 0;
    std::int64_t Last = 0;
    std::string Name;
    bool Overlaps(std::int64_t first, std::int64_t last) const { return first <= Last && last >= First; }
};

std::string Range(std::int64_t first, std::int64_t last)
{
    return HexOffset(first) + "-" + HexOffset(last);
}

std::string Head(const TScriptEntry& entry)
{
    if (entry.Number < 0)
        return "@inizio";
    std::string head = "@";
    head += std::to_string(entry.Number);
    return head;
}

std::string At(int line, int column)
{
    return "riga " + std::to_string(line) + ", colonna " + std::to_string(column) + ": ";
}

// The line and column in the script of the character at byte index of the
// entry's text (its end when index is the text's size).
std::pair<int, int> PlaceInScript(const TScriptEntry& entry, std::size_t index)
{
    int line = 1;
    int column = 1;
    for (std::size_t i = 0; i < index && i < entry.Text.size(); ++i) {
        const auto c = static_cast<unsigned char>(entry.Text[i]);
        if (c == '\n') {
            ++line;
            column = 1;
        } else if ((c & 0xC0) != 0x80) {
            ++column;
        }
    }
    // A "\r\n" counts as one line break: its '\r' is no column.
    if (index > 0 && index <= entry.Text.size() && entry.Text[index - 1] == '\r')
        --column;
    if (entry.TextLine == 0)
        return {entry.HeadLine, column};
    return ScriptPlace(entry, line, column);
}

// The byte index in the entry's text of the character whose bytes hold byte
// offset of its encoding: the one after the longest start of the text that
// encodes, whole, into no more bytes than that. The text's size when the text
// is too long to look for it.
std::size_t CharacterAtByte(const TCharTable& table, const TScriptEntry& entry, std::size_t offset)
{
    constexpr std::size_t kLongest = 4096;
    const std::string& text = entry.Text;
    if (text.size() > kLongest)
        return text.size();
    std::size_t best = 0;
    for (std::size_t end = 1; end <= text.size(); ++end) {
        if (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            continue;
        const TEncoded encoded = table.Encode(std::string_view(text).substr(0, end));
        if (encoded.Bytes.size() > offset)
            break;
        if (encoded.Uncovered.empty())
            best = end;
    }
    return best;
}

// The bytes of a place in the image, read as they are now.
std::vector<std::uint8_t> ReadPlace(TRomFile& rom, std::int64_t first, std::int64_t last)
{
    return rom.ReadBytes(first, static_cast<std::size_t>(last - first + 1));
}

// The plan of a place's new bytes: from the first byte that changes to the
// last, widened with bytes that do not change to a whole number of words
// (forward inside the place where it can, else backward). Its scan is the
// place as it is now.
TRebuildPlan TextPlan(TRomFile& rom, std::int64_t first, const std::vector<std::uint8_t>& before,
                      const std::vector<std::uint8_t>& after, int& changedBytes)
{
    TRebuildPlan plan;
    plan.Text = true;
    plan.FileSize = rom.Size();
    plan.ScanStart = first;
    plan.ScanLength = static_cast<std::int64_t>(before.size());
    plan.ScanFingerprint = FingerprintOf(before.data(), before.size());
    plan.FirstWord = first;
    changedBytes = 0;
    std::size_t from = before.size();
    std::size_t to = 0;
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (before[i] == after[i])
            continue;
        ++changedBytes;
        from = std::min(from, i);
        to = i + 1;
    }
    if (changedBytes == 0)
        return plan;
    const std::int64_t length = static_cast<std::int64_t>((to - from + 3) / 4 * 4);
    std::int64_t start = first + static_cast<std::int64_t>(from);
    const std::int64_t placeEnd = first + static_cast<std::int64_t>(before.size());
    if (start + length > placeEnd)
        start = std::max<std::int64_t>(first, placeEnd - length);
    start = std::max<std::int64_t>(0, std::min(start, rom.Size() - length));
    plan.RegionStart = start;
    plan.Before = rom.ReadBytes(start, static_cast<std::size_t>(length));
    plan.After = plan.Before;
    for (std::int64_t at = std::max(start, first); at < std::min(start + length, placeEnd); ++at)
        plan.After[static_cast<std::size_t>(at - start)] = after[static_cast<std::size_t>(at - first)];
    plan.ChangedCount = changedBytes;
    return plan;
}

// Lays bytes over the file's reads until it goes.
class TOverlay {
public:
    TOverlay(TRomFile& rom, std::int64_t offset, std::span<const std::uint8_t> bytes) : rom_(rom)
    {
        rom_.SetOverlay(offset, bytes);
    }
    ~TOverlay() { rom_.ClearOverlay(); }
    TOverlay(const TOverlay&) = delete;
    TOverlay& operator=(const TOverlay&) = delete;

private:
    TRomFile& rom_;
};

// The fingerprint of a range of the file as it is.
TFingerprint FingerprintOfFile(TRomFile& rom, std::int64_t start, std::int64_t length)
{
    TFingerprinter scanned;
    std::vector<std::uint8_t> window;
    for (std::int64_t done = 0; done < length; done += static_cast<std::int64_t>(kScanWindow)) {
        const auto size = static_cast<std::size_t>(std::min<std::int64_t>(kScanWindow, length - done));
        window.resize(size);
        rom.ReadBytes(start + done, window.data(), size);
        scanned.Add(window.data(), size);
    }
    return scanned.Result();
}

// The first byte of first..last that is not the first one's, or -1 when all
// are the same and the first is 00 or FF: the place is free space.
std::int64_t NotFree(TRomFile& rom, std::int64_t first, std::int64_t last)
{
    std::vector<std::uint8_t> window;
    std::uint8_t byte = 0xFF;
    rom.ReadBytes(first, &byte, 1);
    if (byte != 0x00 && byte != 0xFF)
        return first;
    for (std::int64_t at = first; at <= last; at += static_cast<std::int64_t>(kScanWindow)) {
        const auto size = static_cast<std::size_t>(std::min<std::int64_t>(kScanWindow, last - at + 1));
        window.resize(size);
        rom.ReadBytes(at, window.data(), size);
        const auto it = std::find_if(window.begin(), window.end(), [byte](std::uint8_t b) { return b != byte; });
        if (it != window.end())
            return at + (it - window.begin());
    }
    return -1;
}

// Whether the dialogue's slot words lead, most of them, into first..last.
bool DialogueLeadsInto(TRomFile& rom, std::int64_t first, std::int64_t last)
{
    constexpr auto kAreaSize = static_cast<std::size_t>(kPointerAreaEnd - kPointerAreaFirst);
    const std::vector<std::uint8_t> area = rom.ReadBytes(kPointerAreaFirst, kAreaSize);
    std::size_t inside = 0;
    for (const std::int32_t word : slotdata::kSlotWords) {
        const std::uint8_t* w = area.data() + (word - kPointerAreaFirst);
        const std::int64_t target = std::int64_t{w[0] | w[1] << 8 | w[2] << 16 | std::int64_t{w[3]} << 24} - 0x08000000;
        if (target >= first && target <= last + 2)
            ++inside;
    }
    return 2 * inside > slotdata::kSlotWords.size();
}

std::string Joined(const std::vector<std::string>& problems)
{
    std::string text;
    for (const std::string& problem : problems)
        text += (text.empty() ? "" : "; ") + problem;
    return text;
}

// The words of a count that is not the block's: both numbers and the first
// entry whose head does not say its place.
std::string CountProblem(const std::vector<const TScriptEntry*>& numbered, const std::string& block, int expected,
                         const std::string& unit = {})
{
    std::string text = "lo script ha " + std::to_string(numbered.size()) + " voci, ma " + block + " " +
                       std::to_string(expected) + unit;
    for (std::size_t k = 0; k < numbered.size(); ++k) {
        if (numbered[k]->Number == static_cast<int>(k))
            continue;
        text += "; la prima fuori posto è " + Head(*numbered[k]) + " (riga " + std::to_string(numbered[k]->HeadLine) +
                "), al posto della @" + std::to_string(k);
        break;
    }
    return text;
}

} // namespace

EInsertRefused::EInsertRefused(std::vector<std::string> problems, bool forcible)
    : ERefused(Joined(problems), problems, forcible)
{
}

TChange PlanInsert(TRomFile& rom, const TCharTable& table, const TScript& script, const TInsertOptions& options,
                   TInsertSummary* summary)
{
    const TScriptKind kind = script.Kind;
    const bool dialogue = kind == TScriptKind::Dialogue;
    if (script.First < 0 || script.Last > kMaxFileOffset || script.First > script.Last)
        throw ERomError("il blocco dello script " + Range(script.First, script.Last) + " non è un blocco valido");
    const auto first = static_cast<std::int32_t>(script.First);
    const auto last = static_cast<std::int32_t>(script.Last);
    if (dialogue)
        CheckDialogueImage(rom);
    CheckBlock(rom, first, last);
    if (kind == TScriptKind::Fixed)
        CheckFixed(first, last, script.Fixed);
    std::vector<std::int32_t> tables;
    for (const std::int64_t at : script.Tables) {
        if (at < 0 || at > kMaxFileOffset)
            throw ERomError("la tabella dello script a " + HexOffset(at) + " è oltre l'ultima posizione a 32 bit");
        tables.push_back(static_cast<std::int32_t>(at));
    }

    std::vector<std::string> problems;
    bool forcible = true; // every problem found is one that --force lets through
    const auto refuse = [&](std::string problem, bool canForce = false) {
        problems.push_back(std::move(problem));
        forcible = forcible && canForce;
    };

    // Every entry encoded, one after another.
    std::vector<std::uint8_t> layout;
    std::vector<std::size_t> starts; // of each entry in layout
    std::vector<const TScriptEntry*> numbered;
    {
        // Most texts take a byte for each of their own bytes, or fewer.
        std::size_t bytes = 0;
        for (const TScriptEntry& entry : script.Entries)
            bytes += kind == TScriptKind::Fixed ? static_cast<std::size_t>(script.Fixed) : entry.Text.size();
        layout.reserve(bytes);
        starts.reserve(script.Entries.size());
        numbered.reserve(script.Entries.size());
    }
    for (const TScriptEntry& entry : script.Entries) {
        TEncoded encoded = table.Encode(entry.Text);
        for (TUncovered uncovered : encoded.Uncovered) {
            if (entry.TextLine > 0)
                std::tie(uncovered.Line, uncovered.Column) = ScriptPlace(entry, uncovered.Line, uncovered.Column);
            else
                uncovered.Line = entry.HeadLine;
            refuse(uncovered.Message());
        }
        if (entry.Number >= 0)
            numbered.push_back(&entry);
        else if (kind == TScriptKind::Fixed || &entry != &script.Entries.front())
            refuse("riga " + std::to_string(entry.HeadLine) + ": " + Head(entry) +
                   (kind == TScriptKind::Fixed ? " non va in un blocco a lunghezza fissa"
                                               : " deve venire prima di ogni altra voce"));
        if (kind == TScriptKind::Fixed) {
            if (encoded.Bytes.size() > static_cast<std::size_t>(script.Fixed))
                refuse("riga " + std::to_string(entry.HeadLine) + ": la voce " + Head(entry) + " è lunga " +
                       std::to_string(encoded.Bytes.size()) + " byte, ma ne ha " + std::to_string(script.Fixed));
            encoded.Bytes.resize(static_cast<std::size_t>(script.Fixed), kPaddingByte);
        }
        starts.push_back(layout.size());
        layout.insert(layout.end(), encoded.Bytes.begin(), encoded.Bytes.end());
    }
    const bool hasLead = !script.Entries.empty() && script.Entries.front().Number < 0;
    const int count = static_cast<int>(numbered.size());

    // The place the text goes to, and what it holds now.
    const bool moved = options.Where.has_value() && kind != TScriptKind::Fixed;
    // The dialogue's text away from its own place in the game's image (moved
    // now, or dumped where an earlier move put it): the rebuild scans only
    // the strings, and every slot must get one.
    const bool away = dialogue && (moved || first != kDialogueFirst || last != kDialogueLast);
    std::int64_t placeFirst = first;
    std::int64_t placeLast = last;
    std::optional<TRangeShape> shape;
    if (kind == TScriptKind::Range) {
        shape = RangeShape(rom, first, last, tables, true);
        if (!moved)
            placeLast = first + static_cast<std::int64_t>(shape->Place) - 1;
    }
    if (options.Where && kind == TScriptKind::Fixed)
        refuse("un blocco a lunghezza fissa non ha puntatori: il suo testo resta al suo posto, senza --dove");
    // A range's last string's own end, laid after newLast: the 00 that ends
    // the last entry. An empty last entry (the string after a FINE that is
    // itself a 00) has none: that 00 closes the entry before it.
    std::int64_t ownEnd = 0;
    if (kind == TScriptKind::Range && !starts.empty() && layout.size() > starts.back() && layout.back() == 0x00)
        ownEnd = 1;

    // Where the strings lead must be where the entries start: each end closes
    // its entry, and none lies inside one.
    if (kind != TScriptKind::Fixed && !hasLead)
        refuse("lo script non ha la voce @inizio, i byte del blocco prima della sua prima stringa");
    if (kind != TScriptKind::Fixed && hasLead) {
        const std::size_t scanned = layout.size() - static_cast<std::size_t>(ownEnd);
        std::vector<std::size_t> nexts;
        ForEachEnd(kind, layout.data(), scanned,
                   [&](std::size_t, std::size_t next) { nexts.push_back(std::min(next, scanned)); });
        // The entry whose bytes hold byte at (the last one not empty that starts at or before it).
        const auto entryAt = [&](std::size_t at) {
            std::size_t e =
                static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), at) - starts.begin());
            return e == 0 ? std::size_t{0} : e - 1;
        };
        std::vector<bool> told(script.Entries.size(), false);
        const auto inTheMiddle = [&](std::size_t next) {
            const std::size_t at = next - 1;
            const std::size_t e = entryAt(at);
            if (told[e])
                return;
            told[e] = true;
            const TScriptEntry& entry = script.Entries[e];
            const auto [line, column] = PlaceInScript(entry, CharacterAtByte(table, entry, at - starts[e]));
            refuse(At(line, column) + "la voce " + Head(entry) +
                   " ha un fine stringa a metà: il testo dopo diventerebbe un'altra stringa");
        };
        const auto noEnd = [&](std::size_t e) {
            if (told[e])
                return;
            told[e] = true;
            const TScriptEntry& entry = script.Entries[e];
            const auto [line, column] = PlaceInScript(entry, entry.Text.size());
            refuse(At(line, column) + "la voce " + Head(entry) + " non finisce con un fine stringa");
        };
        // The k-th end must lead where the k-th numbered entry starts (entry k + 1, after the lead).
        std::size_t i = 0;
        std::size_t k = 1;
        while (i < nexts.size() && k < script.Entries.size()) {
            if (nexts[i] == starts[k]) {
                ++i;
                ++k;
            } else if (nexts[i] < starts[k]) {
                inTheMiddle(nexts[i++]);
            } else {
                noEnd(k++ - 1);
            }
        }
        for (; i < nexts.size(); ++i)
            inTheMiddle(nexts[i]);
        for (; k < script.Entries.size(); ++k)
            noEnd(k - 1);
    }

    // The number of entries against the slots, the table's words or the records.
    if (dialogue) {
        if (count > PointerSlots.Size)
            refuse(CountProblem(numbered, "i posti dei dialoghi sono", PointerSlots.Size));
        else if (away && count < PointerSlots.Size && options.Guard == TGuard::Check)
            refuse(CountProblem(numbered, "i posti dei dialoghi sono", PointerSlots.Size) +
                       ": i puntatori degli altri posti resterebbero quelli di prima",
                   true);
    } else if (kind == TScriptKind::Range) {
        if (count != shape->Words)
            refuse(CountProblem(numbered, "la tabella del blocco ha", shape->Words, " puntatori"));
    } else {
        const int records = static_cast<int>((script.Last - script.First + 1) / script.Fixed);
        if (count != records)
            refuse(
                CountProblem(numbered, "il blocco ha", records, " voci da " + std::to_string(script.Fixed) + " byte"));
    }

    // Where --dove puts the text: free space, or where this block's text already is, clear of every other's.
    std::int64_t wordsBytes = 4 * static_cast<std::int64_t>(count);
    if (moved) {
        placeFirst = static_cast<std::uint32_t>(options.Where->First);
        placeLast = static_cast<std::uint32_t>(options.Where->Last);
        const std::string where = "--dove " + Range(placeFirst, placeLast) + ": ";
        std::vector<TPlace> others;
        if (!dialogue) {
            others.push_back({kDialogueFirst, kDialogueLast, "il testo dei dialoghi"});
            others.push_back({first, last, "il posto del blocco stesso"});
        }
        others.push_back({kPointerAreaFirst, kPointerAreaEnd - 1, "i puntatori dei dialoghi"});
        for (std::size_t t = 0; t < tables.size(); ++t)
            others.push_back({tables[t], tables[t] + std::max<std::int64_t>(wordsBytes, 4) - 1,
                              t == 0 ? "la tabella del blocco" : "la copia della tabella a " + HexOffset(tables[t])});
        for (const TInsertOptions::TTaken& taken : options.Taken)
            others.push_back({taken.First, taken.Last, taken.Name});
        if (placeFirst > placeLast)
            refuse(where + "l'inizio viene dopo la fine");
        else if (placeLast >= rom.Size())
            refuse(where + "la fine è oltre la fine del file (lungo " + HexOffset(rom.Size()) + " byte)");
        else if (placeLast > kMaxPointerTarget)
            refuse(where + "è oltre lo spazio della cartuccia: nessun puntatore può raggiungerlo");
        else {
            bool clear = true;
            for (const TPlace& other : others) {
                if (!other.Overlaps(placeFirst, placeLast))
                    continue;
                clear = false;
                refuse(where + "invade " + other.Name + " (" + Range(other.First, other.Last) + ")");
            }
            const std::int64_t busy = clear ? NotFree(rom, placeFirst, placeLast) : -1;
            if (busy >= 0) {
                const bool ours =
                    dialogue ? DialogueLeadsInto(rom, placeFirst, placeLast)
                             : !tables.empty() && JudgeTable(rom, tables.front(), static_cast<std::int32_t>(placeFirst),
                                                             static_cast<std::int32_t>(placeLast), count)
                                                          .Kind == TTableKind::Table;
                if (!ours) {
                    std::uint8_t byte = 0;
                    rom.ReadBytes(busy, &byte, 1);
                    char value[8];
                    std::snprintf(value, sizeof value, "0x%02X", byte);
                    refuse(where + "non è spazio libero (a " + HexOffset(busy) + " c'è " + value +
                           ") e il testo del blocco non è lì");
                }
            }
        }
    }

    // Whether it fits.
    const std::int64_t room = placeLast - placeFirst + 1;
    const auto needed = static_cast<std::int64_t>(layout.size());
    if (room > 0 && needed > room) {
        std::string text = "il testo non entra in " + Range(placeFirst, placeLast) + ": servono " + HexOffset(needed) +
                           " byte, " + HexOffset(needed - room) + " più dei " + HexOffset(room) + " a disposizione";
        const TFreeSpace space = FindFreeSpace(rom, needed);
        if (space.Runs.empty()) {
            text += "; nessuno spazio libero lo contiene (l'immagine si può allungare con espandi)";
        } else {
            text += "; spazio libero che lo conterrebbe: ";
            for (std::size_t r = 0; r < std::min<std::size_t>(3, space.Runs.size()); ++r)
                text += (r == 0 ? "" : ", ") + Range(space.Runs[r].First, space.Runs[r].Last) + " (" +
                        std::to_string(space.Runs[r].Length()) + " byte)";
            if (space.Runs.size() > 3)
                text += ", ...";
        }
        refuse(text);
    }
    // A table inside the text's place would be written twice.
    for (const std::int32_t at : tables)
        if (!moved && at <= placeLast && at + std::max<std::int64_t>(wordsBytes, 4) - 1 >= placeFirst)
            refuse("la tabella a " + HexOffset(at) + " cade dove va il testo (" + Range(placeFirst, placeLast) + ")");
    if (kind != TScriptKind::Fixed && needed - ownEnd <= 0)
        refuse("lo script non ha testo: il blocco resterebbe vuoto");
    if (!problems.empty())
        throw EInsertRefused(std::move(problems), forcible);

    // The place as it will be: the strings, then padding.
    const std::vector<std::uint8_t> before = ReadPlace(rom, placeFirst, placeLast);
    std::vector<std::uint8_t> after = std::move(layout);
    after.resize(before.size(), kPaddingByte);
    const std::int64_t newLast = placeFirst + needed - 1 - (kind == TScriptKind::Fixed ? 0 : ownEnd);
    TInsertSummary done;
    done.Entries = count;
    done.TextFirst = placeFirst;
    done.TextLast = placeFirst + needed - 1;
    done.Room = room;
    done.TextBytes = needed;
    done.NewLast = kind == TScriptKind::Fixed ? last : static_cast<std::int32_t>(newLast);
    TChange change;
    TRebuildPlan text = TextPlan(rom, placeFirst, before, after, done.ChangedTextBytes);

    TRebuildPlan pointers;
    bool hasPointers = false;
    if (kind != TScriptKind::Fixed && (dialogue || !tables.empty())) {
        {
            const TOverlay overlay(rom, placeFirst, after);
            const bool force = options.Guard == TGuard::Force;
            if (dialogue) {
                const TTextRange range =
                    away ? TTextRange{static_cast<std::int32_t>(placeFirst), static_cast<std::int32_t>(newLast)}
                         : kDialogueText;
                pointers = PlanDialogue(rom, force, {}, TDetail::Summary, range);
            } else {
                const std::optional<TTextRange> old =
                    moved ? std::optional<TTextRange>(TTextRange{first, last}) : std::nullopt;
                pointers = PlanRange(rom, static_cast<std::int32_t>(placeFirst), static_cast<std::int32_t>(newLast),
                                     tables, TDetail::Summary, options.Guard, old);
            }
        }
        if (pointers.Terminators != count)
            throw EInsertRefused({"i puntatori ricostruiti sono " + std::to_string(pointers.Terminators) +
                                  ", ma le voci dello script sono " + std::to_string(count) +
                                  ": una voce contiene un fine stringa che la tabella non scrive come tale"},
                                 false);
        // The journal proves the plan against the bytes it was made from as
        // they are before the change: the place's old ones.
        pointers.ScanFingerprint = FingerprintOfFile(rom, pointers.ScanStart, pointers.ScanLength);
        done.ChangedWords = pointers.ChangedCount;
        hasPointers = true;
    }
    if (hasPointers && !text.After.empty() && !pointers.After.empty()) {
        const std::int64_t textEnd = text.RegionStart + static_cast<std::int64_t>(text.After.size());
        const std::int64_t wordsEnd = pointers.RegionStart + static_cast<std::int64_t>(pointers.After.size());
        if (text.RegionStart < wordsEnd && pointers.RegionStart < textEnd)
            throw EInsertRefused({"i puntatori " + Range(pointers.RegionStart, wordsEnd - 1) + " e il testo " +
                                  Range(text.RegionStart, textEnd - 1) + " si sovrappongono"},
                                 false);
    }
    // Both plans, even one that changes nothing, so that reports name them.
    change.Plans.push_back(std::move(text));
    if (hasPointers)
        change.Plans.push_back(std::move(pointers));
    if (summary != nullptr)
        *summary = done;
    return change;
}

} // namespace korvath
