// The crash-safe floor: the least a rewrite that survives a power cut must
// do, written plainly with the system's own calls, to measure Korvath's runs
// against as whole processes.
//
//   korvath_floor dialogue ROM STATE_FOLDER
//     opens the ROM, reads the dialogue text and the pointer area in one
//     read, works out the pointers, writes the area's old bytes to a journal
//     in the (existing) state folder, flushes it and the folder, writes the
//     area, flushes the ROM, removes the journal, flushes the folder.
//   korvath_floor range ROM STATE_FOLDER FIRST LAST POINTERS
//     the same for a range, its block read in 256 KiB pieces.
//   korvath_floor images FOLDER
//     writes dialogue.gba and range8.gba (an 8 MiB block with 200,000
//     string ends, its words at 0x900000) for the comparisons.
//
// No checks beyond what the calls return: it is a yardstick, not a tool.
#include "GameImage.h"
#include "PointerSlots.h"
#include "Rebuild.h"
#include "TestFiles.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

using namespace korvath;
using namespace korvath::test;

namespace {

constexpr std::size_t kPiece = 256 * 1024;

#ifdef _WIN32
using File = HANDLE;
File OpenRom(const std::string& path)
{
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}
bool At(File file, std::int64_t offset)
{
    LARGE_INTEGER to{};
    to.QuadPart = offset;
    return SetFilePointerEx(file, to, nullptr, FILE_BEGIN) != 0;
}
bool ReadAt(File file, std::int64_t offset, void* data, std::size_t size)
{
    DWORD done = 0;
    return At(file, offset) && ReadFile(file, data, static_cast<DWORD>(size), &done, nullptr) && done == size;
}
bool WriteAt(File file, std::int64_t offset, const void* data, std::size_t size)
{
    DWORD done = 0;
    return At(file, offset) && WriteFile(file, data, static_cast<DWORD>(size), &done, nullptr) && done == size;
}
bool Journal(const std::string& folder, const std::vector<std::uint8_t>& old, std::string& path)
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
bool Flush(File file)
{
    return FlushFileBuffers(file) != 0;
}
bool Unjournal(const std::string& path, const std::string&)
{
    return DeleteFileA(path.c_str()) != 0;
}
void Close(File file)
{
    CloseHandle(file);
}
bool Opened(File file)
{
    return file != INVALID_HANDLE_VALUE;
}
#else
using File = int;
File OpenRom(const std::string& path)
{
    return ::open(path.c_str(), O_RDWR | O_CLOEXEC);
}
bool ReadAt(File file, std::int64_t offset, void* data, std::size_t size)
{
    return ::pread(file, data, size, offset) == static_cast<ssize_t>(size);
}
bool WriteAt(File file, std::int64_t offset, const void* data, std::size_t size)
{
    return ::pwrite(file, data, size, offset) == static_cast<ssize_t>(size);
}
bool SyncFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool ok = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}
bool Journal(const std::string& folder, const std::vector<std::uint8_t>& old, std::string& path)
{
    path = folder + "/floor.journal";
    const int journal = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const bool ok = journal >= 0 && ::write(journal, old.data(), old.size()) == static_cast<ssize_t>(old.size()) &&
                    ::fsync(journal) == 0;
    if (journal >= 0)
        ::close(journal);
    return ok && SyncFolder(folder);
}
bool Flush(File file)
{
    return ::fsync(file) == 0;
}
bool Unjournal(const std::string& path, const std::string& folder)
{
    return ::unlink(path.c_str()) == 0 && SyncFolder(folder);
}
void Close(File file)
{
    ::close(file);
}
bool Opened(File file)
{
    return file >= 0;
}
#endif

void Put(std::uint8_t* at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The crash-safe write of a region: journal, write, flushes, journal gone.
int Commit(File rom, const std::string& folder, std::int64_t start, const std::vector<std::uint8_t>& old,
           const std::vector<std::uint8_t>& now)
{
    std::string journal;
    if (!Journal(folder, old, journal) || !WriteAt(rom, start, now.data(), now.size()) || !Flush(rom) ||
        !Unjournal(journal, folder))
        return 1;
    Close(rom);
    return 0;
}

int Dialogue(const std::string& path, const std::string& folder)
{
    const File rom = OpenRom(path);
    constexpr std::size_t kText = kDialogueLast - kDialogueFirst + 1;
    constexpr std::size_t kArea = kPointerAreaEnd - kPointerAreaFirst;
    std::vector<std::uint8_t> bytes(kText + kArea);
    if (!Opened(rom) || !ReadAt(rom, kDialogueFirst, bytes.data(), bytes.size()))
        return 1;
    const std::vector<std::uint8_t> old(bytes.begin() + kText, bytes.end());
    std::vector<std::uint8_t> now = old;
    int slot = 0;
    for (std::size_t i = 0; i < kText && slot < PointerSlots.Size; ++i) {
        const std::uint8_t b = bytes[i];
        if (b != 0x00 && b != 0x07 && b != 0x09)
            continue;
        const auto pointer = static_cast<std::uint32_t>(0x08000000 + kDialogueFirst + i + 1 + (b == 0x07));
        const TPointerSlot s = PointerSlots[slot++];
        for (std::int32_t w = 0; w < s.Count; ++w)
            Put(now.data() + (s.Location + 4 * w - kPointerAreaFirst), pointer);
    }
    return Commit(rom, folder, kPointerAreaFirst, old, now);
}

int Range(const std::string& path, const std::string& folder, std::int64_t first, std::int64_t last,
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
    if (!ReadAt(rom, pointers, old.data(), old.size()))
        return 1;
    return Commit(rom, folder, pointers, old, now);
}

int Images(const std::string& folder)
{
    WriteFile(folder + "/dialogue.gba", GameImage::WithTerminators(2602, 2024).bytes);
    Bytes range(0x1200000, 0x41);
    std::mt19937 random(5);
    for (std::size_t i = 0; i < 0x800000; ++i)
        range[i] = static_cast<std::uint8_t>('a' + random() % 26);
    for (int placed = 0; placed < 200000;) {
        const std::size_t at = random() % 0x800000;
        if (range[at] != 0) {
            range[at] = 0;
            ++placed;
        }
    }
    WriteFile(folder + "/range8.gba", range);
    return 0;
}

std::int64_t Hex(const char* text)
{
    return static_cast<std::int64_t>(std::strtoll(text, nullptr, 16));
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "dialogue" && argc == 4)
        return Dialogue(argv[2], argv[3]);
    if (mode == "range" && argc == 7)
        return Range(argv[2], argv[3], Hex(argv[4]), Hex(argv[5]), Hex(argv[6]));
    if (mode == "images" && argc == 3)
        return Images(argv[2]);
    std::fprintf(stderr, "uso: korvath_floor dialogue ROM CARTELLA | range ROM CARTELLA INIZIO FINE PUNTATORI | "
                         "images CARTELLA\n");
    return 2;
}
