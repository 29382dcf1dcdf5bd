#pragma once
// torvikctl station: the station engine's view on a terminal. A line per box as it is done, a
// bell (three for a failure), a summary at the end; it ends on Ctrl+C (SIGINT), SIGTERM or
// SIGHUP once the writes in progress are done, or once --count boxes hold the file.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "cli/reporter.h"
#include "device/port_watcher.h"
#include "device/serial_port.h"
#include "station/write_guard.h"

namespace torvik::cli {

struct StationOptions {
    std::string file;
    std::string read_at;      // "14:02:05": when the file was read, the one time it is read
    std::optional<int> count; // end once this many different boxes hold the file
    bool allow_companion = false;
};

using PortWatcherFactory = std::function<std::unique_ptr<device::PortWatcher>(
    device::PortLister& lister, device::PortFilter wanted)>;

// device::make_port_watcher on /dev.
std::unique_ptr<device::PortWatcher> system_port_watcher(device::PortLister& lister,
                                                         device::PortFilter wanted);

// "14:03:12": `when`, local time, as the station's lines give it.
std::string clock_time(std::chrono::system_clock::time_point when);
// "2026-12-16T14:03:12+01:00": `when`, local time with its offset, as the station's JSON lines
// give it.
std::string iso_time(std::chrono::system_clock::time_point when);

// Runs the station on the calling thread's Qt event loop (a QCoreApplication must exist),
// writing `wanted` (read from options.file) to each box: `reporter` gets a line per box as it
// is done, and the summary, on `out`; bells and the messages go to `err`. The first stop signal
// that `guard` hears of ends it once the writes in progress are done. Returns the exit status: 0
// when every box seen holds the file, else the highest of the boxes'; with --count, a stop
// signal before that many boxes hold the file gives the signal's status (130 for SIGINT).
int run_station(const StationOptions& options, const protocol::BoxSettings& wanted,
                device::SerialFacility& facility, const PortWatcherFactory& watcher_factory,
                Reporter& reporter, std::ostream& out, std::ostream& err,
                station::WriteGuard& guard);

} // namespace torvik::cli
