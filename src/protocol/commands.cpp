/*
 * Builds the payload bytes of the requests and reads the fields of a full configuration reply. The
 * builders return the payload alone; command code, length byte and checksum are added by the
 * packet framing. On the reading side every accessor goes through field, which checks the bounds
 * before it hands out bytes, and command_block copies its bytes so that the block no longer
 * depends on the payload.
 */
#include "protocol/commands.h"

#include <algorithm>
#include <string>

#include "protocol/midi_tables.h"

namespace torvik::protocol {

Bytes get_full_config_payload()
{
    return {};
}

Bytes factory_reset_payload()
{
    return {};
}

Bytes set_mode_payload(std::uint8_t mode_code)
{
    return {mode_code};
}

Bytes set_rapid_payload(bool on)
{
    return {static_cast<std::uint8_t>(on ? 1 : 0)};
}

Bytes set_debounce_payload(long long press_ms, long long scroll_ms)
{
    // Tests the wide value before it is narrowed: 65536 cut to two bytes would go out as 0.
    const auto check = [](long long value, const char* which) {
        if (value < 0 || value > DEBOUNCE_MAX_MS)
            throw DebounceOutOfRange(std::string(which) + " debounce time " + std::to_string(value)
                                     + " ms is outside 0 to 65535 ms");
    };
    check(press_ms, "Press");
    check(scroll_ms, "Scroll");
    // Low byte first: 300 ms is 0x012C and is sent as 2C 01.
    const auto lo = [](long long v) { return static_cast<std::uint8_t>(v & 0xFF); };
    const auto hi = [](long long v) { return static_cast<std::uint8_t>((v >> 8) & 0xFF); };
    return {lo(press_ms), hi(press_ms), lo(scroll_ms), hi(scroll_ms)};
}

Bytes set_command_payload(std::uint8_t button_index, std::uint8_t flags,
                          std::span<const std::uint8_t> message)
{
    Bytes payload;
    payload.reserve(2 + message.size());
    payload.push_back(button_index);
    payload.push_back(flags);
    payload.insert(payload.end(), message.begin(), message.end());
    return payload;
}

CommandBlock::CommandBlock(std::span<const std::uint8_t, SIZE> bytes)
{
    std::copy(bytes.begin(), bytes.end(), raw_.begin());
}

std::span<const std::uint8_t> CommandBlock::message() const
{
    // A length byte of 40 is cut to 32, so the span covers bytes 1 to 32 and stops short of the
    // flags byte at 33. The span points into this block and must not outlive it.
    const std::size_t n = std::min<std::size_t>(length(), MAX_MESSAGE);
    return std::span<const std::uint8_t>(raw_).subspan(1, n);
}

std::span<const std::uint8_t> FullConfig::field(std::size_t offset, std::size_t size,
                                                const char* name) const
{
    // The end of the field decides: two bytes at offset 4 need a payload of 6.
    if (payload_.size() < offset + size)
        throw ConfigTooShort("Configuration reply too short: " + std::string(name) + " needs "
                             + std::to_string(offset + size) + " bytes, the reply has "
                             + std::to_string(payload_.size()));
    return payload_.subspan(offset, size);
}

std::uint8_t FullConfig::mode_code() const
{
    return field(1, 1, "the mode")[0];
}

std::uint8_t FullConfig::rapid_mode() const
{
    return field(2, 1, "Rapid Mode")[0];
}

std::uint16_t FullConfig::press_debounce() const
{
    const auto b = field(4, 2, "the press debounce time");
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

std::uint16_t FullConfig::scroll_debounce() const
{
    const auto b = field(6, 2, "the scroll debounce time");
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

CommandBlock FullConfig::command_block(int button_index) const
{
    if (button_index < 0 || button_index >= BUTTON_COUNT)
        throw std::out_of_range("Button index " + std::to_string(button_index)
                                + " is outside 0 to 5");
    const auto index = static_cast<std::size_t>(button_index);
    const std::string name = "the message of " + std::string(BUTTON_NAMES[index]);
    // The last button, index 5, starts at 8 + 34 * 5 = 178 and ends at 212, which is
    // FullConfig::SIZE.
    const auto bytes =
        field(FIRST_BLOCK + CommandBlock::SIZE * index, CommandBlock::SIZE, name.c_str());
    return CommandBlock(bytes.first<CommandBlock::SIZE>());
}

} // namespace torvik::protocol
