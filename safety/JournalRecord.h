// What the journal's parts share: its record on disk (read and written in
// JournalRecord.cpp, the only place that knows the layout), the names of its
// files and whose file a journal is (JournalName.cpp), and the proof of the
// state a cut left a file in (JournalProof.cpp). Journal.cpp writes a
// journal, Recovery.cpp reads one back and puts a file back, and
// JournalNotice.cpp says what was found and lists the state folder.
#pragma once

#include "Journal.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvath::journal {

inline constexpr const char* kJournalSuffix = ".journal";
inline constexpr const char* kSetAsideSuffix = ".accantonato";

std::string Quoted(const std::string& path);

// Closes without letting a failed close hide the error being reported.
void CloseQuietly(os::Handle handle);

// The record.

// One region of a journal read back whole.
struct TRegion {
    std::int64_t start = 0;
    std::int64_t scanStart = 0;
    std::int64_t scanLength = 0;
    TFingerprint scanned;
    std::vector<std::uint8_t> oldBytes;
    std::vector<std::uint8_t> newBytes;
};

// How much of a journal could be read.
enum class TRead {
    Short,        // shorter than it says, or empty: cut while it was being written
    Damaged,      // whole, but its numbers or its fingerprint do not add up
    OtherVersion, // of a format this Korvath does not know
    Complete,
};

// A journal read back whole.
struct TRecord {
    TRead state = TRead::Short;
    std::uint32_t version = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t inodeHigh = 0;
    std::int64_t birth = 0;
    std::int64_t written = 0;
    // The file's change time when the journal was written, and after the
    // run's last write (the seal); 0: not recorded.
    std::int64_t changed = 0;
    std::int64_t sealed = 0;
    std::string path;
    std::int64_t romSize = 0;
    std::int64_t newRomSize = 0;
    std::vector<TRegion> regions;

    bool complete() const { return state == TRead::Complete; }
};

// Whether the record keeps the file's full path (links followed), as
// journals since version 4 do; earlier ones kept the path as it was typed.
bool KeepsFullPath(const TRecord& record);

// Reads a journal; every number is checked before it sizes anything.
TRecord ReadRecord(os::Handle handle, const std::string& path);

// A journal as this Korvath writes it, for these plans of the file with this
// identity: its parts in order (the header, each region's old then new
// bytes, the trailer, the seal left as zeros), pointing into the plans and
// into Header and Trailer.
struct TEncoded {
    std::vector<std::uint8_t> Header;
    std::vector<std::uint8_t> Trailer;
    std::vector<std::span<const std::uint8_t>> Parts;
    // Where the seal starts.
    std::int64_t SealAt = 0;
};
TEncoded Encode(const os::FileIdentity& identity, std::int64_t changed, std::int64_t romSize, std::int64_t newSize,
                std::span<const TRebuildPlan* const> regions);

// The seal that goes at SealAt, after the trailer, once the run has written
// its last byte: the file's change time then, fingerprinted with the trailer.
std::vector<std::uint8_t> EncodeSeal(const std::vector<std::uint8_t>& trailer, std::int64_t changed);

// Names and whose file.

std::string PathKey(const std::string& path);
std::string NumbersOf(const os::FileIdentity& identity);

// What a journal's file name says: "<device>-<inode>-<path key>.journal"
// (the last part a fingerprint of the file's full path), or, set aside,
// "<...>.<when>.accantonato"; earlier Korvaths wrote "<device>-<inode>".
struct TName {
    std::string numbers; // "<device>-<inode>"
    std::string pathKey; // empty in an earlier Korvath's name
    bool setAside = false;
};

std::optional<TName> ParseName(const std::string& name);

// Where the ROM a journal names is. Earlier journals kept the path as it
// was typed: where it leads now, when it still leads to a file.
std::string RomPathOf(const TRecord& record);

// How the file a journal was written for stands to the file open now:
// the same file at the same path; the same path on a drive with another
// number (a stick mounted again, or another stick); another file at the
// same path on the same drive (the file replaced); the same numbers at
// another path (the file moved or renamed, or another drive's file).
enum class TKin { Own, OtherDrive, Replaced, Moved, None };

// How the file a journal was written for (at romPath, as RomPathOf gives
// it) stands to the file open now.
TKin KinOf(const TRecord& record, const std::string& romPath, const os::FileIdentity& identity);

// Whether the file open now, which KinOf calls the journal's own, is so
// beyond doubt (see JournalName.cpp).
bool Proven(const TRecord& record, const os::FileIdentity& identity, std::int64_t changed);

TOtherJournal::TKind KindOf(TKin kin);

// The name a journal is set aside under: no run looks for it first.
std::string SetAsideName(const std::string& name, const std::string& when, int attempt);

// The proof.

// How the file stands against a complete journal.
// Foreign: the bytes the run was planned from are not there (another file,
// or this one edited); Garbled: they are, but some pointer word of the
// region holds neither its old nor its new bytes.
enum class TProof { Untouched, Torn, Finished, Foreign, Garbled, LengthChanged };

TProof Prove(TRomFile& rom, const TRecord& record);

} // namespace korvath::journal
