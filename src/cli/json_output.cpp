#include "cli/json_output.h"

#include "settings/utf8.h"

namespace torvik::cli {

// Quotes and backslashes are escaped before the control characters. In the other order the
// backslash of a fresh "\n" escape would be doubled, and the reader would get a backslash and an n
// instead of a line break.
std::string json_string(std::string_view text)
{
    // '"' and '\\' are single bytes that no other UTF-8 character contains.
    std::string quoted_marks;
    quoted_marks.reserve(text.size());
    for (const char c : text) {
        if (c == '"' || c == '\\')
            quoted_marks += '\\';
        quoted_marks += c;
    }
    // C1 and DEL too: a terminal acts on them.
    return "\""
           + settings::utf8::with_controls(
               quoted_marks,
               [](std::string& out, char32_t c) {
                   out += c == '\n' ? "\\n" : c == '\t' ? "\\t" : settings::utf8::control_escape(c);
               })
           + "\"";
}

void JsonObject::key(std::string_view name)
{
    // Text longer than its one opening character already has a member, so a separator is due.
    if (text_.size() > 1)
        text_ += ", ";
    text_ += json_string(name) + ": ";
}

JsonObject& JsonObject::add(std::string_view key_name, std::string_view text)
{
    key(key_name);
    text_ += json_string(text);
    return *this;
}

JsonObject& JsonObject::add(std::string_view key_name, int number)
{
    key(key_name);
    text_ += std::to_string(number);
    return *this;
}

// An empty text becomes a bare null, so a box without a serial number gets "serial_number": null
// rather than "".
JsonObject& JsonObject::add_or_null(std::string_view key_name, std::string_view text)
{
    return text.empty() ? add_json(key_name, "null") : add(key_name, text);
}

// The value goes in verbatim, neither quoted nor checked: it must already be valid JSON.
JsonObject& JsonObject::add_json(std::string_view key_name, std::string_view json)
{
    key(key_name);
    text_ += json;
    return *this;
}

// Drops one final line break at most: "a\nb\n" becomes "a\nb". Inner breaks stay and are escaped
// later by json_string.
std::string message_text(std::string_view lines)
{
    if (!lines.empty() && lines.back() == '\n')
        lines.remove_suffix(1);
    return std::string(lines);
}

RecordingStream::RecordingStream(std::ostream& target) : std::ostream(nullptr), buffer_(target)
{
    // The base is constructed before buffer_ exists, so it starts with no buffer and gets it here;
    // rdbuf also clears the error state that the null buffer caused.
    rdbuf(&buffer_);
    flags(target.flags());
}

RecordingStream::Buffer::int_type RecordingStream::Buffer::overflow(int_type c)
{
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    const char character = traits_type::to_char_type(c);
    return xsputn(&character, 1) == 1 ? c : traits_type::eof();
}

// The copy is whole even when the target fails (standard error closed): --json's document
// still says all, and the failure of the target is the target's to report.
std::streamsize RecordingStream::Buffer::xsputn(const char* text, std::streamsize count)
{
    recorded.append(text, static_cast<std::size_t>(count));
    target_.write(text, count);
    return count;
}

int RecordingStream::Buffer::sync()
{
    target_.flush();
    return 0;
}

} // namespace torvik::cli
