/*
 * Converts between the box's stored form, BoxSettings and the editor's rows. Settings are read
 * field by field from a FullConfig, with each button's block copied out by stored_message. Rows
 * become messages through message_of_row, and decode_message goes the other way by rebuilding a
 * block. exact_row chains the two to find out whether a row loses nothing.
 */
#include "protocol/box_settings.h"

#include <algorithm>

namespace torvik::protocol {

std::optional<std::string_view> mode_name(std::uint8_t code)
{
    for (const ModeName& mode : MODE_NAMES)
        if (mode.code == code)
            return mode.name;
    return std::nullopt;
}

// The match is exact and case-sensitive: "MSC" gives 0, "msc" gives nothing.
std::optional<std::uint8_t> mode_code_of(std::string_view name)
{
    for (const ModeName& mode : MODE_NAMES)
        if (mode.name == name)
            return mode.code;
    return std::nullopt;
}

ButtonMessage stored_message(const CommandBlock& block)
{
    const auto message = block.message();
    return {Bytes(message.begin(), message.end()), block.flags()};
}

BoxSettings settings_from_full_config(const FullConfig& config)
{
    BoxSettings settings;
    settings.mode_code = config.mode_code();
    settings.rapid_mode = config.rapid_mode() != 0;
    settings.press_debounce_ms = config.press_debounce();
    settings.scroll_debounce_ms = config.scroll_debounce();
    for (int index = 0; index < BUTTON_COUNT; ++index)
        settings.buttons[static_cast<std::size_t>(index)] =
            stored_message(config.command_block(index));
    return settings;
}

ButtonMessage message_of_row(const RowValues& row)
{
    EncodedMessage encoded = encode_row(row);
    return {std::move(encoded.bytes), encoded.flags};
}

DecodedBlock decode_message(const ButtonMessage& message)
{
    // Block layout: length first, message from index 1, flags in the last byte, zeros between.
    // Bytes 90 3C 7F give 03 90 3C 7F, then zeros up to the flags. A message over MAX_MESSAGE is
    // cut to fit.
    std::array<std::uint8_t, CommandBlock::SIZE> block{};
    const std::size_t length = std::min(message.bytes.size(), CommandBlock::MAX_MESSAGE);
    block[0] = static_cast<std::uint8_t>(length);
    std::copy_n(message.bytes.begin(), length, block.begin() + 1);
    block.back() = message.flags;
    return decode_block(CommandBlock(block));
}

std::optional<RowValues> exact_row(const ButtonMessage& message)
{
    if (message.bytes.empty() || message.bytes.size() > CommandBlock::MAX_MESSAGE)
        return std::nullopt;
    const DecodedBlock decoded = decode_message(message);
    RowValues row = decoded.values;
    if (decoded.kind == BlockKind::Channel) {
        // Data bytes above 127 cannot be edited; the encoder refuses them.
        if (row.v1 > 127 || row.v2 > 127)
            return std::nullopt;
        // Replaces whatever the decoder left in this field, before the row is encoded and
        // returned.
        row.mmc = MMC_COMMAND_NAMES.front();
    }
    // Decoding can drop details a row cannot express, so the row counts only if encoding it again
    // gives the same bytes and flags.
    if (message_of_row(row) != message)
        return std::nullopt;
    return row;
}

std::string hex_bytes(std::span<const std::uint8_t> bytes)
{
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 3);
    for (const std::uint8_t byte : bytes) {
        if (!text.empty())
            text += ' ';
        // High digit first: 0x3C splits into 3 and 12, giving "3C".
        text += DIGITS[byte >> 4];
        text += DIGITS[byte & 0x0F];
    }
    return text;
}

} // namespace torvik::protocol
