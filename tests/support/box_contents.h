#pragma once
// Settings as a simulated box stores them, and what a simulated box holds in the tool's terms.

#include <cstddef>

#include "protocol/box_settings.h"
#include "protocol/midi_messages.h"
#include "torvik-sim/simulator.h"

namespace torvik::test {

// A show that differs from the factory settings everywhere it can.
inline protocol::BoxSettings show_settings()
{
    protocol::BoxSettings settings;
    settings.mode_code = 1;
    settings.rapid_mode = true;
    settings.press_debounce_ms = 42;
    settings.scroll_debounce_ms = 7;
    for (std::size_t i = 0; i < settings.buttons.size(); ++i)
        settings.buttons[i] =
            protocol::message_of_row({"Note On", 2, static_cast<int>(60 + i), 100, "Stop"});
    return settings;
}

// The simulated box's storage that holds `settings`.
inline sim::DeviceSettings stored(const protocol::BoxSettings& settings)
{
    sim::DeviceSettings device;
    device.mode = settings.mode_code;
    device.rapid = settings.rapid_mode ? 1 : 0;
    device.press_debounce_ms = settings.press_debounce_ms;
    device.scroll_debounce_ms = settings.scroll_debounce_ms;
    for (std::size_t i = 0; i < device.buttons.size(); ++i)
        device.buttons[i] =
            sim::make_stored_message(settings.buttons[i].flags, settings.buttons[i].bytes);
    return device;
}

// What `box` holds now, read as the tool reads a box.
inline protocol::BoxSettings held_by(const sim::Simulator& box)
{
    const protocol::Bytes payload = box.settings().full_config();
    return protocol::settings_from_full_config(protocol::FullConfig(payload));
}

} // namespace torvik::test
