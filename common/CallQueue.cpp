#include "common/CallQueue.h"

#include <future>
#include <utility>

#include "common/MainThread.h"

namespace halvora {

CallQueue::CallQueue(std::mutex& mutex, std::function<void()> wake, PostsAfterStop after_stop, Runner run)
    : mutex_(mutex), wake_(std::move(wake)), after_stop_(after_stop), run_(run) {}

bool CallQueue::Push(Call call, bool refuse_when_stopped) {
    {
        std::lock_guard guard(mutex_);
        if (stopped_ && refuse_when_stopped) {
            return false;
        }
        calls_.push_back(std::move(call));
    }
    wake_();
    return true;
}

void CallQueue::Post(Call call) { Push(std::move(call), after_stop_ == PostsAfterStop::Drop); }

void CallQueue::RunBlocking(const Call& fn) {
    auto [call, result] = MakeBlockingCall(fn);
    if (Push(std::move(call), true)) {
        result.get();
    }
}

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
    for (std::size_t i = 0; i < count && Take(call); ++i) {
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
