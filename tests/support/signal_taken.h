#pragma once
// Whether another process has dealt with a signal that was sent to it: torvikctl takes its stop
// signals on a thread of their own that sleeps in sigwait, runs what the signal asks for and goes
// back to sleep there. Once the signal is no longer pending and that thread sleeps in sigwait
// again, what it ran is done (a stop signal has stopped every write that had not begun).

#include <sys/syscall.h>
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "pending_signal.h"

namespace torvik::test {

// Some thread of `pid` sleeps in system call `number` and, when `first` is given, with that
// first argument: /proc/PID/task/TID/syscall names the system call a sleeping thread is in, then
// its arguments in hexadecimal, and says "running" for one that runs.
inline bool in_call(pid_t pid, long number, std::optional<unsigned long long> first = {})
{
    std::error_code error;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream syscall(task.path() / "syscall");
        std::string called;
        std::string argument;
        if (syscall >> called >> argument && called == std::to_string(number)
            && (!first || std::stoull(argument, nullptr, 16) == *first))
            return true;
    }
    return false;
}

// Some thread of `pid` sleeps in sigwait (rt_sigtimedwait).
inline bool sleeps_in_sigwait(pid_t pid)
{
    return in_call(pid, SYS_rt_sigtimedwait);
}

// Some thread of `pid` sleeps in a write to `descriptor`.
inline bool writes_to(pid_t pid, int descriptor)
{
    return in_call(pid, SYS_write, static_cast<unsigned long long>(descriptor));
}

// After `signal` was sent to `pid`: it has been taken and handled. Until the signal thread has
// taken it, it is pending; while it handles it, that thread runs.
inline bool signal_taken(pid_t pid, int signal)
{
    return !signal_pending(pid, signal) && sleeps_in_sigwait(pid);
}

} // namespace torvik::test
