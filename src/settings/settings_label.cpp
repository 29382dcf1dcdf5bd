// The SVG label: a strip to stick on the box, the six buttons in a row as the box has them.
// Lengths are millimetres: the view box is in millimetres, so font sizes are too.

#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "settings/markup.h"
#include "settings/message_words.h"
#include "settings/settings_file.h"
#include "settings/utf8.h"

namespace torvik::settings {

namespace {

constexpr double LABEL_WIDTH = LABEL_WIDTH_MM;
constexpr double LABEL_HEIGHT = LABEL_HEIGHT_MM;
constexpr double MARGIN = 2; // a label printer prints nothing nearer the roll's edge

constexpr double TITLE_SIZE = 2.8; // bold; shrunk down to TITLE_SMALLEST before it is cut
constexpr double TITLE_SMALLEST = 2;
constexpr double TITLE_BASELINE = 4.3;
constexpr double LINE_SIZE = 2.2;
constexpr double LINE_BASELINE = 7.3;
constexpr double GAP = 2; // between the mode and the serial number

constexpr double CELLS_TOP = 8.6;
constexpr double CELLS_BOTTOM = LABEL_HEIGHT - MARGIN;
constexpr double CELL_WIDTH = (LABEL_WIDTH - 2 * MARGIN) / protocol::BUTTON_COUNT;
constexpr double CELL_PADDING = 0.3;
constexpr double NAME_SIZE = 2.2; // bold, white on the black strip
constexpr double STRIP_HEIGHT = 3.2;
constexpr double WORDS_SIZE = 1.9;
constexpr double WORDS_STEP = 2.3;
constexpr std::size_t WORDS_LINES = 3;
constexpr double CAP_HEIGHT = 0.73; // of DejaVu Sans, in em
constexpr double STROKE = 0.3;

// A4, portrait: three labels across, ten down, CUT_GAP apart, the grid in the middle.
constexpr double A4_WIDTH = A4_WIDTH_MM;
constexpr double A4_HEIGHT = A4_HEIGHT_MM;
constexpr int A4_COLUMNS = 3;
constexpr int A4_ROWS = 10;
constexpr double CUT_GAP = 4;

constexpr std::string_view FONT_FAMILY = "DejaVu Sans, sans-serif";
constexpr std::string_view ELLIPSIS = "\u2026";

// Every DejaVu Sans character of a class is at most this wide, in thousandths of an em; the
// bold face is at most BOLD_FACTOR times wider.
struct WidthClass {
    std::string_view characters;
    int width;
};
constexpr std::array<WidthClass, 6> WIDTH_CLASSES = {{
    {" ',-./:;IJ\\ijl|", 380},
    {"!frt", 430},
    {"()[]\"`cksvxyz", 600},
    {"EFLPSTY", 640},
    {"ABCDGHKNOQRUVXZ", 800},
    {"@%MWmw", 1000},
}};
constexpr int LOWER_CASE_WIDTH = 640; // the other lower case letters, digits, "{}"
constexpr int OTHER_ASCII_WIDTH = 840;
constexpr int WIDE_WIDTH = 1100; // beyond ASCII: "\u0152", U+FFFD
constexpr double BOLD_FACTOR = 1.15;

double character_width(char32_t c, bool bold)
{
    int width = WIDE_WIDTH;
    if (c < 0x80) {
        width = OTHER_ASCII_WIDTH;
        const char ascii = static_cast<char>(c);
        if ((ascii >= 'a' && ascii <= 'z') || (ascii >= '0' && ascii <= '9') || ascii == '{'
            || ascii == '}')
            width = LOWER_CASE_WIDTH;
        for (const WidthClass& width_class : WIDTH_CLASSES)
            if (width_class.characters.find(ascii) != std::string_view::npos)
                width = width_class.width;
    }
    return width / 1000.0 * (bold ? BOLD_FACTOR : 1.0);
}

// The text's code points, each as its bytes: cut only between them.
std::vector<std::string_view> code_points(std::string_view text)
{
    std::vector<std::string_view> points;
    for (std::size_t pos = 0; pos < text.size();) {
        const auto decoded = utf8::decode(text, pos);
        const std::size_t length = decoded ? decoded->length : 1;
        points.push_back(text.substr(pos, length));
        pos += length;
    }
    return points;
}

double point_width(std::string_view point, bool bold)
{
    const auto decoded = utf8::decode(point, 0);
    return character_width(decoded ? decoded->value : 0xFFFD, bold);
}

// Text that XML 1.0 takes: printable (no control characters, every byte that is not UTF-8 as
// U+FFFD), and without the two non-characters U+FFFE and U+FFFF, which XML forbids too.
std::string clean(std::string_view text)
{
    const std::string printable = utf8::printable(text);
    std::string out;
    for (const std::string_view point : code_points(printable)) {
        const auto decoded = utf8::decode(point, 0);
        if (decoded && (decoded->value == 0xFFFE || decoded->value == 0xFFFF))
            utf8::append(out, 0xFFFD);
        else
            out += point;
    }
    return out;
}

enum class Cut { End, Middle };

// The clean text as it is when it fits in `width` em, else with code points taken out (at its
// end, or in its middle to keep a file name's end) and an ellipsis in their place.
std::string fitted(std::string_view text, double width, bool bold, Cut cut = Cut::End)
{
    const std::vector<std::string_view> points = code_points(text);
    std::vector<double> before{0}; // before[i]: the width of the first i points
    for (const std::string_view point : points)
        before.push_back(before.back() + point_width(point, bold));
    const std::size_t count = points.size();
    if (before[count] <= width)
        return std::string(text);
    const double ellipsis = character_width(0x2026, bold);
    for (std::size_t keep = count; keep-- > 0;) {
        const std::size_t head = cut == Cut::End ? keep : (keep + 1) / 2;
        const std::size_t tail = keep - head;
        if (before[head] + before[count] - before[count - tail] + ellipsis > width)
            continue;
        std::string out;
        for (std::size_t i = 0; i < head; ++i)
            out += points[i];
        out += ELLIPSIS;
        for (std::size_t i = count - tail; i < count; ++i)
            out += points[i];
        return out;
    }
    return {};
}

std::string joined(const std::vector<std::string>& words, std::size_t from = 0)
{
    std::string text;
    for (std::size_t i = from; i < words.size(); ++i)
        text += (i == from ? "" : " ") + words[i];
    return text;
}

// A button's words in at most WORDS_LINES lines of `width` em: a group that fits on a line is
// not split, and what does not fit is cut with an ellipsis.
std::vector<std::string> wrapped(const std::vector<std::string>& groups, double width)
{
    std::vector<std::string> tokens;
    for (const std::string& group : groups) {
        if (estimated_text_width(group, false) <= width) {
            tokens.push_back(group);
            continue;
        }
        for (std::size_t start = 0; start <= group.size();) {
            const std::size_t end = std::min(group.find(' ', start), group.size());
            if (end > start)
                tokens.push_back(group.substr(start, end - start));
            start = end + 1;
        }
    }
    std::vector<std::string> lines;
    for (const std::string& token : tokens) {
        if (!lines.empty() && estimated_text_width(lines.back() + " " + token, false) <= width)
            lines.back() += " " + token;
        else
            lines.push_back(token);
    }
    if (lines.size() > WORDS_LINES) {
        lines[WORDS_LINES - 1] = joined(lines, WORDS_LINES - 1);
        lines.resize(WORDS_LINES);
    }
    for (std::string& line : lines)
        line = fitted(line, width, false);
    return lines;
}

// "12.5": two decimals at most, a point whatever the locale.
std::string number(double value)
{
    const long hundredths = std::lround(value * 100);
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) of "literal" + std::string.
    std::string text = hundredths < 0 ? "-" : "";
    text += std::to_string(std::labs(hundredths) / 100);
    const long fraction = std::labs(hundredths) % 100;
    if (fraction != 0) {
        text += '.';
        text += std::to_string(fraction / 10);
        if (fraction % 10 != 0)
            text += std::to_string(fraction % 10);
    }
    return text;
}

enum class Anchor { Start, Middle, End };

struct Text {
    double x;
    double y; // the baseline
    double size;
    std::string content; // clean and fitted
    bool bold = false;
    Anchor anchor = Anchor::Start;
    bool white = false;
};

std::string text_element(const Text& text)
{
    std::string out = "<text x=\"" + number(text.x) + "\" y=\"" + number(text.y) + "\" font-size=\""
                      + number(text.size) + "\"";
    if (text.bold)
        out += " font-weight=\"bold\"";
    if (text.anchor == Anchor::Middle)
        out += " text-anchor=\"middle\"";
    else if (text.anchor == Anchor::End)
        out += " text-anchor=\"end\"";
    if (text.white)
        out += " fill=\"#fff\"";
    return out + ">" + markup_escaped(text.content) + "</text>\n";
}

std::string rect(double x, double y, double width, double height, std::string_view style)
{
    return "<rect x=\"" + number(x) + "\" y=\"" + number(y) + "\" width=\"" + number(width)
           + "\" height=\"" + number(height) + "\" " + std::string(style) + "/>\n";
}

std::string line(double x, double y1, double y2, std::string_view colour)
{
    return "<line x1=\"" + number(x) + "\" y1=\"" + number(y1) + "\" x2=\"" + number(x) + "\" y2=\""
           + number(y2) + "\" stroke=\"" + std::string(colour) + "\"/>\n";
}

// The origin, shrunk to fit and cut in the middle if still too long.
Text title(std::string_view origin)
{
    const double width = LABEL_WIDTH - 2 * MARGIN;
    const double natural = estimated_text_width(origin, true);
    const double size = std::max(TITLE_SMALLEST, std::min(TITLE_SIZE, width / natural));
    return {MARGIN, TITLE_BASELINE, size, fitted(origin, width / size, true, Cut::Middle), true};
}

// The mode and Rapid Mode on the left, the serial number on the right; when both do not fit,
// the serial number keeps at least half the line.
std::vector<Text> mode_line(const protocol::BoxSettings& settings, const std::string& serial)
{
    const double width = (LABEL_WIDTH - 2 * MARGIN) / LINE_SIZE;
    const double gap = GAP / LINE_SIZE;
    const std::string mode = clean(describe_mode(settings.mode_code) + " \u00B7 Rapid Mode "
                                   + (settings.rapid_mode ? "on" : "off"));
    if (serial.empty())
        return {{MARGIN, LINE_BASELINE, LINE_SIZE, fitted(mode, width, false)}};
    const std::string serial_text = "S/N " + serial;
    const double serial_width =
        std::min(estimated_text_width(serial_text, true),
                 std::max(width / 2, width - gap - estimated_text_width(mode, false)));
    return {
        {MARGIN, LINE_BASELINE, LINE_SIZE, fitted(mode, width - gap - serial_width, false)},
        {LABEL_WIDTH - MARGIN, LINE_BASELINE, LINE_SIZE, fitted(serial_text, serial_width, true),
         true, Anchor::End},
    };
}

// One label, its top left corner at 0 0.
std::string label_body(const protocol::BoxSettings& settings, const std::string& origin,
                       const std::string& serial)
{
    std::string out = rect(0, 0, LABEL_WIDTH, LABEL_HEIGHT, "fill=\"#fff\"");
    out += text_element(title(origin));
    for (const Text& text : mode_line(settings, serial))
        out += text_element(text);

    const double strip_bottom = CELLS_TOP + STRIP_HEIGHT;
    out += rect(MARGIN, CELLS_TOP, LABEL_WIDTH - 2 * MARGIN, STRIP_HEIGHT, "fill=\"#000\"");
    out += rect(MARGIN, CELLS_TOP, LABEL_WIDTH - 2 * MARGIN, CELLS_BOTTOM - CELLS_TOP,
                "fill=\"none\" stroke=\"#000\" stroke-width=\"" + number(STROKE) + "\"");
    out += "<g stroke-width=\"" + number(STROKE) + "\">\n";
    for (std::size_t index = 1; index < protocol::BUTTON_COUNT; ++index) {
        const double x = MARGIN + CELL_WIDTH * static_cast<double>(index);
        out += line(x, CELLS_TOP, strip_bottom, "#fff");
        out += line(x, strip_bottom, CELLS_BOTTOM, "#000");
    }
    out += "</g>\n";

    const double text_width = CELL_WIDTH - 2 * CELL_PADDING;
    const double name_baseline = CELLS_TOP + (STRIP_HEIGHT + CAP_HEIGHT * NAME_SIZE) / 2;
    for (std::size_t index = 0; index < protocol::BUTTON_COUNT; ++index) {
        const double centre = MARGIN + CELL_WIDTH * (static_cast<double>(index) + 0.5);
        out += text_element({centre, name_baseline, NAME_SIZE,
                             fitted(protocol::BUTTON_NAMES[index], text_width / NAME_SIZE, true),
                             true, Anchor::Middle, true});
        const std::vector<std::string> lines =
            wrapped(short_word_groups(settings.buttons[index]), text_width / WORDS_SIZE);
        // The lines in the middle of the cell below the strip.
        const double block =
            static_cast<double>(lines.size() - 1) * WORDS_STEP + CAP_HEIGHT * WORDS_SIZE;
        double baseline =
            strip_bottom + (CELLS_BOTTOM - strip_bottom - block) / 2 + CAP_HEIGHT * WORDS_SIZE;
        for (const std::string& words : lines) {
            out += text_element({centre, baseline, WORDS_SIZE, words, false, Anchor::Middle});
            baseline += WORDS_STEP;
        }
    }
    return out;
}

std::string svg_start(double width, double height, std::string_view title_text)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<svg xmlns=\"http://www.w3.org/2000/svg\" "
           "xmlns:xlink=\"http://www.w3.org/1999/xlink\" version=\"1.1\" width=\""
           + number(width) + "mm\" height=\"" + number(height) + "mm\" viewBox=\"0 0 "
           + number(width) + " " + number(height)
           + "\">\n<title>TORVIK 2 label: " + markup_escaped(title_text) + "</title>\n";
}

std::string font_group_start(std::string_view id = {})
{
    return "<g" + (id.empty() ? std::string() : " id=\"" + std::string(id) + "\"")
           + " font-family=\"" + std::string(FONT_FAMILY) + "\">\n";
}

} // namespace

double estimated_text_width(std::string_view text, bool bold)
{
    double width = 0;
    for (const std::string_view point : code_points(text))
        width += point_width(point, bold);
    return width;
}

std::string render_label(const protocol::BoxSettings& settings, std::string_view origin,
                         const LabelOptions& options)
{
    const std::string shown_origin = clean(origin);
    const std::string serial = clean(options.serial_number);
    const std::string body = label_body(settings, shown_origin, serial);
    if (options.paper == LabelPaper::Roll62mm)
        return svg_start(LABEL_WIDTH, LABEL_HEIGHT, shown_origin) + font_group_start() + body
               + "</g>\n</svg>\n";

    std::string out = svg_start(A4_WIDTH, A4_HEIGHT, shown_origin);
    out += "<defs>\n" + font_group_start("label") + body + "</g>\n</defs>\n";
    out += rect(0, 0, A4_WIDTH, A4_HEIGHT, "fill=\"#fff\"");
    // Each label in a dashed frame to cut along.
    std::string uses;
    std::string frames = "<g fill=\"none\" stroke=\"#888\" stroke-width=\"0.2\" "
                         "stroke-dasharray=\"1,1\">\n";
    for (const LabelPlace& place : a4_label_places()) {
        uses += "<use xlink:href=\"#label\" x=\"" + number(place.x) + "\" y=\"" + number(place.y)
                + "\"/>\n";
        frames += rect(place.x, place.y, LABEL_WIDTH, LABEL_HEIGHT, "");
    }
    return out + uses + frames + "</g>\n</svg>\n";
}

std::vector<LabelPlace> a4_label_places()
{
    const double left = (A4_WIDTH - A4_COLUMNS * LABEL_WIDTH - (A4_COLUMNS - 1) * CUT_GAP) / 2;
    const double top = (A4_HEIGHT - A4_ROWS * LABEL_HEIGHT - (A4_ROWS - 1) * CUT_GAP) / 2;
    std::vector<LabelPlace> places;
    for (int row = 0; row < A4_ROWS; ++row)
        for (int column = 0; column < A4_COLUMNS; ++column)
            places.push_back(
                {left + column * (LABEL_WIDTH + CUT_GAP), top + row * (LABEL_HEIGHT + CUT_GAP)});
    return places;
}

} // namespace torvik::settings
