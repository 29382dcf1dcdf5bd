#pragma once
// The CPU time this process has used, for the checks and benchmarks that show that a wait
// sleeps rather than spins.

#include <sys/resource.h>

namespace torvik::test {

// User and system time of the whole process so far, in seconds.
inline double cpu_seconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& time) {
        return double(time.tv_sec) + double(time.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

} // namespace torvik::test
