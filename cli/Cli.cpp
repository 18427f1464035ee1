#include "Cli.h"

#include "Exception.h"
#include "Find.h"
#include "Journal.h"
#include "Messages.h"
#include "Offsets.h"
#include "Patch.h"
#include "Rebuild.h"
#include "RomFile.h"
#include "TableGuard.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>

#ifndef KORVATH_VERSION
#define KORVATH_VERSION "0.0.0"
#endif

namespace korvath::cli {

namespace {

enum class TCommand { Dialogue, Range, Find };

struct Request {
    TCommand command = TCommand::Range;
    std::string rom;
    std::string start = "0x";
    std::string end = "0x";
    std::string pointers = "0x";
    std::vector<std::string> copies; // further PUNTATORI: copies of one table
    bool check = false;
    bool json = false;
    bool force = false;
};

std::string WordHex(const std::array<std::uint8_t, 4>& bytes)
{
    return HexWord(bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (std::uint32_t{bytes[3]} << 24));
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
std::string UsageProblem(const CLI::Error& error, const CLI::App* command, const std::vector<std::string>& remaining)
{
    const std::string what = error.what();
    const auto isOption = [](const std::string& argument) { return argument.size() > 1 && argument[0] == '-'; };
    const auto unexpected = [&](const std::string& argument) {
        if (command != nullptr && command->get_name() == "find" && argument == "--force")
            return std::string("--force vale solo per i comandi dialogue e range");
        if (argument == "--")
            return std::string(
                "manca il comando (dialogue, range, find o patch): dopo \"--\" nessuna parola è un comando");
        if (isOption(argument))
            return "opzione sconosciuta: " + argument;
        if (command == nullptr)
            return "comando sconosciuto: " + argument + " (i comandi sono dialogue, range, find e patch)";
        return "argomento in più: " + argument;
    };
    if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
        if (command == nullptr)
            return remaining.empty() ? std::string("manca il comando (dialogue, range, find o patch)")
                                     : unexpected(remaining.front());
        if (what == "A subcommand is required")
            return remaining.empty() ? std::string("manca il comando (") + kPatchCommands + ")"
                                     : "comando sconosciuto: " + remaining.front() + " (" + kPatchCommands + ")";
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
    // A value given to a flag ("--check=false", "--json=1"): the parser's
    // message names the flag.
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr ||
        dynamic_cast<const CLI::ConversionError*>(&error) != nullptr)
        for (const char* flag : {"check", "json", "force"})
            if (what.find(flag) != std::string::npos)
                return std::string("l'opzione --") + flag + " non accetta un valore";
    return "argomenti non validi";
}

// File names need not be valid UTF-8: each byte that is not becomes U+FFFD.
std::string Dump(const nlohmann::json& value)
{
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

const char* OperationName(const Request& request)
{
    switch (request.command) {
    case TCommand::Dialogue:
        return "dialogue";
    case TCommand::Range:
        return "range";
    case TCommand::Find:
        break;
    }
    return "find";
}

// What a run did beside its own words, for its report.
struct Outcome {
    bool written = false;   // a byte reached the file
    bool recovered = false; // the old bytes of a cut run were put back first
    std::string setAside;   // where a journal that did not fit the file was put
    std::string warning;    // said on standard error as well
};

// The fields of a report other than the list of words, as JSON sorts them.
nlohmann::json Fields(const Request& request, const Outcome& outcome)
{
    nlohmann::json fields = {
        {"operation", OperationName(request)}, {"file", request.rom}, {"written", outcome.written}};
    if (outcome.recovered)
        fields["recovered"] = true;
    if (!outcome.setAside.empty())
        fields["journal_set_aside"] = outcome.setAside;
    if (!outcome.warning.empty())
        fields["warning"] = outcome.warning;
    return fields;
}

// A JSON report whose list is written as it goes (it can hold millions of
// items, and is never built in memory), laid out as nlohmann's dump(2) lays
// out the same object. The list's name must sort before every other field.
class TJsonList {
public:
    TJsonList(std::ostream& out, const char* name) : out_(out) { out_ << "{\n  \"" << name << "\": ["; }
    // Starts the next item, at the indent of the list's items.
    std::ostream& Next()
    {
        out_ << (empty_ ? "\n" : ",\n") << "    ";
        empty_ = false;
        return out_;
    }
    void Finish(const nlohmann::json& fields)
    {
        out_ << (empty_ ? "]" : "\n  ]") << ",\n" << Dump(fields).substr(2) << '\n';
    }

private:
    std::ostream& out_;
    bool empty_ = true;
};

void JsonReport(const Request& request, const TRebuildPlan& plan, const Outcome& outcome, std::ostream& out)
{
    nlohmann::json fields = Fields(request, outcome);
    fields["check"] = request.check;
    fields["terminators"] = plan.Terminators;
    fields["words"] = plan.WordCount;
    TJsonList changed(out, "changed");
    ForEachChangedWord(plan, [&](const TPlannedWord& w) {
        changed.Next() << "{\n      \"new\": \"" << WordHex(w.New) << "\",\n      \"offset\": \"" << HexOffset(w.Offset)
                       << "\",\n      \"old\": \"" << WordHex(w.Old) << '"';
        if (request.command == TCommand::Dialogue)
            out << ",\n      \"slot\": " << w.Slot;
        out << "\n    }";
    });
    changed.Finish(fields);
}

void Report(const Request& request, const TRebuildPlan& plan, const Outcome& outcome, std::ostream& out)
{
    if (request.json) {
        JsonReport(request, plan, outcome, out);
        return;
    }
    const int changed = plan.ChangedCount;
    if (request.check) {
        ForEachChangedWord(plan, [&](const TPlannedWord& w) {
            if (request.command == TCommand::Dialogue)
                out << "posto " << w.Slot << ": ";
            out << HexOffset(w.Offset) << "  " << WordHex(w.Old) << " -> " << WordHex(w.New) << '\n';
        });
        if (changed > 0)
            out << "Da aggiornare: " << changed << " parole puntatore su " << plan.WordCount << " (" << plan.Terminators
                << " terminatori). Nessuna modifica scritta.\n";
        else
            out << "Puntatori già aggiornati: " << plan.Terminators << " terminatori, " << plan.WordCount
                << " parole puntatore.\n";
        return;
    }
    out << msg::kRebuildSucceeded << ' ' << plan.Terminators << " terminatori, " << plan.WordCount
        << " parole puntatore, " << changed << " cambiate.\n";
}

// Says on standard error what a run found of a cut one, and keeps it for the report.
void Tell(const TRecovery& recovery, Outcome& outcome, std::ostream& err)
{
    if (const std::string notice = recovery.Notice(); !notice.empty())
        err << notice << '\n';
    if (!recovery.Examined && (recovery.What == TLeftover::SetAside || recovery.What == TLeftover::LengthChanged))
        outcome.setAside = recovery.Journal;
}

// The offset fields, checked and converted as the window does, its messages
// on standard error; empty when one is not accepted.
std::optional<std::array<std::int32_t, 3>> Offsets(const std::array<std::string, 3>& fields, std::ostream& err)
{
    try {
        return ParseOffsetFields(fields, [&err](const std::string& message) { err << message << '\n'; });
    } catch (const EConvertError& error) {
        err << error.what() << ".\n";
        return std::nullopt;
    }
}

// Says on standard error that the report could not be completed; the
// operation itself may have written.
int ReportFailed(const std::exception& error, bool written, std::ostream& err)
{
    err << "Errore: impossibile completare il resoconto (" << error.what() << ")";
    if (written)
        err << "; il ripuntamento in sé è riuscito e il file è stato scritto";
    err << ".\n";
    return kReportFailed;
}

int Execute(const Request& request, std::ostream& out, std::ostream& err)
{
    std::array<std::int32_t, 3> offsets{};
    std::vector<std::int32_t> tables;
    if (request.command == TCommand::Range) {
        const auto parsed = Offsets({request.start, request.end, request.pointers}, err);
        if (!parsed)
            return kUsageError;
        offsets = *parsed;
        tables.push_back(offsets[2]);
        for (const std::string& copy : request.copies) {
            const auto another = Offsets({request.start, request.end, copy}, err);
            if (!another)
                return kUsageError;
            tables.push_back((*another)[2]);
        }
    }
    Outcome outcome;
    // This run's own bytes are in the file and on disk.
    bool committed = false;
    TRebuildPlan plan;
    try {
        TRomFile rom;
        rom.Open(request.rom, request.check ? TRomFile::Access::ReadOnly : TRomFile::Access::ReadWrite);
        if (request.check) {
            const TRecovery found = ExamineInterruptedRun(rom);
            if (found.Interrupted()) {
                rom.Close();
                err << msg::kInterruptedRunPending << '\n';
                if (request.json)
                    out << Dump({{"operation", OperationName(request)},
                                 {"file", request.rom},
                                 {"check", true},
                                 {"interrupted", true},
                                 {"written", false},
                                 {"error", msg::kInterruptedRunPending}})
                        << '\n';
                return kOperationFailed;
            }
            Tell(found, outcome, err);
        } else {
            try {
                const TRecovery recovery = RecoverInterruptedRun(rom);
                outcome.recovered = recovery.What == TLeftover::Restored;
                Tell(recovery, outcome, err);
            } catch (const ERolledBack&) {
                // The old bytes went back, the journal did not go.
                outcome.recovered = true;
                throw;
            }
        }
        outcome.written = outcome.recovered;
        plan = request.command == TCommand::Dialogue ? PlanDialogue(rom, request.force, {}, TDetail::Summary)
                                                     : PlanRange(rom, offsets[0], offsets[1], tables, TDetail::Summary,
                                                                 request.force ? TGuard::Force : TGuard::Check);
        for (const auto& verdict : plan.Overridden)
            err << "Attenzione: --force: " << verdict->Reason() << ". Il ripuntamento "
                << (request.check ? "la scriverebbe" : "l'ha scritta") << " lo stesso.\n";
        if (!request.check && !plan.After.empty()) {
            CommitPlan(rom, plan);
            outcome.written = committed = true;
        }
        try {
            rom.Close();
        } catch (const std::exception& error) {
            if (!committed)
                throw;
            // Written and put on disk before the close: the run is done.
            outcome.warning = "la chiusura del file ha segnalato un errore (" + std::string(error.what()) +
                              "), ma i nuovi puntatori erano già stati scritti e salvati sul disco";
            err << "Attenzione: " << outcome.warning << ".\n";
        }
    } catch (const std::exception& error) {
        const bool damaged = dynamic_cast<const ERestoreFailed*>(&error) != nullptr;
        outcome.written = outcome.written || damaged || dynamic_cast<const ERolledBack*>(&error) != nullptr;
        err << msg::kRebuildFailed << ' ' << error.what() << '\n';
        if (!outcome.written)
            err << "Nulla è stato scritto.\n";
        else if (outcome.recovered && !damaged)
            err << msg::kRecoveredBeforeFailure << '\n';
        if (dynamic_cast<const EWrongImage*>(&error) != nullptr)
            err << "Se sei sicuro che il file sia quello giusto, ripeti con --force.\n";
        if (const auto* refused = dynamic_cast<const ETableRefused*>(&error)) {
            err << "Se sei sicuro che lì vadano i puntatori del blocco, ripeti con --force.\n";
            if (request.json) {
                nlohmann::json result = Fields(request, outcome);
                result["error"] = error.what();
                result["refused"] = refused->Verdict.Name();
                out << Dump(result) << '\n';
                return outcome.recovered ? kFailedAfterRecovery : kOperationFailed;
            }
        }
        if (request.json) {
            nlohmann::json result = Fields(request, outcome);
            result["error"] = error.what();
            if (damaged)
                result["damaged"] = true;
            out << Dump(result) << '\n';
        }
        return damaged ? kFileMayBeDamaged : outcome.recovered ? kFailedAfterRecovery : kOperationFailed;
    }
    try {
        Report(request, plan, outcome, out);
    } catch (const std::exception& error) {
        // Whatever happens to the report, a run that wrote says so.
        return ReportFailed(error, outcome.written, err);
    }
    return request.check && plan.ChangedCount > 0 ? kCheckFoundChanges : kSuccess;
}

constexpr const char* kFindFailed = "Errore durante la ricerca dei puntatori!!";

std::string OffsetList(const std::vector<std::int64_t>& offsets, const char* separator)
{
    std::string text;
    for (const std::int64_t offset : offsets)
        text += (text.empty() ? "" : separator) + HexOffset(offset);
    return text;
}

// One line a candidate: where it is (what goes in "Dove Puntare"), its
// numbers, and what the range rebuild would make of it.
void FindReport(const Request& request, const TPointerSearch& search, std::ostream& out)
{
    // The range rebuild writes one word per terminator, and not up to the
    // end of a longer table.
    const auto tooLong = [&search](const TPointerRun& run) {
        return run.Verdict.Rebuildable() && run.RecordSize == 0 && run.Words > search.Terminators;
    };
    if (request.json) {
        nlohmann::json fields = Fields(request, {});
        fields["start"] = HexOffset(search.First);
        fields["end"] = HexOffset(search.Last);
        fields["terminators"] = search.Terminators;
        fields["rebuildable"] = search.AnyRebuildable();
        TJsonList candidates(out, "candidates");
        for (const TPointerRun& run : search.Runs) {
            nlohmann::json item = {{"offset", HexOffset(run.Offset)},
                                   {"words", run.Words},
                                   {"ordered", run.Ordered},
                                   {"exact", run.Exact},
                                   {"rebuildable", run.Verdict.Rebuildable()},
                                   {"verdict", run.Verdict.Name()},
                                   {"too_short", run.Verdict.Kind == TTableKind::TooShort},
                                   {"too_long", tooLong(run)},
                                   {"first_at_start", run.FirstAtStart}};
            if (!run.Verdict.Rebuildable())
                item["reason"] = run.Verdict.Reason();
            if (run.RecordSize != 0)
                item["record_size"] = run.RecordSize;
            const auto offsets = [](const std::vector<std::int64_t>& list) {
                nlohmann::json array = nlohmann::json::array();
                for (const std::int64_t offset : list)
                    array.push_back(HexOffset(offset));
                return array;
            };
            if (!run.Copies.empty())
                item["copies"] = offsets(run.Copies);
            if (!run.Ties.empty())
                item["ties"] = offsets(run.Ties);
            // Each line at the items' depth.
            std::string text = Dump(item);
            for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 5))
                text.insert(at + 1, "    ");
            candidates.Next() << text;
        }
        candidates.Finish(fields);
        return;
    }
    out << "Blocco " << HexOffset(search.First) << '-' << HexOffset(search.Last) << ": terminatori "
        << search.Terminators << " (il ripuntamento scrive una parola puntatore per ciascuno).\n";
    if (search.Runs.empty()) {
        out << "Nessuna tabella di puntatori trovata: nessun punto del file ha almeno " << kMinRunWords
            << " parole consecutive (o " << kMinRecords << " record) che portano al blocco.\n";
        return;
    }
    out << "Tabelle dei puntatori, dalla più probabile (la posizione va in \"Dove Puntare\"):\n";
    for (const TPointerRun& run : search.Runs) {
        out << HexOffset(run.Offset) << ": ";
        if (run.RecordSize != 0)
            out << "record " << run.Words << " (uno ogni " << run.RecordSize << " byte)";
        else
            out << "parole " << run.Words;
        out << ", in ordine " << run.Ordered << ", esatte " << run.Exact << '.';
        if (run.Verdict.Rebuildable())
            out << " Ricostruibile.";
        else
            out << " Non ricostruibile (" << run.Verdict.Label() << "): " << run.Verdict.Reason() << '.';
        if (tooLong(run))
            out << " Più lunga del blocco (parole in più: " << run.Words - search.Terminators
                << "): il ripuntamento le lascerebbe com'erano.";
        if (run.FirstAtStart)
            out << " La prima parola porta a Inizio Testo, dove il ripuntamento non punta mai: Inizio Testo va "
                   "forse messo sul 00 che chiude la stringa precedente.";
        if (!run.Copies.empty())
            out << " Anche " << OffsetList(run.Copies, ", ")
                << (run.Copies.size() == 1 ? " è la stessa tabella" : " sono la stessa tabella")
                << ": ripuntale insieme (korvath-cli range ROM " << HexOffset(search.First) << ' '
                << HexOffset(search.Last) << ' ' << HexOffset(run.Offset) << ' ' << OffsetList(run.Copies, " ") << ").";
        if (!run.Ties.empty())
            out << " A pari merito con " << OffsetList(run.Ties, ", ")
                << ": controlla quale tabella usa davvero il gioco.";
        out << '\n';
    }
    if (!search.AnyRebuildable())
        out << "Nessuna di queste tabelle si può ripuntare: il ripuntamento le rifiuterebbe, per i motivi "
               "detti sopra.\n";
}

// The search for a block's pointers: the file is opened for reading only,
// nothing is written and no journal is looked at or kept.
int ExecuteFind(const Request& request, std::ostream& out, std::ostream& err)
{
    // The pointer field is not asked for: an accepted value stands in for it.
    const auto offsets = Offsets({request.start, request.end, "0x0"}, err);
    if (!offsets)
        return kUsageError;
    TPointerSearch search;
    try {
        TRomFile rom;
        rom.Open(request.rom, TRomFile::Access::ReadOnly);
        search = FindPointerRuns(rom, (*offsets)[0], (*offsets)[1]);
        rom.Close();
    } catch (const std::exception& error) {
        err << kFindFailed << ' ' << error.what() << '\n';
        if (request.json) {
            nlohmann::json result = Fields(request, {});
            result["error"] = error.what();
            out << Dump(result) << '\n';
        }
        return kOperationFailed;
    }
    try {
        FindReport(request, search, out);
    } catch (const std::exception& error) {
        return ReportFailed(error, false, err);
    }
    return search.AnyRebuildable() ? kSuccess : kNothingFound;
}

} // namespace

namespace {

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

    Request request;
    const char* kCommands = "Comandi";
    auto* dialogue =
        app.add_subcommand("dialogue", "Ripunta i dialoghi: 2602 terminatori nel blocco 0x101237-0x117DD3");
    dialogue->group(kCommands);
    dialogue->set_help_flag("-h,--help", "Mostra questo aiuto ed esce");
    dialogue->add_option("ROM", request.rom, "Il file della ROM (.gba)")->required();
    dialogue->add_flag("--check", request.check,
                       "Non scrive nulla: elenca le parole puntatore da aggiornare (uscita 1 se ce ne sono)");
    dialogue->add_flag("--json", request.json, "Scrive il risultato come un oggetto JSON");
    dialogue->add_flag("--force", request.force,
                       "Procede anche se la tabella dei puntatori non sembra quella del gioco");

    auto* range = app.add_subcommand("range", "Ripunta un altro blocco di testo: un puntatore per ogni byte 00");
    range->group(kCommands);
    range->set_help_flag("-h,--help", "Mostra questo aiuto ed esce");
    range->add_option("ROM", request.rom, "Il file della ROM")->required();
    range->add_option("INIZIO", request.start, "Inizio Testo: primo byte del blocco, es. 0x1A0000")->required();
    range->add_option("FINE", request.end, "Fine Testo: ultimo byte del blocco, compreso")->required();
    range->add_option("PUNTATORI", request.pointers, "Dove Puntare: dove va il primo puntatore")->required();
    range->add_option("COPIE", request.copies,
                      "Altre copie della stessa tabella: ognuna riceve gli stessi puntatori, tutte o nessuna");
    range->add_flag("--check", request.check,
                    "Non scrive nulla: elenca le parole puntatore da aggiornare (uscita 1 se ce ne sono)");
    range->add_flag("--json", request.json, "Scrive il risultato come un oggetto JSON");
    range->add_flag("--force", request.force,
                    "Scrive anche dove le parole non sembrano una tabella del blocco che si possa ripuntare");

    auto* find = app.add_subcommand(
        "find", "Trova dove sono i puntatori di un blocco di testo: cosa scrivere in \"Dove Puntare\"");
    find->group(kCommands);
    find->set_help_flag("-h,--help", "Mostra questo aiuto ed esce");
    find->add_option("ROM", request.rom, "Il file della ROM (viene solo letto)")->required();
    find->add_option("INIZIO", request.start, "Inizio Testo: primo byte del blocco, es. 0x1A0000")->required();
    find->add_option("FINE", request.end, "Fine Testo: ultimo byte del blocco, compreso")->required();
    find->add_flag("--json", request.json, "Scrive il risultato come un oggetto JSON");

    const TPatchCommand patch(app);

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
        const CLI::App* command = nullptr;
        for (const CLI::App* sub : {dialogue, range, find})
            if (sub->parsed())
                command = sub;
        // No command was taken as one (a command's name after "--" is only
        // an argument), whatever the parser marked.
        if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr &&
            std::string(error.what()).rfind("A subcommand", 0) == 0)
            command = nullptr;
        if (patch.Parsed() != nullptr)
            command = patch.Parsed();
        if (error.get_exit_code() == 0) {
            // A subcommand's --help.
            out << (command != nullptr ? command->help() : app.help());
            return kSuccess;
        }
        // The parser's own hook for failures says it, in Italian, with the
        // help of the command in use.
        app.failure_message([command, &patch](const CLI::App* parser, const CLI::Error& failure) {
            const std::vector<std::string> remaining = parser->remaining(true);
            std::string help =
                std::string("korvath-cli ") + (command != nullptr ? command->get_name() + " " : "") + "--help";
            if (command != nullptr && command->get_parent() == patch.Command())
                help = "korvath-cli patch " + command->get_name() + " --help";
            return "Uso errato: " + UsageProblem(failure, command, remaining) + "\nProva: " + help + "\n";
        });
        std::ostringstream ignored;
        app.exit(error, ignored, err);
        return kUsageError;
    }
    if (patch.Parsed() != nullptr)
        return patch.Execute(out, err);
    if (find->parsed()) {
        request.command = TCommand::Find;
        return ExecuteFind(request, out, err);
    }
    request.command = dialogue->parsed() ? TCommand::Dialogue : TCommand::Range;
    return Execute(request, out, err);
}

} // namespace

int Run(int argc, const char* const* argv, std::ostream& out, std::ostream& err)
{
#ifdef _WIN32
    // "/?" asks for help on Windows, as it does of the system's own commands.
    std::vector<const char*> arguments(argv, argv + argc);
    for (std::size_t i = 1; i < arguments.size(); ++i)
        if (std::string(arguments[i]) == "/?")
            arguments[i] = "--help";
    argv = arguments.data();
#endif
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
