/*
 * Rate-limits a call on the main thread using one timer from IMainTimers. Request runs the call at
 * once when it has never run or an interval has passed since the last run; otherwise it marks a
 * run pending and arms the timer for the time remaining. The timer's tick disables the timer and
 * runs the pending call, so the timer acts as a one-shot.
 */
#include "common/CoalescedCall.h"

#include <algorithm>

namespace halvora {

CoalescedCall::CoalescedCall(IMainTimers& timers, std::chrono::milliseconds interval, std::function<void()> call,
                             Now now)
    : timers_(timers), interval_(interval), call_(std::move(call)), now_(std::move(now)),
      timer_(timers_.AddTimer(interval, [this] {
          // Switched off first, so the timer ticks once per arming.
          timers_.SetTimerEnabled(timer_, false);
          if (pending_) {
              Run();
          }
      })) {}

// The timer's tick uses this object, so it must not tick after destruction.
CoalescedCall::~CoalescedCall() { timers_.SetTimerEnabled(timer_, false); }

void CoalescedCall::Request() {
    if (pending_) {
        return;  // the waiting run will see what this request is about
    }
    const auto now = now_();
    const auto since = now - last_run_;
    if (!ran_ || since >= interval_) {
        Run();
        return;
    }
    pending_ = true;
    // Example: interval 500 ms, last run 180.4 ms ago: wait = ceil(319.6) = 320 ms; a result under
    // 1 ms is raised to 1 ms.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(interval_ - since);
    timers_.SetTimerInterval(timer_, std::max(wait, std::chrono::milliseconds(1)));
    timers_.SetTimerEnabled(timer_, true);
}

void CoalescedCall::Cancel() {
    pending_ = false;
    timers_.SetTimerEnabled(timer_, false);
}

void CoalescedCall::Run() {
    pending_ = false;
    ran_ = true;
    // Stamped before the call, so a Request made from inside the call is measured from this run
    // and becomes pending.
    last_run_ = now_();
    call_();
}

}  // namespace halvora
