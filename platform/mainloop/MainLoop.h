#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "common/CallQueue.h"
#include "common/MainThread.h"

namespace halvora {

// The main-thread loop for running without a window: a queue of calls handed
// over by other threads, and interval timers, all run on the one thread that
// calls Run(). It stands in for the window toolkit's message loop.
class MainLoop : public IMainThread, public IMainTimers {
public:
    MainLoop();
    ~MainLoop() override;

    // Runs queued calls and due timers until Quit(). The calling thread becomes
    // the main thread.
    void Run();
    // Runs queued calls and due timers until pred() is true or timeout passes;
    // returns pred(). For tests that drive the loop from their own thread.
    bool RunUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout);
    // Makes Run() return after the call it is running. Safe from any thread and
    // from a signal-watching thread.
    void Quit();

    // Marks the calling thread as the main thread without running the loop
    // (tests that drive the loop with RunUntil from their own thread).
    void AdoptCurrentThread();

    void Post(std::function<void()> fn) override;
    bool IsMainThread() const override;

    // Calls handed over and not yet taken up (tests wait on it to line calls up
    // in one round).
    std::size_t PendingCalls() const;

    // IMainTimers; safe from any thread here.
    TimerId AddTimer(std::chrono::milliseconds interval, std::function<void()> on_tick) override;
    void SetTimerEnabled(TimerId id, bool enabled) override;
    bool TimerEnabled(TimerId id) const override;
    void SetTimerInterval(TimerId id, std::chrono::milliseconds interval) override;

private:
    using Clock = std::chrono::steady_clock;
    struct Timer {
        std::chrono::milliseconds interval;
        std::function<void()> on_tick;
        bool enabled = false;
        Clock::time_point due;
    };

    // Runs everything that is ready; waits at most until deadline for more.
    void RunOnce(Clock::time_point deadline);
    void RunTimer(TimerId id);

    mutable std::mutex mutex_;  // guards the queue, the timers and quit_
    std::condition_variable wake_;
    // Posted calls are still queued once Run() has returned.
    CallQueue calls_;
    std::map<TimerId, Timer> timers_;
    TimerId next_timer_ = 1;
    bool quit_ = false;
    std::atomic<std::thread::id> main_id_;
};

}  // namespace halvora
