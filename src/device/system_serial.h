#pragma once
// The production serial facility, on Qt Serial Port, with what it lacks added:
// a read that waits for n bytes or the read time-out, a flush that waits for the bytes to
// leave (tcdrain), DTR that is optional on ports without modem lines, and an flock held while
// the port is open, so that other programs see it busy as they would a kernel refusal.

#include <memory>

#include "device/serial_port.h"

namespace torvik::device {

class SystemSerialFacility : public SerialFacility {
public:
    // Ports from QSerialPortInfo; where udev gives no description (no udev daemon), the USB
    // product and interface strings from sysfs stand in.
    std::vector<PortInfo> list_ports() override;
    std::unique_ptr<SerialPort> open(const std::string& device, int baud,
                                     std::chrono::milliseconds read_timeout) override;
};

// The text of a refused open because another program holds the port.
std::string port_busy_text(const std::string& device);

} // namespace torvik::device
