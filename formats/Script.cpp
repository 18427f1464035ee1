#include "Script.h"

#include <algorithm>

namespace korvath {

std::pair<int, int> ScriptPlace(const TScriptEntry& entry, int line, int column)
{
    const bool escaped = std::find(entry.Escaped.begin(), entry.Escaped.end(), line - 1) != entry.Escaped.end();
    return {entry.TextLine + line - 1, column + (escaped ? 1 : 0)};
}

} // namespace korvath
