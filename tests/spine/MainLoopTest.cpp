/*
 * Checks three things about MainLoop: a call posted from a worker thread waits until the adopting
 * thread runs the loop and then runs on that thread, posted calls run in order, including one
 * posted after Quit, and only timers that have been enabled tick.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/mainloop/MainLoop.h"

namespace halvora {
namespace {

using namespace std::chrono_literals;

TEST(MainLoop, ACallPostedFromAnotherThreadRunsOnTheMainThread) {
    MainLoop loop;
    loop.AdoptCurrentThread();
    std::atomic<bool> ran{false};
    std::thread::id ran_on;
    std::thread worker([&] {
        loop.Post([&] {
            ran_on = std::this_thread::get_id();
            ran = true;
        });
    });
    // After the join the call is surely queued, so the check below sees it pending rather than
    // racing it.
    worker.join();
    EXPECT_FALSE(ran.load()) << "a post runs when the main thread serves it, not before";
    EXPECT_TRUE(loop.RunUntil([&] { return ran.load(); }, 10s));
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    EXPECT_TRUE(loop.IsMainThread());
}

TEST(MainLoop, PostedCallsRunInOrderAndCallsPendingAtQuitStillRun) {
    MainLoop loop;
    std::vector<int> order;
    for (int i = 0; i < 5; ++i) {
        loop.Post([&order, i] { order.push_back(i); });
    }
    loop.Post([&] {
        loop.Quit();
        // Posted behind the quit: it still runs before Run returns.
        loop.Post([&] { order.push_back(5); });
    });
    loop.Run();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(MainLoop, AnEnabledTimerTicksAndADisabledOneDoesNot) {
    MainLoop loop;
    loop.AdoptCurrentThread();
    int fast = 0;
    int off = 0;
    const auto fast_id = loop.AddTimer(20ms, [&] { ++fast; });
    const auto off_id = loop.AddTimer(20ms, [&] { ++off; });
    // A timer starts disabled.
    EXPECT_FALSE(loop.TimerEnabled(fast_id));
    loop.SetTimerEnabled(fast_id, true);
    EXPECT_TRUE(loop.RunUntil([&] { return fast >= 3; }, 10s));
    // At a 20 ms interval, the disabled timer misses about five chances to tick in these 100 ms.
    loop.RunUntil([] { return false; }, 100ms);
    EXPECT_EQ(off, 0);
    EXPECT_FALSE(loop.TimerEnabled(off_id));
    loop.SetTimerEnabled(fast_id, false);
    // The count is taken after disabling, so another 100 ms must not add any tick.
    const int ticks = fast;
    loop.RunUntil([] { return false; }, 100ms);
    EXPECT_EQ(fast, ticks);
}

}  // namespace
}  // namespace halvora
