// torvikctl write and verify: a settings file to the boxes, read back and compared; or only
// compared.

#include "cli/box_service.h"
#include "cli/commands/commands.h"
#include "cli/files.h"

namespace torvik::cli {

namespace {

// The file and its settings for every box, or the status of a file that cannot be read.
std::optional<BoxJob> job_for_file(const Invocation& invocation, CommandContext& context)
{
    const std::optional<protocol::BoxSettings> wanted =
        load_settings_file(invocation.operands.front(), context.err);
    if (!wanted)
        return std::nullopt;
    BoxJob blank;
    blank.file = file_name_shown(invocation.operands.front());
    blank.record.wanted = *wanted;
    return blank;
}

int serve_file(const Invocation& invocation, CommandContext& context,
               const std::function<void(BoxJob&)>& job)
{
    const std::optional<BoxJob> blank = job_for_file(invocation, context);
    if (!blank)
        return exit_code(ExitStatus::Usage);
    const std::vector<std::string> ports = target_ports(invocation, context.listing);
    if (ports.empty()) {
        context.err << not_found_text();
        return exit_code(ExitStatus::NotFound);
    }
    return serve_all(context, ports, invocation.all_ports, *blank, job);
}

} // namespace

int run_write(const Invocation& invocation, CommandContext& context)
{
    return serve_file(invocation, context, [&](BoxJob& job) {
        write_job(context.facility, job, context.guard, {invocation.allow_companion, false});
    });
}

int run_verify(const Invocation& invocation, CommandContext& context)
{
    return serve_file(invocation, context, [&](BoxJob& job) { verify_job(context.facility, job); });
}

} // namespace torvik::cli
