#pragma once
// Whether another process has dealt with a signal that was sent to it: torvikctl takes its stop
// signals on a thread of their own that sleeps in sigwait, runs what the signal asks for and goes
// back to sleep there. Once the signal is no longer pending and that thread sleeps in sigwait
// again, what it ran is done (a stop signal has stopped every write that had not begun).

#include <sys/syscall.h>
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "pending_signal.h"

namespace torvik::test {

// Some thread of `pid` sleeps in sigwait (rt_sigtimedwait): /proc/PID/task/TID/syscall names the
// system call a sleeping thread is in, and says "running" for one that runs.
inline bool sleeps_in_sigwait(pid_t pid)
{
    std::error_code error;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream syscall(task.path() / "syscall");
        std::string number;
        if (syscall >> number && number == std::to_string(SYS_rt_sigtimedwait))
            return true;
    }
    return false;
}

// After `signal` was sent to `pid`: it has been taken and handled. Until the signal thread has
// taken it, it is pending; while it handles it, that thread runs.
inline bool signal_taken(pid_t pid, int signal)
{
    return !signal_pending(pid, signal) && sleeps_in_sigwait(pid);
}

} // namespace torvik::test
