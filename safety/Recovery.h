// What a run finds of an earlier one that was cut short on its file, and
// what it does about it (Recovery.cpp); the state folder's journals as a
// list (JournalNotice.cpp). How a journal is written: Journal.h.
#pragma once

#include "RomFile.h"

#include <cstdint>
#include <string>
#include <vector>

namespace korvath {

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
