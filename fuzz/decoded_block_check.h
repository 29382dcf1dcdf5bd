/*
 * Recomputes from a block's raw bytes what its decoded form must hold and reports each mismatch
 * through FUZZ_CHECK. Rules shared by all kinds come first, then a switch on the decoder's claimed
 * kind tests that claim against the bytes. The kinds' conditions exclude each other and cover
 * every block: length 0 is empty, the MMC form needs length 6, and the rest is a channel message.
 */
#pragma once
// What decoding any stored CommandBlock must give, checked against the block's raw bytes:
// the case is chosen by length, flags and the MMC form; every value is a table entry, a byte
// of the block or one of the defaults of an empty row.

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "fuzz_check.h"
#include "protocol/commands.h"
#include "protocol/midi_messages.h"
#include "protocol/midi_tables.h"

namespace torvik::fuzz {

using protocol::CommandBlock;

inline bool names_one_of(std::span<const std::string_view> names, std::string_view name)
{
    return std::ranges::find(names, name) != names.end();
}

// The stored length is only compared, never used as an index, so even 255 cannot lead to a read
// outside the block.
inline void check_decoded_block(std::span<const std::uint8_t, CommandBlock::SIZE> raw,
                                const protocol::DecodedBlock& decoded)
{
    using namespace protocol;
    const RowValues& row = decoded.values;
    FUZZ_CHECK(names_one_of(MIDI_TYPES, row.type), "decoded type is not one of MIDI_TYPES");
    FUZZ_CHECK(row.channel >= 1 && row.channel <= 16, "decoded channel outside 1 to 16");
    // An absent MMC selection passes here; the cases below decide when it must be present.
    FUZZ_CHECK(!decoded.mmc || names_one_of(MMC_COMMAND_NAMES, *decoded.mmc),
               "decoded MMC command is not one of MMC_COMMAND_NAMES");

    const std::uint8_t length = raw[0];
    const std::uint8_t flags = raw[CommandBlock::SIZE - 1];
    // raw[0] is the length, so message byte n sits at raw[n + 1]. raw[3] is left out and may hold
    // any value.
    const bool mmc_form = length == 6 && (flags & FLAG_IS_SYSEX) && raw[1] == 0xF0 && raw[2] == 0x7F
                          && raw[4] == 0x06 && raw[6] == 0xF7;

    switch (decoded.kind) {
    case BlockKind::Mmc: {
        FUZZ_CHECK(mmc_form, "block decoded as MMC without the MMC form and flag");
        // A number missing from the table must give "Play", unlike an empty block, which gives
        // "Stop".
        const auto listed = std::ranges::find(MMC_COMMANDS, raw[5], &MmcCommand::code);
        const std::string_view expected =
            listed != MMC_COMMANDS.end() ? listed->name : std::string_view("Play");
        FUZZ_CHECK(decoded.mmc == expected && row.mmc == expected,
                   "MMC command number decoded to the wrong name");
        FUZZ_CHECK(row.type == MMC_TYPE && row.channel == 1 && row.v1 == 0 && row.v2 == 0,
                   "MMC block must give type MMC, channel 1, values 0");
        break;
    }
    case BlockKind::Channel: {
        FUZZ_CHECK(length > 0 && !mmc_form, "channel message decoded from an empty or MMC block");
        FUZZ_CHECK(!decoded.mmc, "channel message must leave the MMC selection alone");
        const std::uint8_t status = raw[1];
        // The high nibble picks the type and the low one the channel: 0x93 looks up 0x90 and gives
        // channel 4.
        const auto listed = std::ranges::find(STATUS_LOOKUP, status & 0xF0, &StatusEntry::status);
        const std::string_view expected_type =
            listed != STATUS_LOOKUP.end() ? listed->type : STATUS_LOOKUP.front().type;
        FUZZ_CHECK(row.type == expected_type, "status nibble decoded to the wrong type");
        FUZZ_CHECK(row.channel == (status & 0x0F) + 1, "channel is not the status low nibble + 1");
        FUZZ_CHECK(row.v1 == (length >= 2 ? raw[2] : 0), "v1 is not message byte 1 or 0");
        const bool two_data_bytes = data_bytes_of(row.type) == 2;
        // A type with one data byte must give 0 even when the block stores a third byte.
        FUZZ_CHECK(row.v2 == (two_data_bytes && length >= 3 ? raw[3] : 0),
                   "v2 is not message byte 2 of a two-data-byte type, or 0");
        break;
    }
    case BlockKind::Empty:
        FUZZ_CHECK(length == 0, "non-empty block decoded as empty");
        FUZZ_CHECK((row == RowValues{MIDI_TYPES.front(), 1, 60, 127, MMC_COMMAND_NAMES.front()}),
                   "empty block must give the values a row starts with");
        FUZZ_CHECK(decoded.mmc == MMC_COMMAND_NAMES.front(), "empty block must select \"Stop\"");
        break;
    default:
        FUZZ_CHECK(false, "decoded block of no known kind");
    }
}

} // namespace torvik::fuzz
