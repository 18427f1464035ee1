// The rollback journal. Before a run changes the ROM, the region it will
// write is put on disk in a journal file of the user's state folder: its old
// bytes, its new bytes and the fingerprint of the bytes the run was planned
// from. Only then is the ROM written and flushed, and then the journal is
// removed. A run stopped in between leaves the journal, and the next run on
// that ROM puts the old bytes back before doing anything else, once it has
// proved that the file is that run's file in the state the cut left it.
//
// A journal belongs to one file: the one at the full path it records (links
// followed) with the device and file numbers it records, and, where the file
// system keeps it, the same birth time. Where it does not (nor on Windows),
// another drive's file at that path can have the same numbers: the file's
// change time, recorded when the journal is written and again after the
// run's last write, tells its own file from such a copy, and a journal whose
// file it does not prove is only ever used to put back a file it proves
// part-written. Its name is made of the numbers and a key of the path, so
// that it is found at once; the name only finds it, its header says whose it
// is, and the contents prove the file's state. Nothing is ever written beside
// the ROM.
#pragma once

#include "Fingerprint.h"
#include "Rebuild.h"
#include "Recovery.h"
#include "RomFile.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace korvath {

// The journal's file name for the ROM with this identity, and its path.
std::string JournalName(const os::FileIdentity& identity);
std::string JournalPath(const os::FileIdentity& identity);

class TJournal {
public:
    // Writes the journal of the plan's region and puts it on disk, file and
    // folder (creating the folder the first time). Throws ERomError; then
    // nothing is left of it.
    TJournal(TRomFile& rom, const TRebuildPlan& plan);
    // The same for several plans made on one file (their regions apart), and,
    // when newSize is given, the file's length changing to it: one journal
    // for the whole change, which recovery proves and undoes as one. A plan
    // that writes nothing is left out, unless the length changes (then its
    // scanned bytes prove the file).
    TJournal(TRomFile& rom, std::span<const TRebuildPlan> plans, std::int64_t newSize = -1);
    ~TJournal();
    TJournal(const TJournal&) = delete;
    TJournal& operator=(const TJournal&) = delete;

    // Removes the journal and puts its folder on disk. Throws ERomError.
    // Where the ROM has no birth time, seals the journal first with the
    // ROM's change time now, so that a journal whose removal fails (or is
    // cut) is still proven the ROM's own by the next run.
    void Remove();
    const std::string& Path() const { return path_; }

private:
    void Close();
    void Seal() noexcept;

    std::unique_ptr<os::TStateFolder> folder_;
    std::string name_;
    std::string path_;
    os::Handle handle_ = os::kNoHandle;
    // The ROM, where it has no birth time, and where its seal goes.
    TRomFile* rom_ = nullptr;
    std::int64_t sealAt_ = 0;
    std::vector<std::uint8_t> trailer_;
};

} // namespace korvath
