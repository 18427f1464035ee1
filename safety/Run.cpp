/*
 * Carries a command on a ROM from opening to closing and turns whatever is thrown on the way into
 * a verdict. Both the writing road and the reading road open the file through one helper, which
 * deals with a cut run before the planner or the reader sees a byte. The verdict is filled in as
 * the run goes, so what recovery recorded is still there when a later step throws and the
 * exception is sorted into a kind.
 */
#include "Run.h"

#include "Exception.h"
#include "Journal.h"
#include "TableGuard.h"

#include <algorithm>

namespace korvath {

// A plan with an empty After counts as no write, and a negative NewSize means the length stays. A
// NewSize equal to the present size is no write either.
bool TChange::Writes(std::int64_t size) const
{
    return (NewSize >= 0 && NewSize != size) ||
           std::any_of(Plans.begin(), Plans.end(), [](const TRebuildPlan& plan) { return !plan.After.empty(); });
}

namespace {

// Opens the ROM as the mode says and looks for a run that was cut short on
// it: a run that writes undoes it first, what it did kept in verdict; a
// check only looks. Returns false when a cut run part-wrote the file and the
// check leaves it so. Throws as RecoverInterruptedRun does.
bool OpenRom(TRomFile& rom, const std::string& path, TRunMode mode, TRunObserver& observer, TVerdict& verdict)
{
    const bool check = mode == TRunMode::Check;
    rom.Open(path, check ? TRomFile::Access::ReadOnly : TRomFile::Access::ReadWrite);
    if (check) {
        const TRecovery found = ExamineInterruptedRun(rom);
        if (found.Interrupted())
            return false;
        if (const std::string notice = found.Notice(); !notice.empty())
            observer.Notice(notice);
        return true;
    }
    try {
        const TRecovery recovery = RecoverInterruptedRun(rom);
        // Bytes put back by recovery count as written even if this run later fails or finds
        // nothing to do.
        verdict.Recovered = recovery.What == TLeftover::Restored;
        verdict.Written = verdict.Recovered;
        if (recovery.SetAside())
            verdict.SetAside = recovery.Journal;
        if (const std::string notice = recovery.Notice(); !notice.empty())
            observer.Notice(notice);
    } catch (const ERolledBack&) {
        // The old bytes went back, the journal did not go.
        verdict.Recovered = verdict.Written = true;
        throw;
    } catch (const ERestoreFailed&) {
        // Judge sees only the exception's type, so the fact that it came from recovery has to be
        // noted here, before it goes on.
        verdict.DamagedByRecovery = true;
        throw;
    }
    return true;
}

// The verdict on a run that threw: the exception's kind, in the verdict's.
void Judge(TVerdict& verdict)
{
    verdict.Kind = TVerdictKind::Failed;
    try {
        // Rethrows the exception being handled so that the handlers below can sort it by type.
        // This works only when called from inside a catch block; with no exception in flight, a
        // bare throw ends the program. Handlers are tried from the top, so the general one must
        // stay below the specific ones.
        throw;
    } catch (const ERestoreFailed& error) {
        verdict.Kind = TVerdictKind::MayBeDamaged;
        verdict.Written = true;
        verdict.Reason = error.what();
    } catch (const ERolledBack& error) {
        verdict.Written = true;
        verdict.Reason = error.what();
    } catch (const EWrongImage& error) {
        verdict.Kind = TVerdictKind::WrongImage;
        verdict.Hint = error.Hint;
        verdict.Reason = error.what();
    } catch (const ETableRefused& error) {
        verdict.Kind = TVerdictKind::Refused;
        verdict.Guard = error.Verdict;
        verdict.Forcible = true;
        verdict.Reason = error.what();
    } catch (const ERefused& error) {
        verdict.Kind = TVerdictKind::Refused;
        verdict.Problems = error.Problems;
        verdict.Forcible = error.Forcible;
        verdict.Reason = error.what();
    } catch (const std::exception& error) {
        verdict.Reason = error.what();
    } catch (...) {
    }
    if (verdict.Kind != TVerdictKind::MayBeDamaged)
        verdict.DamagedByRecovery = false;
}

TVerdict CutRunWaits(TRomFile& rom)
{
    rom.Close();
    TVerdict verdict;
    verdict.Kind = TVerdictKind::CutRunWaits;
    return verdict;
}

} // namespace

bool TVerdict::Succeeded() const
{
    return Kind == TVerdictKind::Done || Kind == TVerdictKind::DoneCloseFailed || Kind == TVerdictKind::NothingToDo;
}

TChange PlanEnlarge(TRomFile& rom, std::int64_t newSize)
{
    // The target is checked before the image is looked at: 12 MiB is refused whatever the file's
    // length, while a 20 MiB image asked to become 16 MiB is refused by the next test.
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
    // Reads one window at a time, the last cut to what remains, so the image is never held whole
    // in memory.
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

TVerdict RunOnRom(const std::string& path, TRunMode mode, const TPlanner& planner, TRunObserver& observer)
{
    TVerdict verdict;
    try {
        TRomFile rom;
        if (!OpenRom(rom, path, mode, observer, verdict))
            return CutRunWaits(rom);
        verdict.Change = planner(rom);
        observer.Planned(verdict.Change);
        // Must be asked before the commit: going from 8 to 16 MiB writes now, but afterwards the
        // length would equal NewSize and the answer could turn to no.
        const bool writes = verdict.Change.Writes(rom.Size());
        if (mode == TRunMode::Write && writes) {
            CommitChange(rom, verdict.Change);
            verdict.Written = true;
        }
        verdict.Kind = writes ? TVerdictKind::Done : TVerdictKind::NothingToDo;
        try {
            rom.Close();
        } catch (const std::exception& error) {
            // Committed looks only at the kind, which is Done for a check too, so the mode is
            // tested as well.
            if (!verdict.Committed() || mode != TRunMode::Write)
                throw;
            // Written and put on disk before the close: the run is done.
            verdict.Kind = TVerdictKind::DoneCloseFailed;
            verdict.Reason = error.what();
        }
    } catch (...) {
        Judge(verdict);
    }
    return verdict;
}

TVerdict ReadRom(const std::string& path, const TRomReader& read, TRunObserver& observer)
{
    TVerdict verdict;
    try {
        TRomFile rom;
        if (!OpenRom(rom, path, TRunMode::Check, observer, verdict))
            return CutRunWaits(rom);
        read(rom);
        rom.Close();
        // Set only after the close, so a close that throws leaves the run Failed.
        verdict.Kind = TVerdictKind::Done;
    } catch (...) {
        Judge(verdict);
    }
    return verdict;
}

} // namespace korvath
