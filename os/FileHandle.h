// The few operating-system file calls the ROM file needs. They go to the file
// system object in use (FileSystem.h), whose default is one source file per
// platform; everything above works with these only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvath::os {

// Wide enough for a POSIX descriptor and a Windows HANDLE alike.
using Handle = std::intptr_t;
inline constexpr Handle kNoHandle = -1;

enum class Access { ReadWrite, ReadOnly };

// What identifies a file. Device and Inode (with InodeHigh, the upper half
// of a 128-bit Windows file id) are the same for every name that reaches the
// file, but two files on two drives can share them (a drive that reports no
// serial number; a new file system's first inode). Path is the file's full
// path with every link followed, as the system resolves it (empty when it
// cannot say), and Birth the time the file was made, in the system's units
// (0 when the file system does not keep it).
struct FileIdentity {
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;
    std::int64_t Size = 0;
    std::uint64_t InodeHigh = 0;
    std::int64_t Birth = 0;
    std::string Path;

    // The same device and file numbers: the same file, on one drive.
    bool SameNumbers(const FileIdentity& other) const
    {
        return Device == other.Device && Inode == other.Inode && InodeHigh == other.InodeHigh;
    }
};

// What the system says of a file or a folder, for rules above the file layer
// to judge (the state folder's, JournalFs.h). A fact the system does not
// keep has the value that passes (Windows has no owner or mode bits to look
// at).
struct TEntryFacts {
    enum class TLink {
        None,
        Symbolic, // a symbolic link (POSIX)
        Other,    // a link of another kind: a reparse point (Windows)
    };
    TLink Link = TLink::None;
    bool Folder = false;
    bool Regular = false;    // a regular file (on Windows: a file on a disk)
    bool Owned = true;       // belongs to the user who runs Korvath
    int Mode = -1;           // the permission bits; -1 where the system has none
    std::uint64_t Names = 1; // how many names (hard links) the file has
    bool Elsewhere = false;  // the system leads the name to another place than the folder (a link it does not call one)
};

// Opens an existing regular file (name in UTF-8), never creating one, so that
// no other opener can have it at the same time: exclusive for ReadWrite,
// shared with other readers for ReadOnly. A read-only file (no write
// permission bit; the read-only attribute on Windows) is refused for
// ReadWrite, whoever runs the program. Throws ERomError with the reason.
// Gives the file's identity and size as it was opened.
Handle OpenExisting(const std::string& fileName, Access access, FileIdentity& identity);

// The open file's size now. Throws ERomError.
std::int64_t SizeOf(Handle handle);

// Releases the lock and closes. Throws ERomError when the close reports an error.
void CloseHandle(Handle handle);

// One read or write call at an absolute offset; may transfer fewer bytes
// than asked. Throw ERomError on failure, its message beginning with what
// (by default the ROM's words).
std::size_t ReadAt(Handle handle, std::int64_t offset, void* buffer, std::size_t count,
                   const std::string& what = "errore di lettura del file");
std::size_t WriteAt(Handle handle, std::int64_t offset, const void* buffer, std::size_t count,
                    const std::string& what = "errore di scrittura del file");

// Makes the file this long: cut, or lengthened with bytes that read as 00.
// Throws ERomError on failure.
void SetSize(Handle handle, std::int64_t size, const std::string& what = "impossibile cambiare la lunghezza del file");

// Puts the file's data on disk. Throws ERomError on failure.
void Sync(Handle handle, const std::string& what = "impossibile salvare il file sul disco");

// The identity of the file the name leads to now, links followed; false
// when nothing has the name. Throws ERomError for other failures.
bool IdentityOf(const std::string& fileName, FileIdentity& identity);

// Creates a new, empty file for writing (and reading back) in the folder of fileName, under a
// name of its own that it gives in tempName. Throws ERomError.
Handle CreateBeside(const std::string& fileName, std::string& tempName);

// Whether name (a plain file name) is one CreateBeside gives beside a file
// named base: base, a dot, eight hex digits, ".tmp".
bool IsBesideName(const std::string& name, const std::string& base);

// Removes what a cut run left of CreateBeside's files for fileName: regular
// files of its names (IsBesideName), the user's own, that no running program
// holds (a writer holds its file while it writes: locked on POSIX, shared
// with nobody on Windows). Says how many it removed; reports no error.
int RemoveLeftovers(const std::string& fileName) noexcept;

// Gives the file tempName the name fileName, in one step, replacing what had
// it, and puts the folder's names on disk where the system can. Throws
// ERomError.
void MoveOver(const std::string& tempName, const std::string& fileName);

// Removes the name; reports nothing.
void RemoveQuietly(const std::string& fileName) noexcept;

} // namespace korvath::os
