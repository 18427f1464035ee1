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
        ::setenv("HOME", path.c_str(), 1);
        ::setenv("XDG_STATE_HOME", (path / "state").c_str(), 1);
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
    return PrivateHome() / "state" / "korvath";
}

} // namespace korvath::test
