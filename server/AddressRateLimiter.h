#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace halvora {

// A token bucket per viewer address: a burst of requests passes, then about
// `per_second` of them. Requests past that are counted and refused, so one
// viewer cannot keep the operator's window, the chat or the disk busy. Safe
// from any thread.
//
// Addresses that have been quiet long enough for a full bucket are forgotten
// when the table is full; past that, the table is simply started again. It
// never holds more than max_addresses entries.
class AddressRateLimiter {
public:
    using Clock = std::chrono::steady_clock;

    AddressRateLimiter(double per_second, double burst, std::size_t max_addresses = 4096);

    // True when a request from this address may go ahead now.
    bool Allow(const std::string& address, Clock::time_point now = Clock::now());
    // Refused requests since the last call (for one log line now and then).
    long TakeRefused();

private:
    struct Bucket {
        double tokens = 0;
        Clock::time_point last{};
    };
    void Forget(Clock::time_point now);

    const double per_second_;
    const double burst_;
    const std::size_t max_addresses_;
    std::mutex mutex_;  // guards the rest; taken alone, never with another lock
    std::unordered_map<std::string, Bucket> buckets_;
    long refused_ = 0;
};

}  // namespace halvora
