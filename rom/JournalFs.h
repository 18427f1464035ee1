// The operating-system calls the rollback journal needs, beside the ROM file's
// own in FileHandle.h. One source file per platform implements them; the
// journal format and the recovery above them are the same everywhere.
#pragma once

#include "FileHandle.h"

#include <cstdint>
#include <string>
#include <vector>

namespace korvath::os {

// What identifies an open file whatever name reached it: a symlink or a
// second hard link to the same file gives the same identity.
struct FileIdentity {
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;
    std::int64_t Size = 0;
};

// Throws ERomError when the system cannot say.
FileIdentity IdentityOf(Handle handle);

// The per-user folder where journals are kept: $XDG_STATE_HOME/korvath when
// XDG_STATE_HOME is an absolute path, else $HOME/.local/state/korvath. Throws
// ERomError when neither can be found. Creates nothing.
std::string StateFolder();

// Creates the folder and every missing parent with mode 0700. Returns the
// folders it created, outermost first. Throws ERomError; folders created
// before the failure are removed again.
std::vector<std::string> CreateFolders(const std::string& path);

// Removes each of the folders that is empty, innermost (last) first; a folder
// that is not empty or cannot be removed is left as it is.
void RemoveEmptyFolders(const std::vector<std::string>& folders);

// Creates a new file with mode 0600, failing if anything (a file, a symlink)
// already has the name. Throws ERomError.
Handle CreateExclusive(const std::string& path);

// Opens an existing file for reading without following a symlink. Returns
// kNoHandle when nothing has the name; throws ERomError for anything else
// that stops it, a symlink or a file that is not a regular one among them.
Handle OpenForReading(const std::string& path);

// Removes a file; nothing when it does not exist. Throws ERomError.
void RemoveFile(const std::string& path);

// Puts the folder's list of names on disk, so that a file created or removed
// in it stays so after a power loss. Throws ERomError.
void SyncFolder(const std::string& path);

} // namespace korvath::os
