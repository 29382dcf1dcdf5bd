#include "cli/stop_signals.h"

#ifndef _WIN32
#include <csignal>
#include <pthread.h>

#include <atomic>
#endif

namespace torvik::cli {

#ifndef _WIN32

namespace {

constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// The stop signals that the process was not started with set to be ignored. A blocked signal
// is kept pending even when ignored, and sigwait would take it: `nohup torvikctl ... &` must
// not end at the SIGHUP of the logout, nor a background job of a shell without job control at
// the SIGINT of a Ctrl+C meant for the foreground.
sigset_t stop_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : STOP_SIGNALS) {
        struct sigaction action {};
        if (sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN)
            continue;
        sigaddset(&set, signal);
    }
    return set;
}

// Whether the waiter is being stopped: one StopSignals per process at a time.
std::atomic<bool> closing{false};

} // namespace

StopSignals::StopSignals(Handler handler) : handler_(std::move(handler))
{
    const sigset_t set = stop_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    for (const int signal : STOP_SIGNALS)
        if (sigismember(&set, signal) == 1 && wake_signal_ == 0)
            wake_signal_ = signal;
    if (wake_signal_ == 0)
        return; // all three ignored: nothing to wait for
    closing = false;
    waiter_ = std::jthread([this, set] {
        for (int count = 1;; ++count) {
            int signal = 0;
            if (sigwait(&set, &signal) != 0 || closing)
                return;
            handler_(signal, count);
        }
    });
}

StopSignals::~StopSignals()
{
    if (waiter_.joinable()) {
        // The waiter sleeps in sigwait: one of its signals sent to that thread alone wakes it
        // to see that it is to end.
        closing = true;
        pthread_kill(waiter_.native_handle(), wake_signal_);
        waiter_.join();
    }
}

#else

StopSignals::StopSignals(Handler handler) : handler_(std::move(handler)) {}

StopSignals::~StopSignals() = default;

#endif

} // namespace torvik::cli
