#pragma once
// Which ports a command serves, and how boxes are named in its lines.

#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "device/serial_port.h"

namespace torvik::cli {

// The system's ports as a command found them first, listed once, when first needed: each
// listing reads the system anew.
class PortListing {
public:
    explicit PortListing(device::PortLister& lister) : lister_(lister) {}
    const std::vector<device::PortInfo>& ports();

private:
    device::PortLister& lister_;
    std::optional<std::vector<device::PortInfo>> listed_;
};

// The ports a command serves: those given with --port, every port that names the box with
// --all, else the first that does. Empty when there is none.
std::vector<std::string> target_ports(const Invocation& invocation, PortListing& listing);

// "TORVIK 2 not found." and what to do, for target_ports' empty answer.
const char* not_found_text();

// The ports in order, each device once: two names of one device (the same name, a symbolic
// link, a /dev/serial/by-id alias, "//dev/...") are one box, shown by the first name given.
std::vector<std::string> distinct_ports(const std::vector<std::string>& devices);

// The USB serial number that `listed` gives the device, under this name or another name of the
// same device; empty when it gives none.
std::string serial_number_of(const std::string& device,
                             const std::vector<device::PortInfo>& listed);

} // namespace torvik::cli
