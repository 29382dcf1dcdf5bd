#pragma once
// SIGINT, SIGTERM and SIGHUP as requests to stop, handled on a thread of their own rather than
// in a signal handler: a program can then finish what must not be cut short (a box's write)
// before it ends. A signal that the process was started with set to be ignored (nohup) stays
// ignored. On systems without POSIX signals it does nothing.

#include <chrono>
#include <functional>
#include <thread>

namespace torvik::cli {

// How long a stop at once waits for its last words to be taken (a reader that stopped reading
// takes none): the process ends then all the same.
inline constexpr std::chrono::seconds LAST_WORDS_TIME{2};

class StopSignals {
public:
    // Called on the waiting thread for each signal that arrives, with its number and how many
    // have arrived so far (1 for the first). It may end the process.
    using Handler = std::function<void(int signal, int count)>;

    // Blocks those of the three signals that are not ignored in the calling thread, and so in
    // every thread it starts later: create it before any other thread. They are then taken one
    // by one with sigwait.
    explicit StopSignals(Handler handler);
    // Stops the waiting thread. The signals stay blocked: the program is ending, and one that
    // comes now must not end it otherwise than it said; the system drops them with the process.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // The shell's status of a program ended by `signal`: 130 for SIGINT, 143 for SIGTERM, 129
    // for SIGHUP.
    static int exit_status(int signal) { return 128 + signal; }

private:
    Handler handler_;
    int wake_signal_ = 0; // one of the signals waited for; 0 when none is
    std::jthread waiter_;
};

} // namespace torvik::cli
