// Both main threads, the headless loop and Qt's GUI thread, against one set of
// cases: posted calls, what the stop does with them, timers.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "app/QtMainThread.h"
#include "platform/mainloop/MainLoop.h"

namespace halvora {
namespace {

using namespace std::chrono_literals;
// Upper bound on every wait, so a case that goes wrong fails after this long instead of hanging.
constexpr auto kPatience = 20s;

// What a case needs of a main thread besides the interfaces: make it on this
// thread, run its loop for a while, and stop it.
struct HeadlessLoop {
    // AdoptCurrentThread makes the test thread the loop's main thread. A Post from a worker then
    // queues for it, and IsMainThread holds on the test thread.
    MainLoop loop;
    HeadlessLoop() { loop.AdoptCurrentThread(); }
    IMainThread& main() { return loop; }
    IMainTimers& timers() { return loop; }
    std::size_t Pending() const { return loop.PendingCalls(); }
    bool Serve(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
        return loop.RunUntil(done, timeout);
    }
    // The stop test checks exactly this path: calls posted before the stop must still run.
    void Stop() {
        loop.Quit();
        loop.Run();  // returns at once after Quit, then serves what is left
    }
};

// The same interface over Qt's GUI thread. It offers no RunUntil, so Serve pumps Qt events itself.
struct QtLoop {
    QtMainThread thread;
    IMainThread& main() { return thread; }
    IMainTimers& timers() { return thread; }
    std::size_t Pending() const { return thread.PendingCalls(); }
    bool Serve(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
        // The event loop's own path: queued invocations delivered by Qt.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            // Capping processEvents at 5 ms keeps each pass short, so done() and the deadline are
            // rechecked often. The 1 ms sleep keeps the loop from spinning.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            std::this_thread::sleep_for(1ms);
        }
        // A final check, so a condition met on the last pass counts even after the deadline has
        // passed.
        return done();
    }
    void Stop() { thread.Stop(); }
};

// Waits without serving the loop.
bool WaitFor(const std::function<bool()>& condition) {
    // Unlike Serve, this does not run the loop, so posted calls stay queued. Tests use it to see a
    // call pending before they serve it.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Typed fixture: each test runs once per loop type, with a fresh Loop built on the test thread.
template <typename Loop>
class MainThreadTest : public ::testing::Test {
protected:
    Loop loop;
};

using Loops = ::testing::Types<HeadlessLoop, QtLoop>;
// Gives the typed instances the names Headless and Qt in test output instead of numeric indices.
class LoopNames {
public:
    template <typename T>
    static std::string GetName(int) {
        return std::is_same_v<T, HeadlessLoop> ? "Headless" : "Qt";
    }
};
TYPED_TEST_SUITE(MainThreadTest, Loops, LoopNames);

TYPED_TEST(MainThreadTest, ACallPostedFromAnotherThreadRunsOnTheMainThread) {
    IMainThread& main = this->loop.main();
    std::thread::id ran_on;
    std::atomic<bool> ran{false};
    std::thread worker([&] {
        main.Post([&] {
            ran_on = std::this_thread::get_id();
            ran = true;
        });
    });
    worker.join();
    // Waiting on Pending without serving shows that the call was queued, not run on the worker.
    ASSERT_TRUE(WaitFor([&] { return this->loop.Pending() == 1; }));
    EXPECT_FALSE(ran.load()) << "ran before the main thread served it";
    EXPECT_TRUE(this->loop.Serve([&] { return ran.load(); }, kPatience));
    // The call ran on the test thread, the one that built the loop, not on the worker thread that
    // posted it.
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    EXPECT_TRUE(main.IsMainThread());
}

TYPED_TEST(MainThreadTest, PostedCallsRunInOrder) {
    IMainThread& main = this->loop.main();
    std::vector<int> order;
    std::thread poster([&] {
        // A single poster thread posts 0 to 99 in that order, so the run order must match it.
        for (int i = 0; i < 100; ++i) {
            main.Post([&order, i] { order.push_back(i); });
        }
    });
    poster.join();
    EXPECT_TRUE(this->loop.Serve([&] { return order.size() == 100; }, kPatience));
    for (int i = 0; i < static_cast<int>(order.size()); ++i) {
        ASSERT_EQ(order[static_cast<std::size_t>(i)], i);
    }
}

TYPED_TEST(MainThreadTest, TheStopRunsTheCallsWaitingForIt) {
    IMainThread& main = this->loop.main();
    std::atomic<int> ran{0};
    std::thread poster([&] {
        for (int i = 0; i < 3; ++i)
            main.Post([&] { ++ran; });
    });
    poster.join();
    // No serving happens before the stop, so all three calls are still waiting when Stop runs.
    ASSERT_TRUE(WaitFor([&] { return this->loop.Pending() == 3; }));
    this->loop.Stop();
    EXPECT_EQ(ran.load(), 3) << "a call posted before the stop was dropped";
}

TYPED_TEST(MainThreadTest, TimersTickOnlyWhileEnabled) {
    IMainTimers& timers = this->loop.timers();
    std::atomic<int> ticks{0};
    const auto id = timers.AddTimer(10ms, [&] { ++ticks; });
    EXPECT_FALSE(timers.TimerEnabled(id));
    // Serving for 60 ms, six periods of the 10 ms timer, gives a disabled timer the chance to fire
    // if it were going to.
    this->loop.Serve([] { return false; }, 60ms);
    EXPECT_EQ(ticks.load(), 0) << "a new timer starts disabled";

    timers.SetTimerEnabled(id, true);
    EXPECT_TRUE(timers.TimerEnabled(id));
    EXPECT_TRUE(this->loop.Serve([&] { return ticks.load() >= 3; }, kPatience));

    timers.SetTimerEnabled(id, false);
    const int at_stop = ticks.load();
    // After the disable, a further 60 ms of serving must add no ticks.
    this->loop.Serve([] { return false; }, 60ms);
    EXPECT_EQ(ticks.load(), at_stop);
}

TYPED_TEST(MainThreadTest, ATimerDisabledByAnotherTimersTickDoesNotTick) {
    IMainTimers& timers = this->loop.timers();
    std::atomic<int> second_ticks{0};
    // The id is captured by reference and assigned after AddTimer returns, before either timer is
    // enabled, so the first timer's tick disables the second's real id.
    IMainTimers::TimerId second = 0;
    std::atomic<bool> first_ticked{false};
    const auto first = timers.AddTimer(20ms, [&] {
        timers.SetTimerEnabled(second, false);
        first_ticked = true;
    });
    second = timers.AddTimer(20ms, [&] { ++second_ticks; });
    timers.SetTimerEnabled(first, true);
    timers.SetTimerEnabled(second, true);
    // The second may tick before the first disables it, never after.
    EXPECT_TRUE(this->loop.Serve([&] { return first_ticked.load(); }, kPatience));
    const int at_disable = second_ticks.load();
    // 100 ms is five periods of the 20 ms timers, so any tick after the disable would show up
    // here.
    this->loop.Serve([] { return false; }, 100ms);
    EXPECT_EQ(second_ticks.load(), at_disable);
}

}  // namespace
}  // namespace halvora

int main(int argc, char** argv) {
    // Qt needs a platform even without a display. Offscreen is set only when the caller chose no
    // platform, so a run under a real display keeps it.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // QtLoop::Serve calls QCoreApplication::processEvents, so the application object is created
    // before any test runs.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
