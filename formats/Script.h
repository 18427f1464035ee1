// A script: the text of one block of the game, decoded through a character
// table into a UTF-8 file a translator edits, and read back from it.
//
// The file, line by line (LF written; CRLF and a byte-order mark accepted):
//
//   #! korvath testo 1                     the format and its version, first
//   #! dialoghi 0xC00000 0xC1A3F0          the dialogue's text, first and last byte, or
//   #! blocco 0x1A0000 0x1A7FFF            a block, first and last byte
//   #! puntatori 0x1B0000 0x1C0000         its table and the table's copies, or
//   #! fissa 16                            its records' length (a block of fixed-length entries)
//   #! tabella bof.tbl                     the table file the text went through
//   # any other line that starts with '#' is a comment
//   @inizio 0x1A0000                       the block's bytes before its first string
//   <$00>
//   @0 0x1A0001                            entry 0 (a string, its end in the text)
//   Hello, world!<END>
//   @1 0x1A000F
//   Two lines
//   of text<END>
//
// The header lines (#!) come before the first entry, each once, in any order
// after the first; a block without puntatori or fissa has no table. Offsets
// are "0x" and hex digits (written upper-case, read in either case), at most
// 0x7FFFFFFF. A fixed block's length is a whole number of records, and it
// has no @inizio; elsewhere @inizio, when there is one, is the first entry.
// The entries' numbers are kept as given (whether they follow their places
// is for the insertion to judge). Blank lines before the first entry are
// ignored; any other text there is refused.
//
// An entry's text is every line after its head up to the next head, joined
// with line breaks; the line break before the next head, or before the end
// of the file, is not part of it (so a text is written on as many lines as
// it has line breaks, plus one). A text line that starts with '#' or '@'
// (or with '\' followed by one of '#', '@', '\') is written with one '\'
// before it, and reading takes that '\' away; no other line changes.
// Comment lines between a head and the text (the original text, with
// --originale, as lines "#> ...") are ignored wherever they are. The text
// holds no control character but the tab.
#pragma once

#include "Exception.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvath {

// A script that cannot be read: the message names the line and the column
// ("riga N, colonna M: ...", both from 1, columns in characters), after the
// file's name when read from a file.
class EScriptError : public ERomError {
public:
    EScriptError(const std::string& message, int line, int column) : ERomError(message), Line(line), Column(column) {}
    int Line = 0;
    int Column = 0;
};

enum class TScriptKind { Dialogue, Range, Fixed };

struct TScriptEntry {
    // The entry's number (the dialogue's slot, the table's word, the fixed
    // block's record), from 0; -1 for the bytes before the first string.
    int Number = -1;
    std::int64_t Offset = 0; // where the entry lay when the script was made
    std::string Text;        // UTF-8, line breaks as "\n"
    // Only written: the text as it is in the image, as comment lines after
    // the head (--originale). Empty when not asked for.
    std::optional<std::string> Original;
    // Where the entry is in the file (from 1): its head, and its text's first
    // line. Set when read.
    int HeadLine = 0;
    int TextLine = 0;
    // The lines of Text that the file gives with a '\' before them, counted
    // from 0: their columns in the file are one more than in Text.
    std::vector<int> Escaped;
    // The file's line of each line of Text, when comment lines lie between
    // them; empty when Text's line k (from 0) is the file's TextLine + k.
    std::vector<int> Lines;
};

struct TScript {
    TScriptKind Kind = TScriptKind::Range;
    // The block: for the dialogue, where its text was read.
    std::int64_t First = 0;
    std::int64_t Last = 0;
    std::vector<std::int64_t> Tables;  // a range's table, then its copies
    int Fixed = 0;                     // the fixed block's record length
    std::string TableName;             // the table file's name, as given
    std::vector<TScriptEntry> Entries; // in the block's order, the bytes before the first string first
};

// The script's text, the same bytes on every system. The table's name is
// only shown: a control character or a byte that is not UTF-8 in it is
// written as '?', and a name of spaces alone is left out.
std::string WriteScript(const TScript& script);
// The same in pieces, appended to out: the header lines (the script's
// entries left out), then each entry.
void AppendScriptHeader(std::string& out, const TScript& script);
void AppendScriptEntry(std::string& out, const TScriptEntry& entry);
// Reads a script's text; throws EScriptError for one that does not follow
// the format above, naming the first thing wrong.
TScript ParseScript(std::string_view text);
// Reads a script file; throws EScriptError (its message names the file; line
// and column 0 for a file too large to be a script, over 64 MiB, which is
// not read) or ERomError when it cannot be read.
TScript ReadScript(const std::string& path);

// The line and column in the script's file of a line and column of an
// entry's text (both from 1).
std::pair<int, int> ScriptPlace(const TScriptEntry& entry, int line, int column);

} // namespace korvath
