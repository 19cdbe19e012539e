#pragma once

#include <chrono>
#include <functional>

namespace halvora {

// The program's main thread, seen from code that must not know which toolkit
// runs it: the headless loop (platform/mainloop) or the window toolkit's event
// loop (app/QtMainThread).
//
// Everything the design gives the main thread (timers, the frame handler, chat,
// the connections view, what connection threads post) runs through this
// interface. Other threads only post: nothing ever waits for the main thread.
class IMainThread {
public:
    virtual ~IMainThread() = default;

    // Queues fn to run on the main thread and returns at once.
    virtual void Post(std::function<void()> fn) = 0;

    virtual bool IsMainThread() const = 0;
};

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
