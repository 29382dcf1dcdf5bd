/*
 * Searches the constant tables for an exact, case-sensitive name and spells note numbers as text.
 * A failed search gives an empty optional or a null pointer, not an exception.
 */
#include "protocol/midi_tables.h"

#include <algorithm>

namespace torvik::protocol {

std::optional<std::uint8_t> status_of(std::string_view type)
{
    const auto it = std::ranges::find(STATUS_LOOKUP, type, &StatusEntry::type);
    if (it == STATUS_LOOKUP.end())
        return std::nullopt;
    return it->status;
}

std::optional<int> data_bytes_of(std::string_view type)
{
    const auto it = std::ranges::find(DATA_BYTES, type, &DataBytesEntry::type);
    if (it == DATA_BYTES.end())
        return std::nullopt;
    return it->count;
}

const MmcCommand* find_mmc_command(std::string_view name)
{
    const auto it = std::ranges::find(MMC_COMMANDS, name, &MmcCommand::name);
    // Points into a constant table, so the caller must not free it.
    return it == MMC_COMMANDS.end() ? nullptr : &*it;
}

std::string note_name(int note)
{
    static constexpr std::array<std::string_view, 12> NAMES = {"C",  "C#", "D",  "D#", "E",  "F",
                                                               "F#", "G",  "G#", "A",  "A#", "B"};
    // Must come before the table access: a negative note has a negative remainder, which is no
    // index.
    if (note < 0 || note > 127)
        return std::to_string(note);
    // Note 69 has index 9 and octave 5 - 1, so it reads "A4".
    return std::string(NAMES[static_cast<std::size_t>(note % 12)]) + std::to_string(note / 12 - 1);
}

} // namespace torvik::protocol
