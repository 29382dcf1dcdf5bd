#pragma once
// torvikctl's verb table: each command's run function, one file each in this directory.

#include "cli/command_line.h"
#include "cli/context.h"

namespace torvik::cli {

struct CommandRow {
    Command command;
    int (*run)(const Invocation& invocation, CommandContext& context);
    // Serves boxes, and ends with a report of them (read, write, verify, reset); `names_file`:
    // its report names the settings file (write, verify).
    bool reports_boxes = false;
    bool names_file = false;
    // Takes --port more than once and serves those boxes at the same time (write, verify); the
    // others refuse two ports.
    bool serves_several_ports = false;
    // A stop signal ends it in order as a matter of course (the station): its status stays its
    // boxes', where another command's becomes the signal's.
    bool ends_on_a_signal = false;
};

const CommandRow& command_row(Command command);

int run_ports(const Invocation& invocation, CommandContext& context);
int run_read(const Invocation& invocation, CommandContext& context);
int run_write(const Invocation& invocation, CommandContext& context);
int run_verify(const Invocation& invocation, CommandContext& context);
int run_diff(const Invocation& invocation, CommandContext& context);
int run_sheet(const Invocation& invocation, CommandContext& context);
int run_reset(const Invocation& invocation, CommandContext& context);
int run_station_command(const Invocation& invocation, CommandContext& context);

} // namespace torvik::cli
