// torvikctl as a process whose /dev is a directory of the test's choosing (see plugged_ports.h):
//   station_host DIR ARGUMENT...      runs torvikctl's station with ARGUMENT...
// so that a test can send the real program real signals while boxes are being written.

#include <QCoreApplication>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/station.h"
#include "cli/stop_signals.h"
#include "plugged_ports.h"

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::cerr << "usage: station_host DIR ARGUMENT...\n";
        return 2;
    }
    // As torvikctl's main: the signals are taken on a thread of their own before any other starts.
    torvik::cli::WriteGuard guard;
    const torvik::cli::StopSignals stop_signals([&guard](int signal, int count) {
        if (count == 1 && guard.stop(signal))
            return;
        std::_Exit(torvik::cli::StopSignals::exit_status(signal));
    });
    const QCoreApplication application(argc, argv);
    const std::string directory = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    const torvik::cli::Invocation invocation = torvik::cli::parse_command_line(args);
    torvik::test::PluggedPorts ports(directory);
    return torvik::cli::run_station(
        {invocation.operands.front(), invocation.count, invocation.allow_companion,
         invocation.json},
        ports,
        [&](torvik::device::PortLister& lister, torvik::device::PortFilter wanted) {
            return torvik::device::make_port_watcher(lister, std::move(wanted), directory);
        },
        std::cout, std::cerr, guard);
}
