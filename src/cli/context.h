#pragma once
// What every command runs with: the ports, the streams, the stop guard and the output form.

#include <ostream>
#include <vector>

#include "cli/json_output.h"
#include "cli/port_choice.h"
#include "cli/reporter.h"
#include "cli/served_box.h"
#include "cli/station.h"
#include "cli/write_guard.h"
#include "device/serial_port.h"

namespace torvik::cli {

struct CommandContext {
    device::SerialFacility& facility;
    const PortWatcherFactory& watcher_factory; // the station's
    std::ostream& out;
    RecordingStream& err;  // what the command says of itself (--json repeats it)
    std::ostream& box_err; // the boxes' own messages
    WriteGuard& guard;
    Reporter& reporter;
    PortListing listing;
    std::vector<ServedBox> served = {}; // every box served, for the closing report
};

} // namespace torvik::cli
