// The three offset fields of the range rebuild: "0x" followed by hex digits.
#pragma once

#include <cstdint>
#include <string>

namespace korvath {

// A field is accepted when it starts with "0x" (lower-case x) and has more
// than those two characters.
bool OffsetFieldAccepted(const std::string& text);

// Converts an accepted field: "0x" and one or more hex digits, at most 32
// bits; a value with the top bit set becomes negative. Anything else throws
// EConvertError("'<text>' is not a valid integer value").
std::int32_t StrToInt(const std::string& text);

} // namespace korvath

#include <array>
#include <functional>
#include <optional>

namespace korvath {

// The three fields of the range rebuild, by the names their messages use.
inline constexpr std::array<const char*, 3> kOffsetFieldNames = {"Inizio Testo", "Fine Testo", "Dove Puntare"};

// "Manca il prefisso '0x' (o è digitato male)\ndalla casella '<name>'"
std::string MissingPrefixMessage(const std::string& fieldName);

// Checks and converts the start, end and pointer fields in that order. A
// field that is not accepted is reported through warn and the checks go on;
// if any was not accepted, warn also gets "Nessuna Operazione Eseguita" and
// the result is empty. A field that is accepted but does not convert throws
// EConvertError at once, before the next field is looked at.
std::optional<std::array<std::int32_t, 3>> ParseOffsetFields(const std::array<std::string, 3>& texts,
                                                             const std::function<void(const std::string&)>& warn);

} // namespace korvath
