// Row values -> message -> stored block -> row values, and arbitrary stored blocks.
//
// Input: six bytes of row values (type index, channel, v1, v2, MMC index, button index), then
// any number of whole 34-byte blocks as the device might hold them.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "decoded_block_check.h"
#include "fuzz_check.h"
#include "protocol/commands.h"
#include "protocol/midi_messages.h"
#include "protocol/midi_tables.h"

namespace {

using namespace torvik::protocol;

constexpr std::size_t ROW_INPUT_SIZE = 6;

struct EditedRow {
    RowValues values;
    std::uint8_t button = 0;
};

// Reduces each byte to its field's range, so that any six bytes give a row. Remainders pick table
// entries and masks keep seven bits: channel byte 0x1F gives 31 % 16 + 1 = 16, and v1 byte 0xC5
// gives 0x45.
EditedRow row_from(std::span<const std::uint8_t, ROW_INPUT_SIZE> in)
{
    EditedRow row;
    row.values.type = MIDI_TYPES[in[0] % MIDI_TYPES.size()];
    row.values.channel = in[1] % 16 + 1;
    row.values.v1 = in[2] & 0x7F;
    row.values.v2 = in[3] & 0x7F;
    row.values.mmc = MMC_COMMAND_NAMES[in[4] % MMC_COMMAND_NAMES.size()];
    row.button = static_cast<std::uint8_t>(in[5] % BUTTON_COUNT);
    return row;
}

// Checks the encoder's output before it is stored, so that an encoding error is not hidden by a
// decoder that makes the matching mistake.
void check_encoding(const RowValues& row, const EncodedMessage& encoded)
{
    if (row.type == MMC_TYPE) {
        const MmcCommand* command = find_mmc_command(row.mmc);
        FUZZ_CHECK(command != nullptr, "MMC row names no MMC command");
        FUZZ_CHECK(std::ranges::equal(encoded.bytes, command->sysex),
                   "MMC row is not sent as its command's sysex");
        FUZZ_CHECK(encoded.flags == FLAG_IS_SYSEX, "MMC row must carry FLAG_IS_SYSEX only");
        return;
    }
    const auto data_bytes = data_bytes_of(row.type);
    FUZZ_CHECK(data_bytes, "channel type without DATA_BYTES entry");
    // The status byte comes first, so a type with one data byte must give two bytes.
    FUZZ_CHECK(encoded.bytes.size() == static_cast<std::size_t>(1 + *data_bytes),
               "channel message is not status plus its data bytes");
    // The comparison is exact: a stray flag on any channel type fails, as does a missing one on
    // Note On.
    const std::uint8_t expected_flags = row.type == "Note On" ? FLAG_SENDS_NOTEOFF : 0;
    FUZZ_CHECK(encoded.flags == expected_flags, "FLAG_SENDS_NOTEOFF on a type other than Note On");
}

// The device keeps a CMD_SET_COMMAND payload in block k of its configuration: the message
// length, the message bytes, zero padding, the flags byte.
std::vector<std::uint8_t> stored_config(const Bytes& set_command)
{
    // Starting from zeros supplies the padding after a short message and gives the other buttons'
    // blocks length 0.
    std::vector<std::uint8_t> config(FullConfig::SIZE, 0);
    // The payload starts with the button index and the flags; the message is all that follows from
    // byte 2.
    const std::uint8_t button = set_command[0];
    const auto message = std::span(set_command).subspan(2);
    FUZZ_CHECK(message.size() <= CommandBlock::MAX_MESSAGE, "message does not fit a block");
    // With 34-byte blocks, button 2's block begins 68 bytes after FIRST_BLOCK. Writes through this
    // span land in config.
    const auto block = std::span(config).subspan(
        FullConfig::FIRST_BLOCK + CommandBlock::SIZE * button, CommandBlock::SIZE);
    block[0] = static_cast<std::uint8_t>(message.size());
    std::ranges::copy(message, block.begin() + 1);
    block[CommandBlock::SIZE - 1] = set_command[1];
    return config;
}

void check_round_trip(std::span<const std::uint8_t, ROW_INPUT_SIZE> in)
{
    const EditedRow edited = row_from(in);
    const EncodedMessage encoded = encode_row(edited.values);
    check_encoding(edited.values, encoded);

    const auto config =
        stored_config(set_command_payload(edited.button, encoded.flags, encoded.bytes));
    const CommandBlock block = FullConfig(config).command_block(edited.button);
    const DecodedBlock decoded = decode_block(block);
    const auto raw = std::span(config)
                         .subspan(FullConfig::FIRST_BLOCK + CommandBlock::SIZE * edited.button)
                         .first<CommandBlock::SIZE>();
    torvik::fuzz::check_decoded_block(raw, decoded);

    // Only what the message can carry comes back. An MMC message holds no channel or values, so
    // these are expected as 1, 0 and 0 whatever the input chose.
    RowValues expected = edited.values;
    if (expected.type == MMC_TYPE) {
        expected.channel = 1;
        expected.v1 = 0;
        expected.v2 = 0;
        FUZZ_CHECK(decoded.kind == BlockKind::Mmc && decoded.mmc == expected.mmc,
                   "MMC row does not come back as the same MMC command");
    } else {
        // A message with one data byte has no place for v2: a row with v2 = 64 must come back with
        // 0.
        if (data_bytes_of(expected.type) == 1)
            expected.v2 = 0;
        FUZZ_CHECK(decoded.kind == BlockKind::Channel, "channel row does not come back as one");
        // A channel message names no MMC command; the row keeps whatever it had selected.
        expected.mmc = decoded.values.mmc;
    }
    FUZZ_CHECK(decoded.values == expected, "row does not survive encode, store and decode");
}

// Message bytes beyond the length and flag bits 1 to 7 are not part of the stored message:
// changing them must not change what decoding gives.
void check_ignored_bytes(const std::array<std::uint8_t, CommandBlock::SIZE>& raw,
                         const DecodedBlock& decoded)
{
    auto changed = raw;
    // The length byte may claim more than a block holds, hence the cap. A length of 3 gives 4, so
    // bytes 4 to 32 are inverted; a length of 200 gives 33 and the loop changes nothing.
    const std::size_t message_end = 1 + std::min<std::size_t>(raw[0], CommandBlock::MAX_MESSAGE);
    for (std::size_t i = message_end; i < CommandBlock::SIZE - 1; ++i)
        changed[i] = static_cast<std::uint8_t>(~changed[i]);
    // 0xFE flips bits 1 to 7 and keeps bit 0, so 0x01 becomes 0xFF.
    changed[CommandBlock::SIZE - 1] ^= 0xFE;

    const DecodedBlock again = decode_block(CommandBlock(changed));
    FUZZ_CHECK(again.kind == decoded.kind && again.values == decoded.values
                   && again.mmc == decoded.mmc,
               "bytes outside the message or flag bits 1-7 changed the decoded row");
}

void check_stored_block(std::span<const std::uint8_t, CommandBlock::SIZE> bytes)
{
    std::array<std::uint8_t, CommandBlock::SIZE> raw{};
    std::ranges::copy(bytes, raw.begin());
    const DecodedBlock decoded = decode_block(CommandBlock(raw));
    torvik::fuzz::check_decoded_block(raw, decoded);
    check_ignored_bytes(raw, decoded);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::span<const std::uint8_t> input(data, size);
    if (input.size() < ROW_INPUT_SIZE)
        return 0;
    check_round_trip(input.first<ROW_INPUT_SIZE>());
    input = input.subspan(ROW_INPUT_SIZE);
    // A tail shorter than one block is dropped: 70 bytes after the row give two blocks and leave 2
    // bytes unread.
    for (; input.size() >= CommandBlock::SIZE; input = input.subspan(CommandBlock::SIZE))
        check_stored_block(input.first<CommandBlock::SIZE>());
    return 0;
}
