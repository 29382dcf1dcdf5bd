#pragma once
// torvikctl: the TORVIK 2's settings from the command line. The program is a thin main around
// run_torvikctl, which tests run in-process with simulated boxes behind a listing facility.

#include <ostream>
#include <span>
#include <string>

#include "cli/station.h"
#include "cli/write_guard.h"
#include "device/serial_port.h"

namespace torvik::cli {

// Runs one command line (`args` without the program name): data to `out`, messages to `err`.
// Returns the exit status (see ExitStatus in cli/exit_status.h).
int run_torvikctl(std::span<const std::string> args, device::SerialFacility& facility,
                  std::ostream& out, std::ostream& err);
// The same, with the writes to boxes under `guard`: once it was asked to stop, writes in
// progress finish, none begins, and the status is that of the signal (130 for SIGINT).
int run_torvikctl(std::span<const std::string> args, device::SerialFacility& facility,
                  std::ostream& out, std::ostream& err, WriteGuard& guard);
// The same, with the station watching for ports through `watcher_factory` (the others use
// system_port_watcher).
int run_torvikctl(std::span<const std::string> args, device::SerialFacility& facility,
                  const PortWatcherFactory& watcher_factory, std::ostream& out, std::ostream& err,
                  WriteGuard& guard);

} // namespace torvik::cli
