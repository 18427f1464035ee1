/*
 * Keeps the journal's folder and files with plain POSIX calls and tells which file an open
 * descriptor stands for. A Handle here is the descriptor itself, and the functions share no state.
 * The folder has to be made with CreateFolders before CreateExclusive can put a journal in it.
 * System failures go to FailWith with an errno value, which is copied first where a cleanup call
 * could change it.
 */
#include "JournalFs.h"

#include "Exception.h"
#include "SystemError.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvath::os {

FileIdentity IdentityOf(Handle handle)
{
    struct stat st {};
    if (::fstat(handle, &st) != 0)
        FailWith("impossibile leggere le informazioni del file", errno);
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::int64_t>(st.st_size)};
}

std::string StateFolder()
{
    // An empty or relative value counts as unset, here and for HOME, so the folder never depends
    // on the directory the program was started from.
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/')
        return std::string(state) + "/korvath";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return std::string(home) + "/.local/state/korvath";
    throw ERomError("impossibile trovare la cartella per il diario delle modifiche: HOME non è impostata");
}

std::vector<std::string> CreateFolders(const std::string& path)
{
    // The missing folders, from the innermost outwards.
    std::vector<std::string> missing;
    // With only /home/u present, /home/u/.local/state/korvath puts korvath, state and .local in
    // missing; the walk ends at the first folder that exists.
    for (std::string folder = path; !folder.empty() && folder != "/";) {
        struct stat st {};
        if (::stat(folder.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                FailWith("impossibile creare la cartella \"" + path + "\"", ENOTDIR);
            break;
        }
        if (errno != ENOENT)
            FailWith("impossibile creare la cartella \"" + path + "\"", errno);
        missing.push_back(folder);
        const std::size_t slash = folder.find_last_of('/');
        folder = slash == std::string::npos ? std::string() : folder.substr(0, slash);
    }
    std::vector<std::string> created;
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
            const int error = errno;
            RemoveEmptyFolders(created);
            FailWith("impossibile creare la cartella \"" + *it + "\"", error);
        }
        created.push_back(*it);
    }
    return created;
}

void RemoveEmptyFolders(const std::vector<std::string>& folders)
{
    // An inner folder that stays keeps its parent from being empty, so the first failure ends the
    // loop.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it)
        if (::rmdir(it->c_str()) != 0)
            return;
}

Handle CreateExclusive(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    // A name already taken is reported as busy rather than as existing.
    if (fd < 0)
        FailWith("impossibile creare il diario \"" + path + "\"", errno == EEXIST ? EBUSY : errno);
    return fd;
}

Handle OpenForReading(const std::string& path)
{
    // O_NONBLOCK keeps the open from waiting on a FIFO of that name, which the fstat check below
    // then refuses. O_NOFOLLOW makes a symlink fail with ELOOP.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT)
            return kNoHandle;
        const int error = errno;
        if (error == ELOOP)
            throw ERomError("il diario \"" + path + "\" è un collegamento simbolico: rifiutato");
        FailWith("impossibile leggere il diario \"" + path + "\"", error);
    }
    // Asked of the open descriptor, not of the path, so the file tested is the file returned.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw ERomError("il diario \"" + path + "\" non è un file normale: rifiutato");
    }
    return fd;
}

void RemoveFile(const std::string& path)
{
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        FailWith("impossibile cancellare il diario \"" + path + "\"", errno);
}

void SyncFolder(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        FailWith("impossibile aprire la cartella \"" + path + "\"", errno);
    const int result = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    if (result != 0)
        FailWith("impossibile salvare sul disco la cartella \"" + path + "\"", error);
}

} // namespace korvath::os
