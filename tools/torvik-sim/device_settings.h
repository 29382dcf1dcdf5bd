#pragma once
// What the simulated configuration processor stores: the settings that RSP_FULL_CONFIG shows,
// the factory settings, and the state file that keeps them across restarts of the simulator.

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>

#include "protocol/box_settings.h"
#include "protocol/byte_link.h"
#include "protocol/commands.h"

namespace torvik::sim {

// One button's message as the processor keeps it: the bytes of a CommandBlock. The processor
// itself stores at most 32 bytes with zeros after them; a test may preset any length byte and
// any bytes beyond it.
struct StoredMessage {
    std::uint8_t length = 0;
    std::array<std::uint8_t, protocol::CommandBlock::MAX_MESSAGE> bytes{};
    std::uint8_t flags = 0;

    std::span<const std::uint8_t> message() const
    {
        return std::span(bytes).first(std::min<std::size_t>(length, bytes.size()));
    }
    friend bool operator==(const StoredMessage&, const StoredMessage&) = default;
};

// Throws std::length_error for a message over 32 bytes.
StoredMessage make_stored_message(std::uint8_t flags, std::span<const std::uint8_t> message);

struct DeviceSettings {
    std::uint8_t mode = 0;  // CMD_SET_MODE stores 0 to 3; a preset may hold any byte
    std::uint8_t rapid = 0; // the byte CMD_SET_RAPID sent; 0 = off
    std::uint16_t press_debounce_ms = 0;
    std::uint16_t scroll_debounce_ms = 0;
    std::array<StoredMessage, protocol::BUTTON_COUNT> buttons{};

    // Deliberately unlike the editor's start-up values, so that a reset shows in the editor.
    static DeviceSettings factory();

    // The 212-byte RSP_FULL_CONFIG payload.
    protocol::Bytes full_config() const;

    friend bool operator==(const DeviceSettings&, const DeviceSettings&) = default;
};

// Byte 0 of the FullConfig: the firmware revision; byte 3 is reserved and always 0.
inline constexpr std::uint8_t FIRMWARE_REVISION = 0x13;

// The factory settings in words, for --help.
std::string describe_factory_settings();

class StateFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The state file is plain text, one setting per line:
//   mode 1 / rapid 0 / debounce 30 10 / button 0 length 6 flags 01 message F0 7F 7F 06 02 F7
// A button's message line holds the bytes up to its length and any non-zero bytes beyond it.
// Lines starting with '#' are comments. Throws StateFileError naming the line at fault.
DeviceSettings load_state_file(const std::filesystem::path& file);
// Written to a temporary file beside it and renamed over it, so a reader (or a simulator
// killed halfway) only ever sees a whole file. Throws StateFileError.
void save_state_file(const std::filesystem::path& file, const DeviceSettings& settings);

} // namespace torvik::sim
