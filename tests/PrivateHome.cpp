// Linked into every test program: before any test runs, HOME and
// XDG_STATE_HOME point into a fresh temporary folder of this process, so that
// journals never reach the real home and parallel test programs never share
// a state folder. The folder goes when the program ends.
#include "PrivateHome.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <unistd.h>

namespace korvath::test {

namespace {

struct PrivateHomeFolder {
    std::filesystem::path path;
    PrivateHomeFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "korvath-home-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path = pattern;
        ::setenv("HOME", path.c_str(), 1);
        ::setenv("XDG_STATE_HOME", (path / "state").c_str(), 1);
    }
    ~PrivateHomeFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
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
