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

} // namespace torvik::settings::utf8
