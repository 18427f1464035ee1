// The file and folder primitives under FileHandle.h and JournalFs.h, as one
// object that can be replaced. The system's own calls are the default
// (FileHandle_posix.cpp and JournalFs_posix.cpp, or their _win twins); the
// free functions and TStateFolder's methods go to whichever object is in use
// now, and keep above it what is not the system's: the words, the journals'
// rules. Tests put a layer over it that watches, fails or records some calls
// and hands the rest down unchanged.
//
// It is also told of the named steps of a run (Steps.h), which the callers
// and the free functions take before the call reaches it: the system's own
// goes on, a test's layer may stop the run there or make the step fail. It
// is the one place where tests change what the system does.
#pragma once

#include "FileHandle.h"
#include "Steps.h"
#include "SystemError.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvath::os {

// What TFileSystem::OpenInFolder found under a name.
struct TFolderEntry {
    enum class TFound {
        File,     // opened: File holds it
        Nothing,  // nothing has the name
        InUse,    // another process holds the file as its own (see CreateInFolder)
        NotAFile, // something the call does not open as a file: a link (POSIX), a folder (Windows)
    };
    TFound Found = TFound::Nothing;
    Handle File = kNoHandle;
    // What the system says of what has the name; nothing where it cannot
    // say without opening it (a file in use, on Windows).
    std::optional<TEntryFacts> Facts;
};

// Every primitive, with the contract of the function of the same name in
// FileHandle.h or JournalFs.h where there is one, except that a failure is
// reported as an ESystemError with the system's code, never with words: the
// free functions and TStateFolder's methods add those.
class TFileSystem {
public:
    virtual ~TFileSystem() = default;

    // Before a step of a run (Steps.h): 0 to go on, or a system error code
    // that the step fails with, as if the system had returned it.
    virtual int BeforeStep(TStep step) = 0;

    // Files.
    virtual Handle OpenExisting(const std::string& fileName, Access access, FileIdentity& identity) = 0;
    virtual std::int64_t SizeOf(Handle handle) = 0;
    virtual void CloseHandle(Handle handle) = 0;
    virtual std::size_t ReadAt(Handle handle, std::int64_t offset, void* buffer, std::size_t count) = 0;
    virtual std::size_t WriteAt(Handle handle, std::int64_t offset, const void* buffer, std::size_t count) = 0;
    // Makes the file size bytes long, cutting it or adding zeros at its end.
    virtual void SetSize(Handle handle, std::int64_t size) = 0;
    virtual void Sync(Handle handle) = 0;
    virtual bool IdentityOf(const std::string& fileName, FileIdentity& identity) = 0;
    virtual std::int64_t ChangeTimeOf(Handle handle) noexcept = 0;
    // Creates a new, empty file for writing under the name, never replacing
    // anything: kNoHandle when something already has the name.
    virtual Handle CreateNewFile(const std::string& fileName) = 0;
    virtual void MoveOver(const std::string& tempName, const std::string& fileName) = 0;
    virtual void RemoveQuietly(const std::string& fileName) noexcept = 0;
    virtual void WriteParts(Handle handle, std::span<const std::span<const std::uint8_t>> parts) = 0;

    // Folders, each given as the handle of the open folder and its path
    // (POSIX works through the handle, Windows through the path); names in
    // them are plain file names, never paths.
    //
    // MakeFolder creates name (mode 0700 on POSIX) in parent; false when
    // something already has the name. SyncFolder puts a folder's names on
    // disk where the system can (Windows cannot: nothing happens).
    virtual bool MakeFolder(Handle parent, const std::string& parentPath, const std::string& name) = 0;
    virtual void SyncFolder(Handle folder, const std::string& path) = 0;
    // The names in the folder (on Windows: of its files, those UTF-8 can write).
    virtual std::vector<std::string> ListFolder(Handle folder, const std::string& path) = 0;
    // Creates a new file for reading and writing, the user's alone (mode
    // 0600 on POSIX), failing if anything, a link included, has the name.
    // Until it is closed the file is this process's own: locked (POSIX) or
    // shared with nobody (Windows).
    virtual Handle CreateInFolder(Handle folder, const std::string& path, const std::string& name) = 0;
    // Opens an existing file for reading (and, on Windows, for removing or
    // renaming it through the handle), never following a link; the file is
    // then this process's own, as CreateInFolder's are, unless another
    // process holds it so (InUse).
    virtual TFolderEntry OpenInFolder(Handle folder, const std::string& path, const std::string& name) = 0;
    // Removes name if it still is the file that file has open (on Windows:
    // that file, through its handle, once it is closed). Nothing when the
    // name is gone; kReplaced when another file has it.
    virtual void RemoveInFolder(Handle folder, const std::string& path, const std::string& name, Handle file) = 0;
    // Gives the file open as file, which has name, the name newName in the
    // same folder, never replacing anything: false when newName is taken.
    // kGone when name is gone, kReplaced when another file has it (POSIX;
    // Windows renames the file through its handle).
    virtual bool RenameInFolder(Handle folder, const std::string& path, const std::string& name,
                                const std::string& newName, Handle file) = 0;
};

// The system's own calls.
class TSystemFileSystem final : public TFileSystem {
public:
    int BeforeStep(TStep) override { return 0; }
    Handle OpenExisting(const std::string& fileName, Access access, FileIdentity& identity) override;
    std::int64_t SizeOf(Handle handle) override;
    void CloseHandle(Handle handle) override;
    std::size_t ReadAt(Handle handle, std::int64_t offset, void* buffer, std::size_t count) override;
    std::size_t WriteAt(Handle handle, std::int64_t offset, const void* buffer, std::size_t count) override;
    void SetSize(Handle handle, std::int64_t size) override;
    void Sync(Handle handle) override;
    bool IdentityOf(const std::string& fileName, FileIdentity& identity) override;
    std::int64_t ChangeTimeOf(Handle handle) noexcept override;
    Handle CreateNewFile(const std::string& fileName) override;
    void MoveOver(const std::string& tempName, const std::string& fileName) override;
    void RemoveQuietly(const std::string& fileName) noexcept override;
    void WriteParts(Handle handle, std::span<const std::span<const std::uint8_t>> parts) override;
    bool MakeFolder(Handle parent, const std::string& parentPath, const std::string& name) override;
    void SyncFolder(Handle folder, const std::string& path) override;
    std::vector<std::string> ListFolder(Handle folder, const std::string& path) override;
    Handle CreateInFolder(Handle folder, const std::string& path, const std::string& name) override;
    TFolderEntry OpenInFolder(Handle folder, const std::string& path, const std::string& name) override;
    void RemoveInFolder(Handle folder, const std::string& path, const std::string& name, Handle file) override;
    bool RenameInFolder(Handle folder, const std::string& path, const std::string& name, const std::string& newName,
                        Handle file) override;
};

// The object in use now: the system's own unless a layer is installed.
TFileSystem& FileSystem();

// A layer over the object in use, installed for its lifetime: what a
// subclass does not override goes to the object below unchanged. Layers go
// in the reverse order they came; one thread at a time.
class TFileSystemLayer : public TFileSystem {
public:
    TFileSystemLayer();
    ~TFileSystemLayer() override;
    TFileSystemLayer(const TFileSystemLayer&) = delete;
    TFileSystemLayer& operator=(const TFileSystemLayer&) = delete;

    TFileSystem& Below() const { return below_; }

    int BeforeStep(TStep step) override { return below_.BeforeStep(step); }

    Handle OpenExisting(const std::string& fileName, Access access, FileIdentity& identity) override
    {
        return below_.OpenExisting(fileName, access, identity);
    }
    std::int64_t SizeOf(Handle handle) override { return below_.SizeOf(handle); }
    void CloseHandle(Handle handle) override { below_.CloseHandle(handle); }
    std::size_t ReadAt(Handle handle, std::int64_t offset, void* buffer, std::size_t count) override
    {
        return below_.ReadAt(handle, offset, buffer, count);
    }
    std::size_t WriteAt(Handle handle, std::int64_t offset, const void* buffer, std::size_t count) override
    {
        return below_.WriteAt(handle, offset, buffer, count);
    }
    void SetSize(Handle handle, std::int64_t size) override { below_.SetSize(handle, size); }
    void Sync(Handle handle) override { below_.Sync(handle); }
    bool IdentityOf(const std::string& fileName, FileIdentity& identity) override
    {
        return below_.IdentityOf(fileName, identity);
    }
    std::int64_t ChangeTimeOf(Handle handle) noexcept override { return below_.ChangeTimeOf(handle); }
    Handle CreateNewFile(const std::string& fileName) override { return below_.CreateNewFile(fileName); }
    void MoveOver(const std::string& tempName, const std::string& fileName) override
    {
        below_.MoveOver(tempName, fileName);
    }
    void RemoveQuietly(const std::string& fileName) noexcept override { below_.RemoveQuietly(fileName); }
    void WriteParts(Handle handle, std::span<const std::span<const std::uint8_t>> parts) override
    {
        below_.WriteParts(handle, parts);
    }
    bool MakeFolder(Handle parent, const std::string& parentPath, const std::string& name) override
    {
        return below_.MakeFolder(parent, parentPath, name);
    }
    void SyncFolder(Handle folder, const std::string& path) override { below_.SyncFolder(folder, path); }
    std::vector<std::string> ListFolder(Handle folder, const std::string& path) override
    {
        return below_.ListFolder(folder, path);
    }
    Handle CreateInFolder(Handle folder, const std::string& path, const std::string& name) override
    {
        return below_.CreateInFolder(folder, path, name);
    }
    TFolderEntry OpenInFolder(Handle folder, const std::string& path, const std::string& name) override
    {
        return below_.OpenInFolder(folder, path, name);
    }
    void RemoveInFolder(Handle folder, const std::string& path, const std::string& name, Handle file) override
    {
        below_.RemoveInFolder(folder, path, name, file);
    }
    bool RenameInFolder(Handle folder, const std::string& path, const std::string& name, const std::string& newName,
                        Handle file) override
    {
        return below_.RenameInFolder(folder, path, name, newName, file);
    }

private:
    TFileSystem& below_;
};

// Makes the file size bytes long (see TFileSystem::SetSize). Throws ERomError
// beginning with what.
void SetSize(Handle handle, std::int64_t size, const std::string& what);

// Creates the folder name in parent (see TFileSystem::MakeFolder). Throws
// ERomError.
bool MakeFolder(Handle parent, const std::string& parentPath, const std::string& name);

// Puts a folder's names on disk, as the step TStep::FolderFlush. Throws
// ERomError.
void SyncFolder(Handle folder, const std::string& path);

} // namespace korvath::os
