#pragma once
// A facility that lists a given set of ports and opens them with another facility: the
// simulated box of the demo and the tests is a pseudo-terminal that no system listing shows.

#include "device/serial_port.h"

namespace torvik::device {

class ListedPortsFacility final : public SerialFacility {
public:
    ListedPortsFacility(std::vector<PortInfo> ports, std::unique_ptr<SerialFacility> opener)
        : ports_(std::move(ports)), opener_(std::move(opener))
    {}

    std::vector<PortInfo> list_ports() override { return ports_; }

    std::unique_ptr<SerialPort> open(const std::string& device, int baud,
                                     std::chrono::milliseconds read_timeout) override
    {
        return opener_->open(device, baud, read_timeout);
    }

private:
    std::vector<PortInfo> ports_;
    std::unique_ptr<SerialFacility> opener_;
};

} // namespace torvik::device
