// Feeds random tables and random bytes to the character table: a table is
// read or refused with a line and a column, never anything else; a table that
// is read gives back every byte string through its text exactly, whole and
// split into a body and an end; and any text is encoded without a crash.
//
// The input's first byte chooses how its table is made: as the text that
// follows it (up to a zero byte), or built from those bytes into entries whose
// keys share bytes and whose texts share letters, escapes and their parts, so
// that most tables are read and the decoder meets its hard cases.
#include "CharTable.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

using namespace korvath;

namespace {

// Entries from the fuzzer's bytes: a kind, a key of one to three bytes from a
// few values, a text of one to four pieces.
std::string BuiltTable(std::span<const std::uint8_t> data)
{
    static const char* const kPieces[] = {"A", "B", "AB", "<",        "$",  "<$",  "4", "1", ">", "41>", "<$41>",
                                          " ", "è", "e",  "\xCC\x81", "\t", "Ryu", "R", "y", "u", "=",   "#"};
    static const char kDigits[] = "0123456789ABCDEF";
    static const std::uint8_t kKeyBytes[] = {0x00, 0x01, 0x41, 0x42, 0xF0, 0xFE, 0xFF, 0x3C};
    std::string table;
    std::size_t i = 0;
    const auto next = [&] { return i < data.size() ? data[i++] : std::uint8_t{0}; };
    while (i < data.size()) {
        const std::uint8_t kind = next();
        std::string line = kind % 8 == 0 ? "/" : kind % 8 == 1 ? "*" : "";
        const int keySize = 1 + next() % 3;
        for (int k = 0; k < keySize; ++k) {
            const std::uint8_t byte = kKeyBytes[next() % sizeof kKeyBytes];
            line += kDigits[byte >> 4];
            line += kDigits[byte & 15];
        }
        if (kind % 8 != 1 && (kind % 8 != 0 || kind & 8)) {
            line += '=';
            const int pieces = 1 + next() % 4;
            for (int p = 0; p < pieces; ++p)
                line += kPieces[next() % (sizeof kPieces / sizeof kPieces[0])];
        }
        table += line + (kind & 16 ? "\r\n" : "\n");
    }
    return table;
}

void Check(bool holds)
{
    if (!holds)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const bool built = data[0] & 1;
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    const std::size_t zero =
        static_cast<std::size_t>(std::find(rest.begin(), rest.end(), std::uint8_t{0}) - rest.begin());
    const std::span<const std::uint8_t> tablePart = rest.subspan(0, zero);
    const std::span<const std::uint8_t> bytes = zero < rest.size() ? rest.subspan(zero + 1) : rest.subspan(rest.size());
    const std::string text =
        built ? BuiltTable(tablePart) : std::string(reinterpret_cast<const char*>(tablePart.data()), tablePart.size());
    TCharTable table;
    try {
        table = TCharTable::Parse(text);
    } catch (const ETableError& error) {
        const std::string message = error.what();
        const std::string where =
            "riga " + std::to_string(error.Line) + ", colonna " + std::to_string(error.Column) + ": ";
        Check(error.Line >= 1 && error.Column >= 1 && message.rfind(where, 0) == 0);
        return 0;
    }

    const std::string decoded = table.Decode(bytes);
    const TEncoded back = table.Encode(decoded);
    Check(back.Uncovered.empty());
    Check(back.Bytes.size() == bytes.size() && std::equal(bytes.begin(), bytes.end(), back.Bytes.begin()));

    const std::size_t cut = bytes.empty() ? 0 : bytes[0] % (bytes.size() + 1);
    const TDecodedString split = table.DecodeString(bytes.subspan(0, cut), bytes.subspan(cut));
    const auto same = [](const std::vector<std::uint8_t>& got, std::span<const std::uint8_t> want) {
        return got.size() == want.size() && std::equal(want.begin(), want.end(), got.begin());
    };
    Check(same(table.Encode(split.Body + split.End).Bytes, bytes));
    Check(same(table.Encode(split.Body).Bytes, bytes.subspan(0, cut)));
    Check(same(table.Encode(split.End).Bytes, bytes.subspan(cut)));

    // The same bytes as text: whatever it holds, every character is either
    // encoded or listed, at a place inside the text.
    const std::string asText(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const TEncoded encoded = table.Encode(asText);
    for (const TUncovered& uncovered : encoded.Uncovered)
        Check(uncovered.Line >= 1 && uncovered.Column >= 1 && !uncovered.Character.empty() &&
              uncovered.Message().rfind("riga ", 0) == 0);
    return 0;
}
