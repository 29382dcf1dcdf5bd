/*
 * Builds JSON text by appending: one document for a run over several boxes, one for a comparison
 * of two files, and a single line per box for the station. Members appear in the order they are
 * added; strings pass through json_string, while nested arrays are built first and inserted as
 * finished JSON. The boxes document and the station line share add_box_members, so a box has the
 * same members in both. Separately, RecordingStream forwards what is written to it and keeps a
 * copy.
 */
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

std::string_view status_word(BoxState state)
{
    switch (state) {
    case BoxState::Read:
        return "read";
    case BoxState::Written:
        return "written";
    case BoxState::Verified:
        return "verified";
    case BoxState::Identical:
        return "identical";
    case BoxState::Differs:
        return "differs";
    case BoxState::Reset:
        return "reset";
    case BoxState::Skipped:
        return "skipped";
    case BoxState::NotFound:
        return "not-found";
    case BoxState::WrongPort:
        return "wrong-port";
    case BoxState::Busy:
        return "busy";
    case BoxState::Refused:
        return "refused";
    case BoxState::Interrupted:
        return "interrupted";
    case BoxState::Failed:
        // Leaves the switch for the return below, which also serves a value outside the
        // enumerators.
        break;
    }
    return "failed";
}

// Drops one final line break at most: "a\nb\n" becomes "a\nb". Inner breaks stay and are escaped
// later by json_string.
std::string message_text(std::string_view lines)
{
    if (!lines.empty() && lines.back() == '\n')
        lines.remove_suffix(1);
    return std::string(lines);
}

namespace {

std::string differences_array(const std::vector<settings::Difference>& differences,
                              std::string_view a_key, std::string_view b_key)
{
    std::string array = "[";
    for (const settings::Difference& difference : differences) {
        if (array.size() > 1)
            array += ", ";
        array += JsonObject()
                     .add("part", difference.part)
                     .add(a_key, difference.in_a)
                     .add(b_key, difference.in_b)
                     .text();
    }
    return array + "]";
}

} // namespace

void add_box_members(JsonObject& object, const ReportedBox& box, bool with_differences)
{
    const BoxResult& result = box.result;
    object.add("port", box.port)
        .add_or_null("serial_number", box.serial_number)
        .add("status", status_word(result.state))
        .add("exit_status", static_cast<int>(result.status))
        .add("message", message_text(result.message));
    // Asked for but empty, the differences still appear as []; settings and saved_as are left out
    // when empty.
    if (with_differences)
        object.add_json("differences", differences_array(result.differences, "box", "file"));
    if (!result.settings.empty())
        object.add_json("settings", result.settings);
    if (!result.saved_as.empty())
        object.add("saved_as", result.saved_as);
}

std::string boxes_document(std::string_view command, const std::optional<std::string>& file,
                           int exit_status, std::string_view message,
                           const std::vector<ReportedBox>& boxes, bool with_differences)
{
    JsonObject document;
    document.add("command", command);
    if (file)
        document.add("file", *file);
    document.add("exit_status", exit_status).add("message", message_text(message));
    std::string array = "[";
    for (const ReportedBox& box : boxes) {
        JsonObject object;
        add_box_members(object, box, with_differences);
        // The first box follows "[" directly, later ones a comma; each starts on its own indented
        // line. With no boxes the array closes as "[]".
        array += (array.size() > 1 ? ",\n  " : "\n  ") + object.text();
    }
    array += boxes.empty() ? "]" : "\n]";
    return document.add_json("boxes", array).text() + "\n";
}

std::string diff_document(const std::string& first, const std::string& second,
                          std::string_view status, int exit_status, std::string_view message,
                          const std::vector<settings::Difference>& differences)
{
    return JsonObject()
               .add("command", "diff")
               .add_json("files", "[" + json_string(first) + ", " + json_string(second) + "]")
               .add("status", status)
               .add("exit_status", exit_status)
               .add("message", message_text(message))
               .add_json("differences", differences_array(differences, "first", "second"))
               .text()
           + "\n";
}

// Line breaks inside strings are escaped, so the record stays on one line as long as the settings,
// inserted verbatim, contain none.
std::string station_line(std::string_view time, std::string_view file, const ReportedBox& box)
{
    JsonObject line;
    line.add("command", "station").add("time", time).add("file", file);
    add_box_members(line, box, true);
    return line.text() + "\n";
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

std::streamsize RecordingStream::Buffer::xsputn(const char* text, std::streamsize count)
{
    // Recorded before the target is tried, so the copy keeps text that the target failed to take.
    recorded.append(text, static_cast<std::size_t>(count));
    target_.write(text, count);
    return target_ ? count : 0;
}

int RecordingStream::Buffer::sync()
{
    target_.flush();
    // Returning -1 makes a flush of this stream fail when the target has failed.
    return target_ ? 0 : -1;
}

} // namespace torvik::cli
