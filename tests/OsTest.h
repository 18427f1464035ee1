// What tests need from the operating system beyond files: holding a file the
// way another program would, and running a program. One form per system.
#pragma once

#include "FileHandle.h"
#ifndef _WIN32
#include "PosixCalls.h" // the POSIX layer's own seam, for its own tests
#endif

#include <cstdint>
#include <functional>
#include <span>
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

// A run stopped part-way, the way a power loss or a killed program stops it.
// The scenario runs in a child process that counts the steps of its run
// (every write and flush of ROM and journal) and ends at once, before the
// chosen step happens (0: never), with nothing of its own cleaned up. On
// POSIX the child is a fork; on Windows it is this test program started
// again, which finds the scenario by its name (see KORVATH_STOPPED_RUN_CHILD)
// and keeps the parent's private home.
struct StoppedScenario {
    const char* name;
    void (*run)(const std::string& rom);
};

// Returns the number of steps the child took when its run finished; 0 when
// it was stopped or its run failed; -1 when it ended in any other way.
int RunStoppedAt(int step, const StoppedScenario& scenario, const std::string& rom);

#ifndef _WIN32
// How much the peak memory of a child process grew while it ran the
// operation, in MiB; -1 when the operation threw or nothing could be measured.
long PeakMiBOf(const std::function<void()>& operation);
#endif

#ifndef _WIN32
// While it lives, some of the system calls made through os::PosixCalls() are
// stand-ins (change() alters a copy of the real ones); then the real ones are
// back.
class PosixCallsChanged {
public:
    template <typename Change> explicit PosixCallsChanged(Change change) : saved_(os::PosixCalls())
    {
        change(os::PosixCalls());
    }
    ~PosixCallsChanged() { os::PosixCalls() = saved_; }
    PosixCallsChanged(const PosixCallsChanged&) = delete;
    PosixCallsChanged& operator=(const PosixCallsChanged&) = delete;

private:
    os::TPosixCalls saved_;
};
#endif

#ifdef _WIN32
// The body of the child started on Windows: runs the scenario it was started
// for and ends the process.
[[noreturn]] void RunStoppedChild(std::span<const StoppedScenario> scenarios);
#endif

} // namespace korvath::test

// Declares, in a test program that uses RunStoppedAt, the test through which
// a Windows child starts: a disabled test, which a normal run never runs.
#ifdef _WIN32
#define KORVATH_STOPPED_RUN_CHILD(scenarios)                                                                           \
    TEST(StoppedRun, DISABLED_Child)                                                                                   \
    {                                                                                                                  \
        ::korvath::test::RunStoppedChild(scenarios);                                                                   \
    }
#else
#define KORVATH_STOPPED_RUN_CHILD(scenarios)
#endif
