// torvikctl diff: what two settings files set differently.

#include "cli/commands/commands.h"
#include "cli/escaping_stream.h"
#include "cli/files.h"

namespace torvik::cli {

namespace {

int report(DiffResult& result, CommandContext& context)
{
    if (messages_lost(context))
        result.exit_status = station::ExitStatus::Failed;
    context.reporter.diff(result, context.err.recorded());
    return station::exit_code(result.exit_status);
}

} // namespace

int run_diff(const Invocation& invocation, CommandContext& context)
{
    DiffResult result{file_name_shown(invocation.operands[0]),
                      file_name_shown(invocation.operands[1]),
                      "invalid",
                      station::ExitStatus::Usage,
                      {},
                      {}};
    if (invocation.operands[0] == "-" && invocation.operands[1] == "-") {
        context.err << "torvikctl diff: standard input can be read only once.\n"
                       "Give a file for one of the two.\n";
        return report(result, context);
    }
    // Both files are read first, so that the problems of both are shown at once.
    const std::optional<protocol::BoxSettings> a =
        load_settings_file(invocation.operands[0], context.err);
    const std::optional<protocol::BoxSettings> b =
        load_settings_file(invocation.operands[1], context.err);
    if (a && b) {
        result.differences = settings::difference_list(*a, *b);
        // The names as messages show them; the document has them as they are.
        const std::string first = name_in_message(result.first);
        const std::string second = name_in_message(result.second);
        result.lines = settings::differences(*a, {first, false}, *b, {second, false});
        const bool same = result.differences.empty();
        if (same)
            context.err << first << " and " << second << " hold the same settings.\n";
        result.status = same ? "identical" : "differs";
        result.exit_status = same ? station::ExitStatus::Done : station::ExitStatus::Differences;
    }
    return report(result, context);
}

} // namespace torvik::cli
