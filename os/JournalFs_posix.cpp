#include "JournalFs.h"

#include "Exception.h"
#include "FileSystem.h"
#include "PosixCalls.h"
#include "SystemError.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace korvath::os {

namespace {

// Closes a descriptor when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd& operator=(int fd)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
        return *this;
    }
    int Get() const { return fd_; }
    int Release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

std::string Joined(const std::string& folder, const std::string& name)
{
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// The code is read before the path is copied, which may change errno.
[[noreturn]] void FolderFailed(EFolderError::TDoing doing, const std::string& path, int code)
{
    throw EFolderError{doing, path, code};
}

// The facts of a name that is a symbolic link.
TEntryFacts SymbolicLink()
{
    TEntryFacts facts;
    facts.Link = TEntryFacts::TLink::Symbolic;
    return facts;
}

// Enters name inside the open folder parent (at path), creating it when
// create is set and it is missing. A folder that exists is followed when
// follow is set; one made here never is. Returns -1 when it is missing and
// not to be made.
int Enter(int parent, const std::string& parentPath, const std::string& name, bool create, bool follow)
{
    const std::string path = Joined(parentPath, name);
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    int fd = ::openat(parent, name.c_str(), flags | (follow ? 0 : O_NOFOLLOW));
    if (fd >= 0)
        return fd;
    if (errno == ELOOP || (errno == ENOTDIR && !follow)) {
        struct stat st {};
        if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            CheckStateFolder(path, SymbolicLink());
    }
    if (errno != ENOENT)
        FolderFailed(EFolderError::TDoing::Open, path, errno);
    if (!create)
        return -1;
    // Made by someone else meanwhile: as if it had been there.
    if (!MakeFolder(parent, parentPath, name))
        return Enter(parent, parentPath, name, false, follow);
    SyncFolder(parent, parentPath);
    fd = ::openat(parent, name.c_str(), flags | O_NOFOLLOW);
    if (fd < 0)
        FolderFailed(EFolderError::TDoing::Open, path, errno);
    // Whatever the umask, the new folder is the user's alone.
    if (PosixCalls().ChangeMode(fd, kPrivateFolderMode) != 0) {
        const int error = errno;
        ::close(fd);
        FolderFailed(EFolderError::TDoing::MakePrivate, path, error);
    }
    return fd;
}

// What the rules of the state folder look at.
TEntryFacts FactsOf(const struct stat& st)
{
    TEntryFacts facts;
    facts.Link = S_ISLNK(st.st_mode) ? TEntryFacts::TLink::Symbolic : TEntryFacts::TLink::None;
    facts.Folder = S_ISDIR(st.st_mode);
    facts.Regular = S_ISREG(st.st_mode);
    facts.Owned = st.st_uid == ::geteuid();
    facts.Mode = static_cast<int>(st.st_mode & 07777);
    facts.Names = static_cast<std::uint64_t>(st.st_nlink);
    return facts;
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

std::vector<TStateConvention> StateConventions()
{
    return {{"XDG_STATE_HOME", {}, true, true}, {"HOME", {".local", "state"}, false, true}};
}

const char* const kStateFolderName = "korvath";

std::optional<std::string> Environment(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

std::string NormalFolderPath(const std::string& path)
{
    // "." and ".." as written, so that none of them makes a folder that is
    // not on the way.
    std::string normal = std::filesystem::path(path).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/')
        normal.pop_back();
    return normal;
}

std::unique_ptr<TStateFolder> TStateFolder::OpenOnSystem(const TStatePlace& place, bool create)
{
    Fd fd(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.Get() < 0)
        FolderFailed(EFolderError::TDoing::Open, "/", errno);
    std::string path = "/";
    std::vector<std::string> names;
    for (const auto& part : std::filesystem::path(place.Base).relative_path())
        if (!part.empty())
            names.push_back(part.string());
    const std::size_t baseParts = names.size();
    names.insert(names.end(), place.Own.begin(), place.Own.end());
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Only the last folder, the journals' own, is never followed.
        const int next = Enter(fd.Get(), path, names[i], create, i + 1 < names.size());
        if (next < 0)
            return nullptr;
        fd = next;
        path = Joined(path, names[i]);
    }
    (void)baseParts;
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0)
        FolderFailed(EFolderError::TDoing::Open, path, errno);
    CheckStateFolder(path, FactsOf(st));
    return std::unique_ptr<TStateFolder>(new TStateFolder(fd.Release(), path));
}

TStateFolder::~TStateFolder()
{
    if (folder_ != kNoHandle)
        ::close(static_cast<int>(folder_));
}

bool TSystemFileSystem::MakeFolder(Handle parent, const std::string&, const std::string& name)
{
    if (::mkdirat(static_cast<int>(parent), name.c_str(), kPrivateFolderMode) == 0)
        return true;
    if (errno != EEXIST)
        throw ESystemError(errno);
    return false;
}

void TSystemFileSystem::SyncFolder(Handle folder, const std::string&)
{
    if (::fsync(static_cast<int>(folder)) != 0)
        throw ESystemError(errno);
}

std::vector<std::string> TSystemFileSystem::ListFolder(Handle folder, const std::string&)
{
    const int fd = ::openat(static_cast<int>(folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw ESystemError(errno);
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        const int error = errno;
        ::close(fd);
        throw ESystemError(error);
    }
    std::vector<std::string> names;
    // readdir says the end and a failure alike, with errno only for the failure.
    int error = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            error = errno;
            break;
        }
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    if (::closedir(dir) != 0 && error == 0 && errno != EINTR)
        error = errno;
    if (error != 0)
        throw ESystemError(error);
    return names;
}

Handle TSystemFileSystem::CreateInFolder(Handle folder, const std::string&, const std::string& name)
{
    const int dir = static_cast<int>(folder);
    Fd fd(::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, kPrivateFileMode));
    if (fd.Get() < 0)
        throw ESystemError(errno == EEXIST ? EBUSY : errno);
    // Whatever the umask: the mode that the journals' rules ask for.
    if (::fchmod(fd.Get(), kPrivateFileMode) != 0 || ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::unlinkat(dir, name.c_str(), 0); // best effort: the error above is the one to tell
        throw ESystemError(error);
    }
    return fd.Release();
}

TFolderEntry TSystemFileSystem::OpenInFolder(Handle folder, const std::string&, const std::string& name)
{
    TFolderEntry entry;
    Fd fd(::openat(static_cast<int>(folder), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.Get() < 0) {
        if (errno == ENOENT)
            return entry;
        if (errno != ELOOP)
            throw ESystemError(errno);
        entry.Found = TFolderEntry::TFound::NotAFile;
        entry.Facts = SymbolicLink();
        return entry;
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0)
        throw ESystemError(errno);
    entry.Facts = FactsOf(st);
    // A process that made or opened the file as its own holds it locked
    // until it closes it.
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK)
            throw ESystemError(errno);
        entry.Found = TFolderEntry::TFound::InUse;
        return entry;
    }
    entry.Found = TFolderEntry::TFound::File;
    entry.File = fd.Release();
    return entry;
}

namespace {

// Whether name in the folder is still the file that handle has open.
bool StillThere(int folder, const std::string& name, Handle handle)
{
    struct stat open {};
    struct stat named {};
    if (::fstat(static_cast<int>(handle), &open) != 0)
        throw ESystemError(errno);
    if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return false;
        throw ESystemError(errno);
    }
    if (!SameFile(open, named))
        throw ESystemError(kReplaced);
    return true;
}

} // namespace

void TSystemFileSystem::RemoveInFolder(Handle folder, const std::string&, const std::string& name, Handle file)
{
    const int fd = static_cast<int>(folder);
    if (!StillThere(fd, name, file))
        return;
    if (::unlinkat(fd, name.c_str(), 0) != 0 && errno != ENOENT)
        throw ESystemError(errno);
}

bool TSystemFileSystem::RenameInFolder(Handle in, const std::string&, const std::string& name,
                                       const std::string& newName, Handle file)
{
    const int folder = static_cast<int>(in);
    if (!StillThere(folder, name, file))
        throw ESystemError(kGone);
    if (::renameat2(folder, name.c_str(), folder, newName.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        throw ESystemError(errno);
    // A file system that cannot rename without replacing: a second name,
    // then the first one goes.
    if (::linkat(folder, name.c_str(), folder, newName.c_str(), 0) != 0) {
        if (errno == EEXIST)
            return false;
        throw ESystemError(errno);
    }
    if (::unlinkat(folder, name.c_str(), 0) != 0)
        throw ESystemError(errno);
    return true;
}

void TSystemFileSystem::WriteParts(Handle handle, std::span<const std::span<const std::uint8_t>> parts)
{
    std::vector<iovec> pending;
    for (const auto& part : parts)
        if (!part.empty())
            pending.push_back({const_cast<std::uint8_t*>(part.data()), part.size()});
    off_t offset = 0;
    std::size_t first = 0;
    while (first < pending.size()) {
        const int count = static_cast<int>(std::min<std::size_t>(pending.size() - first, IOV_MAX));
        const ssize_t n = ::pwritev(static_cast<int>(handle), pending.data() + first, count, offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw ESystemError(errno);
        }
        if (n == 0)
            throw ESystemError(EIO);
        offset += n;
        // Skip what was written, in whole parts and then in part of one.
        auto left = static_cast<std::size_t>(n);
        while (first < pending.size() && left >= pending[first].iov_len) {
            left -= pending[first].iov_len;
            ++first;
        }
        if (left > 0) {
            pending[first].iov_base = static_cast<std::uint8_t*>(pending[first].iov_base) + left;
            pending[first].iov_len -= left;
        }
    }
}

std::int64_t TSystemFileSystem::ChangeTimeOf(Handle handle) noexcept
{
    struct stat st {};
    if (::fstat(static_cast<int>(handle), &st) != 0)
        return 0;
    return static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
}

} // namespace korvath::os
