/*
 * Turns an editor row into message bytes and a flags byte, and a stored block back into a row.
 * Both directions use the same tables, so the type and MMC names in a decoded row are views of
 * constant table text. encode_row throws on input it cannot express, while decode_block puts a
 * default in place of what it does not recognise.
 */
#include "protocol/midi_messages.h"

#include <string>

#include "protocol/midi_tables.h"

namespace torvik::protocol {

namespace {

void require_range(int value, int low, int high, const char* what)
{
    if (value < low || value > high)
        throw std::invalid_argument(std::string(what) + " " + std::to_string(value) + " is outside "
                                    + std::to_string(low) + " to " + std::to_string(high));
}

} // namespace

EncodedMessage encode_row(const RowValues& row)
{
    // MMC has no entry in STATUS_LOOKUP, so it is handled before status_of, which would report it
    // as unknown.
    if (row.type == MMC_TYPE) {
        const MmcCommand* command = find_mmc_command(row.mmc);
        if (command == nullptr)
            throw std::invalid_argument("Unknown MMC command \"" + std::string(row.mmc) + "\"");
        return {Bytes(command->sysex.begin(), command->sysex.end()), FLAG_IS_SYSEX};
    }
    const auto status = status_of(row.type);
    if (!status)
        throw std::invalid_argument("Unknown message type \"" + std::string(row.type) + "\"");
    require_range(row.channel, 1, 16, "Channel");
    require_range(row.v1, 0, 127, "Value 1");
    // Checked for one-data-byte types too, although their second value is not sent.
    require_range(row.v2, 0, 127, "Value 2");

    EncodedMessage message;
    // Control Change on channel 3 with values 7 and 100 becomes B2 07 64: status B0 with 3 - 1 in
    // the low nibble.
    message.bytes = {static_cast<std::uint8_t>(*status | ((row.channel - 1) & 0x0F)),
                     static_cast<std::uint8_t>(row.v1)};
    if (data_bytes_of(row.type) == 2)
        message.bytes.push_back(static_cast<std::uint8_t>(row.v2));
    message.flags = row.type == STATUS_LOOKUP.front().type ? FLAG_SENDS_NOTEOFF : 0;
    return message;
}

bool is_mmc_message(std::span<const std::uint8_t> message)
{
    return message.size() == 6 && message[0] == 0xF0 && message[1] == 0x7F && message[3] == 0x06
           && message[5] == 0xF7;
}

std::string_view mmc_name_from_message(std::span<const std::uint8_t> message)
{
    constexpr std::string_view fallback = "Play";
    if (!is_mmc_message(message))
        return fallback;
    for (const MmcCommand& command : MMC_COMMANDS)
        if (command.code == message[4])
            return command.name;
    return fallback;
}

DecodedBlock decode_block(const CommandBlock& block)
{
    const std::size_t n = block.length();
    const auto message = block.message();
    DecodedBlock decoded;

    // is_mmc_message tests the length first, so a length above 32 fails without reading a byte.
    if (n > 0 && (block.flags() & FLAG_IS_SYSEX) && is_mmc_message(message)) {
        decoded.kind = BlockKind::Mmc;
        decoded.mmc = mmc_name_from_message(message);
        decoded.values = {MMC_TYPE, 1, 0, 0, *decoded.mmc};
        return decoded;
    }
    if (n > 0) {
        // A length above 0 means the span holds at least this byte. The tests on n further down
        // guard bytes 1 and 2 in the same way, and a missing byte reads as 0.
        const std::uint8_t status = message[0];
        decoded.kind = BlockKind::Channel;
        // Set before the search, so a status nibble the table lacks, such as F0, keeps this type.
        decoded.values.type = STATUS_LOOKUP.front().type;
        for (const StatusEntry& entry : STATUS_LOOKUP)
            if (entry.status == (status & 0xF0)) {
                decoded.values.type = entry.type;
                break;
            }
        // Status 95 gives Note On and channel 5 + 1 = 6, the reverse of encode_row.
        decoded.values.channel = (status & 0x0F) + 1;
        decoded.values.v1 = n >= 2 ? message[1] : 0;
        decoded.values.v2 = (data_bytes_of(decoded.values.type) == 2 && n >= 3) ? message[2] : 0;
        decoded.values.mmc = {};
        return decoded;
    }
    decoded.kind = BlockKind::Empty;
    decoded.values = RowValues{MIDI_TYPES.front(), 1, 60, 127, MMC_COMMAND_NAMES.front()};
    decoded.mmc = MMC_COMMAND_NAMES.front();
    return decoded;
}

} // namespace torvik::protocol
