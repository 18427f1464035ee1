// Watches the steps of runs (every write and flush of ROM, journal and
// folder, the journal's removal, the ROM's closing): counts them, makes some
// fail as a full or broken disk would, or does something at that moment, as
// another program might.
#pragma once

#include "FileSystem.h"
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

// A layer over the file system, while it lives: the steps of the kinds it
// watches (every kind when none is given) are counted from 1, and those from
// `from` to `to` fail with `error`, or, when act is given, call it and go on.
class StepWatch : public os::TFileSystemLayer {
public:
    explicit StepWatch(std::vector<TStep> kinds = {}, int from = 0, int to = 0, int error = kIoError,
                       std::function<void()> act = {})
        : kinds_(std::move(kinds)), from_(from), to_(to), error_(error), act_(std::move(act))
    {
    }

    // Fails every watched step from `from` on.
    static StepWatch FailFrom(std::vector<TStep> kinds, int from, int error = kIoError)
    {
        return StepWatch(std::move(kinds), from, 1 << 30, error);
    }

    // The steps of the watched kinds so far, and every step seen in order.
    int Seen() const { return seen_; }
    const std::vector<TStep>& All() const { return all_; }

    int BeforeStep(TStep step) override
    {
        all_.push_back(step);
        if (!kinds_.empty() && std::find(kinds_.begin(), kinds_.end(), step) == kinds_.end())
            return Below().BeforeStep(step);
        const int n = ++seen_;
        if (n < from_ || n > to_)
            return Below().BeforeStep(step);
        if (act_) {
            act_();
            return Below().BeforeStep(step);
        }
        return error_;
    }

private:
    std::vector<TStep> kinds_;
    int from_;
    int to_;
    int error_;
    std::function<void()> act_;
    // Counted while a watch declared const lives.
    mutable int seen_ = 0;
    mutable std::vector<TStep> all_;
};

} // namespace korvath::test
