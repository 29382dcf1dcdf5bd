// torvikctl on the system's serial ports. The QCoreApplication gives the main thread, and
// through it each port's worker thread, the event dispatcher that Qt Serial Port's socket
// notifiers need.

#include <QCoreApplication>

#include <iostream>
#include <string>
#include <vector>

#include "cli/torvikctl.h"
#include "device/system_serial.h"

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    const QCoreApplication application(argc, argv);
    torvik::device::SystemSerialFacility facility;
    return torvik::cli::run_torvikctl(args, facility, std::cout, std::cerr);
}
