#pragma once
// The device conversations, without widgets or dialogs: the connection handshake, reading the
// stored settings, writing them (Apply's sequence) and the factory reset. The window and
// torvikctl both run them on an open port. Errors are the protocol's (DeviceTimeout,
// ReplyError, ConfigTooShort), the port's (PortError, PortGone) and DeviceRefused.

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "device/serial_port.h"
#include "protocol/box_settings.h"
#include "protocol/clock.h"

namespace torvik::device {

inline constexpr int BAUD_RATE = 115200;
inline constexpr std::chrono::milliseconds READ_TIMEOUT{500};

// The box answered a request with RSP_ERROR where that means it did not do it.
class DeviceRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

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

// One CMD_GET_FULL_CONFIG exchange; the RSP_FULL_CONFIG payload as it came (any length).
// Throws ReplyError "Unexpected response" for another reply code.
protocol::Bytes read_full_config(SerialPort& port);

class WriteProgress; // device/job_record.h

// A second stop signal halted the write: nothing more was sent.
class WriteHalted : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Apply's sequence: discards what a failed earlier exchange left pending, then CMD_SET_MODE,
// CMD_SET_RAPID, CMD_SET_DEBOUNCE and CMD_SET_COMMAND for the buttons GO to PAUSE, back to
// back, with nothing discarded between them. `progress` gets each request's fate as it goes: an
// RSP_ERROR reply is a refusal, a message answered with another code than RSP_SET_COMMAND is
// unconfirmed; neither stops the write. A failed exchange does: its error reaches the caller and
// its request stays unanswered. Throws WriteHalted once `progress` is halted.
void write_settings(SerialPort& port, const protocol::BoxSettings& settings,
                    WriteProgress& progress);

enum class ResetOutcome {
    Restored,
    // The reset request got no reply and the first answered poll brought the very settings
    // the box held before: the request most likely never reached the processor.
    NotConfirmed,
};

inline constexpr const char* RESET_NOT_CONFIRMED =
    "Reset not confirmed:\nThe TORVIK 2 did not answer the factory reset, and it still holds "
    "the settings it held before.";

// Discards what is pending, then CMD_FACTORY_RESET (0.25 s budget; no reply is tolerated). An
// RSP_ERROR reply throws DeviceRefused "The TORVIK 2 refused the factory reset." and nothing
// more is sent. Otherwise 0.35 s for the restart, discard, then up to three
// CMD_GET_FULL_CONFIG polls, 0.15 s after each failed one. Returns once a poll brings
// RSP_FULL_CONFIG; throws DeviceTimeout "ATmega328 did not restart in time" after three.
// `loaded_before` is the RSP_FULL_CONFIG payload of the last complete read of this connection,
// if there was one since anything was last written; without it the outcome is Restored.
// ReplyError and PortError of the reset request, and PortGone of any request, reach the caller.
ResetOutcome factory_reset(SerialPort& port,
                           const std::optional<protocol::Bytes>& loaded_before = std::nullopt,
                           protocol::Clock& clock = protocol::monotonic_clock());

} // namespace torvik::device
