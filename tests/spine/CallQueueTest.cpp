/*
 * Tests a call queue that each fixture builds from its own mutex, a wake-up callback that counts
 * requests, a policy for posts after the stop, and RunPlain as the runner for each call. Calls are
 * posted with Post and drained either by RunWaiting(n) or by StopAndRunRest. RunWaiting(n) takes
 * at most n calls per round, in posting order. The tests check run order, Size and the wake count,
 * including posts from four threads while the main thread drains. They also cover a call that
 * serves the queue from inside itself, and what a post after the stop does under each policy.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "common/CallQueue.h"

namespace halvora {
namespace {

using namespace std::chrono_literals;

// Runner given to each fixture's queue; it invokes the call directly, with nothing around it.
void RunPlain(const CallQueue::Call& call) { call(); }

// A queue with its owner's lock, counting the wake-ups it asks for.
struct QueueFixture {
    // Keep is the default, so a post after StopAndRunRest stays queued unless a test passes Drop.
    // The queue is the last member, so the mutex and the counter its lambda bumps are already
    // built when it is constructed.
    explicit QueueFixture(CallQueue::PostsAfterStop after_stop = CallQueue::PostsAfterStop::Keep)
        : queue(
              mutex, [this] { ++wakes; }, after_stop, &RunPlain) {}
    std::mutex mutex;
    std::atomic<int> wakes{0};
    CallQueue queue;
};

// Polls every millisecond for up to 20 seconds and returns false on timeout, so a queue that never
// drains fails the test instead of hanging it.
bool WaitFor(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(CallQueue, RunsPostedCallsInOrderAndNoMoreThanAskedInARound) {
    QueueFixture f;
    std::vector<int> order;
    for (int i = 0; i < 4; ++i) {
        f.queue.Post([&order, i] { order.push_back(i); });
    }
    // Each of the four posts raised one wake-up.
    EXPECT_EQ(f.wakes.load(), 4);
    // A round of 3 runs calls 0, 1 and 2 and leaves call 3 behind, so Size is 1.
    f.queue.RunWaiting(3);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(f.queue.Size(), 1u);
    f.queue.RunWaiting(10);  // more than are queued
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(f.queue.Size(), 0u);
}

// A call that serves the queue while it runs finds the calls queued behind it.
TEST(CallQueue, ACallThatServesTheQueueFindsTheCallsAfterIt) {
    QueueFixture f;
    std::vector<int> order;
    // This call runs RunWaiting(1) inside itself, which runs the call posted after it before it
    // pushes 2, so the order 0, 1, 2 shows that the inner round found the later post.
    f.queue.Post([&] {
        order.push_back(0);
        f.queue.RunWaiting(1);
        order.push_back(2);
    });
    f.queue.Post([&] { order.push_back(1); });
    f.queue.RunWaiting(2);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(CallQueue, TheStopRunsWhatIsQueued) {
    QueueFixture f;
    std::vector<int> order;
    for (int i = 0; i < 3; ++i) {
        f.queue.Post([&order, i] { order.push_back(i); });
    }
    // StopAndRunRest drains all three calls before it returns.
    f.queue.StopAndRunRest();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(f.queue.Size(), 0u);
}

TEST(CallQueue, PostsFromManyThreadsAllRunOnce) {
    QueueFixture f;
    std::atomic<int> runs{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t) {
        posters.emplace_back([&] {
            for (int i = 0; i < 500; ++i)
                f.queue.Post([&] { ++runs; });
        });
    }
    // Drains 100 calls per round while the posters may still be running, until 4 threads × 500
    // posts = 2000 runs have happened.
    ASSERT_TRUE(WaitFor([&] {
        f.queue.RunWaiting(100);
        return runs.load() == 2000;
    }));
    for (auto& p : posters)
        p.join();
    // All 2000 posts raised a wake-up each.
    EXPECT_EQ(f.wakes.load(), 2000);
}

TEST(CallQueue, PostsAfterTheStopAreKeptOrDroppedAsTheOwnerChose) {
    struct Case {
        CallQueue::PostsAfterStop after_stop;
        std::size_t queued;
    };
    // Under Keep the late post is queued, raises one wake and runs once; under Drop it is
    // discarded with no wake and no run.
    for (const Case& c : {Case{CallQueue::PostsAfterStop::Keep, 1}, Case{CallQueue::PostsAfterStop::Drop, 0}}) {
        QueueFixture f(c.after_stop);
        f.queue.StopAndRunRest();
        int runs = 0;
        f.queue.Post([&] { ++runs; });
        EXPECT_EQ(f.queue.Size(), c.queued);
        EXPECT_EQ(f.wakes.load(), static_cast<int>(c.queued));
        f.queue.RunWaiting(1);
        EXPECT_EQ(runs, static_cast<int>(c.queued));
    }
}

}  // namespace
}  // namespace halvora
