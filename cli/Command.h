// The commands of korvath-cli: each is a class in a file of its own, listed
// once in the table of Commands(), from which the parser, the help and the
// usage errors are made.
#pragma once

#include <iosfwd>
#include <memory>
#include <span>
#include <string>

namespace CLI {
class App;
}

namespace korvath::cli {

class TCommand {
public:
    virtual ~TCommand() = default;
    // Adds the command's arguments and options (and subcommands, if any) to
    // its own part of the parser, made from its table entry.
    virtual void Setup(CLI::App& command) = 0;
    // The part of the parser that was used: the command's, or one of its
    // subcommands'; null when the command was not given.
    virtual const CLI::App* Parsed() const;
    // Runs the parsed command; returns the exit code.
    virtual int Execute(std::ostream& out, std::ostream& err) = 0;
    // What a usage error lists when a subcommand is missing or unknown
    // ("i comandi di ... sono ..."); null for a command without subcommands.
    virtual const char* Subcommands() const { return nullptr; }

    CLI::App* App() const { return app_; }

protected:
    CLI::App* app_ = nullptr;
    friend class TCommandSet;
};

struct TCommandEntry {
    const char* Name;
    const char* Summary;
    bool Force; // takes --force
    std::unique_ptr<TCommand> (*Make)();
};

// Every command, in the order the help lists them.
std::span<const TCommandEntry> Commands();

// The commands' own files.
std::unique_ptr<TCommand> MakeDialogueCommand();
std::unique_ptr<TCommand> MakeRangeCommand();
std::unique_ptr<TCommand> MakeFindCommand();
std::unique_ptr<TCommand> MakePatchCommand();
std::unique_ptr<TCommand> MakeBuildCommand();
std::unique_ptr<TCommand> MakeSpaceCommand();
std::unique_ptr<TCommand> MakeEnlargeCommand();
std::unique_ptr<TCommand> MakeJournalsCommand();

// The help flag, in Italian, as every command and subcommand has it.
void AddHelpFlag(CLI::App& command);

} // namespace korvath::cli
