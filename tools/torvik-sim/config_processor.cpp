/*
 * Carries out one request on the settings passed in and returns the reply as data, leaving its
 * sending to the caller. Payloads are checked before anything is written, so a refused request
 * leaves the settings as they were. The first flag of an Answer is true when settings were stored,
 * the second only for a factory reset.
 */
#include "torvik-sim/config_processor.h"

namespace torvik::sim {

namespace {

using namespace protocol;

// A setting command that was stored.
Answer acknowledge(std::uint8_t code)
{
    return Answer{code, {}, true, false};
}

} // namespace

Answer error_answer(ErrorReason reason)
{
    return Answer{RSP_ERROR, {static_cast<std::uint8_t>(reason)}, false, false};
}

Answer answer_request(DeviceSettings& settings, std::uint8_t code,
                      std::span<const std::uint8_t> payload)
{
    switch (code) {
    case CMD_GET_FULL_CONFIG:
        if (!payload.empty())
            return error_answer(ErrorReason::BadPayload);
        return Answer{RSP_FULL_CONFIG, settings.full_config(), false, false};
    case CMD_SET_MODE:
        // The size is tested first, so an empty payload is not indexed.
        if (payload.size() != 1 || payload[0] > 3)
            return error_answer(ErrorReason::BadPayload);
        settings.mode = payload[0];
        return acknowledge(RSP_SET_MODE);
    case CMD_SET_RAPID:
        if (payload.size() != 1)
            return error_answer(ErrorReason::BadPayload);
        settings.rapid = payload[0];
        return acknowledge(RSP_SET_RAPID);
    case CMD_SET_DEBOUNCE:
        if (payload.size() != 4)
            return error_answer(ErrorReason::BadPayload);
        // Low byte first: 2C 01 gives 0x2C | 0x01 << 8 = 300.
        settings.press_debounce_ms = static_cast<std::uint16_t>(payload[0] | payload[1] << 8);
        settings.scroll_debounce_ms = static_cast<std::uint16_t>(payload[2] | payload[3] << 8);
        return acknowledge(RSP_SET_DEBOUNCE);
    case CMD_SET_COMMAND:
        // Requiring two bytes first keeps size() - 2 from wrapping around; exactly two bytes means
        // an empty message.
        if (payload.size() < 2 || payload[0] >= BUTTON_COUNT
            || payload.size() - 2 > CommandBlock::MAX_MESSAGE)
            return error_answer(ErrorReason::BadPayload);
        settings.buttons[payload[0]] = make_stored_message(payload[1], payload.subspan(2));
        return acknowledge(RSP_SET_COMMAND);
    case CMD_FACTORY_RESET:
        if (!payload.empty())
            return error_answer(ErrorReason::BadPayload);
        settings = DeviceSettings::factory();
        return Answer{RSP_FACTORY_RESET, {}, true, true};
    default:
        return error_answer(ErrorReason::UnknownCommand);
    }
}

} // namespace torvik::sim
