// BPS patches: what turns a clean image into a translated one, made and
// applied. A patch is "BPS1", the source size, the target size and the
// metadata size as numbers (seven bits a byte, low first, the high bit on
// the last byte, each further byte worth one more), the metadata, actions
// until the target is whole, and the CRC-32 of the source, of the target and
// of every patch byte before it, each four bytes, low first. An action is a
// number ((length - 1) << 2) | kind: 0 copies the source at the target's
// offset, 1 takes its bytes from the patch, 2 and 3 copy from a cursor in the
// source or in the target, moved first by a signed number (magnitude << 1 |
// negative) and then on by the length copied.
#pragma once

#include "Exception.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace korvath::bps {

// The largest image a patch may make or start from: twice a cartridge.
inline constexpr std::uint64_t kMaxImageSize = 64ull << 20;
// The largest patch read: a patch that copies nothing is about as long as
// its target; this leaves room for any sensible one.
inline constexpr std::uint64_t kMaxPatchSize = 4 * kMaxImageSize;
// Metadata longer than this is passed over, not kept.
inline constexpr std::size_t kMaxKeptMetadata = 64 * 1024;

// A patch that cannot be used whatever the image: not BPS, damaged (its own
// checksum), cut short, or with actions that read or write out of bounds.
class EBadPatch : public ERomError {
public:
    using ERomError::ERomError;
};

// The image is not the one the patch was made from. AlreadyPatched: it is
// the one the patch makes.
class ENotThePatchSource : public ERomError {
public:
    ENotThePatchSource(const std::string& message, bool alreadyPatched)
        : ERomError(message), AlreadyPatched(alreadyPatched)
    {
    }
    bool AlreadyPatched;
};

// Bytes not cleared first (every byte is written before it is read), with
// room for capacity bytes in all.
class TBuffer {
public:
    TBuffer() = default;
    explicit TBuffer(std::size_t size, std::size_t capacity = 0)
        : bytes_(new std::uint8_t[std::max(size, capacity)]), size_(size), capacity_(std::max(size, capacity))
    {
    }
    std::uint8_t* Data() { return bytes_.get(); }
    const std::uint8_t* Data() const { return bytes_.get(); }
    std::size_t Size() const { return size_; }
    std::size_t Capacity() const { return capacity_; }
    // At most Capacity(); bytes past the old size are not cleared.
    void Resize(std::size_t size) { size_ = std::min(size, capacity_); }
    std::span<const std::uint8_t> Span() const { return {bytes_.get(), size_}; }

private:
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Where a patch's bytes go as they are made.
class TSink {
public:
    virtual ~TSink() = default;
    virtual void Write(const std::uint8_t* data, std::size_t size) = 0;
};

// Where a patch's bytes are read from: its size, and reads at offsets.
class TInput {
public:
    virtual ~TInput() = default;
    virtual std::uint64_t Size() const = 0;
    // Exactly size bytes at offset, inside Size(), or throws.
    virtual void Read(std::uint64_t offset, std::uint8_t* data, std::size_t size) = 0;
};

class TMemoryInput : public TInput {
public:
    explicit TMemoryInput(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint64_t Size() const override { return bytes_.size(); }
    void Read(std::uint64_t offset, std::uint8_t* data, std::size_t size) override;

private:
    std::span<const std::uint8_t> bytes_;
};

// Where a patch applied in pieces puts its target: opened once the source
// and every action have been checked, then written in order.
class TTargetSink : public TSink {
public:
    virtual void Open() {}
    // Whether bytes already written can be read back: a copy from further
    // back in the target than the window is read there. Otherwise the window
    // grows to what the patch's copies need (at most the target's size).
    virtual bool ReadsBack() const { return false; }
    virtual void ReadBack(std::uint64_t offset, std::uint8_t* data, std::size_t size);
};

// What a patch says of itself, once its own checksum has been checked.
struct TPatchInfo {
    std::uint64_t SourceSize = 0;
    std::uint64_t TargetSize = 0;
    std::uint64_t MetadataSize = 0;
    std::string Metadata; // empty when longer than kMaxKeptMetadata
    std::uint32_t SourceCrc = 0;
    std::uint32_t TargetCrc = 0;
    std::uint64_t ActionsStart = 0; // offset of the first action
};

// Writes a patch from source to target: the source's bytes where the two
// agree, the target's own elsewhere. Both at most kMaxImageSize.
void MakeLinearPatch(std::span<const std::uint8_t> source, std::span<const std::uint8_t> target,
                     std::string_view metadata, TSink& sink);

// Writes a patch from source to target as short as its copies make it: the
// source's bytes where the two agree, runs of one byte copied from the byte
// just written, data moved within the image (stretches of 63 bytes or more
// hold a block the index finds; often shorter ones) copied from the source
// or from the target already made, the target's own bytes elsewhere. Beside
// the images it takes an index of at most 5 MiB.
void MakeCompactPatch(std::span<const std::uint8_t> source, std::span<const std::uint8_t> target,
                      std::string_view metadata, TSink& sink);

// The metadata a patch of the project carries: its name in a small XML text.
std::string ProjectMetadata(std::string_view name);
// The name in metadata of that form; empty when there is none.
std::string ProjectName(std::string_view metadata);

// Reads the patch's header and footer and checks its own CRC-32, its sizes
// against kMaxImageSize and kMaxPatchSize. Throws EBadPatch.
TPatchInfo ReadPatchInfo(TInput& patch);

// Throws ENotThePatchSource unless source is the image the patch was made from.
void CheckSource(const TPatchInfo& info, std::span<const std::uint8_t> source);

// The target the patch makes of source, every action checked against the
// two images' bounds and the result against the target's CRC-32. Throws
// EBadPatch, ENotThePatchSource. Takes memory for the target (its declared
// size, at most kMaxImageSize) only once every action has been checked;
// small buffers beside. Gives what the patch says of itself in info, when
// asked.
TBuffer ApplyPatch(std::span<const std::uint8_t> source, TInput& patch, TPatchInfo* info = nullptr);

// The same, made in the source's own buffer when the patch copies nothing
// from the source and the target fits its capacity: one image in memory,
// and no copy of the bytes the two share.
TBuffer ApplyPatch(TBuffer source, TInput& patch, TPatchInfo* info = nullptr);

// The target bytes a patch applied in pieces keeps in memory: copies from
// the target at most this far back are served from there.
inline constexpr std::size_t kWindow = 4u << 20;

// The patch applied in pieces, to a source of which only pieces are held:
// the source's CRC-32 is checked first (one pass over it), every action
// next, and only then is target opened and written in order, its CRC-32
// computed as it goes and checked at the end (EBadPatch; the caller then
// drops what was written). target may be null: everything is checked and
// nothing written. Memory: the window (kWindow, or more for a patch that
// copies from further back in the target when target cannot read back, at
// most the target's size) and small buffers. Throws EBadPatch,
// ENotThePatchSource.
TPatchInfo ApplyPatchInPieces(TInput& source, TInput& patch, TTargetSink* target, std::size_t window = kWindow);

} // namespace korvath::bps
