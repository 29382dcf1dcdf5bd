#pragma once
// Everything of the serial facility that depends on the system, in one place; the rest of the
// facility (system_serial.cpp) uses Qt Serial Port's API alone. CMake compiles one of:
//   serial_platform_linux.cpp  Linux: writes straight to the descriptor, tcdrain, an flock held
//                              while the port is open, hang-ups seen by poll(), the USB strings
//                              and the USB identity from sysfs where udev gives none
//   serial_platform_qt.cpp     Qt Serial Port only: macOS, Windows, and Linux configured with
//                              TORVIK_PORTABLE_SERIAL; on macOS the call-out nodes alone, on
//                              Windows COMn names and the USB product string from SetupAPI

#include <QSerialPort>
#include <QSerialPortInfo>
#include <QString>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "device/serial_port.h"

namespace torvik::device::platform {

// Writes every byte and returns once the port has taken them all. Throws PortError, or
// protocol::PortGone when the line hung up.
void write_all(QSerialPort& port, std::span<const std::uint8_t> data, const std::string& device);

// Waits until the written bytes have left, as far as the system lets us see. Throws like
// write_all.
void drain(QSerialPort& port, const std::string& device);

// After Qt reported a failure other than a time-out: whether the device went away (unplugged
// or reset), rather than the port failing in some other way.
bool line_lost(const QSerialPort& port);

// The open that just failed was refused because another program holds the port.
bool refused_as_busy(const QSerialPort& port);

// On Unix, another program's TIOCEXCL (EBUSY) and its Qt lock file both come back from Qt as
// PermissionError; only the text tells them from a plain "Permission denied".
inline bool permission_error_says_busy(const QSerialPort& port)
{
    const QString text = port.errorString();
    return port.error() == QSerialPort::PermissionError
           && (text.contains(QLatin1String("busy"), Qt::CaseInsensitive)
               || text.contains(QLatin1String("locking"), Qt::CaseInsensitive));
}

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
// Qt does. On refusal, closes the port and throws PortError (port_busy_text() when another
// program holds it).
void claim(QSerialPort& port, const std::string& device);

// The system's serial ports from Qt's listing: each under the name that the user knows and
// open() takes, with a description that holds the USB product string wherever the system has it,
// and the USB serial number and IDs where it knows them.
std::vector<PortInfo> list_ports();

} // namespace torvik::device::platform
