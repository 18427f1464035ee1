#include "Bps.h"

#include "Crc32.h"
#include "RomFile.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <vector>

namespace korvath::bps {

namespace {

constexpr std::uint8_t kMagic[4] = {'B', 'P', 'S', '1'};
constexpr std::size_t kFooterSize = 12;

enum TAction : std::uint64_t { SourceRead = 0, TargetRead = 1, SourceCopy = 2, TargetCopy = 3 };

std::string Crc(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

std::uint32_t Load32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

[[noreturn]] void Invalid(const std::string& why)
{
    throw EBadPatch("la patch non è valida: " + why);
}

// The patch as it is written: its running CRC-32, numbers, a small buffer.
class TWriter {
public:
    explicit TWriter(TSink& sink) : sink_(sink) {}

    void Bytes(const std::uint8_t* data, std::size_t size)
    {
        if (size >= kBuffer) {
            Flush();
            crc_ = Crc32(crc_, data, size);
            sink_.Write(data, size);
            return;
        }
        if (used_ + size > kBuffer)
            Flush();
        std::memcpy(buffer_ + used_, data, size);
        used_ += size;
    }
    void Number(std::uint64_t n)
    {
        std::uint8_t bytes[10];
        std::size_t count = 0;
        for (;;) {
            const auto x = static_cast<std::uint8_t>(n & 0x7F);
            n >>= 7;
            if (n == 0) {
                bytes[count++] = 0x80 | x;
                break;
            }
            bytes[count++] = x;
            --n;
        }
        Bytes(bytes, count);
    }
    void Word(std::uint32_t value)
    {
        const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                       static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
        Bytes(bytes, sizeof bytes);
    }
    void Action(TAction kind, std::uint64_t length) { Number(((length - 1) << 2) | kind); }
    std::uint32_t Crc()
    {
        Flush();
        return crc_;
    }
    void Flush()
    {
        crc_ = Crc32(crc_, buffer_, used_);
        if (used_ > 0)
            sink_.Write(buffer_, used_);
        used_ = 0;
    }

private:
    static constexpr std::size_t kBuffer = 64 * 1024;
    TSink& sink_;
    std::uint32_t crc_ = 0;
    std::uint8_t buffer_[kBuffer];
    std::size_t used_ = 0;
};

// How many bytes from the start the two agree on, up to limit. Short runs
// are the common case in a changed stretch: words first, then blocks.
std::size_t Agreeing(const std::uint8_t* a, const std::uint8_t* b, std::size_t limit)
{
    constexpr std::size_t kBlock = 4096;
    std::size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (bool blocks = false;; blocks = true) {
            for (; limit - i >= 8; i += 8) {
                std::uint64_t x, y;
                std::memcpy(&x, a + i, 8);
                std::memcpy(&y, b + i, 8);
                if (x != y)
                    return i + static_cast<std::size_t>(std::countr_zero(x ^ y) / 8);
                if (!blocks && i >= 64)
                    break;
            }
            if (blocks)
                break;
            while (limit - i >= kBlock && std::memcmp(a + i, b + i, kBlock) == 0)
                i += kBlock;
        }
    }
    while (i < limit && a[i] == b[i])
        ++i;
    return i;
}

// How many bytes from the start the two differ in, up to limit: a word at a
// time, looking for a zero byte in their difference.
std::size_t Differing(const std::uint8_t* a, const std::uint8_t* b, std::size_t limit)
{
    std::size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t kOnes = 0x0101010101010101, kHighs = 0x8080808080808080;
        for (; limit - i >= 8; i += 8) {
            std::uint64_t x, y;
            std::memcpy(&x, a + i, 8);
            std::memcpy(&y, b + i, 8);
            const std::uint64_t d = x ^ y;
            // The lowest flagged byte is the first zero one (borrows only go up).
            if (const std::uint64_t zero = (d - kOnes) & ~d & kHighs; zero != 0)
                return i + static_cast<std::size_t>(std::countr_zero(zero) / 8);
        }
    }
    while (i < limit && a[i] != b[i])
        ++i;
    return i;
}

void CheckImageSize(std::uint64_t size, const char* which)
{
    if (size > kMaxImageSize)
        throw ERomError(std::string("l'immagine ") + which + " è troppo grande (" + std::to_string(size) +
                        " byte; il massimo è 64 MiB)");
}

constexpr const char* kPastActions = "i byte di un'azione proseguono oltre la fine delle azioni";

// The patch read from start to end, its actions before the footer only.
class TReader {
public:
    TReader(TInput& input, std::uint64_t end) : input_(input), end_(end) {}

    std::uint64_t Offset() const { return offset_ + at_; }
    bool AtEnd() const { return Offset() == end_; }

    std::uint8_t Byte()
    {
        if (at_ == filled_)
            Fill("un numero prosegue oltre la fine delle azioni");
        return buffer_[at_++];
    }
    // A number, at most 64 bits.
    std::uint64_t Number()
    {
        std::uint64_t value = 0, shift = 1;
        for (;;) {
            const std::uint8_t x = Byte();
            std::uint64_t part;
            if (__builtin_mul_overflow(std::uint64_t{x & 0x7Fu}, shift, &part) ||
                __builtin_add_overflow(value, part, &value))
                Invalid("un numero supera i 64 bit (a " + HexOffset(static_cast<std::int64_t>(Offset() - 1)) + ")");
            if ((x & 0x80) != 0)
                return value;
            if (shift > (~std::uint64_t{0} >> 7) || __builtin_add_overflow(value, shift << 7, &value))
                Invalid("un numero supera i 64 bit (a " + HexOffset(static_cast<std::int64_t>(Offset() - 1)) + ")");
            shift <<= 7;
        }
    }
    void Bytes(std::uint8_t* data, std::size_t size)
    {
        if (size > end_ - Offset())
            Invalid(kPastActions);
        const std::size_t buffered = std::min(size, filled_ - at_);
        std::memcpy(data, buffer_ + at_, buffered);
        at_ += buffered;
        if (buffered == size)
            return;
        // Past the buffer: straight into place.
        const std::uint64_t from = Offset();
        input_.Read(from, data + buffered, size - buffered);
        offset_ = from + (size - buffered);
        at_ = filled_ = 0;
    }
    void Skip(std::uint64_t size, const char* past)
    {
        if (size > end_ - Offset())
            Invalid(past);
        if (size <= filled_ - at_) {
            at_ += static_cast<std::size_t>(size);
            return;
        }
        const std::uint64_t to = Offset() + size;
        offset_ = to;
        at_ = filled_ = 0;
    }

private:
    void Fill(const char* past)
    {
        offset_ += filled_;
        at_ = filled_ = 0;
        if (offset_ >= end_)
            Invalid(past);
        filled_ = static_cast<std::size_t>(std::min<std::uint64_t>(kBuffer, end_ - offset_));
        input_.Read(offset_, buffer_, filled_);
    }

    static constexpr std::size_t kBuffer = 64 * 1024;
    TInput& input_;
    std::uint64_t end_;
    std::uint64_t offset_ = 0; // of buffer_[0]
    std::size_t at_ = 0, filled_ = 0;
    std::uint8_t buffer_[kBuffer];
};

// A cursor moved by a signed number into moved; false when that leaves 0..limit.
bool Moved(std::uint64_t cursor, std::uint64_t number, std::uint64_t limit, std::uint64_t& moved)
{
    const std::uint64_t distance = number >> 1;
    const bool back = (number & 1) != 0;
    if (back ? distance > cursor : distance > limit - std::min(cursor, limit))
        return false;
    moved = back ? cursor - distance : cursor + distance;
    return true;
}

} // namespace

void TMemoryInput::Read(std::uint64_t offset, std::uint8_t* data, std::size_t size)
{
    if (offset > bytes_.size() || size > bytes_.size() - offset)
        throw EBadPatch("lettura oltre la fine della patch");
    std::memcpy(data, bytes_.data() + offset, size);
}

namespace {

// The magic, the sizes and the metadata.
void WriteHeader(TWriter& out, std::size_t sourceSize, std::size_t targetSize, std::string_view metadata)
{
    CheckImageSize(sourceSize, "pulita");
    CheckImageSize(targetSize, "tradotta");
    out.Bytes(kMagic, sizeof kMagic);
    out.Number(sourceSize);
    out.Number(targetSize);
    out.Number(metadata.size());
    out.Bytes(reinterpret_cast<const std::uint8_t*>(metadata.data()), metadata.size());
}

// The three checksums, the patch's own last.
void WriteFooter(TWriter& out, std::span<const std::uint8_t> source, std::span<const std::uint8_t> target)
{
    out.Word(Crc32(0, source.data(), source.size()));
    out.Word(Crc32(0, target.data(), target.size()));
    out.Word(out.Crc());
    out.Flush();
}

// A run of agreeing bytes shorter than this costs less inside the target's
// bytes than as an action of its own between two.
constexpr std::size_t kShortest = 4;

// Blocks of the source and of the target already written, by the hash of
// their first kBlock bytes, one position a slot (a later one is dropped):
// where moved data is looked for. The source is indexed every kBlock bytes,
// so any moved stretch of 2 * kBlock - 1 bytes or more holds an indexed block.
class TBlockIndex {
public:
    static constexpr std::size_t kBlock = 32;
    static constexpr std::uint32_t kEmpty = ~std::uint32_t{0};

    // Room for about slots positions, a power of two at most kMaxSlots.
    explicit TBlockIndex(std::size_t slots)
    {
        bits_ = 10;
        while ((std::size_t{1} << bits_) < slots && bits_ < kMaxBits)
            ++bits_;
        slots_.assign(std::size_t{1} << bits_, kEmpty);
    }
    // Of the block's first 16 bytes, two products side by side: cheap
    // enough for every byte of a changed stretch; a slot's block is
    // compared whole before it is used.
    static std::uint64_t Hash(const std::uint8_t* p)
    {
        std::uint64_t x, y;
        std::memcpy(&x, p, 8);
        std::memcpy(&y, p + 8, 8);
        return (x * 0x9E3779B97F4A7C15ull) ^ (y * 0xC2B2AE3D27D4EB4Full);
    }
    void Add(const std::uint8_t* block, std::size_t at)
    {
        std::uint32_t& slot = slots_[Slot(block)];
        if (slot == kEmpty)
            slot = static_cast<std::uint32_t>(at);
    }
    std::uint32_t Find(const std::uint8_t* block) const { return slots_[Slot(block)]; }

private:
    static constexpr unsigned kMaxBits = 20; // 4 MiB of slots
    std::size_t Slot(const std::uint8_t* block) const { return static_cast<std::size_t>(Hash(block) >> (64 - bits_)); }
    unsigned bits_;
    std::vector<std::uint32_t> slots_;
};

// Whether the block is one byte repeated: runs are copies of the byte just
// written, not worth an index slot.
bool Uniform(const std::uint8_t* p, std::size_t size)
{
    return std::all_of(p + 1, p + size, [&](std::uint8_t b) { return b == p[0]; });
}

// How many bytes agree going back from a and b, at most limit.
std::size_t AgreeingBack(const std::uint8_t* a, const std::uint8_t* b, std::size_t limit)
{
    std::size_t n = 0;
    while (n < limit && a[-1 - static_cast<std::ptrdiff_t>(n)] == b[-1 - static_cast<std::ptrdiff_t>(n)])
        ++n;
    return n;
}

} // namespace

void MakeLinearPatch(std::span<const std::uint8_t> source, std::span<const std::uint8_t> target,
                     std::string_view metadata, TSink& sink)
{
    auto writer = std::make_unique<TWriter>(sink);
    TWriter& out = *writer;
    WriteHeader(out, source.size(), target.size(), metadata);
    const std::size_t common = std::min(source.size(), target.size());
    std::size_t at = 0, own = 0; // own: where the target's own bytes began
    const auto ownBytes = [&](std::size_t to) {
        if (to > own) {
            out.Action(TargetRead, to - own);
            out.Bytes(target.data() + own, to - own);
        }
    };
    while (at < common) {
        const std::size_t agree = Agreeing(source.data() + at, target.data() + at, common - at);
        if (agree >= kShortest || (agree > 0 && at + agree == target.size() && own == at)) {
            ownBytes(at);
            out.Action(SourceRead, agree);
            at += agree;
            own = at;
        } else {
            at += agree;
            at += Differing(source.data() + at, target.data() + at, common - at);
        }
    }
    ownBytes(target.size());
    WriteFooter(out, source, target);
}

void MakeCompactPatch(std::span<const std::uint8_t> source, std::span<const std::uint8_t> target,
                      std::string_view metadata, TSink& sink)
{
    auto writer = std::make_unique<TWriter>(sink);
    TWriter& out = *writer;
    WriteHeader(out, source.size(), target.size(), metadata);

    constexpr std::size_t kBlock = TBlockIndex::kBlock;
    // A run of one byte shorter than this stays among the target's bytes.
    constexpr std::size_t kShortestRun = 8;
    // Moved data is looked for once this many bytes of the target's own
    // have gathered (what they hold of it is found going back): small
    // changes cost no look-up.
    constexpr std::size_t kLookAfter = 16;
    TBlockIndex sourceIndex(source.size() / kBlock * 2), targetIndex(target.size() / kBlock / 4);
    for (std::size_t at = 0; at + kBlock <= source.size(); at += kBlock)
        if (!Uniform(source.data() + at, kBlock))
            sourceIndex.Add(source.data() + at, at);

    const std::size_t common = std::min(source.size(), target.size());
    const std::size_t size = target.size();
    std::size_t at = 0, own = 0, sourceCursor = 0, targetCursor = 0;
    const auto ownBytes = [&](std::size_t to) {
        if (to <= own)
            return;
        out.Action(TargetRead, to - own);
        out.Bytes(target.data() + own, to - own);
        // Whole blocks of what was written, for copies further on.
        for (std::size_t block = (own + kBlock - 1) / kBlock * kBlock; block + kBlock <= to; block += kBlock)
            if (!Uniform(target.data() + block, kBlock))
                targetIndex.Add(target.data() + block, block);
    };
    const auto relative = [](std::size_t from, std::size_t to) -> std::uint64_t {
        return to >= from ? std::uint64_t{to - from} << 1 : (std::uint64_t{from - to} << 1) | 1;
    };
    const auto copy = [&](TAction kind, std::size_t from, std::size_t length) {
        std::size_t& cursor = kind == SourceCopy ? sourceCursor : targetCursor;
        out.Action(kind, length);
        out.Number(relative(cursor, from));
        cursor = from + length;
        at += length;
        own = at;
    };
    while (at < size) {
        if (at < common && source[at] == target[at]) {
            const std::size_t agree = Agreeing(source.data() + at, target.data() + at, common - at);
            if (agree >= kShortest || (at + agree == size && own == at)) {
                ownBytes(at);
                out.Action(SourceRead, agree);
                at += agree;
                own = at;
                continue;
            }
        }
        // A run of the byte just written: copied from it, overlapping.
        if (at > 0 && target[at] == target[at - 1]) {
            std::size_t run = 1;
            while (at + run < size && target[at + run] == target[at - 1])
                ++run;
            if (run >= kShortestRun) {
                ownBytes(at);
                copy(TargetCopy, at - 1, run);
                continue;
            }
        }
        // Moved data: a block of the source or of what was written that
        // the bytes here start, stretched both ways.
        if (at - own >= kLookAfter && at + kBlock <= size) {
            const std::uint8_t* here = target.data() + at;
            std::size_t from = sourceIndex.Find(here), length = 0, back = 0;
            TAction kind = SourceCopy;
            const std::uint8_t* base = source.data();
            std::size_t limit = source.size();
            if (from == TBlockIndex::kEmpty || std::memcmp(source.data() + from, here, kBlock) != 0) {
                from = targetIndex.Find(here);
                kind = TargetCopy;
                base = target.data();
                limit = at;
                if (from == TBlockIndex::kEmpty || from >= at || std::memcmp(target.data() + from, here, kBlock) != 0)
                    from = TBlockIndex::kEmpty;
            }
            if (from != TBlockIndex::kEmpty) {
                length = Agreeing(base + from, here, std::min(limit - from, size - at));
                back = AgreeingBack(base + from, here, std::min(from, at - own));
                ownBytes(at - back);
                at -= back;
                copy(kind, from - back, length + back);
                continue;
            }
        }
        ++at;
    }
    ownBytes(size);
    WriteFooter(out, source, target);
}

std::string ProjectMetadata(std::string_view name)
{
    std::string escaped;
    for (const char c : name) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        default:
            escaped += c;
        }
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<patch>\n  <name>" + escaped + "</name>\n</patch>\n";
}

std::string ProjectName(std::string_view metadata)
{
    const std::size_t open = metadata.find("<name>");
    const std::size_t close = metadata.find("</name>");
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return {};
    const std::string_view escaped = metadata.substr(open + 6, close - open - 6);
    std::string name;
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        bool replaced = false;
        for (const auto& [entity, c] : {std::pair{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}}) {
            if (escaped.substr(i).starts_with(entity)) {
                name += c;
                i += std::strlen(entity) - 1;
                replaced = true;
                break;
            }
        }
        if (!replaced)
            name += escaped[i];
    }
    return name;
}

TPatchInfo ReadPatchInfo(TInput& patch)
{
    const std::uint64_t size = patch.Size();
    std::uint8_t magic[4] = {};
    if (size >= sizeof magic)
        patch.Read(0, magic, sizeof magic);
    if (std::memcmp(magic, kMagic, sizeof magic) != 0)
        throw EBadPatch("non è una patch BPS (non comincia con \"BPS1\")");
    // The magic, three numbers of one byte at least, the footer.
    if (size < sizeof magic + 3 + kFooterSize)
        throw EBadPatch("la patch è troncata: è lunga solo " + std::to_string(size) + " byte");
    if (size > kMaxPatchSize)
        throw EBadPatch("la patch è troppo grande (" + std::to_string(size) + " byte; il massimo è 256 MiB)");

    std::uint8_t footer[kFooterSize];
    patch.Read(size - kFooterSize, footer, sizeof footer);
    std::uint32_t crc = 0;
    std::vector<std::uint8_t> piece(std::min<std::uint64_t>(1 << 20, size));
    for (std::uint64_t at = 0, end = size - 4; at < end;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), end - at));
        patch.Read(at, piece.data(), n);
        crc = Crc32(crc, piece.data(), n);
        at += n;
    }
    if (crc != Load32(footer + 8))
        throw EBadPatch("la patch è danneggiata o troncata: il suo CRC-32 dovrebbe essere " + Crc(Load32(footer + 8)) +
                        ", i suoi byte danno " + Crc(crc));

    TPatchInfo info;
    info.SourceCrc = Load32(footer);
    info.TargetCrc = Load32(footer + 4);
    const auto reader = std::make_unique<TReader>(patch, size - kFooterSize);
    reader->Skip(sizeof magic, "la patch è troncata");
    info.SourceSize = reader->Number();
    info.TargetSize = reader->Number();
    info.MetadataSize = reader->Number();
    if (info.SourceSize > kMaxImageSize)
        throw EBadPatch("la patch dichiara un'immagine di partenza di " + std::to_string(info.SourceSize) +
                        " byte, più del massimo di 64 MiB");
    if (info.TargetSize > kMaxImageSize)
        throw EBadPatch("la patch dichiara un'immagine di arrivo di " + std::to_string(info.TargetSize) +
                        " byte, più del massimo di 64 MiB");
    const std::uint64_t metadataAt = reader->Offset();
    reader->Skip(info.MetadataSize, "i metadati proseguono oltre la fine della patch");
    if (info.MetadataSize <= kMaxKeptMetadata) {
        info.Metadata.resize(static_cast<std::size_t>(info.MetadataSize));
        patch.Read(metadataAt, reinterpret_cast<std::uint8_t*>(info.Metadata.data()), info.Metadata.size());
    }
    info.ActionsStart = reader->Offset();
    return info;
}

namespace {

// Throws ENotThePatchSource unless an image of size bytes with that CRC-32
// is the one the patch was made from.
void CheckSource(const TPatchInfo& info, std::uint64_t size, std::uint32_t crc)
{
    if (size == info.SourceSize && crc == info.SourceCrc)
        return;
    if (size == info.TargetSize && crc == info.TargetCrc)
        throw ENotThePatchSource(
            "l'immagine è già patchata: è proprio quella che la patch produce (CRC-32 " + Crc(crc) + ")", true);
    throw ENotThePatchSource("l'immagine non è quella da cui è stata fatta la patch: la patch vuole " +
                                 std::to_string(info.SourceSize) + " byte con CRC-32 " + Crc(info.SourceCrc) +
                                 ", l'immagine ha " + std::to_string(size) + " byte con CRC-32 " + Crc(crc),
                             false);
}

} // namespace

void CheckSource(const TPatchInfo& info, std::span<const std::uint8_t> source)
{
    CheckSource(info, source.size(), Crc32(0, source.data(), source.size()));
}

void TTargetSink::ReadBack(std::uint64_t, std::uint8_t*, std::size_t)
{
    throw ERomError("i byte già scritti dell'immagine di arrivo non si possono rileggere");
}

namespace {

// The actions read through, every bound checked against the source's size
// and what was written: act(kind, at, from, length, reader) for each, at
// being where its bytes go and from the cursor it reads at (a SourceRead's
// is at); a TargetRead's bytes are act's to read or skip. Says whether the
// patch copies from the source.
template <class Act> bool ReadActions(const TPatchInfo& info, TInput& patch, std::uint64_t sourceSize, Act&& act)
{
    const auto reader = std::make_unique<TReader>(patch, patch.Size() - kFooterSize);
    reader->Skip(info.ActionsStart, "la patch è troncata");
    const std::uint64_t targetSize = info.TargetSize;
    bool copiesSource = false;
    std::uint64_t written = 0, sourceCursor = 0, targetCursor = 0;
    while (written < targetSize) {
        const std::uint64_t actionAt = reader->Offset();
        const auto where = [actionAt](const char* what) {
            Invalid("l'azione a " + HexOffset(static_cast<std::int64_t>(actionAt)) + what);
        };
        if (reader->AtEnd())
            Invalid("le azioni finiscono prima che l'immagine di arrivo sia completa (" + std::to_string(written) +
                    " byte su " + std::to_string(targetSize) + ")");
        const std::uint64_t action = reader->Number();
        const std::uint64_t length = (action >> 2) + 1;
        if (length > targetSize - written)
            where(" scrive oltre la fine dell'immagine di arrivo");
        switch (action & 3) {
        case SourceRead:
            if (written + length > sourceSize)
                where(" legge oltre la fine dell'immagine di partenza");
            act(SourceRead, written, written, length, *reader);
            break;
        case TargetRead:
            act(TargetRead, written, written, length, *reader);
            break;
        case SourceCopy: {
            copiesSource = true;
            const std::uint64_t moved = reader->Number();
            if (!Moved(sourceCursor, moved, sourceSize, sourceCursor) || length > sourceSize - sourceCursor)
                where(" legge fuori dall'immagine di partenza");
            act(SourceCopy, written, sourceCursor, length, *reader);
            sourceCursor += length;
            break;
        }
        case TargetCopy: {
            const std::uint64_t moved = reader->Number();
            if (!Moved(targetCursor, moved, written, targetCursor) || targetCursor >= written)
                where(" legge byte dell'immagine di arrivo non ancora scritti");
            act(TargetCopy, written, targetCursor, length, *reader);
            targetCursor += length;
            break;
        }
        }
        written += length;
    }
    if (!reader->AtEnd())
        Invalid("dopo l'ultima azione ci sono byte in più");
    return copiesSource;
}

// The actions read through, every bound checked. With out, the target is
// made there; out may be the source's own bytes (in place: a SourceRead is
// then already done), when the patch copies nothing from the source. Without
// out, the actions are only checked. Says whether the patch copies from the
// source.
bool Decode(const TPatchInfo& info, TInput& patch, std::span<const std::uint8_t> source, std::uint8_t* out)
{
    const bool inPlace = out == source.data();
    return ReadActions(info, patch, source.size(),
                       [&](TAction kind, std::uint64_t at, std::uint64_t from, std::uint64_t length, TReader& reader) {
                           const auto n = static_cast<std::size_t>(length);
                           if (out == nullptr) {
                               if (kind == TargetRead)
                                   reader.Skip(length, kPastActions);
                               return;
                           }
                           switch (kind) {
                           case SourceRead:
                           case SourceCopy:
                               if (!(inPlace && kind == SourceRead))
                                   std::memcpy(out + at, source.data() + from, n);
                               break;
                           case TargetRead:
                               reader.Bytes(out + at, n);
                               break;
                           case TargetCopy:
                               // May overlap what it writes: byte by byte,
                               // each read before it is needed.
                               for (std::size_t i = 0; i < n; ++i)
                                   out[at + i] = out[from + i];
                               break;
                           }
                       });
}

void CheckTargetCrc(const TPatchInfo& info, std::uint32_t crc)
{
    if (crc != info.TargetCrc)
        throw EBadPatch("il risultato non è quello della patch: il suo CRC-32 dovrebbe essere " + Crc(info.TargetCrc) +
                        ", è " + Crc(crc));
}

void CheckTarget(const TPatchInfo& info, const TBuffer& target)
{
    CheckTargetCrc(info, Crc32(0, target.Data(), target.Size()));
}

// The source read in pieces at the offsets asked, the last piece kept.
class TSourcePieces {
public:
    static constexpr std::size_t kPiece = 256 * 1024;

    explicit TSourcePieces(TInput& input) : input_(input), buffer_(new std::uint8_t[kPiece]) {}
    void Read(std::uint64_t offset, std::uint8_t* data, std::size_t size)
    {
        while (size > 0) {
            if (offset >= start_ && offset - start_ < filled_) {
                const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size, start_ + filled_ - offset));
                std::memcpy(data, buffer_.get() + (offset - start_), n);
                offset += n;
                data += n;
                size -= n;
                continue;
            }
            if (size >= kPiece) {
                input_.Read(offset, data, size);
                return;
            }
            start_ = offset;
            filled_ = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, input_.Size() - offset));
            input_.Read(start_, buffer_.get(), filled_);
        }
    }

private:
    TInput& input_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::uint64_t start_ = 0;
    std::size_t filled_ = 0;
};

// The target's last bytes in a ring of a power of two: written to the sink
// (and into the CRC-32) when the ring is full and at the end, read again by
// copies from the target.
class TTargetWindow {
public:
    TTargetWindow(TTargetSink* sink, std::size_t size) : sink_(sink), ring_(new std::uint8_t[size]), size_(size) {}

    // Contiguous room for at most max bytes where the next go; Wrote(n) after.
    std::span<std::uint8_t> Room(std::uint64_t max)
    {
        if (written_ - flushed_ == size_)
            Flush();
        const std::size_t at = Slot(written_);
        const std::size_t free = size_ - static_cast<std::size_t>(written_ - flushed_);
        return {ring_.get() + at, static_cast<std::size_t>(std::min<std::uint64_t>(max, std::min(size_ - at, free)))};
    }
    void Wrote(std::size_t n) { written_ += n; }

    // length bytes copied from the target at from, byte by byte as a copy
    // that overlaps what it writes must be.
    void CopyBack(std::uint64_t from, std::uint64_t length)
    {
        const std::uint64_t distance = written_ - from;
        while (length > 0) {
            const std::span<std::uint8_t> room = Room(length);
            std::size_t n = room.size();
            if (distance > size_) {
                // Out of the ring: written already, read back.
                sink_->ReadBack(from, room.data(), n);
            } else if (distance < 32) {
                for (std::size_t i = 0; i < n; ++i)
                    ring_[Slot(written_ + i)] = ring_[Slot(from + i)];
            } else {
                n = static_cast<std::size_t>(std::min<std::uint64_t>({n, distance, size_ - Slot(from)}));
                std::memmove(room.data(), ring_.get() + Slot(from), n);
            }
            Wrote(n);
            from += n;
            length -= n;
        }
    }

    // The target's CRC-32, once all of it is written.
    std::uint32_t Finish()
    {
        Flush();
        return crc_;
    }

private:
    std::size_t Slot(std::uint64_t at) const { return static_cast<std::size_t>(at & (size_ - 1)); }
    void Flush()
    {
        while (flushed_ < written_) {
            const std::size_t at = Slot(flushed_);
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(written_ - flushed_, size_ - at));
            crc_ = Crc32(crc_, ring_.get() + at, n);
            if (sink_ != nullptr)
                sink_->Write(ring_.get() + at, n);
            flushed_ += n;
        }
    }

    TTargetSink* sink_;
    std::unique_ptr<std::uint8_t[]> ring_;
    std::size_t size_;
    std::uint64_t written_ = 0, flushed_ = 0;
    std::uint32_t crc_ = 0;
};

} // namespace

TPatchInfo ApplyPatchInPieces(TInput& source, TInput& patch, TTargetSink* target, std::size_t window)
{
    const TPatchInfo info = ReadPatchInfo(patch);
    const std::uint64_t sourceSize = source.Size();
    {
        auto piece = std::make_unique<std::uint8_t[]>(TSourcePieces::kPiece);
        std::uint32_t crc = 0;
        for (std::uint64_t at = 0; at < sourceSize;) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(TSourcePieces::kPiece, sourceSize - at));
            source.Read(at, piece.get(), n);
            crc = Crc32(crc, piece.get(), n);
            at += n;
        }
        CheckSource(info, sourceSize, crc);
    }
    // Checked through before anything is written; how far back the target's
    // copies reach sizes the window when what was written cannot be read back.
    std::uint64_t farthest = 0;
    ReadActions(info, patch, sourceSize,
                [&](TAction kind, std::uint64_t at, std::uint64_t from, std::uint64_t length, TReader& reader) {
                    if (kind == TargetRead)
                        reader.Skip(length, kPastActions);
                    else if (kind == TargetCopy)
                        farthest = std::max(farthest, at - from);
                });
    std::uint64_t size = std::bit_ceil(std::max<std::uint64_t>(window, 1));
    if (target == nullptr || !target->ReadsBack())
        size = std::max(size, std::bit_ceil(farthest));
    size = std::min(size, std::bit_ceil(std::max<std::uint64_t>(info.TargetSize, 1)));
    TTargetWindow out(target, static_cast<std::size_t>(size));
    TSourcePieces pieces(source);
    if (target != nullptr)
        target->Open();
    ReadActions(info, patch, sourceSize,
                [&](TAction kind, std::uint64_t, std::uint64_t from, std::uint64_t length, TReader& reader) {
                    if (kind == TargetCopy) {
                        out.CopyBack(from, length);
                        return;
                    }
                    while (length > 0) {
                        const std::span<std::uint8_t> room = out.Room(length);
                        if (kind == TargetRead)
                            reader.Bytes(room.data(), room.size());
                        else
                            pieces.Read(from, room.data(), room.size());
                        out.Wrote(room.size());
                        from += room.size();
                        length -= room.size();
                    }
                });
    CheckTargetCrc(info, out.Finish());
    return info;
}

TBuffer ApplyPatch(std::span<const std::uint8_t> source, TInput& patch, TPatchInfo* patchInfo)
{
    const TPatchInfo info = ReadPatchInfo(patch);
    CheckSource(info, source);
    // Checked through before the target's memory is taken.
    Decode(info, patch, source, nullptr);
    TBuffer target(static_cast<std::size_t>(info.TargetSize));
    Decode(info, patch, source, target.Data());
    CheckTarget(info, target);
    if (patchInfo != nullptr)
        *patchInfo = info;
    return target;
}

TBuffer ApplyPatch(TBuffer source, TInput& patch, TPatchInfo* patchInfo)
{
    const TPatchInfo info = ReadPatchInfo(patch);
    CheckSource(info, source.Span());
    const auto targetSize = static_cast<std::size_t>(info.TargetSize);
    // Checked through first: a patch that copies from the source needs it
    // whole beside the target.
    if (Decode(info, patch, source.Span(), nullptr) || targetSize > source.Capacity()) {
        TBuffer target(targetSize);
        Decode(info, patch, source.Span(), target.Data());
        CheckTarget(info, target);
        if (patchInfo != nullptr)
            *patchInfo = info;
        return target;
    }
    Decode(info, patch, source.Span(), source.Data());
    source.Resize(targetSize);
    CheckTarget(info, source);
    if (patchInfo != nullptr)
        *patchInfo = info;
    return source;
}

} // namespace korvath::bps
