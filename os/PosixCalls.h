// Inside the POSIX file layer only (and its own tests): the system calls
// whose failure the code handles between two others of one primitive, where
// no layer over the file system can reach, and that a test cannot bring about
// on a working system. Each is made through its pointer here, which a test
// of the POSIX layer may point at a stand-in that fails (and then put back).
#pragma once

namespace korvath::os {

struct TPosixCalls {
    int (*GetStatusFlags)(int fd);            // fcntl(fd, F_GETFL)
    int (*SetStatusFlags)(int fd, int flags); // fcntl(fd, F_SETFL, flags)
    int (*ChangeMode)(int fd, unsigned mode); // fchmod(fd, mode)
};
TPosixCalls& PosixCalls();

} // namespace korvath::os
