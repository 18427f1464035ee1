// The crash-safe floor's steps, written plainly with the system's own calls:
// the least a rewrite that survives a power cut must do. Shared by the floor
// program (floor.cpp) and the in-process benchmarks. No checks beyond what the
// calls return: it is a yardstick, not a tool.
#pragma once

#include "PointerSlots.h"
#include "Rebuild.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace korvath::floor {

constexpr std::size_t kPiece = 256 * 1024;

#ifdef _WIN32
using File = HANDLE;
inline File OpenRom(const std::string& path)
{
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}
inline bool At(File file, std::int64_t offset)
{
    LARGE_INTEGER to{};
    to.QuadPart = offset;
    return SetFilePointerEx(file, to, nullptr, FILE_BEGIN) != 0;
}
inline bool ReadAt(File file, std::int64_t offset, void* data, std::size_t size)
{
    DWORD done = 0;
    return At(file, offset) && ReadFile(file, data, static_cast<DWORD>(size), &done, nullptr) && done == size;
}
inline bool WriteAt(File file, std::int64_t offset, const void* data, std::size_t size)
{
    DWORD done = 0;
    return At(file, offset) && WriteFile(file, data, static_cast<DWORD>(size), &done, nullptr) && done == size;
}
inline bool Journal(const std::string& folder, const std::vector<std::uint8_t>& old, std::string& path)
{
    path = folder + "\\floor.journal";
    const HANDLE journal = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    DWORD done = 0;
    const bool ok = journal != INVALID_HANDLE_VALUE &&
                    WriteFile(journal, old.data(), static_cast<DWORD>(old.size()), &done, nullptr) &&
                    FlushFileBuffers(journal);
    if (journal != INVALID_HANDLE_VALUE)
        CloseHandle(journal);
    // Windows has no call that puts a folder on disk.
    return ok;
}
inline bool Flush(File file)
{
    return FlushFileBuffers(file) != 0;
}
inline bool Unjournal(const std::string& path, const std::string&)
{
    return DeleteFileA(path.c_str()) != 0;
}
inline void Close(File file)
{
    CloseHandle(file);
}
inline bool Opened(File file)
{
    return file != INVALID_HANDLE_VALUE;
}
#else
using File = int;
inline File OpenRom(const std::string& path)
{
    return ::open(path.c_str(), O_RDWR | O_CLOEXEC);
}
inline bool ReadAt(File file, std::int64_t offset, void* data, std::size_t size)
{
    return ::pread(file, data, size, offset) == static_cast<ssize_t>(size);
}
inline bool WriteAt(File file, std::int64_t offset, const void* data, std::size_t size)
{
    return ::pwrite(file, data, size, offset) == static_cast<ssize_t>(size);
}
inline bool SyncFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool ok = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}
inline bool Journal(const std::string& folder, const std::vector<std::uint8_t>& old, std::string& path)
{
    path = folder + "/floor.journal";
    const int journal = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const bool ok = journal >= 0 && ::write(journal, old.data(), old.size()) == static_cast<ssize_t>(old.size()) &&
                    ::fsync(journal) == 0;
    if (journal >= 0)
        ::close(journal);
    return ok && SyncFolder(folder);
}
inline bool Flush(File file)
{
    return ::fsync(file) == 0;
}
inline bool Unjournal(const std::string& path, const std::string& folder)
{
    return ::unlink(path.c_str()) == 0 && SyncFolder(folder);
}
inline void Close(File file)
{
    ::close(file);
}
inline bool Opened(File file)
{
    return file >= 0;
}
#endif

inline void Put(std::uint8_t* at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The crash-safe write of a region: journal, write, flushes, journal gone.
inline int Commit(File rom, const std::string& folder, std::int64_t start, const std::vector<std::uint8_t>& old,
                  const std::vector<std::uint8_t>& now)
{
    std::string journal;
    if (!Journal(folder, old, journal) || !WriteAt(rom, start, now.data(), now.size()) || !Flush(rom) ||
        !Unjournal(journal, folder))
        return 1;
    return 0;
}

// Each string end of the dialogue's text (kText bytes at text) as its slot's
// pointer, into the pointer area at area.
inline void SlotWords(const std::uint8_t* text, std::uint8_t* area)
{
    constexpr std::size_t kText = kDialogueLast - kDialogueFirst + 1;
    int slot = 0;
    for (std::size_t i = 0; i < kText && slot < PointerSlots.Size; ++i) {
        const std::uint8_t b = text[i];
        if (b != 0x00 && b != 0x07 && b != 0x09)
            continue;
        const auto pointer = static_cast<std::uint32_t>(0x08000000 + kDialogueFirst + i + 1 + (b == 0x07));
        const TPointerSlot s = PointerSlots[slot++];
        for (std::int32_t w = 0; w < s.Count; ++w)
            Put(area + (s.Location + 4 * w - kPointerAreaFirst), pointer);
    }
}

// The dialogue's pointer area as it is (old) and as the run makes it (now),
// from one read of the text and the area.
inline bool DialogueArea(File rom, std::vector<std::uint8_t>& old, std::vector<std::uint8_t>& now)
{
    constexpr std::size_t kText = kDialogueLast - kDialogueFirst + 1;
    constexpr std::size_t kArea = kPointerAreaEnd - kPointerAreaFirst;
    std::vector<std::uint8_t> bytes(kText + kArea);
    if (!ReadAt(rom, kDialogueFirst, bytes.data(), bytes.size()))
        return false;
    old.assign(bytes.begin() + kText, bytes.end());
    now = old;
    SlotWords(bytes.data(), now.data());
    return true;
}

// The dialogue run on a ROM already open.
inline int DialogueOn(File rom, const std::string& folder)
{
    std::vector<std::uint8_t> old, now;
    if (!DialogueArea(rom, old, now))
        return 1;
    return Commit(rom, folder, kPointerAreaFirst, old, now);
}

// The image of a translation's build: the dialogue and kBuildBlocks blocks
// of 64 KiB text, each with its table in free space.
inline constexpr int kBuildBlocks = 20;
inline constexpr std::int64_t kBuildText = 0x200000, kBuildTables = 0x380000, kBuildImage = 0x400000;
inline std::int64_t BuildBlockFirst(int i)
{
    return kBuildText + 0x10000 * i;
}
inline std::int64_t BuildBlockTable(int i)
{
    return kBuildTables + 0x4000 * i;
}

// The build's floor: the dialogue's area and every block's words worked out
// from one read each, all old bytes in one journal, flushed with its folder,
// every region written, the ROM flushed, the journal gone.
inline int Build(const std::string& path, const std::string& folder)
{
    const File rom = OpenRom(path);
    if (!Opened(rom))
        return 1;
    struct Region {
        std::int64_t start;
        std::vector<std::uint8_t> old, now;
    };
    std::vector<Region> regions;
    Region dialogue{kPointerAreaFirst, {}, {}};
    if (!DialogueArea(rom, dialogue.old, dialogue.now))
        return 1;
    regions.push_back(std::move(dialogue));
    std::vector<std::uint8_t> text(0x10000);
    for (int block = 0; block < kBuildBlocks; ++block) {
        const std::int64_t first = BuildBlockFirst(block);
        if (!ReadAt(rom, first, text.data(), text.size()))
            return 1;
        Region region{BuildBlockTable(block), {}, {}};
        for (const std::uint8_t* p = text.data();
             (p = static_cast<const std::uint8_t*>(std::memchr(p, 0, text.data() + text.size() - p))) != nullptr; ++p) {
            region.now.resize(region.now.size() + 4);
            Put(region.now.data() + region.now.size() - 4,
                static_cast<std::uint32_t>(0x08000000 + first + (p - text.data()) + 1));
        }
        region.old.resize(region.now.size());
        if (!ReadAt(rom, region.start, region.old.data(), region.old.size()))
            return 1;
        regions.push_back(std::move(region));
    }
    std::vector<std::uint8_t> old;
    for (const Region& region : regions)
        old.insert(old.end(), region.old.begin(), region.old.end());
    std::string journal;
    int result = Journal(folder, old, journal) ? 0 : 1;
    for (const Region& region : regions)
        if (result == 0 && !WriteAt(rom, region.start, region.now.data(), region.now.size()))
            result = 1;
    if (result == 0 && (!Flush(rom) || !Unjournal(journal, folder)))
        result = 1;
    Close(rom);
    return result;
}

// Putting the dialogue's text back: the new text's bytes (as many as the
// text's place holds, read from a file, already encoded) and the pointer
// area worked out from them, written over the old text and area as one
// region under one journal.
inline int InsertDialogue(const std::string& path, const std::string& folder, const std::string& textPath)
{
    constexpr std::size_t kText = kDialogueLast - kDialogueFirst + 1;
    constexpr std::size_t kArea = kPointerAreaEnd - kPointerAreaFirst;
    const File text = OpenRom(textPath);
    if (!Opened(text))
        return 1;
    std::vector<std::uint8_t> now(kText + kArea);
    const bool read = ReadAt(text, 0, now.data(), kText);
    Close(text);
    const File rom = OpenRom(path);
    if (!read || !Opened(rom))
        return 1;
    std::vector<std::uint8_t> old(kText + kArea);
    int result = ReadAt(rom, kDialogueFirst, old.data(), old.size()) ? 0 : 1;
    if (result == 0) {
        std::memcpy(now.data() + kText, old.data() + kText, kArea);
        SlotWords(now.data(), now.data() + kText);
        result = Commit(rom, folder, kDialogueFirst, old, now);
    }
    Close(rom);
    return result;
}

inline int Dialogue(const std::string& path, const std::string& folder)
{
    const File rom = OpenRom(path);
    if (!Opened(rom))
        return 1;
    const int result = DialogueOn(rom, folder);
    Close(rom);
    return result;
}

inline int Range(const std::string& path, const std::string& folder, std::int64_t first, std::int64_t last,
                 std::int64_t pointers)
{
    const File rom = OpenRom(path);
    if (!Opened(rom))
        return 1;
    std::vector<std::uint8_t> now;
    std::vector<std::uint8_t> piece(kPiece);
    for (std::int64_t at = first; at <= last; at += static_cast<std::int64_t>(kPiece)) {
        const auto size = static_cast<std::size_t>(std::min<std::int64_t>(kPiece, last + 1 - at));
        if (!ReadAt(rom, at, piece.data(), size))
            return 1;
        for (const std::uint8_t* p = piece.data();
             (p = static_cast<const std::uint8_t*>(std::memchr(p, 0, piece.data() + size - p))) != nullptr; ++p) {
            now.resize(now.size() + 4);
            Put(now.data() + now.size() - 4, static_cast<std::uint32_t>(0x08000000 + at + (p - piece.data()) + 1));
        }
    }
    std::vector<std::uint8_t> old(now.size());
    const int result = ReadAt(rom, pointers, old.data(), old.size()) ? Commit(rom, folder, pointers, old, now) : 1;
    Close(rom);
    return result;
}

// A whole file into memory of its size, not cleared first, in one
// unbuffered read; its size, or -1 when it cannot be read.
inline long ReadWhole(const std::string& path, std::unique_ptr<std::uint8_t[]>& bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return -1;
    std::setvbuf(file, nullptr, _IONBF, 0);
    long size = std::fseek(file, 0, SEEK_END) == 0 ? std::ftell(file) : -1;
    std::rewind(file);
    if (size > 0) {
        bytes.reset(new std::uint8_t[static_cast<std::size_t>(size)]);
        if (std::fread(bytes.get(), 1, static_cast<std::size_t>(size), file) != static_cast<std::size_t>(size))
            size = -1;
    }
    std::fclose(file);
    return size;
}

inline int ReadBoth(const std::string& a, const std::string& b)
{
    std::unique_ptr<std::uint8_t[]> first, second;
    return ReadWhole(a, first) < 0 || ReadWhole(b, second) < 0 ? 1 : 0;
}

#ifdef _WIN32
inline int Copy(const std::string&, const std::string&)
{
    return 1; // measured on Linux only
}
#else
// The written file temp, already flushed, given the name out; its folder
// flushed. 0 when all went well.
inline int RenameFlushed(bool written, const std::string& temp, const std::string& out)
{
    const std::size_t slash = out.rfind('/');
    return written && ::rename(temp.c_str(), out.c_str()) == 0 &&
                   SyncFolder(slash == std::string::npos ? "." : out.substr(0, slash))
               ? 0
               : 1;
}

// The bytes of source written as out: a new file beside it, flushed,
// renamed, its folder flushed.
inline int Copy(const std::string& source, const std::string& out)
{
    std::unique_ptr<std::uint8_t[]> bytes;
    const long size = ReadWhole(source, bytes);
    const std::string temp = out + ".floor";
    const int fd = size < 0 ? -1 : ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return 1;
    const bool written = ::write(fd, bytes.get(), static_cast<std::size_t>(size)) == size && ::fsync(fd) == 0;
    ::close(fd);
    return RenameFlushed(written, temp, out);
}

// The floors of the patch commands that read in pieces: every file read in
// pieces of 256 KiB into one buffer that is used again, and with out, each
// piece of the first file written as out the crash-safe way (new file
// beside it, each piece written as it is read, flushed, renamed, the folder
// flushed). What making (the two images), checking (image and patch) and
// applying (image and patch, the image's bytes written) cost at the least
// when nothing is held whole.
inline int ReadInPieces(const std::vector<std::string>& paths, const std::string& out = {})
{
    constexpr std::size_t kPieceSize = 256 * 1024;
    std::unique_ptr<std::uint8_t[]> piece(new std::uint8_t[kPieceSize]);
    const std::string temp = out + ".floor";
    const int outFd = out.empty() ? -1 : ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (!out.empty() && outFd < 0)
        return 1;
    bool ok = true;
    for (std::size_t i = 0; i < paths.size() && ok; ++i) {
        const int fd = ::open(paths[i].c_str(), O_RDONLY | O_CLOEXEC);
        ok = fd >= 0;
        for (ssize_t n = 1; ok && n > 0;) {
            n = ::read(fd, piece.get(), kPieceSize);
            ok = n >= 0 && (i != 0 || outFd < 0 || ::write(outFd, piece.get(), static_cast<std::size_t>(n)) == n);
        }
        if (fd >= 0)
            ::close(fd);
    }
    if (outFd < 0)
        return ok ? 0 : 1;
    ok = ok && ::fsync(outFd) == 0;
    ::close(outFd);
    return RenameFlushed(ok, temp, out);
}
#endif

} // namespace korvath::floor
