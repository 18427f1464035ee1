// The free functions of FileHandle.h and JournalFs.h, and TStateFolder's
// file methods: each takes its step, when it is one, and goes to the file
// system in use.
#include "FileSystem.h"

#include "JournalFs.h"
#include "Steps.h"
#include "SystemError.h"

#include <cassert>
#include <cstdio>
#include <random>

namespace korvath::os {

namespace {

TFileSystem*& Current()
{
    static TSystemFileSystem system;
    static TFileSystem* current = &system;
    return current;
}

} // namespace

TFileSystem& FileSystem()
{
    return *Current();
}

TFileSystemLayer::TFileSystemLayer() : below_(FileSystem())
{
    Current() = this;
}

TFileSystemLayer::~TFileSystemLayer()
{
    assert(Current() == this);
    Current() = &below_;
}

} // namespace korvath::os

namespace korvath {

int BeforeStep(TStep step)
{
    return os::FileSystem().BeforeStep(step);
}

void Step(TStep step, const std::string& what)
{
    if (const int error = BeforeStep(step); error != 0)
        os::FailWith(what, error);
}

} // namespace korvath

namespace korvath::os {

Handle OpenExisting(const std::string& fileName, Access access, FileIdentity& identity)
{
    return FileSystem().OpenExisting(fileName, access, identity);
}

std::int64_t SizeOf(Handle handle)
{
    return FileSystem().SizeOf(handle);
}

void CloseHandle(Handle handle)
{
    FileSystem().CloseHandle(handle);
}

std::size_t ReadAt(Handle handle, std::int64_t offset, void* buffer, std::size_t count, const std::string& what)
{
    return FileSystem().ReadAt(handle, offset, buffer, count, what);
}

std::size_t WriteAt(Handle handle, std::int64_t offset, const void* buffer, std::size_t count, const std::string& what)
{
    return FileSystem().WriteAt(handle, offset, buffer, count, what);
}

void SetSize(Handle handle, std::int64_t size, const std::string& what)
{
    FileSystem().SetSize(handle, size, what);
}

void Sync(Handle handle, const std::string& what)
{
    FileSystem().Sync(handle, what);
}

bool IdentityOf(const std::string& fileName, FileIdentity& identity)
{
    return FileSystem().IdentityOf(fileName, identity);
}

std::int64_t ChangeTimeOf(Handle handle) noexcept
{
    return FileSystem().ChangeTimeOf(handle);
}

Handle CreateBeside(const std::string& fileName, std::string& tempName)
{
    // A random name, and another while one is taken.
    std::random_device seed;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".%08x.tmp", static_cast<unsigned>(seed()));
        tempName = fileName + suffix;
        if (const Handle handle = FileSystem().CreateNewFile(tempName); handle != kNoHandle)
            return handle;
    }
    FailWith("impossibile creare un file accanto a \"" + fileName + "\"", kNameTaken);
}

void MoveOver(const std::string& tempName, const std::string& fileName)
{
    FileSystem().MoveOver(tempName, fileName);
}

void RemoveQuietly(const std::string& fileName) noexcept
{
    FileSystem().RemoveQuietly(fileName);
}

void WriteParts(Handle handle, std::span<const std::span<const std::uint8_t>> parts, const std::string& what)
{
    Step(TStep::JournalWrite, what);
    FileSystem().WriteParts(handle, parts, what);
}

void SyncFolder(Handle folder, const std::string& path)
{
    Step(TStep::FolderFlush, "impossibile salvare sul disco la cartella \"" + path + "\"");
    FileSystem().SyncFolder(folder, path);
}

std::unique_ptr<TStateFolder> TStateFolder::OpenExisting(const TStatePlace& place)
{
    return Open(place, false);
}

std::unique_ptr<TStateFolder> TStateFolder::OpenOrCreate(const TStatePlace& place)
{
    return Open(place, true);
}

std::vector<std::string> TStateFolder::Names() const
{
    return FileSystem().Names(*this);
}

Handle TStateFolder::CreateNew(const std::string& name)
{
    return FileSystem().CreateNew(*this, name);
}

Handle TStateFolder::OpenJournal(const std::string& name, bool* inUse)
{
    return FileSystem().OpenJournal(*this, name, inUse);
}

void TStateFolder::Remove(const std::string& name, Handle handle)
{
    Step(TStep::JournalRemove, "impossibile cancellare il diario delle modifiche \"" + PathOf(name) + "\"");
    FileSystem().Remove(*this, name, handle);
}

bool TStateFolder::Rename(const std::string& name, const std::string& newName, Handle handle)
{
    Step(TStep::JournalRemove, "impossibile mettere da parte il diario delle modifiche \"" + PathOf(name) + "\"");
    return FileSystem().Rename(*this, name, newName, handle);
}

void TStateFolder::Sync()
{
    SyncFolder(folder_, path_);
}

} // namespace korvath::os
