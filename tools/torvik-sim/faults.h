#pragma once
// The simulator's knobs: the failure switches that shape every reply, and the per-request
// fault that a hook (a test, or a seeded chaos campaign) picks for one request.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "protocol/byte_link.h"

namespace torvik::sim {

using std::chrono::milliseconds;

// Every switch can be combined with the others and changed while the simulator runs; a
// change applies from the next request on.
struct Options {
    bool silent = false;                   // answers nothing, as a USB port that does not
                                           // lead to the configuration processor
    milliseconds reply_delay{0};           // before the first reply byte
    milliseconds late_last_header_byte{0}; // between the third and fourth reply byte
    bool bad_header = false;               // a stray 00 byte goes out ahead of each reply
    bool bad_checksum = false;             // checksum byte one off
    unsigned payload_shortfall = 0;        // the length byte claims this many bytes more than
                                           // follow (capped at 255)
    bool error_to_every_request = false;   // RSP_ERROR to every request, nothing done
    std::uint64_t error_to_first = 0;      // RSP_ERROR to requests 0 .. N-1, nothing done
    bool no_reset_reply = false;           // CMD_FACTORY_RESET resets but sends no reply
    bool never_back_after_reset = false;   // after CMD_FACTORY_RESET the processor stays
                                           // silent until the simulator is restarted
    bool reset_lost = false;               // CMD_FACTORY_RESET never reaches the processor:
                                           // no reply, nothing reset, no restart
    std::uint8_t unstored_buttons = 0;     // bit i: button i's CMD_SET_COMMAND is answered as
                                           // if stored, and nothing is stored
    std::optional<std::uint8_t> set_command_reply;  // the code that acknowledges a stored
                                                    // CMD_SET_COMMAND (empty payload)
    std::optional<std::uint8_t> full_config_length; // RSP_FULL_CONFIG payload cut or
                                                    // padded with zeros to this length
    std::optional<std::uint64_t> hang_up_after;     // request N (counting from 0) closes the line
                                                    // instead of being answered
    unsigned baud = 0; // 0: bytes go as fast as the pseudo-terminal takes them; otherwise
                       // 10 bits per byte both ways, as a UART at this rate
    milliseconds restart_time{200}; // deaf after CMD_FACTORY_RESET (after its reply)
};

enum class FaultKind {
    None,
    Silence,            // the request is lost: not acted on, not answered
    Delay,              // Fault::delay before the reply
    LateLastHeaderByte, // Fault::delay between the third and the fourth reply byte
    BadHeader,          // a stray 00 byte ahead of the reply
    BadChecksum,        // checksum byte one off
    ShortPayload,       // the length byte claims Fault::missing_bytes more than follow
    ErrorReply,         // RSP_ERROR instead of acting on the request
    HangUp,             // the line closes instead of an answer, as an unplugged device
    StopsReading,       // answered, then the device reads nothing more and its line fills up,
                        // as a box whose USB side stopped taking bytes: the tool's next write
                        // finds no room
};

struct Fault {
    FaultKind kind = FaultKind::None;
    milliseconds delay{0};
    unsigned missing_bytes = 0;
};

// One request frame as it arrived, whether it was acted on or not.
struct Request {
    std::uint64_t sequence = 0; // 0 for the first request since the simulator started
    protocol::Bytes frame;      // AA 55 code n payload checksum

    std::uint8_t code() const { return frame[2]; }
    std::span<const std::uint8_t> payload() const
    {
        return std::span(frame).subspan(4, frame.size() - 5);
    }
    bool checksum_ok() const;
};

// Called on the simulator's device thread for every request that the processor hears (not
// for those dropped while it restarts). Its fault applies on top of the Options.
using FaultHook = std::function<Fault(const Request&)>;

// About one request in four gets one fault other than HangUp, with a delay of up to 700 ms
// and up to 16 missing bytes. The choice depends only on the seed and the request's sequence
// number, so a run can be replayed whatever the timing.
FaultHook chaos_hook(std::uint64_t seed);

} // namespace torvik::sim
