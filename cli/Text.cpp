// testo: a block's text taken out as a script through a character table
// (estrai), and a translated script put back with its pointers (inserisci).
#include "Cli.h"
#include "Command.h"
#include "Messages.h"
#include "NewFile.h"
#include "Offsets.h"
#include "Patch.h"
#include "Report.h"
#include "Script.h"
#include "TextBlock.h"

#include <CLI/CLI.hpp>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace korvath::cli {

namespace {

// The subcommands, in the order of their rows.
enum : std::size_t { kExtract, kInsert };

// Setup() and Execute() reach these rows through kExtract and kInsert, so a row that is moved or
// added needs the same change in the enum.
const TCommandRow kSubcommands[] = {
    {"estrai",
     "Scrive il testo di un blocco in uno script da tradurre, letto con una tabella dei caratteri",
     TAccess::Creates,
     TCutRun::Refuses,
     {kRomReadHelp}},
    {"inserisci",
     "Rimette nel blocco il testo di uno script, con i suoi puntatori, in una sola operazione",
     TAccess::Writes,
     TCutRun::PutsBack,
     {kRomWrittenHelp,
      "Non scrive nulla: dice che cosa cambierebbe e che cosa non entra (uscita 1 se qualcosa cambierebbe)", true,
      "Scrive anche dove le parole non sembrano una tabella del blocco, e sui dialoghi di un'immagine che non "
      "sembra quella del gioco"}},
};

// The last part of a file's name, after its folders.
std::string BaseName(const std::string& path)
{
    // Both separators count on every system, because a path may come from a script made elsewhere:
    // "tab\it.tbl" and "tab/it.tbl" both give "it.tbl". A path that ends in a separator gives an
    // empty name.
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Both subcommands store their arguments in the same object, and a run uses the members of the one
// that was parsed. What the parser can't judge, such as which arguments go together, is checked
// afterwards, by BlockMisuse() for extraction and at the start of Insert() for insertion.
class TTextCommand : public TCommand {
public:
    void Setup(CLI::App&) override
    {
        CLI::App* extract = Part(kExtract);
        AddTable(*extract);
        // None of the positional arguments is marked as required, because which ones are needed
        // depends on --dialoghi and --fissa. BlockMisuse() decides that once all of them are
        // known.
        extract->add_option("INIZIO", start_, "Il primo byte del blocco, es. 0x1A0000");
        extract->add_option("FINE", end_, "L'ultimo byte del blocco, compreso");
        extract->add_option("PUNTATORI", pointers_, "Dove va il primo puntatore (serve a rimettere il testo)");
        extract->add_option("COPIE", copies_, "Altre copie della stessa tabella")->option_text("...");
        extract->add_flag("--dialoghi", dialogue_, "Il testo dei dialoghi, al suo posto (0x101237-0x117DD3)");
        AddFixed(*extract);
        extract
            ->add_option("-o", output_,
                         "Il file dello script da creare (se non detto, lo script va sull'uscita standard)")
            ->option_text("FILE");
        extract->add_flag("--originale", original_,
                          "Scrive anche il testo com'è ora, in righe di commento (#>) che l'inserimento ignora");

        CLI::App* insert = Part(kInsert);
        insert->add_option("SCRIPT", script_, "Lo script tradotto (.txt)")->required();
        AddTable(*insert);
        AddOffsetPair(*insert, "--dove", where_,
                      "Dove mettere il testo, se non al suo posto: INIZIO FINE, spazio libero o dove il testo del "
                      "blocco è già stato messo",
                      "INIZIO FINE");
        AddFixed(*insert);
    }

    int Execute(std::ostream& out, std::ostream& err) override
    {
        // Whatever is not a parsed "estrai" is run as "inserisci", so a third subcommand would
        // need its own test here.
        return Part(kExtract)->parsed() ? Extract(out, err) : Insert(out, err);
    }

private:
    void AddTable(CLI::App& part)
    {
        part.add_option("--tabella", table_, "La tabella dei caratteri (.tbl) con cui leggere e scrivere il testo")
            ->required()
            ->option_text("FILE");
    }
    void AddFixed(CLI::App& part)
    {
        // The lower limit of 1 keeps 0 free to mean that --fissa was not given, which is how the
        // rest of the class tests fixed_. The upper limit is 1 << 20, or 1048576 bytes.
        part.add_option("--fissa", fixed_, "Un blocco di voci lunghe N byte l'una, senza puntatori (menu, nomi)")
            ->check(CLI::Range(1, 1 << 20))
            ->option_text("N");
        OnBadValue("--fissa", "l'opzione --fissa vuole la lunghezza di una voce in byte, almeno 1");
    }

    // A usage error found after parsing, said as the parser says its own.
    int Misused(const std::string& problem, std::ostream& err) const
    {
        err << "Uso errato: " << problem << "\nProva: korvath-cli " << Row().Name << ' ' << Parsed()->get_name()
            << " --help\n";
        return kUsageError;
    }

    // The table file; empty (after saying why) when it cannot be used.
    std::optional<TCharTable> Table(std::ostream& err) const
    {
        try {
            // Used by extraction alone. Insert() reads the table itself, because there a bad table
            // must also be told in the JSON answer, through BadInput().
            return TCharTable::Read(table_);
        } catch (const std::exception& error) {
            err << "Tabella non valida: " << error.what() << ".\n";
            return std::nullopt;
        }
    }

    // What is wrong with the arguments that name the block; empty when
    // nothing is.
    std::string BlockMisuse() const
    {
        // Positional arguments are filled in order, so testing the first is enough here: FINE or
        // PUNTATORI can't be present without INIZIO. For the same reason an empty end_ further
        // down also covers a missing start_.
        if (dialogue_ && !start_.empty())
            return "con --dialoghi il blocco è quello dei dialoghi: togli INIZIO e FINE";
        if (dialogue_ && fixed_ > 0)
            return "i dialoghi hanno i loro puntatori: --fissa non vale con --dialoghi";
        if (dialogue_)
            return {};
        if (end_.empty())
            return "manca il blocco: INIZIO FINE PUNTATORI, INIZIO FINE --fissa N, oppure --dialoghi";
        if (pointers_.empty() && fixed_ == 0)
            return "manca PUNTATORI, dove sono i puntatori del blocco, che servono a rimettere il testo "
                   "(\"korvath-cli find\" li trova); per un blocco di voci a lunghezza fissa, senza puntatori, "
                   "dai --fissa N";
        // Reached with "INIZIO FINE PUNTATORI --fissa N". The two ways of describing a block
        // exclude each other, and Block() would otherwise drop the pointers without a word.
        if (!pointers_.empty() && fixed_ > 0)
            return "un blocco con --fissa non ha puntatori: togli PUNTATORI o --fissa";
        return {};
    }

    // The block that the arguments name (BlockMisuse() found nothing wrong);
    // empty when an offset is not accepted (its message on err).
    std::optional<TTextBlock> Block(std::ostream& err) const
    {
        if (dialogue_)
            return DialogueBlock();
        TTextBlock block;
        // Offsets() is given three values, so with --fissa a "0x0" fills the third place. That
        // result is not used, because the branch for fixed entries returns before the pointer
        // tables are set.
        const auto offsets =
            Offsets({start_, end_, pointers_.empty() ? "0x0" : pointers_}, {"INIZIO", "FINE", "PUNTATORI"}, err);
        if (!offsets)
            return std::nullopt;
        block.First = (*offsets)[0];
        block.Last = (*offsets)[1];
        if (fixed_ > 0) {
            block.Kind = TScriptKind::Fixed;
            block.Fixed = fixed_;
            return block;
        }
        // The first table is the one in PUNTATORI and the copies follow in the order given. A
        // block with fixed entries leaves this list as it was made.
        block.Tables = {(*offsets)[2]};
        for (const std::string& copy : copies_) {
            // Each copy goes through the same check as PUNTATORI, together with the block's own
            // limits, but under the name COPIE so that a message points at the right argument.
            const auto another = Offsets({start_, end_, copy}, {"INIZIO", "FINE", "COPIE"}, err);
            if (!another)
                return std::nullopt;
            block.Tables.push_back((*another)[2]);
        }
        return block;
    }

    int Extract(std::ostream& out, std::ostream& err) const
    {
        // The steps go from the cheapest check to the image itself: Block() relies on
        // BlockMisuse() having found nothing, and neither a bad offset nor a bad table gets as far
        // as opening the image.
        if (const std::string problem = BlockMisuse(); !problem.empty())
            return Misused(problem, err);
        const std::optional<TTextBlock> block = Block(err);
        if (!block)
            return kUsageError;
        const std::optional<TCharTable> table = Table(err);
        if (!table)
            return kUsageError;
        TRunReport report{"testo estrai", msg::TOperation::Extract, rom_, false};
        report.ReadOnly = true;
        // To standard output the script goes whole once it is made; to a
        // file, as it is made, under a temporary name that it gets only
        // once it is whole.
        std::string text;
        // Stays empty until the callback has checked the output name. It is therefore empty both
        // when the script goes to standard output and when the name was refused, and must not be
        // dereferenced in either case.
        std::optional<TNewFile> file;
        // Trouble with the output file is kept here instead of being thrown out of the callback,
        // so that ReadOnly() does not take it for a failure of the image. It is told after
        // ReadOnly() has returned.
        std::string outputError;
        std::uint64_t written = 0;
        if (const int code = ReadOnly(
                report,
                [&](TRomFile& rom) {
                    if (output_.empty()) {
                        text = DumpScript(rom, *table, *block, BaseName(table_), original_);
                        return;
                    }
                    try {
                        // Needs the open image for its identity, and must come before the new file
                        // is made, so that an existing script or one of the inputs is refused
                        // first.
                        RefuseOutput(rom.Identity());
                        file.emplace(output_);
                    } catch (const std::exception& error) {
                        outputError = error.what();
                        return;
                    }
                    DumpScript(rom, *table, *block, BaseName(table_), original_, [&](std::string_view piece) {
                        try {
                            // A failed write leaves its reason in outputError and answers false to
                            // DumpScript(). Whatever that call does next, the filled outputError
                            // keeps Commit() from being reached.
                            file->Write(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size());
                            written += piece.size();
                            return true;
                        } catch (const std::exception& error) {
                            outputError = error.what();
                            return false;
                        }
                    });
                },
                out, err);
            code != kSuccess)
            return code;
        if (output_.empty()) {
            out << text;
            return kSuccess;
        }
        // An empty outputError also proves that file holds a value, since a failure to create it
        // would have left a message. Commit() can fail too, and its reason then takes the same way
        // out.
        if (outputError.empty()) {
            try {
                file->Commit();
            } catch (const std::exception& error) {
                outputError = error.what();
            }
        }
        // The file object is destroyed before the outcome is told, whether or not it was
        // committed, so that nothing is still open when the message is printed.
        file.reset();
        if (!outputError.empty()) {
            err << msg::Words(report.Words).Failed << ' ' << outputError << ".\nNessun file è stato scritto.\n";
            return kOperationFailed;
        }
        out << "Script creato: \"" << output_ << "\", " << written << " byte.\n";
        return kSuccess;
    }

    // Refuses a script file that would be one of the inputs, or that
    // would replace a file already there.
    void RefuseOutput(const os::FileIdentity& rom) const
    {
        // A table whose identity can't be obtained is left out of the comparison, and the output
        // is then compared with the image alone.
        os::FileIdentity tableFile;
        if (os::IdentityOf(table_, tableFile))
            RefuseInput(output_, {{rom, rom_}, {tableFile, table_}});
        else
            RefuseInput(output_, {{rom, rom_}});
        // A script already there may be a translated one: never replaced.
        if (os::FileIdentity there; os::IdentityOf(output_, there))
            throw ERomError("\"" + output_ +
                            "\" esiste già: non lo sovrascrivo, potrebbe essere uno script già tradotto; scegli un "
                            "altro nome o cancellalo prima");
    }

    // A script or a table that cannot be used, before the run: said as the
    // build says a bad project.
    int BadInput(const char* what, const std::string& reason, std::ostream& out, std::ostream& err) const
    {
        // The reason goes to the error stream in either mode; with JSON asked for, standard output
        // also gets an object with "written" set to false, so that a program reading it finds an
        // answer.
        err << what << ' ' << reason << ".\n" << msg::kNothingWritten << '\n';
        if (json_)
            out << Dump({{"operation", "testo inserisci"}, {"file", rom_}, {"written", false}, {"error", reason}})
                << '\n';
        return kUsageError;
    }

    // Everything that can be judged without the image comes first: table, script, --fissa against
    // the script, then --dove. RunOnRom() starts with arguments that agree with one another.
    int Insert(std::ostream& out, std::ostream& err)
    {
        TCharTable table;
        try {
            table = TCharTable::Read(table_);
        } catch (const std::exception& error) {
            return BadInput("Tabella non valida:", error.what(), out, err);
        }
        TScript script;
        try {
            script = ReadScript(script_);
        } catch (const std::exception& error) {
            return BadInput("Script non valido:", error.what(), out, err);
        }
        // Here --fissa is just a cross-check, since the script says by itself what kind of block
        // it holds. With --fissa 12 and a script of 16-byte entries the run stops instead of
        // choosing one of the two; without --fissa the script's length stands.
        if (fixed_ > 0 && script.Kind != TScriptKind::Fixed)
            return Misused("lo script non è di un blocco a lunghezza fissa: togli --fissa", err);
        if (fixed_ > 0 && script.Fixed != fixed_)
            return Misused("--fissa " + std::to_string(fixed_) + " non corrisponde allo script, che ha voci di " +
                               std::to_string(script.Fixed) + " byte",
                           err);
        TInsertOptions options;
        options.Guard = force_ ? TGuard::Force : TGuard::Check;
        if (!where_.empty()) {
            // Checked as INIZIO and FINE are.
            const auto place =
                Offsets({where_[0], where_[1], "0x0"}, {"INIZIO di --dove", "FINE di --dove", nullptr}, err);
            if (!place)
                return kUsageError;
            options.Where = TTextRange{(*place)[0], (*place)[1]};
        }
        // Just a warning, since a renamed table may still be the right one. Folders are ignored
        // because Extract() stores the bare name, and a script that names no table raises no
        // warning.
        if (!script.TableName.empty() && BaseName(script.TableName) != BaseName(table_))
            err << "Attenzione: lo script è stato scritto con la tabella \"" << script.TableName
                << "\", e ora si usa \"" << table_ << "\".\n";

        TInsertSummary summary;
        TForceObserver observer(err, check_, msg::TOperation::Insert);
        const TVerdict verdict = RunOnRom(
            rom_, check_ ? TRunMode::Check : TRunMode::Write,
            [&](TRomFile& rom) {
                // Cleared at the start of the callback, so that if it is called again the figures
                // are those of the last plan and not a mixture.
                summary = {};
                return PlanInsert(rom, table, script, options, &summary);
            },
            observer);
        const TRunReport report{"testo inserisci", msg::TOperation::Insert, rom_, json_};
        // A code from Say() ends the run here, with the verdict already told; without one, the
        // summary is still to be printed.
        if (const auto code = Say(report, verdict, out, err))
            return *code;
        const bool changes = summary.ChangedTextBytes > 0 || summary.ChangedWords > 0;
        try {
            Report(report, verdict, script, summary, out);
        } catch (const std::exception& error) {
            // Printing can fail after the image has been changed, so verdict.Written is passed on
            // to keep the error message true in both cases.
            return ReportFailed(error, verdict.Written, err, msg::TOperation::Insert);
        }
        // The special exit code belongs to a check that found something to change. A real
        // insertion returns kSuccess whether it changed bytes or found them already in place.
        return check_ && changes ? kCheckFoundChanges : kSuccess;
    }

    void Report(const TRunReport& report, const TVerdict& verdict, const TScript& script, const TInsertSummary& summary,
                std::ostream& out) const
    {
        if (json_) {
            nlohmann::json fields = Fields(report, verdict);
            fields["check"] = check_;
            fields["entries"] = summary.Entries;
            fields["text_first"] = HexOffset(summary.TextFirst);
            fields["text_last"] = HexOffset(summary.TextLast);
            fields["room"] = summary.Room;
            fields["text_bytes"] = summary.TextBytes;
            fields["new_last"] = HexOffset(summary.NewLast);
            fields["changed_text_bytes"] = summary.ChangedTextBytes;
            fields["changed_words"] = summary.ChangedWords;
            out << Dump(fields) << '\n';
            return;
        }
        const std::string where = std::to_string(summary.Entries) + " voci, testo da " + HexOffset(summary.TextFirst) +
                                  " a " + HexOffset(summary.TextLast) + " (" + std::to_string(summary.TextBytes) +
                                  " byte su " + std::to_string(summary.Room) + ")";
        const std::string changed = std::to_string(summary.ChangedTextBytes) + " byte del testo e " +
                                    std::to_string(summary.ChangedWords) + " parole puntatore";
        // The order of the tests matters: a check with changes is told first, so the next branch
        // can take in any other check together with a writing run that had nothing to do. What is
        // left is an insertion that was carried out.
        if (check_ && (summary.ChangedTextBytes > 0 || summary.ChangedWords > 0))
            out << "Da cambiare: " << changed << " (" << where << "). Nessuna modifica scritta.\n";
        else if (verdict.Kind == TVerdictKind::NothingToDo || check_)
            out << "Testo già inserito: " << where << ", nessun byte da cambiare.\n";
        else
            out << msg::kRebuildSucceeded << ' ' << where << "; cambiati " << changed << ".\n";
        // Where the block now ends is what its later rebuilds are given.
        if (script.Kind != TScriptKind::Fixed && summary.NewLast != script.Last)
            out << "FINE del blocco " << (check_ ? "sarebbe" : "ora") << ": " << HexOffset(summary.NewLast) << ".\n";
    }

    std::string table_;
    // Kept as text so that an empty string means "not given", which BlockMisuse() relies on;
    // Offsets() turns them into numbers later.
    std::string start_, end_, pointers_;
    std::vector<std::string> copies_;
    bool dialogue_ = false;
    int fixed_ = 0;
    std::string output_;
    bool original_ = false;
    std::string script_;
    // Either empty or the two texts of --dove, INIZIO and then FINE; Insert() reads both places
    // once it finds the list not empty.
    std::vector<std::string> where_;
};

} // namespace

std::unique_ptr<TCommand> MakeTextCommand()
{
    return std::make_unique<TTextCommand>();
}

std::span<const TCommandRow> TextSubcommands()
{
    // The array lives as long as the program, so the span handed out stays valid.
    return kSubcommands;
}

} // namespace korvath::cli
