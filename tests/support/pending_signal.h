#pragma once
// Whether a signal sent to another process still waits to be taken. Two signals of one kind
// that are pending together count as one, so a test that sends a second must first see the
// first taken (torvikctl takes its stop signals with sigwait, which clears them).

#include <sys/types.h>

#include <csignal>
#include <cstdint>
#include <fstream>
#include <string>

namespace torvik::test {

// From the process's shared pending set (/proc/PID/status, "ShdPnd:" in hexadecimal, bit N-1
// for signal N). A process that is gone holds nothing pending.
inline bool signal_pending(pid_t pid, int signal)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("ShdPnd:"))
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1) & 1U) != 0;
    return false;
}

} // namespace torvik::test
