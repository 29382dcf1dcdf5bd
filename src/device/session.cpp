/*
 * Runs the conversations with the box over an open port, each as a series of request and reply
 * exchanges made with send_packet. Replies are matched to requests by order alone, so stale input
 * is discarded before a conversation relies on the next reply. Nothing is kept here between calls:
 * progress goes into the caller's WriteReport, and factory_reset compares against a payload the
 * caller saved. Failures travel as exceptions, and the handlers here turn just some of them into
 * results.
 */
#include "device/session.h"

#include <algorithm>
#include <iterator>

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

// These labels are also the keys by which parts are compared: mode_refused and accepted match them
// as text, so write_settings and parts_not_held must take them from here.
constexpr const char* MODE_SETTING = "MIDI Mode";
constexpr const char* RAPID_SETTING = "Rapid Mode";
constexpr const char* DEBOUNCE_SETTING = "Debounce";

bool answers_full_config(SerialPort& port, Clock& clock)
{
    return send_packet(port, CMD_GET_FULL_CONFIG, {}, DEFAULT_HEADER_BUDGET, clock).code
           == RSP_FULL_CONFIG;
}

} // namespace

bool WriteReport::mode_refused() const
{
    return std::find(refused.begin(), refused.end(), MODE_SETTING) != refused.end();
}

// Subtracts only `refused`, so an unconfirmed button stays in. With answered MIDI Mode, Rapid
// Mode, GO and refused Rapid Mode, the result is MIDI Mode, GO.
std::vector<std::string> WriteReport::accepted() const
{
    std::vector<std::string> parts;
    std::copy_if(answered.begin(), answered.end(), std::back_inserter(parts),
                 [this](const std::string& part) {
                     return std::find(refused.begin(), refused.end(), part) == refused.end();
                 });
    return parts;
}

std::vector<std::string> parts_not_held(const BoxSettings& written, const BoxSettings& held)
{
    std::vector<std::string> parts;
    if (written.mode_code != held.mode_code)
        parts.emplace_back(MODE_SETTING);
    if (written.rapid_mode != held.rapid_mode)
        parts.emplace_back(RAPID_SETTING);
    // Both times travel in one request, so a difference in either or both names the part once.
    if (written.press_debounce_ms != held.press_debounce_ms
        || written.scroll_debounce_ms != held.scroll_debounce_ms)
        parts.emplace_back(DEBOUNCE_SETTING);
    for (std::size_t index = 0; index < written.buttons.size(); ++index)
        if (written.buttons[index] != held.buttons[index])
            parts.emplace_back(BUTTON_NAMES[index]);
    return parts;
}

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

BoxSettings read_settings(SerialPort& port)
{
    const Bytes payload = read_full_config(port);
    return settings_from_full_config(FullConfig(payload));
}

void write_settings(SerialPort& port, const BoxSettings& settings, WriteReport& report)
{
    // The box sends nothing outside an exchange: anything pending is a late reply to an
    // earlier failed exchange, and would be read as the first reply here.
    port.discard_input();

    // The part is recorded only after send_packet returns, so an exchange that throws leaves it
    // out of `answered`. Only RSP_ERROR counts as a refusal, whereas the buttons below need
    // RSP_SET_COMMAND to count as confirmed.
    const auto set = [&](std::uint8_t command, const Bytes& payload, const char* setting) {
        const bool refused = send_packet(port, command, payload).code == RSP_ERROR;
        report.answered.emplace_back(setting);
        if (refused)
            report.refused.emplace_back(setting);
    };
    set(CMD_SET_MODE, set_mode_payload(settings.mode_code), MODE_SETTING);
    report.mode_answered = true;
    set(CMD_SET_RAPID, set_rapid_payload(settings.rapid_mode), RAPID_SETTING);
    set(CMD_SET_DEBOUNCE,
        set_debounce_payload(settings.press_debounce_ms, settings.scroll_debounce_ms),
        DEBOUNCE_SETTING);
    for (int index = 0; index < BUTTON_COUNT; ++index) {
        const ButtonMessage& message = settings.buttons[static_cast<std::size_t>(index)];
        const Bytes payload =
            set_command_payload(static_cast<std::uint8_t>(index), message.flags, message.bytes);
        const std::string_view button = BUTTON_NAMES[static_cast<std::size_t>(index)];
        const bool confirmed = send_packet(port, CMD_SET_COMMAND, payload).code == RSP_SET_COMMAND;
        report.answered.emplace_back(button);
        if (!confirmed)
            report.unconfirmed.emplace_back(button);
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
