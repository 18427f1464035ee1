/*
 * Reaches files through POSIX descriptors and reports failures as ERomError with an Italian
 * reason. OpenExisting checks and locks the file before its handle goes out. ReadAt and WriteAt
 * then take explicit offsets, so calls share no file position, and Sync must succeed before
 * written bytes count as being on disk.
 */
#include "FileHandle.h"

#include "Exception.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvath::os {

namespace {

std::string Reason(int error)
{
    switch (error) {
    case ENOENT:
        return "il file non esiste";
    case EACCES:
    case EPERM:
        return "permesso negato";
    case EISDIR:
        return "è una cartella, non un file";
    case EROFS:
        return "il file si trova su un disco di sola lettura";
    case EWOULDBLOCK:
        return "il file è aperto da un altro programma";
    case ENOSPC:
        return "il disco è pieno";
    case EIO:
        return "errore di lettura o scrittura sul disco";
    case ENAMETOOLONG:
        return "il nome del file è troppo lungo";
    case ENOTDIR:
        return "il percorso non è valido";
    default:
        return std::string("errore di sistema: ") + std::strerror(error);
    }
}

[[noreturn]] void Fail(const std::string& what, int error)
{
    throw ERomError(what + ": " + Reason(error));
}

int Fd(Handle handle)
{
    return static_cast<int>(handle);
}

} // namespace

Handle OpenExisting(const std::string& fileName, Access access, std::int64_t& size)
{
    const std::string what = "impossibile aprire \"" + fileName + "\"";
    if (fileName.empty())
        throw ERomError("impossibile aprire il file: nessun file scelto");
    // O_CLOEXEC closes the descriptor in programs started by exec; O_NOCTTY keeps a terminal
    // opened by name from becoming the controlling one.
    const int flags = (access == Access::ReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY;
    const int fd = ::open(fileName.c_str(), flags);
    if (fd < 0)
        Fail(what, errno);

    const auto refuse = [fd](const std::string& message) {
        ::close(fd);
        throw ERomError(message);
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Saved first, since close may overwrite errno.
        const int error = errno;
        ::close(fd);
        Fail(what, error);
    }
    if (S_ISDIR(st.st_mode))
        refuse(what + ": " + Reason(EISDIR));
    if (!S_ISREG(st.st_mode))
        refuse(what + ": non è un file normale");
    // Root can open a file for writing even when no write bit is set, so the mode decides too:
    // 0444 is refused, 0644 goes on.
    if (access == Access::ReadWrite && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        refuse(what + ": il file è di sola lettura");
    // Readers share the lock, a writer holds it alone. LOCK_NB fails at once with EWOULDBLOCK
    // instead of waiting. The lock binds only programs that also call flock.
    if (::flock(fd, (access == Access::ReadWrite ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        Fail(what, error);
    }
    size = static_cast<std::int64_t>(st.st_size);
    return fd;
}

void CloseHandle(Handle handle)
{
    // flock locks go with the open file description: closing releases them.
    if (::close(Fd(handle)) != 0 && errno != EINTR)
        Fail("errore nella chiusura del file", errno);
}

std::size_t ReadAt(Handle handle, std::int64_t offset, void* buffer, std::size_t count)
{
    for (;;) {
        // May return fewer bytes than count, and 0 at the end of the file, so a caller that needs
        // them all must loop. Only an interrupted call is repeated here.
        const ssize_t n = ::pread(Fd(handle), buffer, count, static_cast<off_t>(offset));
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            Fail("errore di lettura del file", errno);
    }
}

std::size_t WriteAt(Handle handle, std::int64_t offset, const void* buffer, std::size_t count)
{
    for (;;) {
        // A short write is returned as it is: after 300 of 512 bytes, the caller has to go on from
        // offset + 300.
        const ssize_t n = ::pwrite(Fd(handle), buffer, count, static_cast<off_t>(offset));
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            Fail("errore di scrittura del file", errno);
    }
}

void Sync(Handle handle)
{
    if (::fsync(Fd(handle)) != 0)
        Fail("impossibile salvare il file sul disco", errno);
}

} // namespace korvath::os
