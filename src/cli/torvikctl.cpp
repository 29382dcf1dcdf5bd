#include "cli/torvikctl.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>

#include "cli/box_file_name.h"
#include "cli/box_jobs.h"
#include "cli/command_line.h"
#include "cli/escaping_stream.h"
#include "cli/json_output.h"
#include "cli/station.h"
#include "cli/stop_signals.h"
#include "device/session.h"
#include "protocol/packet.h"
#include "settings/settings_file.h"

namespace torvik::cli {

namespace {

using protocol::BoxSettings;

const settings::Side BOX_SIDE{"box", true};

struct Context {
    device::SerialFacility& facility;
    const PortWatcherFactory& watcher_factory; // the station's
    std::ostream& out;
    RecordingStream& err;  // what the command says of itself (--json repeats it)
    std::ostream& box_err; // the boxes' own messages
    WriteGuard& guard;
    bool json = false;
    std::vector<ReportedBox> reported;                        // every box served, for --json
    std::optional<std::vector<device::PortInfo>> listed = {}; // taken once, when first needed
};

// The system's ports as the command found them first: each listing reads the system anew.
const std::vector<device::PortInfo>& listed_ports(Context& context)
{
    if (!context.listed)
        context.listed = context.facility.list_ports();
    return *context.listed;
}

int exit_code(ExitStatus status)
{
    return static_cast<int>(status);
}

std::string joined(const std::vector<std::string>& items)
{
    std::string text;
    for (const std::string& item : items)
        text += (text.empty() ? "" : ", ") + item;
    return text;
}

std::string lines_of(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

void set_failure(BoxResult& result, ExitStatus status, BoxState state, std::string outcome,
                 const std::string& message)
{
    result.status = status;
    result.state = state;
    result.outcome = std::move(outcome);
    result.message += message + "\n";
}

// The ports a command serves: those given with --port, every port that names the box with
// --all, else the first that does. Empty, after saying so, when there is none.
std::vector<std::string> target_ports(const Invocation& invocation, Context& context)
{
    if (!invocation.ports.empty())
        return distinct_ports(invocation.ports);
    std::vector<std::string> ports;
    for (const device::PortInfo& port : listed_ports(context)) {
        if (!device::names_torvik(port.description))
            continue;
        ports.push_back(port.device);
        if (!invocation.all_ports)
            break; // the first that names the box
    }
    if (ports.empty())
        context.err << "TORVIK 2 not found.\n"
                       "Connect it by its CONFIG USB port, or name its port with --port; "
                       "'torvikctl ports' lists the serial ports.\n";
    return distinct_ports(ports);
}

PortRequest request_for(const std::string& device, const Invocation& invocation)
{
    return {device, invocation.all_ports};
}

// Serves every box and ends with the status of them all: a summary line when there are
// several; with --all, skipped ports count as wrong ones when no port answered at all.
int serve_all(const std::vector<std::string>& ports, bool skip_silent,
              const std::function<BoxResult(const std::string&)>& job, Context& context)
{
    std::vector<std::string> labels;
    static const std::vector<device::PortInfo> not_listed;
    const bool listing_needed = ports.size() > 1 || context.json;
    const std::vector<device::PortInfo>& listed =
        listing_needed ? listed_ports(context) : not_listed;
    if (ports.size() > 1)
        for (const std::string& port : ports)
            labels.push_back(port_label(port, listed));
    // With --json, what the boxes give for standard output goes into the document instead.
    std::ostream no_data(nullptr);
    std::vector<BoxResult> results =
        serve_boxes(ports, job, context.json ? no_data : context.out, context.box_err, labels);
    ExitStatus status = highest_status(results);
    const bool none_answered = std::none_of(
        results.begin(), results.end(), [](const BoxResult& result) { return result.answered; });
    const bool any_skipped = std::any_of(results.begin(), results.end(), [](const auto& result) {
        return !result.answered && result.status == ExitStatus::Done;
    });
    if (skip_silent && none_answered && any_skipped) {
        context.err << "No port answered.\nUse the CONFIG USB port on the rear.\n";
        status = std::max(status, ExitStatus::WrongPort);
    }
    if (results.size() > 1)
        context.err << summary_line(results) << "\n";
    for (std::size_t index = 0; index < ports.size(); ++index)
        context.reported.push_back(
            {ports[index], serial_number_of(ports[index], listed), std::move(results[index])});
    return exit_code(status);
}

// Reads the settings of one box; on failure `result` says why.
std::optional<BoxSettings> read_box(Context& context, const PortRequest& request, BoxResult& result)
{
    const auto connection = connect_box(context.facility, request, result);
    if (!connection)
        return std::nullopt;
    try {
        return device::read_settings(connection->port());
    } catch (const std::exception& error) {
        set_failure(result, ExitStatus::Failed, BoxState::Failed, "failed",
                    failure_line(error) + "\n" + advice_line(error));
        return std::nullopt;
    }
}

// "Settings applied, but ..." for what the box refused or did not confirm, while it holds
// the file all the same; empty when it confirmed everything. The station's line says "written
// and verified" already: for it, what the box refused and did not confirm, in one sentence.
std::string write_warning(const device::WriteReport& report, Retry retry)
{
    if (retry == Retry::PlugInAgain) {
        std::string parts;
        if (!report.refused.empty())
            parts = "The TORVIK 2 refused " + joined(report.refused);
        if (!report.unconfirmed.empty())
            parts += (parts.empty() ? "The TORVIK 2" : "; it")
                     + std::string(" did not confirm the message of ") + joined(report.unconfirmed);
        return parts.empty() ? std::string() : parts + ".\n";
    }
    std::string warning;
    if (!report.refused.empty()) {
        warning = "Settings applied, but the TORVIK 2 refused: " + joined(report.refused) + ".\n";
        if (!report.unconfirmed.empty())
            warning += "It did not confirm the message of: " + joined(report.unconfirmed) + ".\n";
    } else if (!report.unconfirmed.empty()) {
        warning = "Settings applied, but the TORVIK 2 did not confirm the message of: "
                  + joined(report.unconfirmed) + ".\n";
    }
    return warning;
}

// The one verdict on a box that does not hold the file after the write: "Written, but the
// TORVIK 2 does not hold what show.json says: GO (box sends ...; file says ...)." with what it
// refused, then what to do.
std::string written_but_different(const BoxSettings& held, const BoxSettings& wanted,
                                  const std::string& file, const device::WriteReport& report,
                                  Retry retry)
{
    std::vector<std::string> parts;
    for (std::string line : settings::differences(held, BOX_SIDE, wanted, {"file", false})) {
        // "GO: box sends ...; file says ..." reads "GO (box sends ...; file says ...)"
        if (const std::size_t colon = line.find(": "); colon != std::string::npos)
            line = line.substr(0, colon) + " (" + line.substr(colon + 2) + ")";
        parts.push_back(std::move(line));
    }
    std::string verdict =
        "Written, but the TORVIK 2 does not hold what " + file + " says: " + joined(parts) + ".";
    if (!report.refused.empty())
        verdict += " It refused " + joined(report.refused) + ".";
    if (!report.unconfirmed.empty())
        verdict += " It did not confirm the message of " + joined(report.unconfirmed) + ".";
    return verdict
           + (retry == Retry::RunAgain
                  ? "\nRun the write again; if the TORVIK 2 still differs, it cannot store these "
                    "settings."
                  : "\nUnplug the box and plug it in again to write it again; if it still "
                    "differs, it cannot store these settings.");
}

// `finish_after_stop`: the station's job, begun before any stop signal, writes and reads back
// whatever comes; a plain write starts no write after a stop signal, and ends as soon as the box
// holds the whole file. `retry`: how the advice has the box tried again.
BoxResult write_box(Context& context, const PortRequest& request, const BoxSettings& wanted,
                    const std::string& file, bool allow_companion, bool finish_after_stop = false,
                    Retry retry = Retry::RunAgain)
{
    BoxResult result;
    const auto connection = connect_box(context.facility, request, result, retry);
    if (!connection)
        return result;
    device::SerialPort& port = connection->port();

    // Only a switch into Companion Mode depends on what the box holds now.
    if (wanted.mode_code == protocol::COMPANION_MODE_CODE && !allow_companion) {
        BoxSettings current;
        try {
            current = device::read_settings(port);
        } catch (const std::exception& error) {
            set_failure(result, ExitStatus::Failed, BoxState::Failed, "failed",
                        failure_line(error) + "\n" + advice_line(error, retry));
            return result;
        }
        if (current.mode_code != protocol::COMPANION_MODE_CODE) {
            set_failure(result, ExitStatus::Usage, BoxState::Refused,
                        "not written (Companion Mode)",
                        file
                            + " switches the TORVIK 2 into Companion Mode, which turns its MIDI "
                              "output off until it is switched back to a MIDI mode.\n"
                            + (retry == Retry::RunAgain
                                   ? "Nothing was written; add --allow-companion to do it."
                                   : "Nothing was written; to write it, end the station and start "
                                     "it again with --allow-companion."));
            return result;
        }
    }

    device::WriteReport report;
    // From here until the box's result is known a stop signal waits: a box left with part of a
    // file would send messages from two shows.
    const std::unique_ptr<WriteGuard::Write> write =
        context.guard.begin(request.device, file, port, finish_after_stop);
    if (!write) {
        set_failure(result, ExitStatus::Failed, BoxState::Interrupted, "not written (interrupted)",
                    "Interrupted: nothing was written.");
        return result;
    }
    try {
        device::write_settings(write->port(), wanted, report);
        write->completed();
    } catch (const std::exception& error) {
        set_failure(
            result, ExitStatus::Failed, BoxState::Failed, "failed",
            failure_line(error) + "\n"
                + (retry == Retry::RunAgain
                       ? partial_write_text(file, report.answered)
                       : partial_write_text(file, report.answered, advice_line(error, retry))));
        return result;
    }
    if (context.guard.stop_signal() != 0 && !finish_after_stop) {
        result.state = BoxState::Written;
        result.outcome = "written (interrupted)";
        result.message = "Interrupted: the write to " + request.device + " was completed first.\n";
        return result;
    }

    BoxSettings written;
    try {
        written = device::read_settings(port);
    } catch (const std::exception& error) {
        set_failure(result, ExitStatus::Failed, BoxState::Failed, "failed",
                    "Written, but reading it back failed: " + failure_line(error) + "\n"
                        + (retry == Retry::RunAgain
                               ? "Run 'torvikctl verify " + file + " --port " + request.device
                                     + "' to see what the TORVIK 2 holds."
                               : "Unplug the box and plug it in again to write it again, or run "
                                 "'torvikctl verify "
                                     + file + " --port " + request.device
                                     + "' to see what it holds."));
        return result;
    }
    result.differences = settings::difference_list(written, wanted);
    if (result.differences.empty()) {
        result.state = BoxState::Verified;
        result.outcome = "written";
        result.message = write_warning(report, retry);
        if (result.message.empty())
            result.message = "Settings applied.\n";
        return result;
    }
    set_failure(result, ExitStatus::Differences, BoxState::Differs, "different after writing",
                written_but_different(written, wanted, file, report, retry));
    return result;
}

BoxResult verify_box(Context& context, const PortRequest& request, const BoxSettings& wanted,
                     const std::string& file)
{
    BoxResult result;
    const std::optional<BoxSettings> held = read_box(context, request, result);
    if (!held)
        return result;
    const std::vector<std::string> differences =
        settings::differences(*held, BOX_SIDE, wanted, {file, false});
    result.differences = settings::difference_list(*held, wanted);
    if (differences.empty()) {
        result.state = BoxState::Identical;
        result.outcome = "identical";
        result.message = "The TORVIK 2 holds what " + file + " says.\n";
        return result;
    }
    result.data = lines_of(differences);
    set_failure(result, ExitStatus::Differences, BoxState::Differs, "different",
                std::to_string(differences.size())
                    + (differences.size() == 1 ? " difference from " : " differences from ") + file
                    + ".");
    return result;
}

int run_write_or_verify(const Invocation& invocation, Context& context)
{
    const std::optional<BoxSettings> wanted =
        load_settings_file(invocation.operands.front(), context.err);
    if (!wanted)
        return exit_code(ExitStatus::Usage);
    const std::string file = file_name_shown(invocation.operands.front());
    const std::vector<std::string> ports = target_ports(invocation, context);
    if (ports.empty())
        return exit_code(ExitStatus::NotFound);
    const bool write = invocation.command == Command::Write;
    return serve_all(
        ports, invocation.all_ports,
        [&](const std::string& device) {
            const PortRequest request = request_for(device, invocation);
            return write ? write_box(context, request, *wanted, file, invocation.allow_companion)
                         : verify_box(context, request, *wanted, file);
        },
        context);
}

// Reads the one box that the command names; on failure says why and returns nothing, with
// the status in `status`.
std::optional<BoxSettings> read_one_box(const Invocation& invocation, Context& context, int& status)
{
    const std::vector<std::string> ports = target_ports(invocation, context);
    if (ports.empty()) {
        status = exit_code(ExitStatus::NotFound);
        return std::nullopt;
    }
    std::optional<BoxSettings> held;
    status = serve_all(
        ports, false,
        [&](const std::string& device) {
            BoxResult result;
            held = read_box(context, request_for(device, invocation), result);
            return result;
        },
        context);
    return held;
}

// Writes `text` to -o's file ("-" too) through the settings library's one writer, or to
// standard output without -o.
int write_output(const std::string& text, const Invocation& invocation, Context& context)
{
    if (!invocation.output) {
        context.out << text << std::flush;
        return exit_code(ExitStatus::Done);
    }
    try {
        // Whatever went to the stream before must not come after the text.
        context.out << std::flush;
        settings::write_text_file(*invocation.output, text);
    } catch (const settings::SettingsFileError& error) {
        context.err << "torvikctl: cannot write to " << error.file() << ": " << error.reason()
                    << "\n";
        return exit_code(ExitStatus::Failed);
    }
    return exit_code(ExitStatus::Done);
}

// The file of each port under `directory`, named by box_file_name; a name that two ports share
// gets "-2", "-3" ... on the later ones.
std::map<std::string, std::filesystem::path> box_files(const std::vector<std::string>& ports,
                                                       Context& context,
                                                       const std::filesystem::path& directory)
{
    std::map<std::string, device::PortInfo> listed;
    for (const device::PortInfo& port : listed_ports(context))
        listed.emplace(port.device, port);
    std::map<std::string, std::filesystem::path> files;
    std::map<std::string, int> uses;
    for (const std::string& device : ports) {
        const auto found = listed.find(device);
        std::string name =
            box_file_name(found != listed.end() ? found->second : device::PortInfo(device, {}));
        if (const int use = ++uses[name]; use > 1)
            name += "-" + std::to_string(use);
        files[device] = directory / (name + ".json");
    }
    return files;
}

// read --all -o DIR: every box read at the same time and saved as DIR/NAME.json.
int run_read_all(const Invocation& invocation, Context& context)
{
    const std::filesystem::path directory = *invocation.output;
    std::error_code error;
    if (!std::filesystem::is_directory(directory, error)) {
        context.err << "torvikctl read: " << *invocation.output
                    << " is not a directory; with --all, -o names the directory to save each box "
                       "in.\nNothing was read; create the directory first.\n";
        return exit_code(ExitStatus::Usage);
    }
    const std::vector<std::string> ports = target_ports(invocation, context);
    if (ports.empty())
        return exit_code(ExitStatus::NotFound);
    const std::map<std::string, std::filesystem::path> files = box_files(ports, context, directory);
    return serve_all(
        ports, true,
        [&](const std::string& device) {
            BoxResult result;
            const std::optional<BoxSettings> held =
                read_box(context, request_for(device, invocation), result);
            if (!held)
                return result;
            const std::filesystem::path& file = files.at(device);
            try {
                settings::write_settings_file(file, *held);
            } catch (const settings::SettingsFileError& write_error) {
                set_failure(result, ExitStatus::Failed, BoxState::Failed, "failed",
                            write_error.what());
                return result;
            }
            result.state = BoxState::Read;
            result.saved_as = file.string();
            result.outcome = "saved";
            result.message = "Saved as " + file.string() + ".\n";
            return result;
        },
        context);
}

// read --json: the settings go into the document, or into -o's file, which the document names.
int run_read_reported(const Invocation& invocation, Context& context)
{
    const std::vector<std::string> ports = target_ports(invocation, context);
    if (ports.empty())
        return exit_code(ExitStatus::NotFound);
    return serve_all(
        ports, false,
        [&](const std::string& device) {
            BoxResult result;
            const std::optional<BoxSettings> held =
                read_box(context, request_for(device, invocation), result);
            if (!held)
                return result;
            const std::string text = settings::format_settings(*held);
            if (invocation.output) {
                try {
                    settings::write_text_file(*invocation.output, text);
                } catch (const settings::SettingsFileError& error) {
                    set_failure(result, ExitStatus::Failed, BoxState::Failed, "failed",
                                "torvikctl: cannot write to " + error.file() + ": "
                                    + error.reason());
                    return result;
                }
                result.saved_as = *invocation.output;
            } else {
                result.settings = text;
            }
            result.state = BoxState::Read;
            result.outcome = "read";
            return result;
        },
        context);
}

int run_read(const Invocation& invocation, Context& context)
{
    if (invocation.all_ports)
        return run_read_all(invocation, context);
    if (invocation.json)
        return run_read_reported(invocation, context);
    int status = 0;
    const std::optional<BoxSettings> held = read_one_box(invocation, context, status);
    if (!held)
        return status;
    return write_output(settings::format_settings(*held), invocation, context);
}

std::string lower_case(std::string text)
{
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
    if (name == "markdown" || name == "md" || name == ".md" || name == ".markdown")
        return settings::SheetFormat::Markdown;
    if (name == "html" || name == ".html" || name == ".htm")
        return settings::SheetFormat::Html;
    if (name == "svg" || name == ".svg")
        return settings::SheetFormat::Svg;
    return settings::SheetFormat::Text;
}

// "Read from /dev/ttyACM0 on 2026-12-16 10:31", in local time.
std::string read_from(const std::string& port)
{
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    // torvikctl's boxes are all served by now: no other thread calls localtime.
    const std::tm* local = std::localtime(&now); // NOLINT(concurrency-mt-unsafe)
    char when[32] = "";
    if (local != nullptr)
        std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", local);
    return "Read from " + port + " on " + when;
}

int run_sheet(const Invocation& invocation, Context& context)
{
    std::optional<BoxSettings> shown;
    std::string origin;
    int status = 0;
    if (!invocation.operands.empty()) {
        const std::string& file = invocation.operands.front();
        origin = "From " + (file == settings::STANDARD_STREAM_NAME ? "standard input" : file);
        shown = load_settings_file(file, context.err);
        status = exit_code(ExitStatus::Usage);
    } else {
        shown = read_one_box(invocation, context, status);
        origin = read_from(invocation.ports.front());
    }
    if (!shown)
        return status;
    const settings::SheetFormat format = sheet_format(invocation);
    settings::LabelOptions label;
    if (invocation.paper == "a4")
        label.paper = settings::LabelPaper::A4;
    if (format == settings::SheetFormat::Svg && invocation.operands.empty())
        label.serial_number = serial_number_of(invocation.ports.front(), listed_ports(context));
    return write_output(settings::render_sheet(*shown, format, origin, label), invocation, context);
}

// diff --json: the document, once what diff says is said (its message repeats it).
void report_diff(Context& context, const std::string& first, const std::string& second,
                 std::string_view status, ExitStatus exit_status,
                 const std::vector<settings::Difference>& differences)
{
    if (!context.json)
        return;
    context.out << diff_document(first, second, status, exit_code(exit_status),
                                 context.err.recorded(), differences)
                << std::flush;
}

int run_diff(const Invocation& invocation, Context& context)
{
    if (invocation.operands[0] == "-" && invocation.operands[1] == "-") {
        context.err << "torvikctl diff: standard input can be read only once.\n"
                       "Give a file for one of the two.\n";
        report_diff(context, "standard input", "standard input", "invalid", ExitStatus::Usage, {});
        return exit_code(ExitStatus::Usage);
    }
    // Both files are read first, so that the problems of both are shown at once.
    const std::optional<BoxSettings> a = load_settings_file(invocation.operands[0], context.err);
    const std::optional<BoxSettings> b = load_settings_file(invocation.operands[1], context.err);
    const std::string file_a = file_name_shown(invocation.operands[0]);
    const std::string file_b = file_name_shown(invocation.operands[1]);
    if (!a || !b) {
        report_diff(context, file_a, file_b, "invalid", ExitStatus::Usage, {});
        return exit_code(ExitStatus::Usage);
    }
    const std::vector<settings::Difference> differences = settings::difference_list(*a, *b);
    if (!context.json)
        context.out << lines_of(settings::differences(*a, {file_a, false}, *b, {file_b, false}))
                    << std::flush;
    if (differences.empty())
        context.err << file_a << " and " << file_b << " hold the same settings.\n";
    const ExitStatus status = differences.empty() ? ExitStatus::Done : ExitStatus::Differences;
    report_diff(context, file_a, file_b, differences.empty() ? "identical" : "differs", status,
                differences);
    return exit_code(status);
}

int run_reset(const Invocation& invocation, Context& context)
{
    if (!invocation.yes) {
        context.err << "torvikctl reset: this erases every setting of the TORVIK 2 and restores "
                       "its factory settings.\n"
                       "Nothing was sent; add --yes to do it.\n";
        return exit_code(ExitStatus::Usage);
    }
    const std::vector<std::string> ports = target_ports(invocation, context);
    if (ports.empty())
        return exit_code(ExitStatus::NotFound);
    return serve_all(
        ports, invocation.all_ports,
        [&](const std::string& device) {
            BoxResult result;
            const auto connection =
                connect_box(context.facility, request_for(device, invocation), result);
            if (!connection)
                return result;
            device::ResetOutcome outcome{};
            try {
                // What the box holds before, to tell a reset it never saw from one it did.
                std::optional<protocol::Bytes> loaded_before;
                try {
                    loaded_before = device::read_full_config(connection->port());
                } catch (const protocol::ReplyError&) {
                } catch (const protocol::DeviceTimeout&) {
                }
                // Unread or short: the reset goes ahead unchecked, as the window's does then.
                if (loaded_before && loaded_before->size() < protocol::FullConfig::SIZE)
                    loaded_before.reset();
                outcome = device::factory_reset(connection->port(), loaded_before);
            } catch (const device::DeviceRefused&) {
                set_failure(result, ExitStatus::Failed, BoxState::Refused, "refused",
                            "Reset failed: the TORVIK 2 refused the factory reset; its settings "
                            "are as they were.\nRun the reset again.");
                return result;
            } catch (const protocol::DeviceTimeout& error) {
                // Raised only after the reset request went out and no poll was answered.
                set_failure(result, ExitStatus::Failed, BoxState::Failed, "failed",
                            std::string("Reset failed: the reset was sent, but the TORVIK 2 did "
                                        "not come back (")
                                + error.what()
                                + ").\nUnplug the TORVIK 2, plug it back in, and run "
                                  "'torvikctl read' to see what it holds.");
                return result;
            } catch (const std::exception& error) {
                set_failure(result, ExitStatus::Failed, BoxState::Failed, "failed",
                            "Reset failed: " + failure_line(error) + "\n" + advice_line(error));
                return result;
            }
            if (outcome == device::ResetOutcome::NotConfirmed) {
                set_failure(result, ExitStatus::Failed, BoxState::Failed, "not confirmed",
                            std::string(device::RESET_NOT_CONFIRMED)
                                + "\nRun the reset again; if it is not confirmed again, unplug "
                                  "the TORVIK 2, plug it back in and try once more.");
                return result;
            }
            result.state = BoxState::Reset;
            result.outcome = "reset";
            result.message = "Factory settings restored on " + device + ".\n";
            return result;
        },
        context);
}

std::string usb_id_text(std::uint16_t id)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04x", id);
    return text;
}

std::string json_usb_id(std::uint16_t id)
{
    return id == 0 ? "null" : "\"" + usb_id_text(id) + "\"";
}

// "S/N 5E1A2B, USB 2e8a:000a" for what the system knows of the port's USB device.
std::string usb_text(const device::UsbIdentity& usb)
{
    std::string text;
    if (!usb.serial_number.empty())
        text = "S/N " + usb.serial_number;
    if (usb.vendor_id != 0 || usb.product_id != 0)
        text += (text.empty() ? "USB " : ", USB ") + usb_id_text(usb.vendor_id) + ":"
                + usb_id_text(usb.product_id);
    return text;
}

int run_ports(const Invocation& invocation, Context& context)
{
    const std::vector<device::PortInfo> ports = context.facility.list_ports();
    if (invocation.json) {
        context.out << "[";
        const char* separator = "\n";
        for (const device::PortInfo& port : ports) {
            context.out << separator << "  "
                        << JsonObject()
                               .add("device", port.device)
                               .add("description", port.description)
                               .add_or_null("serial_number", port.usb.serial_number)
                               .add_json("vendor_id", json_usb_id(port.usb.vendor_id))
                               .add_json("product_id", json_usb_id(port.usb.product_id))
                               .add_json("torvik",
                                         device::names_torvik(port.description) ? "true" : "false")
                               .text();
            separator = ",\n";
        }
        context.out << (ports.empty() ? "]\n" : "\n]\n") << std::flush;
        return exit_code(ExitStatus::Done);
    }
    if (ports.empty())
        context.err << "No serial ports found.\n";
    std::size_t width = 0;
    for (const device::PortInfo& port : ports)
        width = std::max(width, port.device.size());
    for (const device::PortInfo& port : ports) {
        std::string line = port.device;
        line.resize(width + 2, ' ');
        line += port.description.empty() ? "(no description)" : port.description;
        if (device::names_torvik(port.description))
            line += "  [TORVIK 2]";
        if (const std::string usb = usb_text(port.usb); !usb.empty())
            line += "  " + usb;
        context.out << line << "\n";
    }
    context.out << std::flush;
    return exit_code(ExitStatus::Done);
}

// Two names of one device are one box, for the commands that serve a single box too.
void require_one_box(const Invocation& invocation)
{
    const bool many_boxes =
        invocation.command == Command::Write || invocation.command == Command::Verify;
    if (invocation.action == Invocation::Action::Run && !many_boxes
        && distinct_ports(invocation.ports).size() > 1)
        throw UsageError(invocation.command,
                         "--port is given once here: this command serves one box");
}

// --json for the commands that serve boxes: their one document, once the status is known.
void report_boxes(const Invocation& invocation, Context& context, int status)
{
    const bool with_file =
        invocation.command == Command::Write || invocation.command == Command::Verify;
    switch (*invocation.command) {
    case Command::Read:
    case Command::Write:
    case Command::Verify:
    case Command::Reset:
        context.out << boxes_document(
            command_name(*invocation.command),
            with_file ? std::optional(file_name_shown(invocation.operands.front())) : std::nullopt,
            status, context.err.recorded(), context.reported, with_file)
                    << std::flush;
        break;
    case Command::Ports:
    case Command::Diff:
    case Command::Sheet:
    case Command::Station:
        break; // each writes its own, or has none
    }
}

int run_command(const Invocation& invocation, Context& context)
{
    switch (*invocation.command) {
    case Command::Ports:
        return run_ports(invocation, context);
    case Command::Read:
        return run_read(invocation, context);
    case Command::Write:
    case Command::Verify:
        return run_write_or_verify(invocation, context);
    case Command::Diff:
        return run_diff(invocation, context);
    case Command::Reset:
        return run_reset(invocation, context);
    case Command::Sheet:
        return run_sheet(invocation, context);
    case Command::Station:
        return run_station({invocation.operands.front(), invocation.count,
                            invocation.allow_companion, invocation.json},
                           context.facility, context.watcher_factory, context.out, context.err,
                           context.guard);
    }
    return exit_code(ExitStatus::Usage);
}

} // namespace

std::string file_name_shown(const std::string& file)
{
    return file == settings::STANDARD_STREAM_NAME ? "standard input" : file;
}

std::optional<BoxSettings> load_settings_file(const std::string& file, std::ostream& err,
                                              bool port_hint)
{
    try {
        return settings::read_settings_file(file);
    } catch (const settings::InvalidSettingsFile& error) {
        for (const std::string& problem : error.problems())
            err << file_name_shown(file) << ": " << problem << "\n";
    } catch (const settings::NotASettingsFile& error) {
        // A port given where a file belongs is the usual slip: --port forgotten.
        const bool device = error.what_it_is() == "a device";
        err << file << ": not a settings file (" << error.what_it_is()
            << (device && port_hint ? "; did you mean --port " + file + "?" : "") << ")\n";
    } catch (const settings::SettingsFileError& error) {
        err << error.what() << "\n";
    }
    return std::nullopt;
}

BoxResult write_and_verify_box(device::SerialFacility& facility, const std::string& device,
                               const BoxSettings& wanted, const std::string& file,
                               bool allow_companion, WriteGuard& guard)
{
    std::ostringstream unused;
    RecordingStream unused_said(unused);
    const PortWatcherFactory no_station = system_port_watcher;
    Context context{facility, no_station, unused, unused_said, unused, guard, false, {}};
    return write_box(context, {device, false}, wanted, file, allow_companion, true,
                     Retry::PlugInAgain);
}

int run_torvikctl(std::span<const std::string> args, device::SerialFacility& facility,
                  std::ostream& out, std::ostream& err)
{
    WriteGuard guard;
    return run_torvikctl(args, facility, out, err, guard);
}

int run_torvikctl(std::span<const std::string> args, device::SerialFacility& facility,
                  std::ostream& out, std::ostream& err, WriteGuard& guard)
{
    return run_torvikctl(args, facility, system_port_watcher, out, err, guard);
}

int run_torvikctl(std::span<const std::string> args, device::SerialFacility& facility,
                  const PortWatcherFactory& watcher_factory, std::ostream& out, std::ostream& err,
                  WriteGuard& guard)
{
    Invocation invocation;
    try {
        invocation = parse_command_line(args);
        require_one_box(invocation);
    } catch (const UsageError& error) {
        const std::optional<Command> command = error.command();
        const std::string name = command ? std::string(command_name(*command)) : std::string();
        err << "torvikctl" << (command ? " " + name : "") << ": " << error.what() << "\n"
            << usage_text(command) << "Try 'torvikctl " << (command ? "help " + name : "--help")
            << "' for more information.\n";
        return exit_code(ExitStatus::Usage);
    }

    switch (invocation.action) {
    case Invocation::Action::ShowHelp:
        out << help_text(invocation.command) << std::flush;
        return exit_code(ExitStatus::Done);
    case Invocation::Action::ShowVersion:
        out << "torvikctl " << TORVIK_VERSION << "\n" << std::flush;
        return exit_code(ExitStatus::Done);
    case Invocation::Action::Run:
        break;
    }

    int status = 0;
    {
        // Text from files and devices reaches the terminal with its control characters escaped;
        // the streams pass the rest on when they end, before the status is known.
        EscapingStream escaped_out(out);
        EscapingStream escaped_err(err);
        RecordingStream said(escaped_err);
        Context context{.facility = facility,
                        .watcher_factory = watcher_factory,
                        .out = escaped_out,
                        .err = said,
                        .box_err = escaped_err,
                        .guard = guard,
                        .json = invocation.json,
                        .reported = {}};
        try {
            status = run_command(invocation, context);
        } catch (const std::exception& error) {
            said << error.what() << "\n";
            status = exit_code(ExitStatus::Failed);
        }
        // A stop signal let the writes in progress finish; the status says it came. The
        // station is ended by a signal as a matter of course: its status is its boxes'.
        if (const int signal = guard.stop_signal();
            signal != 0 && invocation.command != Command::Station)
            status = StopSignals::exit_status(signal);
        if (invocation.json)
            report_boxes(invocation, context, status);
    }
    return status;
}

} // namespace torvik::cli
