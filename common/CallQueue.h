#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace halvora {

// The calls other threads post to the main thread, waiting their turn. Both
// main threads (the headless loop and the GUI thread) keep their calls here and
// differ only in how they are woken and what else they serve.
//
// The queue is guarded by its owner's mutex, given at construction, so that the
// owner can wait for a call together with its own state (timers, quit) under the
// one lock. Calls run with that lock released. Every method except the
// ...Locked ones takes the lock itself.
class CallQueue {
public:
    using Call = std::function<void()>;
    // Runs one taken call on the main thread (the owner decides what an
    // escaping exception does).
    using Runner = void (*)(const Call&);
    // Whether Post still queues once Stop has run. The headless loop keeps
    // them (a test may serve the queue after the loop has ended); the GUI
    // thread has no loop left to serve them and drops them.
    enum class PostsAfterStop { Keep, Drop };

    // mutex outlives this object; wake is called after every call queued, with
    // the lock released, from the queuing thread.
    CallQueue(std::mutex& mutex, std::function<void()> wake, PostsAfterStop after_stop, Runner run);
    CallQueue(const CallQueue&) = delete;
    CallQueue& operator=(const CallQueue&) = delete;

    // Queues call to run on the main thread and returns at once.
    void Post(Call call);
    // Runs at most count calls, one at a time from the queue. Main thread.
    void RunWaiting(std::size_t count);
    // Runs every call still queued; posts after it are kept or dropped as
    // PostsAfterStop says. Main thread.
    void StopAndRunRest();

    std::size_t Size() const;
    // With the owner's mutex held.
    std::size_t SizeLocked() const { return calls_.size(); }
    bool EmptyLocked() const { return calls_.empty(); }

private:
    // Takes the next call off the queue; false when there is none.
    bool Take(Call& call);
    // Queues call unless refused.
    void Push(Call call, bool refuse_when_stopped);

    std::mutex& mutex_;
    const std::function<void()> wake_;
    const PostsAfterStop after_stop_;
    const Runner run_;
    std::deque<Call> calls_;  // guarded by mutex_
    bool stopped_ = false;    // guarded by mutex_
};

}  // namespace halvora
