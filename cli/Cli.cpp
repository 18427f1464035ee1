#include "Cli.h"

#include "Command.h"
#include "Exception.h"
#include "Offsets.h"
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

std::span<const TCommandRow> Commands()
{
    static const TCommandRow table[] = {
        {"dialogue",
         "Ripunta i dialoghi: 2602 terminatori nel blocco 0x101237-0x117DD3",
         TAccess::Writes,
         TCutRun::PutsBack,
         {"Il file della ROM (.gba)", kCheckListsHelp, true,
          "Procede anche se la tabella dei puntatori non sembra quella del gioco"},
         MakeDialogueCommand},
        {"range",
         "Ripunta un altro blocco di testo: un puntatore per ogni byte 00",
         TAccess::Writes,
         TCutRun::PutsBack,
         {kRomWrittenHelp, kCheckListsHelp, true,
          "Scrive anche dove le parole non sembrano una tabella del blocco che si possa ripuntare"},
         MakeRangeCommand},
        {"find",
         "Trova dove sono i puntatori di un blocco di testo: il PUNTATORI da dare a range",
         TAccess::Reads,
         TCutRun::Refuses,
         {kRomReadHelp, nullptr, true},
         MakeFindCommand},
        {"patch",
         "Crea, applica o verifica una patch BPS della traduzione",
         TAccess::Creates,
         TCutRun::Refuses,
         {},
         MakePatchCommand,
         PatchSubcommands},
        {"testo",
         "Estrae il testo di un blocco in uno script da tradurre, o lo rimette con i suoi puntatori",
         TAccess::Writes,
         TCutRun::PutsBack,
         {},
         MakeTextCommand,
         TextSubcommands},
        {"build",
         "Ripunta tutti i blocchi di un progetto (.toml) in una sola operazione, tutti o nessuno",
         TAccess::Writes,
         TCutRun::PutsBack,
         {nullptr, "Non scrive nulla: dice quante parole puntatore vanno aggiornate (uscita 1 se ce ne sono)", true,
          "Scrive anche dove le parole non sembrano una tabella del blocco, e sui dialoghi di un'immagine che non "
          "sembra quella del gioco"},
         MakeBuildCommand},
        {"spazio",
         "Elenca lo spazio libero dell'immagine: i tratti di byte FF o 00",
         TAccess::Reads,
         TCutRun::Refuses,
         {kRomReadHelp, nullptr, true},
         MakeSpaceCommand},
        {"espandi",
         "Allunga l'immagine fino a 8, 16 o 32 MiB, riempiendo di byte FF",
         TAccess::Writes,
         TCutRun::PutsBack,
         {kRomWrittenHelp, nullptr, true},
         MakeEnlargeCommand},
        {"diari",
         "Elenca i diari dei ripuntamenti interrotti e cosa ne farà il prossimo ripuntamento",
         TAccess::Reads,
         TCutRun::Lists,
         {nullptr, nullptr, true},
         MakeJournalsCommand},
    };
    return table;
}

namespace {

// The help flag, in Italian, as every command and subcommand has it.
void AddHelpFlag(CLI::App& command)
{
    command.set_help_flag("-h,--help", "Mostra questo aiuto ed esce");
}

} // namespace

const CLI::App* TCommand::Parsed() const
{
    for (const CLI::App* part : parts_)
        if (part->parsed())
            return part;
    return app_ != nullptr && app_->parsed() ? app_ : nullptr;
}

std::string TCommand::Misuse(const CLI::Error& error) const
{
    const std::string what = error.what();
    const bool count = dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr;
    const bool value = dynamic_cast<const CLI::ConversionError*>(&error) != nullptr ||
                       dynamic_cast<const CLI::ValidationError*>(&error) != nullptr;
    for (const TOwnMisuse& misuse : misuses_)
        if ((misuse.Count ? count : value) && what.find(misuse.Option) != std::string::npos)
            return misuse.Problem;
    return {};
}

CLI::Option* TCommand::AddOffsetPair(CLI::App& command, const char* name, std::vector<std::string>& into,
                                     const std::string& help, const char* names)
{
    misuses_.push_back({name, true, std::string("l'opzione ") + name + " vuole due offset: " + names});
    return command.add_option(name, into, help)->expected(2)->option_text(names);
}

void TCommand::AddBefore(CLI::App& command, const char* more, std::vector<std::string>& into)
{
    AddOffsetPair(
        command, "--prima", into,
        std::string("Dove stava il testo del blocco prima di essere spostato: VECCHIO_INIZIO VECCHIA_FINE. ") + more,
        "VECCHIO_INIZIO VECCHIA_FINE");
}

void TCommand::OnBadValue(const char* name, const char* problem)
{
    misuses_.push_back({name, false, problem});
}

std::string TCommand::HelpHint() const
{
    const CLI::App* part = Parsed() != nullptr ? Parsed() : app_;
    std::string help = "korvath-cli ";
    if (part != app_)
        help += app_->get_name() + " ";
    return "Prova: " + help + part->get_name() + " --help";
}

std::optional<std::array<std::int32_t, 3>> TCommand::Offsets(const std::array<std::string, 3>& texts,
                                                             const std::array<const char*, 3>& names,
                                                             std::ostream& err) const
{
    std::array<std::int32_t, 3> offsets{};
    std::string problems;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        std::string problem;
        const std::string given = " (non \"" + texts[i] + "\")";
        if (texts[i] == "0x") {
            problem = std::string(names[i]) + ": dopo 0x mancano le cifre esadecimali, per esempio 0x1A0000";
        } else if (!OffsetFieldAccepted(texts[i])) {
            problem = std::string(names[i]) + " va scritto in esadecimale con 0x davanti, per esempio 0x1A0000" + given;
        } else {
            try {
                offsets[i] = StrToInt(texts[i]);
            } catch (const EConvertError&) {
                problem = std::string(names[i]) +
                          " non è un offset: dopo 0x vanno solo cifre esadecimali (0-9, A-F), al massimo 8" + given;
            }
        }
        if (!problem.empty())
            problems += (problems.empty() ? "" : "; ") + problem;
    }
    if (problems.empty())
        return offsets;
    err << "Uso errato: " << problems << '\n' << HelpHint() << '\n';
    return std::nullopt;
}

// The commands made from the table, each with its part of the parser: when
// the first argument names a command, that one alone (the parser then reads
// the arguments as it would with all of them: a second command's name is an
// argument too many either way); otherwise every command, for the help and
// the usage errors.
class TCommandSet {
public:
    // The flags of the groups after the ROM, by their names without "--",
    // each with its help in the row (none for --json: every command words it
    // alike) and its value in the command, in the order the help lists them.
    struct TGroupFlag {
        const char* Name;
        const char* TOptionGroups::*Help;
        bool TCommand::*Value;
    };
    static constexpr TGroupFlag kGroupFlags[] = {
        {"check", &TOptionGroups::Check, &TCommand::check_},
        {"json", nullptr, &TCommand::json_},
        {"force", &TOptionGroups::Force, &TCommand::force_},
    };

    TCommandSet(CLI::App& app, int argc, const char* const* argv)
    {
        const TCommandRow* named = nullptr;
        for (const TCommandRow& row : Commands())
            if (argc > 1 && std::string_view(argv[1]) == row.Name)
                named = &row;
        for (const TCommandRow& row : Commands()) {
            if (named != nullptr && &row != named)
                continue;
            std::unique_ptr<TCommand> command = row.Make();
            command->row_ = &row;
            command->app_ = Part(app, row, *command);
            command->app_->group("Comandi");
            if (row.Subcommands != nullptr) {
                command->app_->require_subcommand(1);
                for (const TCommandRow& sub : row.Subcommands())
                    command->parts_.push_back(Part(*command->app_, sub, *command));
            }
            command->Setup(*command->app_);
            AddFlags(*command->app_, row, *command);
            for (std::size_t i = 0; i < command->parts_.size(); ++i)
                AddFlags(*command->parts_[i], row.Subcommands()[i], *command);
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
    // The part of the parser of a row, in parent, with its help flag and
    // its ROM argument.
    static CLI::App* Part(CLI::App& parent, const TCommandRow& row, TCommand& command)
    {
        CLI::App* part = parent.add_subcommand(row.Name, row.Summary);
        AddHelpFlag(*part);
        if (row.Groups.Rom != nullptr)
            part->add_option("ROM", command.rom_, row.Groups.Rom)->required();
        return part;
    }

    // The flags of the row's groups, after the part's own options.
    static void AddFlags(CLI::App& part, const TCommandRow& row, TCommand& command)
    {
        for (const TGroupFlag& flag : kGroupFlags) {
            const char* help = flag.Help != nullptr ? row.Groups.*flag.Help
                               : row.Groups.Json    ? "Scrive il risultato come un oggetto JSON"
                                                    : nullptr;
            if (help != nullptr)
                part.add_flag(std::string("--") + flag.Name, command.*flag.Value, help);
        }
    }

    std::vector<std::unique_ptr<TCommand>> commands_;
};

namespace {

// Names as a list in Italian, the last two joined by "e" ("ed" before a
// vowel e) or by "o".
std::string Listed(const std::vector<std::string>& names, bool either)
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

// The commands' names; with force, only those that take --force, a
// subcommand that takes it after its command's name.
std::string CommandNames(bool either, bool force = false)
{
    std::vector<std::string> names;
    for (const TCommandRow& row : Commands()) {
        if (!force || row.Groups.Force != nullptr)
            names.emplace_back(row.Name);
        if (force && row.Subcommands != nullptr)
            for (const TCommandRow& sub : row.Subcommands())
                if (sub.Groups.Force != nullptr)
                    names.push_back(std::string(row.Name) + " " + sub.Name);
    }
    return Listed(names, either);
}

// The subcommands of a command, as the usage errors list them.
std::string SubcommandNames(const TCommandRow& command)
{
    std::vector<std::string> names;
    for (const TCommandRow& row : command.Subcommands())
        names.emplace_back(row.Name);
    return std::string("i comandi di ") + command.Name + " sono " + Listed(names, false);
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
        if (what == "A subcommand is required" && given != nullptr && given->Row().Subcommands != nullptr) {
            const std::string list = SubcommandNames(given->Row());
            return remaining.empty() ? "manca il comando (" + list + ")"
                                     : "comando sconosciuto: " + remaining.front() + " (" + list + ")";
        }
        // Every argument that is missing, not only the first one.
        std::vector<std::string> missing;
        for (const CLI::Option* option : command->get_options())
            if (option->get_positional() && option->get_required() && option->count() == 0)
                missing.push_back(option->get_name());
        if (missing.size() > 1)
            return "mancano gli argomenti " + Listed(missing, false);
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
    // About one of the command's own options.
    if (given != nullptr)
        if (std::string problem = given->Misuse(error); !problem.empty())
            return problem;
    // A value given to a flag ("--check=false", "--json=1"): the parser's
    // message names the flag.
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr ||
        dynamic_cast<const CLI::ConversionError*>(&error) != nullptr)
        for (const auto& flag : TCommandSet::kGroupFlags)
            if (what.find(flag.Name) != std::string::npos)
                return std::string("l'opzione --") + flag.Name + " non accetta un valore";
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
        // --version alone: anything else given with it is a usage error.
        std::vector<std::string> others;
        for (int i = 1; i < argc; ++i)
            if (std::string_view(argv[i]) != "--version")
                others.emplace_back(argv[i]);
        if (!others.empty()) {
            err << "Uso errato: " << (others.size() == 1 ? "argomento in più: " : "argomenti in più: ")
                << Listed(others, false) << " (--version va dato da solo)\nProva: korvath-cli --help\n";
            return kUsageError;
        }
        out << app.version() << '\n';
        return kSuccess;
    } catch (const CLI::ParseError& error) {
        const TCommand* given = commands.Given();
        const CLI::App* command = given != nullptr ? given->Parsed() : nullptr;
        // No command was taken as one (a command's name after "--" is only
        // an argument), whatever the parser marked.
        if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr &&
            std::string(error.what()).rfind("A subcommand", 0) == 0 &&
            (given == nullptr || given->Row().Subcommands == nullptr)) {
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
