// The rollback journal. Before a run changes the ROM, the old bytes of the
// region it will write are put on disk in a journal file of the user's state
// folder; only then is the ROM written and flushed, and then the journal is
// removed. A run stopped in between leaves the journal, and the next run on
// that ROM puts the old bytes back before doing anything else.
//
// The journal is named after the ROM's identity (device and inode of the open
// file), not its path, so the ROM is recovered whatever name reaches it, and
// nothing is ever written beside the ROM.
#pragma once

#include "RomFile.h"

#include <cstdint>
#include <string>
#include <vector>

namespace korvath {

// Where the journal of the ROM with this identity is kept.
std::string JournalPath(const os::FileIdentity& identity);

class TJournal {
public:
    // Writes the journal of the bytes at offset that are about to change and
    // puts it on disk, file and folder. Throws ERomError; then nothing is left.
    TJournal(TRomFile& rom, std::int64_t offset, const std::vector<std::uint8_t>& oldBytes);
    TJournal(const TJournal&) = delete;
    TJournal& operator=(const TJournal&) = delete;

    // Removes the journal, puts its folder on disk and removes the folders
    // the journal created if they are empty. Throws ERomError.
    void Remove();
    const std::string& Path() const { return path_; }

private:
    std::string folder_;
    std::string path_;
    std::vector<std::string> created_;
};

// What a run found of an earlier, interrupted one.
enum class TLeftover {
    None,      // no journal
    Restored,  // the old bytes were put back and the journal removed
    Discarded, // an incomplete or garbled journal: the ROM was never touched
};

// Looks for the journal of an interrupted run on this ROM, opened for
// writing, and deals with it as TLeftover says. Throws ERestoreFailed when the
// old bytes cannot be put back (the journal stays for the next run), and
// ERolledBack when they were but the journal cannot be removed.
TLeftover RecoverInterruptedRun(TRomFile& rom);

// Whether a complete journal waits to be put back into this ROM. Changes
// nothing, so it works on a file opened read-only.
bool InterruptedRunPending(TRomFile& rom);

} // namespace korvath
