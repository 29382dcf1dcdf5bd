// An RSP_FULL_CONFIG payload of any length, read the way the loader reads it: field by field
// in load order, stopping at the first field that the payload does not hold, and every block
// obtained decoded into row values.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "decoded_block_check.h"
#include "fuzz_check.h"
#include "protocol/commands.h"
#include "protocol/midi_messages.h"

namespace {

using namespace torvik::protocol;

// Reads one field whose last byte is at end - 1. Gives nothing once the payload is too short,
// which must be exactly when it ends before the field does.
template <typename Read>
auto read_field(std::span<const std::uint8_t> payload, std::size_t end, Read read)
    -> std::optional<decltype(read())>
{
    try {
        auto value = read();
        FUZZ_CHECK(payload.size() >= end, "field read beyond the end of the payload");
        return value;
    } catch (const ConfigTooShort&) {
        FUZZ_CHECK(payload.size() < end, "ConfigTooShort for a field that the payload holds");
        return std::nullopt;
    }
}

std::uint16_t little_endian_at(std::span<const std::uint8_t> payload, std::size_t offset)
{
    return static_cast<std::uint16_t>(payload[offset] | (payload[offset + 1] << 8));
}

void check_block(std::span<const std::uint8_t> payload, int button, const CommandBlock& block)
{
    const auto raw = payload.subspan(FullConfig::FIRST_BLOCK + CommandBlock::SIZE * button)
                         .first<CommandBlock::SIZE>();
    FUZZ_CHECK(block.length() == raw[0], "block length is not the block's byte 0");
    FUZZ_CHECK(block.flags() == raw[CommandBlock::SIZE - 1], "flags are not the block's byte 33");
    const auto message = block.message();
    const std::size_t expected_size = std::min<std::size_t>(raw[0], CommandBlock::MAX_MESSAGE);
    FUZZ_CHECK(message.size() == expected_size, "message is not bytes 1 to n, cut at 32");
    FUZZ_CHECK(std::ranges::equal(message, raw.subspan(1, expected_size)),
               "message bytes differ from the block's bytes 1 to n");
    torvik::fuzz::check_decoded_block(raw, decode_block(block));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> payload(data, size);
    const FullConfig config(payload);

    const auto mode = read_field(payload, 2, [&] { return config.mode_code(); });
    if (!mode)
        return 0;
    FUZZ_CHECK(*mode == payload[1], "mode code is not byte 1");

    const auto rapid = read_field(payload, 3, [&] { return config.rapid_mode(); });
    if (!rapid)
        return 0;
    FUZZ_CHECK(*rapid == payload[2], "Rapid Mode is not byte 2");

    const auto press = read_field(payload, 6, [&] { return config.press_debounce(); });
    if (!press)
        return 0;
    FUZZ_CHECK(*press == little_endian_at(payload, 4), "press debounce is not bytes 4-5 LE");

    const auto scroll = read_field(payload, 8, [&] { return config.scroll_debounce(); });
    if (!scroll)
        return 0;
    FUZZ_CHECK(*scroll == little_endian_at(payload, 6), "scroll debounce is not bytes 6-7 LE");

    for (int button = 0; button < BUTTON_COUNT; ++button) {
        const std::size_t end = FullConfig::FIRST_BLOCK + CommandBlock::SIZE * (button + 1);
        const auto block = read_field(payload, end, [&] { return config.command_block(button); });
        if (!block)
            return 0;
        check_block(payload, button, *block);
    }
    return 0;
}
