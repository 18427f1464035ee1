// A character table: which bytes of the game's text stand for which letters,
// which byte sequences end a string and which break a line, read from the
// usual .tbl text file. It turns a string's bytes into the text a translator
// edits, and that text back into bytes.
//
// The file is UTF-8 (a byte-order mark and CRLF line ends are accepted), one
// entry per line:
//   HEX=text    the bytes HEX (an even number of hex digits, in file order)
//               stand for text (one or more characters, spaces kept)
//   /HEX=text   the bytes HEX end a string, and are named text
//   /HEX        the bytes HEX end a string, and have no name
//   *HEX        the bytes HEX break a line: text "\n"
// Blank lines and lines that start with '#' are ignored.
//
// Decoding takes, at each byte, the entry with the longest byte sequence.
// Encoding takes, at each character, "<$XX>" (the byte XX, hex in either
// case) or else the entry with the longest text, the first in the file among
// entries of one text. Whatever decoding cannot name so that encoding gives
// the same bytes back (bytes no entry covers, bytes whose text another entry
// would take when written back, text that would read as "<$XX>") it writes as
// "<$XX>" escapes: for every table and every byte string b,
// Encode(Decode(b)).Bytes == b.
#pragma once

#include "Exception.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvath {

// A table that cannot be used. The message names the line and the column
// ("riga N, colonna M: ...", both from 1, columns in characters, the
// byte-order mark not counted), after the file's name when read from a file.
class ETableError : public ERomError {
public:
    ETableError(const std::string& message, int line, int column) : ERomError(message), Line(line), Column(column) {}
    int Line = 0; // 0 for a file too large to be a table
    int Column = 0;
};

struct TTableEntry {
    enum class TKind { Text, End, Break };
    std::vector<std::uint8_t> Bytes;
    std::string Text; // UTF-8; "\n" for a line break; empty for an end without a name
    TKind Kind = TKind::Text;
    int Line = 0; // where the file gives it
};

// A character that encoding could not turn into bytes: no entry starts with
// it (or it is not UTF-8 at all), at a line and column of the text given
// (from 1, columns in characters).
struct TUncovered {
    int Line = 0;
    int Column = 0;
    std::string Character; // the character's UTF-8 bytes, or the one byte that is not UTF-8
    bool NotUtf8 = false;
    // "riga N, colonna M: 'ß' non è nella tabella", lines and columns as given.
    std::string Message() const;
};

struct TEncoded {
    std::vector<std::uint8_t> Bytes;   // what could be encoded, the uncovered characters left out
    std::vector<TUncovered> Uncovered; // every character that could not, in order; empty when all went
};

// A string decoded: its body, then its end named as the table names it. Both
// round trips hold: Encode(Body + End) gives body and end, and Encode(Body)
// and Encode(End) give each alone.
struct TDecodedString {
    std::string Body;
    std::string End;
};

class TCharTable {
public:
    // Reads a table from its text; throws ETableError for one that cannot be used.
    static TCharTable Parse(std::string_view text);
    // Reads a table file; throws ETableError (its message names the file) for
    // one that cannot be used, ERomError for one that cannot be read.
    static TCharTable Read(const std::string& path);

    // Every entry, in file order (a line given twice, identical, once).
    const std::vector<TTableEntry>& Entries() const { return entries_; }
    // The entries that end a string, and the byte sequences that break a line,
    // in file order.
    std::vector<TTableEntry> Ends() const;
    std::vector<std::vector<std::uint8_t>> Breaks() const;

    // Bytes as text: Encode(Decode(bytes)).Bytes == bytes, always. Decoding
    // takes time in proportion to the bytes, and keeps the calling thread's
    // working memory (a few times the most bytes it decoded at once)
    // for the next decoding.
    std::string Decode(std::span<const std::uint8_t> bytes) const;
    // A string's body and its end (the bytes that end it, as the caller's
    // rules found them), decoded apart: no entry reaches from one into the
    // other. The end is named by the entry that covers it whole where the
    // table has one (its text), else as the longest matches would name it,
    // and "<$XX>" where no name comes back as those bytes.
    TDecodedString DecodeString(std::span<const std::uint8_t> body, std::span<const std::uint8_t> end) const;
    // The same, the body's text and the end's one after the other, into
    // joined (its memory reused).
    void DecodeString(std::span<const std::uint8_t> body, std::span<const std::uint8_t> end, std::string& joined) const;
    // Text as bytes. A line break is "\n" (or "\r\n"), encoded as the table's
    // first line-break entry; every character no entry covers is listed.
    TEncoded Encode(std::string_view text) const;

private:
    // A search tree over byte strings (the entries' bytes, or their texts'
    // UTF-8 bytes), each node holding the entry whose key ends there.
    class TTree {
    public:
        TTree();
        // Keeps the first entry added for a key.
        void Add(std::span<const std::uint8_t> key, std::int32_t entry);
        // The entry with the longest key that text starts with, -1 for none;
        // length gets that key's length.
        std::int32_t Longest(const std::uint8_t* text, std::size_t size, std::size_t& length) const;
        // Whether some key is longer than the one given and starts with it.
        bool Extended(std::span<const std::uint8_t> key) const;
        // The node where key ends, -1 for none.
        std::int32_t Find(std::span<const std::uint8_t> key) const;
        // Whether some key is longer than node's and text, after node's key,
        // starts with what it adds.
        bool LongerMatch(std::int32_t node, const std::uint8_t* text, std::size_t size) const;
        // The bytes that follow node's key in longer keys, one bit each.
        std::array<std::uint64_t, 4> Followers(std::int32_t node) const;

    private:
        struct TNode {
            std::int32_t Entry = -1;
            std::vector<std::pair<std::uint8_t, std::int32_t>> Children; // sorted by byte
        };
        std::int32_t Child(std::int32_t node, std::uint8_t byte) const;
        std::vector<TNode> nodes_; // nodes_[0]: the root
        std::int32_t root_[256];   // the root's children, -1 where none
    };
    // What decoding needs of an entry that has a text.
    struct TInfo {
        std::uint32_t Text = 0;     // where its text starts in texts_
        std::uint32_t TextSize = 0; // in bytes
        std::uint32_t Room = 0;     // the most text it can become: its text, or an escape per byte
        // Encoding its text takes it back whatever text follows: it is
        // plain (below), and no entry's text is longer and starts with it.
        bool Safe = false;
        // Encoding takes it back unless a longer text matches: it is the
        // first entry of its text, and no escape can start where it does.
        bool Plain = false;
        std::int32_t Node = -1; // where its text ends in byText_
        // The bytes that can follow its text in a longer text, one bit each.
        std::array<std::uint64_t, 4> Followers{};
    };

    void Index();
    // A token of more than one byte.
    struct TLong {
        std::uint32_t First, End; // its bytes: [First, End)
        std::int32_t Entry;
    };
    // Decodes body and end apart, into memory of the calling thread's that
    // the next decoding reuses: text gets where it starts, size its size and
    // textCut where the end's text starts.
    void DecodeInto(std::span<const std::uint8_t> body, std::span<const std::uint8_t> end, const char*& text,
                    std::size_t& size, std::size_t& textCut) const;
    // One step of encoding at text[0], size > 0: the entry it takes (-1: an
    // escape, byte gets its value; -2: nothing covers text[0]) and how many
    // bytes of text it takes.
    std::int32_t EncodeStep(const char* text, std::size_t size, std::size_t& taken, std::uint8_t& byte) const;

    std::vector<TTableEntry> entries_;
    std::vector<TInfo> info_; // by entry
    // What decoding knows of each byte alone.
    struct TLone {
        bool Starts = false; // a longer key starts with it
    };
    TLone lone_[256];
    // A byte whose entry is safe, with a text of 4 bytes at most: the text's
    // bytes (as stored in memory, at the end of the four) and, above them,
    // its size; 0 for the other bytes.
    std::uint64_t fast_[256];
    std::int32_t loneEntry_[256]; // the entry of each byte alone, -1 for none
    std::uint32_t loneRoom_[256]; // the most text each byte alone can become
    // The most text any byte alone can become, when small; else 0.
    std::uint32_t roomPerByte_ = 0;
    bool anyStarts_ = false;
    std::string texts_; // the entries' texts, one after another
    TTree byBytes_;     // entries with a text, by their bytes
    TTree byText_;      // entries with a text, by their text
};

} // namespace korvath
