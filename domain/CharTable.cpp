/*
 * Reads a character table, lines that pair hexadecimal bytes with UTF-8 text, and uses it to turn
 * bytes into text and text back into bytes. TParser checks the lines and yields the entries;
 * Index() then puts those with text into two prefix trees, one keyed by bytes and one by text, and
 * works out facts that decoding looks up. Both directions take the longest match, and a byte
 * without an entry is written as an escape such as <$41>. Decoding must follow the rules of
 * EncodeStep(), because it checks that its text encodes back to the same bytes. Entries are
 * referred to by position, so they must stay put after Index().
 */
#include "CharTable.h"

#include "Hexc.h"
#include "RomFile.h"
#include "Utf8.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

namespace korvath {

namespace {

// A table file larger than this is no table.
constexpr std::int64_t kMaxTableSize = 16 * 1024 * 1024;

// An escape: "<$XX>", one byte.
constexpr std::size_t kEscapeSize = 5;

// A hex digit's value, -1 for another character.
int HexValue(char c)
{
    // Lower case is folded first, so "8f" and "8F" are the same key: 'f' becomes 'F', found at
    // place 15.
    const char upper = c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c;
    const std::size_t at = std::string_view("0123456789ABCDEF").find(upper);
    return at != std::string_view::npos ? static_cast<int>(at) : -1;
}

// Needs kEscapeSize characters of room at to and adds no terminator: the byte 0x41 fills them with
// "<$41>".
void WriteEscape(char* to, std::uint8_t byte)
{
    const std::string digits = ByteToHex(byte);
    to[0] = '<';
    to[1] = '$';
    to[2] = digits[0];
    to[3] = digits[1];
    to[4] = '>';
}

std::string HexText(std::span<const std::uint8_t> bytes)
{
    std::string text;
    for (const std::uint8_t byte : bytes)
        text += ByteToHex(byte);
    return text;
}

// Reads the lines of a table's text.
class TParser {
public:
    std::vector<TTableEntry> Parse(std::string_view text)
    {
        // A byte order mark is dropped before the lines are counted, so it does not shift the
        // columns of the first line or become part of its key.
        if (text.substr(0, 3) == "\xEF\xBB\xBF")
            text.remove_prefix(3);
        std::vector<TTableEntry> entries;
        // Keyed by the bytes as a string: a vector key trips a false overlap
        // warning of GCC 12 at -O3.
        std::map<std::string, std::size_t> byKey;
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t newline = text.find('\n', at);
            line_ = text.substr(at, newline == std::string_view::npos ? std::string_view::npos : newline - at);
            // Moved past the line before it is looked at, so the "continue" further down can't
            // repeat it. A last line without a newline ends the loop by setting at to the size.
            at = newline == std::string_view::npos ? text.size() : newline + 1;
            ++line_number_;
            if (!line_.empty() && line_.back() == '\r')
                line_.remove_suffix(1);
            TTableEntry entry;
            if (!Read(entry))
                continue;
            entry.Line = line_number_;
            // The map keeps the place the entry is about to get, which is entries.size() before
            // the push_back below. On a repeated key, known leads to the earlier entry instead.
            const auto [known, added] =
                byKey.emplace(std::string(entry.Bytes.begin(), entry.Bytes.end()), entries.size());
            if (!added) {
                const TTableEntry& first = entries[known->second];
                if (first.Kind == entry.Kind && first.Text == entry.Text)
                    continue; // the same line again
                Refuse(0, "la chiave " + HexText(entry.Bytes) + " è già alla riga " + std::to_string(first.Line) +
                              ": una sequenza di byte può avere una sola voce");
            }
            entries.push_back(std::move(entry));
        }
        if (entries.empty()) {
            line_ = {};
            line_number_ = 1;
            Refuse(0, "la tabella non ha nessuna voce (una voce si scrive HEX=testo)");
        }
        return entries;
    }

private:
    // Reads the line into entry; false for a blank line or a comment.
    bool Read(TTableEntry& entry)
    {
        // The whole line is checked before anything else, comments included. The messages that
        // follow can then count characters up to any place in it, and an invalid byte is reported
        // with just valid text before it.
        for (std::size_t i = 0; i < line_.size();) {
            const std::size_t size = Utf8Size(line_.data() + i, line_.size() - i);
            if (size == 0) {
                char byte[8];
                std::snprintf(byte, sizeof byte, "0x%02X", static_cast<std::uint8_t>(line_[i]));
                Refuse(i,
                       std::string("il testo non è UTF-8 valido (byte ") + byte + "): la tabella va salvata in UTF-8");
            }
            i += size;
        }
        // A "#" marks a comment only as the first character. With a space before it the line is
        // read as an entry and refused.
        if (line_.find_first_not_of(" \t") == std::string_view::npos || line_[0] == '#')
            return false;
        std::size_t keyStart = 0;
        if (line_[0] == '/') {
            entry.Kind = TTableEntry::TKind::End;
            keyStart = 1;
        } else if (line_[0] == '*') {
            entry.Kind = TTableEntry::TKind::Break;
            keyStart = 1;
        }
        // Without "=", equals is npos and the subtraction below gives a huge length, which substr
        // cuts at the end of the line. An entry starting with "/" or "*" thus has the rest of its
        // line as key.
        const std::size_t equals = line_.find('=', keyStart);
        if (entry.Kind == TTableEntry::TKind::Text && equals == std::string_view::npos)
            Refuse(line_.size(), "manca \"=\" (una voce si scrive HEX=testo)");
        const std::string_view key = line_.substr(keyStart, equals - keyStart);
        if (key.empty())
            Refuse(keyStart, keyStart == 0 ? std::string("manca la chiave prima di \"=\"")
                                           : "manca la chiave dopo \"" + std::string(1, line_[0]) + "\"");
        if (std::any_of(key.begin(), key.end(), [](char c) { return HexValue(c) < 0; }))
            Refuse(keyStart, "la chiave \"" + std::string(key) +
                                 "\" non è esadecimale (una chiave è fatta di cifre 0-9 e lettere A-F)");
        if (key.size() % 2 != 0)
            Refuse(keyStart, "la chiave \"" + std::string(key) + "\" ha un numero dispari di cifre (" +
                                 std::to_string(key.size()) + "): ogni byte ne vuole due");
        // Both checks above are needed here: digits are taken in pairs, so "8140" gives 8 * 16 + 1
        // = 0x81 and 4 * 16 + 0 = 0x40.
        for (std::size_t i = 0; i < key.size(); i += 2)
            entry.Bytes.push_back(static_cast<std::uint8_t>(HexValue(key[i]) * 16 + HexValue(key[i + 1])));
        if (equals == std::string_view::npos)
            return true;
        if (entry.Kind == TTableEntry::TKind::Break)
            Refuse(equals, "un a capo si scrive *" + std::string(key) + ", senza \"=\" né testo");
        const std::size_t textStart = equals + 1;
        // Everything after the first "=" is text, further "=" signs and spaces at the end
        // included: "3D==" gives the text "=". An entry starting with "/" may have none.
        entry.Text = std::string(line_.substr(textStart));
        if (entry.Text.empty() && entry.Kind == TTableEntry::TKind::Text)
            Refuse(textStart, "la voce " + std::string(key) + " non ha testo dopo \"=\"");
        for (std::size_t i = 0; i < entry.Text.size(); ++i) {
            const auto c = static_cast<std::uint8_t>(entry.Text[i]);
            // Apart from the tab, control characters are refused. This leaves the newline to the
            // Break entries, which get it as their text in Index().
            if ((c < 0x20 && c != '\t') || c == 0x7F) {
                char code[8];
                std::snprintf(code, sizeof code, "U+%04X", c);
                Refuse(textStart + i, std::string("il testo contiene un carattere di controllo (") + code + ")");
            }
        }
        return true;
    }

    // Takes a place in bytes and reports a column in characters, counted from 1, so a letter of
    // two bytes before the error moves the column by one.
    [[noreturn]] void Refuse(std::size_t at, const std::string& what) const
    {
        const int column = Utf8Characters(line_.substr(0, at)) + 1;
        throw ETableError("riga " + std::to_string(line_number_) + ", colonna " + std::to_string(column) + ": " + what,
                          line_number_, column);
    }

    // A view into the text given to Parse(), so it is good only while that text lives.
    std::string_view line_;
    int line_number_ = 0;
};

} // namespace

std::string TUncovered::Message() const
{
    std::string what;
    const auto first = static_cast<std::uint8_t>(Character.empty() ? 0 : Character[0]);
    char code[16];
    // The order of these tests matters: an invalid byte can't be shown as a character, and a
    // newline would otherwise be described as a control character.
    if (NotUtf8) {
        std::snprintf(code, sizeof code, "0x%02X", first);
        what = std::string("il byte ") + code + " non è UTF-8 valido";
    } else if (Character == "\n") {
        what = "l'a capo non è nella tabella (manca una voce *HEX)";
    } else if (first < 0x20 || first == 0x7F) {
        std::snprintf(code, sizeof code, "U+%04X", first);
        what = std::string("il carattere di controllo ") + code + " non è nella tabella";
    } else {
        what = "'" + Character + "' non è nella tabella";
    }
    return "riga " + std::to_string(Line) + ", colonna " + std::to_string(Column) + ": " + what;
}

TCharTable::TTree::TTree()
{
    // Node 0 is the root. Its children are kept in root_, a direct table of 256 places where -1
    // means none, and not in the node's own list, so code that looks at children must treat node 0
    // apart.
    nodes_.emplace_back();
    std::fill(std::begin(root_), std::end(root_), -1);
}

// Expects a node that exists, not -1. Below the root the children are sorted by byte, which the
// binary search needs and Add() maintains.
std::int32_t TCharTable::TTree::Child(std::int32_t node, std::uint8_t byte) const
{
    if (node == 0)
        return root_[byte];
    const auto& children = nodes_[static_cast<std::size_t>(node)].Children;
    const auto it = std::lower_bound(children.begin(), children.end(), byte,
                                     [](const auto& child, std::uint8_t value) { return child.first < value; });
    return it != children.end() && it->first == byte ? it->second : -1;
}

void TCharTable::TTree::Add(std::span<const std::uint8_t> key, std::int32_t entry)
{
    std::int32_t node = 0;
    for (const std::uint8_t byte : key) {
        std::int32_t next = Child(node, byte);
        if (next < 0) {
            next = static_cast<std::int32_t>(nodes_.size());
            if (node == 0) {
                root_[byte] = next;
            } else {
                auto& children = nodes_[static_cast<std::size_t>(node)].Children;
                const auto it =
                    std::lower_bound(children.begin(), children.end(), byte,
                                     [](const auto& child, std::uint8_t value) { return child.first < value; });
                children.insert(it, {byte, next});
            }
            // The new node is added last because growing nodes_ may move its elements, which would
            // leave the children reference above dangling. Its place is the old size, already
            // stored in next.
            nodes_.emplace_back();
        }
        node = next;
    }
    // The first entry with a given key stays. Keys of bytes are unique after parsing, but several
    // entries may share a text, and encoding then uses the earliest one in the table.
    auto& kept = nodes_[static_cast<std::size_t>(node)].Entry;
    if (kept < 0)
        kept = entry;
}

// Remembers the last entry passed on the way down. With keys 81 and 81 40 42 and the bytes 81 40
// 41, it finds the first key, goes on through 40, fails at 41 and returns the first with length 1.
// When nothing matches it returns -1 and leaves length untouched.
std::int32_t TCharTable::TTree::Longest(const std::uint8_t* text, std::size_t size, std::size_t& length) const
{
    std::int32_t found = -1;
    std::int32_t node = 0;
    for (std::size_t i = 0; i < size; ++i) {
        node = Child(node, text[i]);
        if (node < 0)
            break;
        const TNode& at = nodes_[static_cast<std::size_t>(node)];
        if (at.Entry >= 0) {
            found = at.Entry;
            length = i + 1;
        }
        if (at.Children.empty())
            break;
    }
    return found;
}

// Returns the node where the key's path ends, even if no entry ends there; an empty key gives the
// root, and a path that breaks off gives -1.
std::int32_t TCharTable::TTree::Find(std::span<const std::uint8_t> key) const
{
    std::int32_t node = 0;
    for (const std::uint8_t byte : key) {
        node = Child(node, byte);
        if (node < 0)
            return -1;
    }
    return node;
}

// True when some longer key begins with this one. The key itself need not be an entry.
bool TCharTable::TTree::Extended(std::span<const std::uint8_t> key) const
{
    const std::int32_t node = Find(key);
    if (node == 0)
        return std::any_of(std::begin(root_), std::end(root_), [](std::int32_t child) { return child >= 0; });
    return node > 0 && !nodes_[static_cast<std::size_t>(node)].Children.empty();
}

// The text starts after the key that led to node, so an entry at node itself does not count: the
// answer is true only if a longer key is matched in full within size bytes.
bool TCharTable::TTree::LongerMatch(std::int32_t node, const std::uint8_t* text, std::size_t size) const
{
    for (std::size_t i = 0; i < size; ++i) {
        node = Child(node, text[i]);
        if (node < 0)
            return false;
        const TNode& at = nodes_[static_cast<std::size_t>(node)];
        if (at.Entry >= 0)
            return true;
        if (at.Children.empty())
            return false;
    }
    return false;
}

std::array<std::uint64_t, 4> TCharTable::TTree::Followers(std::int32_t node) const
{
    std::array<std::uint64_t, 4> followers{};
    // The set has one bit per byte value, in four words: byte 0x41 is 65, so it sets bit 1 of word
    // 1. A negative node gives an empty set.
    const auto add = [&](std::size_t byte) { followers[byte / 64] |= std::uint64_t{1} << (byte % 64); };
    if (node == 0) {
        for (std::size_t byte = 0; byte < 256; ++byte)
            if (root_[byte] >= 0)
                add(byte);
    } else if (node > 0) {
        for (const auto& child : nodes_[static_cast<std::size_t>(node)].Children)
            add(child.first);
    }
    return followers;
}

TCharTable TCharTable::Parse(std::string_view text)
{
    TCharTable table;
    table.entries_ = TParser().Parse(text);
    table.Index();
    return table;
}

TCharTable TCharTable::Read(const std::string& path)
{
    TRomFile file;
    file.Open(path, TRomFile::Access::ReadOnly);
    // The size is tested before memory is taken for the whole file. Line and column are 0 because
    // the error is about no particular line.
    if (file.Size() > kMaxTableSize)
        throw ETableError("\"" + path + "\" è troppo grande per una tabella dei caratteri (" +
                              std::to_string(file.Size()) + " byte)",
                          0, 0);
    std::string text(static_cast<std::size_t>(file.Size()), '\0');
    file.ReadBytes(0, text.data(), text.size());
    file.Close();
    try {
        return Parse(text);
    } catch (const ETableError& error) {
        // Puts the path in front of the message and keeps line and column, so that a caller can
        // still use the position.
        throw ETableError("\"" + path + "\", " + error.what(), error.Line, error.Column);
    }
}

void TCharTable::Index()
{
    const auto textBytes = [](const std::string& text) {
        return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    };
    // The three loops depend on one another: both trees must be complete before the second asks
    // whether a text can be extended, and the last needs the Safe flags set by the second.
    info_.resize(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const TTableEntry& entry = entries_[i];
        if (entry.Kind == TTableEntry::TKind::Break)
            entries_[i].Text.assign(1, '\n');
        // An entry without text, possible only with "/", enters neither tree. Its bytes are
        // decoded as if the table did not have it, while Ends() still returns it.
        if (entry.Text.empty())
            continue;
        // Room is the most the entry can take in decoded text, as itself or as escapes: a key of
        // two bytes with a text of three needs max(3, 5 * 2) = 10.
        info_[i] = {static_cast<std::uint32_t>(texts_.size()), static_cast<std::uint32_t>(entry.Text.size()),
                    static_cast<std::uint32_t>(std::max(entry.Text.size(), kEscapeSize * entry.Bytes.size())), false};
        texts_ += entry.Text;
        byBytes_.Add(entry.Bytes, static_cast<std::int32_t>(i));
        byText_.Add(textBytes(entry.Text), static_cast<std::int32_t>(i));
    }
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const std::string& text = entries_[i].Text;
        if (text.empty())
            continue;
        std::size_t length = 0;
        const bool first = byText_.Longest(textBytes(text).data(), text.size(), length) == static_cast<std::int32_t>(i);
        // Plain means that encoding this text by itself gives this entry and that it can't begin
        // an escape. A lone "<" is excluded because text such as "$41>" might follow it.
        info_[i].Plain = first && !(text[0] == '<' && (text.size() == 1 || text[1] == '$'));
        // Safe adds that no longer text in the table begins with this one, so nothing that follows
        // can change how it is read back.
        info_[i].Safe = info_[i].Plain && !byText_.Extended(textBytes(text));
        info_[i].Node = byText_.Find(textBytes(text));
        info_[i].Followers = byText_.Followers(info_[i].Node);
    }
    std::uint32_t mostRoom = 0;
    for (int byte = 0; byte < 256; ++byte) {
        const std::uint8_t key[] = {static_cast<std::uint8_t>(byte)};
        std::size_t length = 0;
        lone_[byte].Starts = byBytes_.Extended(key);
        anyStarts_ = anyStarts_ || lone_[byte].Starts;
        fast_[byte] = 0;
        const std::int32_t entry = byBytes_.Longest(key, 1, length);
        loneEntry_[byte] = entry;
        loneRoom_[byte] = entry < 0 ? kEscapeSize : info_[static_cast<std::size_t>(entry)].Room;
        mostRoom = std::max(mostRoom, loneRoom_[byte]);
        if (entry < 0)
            continue;
        const TInfo& info = info_[static_cast<std::size_t>(entry)];
        if (info.Safe && info.TextSize <= 4) {
            char text[4] = {};
            // The text is pushed to the right end of four bytes, to be stored just before the text
            // already made; its size goes in the upper half. For "A" that is three zero bytes and
            // then the letter, with size 1. Indexed texts are never empty, so a value of 0 is free
            // to mean "no quick way".
            std::memcpy(text + 4 - info.TextSize, texts_.data() + info.Text, info.TextSize);
            std::uint32_t text4 = 0;
            std::memcpy(&text4, text, 4);
            fast_[byte] = text4 | std::uint64_t{info.TextSize} << 32;
        }
    }
    // A bound of count times this is a few times the text at most.
    roomPerByte_ = mostRoom <= 16 ? mostRoom : 0;
}

std::vector<TTableEntry> TCharTable::Ends() const
{
    std::vector<TTableEntry> ends;
    std::copy_if(entries_.begin(), entries_.end(), std::back_inserter(ends),
                 [](const TTableEntry& entry) { return entry.Kind == TTableEntry::TKind::End; });
    return ends;
}

std::vector<std::vector<std::uint8_t>> TCharTable::Breaks() const
{
    std::vector<std::vector<std::uint8_t>> breaks;
    for (const TTableEntry& entry : entries_)
        if (entry.Kind == TTableEntry::TKind::Break)
            breaks.push_back(entry.Bytes);
    return breaks;
}

// Returns an entry's place, -1 for an escape with its value in byte, or -2 when nothing matches,
// and then taken is left alone. Escapes come before the table, so "<$41>" is one byte even if "<"
// has an entry; "<$G1>" is not an escape and goes to the table.
std::int32_t TCharTable::EncodeStep(const char* text, std::size_t size, std::size_t& taken, std::uint8_t& byte) const
{
    if (size >= kEscapeSize && text[0] == '<' && text[1] == '$' && text[4] == '>') {
        const int high = HexValue(text[2]), low = HexValue(text[3]);
        if (high >= 0 && low >= 0) {
            byte = static_cast<std::uint8_t>(high * 16 + low);
            taken = kEscapeSize;
            return -1;
        }
    }
    const std::int32_t entry = byText_.Longest(reinterpret_cast<const std::uint8_t*>(text), size, taken);
    return entry >= 0 ? entry : -2;
}

// Two passes. The first finds the tokens of more than one byte, where a
// longer key starts: every other byte is a token of its own. The second makes
// the text from the last token back to the first: whether encoding takes a
// token's text back as its bytes depends only on the text after it, which is
// then final. A token whose text would not come back is written as escapes,
// which always do. Most bytes are safe entries, whose text always comes back:
// for them the second pass is a table look-up and one store.
void TCharTable::DecodeInto(std::span<const std::uint8_t> body, std::span<const std::uint8_t> end, const char*& text,
                            std::size_t& size, std::size_t& textCut) const
{
    // Kept per thread, so that this const method can reuse its buffers without sharing them. The
    // returned text points into memory and lasts until the next decoding on the same thread, so
    // the callers copy it at once.
    thread_local std::vector<TLong> longs;
    thread_local std::vector<char> memory;
    const std::size_t cut = body.size(), count = body.size() + end.size();
    longs.clear();
    // Room for the text: for every byte the most it can become (for most
    // tables, a bound for all bytes at once), and for each long token more.
    std::size_t room = roomPerByte_ * count;
    // Body and end are scanned separately, so no key is matched across the border between them,
    // but the places recorded count through both as one sequence. A longest match of just one byte
    // is left to the second pass.
    const auto findLongs = [&](std::span<const std::uint8_t> bytes, std::size_t offset, auto addRoom) {
        for (std::size_t i = 0; i < bytes.size();) {
            if (lone_[bytes[i]].Starts) {
                std::size_t length = 1;
                const std::int32_t entry = byBytes_.Longest(bytes.data() + i, bytes.size() - i, length);
                if (entry >= 0 && length > 1) {
                    longs.push_back({static_cast<std::uint32_t>(offset + i),
                                     static_cast<std::uint32_t>(offset + i + length), entry});
                    room += info_[static_cast<std::size_t>(entry)].Room;
                    i += length;
                    continue;
                }
            }
            addRoom(bytes[i]);
            ++i;
        }
    };
    // With no single bound, room is summed byte by byte. Otherwise the bound is already counted
    // and the scan is needed only for longer keys; if no longer key exists, both scans are
    // skipped.
    if (roomPerByte_ == 0) {
        const auto addRoom = [&](std::uint8_t byte) { room += loneRoom_[byte]; };
        findLongs(body, 0, addRoom);
        findLongs(end, cut, addRoom);
    } else if (anyStarts_) {
        findLongs(body, 0, [](std::uint8_t) {});
        findLongs(end, cut, [](std::uint8_t) {});
    }
    // Four bytes before the text, for the stores of a safe entry's text.
    if (memory.size() < room + 4)
        memory.resize(std::max(room + 4, memory.size() * 2));
    // The quick store below writes four bytes even for a shorter text, so at the very start of the
    // text it may reach before out.
    char* const out = memory.data() + 4;
    std::size_t bodyLimit = room; // where the body's text ends
    // Limit is where the text is taken to end. A plain entry can be lost only to a longer text, so
    // the set of followers rules most cases out before the tree is walked. Any other entry is
    // really encoded, and passes if that gives the same entry, or an escape equal to its single
    // byte.
    const auto comesBack = [&](std::int32_t entry, std::size_t from, std::size_t limit) {
        const TInfo& info = info_[static_cast<std::size_t>(entry)];
        if (info.Plain) {
            const std::size_t after = from + info.TextSize;
            if (after == limit)
                return true;
            const auto next = static_cast<std::uint8_t>(out[after]);
            if ((info.Followers[next / 64] >> (next % 64) & 1) == 0)
                return true;
            return !byText_.LongerMatch(info.Node, reinterpret_cast<const std::uint8_t*>(out) + after, limit - after);
        }
        std::size_t taken = 0;
        std::uint8_t byte = 0;
        const std::int32_t step = EncodeStep(out + from, limit - from, taken, byte);
        if (taken != info.TextSize)
            return false;
        const auto& key = entries_[static_cast<std::size_t>(entry)].Bytes;
        return step == entry || (step == -1 && key.size() == 1 && key[0] == byte);
    };
    // Any token before the text at: its text if it comes back, else escapes.
    // Returns where the text starts now.
    const auto put = [&](std::int32_t token, std::size_t at, bool inBody) {
        // A byte without an entry comes as -1 - byte, from -1 for 0x00 to -256 for 0xFF, which
        // can't be mistaken for a place in the table.
        if (token < 0) {
            WriteEscape(out + at - kEscapeSize, static_cast<std::uint8_t>(-1 - token));
            return at - kEscapeSize;
        }
        const TInfo& info = info_[static_cast<std::size_t>(token)];
        const std::size_t from = at - info.TextSize;
        // The text is put in place before it is tested, because comesBack() reads it together with
        // what follows. If it fails, escapes are written over it from the same end.
        std::copy_n(texts_.data() + info.Text, info.TextSize, out + from);
        // A token of the body must come back both with the end's text after it and with the body's
        // text alone, since DecodeString() can return the two apart. When the end adds no text the
        // limits are equal and one test is enough.
        if (info.Safe ||
            (comesBack(token, from, room) && (!inBody || bodyLimit == room || comesBack(token, from, bodyLimit))))
            return from;
        const auto& key = entries_[static_cast<std::size_t>(token)].Bytes;
        for (std::size_t i = key.size(); i-- > 0;) {
            at -= kEscapeSize;
            WriteEscape(out + at, key[i]);
        }
        return at;
    };
    std::size_t at = room; // where the text made so far starts
    std::size_t next = longs.size();
    bool inEnd = count > cut;
    for (std::size_t j = count; j > 0;) {
        // Bytes alone down to the next long token, or to the body.
        const std::size_t longEnd = next > 0 ? longs[next - 1].End : 0;
        // Within the end, the run of single bytes stops at the border at the latest. With a body
        // of 3 bytes, an end of 1 and no long tokens, j goes from 4 to 3, the border is noted, and
        // the next round runs down to 0.
        const std::size_t stop = std::max(longEnd, inEnd ? cut : 0);
        const std::uint8_t* const part = inEnd ? end.data() : body.data();
        const std::size_t first = inEnd ? cut : 0; // part[0] is byte first
        while (j > stop) {
            --j;
            const std::uint8_t byte = part[j - first];
            const std::uint64_t fast = fast_[byte];
            if (fast != 0) {
                const auto text4 = static_cast<std::uint32_t>(fast);
                // Stores four bytes but moves at by the text's real size; the surplus on the left
                // is overwritten by the token before it.
                std::memcpy(out + at - 4, &text4, 4);
                at -= fast >> 32;
            } else {
                const std::int32_t entry = loneEntry_[byte];
                at = put(entry >= 0 ? entry : -1 - static_cast<std::int32_t>(byte), at, !inEnd);
            }
        }
        // Must come before the test for a long token: one that ends exactly at the border belongs
        // to the body, so its text needs bodyLimit already set.
        if (inEnd && j == cut) {
            bodyLimit = at;
            inEnd = false;
        }
        if (j > 0 && j == longEnd) {
            --next;
            at = put(longs[next].Entry, at, !inEnd);
            j = longs[next].First;
        }
    }
    // With an empty body, a long token at the start of the end takes j straight to 0 and the loop
    // stops before noting the border, so it is set here.
    if (cut == 0)
        bodyLimit = at;
    text = out + at;
    size = room - at;
    textCut = bodyLimit - at;
}

std::string TCharTable::Decode(std::span<const std::uint8_t> bytes) const
{
    const char* text = nullptr;
    std::size_t size = 0, cut = 0;
    DecodeInto(bytes, {}, text, size, cut);
    return std::string(text, size);
}

TDecodedString TCharTable::DecodeString(std::span<const std::uint8_t> body, std::span<const std::uint8_t> end) const
{
    const char* text = nullptr;
    std::size_t size = 0, cut = 0;
    DecodeInto(body, end, text, size, cut);
    // The cut falls between the body's text and the end's, both copied out of the thread's buffer.
    return {std::string(text, cut), std::string(text + cut, size - cut)};
}

void TCharTable::DecodeString(std::span<const std::uint8_t> body, std::span<const std::uint8_t> end,
                              std::string& joined) const
{
    const char* text = nullptr;
    std::size_t size = 0, cut = 0;
    DecodeInto(body, end, text, size, cut);
    // Assigning to the caller's string lets its memory be used again from one call to the next.
    joined.assign(text, size);
}

// Characters the table lacks do not stop the work: they are listed in Uncovered and left out of
// Bytes, so Bytes stands for the whole text only when that list is empty.
TEncoded TCharTable::Encode(std::string_view text) const
{
    TEncoded encoded;
    encoded.Bytes.reserve(text.size());
    int line = 1, column = 1;
    const auto advance = [&](std::string_view taken) {
        for (const char c : taken) {
            if (c == '\n') {
                ++line;
                column = 1;
            } else if ((static_cast<std::uint8_t>(c) & 0xC0) != 0x80) {
                // UTF-8 continuation bytes, 0x80 to 0xBF, are not counted, so "è", two bytes,
                // moves the column by one.
                ++column;
            }
        }
    };
    for (std::size_t i = 0; i < text.size();) {
        // Just the "\r" of a pair is skipped, and the column stays as it was; a lone "\r" is
        // looked up like any other character.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i; // a CRLF line end is a line break like "\n"
            continue;
        }
        std::size_t taken = 0;
        std::uint8_t byte = 0;
        const std::int32_t step = EncodeStep(text.data() + i, text.size() - i, taken, byte);
        if (step == -1) {
            encoded.Bytes.push_back(byte);
        } else if (step >= 0) {
            const auto& bytes = entries_[static_cast<std::size_t>(step)].Bytes;
            encoded.Bytes.insert(encoded.Bytes.end(), bytes.begin(), bytes.end());
        } else {
            const std::size_t size = Utf8Size(text.data() + i, text.size() - i);
            // At least one byte is taken, because Utf8Size() gives 0 for an invalid one and the
            // loop would otherwise never move on.
            taken = std::max<std::size_t>(size, 1);
            encoded.Uncovered.push_back({line, column, std::string(text.substr(i, taken)), size == 0});
            // An invalid byte is counted as "?", one column, because the byte itself might look
            // like a continuation and not be counted.
            advance(size == 0 ? std::string_view("?") : text.substr(i, taken));
            i += taken;
            continue;
        }
        advance(text.substr(i, taken));
        i += taken;
    }
    return encoded;
}

} // namespace korvath
