#pragma once

#include <sys/resource.h>

namespace halvora::bench {

// This process's CPU time so far, user and system, in seconds.
inline double OwnCpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace halvora::bench
