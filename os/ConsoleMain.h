// The entry of a console program. The system's own entry (main in
// ConsoleMain_posix.cpp, wmain in ConsoleMain_win.cpp, each built into the
// program itself) calls ConsoleMain, which the program defines, with its
// arguments in UTF-8 and its standard output and error as streams that take
// UTF-8 text: on a Windows console it is shown as UTF-16, whatever the
// console's code page, and a failed write sets the stream's error state.
#pragma once

#include <exception>
#include <ostream>

namespace korvath::os {

// Defined by the program: its run. Returns the exit code.
int ConsoleMain(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

// Defined by the program: what it says when its arguments cannot be read
// as UTF-8 (on Windows: not valid UTF-16), and its exit code then.
int ConsoleArgumentsUnreadable(const std::exception& error, std::ostream& err);

} // namespace korvath::os
