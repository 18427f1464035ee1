/*
 * Runs the rebuild of a pointer table and reports it. Execute lets the derived command check its
 * arguments, then hands its Plan to RunOnRom, in check or write mode. Say deals with a failed
 * verdict; a success goes on to Report, which writes either JSON or plain lines.
 */
#include "RebuildCommand.h"

#include "Messages.h"
#include "Offsets.h"
#include "Report.h"

#include <CLI/CLI.hpp>

namespace korvath::cli {

int TRebuildCommand::Execute(std::ostream& out, std::ostream& err)
{
    // Prepare has already said why, so only the code is returned, and the ROM is not touched.
    if (!Prepare(err))
        return kUsageError;
    TForceObserver observer(err, check_);
    const TVerdict verdict = RunOnRom(
        rom_, check_ ? TRunMode::Check : TRunMode::Write, [this](TRomFile& rom) { return Plan(rom); }, observer);
    const TRunReport report{Row().Name, msg::TOperation::Rebuild, rom_, json_};
    // A value means that the run failed and has been told in full; an empty one means success, and
    // the change is still to be reported.
    if (const auto code = Say(report, verdict, out, err))
        return *code;
    // Taken only after a success, and it needs at least one plan in the change.
    const TRebuildPlan& plan = verdict.Change.Plans.front();
    SlotsLeftWarning(plan, check_, err);
    try {
        Report(report, plan, verdict, out);
    } catch (const std::exception& error) {
        // Whatever happens to the report, a run that wrote says so.
        return ReportFailed(error, verdict.Written, err);
    }
    // A check that finds words to change ends with a code of its own, so a script can tell it from
    // an up-to-date table. A writing run returns kSuccess even when words changed.
    return check_ && plan.ChangedCount > 0 ? kCheckFoundChanges : kSuccess;
}

void TRebuildCommand::Report(const TRunReport& report, const TRebuildPlan& plan, const TVerdict& verdict,
                             std::ostream& out) const
{
    if (json_) {
        nlohmann::json fields = Fields(report, verdict);
        fields["check"] = check_;
        fields["terminators"] = plan.Terminators;
        fields["words"] = plan.WordCount;
        if (Slots())
            fields["slots_left"] = SlotsLeft(plan);
        // "changed" sorts before "check" and the other fields, as TJsonList requires. The keys of
        // each item are likewise written by hand in sorted order: new, offset, old, slot.
        TJsonList changed(out, "changed");
        ForEachChangedWord(plan, [&](const TPlannedWord& w) {
            changed.Next() << "{\n      \"new\": \"" << WordHex(w.New) << "\",\n      \"offset\": \""
                           << HexOffset(w.Offset) << "\",\n      \"old\": \"" << WordHex(w.Old) << '"';
            if (Slots())
                out << ",\n      \"slot\": " << w.Slot;
            out << "\n    }";
        });
        changed.Finish(fields);
        return;
    }
    const int changed = plan.ChangedCount;
    if (check_) {
        // Only a check lists the words one by one in plain text; a writing run gives the totals.
        ForEachChangedWord(plan, [&](const TPlannedWord& w) {
            if (Slots())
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

} // namespace korvath::cli
