// What tests need from the operating system beyond files: holding a file the
// way another program would, and running a program. One form per system.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvath::test {

// Opens the file as another program that keeps it for itself would: an
// exclusive lock on POSIX, no sharing on Windows. Held() says whether that
// worked; the destructor lets go.
class HeldFile {
public:
    explicit HeldFile(const std::string& path);
    ~HeldFile();
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    bool Held() const { return handle_ != -1; }

private:
    std::intptr_t handle_ = -1;
};

// Whether another program could open the file now to read it, sharing it
// with other readers.
bool OthersCanRead(const std::string& path);

struct ProgramResult {
    int code = -1;      // exit code; -1 when the program did not end normally
    std::string output; // standard output and error together
};

// Runs the program with the arguments (UTF-8), without a shell, and waits.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& arguments);

} // namespace korvath::test
