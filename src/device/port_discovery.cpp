#include "device/serial_port.h"

namespace torvik::device {

std::string find_torvik_port(PortLister& lister)
{
    for (const PortInfo& port : lister.list_ports())
        if (port.description.find("USBTORVIK2") != std::string::npos
            || port.description.find("RP2040") != std::string::npos)
            return port.device;
    return {};
}

} // namespace torvik::device
