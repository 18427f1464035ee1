// A block's text taken out of the image as a script, and a script put back:
// its strings laid out one after another, in the block's own place or
// elsewhere, and the block's pointers rebuilt from where they now are, as
// one change.
//
// How a block's bytes split into entries, so that every byte of it belongs
// to exactly one and an unedited script gives every byte back:
// - the dialogue and a range: each string end (a range's 00; the dialogue's
//   00, 09, and 07 with the byte after it) closes the entry it ends; the
//   bytes from the block's start through its first end come first, as the
//   entry with no number (they have no pointer: no string end leads there);
//   entry k (from 0) starts right after the k-th end, where its pointer
//   leads, and runs through the next end; the last entry runs to the end of
//   the block, and, for a range, through the 00 right after it when there is
//   one (the last string's own end, past FINE);
// - a fixed block: record k is the N bytes at INIZIO + k x N; the padding
//   bytes (kPaddingByte) at its end are left out of its text.
#pragma once

#include "CharTable.h"
#include "Exception.h"
#include "Rebuild.h"
#include "RomFile.h"
#include "Run.h"
#include "Script.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvath {

// Which block a script is made of.
struct TTextBlock {
    TScriptKind Kind = TScriptKind::Range;
    std::int32_t First = 0; // the block, first and last byte (the dialogue: its text)
    std::int32_t Last = 0;
    std::vector<std::int32_t> Tables; // a range's table and its copies; none for a fixed block
    int Fixed = 0;                    // a fixed block's record length
};

// The dialogue's text in its own place.
TTextBlock DialogueBlock();

// Reads the block and decodes every entry through the table, with its
// original text when asked for. Refuses (ERomError) a block not inside the
// file, a dialogue image too short, a fixed block whose length is not a
// whole number of records. Memory bounded by the block, not the image.
TScript DumpBlock(TRomFile& rom, const TCharTable& table, const TTextBlock& block, const std::string& tableName,
                  bool original = false);
// The same as the script's text (WriteScript of DumpBlock), made as the
// block is read in windows: no entry is kept once written. The text goes
// to write in pieces of about 256 KiB, once the block is known to be one
// (nothing is given to write when the block is refused); write returns
// false to stop the dump, and so does DumpScript then.
bool DumpScript(TRomFile& rom, const TCharTable& table, const TTextBlock& block, const std::string& tableName,
                bool original, const std::function<bool(std::string_view)>& write);
// The whole script's text at once.
std::string DumpScript(TRomFile& rom, const TCharTable& table, const TTextBlock& block, const std::string& tableName,
                       bool original = false);

// How a script goes back.
struct TInsertOptions {
    // Where the text goes, first to last byte: free space, or where this
    // block's text already went. None: the block's own place.
    std::optional<TTextRange> Where;
    TGuard Guard = TGuard::Check; // the table guard, and the dialogue's guards
    // Places the text may not go (other blocks' text and tables, other
    // scripts' text in the same build), each with the words that name it.
    struct TTaken {
        std::int64_t First = 0;
        std::int64_t Last = 0;
        std::string Name;
    };
    std::vector<TTaken> Taken;
};

// What putting a script back does, for reports.
struct TInsertSummary {
    int Entries = 0;            // entries with a pointer, or records
    std::int64_t TextFirst = 0; // where the text now lies, first to last byte
    std::int64_t TextLast = 0;  // (its strings, not the padding after them)
    std::int64_t Room = 0;      // the bytes it may take
    std::int64_t TextBytes = 0; // the bytes it takes
    std::int32_t NewLast = 0;   // FINE of the block as it now is
    int ChangedTextBytes = 0;   // bytes of the text region that change
    int ChangedWords = 0;       // pointer words that change
};

// Every problem found before a byte was written, each on a line: a
// character no entry covers, a string end in the middle of an entry, an
// entry without its end, a text that does not fit (and the free-space runs
// that would take it), a number of entries other than the slots or the
// table's words, a record too long, a place to go that is not free space or
// overlaps another's.
class EInsertRefused : public ERefused {
public:
    EInsertRefused(std::vector<std::string> problems, bool forcible);
};

// Encodes every entry, lays the text out, plans the text region and the
// pointer words (through the rebuilds, on the image as it will be) as one
// change. Throws EInsertRefused, ETableRefused, EWrongImage or ERomError;
// summary gets what it will do.
TChange PlanInsert(TRomFile& rom, const TCharTable& table, const TScript& script, const TInsertOptions& options,
                   TInsertSummary* summary = nullptr);

} // namespace korvath
