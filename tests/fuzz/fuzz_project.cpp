// Feeds random project files to the reader and, when one is accepted, plans
// its build on a small image: a project file is refused with a message that
// names a line and a column, and a plan is made or refused, never anything else.
#include "Project.h"
#include "TestFiles.h"

#include <cstdlib>

using namespace korvath;
using namespace korvath::test;

namespace {

struct Setup {
    TempDir dir;
    std::string rom = dir.File("fuzz.gba");
    Setup()
    {
        Bytes image(0x10000, 'A');
        for (std::size_t i = 0x100; i < 0x4000; i += 24)
            image[i] = 0;
        std::fill(image.begin() + 0x8000, image.end(), 0xFF);
        WriteFile(rom, image);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const Setup setup;
    const std::string text(reinterpret_cast<const char*>(data), size);
    TProject project;
    try {
        project = ParseProject(text, "p.toml", false);
    } catch (const EProjectError& error) {
        const std::string message = error.what();
        if (message.rfind("\"p.toml\", riga ", 0) != 0 || message.find(", colonna ") == std::string::npos)
            std::abort();
        return 0;
    }
    if (!project.Dialogue && project.Blocks.empty())
        std::abort();
    project.Dialogue = false; // the image is not the game's
    if (project.Blocks.empty())
        return 0;
    TRomFile file;
    file.Open(setup.rom, TRomFile::Access::ReadOnly);
    std::vector<std::string> names;
    try {
        const TChange change = PlanProject(file, project, TGuard::Check, names);
        if (names.size() != change.Plans.size() || change.Plans.size() != project.Blocks.size())
            std::abort();
    } catch (const EBuildRefused& refused) {
        if (refused.Problems.empty())
            std::abort();
    }
    return 0;
}
