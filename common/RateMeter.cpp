/*
 * Keeps a deque of (time, running total) points trimmed to the window, and reports kbit/s as the
 * byte gain from the oldest to the newest kept point over the time between them.
 */
#include "common/RateMeter.h"

namespace halvora {

void RateMeter::Sample(Clock::time_point now, std::uint64_t total_bytes) {
    if (!points_.empty() && total_bytes < points_.back().total) {
        points_.clear();  // the count started again
    }
    points_.push_back({now, total_bytes});
    // The front is dropped only while the second point is already a full window old, so the kept
    // points still span at least the window and two points always remain.
    while (points_.size() > 2 && now - points_[1].at >= window_) {
        points_.pop_front();
    }
}

std::optional<double> RateMeter::KbitPerSecond() const {
    if (points_.size() < 2) {
        return std::nullopt;
    }
    const double seconds = std::chrono::duration<double>(points_.back().at - points_.front().at).count();
    if (seconds < 1.0) {
        return std::nullopt;
    }
    // For example, 1,250,000 bytes gained over 10 s gives 1,250,000 × 8 / 1000 / 10 = 1000 kbit/s.
    return static_cast<double>(points_.back().total - points_.front().total) * 8.0 / 1000.0 / seconds;
}

}  // namespace halvora
