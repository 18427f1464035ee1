/*
 * Lets a test hold a file as a second program would, check whether others may read it, run a
 * program and collect its output, and stop a run before a chosen file system step. Windows and
 * POSIX each get their own form of these, while the step counting and the coding of exit codes are
 * shared. For a stopped run the parent starts a child, the child runs the scenario under a step
 * counter, and its exit code is the one thing that comes back, which the parent decodes into a
 * step count. The POSIX form also measures how far an operation raises a child's peak memory.
 */
#include "OsTest.h"

#include "FileSystem.h"
#include "PrivateHome.h"
#include "RomFile.h"

#include <algorithm>
#include <initializer_list>
#include <stdexcept>
#include <utility>

#ifdef _WIN32
#include "WideText.h"

#include <cwchar>

#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace korvath::test {

namespace {

// How the child of RunStoppedAt ends: stopped at its step, its run failed,
// or its run finished after kFinished + the steps it took.
constexpr int kStopped = 3;
constexpr int kFailed = 2;
// Lies above kStopped and kFailed, so a finished run with few steps cannot be taken for either.
constexpr int kFinished = 10;
constexpr int kMostSteps = 255 - kFinished; // POSIX keeps 8 bits of an exit code

[[noreturn]] void EndAtOnce(int code);

// Counts the steps of the run, and ends the process before the one to stop at.
class StepCounter : public os::TFileSystemLayer {
public:
    explicit StepCounter(int stopAt) : stopAt_(stopAt) {}
    int Taken() const { return taken_; }

    // Ends the process before passing the step down, so with stopAt 3 the first two steps go
    // through and the third never happens. Counting starts at 1, so a stopAt of 0 matches no step.
    int BeforeStep(TStep step) override
    {
        if (++taken_ == stopAt_)
            EndAtOnce(kStopped);
        return Below().BeforeStep(step);
    }

private:
    int stopAt_;
    int taken_ = 0;
};

// Never returns: a forked child would otherwise go on with the parent's remaining tests.
// Exceptions end here too, as kFailed.
[[noreturn]] void RunCounted(int step, const StoppedScenario& scenario, const std::string& rom)
{
    StepCounter counter(step);
    try {
        scenario.run(rom);
    } catch (...) {
        EndAtOnce(kFailed);
    }
    // Seven steps give exit code 17. From 245 steps on the code stays at 255, so larger counts all
    // read as 245.
    EndAtOnce(kFinished + std::min(counter.Taken(), kMostSteps));
}

// Turns 17 back into 7 steps, and 2 or 3 into 0. Other codes below kFinished give -1, among them
// the negative values that Windows exception codes become as int.
int StepsOf(int exitCode)
{
    if (exitCode >= kFinished)
        return exitCode - kFinished;
    return exitCode == kStopped || exitCode == kFailed ? 0 : -1;
}

} // namespace

#ifdef _WIN32

namespace {

HANDLE Open(const std::string& path, DWORD access, DWORD share)
{
    return CreateFileW(os::Utf8ToWide(path).c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

// One argument quoted the way CommandLineToArgvW reads it back.
std::wstring Quote(const std::wstring& argument)
{
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special only in front of a quote: a run of n there becomes 2n + 1, the
        // last one escaping the quote, so one backslash and a quote come out as three and a quote.
        // Before other characters the run is copied as it is.
        quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    // The closing quote follows, so trailing backslashes are doubled to keep them from escaping
    // it.
    quoted.append(2 * backslashes, L'\\');
    return quoted + L"\"";
}

// Starts the command line with these standard output and error (handles
// that the child inherits). Throws when it cannot start.
PROCESS_INFORMATION Start(std::wstring commandLine, HANDLE output, HANDLE error)
{
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = output;
    startup.hStdError = error;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, hence the by-value string and its mutable
    // data(). The TRUE lets the child inherit handles, without which the standard handles set
    // above would not reach it.
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &process))
        throw std::runtime_error("CreateProcessW failed");
    return process;
}

// Waits for the started process; its exit code, or -1 when it is not known.
int WaitForExit(const PROCESS_INFORMATION& process)
{
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    const bool known = GetExitCodeProcess(process.hProcess, &code) != 0;
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return known ? static_cast<int>(code) : -1;
}

} // namespace

HeldFile::HeldFile(const std::string& path)
{
    // Share mode 0 makes this open fail if the file is already open elsewhere with read or write
    // access, and makes later opens fail while the handle lives.
    const HANDLE handle = Open(path, GENERIC_READ | GENERIC_WRITE, 0);
    if (handle != INVALID_HANDLE_VALUE)
        handle_ = reinterpret_cast<std::intptr_t>(handle);
}

HeldFile::~HeldFile()
{
    if (Held())
        ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool OthersCanRead(const std::string& path)
{
    // Sharing both reading and writing tolerates a writer that is already there; the open still
    // fails if a holder does not share reading.
    const HANDLE handle = Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    ::CloseHandle(handle);
    return true;
}

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& arguments)
{
    std::wstring commandLine = Quote(os::Utf8ToWide(program));
    for (const std::string& a : arguments)
        commandLine += L" " + Quote(os::Utf8ToWide(a));

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0))
        throw std::runtime_error("CreatePipe failed");
    // Only the write end is meant for the child, so the inheritance that both ends got from the
    // attributes is taken back here.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    PROCESS_INFORMATION process{};
    try {
        process = Start(commandLine, writeEnd, writeEnd);
    } catch (...) {
        ::CloseHandle(writeEnd);
        ::CloseHandle(readEnd);
        throw;
    }
    ::CloseHandle(writeEnd);
    ProgramResult result;
    char buffer[4096];
    DWORD n = 0;
    // Reads before waiting for the exit, because a child that fills the pipe would block and never
    // end. The loop ends once the last write handle is closed, which is why the parent gave up its
    // own first.
    while (::ReadFile(readEnd, buffer, sizeof buffer, &n, nullptr) && n > 0)
        result.output.append(buffer, n);
    ::CloseHandle(readEnd);
    result.code = WaitForExit(process);
    return result;
}

namespace {

// What the child of RunStoppedAt reads from its environment.
constexpr wchar_t kScenarioVariable[] = L"KORVATH_TEST_STOPPED_SCENARIO";
constexpr wchar_t kStepVariable[] = L"KORVATH_TEST_STOPPED_STEP";
constexpr wchar_t kRomVariable[] = L"KORVATH_TEST_STOPPED_ROM";

void EndAtOnce(int code)
{
    // As abrupt as a killed process: no exit handlers, no flushing of the
    // C runtime's buffers; the system closes the handles.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
    // Not reached once the process is terminated; it satisfies [[noreturn]], since
    // TerminateProcess is not declared that way.
    ExitProcess(static_cast<UINT>(code));
}

// Sets environment variables for as long as it lives.
class ChildEnvironment {
public:
    ChildEnvironment(std::initializer_list<std::pair<const wchar_t*, std::wstring>> variables)
    {
        for (const auto& [name, value] : variables) {
            SetEnvironmentVariableW(name, value.c_str());
            // Keeps just the pointer, so the names must outlive this object, as the constant
            // arrays above do.
            names_.push_back(name);
        }
    }
    ~ChildEnvironment()
    {
        for (const wchar_t* name : names_)
            SetEnvironmentVariableW(name, nullptr);
    }
    ChildEnvironment(const ChildEnvironment&) = delete;
    ChildEnvironment& operator=(const ChildEnvironment&) = delete;

private:
    std::vector<const wchar_t*> names_;
};

std::wstring OwnPath()
{
    std::wstring path(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // A path that does not fit is cut off and reported with the full buffer size, so that length
    // counts as a failure too.
    if (length == 0 || length >= path.size())
        throw std::runtime_error("GetModuleFileNameW failed");
    path.resize(length);
    return path;
}

std::string Variable(const wchar_t* name)
{
    const wchar_t* value = _wgetenv(name);
    return value == nullptr ? std::string() : os::WideToUtf8(value);
}

} // namespace

int RunStoppedAt(int step, const StoppedScenario& scenario, const std::string& rom)
{
    // Must be set before the child starts, because CreateProcessW hands it a copy of this
    // process's environment.
    const ChildEnvironment environment{
        {kScenarioVariable, os::Utf8ToWide(scenario.name)},
        {kStepVariable, std::to_wstring(step)},
        {kRomVariable, os::Utf8ToWide(rom)},
        {kParentHomeVariable, PrivateHome().wstring()},
    };
    // The test that KORVATH_STOPPED_RUN_CHILD declares.
    const std::wstring commandLine =
        Quote(OwnPath()) + L" --gtest_also_run_disabled_tests --gtest_filter=StoppedRun.DISABLED_Child";

    // The child's test report would only fill the log; its errors stay.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE nothing =
        CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    if (nothing == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot open NUL");
    PROCESS_INFORMATION process{};
    try {
        process = Start(commandLine, nothing, GetStdHandle(STD_ERROR_HANDLE));
    } catch (...) {
        ::CloseHandle(nothing);
        throw;
    }
    ::CloseHandle(nothing);
    return StepsOf(WaitForExit(process));
}

void RunStoppedChild(std::span<const StoppedScenario> scenarios)
{
    const std::string name = Variable(kScenarioVariable);
    const auto scenario =
        std::find_if(scenarios.begin(), scenarios.end(), [&](const StoppedScenario& s) { return name == s.name; });
    // Code 1 is neither kStopped nor kFailed, so the parent gets -1 for a name that is missing or
    // unknown.
    if (scenario == scenarios.end())
        EndAtOnce(1);
    RunCounted(std::stoi(Variable(kStepVariable)), *scenario, Variable(kRomVariable));
}

#else

HeldFile::HeldFile(const std::string& path)
{
    // O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor, and with it the
    // lock.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return;
    // LOCK_NB reports a file locked by someone else at once instead of waiting; handle_ then stays
    // -1 and Held() is false.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return;
    }
    handle_ = fd;
}

HeldFile::~HeldFile()
{
    if (Held())
        ::close(static_cast<int>(handle_));
}

bool OthersCanRead(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // flock locks belong to the open file, not to the process, so this fresh open conflicts with a
    // HeldFile even in the same process. A shared lock gets along with other readers and fails
    // only against an exclusive one.
    const bool locked = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
    ::close(fd);
    return locked;
}

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& arguments)
{
    // Owns the strings that argv points into, so it must not change once the pointers are taken.
    std::vector<std::string> all{program};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t child = ::fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    // The child sends both outputs into the pipe and drops the original ends. It exits with 127 if
    // execv fails, so a program that cannot be started shows up as that code, not as an exception.
    if (child == 0) {
        ::dup2(pipeEnds[1], 1);
        ::dup2(pipeEnds[1], 2);
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(pipeEnds[1]);
    ProgramResult result;
    char buffer[4096];
    // Drains the pipe before waitpid, so a child with much output cannot block on a full pipe. End
    // of file comes when the last write end closes; a read interrupted by a signal is repeated.
    for (;;) {
        const ssize_t n = ::read(pipeEnds[0], buffer, sizeof buffer);
        if (n > 0)
            result.output.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(pipeEnds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A program killed by a signal has no exit code, so code keeps its -1.
    if (WIFEXITED(status))
        result.code = WEXITSTATUS(status);
    return result;
}

namespace {

void EndAtOnce(int code)
{
    ::_exit(code);
}

} // namespace

// Runs in a child because ru_maxrss is a high-water mark: in the test process an earlier, larger
// peak would hide the growth. The result comes through a pipe, as an exit code has too few bits
// for it.
long PeakMiBOf(const std::function<void()>& operation)
{
    int pipe[2];
    if (::pipe(pipe) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        // The fork starts with the parent's memory already counted, so this baseline is
        // subtracted.
        struct rusage before {};
        ::getrusage(RUSAGE_SELF, &before);
        bool failed = false;
        try {
            operation();
        } catch (...) {
            failed = true;
        }
        struct rusage after {};
        ::getrusage(RUSAGE_SELF, &after);
        // With ru_maxrss in KiB, as on Linux, a rise from 20480 to 53248 gives 32 MiB; growth
        // below one MiB gives 0.
        const long grown = failed ? -1 : (after.ru_maxrss - before.ru_maxrss) / 1024;
        (void)!::write(pipe[1], &grown, sizeof grown);
        ::_exit(0);
    }
    ::close(pipe[1]);
    // Stays -1 if the child dies before it writes, since the read then meets end of file.
    long grown = -1;
    (void)!::read(pipe[0], &grown, sizeof grown);
    ::close(pipe[0]);
    ::waitpid(child, nullptr, 0);
    return grown;
}

int RunStoppedAt(int step, const StoppedScenario& scenario, const std::string& rom)
{
    const pid_t child = ::fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0)
        RunCounted(step, scenario, rom);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal gives -1, unlike one that stopped at its step, which gives 0.
    return WIFEXITED(status) ? StepsOf(WEXITSTATUS(status)) : -1;
}

#endif

} // namespace korvath::test
