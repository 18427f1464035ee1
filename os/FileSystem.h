// The file and folder primitives that FileHandle.h and JournalFs.h offer, as
// one object that can be replaced. The system's own calls are the default
// (FileHandle_posix.cpp and JournalFs_posix.cpp, or their _win twins); the
// free functions and TStateFolder's methods go to whichever object is in use
// now. Tests put a layer over it that watches, fails or records some calls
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
#include <span>
#include <string>
#include <vector>

namespace korvath::os {

class TStateFolder;

// Every primitive, with the contract of the function of the same name in
// FileHandle.h or JournalFs.h, except that a failure is reported as an
// ESystemError with the system's code, never with words: the free functions
// and TStateFolder's methods add those. The folder's methods take the folder.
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

    // Folders. MakeFolder creates name (mode 0700 on POSIX) in the folder
    // that parent has open (on Windows: at parentPath; parent is unused);
    // false when something already has the name. SyncFolder puts a folder's
    // names on disk where the system can (Windows cannot: nothing happens).
    virtual bool MakeFolder(Handle parent, const std::string& parentPath, const std::string& name) = 0;
    virtual void SyncFolder(Handle folder, const std::string& path) = 0;

    // The state folder's files (TStateFolder's methods of the same names).
    virtual std::vector<std::string> Names(const TStateFolder& folder) = 0;
    virtual Handle CreateNew(const TStateFolder& folder, const std::string& name) = 0;
    virtual Handle OpenJournal(const TStateFolder& folder, const std::string& name, bool* inUse) = 0;
    virtual void Remove(const TStateFolder& folder, const std::string& name, Handle handle) = 0;
    virtual bool Rename(const TStateFolder& folder, const std::string& name, const std::string& newName,
                        Handle handle) = 0;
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
    std::vector<std::string> Names(const TStateFolder& folder) override;
    Handle CreateNew(const TStateFolder& folder, const std::string& name) override;
    Handle OpenJournal(const TStateFolder& folder, const std::string& name, bool* inUse) override;
    void Remove(const TStateFolder& folder, const std::string& name, Handle handle) override;
    bool Rename(const TStateFolder& folder, const std::string& name, const std::string& newName,
                Handle handle) override;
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
    std::vector<std::string> Names(const TStateFolder& folder) override { return below_.Names(folder); }
    Handle CreateNew(const TStateFolder& folder, const std::string& name) override
    {
        return below_.CreateNew(folder, name);
    }
    Handle OpenJournal(const TStateFolder& folder, const std::string& name, bool* inUse) override
    {
        return below_.OpenJournal(folder, name, inUse);
    }
    void Remove(const TStateFolder& folder, const std::string& name, Handle handle) override
    {
        below_.Remove(folder, name, handle);
    }
    bool Rename(const TStateFolder& folder, const std::string& name, const std::string& newName, Handle handle) override
    {
        return below_.Rename(folder, name, newName, handle);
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
