#pragma once
// How the simulated configuration processor answers one well-formed request: what it stores
// and which reply it sends. Timing, framing and faults are the Simulator's.

#include <cstdint>
#include <span>

#include "protocol/byte_link.h"
#include "torvik-sim/device_settings.h"

namespace torvik::sim {

// No reply code is defined for CMD_SET_DEBOUNCE; this processor acknowledges it with the
// command code plus 0x80, as it does the other setting commands.
inline constexpr std::uint8_t RSP_SET_DEBOUNCE = 0xA2;

// The one byte of payload of every RSP_ERROR this processor sends.
enum class ErrorReason : std::uint8_t {
    BadChecksum = 0x01,    // the request's checksum did not match; nothing done
    UnknownCommand = 0x02, // the code is not a command
    BadPayload = 0x03,     // wrong payload length, mode above 3, button index above 5,
                           // or a message over 32 bytes; nothing stored
    Refused = 0x04,        // an RSP_ERROR fault was injected; nothing done
};

struct Answer {
    std::uint8_t code = 0;
    protocol::Bytes payload;
    bool settings_changed = false; // the state file must be written
    bool restarts = false;         // CMD_FACTORY_RESET: the processor restarts after replying
};

Answer error_answer(ErrorReason reason);

// Acknowledgements carry an empty payload. CMD_FACTORY_RESET restores the factory settings
// before answering.
Answer answer_request(DeviceSettings& settings, std::uint8_t code,
                      std::span<const std::uint8_t> payload);

} // namespace torvik::sim
