// torvik-config-demo: the configuration window with a simulated TORVIK 2 behind a real
// pseudo-terminal, for trying the tool without the box. The simulator's switches are this
// program's options, e.g. --silent (a USB port that does not reach the configuration
// processor) or --error-first 1 (an RSP_ERROR reply to the first request).

#include <QApplication>

#include <algorithm>
#include <iostream>
#include <string_view>
#include <vector>

#include "device/listed_ports.h"
#include "device/system_serial.h"
#include "torvik-sim/command_line.h"
#include "torvik-sim/simulator.h"
#include "ui/torvik_window.h"
#include "ui/window_placement.h"

int main(int argc, char* argv[])
{
    using namespace torvik;
    // Help needs no display, so it comes before the application object.
    const std::vector<std::string_view> all_arguments(argv + 1, argv + argc);
    if (std::ranges::find(all_arguments, "--help") != all_arguments.end()) {
        std::cout << "Usage: torvik-config-demo [SIMULATOR OPTIONS]\n"
                     "The configuration window with a simulated TORVIK 2, listed as the port\n"
                     "\"USBTORVIK2 (simulated)\". The options shape the simulated device\n"
                     "as those of torvik-sim do:\n\n"
                  << sim::help_text() << '\n';
        return 0;
    }
    // Qt takes its own options out of argv; the rest are the simulator's.
    QApplication app(argc, argv);
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    sim::CommandLine line;
    try {
        line = sim::parse_command_line(arguments);
    } catch (const sim::UsageError& error) {
        std::cerr << "torvik-config-demo: " << error.what()
                  << "\nTry 'torvik-config-demo --help'.\n";
        return 2;
    }
    try {
        const sim::Simulator simulator(std::move(line.setup));
        ui::TorvikWindow window(std::make_unique<device::ListedPortsFacility>(
            std::vector<device::PortInfo>{{simulator.slave_path(), "USBTORVIK2 (simulated)"}},
            std::make_unique<device::SystemSerialFacility>()));
        window.show();
        ui::place_on_screen(window);
        return app.exec();
    } catch (const std::exception& error) {
        std::cerr << "torvik-config-demo: " << error.what() << '\n';
        return 1;
    }
}
