// The command line front end, callable in-process so that tests can drive it.
#pragma once

#include <iosfwd>

namespace korvath::cli {

enum ExitCode : int {
    kSuccess = 0,
    kCheckFoundChanges = 1,
    kNothingFound = 1, // find: no candidate table
    kUsageError = 2,
    kOperationFailed = 3,
    kFileMayBeDamaged = 4,
    kReportFailed = 5,
    kFailedAfterRecovery = 6,
    kNotThePatchSource = 7,     // patch applica/verifica: not the image the patch was made from
    kAlreadyPatched = 8,        // patch applica/verifica: the image is already the patch's result
    kPatchFailedAfterWrite = 9, // build: the ROM was written, then its [patch] could not be made
};

int Run(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

} // namespace korvath::cli
