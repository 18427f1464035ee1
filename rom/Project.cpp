/*
 * Turns the TOML text of a project into a TProject, and a TProject into the rebuild plans for one
 * ROM. ReadProject loads the file and hands it to ParseProject, whose TReader scans the raw text,
 * parses it and checks its keys; the first error there ends the reading with its line and column.
 * PlanProject instead plans the dialogue and each block on its own, collects their problems,
 * compares what the planned ones write and scan, and then throws one EBuildRefused or returns the
 * change. BlockEntry goes the other way, from a block to its TOML text.
 */
#include "Project.h"

#include "FileHandle.h"
#include "JournalFs.h"
#include "Offsets.h"
#include "RomFile.h"
#include "TableGuard.h"

// toml++ as headers alone, the same code in every build. Its internal
// assertions off in every build too: where one would fail, the parser goes
// on to report the input as an error, which is what a user must get.
#define TOML_HEADER_ONLY 1
#define TOML_ASSERT(expr) static_assert(true)
#define TOML_ENABLE_FORMATTERS 0
#include <toml++/toml.h>

#include <algorithm>
#include <cstdio>
#include <set>

namespace korvath {

namespace {

// A project file larger than this is no project file.
constexpr std::int64_t kMaxProjectSize = 1024 * 1024;

// Reads one project text. The reading methods take the TOML node along with them so that Fail can
// point at it, and they return a checked value or throw EProjectError. ReadBlock collects names in
// names_, so a reader serves one text only.
class TReader {
public:
    TReader(const std::string& path, bool checkRom) : path_(path), checkRom_(checkRom) {}

    TProject Read(std::string_view text)
    {
        RefuseBareNonAscii(text);
        toml::table root;
        try {
            root = toml::parse(text, path_);
        } catch (const toml::parse_error& error) {
            Fail(error.source(), "errore di sintassi TOML (" + std::string(error.description()) + ")");
        }
        TProject project;
        project.Path = path_;
        const toml::source_region whole{{1, 1}, {1, 1}, nullptr};
        // A toml::table is ordered by key, not by place in the text: of several bad keys, the one
        // reported is the first by name. An error in [dialoghi] thus comes before one in rom, even
        // when rom is written first.
        for (const auto& [key, node] : root) {
            const std::string name(key.str());
            if (name == "rom") {
                project.Rom = RomPath(String(node, "rom"), node);
            } else if (name == "dialoghi") {
                // The table being there is what asks for the dialogue. Its one key, testo, is
                // optional: without it PlanProject uses kDialogueText.
                project.Dialogue = true;
                ReadDialogue(Table(node, "dialoghi"), project);
            } else if (name == "blocco") {
                const toml::array* blocks = node.as_array();
                // Once this has passed, each element is a table and as_table below is not null.
                // is_array_of_tables is false for an empty array, so blocco = [] is refused too.
                if (blocks == nullptr || !blocks->is_array_of_tables())
                    Fail(node.source(), "\"blocco\" va scritto come [[blocco]], una tabella per blocco");
                for (const toml::node& block : *blocks)
                    project.Blocks.push_back(ReadBlock(*block.as_table()));
            } else if (name == "patch") {
                ReadPatch(Table(node, "patch"), project);
            } else {
                Fail(key.source(),
                     "chiave sconosciuta \"" + name + "\" (le chiavi sono rom, [dialoghi], [[blocco]] e [patch])");
            }
        }
        if (!root.contains("rom"))
            Fail(whole, "manca la chiave rom (il file della ROM, per esempio rom = \"traduzione.gba\")");
        if (!project.Dialogue && project.Blocks.empty())
            Fail(whole, "il progetto non ha né [dialoghi] né [[blocco]]: non c'è nulla da ripuntare");
        return project;
    }

private:
    // TOML allows letters beyond ASCII only inside quoted texts and comments.
    // They are refused here, before the parser sees them: the parser's check
    // of such a character where a key or a space may stand is not sound for
    // every one of them.
    void RefuseBareNonAscii(std::string_view text) const
    {
        // One pass over the bytes that keeps track of the kind of text it is in; only Code refuses
        // a byte from 0x80 up. In rom = "è.gba" # è both letters pass, the first in Basic, the
        // second in Comment, while è = 1 fails at once.
        enum class TIn { Code, Comment, Basic, Literal, MultiBasic, MultiLiteral } in = TIn::Code;
        std::uint32_t line = 1, column = 0;
        const auto starts = [&text](std::size_t at, std::string_view what) {
            return text.substr(at, what.size()) == what;
        };
        for (std::size_t at = 0; at < text.size(); ++at) {
            const char c = text[at];
            // A UTF-8 continuation byte (10xxxxxx) adds no column, so è, two bytes long, counts as
            // one character in the reported position.
            if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
                ++column;
            if (c == '\n') {
                ++line;
                column = 0;
                // These three end with their line, so a quote left open affects the scan of that
                // line only; reporting it is left to the parser.
                if (in == TIn::Comment || in == TIn::Basic || in == TIn::Literal)
                    in = TIn::Code;
                continue;
            }
            switch (in) {
            case TIn::Code:
                if (static_cast<unsigned char>(c) >= 0x80)
                    Fail({{line, column}, {line, column}, nullptr},
                         "un carattere che non è ASCII fuori da un testo tra virgolette o da un commento");
                // Triple quotes are tried before a single one, else """ would be read as an empty
                // text and the start of another. The scan moves on by 2 there, and the loop adds
                // the third.
                if (c == '#')
                    in = TIn::Comment;
                else if (starts(at, "\"\"\"")) {
                    in = TIn::MultiBasic;
                    at += 2;
                    column += 2;
                } else if (starts(at, "'''")) {
                    in = TIn::MultiLiteral;
                    at += 2;
                    column += 2;
                } else if (c == '"')
                    in = TIn::Basic;
                else if (c == '\'')
                    in = TIn::Literal;
                break;
            case TIn::Comment:
                break;
            case TIn::Basic:
            case TIn::MultiBasic:
                // The character after a backslash is skipped, so the middle quote of "a\"b" does
                // not end the text. A backslash before a newline is left alone, so that the
                // newline is still seen and counted above. Literal texts have no escapes and do
                // without this step.
                if (c == '\\' && at + 1 < text.size() && text[at + 1] != '\n') {
                    ++at;
                    ++column;
                } else if (in == TIn::Basic && c == '"') {
                    in = TIn::Code;
                } else if (in == TIn::MultiBasic && starts(at, "\"\"\"")) {
                    in = TIn::Code;
                    at += 2;
                    column += 2;
                }
                break;
            case TIn::Literal:
                if (c == '\'')
                    in = TIn::Code;
                break;
            case TIn::MultiLiteral:
                if (starts(at, "'''")) {
                    in = TIn::Code;
                    at += 2;
                    column += 2;
                }
                break;
            }
        }
    }

    [[noreturn]] void Fail(const toml::source_region& where, const std::string& problem) const
    {
        throw EProjectError("\"" + path_ + "\", riga " + std::to_string(where.begin.line) + ", colonna " +
                            std::to_string(where.begin.column) + ": " + problem);
    }

    const toml::table& Table(const toml::node& node, const char* name) const
    {
        const toml::table* table = node.as_table();
        if (table == nullptr)
            Fail(node.source(), std::string("\"") + name + "\" dev'essere una tabella ([" + name + "])");
        return *table;
    }

    std::string String(const toml::node& node, const char* name) const
    {
        const auto* value = node.as_string();
        if (value == nullptr)
            Fail(node.source(), std::string(name) + " dev'essere un testo tra virgolette");
        if (value->get().empty())
            Fail(node.source(), std::string(name) + " è vuoto");
        return value->get();
    }

    // An offset: an integer (0x1A0000) or a text as "Dove Puntare" takes it
    // ("0x1A0000"), inside what a file offset can be.
    std::int32_t Offset(const toml::node& node, const std::string& name) const
    {
        std::int64_t value = 0;
        if (const auto* integer = node.as_integer()) {
            value = integer->get();
        } else if (const auto* text = node.as_string()) {
            if (!OffsetFieldAccepted(text->get()))
                Fail(node.source(), name + ": manca il prefisso '0x' (o è digitato male)");
            try {
                // Taken as unsigned, so a negative result ends up above the limit and is reported
                // as too large, not as negative: -1 becomes 4294967295.
                value = static_cast<std::uint32_t>(StrToInt(text->get()));
            } catch (const EConvertError& error) {
                Fail(node.source(), name + ": " + error.what());
            }
        } else {
            Fail(node.source(), name + " dev'essere un offset, per esempio 0x1A0000");
        }
        // Checked while the value still has 64 bits, so the cast to 32 bits below loses nothing.
        if (value < 0 || value > kMaxFileOffset)
            Fail(node.source(), name + ": " + (value < 0 ? "è negativo" : "è oltre l'offset più grande, 0x7FFFFFFF"));
        return static_cast<std::int32_t>(value);
    }

    // A single offset may go without brackets: puntatori = 0x1A0000 and puntatori = [0x1A0000]
    // both give a list of one. The list returned is never empty and keeps the order of the text.
    std::vector<std::int32_t> Offsets(const toml::node& node, const std::string& name) const
    {
        const toml::array* array = node.as_array();
        if (array == nullptr)
            return {Offset(node, name)};
        if (array->empty())
            Fail(node.source(), name + " è vuoto: serve almeno un offset");
        std::vector<std::int32_t> offsets;
        for (const toml::node& item : *array)
            offsets.push_back(Offset(item, name));
        return offsets;
    }

    // Fail does not return, so a caller can use the node without a test. The error points at the
    // table, since a missing key has no place of its own.
    const toml::node& Required(const toml::table& table, const char* key, const std::string& what) const
    {
        const toml::node* node = table.get(key);
        if (node == nullptr)
            Fail(table.source(), what + ": manca la chiave " + key);
        return *node;
    }

    void Unknown(const toml::key& key, const std::string& what, const char* known) const
    {
        Fail(key.source(),
             what + ": chiave sconosciuta \"" + std::string(key.str()) + "\" (le chiavi sono " + known + ")");
    }

    void ReadDialogue(const toml::table& table, TProject& project) const
    {
        for (const auto& [key, node] : table) {
            if (key.str() != "testo")
                Unknown(key, "[dialoghi]", "testo");
            const toml::array* range = node.as_array();
            if (range == nullptr || range->size() != 2)
                Fail(node.source(), "testo dev'essere [INIZIO, FINE], per esempio [0xC00000, 0xC1A3F0]");
            project.DialogueText = TTextRange{Offset(*range->get(0), "testo"), Offset(*range->get(1), "testo")};
        }
    }

    TProjectBlock ReadBlock(const toml::table& table)
    {
        TProjectBlock block;
        const toml::node& name = Required(table, "nome", "[[blocco]]");
        block.Name = String(name, "nome");
        // A block may not take kDialogueName either: PlanProject gives that name to the dialogue
        // and picks the wording of its messages by comparing with it. Of two blocks with the same
        // name, the second is refused.
        if (!names_.insert(block.Name).second || block.Name == kDialogueName)
            Fail(name.source(), "il nome \"" + block.Name + "\" è già usato da un altro blocco");
        const std::string what = "blocco \"" + block.Name + "\"";
        // Comes before the lookup of the required keys, so a misspelt inizo is reported as unknown
        // rather than inizio as missing.
        for (const auto& [key, node] : table)
            if (key.str() != "nome" && key.str() != "inizio" && key.str() != "fine" && key.str() != "puntatori")
                Unknown(key, what, "nome, inizio, fine e puntatori");
        block.First = Offset(Required(table, "inizio", what), "inizio");
        block.Last = Offset(Required(table, "fine", what), "fine");
        block.Tables = Offsets(Required(table, "puntatori", what), "puntatori");
        return block;
    }

    void ReadPatch(const toml::table& table, TProject& project) const
    {
        for (const auto& [key, node] : table) {
            if (key.str() == "pulita")
                project.PatchClean = RomPath(String(node, "pulita"), node, false);
            else if (key.str() == "file")
                project.PatchFile = RomPath(String(node, "file"), node, false);
            else
                Unknown(key, "[patch]", "pulita e file");
        }
        // Called for its exception alone. String refuses an empty text, so an empty path here
        // means that the key was absent, and Required then throws.
        if (project.PatchClean.empty())
            Required(table, "pulita", "[patch]");
        if (project.PatchFile.empty())
            Required(table, "file", "[patch]");
    }

    // A path of the project, from the project file's folder when relative;
    // mustExist says whether the file must be there.
    std::string RomPath(const std::string& name, const toml::node& node, bool mustExist = true) const
    {
        // In the project lavoro/gioco.toml, rom = "a.gba" gives lavoro/a.gba. When the project's
        // own path has no separator the name stays as it is, since both are then relative to the
        // current folder.
        std::string path = name;
        if (!Absolute(name)) {
            const std::size_t slash = path_.find_last_of(kSeparators);
            if (slash != std::string::npos)
                path = path_.substr(0, slash + 1) + name;
        }
        if (mustExist && checkRom_) {
            os::FileIdentity identity;
            bool found = false;
            try {
                found = os::IdentityOf(path, identity);
            } catch (const ERomError& error) {
                Fail(node.source(), error.what());
            }
            if (!found)
                Fail(node.source(), "il file \"" + os::WithNativeSeparators(path) + "\" non esiste");
        }
        return os::WithNativeSeparators(path);
    }

    static bool Absolute(const std::string& name)
    {
#ifdef _WIN32
        return name.starts_with("/") || name.starts_with("\\") || (name.size() > 1 && name[1] == ':');
#else
        return name.starts_with("/");
#endif
    }

#ifdef _WIN32
    static constexpr const char* kSeparators = "/\\";
#else
    // A backslash can be part of a file name here, so only / separates.
    static constexpr const char* kSeparators = "/";
#endif

    std::string path_;
    // When false, the ROM need not exist: RomPath only works out its path.
    bool checkRom_;
    std::set<std::string> names_;
};

std::string Joined(const std::vector<std::string>& problems)
{
    std::string text;
    for (const std::string& problem : problems)
        text += (text.empty() ? "" : "; ") + problem;
    return text;
}

// What a block writes and what it reads, for the checks between blocks.
struct TExtent {
    std::string Name;
    std::int64_t TextFirst = 0, TextEnd = 0;                  // its text (end excluded)
    std::vector<std::pair<std::int64_t, std::int64_t>> Words; // each table's words (end excluded)
};

// Shows a range, kept with its end excluded, by its last offset: 0x1000 and 0x1010 are shown as
// 0x1000 to 0x100F.
std::string Span(std::int64_t first, std::int64_t end)
{
    return HexOffset(first) + "-" + HexOffset(end - 1);
}

} // namespace

std::string BlockEntry(const TProjectBlock& block)
{
    std::string name;
    for (const char c : block.Name) {
        if (c == '"' || c == '\\')
            name += '\\';
        // Compared as unsigned char: where char is signed, the bytes from 0x80 up would be
        // negative and taken for control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(c));
            name += escaped;
        } else {
            name += c;
        }
    }
    std::string tables;
    for (const std::int32_t table : block.Tables)
        tables += (tables.empty() ? "" : ", ") + HexOffset(table);
    return "[[blocco]]\nnome = \"" + name + "\"\ninizio = " + HexOffset(block.First) +
           "\nfine = " + HexOffset(block.Last) + "\npuntatori = [" + tables + "]\n";
}

TProject ParseProject(std::string_view text, const std::string& path, bool checkRom)
{
    return TReader(path, checkRom).Read(text);
}

TProject ReadProject(const std::string& path)
{
    TRomFile file;
    file.Open(path, TRomFile::Access::ReadOnly);
    // Checked before the buffer is allocated, so a huge file is refused without being read.
    // Exactly 1048576 bytes are still accepted.
    if (file.Size() > kMaxProjectSize)
        throw EProjectError("\"" + path + "\" è troppo grande per un file di progetto (" + std::to_string(file.Size()) +
                            " byte)");
    std::string text(static_cast<std::size_t>(file.Size()), '\0');
    file.ReadBytes(0, text.data(), text.size());
    file.Close();
    return ParseProject(text, path);
}

// Joins the problems into the message of ERomError and keeps the list as well. The base is built
// before the members, so Joined reads problems before it is moved into Problems.
EBuildRefused::EBuildRefused(std::vector<std::string> problems, bool forcible)
    : ERomError(Joined(problems)), Problems(std::move(problems)), Forcible(forcible)
{
}

// Plans the dialogue first, then the blocks in the project's order, and goes on after an ERomError
// so that the user gets the problems together. names gets one entry for each plan, in the same
// order as change.Plans; it is added to, not cleared, here.
TChange PlanProject(TRomFile& rom, const TProject& project, TGuard guard, std::vector<std::string>& names)
{
    TChange change;
    std::vector<std::string> problems;
    bool forcible = false;
    std::vector<TExtent> extents;
    const auto named = [](const std::string& name) {
        return name == kDialogueName ? std::string(kDialogueName) : "blocco \"" + name + "\"";
    };
    const auto of = [](const std::string& name) {
        return name == kDialogueName ? std::string("dei dialoghi") : "del blocco \"" + name + "\"";
    };
    if (project.Dialogue) {
        try {
            const TTextRange text = project.DialogueText.value_or(kDialogueText);
            change.Plans.push_back(PlanDialogue(rom, guard == TGuard::Force, {}, TDetail::Summary, text));
            names.push_back(kDialogueName);
            extents.push_back(
                {kDialogueName, text.First, std::int64_t{text.Last} + 1, {{kPointerAreaFirst, kPointerAreaEnd}}});
        } catch (const ERomError& error) {
            // Only an EWrongImage counts here, and only an ETableRefused among the blocks. One is
            // enough to set forcible, and the overlaps found further down leave it as it is.
            forcible = forcible || dynamic_cast<const EWrongImage*>(&error) != nullptr;
            problems.push_back(std::string(kDialogueName) + ": " + error.what());
        }
    }
    for (const TProjectBlock& block : project.Blocks) {
        try {
            TRebuildPlan plan = PlanRange(rom, block.First, block.Last, block.Tables, TDetail::Summary, guard);
            TExtent extent{block.Name, block.First, std::int64_t{block.Last} + 1, {}};
            // A table has one four-byte word for each terminator: with 3 terminators, a table at
            // 0x1000 covers 0x1000 to 0x100C, end excluded. The sum is made in 64 bits so that it
            // cannot overflow near the largest offset, and it is made before plan is moved away.
            for (const std::int32_t table : block.Tables)
                extent.Words.emplace_back(table, table + 4 * std::int64_t{plan.Terminators});
            extents.push_back(std::move(extent));
            change.Plans.push_back(std::move(plan));
            names.push_back(block.Name);
        } catch (const ERomError& error) {
            forcible = forcible || dynamic_cast<const ETableRefused*>(&error) != nullptr;
            problems.push_back("blocco \"" + block.Name + "\": " + error.what());
        }
    }
    // Between blocks: words written twice, or into text another block scans.
    for (std::size_t a = 0; a < extents.size(); ++a) {
        // Word against word is the same both ways, so it is tested only for a < b and reported
        // once. Words of one block inside the text of another are not, so that test runs in both
        // orders. A block whose plan was refused has no extent and is not compared.
        for (std::size_t b = 0; b < extents.size(); ++b) {
            if (a == b)
                continue;
            // With their ends excluded, two ranges overlap when each starts before the other ends:
            // 0x1000-0x1010 and 0x100C-0x1020 do, while a range starting at 0x1010 only touches
            // the first.
            for (const auto& [first, end] : extents[a].Words) {
                if (a < b)
                    for (const auto& [otherFirst, otherEnd] : extents[b].Words)
                        if (first < otherEnd && otherFirst < end)
                            problems.push_back(named(extents[a].Name) + ": i suoi puntatori (" + Span(first, end) +
                                               ") si sovrappongono a quelli " + of(extents[b].Name) + " (" +
                                               Span(otherFirst, otherEnd) + ")");
                if (first < extents[b].TextEnd && extents[b].TextFirst < end)
                    problems.push_back(named(extents[a].Name) + ": i suoi puntatori (" + Span(first, end) +
                                       ") cadono nel testo " + of(extents[b].Name) + " (" +
                                       Span(extents[b].TextFirst, extents[b].TextEnd) + ")");
            }
        }
    }
    if (!problems.empty())
        throw EBuildRefused(std::move(problems), forcible);
    return change;
}

} // namespace korvath
