// Linked into every test program: before any test runs, HOME and
// XDG_STATE_HOME point into a fresh temporary folder of this process, so that
// journals never reach the real home and parallel test programs never share
// a state folder. The folder goes when the program ends. (A child that a test
// starts from this same program on Windows shares its parent's folder.)
#include "PrivateHome.h"

#include "TestFiles.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>

namespace korvath::test {

namespace {

struct PrivateHomeFolder {
    std::optional<TempDir> dir;
    std::filesystem::path path;
    PrivateHomeFolder()
    {
#ifdef _WIN32
        if (const wchar_t* parent = _wgetenv(kParentHomeVariable); parent != nullptr && *parent != L'\0')
            path = parent;
        else
            path = dir.emplace().Path();
        // The journal's folder is %LOCALAPPDATA%\Korvath; keep the same layout
        // as on POSIX: <home>/state/korvath.
        _wputenv_s(L"LOCALAPPDATA", (path / "state").wstring().c_str());
#else
        // A child that a test starts with a home of the test's own choosing
        // keeps it.
        if (const char* own = std::getenv(kOwnHomeVariable); own != nullptr && *own != '\0') {
            path = std::getenv("HOME");
            return;
        }
        path = dir.emplace().Path();
        ::setenv("HOME", path.c_str(), 1);
        ::setenv("XDG_STATE_HOME", (path / "state").c_str(), 1);
#endif
    }
};

PrivateHomeFolder& Folder()
{
    static PrivateHomeFolder folder;
    return folder;
}

// Set up before main.
const bool kReady = (Folder(), true);

} // namespace

const std::filesystem::path& PrivateHome()
{
    return Folder().path;
}

std::filesystem::path StateFolder()
{
#ifdef _WIN32
    return PrivateHome() / "state" / "Korvath";
#else
    return PrivateHome() / "state" / "korvath";
#endif
}

bool HomeHoldsOnlyTheStateFolder()
{
    const std::filesystem::path state = StateFolder().lexically_relative(PrivateHome());
    for (const std::filesystem::directory_entry& entry : std::filesystem::recursive_directory_iterator(PrivateHome())) {
        if (!entry.is_directory() || entry.is_symlink())
            return false;
        const std::filesystem::path relative = entry.path().lexically_relative(PrivateHome());
        const auto [end, unused] = std::mismatch(relative.begin(), relative.end(), state.begin(), state.end());
        if (end != relative.end())
            return false;
    }
    return true;
}

} // namespace korvath::test
