#include "JournalFs.h"

#include "Exception.h"
#include "SystemError.h"
#include "WideText.h"

#include <windows.h>

#include <cstdlib>

namespace korvath::os {

namespace {

HANDLE Native(Handle handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

std::wstring Wide(const std::string& path)
{
    return Utf8ToWide(path);
}

bool IsDriveRoot(const std::string& folder)
{
    return folder.size() <= 3 && folder.size() >= 2 && folder[1] == ':';
}

} // namespace

FileIdentity IdentityOf(Handle handle)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(Native(handle), &info))
        FailWith("impossibile leggere le informazioni del file", static_cast<int>(GetLastError()));
    // The volume's serial number and the file's index on it: the same for
    // every name (hard link) of the file.
    return {info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow,
            static_cast<std::int64_t>((std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow)};
}

std::string StateFolder()
{
    // %LOCALAPPDATA%\Korvath, written with '/' (which Windows takes as well)
    // so that the journal code can split paths the same way everywhere.
    const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
    if (local == nullptr || local[0] == L'\0')
        throw ERomError("impossibile trovare la cartella per il diario delle modifiche: LOCALAPPDATA non è impostata");
    std::string folder = WideToUtf8(local);
    for (char& c : folder)
        if (c == '\\')
            c = '/';
    while (folder.size() > 3 && folder.back() == '/')
        folder.pop_back();
    return folder + "/Korvath";
}

std::vector<std::string> CreateFolders(const std::string& path)
{
    const std::string what = "impossibile creare la cartella \"" + path + "\"";
    // The missing folders, from the innermost outwards.
    std::vector<std::string> missing;
    for (std::string folder = path; !folder.empty() && !IsDriveRoot(folder);) {
        const DWORD attributes = GetFileAttributesW(Wide(folder).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
                FailWith(what, ERROR_DIRECTORY);
            break;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            FailWith(what, static_cast<int>(error));
        missing.push_back(folder);
        const std::size_t slash = folder.find_last_of('/');
        folder = slash == std::string::npos ? std::string() : folder.substr(0, slash);
    }
    std::vector<std::string> created;
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // The new folder inherits the permissions of the user's own
        // application data folder, which only that user can read.
        if (!CreateDirectoryW(Wide(*it).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            const DWORD error = GetLastError();
            RemoveEmptyFolders(created);
            FailWith("impossibile creare la cartella \"" + *it + "\"", static_cast<int>(error));
        }
        created.push_back(*it);
    }
    return created;
}

void RemoveEmptyFolders(const std::vector<std::string>& folders)
{
    for (auto it = folders.rbegin(); it != folders.rend(); ++it)
        if (!RemoveDirectoryW(Wide(*it).c_str()))
            return;
}

Handle CreateExclusive(const std::string& path)
{
    const HANDLE handle = CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        FailWith("impossibile creare il diario \"" + path + "\"", static_cast<int>(GetLastError()));
    return reinterpret_cast<Handle>(handle);
}

Handle OpenForReading(const std::string& path)
{
    const std::wstring name = Wide(path);
    // A symbolic link or junction is opened as itself, never followed.
    const HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return kNoHandle;
        const DWORD attributes = GetFileAttributesW(name.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            throw ERomError("il diario \"" + path + "\" non è un file normale: rifiutato");
        FailWith("impossibile leggere il diario \"" + path + "\"", static_cast<int>(error));
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(handle, &info);
    const bool disk = GetFileType(handle) == FILE_TYPE_DISK;
    if (known && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        ::CloseHandle(handle);
        throw ERomError("il diario \"" + path + "\" è un collegamento simbolico: rifiutato");
    }
    if (!known || !disk || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        ::CloseHandle(handle);
        throw ERomError("il diario \"" + path + "\" non è un file normale: rifiutato");
    }
    return reinterpret_cast<Handle>(handle);
}

void RemoveFile(const std::string& path)
{
    const std::wstring name = Wide(path);
    // Windows cannot put a folder's names on disk (see SyncFolder): if a power
    // loss undid the removal, the journal would come back whole and the next
    // run would put its old bytes back over a finished run. So it is first
    // emptied and flushed: a journal that comes back is an empty one, which
    // recovery discards without touching the ROM.
    const HANDLE handle = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        const bool emptied = SetEndOfFile(handle) && FlushFileBuffers(handle);
        const DWORD error = GetLastError();
        ::CloseHandle(handle);
        if (!emptied)
            FailWith("impossibile cancellare il diario \"" + path + "\"", static_cast<int>(error));
    }
    if (!DeleteFileW(name.c_str())) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            FailWith("impossibile cancellare il diario \"" + path + "\"", static_cast<int>(error));
    }
}

void SyncFolder(const std::string&)
{
    // Windows has no call that puts a folder's list of names on disk. A new
    // journal's name is recorded in the file system's own metadata log, which
    // FlushFileBuffers on the journal (done before this) commits with its data;
    // a removal is made safe by emptying the journal first (see RemoveFile).
}

} // namespace korvath::os
