// Linked into every test program of the Windows build. Under Wine a test
// program that crashes or stops making progress must end, and say where,
// instead of waiting for a debugger or for CTest's time limit:
// - a crash prints its exception code and ends the program at once (no
//   crash dialog, no debugger);
// - a single test that runs longer than KORVATH_TEST_SECONDS (default 120)
//   is named on standard error and the program ends with exit code 124.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace {

LONG WINAPI ReportCrash(EXCEPTION_POINTERS* pointers)
{
    const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
    std::fprintf(stderr, "\n[  CRASH   ] eccezione 0x%08lX all'indirizzo %p\n", record->ExceptionCode,
                 record->ExceptionAddress);
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 3);
    return EXCEPTION_EXECUTE_HANDLER;
}

class Watchdog : public ::testing::EmptyTestEventListener {
public:
    Watchdog()
    {
        const char* text = std::getenv("KORVATH_TEST_SECONDS");
        const long seconds = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
        limit_ = std::chrono::seconds(seconds > 0 ? seconds : 120);
        std::thread([this] { Watch(); }).detach();
    }

    void OnTestStart(const ::testing::TestInfo& info) override
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        name_ = std::string(info.test_suite_name()) + "." + info.name();
        started_ = std::chrono::steady_clock::now();
        running_ = true;
    }
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
    }

private:
    void Watch()
    {
        for (;;) {
            Sleep(1000);
            const std::lock_guard<std::mutex> lock(mutex_);
            if (running_ && std::chrono::steady_clock::now() - started_ > limit_) {
                std::fprintf(stderr, "\n[  HUNG    ] %s: ancora in corso dopo %lld s\n", name_.c_str(),
                             static_cast<long long>(limit_.count()));
                std::fflush(stderr);
                std::fflush(stdout);
                TerminateProcess(GetCurrentProcess(), 124);
            }
        }
    }

    std::mutex mutex_;
    std::string name_;
    std::chrono::steady_clock::time_point started_;
    std::chrono::seconds limit_{};
    bool running_ = false;
};

[[maybe_unused]] const bool installed = [] {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(ReportCrash);
    ::testing::UnitTest::GetInstance()->listeners().Append(new Watchdog);
    return true;
}();

} // namespace
