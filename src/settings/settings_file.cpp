/*
 * Turns the JSON text of a settings file into BoxSettings, and writes BoxSettings back as such
 * text. parse_settings checks the size, has json::parse build a tree of values and hands the tree
 * to a SettingsReader, which looks up the expected keys and collects problems as it goes. The
 * caller gets settings only when that list is empty; otherwise one InvalidSettingsFile carries the
 * whole list. format_settings goes the other way and chooses, for the mode and for each button,
 * between a readable form and a numeric one. Keys and forms must stay in step between the two
 * directions.
 */
#include "settings/settings_file.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>

#include "settings/json_reader.h"
#include "settings/utf8.h"

namespace torvik::settings {

using protocol::BoxSettings;
using protocol::ButtonMessage;
using protocol::Bytes;
using protocol::RowValues;

namespace {

constexpr std::string_view FORMAT_NAME = "torvik2-settings";
// Used alone when the root is no object or has no "format", and as the start of a longer message
// when "format" has another value.
constexpr std::string_view NOT_SETTINGS = "not a TORVIK 2 settings file";
constexpr std::int64_t FORMAT_VERSION = 1;

// A key that SettingsReader::read looks up must be listed here as well, or a file that has it is
// refused for an unknown key.
constexpr std::array<std::string_view, 7> TOP_KEYS = {
    "format", "version", "midi_mode", "rapid_mode", "debounce_press_ms", "debounce_scroll_ms",
    "buttons"};
// Any one of these, even without "type", marks a button as the readable form.
constexpr std::array<std::string_view, 4> VALUE_KEYS = {"channel", "value1", "value2", "command"};
constexpr std::array<std::string_view, 2> STORED_KEYS = {"raw", "flags"};
// "type" together with VALUE_KEYS and STORED_KEYS: a key added to either of those belongs here
// too, since this is the list that unknown keys are judged by.
constexpr std::array<std::string_view, 7> BUTTON_KEYS = {"type",    "channel", "value1", "value2",
                                                         "command", "raw",     "flags"};

// The names alone, taken from the mode table at compile time, because one_of and joined work on
// plain arrays of names. The list follows the table without further edits.
constexpr std::array<std::string_view, protocol::MODE_NAMES.size()> MODE_NAME_LIST = [] {
    std::array<std::string_view, protocol::MODE_NAMES.size()> names{};
    for (std::size_t i = 0; i < names.size(); ++i)
        names[i] = protocol::MODE_NAMES[i].name;
    return names;
}();

// Strings and numbers from a file are shown in messages by their start only.
constexpr std::size_t SHOWN_CHARACTERS = 40;

// A settings file holds about 45 values; this many bounds the memory that reading any file up
// to MAX_SETTINGS_FILE_SIZE takes, while leaving room for a file full of mistakes.
constexpr std::size_t MAX_SETTINGS_VALUES = 10'000;

std::string joined(std::span<const std::string_view> names, std::string_view separator = ", ")
{
    std::string text;
    for (const std::string_view name : names) {
        // Text that is still empty marks the first name, so separators stand between names and not
        // at either end.
        if (!text.empty())
            text += separator;
        text += name;
    }
    return text;
}

std::string joined_lines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) {
        if (!text.empty())
            text += '\n';
        text += line;
    }
    return text;
}

// A JSON string literal of valid UTF-8 text, with every control character escaped (C1 ones
// too, which JSON allows bare), so that a message shows it rather than a terminal acting on it.
std::string json_string(std::string_view text)
{
    std::string out = "\"";
    for (std::size_t pos = 0; pos < text.size();) {
        // The result is used without a test, so the text must be valid UTF-8: json::parse promises
        // that for strings from a file, and names from the program's own tables have to keep to
        // it.
        const utf8::CodePoint c = *utf8::decode(text, pos);
        if (c.value == '"' || c.value == '\\') {
            out += '\\';
            // Both characters are ASCII, so the cast to char loses nothing.
            out += static_cast<char>(c.value);
        } else if (c.value == '\n') {
            out += "\\n";
        } else if (c.value == '\t') {
            out += "\\t";
        } else if (utf8::is_control(c.value)) {
            out += utf8::control_escape(c.value);
        } else {
            out.append(text.substr(pos, c.length));
        }
        pos += c.length;
    }
    return out + '"';
}

// The first SHOWN_CHARACTERS code points of valid UTF-8 text, "..." when there is more.
std::string shortened(std::string_view text)
{
    std::size_t end = 0;
    // Counts code points but moves by bytes, so a cut falls between characters and not inside one.
    // Text of exactly SHOWN_CHARACTERS code points ends the loop at its end and gets no dots.
    for (std::size_t shown = 0; end < text.size() && shown < SHOWN_CHARACTERS; ++shown)
        end += utf8::decode(text, end)->length;
    return end < text.size() ? std::string(text.substr(0, end)) + "..." : std::string(text);
}

std::string shown_string(std::string_view text)
{
    const std::string start = shortened(text);
    if (start.size() == text.size())
        return json_string(text);
    // The text is cut before it is quoted, so an escape such as \n is not split and counts as one
    // character. The three bytes taken off are the dots from shortened, which go back on after the
    // closing quote to show that they are not part of the string.
    return json_string(start.substr(0, start.size() - 3)) + "...";
}

// A value as the file has it, for "found ..." in a message.
std::string shown(const json::Value& value)
{
    switch (value.kind) {
    case json::Value::Kind::Null:
        return "null";
    case json::Value::Kind::Boolean:
        return value.boolean ? "true" : "false";
    case json::Value::Kind::Number:
        // The text as written, not the parsed value, so 1e2 is shown as 1e2 and a number too large
        // for value can still be shown.
        return shortened(value.number.text);
    case json::Value::Kind::String:
        return shown_string(value.string);
    case json::Value::Kind::Array:
        return "a list [...]";
    case json::Value::Kind::Object:
        return "an object {...}";
    }
    return {};
}

// Reads pairs of hex digits, in either case, with one space between pairs. Empty text is a valid
// list of no bytes; anything malformed gives nullopt, so callers must tell an empty list from no
// list.
std::optional<Bytes> bytes_of_hex(std::string_view text)
{
    Bytes bytes;
    if (text.empty())
        return bytes;
    // n pairs and the n - 1 spaces between them take 3n - 1 characters, which leaves 2 when
    // divided by 3: "F0 7F" has 5. This also ensures that text[pos + 1] exists for every pos in
    // the loop below.
    if (text.size() % 3 != 2)
        return std::nullopt;
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    for (std::size_t pos = 0; pos < text.size(); pos += 3) {
        const int high = digit(text[pos]);
        const int low = digit(text[pos + 1]);
        // The last pair has no character after it, hence the bound on pos + 2 before the space is
        // tested.
        if (high < 0 || low < 0 || (pos + 2 < text.size() && text[pos + 2] != ' '))
            return std::nullopt;
        // For "F0", high is 15 and low is 0, which gives 240.
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return bytes;
}

// Which keys a readable message of a type must, must not or may have.
enum class Rule { Required, Forbidden, Unknown };

// Reads the parsed file into settings and keeps every problem it finds. The settings are only
// meaningful when there are none.
class SettingsReader {
public:
    // Goes on after a bad or missing key so that one run reports as much as it can. Problems come
    // in the order of the lookups here, not in the order of the file.
    BoxSettings read(const json::Value& root)
    {
        BoxSettings settings;
        if (root.kind != json::Value::Kind::Object) {
            problems.emplace_back(NOT_SETTINGS);
            return settings;
        }
        // A file of another format or version is judged by nothing else: its other keys may
        // mean something this reader does not know.
        if (!format_understood(root))
            return settings;
        report_unknown_keys(root, "top level", TOP_KEYS);

        const auto mode = read_key(root, "midi_mode", &SettingsReader::read_mode);
        const auto rapid = read_key(root, "rapid_mode", &SettingsReader::read_rapid_mode);
        const auto press = read_key(root, "debounce_press_ms", &SettingsReader::read_debounce);
        const auto scroll = read_key(root, "debounce_scroll_ms", &SettingsReader::read_debounce);
        // An empty optional means that its problem is already recorded, so these fallbacks only
        // fill the struct; parse_settings throws before anyone sees them.
        settings.mode_code = mode.value_or(0);
        settings.rapid_mode = rapid.value_or(false);
        settings.press_debounce_ms = press.value_or(0);
        settings.scroll_debounce_ms = scroll.value_or(0);

        if (const json::Value* buttons = root.find("buttons"))
            read_buttons(*buttons, settings);
        else
            problem("buttons", "missing");
        return settings;
    }

    // Public because parse_settings tests it after read and moves it into the exception. It is not
    // cleared by read, so each file needs a fresh reader.
    std::vector<std::string> problems;

private:
    void problem(std::string_view place, const std::string& text)
    {
        problems.push_back(std::string(place) + ": " + text);
    }

    // The note is added to each unknown key's message, for instance to list the names that are
    // allowed.
    void report_unknown_keys(const json::Value& object, std::string_view place,
                             std::span<const std::string_view> known, std::string_view note = {})
    {
        for (const json::Member& member : object.members)
            if (std::ranges::find(known, member.key) == known.end())
                problem(place, "unknown key " + shown_string(member.key) + std::string(note));
    }

    // Looks up a required key and passes its value to the given member function; T follows from
    // that function's return type. The bare key doubles as the place in messages, which suits keys
    // of the top level only.
    template <typename T>
    std::optional<T> read_key(const json::Value& object, std::string_view key,
                              std::optional<T> (SettingsReader::*read)(const json::Value&,
                                                                       const std::string&))
    {
        const json::Value* value = object.find(key);
        if (value == nullptr) {
            problem(key, "missing");
            return std::nullopt;
        }
        return (this->*read)(*value, std::string(key));
    }

    // A file that does not say it is a settings file is some other JSON document: its keys are
    // not this format's problems. A missing version leaves the rest worth judging; a wrong one
    // does not.
    bool format_understood(const json::Value& root)
    {
        // Each return of false has recorded a problem first, so a file that is not judged further
        // is still refused.
        const json::Value* format = root.find("format");
        if (format == nullptr) {
            problems.emplace_back(NOT_SETTINGS);
            return false;
        }
        if (format->kind != json::Value::Kind::String || format->string != FORMAT_NAME) {
            problems.push_back(std::string(NOT_SETTINGS) + " (its \"format\" is " + shown(*format)
                               + ", not " + json_string(FORMAT_NAME) + ")");
            return false;
        }
        bool understood = true;
        const json::Value* version = root.find("version");
        if (version == nullptr) {
            // Understood stays true here, but the recorded problem still makes the file fail.
            problem("version", "missing");
        } else if (version->kind != json::Value::Kind::Number
                   || version->number.value != FORMAT_VERSION) {
            // The value is an optional, and an empty one differs from FORMAT_VERSION, so 2.5 or a
            // number beyond 10^18 ends up here without a separate test. 1.0 counts as whole and
            // passes as version 1.
            problem("version", shown(*version) + " is not understood: this program reads version "
                                   + std::to_string(FORMAT_VERSION));
            understood = false;
        }
        return understood;
    }

    // The bounds are inclusive. The wording in `what` states the range to the user and is not
    // derived from low and high, so the two must be changed together. Every nullopt comes with a
    // recorded problem, which callers rely on when they substitute a fallback.
    std::optional<std::int64_t> whole_number(const json::Value& value, const std::string& place,
                                             const std::string& what, std::int64_t low,
                                             std::int64_t high)
    {
        if (value.kind != json::Value::Kind::Number) {
            problem(place, "expected " + what + ", found " + shown(value));
            return std::nullopt;
        }
        if (!value.number.whole) {
            problem(place, shown(value) + " is not a whole number; expected " + what);
            return std::nullopt;
        }
        // A whole number of 10^18 or more has no value, so 1e30 is reported as out of range here,
        // and the test for a value must come before the dereferences.
        if (!value.number.value || *value.number.value < low || *value.number.value > high) {
            problem(place, shown(value) + " is not " + what);
            return std::nullopt;
        }
        return value.number.value;
    }

    // One of the names of a table, as the table holds it: rows keep views of these names.
    template <std::size_t N>
    std::optional<std::string_view> one_of(const json::Value& value, const std::string& place,
                                           const std::array<std::string_view, N>& names,
                                           const std::string& what)
    {
        const std::string choices = what + " (" + joined(names) + ")";
        if (value.kind != json::Value::Kind::String) {
            problem(place, "expected " + choices + ", found " + shown(value));
            return std::nullopt;
        }
        // The match is exact, including upper and lower case.
        const auto it = std::ranges::find(names, value.string);
        if (it == names.end()) {
            problem(place, shown(value) + " is not " + choices);
            return std::nullopt;
        }
        return *it;
    }

    // Takes a mode by name, or by number when it has no name.
    std::optional<std::uint8_t> read_mode(const json::Value& value, const std::string& place)
    {
        if (value.kind == json::Value::Kind::String) {
            const auto name = one_of(value, place, MODE_NAME_LIST, "a MIDI mode");
            if (!name)
                return std::nullopt;
            return protocol::mode_code_of(*name);
        }
        if (value.kind != json::Value::Kind::Number) {
            problem(place, "expected a MIDI mode (" + joined(MODE_NAME_LIST)
                               + ") or a mode code from 0 to 255, found " + shown(value));
            return std::nullopt;
        }
        const auto code = whole_number(value, place, "a mode code from 0 to 255", 0, 255);
        if (!code)
            return std::nullopt;
        const auto mode = static_cast<std::uint8_t>(*code);
        // A code that has a name is refused with the name to write instead, so each mode has one
        // spelling in a file. format_settings follows the same rule, writing a number just for
        // modes without a name.
        if (const auto name = protocol::mode_name(mode)) {
            problem(place, std::to_string(*code) + " is " + std::string(*name) + "; write "
                               + json_string(*name));
            return std::nullopt;
        }
        return mode;
    }

    // Accepts JSON's true and false alone; 1 or "true" in quotes is a problem.
    std::optional<bool> read_rapid_mode(const json::Value& value, const std::string& place)
    {
        if (value.kind != json::Value::Kind::Boolean) {
            problem(place, "expected true or false, found " + shown(value));
            return std::nullopt;
        }
        return value.boolean;
    }

    std::optional<std::uint16_t> read_debounce(const json::Value& value, const std::string& place)
    {
        // The limit appears in words for the message and as DEBOUNCE_MAX_MS for the check, and the
        // cast below depends on that check.
        const auto ms =
            whole_number(value, place, "a time from 0 to 65535 ms", 0, protocol::DEBOUNCE_MAX_MS);
        if (!ms)
            return std::nullopt;
        return static_cast<std::uint16_t>(*ms);
    }

    void read_buttons(const json::Value& buttons, BoxSettings& settings)
    {
        if (buttons.kind != json::Value::Kind::Object) {
            problem("buttons", "expected the six buttons in braces { }, found " + shown(buttons));
            return;
        }
        report_unknown_keys(buttons, "buttons", protocol::BUTTON_NAMES,
                            " (the buttons are " + joined(protocol::BUTTON_NAMES) + ")");
        // The position in BUTTON_NAMES is the index into settings.buttons, here and in
        // format_settings, so the order of buttons in the file does not matter.
        for (std::size_t index = 0; index < protocol::BUTTON_NAMES.size(); ++index) {
            const std::string place = "buttons." + std::string(protocol::BUTTON_NAMES[index]);
            const json::Value* button = buttons.find(protocol::BUTTON_NAMES[index]);
            if (button == nullptr) {
                problem(place, "missing");
                // One missing button does not keep the others from being checked.
                continue;
            }
            if (auto message = read_button(*button, place))
                settings.buttons[index] = std::move(*message);
        }
    }

    // Decides which of the two forms a button has by the keys present, before judging their
    // values. {"channel": 1} is taken as readable and then lacks "type"; {"flags": 0} is taken as
    // stored and then lacks "raw".
    std::optional<ButtonMessage> read_button(const json::Value& button, const std::string& place)
    {
        if (button.kind != json::Value::Kind::Object) {
            problem(place, "expected a message in braces { }, found " + shown(button));
            return std::nullopt;
        }
        report_unknown_keys(button, place, BUTTON_KEYS);
        const auto has_any = [&](std::span<const std::string_view> keys) {
            return std::ranges::any_of(
                keys, [&](std::string_view key) { return button.find(key) != nullptr; });
        };
        const bool readable = button.find("type") != nullptr || has_any(VALUE_KEYS);
        const bool stored = has_any(STORED_KEYS);
        if (readable && stored) {
            problem(place, "mixes the two forms of a message: either \"type\" with its values, "
                           "or \"raw\" and \"flags\"");
            return std::nullopt;
        }
        if (!readable && !stored) {
            problem(place, "expected \"type\" with its values, or \"raw\" and \"flags\"");
            return std::nullopt;
        }
        return readable ? read_readable(button, place) : read_stored(button, place);
    }

    std::optional<ButtonMessage> read_readable(const json::Value& button, const std::string& place)
    {
        // The count on entry tells whether this button added problems of its own; those of earlier
        // buttons must not make it fail.
        const std::size_t before = problems.size();
        std::optional<std::string_view> type;
        if (const json::Value* value = button.find("type"))
            type = one_of(*value, place + ".type", protocol::MIDI_TYPES, "a message type");
        else
            problem(place + ".type", "missing");

        // An unknown type compares unequal to MMC_TYPE, so mmc is false then as well; the rule
        // lambda tests type itself to tell the two cases apart.
        const bool mmc = type == protocol::MMC_TYPE;
        // Stays 0 for MMC and for an unknown type. The other types need "value2" only when this is
        // 2.
        const int data_bytes = type && !mmc ? *protocol::data_bytes_of(*type) : 0;
        // With the type unknown, the values that are there are judged and no more.
        const auto rule = [&](bool required) {
            if (!type)
                return Rule::Unknown;
            return required ? Rule::Required : Rule::Forbidden;
        };
        // Returns the value to be judged, or null when there is nothing to judge. A forbidden key
        // gives null after its problem is recorded, so its value is not complained about as well.
        // Forbidden arises only with a known type, which makes *type valid there.
        const auto field = [&](std::string_view key, Rule key_rule) -> const json::Value* {
            const json::Value* value = button.find(key);
            const std::string key_place = place + "." + std::string(key);
            if (key_rule == Rule::Required && value == nullptr)
                problem(key_place, "missing");
            if (key_rule == Rule::Forbidden && value != nullptr) {
                problem(key_place, std::string(*type) + " has no " + std::string(key));
                return nullptr;
            }
            return value;
        };

        RowValues row;
        if (type)
            row.type = *type;
        // For channel 17, whole_number records a problem and the fallback 1 goes into the row, but
        // the count of problems has grown, so the row is dropped below.
        if (const json::Value* value = field("channel", rule(!mmc)))
            row.channel = static_cast<int>(
                whole_number(*value, place + ".channel", "a channel from 1 to 16", 1, 16)
                    .value_or(1));
        if (const json::Value* value = field("value1", rule(!mmc)))
            row.v1 = static_cast<int>(
                whole_number(*value, place + ".value1", "a value from 0 to 127", 0, 127)
                    .value_or(0));
        // A type with one data byte leaves this 0, whatever RowValues starts with.
        row.v2 = 0;
        if (const json::Value* value = field("value2", rule(data_bytes == 2)))
            row.v2 = static_cast<int>(
                whole_number(*value, place + ".value2", "a value from 0 to 127", 0, 127)
                    .value_or(0));
        if (const json::Value* value = field("command", rule(mmc))) {
            if (const auto command = one_of(*value, place + ".command", protocol::MMC_COMMAND_NAMES,
                                            "an MMC command"))
                row.mmc = *command;
        }
        if (problems.size() != before)
            return std::nullopt;
        return protocol::message_of_row(row);
    }

    // Takes the bytes as given: the hex form, the length and the range of the flags are checked,
    // not whether the bytes make a MIDI message. An empty "raw" gives a message of no bytes.
    std::optional<ButtonMessage> read_stored(const json::Value& button, const std::string& place)
    {
        const std::size_t before = problems.size();
        ButtonMessage message;
        const json::Value* raw = button.find("raw");
        const std::string raw_place = place + ".raw";
        static const std::string BYTES =
            "bytes as hex pairs separated by single spaces, such as \"F0 7F 7F 06 01 F7\"";
        if (raw == nullptr) {
            problem(raw_place, "missing");
        } else if (raw->kind != json::Value::Kind::String) {
            problem(raw_place, "expected " + BYTES + ", found " + shown(*raw));
        } else if (auto bytes = bytes_of_hex(raw->string); !bytes) {
            problem(raw_place, shown(*raw) + " is not " + BYTES);
        } else if (bytes->size() > protocol::CommandBlock::MAX_MESSAGE) {
            // The limit is on decoded bytes, not characters, so it can be tested only after the
            // hex has been read.
            problem(raw_place, std::to_string(bytes->size()) + " bytes; a button holds at most "
                                   + std::to_string(protocol::CommandBlock::MAX_MESSAGE));
        } else {
            message.bytes = std::move(*bytes);
        }
        if (const json::Value* flags = button.find("flags"))
            message.flags = static_cast<std::uint8_t>(
                whole_number(*flags, place + ".flags", "a flags byte from 0 to 255", 0, 255)
                    .value_or(0));
        else
            problem(place + ".flags", "missing");
        if (problems.size() != before)
            return std::nullopt;
        return message;
    }
};

// Writes the keys that read_readable or read_stored requires for the same message, and no others,
// since a superfluous key would be refused on reading. A message that no row reproduces exactly
// keeps its bytes and flags as "raw" and "flags", so nothing is lost.
std::string button_json(const ButtonMessage& message)
{
    const auto row = protocol::exact_row(message);
    if (!row)
        return "{\"raw\": \"" + protocol::hex_bytes(message.bytes)
               + "\", \"flags\": " + std::to_string(message.flags) + "}";
    if (row->type == protocol::MMC_TYPE)
        return "{\"type\": " + json_string(row->type) + ", \"command\": " + json_string(row->mmc)
               + "}";
    std::string text = "{\"type\": " + json_string(row->type) + ", \"channel\": "
                       + std::to_string(row->channel) + ", \"value1\": " + std::to_string(row->v1);
    // The same test as in read_readable: with one data byte "value2" is forbidden, so it must be
    // left out.
    if (protocol::data_bytes_of(row->type) == 2)
        text += ", \"value2\": " + std::to_string(row->v2);
    return text + "}";
}

} // namespace

// The base class is initialised before problems_, so the lines are joined while the parameter
// still holds them and it is moved from afterwards.
InvalidSettingsFile::InvalidSettingsFile(std::vector<std::string> problems)
    : std::runtime_error(joined_lines(problems)), problems_(std::move(problems))
{}

BoxSettings parse_settings(std::string_view text)
{
    // Tested before parsing, so an oversized text costs no parsing at all.
    if (text.size() > MAX_SETTINGS_FILE_SIZE)
        throw InvalidSettingsFile(
            {"the file is larger than 1 MiB, far more than a settings file can be"});
    json::Value root;
    // Both of the parser's own exceptions become an InvalidSettingsFile with a single problem, so
    // callers handle bad text and bad settings alike. Parsing stops at its first error, while the
    // reader below can report many.
    try {
        root = json::parse(text, MAX_SETTINGS_VALUES);
    } catch (const json::SyntaxError& error) {
        throw InvalidSettingsFile({error.what()});
    } catch (const json::EncodingError& error) {
        throw InvalidSettingsFile({error.what()});
    }
    SettingsReader reader;
    BoxSettings settings = reader.read(root);
    if (!reader.problems.empty())
        throw InvalidSettingsFile(std::move(reader.problems));
    return settings;
}

std::string format_settings(const BoxSettings& settings)
{
    const auto mode = protocol::mode_name(settings.mode_code);
    std::string text = "{\n";
    text += "  \"format\": " + json_string(FORMAT_NAME) + ",\n";
    text += "  \"version\": " + std::to_string(FORMAT_VERSION) + ",\n";
    // A named mode is a JSON string and an unnamed one a bare number, the two forms read_mode
    // accepts.
    text += "  \"midi_mode\": " + (mode ? json_string(*mode) : std::to_string(settings.mode_code))
            + ",\n";
    text += "  \"rapid_mode\": " + std::string(settings.rapid_mode ? "true" : "false") + ",\n";
    text += "  \"debounce_press_ms\": " + std::to_string(settings.press_debounce_ms) + ",\n";
    text += "  \"debounce_scroll_ms\": " + std::to_string(settings.scroll_debounce_ms) + ",\n";
    text += "  \"buttons\": {\n";
    for (std::size_t index = 0; index < settings.buttons.size(); ++index) {
        text += "    " + json_string(protocol::BUTTON_NAMES[index]) + ": "
                + button_json(settings.buttons[index]);
        // The last button gets no comma, because the strict JSON reader refuses a ',' before a
        // closing bracket.
        text += index + 1 < settings.buttons.size() ? ",\n" : "\n";
    }
    text += "  }\n}\n";
    return text;
}

} // namespace torvik::settings
