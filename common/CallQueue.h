#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace halvora {

// The calls other threads hand over to the main thread, waiting their turn, and
// the blocking call built on them. Both main threads (the headless loop and the
// GUI thread) keep their calls here and differ only in how they are woken and
// what else they serve.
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
    // them, because its shutdown goes on serving the queue after the loop has
    // ended; the GUI thread has no loop left to serve them and drops them.
    enum class PostsAfterStop { Keep, Drop };

    // mutex outlives this object; wake is called after every call queued, with
    // the lock released, from the queuing thread.
    CallQueue(std::mutex& mutex, std::function<void()> wake, PostsAfterStop after_stop, Runner run);
    CallQueue(const CallQueue&) = delete;
    CallQueue& operator=(const CallQueue&) = delete;

    // Queues call to run on the main thread and returns at once.
    void Post(Call call);
    // Queues fn and returns once the main thread has run it; fn's exception is
    // rethrown here. Once stopped, fn does not run and this returns at once.
    // Never from the main thread (it would wait for itself).
    void RunBlocking(const Call& fn);

    // Runs at most count calls, one at a time from the queue: never as a batch
    // taken off it, so that a call which serves the queue while it waits (closing
    // the server) still finds the calls queued after it, and their threads do not
    // wait behind the call that waits for them. Main thread.
    void RunWaiting(std::size_t count);
    // Refuses blocking calls from now on, then runs every call still queued, so
    // that no thread stays blocked in RunBlocking. Main thread.
    void StopAndRunRest();

    std::size_t Size() const;
    // With the owner's mutex held.
    std::size_t SizeLocked() const { return calls_.size(); }
    bool EmptyLocked() const { return calls_.empty(); }

private:
    // Takes the next call off the queue; false when there is none.
    bool Take(Call& call);
    // Queues call unless refused; true when queued.
    bool Push(Call call, bool refuse_when_stopped);

    std::mutex& mutex_;
    const std::function<void()> wake_;
    const PostsAfterStop after_stop_;
    const Runner run_;
    std::deque<Call> calls_;  // guarded by mutex_
    bool stopped_ = false;    // guarded by mutex_
};

}  // namespace halvora
