// The state folder, where the rollback journals are, and what else the
// journal needs beside the ROM file's calls in FileHandle.h. Where the folder
// is and how it is entered are each system's (JournalFs_posix.cpp,
// JournalFs_win.cpp); its files go through the file system object in use
// (FileSystem.h) as plain folder calls, and the rules they must meet are the
// same everywhere (JournalFs.cpp, and TStateFolder's methods in
// FileSystem.cpp), as are the journal format and the recovery above them.
#pragma once

#include "FileHandle.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvath::os {

// The path as the system writes it, for the user's eyes and the system's
// calls alike: on Windows, where the folder's path is kept with '/' to be
// split the same way everywhere, every '/' becomes a backslash.
inline std::string WithNativeSeparators(std::string path)
{
#ifdef _WIN32
    for (char& c : path)
        if (c == '/')
            c = '\\';
#endif
    return path;
}

// Where, by the system's convention, a user's programs keep their state:
// the environment variables to look at in turn, each naming a folder (the
// user's layout, followed as it is) below which the parts lead. A variable
// that may be left out is used only when it holds an absolute path; the
// last must be set. POSIX: XDG_STATE_HOME, else HOME/.local/state;
// Windows: LOCALAPPDATA.
struct TStateConvention {
    const char* Variable;
    std::vector<std::string> Below;
    bool MayBeLeftOut; // else it must be set
    bool MustBeAbsolute;
};
std::vector<TStateConvention> StateConventions();
// The name of a program's own folder there: "korvath", or "Korvath" where
// names are capitalised (Windows).
extern const char* const kStateFolderName;

// The environment variable's value in UTF-8; nothing when it is not set.
std::optional<std::string> Environment(const char* name);

// A folder's path as the state folder's code keeps it: '/' between the
// names on every system, no '/' at its end; on POSIX "." and ".." taken as
// written, so that none of them makes a folder that is not on the way.
std::string NormalFolderPath(const std::string& path);

// Where the state folder is: Base, a folder that is the user's own layout
// and is followed wherever it leads, and Own, the folders below it that
// Korvath makes (mode 0700 on POSIX).
struct TStatePlace {
    std::string Base;
    std::vector<std::string> Own;
};

// The state folder's rules, the same on every system: throw ERomError, in
// the user's words, when the facts show that the folder at path is not the
// user's own (a link, not a folder, another user's, writable by others), or
// that the journal at path is not one that Korvath may read (a link, not a
// regular file, another user's, with other permissions than 0600, with more
// than one name).
void CheckStateFolder(const std::string& path, const TEntryFacts& facts);
void CheckJournal(const std::string& path, const TEntryFacts& facts);

// The permissions of the folders made for the state folder and of the
// journals, on POSIX: the user's alone.
inline constexpr unsigned kPrivateFolderMode = 0700;
inline constexpr unsigned kPrivateFileMode = 0600;

// How the system failed while opening or making the state folder's folders:
// doing what, at which folder, with which system error code. The system
// files throw it, TStateFolder words it.
struct EFolderError {
    enum class TDoing { Open, Create, MakePrivate };
    TDoing Doing;
    std::string Path;
    int Code;
};

// The user's own folder for journals at place, opened and checked against
// CheckStateFolder; the folders made on the way are entered without
// following a link, and made private to the user (mode 0700 on POSIX). Where the
// place is, and what is done when it cannot be named, is the caller's
// (safety/StateFolder.h).
//
// Names inside it are plain file names, never paths.
class TStateFolder {
public:
    // Opens the folder; nullptr when it does not exist.
    // Throws ERomError for a folder that is not the user's own.
    static std::unique_ptr<TStateFolder> OpenExisting(const TStatePlace& place);
    // Opens the folder, creating it and its missing parents first, each new
    // folder put on disk in its parent. Throws ERomError.
    static std::unique_ptr<TStateFolder> OpenOrCreate(const TStatePlace& place);

    ~TStateFolder();
    TStateFolder(const TStateFolder&) = delete;
    TStateFolder& operator=(const TStateFolder&) = delete;

    const std::string& Path() const { return path_; }
    std::string PathOf(const std::string& name) const { return WithNativeSeparators(path_ + "/" + name); }

    // The names of the files in the folder.
    std::vector<std::string> Names() const;

    // Creates a new file for reading and writing (mode 0600), failing if
    // anything, a link included, already has the name. The file is locked for
    // this process (see OpenJournal) until closed. Throws ERomError.
    Handle CreateNew(const std::string& name);

    // Opens a journal for reading, never following a link. kNoHandle when
    // nothing has the name, or when another running Korvath has the file
    // open as its own journal (inUse then says so). Throws ERomError for a
    // name that CheckJournal refuses.
    Handle OpenJournal(const std::string& name, bool* inUse = nullptr);

    // Removes the name, which handle has open, if it still is that file.
    // Throws ERomError.
    void Remove(const std::string& name, Handle handle);

    // Gives the file that handle has open under name a new name in this
    // folder, never replacing anything. Throws ERomError; false when newName
    // is taken.
    bool Rename(const std::string& name, const std::string& newName, Handle handle);

    // Puts the folder's list of names on disk, so that a file created,
    // renamed or removed in it stays so after a power loss. Throws ERomError.
    void Sync();

private:
    TStateFolder(Handle folder, std::string path) : folder_(folder), path_(std::move(path)) {}
    // Open, and the system's part of it, which throws EFolderError.
    static std::unique_ptr<TStateFolder> Open(const TStatePlace& place, bool create);
    static std::unique_ptr<TStateFolder> OpenOnSystem(const TStatePlace& place, bool create);

    Handle folder_ = kNoHandle;
    std::string path_;
};

// When the open file's contents or its information (length, links, mode)
// last changed, to the finest step the system keeps: nanoseconds since 1970
// on POSIX (the inode's change time), 100-nanosecond steps since 1601 on
// Windows (FILE_BASIC_INFO's ChangeTime). Nobody can set it to a chosen
// value, and every write moves it, so a copy of the file made elsewhere does
// not share it. 0 when the system does not say; reports no error.
std::int64_t ChangeTimeOf(Handle handle) noexcept;

// Writes the parts one after another from offset 0 of a new file, as one
// write where the system allows it. Throws ERomError beginning with what.
void WriteParts(Handle handle, std::span<const std::span<const std::uint8_t>> parts, const std::string& what);

} // namespace korvath::os
