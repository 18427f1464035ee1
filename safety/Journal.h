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

// What a run found of an earlier one that was cut short.
enum class TLeftover {
    None,          // no journal for this file
    Discarded,     // a journal cut short: its run was cut before the ROM changed; removed
    Untouched,     // its run was cut before it wrote a byte of the ROM; removed
    Finished,      // the file already holds all the new bytes: a finished run; removed
    Restored,      // the file was part-written: the old bytes were put back, the journal removed
    SetAside,      // the text the run was planned from is not in the file: set aside, the ROM not touched
    LengthChanged, // the file's length changed since the cut: set aside, the ROM not touched
    Garbled,       // some pointer word holds neither its old nor its new bytes: set aside, the ROM not touched
    Damaged,       // a whole journal whose fingerprint fails: set aside, the ROM not touched
    OtherVersion,  // a journal of a format this Korvath does not know: set aside, the ROM not touched
};

// A journal of another file that names this file's path or numbers: left as
// it is, and told.
struct TOtherJournal {
    enum class TKind {
        OtherDrive, // written for this path on a drive with another number
        Replaced,   // written for another file that stood at this path
        Moved,      // written for a file with this file's numbers at another path
        Unproven,   // written for this path and numbers, but nothing proves it is this file
    };
    TKind Kind;
    std::string Journal; // the journal's path
    std::string Rom;     // the path of the file it was written for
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
    // Other files' journals that name this file's path or numbers.
    std::vector<TOtherJournal> Others;

    // Whether the journal was (or, when only examined, will be) set aside.
    bool SetAside() const
    {
        return What == TLeftover::SetAside || What == TLeftover::LengthChanged || What == TLeftover::Garbled ||
               What == TLeftover::Damaged || What == TLeftover::OtherVersion;
    }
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

// A journal in the state folder, live or set aside, as ListJournals sees it.
struct TJournalEntry {
    std::string Journal;      // its path
    std::string Rom;          // the path of the file it was written for (empty: unreadable)
    std::int64_t Written = 0; // when, in seconds since 1970 (0: not recorded)
    std::int64_t Size = 0;    // its length in bytes
    bool SetAside = false;
    std::string Fate; // what the next run on its file does with it, in Italian
};

// Every journal of the state folder, sorted by path, with what the next run
// would do with it (found as ExamineInterruptedRun finds it: nothing
// changes). Throws ERomError when the folder is not the user's own.
std::vector<TJournalEntry> ListJournals();

} // namespace korvath
