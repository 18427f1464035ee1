/*
 * Turns script text into a TScript and back, and maps a place in an entry's text to its place in
 * the file. Reading goes through TParser, which takes the text line by line: the version line,
 * then headers until the first line that starts with '@', then entries, each a head line followed
 * by its text. ReadScript puts the file access and the path in error messages around that. Writing
 * goes through AppendScriptHeader and then AppendScriptEntry for each entry, in the order the
 * parser expects. The two directions share the escape rule, held once in NeedsEscape and once in
 * ReadTextLine, so a change to one needs the same change in the other.
 */
#include "Script.h"

#include "RomFile.h"
#include "Utf8.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>

namespace korvath {

namespace {

// A script file larger than this is no script: a whole dialogue with every
// entry's original text takes a few MiB.
constexpr std::int64_t kMaxScriptSize = 64 * 1024 * 1024;

// The largest offset a script gives.
constexpr std::int64_t kMaxScriptOffset = 0x7FFFFFFF;

// The writer puts out kVersionLine while the reader compares with kVersion, so the number at the
// end of that line has to change together with this one.
constexpr int kVersion = 1;
constexpr const char* kVersionLine = "#! korvath testo 1";

// "0x" and upper-case hex digits, without a call into the C library per offset.
// Writes value as "0x" and upper-case hex digits ending at end; returns
// where they start.
char* PutOffset(char* end, std::int64_t value)
{
    // Unsigned, so that the shift below brings in zeros and the loop ends for any value.
    auto rest = static_cast<std::uint64_t>(value);
    // The digits come out last first, and the body runs before the test, so that 0 still gets a
    // digit: 0 becomes "0x0". For 0x1A the loop stores 'A', then '1' before it, and the prefix
    // goes in front.
    do {
        *--end = "0123456789ABCDEF"[rest & 15];
        rest >>= 4;
    } while (rest != 0);
    *--end = 'x';
    *--end = '0';
    return end;
}

void AppendOffset(std::string& to, std::int64_t value)
{
    // Two characters of prefix and at most 16 hex digits of a 64-bit value. There is no
    // terminating zero: the length comes from the two pointers.
    char digits[18];
    char* const end = digits + sizeof digits;
    const char* start = PutOffset(end, value);
    to.append(start, static_cast<std::size_t>(end - start));
}

// A text line that reading would take for something else, or whose '\' it
// would take away.
bool NeedsEscape(std::string_view line)
{
    // An empty line has no first character to look at.
    if (line.empty())
        return false;
    if (line[0] == '#' || line[0] == '@')
        return true;
    // A '\' needs another one in front just where ReadTextLine would drop it, before '#', '@' or
    // '\'. The text line "\#a" is written "\\#a" and read back as "\#a"; a lone '\' or "\n" typed
    // as two characters goes out unchanged.
    return line[0] == '\\' && line.size() > 1 && (line[1] == '#' || line[1] == '@' || line[1] == '\\');
}

// Calls each(line) for every line of text, split at "\n".
template <typename TEach> void ForEachLine(std::string_view text, TEach each)
{
    // There is one call more than there are newlines: empty text gives one empty line, and "a\n"
    // gives "a" and then an empty line. AppendScriptEntry relies on this to keep line breaks at
    // the end of a text.
    for (std::size_t at = 0;;) {
        const std::size_t newline = text.find('\n', at);
        if (newline == std::string_view::npos) {
            each(text.substr(at));
            return;
        }
        each(text.substr(at, newline - at));
        at = newline + 1;
    }
}

// The table's name as the script shows it: a control character in it (a
// file name can hold a line break), or a byte that is not UTF-8, would make
// the script unreadable, and is shown as '?'. A tab is not one: a script's
// lines hold tabs, and a name read with one inside is written back as read.
std::string ShownName(const std::string& name)
{
    std::string shown;
    for (std::size_t i = 0; i < name.size();) {
        const auto byte = static_cast<std::uint8_t>(name[i]);
        const std::size_t size = Utf8Size(name.data() + i, name.size() - i);
        // A byte that starts no valid character is replaced alone and the scan goes on from the
        // next byte, so each bad byte gives its own '?'.
        if (size == 0 || (byte < 0x20 && byte != '\t') || byte == 0x7F) {
            shown += '?';
            ++i;
        } else {
            shown.append(name, i, size);
            i += size;
        }
    }
    return shown;
}

// A word of a head or a header line, and where it starts in the line.
struct TWord {
    std::string_view Text;
    std::size_t At = 0;
};

// The words of line from byte from on, into words (its memory reused).
void Words(std::string_view line, std::size_t from, std::vector<TWord>& words)
{
    words.clear();
    for (std::size_t at = from; at < line.size();) {
        if (line[at] == ' ' || line[at] == '\t') {
            ++at;
            continue;
        }
        const std::size_t end = std::min(line.find_first_of(" \t", at), line.size());
        // Text is a view into line and lives no longer than it. At counts from the start of the
        // line even when the scan began at from, so it can go straight to Refuse.
        words.push_back({line.substr(at, end - at), at});
        at = end;
    }
}

std::vector<TWord> Words(std::string_view line, std::size_t from)
{
    std::vector<TWord> words;
    Words(line, from, words);
    return words;
}

bool AllDigits(std::string_view text)
{
    // The test for empty text is needed because all_of is true of nothing: a head line of a bare
    // '@' would otherwise pass as a number.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A decimal number of digits alone, -1 when larger than an int holds.
int Decimal(std::string_view digits)
{
    long long value = 0;
    for (const char c : digits) {
        value = value * 10 + (c - '0');
        // Tested after each digit, so value is at most INT_MAX before it is multiplied and cannot
        // overflow however long the word is. 2147483647 is returned, 2147483648 gives -1.
        if (value > INT_MAX)
            return -1;
    }
    return static_cast<int>(value);
}

// Reads a script's lines.
class TParser {
public:
    // Moves the result out and leaves its counters as they ended, so one parser serves one text;
    // ParseScript makes a new one for each call.
    TScript Parse(std::string_view text)
    {
        // A byte order mark is taken off first, or the first line would not start with "#!" and
        // ReadVersion would refuse it.
        if (text.substr(0, 3) == "\xEF\xBB\xBF")
            text.remove_prefix(3);
        // Room for the entries at once (a line that starts with '@' is a
        // head, or one wrong), not grown and moved entry by entry.
        std::size_t heads = text.starts_with('@') ? 1 : 0;
        for (std::size_t at = text.find("\n@"); at != std::string_view::npos; at = text.find("\n@", at + 2))
            ++heads;
        // The cap bounds the memory asked for on the strength of a mere count; a script with more
        // entries still fits, as the vector grows.
        script_.Entries.reserve(std::min<std::size_t>(heads, 1 << 20));
        // A newline at the very end closes the last line and does not open an empty one after it.
        // AppendScriptEntry ends every line with a newline, so an entry "x" written as "x\n" comes
        // back as "x" and not with a line break added.
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t newline = text.find('\n', at);
            line_ = text.substr(at, newline == std::string_view::npos ? std::string_view::npos : newline - at);
            at = newline == std::string_view::npos ? text.size() : newline + 1;
            ++lineNumber_;
            // Takes off one '\r', so that CRLF files read like LF ones; any other '\r' is left for
            // CheckCharacters to refuse.
            if (!line_.empty() && line_.back() == '\r')
                line_.remove_suffix(1);
            ReadLine();
        }
        if (lineNumber_ == 0) {
            lineNumber_ = 1;
            ReadLine();
        }
        // What is still missing is reported on the line after the last one. The headers are
        // checked before the lack of entries, so a missing block header is the first thing told.
        ++lineNumber_;
        line_ = {};
        if (!inEntries_) {
            CheckHeaders();
            Refuse(0, "lo script non ha nessuna voce (una voce comincia con una riga @N 0xOFFSET)");
        }
        // Entries are closed by the next head line, and the last one has none after it.
        FinishEntry();
        return std::move(script_);
    }

private:
    void ReadLine()
    {
        CheckCharacters();
        if (lineNumber_ == 1) {
            ReadVersion();
        } else if (line_.starts_with("#!")) {
            // "#!" is tested before '#', otherwise a misplaced header would pass as a comment and
            // be silently dropped.
            if (inEntries_)
                Refuse(0, "un'intestazione (#!) dopo la prima voce: le intestazioni vanno tutte prima della prima "
                          "riga @");
            ReadHeader();
        } else if (line_.starts_with("#")) {
            // A comment.
        } else if (line_.starts_with("@")) {
            // The first head line closes the headers, a later one closes the entry before it.
            // FinishEntry has to run before ReadHead, which adds a new last entry and clears
            // lines_.
            if (!inEntries_)
                CheckHeaders();
            else
                FinishEntry();
            inEntries_ = true;
            ReadHead();
        } else if (!inEntries_) {
            // Blank lines are free before the first entry; after it they are lines of the entry's
            // text.
            if (line_.find_first_not_of(" \t") != std::string_view::npos)
                Refuse(0, "testo prima della prima voce: il testo di una voce va dopo la sua riga @N 0xOFFSET");
        } else {
            ReadTextLine();
        }
    }

    // The line is UTF-8 and holds no control character but the tab.
    void CheckCharacters() const
    {
        for (std::size_t i = 0; i < line_.size();) {
            const auto byte = static_cast<std::uint8_t>(line_[i]);
            // Tested before Utf8Size, since a control character is valid UTF-8 and would otherwise
            // go through.
            if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
                char code[8];
                std::snprintf(code, sizeof code, "U+%04X", byte);
                Refuse(i, std::string("la riga contiene un carattere di controllo (") + code + ")" +
                              (byte == '\r' ? ": un ritorno a capo (\\r) non seguito da un a capo" : ""));
            }
            const std::size_t size = Utf8Size(line_.data() + i, line_.size() - i);
            if (size == 0) {
                char code[8];
                std::snprintf(code, sizeof code, "0x%02X", byte);
                Refuse(i,
                       std::string("il testo non è UTF-8 valido (byte ") + code + "): lo script va salvato in UTF-8");
            }
            i += size;
        }
    }

    void ReadVersion()
    {
        // Starts after the "#!". On a line shorter than that the word list is empty, and the size
        // test below refuses it.
        const std::vector<TWord> words = Words(line_, 2);
        if (!line_.starts_with("#!") || words.size() < 2 || words[0].Text != "korvath" || words[1].Text != "testo")
            Refuse(0, std::string("manca l'intestazione \"") + kVersionLine +
                          "\": la prima riga di uno script di Korvath dice il suo formato");
        if (words.size() < 3)
            Refuse(line_.size(), std::string("manca la versione del formato (") + kVersionLine + ")");
        if (!AllDigits(words[2].Text))
            Refuse(words[2].At,
                   "\"" + std::string(words[2].Text) + "\" non è un numero di versione (" + kVersionLine + ")");
        // A number too large for an int comes back from Decimal as -1 and is refused here as an
        // unknown version.
        if (Decimal(words[2].Text) != kVersion)
            Refuse(words[2].At, "la versione " + std::string(words[2].Text) +
                                    " del formato degli script non è conosciuta: questo Korvath legge la versione " +
                                    std::to_string(kVersion));
        if (words.size() > 3)
            Refuse(words[3].At, "dopo la versione non va altro (\"" + std::string(words[3].Text) + "\")");
    }

    void ReadHeader()
    {
        const std::vector<TWord> words = Words(line_, 2);
        if (words.empty())
            Refuse(2, "intestazione vuota: dopo \"#!\" va il suo nome");
        const std::string_view name = words[0].Text;
        // Points to the member that remembers the line of this header. dialoghi and blocco share
        // kindLine_, so a script has one or the other. The two branches without a member throw, so
        // the pointer is set when it is used below.
        int* seen = nullptr;
        if (name == "dialoghi" || name == "blocco")
            seen = &kindLine_;
        else if (name == "puntatori")
            seen = &tablesLine_;
        else if (name == "fissa")
            seen = &fixedLine_;
        else if (name == "tabella")
            seen = &tableLine_;
        else if (name == "korvath")
            Refuse(0, "l'intestazione \"#! korvath\" va solo nella prima riga");
        else
            Refuse(words[0].At, "intestazione sconosciuta \"" + std::string(name) +
                                    "\" (le intestazioni sono dialoghi, blocco, puntatori, fissa e tabella)");
        if (*seen != 0)
            Refuse(0, "c'è già un'intestazione " +
                          std::string(seen == &kindLine_ ? "del blocco (dialoghi o blocco)" : name) + " alla riga " +
                          std::to_string(*seen) + ": ognuna va data una volta sola");
        *seen = lineNumber_;

        // The name is the rest of the line without the blanks around it, not a single word: "#!
        // tabella a b.tbl" gives "a b.tbl".
        if (name == "tabella") {
            const std::size_t first = words[0].At + name.size();
            const std::size_t start = line_.find_first_not_of(" \t", first);
            if (start == std::string_view::npos)
                Refuse(line_.size(), "manca il nome del file della tabella (#! tabella NOME.tbl)");
            const std::size_t end = line_.find_last_not_of(" \t");
            script_.TableName = std::string(line_.substr(start, end + 1 - start));
            return;
        }
        if (name == "fissa") {
            const std::string usage = " (#! fissa N: la lunghezza di ogni voce, in byte)";
            if (words.size() < 2)
                Refuse(line_.size(), "manca la lunghezza delle voci" + usage);
            // A word that is not a number, a number too large and 0 all end up below 1 and share
            // one message. CheckHeaders divides by this length and relies on it being at least 1.
            const int length = AllDigits(words[1].Text) ? Decimal(words[1].Text) : -1;
            if (length < 1)
                Refuse(words[1].At, "\"" + std::string(words[1].Text) + "\" non è una lunghezza da 1 in su" + usage);
            if (words.size() > 2)
                Refuse(words[2].At, "dopo la lunghezza non va altro (\"" + std::string(words[2].Text) + "\")");
            script_.Fixed = length;
            // Kept for CheckHeaders, which may find the length wrong when line_ is already a later
            // line.
            fixedAt_ = words[1].At;
            return;
        }
        if (name == "puntatori") {
            if (words.size() < 2)
                Refuse(line_.size(), "manca l'offset della tabella dei puntatori (#! puntatori TABELLA [COPIE...])");
            for (std::size_t i = 1; i < words.size(); ++i)
                script_.Tables.push_back(Offset(words[i]));
            return;
        }
        const std::string usage = " (#! " + std::string(name) + " INIZIO FINE, il primo e l'ultimo byte)";
        if (words.size() < 3)
            Refuse(line_.size(),
                   std::string(words.size() < 2 ? "mancano l'inizio e la fine" : "manca la fine") + usage);
        if (words.size() > 3)
            Refuse(words[3].At, "dopo la fine non va altro (\"" + std::string(words[3].Text) + "\")");
        // A block starts as Range even if it has fixed-length entries: "#! fissa" may come before
        // or after this header, so CheckHeaders sets Fixed once both are known.
        script_.Kind = name == "dialoghi" ? TScriptKind::Dialogue : TScriptKind::Range;
        script_.First = Offset(words[1]);
        script_.Last = Offset(words[2]);
        // Last is the last byte itself, so First equal to Last is a block of one byte.
        if (script_.Last < script_.First)
            Refuse(words[2].At, "la fine (" + HexOffset(script_.Last) + ") viene prima dell'inizio (" +
                                    HexOffset(script_.First) + ")");
    }

    // The headers together, when the first entry comes (or the file ends).
    void CheckHeaders()
    {
        // This test comes first because the ones below use the kind and the range that this header
        // sets. They report through RefuseAt, as the header at fault lies on an earlier line than
        // the current one.
        if (kindLine_ == 0)
            Refuse(0, "manca l'intestazione del blocco, prima della prima voce (#! dialoghi INIZIO FINE o "
                      "#! blocco INIZIO FINE)");
        if (script_.Kind == TScriptKind::Dialogue && (tablesLine_ != 0 || fixedLine_ != 0))
            RefuseAt(std::max(tablesLine_, fixedLine_), 1,
                     std::string("i dialoghi non hanno \"") + (tablesLine_ != 0 ? "#! puntatori" : "#! fissa") +
                         "\": i loro puntatori sono i 2602 slot");
        // The larger line number is that of the header given second, the one that made the
        // conflict.
        if (tablesLine_ != 0 && fixedLine_ != 0)
            RefuseAt(std::max(tablesLine_, fixedLine_), 1,
                     "un blocco ha \"#! puntatori\" o \"#! fissa\", non tutti e due: le voci a lunghezza fissa non "
                     "hanno puntatori");
        if (fixedLine_ != 0) {
            script_.Kind = TScriptKind::Fixed;
            // Both ends count: 0x100-0x10F is 16 bytes, which takes entries of 4 bytes but not of
            // 5.
            const std::int64_t length = script_.Last - script_.First + 1;
            if (length % script_.Fixed != 0)
                RefuseAt(fixedLine_, static_cast<int>(fixedAt_) + 1,
                         "il blocco " + HexOffset(script_.First) + "-" + HexOffset(script_.Last) + " è lungo " +
                             std::to_string(length) + " byte, che non sono un numero intero di voci da " +
                             std::to_string(script_.Fixed) + " byte");
        }
    }

    void ReadHead()
    {
        std::vector<TWord>& words = words_;
        Words(line_, 0, words);
        // The line starts with '@', so there is a first word; a bare '@' leaves head empty, which
        // AllDigits refuses.
        const std::string_view head = words[0].Text.substr(1);
        const std::string_view usage = " (una voce comincia con @N 0xOFFSET, N da 0, o con @inizio 0xOFFSET)";
        TScriptEntry entry;
        entry.HeadLine = lineNumber_;
        if (head == "inizio") {
            if (script_.Kind == TScriptKind::Fixed)
                Refuse(0, "un blocco a lunghezza fissa non ha @inizio: le sue voci sono @0, @1, ...");
            // With any entry before it refused, @inizio is the first and there is one at most. A
            // negative Number in front marks an @inizio already read, which chooses the message.
            if (!script_.Entries.empty())
                Refuse(0, script_.Entries.front().Number < 0
                              ? "c'è già una voce @inizio alla riga " + std::to_string(script_.Entries.front().HeadLine)
                              : "@inizio va prima di ogni altra voce (la voce @" +
                                    std::to_string(script_.Entries.front().Number) + " è alla riga " +
                                    std::to_string(script_.Entries.front().HeadLine) + ")");
        } else {
            if (!AllDigits(head))
                Refuse(1, "\"" + std::string(words[0].Text) + "\" non è una voce" + std::string(usage));
            // The number is taken as written: neither gaps nor the order of the entries are looked
            // at here.
            entry.Number = Decimal(head);
            if (entry.Number < 0)
                Refuse(1, "il numero " + std::string(head) + " è troppo grande per una voce");
        }
        if (words.size() < 2)
            Refuse(line_.size(), std::string("manca l'offset della voce") + std::string(usage));
        entry.Offset = Offset(words[1]);
        if (words.size() > 2)
            Refuse(words[2].At, "dopo l'offset della voce non va altro (\"" + std::string(words[2].Text) +
                                    "\"): il testo va nelle righe seguenti");
        script_.Entries.push_back(std::move(entry));
        lines_.clear();
    }

    void ReadTextLine()
    {
        TScriptEntry& entry = script_.Entries.back();
        std::string_view line = line_;
        // The same three cases as in NeedsEscape; a '\' before anything else belongs to the text.
        if (line.size() > 1 && line[0] == '\\' && (line[1] == '#' || line[1] == '@' || line[1] == '\\')) {
            line.remove_prefix(1);
            // The index counts the entry's text lines from 0, and is taken before this line is
            // added to lines_. ScriptPlace looks it up as line - 1.
            entry.Escaped.push_back(static_cast<int>(lines_.size()));
        }
        // Asks whether a line came before, not whether Text is empty: an empty line followed by
        // "a" has to give "\na", and Text is still empty when "a" arrives.
        if (!lines_.empty())
            entry.Text += '\n';
        entry.Text += line;
        lines_.push_back(lineNumber_);
    }

    void FinishEntry()
    {
        TScriptEntry& entry = script_.Entries.back();
        entry.TextLine = lines_.empty() ? entry.HeadLine + 1 : lines_.front();
        if (!lines_.empty() && lines_.back() - lines_.front() + 1 != static_cast<int>(lines_.size()))
            entry.Lines = lines_;
    }

    // An offset word: "0x" and hex digits.
    std::int64_t Offset(const TWord& word) const
    {
        const std::string_view text = word.Text;
        // The length test refuses "0x" without digits, and the prefix takes a lower-case x alone.
        const bool hex =
            text.size() > 2 && text.starts_with("0x") && std::all_of(text.begin() + 2, text.end(), [](char c) {
                return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
            });
        if (!hex) {
            std::string message = "\"";
            message += text;
            message += "\" non è un offset: si scrive 0x e cifre esadecimali, per esempio 0x1A0000";
            Refuse(word.At, message);
        }
        std::int64_t value = 0;
        for (const char c : text.substr(2)) {
            // Setting bit 0x20 makes a letter lower case: 'B' becomes 'b', and 'b' - 'a' + 10 is
            // 11. The characters were checked above, so anything past '9' is a letter from A to F.
            const int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
            value = value * 16 + digit;
            // Checked at each digit, so a long word is refused before value can overflow, while
            // leading zeros do no harm.
            if (value > kMaxScriptOffset)
                Refuse(word.At, "l'offset " + std::string(text) + " è oltre l'offset più grande, " +
                                    HexOffset(kMaxScriptOffset));
        }
        return value;
    }

    [[noreturn]] void Refuse(std::size_t at, const std::string& what) const
    {
        // at is a byte position from 0, and may be the line's end for something missing. The
        // column counts characters from 1 by skipping UTF-8 continuation bytes: in "è x" the 'x'
        // is at byte 3, after two characters, so its column is 3.
        const std::string_view before = line_.substr(0, std::min(at, line_.size()));
        const auto column = static_cast<int>(std::count_if(
            before.begin(), before.end(), [](char c) { return (static_cast<std::uint8_t>(c) & 0xC0) != 0x80; }));
        RefuseAt(lineNumber_, column + 1, what);
    }

    [[noreturn]] static void RefuseAt(int line, int column, const std::string& what)
    {
        // The place goes into the message and into the exception's own fields, which ReadScript
        // passes on when it puts the path in front.
        throw EScriptError("riga " + std::to_string(line) + ", colonna " + std::to_string(column) + ": " + what, line,
                           column);
    }

    TScript script_;
    // A view into the text given to Parse, without its line ending; what the script keeps is
    // copied out of it.
    std::string_view line_;
    int lineNumber_ = 0;
    bool inEntries_ = false;
    // Where each header is (0: not given), and where fissa's number is.
    int kindLine_ = 0, tablesLine_ = 0, fixedLine_ = 0, tableLine_ = 0;
    std::size_t fixedAt_ = 0;
    // The file's lines of the current entry's text.
    std::vector<int> lines_;
    std::vector<TWord> words_; // the words of a head line
};

} // namespace

void AppendScriptHeader(std::string& out, const TScript& script)
{
    out += kVersionLine;
    out += '\n';
    // A Fixed block is written as blocco and then fissa, the pair from which CheckHeaders makes
    // Fixed again. Tables go out for a Range alone, since the reader refuses them with the other
    // two kinds.
    out += script.Kind == TScriptKind::Dialogue ? "#! dialoghi " : "#! blocco ";
    AppendOffset(out, script.First);
    out += ' ';
    AppendOffset(out, script.Last);
    out += '\n';
    if (script.Kind == TScriptKind::Fixed) {
        out += "#! fissa " + std::to_string(script.Fixed) + '\n';
    } else if (script.Kind == TScriptKind::Range && !script.Tables.empty()) {
        out += "#! puntatori";
        for (const std::int64_t table : script.Tables) {
            out += ' ';
            AppendOffset(out, table);
        }
        out += '\n';
    }
    const std::string tableName = ShownName(script.TableName);
    // A name of blanks alone is left out, because the reader refuses a tabella header without a
    // name.
    if (tableName.find_first_not_of(" \t") != std::string::npos)
        out += "#! tabella " + tableName + '\n';
}

void AppendScriptEntry(std::string& out, const TScriptEntry& entry)
{
    // The head line, made in one piece.
    char head[48];
    // The longest head is '@', 10 digits, a space, 18 characters of offset and the newline, 31 in
    // all. Within the 16 bytes given to to_chars below, '@' and any int that is not negative fit,
    // so its error code is not looked at.
    char* end = head;
    if (entry.Number < 0) {
        constexpr std::string_view kLead = "@inizio ";
        end = std::copy(kLead.begin(), kLead.end(), end);
    } else {
        *end++ = '@';
        end = std::to_chars(end, head + 16, entry.Number).ptr;
        *end++ = ' ';
    }
    char offset[18];
    const char* digits = PutOffset(offset + sizeof offset, entry.Offset);
    end = std::copy(digits, static_cast<const char*>(offset + sizeof offset), end);
    *end++ = '\n';
    out.append(head, static_cast<std::size_t>(end - head));
    // The original goes out as comment lines, which the parser skips: reading the script back does
    // not restore it.
    if (entry.Original)
        ForEachLine(*entry.Original, [&out](std::string_view line) {
            out += line.empty() ? "#>" : "#> ";
            out += line;
            out += '\n';
        });
    // An empty Text still writes one blank line, which reads back as empty text.
    ForEachLine(entry.Text, [&out](std::string_view line) {
        if (NeedsEscape(line))
            out += '\\';
        out += line;
        out += '\n';
    });
}

std::string WriteScript(const TScript& script)
{
    std::string out;
    // An estimate to save regrowing the string, not a limit: escapes and "#> " marks can take
    // more, and the string then grows by itself.
    std::size_t size = 256;
    for (const TScriptEntry& entry : script.Entries)
        size += entry.Text.size() + 24 + (entry.Original ? entry.Original->size() * 2 + 8 : 0);
    out.reserve(size);
    AppendScriptHeader(out, script);
    for (const TScriptEntry& entry : script.Entries)
        AppendScriptEntry(out, entry);
    return out;
}

TScript ParseScript(std::string_view text)
{
    return TParser().Parse(text);
}

TScript ReadScript(const std::string& path)
{
    TRomFile file;
    file.Open(path, TRomFile::Access::ReadOnly);
    // Checked before the buffer is made, so a huge file is refused without taking memory for it.
    // The line and column 0 say that the error has no place in the text.
    if (file.Size() > kMaxScriptSize)
        throw EScriptError("\"" + path + "\" è troppo grande per uno script (" + std::to_string(file.Size()) +
                               " byte; al massimo 64 MiB)",
                           0, 0);
    std::string text(static_cast<std::size_t>(file.Size()), '\0');
    file.ReadBytes(0, text.data(), text.size());
    file.Close();
    try {
        return ParseScript(text);
    } catch (const EScriptError& error) {
        // Thrown anew to name the file, with the same line and column; exceptions of other types
        // pass through unchanged.
        throw EScriptError("\"" + path + "\", " + error.what(), error.Line, error.Column);
    }
}

std::pair<int, int> ScriptPlace(const TScriptEntry& entry, int line, int column)
{
    // line and column count from 1 within the entry's Text, while Escaped counts its lines from 0.
    const bool escaped = std::find(entry.Escaped.begin(), entry.Escaped.end(), line - 1) != entry.Escaped.end();
    const int fileLine = line >= 1 && static_cast<std::size_t>(line) <= entry.Lines.size()
                             ? entry.Lines[static_cast<std::size_t>(line - 1)]
                             : entry.TextLine + line - 1;
    // The '\' taken off in reading still stands in the file, so an escaped line's columns move
    // right by one: the '#' at column 1 of the text is at column 2 there.
    return {fileLine, column + (escaped ? 1 : 0)};
}

} // namespace korvath
