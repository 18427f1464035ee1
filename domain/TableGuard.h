// Whether the words at an offset are a table the range rebuild can rebuild:
// the block's own pointers, current or stale, in the order of its strings, or
// free space. The rebuild writes one word per string end of the block, one
// after another, so anything else there (code, graphics, text, a table in
// another order, records with other fields between their pointers, a short
// table with other data after it) would be overwritten or scrambled. The
// range rebuild refuses such words and `find` labels every candidate with
// the same verdict.
#pragma once

#include "Exception.h"
#include "Fingerprint.h"
#include "Rebuild.h"
#include "RomFile.h"

#include <cstdint>
#include <optional>
#include <string>

namespace korvath {

enum class TTableKind {
    Table,           // pointers into the block, in string order: rebuildable
    FreeSpace,       // padding (FF or 00 words), maybe after a table: nothing lost there
    NotPointers,     // the first word is no pointer into the block
    NotInOrder,      // a word leads back before the one before it
    Repeated,        // a word leads where the one before it does
    NullEntries,     // 00000000 words between pointers into the block
    Records,         // pointers every 8 or 12 bytes with other fields between
    TooShort,        // fewer pointers than string ends, then other data, padding or the file's end
    NotStart,        // the word before the first continues the same table: it starts earlier
    BeforeTable,     // padding, then the block's table: it starts later
    SkipsStrings,    // fewer pointers than string ends, each to a string start, some strings left out
    LongerThanBlock, // the words after those written go on leading into the block: END stops early
};

struct TTableVerdict {
    TTableKind Kind = TTableKind::Table;
    std::int32_t First = 0, Last = 0; // the block
    std::int64_t At = 0;              // the first word
    std::int64_t Terminators = 0;     // the words the rebuild writes
    std::int64_t Pointers = 0;        // leading words that are pointers into the block, in order
    // The first word that does not fit (its offset and value); -1 when none.
    std::int64_t BadWord = -1;
    std::uint32_t BadValue = 0;
    bool FileEnds = false; // the file ends before the words the rebuild writes
    // NullEntries: where the pointers go on after the null words.
    std::int64_t ResumeAt = -1;
    int RecordSize = 0; // Records: 8 or 12
    // NotStart: where the table seems to start (-1 when not found near).
    std::int64_t TableStart = -1;
    // SkipsStrings: the string (from 0) that the bad word leads to.
    std::int64_t StringNumber = 0;
    // LongerThanBlock: the words after the written ones that still lead on into the block.
    std::int64_t Extra = 0;
    // Judged against the place the block's text had before it moved: the
    // block named by First and Last is that place.
    bool Moved = false;
    // Of the words the rebuild would overwrite (Terminators words from At, as
    // far as the file goes), when asked for: two tables with the same
    // fingerprint are copies.
    TFingerprint Words;

    bool Rebuildable() const { return Kind == TTableKind::Table || Kind == TTableKind::FreeSpace; }
    // Why the words cannot be rebuilt, in Italian, as a clause; empty when they can.
    std::string Reason() const;
    // A short Italian label for reports ("ricostruibile", "non in ordine", ...)
    // and a fixed name for JSON ("table", "not_in_order", ...).
    std::string Label() const;
    const char* Name() const;

private:
    std::string WhyNot() const;
};

// The highest target a stale table of this block may still lead to: past
// END, where the text of a longer version of the block lay.
std::int64_t NeighbourhoodEnd(std::int32_t first, std::int32_t last);

// Reads the words from at on (terminators of them and a few after, as far as
// the file goes, a piece at a time), and the word before, and judges them
// against the block first..last; with fingerprint, Words is set too.
//
// A block whose text moved (into free space, or a part of a split table
// rebuilt as a block of its own) may still have its table leading to where
// the text was: with before, words that the block itself refuses are judged
// again against that place, and a table there, in string order, is accepted
// (Moved). Anything else keeps the verdict of the block, or the old place's
// when that one found more of a table there.
TTableVerdict JudgeTable(TRomFile& rom, std::int64_t at, std::int32_t first, std::int32_t last,
                         std::int64_t terminators, bool fingerprint = false,
                         const std::optional<TTextRange>& before = std::nullopt);

// Refuses (ERomError) a place before that cannot be one: its start after its
// end, or beyond where a cartridge pointer reaches.
void CheckPlaceBefore(const TTextRange& before);

// What to do about refused words, said after the reason.
inline constexpr const char* kTableHint =
    "controlla Inizio Testo, Fine Testo e Dove Puntare: \"korvath-cli find ROM INIZIO FINE\" "
    "mostra dove sono le tabelle del blocco e quali si possono ripuntare (se il testo del blocco è stato spostato, "
    "con --prima VECCHIO_INIZIO VECCHIA_FINE)";

// The range rebuild's refusal of words that are not a table it can rebuild.
class ETableRefused : public ERomError {
public:
    explicit ETableRefused(const TTableVerdict& verdict);
    TTableVerdict Verdict;
};

} // namespace korvath
