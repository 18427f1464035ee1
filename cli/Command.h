// The commands of korvath-cli: each is a class in a file of its own, with one
// row in the table of Commands() that says what it is (what it does to its
// files, what it does with a cut run, which of the shared options it takes);
// the parser, the help and the usage errors are made from the rows.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace CLI {
class App;
class Error;
class Option;
} // namespace CLI

namespace korvath::cli {

// What a command does to the files it is given.
enum class TAccess {
    Reads,   // only reads them
    Writes,  // writes the ROM in place, under a journal
    Creates, // only reads them, and creates a new file, whole or not at all
};

// What a command does when a run on its file was cut short.
enum class TCutRun {
    PutsBack, // puts the file back first (with --check it only says that a run waits)
    Refuses,  // refuses the part-written file
    Lists,    // lists the cut runs' journals
};

// The options that several commands share: each present when its help is
// given. The help texts that more than one command uses are the k...Help
// constants below.
struct TOptionGroups {
    const char* Rom = nullptr;   // the ROM argument, first of all
    const char* Check = nullptr; // --check: the run writes nothing
    bool Json = false;           // --json: the result as a JSON object
    const char* Force = nullptr; // --force: what it lets the run write
};

inline constexpr const char* kRomWrittenHelp = "Il file della ROM";
inline constexpr const char* kRomReadHelp = "Il file della ROM (viene solo letto)";
inline constexpr const char* kCheckListsHelp =
    "Non scrive nulla: elenca le parole puntatore da aggiornare (uscita 1 se ce ne sono)";

class TCommand;

// A row of the table of commands, or of a command's table of subcommands.
struct TCommandRow {
    const char* Name;
    const char* Summary;
    TAccess Access;
    TCutRun CutRun;
    TOptionGroups Groups = {};
    // Makes the command; null in a subcommand's row (its command handles it).
    std::unique_ptr<TCommand> (*Make)() = nullptr;
    // The subcommands' rows, in the order the help lists them; null when none.
    std::span<const TCommandRow> (*Subcommands)() = nullptr;
};

// Every command, in the order the help lists them.
std::span<const TCommandRow> Commands();

class TCommand {
public:
    virtual ~TCommand() = default;
    // Adds the command's own arguments and options to its part of the parser,
    // after the ROM and before the other options of its row's groups. The
    // subcommands' parts are made from their rows first (Part).
    virtual void Setup(CLI::App& command) = 0;
    // The part of the parser that was used: the command's, or one of its
    // subcommands'; null when the command was not given.
    const CLI::App* Parsed() const;
    // Runs the parsed command; returns the exit code.
    virtual int Execute(std::ostream& out, std::ostream& err) = 0;
    // What the command says of a usage error about one of its own options;
    // empty when the error is not about one.
    std::string Misuse(const CLI::Error& error) const;

    const TCommandRow& Row() const { return *row_; }
    CLI::App* App() const { return app_; }

protected:
    // The part of the parser of the i-th subcommand, in its rows' order.
    CLI::App* Part(std::size_t i) const { return parts_.at(i); }
    // Adds an option that takes two offsets; names is what its help calls
    // them ("INIZIO FINE"), and what a usage error says it wants.
    CLI::Option* AddOffsetPair(CLI::App& command, const char* name, std::vector<std::string>& into,
                               const std::string& help, const char* names);
    // --prima, where the block's text lay before it was moved; more says
    // what the command makes of it.
    void AddBefore(CLI::App& command, const char* more, std::vector<std::string>& into);
    // Says a usage error about the option name, when its value cannot be
    // taken (not a number, out of range), as problem.
    void OnBadValue(const char* name, const char* problem);
    // Converts offsets given as arguments ("0x" and hex digits, as the
    // window's fields take them); names are the arguments' names, null for a
    // text that is not the user's. Empty, with a usage error on err naming
    // every argument that is not an offset, when one is not.
    std::optional<std::array<std::int32_t, 3>>
    Offsets(const std::array<std::string, 3>& texts, const std::array<const char*, 3>& names, std::ostream& err) const;
    // "Prova: korvath-cli COMANDO --help", for the command in use.
    std::string HelpHint() const;

    // The values of the row's groups.
    std::string rom_;
    bool check_ = false;
    bool json_ = false;
    bool force_ = false;

private:
    struct TOwnMisuse {
        std::string Option;
        bool Count; // the option's number of values, else the value itself
        std::string Problem;
    };

    const TCommandRow* row_ = nullptr;
    CLI::App* app_ = nullptr;
    std::vector<CLI::App*> parts_;
    std::vector<TOwnMisuse> misuses_;
    friend class TCommandSet;
};

// The commands' own files.
std::unique_ptr<TCommand> MakeDialogueCommand();
std::unique_ptr<TCommand> MakeRangeCommand();
std::unique_ptr<TCommand> MakeFindCommand();
std::unique_ptr<TCommand> MakePatchCommand();
std::span<const TCommandRow> PatchSubcommands();
std::unique_ptr<TCommand> MakeTextCommand();
std::span<const TCommandRow> TextSubcommands();
std::unique_ptr<TCommand> MakeBuildCommand();
std::unique_ptr<TCommand> MakeSpaceCommand();
std::unique_ptr<TCommand> MakeEnlargeCommand();
std::unique_ptr<TCommand> MakeJournalsCommand();

} // namespace korvath::cli
