/*
 * Tests CoalescedCall against a clock the test moves by hand. ManualTimers implements IMainTimers
 * with a map of timers that tick only when AdvanceTo walks the clock past their due time. The
 * call's clock function reads that same time, so runs are recorded at exact millisecond offsets.
 * The cases check that a quiet request runs at once, that a burst folds into one run per 100 ms
 * interval, that every request is served within one interval, and that Cancel drops a waiting run.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <vector>

#include "common/CoalescedCall.h"

namespace halvora {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using TimePoint = CoalescedCall::Clock::time_point;

// Timers on a clock the test moves by hand: a tick runs when the clock passes
// its due time, as the main loop would run it.
class ManualTimers : public IMainTimers {
public:
    // Starts at the clock's epoch; every time in these tests is an offset from TimePoint{}.
    TimePoint now{};

    TimerId AddTimer(milliseconds interval, std::function<void()> on_tick) override {
        const TimerId id = next_++;
        // A new timer starts disabled; its due time is set again when it is enabled or its
        // interval changes.
        timers_[id] = Timer{interval, std::move(on_tick), false, now + interval};
        return id;
    }
    void SetTimerEnabled(TimerId id, bool enabled) override {
        Timer& t = timers_.at(id);
        // Enabling a timer that is already enabled keeps its due time, so a repeated enable does
        // not push its tick back.
        if (t.enabled == enabled)
            return;
        t.enabled = enabled;
        if (enabled)
            t.due = now + t.interval;
    }
    bool TimerEnabled(TimerId id) const override { return timers_.at(id).enabled; }
    void SetTimerInterval(TimerId id, milliseconds interval) override {
        Timer& t = timers_.at(id);
        t.interval = interval;
        // Changing the interval restarts the countdown from now, whether or not the timer is
        // enabled.
        t.due = now + interval;
    }
    // Moves the clock to `to` in 1 ms steps, ticking due timers on the way.
    void AdvanceTo(TimePoint to) {
        while (now < to) {
            now += 1ms;
            for (auto& [id, t] : timers_) {
                // The next due time is set before on_tick runs, so a tick that changes the
                // interval overrides this default.
                if (t.enabled && now >= t.due) {
                    t.due = now + t.interval;
                    t.on_tick();
                }
            }
        }
    }

private:
    struct Timer {
        milliseconds interval;
        std::function<void()> on_tick;
        bool enabled;
        TimePoint due;
    };
    std::map<TimerId, Timer> timers_;
    TimerId next_ = 1;
};

struct Fixture {
    ManualTimers timers;
    std::vector<long> runs;  // ms since the start at which the call ran
    // The run callback records the manual clock, and the call reads the same clock, so the
    // recorded run times and the call's sense of time always agree.
    CoalescedCall call{timers, 100ms, [this] { runs.push_back(Ms(timers.now)); }, [this] { return timers.now; }};

    long Ms(TimePoint t) const { return std::chrono::duration_cast<milliseconds>(t - TimePoint{}).count(); }
    // Requests at the given times (ms), then lets a second pass.
    void RequestAt(const std::vector<long>& times) {
        for (long t : times) {
            timers.AdvanceTo(TimePoint{} + milliseconds(t));
            call.Request();
        }
        // The trailing second lets any folded run that is still waiting come due before runs is
        // compared.
        timers.AdvanceTo(timers.now + 1000ms);
    }
};

struct Case {
    const char* name;
    std::vector<long> requests;
    std::vector<long> runs;
};

TEST(CoalescedCall, RunsAtOnceWhenQuietAndFoldsABurstIntoOneRunPerInterval) {
    // Example for {0, 1, 2, 50, 99}: the request at 0 runs at once, and the rest fall inside that
    // run's interval and fold into one run at 100. For {0, 50, 101}: 50 folds into the run at 100,
    // and 101 falls inside the interval after that run, so it waits until 200.
    const std::vector<Case> cases = {
        {"one request runs at once", {0}, {0}},
        {"requests a full interval apart each run at once", {0, 100, 250}, {0, 100, 250}},
        {"a burst right after a run waits for the interval's end", {0, 1, 2, 50, 99}, {0, 100}},
        {"a burst spanning three intervals runs once per interval",
         {0, 10, 20, 90, 110, 150, 199, 230, 260},
         {0, 100, 200, 300}},
        {"a request just after a folded run waits again", {0, 50, 101}, {0, 100, 200}},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.RequestAt(c.requests);
        EXPECT_EQ(f.runs, c.runs) << c.name;
    }
}

TEST(CoalescedCall, EveryRequestIsServedByARunWithinOneIntervalAndRunsAreAnIntervalApart) {
    // A long, uneven burst: 2,000 requests, several per millisecond at times.
    Fixture f;
    std::vector<long> times;
    for (long i = 0; i < 2000; ++i)
        times.push_back(i * i % 997 + i / 3);
    std::sort(times.begin(), times.end());
    f.RequestAt(times);
    ASSERT_FALSE(f.runs.empty());
    for (long t : times) {
        // The first run at or after a request serves it; lower_bound needs runs to be sorted, and
        // they are, because they are recorded as the clock moves forward.
        const auto served = std::lower_bound(f.runs.begin(), f.runs.end(), t);
        ASSERT_NE(served, f.runs.end()) << "request at " << t << " never served";
        EXPECT_LE(*served - t, 100) << "request at " << t;
    }
    for (std::size_t i = 1; i < f.runs.size(); ++i) {
        EXPECT_GE(f.runs[i] - f.runs[i - 1], 100) << "runs " << f.runs[i - 1] << " and " << f.runs[i];
    }
    // At most one run per interval over the span, plus one run at the start and one folded run
    // after the last request.
    EXPECT_LE(f.runs.size(), static_cast<std::size_t>(times.back() / 100 + 2));
}

TEST(CoalescedCall, CancelDropsTheWaitingRun) {
    Fixture f;
    // AdvanceTo the current time does nothing; the request at 0 runs at once, and the one at 10 ms
    // is left waiting.
    f.timers.AdvanceTo(TimePoint{});
    f.call.Request();
    f.timers.AdvanceTo(TimePoint{} + 10ms);
    f.call.Request();
    EXPECT_TRUE(f.call.Pending());
    f.call.Cancel();
    f.timers.AdvanceTo(TimePoint{} + 500ms);
    EXPECT_EQ(f.runs, (std::vector<long>{0}));
    EXPECT_FALSE(f.call.Pending());
}

}  // namespace
}  // namespace halvora
