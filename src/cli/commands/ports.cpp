// torvikctl ports: the system's serial ports.

#include "cli/commands/commands.h"

namespace torvik::cli {

int run_ports(const Invocation& /*invocation*/, CommandContext& context)
{
    const std::vector<device::PortInfo>& ports = context.listing.ports();
    if (ports.empty())
        context.err << "No serial ports found.\n";
    context.reporter.ports(ports);
    return station::exit_code(station::ExitStatus::Done);
}

} // namespace torvik::cli
