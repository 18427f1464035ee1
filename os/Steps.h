// The steps of a run that change something on disk, and a hook before each,
// through which tests stop a run part-way or make a step fail.
#pragma once

#include <string>

namespace korvath {

enum class TStep {
    JournalWrite,  // the journal's bytes
    JournalFlush,  // the journal put on disk
    FolderFlush,   // the journal's folder (or the parent of a new folder) put on disk
    JournalRemove, // the journal removed, or set aside under another name
    RomWrite,      // one piece of the ROM's bytes
    RomResize,     // the ROM made longer or shorter
    RomFlush,      // the ROM put on disk
    RomClose,      // the ROM closed
    NewFileWrite,  // one piece of a new file written beside its name (a patch, a patched image)
    NewFileFlush,  // that file put on disk
    NewFileRename, // that file given its name, and its folder put on disk
};

// Called before each of those steps. Returns 0 to go on, or a system error
// code (errno; GetLastError() on Windows) that the step then fails with, as if
// the system had returned it. Tests set it to stop a run at a chosen step or
// to make one fail; nothing else does.
using TStepHook = int (*)(TStep step);
void SetStepHook(TStepHook hook);
int BeforeStep(TStep step);

// Calls the hook; when it returns an error, throws what the failed system
// call would have: ERomError("<what>: <reason>").
void Step(TStep step, const std::string& what);

} // namespace korvath
