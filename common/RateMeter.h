#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace halvora {

// The rate of a growing byte count over the latest window (10 s by default),
// from samples of the running total: what the codec actually sends, for the
// operator. Not thread-safe: one owner samples and reads.
class RateMeter {
public:
    using Clock = std::chrono::steady_clock;

    explicit RateMeter(std::chrono::milliseconds window = std::chrono::seconds(10)) : window_(window) {}

    // The total so far at `now`; samples come in time order.
    void Sample(Clock::time_point now, std::uint64_t total_bytes);
    // kbit/s over the samples of the window, once they span at least a second;
    // nothing before that.
    std::optional<double> KbitPerSecond() const;

private:
    struct Point {
        Clock::time_point at;
        std::uint64_t total;
    };
    std::chrono::milliseconds window_;
    std::deque<Point> points_;
};

}  // namespace halvora
