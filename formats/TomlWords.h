// The TOML parser's refusals in Italian: the project file's syntax errors are
// said in the words of the rest of Korvath, never in the library's English.
#pragma once

#include <string>
#include <string_view>

namespace korvath {

struct TTomlProblem {
    std::string Text;       // what is wrong, in Italian, without the place
    bool Backslash = false; // about a backslash between double quotes
};

// What the parser's description of a syntax error means, in Italian. A
// description it does not know is said only as a syntax error.
TTomlProblem TomlProblem(std::string_view description);

} // namespace korvath
