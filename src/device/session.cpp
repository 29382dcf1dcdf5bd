#include "device/session.h"

#include "protocol/commands.h"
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
    try {
        if (answers_full_config(port, clock))
            return HandshakeResult::Answered;
    } catch (const DeviceTimeout&) {
        return HandshakeResult::Silent;
    }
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

void factory_reset(SerialPort& port, Clock& clock)
{
    try {
        send_packet(port, CMD_FACTORY_RESET, {}, RESET_BUDGET, clock);
    } catch (const DeviceTimeout&) {
        // The processor may restart before it answers.
    }
    clock.sleep(RESTART_PAUSE);
    port.discard_input();
    for (int poll = 0; poll < RESTART_POLLS; ++poll) {
        try {
            if (answers_full_config(port, clock))
                return;
        } catch (const std::exception&) {
            clock.sleep(POLL_PAUSE);
        }
    }
    throw DeviceTimeout("ATmega328 did not restart in time");
}

} // namespace torvik::device
