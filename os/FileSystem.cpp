// The free functions of FileHandle.h and JournalFs.h, and TStateFolder's
// file methods: each takes its step, when it is one, goes to the file system
// in use, and words the code it fails with; TStateFolder's also judge what
// they open by the journals' rules.
#include "FileSystem.h"

#include "Exception.h"
#include "JournalFs.h"
#include "Steps.h"
#include "SystemError.h"

#include <cassert>
#include <cstdio>
#include <random>

namespace korvath::os {

namespace {

// Keeps one process-wide pointer to the object in use, handed out by reference so that a layer can
// read it and replace it. The free functions and TStateFolder's methods fetch the object afresh at
// each call, so installing or removing a layer affects the very next one. A call goes down through
// the layers to the system, and a failure comes back up as an ESystemError code, which is turned
// into an ERomError here.
TFileSystem*& Current()
{
    // Both are built on first use, so a call made during static initialisation already finds a
    // working object.
    static TSystemFileSystem system;
    static TFileSystem* current = &system;
    return current;
}

} // namespace

TFileSystem& FileSystem()
{
    return *Current();
}

// The object below is taken before the pointer moves to this layer; the other way round the layer
// would be its own below_ and forward each call to itself for ever.
TFileSystemLayer::TFileSystemLayer() : below_(FileSystem())
{
    Current() = this;
}

TFileSystemLayer::~TFileSystemLayer()
{
    // A layer must be the topmost when it goes. With A under B, removing A first would take B out
    // of use while it lives, and B would later put back a pointer to the destroyed A.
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
    // A step refused by a layer is worded exactly like a real system failure, so callers need only
    // one error path.
    if (const int error = BeforeStep(step); error != 0)
        os::FailWith(what, error);
}

} // namespace korvath

namespace korvath::os {

namespace {

std::string Joined(const std::string& folder, const std::string& name)
{
    // The root already ends in its separator: "/" and "x" give "/x", not "//x".
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// What the file layer's call gives, or ERomError("<words>: <reason>") when it
// fails; the words are made only then.
template <typename Words, typename Call> auto Worded(const Words& words, const Call& call) -> decltype(call())
{
    try {
        // This form also serves calls that return nothing. Only ESystemError is translated;
        // another exception passes through as it is.
        return call();
    } catch (const ESystemError& error) {
        FailWith(words(), error.Code());
    }
}

} // namespace

// Ends in a throw on every path, which is why functions that return a value may finish with it.
void FailWith(const std::string& what, int error)
{
    std::string reason;
    switch (error) {
    case kIsFolder:
        reason = "è una cartella, non un file";
        break;
    case kNotRegularFile:
        reason = "non è un file normale";
        break;
    case kReadOnlyFile:
        reason = "il file è di sola lettura";
        break;
    case kInvalidName:
        reason = "il nome del file non è valido";
        break;
    case kReplaced:
        reason = "al suo posto ora c'è un altro file";
        break;
    case kGone:
        reason = "non c'è più";
        break;
    default:
        reason = SystemReason(error);
    }
    throw ERomError(what + ": " + reason);
}

Handle OpenExisting(const std::string& fileName, Access access, FileIdentity& identity)
{
    if (fileName.empty())
        throw ERomError("impossibile aprire il file: nessun file scelto");
    return Worded([&] { return "impossibile aprire \"" + fileName + "\""; },
                  [&] { return FileSystem().OpenExisting(fileName, access, identity); });
}

std::int64_t SizeOf(Handle handle)
{
    return Worded([] { return std::string("impossibile leggere le informazioni del file"); },
                  [&] { return FileSystem().SizeOf(handle); });
}

void CloseHandle(Handle handle)
{
    Worded([] { return std::string("errore nella chiusura del file"); }, [&] { FileSystem().CloseHandle(handle); });
}

// The count comes back as the file system gives it: a short read is not made an error here, so the
// caller must compare it with what it asked for.
std::size_t ReadAt(Handle handle, std::int64_t offset, void* buffer, std::size_t count, const std::string& what)
{
    return Worded([&] { return what; }, [&] { return FileSystem().ReadAt(handle, offset, buffer, count); });
}

std::size_t WriteAt(Handle handle, std::int64_t offset, const void* buffer, std::size_t count, const std::string& what)
{
    return Worded([&] { return what; }, [&] { return FileSystem().WriteAt(handle, offset, buffer, count); });
}

void SetSize(Handle handle, std::int64_t size, const std::string& what)
{
    Worded([&] { return what; }, [&] { FileSystem().SetSize(handle, size); });
}

void Sync(Handle handle, const std::string& what)
{
    Worded([&] { return what; }, [&] { FileSystem().Sync(handle); });
}

bool IdentityOf(const std::string& fileName, FileIdentity& identity)
{
    return Worded([&] { return "impossibile esaminare \"" + fileName + "\""; },
                  [&] { return FileSystem().IdentityOf(fileName, identity); });
}

// No words are added, since nothing may be thrown from here.
std::int64_t ChangeTimeOf(Handle handle) noexcept
{
    return FileSystem().ChangeTimeOf(handle);
}

// The caller gets the open handle and, in tempName, the name it was created under. Only a taken
// name leads to another attempt; a different failure throws at once.
Handle CreateBeside(const std::string& fileName, std::string& tempName)
{
    // A random name, and another while one is taken.
    std::random_device seed;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[32];
        // Zero padding keeps the suffix at 13 characters: 0x1f gives ".0000001f.tmp". IsBesideName
        // recognises exactly this shape, so the two must change together.
        std::snprintf(suffix, sizeof suffix, ".%08x.tmp", static_cast<unsigned>(seed()));
        tempName = fileName + suffix;
        const Handle handle = Worded([&] { return "impossibile creare \"" + tempName + "\""; },
                                     [&] { return FileSystem().CreateNewFile(tempName); });
        if (handle != kNoHandle)
            return handle;
    }
    FailWith("impossibile creare un file accanto a \"" + fileName + "\"", kNameTaken);
}

bool IsBesideName(const std::string& name, const std::string& base)
{
    constexpr std::size_t kDigits = 8;
    const std::size_t size = base.size() + 1 + kDigits + 4;
    // The length is tested first, which keeps the later indexes in range. For a base of 5
    // characters the size is 18: the dot at 5, digits from 6 to 13, ".tmp" from 14.
    if (name.size() != size || name.compare(0, base.size(), base) != 0 || name[base.size()] != '.' ||
        name.compare(size - 4, 4, ".tmp") != 0)
        return false;
    // Lower case only, as CreateBeside writes its digits.
    for (std::size_t i = base.size() + 1; i < size - 4; ++i)
        if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f')))
            return false;
    return true;
}

void MoveOver(const std::string& tempName, const std::string& fileName)
{
    try {
        FileSystem().MoveOver(tempName, fileName);
    } catch (const ESystemError& error) {
        // The error itself says whether the file's new name or the folder failed, and the message
        // names the one concerned.
        if (!error.Folder())
            FailWith("impossibile dare al file il nome \"" + fileName + "\"", error.Code());
        const std::size_t slash = fileName.rfind('/');
        // "a.bin" gives ".", "/a.bin" gives "/", and "/d/a.bin" gives "/d".
        const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : fileName.substr(0, slash);
        FailWith("impossibile salvare sul disco la cartella \"" + folder + "\"", error.Code());
    }
}

void RemoveQuietly(const std::string& fileName) noexcept
{
    FileSystem().RemoveQuietly(fileName);
}

void WriteParts(Handle handle, std::span<const std::span<const std::uint8_t>> parts, const std::string& what)
{
    // Taken before the write, so a step that fails leaves the file untouched.
    Step(TStep::JournalWrite, what);
    Worded([&] { return what; }, [&] { FileSystem().WriteParts(handle, parts); });
}

bool MakeFolder(Handle parent, const std::string& parentPath, const std::string& name)
{
    return Worded([&] { return "impossibile creare la cartella \"" + Joined(parentPath, name) + "\""; },
                  [&] { return FileSystem().MakeFolder(parent, parentPath, name); });
}

void SyncFolder(Handle folder, const std::string& path)
{
    const std::string what = "impossibile salvare sul disco la cartella \"" + path + "\"";
    Step(TStep::FolderFlush, what);
    Worded([&] { return what; }, [&] { FileSystem().SyncFolder(folder, path); });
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
    return Worded([&] { return "impossibile leggere la cartella \"" + path_ + "\""; },
                  [&] { return FileSystem().ListFolder(folder_, path_); });
}

Handle TStateFolder::CreateNew(const std::string& name)
{
    return Worded([&] { return "impossibile creare il diario delle modifiche \"" + PathOf(name) + "\""; },
                  [&] { return FileSystem().CreateInFolder(folder_, path_, name); });
}

Handle TStateFolder::OpenJournal(const std::string& name, bool* inUse)
{
    // Cleared before anything can throw, so the caller never reads a stale answer.
    if (inUse != nullptr)
        *inUse = false;
    const std::string what = "impossibile leggere il diario delle modifiche \"" + PathOf(name) + "\"";
    const TFolderEntry entry =
        Worded([&] { return what; }, [&] { return FileSystem().OpenInFolder(folder_, path_, name); });
    if (entry.Found == TFolderEntry::TFound::Nothing)
        return kNoHandle;
    // What has the name is judged before anything else is said of it, even
    // that another Korvath holds it.
    if (entry.Facts) {
        try {
            CheckJournal(PathOf(name), *entry.Facts);
        } catch (const ERomError&) {
            // A refused file may already be open, and since the caller will get no handle for it,
            // it has to be closed here.
            if (entry.File != kNoHandle) {
                try {
                    FileSystem().CloseHandle(entry.File);
                } catch (const ESystemError&) {
                    // The refusal is what the caller is told.
                }
            }
            // The inner handler has ended by now, so this rethrows the refusal from CheckJournal
            // and not a failed close.
            throw;
        }
    }
    // The caller now owns the handle and must close it.
    if (entry.Found == TFolderEntry::TFound::File)
        return entry.File;
    if (entry.Found == TFolderEntry::TFound::InUse) {
        // A missing journal and one in use both return kNoHandle; only this flag tells them apart.
        if (inUse != nullptr)
            *inUse = true;
        return kNoHandle;
    }
    // Something that is not a file, which the rules let pass.
    FailWith(what, kNotRegularFile);
}

void TStateFolder::Remove(const std::string& name, Handle handle)
{
    const std::string what = "impossibile cancellare il diario delle modifiche \"" + PathOf(name) + "\"";
    Step(TStep::JournalRemove, what);
    Worded([&] { return what; }, [&] { FileSystem().RemoveInFolder(folder_, path_, name, handle); });
}

bool TStateFolder::Rename(const std::string& name, const std::string& newName, Handle handle)
{
    const std::string what = "impossibile mettere da parte il diario delle modifiche \"" + PathOf(name) + "\"";
    // The same step as in Remove, so a layer that stops it stops both ways of taking a journal's
    // name away.
    Step(TStep::JournalRemove, what);
    return Worded([&] { return what; },
                  [&] { return FileSystem().RenameInFolder(folder_, path_, name, newName, handle); });
}

void TStateFolder::Sync()
{
    // SyncFolder takes the FolderFlush step itself; taking it here too would count it twice.
    SyncFolder(folder_, path_);
}

} // namespace korvath::os
