#include "Cli.h"

#include "Command.h"
#include "Platform.h"

#include <CLI/CLI.hpp>

#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#ifndef KORVATH_VERSION
#define KORVATH_VERSION "0.0.0"
#endif

namespace korvath::cli {

std::span<const TCommandEntry> Commands()
{
    static const TCommandEntry table[] = {
        {"dialogue", "Ripunta i dialoghi: 2602 terminatori nel blocco 0x101237-0x117DD3", true, MakeDialogueCommand},
        {"range", "Ripunta un altro blocco di testo: un puntatore per ogni byte 00", true, MakeRangeCommand},
        {"find", "Trova dove sono i puntatori di un blocco di testo: cosa scrivere in \"Dove Puntare\"", false,
         MakeFindCommand},
        {"patch", "Crea, applica o verifica una patch BPS della traduzione", false, MakePatchCommand},
        {"build", "Ripunta tutti i blocchi di un progetto (.toml) in una sola operazione, tutti o nessuno", true,
         MakeBuildCommand},
        {"spazio", "Elenca lo spazio libero dell'immagine: i tratti di byte FF o 00", false, MakeSpaceCommand},
        {"espandi", "Allunga l'immagine fino a 8, 16 o 32 MiB, riempiendo di byte FF", false, MakeEnlargeCommand},
        {"diari", "Elenca i diari dei ripuntamenti interrotti e cosa ne farà il prossimo ripuntamento", false,
         MakeJournalsCommand},
    };
    return table;
}

const CLI::App* TCommand::Parsed() const
{
    return app_ != nullptr && app_->parsed() ? app_ : nullptr;
}

void AddHelpFlag(CLI::App& command)
{
    command.set_help_flag("-h,--help", "Mostra questo aiuto ed esce");
}

// The commands made from the table, each with its part of the parser: when
// the first argument names a command, that one alone (the parser then reads
// the arguments as it would with all of them: a second command's name is an
// argument too many either way); otherwise every command, for the help and
// the usage errors.
class TCommandSet {
public:
    TCommandSet(CLI::App& app, int argc, const char* const* argv)
    {
        const TCommandEntry* named = nullptr;
        for (const TCommandEntry& entry : Commands())
            if (argc > 1 && std::string_view(argv[1]) == entry.Name)
                named = &entry;
        for (const TCommandEntry& entry : Commands()) {
            if (named != nullptr && &entry != named)
                continue;
            std::unique_ptr<TCommand> command = entry.Make();
            command->app_ = app.add_subcommand(entry.Name, entry.Summary);
            command->app_->group("Comandi");
            AddHelpFlag(*command->app_);
            command->Setup(*command->app_);
            commands_.push_back(std::move(command));
        }
    }
    // The command given, if any.
    TCommand* Given() const
    {
        for (const auto& command : commands_)
            if (command->Parsed() != nullptr)
                return command.get();
        return nullptr;
    }

private:
    std::vector<std::unique_ptr<TCommand>> commands_;
};

namespace {

// Names as a list in Italian, the last two joined by "e" ("ed" before a
// vowel e) or by "o".
std::string Listed(const std::vector<const char*>& names, bool either)
{
    std::string list;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0 && i + 1 == names.size())
            list += either ? " o " : names[i][0] == 'e' ? " ed " : " e ";
        else if (i > 0)
            list += ", ";
        list += names[i];
    }
    return list;
}

// The commands' names; with force, only those that take --force.
std::string CommandNames(bool either, bool force = false)
{
    std::vector<const char*> names;
    for (const TCommandEntry& entry : Commands())
        if (!force || entry.Force)
            names.push_back(entry.Name);
    return Listed(names, either);
}

std::string ForceCommands()
{
    return CommandNames(false, true);
}

void Translate(CLI::App& app)
{
    auto formatter = app.get_formatter();
    formatter->label("Usage", "Uso");
    formatter->label("OPTIONS", "OPZIONI");
    formatter->label("SUBCOMMAND", "COMANDO");
    formatter->label("SUBCOMMANDS", "COMANDI");
    formatter->label("Positionals", "Argomenti");
    formatter->label("REQUIRED", "");
    formatter->label("TEXT", "");
    app.option_defaults()->group("Opzioni");
    // A flag is a flag: "--check=false" is a usage error, not a way to
    // turn the flag off.
    app.option_defaults()->disable_flag_override();
}

// What the parser refused, in Italian. command is the command in use, if
// any; the arguments nobody took are in remaining.
std::string UsageProblem(const CLI::Error& error, const TCommand* given, const CLI::App* command,
                         const std::vector<std::string>& remaining)
{
    const std::string what = error.what();
    const auto isOption = [](const std::string& argument) { return argument.size() > 1 && argument[0] == '-'; };
    const auto unexpected = [&](const std::string& argument) {
        if (command != nullptr && argument == "--force")
            return "--force vale solo per i comandi " + ForceCommands();
        if (argument == "--")
            return "manca il comando (" + CommandNames(true) + "): dopo \"--\" nessuna parola è un comando";
        if (isOption(argument))
            return "opzione sconosciuta: " + argument;
        if (command == nullptr)
            return "comando sconosciuto: " + argument + " (i comandi sono " + CommandNames(false) + ")";
        return "argomento in più: " + argument;
    };
    if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
        if (command == nullptr)
            return remaining.empty() ? "manca il comando (" + CommandNames(true) + ")" : unexpected(remaining.front());
        if (what == "A subcommand is required" && given != nullptr && given->Subcommands() != nullptr) {
            const std::string list = given->Subcommands();
            return remaining.empty() ? "manca il comando (" + list + ")"
                                     : "comando sconosciuto: " + remaining.front() + " (" + list + ")";
        }
        const std::string suffix = " is required";
        if (what.size() > suffix.size() && what.compare(what.size() - suffix.size(), suffix.size(), suffix) == 0)
            return "manca l'argomento " + what.substr(0, what.size() - suffix.size());
    }
    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr && !remaining.empty()) {
        std::string problems;
        for (const std::string& argument : remaining)
            problems += (problems.empty() ? "" : "; ") + unexpected(argument);
        return problems;
    }
    // A length that is not a number of bytes.
    if ((dynamic_cast<const CLI::ConversionError*>(&error) != nullptr ||
         dynamic_cast<const CLI::ValidationError*>(&error) != nullptr) &&
        what.find("--min") != std::string::npos)
        return "l'opzione --min vuole un numero di byte, almeno 1";
    // --testo takes two offsets.
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr && what.find("--testo") != std::string::npos)
        return "l'opzione --testo vuole due offset: INIZIO FINE";
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr && what.find("--prima") != std::string::npos)
        return "l'opzione --prima vuole due offset: VECCHIO_INIZIO VECCHIA_FINE";
    // A value given to a flag ("--check=false", "--json=1"): the parser's
    // message names the flag.
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr ||
        dynamic_cast<const CLI::ConversionError*>(&error) != nullptr)
        for (const char* flag : {"check", "json", "force"})
            if (what.find(flag) != std::string::npos)
                return std::string("l'opzione --") + flag + " non accetta un valore";
    return "argomenti non validi";
}

int RunCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err)
{
    CLI::App app{"Korvath: riscrive i puntatori del testo di una ROM GBA dopo una traduzione.", "korvath-cli"};
    Translate(app);
    app.set_help_flag("-h,--help", "Mostra questo aiuto ed esce");
    app.set_version_flag("--version", std::string("korvath-cli ") + KORVATH_VERSION, "Mostra la versione ed esce");
    app.require_subcommand(1);
    // A file name may begin with '/' (the root of the drive on Windows): never
    // read it as an option. Subcommands take this from the app when added.
    app.allow_windows_style_options(false);
    const TCommandSet commands(app, argc, argv);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        out << app.help();
        return kSuccess;
    } catch (const CLI::CallForAllHelp&) {
        out << app.help("", CLI::AppFormatMode::All);
        return kSuccess;
    } catch (const CLI::CallForVersion&) {
        out << app.version() << '\n';
        return kSuccess;
    } catch (const CLI::ParseError& error) {
        const TCommand* given = commands.Given();
        const CLI::App* command = given != nullptr ? given->Parsed() : nullptr;
        // No command was taken as one (a command's name after "--" is only
        // an argument), whatever the parser marked.
        if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr &&
            std::string(error.what()).rfind("A subcommand", 0) == 0 &&
            (given == nullptr || given->Subcommands() == nullptr)) {
            given = nullptr;
            command = nullptr;
        }
        if (error.get_exit_code() == 0) {
            // A subcommand's --help.
            out << (command != nullptr ? command->help() : app.help());
            return kSuccess;
        }
        // The parser's own hook for failures says it, in Italian, with the
        // help of the command in use.
        app.failure_message([given, command](const CLI::App* parser, const CLI::Error& failure) {
            const std::vector<std::string> remaining = parser->remaining(true);
            std::string help = "korvath-cli ";
            if (command != nullptr && given != nullptr && command != given->App())
                help += given->App()->get_name() + " ";
            if (command != nullptr)
                help += command->get_name() + " ";
            return "Uso errato: " + UsageProblem(failure, given, command, remaining) + "\nProva: " + help + "--help\n";
        });
        std::ostringstream ignored;
        app.exit(error, ignored, err);
        return kUsageError;
    }
    return commands.Given()->Execute(out, err);
}

} // namespace

int Run(int argc, const char* const* argv, std::ostream& out, std::ostream& err)
{
    // "/?" asks for help on Windows, as it does of the system's own commands.
    std::vector<const char*> arguments(argv, argv + argc);
    for (std::size_t i = 1; i < arguments.size(); ++i)
        if (os::AsksForHelpTheSystemsWay(arguments[i]))
            arguments[i] = "--help";
    argv = arguments.data();
    const int code = RunCommand(argc, argv, out, err);
    // What was printed must have arrived: a closed or full standard output
    // is reported, whatever the run did.
    out.flush();
    if (!out) {
        err << "Errore: impossibile scrivere il risultato sull'uscita standard";
        if (code == kSuccess || code == kCheckFoundChanges)
            err << " (l'operazione in sé è riuscita)";
        err << ".\n";
        return code == kFileMayBeDamaged ? code : kReportFailed;
    }
    return code;
}

} // namespace korvath::cli
