// The "patch" command: BPS patches made from a clean image and a translated
// one, applied to a clean image, or checked against one.
#pragma once

#include <iosfwd>
#include <string>

namespace CLI {
class App;
}

namespace korvath::cli {

// The subcommands, as the usage errors list them.
inline constexpr const char* kPatchCommands = "i comandi di patch sono crea, applica e verifica";

class TPatchCommand {
public:
    // Adds "patch" and its subcommands to the program's parser.
    explicit TPatchCommand(CLI::App& app);

    CLI::App* Command() const { return patch_; }
    // The subcommand given, if parsed; else "patch" itself, if parsed.
    const CLI::App* Parsed() const;
    // Runs the parsed subcommand; returns the exit code.
    int Execute(std::ostream& out, std::ostream& err) const;

private:
    CLI::App* patch_ = nullptr;
    CLI::App* make_ = nullptr;
    CLI::App* apply_ = nullptr;
    CLI::App* check_ = nullptr;
    std::string clean_, translated_, patchFile_, result_, name_;
};

} // namespace korvath::cli
