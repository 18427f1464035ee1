// Runs korvath-cli in process with arguments and a ROM file made from the
// input, and checks what it says against what happened to the file.
#include "Cli.h"
#include "Journal.h"
#include "TestFiles.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

using namespace korvath;
using namespace korvath::test;

namespace {

// Input: up to eight arguments, each ended by a newline ("@" stands for the
// ROM's path), then the ROM's bytes.
constexpr std::size_t kMaxInput = 4096;

struct Setup {
    TempDir dir;
    std::string rom = dir.File("fuzz.gba");
    std::string state = dir.File("state");
    Setup()
    {
        // Journals go to a private folder, never to the real home.
        ::setenv("XDG_STATE_HOME", state.c_str(), 1);
    }
};

bool Has(const std::vector<std::string>& args, const std::string& arg)
{
    return std::find(args.begin(), args.end(), arg) != args.end();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > kMaxInput)
        return 0;
    static Setup setup;
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> args = {"korvath-cli"};
    std::size_t at = 0;
    while (args.size() < 9) {
        const std::size_t end = input.find('\n', at);
        if (end == std::string::npos)
            break;
        const std::string arg = input.substr(at, end - at);
        args.push_back(arg == "@" ? setup.rom : arg);
        at = end + 1;
    }
    const Bytes image(input.begin() + static_cast<std::ptrdiff_t>(at), input.end());
    WriteFile(setup.rom, image);

    std::vector<const char*> argv;
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    std::ostringstream out, err;
    const int code = cli::Run(static_cast<int>(argv.size()), argv.data(), out, err);

    if (code < 0 || code > 6)
        std::abort();
    const bool untouched = ReadFile(setup.rom) == image;
    // Nothing said to be unwritten was written; --check writes nothing.
    if (err.str().find("Nulla è stato scritto.") != std::string::npos && !untouched)
        std::abort();
    if (Has(args, "--check") && code != 2 && !untouched)
        std::abort();
    // Whatever runs with --json prints one valid JSON object; help and the
    // version (exit 0) win over --json.
    const bool helpOrVersion = out.str().find("Uso:") != std::string::npos || out.str().rfind("korvath-cli ", 0) == 0;
    if (Has(args, "--json") && (code == 1 || code == 3 || code == 6 || (code == 0 && !helpOrVersion))) {
        const auto json = nlohmann::json::parse(out.str(), nullptr, false);
        if (json.is_discarded() || !json.is_object())
            std::abort();
        if (json.contains("written") && json["written"] == false && !untouched)
            std::abort();
    }
    // A run that ended leaves no journal: at most its (empty) folder.
    const std::filesystem::path folder = std::filesystem::path(setup.state) / "korvath";
    if (std::filesystem::exists(setup.state) &&
        (!std::filesystem::is_empty(setup.state) &&
         (!std::filesystem::is_directory(folder) || !std::filesystem::is_empty(folder) ||
          std::distance(std::filesystem::directory_iterator(setup.state), std::filesystem::directory_iterator()) != 1)))
        std::abort();
    return 0;
}
