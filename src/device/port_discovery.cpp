/*
 * Picks the first listed port whose description contains one of two fixed substrings, matched
 * case-sensitively; an empty string means that none matched.
 */
#include "device/serial_port.h"

namespace torvik::device {

bool names_torvik(std::string_view description)
{
    return description.find("USBTORVIK2") != std::string_view::npos
           || description.find("RP2040") != std::string_view::npos;
}

std::string find_torvik_port(PortLister& lister)
{
    for (const PortInfo& port : lister.list_ports())
        if (names_torvik(port.description))
            return port.device;
    return {};
}

} // namespace torvik::device
