// find: where a block's pointers are, ranked, each with what the range
// rebuild would make of it. Reads only.
#include "Find.h"
#include "Command.h"
#include "Offsets.h"
#include "Project.h"
#include "Report.h"
#include "TableGuard.h"

#include <CLI/CLI.hpp>

namespace korvath::cli {

namespace {

// Puts the separator between offsets and never before the first, so an empty list gives an empty
// text. FindReport uses ", " in sentences and a plain space where the offsets become arguments of
// a command.
std::string OffsetList(const std::vector<std::int64_t>& offsets, const char* separator)
{
    std::string text;
    for (const std::int64_t offset : offsets)
        text += (text.empty() ? "" : separator) + HexOffset(offset);
    return text;
}

// One line a candidate: where it is (what range takes as PUNTATORI), its
// numbers, and what the range rebuild would make of it.
void FindReport(const TRunReport& report, const TPointerSearch& search, std::ostream& out)
{
    // The range rebuild writes one word per terminator, and not up to the
    // end of a longer table.
    const auto tooLong = [&search](const TPointerRun& run) {
        // Holds in two cases: the verdict itself says so, or a rebuildable table of plain words
        // has more words than the block has terminators. With 12 words and 10 terminators the last
        // 2 would keep their old values. Tables of records are left out of this count.
        return run.Verdict.Kind == TTableKind::LongerThanBlock ||
               (run.Verdict.Rebuildable() && run.RecordSize == 0 && run.Words > search.Terminators);
    };
    if (report.Json) {
        // A search changes nothing and has no verdict on a write, so the common fields are made
        // from an empty one.
        nlohmann::json fields = Fields(report, {});
        fields["start"] = HexOffset(search.First);
        fields["end"] = HexOffset(search.Last);
        fields["terminators"] = search.Terminators;
        fields["rebuildable"] = search.AnyRebuildable();
        // Candidates go to the stream one at a time as they are made; the fields that describe the
        // whole search are handed over at Finish.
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
            // From here on a key is added just when it applies, so whoever reads the JSON must
            // take a missing "before", "reason", "record_size", "copies" or "ties" as no or none.
            if (run.Verdict.Moved && run.Verdict.Rebuildable())
                item["before"] = true;
            if (!run.Verdict.Rebuildable())
                item["reason"] = CommandLineWords(run.Verdict.Reason());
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
            // Indents each line after the first by four spaces. The next search starts at + 5,
            // past the newline and the spaces just put in: a newline at 1 puts spaces at 2 to 5,
            // and the search goes on from 6.
            for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 5))
                text.insert(at + 1, "    ");
            candidates.Next() << text;
        }
        candidates.Finish(fields);
        return;
    }
    out << "Blocco " << HexOffset(search.First) << '-' << HexOffset(search.Last) << ": terminatori "
        << search.Terminators << " (il ripuntamento scrive una parola puntatore per ciascuno).\n";
    // Without candidates the text ends here, so the closing sentence about tables that can't be
    // repointed is kept for when some were listed.
    if (search.Runs.empty()) {
        out << "Nessuna tabella di puntatori trovata: nessun punto del file ha almeno " << kMinRunWords
            << " parole consecutive (o " << kMinRecords << " record) che portano al blocco.\n";
        return;
    }
    out << "Tabelle dei puntatori, dalla più probabile (la posizione è il PUNTATORI di range):\n";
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
            out << " Non ricostruibile (" << run.Verdict.Label()
                << "): " << msg::Sentence(CommandLineWords(run.Verdict.Reason()));
        // Reads search.Before without testing it, so a run may be marked Moved only when the
        // search was given the earlier range.
        if (run.Verdict.Moved && run.Verdict.Rebuildable())
            out << " Porta dove stava il testo prima (--prima " << HexOffset(search.Before->First) << ' '
                << HexOffset(search.Before->Last) << "): il ripuntamento la fa portare al testo di ora.";
        // The two cases of tooLong count the surplus differently: the first takes it from the
        // verdict, the second works it out as words less terminators, such as 12 - 10 = 2.
        if (run.Verdict.Kind == TTableKind::LongerThanBlock)
            out << " Più lunga del blocco (parole in più: " << run.Verdict.Extra << ").";
        else if (tooLong(run))
            out << " Più lunga del blocco (parole in più: " << run.Words - search.Terminators
                << "): il ripuntamento le lascerebbe com'erano.";
        if (run.FirstAtStart)
            out << " La prima parola porta a INIZIO, dove il ripuntamento non punta mai: INIZIO va forse messo sul "
                   "00 che chiude la stringa precedente.";
        // Prints a whole range command with this table and its copies as arguments, because
        // repointing just one would leave the others with their old pointers.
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

// Checks the arguments, runs FindPointerRuns on the ROM opened for reading, then either reports
// all candidates through FindReport or, with --progetto, prints one of them as a project block
// through ProjectEntry. The exit code tells whether a usable table was found.
class TFindCommand : public TCommand {
public:
    void Setup(CLI::App& command) override
    {
        command.add_option("INIZIO", start_, "Il primo byte del blocco, es. 0x1A0000")->required();
        command.add_option("FINE", end_, "L'ultimo byte del blocco, compreso")->required();
        AddBefore(command, "Cerca anche le tabelle che portano ancora lì", before_);
        // The option itself is kept, because Execute must ask whether it was given and name_ alone
        // can't tell.
        project_ = command
                       .add_option("--progetto", name_,
                                   "Scrive la tabella più probabile che si possa ripuntare come blocco [[blocco]] di "
                                   "un file di progetto, con il nome NOME")
                       ->option_text("NOME");
    }

    // The file is opened for reading only; nothing is written and no journal
    // is changed. A file that a cut run part-wrote is refused.
    int Execute(std::ostream& out, std::ostream& err) override
    {
        // An empty name_ means either no --progetto or one with an empty text; the count tells
        // them apart. Without this test the second would pass for a plain search further down.
        if (project_->count() > 0 && name_.empty()) {
            err << "Uso errato: l'opzione --progetto vuole il nome del blocco, non un testo vuoto\n"
                << HelpHint() << '\n';
            return kUsageError;
        }
        // The pointer field is not asked for: an accepted value stands in for it.
        const auto offsets = Offsets({start_, end_, "0x0"}, {"INIZIO", "FINE", nullptr}, err);
        if (!offsets)
            return kUsageError;
        std::optional<TTextRange> place;
        // Without --prima, place stays empty and the search covers just the block's present range.
        if (!before_.empty()) {
            const auto old = Offsets({before_[0], before_[1], "0x0"},
                                     {"VECCHIO_INIZIO di --prima", "VECCHIA_FINE di --prima", nullptr}, err);
            if (!old)
                return kUsageError;
            place = TTextRange{(*old)[0], (*old)[1]};
        }
        // Declared outside the lambda that fills it, since the reports below need it after
        // ReadOnly has returned.
        TPointerSearch search;
        TRunReport report{Row().Name, msg::TOperation::Find, rom_, json_};
        report.ReadOnly = true;
        // Any code but kSuccess leaves before the reports, so they never see a search that did not
        // complete.
        if (const int code = ReadOnly(
                report,
                [&](TRomFile& rom) { search = FindPointerRuns(rom, (*offsets)[0], (*offsets)[1], kFindWindow, place); },
                out, err);
            code != kSuccess)
            return code;
        try {
            // From here name_ is non-empty exactly when --progetto was given, and ProjectEntry
            // settles the exit code.
            if (!name_.empty())
                return ProjectEntry(search, out, err);
            FindReport(report, search, out);
        } catch (const std::exception& error) {
            return ReportFailed(error, false, err);
        }
        // Candidates may have been listed and the code still be 1: what counts is that at least
        // one can be rebuilt.
        return search.AnyRebuildable() ? kSuccess : kNothingFound;
    }

private:
    // Set by Setup, which must therefore run before Execute.
    CLI::Option* project_ = nullptr;
    // The best candidate that the range rebuild accepts, with its copies, as
    // a block of a project file; exit 1 when there is none.
    int ProjectEntry(const TPointerSearch& search, std::ostream& out, std::ostream& err) const
    {
        // The runs are ranked, best first, so the first rebuildable one is the choice. If the
        // first is refused and the second and third are accepted, the second is taken.
        for (const TPointerRun& run : search.Runs) {
            if (!run.Verdict.Rebuildable())
                continue;
            // The block's tables start with the run's own offset, and its copies are added after
            // it, so that a rebuild from the project covers them together. Ties are not added:
            // which of them the game uses is left to the user.
            TProjectBlock block{name_,
                                static_cast<std::int32_t>(search.First),
                                static_cast<std::int32_t>(search.Last),
                                {static_cast<std::int32_t>(run.Offset)},
                                search.Before};
            for (const std::int64_t copy : run.Copies)
                block.Tables.push_back(static_cast<std::int32_t>(copy));
            // With --json the entry becomes the value of "block"; otherwise it goes out bare, with
            // no words around it, so the output can serve as part of a project file.
            if (json_)
                out << Dump({{"operation", Row().Name}, {"file", rom_}, {"block", BlockEntry(block)}}) << '\n';
            else
                out << BlockEntry(block);
            return kSuccess;
        }
        // Said on err, so out stays empty and a redirected output gets no stray text.
        err << "Nessuna tabella del blocco si può ripuntare: nessun blocco da scrivere nel progetto. Senza "
               "--progetto, find dice il perché di ogni candidata.\n";
        return kNothingFound;
    }

    std::string name_;
    std::vector<std::string> before_; // --prima: where the block's text lay
    // Both arguments are required, so the parser replaces these starting texts before Execute
    // reads them.
    std::string start_ = "0x";
    std::string end_ = "0x";
};

} // namespace

std::unique_ptr<TCommand> MakeFindCommand()
{
    return std::make_unique<TFindCommand>();
}

} // namespace korvath::cli
