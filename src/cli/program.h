#pragma once
// torvikctl's whole program around run_torvikctl: the standard streams held and checked up to
// their close, SIGPIPE ignored, and the stop signals, a second of which ends the process at once
// saying what each box may hold. The real main runs it on the system's ports; tests run it as a
// process on ports of their own.

#include "cli/station.h"
#include "device/serial_port.h"

namespace torvik::cli {

// Runs the command line in argv (argv[0] the program's name) on `facility`, with the station
// watching ports through `watcher_factory`, and returns the exit status. Call it first thing in
// main, before any thread starts: the stop signals are blocked here for every thread to come.
int torvikctl_main(int argc, char** argv, device::SerialFacility& facility,
                   const PortWatcherFactory& watcher_factory);

} // namespace torvik::cli
