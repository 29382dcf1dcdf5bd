#include "cli/torvikctl.h"

#include <memory>

#include "cli/command_line.h"
#include "cli/commands/commands.h"
#include "cli/escaping_stream.h"
#include "cli/files.h"
#include "cli/json_output.h"
#include "cli/stop_signals.h"

namespace torvik::cli {

namespace {

// Two names of one device are one box, for the commands that serve a single box too.
void require_one_box(const Invocation& invocation)
{
    if (invocation.action != Invocation::Action::Run || !invocation.command)
        return;
    if (!command_row(*invocation.command).serves_several_ports
        && distinct_ports(invocation.ports).size() > 1)
        throw UsageError(invocation.command,
                         "--port is given once here: this command serves one box");
}

} // namespace

int run_torvikctl(std::span<const std::string> args, device::SerialFacility& facility,
                  std::ostream& out, std::ostream& err)
{
    station::WriteGuard guard;
    return run_torvikctl(args, facility, out, err, guard);
}

int run_torvikctl(std::span<const std::string> args, device::SerialFacility& facility,
                  std::ostream& out, std::ostream& err, station::WriteGuard& guard)
{
    return run_torvikctl(args, facility, system_port_watcher, out, err, guard);
}

int run_torvikctl(std::span<const std::string> args, device::SerialFacility& facility,
                  const PortWatcherFactory& watcher_factory, std::ostream& out, std::ostream& err,
                  station::WriteGuard& guard, std::size_t err_width)
{
    Invocation invocation;
    try {
        invocation = parse_command_line(args);
        require_one_box(invocation);
    } catch (const UsageError& error) {
        const std::optional<Command> command = error.command();
        const std::string name = command ? std::string(command_name(*command)) : std::string();
        // The arguments it names may hold anything.
        err << "torvikctl" << (command ? " " + name : "") << ": " << name_in_message(error.what())
            << "\n"
            << usage_text(command) << "Try 'torvikctl " << (command ? "help " + name : "--help")
            << "' for more information.\n";
        return station::exit_code(station::ExitStatus::Usage);
    }

    switch (invocation.action) {
    case Invocation::Action::ShowHelp:
        out << help_text(invocation.command) << std::flush;
        return station::exit_code(station::ExitStatus::Done);
    case Invocation::Action::ShowVersion:
        out << "torvikctl " << TORVIK_VERSION << "\n" << std::flush;
        return station::exit_code(station::ExitStatus::Done);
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
        const std::unique_ptr<Reporter> reporter =
            invocation.json ? json_reporter(escaped_out) : text_reporter(escaped_out);
        CommandContext context{.facility = facility,
                               .watcher_factory = watcher_factory,
                               .out = escaped_out,
                               .err = said,
                               .box_err = escaped_err,
                               .guard = guard,
                               .reporter = *reporter,
                               .listing = PortListing(facility),
                               .err_width = err_width};
        const CommandRow& row = command_row(*invocation.command);
        try {
            status = row.run(invocation, context);
        } catch (const std::exception& error) {
            said << error.what() << "\n";
            status = station::exit_code(station::ExitStatus::Failed);
        }
        // A stop signal let the writes in progress finish; the status says it came, unless
        // the command is ended by one as a matter of course.
        if (const int signal = guard.stop_signal(); signal != 0 && !row.ends_on_a_signal)
            status = StopSignals::exit_status(signal);
        // Messages lost on standard error are a failure (torvikctl_main finds it too); the
        // document, which holds them, says the same status as the process.
        if (err.fail() && status < 128)
            status = station::exit_code(station::ExitStatus::Failed);
        if (row.reports_boxes)
            reporter->boxes_ended(command_name(*invocation.command),
                                  row.names_file
                                      ? std::optional(file_name_shown(invocation.operands.front()))
                                      : std::nullopt,
                                  status, said.recorded(), context.served);
    }
    return status;
}

} // namespace torvik::cli
