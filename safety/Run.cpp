#include "Run.h"

#include "Exception.h"
#include "Journal.h"
#include "Messages.h"

#include <algorithm>

namespace korvath {

bool TChange::Writes(std::int64_t size) const
{
    return (NewSize >= 0 && NewSize != size) ||
           std::any_of(Plans.begin(), Plans.end(), [](const TRebuildPlan& plan) { return !plan.After.empty(); });
}

void OpenRom(TRomFile& rom, const std::string& path, TRunMode mode, TRunObserver& observer, TRunOutcome& outcome)
{
    const bool check = mode == TRunMode::Check;
    rom.Open(path, check ? TRomFile::Access::ReadOnly : TRomFile::Access::ReadWrite);
    if (check) {
        const TRecovery found = ExamineInterruptedRun(rom);
        if (found.Interrupted()) {
            outcome.Interrupted = true;
            return;
        }
        if (const std::string notice = found.Notice(); !notice.empty())
            observer.Notice(notice);
        return;
    }
    try {
        const TRecovery recovery = RecoverInterruptedRun(rom);
        outcome.Recovered = recovery.What == TLeftover::Restored;
        outcome.Written = outcome.Recovered;
        if (recovery.SetAside())
            outcome.SetAside = recovery.Journal;
        if (const std::string notice = recovery.Notice(); !notice.empty())
            observer.Notice(notice);
    } catch (const ERolledBack&) {
        // The old bytes went back, the journal did not go.
        outcome.Recovered = outcome.Written = true;
        throw;
    }
}

TChange PlanEnlarge(TRomFile& rom, std::int64_t newSize)
{
    if (std::find(std::begin(kCartridgeSizes), std::end(kCartridgeSizes), newSize) == std::end(kCartridgeSizes))
        throw ERomError("un'immagine si allunga solo a 8, 16 o 32 MiB");
    const std::int64_t size = rom.Size();
    if (size > newSize)
        throw ERomError("l'immagine è già di " + std::to_string(size) + " byte, più di " +
                        std::to_string(newSize / kMiB) + " MiB: espandi non accorcia mai un'immagine");
    TChange change;
    if (size == newSize)
        return change;
    TRebuildPlan plan;
    plan.FileSize = size;
    plan.ScanStart = 0;
    plan.ScanLength = size;
    TFingerprinter whole;
    std::vector<std::uint8_t> window;
    for (std::int64_t at = 0; at < size; at += static_cast<std::int64_t>(kScanWindow)) {
        window.resize(static_cast<std::size_t>(std::min<std::int64_t>(kScanWindow, size - at)));
        rom.ReadBytes(at, window.data(), window.size());
        whole.Add(window.data(), window.size());
    }
    plan.ScanFingerprint = whole.Result();
    change.Plans.push_back(std::move(plan));
    change.NewSize = newSize;
    return change;
}

void CommitChange(TRomFile& rom, const TChange& change)
{
    CommitPlans(rom, change.Plans, change.NewSize);
}

TRunOutcome RunOnRom(const std::string& path, TRunMode mode, const TPlanner& planner, TRunObserver& observer)
{
    TRunOutcome outcome;
    try {
        TRomFile rom;
        OpenRom(rom, path, mode, observer, outcome);
        if (outcome.Interrupted) {
            rom.Close();
            outcome.Failed = true;
            outcome.Error = msg::kInterruptedRunPending;
            return outcome;
        }
        outcome.Change = planner(rom);
        observer.Planned(outcome.Change);
        if (mode == TRunMode::Write && outcome.Change.Writes(rom.Size())) {
            CommitChange(rom, outcome.Change);
            outcome.Written = outcome.Committed = true;
        }
        try {
            rom.Close();
        } catch (const std::exception& error) {
            if (!outcome.Committed)
                throw;
            // Written and put on disk before the close: the run is done.
            outcome.CloseError = error.what();
        }
    } catch (const std::exception& error) {
        outcome.Failed = true;
        outcome.Error = error.what();
        outcome.Exception = std::current_exception();
        outcome.Damaged = dynamic_cast<const ERestoreFailed*>(&error) != nullptr;
        outcome.Written = outcome.Written || outcome.Damaged || dynamic_cast<const ERolledBack*>(&error) != nullptr;
        if (const auto* wrong = dynamic_cast<const EWrongImage*>(&error)) {
            outcome.WrongImage = true;
            outcome.ForceHint = wrong->Hint;
        }
        if (const auto* refused = dynamic_cast<const ETableRefused*>(&error))
            outcome.Refused = refused->Verdict;
    } catch (...) {
        outcome.Failed = true;
        outcome.Exception = std::current_exception();
    }
    return outcome;
}

} // namespace korvath
