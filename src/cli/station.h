#pragma once
// torvikctl station: writes one settings file to every TORVIK 2 that is plugged in, each as
// soon as its port appears, until Ctrl+C (SIGINT), SIGTERM or SIGHUP, or --count boxes.

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "cli/reporter.h"
#include "cli/write_guard.h"
#include "device/port_watcher.h"
#include "device/serial_port.h"

namespace torvik::cli {

struct StationOptions {
    std::string file;
    std::optional<int> count; // end after this many boxes are done
    bool allow_companion = false;
};

using PortWatcherFactory = std::function<std::unique_ptr<device::PortWatcher>(
    device::PortLister& lister, device::PortFilter wanted)>;

// device::make_port_watcher on /dev.
std::unique_ptr<device::PortWatcher> system_port_watcher(device::PortLister& lister,
                                                         device::PortFilter wanted);

// Runs the station on the calling thread's Qt event loop (a QCoreApplication must exist),
// writing `wanted` (read from options.file) to each box: `reporter` gets a line per box as it
// is done, on `out`; bells and the closing summary go to `err`. The first stop signal that
// `guard` hears of ends it once the writes in progress are done. Returns the exit status: 0 when
// every box was written and verified, else the highest of the boxes'.
int run_station(const StationOptions& options, const protocol::BoxSettings& wanted,
                device::SerialFacility& facility, const PortWatcherFactory& watcher_factory,
                Reporter& reporter, std::ostream& out, std::ostream& err, WriteGuard& guard);

} // namespace torvik::cli
