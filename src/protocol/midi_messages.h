#pragma once
// A button's MIDI message: the editor's row values to message bytes and flags, and a stored
// CommandBlock back to row values.

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>

#include "protocol/byte_link.h"
#include "protocol/commands.h"
#include "protocol/midi_tables.h"

namespace torvik::protocol {

// What one editor row holds. Names are texts of MIDI_TYPES and MMC_COMMAND_NAMES.
struct RowValues {
    std::string_view type;
    int channel = 1; // 1 to 16
    int v1 = 60;     // 0 to 127
    int v2 = 127;    // 0 to 127
    std::string_view mmc = MMC_COMMANDS.front().name;

    friend bool operator==(const RowValues&, const RowValues&) = default;
};

struct EncodedMessage {
    Bytes bytes; // 2, 3 or 6 bytes
    std::uint8_t flags = 0;
};

// MMC: the command's sysex with FLAG_IS_SYSEX; channel and values unused.
// Channel types: status | (channel - 1), v1, and v2 for two-data-byte types;
// FLAG_SENDS_NOTEOFF for "Note On" only.
// Throws std::invalid_argument for a name outside the tables, a channel outside 1..16 or a
// value outside 0..127 (the editor's widgets never produce them).
EncodedMessage encode_row(const RowValues& row);

// Six bytes F0 7F xx 06 xx F7; device ID and command number may be anything.
bool is_mmc_message(std::span<const std::uint8_t> message);

// The MMC_COMMANDS name whose code is byte 4; "Play" for a message that is not MMC or whose
// command number is not in the table.
std::string_view mmc_name_from_message(std::span<const std::uint8_t> message);

enum class BlockKind { Mmc, Channel, Empty };

struct DecodedBlock {
    BlockKind kind = BlockKind::Empty;
    RowValues values;
    // Empty for a channel message: the row keeps its MMC selection then.
    std::optional<std::string_view> mmc;
};

// Never fails: unknown status nibbles become "Note On", unknown MMC numbers "Play".
// Reads no message byte beyond the block's 34 bytes, whatever its length byte says.
DecodedBlock decode_block(const CommandBlock& block);

} // namespace torvik::protocol
