// The errors the system reports (errno values on POSIX, GetLastError() values
// on Windows), how the file layer reports them, and their Italian words.
#pragma once

#include <string>

namespace korvath::os {

// Our own words for the usual error numbers; the system's text only for the
// rare others.
std::string SystemReason(int error);

// The system's code for a name that a file already has (EEXIST; on Windows
// ERROR_FILE_EXISTS).
extern const int kNameTaken;

// The failures that the file layer finds by itself, for which the system has
// no code of its own; below zero, where no system's codes are.
inline constexpr int kIsFolder = -101;       // a folder where a file was asked for
inline constexpr int kNotRegularFile = -102; // a FIFO, a device, a socket
inline constexpr int kReadOnlyFile = -103;   // a read-only file asked for writing
inline constexpr int kInvalidName = -104;    // a name the system cannot be given (Windows: not UTF-8)
inline constexpr int kReplaced = -105;       // another file now has the name of the one held open
inline constexpr int kGone = -106;           // the name of the file held open is gone

// How a call of the file layer (FileSystem.h) failed: a system error code or
// one of the codes above, and no words, which the callers above add. Folder
// is set when a call failed after its own part, while putting the names of
// the file's folder on disk (MoveOver).
class ESystemError {
public:
    explicit ESystemError(int code, bool folder = false) : code_(code), folder_(folder) {}
    int Code() const { return code_; }
    bool Folder() const { return folder_; }

private:
    int code_;
    bool folder_;
};

// Throws ERomError("<what>: <reason>"), the reason in words for the code.
[[noreturn]] void FailWith(const std::string& what, int error);

} // namespace korvath::os
