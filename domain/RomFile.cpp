/*
 * Gives checked random access to one ROM file through a handle, and turns offsets into the
 * little-endian pointers a cartridge uses. Reads and writes first check that a file is open and
 * that the range fits in size_, then loop over the os calls until the whole count is done.
 * ReadByteHex probes go through one cached block, itself filled by ReadBytes, so it holds file
 * bytes with the overlay already laid over them. For that reason, opening, closing, resizing and
 * changing the overlay all drop the block.
 */
#include "RomFile.h"

#include "Exception.h"
#include "Hexc.h"
#include "SystemError.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace korvath {

// The unsigned cast makes a negative value print as its 64-bit two's complement: -1 gives 0x and
// sixteen F digits, 18 characters, which still fits the buffer.
std::string HexOffset(std::int64_t value)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

std::string HexWord(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

namespace {

void CheckTarget(std::int32_t target)
{
    // A negative target goes through uint32_t for the message, so -1 shows as 0xFFFFFFFF rather
    // than sixteen digits.
    if (target < 0 || target > kMaxPointerTarget)
        throw ERomError("il puntatore a " + HexOffset(static_cast<std::uint32_t>(target)) +
                        " cade fuori dallo spazio della cartuccia (massimo 0x1FFFFFF)");
}

} // namespace

std::array<std::uint8_t, 4> EncodePointer(std::int32_t target)
{
    // Checking first keeps the sum between 0x08000000 and 0x09FFFFFF, so it cannot overflow.
    // Target 0x123456 becomes 0x08123456 and is returned as 56 34 12 08, low byte first.
    CheckTarget(target);
    const auto address = static_cast<std::uint32_t>(0x08000000 + target);
    return {static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(address >> 8),
            static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 24)};
}

std::string BuildPointerText(std::int32_t target)
{
    std::string text;
    for (const std::uint8_t b : EncodePointer(target))
        text += ByteToHex(b);
    return text;
}

TRomFile::~TRomFile()
{
    if (IsOpen()) {
        try {
            Close();
        } catch (...) {
            // A destructor cannot report; Close() is called explicitly where it matters.
        }
    }
}

void TRomFile::Open(const std::string& fileName, Access access)
{
    if (IsOpen())
        Close();
    os::FileIdentity identity;
    // If this throws, handle_ is still kNoHandle and the object counts as closed.
    handle_ = os::OpenExisting(fileName, access, identity);
    access_ = access;
    fileName_ = fileName;
    identity_ = identity;
    // A system that cannot say the file's full path: the name it was opened by.
    if (identity_.Path.empty())
        identity_.Path = fileName;
    size_ = identity.Size;
    overlay_ = {};
    DropCache();
}

void TRomFile::Close()
{
    RequireOpen();
    const os::Handle handle = handle_;
    // Cleared before the system call, so that a failing close still leaves the object closed and
    // the destructor does not close the same handle again.
    handle_ = os::kNoHandle;
    overlay_ = {};
    DropCache();
    // An error from the step is kept rather than thrown at once, because the handle must be
    // released either way. It then takes precedence over an error from CloseHandle.
    int error = BeforeStep(TStep::RomClose);
    try {
        os::CloseHandle(handle);
    } catch (const ERomError&) {
        if (error == 0)
            throw;
    }
    if (error != 0)
        os::FailWith("errore nella chiusura del file", error);
}

os::FileIdentity TRomFile::Identity() const
{
    RequireOpen();
    // A file keeps its device and number while it is open; only its size can change.
    os::FileIdentity identity = identity_;
    identity.Size = os::SizeOf(handle_);
    return identity;
}

std::int64_t TRomFile::ChangeTime() const
{
    RequireOpen();
    return os::ChangeTimeOf(handle_);
}

void TRomFile::RequireOpen() const
{
    if (!IsOpen())
        throw ERomError("nessun file aperto");
}

void TRomFile::DropCache()
{
    block_.clear();
    // -1 is what marks the cache as empty; readers test this and not block_.
    blockStart_ = -1;
}

void TRomFile::CheckRange(std::int64_t offset, std::size_t count, const char* what) const
{
    // Comparing with size_ - offset avoids the overflow that offset + count could have. With size
    // 0x100, offset 0xFE and count 4, 4 > 2 is refused; a count of 0 exactly at the end passes.
    if (offset < 0 || offset > size_ || static_cast<std::int64_t>(count) > size_ - offset)
        throw ERomError(std::string(what) + " a " + HexOffset(offset) + " cade fuori dal file (lungo " +
                        HexOffset(size_) + " byte)");
}

std::string TRomFile::ReadByteHex(std::int32_t offset)
{
    RequireOpen();
    CheckRange(offset, 1, "la lettura");
    if (blockStart_ < 0 || offset < blockStart_ || offset >= blockStart_ + static_cast<std::int64_t>(block_.size())) {
        // Blocks start at multiples of kBlockSize: offset 0x12345 loads from 0x10000 and then uses
        // index 0x2345. The last block is cut at the end of the file.
        const std::int64_t start = offset - offset % static_cast<std::int64_t>(kBlockSize);
        const auto count = static_cast<std::size_t>(std::min<std::int64_t>(kBlockSize, size_ - start));
        // Filled in a local vector, so a failed read leaves the previous block and its start
        // matching.
        std::vector<std::uint8_t> block(count);
        ReadBytes(start, block.data(), count);
        block_ = std::move(block);
        blockStart_ = start;
    }
    return ByteToHex(block_[static_cast<std::size_t>(offset - blockStart_)]);
}

void TRomFile::WritePointer(std::int32_t location, std::int32_t target, THexConv& converter)
{
    const std::string bytes = converter.StringDecode(BuildPointerText(target));
    // Checked before writing, so a conversion of another length never reaches the file.
    if (bytes.size() != 4)
        throw ERomError("conversione del puntatore non riuscita");
    WriteBytes(location, bytes.data(), bytes.size());
}

void TRomFile::ReadBytes(std::int64_t offset, void* buffer, std::size_t count)
{
    RequireOpen();
    CheckRange(offset, count, "la lettura");
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    // A single read may return fewer bytes than asked, so this goes on from where it stopped; zero
    // bytes means the file ended early.
    while (done < count) {
        const std::size_t n = os::ReadAt(handle_, offset + static_cast<std::int64_t>(done), out + done, count - done);
        if (n == 0)
            throw ERomError("il file è finito prima del previsto (a " +
                            HexOffset(offset + static_cast<std::int64_t>(done)) + ")");
        done += n;
    }
    if (overlay_.empty())
        return;
    const std::int64_t overlayEnd = overlayStart_ + static_cast<std::int64_t>(overlay_.size());
    // Only the overlap of the request and the overlay is replaced. Reading 0x20 bytes at 0x100
    // with an overlay starting at 0x110 and running past 0x120 copies 0x10 bytes to out + 0x10.
    const std::int64_t from = std::max(offset, overlayStart_);
    const std::int64_t to = std::min(offset + static_cast<std::int64_t>(count), overlayEnd);
    if (from < to)
        std::memcpy(out + (from - offset), overlay_.data() + (from - overlayStart_),
                    static_cast<std::size_t>(to - from));
}

void TRomFile::SetOverlay(std::int64_t offset, std::span<const std::uint8_t> bytes)
{
    RequireOpen();
    CheckRange(offset, bytes.size(), "la lettura");
    overlayStart_ = offset;
    overlay_ = bytes;
    // The cached block may hold bytes from before this overlay.
    DropCache();
}

void TRomFile::ClearOverlay()
{
    overlay_ = {};
    DropCache();
}

std::vector<std::uint8_t> TRomFile::ReadBytes(std::int64_t offset, std::size_t count)
{
    std::vector<std::uint8_t> bytes(count);
    ReadBytes(offset, bytes.data(), count);
    return bytes;
}

void TRomFile::WriteBytes(std::int64_t offset, const void* buffer, std::size_t count)
{
    RequireOpen();
    if (!Writable())
        throw ERomError("il file è aperto in sola lettura");
    CheckRange(offset, count, "la scrittura");
    const auto* data = static_cast<const std::uint8_t*>(buffer);
    // Keep the cached block in step first, so later probes see these bytes
    // even when the write below stops part-way and the caller puts things back.
    if (blockStart_ >= 0) {
        const std::int64_t blockEnd = blockStart_ + static_cast<std::int64_t>(block_.size());
        const std::int64_t from = std::max(offset, blockStart_);
        const std::int64_t to = std::min(offset + static_cast<std::int64_t>(count), blockEnd);
        if (from < to)
            std::memcpy(block_.data() + (from - blockStart_), data + (from - offset),
                        static_cast<std::size_t>(to - from));
    }
    // The cached block may no longer match the file once a write fails part-way.
    try {
        std::size_t done = 0;
        while (done < count) {
            // Runs before every piece and inside the try, so an exception here also drops the
            // cache. A write of 2.5 MiB takes at least three passes.
            Step(TStep::RomWrite, "errore di scrittura del file");
            const std::size_t n = os::WriteAt(handle_, offset + static_cast<std::int64_t>(done), data + done,
                                              std::min(count - done, kWriteChunk));
            if (n == 0)
                throw ERomError("scrittura non riuscita a " + HexOffset(offset + static_cast<std::int64_t>(done)));
            done += n;
        }
    } catch (...) {
        DropCache();
        throw;
    }
}

void TRomFile::SetSize(std::int64_t size)
{
    RequireOpen();
    if (!Writable())
        throw ERomError("il file è aperto in sola lettura");
    DropCache();
    const std::string what = "impossibile cambiare la lunghezza del file";
    Step(TStep::RomResize, what);
    os::SetSize(handle_, size, what);
    // Updated only once the system call has returned, so after a failure the range checks still
    // use the old length.
    size_ = size;
}

void TRomFile::Flush()
{
    RequireOpen();
    // On a file opened read-only this does nothing beyond requiring it to be open.
    if (Writable()) {
        Step(TStep::RomFlush, "impossibile salvare il file sul disco");
        os::Sync(handle_);
    }
}

} // namespace korvath
