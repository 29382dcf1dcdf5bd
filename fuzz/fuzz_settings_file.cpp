// Any bytes as a settings file, as a show technician's editor or a broken disk may leave it.
//
// Input: the file's text as it is.
//
// Reading never fails other than with InvalidSettingsFile, whose problems are single lines of
// valid UTF-8 (a syntax error is the only problem); settings that are read are written and read
// again to the same settings and the same text. The same bytes as a file's name and a serial
// number on an SVG label leave it text that XML takes: valid UTF-8, no control character but
// the line breaks between elements, neither U+FFFE nor U+FFFF.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "settings/settings_file.h"
#include "settings/utf8.h"

namespace {

using namespace torvik::settings;
using torvik::protocol::BoxSettings;
using torvik::protocol::COMPANION_MODE_CODE;

void check_problem_line(std::string_view line)
{
    FUZZ_CHECK(!line.empty(), "empty problem line");
    for (std::size_t pos = 0; pos < line.size();) {
        const auto decoded = utf8::decode(line, pos);
        FUZZ_CHECK(decoded, "problem line is not valid UTF-8");
        FUZZ_CHECK(!utf8::is_control(decoded->value), "control character in a problem line");
        pos += decoded->length;
    }
}

void check_problems(const InvalidSettingsFile& error)
{
    const auto& problems = error.problems();
    FUZZ_CHECK(!problems.empty(), "refused without a problem");
    for (const std::string& line : problems)
        check_problem_line(line);
    if (problems.front().starts_with("line "))
        FUZZ_CHECK(problems.size() == 1, "problems reported after a syntax error");
}

void check_label(const BoxSettings& settings, std::string_view name)
{
    for (const LabelPaper paper : {LabelPaper::Roll62mm, LabelPaper::A4}) {
        const std::string svg =
            render_sheet(settings, SheetFormat::Svg, name, {paper, std::string(name)});
        for (std::size_t pos = 0; pos < svg.size();) {
            const auto decoded = utf8::decode(svg, pos);
            FUZZ_CHECK(decoded, "label is not valid UTF-8");
            FUZZ_CHECK(decoded->value == '\n' || !utf8::is_control(decoded->value),
                       "control character in a label");
            FUZZ_CHECK(decoded->value != 0xFFFE && decoded->value != 0xFFFF,
                       "a non-character in a label");
            pos += decoded->length;
        }
    }
}

void check_round_trip(const BoxSettings& settings)
{
    FUZZ_CHECK(settings.mode_code != COMPANION_MODE_CODE || settings.rapid_mode,
               "Companion Mode read without Rapid Mode");
    const std::string written = format_settings(settings);
    BoxSettings again;
    try {
        again = parse_settings(written);
    } catch (const InvalidSettingsFile&) {
        FUZZ_CHECK(false, "written settings are refused");
    }
    FUZZ_CHECK(again == settings, "settings change when written and read again");
    FUZZ_CHECK(format_settings(again) == written, "writing the same settings twice differs");
    FUZZ_CHECK(differences(settings, {"box", true}, again, {"file", false}).empty(),
               "differences between equal settings");
    for (const SheetFormat format : {SheetFormat::Text, SheetFormat::Markdown, SheetFormat::Html})
        FUZZ_CHECK(!render_sheet(settings, format, "fuzz.json").empty(), "empty sheet");
    check_label(settings, "fuzz.json");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_label({}, text);
    BoxSettings settings;
    try {
        settings = parse_settings(text);
    } catch (const InvalidSettingsFile& error) {
        check_problems(error);
        return 0;
    }
    check_round_trip(settings);
    return 0;
}
