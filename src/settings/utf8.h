#pragma once
// UTF-8 as RFC 3629 allows it: shortest forms only, no surrogates, nothing above U+10FFFF.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace torvik::settings::utf8 {

struct CodePoint {
    char32_t value;
    std::size_t length; // bytes, 1 to 4
};

// The code point that starts at text[pos]; empty when the bytes there are not valid UTF-8
// (a stray continuation byte, an overlong form, a surrogate, a sequence cut short).
std::optional<CodePoint> decode(std::string_view text, std::size_t pos);

void append(std::string& out, char32_t code_point);

// The text with every invalid byte and every control character replaced by U+FFFD, so that it
// can go into one line of a sheet or a message (file names are bytes, not always UTF-8).
std::string printable(std::string_view text);

// The text with every invalid byte as U+FFFD and every control character as `control_form`
// (std::string& out, char32_t code_point) appends it; the rest as it is.
template <typename ControlForm>
std::string with_controls(std::string_view text, ControlForm control_form);

// A control character (C0, DEL or C1): a terminal may act on it rather than show it.
bool is_control(char32_t code_point);

// "\u001B", "\u009B": how a message shows a control character.
std::string control_escape(char32_t code_point);

// The text for a message: control characters shown as control_escape() gives them, line breaks
// included, and every invalid byte as U+FFFD. Text from a file, a device or the system goes
// through this before it reaches a terminal.
std::string escaped(std::string_view text);

template <typename ControlForm>
std::string with_controls(std::string_view text, ControlForm control_form)
{
    constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const auto decoded = decode(text, pos);
        if (!decoded) {
            append(out, REPLACEMENT_CHARACTER);
            ++pos;
            continue;
        }
        if (is_control(decoded->value))
            control_form(out, decoded->value);
        else
            out.append(text.substr(pos, decoded->length));
        pos += decoded->length;
    }
    return out;
}

} // namespace torvik::settings::utf8
