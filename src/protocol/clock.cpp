/*
 * Supplies the program's real Clock on top of the standard steady clock. Callers share one object,
 * built on the first call, and a sleep of zero or less returns at once.
 */
#include "protocol/clock.h"

#include <chrono>
#include <thread>

namespace torvik::protocol {

namespace {

class MonotonicClock final : public Clock {
public:
    double now() override
    {
        using namespace std::chrono;
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    }

    void sleep(double seconds) override
    {
        if (seconds > 0)
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }
};

} // namespace

Clock& monotonic_clock()
{
    static MonotonicClock clock;
    return clock;
}

} // namespace torvik::protocol
