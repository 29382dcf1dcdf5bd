/*
 * Turns a box's settings into a sheet that can be read or printed, as plain text, Markdown or
 * HTML. settings_sheet() first reduces the settings to strings, and the three renderers only lay
 * out that result, so the wording of values and messages is the same in each of them.
 * render_sheet() picks the renderer; the SVG label takes another path and is made by
 * render_label() straight from the settings.
 */
#include <algorithm>
#include <array>

#include "settings/markup.h"
#include "settings/message_words.h"
#include "settings/settings_file.h"
#include "settings/utf8.h"

namespace torvik::settings {

namespace {

constexpr std::string_view TITLE = "TORVIK 2 settings";
// The Markdown and HTML renderers insert this note without escaping, so its text has to stay free
// of characters that either format reads as markup.
constexpr std::string_view DEBOUNCE_NOTE = "The box ignores both debounce times in Rapid Mode.";

} // namespace

// Builds the content that the text, Markdown and HTML renderers share. The origin goes through
// utf8::printable here, once for all three; escaping for a particular format is left to its
// renderer.
SettingsSheet settings_sheet(const protocol::BoxSettings& settings, std::string_view origin)
{
    SettingsSheet sheet;
    sheet.origin = utf8::printable(origin);
    if (settings.rapid_mode)
        sheet.note = DEBOUNCE_NOTE;
    // Added to both debounce values, so that each line explains itself: 5 ms in Rapid Mode reads
    // "5 ms (not used: Rapid Mode is on)".
    const std::string unused = settings.rapid_mode ? " (not used: Rapid Mode is on)" : "";
    sheet.settings = {
        {"MIDI mode", describe_mode(settings.mode_code)},
        {"Rapid Mode", settings.rapid_mode ? "on" : "off"},
        {"Press debounce", std::to_string(settings.press_debounce_ms) + " ms" + unused},
        {"Scroll debounce", std::to_string(settings.scroll_debounce_ms) + " ms" + unused},
    };
    for (std::size_t index = 0; index < settings.buttons.size(); ++index) {
        const protocol::ButtonMessage& message = settings.buttons[index];
        // Names and messages are matched by index, so BUTTON_NAMES needs an entry for each element
        // of buttons, in the same order. The message text stays empty here and is filled in below.
        SheetButton line{
            std::string(protocol::BUTTON_NAMES[index]), {}, protocol::hex_bytes(message.bytes)};
        const auto words = readable_words(message);
        const std::string flags = ", flags " + flags_hex(message.flags);
        // Emptiness is tested first, so a button without bytes reads "no message" whatever
        // readable_words() made of it. Flags are shown for an empty message only when they are not
        // zero, but always for one that has no words, since there the raw data is all the reader
        // gets.
        if (message.bytes.empty())
            line.message = message.flags == 0 ? "no message" : "no message" + flags;
        else if (words)
            line.message = *words;
        else
            line.message = "stored as is (the editor cannot show it)" + flags;
        sheet.buttons.push_back(std::move(line));
    }
    return sheet;
}

namespace {

// Pads with spaces on the right. Taking the larger of the two sizes means that a text longer than
// the width is kept whole rather than cut. Widths count bytes.
std::string padded(std::string text, std::size_t width)
{
    text.resize(std::max(width, text.size()), ' ');
    return text;
}

std::string without_trailing_spaces(std::string text)
{
    // For a text of spaces only, find_last_not_of returns npos; adding 1 wraps it to 0, so the
    // whole text is erased.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

std::string render_text(const SettingsSheet& sheet)
{
    std::string out = std::string(TITLE) + "\n" + sheet.origin + "\n\n";
    // The extra 1 is for the colon. The longest label, "Scroll debounce", has 15 characters, which
    // gives a width of 16, and with the gap of two spaces every value starts after 18 characters.
    std::size_t label_width = 0;
    for (const SheetLine& line : sheet.settings)
        label_width = std::max(label_width, line.label.size() + 1);
    for (const SheetLine& line : sheet.settings)
        out += padded(line.label + ":", label_width + 2) + line.value + "\n";
    if (!sheet.note.empty())
        out += sheet.note + "\n";
    out += "\n";

    const SheetButton header{"Button", "Message", "Bytes"};
    // The widths start from the headings, so a column is never narrower than its title, even when
    // there are no buttons.
    std::size_t button_width = header.button.size();
    std::size_t message_width = header.message.size();
    std::size_t bytes_width = header.bytes.size();
    for (const SheetButton& line : sheet.buttons) {
        button_width = std::max(button_width, line.button.size());
        message_width = std::max(message_width, line.message.size());
        bytes_width = std::max(bytes_width, line.bytes.size());
    }
    // Uses the three widths by reference, so it may be called only once the loop above has settled
    // them. The last column is not padded, and a row with no bytes loses the spaces that its empty
    // cell would leave at the end.
    const auto row = [&](const SheetButton& line) {
        return without_trailing_spaces(padded(line.button, button_width + 2)
                                       + padded(line.message, message_width + 2) + line.bytes)
               + "\n";
    };
    out += row(header);
    out += row({std::string(button_width, '-'), std::string(message_width, '-'),
                std::string(bytes_width, '-')});
    for (const SheetButton& line : sheet.buttons)
        out += row(line);
    return out;
}

// Backslash before every character that Markdown could read as markup in a table cell.
std::string markdown_escaped(std::string_view text)
{
    static constexpr std::string_view MARKUP = "\\`*_[]<>|~&#!";
    std::string out;
    for (const char c : text) {
        if (MARKUP.find(c) != std::string_view::npos)
            out += '\\';
        out += c;
    }
    return out;
}

// Setting values, messages and the origin are escaped, since a "|" in one of them would otherwise
// start a new cell. Bytes stand in a code span, where a backslash would be shown as it is; a
// button with no bytes gets an empty cell, because two backticks with nothing between them make no
// code span.
std::string render_markdown(const SettingsSheet& sheet)
{
    std::string out = "# " + std::string(TITLE) + "\n\n" + markdown_escaped(sheet.origin)
                      + "\n\n| Setting | Value |\n|---|---|\n";
    for (const SheetLine& line : sheet.settings)
        out += "| " + line.label + " | " + markdown_escaped(line.value) + " |\n";
    if (!sheet.note.empty())
        out += "\n" + sheet.note + "\n";
    out += "\n| Button | Message | Bytes |\n|---|---|---|\n";
    for (const SheetButton& line : sheet.buttons)
        out += "| " + line.button + " | " + markdown_escaped(line.message) + " | "
               + (line.bytes.empty() ? "" : "`" + line.bytes + "`") + " |\n";
    return out;
}

// Everything inline: the page is printed or mailed on its own.
constexpr std::string_view HTML_STYLE = R"(
body { font-family: sans-serif; margin: 2em; color: #000; background: #fff; }
h1 { font-size: 1.4em; }
table { border-collapse: collapse; margin: 1em 0; }
th, td { border: 1px solid #888; padding: 0.3em 0.7em; text-align: left; vertical-align: top; }
th { background: #eee; }
code { font-family: monospace; white-space: nowrap; }
p.note { font-style: italic; }
@media print {
  body { margin: 0; font-size: 11pt; }
  th { background: none; }
  table { page-break-inside: avoid; }
}
)";

// Labels, values, the origin and all button cells pass through markup_escaped(); TITLE and the
// note are constants and go in as they stand.
std::string render_html(const SettingsSheet& sheet)
{
    std::string out = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    out += "<title>" + std::string(TITLE) + " - " + markup_escaped(sheet.origin) + "</title>\n";
    out += "<style>" + std::string(HTML_STYLE) + "</style>\n</head>\n<body>\n";
    out += "<h1>" + std::string(TITLE) + "</h1>\n<p>" + markup_escaped(sheet.origin) + "</p>\n";
    out += "<table>\n";
    for (const SheetLine& line : sheet.settings)
        out += "<tr><th scope=\"row\">" + markup_escaped(line.label) + "</th><td>"
               + markup_escaped(line.value) + "</td></tr>\n";
    out += "</table>\n";
    if (!sheet.note.empty())
        out += "<p class=\"note\">" + sheet.note + "</p>\n";
    out += "<table>\n<tr><th>Button</th><th>Message</th><th>Bytes</th></tr>\n";
    for (const SheetButton& line : sheet.buttons)
        out += "<tr><td>" + markup_escaped(line.button) + "</td><td>" + markup_escaped(line.message)
               + "</td><td><code>" + markup_escaped(line.bytes) + "</code></td></tr>\n";
    out += "</table>\n</body>\n</html>\n";
    return out;
}

} // namespace

std::string render_sheet(const protocol::BoxSettings& settings, SheetFormat format,
                         std::string_view origin, const LabelOptions& label)
{
    // Leaves before the sheet is built, as render_label() needs the settings themselves. The Svg
    // case in the switch below is therefore never reached, but keeps the list of formats complete.
    if (format == SheetFormat::Svg)
        return render_label(settings, origin, label);
    const SettingsSheet sheet = settings_sheet(settings, origin);
    switch (format) {
    case SheetFormat::Text:
        return render_text(sheet);
    case SheetFormat::Markdown:
        return render_markdown(sheet);
    case SheetFormat::Html:
        return render_html(sheet);
    case SheetFormat::Svg:
        break;
    }
    // Reached only with a format value outside those listed, which gives an empty string.
    return {};
}

} // namespace torvik::settings
