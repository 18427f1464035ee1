#include "Cli.h"
#include "Command.h"

#include <CLI/CLI.hpp>

namespace korvath::cli {

namespace {

class TEnlargeCommand : public TCommand {
public:
    void Setup(CLI::App&) override {}
    int Execute(std::ostream&, std::ostream&) override { return kOperationFailed; }
};

} // namespace

std::unique_ptr<TCommand> MakeEnlargeCommand()
{
    return std::make_unique<TEnlargeCommand>();
}

} // namespace korvath::cli
