// Italian words for the errors the system reports, shared by the file layers
// of each system: errno values on POSIX, GetLastError() values on Windows.
#pragma once

#include <string>

namespace korvath::os {

// Our own words for the usual error numbers; the system's text only for the
// rare others.
std::string SystemReason(int error);

// The system's code for a name that a file already has (EEXIST; on Windows
// ERROR_FILE_EXISTS).
extern const int kNameTaken;

// Throws ERomError("<what>: <reason>").
[[noreturn]] void FailWith(const std::string& what, int error);

} // namespace korvath::os
