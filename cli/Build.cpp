#include "Cli.h"
#include "Command.h"

#include <CLI/CLI.hpp>

namespace korvath::cli {

namespace {

class TBuildCommand : public TCommand {
public:
    void Setup(CLI::App&) override {}
    int Execute(std::ostream&, std::ostream&) override { return kOperationFailed; }
};

} // namespace

std::unique_ptr<TCommand> MakeBuildCommand()
{
    return std::make_unique<TBuildCommand>();
}

} // namespace korvath::cli
