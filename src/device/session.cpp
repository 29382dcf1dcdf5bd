#include "device/session.h"

#include <algorithm>
#include <iterator>

#include "device/job_record.h"
#include "protocol/commands.h"
#include "protocol/midi_tables.h"
#include "protocol/packet.h"

namespace torvik::device {

using namespace protocol;

namespace {

constexpr double WAKE_UP_PAUSE = 0.1;
constexpr double RETRY_PAUSE = 0.15;
constexpr double RESET_BUDGET = 0.25;
constexpr double RESTART_PAUSE = 0.35;
constexpr double POLL_PAUSE = 0.15;
constexpr int RESTART_POLLS = 3;

bool answers_full_config(SerialPort& port, Clock& clock)
{
    return send_packet(port, CMD_GET_FULL_CONFIG, {}, DEFAULT_HEADER_BUDGET, clock).code
           == RSP_FULL_CONFIG;
}

} // namespace

HandshakeResult handshake(SerialPort& port, Clock& clock)
{
    port.set_dtr(true);
    clock.sleep(WAKE_UP_PAUSE);
    port.discard_input();
    // Only silence is turned into a result here; other errors of the first try pass through to the
    // caller.
    try {
        if (answers_full_config(port, clock))
            return HandshakeResult::Answered;
    } catch (const DeviceTimeout&) {
        return HandshakeResult::Silent;
    }
    // Leftover bytes of the wrong reply would otherwise be read as the start of the retry's reply.
    // This discard is outside the try, so its own failure still reaches the caller.
    clock.sleep(RETRY_PAUSE);
    port.discard_input();
    try {
        if (answers_full_config(port, clock))
            return HandshakeResult::Answered;
    } catch (const std::exception&) {
        // Any failure of the retry is the same verdict as another wrong code.
    }
    return HandshakeResult::WrongReply;
}

Bytes read_full_config(SerialPort& port)
{
    Reply reply = send_packet(port, CMD_GET_FULL_CONFIG);
    if (reply.code != RSP_FULL_CONFIG)
        throw ReplyError("Unexpected response");
    return std::move(reply.payload);
}

void write_settings(SerialPort& port, const BoxSettings& settings, WriteProgress& progress)
{
    // The box sends nothing outside an exchange: anything pending is a late reply to an
    // earlier failed exchange, and would be read as the first reply here.
    port.discard_input();

    std::size_t part = 0;
    const auto send = [&](std::uint8_t command, const Bytes& payload, std::uint8_t done_code) {
        if (!progress.sending(part))
            throw WriteHalted("The write was stopped at once.");
        const std::uint8_t code = send_packet(port, command, payload).code;
        const bool done = done_code == 0 ? code != RSP_ERROR : code == done_code;
        progress.answered(part, done                ? Fate::Stored
                                : code == RSP_ERROR ? Fate::Refused
                                                    : Fate::Unconfirmed);
        ++part;
    };
    // The settings' own replies are not defined beyond RSP_ERROR for a refusal.
    send(CMD_SET_MODE, set_mode_payload(settings.mode_code), 0);
    send(CMD_SET_RAPID, set_rapid_payload(settings.rapid_mode), 0);
    send(CMD_SET_DEBOUNCE,
         set_debounce_payload(settings.press_debounce_ms, settings.scroll_debounce_ms), 0);
    for (int index = 0; index < BUTTON_COUNT; ++index) {
        const ButtonMessage& message = settings.buttons[static_cast<std::size_t>(index)];
        send(CMD_SET_COMMAND,
             set_command_payload(static_cast<std::uint8_t>(index), message.flags, message.bytes),
             RSP_SET_COMMAND);
    }
}

ResetOutcome factory_reset(SerialPort& port, const std::optional<Bytes>& loaded_before,
                           Clock& clock)
{
    port.discard_input();
    bool reset_answered = true;
    try {
        // DeviceRefused is thrown inside the try but is not a DeviceTimeout, so it leaves the
        // function before any poll.
        if (send_packet(port, CMD_FACTORY_RESET, {}, RESET_BUDGET, clock).code == RSP_ERROR)
            throw DeviceRefused("The TORVIK 2 refused the factory reset.");
    } catch (const DeviceTimeout&) {
        // The processor may restart before it answers.
        reset_answered = false;
    }
    clock.sleep(RESTART_PAUSE);
    // A reset reply that arrives during the pause would otherwise be taken for the first poll's
    // reply.
    port.discard_input();
    for (int poll = 0; poll < RESTART_POLLS; ++poll) {
        try {
            // Matching bytes alone prove nothing, since a box already at its defaults looks the
            // same after a reset; they count only when the reset went unanswered too.
            const Reply reply =
                send_packet(port, CMD_GET_FULL_CONFIG, {}, DEFAULT_HEADER_BUDGET, clock);
            if (reply.code != RSP_FULL_CONFIG)
                continue;
            // Unanswered and unchanged: the request was lost before the processor saw it.
            return !reset_answered && loaded_before && reply.payload == *loaded_before
                       ? ResetOutcome::NotConfirmed
                       : ResetOutcome::Restored;
        } catch (const PortGone&) {
            // Unplugged during the restart: no poll can be answered any more.
            throw;
        } catch (const std::exception&) {
            // The PortGone handler must stay ahead of this one, or a port that is gone would be
            // polled to the end.
            clock.sleep(POLL_PAUSE);
        }
    }
    throw DeviceTimeout("ATmega328 did not restart in time");
}

} // namespace torvik::device
