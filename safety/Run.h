// One run of a command on a ROM, as every front end makes it: open the file,
// deal with a run that was cut short on it, plan, write under one journal,
// close; and what came of it, one verdict, for the front end to tell in its
// own way (the command line as text, JSON and an exit code, the window as
// message boxes). The read-only road beside it, for the commands that only
// read. Nothing here throws: every failure ends up in the verdict.
#pragma once

#include "Rebuild.h"
#include "RomFile.h"
#include "TableGuard.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvath {

// Whether a run writes, or only reads (the file opened read-only).
enum class TRunMode { Write, Check };

// What a planner asks to write: its plans, made on one file with regions
// apart, and, when NewSize is set, the file made that long first (the bytes
// it gains padded with kPaddingByte).
struct TChange {
    std::vector<TRebuildPlan> Plans;
    std::int64_t NewSize = -1;
    // Whether committing it changes any byte of the file.
    bool Writes(std::int64_t size) const;
};

// The change of one plan, moved in: a plan of a large block holds
// megabytes, and a braced list would copy them.
inline TChange ChangeOf(TRebuildPlan plan)
{
    TChange change;
    change.Plans.push_back(std::move(plan));
    return change;
}

using TPlanner = std::function<TChange(TRomFile&)>;

// Told as the run goes, before it has finished.
class TRunObserver {
public:
    virtual ~TRunObserver() = default;
    // What was found of a cut run, in Italian.
    virtual void Notice(const std::string& text) { (void)text; }
    // The change, planned, before a byte of it is written.
    virtual void Planned(const TChange& change) { (void)change; }
};

// How a run ended: one of a closed set, with the data each front end needs
// to say it (TVerdict). A run's recovery of a cut one is told beside the
// kind (Recovered, SetAside): a run of any kind may have put a cut run's old
// bytes back before it ended.
enum class TVerdictKind {
    Done,            // the change is in the file and on disk; a check: planned
    DoneCloseFailed, // written and put on disk, then the close failed (CloseError)
    NothingToDo,     // the change writes no byte: the file already holds it
    Refused,         // refused before a byte of it was written: Guard, or Problems
    WrongImage,      // the dialogue's guard refused the image or its text: Hint
    Failed,          // nothing of this run is in the file (its bytes, if any, were put back)
    MayBeDamaged,    // a write failed and the old bytes could not be put back
    CutRunWaits,     // a check or a read: a cut run part-wrote the file; nothing was done
};

struct TVerdict {
    TVerdictKind Kind = TVerdictKind::Failed;
    TChange Change;         // as planned; empty when the run ended before
    bool Written = false;   // a byte reached the file (this run's, or a cut run's put back)
    bool Recovered = false; // the old bytes of a cut run were put back first
    std::string SetAside;   // where a journal that did not fit the file was put
    // Why the run did not end as asked, in the core's words: the failure's
    // reason; for DoneCloseFailed, what the close reported.
    std::string Reason;
    std::string Hint;                   // WrongImage: when to repeat the run with --force
    std::optional<TTableVerdict> Guard; // Refused by the table guard: its verdict on the words
    std::vector<std::string> Problems;  // Refused by the build's checks: each problem
    bool Forcible = false;              // Refused: --force would let the change through
    // MayBeDamaged: the old bytes were lost while putting back a cut run, not
    // while writing this run's own (whose reason already says the file may be
    // damaged, and where the copy is).
    bool DamagedByRecovery = false;

    // Whether the run did what it was asked (Done, DoneCloseFailed, NothingToDo).
    bool Succeeded() const;
    // In a run that writes: whether its own bytes are in the file and on disk.
    bool Committed() const { return Kind == TVerdictKind::Done || Kind == TVerdictKind::DoneCloseFailed; }
};

// The whole run: the ROM opened as the mode says; a cut run on it undone
// first (a check only looks: a file that a cut run part-wrote gives
// CutRunWaits); the planner; unless checking, the change committed
// (CommitChange); the file closed. A check of a change that writes is Done.
TVerdict RunOnRom(const std::string& path, TRunMode mode, const TPlanner& planner, TRunObserver& observer);

// What a command that only reads does with the ROM, opened for reading.
using TRomReader = std::function<void(TRomFile&)>;

// The read-only road: the ROM opened for reading only and looked at for a
// cut run, as a check looks (a file that a cut run part-wrote gives
// CutRunWaits and is not read); then read, and the file closed. Nothing is
// written and no journal changed. Done when read ran to its end, else Failed
// with its reason.
TVerdict ReadRom(const std::string& path, const TRomReader& read, TRunObserver& observer);

// The sizes an image may be enlarged to: a cartridge holds at most 32 MiB.
inline constexpr std::int64_t kMiB = 1024 * 1024;
inline constexpr std::int64_t kCartridgeSizes[] = {8 * kMiB, 16 * kMiB, 32 * kMiB};

// Enlarging the image to newSize bytes, one of kCartridgeSizes, padded with
// kPaddingByte; its plan's scan covers the whole image as it is, which a
// recovery proves. Refuses (ERomError) another size and an image already
// longer; an image already that long gives a change that writes nothing.
TChange PlanEnlarge(TRomFile& rom, std::int64_t newSize);

// Writes the change under one journal, as CommitPlans does, with the file's
// length changed first when the change says so.
void CommitChange(TRomFile& rom, const TChange& change);

} // namespace korvath
