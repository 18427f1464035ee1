/*
 * Turns the English description of a TOML syntax error into an Italian sentence by recognising its
 * wording. TomlProblem splits off the scope that follows "Error while parsing " and hands the rest
 * to Reason, which first tries the "expected X, saw Y" form through Expected and then a list of
 * known phrases. Expected looks X up in a table and words Y through Seen. The matching is by
 * exact, case-sensitive text, so wording that changes in the parser falls back to a vaguer
 * sentence instead of failing. Nothing is kept between calls: the tables are constants, and the
 * views point into the caller's description.
 */
#include "TomlWords.h"

#include <array>
#include <utility>

namespace korvath {

namespace {

using namespace std::string_view_literals;

// A text shorter than start is simply unequal: substr cuts its length to what is there, and
// position 0 is valid even for an empty text.
bool StartsWith(std::string_view text, std::string_view start)
{
    return text.substr(0, start.size()) == start;
}

// Where the parser was: its scope, as it names it, in Italian.
constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kScopes{{
    {"comment", "in un commento"},
    {"string", "in un testo tra virgolette"},
    {"unicode scalar sequence", "in una sequenza \\u o \\U"},
    {"literal string", "in un testo tra apici"},
    {"boolean", "in un valore true o false"},
    {"floating-point", "in un numero con la virgola"},
    {"hexadecimal floating-point", "in un numero"},
    {"binary integer", "in un numero binario"},
    {"octal integer", "in un numero ottale"},
    {"decimal integer", "in un numero"},
    {"hexadecimal integer", "in un numero esadecimale"},
    {"date", "in una data"},
    {"time", "in un'ora"},
    {"date-time", "in una data con l'ora"},
    {"date-time offset", "nel fuso orario di una data"},
    {"value", "in un valore"},
    {"key", "in una chiave"},
    {"table header", "nel nome di una tabella tra [ ]"},
    {"key-value pair", "in una riga chiave = valore"},
}};

// What the parser expected, in Italian.
constexpr std::array<std::pair<std::string_view, std::string_view>, 39> kExpected{{
    {"space or tab", "uno spazio o una tabulazione"},
    {"'\\n' after '\\r'", "un a capo (\\n) dopo il ritorno a capo (\\r)"},
    {"hex digit", "una cifra esadecimale"},
    {"value-terminator",
     "la fine del valore (uno spazio, una virgola, una parentesi, un commento o la fine della riga)"},
    {"decimal digit", "una cifra"},
    {"exponent decimal digit or sign", "una cifra o un segno dell'esponente"},
    {"decimal digit or exponent", "una cifra o l'esponente"},
    {"decimal digit or '.'", "una cifra o un punto"},
    {"exponent digit", "una cifra dell'esponente"},
    {"exponent digit or sign", "una cifra o un segno dell'esponente"},
    {"hexadecimal digit or exponent", "una cifra esadecimale o l'esponente"},
    {"hexadecimal digit", "una cifra esadecimale"},
    {"hexadecimal digit or '.'", "una cifra esadecimale o un punto"},
    {"expected digit or sign", "una cifra o un segno"},
    {"digit", "una cifra"},
    {"4-digit year", "un anno di 4 cifre"},
    {"2-digit month", "un mese di 2 cifre"},
    {"2-digit day", "un giorno di 2 cifre"},
    {"2-digit hour", "un'ora di 2 cifre"},
    {"2-digit minute", "un numero di minuti di 2 cifre"},
    {"2-digit second", "un numero di secondi di 2 cifre"},
    {"month between 1 and 12 (inclusive)", "un mese da 1 a 12"},
    {"hour between 0 to 59 (inclusive)", "un'ora da 0 a 23"},
    {"hour between 0 and 23 (inclusive)", "un'ora da 0 a 23"},
    {"minute between 0 and 59 (inclusive)", "un numero di minuti da 0 a 59"},
    {"second between 0 and 59 (inclusive)", "un numero di secondi da 0 a 59"},
    {"fractional digits", "una cifra dopo il punto"},
    {"space, 'T' or 't'", "uno spazio, 'T' o 't'"},
    {"bare key starting character or string delimiter",
     "una chiave (lettere senza accento, cifre, - e _) o una virgoletta che la apre"},
    {"a comment or whitespace", "un commento o la fine della riga"},
    {"value", "un valore"},
    {"keys, tables, whitespace or comments", "una chiave, una tabella o un commento"},
    {"value or closing ']'", "un valore o la ] che chiude l'elenco"},
    {"comma or closing ']'", "una virgola o la ] che chiude l'elenco"},
    {"key-value pair or closing '}'", "una coppia chiave = valore o la } che chiude la tabella"},
    {"comma or closing '}'", "una virgola o la } che chiude la tabella"},
    {"key-value pair", "una coppia chiave = valore"},
    {"key or closing '}'", "una chiave o la } che chiude la tabella"},
    {"'x' or 'X'", "'x' o 'X'"},
}};

// What a node of the parser's tree is, by the type's name it gives.
std::string_view NodeType(std::string_view type)
{
    constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kTypes{{
        {"table", "una tabella"},
        {"array", "un elenco"},
        {"string", "un testo"},
        {"integer", "un numero"},
        {"floating-point", "un numero con la virgola"},
        {"boolean", "un valore true o false"},
        {"date-time", "una data con l'ora"},
        {"date", "una data"},
        {"time", "un'ora"},
    }};
    // The whole name has to match, so "date" is not taken for "date-time" and the order of the
    // rows does not matter. A type not in the table still gives a noun that fits the sentences
    // built in Reason.
    for (const auto& [name, words] : kTypes)
        if (type == name)
            return words;
    return "un valore";
}

// What the parser saw where it expected something else.
std::string Seen(std::string_view seen)
{
    // The empty pair of quotes has to be caught here: further down it would count as a quoted
    // character with nothing inside and come back unchanged.
    if (seen == "EOF" || seen == "''")
        return "la fine del file";
    if (seen == "comma")
        return "una virgola";
    if (StartsWith(seen, "closing '}'"))
        return "la } subito dopo una virgola";
    // Two characters at least, or a lone quote would pass as both the opening and the closing one
    // and the length below would wrap around.
    if (seen.size() >= 2 && seen.front() == '\'' && seen.back() == '\'') {
        const std::string_view character = seen.substr(1, seen.size() - 2);
        // The names compared here are a backslash and a letter, two characters, not the control
        // character itself: the four characters '\n' with their quotes leave \n after the cut.
        if (character == "\\n")
            return "la fine della riga";
        if (character == "\\t")
            return "una tabulazione";
        if (character == "\\r")
            return "un ritorno a capo (\\r)";
        if (character == " ")
            return "uno spazio";
    }
    // Anything else is shown as the parser wrote it, quotes included, so 'g' stays 'g' in the
    // Italian sentence.
    return std::string(seen);
}

// The text between the first two single quotes of text, with them; empty
// when there is none.
std::string_view Quoted(std::string_view text)
{
    const std::size_t open = text.find('\'');
    if (open == std::string_view::npos)
        return {};
    // The search runs from the end, so the result reaches from the first quote to the last one: a
    // name with quotes inside it stays whole, and "'x' or 'X'" comes back entire. With a single
    // quote in the text, close equals open and the result is empty.
    const std::size_t close = text.rfind('\'');
    return close > open ? text.substr(open, close - open + 1) : std::string_view{};
}

// The first number in text, as it is written there.
std::string_view Number(std::string_view text)
{
    const std::size_t first = text.find_first_of("0123456789");
    if (first == std::string_view::npos)
        return {};
    // Only the first run of digits counts: "limit of 63 digits" gives 63. When the digits reach
    // the end of the text there is no end position, and the rest is taken.
    const std::size_t end = text.find_first_not_of("0123456789", first);
    return text.substr(first, end == std::string_view::npos ? std::string_view::npos : end - first);
}

// "expected X, saw Y" in Italian, or empty when X is not known.
std::string Expected(std::string_view reason)
{
    // An empty result means that the reason does not have this form, and Reason relies on that to
    // go on to its own tests. An X missing from the table still gives a sentence.
    const std::size_t saw = reason.find(", saw ");
    if (!StartsWith(reason, "expected ") || saw == std::string_view::npos)
        return {};
    // 9 is the length of "expected " and 6 that of ", saw ". Since the prefix holds no comma, saw
    // is at least 9 and the subtraction cannot wrap. "expected hex digit, saw 'g'" gives "hex
    // digit" and "'g'", and in the end "ci vuole una cifra esadecimale, non 'g'".
    const std::string_view expected = reason.substr(9, saw - 9);
    const std::string seen = Seen(reason.substr(saw + 6));
    std::string words;
    for (const auto& [name, italian] : kExpected)
        if (expected == name)
            words = italian;
    // The last day varies, so this one cannot be a row of the table. Skipping 14 characters passes
    // the "1", and Number then finds the upper limit: "day between 1 and 30 (inclusive)" leaves
    // "and 30 (inclusive)", hence 30.
    if (StartsWith(expected, "day between 1 and "))
        words = "un giorno da 1 a " + std::string(Number(expected.substr(14)));
    else if (words.empty() && Quoted(expected) == expected && !expected.empty())
        words = expected; // a character or word of its own: '=', ']', 'true'
    // With no Italian for what was expected, the sentence speaks only of what was found, so that
    // no English phrase slips into it.
    if (words.empty())
        return "c'è " + seen + " dove non va";
    return "ci vuole " + words + ", non " + seen;
}

// The reasons that are not "expected X, saw Y", each by how it begins.
std::string Reason(std::string_view reason, bool& backslash)
{
    // The first test that matches decides the answer, so a narrower phrase has to stay above a
    // wider one. Tests made with find accept their phrase anywhere in the reason, the others only
    // at its start.
    if (std::string expected = Expected(reason); !expected.empty())
        return expected;
    // Both are empty when the reason has no quoted part or no digits; the sentences below put them
    // in as they are. quoted keeps its quotes.
    const std::string quoted(Quoted(reason));
    const std::string number(Number(reason));
    if (StartsWith(reason, "encountered end-of-file"))
        return "il file finisce troppo presto";
    if (reason.find("control characters other than TAB") != std::string_view::npos)
        return "un carattere di controllo (solo la tabulazione vi è ammessa)";
    if (reason.find("surrogates") != std::string_view::npos)
        return "i caratteri da U+D800 a U+DFFF (surrogati) non sono ammessi";
    if (StartsWith(reason, "vertical tabs"))
        return "la tabulazione verticale e il salto pagina non valgono come a capo";
    if (StartsWith(reason, "line-ending backslashes")) {
        // backslash is only ever raised here, never cleared, so a value the caller has already set
        // from the scope survives.
        backslash = true;
        return "una barra rovesciata per andare a capo dev'essere l'ultima cosa della riga";
    }
    if (StartsWith(reason, "escape sequence") || StartsWith(reason, "unknown escape sequence")) {
        backslash = true;
        return "la sequenza " + quoted + " non esiste";
    }
    if (StartsWith(reason, "values greater than U+10FFFF"))
        return "nessun carattere va oltre U+10FFFF";
    if (StartsWith(reason, "underscores may only follow digits"))
        return "un trattino basso (_) va solo dopo una cifra";
    if (StartsWith(reason, "underscores must be followed by digits"))
        return "dopo un trattino basso (_) ci vuole una cifra";
    if (StartsWith(reason, "exceeds length limit of") || StartsWith(reason, "fragment exceeeds") ||
        StartsWith(reason, "numeric value too long"))
        return "il numero ha più di " + number + " cifre";
    if (StartsWith(reason, "leading zeroes are prohibited"))
        return "un numero non comincia con 0 (un offset si scrive con 0x, per esempio 0x1A0000)";
    if (reason.find("is not representable in 64 bits") != std::string_view::npos)
        return quoted + " è troppo grande (oltre 64 bit)";
    if (reason.find("could not be interpreted as a value") != std::string_view::npos ||
        StartsWith(reason, "an unspecified error occurred while trying to interpret"))
        return quoted + " non è un valore";
    if (StartsWith(reason, "missing exponent"))
        return "manca l'esponente del numero";
    if (StartsWith(reason, "hexadecimal floating-point"))
        return "un numero esadecimale non ha la virgola";
    if (StartsWith(reason, "fractional component exceeds"))
        return "più di " + number + " cifre dopo il punto";
    if (StartsWith(reason, "exceeded maximum nested value depth"))
        return "più di " + number + " valori uno dentro l'altro";
    if (StartsWith(reason, "unexpected control character"))
        return "un carattere di controllo dove va un valore";
    if (StartsWith(reason, "values may not begin with underscores"))
        return "un valore non comincia con un trattino basso (_)";
    if (StartsWith(reason, "could not determine value type"))
        return "valore non riconosciuto: un testo va tra virgolette, un offset si scrive come 0x1A0000";
    if (StartsWith(reason, "multi-line strings are prohibited"))
        return "una chiave non può essere un testo su più righe";
    if (StartsWith(reason, "[[array-of-table]] brackets"))
        return "le parentesi di [[ ]] vanno scritte attaccate, come in [[blocco]]";
    if (StartsWith(reason, "tables with blank bare keys"))
        return "il nome della tabella è vuoto";
    if (StartsWith(reason, "cannot insert"))
        return quoted + " è una tabella scritta tra { }: non le si aggiungono altre chiavi";
    // This has to come before the general "cannot redefine existing " test, which would match too.
    // The closing quote at the very end tells it from the forms that go on with " as ...". The
    // quotes are cut off because the name goes between brackets: 'a.b' becomes [a.b].
    if (StartsWith(reason, "cannot redefine existing table '") && reason.ends_with("'"))
        return "la tabella [" + quoted.substr(1, quoted.size() - 2) + "] è già scritta più sopra";
    if (StartsWith(reason, "cannot redefine existing ")) {
        // 25 is the length of "cannot redefine existing ", so rest begins with the type's name,
        // which runs to the next space. "cannot redefine existing integer 'a' as table" gives
        // "integer", then "un numero", and the answer "'a' è già un numero: non può essere una
        // tabella".
        const std::string_view rest = reason.substr(25);
        const std::string type(NodeType(rest.substr(0, rest.find(' '))));
        if (reason.ends_with(" as dotted key-value pair"))
            return "la chiave con i punti ridefinisce una chiave già scritta più sopra (" + type + ")";
        if (reason.ends_with(" as table"))
            return quoted + " è già " + type + ": non può essere una tabella";
        if (reason.ends_with(" as array-of-tables"))
            return quoted + " è già " + type + ": non può essere un elenco di tabelle [[ ]]";
        return "la chiave " + quoted + " è già scritta più sopra (" + type + ")";
    }
    if (reason.find("utf-8") != std::string_view::npos)
        return "il testo non è UTF-8 valido: il progetto va salvato in UTF-8";
    // Empty tells TomlProblem that the reason is unknown, and it then leaves the explanation out.
    return {};
}

} // namespace

TTomlProblem TomlProblem(std::string_view description)
{
    TTomlProblem problem;
    std::string scope;
    std::string_view reason = description;
    if (StartsWith(reason, "Error while parsing ")) {
        // 20 is the length of "Error while parsing ". A description without that prefix skips this
        // block and is treated as a reason with no scope.
        reason.remove_prefix(20);
        const std::size_t colon = reason.find(": ");
        // Without a colon, name takes all the remaining text and the reason becomes empty, so at
        // most the scope is reported.
        const std::string_view name = reason.substr(0, colon);
        for (const auto& [scopeName, words] : kScopes)
            if (name == scopeName)
                scope = words;
        // An error in this scope concerns a backslash whatever its reason says. It is set before
        // Reason runs, which can add the flag for other scopes.
        problem.Backslash = name == "unicode scalar sequence";
        // These two scopes are not rows of kScopes. A name known to neither leaves scope empty,
        // and the message then says nothing of the place.
        if (name == "array")
            scope = "in un elenco [ ]";
        else if (name == "inline table")
            scope = "in una tabella { }";
        reason = colon == std::string_view::npos ? std::string_view{} : reason.substr(colon + 2);
    }
    // Reason compares from the first character, so a leading space would make its prefix tests
    // fail.
    while (StartsWith(reason, " "))
        reason.remove_prefix(1);
    const std::string words = Reason(reason, problem.Backslash);
    // The message grows only by the parts that were understood; with neither scope nor reason
    // known, this bare sentence is the whole text.
    problem.Text = "errore di sintassi TOML";
    if (!scope.empty())
        problem.Text += " " + scope;
    if (!words.empty())
        problem.Text += ": " + words;
    return problem;
}

} // namespace korvath
