// The rollback journal. Before a run changes the ROM, the region it will
// write is put on disk in a journal file of the user's state folder: its old
// bytes, its new bytes and the fingerprint of the bytes the run was planned
// from. Only then is the ROM written and flushed, and then the journal is
// removed. A run stopped in between leaves the journal, and the next run on
// that ROM puts the old bytes back before doing anything else, once it has
// proved that the file is that run's file in the state the cut left it.
//
// The journal is named after the ROM's identity (device and inode of the open
// file), so that it is found whatever name reaches the file; the name only
// finds it, the contents prove it. Nothing is ever written beside the ROM.
#pragma once

#include "Fingerprint.h"
#include "Rebuild.h"
#include "RomFile.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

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
    void Remove();
    const std::string& Path() const { return path_; }

private:
    void Close();

    std::unique_ptr<os::TStateFolder> folder_;
    std::string name_;
    std::string path_;
    os::Handle handle_ = os::kNoHandle;
};

// What a run found of an earlier one that was cut short.
enum class TLeftover {
    None,          // no journal for this file
    Discarded,     // an incomplete journal: its run was cut before the ROM changed; removed
    Untouched,     // its run was cut before it wrote a byte of the ROM; removed
    Finished,      // the file already holds all the new bytes: a finished run; removed
    Restored,      // the file was part-written: the old bytes were put back, the journal removed
    SetAside,      // a journal that does not fit the file as it is: renamed, the ROM not touched
    LengthChanged, // the file's length changed since the cut: set aside, the ROM not touched
};

struct TRecovery {
    TLeftover What = TLeftover::None;
    // Only looked, changed nothing (ExamineInterruptedRun).
    bool Examined = false;
    // The journal's path; once set aside, its new one.
    std::string Journal;
    // LengthChanged: the ROM's length when the journal was written, and now.
    std::int64_t JournalRomSize = 0;
    std::int64_t RomSize = 0;

    // Whether the file is part-written by a cut run (put back, or, when only
    // examined, waiting to be).
    bool Interrupted() const { return What == TLeftover::Restored; }
    // What to tell the user about it, in Italian; empty when nothing.
    std::string Notice() const;
};

// Looks for the journal of a cut run on this ROM, opened for writing, and
// deals with it as TLeftover says. A journal is used only when the file is,
// beyond doubt, the one its run was writing, as the cut left it: the same
// length, the same bytes the run was planned from, and every pointer word of
// the region holding its old or its new value. Throws ERomError when the
// state folder or a journal in it is not the user's own (nothing read or
// written then), ERestoreFailed when the old bytes cannot be put back (the
// journal stays for the next run), and ERolledBack when they were but the
// journal cannot be removed.
TRecovery RecoverInterruptedRun(TRomFile& rom);

// What RecoverInterruptedRun would find, changing nothing, so that it works
// on a file opened read-only. Throws as RecoverInterruptedRun does for a
// folder or journal that is not the user's own.
TRecovery ExamineInterruptedRun(TRomFile& rom);

} // namespace korvath
