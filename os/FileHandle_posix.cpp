#include "FileHandle.h"

#include "Exception.h"
#include "FileSystem.h"
#include "PosixCalls.h"
#include "ScanMemory.h"
#include "SystemError.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace korvath::os {

#if defined(__SANITIZE_ADDRESS__)
#define KORVATH_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVATH_ASAN 1
#endif
#endif

std::uint8_t* ScanMemory(std::size_t size)
{
#if KORVATH_ASAN
    // Of exactly the size asked for, on the heap, where a read past its end is caught.
    thread_local std::unique_ptr<std::uint8_t[]> memory;
    thread_local std::size_t held = 0;
    if (held != size) {
        memory = std::make_unique<std::uint8_t[]>(size);
        held = size;
    }
    return memory.get();
#else
    // Whole huge pages of 2 MiB where the system gives them (one fault, and
    // one entry of the address cache, for the whole window), else pages made
    // present at once. Never unmapped, not even as the thread ends: the
    // system takes it back with the process, at no cost, where unmapping it
    // would cost as much as it saved. Korvath scans on one thread only.
    constexpr std::size_t kHuge = 2u << 20;
    thread_local std::uint8_t* data = nullptr;
    thread_local std::size_t held = 0;
    if (held < size) {
        const std::size_t length = (size + kHuge - 1) / kHuge * kHuge;
        void* const mapped = mmap(nullptr, length + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            throw std::bad_alloc();
        // Only the aligned part is kept; the rest, never touched, costs nothing to give back.
        auto* const raw = static_cast<std::uint8_t*>(mapped);
        const std::size_t head = (kHuge - reinterpret_cast<std::uintptr_t>(raw) % kHuge) % kHuge;
        if (head != 0)
            munmap(raw, head);
        munmap(raw + head + length, kHuge - head);
#ifdef MADV_HUGEPAGE
        madvise(raw + head, length, MADV_HUGEPAGE); // a wish: a system without huge pages ignores or refuses it
#endif
#ifdef MADV_POPULATE_WRITE
        // The pages the window uses (all of a huge page), present now; Linux
        // before 5.14 refuses, and the reads fault them in instead.
        madvise(raw + head, size, MADV_POPULATE_WRITE);
#endif
        if (data != nullptr)
            munmap(data, held);
        data = raw + head;
        held = length;
    }
    return data;
#endif
}

std::string SystemReason(int error)
{
    switch (error) {
    case ENOENT:
        return "il file non esiste";
    case EACCES:
        return "permesso negato";
    case EPERM:
        return "operazione non permessa";
    case EISDIR:
        return "è una cartella, non un file";
    case EROFS:
        return "il file si trova su un disco di sola lettura";
    case EWOULDBLOCK:
        return "il file è aperto da un altro programma";
    case ENOSPC:
        return "il disco è pieno";
    case EDQUOT:
        return "lo spazio concesso su questo disco è finito";
    case EIO:
        return "errore di lettura o scrittura sul disco";
    case ENAMETOOLONG:
        return "il nome del file è troppo lungo";
    case ENOTDIR:
        return "una parte del percorso non è una cartella";
    case ELOOP:
        return "troppi collegamenti simbolici nel percorso (forse un ciclo)";
    case ETXTBSY:
        return "il file è in uso da un programma in esecuzione";
    case EBUSY:
        return "il file o il disco è occupato";
    case EMFILE:
    case ENFILE:
        return "troppi file aperti";
    case EFBIG:
    case EOVERFLOW:
        return "il file è troppo grande";
    case ENXIO:
    case ENODEV:
        return "il dispositivo non esiste";
    case ENOMEM:
        return "memoria insufficiente";
    case EINTR:
        return "operazione interrotta";
    default:
        return std::string("errore di sistema: ") + std::strerror(error);
    }
}

TPosixCalls& PosixCalls()
{
    static TPosixCalls calls{
        [](int fd) { return ::fcntl(fd, F_GETFL); },
        [](int fd, int flags) { return ::fcntl(fd, F_SETFL, flags); },
        [](int fd, unsigned mode) { return ::fchmod(fd, static_cast<mode_t>(mode)); },
    };
    return calls;
}

const int kNameTaken = EEXIST;

namespace {

// A whole-file POSIX record lock, on the open file description where the
// system has such locks, so that it conflicts with every other holder,
// including another descriptor of this same process.
bool LockRecords(int fd, bool exclusive, int& error)
{
    struct flock lock {};
    lock.l_type = static_cast<short>(exclusive ? F_WRLCK : F_RDLCK);
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
#ifdef F_OFD_SETLK
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0)
        return true;
    error = errno;
    if (error == EAGAIN || error == EACCES) {
        // Where flock is itself carried out as a record lock (NFS), the
        // conflicting lock may be our own flock: only another holder counts.
        struct flock holder = lock;
        if (::fcntl(fd, F_OFD_GETLK, &holder) == 0 && holder.l_type != F_UNLCK && holder.l_pid == ::getpid())
            return true;
    }
    if (error != EINVAL)
        return error == ENOLCK;
#endif
    if (::fcntl(fd, F_SETLK, &lock) == 0)
        return true;
    error = errno;
    // A file system without record locks: flock alone guards the file.
    return error == ENOLCK;
}

int Fd(Handle handle)
{
    return static_cast<int>(handle);
}

// The time the file was made, where the file system keeps it; 0 otherwise.
// dirFd and name as statx takes them.
std::int64_t BirthOf(int dirFd, const char* name, int flags)
{
#ifdef STATX_BTIME
    struct statx st {};
    if (::statx(dirFd, name, flags, STATX_BTIME, &st) == 0 && (st.stx_mask & STATX_BTIME) != 0)
        return static_cast<std::int64_t>(st.stx_btime.tv_sec) * 1000000000 + st.stx_btime.tv_nsec;
#else
    (void)dirFd;
    (void)name;
    (void)flags;
#endif
    return 0;
}

// The full path, links followed, that the name leads to; empty when the
// system cannot say.
std::string FullPath(const std::string& fileName)
{
    std::string path;
    if (char* resolved = ::realpath(fileName.c_str(), nullptr)) {
        path = resolved;
        std::free(resolved);
    }
    return path;
}

// The full path of the file that fd has open: the name it was opened by
// may lead elsewhere by now.
std::string FullPathOf(int fd, const std::string& fileName)
{
#ifdef __linux__
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[PATH_MAX + 1];
    const ssize_t n = ::readlink(link, path, PATH_MAX);
    if (n > 0 && path[0] == '/') {
        std::string result(path, static_cast<std::size_t>(n));
        // A file whose name was removed while open.
        if (result.size() < 10 || result.compare(result.size() - 10, 10, " (deleted)") != 0)
            return result;
        return {};
    }
#endif
    return FullPath(fileName);
}

FileIdentity IdentityFrom(const struct stat& st)
{
    FileIdentity identity;
    identity.Device = static_cast<std::uint64_t>(st.st_dev);
    identity.Inode = static_cast<std::uint64_t>(st.st_ino);
    identity.Size = static_cast<std::int64_t>(st.st_size);
    return identity;
}

} // namespace

Handle TSystemFileSystem::OpenExisting(const std::string& fileName, Access access, FileIdentity& identity)
{
    // Nothing that is not a regular file is opened at all: opening a FIFO or
    // a device can block or have effects of its own.
    struct stat st {};
    if (::stat(fileName.c_str(), &st) != 0)
        throw ESystemError(errno);
    if (S_ISDIR(st.st_mode))
        throw ESystemError(kIsFolder);
    if (!S_ISREG(st.st_mode))
        throw ESystemError(kNotRegularFile);
    const int flags = (access == Access::ReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    const int fd = ::open(fileName.c_str(), flags);
    if (fd < 0)
        throw ESystemError(errno);

    const auto fail = [fd](int error) {
        ::close(fd);
        throw ESystemError(error);
    };
    // The name may have changed hands between the two looks: check what was opened.
    if (::fstat(fd, &st) != 0)
        fail(errno);
    if (S_ISDIR(st.st_mode))
        fail(kIsFolder);
    if (!S_ISREG(st.st_mode))
        fail(kNotRegularFile);
    // Reads and writes wait again; the other status flags stay as they are.
    // A failed look at them must not turn others on (-1 has every bit set).
    const int status = PosixCalls().GetStatusFlags(fd);
    if (status == -1 || PosixCalls().SetStatusFlags(fd, status & ~O_NONBLOCK) != 0)
        fail(errno);
    if (access == Access::ReadWrite && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        fail(kReadOnlyFile);
    // Both kinds of lock: flock keeps out programs that use flock, the record
    // lock those that use fcntl or lockf.
    const bool exclusive = access == Access::ReadWrite;
    if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0)
        fail(errno);
    int lockError = 0;
    if (!LockRecords(fd, exclusive, lockError))
        fail(lockError == EACCES || lockError == EAGAIN ? EWOULDBLOCK : lockError);
    identity = IdentityFrom(st);
    identity.Birth = BirthOf(fd, "", AT_EMPTY_PATH);
    identity.Path = FullPathOf(fd, fileName);
    return fd;
}

std::int64_t TSystemFileSystem::SizeOf(Handle handle)
{
    struct stat st {};
    if (::fstat(Fd(handle), &st) != 0)
        throw ESystemError(errno);
    return static_cast<std::int64_t>(st.st_size);
}

void TSystemFileSystem::CloseHandle(Handle handle)
{
    // flock locks go with the open file description: closing releases them.
    if (::close(Fd(handle)) != 0 && errno != EINTR)
        throw ESystemError(errno);
}

std::size_t TSystemFileSystem::ReadAt(Handle handle, std::int64_t offset, void* buffer, std::size_t count)
{
    for (;;) {
        const ssize_t n = ::pread(Fd(handle), buffer, count, static_cast<off_t>(offset));
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            throw ESystemError(errno);
    }
}

std::size_t TSystemFileSystem::WriteAt(Handle handle, std::int64_t offset, const void* buffer, std::size_t count)
{
    for (;;) {
        const ssize_t n = ::pwrite(Fd(handle), buffer, count, static_cast<off_t>(offset));
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            throw ESystemError(errno);
    }
}

void TSystemFileSystem::SetSize(Handle handle, std::int64_t size)
{
    while (::ftruncate(Fd(handle), static_cast<off_t>(size)) != 0)
        if (errno != EINTR)
            throw ESystemError(errno);
}

void TSystemFileSystem::Sync(Handle handle)
{
    if (::fsync(Fd(handle)) != 0)
        throw ESystemError(errno);
}

bool TSystemFileSystem::IdentityOf(const std::string& fileName, FileIdentity& identity)
{
    struct stat st {};
    if (::stat(fileName.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return false;
        throw ESystemError(errno);
    }
    identity = IdentityFrom(st);
    identity.Birth = BirthOf(AT_FDCWD, fileName.c_str(), 0);
    identity.Path = FullPath(fileName);
    return true;
}

Handle TSystemFileSystem::CreateNewFile(const std::string& fileName)
{
    const int fd = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0) {
        // Held while it is written, so that no later run takes it for a
        // cut run's leftover (RemoveLeftovers); a file system without
        // locks leaves it unheld.
        (void)::flock(fd, LOCK_EX | LOCK_NB);
        return fd;
    }
    if (errno != EEXIST)
        throw ESystemError(errno);
    return kNoHandle;
}

void TSystemFileSystem::MoveOver(const std::string& tempName, const std::string& fileName)
{
    if (::rename(tempName.c_str(), fileName.c_str()) != 0)
        throw ESystemError(errno);
    const std::size_t slash = fileName.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : fileName.substr(0, slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw ESystemError(errno, true);
    int error = ::fsync(fd) != 0 ? errno : 0;
    // Some file systems cannot flush a folder, and say so: nothing to do there.
    if (error == EINVAL || error == ENOTSUP)
        error = 0;
    if (::close(fd) != 0 && error == 0 && errno != EINTR)
        error = errno;
    if (error != 0)
        throw ESystemError(error, true);
}

void TSystemFileSystem::RemoveQuietly(const std::string& fileName) noexcept
{
    ::unlink(fileName.c_str());
}

int RemoveLeftovers(const std::string& fileName) noexcept
{
    const std::size_t slash = fileName.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : fileName.substr(0, slash);
    const std::string base = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return 0;
    DIR* dir = ::fdopendir(dirFd);
    if (dir == nullptr) {
        ::close(dirFd);
        return 0;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir))
        if (IsBesideName(entry->d_name, base))
            names.emplace_back(entry->d_name);
    int removed = 0;
    for (const std::string& name : names) {
        const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0)
            continue;
        struct stat opened {
        }, named{};
        // The name must still lead to the file taken, a regular one of the
        // user's, which nobody holds.
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstatat(dirFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == opened.st_dev && named.st_ino == opened.st_ino && ::unlinkat(dirFd, name.c_str(), 0) == 0)
            ++removed;
        ::close(fd);
    }
    ::closedir(dir);
    return removed;
}

} // namespace korvath::os
