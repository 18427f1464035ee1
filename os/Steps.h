// The steps of a run that change something on disk. Before each, the file
// system in use (FileSystem.h) is told; the system's own goes on, and tests
// put a layer there that stops a run part-way or makes a step fail.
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

// Tells the file system in use that the step comes (TFileSystem::BeforeStep):
// 0 to go on, or a system error code (errno; GetLastError() on Windows) that
// the step then fails with, as if the system had returned it.
int BeforeStep(TStep step);

// Tells the file system in use; when it answers with an error, throws what
// the failed system call would have: ERomError("<what>: <reason>").
void Step(TStep step, const std::string& what);

} // namespace korvath
