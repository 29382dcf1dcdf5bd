#pragma once
// Everything of the serial facility that depends on the system, in one place; the rest of the
// facility (system_serial.cpp) uses Qt Serial Port's API alone. CMake compiles one of:
//   serial_platform_linux.cpp  Linux: writes straight to the descriptor, a drain that watches the
//                              driver's output queue, an flock held while the port is open,
//                              hang-ups seen by poll(), why an open failed from errno, the USB
//                              strings and the USB identity from sysfs where udev gives none
//   serial_platform_qt.cpp     Qt Serial Port only: macOS, Windows, and Linux configured with
//                              TORVIK_PORTABLE_SERIAL; on macOS the call-out nodes alone, on
//                              Windows COMn names and the USB product string from SetupAPI

#include <QSerialPort>
#include <QSerialPortInfo>
#include <QString>

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "device/serial_port.h"

namespace torvik::device::platform {

// A write or a drain fails once the port has taken no bytes for this long beyond the wire time
// of what is still queued: generous for 115200 baud on a loaded machine, short enough that a box
// whose USB side stopped reading is reported within seconds.
inline constexpr std::chrono::seconds STALL_LIMIT{2};

// The time the line needs for `bytes` at the port's output baud rate, ten bits a byte (8N1).
inline std::chrono::milliseconds wire_time(const QSerialPort& port, qint64 bytes)
{
    const qint64 baud = port.baudRate(QSerialPort::Output);
    return std::chrono::milliseconds(baud > 0 ? (bytes * 10 * 1000 + baud - 1) / baud : 0);
}

// Writes every byte and returns once the port has taken them all. Throws PortError (kind
// TimedOut when the port takes nothing for STALL_LIMIT beyond the wire time of what it holds),
// or protocol::PortGone when the line hung up.
void write_all(QSerialPort& port, std::span<const std::uint8_t> data, const std::string& device);

// Waits until the written bytes have left, as far as the system lets us see, within the same
// limit. Throws like write_all.
void drain(QSerialPort& port, const std::string& device);

// After Qt reported a failure other than a time-out: whether the device went away (unplugged
// or reset), rather than the port failing in some other way.
bool line_lost(const QSerialPort& port);

#if defined(__linux__) && !defined(TORVIK_PORTABLE_SERIAL)
// Whether the line on `descriptor` has hung up, as poll() tells at once: a tty whose device went
// says POLLHUP and POLLERR, a pseudo-terminal whose other side closed POLLHUP alone.
bool hung_up(int descriptor);
#endif

// Why the open of `device` that just failed was refused.
protocol::PortErrorKind open_failure_kind(const QSerialPort& port, const std::string& device);

// The USB serial number and IDs as Qt's listing gives them (empty and 0 where it has none).
inline UsbIdentity usb_identity_from_qt(const QSerialPortInfo& info)
{
    UsbIdentity usb;
    usb.serial_number = info.serialNumber().toStdString();
    if (info.hasVendorIdentifier())
        usb.vendor_id = info.vendorIdentifier();
    if (info.hasProductIdentifier())
        usb.product_id = info.productIdentifier();
    return usb;
}

// Called right after a successful open, to hold the port against other programs beyond what
// Qt does. On refusal, closes the port and throws PortError (port_busy_text() and kind Busy
// when another program holds it).
void claim(QSerialPort& port, const std::string& device);

// The system's serial ports from Qt's listing: each under the name that the user knows and
// open() takes, with a description that holds the USB product string wherever the system has it,
// and the USB serial number and IDs where it knows them.
std::vector<PortInfo> list_ports();

} // namespace torvik::device::platform
