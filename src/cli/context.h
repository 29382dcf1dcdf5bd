#pragma once
// What every command runs with: the ports, the streams, the stop guard and the output form.

#include <ostream>
#include <vector>

#include "cli/json_output.h"
#include "cli/port_choice.h"
#include "cli/reporter.h"
#include "cli/station.h"
#include "device/serial_port.h"
#include "station/served_box.h"
#include "station/write_guard.h"

namespace torvik::cli {

struct CommandContext {
    device::SerialFacility& facility;
    const PortWatcherFactory& watcher_factory; // the station's
    std::ostream& out;
    RecordingStream& err;  // what the command says of itself (--json repeats it)
    std::ostream& box_err; // the boxes' own messages
    station::WriteGuard& guard;
    Reporter& reporter;
    PortListing listing;
    // The columns of standard error's lines: a terminal's width, 0 when it is no terminal.
    std::size_t err_width = 0;
    std::vector<station::ServedBox> served = {}; // every box served, for the closing report
};

// Standard error has failed: what was said there is lost, and the command has failed.
inline bool messages_lost(const CommandContext& context)
{
    return context.box_err.fail();
}

} // namespace torvik::cli
