/*
 * Logs refusals from the per-address message and registration limiters at most once per
 * kLogEveryMs, and hands each limiter's verdict back to its caller unchanged.
 */
#include "server/ViewerLimits.h"

#include <chrono>

#include "common/CLog.h"
#include "common/LogText.h"

namespace halvora {

bool ViewerLimits::Note(bool allowed, const std::string& address) {
    if (allowed) {
        return true;
    }
    const long long now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    long long last = last_log_ms_.load();
    // Only the thread whose compare-exchange claims the interval logs; the starting value of
    // -kLogEveryMs lets the first refusal log at once.
    if (now - last >= kLogEveryMs && last_log_ms_.compare_exchange_strong(last, now)) {
        // The line reports the sum of both limiters' TakeRefused counts.
        const long refused = messages_.TakeRefused() + registrations_.TakeRefused();
        LogError(logtext::kLogRequestsDropped, std::to_string(refused) + " (the last from " + address + ")");
    }
    return false;
}

}  // namespace halvora
