#pragma once
// A box's stored settings as one value: what RSP_FULL_CONFIG shows and what Apply writes. A
// button's message is kept as stored (bytes and flags), so that settings read from a box go
// back to it byte for byte; exact_row() gives the editor's view of it when there is one.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/byte_link.h"
#include "protocol/commands.h"
#include "protocol/midi_messages.h"

namespace torvik::protocol {

struct ModeName {
    std::uint8_t code; // the byte CMD_SET_MODE carries
    std::string_view name;
};

// The device's MIDI modes, in the order of the window's mode combo box.
inline constexpr std::array<ModeName, 4> MODE_NAMES = {{
    {0, "MSC"},
    {1, "Program Change"},
    {2, "Learn Mode"},
    {3, "Companion (Serial)"},
}};
inline constexpr std::uint8_t COMPANION_MODE_CODE = 3;

// Empty for a code without a name (the box may report any byte).
std::optional<std::string_view> mode_name(std::uint8_t code);
std::optional<std::uint8_t> mode_code_of(std::string_view name);

// One button's message as the box stores it.
struct ButtonMessage {
    Bytes bytes; // 0 to CommandBlock::MAX_MESSAGE bytes
    std::uint8_t flags = 0;

    friend bool operator==(const ButtonMessage&, const ButtonMessage&) = default;
};

struct BoxSettings {
    std::uint8_t mode_code = 0;
    bool rapid_mode = false;
    std::uint16_t press_debounce_ms = 250;
    std::uint16_t scroll_debounce_ms = 125;
    std::array<ButtonMessage, BUTTON_COUNT> buttons;

    friend bool operator==(const BoxSettings&, const BoxSettings&) = default;
};

// The message bytes and flags of a block. A length byte above 32 keeps the 32 bytes that the
// block holds: the box cannot be sent more.
ButtonMessage stored_message(const CommandBlock& block);

// decode_block of the block that stores this message.
DecodedBlock decode_message(const ButtonMessage& message);

// Every field of a FullConfig, read field by field: throws ConfigTooShort for a short payload.
// A Rapid Mode byte other than 0 reads as on.
BoxSettings settings_from_full_config(const FullConfig& config);

// What Apply sends for an editor row.
ButtonMessage message_of_row(const RowValues& row);

// The editor row that encodes to exactly this message and flags; empty when no row does (an
// empty message, an MMC message to one device ID, a Note On without its note-off flag, ...).
std::optional<RowValues> exact_row(const ButtonMessage& message);

// "90 3C 7F"; empty for no bytes.
std::string hex_bytes(std::span<const std::uint8_t> bytes);

} // namespace torvik::protocol
