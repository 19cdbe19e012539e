/*
 * Keeps the calls other threads post for the main thread in a deque guarded by a mutex its owner
 * supplies. Post queues and then wakes the owner; RunWaiting and StopAndRunRest take calls one at
 * a time and run each through the owner's Runner with the lock released. After StopAndRunRest,
 * posts are kept or refused as PostsAfterStop says.
 */
#include "common/CallQueue.h"

#include <utility>

namespace halvora {

CallQueue::CallQueue(std::mutex& mutex, std::function<void()> wake, PostsAfterStop after_stop, Runner run)
    : mutex_(mutex), wake_(std::move(wake)), after_stop_(after_stop), run_(run) {}

void CallQueue::Push(Call call, bool refuse_when_stopped) {
    {
        std::lock_guard guard(mutex_);
        // Only Post with PostsAfterStop::Drop refuses, and only once stopped.
        if (stopped_ && refuse_when_stopped) {
            return;
        }
        calls_.push_back(std::move(call));
    }
    // Called with the lock released.
    wake_();
}

void CallQueue::Post(Call call) { Push(std::move(call), after_stop_ == PostsAfterStop::Drop); }

bool CallQueue::Take(Call& call) {
    std::lock_guard guard(mutex_);
    if (calls_.empty()) {
        return false;
    }
    call = std::move(calls_.front());
    calls_.pop_front();
    return true;
}

void CallQueue::RunWaiting(std::size_t count) {
    Call call;
    // The limit keeps calls that running calls post from being run in this round.
    for (std::size_t i = 0; i < count && Take(call); ++i) {
        // Moved out of call before it runs.
        Call running = std::move(call);
        run_(running);
    }
}

void CallQueue::StopAndRunRest() {
    {
        std::lock_guard guard(mutex_);
        stopped_ = true;
    }
    Call call;
    // Runs until the queue is empty, including calls posted meanwhile in Keep mode; in Drop mode
    // such posts are refused.
    while (Take(call)) {
        Call running = std::move(call);
        run_(running);
    }
}

std::size_t CallQueue::Size() const {
    std::lock_guard guard(mutex_);
    return calls_.size();
}

}  // namespace halvora
