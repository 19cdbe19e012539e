#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <utility>

namespace halvora {

// The program's main thread, seen from code that must not know which toolkit
// runs it: the headless loop (platform/mainloop) or the window toolkit's event
// loop (app/QtMainThread).
//
// Everything the design gives the main thread (timers, the frame handler, chat,
// the connections view, callbacks handed over by connection threads) runs through
// this interface.
class IMainThread {
public:
    virtual ~IMainThread() = default;

    // Runs fn on the main thread and returns once it has run (Synchronize). On the
    // main thread itself fn runs at once. Never call it while holding a lock that
    // the main thread may take. An exception thrown by fn is rethrown to the caller.
    // If the loop has already stopped, fn does not run and this returns at once.
    virtual void RunBlocking(const std::function<void()>& fn) = 0;

    // Queues fn to run on the main thread and returns at once.
    virtual void Post(std::function<void()> fn) = 0;

    virtual bool IsMainThread() const = 0;

    // Waits until done() is true. On the main thread it keeps running handed-over
    // calls and timers meanwhile, so that a thread blocked in RunBlocking can
    // finish (closing the server waits for connection threads this way). Elsewhere
    // it simply polls. Returns done().
    virtual bool ServeUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) = 0;
};

// For implementations of RunBlocking: the call to queue for the main thread,
// which runs fn and then completes the returned future (with fn's exception,
// if it threw).
inline std::pair<std::function<void()>, std::future<void>> MakeBlockingCall(const std::function<void()>& fn) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> result = done->get_future();
    std::function<void()> call = [fn, done] {
        try {
            fn();
            done->set_value();
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    };
    return {std::move(call), std::move(result)};
}

// Interval timers that tick on the main thread (TimerCapture, Timer1, Timer3),
// like the toolkit's: a disabled timer does not tick; a late tick does not queue
// extra ticks; enabling a timer that is already enabled keeps its phase.
// Made and switched on the main thread; TimerEnabled may be asked anywhere.
class IMainTimers {
public:
    using TimerId = int;
    virtual ~IMainTimers() = default;

    // A new timer, disabled. on_tick runs on the main thread.
    virtual TimerId AddTimer(std::chrono::milliseconds interval, std::function<void()> on_tick) = 0;
    virtual void SetTimerEnabled(TimerId id, bool enabled) = 0;
    virtual bool TimerEnabled(TimerId id) const = 0;
    // Takes effect from now: the next tick is one new interval away.
    virtual void SetTimerInterval(TimerId id, std::chrono::milliseconds interval) = 0;
};

}  // namespace halvora
