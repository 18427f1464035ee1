// build: every block of a project file, and the dialogue, rebuilt in one run
// under one journal: all or none; then, if the project asks, its patch.
#include "Cli.h"
#include "Command.h"
#include "Messages.h"
#include "Patch.h"
#include "Project.h"
#include "Report.h"

#include <CLI/CLI.hpp>

namespace korvath::cli {

namespace {

// Warns on err about each verdict that was overridden, block by block, and says whether the
// project's key or the command line lifted the guard. It holds references to the project and the
// names, so both must outlive it.
class TBuildObserver : public TErrObserver {
public:
    TBuildObserver(std::ostream& err, bool check, const TProject& project, const std::vector<std::string>& names)
        : TErrObserver(err), check_(check), project_(project), names_(names)
    {
    }
    void Planned(const TChange& change) override
    {
        // Plans and names run in parallel: names[i] belongs to Plans[i]. PlanProject therefore has
        // to give one name per plan, in the same order, or a warning would name the wrong block.
        for (std::size_t i = 0; i < change.Plans.size(); ++i)
            for (const auto& verdict : change.Plans[i].Overridden)
                err_ << "Attenzione: " << (ForcedByItsKey(names_[i]) ? "forza = true" : "--force") << ": blocco \""
                     << names_[i] << "\": " << CommandLineWords(verdict->Reason()) << ". Il ripuntamento "
                     << (check_ ? "la scriverebbe" : "l'ha scritta") << " lo stesso.\n";
    }

private:
    // Whether the block's own forza = true lifted its guard.
    bool ForcedByItsKey(const std::string& name) const
    {
        // The first block with this name decides. A name that no block bears gives false, so its
        // warning is put down to --force. With both the key and --force given, the key is the one
        // named.
        for (const TProjectBlock& block : project_.Blocks)
            if (block.Name == name)
                return block.Force;
        return false;
    }

    bool check_;
    const TProject& project_;
    const std::vector<std::string>& names_;
};

// Execute reads the project, runs the plan on the ROM, makes the patch and reports, in that order;
// the flags check_, json_ and force_ come from TCommand.
class TBuildCommand : public TCommand {
public:
    void Setup(CLI::App& command) override
    {
        command.add_option("PROGETTO", project_, "Il file di progetto (.toml)")->required();
    }

    int Execute(std::ostream& out, std::ostream& err) override
    {
        TProject project;
        try {
            project = ReadProject(project_);
        } catch (const std::exception& error) {
            // RunOnRom has not been reached, so the ROM is as it was. The words for people go to
            // err and the object to out, which keeps the JSON parseable.
            err << "Progetto non valido: " << error.what() << ".\n" << msg::kNothingWritten << '\n';
            if (json_)
                out << Dump({{"operation", Row().Name},
                             {"project", project_},
                             {"written", false},
                             {"error", error.what()}})
                    << '\n';
            return kUsageError;
        }
        // Empty when the observer takes its reference; the planning callback below fills it.
        std::vector<std::string> names;
        TBuildObserver observer(err, check_, project, names);
        const TVerdict verdict = RunOnRom(
            project.Rom, check_ ? TRunMode::Check : TRunMode::Write,
            [&](TRomFile& rom) {
                // Should the planning be called again, names left from an earlier call would shift
                // the pairing with the plans.
                names.clear();
                return PlanProject(rom, project, force_ ? TGuard::Force : TGuard::Check, names);
            },
            observer);
        TRunReport report{Row().Name, msg::TOperation::Build, project.Rom, json_};
        report.Extra = {{"project", project_}};
        // A code from Say ends the command here, before any patch or report; without one, the
        // verdict's plans are used below.
        if (const auto code = Say(report, verdict, out, err))
            return *code;
        for (const TRebuildPlan& plan : verdict.Change.Plans)
            SlotsLeftWarning(plan, check_, err);
        // The patch first: its result goes into the one report.
        nlohmann::json patch;
        // With --check, or with no patch file in the project, patch stays null and the code stays
        // kSuccess.
        int code = kSuccess;
        if (!check_ && !project.PatchFile.empty())
            code = MakeProjectPatch(project, verdict, patch, err);
        int changed = 0;
        try {
            changed = Report(report, project, names, verdict, patch, out);
        } catch (const std::exception& error) {
            // By now the ROM may have been written, so the verdict's Written goes along with the
            // error.
            return ReportFailed(error, verdict.Written, err);
        }
        // Changed text bytes count here as well as pointer words: 0 words and 12 bytes still give
        // kCheckFoundChanges.
        if (check_)
            return changed > 0 ? kCheckFoundChanges : kSuccess;
        // A failed patch doesn't stop the report; its code is held until here and becomes the exit
        // code.
        return code;
    }

private:
    // Per block and in total; returns how many words change.
    int Report(const TRunReport& report, const TProject& project, const std::vector<std::string>& names,
               const TVerdict& verdict, const nlohmann::json& patch, std::ostream& out) const
    {
        const std::vector<TRebuildPlan>& plans = verdict.Change.Plans;
        int terminators = 0, words = 0, changed = 0, textBytes = 0;
        std::size_t texts = 0;
        // ChangedCount is in bytes for a text plan and in words for the others, so the two are
        // summed apart. A text plan with 12 and a pointer plan with 5 give textBytes 12, changed 5
        // and texts 1.
        for (const TRebuildPlan& plan : plans) {
            terminators += plan.Terminators;
            words += plan.WordCount;
            (plan.Text ? textBytes : changed) += plan.ChangedCount;
            texts += plan.Text ? 1 : 0;
        }
        if (json_) {
            nlohmann::json fields = Fields(report, verdict);
            fields["project"] = project_;
            fields["check"] = check_;
            fields["terminators"] = terminators;
            fields["words"] = words;
            fields["changed"] = changed;
            nlohmann::json blocks = nlohmann::json::array();
            // Present whenever the project has a text plan, even if its count is 0, and absent
            // otherwise.
            if (texts > 0)
                fields["text_changed"] = textBytes;
            for (std::size_t i = 0; i < plans.size(); ++i) {
                if (plans[i].Text) {
                    blocks.push_back({{"name", names[i]},
                                      {"text",
                                       {{"first", plans[i].RegionStart},
                                        {"size", plans[i].After.size()},
                                        {"changed", plans[i].ChangedCount}}}});
                    continue;
                }
                blocks.push_back({{"name", names[i]},
                                  {"terminators", plans[i].Terminators},
                                  {"words", plans[i].WordCount},
                                  {"changed", plans[i].ChangedCount}});
                if (plans[i].Dialogue)
                    blocks.back()["slots_left"] = SlotsLeft(plans[i]);
            }
            fields["blocks"] = blocks;
            // Null means that no patch was tried; otherwise it holds either the file's data or the
            // error.
            if (!patch.is_null())
                fields["patch"] = patch;
            out << Dump(fields) << '\n';
            return changed + textBytes;
        }
        for (std::size_t i = 0; i < plans.size(); ++i) {
            out << (names[i] == kDialogueName ? std::string(kDialogueName) : "Blocco \"" + names[i] + "\"") << ": ";
            // The end shown is the last byte, not the one after it: a region at 0x1000 of 0x20
            // bytes reads 0x1000 to 0x101F.
            if (plans[i].Text)
                out << "testo dello script, " << plans[i].ChangedCount << " byte "
                    << (check_ ? "da cambiare" : "cambiati") << " tra " << HexOffset(plans[i].RegionStart) << " e "
                    << HexOffset(plans[i].RegionStart + static_cast<std::int64_t>(plans[i].After.size()) - 1) << ".\n";
            else
                out << plans[i].Terminators << " terminatori, " << plans[i].WordCount << " parole puntatore, "
                    << plans[i].ChangedCount << (check_ ? " da aggiornare.\n" : " cambiate.\n");
        }
        // Text plans have their own line above but aren't counted as blocks: 5 plans of which 2
        // are text give "3 blocchi".
        const std::size_t count = plans.size() - texts;
        const std::string blocks = std::to_string(count) + (count == 1 ? " blocco" : " blocchi");
        const std::string text =
            texts == 0 ? ""
                       : ", " + std::to_string(textBytes) + " byte di testo degli script" + (check_ ? "" : " cambiati");
        // Three endings: a check that found changes, a check that found none, and a real run. In a
        // check the text bytes go without "cambiati", since nothing was changed.
        if (check_ && changed + textBytes > 0)
            out << "Da aggiornare: " << changed << " parole puntatore su " << words << " (" << blocks << ", "
                << terminators << " terminatori)" << text << ". Nessuna modifica scritta.\n";
        else if (check_)
            out << "Puntatori già aggiornati: " << blocks << ", " << terminators << " terminatori, " << words
                << " parole puntatore" << (texts == 0 ? "" : "; il testo degli script è già al suo posto") << ".\n";
        else
            out << msg::kRebuildSucceeded << ' ' << blocks << ", " << terminators << " terminatori, " << words
                << " parole puntatore, " << changed << " cambiate" << text << ".\n";
        // False for a null patch and for one that holds an error, which MakeProjectPatch has
        // already told on err.
        if (patch.contains("file"))
            out << "Patch creata: \"" << project.PatchFile << "\", " << patch["size"].get<std::uint64_t>()
                << " byte, CRC-32 " << patch["crc32"].get<std::string>() << ".\n";
        return changed + textBytes;
    }

    // Makes the project's patch after a build that succeeded; patch gets its
    // file, size and CRC-32, or its error. Returns the exit code: when the
    // patch fails, whether the build had written the file tells which.
    int MakeProjectPatch(const TProject& project, const TVerdict& verdict, nlohmann::json& patch,
                         std::ostream& err) const
    {
        // The ROM's run is over before this starts, so an exception here undoes nothing in it;
        // it's turned into a message and an exit code, and the report still follows.
        try {
            const TMadePatch made =
                MakeCheckedPatch(project.PatchClean, project.Rom, project.PatchFile, project.PatchName, false, err);
            patch = {{"file", project.PatchFile}, {"size", made.Size}, {"crc32", CrcText(made.Crc32)}};
            return kSuccess;
        } catch (const std::exception& error) {
            patch = {{"error", error.what()}};
            err << msg::kPatchNotMade << ' ' << error.what() << ".\nNessuna patch è stata scritta; ";
            // The message must tell whether the ROM changed. If this run committed nothing because
            // the ROM was already up to date, a recovery made on the way still gets its own exit
            // code.
            if (verdict.Committed()) {
                err << "il ripuntamento in sé è riuscito e la ROM è stata scritta.\n";
                return kPatchFailedAfterWrite;
            }
            err << "il ripuntamento in sé è riuscito, ma la ROM era già aggiornata e non è stata cambiata.\n";
            return verdict.Recovered ? kFailedAfterRecovery : kOperationFailed;
        }
    }

    // The path as typed, repeated unchanged in the JSON as "project".
    std::string project_;
};

} // namespace

std::unique_ptr<TCommand> MakeBuildCommand()
{
    return std::make_unique<TBuildCommand>();
}

} // namespace korvath::cli
