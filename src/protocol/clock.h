#pragma once
// Time as the exchanges and workflows see it: a monotonic clock in seconds and a blocking
// sleep. Tests and fuzzers pass a virtual clock so that time-outs cost no real time.

namespace torvik::protocol {

class Clock {
public:
    virtual ~Clock() = default;
    // Seconds with fractions on a monotonic scale; only differences mean anything.
    virtual double now() = 0;
    // Blocks the calling thread for the given number of seconds.
    virtual void sleep(double seconds) = 0;
};

// std::chrono::steady_clock and std::this_thread::sleep_for.
Clock& monotonic_clock();

} // namespace torvik::protocol
