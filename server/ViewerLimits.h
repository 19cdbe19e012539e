#pragma once

#include <atomic>
#include <string>

#include "server/AddressRateLimiter.h"

namespace halvora {

// What one viewer address may ask of the server, shared by every connection:
// chat lines and registrations each pass a token bucket per address. A viewer
// types a line now and then and registers once; a flood of either is refused
// (acknowledged, but neither shown, stored nor saved).
class ViewerLimits {
public:
    static constexpr double kMessagesPerSecond = 2.0;
    static constexpr double kMessageBurst = 20.0;
    static constexpr double kRegistrationsPerSecond = 0.2;
    static constexpr double kRegistrationBurst = 5.0;
    // Refused requests are logged as one line at most this often.
    static constexpr long long kLogEveryMs = 10'000;

    bool AllowMessage(const std::string& address) { return Note(messages_.Allow(address), address); }
    bool AllowRegistration(const std::string& address) { return Note(registrations_.Allow(address), address); }

private:
    // Writes the log line for a refusal when the last one is old enough.
    bool Note(bool allowed, const std::string& address);

    AddressRateLimiter messages_{kMessagesPerSecond, kMessageBurst};
    AddressRateLimiter registrations_{kRegistrationsPerSecond, kRegistrationBurst};
    std::atomic<long long> last_log_ms_{-kLogEveryMs};
};

}  // namespace halvora
