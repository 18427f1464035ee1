// Linked into every test program: before any test runs, HOME and
// XDG_STATE_HOME point into a fresh temporary folder of this process, so that
// journals never reach the real home and parallel test programs never share
// a state folder. The folder goes when the program ends.
#include "PrivateHome.h"

#include "TestFiles.h"

#include <cstdlib>
#include <filesystem>

namespace korvath::test {

namespace {

struct PrivateHomeFolder {
    TempDir dir;
    const std::filesystem::path& path = dir.Path();
    PrivateHomeFolder()
    {
#ifdef _WIN32
        // The journal's folder is %LOCALAPPDATA%\Korvath; keep the same layout
        // as on POSIX: <home>/state/korvath.
        _wputenv_s(L"LOCALAPPDATA", (path / "state").wstring().c_str());
#else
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

} // namespace korvath::test
