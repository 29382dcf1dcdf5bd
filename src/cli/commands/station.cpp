// torvikctl station: FILE to every TORVIK 2 plugged in, until stopped or --count boxes.

#include "cli/commands/commands.h"
#include "cli/files.h"

namespace torvik::cli {

int run_station_command(const Invocation& invocation, CommandContext& context)
{
    const std::string& file = invocation.operands.front();
    // As write reads it; the station has no --port to suggest.
    const std::optional<protocol::BoxSettings> wanted =
        load_settings_file(file, context.err, false);
    if (!wanted)
        return exit_code(ExitStatus::Usage);
    return run_station({file, invocation.count, invocation.allow_companion}, *wanted,
                       context.facility, context.watcher_factory, context.reporter, context.out,
                       context.err, context.guard);
}

} // namespace torvik::cli
