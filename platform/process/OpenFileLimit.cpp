/*
 * Lifts the soft open-file limit to the hard limit and returns the soft limit then in force.
 */
#include "platform/process/OpenFileLimit.h"

#include <sys/resource.h>

namespace halvora {

long RaiseOpenFileLimit() {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) {
        return -1;
    }
    if (lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &lim);
        ::getrlimit(RLIMIT_NOFILE, &lim);
    }
    // This is the value read back after setrlimit, so a refused raise reports the old limit.
    return static_cast<long>(lim.rlim_cur);
}

}  // namespace halvora
