/*
 * Checks request checksums and derives pseudo-random faults from a seed and the request number,
 * with no state between calls.
 */
#include "torvik-sim/faults.h"

#include "protocol/packet.h"

namespace torvik::sim {

namespace {

std::uint64_t splitmix64(std::uint64_t x)
{
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

} // namespace

bool Request::checksum_ok() const
{
    return protocol::packet_checksum(code(), payload()) == frame.back();
}

FaultHook chaos_hook(std::uint64_t seed)
{
    return [seed](const Request& request) {
        const std::uint64_t roll = splitmix64(seed ^ splitmix64(request.sequence));
        if (roll % 4 != 0)
            return Fault{};
        constexpr auto first = static_cast<std::uint64_t>(FaultKind::Silence);
        // Seven kinds, Silence to ErrorReply; None before them and HangUp after them are never
        // drawn.
        constexpr auto choices = static_cast<std::uint64_t>(FaultKind::ErrorReply) - first + 1;
        Fault fault;
        // Higher bits are used from here on because the lowest two are known to be zero.
        fault.kind = static_cast<FaultKind>(first + (roll >> 8) % choices);
        fault.delay = milliseconds((roll >> 16) % 701);
        fault.missing_bytes = 1 + static_cast<unsigned>((roll >> 32) % 16);
        return fault;
    };
}

} // namespace torvik::sim
