/*
 * Puts button messages, modes and the differences between two sets of settings into words.
 * Messages go through protocol::exact_row(), and one that has no exact row is described by its
 * bytes instead of being given an approximate name. readable_words() gives the full wording and
 * short_word_groups() a compact one in pieces. difference_list() compares two settings part by
 * part, and differences() turns each entry into a sentence that names both sides.
 */
#include <algorithm>
#include <array>

#include "settings/message_words.h"
#include "settings/settings_file.h"

namespace torvik::settings {

using protocol::BoxSettings;
using protocol::ButtonMessage;

namespace {

// One row says how to label the data values of a message type. readable_words() finds the row by
// comparing `type` with the type of the protocol row, so the spelling must match exactly.
struct ValueNames {
    std::string_view type;
    std::string_view first;  // what value1 means
    std::string_view second; // what value2 means; empty for one-data-byte types
};

// Pitch Bend is not here: its two values are one 14-bit number.
constexpr std::array<ValueNames, 6> VALUE_NAMES = {{
    {"Note On", "note", "velocity"},
    {"Note Off", "note", "velocity"},
    {"Control Change", "controller", "value"},
    {"Program Change", "program", ""},
    {"Aftertouch Poly", "note", "pressure"},
    {"Channel Pressure", "pressure", ""},
}};

// The middle of the 14-bit range 0 to 16383: low byte 0 and high byte 64 give 64 * 128 = 8192.
constexpr int BEND_CENTRE = 8192;

// Begins with a comma because it is appended to text that is already there. The name "note" also
// selects the note name in brackets, so renaming it in VALUE_NAMES would drop that part.
std::string value_words(std::string_view name, int value)
{
    std::string text = ", " + std::string(name) + " " + std::to_string(value);
    if (name == "note")
        text += " (" + note_name(value) + ")";
    return text;
}

std::string bend_words(int lsb, int msb)
{
    // The shift is done before the "or": the high byte supplies the upper seven bits. With lsb 1
    // and msb 64 the result is 8193, "1 above centre"; with both at 0 it is "8192 below centre".
    const int bend = msb << 7 | lsb;
    std::string text = ", bend " + std::to_string(bend);
    if (bend == BEND_CENTRE)
        return text + " (centre)";
    if (bend < BEND_CENTRE)
        return text + " (" + std::to_string(BEND_CENTRE - bend) + " below centre)";
    return text + " (" + std::to_string(bend - BEND_CENTRE) + " above centre)";
}

std::string on_off(bool on)
{
    return on ? "on" : "off";
}

// A side that is not the box always "says" its value. The box "sends" a button's message but "has"
// a setting, and `sends` makes that choice.
std::string says(const Side& side, bool sends)
{
    if (!side.is_box)
        return side.name + " says ";
    return side.name + (sends ? " sends " : " has ");
}

} // namespace

// Returns nothing when the message has no exact row, so callers have to supply their own wording
// for that case. The flags are not part of the words.
std::optional<std::string> readable_words(const ButtonMessage& message)
{
    const auto row = protocol::exact_row(message);
    if (!row)
        return std::nullopt;
    // Has to come before the table lookup: MMC has no row in VALUE_NAMES and would otherwise be
    // worded as a pitch bend.
    if (row->type == protocol::MMC_TYPE)
        return "MMC " + std::string(row->mmc);
    std::string text = std::string(row->type) + ", channel " + std::to_string(row->channel);
    const auto names = std::ranges::find(VALUE_NAMES, row->type, &ValueNames::type);
    // Whatever type is missing from the table is treated as Pitch Bend, so a new type needs its
    // own row there, or a branch before this one.
    if (names == VALUE_NAMES.end())
        return text + bend_words(row->v1, row->v2);
    text += value_words(names->first, row->v1);
    if (!names->second.empty())
        text += value_words(names->second, row->v2);
    return text;
}

namespace {

// `a` then `b`: GCC 12 warns falsely (-Wrestrict) of "literal" + std::string at -O3.
std::string concat(std::string_view a, std::string_view b)
{
    std::string text;
    text.reserve(a.size() + b.size());
    text.append(a).append(b);
    return text;
}

} // namespace

// The list is never empty, and each element is a piece that belongs together. Controller 7 with
// value 100 on channel 1 gives "CC 7", "= 100" and "ch 1", which short_words() joins to "CC 7 =
// 100 ch 1". Velocity is left out for notes.
std::vector<std::string> short_word_groups(const ButtonMessage& message)
{
    if (message.bytes.empty())
        return {"none"};
    const auto row = protocol::exact_row(message);
    if (!row) {
        const std::size_t count = message.bytes.size();
        return {"raw", std::to_string(count) + (count == 1 ? " byte" : " bytes")};
    }
    if (row->type == protocol::MMC_TYPE)
        // "Punch Out / Record Exit": the first of two names is enough.
        return {"MMC", std::string(row->mmc.substr(0, row->mmc.find(" / ")))};
    const std::string channel = concat("ch ", std::to_string(row->channel));
    const std::string first = std::to_string(row->v1);
    const std::string second = std::to_string(row->v2);
    if (row->type == "Note On" || row->type == "Note Off")
        return {std::string(row->type), first, channel};
    if (row->type == "Control Change")
        return {concat("CC ", first), concat("= ", second), channel};
    if (row->type == "Program Change")
        return {concat("Prog ", first), channel};
    if (row->type == "Aftertouch Poly")
        return {"Poly AT", concat(first, concat("=", second)), channel};
    if (row->type == "Channel Pressure")
        return {concat("AT ", first), channel};
    // The value the box sends, as describe_message names it: 0 to 16383, 8192 the centre.
    return {"Bend", std::to_string(row->v2 << 7 | row->v1), channel};
}

std::string short_words(const ButtonMessage& message)
{
    std::string text;
    for (const std::string& group : short_word_groups(message))
        text += (text.empty() ? "" : " ") + group;
    return text;
}

std::string flags_hex(std::uint8_t flags)
{
    // hex_bytes is given a sequence of bytes, so the single value is wrapped in an array of one.
    return protocol::hex_bytes(std::array{flags});
}

// Always gives a text. The bytes follow the words, and the flags are added where there are no
// words to show, or where a message without bytes has flags other than zero.
std::string describe_message(const ButtonMessage& message)
{
    if (message.bytes.empty())
        return message.flags == 0 ? "no message"
                                  : "no message (flags " + flags_hex(message.flags) + ")";
    const std::string bytes = protocol::hex_bytes(message.bytes);
    if (const auto words = readable_words(message))
        return *words + " (" + bytes + ")";
    return "a stored message the editor cannot show (" + bytes + ", flags "
           + flags_hex(message.flags) + ")";
}

std::string describe_mode(std::uint8_t code)
{
    if (const auto name = protocol::mode_name(code))
        return std::string(*name);
    // std::to_string takes the code as an integer, so an unnamed code 9 reads "mode 9 (no name)"
    // and not as a character.
    return "mode " + std::to_string(code) + " (no name)";
}

// Lists only the parts that differ, settings first and then buttons in index order; equal settings
// give an empty list.
std::vector<Difference> difference_list(const BoxSettings& a, const BoxSettings& b)
{
    std::vector<Difference> list;
    if (a.mode_code != b.mode_code)
        list.push_back({"MIDI mode", describe_mode(a.mode_code), describe_mode(b.mode_code)});
    if (a.rapid_mode != b.rapid_mode)
        list.push_back({"Rapid Mode", on_off(a.rapid_mode), on_off(b.rapid_mode)});
    if (a.press_debounce_ms != b.press_debounce_ms)
        list.push_back({"Press debounce", std::to_string(a.press_debounce_ms) + " ms",
                        std::to_string(b.press_debounce_ms) + " ms"});
    if (a.scroll_debounce_ms != b.scroll_debounce_ms)
        list.push_back({"Scroll debounce", std::to_string(a.scroll_debounce_ms) + " ms",
                        std::to_string(b.scroll_debounce_ms) + " ms"});
    for (std::size_t index = 0; index < a.buttons.size(); ++index)
        if (a.buttons[index] != b.buttons[index])
            list.push_back({std::string(protocol::BUTTON_NAMES[index]),
                            describe_message(a.buttons[index]), describe_message(b.buttons[index]),
                            true});
    return list;
}

std::string compared(const Difference& difference, const Side& a_side, const Side& b_side)
{
    return says(a_side, difference.sends) + difference.in_a + "; " + says(b_side, difference.sends)
           + difference.in_b;
}

// With sides named "file" and "box", only the second being the box, a line reads "Press debounce:
// file says 5 ms; box has 10 ms".
std::vector<std::string> differences(const BoxSettings& a, const Side& a_side, const BoxSettings& b,
                                     const Side& b_side)
{
    std::vector<std::string> lines;
    for (const Difference& difference : difference_list(a, b))
        lines.push_back(difference.part + ": " + compared(difference, a_side, b_side));
    return lines;
}

} // namespace torvik::settings
