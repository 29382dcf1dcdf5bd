#pragma once
// The production serial facility, on Qt Serial Port, with what it lacks added: a read that waits
// for n bytes or the read time-out, DTR that is optional on ports without modem lines, the busy
// text for a port that another program holds, and a lost connection told from other failures.
// Every failure carries its kind; no write or flush waits without a time limit. On Linux (unless
// configured with TORVIK_PORTABLE_SERIAL) also a flush that waits for the bytes to leave the
// driver's queue and an flock held while the port is open, so that other programs see it
// busy as they would a kernel refusal; serial_platform.h has what each system does.

#include <memory>

#include "device/serial_port.h"

namespace torvik::device {

class SystemSerialFacility : public SerialFacility {
public:
    // Ports from QSerialPortInfo, with the USB product string in the description wherever the
    // system has it (sysfs on Linux without a udev daemon, SetupAPI on Windows); on macOS the
    // call-out nodes (/dev/cu.*) alone. The USB serial number and IDs where the system knows them.
    std::vector<PortInfo> list_ports() override;
    std::unique_ptr<SerialPort> open(const std::string& device, int baud,
                                     std::chrono::milliseconds read_timeout) override;
};

// The text of a refused open because another program holds the port.
std::string port_busy_text(const std::string& device);

// The text of a failure because the device went away (protocol::PortGone).
std::string lost_connection_text(const std::string& device);

// The text of a write or drain that the port did not take in time (kind TimedOut).
std::string stalled_text(const std::string& device);

} // namespace torvik::device
