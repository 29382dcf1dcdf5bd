// The serial facility's Linux extras on top of Qt Serial Port.

#include "device/serial_platform.h"

#include <QFile>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QString>

#include <poll.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "device/system_serial.h"

namespace torvik::device::platform {

namespace {

[[noreturn]] void throw_system_error(int error, const std::string& device)
{
    // A device that went away mid-exchange: EIO on a tty whose other end hung up.
    if (error == EIO || error == ENXIO || error == ENODEV)
        throw protocol::PortGone(lost_connection_text(device));
    throw PortError(std::strerror(error));
}

std::string sysfs_text(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).trimmed().toStdString();
}

// Without a udev daemon (containers, some minimal systems) Qt lists no description; the USB
// product and interface strings are in sysfs all the same.
std::string sysfs_description(const QString& port_name)
{
    const QString device = QStringLiteral("/sys/class/tty/%1/device/").arg(port_name);
    const std::string product = sysfs_text(device + QStringLiteral("../product"));
    const std::string interface = sysfs_text(device + QStringLiteral("interface"));
    if (product.empty() || interface.empty() || product == interface)
        return product.empty() ? interface : product;
    return product + " - " + interface;
}

std::uint16_t sysfs_hex(const QString& path)
{
    bool ok = false;
    const uint value = QString::fromStdString(sysfs_text(path)).toUInt(&ok, 16);
    return ok && value <= 0xFFFF ? static_cast<std::uint16_t>(value) : 0;
}

// The USB device's identity, from udev through Qt where it has it, else from sysfs: the tty's
// device is the USB interface, whose parent is the USB device.
UsbIdentity usb_identity(const QSerialPortInfo& info)
{
    UsbIdentity usb = usb_identity_from_qt(info);
    const QString usb_device = QStringLiteral("/sys/class/tty/%1/device/../").arg(info.portName());
    if (usb.serial_number.empty())
        usb.serial_number = sysfs_text(usb_device + QStringLiteral("serial"));
    if (usb.vendor_id == 0)
        usb.vendor_id = sysfs_hex(usb_device + QStringLiteral("idVendor"));
    if (usb.product_id == 0)
        usb.product_id = sysfs_hex(usb_device + QStringLiteral("idProduct"));
    return usb;
}

} // namespace

// Straight to the descriptor: Qt's write buffer would only add a copy and a wait. No write
// time-out: a full output queue is waited out in poll().
void write_all(QSerialPort& port, std::span<const std::uint8_t> data, const std::string& device)
{
    const int fd = port.handle();
    std::size_t written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n >= 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            throw_system_error(errno, device);
        pollfd writable{fd, POLLOUT, 0};
        if (::poll(&writable, 1, -1) < 0 && errno != EINTR)
            throw_system_error(errno, device);
    }
}

// QSerialPort::flush() only hands Qt's buffer to the kernel; tcdrain waits for the wire.
void drain(QSerialPort& port, const std::string& device)
{
    while (::tcdrain(port.handle()) != 0)
        if (errno != EINTR)
            throw_system_error(errno, device);
}

bool line_lost(const QSerialPort& port)
{
    if (port.error() == QSerialPort::ResourceError)
        return true;
    // A read that meets a hung-up line returns nothing and leaves errno as it was, so Qt's
    // error is then whatever errno last held; the line itself tells.
    pollfd line{port.handle(), POLLIN, 0};
    return ::poll(&line, 1, 0) > 0 && (line.revents & (POLLHUP | POLLERR | POLLNVAL));
}

bool refused_as_busy(const QSerialPort& port)
{
    return permission_error_says_busy(port);
}

// Serial libraries that lock with flock are not stopped by the kernel; honour their lock and
// take one ourselves for as long as the port is open.
void claim(QSerialPort& port, const std::string& device)
{
    if (::flock(port.handle(), LOCK_EX | LOCK_NB) == 0)
        return;
    const int error = errno;
    port.close();
    if (error == EWOULDBLOCK)
        throw PortError(port_busy_text(device));
    throw PortError("Cannot lock '" + device + "': " + std::strerror(error));
}

std::vector<PortInfo> list_ports()
{
    std::vector<PortInfo> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        PortInfo port{info.systemLocation().toStdString(), info.description().toStdString(),
                      usb_identity(info)};
        if (port.description.empty())
            port.description = sysfs_description(info.portName());
        ports.push_back(std::move(port));
    }
    return ports;
}

} // namespace torvik::device::platform
