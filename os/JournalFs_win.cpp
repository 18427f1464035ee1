#include "JournalFs.h"

#include "Exception.h"
#include "FileSystem.h"
#include "SystemError.h"
#include "WideText.h"

#include <windows.h>

#include <cstdlib>
#include <vector>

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

// Closes a handle when it goes out of scope.
class Owned {
public:
    explicit Owned(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
    ~Owned()
    {
        if (handle_ != INVALID_HANDLE_VALUE)
            ::CloseHandle(handle_);
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    HANDLE Get() const { return handle_; }
    HANDLE Release()
    {
        const HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return handle;
    }

private:
    HANDLE handle_;
};

// Where the system says an open file or folder really is, every link on the
// way followed; empty when it cannot say.
std::wstring FinalPath(HANDLE handle)
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0)
            return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(length + 1);
    }
}

bool SamePath(const std::wstring& a, const std::wstring& b)
{
    return !a.empty() && CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// What the rules of the state folder look at, of what handle has open; the
// system leads it elsewhere when it is not at expected.
TEntryFacts FactsOf(HANDLE handle, DWORD attributes, DWORD names, const std::wstring& expected)
{
    TEntryFacts facts;
    facts.Link =
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? TEntryFacts::TLink::Other : TEntryFacts::TLink::None;
    facts.Folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    facts.Regular = !facts.Folder && GetFileType(handle) == FILE_TYPE_DISK;
    facts.Names = names;
    facts.Elsewhere = !SamePath(FinalPath(handle), expected);
    return facts;
}

// Opens a folder as itself, never through a link at its own name.
HANDLE OpenFolder(const std::string& path, bool followLink)
{
    return CreateFileW(Wide(path).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
}

bool Missing(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Creates the folder and its missing parents, each new one as a step.
void CreateFolders(const std::string& path)
{
    std::vector<std::string> missing;
    for (std::string folder = path; !folder.empty() && !IsDriveRoot(folder);) {
        const DWORD attributes = GetFileAttributesW(Wide(folder).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
                throw EFolderError{EFolderError::TDoing::Create, path, static_cast<int>(ERROR_DIRECTORY)};
            break;
        }
        const DWORD error = GetLastError();
        if (!Missing(error))
            throw EFolderError{EFolderError::TDoing::Create, path, static_cast<int>(error)};
        missing.push_back(folder);
        const std::size_t slash = folder.find_last_of('/');
        folder = slash == std::string::npos ? std::string() : folder.substr(0, slash);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        const std::size_t slash = it->find_last_of('/');
        const std::string parent = slash == std::string::npos ? std::string(".") : it->substr(0, slash);
        MakeFolder(kNoHandle, parent, slash == std::string::npos ? *it : it->substr(slash + 1));
        // Windows has no call that puts a folder's names on disk (see
        // SyncFolder); the step is kept so that runs take the same steps
        // everywhere.
        SyncFolder(kNoHandle, parent);
    }
}

} // namespace

std::vector<TStateConvention> StateConventions()
{
    return {{"LOCALAPPDATA", {}, false, false}};
}

const char* const kStateFolderName = "Korvath";

std::optional<std::string> Environment(const char* name)
{
    const wchar_t* value = _wgetenv(Utf8ToWide(name).c_str());
    if (value == nullptr)
        return std::nullopt;
    return WideToUtf8(value);
}

std::string NormalFolderPath(const std::string& path)
{
    // Written with '/' (which Windows takes as well) so that the journal code
    // can split paths the same way everywhere.
    std::string folder = path;
    for (char& c : folder)
        if (c == '\\')
            c = '/';
    while (folder.size() > 3 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

std::unique_ptr<TStateFolder> TStateFolder::OpenOnSystem(const TStatePlace& place, bool create)
{
    const std::string& base = place.Base;
    std::string path = base;
    for (const std::string& name : place.Own)
        path += "/" + name;
    if (create)
        CreateFolders(path);
    // The user's application data folder is followed wherever it leads; the
    // folder inside it must be a folder of its own, not a link elsewhere.
    const Owned local(OpenFolder(base, true));
    if (local.Get() == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (!create && Missing(error))
            return nullptr;
        throw EFolderError{EFolderError::TDoing::Open, base, static_cast<int>(error)};
    }
    Owned folder(OpenFolder(path, false));
    if (folder.Get() == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (!create && Missing(error))
            return nullptr;
        throw EFolderError{EFolderError::TDoing::Open, path, static_cast<int>(error)};
    }
    // Its attributes alone: GetFileInformationByHandle would also ask for the
    // volume's serial number, which some systems answer slowly.
    FILE_BASIC_INFO info{};
    if (!GetFileInformationByHandleEx(folder.Get(), FileBasicInfo, &info, sizeof info)) {
        const DWORD error = GetLastError();
        throw EFolderError{EFolderError::TDoing::Open, path, static_cast<int>(error)};
    }
    // A link that the system follows without calling it one (Wine shows a
    // Unix symlink as a plain folder) still ends somewhere else.
    CheckStateFolder(
        path, FactsOf(folder.Get(), info.FileAttributes, 1, FinalPath(local.Get()) + L"\\" + Wide(place.Own.back())));
    return std::unique_ptr<TStateFolder>(new TStateFolder(reinterpret_cast<Handle>(folder.Release()), path));
}

TStateFolder::~TStateFolder()
{
    if (folder_ != kNoHandle)
        ::CloseHandle(Native(folder_));
}

bool TSystemFileSystem::MakeFolder(Handle, const std::string& parentPath, const std::string& name)
{
    // The new folder inherits the permissions of the user's own application
    // data folder, which only that user can read.
    if (CreateDirectoryW(Wide(parentPath + "/" + name).c_str(), nullptr))
        return true;
    const DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS)
        throw ESystemError(static_cast<int>(error));
    return false;
}

void TSystemFileSystem::SyncFolder(Handle, const std::string&)
{
    // Windows has no call that puts a folder's list of names on disk. A new
    // journal's name is recorded in the file system's own metadata log, which
    // FlushFileBuffers on the journal (done before this) commits with its
    // data. A removal that a power cut undoes brings back a journal whose run
    // had finished: the next run proves that from the file and only removes it.
}

std::vector<std::string> TSystemFileSystem::ListFolder(Handle, const std::string& path)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW(Wide(path + "/*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND)
            return names;
        throw ESystemError(static_cast<int>(error));
    }
    DWORD error = 0;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            continue;
        try {
            names.push_back(WideToUtf8(found.cFileName));
        } catch (const ERomError&) {
            // Not a name Korvath gives.
        }
    } while (FindNextFileW(search, &found));
    // The list ends with "no more files"; anything else cut it short.
    if (const DWORD end = GetLastError(); end != ERROR_NO_MORE_FILES)
        error = end;
    if (!FindClose(search) && error == 0)
        error = GetLastError();
    if (error != 0)
        throw ESystemError(static_cast<int>(error));
    return names;
}

Handle TSystemFileSystem::CreateInFolder(Handle, const std::string& path, const std::string& name)
{
    const std::string filePath = WithNativeSeparators(path + "/" + name);
    // Shared with nobody until it is closed: another Korvath looking for
    // journals sees it in use.
    const HANDLE handle = CreateFileW(Wide(filePath).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        throw ESystemError(static_cast<int>(error));
    }
    return reinterpret_cast<Handle>(handle);
}

TFolderEntry TSystemFileSystem::OpenInFolder(Handle folder, const std::string& path, const std::string& name)
{
    TFolderEntry entry;
    const std::string filePath = WithNativeSeparators(path + "/" + name);
    // A link of any kind is opened as itself, never followed; nobody else may
    // open the file while it is looked at.
    Owned handle(CreateFileW(Wide(filePath).c_str(), GENERIC_READ | DELETE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (handle.Get() == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (Missing(error))
            return entry;
        if (error == ERROR_SHARING_VIOLATION) {
            entry.Found = TFolderEntry::TFound::InUse;
            return entry;
        }
        const DWORD attributes = GetFileAttributesW(Wide(filePath).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            throw ESystemError(static_cast<int>(error));
        entry.Found = TFolderEntry::TFound::NotAFile;
        entry.Facts.emplace().Folder = true;
        return entry;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle.Get(), &info)) {
        const DWORD error = GetLastError();
        throw ESystemError(static_cast<int>(error));
    }
    // Where the system says the folder really is, and so where the file should.
    entry.Facts = FactsOf(handle.Get(), info.dwFileAttributes, info.nNumberOfLinks,
                          FinalPath(Native(folder)) + L"\\" + Wide(name));
    entry.Found = TFolderEntry::TFound::File;
    entry.File = reinterpret_cast<Handle>(handle.Release());
    return entry;
}

void TSystemFileSystem::RemoveInFolder(Handle, const std::string&, const std::string&, Handle file)
{
    // By the handle: whatever the name leads to now, only the file that
    // was created or checked goes, once the handle is closed.
    FILE_DISPOSITION_INFO disposition{TRUE};
    if (!SetFileInformationByHandle(Native(file), FileDispositionInfo, &disposition, sizeof disposition))
        throw ESystemError(static_cast<int>(GetLastError()));
}

bool TSystemFileSystem::RenameInFolder(Handle, const std::string& path, const std::string&, const std::string& newName,
                                       Handle file)
{
    const std::wstring target = Wide(WithNativeSeparators(path + "/" + newName));
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + (target.size() + 1) * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    std::copy(target.begin(), target.end(), rename->FileName);
    if (SetFileInformationByHandle(Native(file), FileRenameInfo, rename, static_cast<DWORD>(buffer.size())))
        return true;
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
        return false;
    throw ESystemError(static_cast<int>(error));
}

void TSystemFileSystem::WriteParts(Handle handle, std::span<const std::span<const std::uint8_t>> parts)
{
    for (const auto& part : parts) {
        std::size_t done = 0;
        while (done < part.size()) {
            DWORD written = 0;
            const auto chunk = static_cast<DWORD>(std::min<std::size_t>(part.size() - done, 1u << 30));
            // A new file, written from its start: its own position follows.
            if (!WriteFile(Native(handle), part.data() + done, chunk, &written, nullptr))
                throw ESystemError(static_cast<int>(GetLastError()));
            if (written == 0)
                throw ESystemError(ERROR_WRITE_FAULT);
            done += written;
        }
    }
}

std::int64_t TSystemFileSystem::ChangeTimeOf(Handle handle) noexcept
{
    FILE_BASIC_INFO info{};
    if (!GetFileInformationByHandleEx(Native(handle), FileBasicInfo, &info, sizeof info))
        return 0;
    return info.ChangeTime.QuadPart;
}

} // namespace korvath::os
