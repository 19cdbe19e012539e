#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include <QObject>

#include "common/CallQueue.h"
#include "common/MainThread.h"

class QSocketNotifier;
class QTimer;

namespace halvora {

// The main thread when the program runs with its windows: Qt's GUI thread.
// Calls handed over by other threads wait in a queue of our own; a write to an
// event descriptor wakes the GUI thread's event loop, which runs them. Other
// threads thus never make or post Qt objects, and the queue's own lock is the
// one hand-over between them and the GUI thread. The three timers are QTimers.
//
// Make it on the GUI thread after the QApplication; call Stop() once the event
// loop has returned, before the threads that may still hand over calls are
// gone.
class QtMainThread final : public QObject, public IMainThread, public IMainTimers {
public:
    QtMainThread();
    ~QtMainThread() override;

    // Runs the calls still queued, and from then on drops posted ones.
    void Stop();

    void Post(std::function<void()> fn) override;
    bool IsMainThread() const override;

    // Calls handed over and not yet taken up.
    std::size_t PendingCalls() const;

    // IMainTimers. AddTimer, SetTimerEnabled and SetTimerInterval belong on the
    // GUI thread; from elsewhere they are handed over and take effect there.
    TimerId AddTimer(std::chrono::milliseconds interval, std::function<void()> on_tick) override;
    void SetTimerEnabled(TimerId id, bool enabled) override;
    bool TimerEnabled(TimerId id) const override;
    void SetTimerInterval(TimerId id, std::chrono::milliseconds interval) override;

private:
    using Clock = std::chrono::steady_clock;

    // Runs the calls queued when it starts.
    void RunQueuedCalls();
    void RequestRun();  // any thread
    void Woken();       // the event descriptor is readable (GUI thread)
    void ApplyTimer(TimerId id);

    const std::thread::id main_id_;
    int wake_fd_ = -1;                 // eventfd
    QSocketNotifier* wake_ = nullptr;  // child of this object

    mutable std::mutex mutex_;    // guards the queue, run_requested_ and the timer records
    CallQueue calls_;             // posted calls are dropped once stopped
    bool run_requested_ = false;  // the event descriptor was written and not yet served

    struct Timer {
        std::chrono::milliseconds interval{0};
        std::function<void()> on_tick;
        bool enabled = false;
        bool interval_changed = false;
        QTimer* timer = nullptr;  // child of this object, made on the GUI thread
    };
    std::map<TimerId, Timer> timers_;  // guarded by mutex_; the QTimers touched on the GUI thread only
    TimerId next_timer_ = 1;
};

}  // namespace halvora
