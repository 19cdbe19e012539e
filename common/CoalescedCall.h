#pragma once

#include <chrono>
#include <functional>

#include "common/MainThread.h"

namespace halvora {

// Runs a call on the main thread at most once per interval, however often it is
// asked for, and never later than one interval after a request: the first
// request after a quiet interval runs at once; requests within an interval of
// the last run are folded into one run when the interval is over.
//
// A burst of viewers connecting or leaving asks for a rebuild of the online list
// once per connection; what they need is one rebuild that has seen them all.
// Main thread only.
class CoalescedCall {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    // timers outlives this object; now is the clock (replaceable for tests).
    CoalescedCall(
        IMainTimers& timers, std::chrono::milliseconds interval, std::function<void()> call,
        Now now = [] { return Clock::now(); });
    ~CoalescedCall();
    CoalescedCall(const CoalescedCall&) = delete;
    CoalescedCall& operator=(const CoalescedCall&) = delete;

    void Request();
    // A run is waiting for its interval.
    bool Pending() const { return pending_; }
    // Drops a waiting run (closing).
    void Cancel();

private:
    void Run();

    IMainTimers& timers_;
    const std::chrono::milliseconds interval_;
    const std::function<void()> call_;
    const Now now_;
    IMainTimers::TimerId timer_;
    bool pending_ = false;
    bool ran_ = false;
    Clock::time_point last_run_{};
};

}  // namespace halvora
