// The serial facility's Linux extras on top of Qt Serial Port.

#include "device/serial_platform.h"

#include <QFile>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QString>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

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

using protocol::PortErrorKind;
using Clock = std::chrono::steady_clock;

// What the driver still holds of the bytes written, from TIOCOUTQ.
qint64 output_queue(int fd, const std::string& device)
{
    int queued = 0;
    if (::ioctl(fd, TIOCOUTQ, &queued) != 0)
        throw_system_error(errno, device);
    return queued;
}

// Drops what the port did not take, so that closing it does not wait out the driver's closing
// time (30 s for CDC ACM) for bytes that nobody takes.
[[noreturn]] void throw_stalled(int fd, const std::string& device)
{
    ::tcflush(fd, TCOFLUSH);
    throw PortError(stalled_text(device), PortErrorKind::TimedOut);
}

// What poll() says of a line that hung up, whichever it says.
constexpr short HANG_UP_EVENTS = POLLHUP | POLLERR | POLLNVAL;

int poll_timeout(Clock::duration remaining)
{
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(remaining).count());
}

// Sleeps until the port takes bytes again (or hangs up), for at most the wire time of what the
// driver holds plus STALL_LIMIT.
void wait_writable(QSerialPort& port, const std::string& device)
{
    const int fd = port.handle();
    const auto deadline = Clock::now() + wire_time(port, output_queue(fd, device)) + STALL_LIMIT;
    for (;;) {
        const auto remaining = deadline - Clock::now();
        if (remaining <= Clock::duration::zero())
            throw_stalled(fd, device);
        pollfd writable{fd, POLLOUT, 0};
        const int ready = ::poll(&writable, 1, poll_timeout(remaining));
        if (ready > 0)
            return;
        if (ready < 0 && errno != EINTR)
            throw_system_error(errno, device);
    }
}

PortErrorKind kind_of_open_errno(int error)
{
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return PortErrorKind::NotFound;
    case EBUSY:
        return PortErrorKind::Busy;
    case EACCES:
    case EPERM:
        return PortErrorKind::PermissionDenied;
    default:
        return PortErrorKind::Other;
    }
}

// Why the system refuses to open `device`, from what the path is and from errno; none when it
// opens and is a tty.
std::optional<PortErrorKind> kind_of_refusal(const std::string& device)
{
    struct stat status {};
    if (::stat(device.c_str(), &status) == 0 && !S_ISCHR(status.st_mode))
        return PortErrorKind::NotASerialPort;
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return kind_of_open_errno(errno);
    termios line{};
    std::optional<PortErrorKind> kind;
    if (::tcgetattr(fd, &line) != 0)
        kind = errno == ENOTTY ? PortErrorKind::NotASerialPort : PortErrorKind::Other;
    ::close(fd);
    return kind;
}

} // namespace

// Straight to the descriptor: Qt's write buffer would only add a copy and a wait. A full output
// queue is waited out in poll(), within the stall limit.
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
        wait_writable(port, device);
    }
}

// QSerialPort::flush() only hands Qt's buffer to the kernel, and tcdrain has no time limit: a box
// whose USB side stopped reading would hold it for ever. So the driver's output queue (TIOCOUTQ)
// is watched instead, sleeping in poll() for the wire time of what is left (a hang-up wakes it at
// once); it must shrink within that time plus STALL_LIMIT. For the box's CDC ACM driver an empty
// queue means the box has taken every byte; the few bytes that a UART's hardware FIFO may still
// hold leave within a millisecond or so and are not waited for. A pseudo-terminal reports no
// queue: its bytes are with the other end as soon as write() took them.
void drain(QSerialPort& port, const std::string& device)
{
    const int fd = port.handle();
    qint64 queued = output_queue(fd, device);
    auto deadline = Clock::now() + wire_time(port, queued) + STALL_LIMIT;
    while (queued > 0) {
        const auto remaining = deadline - Clock::now();
        if (remaining <= Clock::duration::zero())
            throw_stalled(fd, device);
        const auto sleep = std::min<Clock::duration>(
            std::max<Clock::duration>(wire_time(port, queued), std::chrono::milliseconds(1)),
            remaining);
        pollfd line{fd, 0, 0};
        const int woke = ::poll(&line, 1, poll_timeout(sleep));
        if (woke < 0 && errno != EINTR)
            throw_system_error(errno, device);
        if (woke > 0 && (line.revents & HANG_UP_EVENTS) != 0)
            throw protocol::PortGone(lost_connection_text(device));
        const qint64 left = output_queue(fd, device);
        if (left < queued)
            deadline = Clock::now() + wire_time(port, left) + STALL_LIMIT;
        queued = left;
    }
}

bool line_lost(const QSerialPort& port)
{
    if (port.error() == QSerialPort::ResourceError)
        return true;
    // A read that meets a hung-up line returns nothing and leaves errno as it was, so Qt's
    // error is then whatever errno last held; the line itself tells.
    return hung_up(port.handle());
}

bool hung_up(int descriptor)
{
    pollfd line{descriptor, POLLIN, 0};
    return ::poll(&line, 1, 0) > 0 && (line.revents & HANG_UP_EVENTS) != 0;
}

// Qt keeps errno to itself and folds EBUSY, EACCES and its lock file into one PermissionError, so
// the system is asked again: the same open, then what the path is. A device that opens and is a
// tty was refused by Qt's lock file: another Qt program holds it. Only after a failure, since an
// open of the box's port raises DTR.
protocol::PortErrorKind open_failure_kind(const QSerialPort& port, const std::string& device)
{
    if (const std::optional<PortErrorKind> kind = kind_of_refusal(device))
        return *kind;
    return port.error() == QSerialPort::PermissionError ? PortErrorKind::Busy
                                                        : PortErrorKind::Other;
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
        throw PortError(port_busy_text(device), protocol::PortErrorKind::Busy);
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
