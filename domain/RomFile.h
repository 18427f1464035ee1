// A ROM image opened in place for one operation, and the pointer encoding.
#pragma once

#include "FileHandle.h"
#include "JournalFs.h"
#include "Steps.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace korvath {

class THexConv;

// Targets that a cartridge pointer can address: 0x08000000 + target must stay
// inside the 32 MiB cartridge space.
inline constexpr std::int32_t kMaxPointerTarget = 0x1FFFFFF;

// "0x" and upper-case hex digits, for messages.
std::string HexOffset(std::int64_t value);
// A 32-bit word as "0x" and eight upper-case hex digits.
std::string HexWord(std::uint32_t value);

// The pointer text of a target: the four bytes of 0x08000000 + target in file
// order, as eight upper-case hex digits (LLMMHH08 for targets up to
// 0xFFFFFF). Throws ERomError for targets outside 0..kMaxPointerTarget.
std::string BuildPointerText(std::int32_t target);

// The same four bytes, without going through text.
std::array<std::uint8_t, 4> EncodePointer(std::int32_t target);

class TRomFile {
public:
    using Access = os::Access;

    TRomFile() = default;
    TRomFile(const TRomFile&) = delete;
    TRomFile& operator=(const TRomFile&) = delete;
    virtual ~TRomFile();

    // Opens an existing file without sharing it; never creates one.
    void Open(const std::string& fileName, Access access = Access::ReadWrite);
    void Close();
    bool IsOpen() const { return handle_ != os::kNoHandle; }
    const std::string& FileName() const { return fileName_; }
    std::int64_t Size() const { return size_; }
    bool Writable() const { return access_ == Access::ReadWrite; }
    // The open file's identity and its size now, as the system sees them.
    os::FileIdentity Identity() const;
    // When the open file last changed (os::ChangeTimeOf); 0 when unknown.
    std::int64_t ChangeTime() const;

    // The byte at the offset as two upper-case hex digits. Reads in blocks;
    // a probe sees everything written earlier through this object.
    std::string ReadByteHex(std::int32_t offset);

    // Writes the pointer to the target into the four bytes at the location,
    // decoding its pointer text with the converter.
    void WritePointer(std::int32_t location, std::int32_t target, THexConv& converter);

    // Exactly count bytes at the offset, all inside the file, or ERomError.
    void ReadBytes(std::int64_t offset, void* buffer, std::size_t count);
    std::vector<std::uint8_t> ReadBytes(std::int64_t offset, std::size_t count);
    // Overwrites count bytes inside the file (never makes it longer), or
    // ERomError. Large writes go in pieces of kWriteChunk bytes.
    void WriteBytes(std::int64_t offset, const void* buffer, std::size_t count);
    void Flush();
    // Makes the file this long (padding it with 00 bytes, or cutting it).
    void SetSize(std::int64_t size);

    // Bytes that reads see at the offset instead of the file's, as the file
    // will hold them once a change is written: a plan can be made over the
    // image as it will be, with nothing written. The bytes are not copied
    // (they must outlive the overlay) and must lie inside the file; writes
    // do not reach them. One overlay at a time.
    void SetOverlay(std::int64_t offset, std::span<const std::uint8_t> bytes);
    void ClearOverlay();

private:
    void RequireOpen() const;
    void CheckRange(std::int64_t offset, std::size_t count, const char* what) const;
    void DropCache();

    static constexpr std::size_t kBlockSize = 64 * 1024;

public:
    static constexpr std::size_t kWriteChunk = 1024 * 1024;

private:
    os::Handle handle_ = os::kNoHandle;
    Access access_ = Access::ReadOnly;
    std::string fileName_;
    std::int64_t size_ = 0;
    os::FileIdentity identity_;
    std::vector<std::uint8_t> block_;
    std::int64_t blockStart_ = -1;
    std::int64_t overlayStart_ = 0;
    std::span<const std::uint8_t> overlay_;
};

} // namespace korvath
