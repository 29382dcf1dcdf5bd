// torvik-config-demo: the configuration window with a simulated TORVIK 2 behind a real
// pseudo-terminal, for trying the tool without the box. The simulator's switches are this
// program's options, e.g. --silent (a USB port that does not reach the configuration
// processor) or --bad-checksum (every reply damaged on the way).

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

namespace {

// The simulator's switches in the words of someone trying the window, not of its protocol.
constexpr const char* HELP = R"HELP(Usage: torvik-config-demo [OPTION]...
Try the TORVIK 2 configuration window without the box: a simulated TORVIK 2 is
started inside the program and listed as the port "USBTORVIK2 (simulated)".
Press Connect, edit, Apply Settings or Restore Factory Defaults as with the
real box. Without options the simulated box works perfectly; the options below
make it misbehave, so that every message of the window can be seen.

Keeping settings:
  --state FILE            keep the simulated box's settings in FILE across runs
                          (as the real box keeps them across power cycles)
  --log FILE              write every request the window sends to FILE

What to try:
  --silent                the box never answers: Connect shows "Wrong USB Port"
  --reply-delay MS        the box answers MS milliseconds late; from 500 on,
                          every request fails with "ATmega328 did not respond"
  --late-header-byte MS   part of each answer comes MS milliseconds late
  --bad-header            every answer starts with a stray byte: "Bad header"
  --bad-checksum          every answer is damaged: "CRC mismatch"
  --short-payload K       every answer is cut short: "Bad response length"
  --error-all             the box refuses everything: Connect shows "Wrong USB
                          Port"; once connected, Apply Settings warns what was
                          refused and Restore Factory Defaults says it was refused
  --error-first N         the box refuses the first N requests; with N = 2,
                          Connect fails with "Wrong USB Port" once, and the
                          next Connect works (N = 1 is hidden by Connect's retry)
  --no-reset-reply        the box resets without answering the reset request
  --never-back            after a factory reset the box never answers again:
                          "ATmega328 did not restart in time"
  --restart-time MS       how long the box is silent after a reset (default 200)
  --lost-reset            the reset request never reaches the box: nothing is
                          reset, and the window says the reset is not confirmed
  --unstored-button B     the box confirms the message of button B (GO to PAUSE)
                          but keeps its old one: Apply Settings warns that the
                          box does not hold what was written; may be repeated
  --set-command-reply C   the box answers each button message with reply code
                          C (0 to 255, or 0x00 to 0xFF): any code but 163
                          (0xA3) leaves the buttons unconfirmed
  --config-length L       the box sends only L bytes of its settings (0 to 255):
                          below 212 the window reads them only in part and asks
                          before Apply Settings overwrites what it could not read
  --hang-up-after N       the box is unplugged at the (N+1)th request
  --baud RATE             answers take as long as on a serial line at RATE baud
  --chaos SEED            about one request in four goes wrong in a random way

  -h, --help              print this help and exit
      --version           print the version and exit
)HELP";

} // namespace

int main(int argc, char* argv[])
{
    using namespace torvik;
    // Help and version need no display, so they come before the application object.
    const std::vector<std::string_view> all_arguments(argv + 1, argv + argc);
    const auto given = [&](std::string_view option) {
        return std::ranges::find(all_arguments, option) != all_arguments.end();
    };
    if (given("--help") || given("-h")) {
        std::cout << HELP;
        return 0;
    }
    if (given("--version")) {
        std::cout << "torvik-config-demo " TORVIK_VERSION "\n";
        return 0;
    }
    // Qt takes its own options out of argv; the rest are the simulator's.
    QApplication app(argc, argv);
    // Its desktop entry: on Wayland the window is matched to the entry's name and icon by it.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.torvik.TorvikConfigDemo"));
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
