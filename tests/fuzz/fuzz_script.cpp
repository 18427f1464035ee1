// Feeds random text to the script reader: a script is read or refused with a
// line and a column, never anything else; a script that is read is written
// and read again to the same script; and every line of every entry's text
// is placed on a line of the file that holds it, after its head.
#include "Script.h"

#include <algorithm>
#include <cstdlib>
#include <string>

using namespace korvath;

namespace {

void Check(bool holds)
{
    if (!holds)
        std::abort();
}

bool Same(const TScript& a, const TScript& b)
{
    if (a.Kind != b.Kind || a.First != b.First || a.Last != b.Last || a.Tables != b.Tables || a.Fixed != b.Fixed ||
        a.TableName != b.TableName || a.Entries.size() != b.Entries.size())
        return false;
    for (std::size_t i = 0; i < a.Entries.size(); ++i)
        if (a.Entries[i].Number != b.Entries[i].Number || a.Entries[i].Offset != b.Entries[i].Offset ||
            a.Entries[i].Text != b.Entries[i].Text)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    TScript script;
    try {
        script = ParseScript(text);
    } catch (const EScriptError& error) {
        const std::string message = error.what();
        const std::string where =
            "riga " + std::to_string(error.Line) + ", colonna " + std::to_string(error.Column) + ": ";
        Check(error.Line >= 1 && error.Column >= 1 && message.rfind(where, 0) == 0);
        return 0;
    }
    Check(!script.Entries.empty());
    const int lines = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
    for (const TScriptEntry& entry : script.Entries) {
        Check(entry.HeadLine >= 2 && entry.HeadLine <= lines);
        const int textLines = static_cast<int>(std::count(entry.Text.begin(), entry.Text.end(), '\n')) + 1;
        for (int line = 1; line <= textLines; ++line) {
            const auto [fileLine, column] = ScriptPlace(entry, line, 1);
            Check(fileLine > entry.HeadLine && fileLine <= lines + 1 && column >= 1 && column <= 2);
        }
    }

    const std::string written = WriteScript(script);
    TScript again;
    try {
        again = ParseScript(written);
    } catch (const EScriptError&) {
        Check(false);
    }
    Check(Same(again, script));
    Check(WriteScript(again) == written);
    return 0;
}
