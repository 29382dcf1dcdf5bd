// torvikctl write and verify: a settings file to the boxes, read back and compared; or only
// compared.

#include "cli/box_service.h"
#include "cli/commands/commands.h"
#include "cli/files.h"

namespace torvik::cli {

namespace {

// The file and its settings for every box, or the status of a file that cannot be read.
std::optional<station::BoxJob> job_for_file(const Invocation& invocation, CommandContext& context)
{
    const std::optional<protocol::BoxSettings> wanted =
        load_settings_file(invocation.operands.front(), context.err);
    if (!wanted)
        return std::nullopt;
    station::BoxJob blank;
    blank.file = file_name_shown(invocation.operands.front());
    blank.record.wanted = *wanted;
    return blank;
}

int serve_file(const Invocation& invocation, CommandContext& context,
               const std::function<void(station::BoxJob&)>& job)
{
    const std::optional<station::BoxJob> blank = job_for_file(invocation, context);
    if (!blank)
        return station::exit_code(station::ExitStatus::Usage);
    const std::vector<std::string> ports = target_ports(invocation, context.listing);
    if (ports.empty()) {
        context.err << not_found_text();
        return station::exit_code(station::ExitStatus::NotFound);
    }
    return serve_all(context, ports, invocation.all_ports, *blank, job);
}

} // namespace

int run_write(const Invocation& invocation, CommandContext& context)
{
    return serve_file(invocation, context, [&](station::BoxJob& job) {
        station::write_job(context.facility, job, context.guard,
                           {invocation.allow_companion, false});
    });
}

int run_verify(const Invocation& invocation, CommandContext& context)
{
    return serve_file(invocation, context, [&](station::BoxJob& job) {
        station::verify_job(context.facility, job, context.guard);
    });
}

} // namespace torvik::cli
