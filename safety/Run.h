// One run of a command on a ROM, as every front end makes it: open the file,
// deal with a run that was cut short on it, plan, write under one journal,
// close; and what came of it, for the front end to tell in its own way (the
// command line as text, JSON and an exit code, the window as message boxes).
// Nothing here throws: every failure ends up in the outcome.
#pragma once

#include "Rebuild.h"
#include "RomFile.h"
#include "TableGuard.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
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

struct TRunOutcome {
    bool Written = false;   // a byte reached the file (this run's, or a cut run's put back)
    bool Committed = false; // this run's own bytes are in the file and on disk
    bool Recovered = false; // the old bytes of a cut run were put back first
    std::string SetAside;   // where a journal that did not fit the file was put
    // Check only: a cut run part-wrote the file and waits to be undone by a
    // run that writes; nothing was planned.
    bool Interrupted = false;
    TChange Change; // as planned; empty when the run failed before
    // The file was written and put on disk, then its close reported this.
    std::string CloseError;

    // A failure: its reason as the exception said it (empty when unknown).
    bool Failed = false;
    std::string Error;
    bool Damaged = false;                 // the old bytes could not be put back
    bool WrongImage = false;              // the dialogue's guard refused the image or the text
    std::string ForceHint;                // then: when to repeat the run with --force
    std::optional<TTableVerdict> Refused; // the table guard refused a table
    std::exception_ptr Exception;         // the failure itself, for what else a caller needs
};

// Opens the ROM as the mode says and looks for a run that was cut short on
// it: a run that writes undoes it first; a check only looks, and a file that
// a cut run part-wrote is refused (outcome.Interrupted). Throws as
// RecoverInterruptedRun does; what was done is kept in outcome on the way.
// A read-only command (no planner) uses it alone, with TRunMode::Check.
void OpenRom(TRomFile& rom, const std::string& path, TRunMode mode, TRunObserver& observer, TRunOutcome& outcome);

// The whole run: OpenRom, the planner, and, unless checking, the change
// committed (CommitChange) and the file closed.
TRunOutcome RunOnRom(const std::string& path, TRunMode mode, const TPlanner& planner, TRunObserver& observer);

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
