#pragma once
// The timed device conversations that the window's workflows run on an open port, without
// widgets or dialogs: the connection handshake and the wait for a restart after a factory
// reset. Errors are the protocol's (DeviceTimeout, ReplyError) and the port's (PortError).

#include "device/serial_port.h"
#include "protocol/clock.h"

namespace torvik::device {

inline constexpr int BAUD_RATE = 115200;
inline constexpr std::chrono::milliseconds READ_TIMEOUT{500};

enum class HandshakeResult {
    Answered,   // RSP_FULL_CONFIG, at the first try or at the retry
    Silent,     // the first request got no reply: a port that does not reach the processor
    WrongReply, // another reply code, and the retry failed or brought another code again
};

// DTR on, 0.1 s for the processor to wake, discard, CMD_GET_FULL_CONFIG; another reply code
// earns one retry after 0.15 s and a discard; any error of the retry's exchange counts as a
// wrong reply.
// ReplyError and PortError of the first try (and of DTR or the discard) reach the caller.
HandshakeResult handshake(SerialPort& port, protocol::Clock& clock = protocol::monotonic_clock());

// CMD_FACTORY_RESET (0.25 s budget; no reply is tolerated), 0.35 s for the restart, discard,
// then up to three CMD_GET_FULL_CONFIG polls, 0.15 s after each failed one. Returns once a poll
// brings RSP_FULL_CONFIG; throws DeviceTimeout "ATmega328 did not restart in time" after three.
// ReplyError and PortError of the reset request reach the caller.
void factory_reset(SerialPort& port, protocol::Clock& clock = protocol::monotonic_clock());

} // namespace torvik::device
