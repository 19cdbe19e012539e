/*
 * Runs posted calls and interval timers on one thread. Post hands calls to a CallQueue that shares
 * mutex_ and wakes the loop through wake_, and timers live in a map keyed by increasing ids under
 * the same mutex. Each RunOnce waits for the earliest enabled timer, a posted call, Quit or the
 * deadline. It then runs only the calls queued at that moment, then the timers found due, both
 * outside the lock. Run repeats rounds until Quit and then drains what is left.
 */
#include "platform/mainloop/MainLoop.h"

#include <vector>

namespace halvora {

namespace {

// Without a window a failure that escapes a call ends the loop, as it would end
// any other thread of the program.
void RunPlain(const CallQueue::Call& call) { call(); }

}  // namespace

MainLoop::MainLoop()
    : calls_(
          mutex_, [this] { wake_.notify_one(); }, CallQueue::PostsAfterStop::Keep, &RunPlain),
      main_id_(std::this_thread::get_id()) {}

MainLoop::~MainLoop() = default;

void MainLoop::AdoptCurrentThread() { main_id_ = std::this_thread::get_id(); }

bool MainLoop::IsMainThread() const { return std::this_thread::get_id() == main_id_.load(); }

void MainLoop::Post(std::function<void()> fn) { calls_.Post(std::move(fn)); }

MainLoop::TimerId MainLoop::AddTimer(std::chrono::milliseconds interval, std::function<void()> on_tick) {
    std::lock_guard guard(mutex_);
    const TimerId id = next_timer_++;
    // A new timer starts disabled; its first tick comes one interval after SetTimerEnabled turns
    // it on, since that resets due.
    timers_[id] = Timer{interval, std::move(on_tick), false, Clock::now() + interval};
    return id;
}

void MainLoop::SetTimerEnabled(TimerId id, bool enabled) {
    {
        std::lock_guard guard(mutex_);
        auto it = timers_.find(id);
        // Enabling a timer that is already enabled keeps its due time, so repeated enables do not
        // push the tick back.
        if (it == timers_.end() || it->second.enabled == enabled) {
            return;
        }
        it->second.enabled = enabled;
        if (enabled) {
            it->second.due = Clock::now() + it->second.interval;
        }
    }
    wake_.notify_one();
}

bool MainLoop::TimerEnabled(TimerId id) const {
    std::lock_guard guard(mutex_);
    auto it = timers_.find(id);
    return it != timers_.end() && it->second.enabled;
}

void MainLoop::SetTimerInterval(TimerId id, std::chrono::milliseconds interval) {
    std::lock_guard guard(mutex_);
    auto it = timers_.find(id);
    if (it != timers_.end()) {
        it->second.interval = interval;
        // A new interval restarts the count from now, whether or not the timer is enabled.
        it->second.due = Clock::now() + interval;
    }
}

std::size_t MainLoop::PendingCalls() const { return calls_.Size(); }

void MainLoop::RunTimer(TimerId id) {
    std::function<void()> tick;
    {
        std::lock_guard guard(mutex_);
        auto it = timers_.find(id);
        if (it == timers_.end() || !it->second.enabled) {
            return;  // disabled by an earlier call of this round
        }
        // The callback is copied so it runs without the lock and may call the timer methods
        // without deadlocking.
        tick = it->second.on_tick;
    }
    tick();
}

void MainLoop::RunOnce(Clock::time_point deadline) {
    std::size_t waiting = 0;
    std::vector<TimerId> due;
    {
        std::unique_lock lock(mutex_);
        auto next_due = [&] {
            Clock::time_point next = deadline;
            for (const auto& [id, t] : timers_) {
                if (t.enabled && t.due < next) {
                    next = t.due;
                }
            }
            return next;
        };
        // The wait ends early when a call is posted or Quit is set; otherwise it lasts until the
        // earliest enabled due time or the deadline.
        wake_.wait_until(lock, next_due(), [&] { return quit_ || !calls_.EmptyLocked(); });
        waiting = calls_.SizeLocked();
        const auto now = Clock::now();
        for (auto& [id, t] : timers_) {
            if (t.enabled && t.due <= now) {
                // A late tick does not queue up extra ticks, as with toolkit timers.
                t.due = now + t.interval;
                due.push_back(id);
            }
        }
    }
    // The count taken above bounds the round, so a flood of calls cannot starve
    // the timers.
    calls_.RunWaiting(waiting);
    for (TimerId id : due) {
        RunTimer(id);
    }
}

void MainLoop::Run() {
    AdoptCurrentThread();
    for (;;) {
        {
            std::lock_guard guard(mutex_);
            if (quit_) {
                break;
            }
        }
        RunOnce(Clock::now() + std::chrono::milliseconds(500));
    }
    // Calls posted before the quit still run.
    calls_.StopAndRunRest();
}

bool MainLoop::RunUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!pred()) {
        const auto now = Clock::now();
        if (now >= deadline) {
            return pred();
        }
        // Each round is capped at 10 ms, so pred is polled often even when nothing wakes the loop.
        RunOnce(std::min(deadline, now + std::chrono::milliseconds(10)));
    }
    return true;
}

void MainLoop::Quit() {
    {
        std::lock_guard guard(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
}

}  // namespace halvora
