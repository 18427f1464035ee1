#include "Journal.h"

#include "Exception.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

namespace korvath {

namespace {

// The layout, all numbers little-endian:
//   magic "KORVJNL1", u32 version, u32 header length (to the first old byte),
//   u64 device, u64 inode, u64 ROM size, u64 region offset, u64 region length,
//   u32 path length, u32 folders length, the ROM's path (for messages),
//   the folders the run created for the journal, each followed by a zero byte
//   (so that the run that removes the journal can remove them too),
//   the region's old bytes,
//   u32 CRC-32 of everything before it.
// A journal whose length or checksum does not add up was cut short while it
// was being written, before the ROM was touched.
constexpr char kMagic[8] = {'K', 'O', 'R', 'V', 'J', 'N', 'L', '1'};
constexpr std::uint32_t kVersion = 1;
constexpr std::size_t kFixedHeader = 8 + 4 + 4 + 5 * 8 + 4 + 4;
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
                                 const std::string& romPath, const std::vector<std::string>& created)
{
    const std::string path = romPath.substr(0, kMaxPath);
    std::string folders;
    for (const std::string& folder : created)
        folders += folder + '\0';
    std::vector<std::uint8_t> header(kMagic, kMagic + 8);
    PutNumber(header, kVersion, 4);
    PutNumber(header, kFixedHeader + path.size() + folders.size(), 4);
    PutNumber(header, identity.Device, 8);
    PutNumber(header, identity.Inode, 8);
    PutNumber(header, static_cast<std::uint64_t>(identity.Size), 8);
    PutNumber(header, static_cast<std::uint64_t>(offset), 8);
    PutNumber(header, length, 8);
    PutNumber(header, path.size(), 4);
    PutNumber(header, folders.size(), 4);
    header.insert(header.end(), path.begin(), path.end());
    header.insert(header.end(), folders.begin(), folders.end());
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
    // The folders the interrupted run created, when its header could be read;
    // only those that hold the state folder are kept.
    std::vector<std::string> created;
};

std::vector<std::string> CreatedFolders(const std::uint8_t* bytes, std::size_t size, const std::string& stateFolder)
{
    std::vector<std::string> folders;
    const std::string all(reinterpret_cast<const char*>(bytes), size);
    for (std::size_t start = 0; start < all.size();) {
        const std::size_t end = all.find('\0', start);
        if (end == std::string::npos)
            break;
        const std::string folder = all.substr(start, end - start);
        if (!folder.empty() && (folder == stateFolder || stateFolder.rfind(folder + '/', 0) == 0))
            folders.push_back(folder);
        start = end + 1;
    }
    return folders;
}

// Reads the journal whole, once its header says it fits this ROM: every
// number is checked before it sizes anything.
void ReadJournal(os::Handle handle, TRomFile& rom, const os::FileIdentity& identity, TFoundJournal& found)
{
    const std::int64_t size = os::IdentityOf(handle).Size;
    std::uint8_t fixed[kFixedHeader];
    if (size < static_cast<std::int64_t>(kFixedHeader) || !ReadAll(handle, 0, fixed, kFixedHeader) ||
        std::memcmp(fixed, kMagic, 8) != 0 || GetNumber(fixed + 8, 4) != kVersion)
        return;
    const std::uint64_t headerLength = GetNumber(fixed + 12, 4);
    const std::uint64_t offset = GetNumber(fixed + 40, 8);
    const std::uint64_t length = GetNumber(fixed + 48, 8);
    const std::uint64_t pathLength = GetNumber(fixed + 56, 4);
    const std::uint64_t foldersLength = GetNumber(fixed + 60, 4);
    const auto romSize = static_cast<std::uint64_t>(rom.Size());
    if (pathLength > kMaxPath || foldersLength > kMaxPath ||
        headerLength != kFixedHeader + pathLength + foldersLength || static_cast<std::uint64_t>(size) < headerLength)
        return;
    std::vector<std::uint8_t> header(static_cast<std::size_t>(headerLength));
    if (!ReadAll(handle, 0, header.data(), header.size()))
        return;
    found.created = CreatedFolders(header.data() + kFixedHeader + pathLength, static_cast<std::size_t>(foldersLength),
                                   found.path.substr(0, found.path.find_last_of('/')));
    const bool fits = GetNumber(fixed + 16, 8) == identity.Device && GetNumber(fixed + 24, 8) == identity.Inode &&
                      GetNumber(fixed + 32, 8) == romSize && length > 0 && offset <= romSize &&
                      length <= romSize - offset && static_cast<std::uint64_t>(size) == headerLength + length + 4;
    if (!fits)
        return;
    std::vector<std::uint8_t> all(static_cast<std::size_t>(size));
    if (!ReadAll(handle, 0, all.data(), all.size()) ||
        Crc(0, all.data(), all.size() - 4) != GetNumber(all.data() + all.size() - 4, 4))
        return;
    found.valid = true;
    found.offset = static_cast<std::int64_t>(offset);
    found.oldBytes.assign(all.begin() + static_cast<std::ptrdiff_t>(headerLength), all.end() - 4);
}

// Empty when there is no journal for this ROM (or no state folder at all).
std::optional<TFoundJournal> FindJournal(TRomFile& rom)
{
    const os::FileIdentity identity = rom.Identity();
    TFoundJournal found;
    try {
        found.path = JournalPath(identity);
    } catch (const ERomError&) {
        return std::nullopt; // no state folder: no run can have left a journal
    }
    const os::Handle handle = os::OpenForReading(found.path);
    if (handle == os::kNoHandle)
        return std::nullopt;
    try {
        ReadJournal(handle, rom, identity, found);
    } catch (...) {
        CloseQuietly(handle);
        throw;
    }
    os::CloseHandle(handle);
    return found;
}

// Removes the journal and the folders among created (outermost first) that
// are left empty, then puts the folder that lost a name on disk.
void RemoveJournalFile(const std::string& path, const std::vector<std::string>& created)
{
    const std::string folder = path.substr(0, path.find_last_of('/'));
    BeforeStep();
    os::RemoveFile(path);
    os::RemoveEmptyFolders(created);
    std::string changed = folder;
    for (auto it = created.rbegin(); it != created.rend() && !std::filesystem::exists(*it); ++it)
        changed = it->substr(0, it->find_last_of('/'));
    BeforeStep();
    os::SyncFolder(changed.empty() ? "/" : changed);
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
    created_ = os::CreateFolders(folder_);
    os::Handle handle = os::kNoHandle;
    bool fileCreated = false;
    try {
        const std::vector<std::uint8_t> header = Header(identity, offset, oldBytes.size(), rom.FileName(), created_);
        std::uint32_t crc = Crc(0, header.data(), header.size());
        crc = Crc(crc, oldBytes.data(), oldBytes.size());
        std::vector<std::uint8_t> trailer;
        PutNumber(trailer, crc, 4);
        handle = os::CreateExclusive(path_);
        fileCreated = true;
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
        // Nothing of the ROM has changed yet: leave nothing behind, and
        // touch nothing that was there before.
        if (handle != os::kNoHandle)
            CloseQuietly(handle);
        try {
            if (fileCreated)
                os::RemoveFile(path_);
        } catch (const ERomError&) {
        }
        os::RemoveEmptyFolders(created_);
        throw;
    }
}

void TJournal::Remove()
{
    RemoveJournalFile(path_, created_);
}

TLeftover RecoverInterruptedRun(TRomFile& rom)
{
    const std::optional<TFoundJournal> found = FindJournal(rom);
    if (!found)
        return TLeftover::None;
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
    // The journal's own folder goes too when empty, whoever created it.
    std::vector<std::string> folders = found->created;
    const std::string folder = found->path.substr(0, found->path.find_last_of('/'));
    if (folders.empty() || folders.back() != folder)
        folders.push_back(folder);
    try {
        RemoveJournalFile(found->path, folders);
    } catch (const ERomError& error) {
        if (!found->valid)
            throw;
        // The bytes reached the file: say so. Putting them back again on the
        // next run changes nothing.
        throw ERolledBack("i byte di prima di un ripuntamento interrotto sono stati rimessi al loro posto, ma " +
                          std::string(error.what()));
    }
    return found->valid ? TLeftover::Restored : TLeftover::Discarded;
}

bool InterruptedRunPending(TRomFile& rom)
{
    const std::optional<TFoundJournal> found = FindJournal(rom);
    return found && found->valid;
}

} // namespace korvath
