/*
 * Maps each command to one row holding the function that runs it and the flags that say how it
 * reports, takes ports and ends on a signal.
 */
#include "cli/commands/commands.h"

#include <algorithm>
#include <array>

namespace torvik::cli {

const CommandRow& command_row(Command command)
{
    // Every Command value needs a row, since the lookup below dereferences its result without
    // comparing it to end(). The table is static so that the returned reference outlives the call.
    static const std::array<CommandRow, 8> table = {{
        {.command = Command::Ports, .run = run_ports},
        {.command = Command::Read, .run = run_read, .reports_boxes = true},
        {.command = Command::Write,
         .run = run_write,
         .reports_boxes = true,
         .names_file = true,
         .serves_several_ports = true},
        {.command = Command::Verify,
         .run = run_verify,
         .reports_boxes = true,
         .names_file = true,
         .serves_several_ports = true},
        {.command = Command::Diff, .run = run_diff},
        {.command = Command::Reset, .run = run_reset, .reports_boxes = true},
        {.command = Command::Sheet, .run = run_sheet},
        {.command = Command::Station, .run = run_station_command, .ends_on_a_signal = true},
    }};
    return *std::find_if(table.begin(), table.end(),
                         [command](const CommandRow& row) { return row.command == command; });
}

} // namespace torvik::cli
