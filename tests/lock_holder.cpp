// Holds a file the way another program would, for tests that run programs
// of both systems on one file: prints "held" once it holds it, and lets go
// when its standard input ends.
//   lock_holder fcntl FILE    a whole-file POSIX record lock (POSIX)
//   lock_holder korvath FILE  the file opened as a Korvath run opens it
//   lock_holder journal FILE  prints where the journal of FILE goes
#include "Journal.h"
#include "RomFile.h"

#include <cstdio>
#include <exception>
#include <string>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

void HoldUntilInputEnds()
{
    std::printf("held\n");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "uso: lock_holder fcntl|korvath|journal FILE\n");
        return 2;
    }
    const std::string mode = argv[1];
    const std::string file = argv[2];
    try {
        if (mode == "korvath") {
            korvath::TRomFile rom;
            rom.Open(file);
            HoldUntilInputEnds();
            rom.Close();
            return 0;
        }
        if (mode == "journal") {
            korvath::TRomFile rom;
            rom.Open(file, korvath::TRomFile::Access::ReadOnly);
            std::printf("%s\n", korvath::JournalPath(rom.Identity()).c_str());
            return 0;
        }
#ifndef _WIN32
        if (mode == "fcntl") {
            const int fd = ::open(file.c_str(), O_RDWR);
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            if (fd < 0 || ::fcntl(fd, F_SETLK, &lock) != 0) {
                std::perror(file.c_str());
                return 1;
            }
            HoldUntilInputEnds();
            ::close(fd);
            return 0;
        }
#endif
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    std::fprintf(stderr, "modo sconosciuto: %s\n", mode.c_str());
    return 2;
}
