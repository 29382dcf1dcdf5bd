#pragma once
// Our serial-port facility: what the tool needs of a port and of the system's port list.
// Standard C++ only, so that a pseudo-terminal or an in-memory double can stand in.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/byte_link.h"

namespace torvik::device {

using protocol::PortError;

// An open port. Every failure throws PortError with the facility's own text and its kind; a
// write or flush that the port does not take in time has kind TimedOut.
class SerialPort : public protocol::ByteLink {
public:
    // Best effort on ports without modem lines (a pseudo-terminal): that is not an error.
    virtual void set_dtr(bool on) = 0;
    // Drops every byte received and not yet read.
    virtual void discard_input() = 0;
    // Releases the port; the destructor does the same for a port still open.
    virtual void close() = 0;

    // `handler` runs once, from the event loop of the thread that opened the port, when the
    // line hangs up (the device was unplugged or reset) while none of the port's own calls
    // runs; a hang-up during a call is that call's PortGone. The port stops watching the line
    // then, so that a dead port costs nothing while nobody uses it, and every later call
    // throws PortGone. The handler may destroy the port. A port that cannot tell keeps this
    // default and never calls it.
    // NOLINTNEXTLINE(performance-unnecessary-value-param): overrides keep the handler
    virtual void on_hang_up(std::function<void()> /*handler*/) {}
};

// What the system knows of a USB port's device; empty serial number and zero IDs otherwise.
struct UsbIdentity {
    std::string serial_number;
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
};

struct PortInfo {
    PortInfo() = default;
    PortInfo(std::string device, std::string description, UsbIdentity usb = {})
        : device(std::move(device)), description(std::move(description)), usb(std::move(usb))
    {}

    std::string device;      // what open() takes, e.g. "/dev/ttyACM0"
    std::string description; // human-readable, e.g. the USB product string
    UsbIdentity usb;
};

class PortLister {
public:
    virtual ~PortLister() = default;
    // The system's serial ports in the facility's order, taken anew on every call.
    virtual std::vector<PortInfo> list_ports() = 0;
};

class SerialFacility : public PortLister {
public:
    // Opens the port and holds it so that no other program can open it meanwhile.
    // Throws PortError; a port held by another program gives kind Busy and a text containing
    // "Errno 16", e.g. "[Errno 16] Device or resource busy: '/dev/ttyACM0'".
    virtual std::unique_ptr<SerialPort> open(const std::string& device, int baud,
                                             std::chrono::milliseconds read_timeout) = 0;
};

// The description contains "USBTORVIK2" or "RP2040" (case-sensitive): a port of the box.
bool names_torvik(std::string_view description);

// The first port whose description names the box, in listing order; empty when none does.
std::string find_torvik_port(PortLister& lister);

} // namespace torvik::device
