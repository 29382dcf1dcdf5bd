#pragma once
// The MIDI vocabulary shared by the editor and the message codec. Table order is part of the
// definition: it is the order of the editor's combo box items and the order decoding searches.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace torvik::protocol {

inline constexpr std::array<std::string_view, 6> BUTTON_NAMES = {"GO",   "STOP", "NEXT",
                                                                 "LAST", "LOAD", "PAUSE"};

inline constexpr std::string_view MMC_TYPE = "MMC";

inline constexpr std::array<std::string_view, 8> MIDI_TYPES = {
    "Note On",         "Note Off",         "Control Change", "Program Change",
    "Aftertouch Poly", "Channel Pressure", "Pitch Bend",     MMC_TYPE};

struct StatusEntry {
    std::string_view type;
    std::uint8_t status; // high nibble of the status byte
};

// The seven channel types; "MMC" is a key of neither this table nor DATA_BYTES.
inline constexpr std::array<StatusEntry, 7> STATUS_LOOKUP = {{
    {"Note On", 0x90},
    {"Note Off", 0x80},
    {"Control Change", 0xB0},
    {"Program Change", 0xC0},
    {"Aftertouch Poly", 0xA0},
    {"Channel Pressure", 0xD0},
    {"Pitch Bend", 0xE0},
}};

struct DataBytesEntry {
    std::string_view type;
    int count; // data bytes after the status byte
};

inline constexpr std::array<DataBytesEntry, 7> DATA_BYTES = {{
    {"Note On", 2},
    {"Note Off", 2},
    {"Control Change", 2},
    {"Program Change", 1},
    {"Aftertouch Poly", 2},
    {"Channel Pressure", 1},
    {"Pitch Bend", 2},
}};

struct MmcCommand {
    std::string_view name;
    std::uint8_t code;                 // MMC command number; decoding matches on it
    std::array<std::uint8_t, 6> sysex; // F0 7F 7F 06 code F7; encoding sends it
};

inline constexpr std::array<MmcCommand, 9> MMC_COMMANDS = {{
    {"Stop", 1, {0xF0, 0x7F, 0x7F, 0x06, 0x01, 0xF7}},
    {"Play", 2, {0xF0, 0x7F, 0x7F, 0x06, 0x02, 0xF7}},
    {"Deferred Play", 3, {0xF0, 0x7F, 0x7F, 0x06, 0x03, 0xF7}},
    {"Fast Forward", 4, {0xF0, 0x7F, 0x7F, 0x06, 0x04, 0xF7}},
    {"Rewind", 5, {0xF0, 0x7F, 0x7F, 0x06, 0x05, 0xF7}},
    {"Record", 6, {0xF0, 0x7F, 0x7F, 0x06, 0x06, 0xF7}},
    {"Punch Out / Record Exit", 7, {0xF0, 0x7F, 0x7F, 0x06, 0x07, 0xF7}},
    {"Record Pause", 8, {0xF0, 0x7F, 0x7F, 0x06, 0x08, 0xF7}},
    {"Pause", 9, {0xF0, 0x7F, 0x7F, 0x06, 0x09, 0xF7}},
}};

inline constexpr std::array<std::string_view, 9> MMC_COMMAND_NAMES = [] {
    std::array<std::string_view, 9> names{};
    for (std::size_t i = 0; i < MMC_COMMANDS.size(); ++i)
        names[i] = MMC_COMMANDS[i].name;
    return names;
}();

// Lookups by name; empty for names the tables do not hold ("MMC" included for the first two).
std::optional<std::uint8_t> status_of(std::string_view type);
std::optional<int> data_bytes_of(std::string_view type);
const MmcCommand* find_mmc_command(std::string_view name);

// The note's name with middle C (60) as "C4": "C-1" for 0, "C#4" for 61, "G9" for 127.
std::string note_name(int note);

} // namespace torvik::protocol
