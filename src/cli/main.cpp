// torvikctl on the system's serial ports.

#include "cli/program.h"
#include "cli/station.h"
#include "device/system_serial.h"

int main(int argc, char** argv)
{
    torvik::device::SystemSerialFacility facility;
    return torvik::cli::torvikctl_main(argc, argv, facility, torvik::cli::system_port_watcher);
}
