// torvikctl reset: the box's factory settings, asked for with --yes.

#include "cli/box_service.h"
#include "cli/commands/commands.h"

namespace torvik::cli {

int run_reset(const Invocation& invocation, CommandContext& context)
{
    // Tested before the ports are looked up, so without --yes no box is served, whatever is
    // plugged in.
    if (!invocation.yes) {
        context.err << "torvikctl reset: this erases every setting of the TORVIK 2 and restores "
                       "its factory settings.\n"
                       "Nothing was sent; add --yes to do it.\n";
        return station::exit_code(station::ExitStatus::Usage);
    }
    const std::vector<std::string> ports = target_ports(invocation, context.listing);
    if (ports.empty()) {
        context.err << not_found_text();
        return station::exit_code(station::ExitStatus::NotFound);
    }
    // The empty braces are the job each box starts from: a reset carries no file name and no
    // wanted settings, where write and verify pass both.
    return serve_all(context, ports, invocation.all_ports, {}, [&](station::BoxJob& job) {
        station::reset_job(context.facility, job, context.guard);
    });
}

} // namespace torvik::cli
