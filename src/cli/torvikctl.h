#pragma once
// torvikctl: the TORVIK 2's settings from the command line. The program is a thin main around
// run_torvikctl, which tests run in-process with simulated boxes behind a listing facility.

#include <ostream>
#include <span>
#include <string>

#include "cli/station.h"
#include "device/serial_port.h"
#include "station/write_guard.h"

namespace torvik::cli {

// Runs one command line (`args` without the program name): data to `out`, messages to `err`.
// Returns the exit status (see station::ExitStatus in cli/exit_status.h).
int run_torvikctl(std::span<const std::string> args, device::SerialFacility& facility,
                  std::ostream& out, std::ostream& err);
// The same, with the writes to boxes under `guard`: once it was asked to stop, writes in
// progress finish, none begins, and the status is that of the signal (130 for SIGINT).
int run_torvikctl(std::span<const std::string> args, device::SerialFacility& facility,
                  std::ostream& out, std::ostream& err, station::WriteGuard& guard);
// The same, with the station watching for ports through `watcher_factory` (the others use
// system_port_watcher), and `err_width` the columns of a line on `err` (a terminal's width; 0:
// no limit).
int run_torvikctl(std::span<const std::string> args, device::SerialFacility& facility,
                  const PortWatcherFactory& watcher_factory, std::ostream& out, std::ostream& err,
                  station::WriteGuard& guard, std::size_t err_width = 0);

} // namespace torvik::cli
