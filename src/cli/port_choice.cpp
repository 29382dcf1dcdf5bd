#include "cli/port_choice.h"

#include <algorithm>
#include <filesystem>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace torvik::cli {

namespace {

// A device is known by its device number where the system gives one, else by its path with
// links resolved, else by its name as given.
std::string device_identity(const std::string& device)
{
#ifndef _WIN32
    struct stat status {};
    if (::stat(device.c_str(), &status) == 0 && S_ISCHR(status.st_mode))
        return "device " + std::to_string(status.st_rdev);
#endif
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::canonical(device, error);
    return error ? "name " + device : "path " + resolved.string();
}

} // namespace

const std::vector<device::PortInfo>& PortListing::ports()
{
    if (!listed_)
        listed_ = lister_.list_ports();
    return *listed_;
}

std::vector<std::string> target_ports(const Invocation& invocation, PortListing& listing)
{
    if (!invocation.ports.empty())
        return distinct_ports(invocation.ports);
    std::vector<std::string> ports;
    for (const device::PortInfo& port : listing.ports()) {
        if (!device::names_torvik(port.description))
            continue;
        ports.push_back(port.device);
        if (!invocation.all_ports)
            break; // the first that names the box
    }
    return distinct_ports(ports);
}

const char* not_found_text()
{
    return "TORVIK 2 not found.\n"
           "Connect it by its CONFIG USB port, or name its port with --port; 'torvikctl ports' "
           "lists the serial ports.\n";
}

std::vector<std::string> distinct_ports(const std::vector<std::string>& devices)
{
    std::vector<std::string> distinct;
    std::vector<std::string> seen;
    for (const std::string& device : devices) {
        std::string id = device_identity(device);
        if (std::find(seen.begin(), seen.end(), id) != seen.end())
            continue;
        seen.push_back(std::move(id));
        distinct.push_back(device);
    }
    return distinct;
}

std::string serial_number_of(const std::string& device, const std::vector<device::PortInfo>& listed)
{
    auto found = std::find_if(listed.begin(), listed.end(),
                              [&](const device::PortInfo& port) { return port.device == device; });
    if (found == listed.end()) {
        // Another name of a listed port: a /dev/serial/by-id link, a path through a link.
        const std::string identity = device_identity(device);
        found = std::find_if(listed.begin(), listed.end(), [&](const device::PortInfo& port) {
            return device_identity(port.device) == identity;
        });
    }
    return found == listed.end() ? std::string() : found->usb.serial_number;
}

} // namespace torvik::cli
