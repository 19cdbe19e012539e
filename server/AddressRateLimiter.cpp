/*
 * Keeps one token bucket per address under a single mutex. Allow refills the bucket by the time
 * since its last use, up to burst, then spends one token or counts a refusal. Forget makes room
 * when the table is full.
 */
#include "server/AddressRateLimiter.h"

#include <algorithm>
#include <utility>

namespace halvora {

AddressRateLimiter::AddressRateLimiter(double per_second, double burst, std::size_t max_addresses)
    : per_second_(per_second), burst_(burst), max_addresses_(std::max<std::size_t>(max_addresses, 1)) {}

bool AddressRateLimiter::Allow(const std::string& address, Clock::time_point now) {
    std::lock_guard guard(mutex_);
    auto it = buckets_.find(address);
    if (it == buckets_.end()) {
        if (buckets_.size() >= max_addresses_) {
            Forget(now);
        }
        it = buckets_.emplace(address, Bucket{burst_, now}).first;
    }
    Bucket& b = it->second;
    const double elapsed = std::chrono::duration<double>(now - b.last).count();
    if (elapsed > 0) {
        // Example: at 2 per second and a burst of 5, a new address starts with 5 tokens and gains
        // 1 after 0.5 s idle, never going above 5.
        b.tokens = std::min(burst_, b.tokens + elapsed * per_second_);
        b.last = now;
    }
    if (b.tokens < 1.0) {
        ++refused_;
        return false;
    }
    b.tokens -= 1.0;
    return true;
}

long AddressRateLimiter::TakeRefused() {
    std::lock_guard guard(mutex_);
    return std::exchange(refused_, 0);
}

void AddressRateLimiter::Forget(Clock::time_point now) {
    // After burst / per_second seconds idle a bucket is full again, so dropping it loses nothing,
    // because a new entry also starts full.
    const auto refill = std::chrono::duration<double>(burst_ / per_second_);
    std::erase_if(buckets_,
                  [&](const auto& entry) { return std::chrono::duration<double>(now - entry.second.last) >= refill; });
    if (buckets_.size() >= max_addresses_) {
        buckets_.clear();
    }
}

}  // namespace halvora
