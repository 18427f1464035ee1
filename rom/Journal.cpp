#include "Journal.h"

#include "Exception.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

namespace korvath {

namespace {

// The layout, all numbers little-endian:
//   magic "KORVJNL1", u32 version, u32 header length (to the first old byte),
//   u64 device, u64 inode, u64 ROM size, u64 region offset, u64 region length,
//   u32 path length, the ROM's path (for messages),
//   the region's old bytes,
//   u32 CRC-32 of everything before it.
// A journal whose length or checksum does not add up was cut short while it
// was being written, before the ROM was touched.
constexpr char kMagic[8] = {'K', 'O', 'R', 'V', 'J', 'N', 'L', '1'};
constexpr std::uint32_t kVersion = 1;
constexpr std::size_t kFixedHeader = 8 + 4 + 4 + 5 * 8 + 4;
constexpr std::size_t kMaxPath = 64 * 1024;

void PutNumber(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint64_t GetNumber(const std::uint8_t* at, int bytes)
{
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | at[i];
    return value;
}

std::uint32_t Crc(std::uint32_t crc, const std::uint8_t* data, std::size_t size)
{
    uLong value = crc;
    while (size > 0) {
        const auto piece = static_cast<uInt>(std::min<std::size_t>(size, 1u << 30));
        value = crc32(value, data, piece);
        data += piece;
        size -= piece;
    }
    return static_cast<std::uint32_t>(value);
}

std::vector<std::uint8_t> Header(const os::FileIdentity& identity, std::int64_t offset, std::size_t length,
                                 const std::string& romPath)
{
    const std::string path = romPath.substr(0, kMaxPath);
    std::vector<std::uint8_t> header(kMagic, kMagic + 8);
    PutNumber(header, kVersion, 4);
    PutNumber(header, kFixedHeader + path.size(), 4);
    PutNumber(header, identity.Device, 8);
    PutNumber(header, identity.Inode, 8);
    PutNumber(header, static_cast<std::uint64_t>(identity.Size), 8);
    PutNumber(header, static_cast<std::uint64_t>(offset), 8);
    PutNumber(header, length, 8);
    PutNumber(header, path.size(), 4);
    header.insert(header.end(), path.begin(), path.end());
    return header;
}

void WriteAll(os::Handle handle, std::int64_t offset, const std::uint8_t* data, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        BeforeStep();
        const std::size_t n = os::WriteAt(handle, offset + static_cast<std::int64_t>(done), data + done,
                                          std::min(size - done, TRomFile::kWriteChunk));
        if (n == 0)
            throw ERomError("scrittura del diario non riuscita");
        done += n;
    }
}

bool ReadAll(os::Handle handle, std::int64_t offset, std::uint8_t* data, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const std::size_t n = os::ReadAt(handle, offset + static_cast<std::int64_t>(done), data + done, size - done);
        if (n == 0)
            return false;
        done += n;
    }
    return true;
}

// Closes without letting a failed close hide the error being reported.
void CloseQuietly(os::Handle handle)
{
    try {
        os::CloseHandle(handle);
    } catch (const ERomError&) {
    }
}

// A journal read back and checked against the ROM it belongs to.
struct TFoundJournal {
    std::string path;
    bool valid = false;
    std::int64_t offset = 0;
    std::vector<std::uint8_t> oldBytes;
};

// Empty when there is no journal for this ROM (or no state folder at all).
std::optional<TFoundJournal> FindJournal(TRomFile& rom)
{
    const os::FileIdentity identity = rom.Identity();
    std::string path;
    try {
        path = JournalPath(identity);
    } catch (const ERomError&) {
        return std::nullopt; // no state folder: no run can have left a journal
    }
    const os::Handle handle = os::OpenForReading(path);
    if (handle == os::kNoHandle)
        return std::nullopt;
    TFoundJournal found;
    found.path = path;
    try {
        const std::int64_t size = os::IdentityOf(handle).Size;
        std::uint8_t fixed[kFixedHeader];
        if (size >= static_cast<std::int64_t>(kFixedHeader) && ReadAll(handle, 0, fixed, kFixedHeader) &&
            std::memcmp(fixed, kMagic, 8) == 0 && GetNumber(fixed + 8, 4) == kVersion) {
            const std::uint64_t headerLength = GetNumber(fixed + 12, 4);
            const std::uint64_t offset = GetNumber(fixed + 40, 8);
            const std::uint64_t length = GetNumber(fixed + 48, 8);
            const std::uint64_t pathLength = GetNumber(fixed + 56, 4);
            const auto romSize = static_cast<std::uint64_t>(rom.Size());
            // Every number is checked before it sizes anything.
            const bool fits = GetNumber(fixed + 16, 8) == identity.Device &&
                              GetNumber(fixed + 24, 8) == identity.Inode && GetNumber(fixed + 32, 8) == romSize &&
                              pathLength <= kMaxPath && headerLength == kFixedHeader + pathLength && length > 0 &&
                              offset <= romSize && length <= romSize - offset &&
                              static_cast<std::uint64_t>(size) == headerLength + length + 4;
            if (fits) {
                std::vector<std::uint8_t> all(static_cast<std::size_t>(size));
                if (ReadAll(handle, 0, all.data(), all.size()) &&
                    Crc(0, all.data(), all.size() - 4) == GetNumber(all.data() + all.size() - 4, 4)) {
                    found.valid = true;
                    found.offset = static_cast<std::int64_t>(offset);
                    found.oldBytes.assign(all.begin() + static_cast<std::ptrdiff_t>(headerLength), all.end() - 4);
                }
            }
        }
    } catch (...) {
        CloseQuietly(handle);
        throw;
    }
    os::CloseHandle(handle);
    return found;
}

void RemoveJournalFile(const std::string& folder, const std::string& path)
{
    BeforeStep();
    os::RemoveFile(path);
    BeforeStep();
    os::SyncFolder(folder);
}

} // namespace

std::string JournalPath(const os::FileIdentity& identity)
{
    char name[64];
    std::snprintf(name, sizeof name, "/%llx-%llx.journal", static_cast<unsigned long long>(identity.Device),
                  static_cast<unsigned long long>(identity.Inode));
    return os::StateFolder() + name;
}

TJournal::TJournal(TRomFile& rom, std::int64_t offset, const std::vector<std::uint8_t>& oldBytes)
{
    const os::FileIdentity identity = rom.Identity();
    folder_ = os::StateFolder();
    path_ = JournalPath(identity);
    const std::vector<std::uint8_t> header = Header(identity, offset, oldBytes.size(), rom.FileName());
    std::uint32_t crc = Crc(0, header.data(), header.size());
    crc = Crc(crc, oldBytes.data(), oldBytes.size());
    std::vector<std::uint8_t> trailer;
    PutNumber(trailer, crc, 4);

    created_ = os::CreateFolders(folder_);
    os::Handle handle = os::kNoHandle;
    try {
        handle = os::CreateExclusive(path_);
        std::int64_t at = 0;
        for (const std::vector<std::uint8_t>* part :
             {&header, &oldBytes, static_cast<const std::vector<std::uint8_t>*>(&trailer)}) {
            WriteAll(handle, at, part->data(), part->size());
            at += static_cast<std::int64_t>(part->size());
        }
        BeforeStep();
        os::Sync(handle);
        const os::Handle written = handle;
        handle = os::kNoHandle;
        os::CloseHandle(written);
        BeforeStep();
        os::SyncFolder(folder_);
    } catch (...) {
        // Nothing of the ROM has changed yet: leave nothing behind.
        if (handle != os::kNoHandle) {
            CloseQuietly(handle);
        }
        try {
            os::RemoveFile(path_);
        } catch (const ERomError&) {
        }
        os::RemoveEmptyFolders(created_);
        throw;
    }
}

void TJournal::Remove()
{
    RemoveJournalFile(folder_, path_);
    os::RemoveEmptyFolders(created_);
}

TLeftover RecoverInterruptedRun(TRomFile& rom)
{
    const std::optional<TFoundJournal> found = FindJournal(rom);
    if (!found)
        return TLeftover::None;
    const std::string folder = found->path.substr(0, found->path.find_last_of('/'));
    if (found->valid) {
        try {
            rom.WriteBytes(found->offset, found->oldBytes.data(), found->oldBytes.size());
            rom.Flush();
        } catch (const std::exception& error) {
            throw ERestoreFailed("impossibile rimettere i byte di prima di un ripuntamento interrotto (" +
                                 std::string(error.what()) + "); il diario \"" + found->path +
                                 "\" resta per il prossimo tentativo");
        }
    }
    RemoveJournalFile(folder, found->path);
    os::RemoveEmptyFolders({folder});
    return found->valid ? TLeftover::Restored : TLeftover::Discarded;
}

bool InterruptedRunPending(TRomFile& rom)
{
    const std::optional<TFoundJournal> found = FindJournal(rom);
    return found && found->valid;
}

} // namespace korvath
