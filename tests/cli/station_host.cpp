// torvikctl's own program (cli/program.h) with a /dev that is a directory of the test's choosing
// (see plugged_ports.h):
//   station_host DIR ARGUMENT...      runs `torvikctl ARGUMENT...`, its station watching DIR
// so that a test can send the real program real signals while boxes are being written, and take
// its standard output away.

#include <iostream>
#include <string>

#include "cli/program.h"
#include "plugged_ports.h"

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::cerr << "usage: station_host DIR ARGUMENT...\n";
        return 2;
    }
    const std::string directory = argv[1];
    torvik::test::PluggedPorts ports(directory);
    // torvikctl's command line: the program's name, then the arguments after DIR.
    argv[1] = argv[0];
    return torvik::cli::torvikctl_main(
        argc - 1, argv + 1, ports,
        [&](torvik::device::PortLister& lister, torvik::device::PortFilter wanted) {
            return torvik::device::make_port_watcher(lister, std::move(wanted), directory);
        });
}
