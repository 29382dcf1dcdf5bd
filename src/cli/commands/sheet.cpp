// torvikctl sheet: a printable sheet of a settings file or of a box.

#include <cctype>
#include <chrono>
#include <ctime>
#include <filesystem>

#include "cli/box_service.h"
#include "cli/commands/commands.h"
#include "cli/files.h"
#include "settings/settings_file.h"

namespace torvik::cli {

namespace {

std::string lower_case(std::string text)
{
    // tolower is undefined for negative values other than EOF, and the bytes of a non-ASCII file
    // name can be negative as plain char; hence the cast.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// --format as given (the command line has checked it), else the -o name's extension, else text.
settings::SheetFormat sheet_format(const Invocation& invocation)
{
    std::string name;
    if (invocation.format)
        name = lower_case(*invocation.format);
    else if (invocation.output)
        name = lower_case(std::filesystem::path(*invocation.output).extension().string());
    // The bare names come from --format, the dotted ones from extension(), which keeps the dot.
    // "-o Label.SVG" alone gives ".svg" and so Svg; with "--format md" added, the file name is not
    // looked at and the result is Markdown.
    if (name == "markdown" || name == "md" || name == ".md" || name == ".markdown")
        return settings::SheetFormat::Markdown;
    if (name == "html" || name == ".html" || name == ".htm")
        return settings::SheetFormat::Html;
    if (name == "svg" || name == ".svg")
        return settings::SheetFormat::Svg;
    // Also reached by "-o -", which has no extension, and by an extension not listed above, such
    // as ".txt".
    return settings::SheetFormat::Text;
}

// "Read from /dev/ttyACM0 on 2026-12-16 10:31", in local time.
std::string read_from(const std::string& port)
{
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    // The box is served by now: no other thread calls localtime.
    const std::tm* local = std::localtime(&now); // NOLINT(concurrency-mt-unsafe)
    // The pattern gives 16 characters for a four-digit year, plus the terminator. Starting empty
    // keeps this a valid string when localtime returns null.
    char when[32] = "";
    if (local != nullptr)
        std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", local);
    return "Read from " + port + " on " + when;
}

} // namespace

int run_sheet(const Invocation& invocation, CommandContext& context)
{
    // Set by exactly one of the two branches below; past them it holds a value, which render_sheet
    // relies on.
    std::optional<protocol::BoxSettings> shown;
    std::string origin;
    if (!invocation.operands.empty()) {
        const std::string& file = invocation.operands.front();
        origin = "From " + file_name_shown(file);
        shown = load_settings_file(file, context.err);
        if (!shown)
            return station::exit_code(station::ExitStatus::Usage);
    } else {
        const std::vector<std::string> ports = target_ports(invocation, context.listing);
        // The job fills `shown` only after a successful read, so an empty one afterwards means
        // there is nothing to print and the status of serve_all stands.
        const int status = serve_all(context, ports, false, {}, [&](station::BoxJob& job) {
            station::read_job(context.facility, job, context.guard);
            if (job.verdict() == device::Verdict::Read)
                shown = job.record.read_back;
        });
        if (!shown)
            return status;
        origin = read_from(invocation.ports.front());
    }
    const settings::SheetFormat format = sheet_format(invocation);
    settings::LabelOptions label;
    // An absent --paper compares unequal to any string, so the default paper of LabelOptions
    // stays.
    if (invocation.paper == "a4")
        label.paper = settings::LabelPaper::A4;
    if (format == settings::SheetFormat::Svg && invocation.operands.empty())
        label.serial_number = serial_number_of(invocation.ports.front(), context.listing.ports());
    const std::string sheet = settings::render_sheet(*shown, format, origin, label);
    // A returned value is the error message; nullopt means no failure to report here.
    if (const auto failure = write_output(sheet, invocation.output, context.out)) {
        context.err << *failure << "\n";
        return station::exit_code(station::ExitStatus::Failed);
    }
    return station::exit_code(station::ExitStatus::Done);
}

} // namespace torvik::cli
