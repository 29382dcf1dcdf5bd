// torvikctl diff: what two settings files set differently.

#include "cli/commands/commands.h"
#include "cli/files.h"

namespace torvik::cli {

int run_diff(const Invocation& invocation, CommandContext& context)
{
    DiffResult result{file_name_shown(invocation.operands[0]),
                      file_name_shown(invocation.operands[1]),
                      "invalid",
                      ExitStatus::Usage,
                      {},
                      {}};
    if (invocation.operands[0] == "-" && invocation.operands[1] == "-") {
        context.err << "torvikctl diff: standard input can be read only once.\n"
                       "Give a file for one of the two.\n";
        context.reporter.diff(result, context.err.recorded());
        return exit_code(result.exit_status);
    }
    // Both files are read first, so that the problems of both are shown at once.
    const std::optional<protocol::BoxSettings> a =
        load_settings_file(invocation.operands[0], context.err);
    const std::optional<protocol::BoxSettings> b =
        load_settings_file(invocation.operands[1], context.err);
    if (a && b) {
        result.differences = settings::difference_list(*a, *b);
        result.lines = settings::differences(*a, {result.first, false}, *b, {result.second, false});
        const bool same = result.differences.empty();
        if (same)
            context.err << result.first << " and " << result.second << " hold the same settings.\n";
        result.status = same ? "identical" : "differs";
        result.exit_status = same ? ExitStatus::Done : ExitStatus::Differences;
    }
    context.reporter.diff(result, context.err.recorded());
    return exit_code(result.exit_status);
}

} // namespace torvik::cli
