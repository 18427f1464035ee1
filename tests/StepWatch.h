// Watches the steps of runs (every write and flush of ROM, journal and
// folder, the journal's removal, the ROM's closing): counts them, makes some
// fail as a full or broken disk would, or does something at that moment, as
// another program might.
#pragma once

#include "Steps.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <utility>
#include <vector>

namespace korvath::test {

// System error codes for failed steps.
#ifdef _WIN32
inline constexpr int kDiskFull = 112; // ERROR_DISK_FULL
inline constexpr int kIoError = 1117; // ERROR_IO_DEVICE
#else
inline constexpr int kDiskFull = ENOSPC;
inline constexpr int kIoError = EIO;
#endif

// While it lives, it is the step hook: the steps of the kinds it watches
// (every kind when none is given) are counted from 1, and those from `from`
// to `to` fail with `error`, or, when act is given, call it and go on. One
// at a time.
class StepWatch {
public:
    explicit StepWatch(std::vector<TStep> kinds = {}, int from = 0, int to = 0, int error = kIoError,
                       std::function<void()> act = {})
        : kinds_(std::move(kinds)), from_(from), to_(to), error_(error), act_(std::move(act))
    {
        Current() = this;
        SetStepHook(Hook);
    }
    ~StepWatch()
    {
        SetStepHook(nullptr);
        Current() = nullptr;
    }
    StepWatch(const StepWatch&) = delete;
    StepWatch& operator=(const StepWatch&) = delete;

    // Fails every watched step from `from` on.
    static StepWatch FailFrom(std::vector<TStep> kinds, int from, int error = kIoError)
    {
        return StepWatch(std::move(kinds), from, 1 << 30, error);
    }

    // The steps of the watched kinds so far, and every step seen in order.
    int Seen() const { return seen_; }
    const std::vector<TStep>& All() const { return all_; }

private:
    static StepWatch*& Current()
    {
        static StepWatch* current = nullptr;
        return current;
    }
    static int Hook(TStep step)
    {
        StepWatch* watch = Current();
        if (watch == nullptr)
            return 0;
        watch->all_.push_back(step);
        if (!watch->kinds_.empty() &&
            std::find(watch->kinds_.begin(), watch->kinds_.end(), step) == watch->kinds_.end())
            return 0;
        const int n = ++watch->seen_;
        if (n < watch->from_ || n > watch->to_)
            return 0;
        if (watch->act_) {
            watch->act_();
            return 0;
        }
        return watch->error_;
    }

    std::vector<TStep> kinds_;
    int from_;
    int to_;
    int error_;
    std::function<void()> act_;
    int seen_ = 0;
    std::vector<TStep> all_;
};

} // namespace korvath::test
