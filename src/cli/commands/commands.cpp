#include "cli/commands/commands.h"

#include <algorithm>
#include <array>

namespace torvik::cli {

const CommandRow& command_row(Command command)
{
    static const std::array<CommandRow, 8> table = {{
        {Command::Ports, run_ports},
        {Command::Read, run_read, true},
        {Command::Write, run_write, true, true},
        {Command::Verify, run_verify, true, true},
        {Command::Diff, run_diff},
        {Command::Reset, run_reset, true},
        {Command::Sheet, run_sheet},
        {Command::Station, run_station_command},
    }};
    return *std::find_if(table.begin(), table.end(),
                         [command](const CommandRow& row) { return row.command == command; });
}

} // namespace torvik::cli
