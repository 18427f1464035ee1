/*
 * Checks how a project file, a TOML text, is read into a TProject and how the rebuild it describes
 * is planned. ParseProject takes the text and the path it is said to come from; with false as last
 * argument the files it names need not exist, otherwise they are looked for on disk. Tests of bad
 * text go through ProblemOf, which turns the exception into its message, and compare place and
 * words. The plan tests write small images in a temporary folder, open them read-only, and gather
 * the problems that PlanProject throws together in one EBuildRefused.
 */
#include "CutRun.h"
#include "GameImage.h"
#include "LiteralRange.h"
#include "Messages.h"
#include "Project.h"
#include "TestFiles.h"
#include "TextBlock.h"
#include "TomlWords.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>

using namespace korvath;
using namespace korvath::test;

namespace {

// A text that is not valid UTF-8, the place where it must be refused, and the offending byte as
// the message writes it.
struct Case8 {
    std::string text;
    const char* where;
    const char* byte;
};

// Reads the text as p.toml, without looking at the disk, and gives the message of the refusal.
// Only EProjectError is caught: any other exception, such as one from the TOML parser itself,
// fails the test.
std::string ProblemOf(const std::string& text)
{
    try {
        ParseProject(text, "p.toml", false);
    } catch (const EProjectError& error) {
        return error.what();
    }
    // Stands for no refusal. It does not begin with the file's name as the messages do, so a bad
    // text that is taken fails the comparison and shows this word.
    return "(accepted)";
}

TEST(ProjectFile, AProjectIsReadWithItsComments)
{
    // The text mixes the forms allowed: offsets as numbers or as quoted hexadecimal, and puntatori
    // as an array or as a single offset.
    const TProject project = ParseProject(R"(# the translation
rom = "traduzione.gba"

[dialoghi]                      # the dialogue
testo = [0xC00000, 0xC1A3F0]

[[blocco]]
nome = "Oggetti"
inizio = 0x1A0000
fine = 0x1A3FFF
puntatori = [0x1A4000, "0x1B0000"]

[[blocco]]
nome = "Menu"
inizio = "0x1C0000"
fine = 0x1C00FF
puntatori = 0x1C0100

[patch]
pulita = "pulita.gba"
file = "out/traduzione.bps"
nome = "Traduzione & co."
)",
                                          "lavoro/p.toml", false);
    // Paths in the project are taken from the project file's folder, here lavoro, and not from the
    // current one; make_preferred gives the separators of the system the test runs on.
    EXPECT_EQ(project.Rom, NativePath("lavoro/traduzione.gba").make_preferred().string());
    EXPECT_TRUE(project.Dialogue);
    ASSERT_TRUE(project.DialogueText.has_value());
    EXPECT_EQ(*project.DialogueText, (TTextRange{0xC00000, 0xC1A3F0}));
    ASSERT_EQ(project.Blocks.size(), 2u);
    EXPECT_EQ(project.Blocks[0].Name, "Oggetti");
    EXPECT_EQ(project.Blocks[0].Tables, (std::vector<std::int32_t>{0x1A4000, 0x1B0000}));
    EXPECT_EQ(project.Blocks[1].First, 0x1C0000);
    // A single offset is read as a list of one, so the rest of the program has one form to deal
    // with.
    EXPECT_EQ(project.Blocks[1].Tables, (std::vector<std::int32_t>{0x1C0100}));
    EXPECT_EQ(project.PatchFile, NativePath("lavoro/out/traduzione.bps").make_preferred().string());
    EXPECT_EQ(project.PatchName, "Traduzione & co.");

    // Without [dialoghi] the dialogue is left alone.
    EXPECT_FALSE(ParseProject("rom = \"/x.gba\"\n[[blocco]]\nnome = \"A\"\ninizio = 0\nfine = 1\npuntatori = 2\n",
                              "p.toml", false)
                     .Dialogue);
}

TEST(ProjectFile, BadFilesNameTheLineAndColumn)
{
    const std::string rom = "rom = \"t.gba\"\n";
    const std::string block = "[[blocco]]\nnome = \"A\"\ninizio = 0x10\nfine = 0x20\npuntatori = [0x30]\n";
    struct Case {
        const char* name;
        std::string text;
        const char* where;
        const char* problem;
    };
    const Case cases[] = {
        {"syntax", rom + "[[blocco]\n", "riga 2, colonna", "errore di sintassi TOML"},
        {"unterminated text", "rom = \"t.gba\n", "riga 1, colonna", "errore di sintassi TOML"},
        // Letters beyond ASCII only in quoted texts and comments, where they
        // are fine (the next case's first line).
        {"a key with an accent", rom + "# c'è\nnome = \"Città\"\nè = 1\n", "riga 4, colonna 1",
         "non è ASCII fuori da un testo"},
        {"an accent after a multi-line text", rom + "x = \"\"\"è\n\"è\"\"\" è\n", "riga 3, colonna 7",
         "non è ASCII fuori da un testo"},
        // A broken value makes the parser look for a space among the letters
        // that follow, quoted or not: each one is still an error, not a fault.
        {"a broken value before an accent", "rom=0B[e\x1b[<\"o\u00e8", "riga 1, colonna", "errore di sintassi TOML"},
        {"a broken value before U+FEF6", "rom=0B[e\x1b[<\"o\ufef6", "riga 1, colonna", "errore di sintassi TOML"},
        {"unknown key at the top", rom + "ron = 1\n" + block, "riga 2, colonna 1", "chiave sconosciuta \"ron\""},
        {"unknown key in a block", rom + block + "copie = 1\n", "riga 7, colonna 1", "chiave sconosciuta \"copie\""},
        {"unknown key in [dialoghi]", rom + "[dialoghi]\ntext = [1, 2]\n", "riga 3, colonna 1",
         "chiave sconosciuta \"text\""},
        {"no rom", block, "riga 1, colonna 1", "manca la chiave rom"},
        {"nothing to rebuild", rom, "riga 1, colonna 1", "non c'è nulla da ripuntare"},
        {"missing end", rom + "[[blocco]]\nnome = \"A\"\ninizio = 0x10\npuntatori = [0x30]\n", "riga 2, colonna 1",
         "manca la chiave fine"},
        {"missing name", rom + "[[blocco]]\ninizio = 0x10\nfine = 0x20\npuntatori = [0x30]\n", "riga 2, colonna 1",
         "manca la chiave nome"},
        {"offset as a float", rom + "[[blocco]]\nnome = \"A\"\ninizio = 1.5\nfine = 0x20\npuntatori = [0x30]\n",
         "riga 4, colonna 10", "inizio dev'essere un offset"},
        {"offset text without 0x", rom + "[[blocco]]\nnome = \"A\"\ninizio = \"10\"\nfine = 0x20\npuntatori = 0\n",
         "riga 4, colonna 10", "manca il prefisso '0x'"},
        {"offset text not hex", rom + "[[blocco]]\nnome = \"A\"\ninizio = \"0xZZ\"\nfine = 0x20\npuntatori = 0\n",
         "riga 4, colonna 10", "inizio: '0xZZ' non è un offset esadecimale valido"},
        {"negative offset", rom + "[[blocco]]\nnome = \"A\"\ninizio = -1\nfine = 0x20\npuntatori = 0\n",
         "riga 4, colonna 10", "è negativo"},
        {"offset too large", rom + "[[blocco]]\nnome = \"A\"\ninizio = 0x80000000\nfine = 0x20\npuntatori = 0\n",
         "riga 4, colonna 10", "oltre l'offset più grande"},
        {"no tables", rom + "[[blocco]]\nnome = \"A\"\ninizio = 0\nfine = 0x20\npuntatori = []\n", "riga 6, colonna 13",
         "puntatori è vuoto"},
        {"rom not a text", "rom = 5\n" + block, "riga 1, colonna 7", "rom dev'essere un testo"},
        {"empty name", rom + "[[blocco]]\nnome = \"\"\ninizio = 0\nfine = 1\npuntatori = 2\n", "riga 3, colonna 8",
         "nome è vuoto"},
        {"name used twice", rom + block + block, "riga 8, colonna 8", "il nome \"A\" è già usato"},
        {"a block named as the dialogue",
         rom + "[[blocco]]\nnome = \"Dialoghi\"\ninizio = 0\nfine = 1\npuntatori = 2\n", "riga 3, colonna 8",
         "già usato"},
        {"blocco as one table", rom + "[blocco]\nnome = \"A\"\n", "riga 2, colonna 1", "[[blocco]]"},
        {"text range of one offset", rom + "[dialoghi]\ntesto = [0x10]\n", "riga 3, colonna 9",
         "testo dev'essere [INIZIO, FINE]"},
        {"dialoghi not a table", rom + "dialoghi = 1\n", "riga 2, colonna 12", "dev'essere una tabella"},
        {"patch without its file", rom + block + "[patch]\npulita = \"p.gba\"\n", "riga 7, colonna 1",
         "manca la chiave file"},
        {"old place of one offset", rom + block + "prima = [0x10]\n", "riga 7, colonna 9",
         "prima dev'essere [INIZIO, FINE]"},
        {"old place not an array", rom + block + "prima = 0x10\n", "riga 7, colonna 9",
         "prima dev'essere [INIZIO, FINE]"},
        {"old place with a bad offset", rom + block + "prima = [0x10, \"10\"]\n", "riga 7, colonna 16",
         "prima: manca il prefisso '0x'"},
        {"old place backwards", rom + block + "prima = [0x20, 0x10]\n", "riga 7, colonna 9",
         "l'inizio, 0x20, viene dopo la fine, 0x10"},
        {"old place beyond the cartridge", rom + block + "prima = [0x10, 0x2000000]\n", "riga 7, colonna 9",
         "nessun puntatore della cartuccia"},
        {"forza not a boolean", rom + block + "forza = \"sì\"\n", "riga 7, colonna 9", "forza dev'essere true o false"},
        {"forza as a number", rom + block + "forza = 1\n", "riga 7, colonna 9", "forza dev'essere true o false"},
        {"unknown key lists the block's keys", rom + block + "prim = 1\n", "riga 7, colonna 1",
         "nome, inizio, fine, puntatori, prima e forza"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string problem = ProblemOf(c.text);
        // rfind with position 0 can match only at the start, so this asks that the message begin
        // with the file's name.
        EXPECT_EQ(problem.rfind("\"p.toml\", ", 0), 0u) << problem;
        EXPECT_NE(problem.find(c.where), std::string::npos) << problem;
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
}

// The words of the TOML parser's own messages: none may reach the user.
bool HasEnglish(const std::string& text)
{
    // Whole words are compared, in lower case: the Italian "sequenza" is not taken for "sequence".
    // A word of the parser's that is also an Italian one used in the messages would make every
    // such message fail, so it cannot be listed here.
    static const std::set<std::string> english = {
        "and",        "are",         "array",       "bare",          "between",    "blank",
        "brackets",   "breaks",      "cannot",      "character",     "characters", "closing",
        "comma",      "comment",     "comments",    "contiguous",    "could",      "day",
        "decimal",    "determine",   "digit",       "digits",        "dotted",     "encountered",
        "error",      "existing",    "expected",    "explicitly",    "exponent",   "followed",
        "fractional", "header",      "hexadecimal", "hour",          "inclusive",  "inline",
        "insert",     "interpreted", "invalid",     "key",           "keys",       "leading",
        "legal",      "line",        "may",         "maximum",       "minute",     "month",
        "must",       "not",         "of",          "only",          "or",         "other",
        "pair",       "parsing",     "prohibited",  "representable", "saw",        "second",
        "sequence",   "sign",        "string",      "supported",     "table",      "tables",
        "than",       "the",         "type",        "underscores",   "unescaped",  "unknown",
        "value",      "values",      "while",       "whitespace",    "year",       "zeroes"};
    std::string word;
    // The added space closes the last word, which would otherwise never be looked up.
    for (const char c : text + ' ') {
        // The cast is needed because the messages hold UTF-8 letters: their bytes may be negative
        // as char, and std::isalpha is undefined for such values. A byte that is not a letter ends
        // the word.
        if (std::isalpha(static_cast<unsigned char>(c))) {
            word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else {
            // Between two separators the word is empty, which is not in the set, so runs of spaces
            // and quotes do no harm.
            if (english.count(word) != 0)
                return true;
            word.clear();
        }
    }
    return false;
}

// Every kind of syntax error the TOML parser gives, each said in Italian at
// the parser's place, with what it is about.
TEST(ProjectFile, EverySyntaxErrorIsSaidInItalian)
{
    struct Case {
        std::string text;
        const char* where;
        const char* problem;
    };
    // The place is where the parser stopped, not where the value began. For a text that ends too
    // soon it is one past the last character: a = "abc has 8 characters and is refused at column
    // 9. Some cases sit on a limit: of 300 brackets starting at column 5, the first 256 are taken
    // and the next, at 5 + 256 = 261, is refused. The number of 130 digits is the exception,
    // reported at its first digit.
    const Case cases[] = {
        {"a = 1 \v", "riga 1, colonna 7", "la tabulazione verticale e il salto pagina non valgono come a capo"},
        {"a = 1\rb = 2", "riga 1, colonna 7", "un a capo (\\n) dopo il ritorno a capo (\\r), non 'b'"},
        {"a = 1\r", "riga 1, colonna 7", "dopo il ritorno a capo (\\r), non la fine del file"},
        {"a = 1 # x\x01", "riga 1, colonna 10", "in un commento: un carattere di controllo"},
        {"a = \"x\\yz\"", "riga 1, colonna 8", "in un testo tra virgolette: la sequenza '\\y' non esiste"},
        {"a = \"\\e\"", "riga 1, colonna 7", "la sequenza '\\e' non esiste"},
        {"a = \"\\x41\"", "riga 1, colonna 7", "la sequenza '\\x' non esiste"},
        {"a = \"\\uZZ12\"", "riga 1, colonna 8", "in una sequenza \\u o \\U: ci vuole una cifra esadecimale, non 'Z'"},
        {"a = \"\\uD800\"", "riga 1, colonna 12", "i caratteri da U+D800 a U+DFFF (surrogati) non sono ammessi"},
        {"a = \"\\U00110000\"", "riga 1, colonna 16", "nessun carattere va oltre U+10FFFF"},
        {"a = \"a\x01\"", "riga 1, colonna 7", "in un testo tra virgolette: un carattere di controllo"},
        {"a = 'a\x01'", "riga 1, colonna 7", "in un testo tra apici: un carattere di controllo"},
        {"a = \"\"\"a\\ x\n\"\"\"", "riga 1, colonna 11",
         "una barra rovesciata per andare a capo dev'essere l'ultima cosa della riga"},
        {"a = \"abc", "riga 1, colonna 9", "in un testo tra virgolette: il file finisce troppo presto"},
        {"a = 'abc", "riga 1, colonna 9", "in un testo tra apici: il file finisce troppo presto"},
        {"a = [1", "riga 1, colonna 7", "in un elenco [ ]: il file finisce troppo presto"},
        {"a = truE", "riga 1, colonna 8", "in un valore true o false: ci vuole 'true', non 'truE'"},
        {"a = truex", "riga 1, colonna 9",
         "ci vuole la fine del valore (uno spazio, una virgola, una parentesi, un "
         "commento o la fine della riga), non 'x'"},
        {"a = nam", "riga 1, colonna 7", "in un numero con la virgola: ci vuole 'nan', non 'nam'"},
        {"a = 1__2", "riga 1, colonna 7", "in un numero: un trattino basso (_) va solo dopo una cifra"},
        {"a = 1_.0", "riga 1, colonna 7", "dopo un trattino basso (_) ci vuole una cifra"},
        {"a = 1.x", "riga 1, colonna 7", "ci vuole una cifra, non 'x'"},
        {"a = 1e.5", "riga 1, colonna 7", "ci vuole una cifra o un segno dell'esponente, non '.'"},
        {"a = 1.2.3", "riga 1, colonna 8", "ci vuole una cifra o l'esponente, non '.'"},
        {"a = 01", "riga 1, colonna 7", "un numero non comincia con 0 (un offset si scrive con 0x"},
        {"a = 99999999999999999999", "riga 1, colonna 25", "'99999999999999999999' è troppo grande (oltre 64 bit)"},
        {"a = 1e" + std::string(40, '1'), "riga 1, colonna 47", "'1e1111111111111111111111111111111111111111' non è "},
        {"a = -0x10", "riga 1, colonna 5", "in un numero esadecimale: ci vuole '0', non '-'"},
        {"a = 0xG", "riga 1, colonna 7", "in un numero esadecimale: ci vuole una cifra, non 'G'"},
        {"a = 0o8", "riga 1, colonna 7", "in un numero ottale: ci vuole una cifra, non '8'"},
        {"a = 0b2", "riga 1, colonna 7", "in un numero binario: ci vuole una cifra, non '2'"},
        {"a = 1979-5-27", "riga 1, colonna 11", "in una data: ci vuole un mese di 2 cifre, non '-'"},
        {"a = 1979-13-27", "riga 1, colonna 12", "ci vuole un mese da 1 a 12, non 13"},
        {"a = 1979-02-30", "riga 1, colonna 15", "ci vuole un giorno da 1 a 28, non 30"},
        {"a = 1979-05x", "riga 1, colonna 12", "ci vuole '-', non 'x'"},
        {"a = 25:00:00", "riga 1, colonna 7", "in un'ora: ci vuole un'ora da 0 a 23, non 25"},
        {"a = 07:60:00", "riga 1, colonna 10", "ci vuole un numero di minuti da 0 a 59, non 60"},
        {"a = 07:32:60", "riga 1, colonna 13", "ci vuole un numero di secondi da 0 a 59, non 60"},
        {"a = 07:32x00", "riga 1, colonna 10", "ci vuole ':', non 'x'"},
        {"a = 07:32:00x", "riga 1, colonna 13", "ci vuole '.', non 'x'"},
        {"a = 07:32:00.x", "riga 1, colonna 14", "ci vuole una cifra dopo il punto, non 'x'"},
        {"a = 1979-05-27T07:3x", "riga 1, colonna 20", "ci vuole un numero di minuti di 2 cifre, non 'x'"},
        {"a = 1979-05-27T07:32:00+25:00", "riga 1, colonna 27", "nel fuso orario di una data: ci vuole un'ora da 0"},
        {"a = 1979-05-27T07:32:00Zx", "riga 1, colonna 25", "in una data con l'ora: ci vuole la fine del valore"},
        {"a = ?", "riga 1, colonna 5", "in un valore: valore non riconosciuto: un testo va tra virgolette"},
        {"a = _1", "riga 1, colonna 5", "un valore non comincia con un trattino basso (_)"},
        {"a = \x01", "riga 1, colonna 5", "un carattere di controllo dove va un valore"},
        {"a = " + std::string(300, '['), "riga 1, colonna 261", "più di 256 valori uno dentro l'altro"},
        {"a = " + std::string(130, '1'), "riga 1, colonna 5", "il numero ha più di 126 cifre"},
        {"\"\"\"a\"\"\" = 1", "riga 1, colonna 1", "in una chiave: una chiave non può essere un testo su più righe"},
        {"= 1", "riga 1, colonna 1", "TOML: ci vuole una chiave, una tabella o un commento, non '='"},
        {"[ [blocco] ]", "riga 1, colonna 3", "le parentesi di [[ ]] vanno scritte attaccate, come in [[blocco]]"},
        {"[]", "riga 1, colonna 2", "nel nome di una tabella tra [ ]: il nome della tabella è vuoto"},
        {"[a b]", "riga 1, colonna 4", "ci vuole ']', non 'b'"},
        {"[a]x", "riga 1, colonna 4", "ci vuole un commento o la fine della riga, non 'x'"},
        {"a = {b = 1}\n[a.c]", "riga 2, colonna 6", "'a.c' è una tabella scritta tra { }: non le si aggiungono"},
        {"[dialoghi]\n[dialoghi]", "riga 2, colonna 1", "la tabella [dialoghi] è già scritta più sopra"},
        {"a = 1\n[a]", "riga 2, colonna 1", "'a' è già un numero: non può essere una tabella"},
        {"[a]\n[[a]]", "riga 2, colonna 1", "'a' è già una tabella: non può essere un elenco di tabelle [[ ]]"},
        {"a = 1\na.b = 2", "riga 2, colonna 1", "la chiave con i punti ridefinisce una chiave già scritta più sopra"},
        {"rom = 'a.gba'\nrom = 'b.gba'", "riga 2, colonna 7", "la chiave 'rom' è già scritta più sopra (un testo)"},
        {"a 1", "riga 1, colonna 3", "in una riga chiave = valore: ci vuole '=', non '1'"},
        {"a = \n", "riga 1, colonna 5", "ci vuole un valore, non la fine della riga"},
        {"a.= 1", "riga 1, colonna 3", "in una chiave: ci vuole una chiave (lettere senza accento, cifre, - e _)"},
        {"a = [1,,2]", "riga 1, colonna 8",
         "in un elenco [ ]: ci vuole un valore o la ] che chiude l'elenco, non una "
         "virgola"},
        {"a = [1 2]", "riga 1, colonna 8", "ci vuole una virgola o la ] che chiude l'elenco, non '2'"},
        {"a = {,}", "riga 1, colonna 6", "in una tabella { }: ci vuole una coppia chiave = valore o la }"},
        {"a = {b=1,}", "riga 1, colonna 10", "ci vuole una coppia chiave = valore, non la } subito dopo una virgola"},
        {"a = {b=1 c=2}", "riga 1, colonna 10", "ci vuole una virgola o la } che chiude la tabella, non 'c'"},
        {"a = {=}", "riga 1, colonna 6", "ci vuole una chiave o la } che chiude la tabella, non '='"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string problem = ProblemOf(c.text);
        // The place must be followed at once by the colon, so an expected column 1 cannot be
        // satisfied by column 12.
        EXPECT_EQ(problem.rfind(std::string("\"p.toml\", ") + c.where + ": errore di sintassi TOML", 0), 0u) << problem;
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        EXPECT_FALSE(HasEnglish(problem)) << problem;
    }
    // The check itself knows the parser's words.
    EXPECT_TRUE(HasEnglish("Error while parsing key-value pair: expected '=', saw '1'"));
    // A description the parser may give one day is said only as a syntax
    // error, never in its words.
    EXPECT_EQ(TomlProblem("Error while parsing key: a new kind of refusal").Text,
              "errore di sintassi TOML in una chiave");
    // When nothing of the parser's message is recognised, only the general words remain; in the
    // check above the part "parsing key" is known, so the message can still say where the error
    // is.
    EXPECT_EQ(TomlProblem("Something else went wrong").Text, "errore di sintassi TOML");
}

// Bytes that are not UTF-8 are refused at their own column, wherever they
// are; the mark that Windows editors put before UTF-8 text is taken.
TEST(ProjectFile, TheEncodingIsCheckedByteByByte)
{
    // A sound block, put after the bad bytes in several cases, so that the encoding is the one
    // thing wrong with them.
    const std::string block = "[[blocco]]\nnome = \"A\"\ninizio = 0x10\nfine = 0x20\npuntatori = [0x30]\n";
    // Columns count whole characters: in the second case the accented letter takes two bytes but
    // one column, which puts the bad byte at 20. A sequence that is cut short (E2 82) or that
    // encodes a surrogate (ED A0 80) is reported at its first byte, while a stray continuation
    // byte after a complete letter is reported by itself.
    const Case8 cases[] = {
        {"rom = \"t\xE8.gba\"\n" + block, "riga 1, colonna 9", "(byte 0xE8)"},
        {"rom = \"t.gba\" # c\xC3\xA8 \xFF\n" + block, "riga 1, colonna 20", "(byte 0xFF)"},
        {"rom = \"t.gba\"\n# \xC3\xA8\xA8\n" + block, "riga 2, colonna 4", "(byte 0xA8)"},
        {"rom = '\xE2\x82'\n" + block, "riga 1, colonna 8", "(byte 0xE2)"},
        {"rom = \"t.gba\"\nx = \"\\\xC3\xA8\xFF\"\n", "riga 2, colonna 8", "(byte 0xFF)"},
        {"rom = \"t.gba\"\n# \xED\xA0\x80\n", "riga 2, colonna 3", "(byte 0xED)"},
    };
    for (const Case8& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string problem = ProblemOf(c.text);
        // The byte and the advice follow the place directly, so this refusal is seen to come from
        // the encoding check and not from the TOML parser.
        EXPECT_EQ(problem.rfind(std::string("\"p.toml\", ") + c.where + ": il testo non è UTF-8 valido " + c.byte +
                                    ": il progetto va salvato in UTF-8",
                                0),
                  0u)
            << problem;
    }
    // Saved by Notepad "UTF-8 con BOM", with Windows line ends: the same
    // project, and places counted after the mark.
    const std::string text = "rom = \"t.gba\"\n" + block;
    // The same text with each line feed turned into a carriage return and a line feed, as Windows
    // editors save it.
    std::string crlf;
    for (const char c : text)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const TProject plain = ParseProject(text, "p.toml", false);
    // The mark is the three bytes EF BB BF. It must be skipped before parsing, or the first key
    // would be preceded by a character that is not ASCII.
    const TProject marked = ParseProject("\xEF\xBB\xBF" + crlf, "p.toml", false);
    EXPECT_EQ(marked.Rom, plain.Rom);
    ASSERT_EQ(marked.Blocks.size(), 1u);
    EXPECT_EQ(marked.Blocks[0].Tables, plain.Blocks[0].Tables);
    // The key right after the mark is still at column 1: the mark takes no column.
    EXPECT_EQ(ProblemOf("\xEF\xBB\xBFron = 1\n"), "\"p.toml\", riga 1, colonna 1: chiave sconosciuta \"ron\" (le "
                                                  "chiavi sono rom, tabella, [dialoghi], [[blocco]] e [patch])");
    // The second equals sign is the seventh character of its line once the mark is left out.
    EXPECT_NE(ProblemOf("\xEF\xBB\xBFrom = = 1\n").find("riga 1, colonna 7: errore di sintassi TOML"),
              std::string::npos);
    // Only at the start: anywhere else it is a character outside a text.
    EXPECT_NE(
        ProblemOf("rom = \"t.gba\"\n\xEF\xBB\xBF" + block).find("riga 2, colonna 1: un carattere che non è ASCII"),
        std::string::npos);
}

// A Windows path between double quotes: "\t" and "\n" are a tab and a line
// break there. Refused where the path is written, without printing them.
TEST(ProjectFile, PathsWithAControlCharacterAreRefused)
{
    const std::string block = "[[blocco]]\nnome = \"A\"\ninizio = 0x10\nfine = 0x20\npuntatori = [0x30]\n";
    const std::string patch = "[patch]\npulita = \"c.gba\"\n";
    struct Case {
        const char* name;
        std::string text;
        const char* where;
        const char* character;
    };
    // The C++ text "\\t" is a backslash and a t in the file, which TOML turns into a tab between
    // double quotes; "\t" is a real tab in the file, which single quotes let through. Both end as
    // a control character in the path and must be refused alike. An escape that TOML does not
    // have, such as \g, is already a syntax error, but it comes from the same mistake and must
    // carry the same advice.
    const Case cases[] = {
        {"a tab", "rom = \"D:\\traduzioni\\rom.gba\"\n" + block, "riga 1, colonna 7: rom:", "una tabulazione (\\t)"},
        {"a line break", "rom = \"D:\\nuova.gba\"\n" + block, "riga 1, colonna 7: rom:", "un a capo (\\n)"},
        // Not a path at all: the same advice.
        {"an escape that TOML does not know", "rom = \"D:\\giochi\\nuova.gba\"\n" + block,
         "riga 1, colonna 11: ", "errore di sintassi TOML in un testo tra virgolette: la sequenza '\\g' non esiste"},
        {"a carriage return in the clean image",
         "rom = \"t.gba\"\n" + block + "[patch]\npulita = \"D:\\rom.gba\"\nfile = \"p.bps\"\n",
         "riga 8, colonna 10: pulita:", "un ritorno a capo (\\r)"},
        {"a raw tab in a literal text", "rom = \"t.gba\"\n" + block + patch + "file = 'a\tb.bps'\n",
         "riga 9, colonna 8: file:", "una tabulazione (\\t)"},
        {"a line break in a multi-line text", "rom = '''t\n.gba'''\n" + block,
         "riga 1, colonna 7: rom:", "un a capo (\\n)"},
        {"another control character", "rom = \"t\\u0001.gba\"\n" + block,
         "riga 1, colonna 7: rom:", "il carattere di controllo U+0001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string problem = ProblemOf(c.text);
        EXPECT_NE(problem.find(c.where), std::string::npos) << problem;
        EXPECT_NE(problem.find(c.character), std::string::npos) << problem;
        // Asked of every case, the syntax error included: the message shows how to write a Windows
        // path that works.
        EXPECT_NE(problem.find("tra virgolette semplici ('D:\\traduzioni\\nuova.gba') o con /"), std::string::npos)
            << problem;
        // Looks for any raw control character in the message, line breaks included, so it must
        // also be a single line. Without the cast the bytes of an accented letter would be
        // negative where char is signed, and would count as below 0x20.
        EXPECT_TRUE(std::none_of(problem.begin(), problem.end(), [](char ch) {
            return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F;
        })) << problem;
    }
    // The two ways the message gives.
    for (const std::string rom : {"rom = 'D:\\traduzioni\\nuova.gba'\n", "rom = \"D:/traduzioni/nuova.gba\"\n"})
        EXPECT_EQ(ProblemOf(rom + block), "(accepted)") << rom;
}

// Leaves out the last argument of ParseProject, so the ROM is looked for on disk, next to the
// project file.
TEST(ProjectFile, ARomThatDoesNotExistIsNamedWhereTheProjectSaysIt)
{
    TempDir dir;
    const std::string project = dir.File("p.toml");
    // The file on disk stays empty, as the text to read is handed to ParseProject directly; the
    // path serves to find the folder and to name the file in messages.
    WriteFile(project, {});
    try {
        ParseProject("# nothing else\nrom = \"manca.gba\"\n[dialoghi]\n", project);
        // FAIL leaves the test at once, so the second half runs only if the missing ROM was
        // refused.
        FAIL() << "accepted";
    } catch (const EProjectError& error) {
        const std::string problem = error.what();
        EXPECT_NE(problem.find("riga 2, colonna 7"), std::string::npos) << problem;
        EXPECT_NE(problem.find("manca.gba\" non esiste"), std::string::npos) << problem;
    }
    // The name has an accent to check that the UTF-8 text of the project becomes the right file
    // name on the system in use.
    WriteFile(dir.File("c'è.gba"), Bytes(16, 0));
    EXPECT_EQ(ParseProject("rom = \"c'è.gba\"\n[dialoghi]\n", project).Rom, dir.File("c'è.gba"));
}

// The patch is made after the build has written the ROM: what would stop it
// there is refused with the project file, where the patch's files are named.
TEST(ProjectFile, ThePatchsFilesAreCheckedWithTheProject)
{
    TempDir dir;
    const std::string project = dir.File("p.toml");
    WriteFile(project, {});
    // The images and the old patch have different contents, so that only their identity as files,
    // and not equal bytes, can make two of them the same.
    WriteFile(dir.File("t.gba"), Bytes(16, 1));
    WriteFile(dir.File("c.gba"), Bytes(16, 2));
    WriteFile(dir.File("vecchia.bps"), Bytes(4, 3));
    std::filesystem::create_directory(NativePath(dir.File("cartella")));
    const std::string head = "rom = \"t.gba\"\n[dialoghi]\n[patch]\n";
    struct Case {
        const char* name;
        const char* clean;
        const char* file;
        const char* where; // nullptr: accepted
        const char* what;
    };
    // The three files must be distinct from each other, and the names with ./ show that files are
    // compared and not spellings: ./t.gba is the ROM although the project writes t.gba. An
    // existing file is no obstacle for the patch, as it will be replaced, but a folder by that
    // name is, and so is a folder that does not exist.
    const Case cases[] = {
        {"a new patch", "c.gba", "nuova.bps", nullptr, nullptr},
        {"an old patch replaced", "./c.gba", "vecchia.bps", nullptr, nullptr},
        {"a patch in a folder", "c.gba", "cartella/nuova.bps", nullptr, nullptr},
        {"no clean image", "manca.gba", "nuova.bps", "riga 4, colonna 10: pulita: ", "impossibile aprire"},
        {"a folder as the clean image", "cartella", "nuova.bps", "riga 4, colonna 10: pulita: ", "cartella"},
        {"the ROM as the clean image", "./t.gba", "nuova.bps",
         "riga 4, colonna 10: pulita: ", "è la ROM stessa: la patch va fatta dall'immagine originale"},
        {"the ROM as the patch", "c.gba", "./t.gba",
         "riga 5, colonna 8: file: ", "è la ROM stessa: la patch la sostituirebbe"},
        {"the clean image as the patch", "c.gba", "c.gba",
         "riga 5, colonna 8: file: ", "è l'immagine pulita stessa: la patch la sostituirebbe"},
        {"a folder as the patch", "c.gba", "cartella", "riga 5, colonna 8: file: ", "cartella"},
        {"a missing folder", "c.gba", "manca/nuova.bps", "riga 5, colonna 8: file: ", "la cartella"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = head + "pulita = \"" + c.clean + "\"\nfile = \"" + c.file + "\"\n";
        std::string problem = "(accepted)";
        try {
            ParseProject(text, project);
        } catch (const EProjectError& error) {
            problem = error.what();
        }
        // A case without a place must be taken; the message is compared whole so that a refusal is
        // printed when it fails.
        if (c.where == nullptr) {
            EXPECT_EQ(problem, "(accepted)");
        } else {
            EXPECT_NE(problem.find(c.where), std::string::npos) << problem;
            EXPECT_NE(problem.find(c.what), std::string::npos) << problem;
        }
    }
    // Reading a project that would replace an old patch must not remove it: only the build does
    // anything to the files.
    EXPECT_TRUE(std::filesystem::exists(NativePath(dir.File("vecchia.bps"))));
}

// Two blocks of text with their tables in free space, and what may be wrong
// between them.
struct TwoBlocks {
    // The filler is a byte other than zero, so the only string ends are the zeros put in by the
    // constructor.
    Bytes bytes = Bytes(0x4000, 'A');
    TwoBlocks()
    {
        // 0x400 bytes with an end every 16 give the 64 strings, so a table for them takes 64 words
        // of 4 bytes, 0x100 bytes in all. The expected ranges below, such as 0x2000-0x20FF, come
        // from this.
        for (std::size_t i = 0x100; i < 0x500; i += 16)
            bytes[i] = 0; // 64 strings
        for (std::size_t i = 0x1000; i < 0x1200; i += 8)
            bytes[i] = 0; // 64 strings
        // Bytes of FF count as free space, where a table may be written; below 0x2000 a table
        // would fall on text and be refused.
        std::fill(bytes.begin() + 0x2000, bytes.end(), 0xFF);
    }
};

TEST(ProjectFile, ABlockThatMovedAndABlockForcedAreReadAndWrittenBack)
{
    // The first block uses both optional keys and the second gives only forza = false, which must
    // come out the same as leaving it out.
    const TProject project = ParseProject(R"(rom = "t.gba"
[[blocco]]
nome = "Menu"
inizio = 0x1C0000
fine = 0x1C0FFF
puntatori = 0x1C1000
prima = [0x1A0000, "0x1A0800"]
forza = true

[[blocco]]
nome = "Oggetti"
inizio = 0x1D0000
fine = 0x1D0FFF
puntatori = 0x1D1000
forza = false
)",
                                          "p.toml", false);
    ASSERT_EQ(project.Blocks.size(), 2u);
    // The range is read from one number and one quoted offset: each end may take either form on
    // its own.
    EXPECT_EQ(project.Blocks[0].Before, (TTextRange{0x1A0000, 0x1A0800}));
    EXPECT_TRUE(project.Blocks[0].Force);
    EXPECT_FALSE(project.Blocks[1].Before.has_value());
    EXPECT_FALSE(project.Blocks[1].Force);
    // find --progetto writes them as they were read.
    const std::string entry = BlockEntry(project.Blocks[0]);
    // Both offsets are written as plain hexadecimal numbers, whichever form they were read in, and
    // the two keys come in this order.
    EXPECT_NE(entry.find("prima = [0x1A0000, 0x1A0800]\nforza = true\n"), std::string::npos) << entry;
    // An entry is only a [[blocco]] table, so a rom line is put before it to make a complete
    // project.
    const TProject again = ParseProject("rom = \"t.gba\"\n" + entry, "p.toml", false);
    EXPECT_EQ(again.Blocks[0].Before, project.Blocks[0].Before);
    EXPECT_TRUE(again.Blocks[0].Force);
    // A key that was not given must not appear: an empty or made-up prima would change what the
    // guard accepts.
    EXPECT_EQ(BlockEntry(project.Blocks[1]).find("prima"), std::string::npos);
}

TEST(ProjectFile, ScriptsWithTheirTableAndPlaceAreReadAndWrittenBack)
{
    TempDir dir;
    const std::string path = dir.File("p.toml");
    WriteFile(path, {});
    // The ROM has to exist, because this test reads the project with the checks on disk.
    WriteFile(dir.File("t.gba"), Bytes(16, 0));
    // The table and the scripts are read by the build: here they need not exist.
    const TProject project = ParseProject(R"(rom = "t.gba"
tabella = "tabelle/bof.tbl"

[dialoghi]
script = "testi/dialoghi.txt"
dove = [0x1F00000, "0x1F3FFFF"]

[[blocco]]
nome = "Oggetti"
inizio = 0x1A0000
fine = 0x1A3FFF
puntatori = [0x1A4000, 0x1B0000]
script = 'testi/ogg"etti.txt'
dove = [0x1E0000, 0x1E7FFF]

[[blocco]]
nome = "Menu"
inizio = 0x1C0000
fine = 0x1C00FF
fissa = 16
script = "testi/menu.txt"

[[blocco]]
nome = "Nomi"
inizio = 0x1D0000
fine = 0x1D00FF
puntatori = 0x1D0100
)",
                                          path);
    // Relative paths from the project file's folder, with the system's separators.
    const auto in = [&dir](const std::string& name) { return Utf8(NativePath(dir.File(name)).make_preferred()); };
    // The table of characters, like the scripts, is placed under the project file's folder.
    EXPECT_EQ(project.Table, in("tabelle/bof.tbl"));
    EXPECT_EQ(project.DialogueScript, in("testi/dialoghi.txt"));
    EXPECT_EQ(project.DialogueWhere, (TTextRange{0x1F00000, 0x1F3FFFF}));
    // A script and a text range exclude each other in [dialoghi], so with a script the range stays
    // unset.
    EXPECT_FALSE(project.DialogueText.has_value());
    ASSERT_EQ(project.Blocks.size(), 3u);
    const TProjectBlock& items = project.Blocks[0];
    // The script's name holds a double quote, allowed here since the project writes it in single
    // quotes. It is there for the round trip below, where the writer has to quote it in a way that
    // can be read again.
    EXPECT_EQ(items.Script, in("testi/ogg\"etti.txt"));
    EXPECT_EQ(items.Where, (TTextRange{0x1E0000, 0x1E7FFF}));
    // Zero means that the strings have no fixed length and are reached through tables.
    EXPECT_EQ(items.Fixed, 0);
    const TProjectBlock& menu = project.Blocks[1];
    EXPECT_EQ(menu.Fixed, 16);
    // Entries of a fixed length are found by counting, 16 bytes at a time, so such a block has no
    // tables of pointers, nor a place to move its text to.
    EXPECT_TRUE(menu.Tables.empty());
    EXPECT_FALSE(menu.Where.has_value());
    const TProjectBlock& names = project.Blocks[2];
    EXPECT_TRUE(names.Script.empty());
    EXPECT_FALSE(names.Where.has_value());
    EXPECT_EQ(names.Fixed, 0);

    // Each block's entry gives it back as it was read.
    for (const TProjectBlock& block : project.Blocks) {
        const std::string entry = BlockEntry(block);
        SCOPED_TRACE(entry);
        // The entry must have puntatori exactly when the block is not a fixed one: the reader
        // refuses a fixed block with it and any other without it.
        EXPECT_EQ(entry.find("puntatori") == std::string::npos, block.Fixed != 0);
        // The tabella line is needed because a script is refused without one. Reading under the
        // same path lets the script's name be compared with the one first read, whether the entry
        // gives it in full or relative to the folder.
        const TProject again = ParseProject("rom = \"t.gba\"\ntabella = \"t.tbl\"\n" + entry, path);
        ASSERT_EQ(again.Blocks.size(), 1u);
        const TProjectBlock& back = again.Blocks[0];
        EXPECT_EQ(back.Script, block.Script);
        EXPECT_EQ(back.Where, block.Where);
        EXPECT_EQ(back.Fixed, block.Fixed);
        EXPECT_EQ(back.Tables, block.Tables);
    }
    // "fissa = 16" and its line end are 11 characters, so this asks that they be the very last
    // line of the entry. If they were missing, find would give npos and the comparison would fail
    // as well.
    EXPECT_EQ(BlockEntry(menu).find("fissa = 16\n"), BlockEntry(menu).size() - 11);
}

TEST(ProjectFile, ScriptKeysThatCannotWorkAreRefusedWhereTheyAre)
{
    const std::string rom = "rom = \"t.gba\"\n";
    const std::string table = "tabella = \"t.tbl\"\n";
    // Leaves out puntatori, so that each case can add it, or fissa in its place. The block is 0x2F
    // - 0x10 + 1 = 32 bytes long, which entries of 16 bytes and of 1 byte fill exactly and entries
    // of 12 do not.
    const std::string block = "[[blocco]]\nnome = \"A\"\ninizio = 0x10\nfine = 0x2F\n";
    struct Case {
        const char* name;
        std::string text;
        const char* where; // nullptr: accepted
        const char* problem;
    };
    // When tabella is missing, the script reported is the one that comes first in the file, not
    // always the dialogue's: two cases give the same scripts in the two orders. Keys that
    // contradict each other are reported at the second one's place, as with puntatori, prima or
    // dove in a fixed block. The range for dove includes its last offset, so 0x1FFFFFF, the last
    // one a pointer reaches, is still good and 0x2000000 is not.
    const Case cases[] = {
        {"a dialogue script without the table", rom + "[dialoghi]\nscript = \"d.txt\"\n", "riga 3, colonna 1",
         "script: manca la chiave tabella in cima al progetto"},
        {"the first script named",
         rom + block + "puntatori = 0x30\nscript = \"a.txt\"\n[dialoghi]\nscript = \"d.txt\"\n", "riga 7, colonna 1",
         "manca la chiave tabella"},
        {"the first script named, the dialogue's",
         rom + "[dialoghi]\nscript = \"d.txt\"\n" + block + "puntatori = 0x30\nscript = \"a.txt\"\n",
         "riga 3, colonna 1", "manca la chiave tabella"},
        {"the table not a text", rom + "tabella = 1\n[dialoghi]\n", "riga 2, colonna 11",
         "tabella dev'essere un testo"},
        {"an empty table", rom + "tabella = ''\n[dialoghi]\n", "riga 2, colonna 11", "tabella è vuoto"},
        {"a table with a tab", rom + "tabella = \"D:\\tabelle\\bof.tbl\"\n[dialoghi]\n",
         "riga 2, colonna 11: tabella:", "una tabulazione (\\t)"},
        {"a script with a line break", rom + table + "[dialoghi]\nscript = \"D:\\nuovo.txt\"\n",
         "riga 4, colonna 10: script:", "un a capo (\\n)"},
        {"an empty script", rom + table + block + "puntatori = 0x30\nscript = \"\"\n", "riga 8, colonna 10",
         "script è vuoto"},
        {"the dialogue's text and its script", rom + table + "[dialoghi]\ntesto = [0x10, 0x2F]\nscript = \"d.txt\"\n",
         "riga 5, colonna 1", "[dialoghi]: testo e script non vanno insieme"},
        {"dove without a script in [dialoghi]", rom + "[dialoghi]\ndove = [0x100, 0x1FF]\n", "riga 3, colonna 1",
         "[dialoghi]: dove dice dove va il testo di uno script, ma manca la chiave script"},
        {"dove without a script in a block", rom + block + "puntatori = 0x30\ndove = [0x100, 0x1FF]\n",
         "riga 7, colonna 1", "blocco \"A\": dove dice dove va il testo di uno script, ma manca la chiave script"},
        {"fissa without a script", rom + block + "fissa = 16\n", "riga 6, colonna 1",
         "blocco \"A\": fissa dice come rimettere il testo di uno script, ma manca la chiave script"},
        {"dove of one offset", rom + table + "[dialoghi]\nscript = \"d.txt\"\ndove = [0x100]\n", "riga 5, colonna 8",
         "dove dev'essere [INIZIO, FINE]"},
        {"dove not an array", rom + table + "[dialoghi]\nscript = \"d.txt\"\ndove = 0x100\n", "riga 5, colonna 8",
         "dove dev'essere [INIZIO, FINE]"},
        {"dove with a bad offset", rom + table + "[dialoghi]\nscript = \"d.txt\"\ndove = [0x100, \"100\"]\n",
         "riga 5, colonna 16", "dove: manca il prefisso '0x'"},
        {"dove backwards", rom + table + "[dialoghi]\nscript = \"d.txt\"\ndove = [0x200, 0x100]\n", "riga 5, colonna 8",
         "dove non va bene: l'inizio, 0x200, viene dopo la fine, 0x100"},
        {"dove beyond the cartridge", rom + table + "[dialoghi]\nscript = \"d.txt\"\ndove = [0x1FF0000, 0x2000000]\n",
         "riga 5, colonna 8", "va oltre 0x1FFFFFF, dove nessun puntatore della cartuccia arriva"},
        {"dove up to the cartridge's last byte",
         rom + table + "[dialoghi]\nscript = \"d.txt\"\ndove = [0x1FF0000, 0x1FFFFFF]\n", nullptr, nullptr},
        {"a fixed block", rom + table + block + "fissa = 16\nscript = \"m.txt\"\n", nullptr, nullptr},
        {"a fixed block of one byte", rom + table + block + "fissa = 1\nscript = \"m.txt\"\n", nullptr, nullptr},
        {"fissa 0", rom + table + block + "fissa = 0\nscript = \"m.txt\"\n", "riga 7, colonna 9",
         "fissa dev'essere la lunghezza di ogni voce in byte, da 1 in su"},
        {"fissa as a text", rom + table + block + "fissa = \"16\"\nscript = \"m.txt\"\n", "riga 7, colonna 9",
         "fissa dev'essere la lunghezza"},
        {"fissa too large", rom + table + block + "fissa = 0x80000000\nscript = \"m.txt\"\n", "riga 7, colonna 9",
         "fissa dev'essere la lunghezza"},
        {"fissa that does not divide the block", rom + table + block + "fissa = 12\nscript = \"m.txt\"\n",
         "riga 7, colonna 9",
         "blocco \"A\": 0x10-0x2F è lungo 32 byte, che non sono un numero intero di voci da 12 byte"},
        {"fissa on a block that ends before it starts",
         rom + table + "[[blocco]]\nnome = \"A\"\ninizio = 0x10\nfine = 0xF\nfissa = 1\nscript = \"m.txt\"\n",
         "riga 7, colonna 9", "0x10-0xF è vuoto"},
        {"fissa with tables", rom + table + block + "fissa = 16\nscript = \"m.txt\"\npuntatori = 0x30\n",
         "riga 9, colonna 13", "blocco \"A\": un blocco a lunghezza fissa (fissa) non ha puntatori"},
        {"fissa with an old place", rom + table + block + "fissa = 16\nscript = \"m.txt\"\nprima = [0x100, 0x11F]\n",
         "riga 9, colonna 9", "non ha prima"},
        {"fissa with dove", rom + table + block + "fissa = 16\nscript = \"m.txt\"\ndove = [0x100, 0x11F]\n",
         "riga 9, colonna 8", "non ha dove"},
        {"no tables without fissa", rom + table + block + "script = \"m.txt\"\n", "riga 3, colonna 1",
         "manca la chiave puntatori"},
        {"unknown key lists the script's keys", rom + block + "puntatori = 0x30\nscrip = 1\n", "riga 7, colonna 1",
         "per il testo da uno script anche script, dove e fissa"},
        {"unknown key in [dialoghi] lists its keys", rom + "[dialoghi]\nfissa = 1\n", "riga 3, colonna 1",
         "(le chiavi sono testo, script e dove)"},
        {"unknown key at the top lists tabella", rom + "tabelle = 1\n[dialoghi]\n", "riga 2, colonna 1",
         "(le chiavi sono rom, tabella, [dialoghi], [[blocco]] e [patch])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string problem = ProblemOf(c.text);
        // The accepted cases mark the near side of the limits; without them, a reader that refused
        // every script would pass the rest of the list.
        if (c.where == nullptr) {
            EXPECT_EQ(problem, "(accepted)");
            continue;
        }
        EXPECT_EQ(problem.rfind("\"p.toml\", ", 0), 0u) << problem;
        EXPECT_NE(problem.find(c.where), std::string::npos) << problem;
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
}

// prima lets one block's stale table through, forza one block's guard; the
// others keep theirs.
TEST(ProjectPlan, OneBlocksOldPlaceOrForceLiftsOnlyItsGuard)
{
    Bytes bytes(0x1000, 0x20);
    // The text's old place. The table below points to these strings and is left as it is when the
    // text moves, which is the situation that prima describes.
    const TextBlock old = PutStrings(bytes, 0x10, {3, 3, 3, 3});
    PutTable(bytes, 0x200, old.starts);
    // The table has four words of 4 bytes, 0x200 to 0x20F, so this word comes right after it and
    // is no part of it.
    PutWord(bytes, 0x210, 0x4770B500);
    // Must come before the moved strings are written at 0x800, as it would wipe them out.
    std::fill(bytes.begin() + 0x800, bytes.end(), 0xFF);
    const TextBlock moved = PutStrings(bytes, 0x800, {6, 6, 6, 6});
    const TextBlock other = PutStrings(bytes, 0x100, {4, 4});
    // Two words, as many as the strings of the second block at 0x100: the size is right and only
    // the contents are not those of a table.
    PutWord(bytes, 0x300, 0x41414141); // not a table
    PutWord(bytes, 0x304, 0x41414141);
    TempDir dir;
    const std::string rom = dir.File("rom.gba");
    WriteFile(rom, bytes);
    // Plans the two blocks with one combination of prima, forza and the general guard, and gives
    // the problems, or an empty list if the plan was accepted.
    const auto plan = [&](std::optional<TTextRange> before, bool forceOther, TGuard guard) {
        TProject p;
        p.Rom = rom;
        // The block names the new place of the text while its table at 0x200 still points to the
        // old one, so the guard refuses it unless Before says where the text was.
        TProjectBlock menu{"Menu", moved.first, moved.last, {0x200}};
        menu.Before = before;
        TProjectBlock bad{"Altro", other.first, other.last, {0x300}};
        bad.Force = forceOther;
        p.Blocks = {menu, bad};
        TRomFile file;
        // Planning only reads, so one image on disk serves all the combinations and each starts
        // from the same bytes.
        file.Open(rom, TRomFile::Access::ReadOnly);
        std::vector<std::string> names;
        try {
            PlanProject(file, p, guard, names);
            return std::vector<std::string>{};
        } catch (const EBuildRefused& refused) {
            return refused.Problems;
        }
    };
    const TTextRange place{old.first, old.last};
    // Cuts each problem at its first colon, which leaves the block's name: the test is about who
    // is refused and not about the wording.
    const auto blocks = [](const std::vector<std::string>& problems) {
        std::string names;
        for (const std::string& problem : problems)
            names += problem.substr(0, problem.find(':')) + ";";
        return names;
    };
    // With no help both blocks are refused; then each remedy alone must clear its own block and
    // leave the other's refusal in place, and the two together clear both. The general force
    // clears both without either key.
    EXPECT_EQ(blocks(plan(std::nullopt, false, TGuard::Check)), "blocco \"Menu\";blocco \"Altro\";");
    EXPECT_EQ(blocks(plan(place, false, TGuard::Check)), "blocco \"Altro\";");
    EXPECT_EQ(blocks(plan(std::nullopt, true, TGuard::Check)), "blocco \"Menu\";");
    EXPECT_EQ(blocks(plan(place, true, TGuard::Check)), "");
    EXPECT_EQ(blocks(plan(std::nullopt, false, TGuard::Force)), "");
}

TEST(ProjectPlan, EveryProblemIsListedWithItsBlockAndNothingIsPlanned)
{
    const TwoBlocks image;
    TempDir dir;
    const std::string rom = dir.File("rom.gba");
    WriteFile(rom, image.bytes);
    // Block A's text stays at 0x100-0x4FF; the cases move the two tables and the start of B's
    // text, which is always 0x200 bytes long.
    const auto project = [&rom](std::int32_t aTable, std::int32_t bTable, std::int32_t bFirst) {
        TProject p;
        p.Rom = rom;
        p.Blocks = {{"A", 0x100, 0x4FF, {aTable}}, {"B", bFirst, bFirst + 0x1FF, {bTable}}};
        return p;
    };
    TProject withDialogue = project(0x2000, 0x3000, 0x1000);
    withDialogue.Dialogue = true;
    // Chosen to cut into both blocks at once: its first 16 bytes, 0x11F0 to 0x11FF, are the end of
    // B's text, and its end at 0x20FF covers the whole of A's table at 0x2000.
    withDialogue.DialogueText = TTextRange{0x11F0, 0x20FF};
    struct Case {
        const char* name;
        TProject project;
        // Only the start of each message, in the order expected; empty when the plan must be
        // accepted.
        std::vector<const char*> problems;
        bool forcible = false; // whether --force would let it through
    };
    // A table takes 0x100 bytes for 64 strings, so tables at 0x2000 and 0x2080 share
    // 0x2080-0x20FF. A place that does not look like a table may be forced, but an overlap may
    // not, even when both are found for the same block: that is why the first case with a table on
    // text is forcible and the next is not. The overlaps are looked for even after a block has
    // been refused, so that one run shows all there is to correct.
    const Case cases[] = {
        {"tables apart", project(0x2000, 0x3000, 0x1000), {}},
        {"overlapping tables",
         project(0x2000, 0x2080, 0x1000),
         {"blocco \"A\": i suoi puntatori (0x2000-0x20FF) si sovrappongono a quelli del blocco \"B\" (0x2080-0x217F)"}},
        // B's text starts inside A's table (both still judged free space or table).
        {"a table inside another block's text",
         project(0x2000, 0x3000, 0x2080),
         {"blocco \"A\": i suoi puntatori (0x2000-0x20FF) cadono nel testo del blocco \"B\" (0x2080-0x227F)"}},
        {"a table that is text, and one that overlaps nothing",
         project(0x0, 0x3000, 0x1000),
         {"blocco \"A\": a 0x0 non c'è una tabella dei puntatori"},
         true},
        // The refused table's words are known all the same: they overlap B's.
        {"a table that is text and overlaps another",
         project(0x1F80, 0x2000, 0x1000),
         {"blocco \"A\": a 0x1F80 non c'è una tabella dei puntatori",
          "blocco \"A\": i suoi puntatori (0x1F80-0x207F) si sovrappongono a quelli del blocco \"B\" (0x2000-0x20FF)"}},
        // The dialogue's text is where it is said to be even when its own
        // plan fails (this image is too short for its slots).
        {"the dialogue's text under a table and a block's text",
         withDialogue,
         {"Dialoghi: ", "blocco \"A\": i suoi puntatori (0x2000-0x20FF) cadono nel testo dei dialoghi (0x11F0-0x20FF)",
          "blocco \"B\": il suo testo (0x1000-0x11FF) si sovrappone al testo dei dialoghi (0x11F0-0x20FF)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TRomFile file;
        file.Open(rom, TRomFile::Access::ReadOnly);
        std::vector<std::string> names;
        try {
            // Getting past this call means the plan was accepted, which is right only for a case
            // that lists no problems; the check below fails for the others.
            const TChange change = PlanProject(file, c.project, TGuard::Check, names);
            EXPECT_TRUE(c.problems.empty());
            EXPECT_EQ(names, (std::vector<std::string>{"A", "B"}));
            ASSERT_EQ(change.Plans.size(), 2u);
            // One string end for each 16 bytes of A's 0x400, counted from the image.
            EXPECT_EQ(change.Plans[0].Terminators, 64);
        } catch (const EBuildRefused& refused) {
            // Stops here if the counts differ, since the loop below uses one index for both lists.
            // It also catches a case that should have been accepted, whose list is empty.
            ASSERT_EQ(refused.Problems.size(), c.problems.size()) << refused.what();
            for (std::size_t i = 0; i < c.problems.size(); ++i)
                EXPECT_EQ(refused.Problems[i].rfind(c.problems[i], 0), 0u) << refused.Problems[i];
            EXPECT_EQ(refused.Forcible, c.forcible);
        }
    }
}

// The patch reads both images whole after the build: a clean image that a
// cut run left part-written, or one larger than a patch holds, stops the
// build before it writes, beside every other problem.
TEST(ProjectPlan, WhatWouldStopThePatchStopsTheBuild)
{
    const TwoBlocks image;
    TempDir dir;
    const std::string rom = dir.File("rom.gba");
    const std::string clean = dir.File("pulita.gba");
    WriteFile(rom, image.bytes);
    TProject project;
    project.Rom = rom;
    // The table at 0x0 falls on text on purpose: the build has a problem of its own, and the
    // patch's has to be listed after it instead of being hidden by it.
    project.Blocks = {{"A", 0x100, 0x4FF, {0x0}}};
    project.PatchClean = clean;
    project.PatchFile = dir.File("p.bps");
    // Opens the ROM and plans again on each call, so the clean image can be changed between two
    // calls and is judged as it is then.
    const auto problems = [&] {
        TRomFile file;
        file.Open(rom, TRomFile::Access::ReadOnly);
        std::vector<std::string> names;
        try {
            PlanProject(file, project, TGuard::Check, names);
        } catch (const EBuildRefused& refused) {
            // The misplaced table alone could be forced, as the test above shows; a clean image
            // that cannot be read for the patch makes the whole refusal one that force does not
            // lift.
            EXPECT_FALSE(refused.Forcible);
            return refused.Problems;
        }
        return std::vector<std::string>{};
    };

    // The clean image starts as a sound copy of the ROM, so what the cut run does to it next is
    // the only thing wrong.
    WriteFile(clean, image.bytes);
    // A rebuild of block A's table at 0x2000 that writes only the first 10 of its 64 words and
    // then stops, leaving the file part-written with its run still pending.
    CutRun(
        clean, [](TRomFile& file) { return PlanRange(file, 0x100, 0x4FF, 0x2000, TDetail::Summary); },
        [](std::size_t word) { return word < 10; });
    std::vector<std::string> found = problems();
    // Exactly two: the block's problem and the patch's, in that order. It has to be an ASSERT
    // because both are then read by index.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].rfind("blocco \"A\": a 0x0 non c'è una tabella", 0), 0u) << found[0];
    // Compared whole, so the message must name the clean image, which is the interrupted file, and
    // not the ROM being built.
    EXPECT_EQ(found[1], "[patch]: \"" + clean + "\": " + msg::kInterruptedRunPendingRead);

    // Emptied first and then stretched, which gives the size without preparing 64 MiB of contents:
    // 64 << 20 is 67108864, and the one byte more is what takes it over the limit and gives the
    // 67108865 in the message.
    WriteFile(clean, {});
    std::filesystem::resize_file(NativePath(clean), (64u << 20) + 1);
    found = problems();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[1],
              "[patch]: \"" + clean + "\" è troppo grande per una patch (67108865 byte; il massimo è 64 MiB)");
}

} // namespace
