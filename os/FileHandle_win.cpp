#include "FileHandle.h"

#include "Exception.h"
#include "FileSystem.h"
#include "ScanMemory.h"
#include "SystemError.h"
#include "WideText.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>

namespace korvath::os {

std::uint8_t* ScanMemory(std::size_t size)
{
    thread_local std::unique_ptr<std::uint8_t[]> memory;
    thread_local std::size_t held = 0;
    if (held < size) {
        memory = std::make_unique<std::uint8_t[]>(size);
        held = size;
    }
    return memory.get();
}

namespace {

HANDLE Native(Handle handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

std::string SystemText(DWORD error)
{
    wchar_t* text = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring wide(text != nullptr ? text : L"", length);
    LocalFree(text);
    while (!wide.empty() &&
           (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L' ' || wide.back() == L'.'))
        wide.pop_back();
    std::string result = "errore di sistema " + std::to_string(error);
    if (!wide.empty()) {
        try {
            result += ": " + WideToUtf8(wide);
        } catch (const ERomError&) {
        }
    }
    return result;
}

} // namespace

std::string SystemReason(int code)
{
    const auto error = static_cast<DWORD>(code);
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
        return "il file non esiste";
    case ERROR_PATH_NOT_FOUND:
        return "la cartella indicata non esiste";
    case ERROR_ACCESS_DENIED:
        return "permesso negato";
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return "il file è aperto da un altro programma";
    case ERROR_BUSY:
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return "il file o il disco è occupato";
    case ERROR_TOO_MANY_OPEN_FILES:
        return "troppi file aperti";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return "memoria insufficiente";
    case ERROR_WRITE_PROTECT:
        return "il file si trova su un disco di sola lettura";
    case ERROR_FILENAME_EXCED_RANGE:
        return "il nome del file è troppo lungo";
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
        return "il percorso non è valido";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return "il disco è pieno";
    case ERROR_NOT_READY:
        return "il disco non è pronto";
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_NETNAME_DELETED:
        return "la cartella di rete non è raggiungibile";
    case ERROR_CRC:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_IO_DEVICE:
        return "errore di lettura o scrittura sul disco";
    default:
        return SystemText(error);
    }
}

const int kNameTaken = ERROR_FILE_EXISTS;

namespace {

[[noreturn]] void Fail(DWORD error)
{
    throw ESystemError(static_cast<int>(error));
}

// Names longer than the classic MAX_PATH limit go through the "\\?\" form of
// their full path, which has no such limit.
std::wstring LongPathForm(const std::wstring& name)
{
    if (name.size() < MAX_PATH || name.rfind(L"\\\\?\\", 0) == 0)
        return name;
    const DWORD size = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    if (size == 0)
        return name;
    std::wstring full(size, L'\0');
    const DWORD length = GetFullPathNameW(name.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size)
        return name;
    full.resize(length);
    if (full.rfind(L"\\\\", 0) == 0)
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// The name as the system's wide calls take it; a name that is not UTF-8
// cannot be given to the system.
std::wstring SystemName(const std::string& fileName)
{
    try {
        return LongPathForm(Utf8ToWide(fileName));
    } catch (const ERomError&) {
        throw ESystemError(kInvalidName);
    }
}

// What identifies the open file: the volume's serial number and the file's
// index on it (the same for every hard link), the 128-bit id where the
// system gives one, and its full path, links followed. Not the creation
// time: not every system that runs Windows programs keeps it (Wine gives
// the time of the last write).
FileIdentity IdentityOfHandle(HANDLE handle, const BY_HANDLE_FILE_INFORMATION& info, std::int64_t size)
{
    FileIdentity identity;
    identity.Device = info.dwVolumeSerialNumber;
    identity.Inode = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    identity.Size = size;
    // FILE_ID_INFO (Windows 8 and later; FileIdInfo in the headers of those):
    // asked by number so that the program still starts on Windows 7.
    struct {
        ULONGLONG VolumeSerialNumber;
        BYTE FileId[16];
    } id{};
    constexpr auto kFileIdInfo = static_cast<FILE_INFO_BY_HANDLE_CLASS>(18);
    if (GetFileInformationByHandleEx(handle, kFileIdInfo, &id, sizeof id)) {
        std::uint64_t low = 0;
        std::uint64_t high = 0;
        for (int i = 7; i >= 0; --i) {
            low = low << 8 | id.FileId[i];
            high = high << 8 | id.FileId[i + 8];
        }
        if (low != 0 || high != 0) {
            identity.Device = id.VolumeSerialNumber;
            identity.Inode = low;
            identity.InodeHigh = high;
        }
    }
    std::wstring path(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        const DWORD length = GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0)
            break;
        if (length < path.size()) {
            path.resize(length);
            if (path.rfind(L"\\\\?\\UNC\\", 0) == 0)
                path = L"\\\\" + path.substr(8);
            else if (path.rfind(L"\\\\?\\", 0) == 0)
                path = path.substr(4);
            try {
                identity.Path = WideToUtf8(path);
            } catch (const ERomError&) {
            }
            break;
        }
        path.assign(length, L'\0');
    }
    return identity;
}

DWORD Chunk(std::size_t count)
{
    return static_cast<DWORD>(std::min<std::size_t>(count, std::numeric_limits<DWORD>::max() / 2));
}

bool MoveTo(Handle handle, std::int64_t offset)
{
    LARGE_INTEGER to{};
    to.QuadPart = offset;
    return SetFilePointerEx(Native(handle), to, nullptr, FILE_BEGIN) != 0;
}

} // namespace

Handle TSystemFileSystem::OpenExisting(const std::string& fileName, Access access, FileIdentity& identity)
{
    const std::wstring name = SystemName(fileName);

    // A run shares the file with nobody; a check lets others read, not write.
    const bool write = access == Access::ReadWrite;
    const HANDLE handle =
        CreateFileW(name.c_str(), write ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ, write ? 0 : FILE_SHARE_READ,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // Windows says "access denied" for a folder and for a read-only file
        // opened for writing: say which.
        if (error == ERROR_ACCESS_DENIED) {
            const DWORD attributes = GetFileAttributesW(name.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
                throw ESystemError(kIsFolder);
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0 && write)
                throw ESystemError(kReadOnlyFile);
        }
        Fail(error);
    }

    const auto refuse = [handle](int code) {
        ::CloseHandle(handle);
        throw ESystemError(code);
    };
    if (GetFileType(handle) != FILE_TYPE_DISK)
        refuse(kNotRegularFile);
    BY_HANDLE_FILE_INFORMATION info{};
    LARGE_INTEGER length{};
    if (!GetFileInformationByHandle(handle, &info) || !GetFileSizeEx(handle, &length)) {
        const DWORD error = GetLastError();
        ::CloseHandle(handle);
        Fail(error);
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        refuse(kIsFolder);
    // Windows refuses to open a read-only file for writing, but not every
    // system that runs Windows programs does: check the attribute ourselves.
    if (write && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0)
        refuse(kReadOnlyFile);
    // A lock on the whole file as well as the share mode: a second guard on
    // Windows, and the one that programs of other systems see where their
    // locks and these meet (Wine carries it out as a POSIX record lock).
    OVERLAPPED whole{};
    if (!LockFileEx(handle, (write ? LOCKFILE_EXCLUSIVE_LOCK : 0) | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                    &whole)) {
        const DWORD error = GetLastError();
        // A file system that keeps no locks: the share mode alone guards it.
        if (error != ERROR_NOT_SUPPORTED && error != ERROR_INVALID_FUNCTION) {
            ::CloseHandle(handle);
            Fail(error == ERROR_IO_PENDING ? ERROR_LOCK_VIOLATION : error);
        }
    }
    identity = IdentityOfHandle(handle, info, length.QuadPart);
    return reinterpret_cast<Handle>(handle);
}

std::int64_t TSystemFileSystem::SizeOf(Handle handle)
{
    LARGE_INTEGER length{};
    if (!GetFileSizeEx(Native(handle), &length)) {
        Fail(GetLastError());
    }
    return length.QuadPart;
}

void TSystemFileSystem::CloseHandle(Handle handle)
{
    // Windows frees a closed handle's locks only in its own time: at once here.
    // Its result is left alone on purpose: a handle that holds no lock (a
    // file made beside another, a journal, a file system without locks)
    // fails here, with ERROR_NOT_LOCKED on Windows and ERROR_LOCK_VIOLATION
    // under Wine, and closing the handle frees any lock anyway.
    OVERLAPPED whole{};
    UnlockFileEx(Native(handle), 0, MAXDWORD, MAXDWORD, &whole);
    if (!::CloseHandle(Native(handle))) {
        Fail(GetLastError());
    }
}

std::size_t TSystemFileSystem::ReadAt(Handle handle, std::int64_t offset, void* buffer, std::size_t count)
{
    // The position first, then a plain read: on the handles Korvath opens
    // (synchronous, used by one thread) the same as a read at an offset, and
    // much cheaper under Wine.
    DWORD done = 0;
    if (!MoveTo(handle, offset) || !ReadFile(Native(handle), buffer, Chunk(count), &done, nullptr)) {
        const DWORD error = GetLastError();
        if (error == ERROR_HANDLE_EOF)
            return 0;
        Fail(error);
    }
    return done;
}

std::size_t TSystemFileSystem::WriteAt(Handle handle, std::int64_t offset, const void* buffer, std::size_t count)
{
    DWORD done = 0;
    if (!MoveTo(handle, offset) || !WriteFile(Native(handle), buffer, Chunk(count), &done, nullptr))
        Fail(GetLastError());
    return done;
}

void TSystemFileSystem::SetSize(Handle handle, std::int64_t size)
{
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = size;
    if (!SetFileInformationByHandle(Native(handle), FileEndOfFileInfo, &end, sizeof end))
        Fail(GetLastError());
}

void TSystemFileSystem::Sync(Handle handle)
{
    if (!FlushFileBuffers(Native(handle)))
        Fail(GetLastError());
}

bool TSystemFileSystem::IdentityOf(const std::string& fileName, FileIdentity& identity)
{
    const std::wstring name = SystemName(fileName);
    // No access asked: only the file's information, whoever has it open.
    const HANDLE handle = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // A missing folder on the way: no file has the name either.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return false;
        Fail(error);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(handle, &info) != 0;
    const DWORD error = GetLastError();
    if (known)
        identity = IdentityOfHandle(
            handle, info, static_cast<std::int64_t>((std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow));
    ::CloseHandle(handle);
    if (!known)
        Fail(error);
    return true;
}

Handle TSystemFileSystem::CreateNewFile(const std::string& fileName)
{
    const std::wstring name = SystemName(fileName);
    const HANDLE handle =
        CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE)
        return reinterpret_cast<Handle>(handle);
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
        Fail(error);
    return kNoHandle;
}

void TSystemFileSystem::MoveOver(const std::string& tempName, const std::string& fileName)
{
    const std::wstring from = SystemName(tempName);
    const std::wstring to = SystemName(fileName);
    // Windows has no call that puts a folder on disk; the move is written
    // through before it returns.
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        Fail(GetLastError());
}

void TSystemFileSystem::RemoveQuietly(const std::string& fileName) noexcept
{
    try {
        DeleteFileW(LongPathForm(Utf8ToWide(fileName)).c_str());
    } catch (...) {
    }
}

std::wstring Utf8ToWide(const std::string& text)
{
    if (text.empty())
        return {};
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw ERomError("testo troppo lungo");
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (length <= 0)
        throw ERomError("il testo non è UTF-8 valido");
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), length) != length)
        throw ERomError("il testo non è UTF-8 valido");
    return wide;
}

std::string WideToUtf8(const std::wstring& text)
{
    if (text.empty())
        return {};
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw ERomError("testo troppo lungo");
    const int size = static_cast<int>(text.size());
    const int length =
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        throw ERomError("il testo non è UTF-16 valido");
    std::string utf8(static_cast<std::size_t>(length), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), size, utf8.data(), length, nullptr, nullptr) !=
        length)
        throw ERomError("il testo non è UTF-16 valido");
    return utf8;
}

int RemoveLeftovers(const std::string& fileName) noexcept
{
    try {
        const std::size_t slash = fileName.find_last_of("/\\");
        const std::string folder = slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
        const std::string base = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
        WIN32_FIND_DATAW found;
        const HANDLE find = FindFirstFileW(SystemName(fileName + ".*.tmp").c_str(), &found);
        if (find == INVALID_HANDLE_VALUE)
            return 0;
        int removed = 0;
        do {
            constexpr DWORD kNotAFile =
                FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY;
            const std::string name = WideToUtf8(found.cFileName);
            // A writer shares its file with nobody: the removal fails while it writes.
            if ((found.dwFileAttributes & kNotAFile) == 0 && IsBesideName(name, base) &&
                DeleteFileW(SystemName(folder + name).c_str()))
                ++removed;
        } while (FindNextFileW(find, &found));
        FindClose(find);
        return removed;
    } catch (...) {
        return 0;
    }
}

} // namespace korvath::os
