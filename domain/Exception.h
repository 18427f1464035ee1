// The exceptions of the core. Everything the core throws derives from
// Exception; front ends catch it at their click handler or main.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace korvath {

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    std::string Message() const { return what(); }
};

// A text that is not a valid number.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// Anything that stops a ROM operation: file access, a refused image, a
// pointer that cannot be written.
class ERomError : public Exception {
public:
    using Exception::Exception;
};

// The image does not look like the game's ROM: its pointer table does not
// hold ROM pointers where the slot table expects them.
// Refused unless the user insists (--force): Hint says when to.
class EWrongImage : public ERomError {
public:
    EWrongImage(const std::string& message, std::string hint) : ERomError(message), Hint(std::move(hint)) {}
    std::string Hint;
};

// A change refused before a byte of it was written, for every problem found
// (each said on a line of its own). Forcible: --force would let it through.
class ERefused : public ERomError {
public:
    ERefused(const std::string& message, std::vector<std::string> problems, bool forcible)
        : ERomError(message), Problems(std::move(problems)), Forcible(forcible)
    {
    }
    std::vector<std::string> Problems;
    bool Forcible = false;
};

// A write, a flush or the end of the journal failed after bytes had reached
// the file, and the old bytes were put back: the file holds what it held.
class ERolledBack : public ERomError {
public:
    using ERomError::ERomError;
};

// A write failed and putting the old bytes back failed too: the file may be
// damaged. The journal, when there is one, keeps the old bytes for the next run.
class ERestoreFailed : public ERomError {
public:
    using ERomError::ERomError;
};

} // namespace korvath
