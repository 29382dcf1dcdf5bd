// torvikctl station: FILE to every TORVIK 2 plugged in, until stopped or --count boxes.

#include <memory>
#include <sstream>

#include "cli/commands/commands.h"
#include "cli/files.h"
#include "station/station_engine.h"

namespace torvik::cli {

int run_station_command(const Invocation& invocation, CommandContext& context)
{
    const std::string& file = invocation.operands.front();
    // Until the station listens (FILE may be slow to read: a pipe, a network share), a stop
    // signal ends it at once, before any box, with its summary all the same.
    // The source outlives this call (until a later one replaces it): it holds its own reporter.
    const auto text = std::make_shared<std::ostringstream>();
    const std::shared_ptr<Reporter> form = context.reporter.on(*text);
    context.guard.set_last_words(
        [text, form, shown = file_name_shown(file)](
            const station::WriteGuard::StoppedAtOnce& /*stopped*/, int exit_status) {
            const std::string said = "Stopped at once.\n" + station::summary_of({}) + "\n";
            form->station_ended(shown, exit_status, said, {});
            return station::WriteGuard::LastWords{said, text->str(), exit_status};
        });
    // As write reads it, once: a box plugged in later gets it as it was now. The station has no
    // --port to suggest.
    const std::optional<protocol::BoxSettings> wanted =
        load_settings_file(file, context.err, false);
    const std::string read_at = clock_time(std::chrono::system_clock::now());
    if (!wanted) {
        const int status = station::exit_code(station::ExitStatus::Usage);
        context.reporter.station_ended(file_name_shown(file), status, context.err.recorded(), {});
        context.guard.set_last_words(station::WriteGuard::status_stands(status));
        return status;
    }
    return run_station({file, read_at, invocation.count, invocation.allow_companion}, *wanted,
                       context.facility, context.watcher_factory, context.reporter, context.out,
                       context.err, context.guard);
}

} // namespace torvik::cli
