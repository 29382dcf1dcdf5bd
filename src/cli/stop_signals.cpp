#include "cli/stop_signals.h"

#ifndef _WIN32
#include <csignal>
#include <pthread.h>

#include <atomic>
#endif

namespace torvik::cli {

#ifndef _WIN32

namespace {

sigset_t stop_set()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

// The mask before the first StopSignals, and whether the waiter is being stopped: one
// StopSignals per process at a time.
sigset_t previous_mask;
std::atomic<bool> closing{false};

} // namespace

StopSignals::StopSignals(Handler handler) : handler_(std::move(handler))
{
    const sigset_t set = stop_set();
    pthread_sigmask(SIG_BLOCK, &set, &previous_mask);
    closing = false;
    waiter_ = std::jthread([this] {
        const sigset_t waited = stop_set();
        for (int count = 1;; ++count) {
            int signal = 0;
            if (sigwait(&waited, &signal) != 0 || closing)
                return;
            handler_(signal, count);
        }
    });
}

StopSignals::~StopSignals()
{
    // The waiter sleeps in sigwait: one of its signals sent to that thread alone wakes it to
    // see that it is to end.
    closing = true;
    pthread_kill(waiter_.native_handle(), SIGHUP);
    waiter_.join();
    pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
}

#else

StopSignals::StopSignals(Handler handler) : handler_(std::move(handler)) {}

StopSignals::~StopSignals() = default;

#endif

} // namespace torvik::cli
