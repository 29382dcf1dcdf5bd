#include "device/system_serial.h"

#include <QFile>
#include <QSerialPort>
#include <QSerialPortInfo>

#include <cerrno>
#include <cmath>
#include <cstring>

#ifdef Q_OS_UNIX
#include <poll.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace torvik::device {

namespace {

using protocol::Bytes;

std::string text_of(const QSerialPort& port)
{
    return port.errorString().toStdString();
}

std::string lost_connection_text(const std::string& device)
{
    return "Lost the connection to '" + device + "': the device was unplugged or reset.";
}

class SystemSerialPort final : public SerialPort {
public:
    SystemSerialPort(std::unique_ptr<QSerialPort> port, std::string device,
                     std::chrono::milliseconds read_timeout)
        : port_(std::move(port)), device_(std::move(device)), read_timeout_(read_timeout)
    {}

    ~SystemSerialPort() override { port_->close(); }

#ifdef Q_OS_UNIX
    // Straight to the descriptor: Qt's write buffer would only add a copy and a wait. No write
    // time-out: a full output queue is waited out in poll().
    void write(std::span<const std::uint8_t> data) override
    {
        const int fd = port_->handle();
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
                throw_system_error(errno);
            pollfd writable{fd, POLLOUT, 0};
            if (::poll(&writable, 1, -1) < 0 && errno != EINTR)
                throw_system_error(errno);
        }
    }

    // QSerialPort::flush() only hands Qt's buffer to the kernel; tcdrain waits for the wire.
    void flush() override
    {
        while (::tcdrain(port_->handle()) != 0)
            if (errno != EINTR)
                throw_system_error(errno);
    }
#else
    void write(std::span<const std::uint8_t> data) override
    {
        port_->clearError();
        const auto size = static_cast<qint64>(data.size());
        if (port_->write(reinterpret_cast<const char*>(data.data()), size) != size)
            throw PortError(text_of(*port_));
        while (port_->bytesToWrite() > 0)
            if (!port_->waitForBytesWritten(-1))
                throw PortError(text_of(*port_));
    }

    void flush() override
    {
        port_->flush();
    }
#endif

    Bytes read(std::size_t n) override
    {
        Bytes out;
        if (n == 0)
            return out;
        out.reserve(n);
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + read_timeout_;
        for (;;) {
            take_available(out, n);
            if (out.size() == n)
                break;
            const auto remaining = deadline - Clock::now();
            if (remaining <= Clock::duration::zero())
                break;
            // Sleeps in poll() until bytes come or the rest of the time-out has passed.
            port_->clearError();
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(remaining);
            if (!port_->waitForReadyRead(static_cast<int>(wait.count())))
                throw_unless_timed_out();
        }
        return out;
    }

    void set_dtr(bool on) override
    {
        port_->clearError();
        if (port_->setDataTerminalReady(on))
            return;
        // A pseudo-terminal has no modem lines; the port stays usable.
        if (port_->error() == QSerialPort::UnsupportedOperationError) {
            port_->clearError();
            return;
        }
        throw PortError(text_of(*port_));
    }

    void discard_input() override
    {
        port_->clearError();
        if (port_->clear(QSerialPort::Input))
            return;
        if (port_->error() == QSerialPort::ResourceError || hung_up())
            throw protocol::PortGone(lost_connection_text(device_));
        throw PortError(text_of(*port_));
    }

    void close() override
    {
        port_->close();
    }

private:
    [[noreturn]] void throw_system_error(int error) const
    {
        // A device that went away mid-exchange: EIO on a tty whose other end hung up.
        if (error == EIO || error == ENXIO || error == ENODEV)
            throw protocol::PortGone(lost_connection_text(device_));
        throw PortError(std::strerror(error));
    }

    void throw_unless_timed_out() const
    {
        const QSerialPort::SerialPortError error = port_->error();
        if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError)
            return;
        // A read that meets a hung-up line returns nothing and leaves errno as it was, so Qt's
        // text is then whatever errno last held; say what happened instead.
        if (error == QSerialPort::ResourceError || hung_up())
            throw protocol::PortGone(lost_connection_text(device_));
        throw PortError(text_of(*port_));
    }

    bool hung_up() const
    {
#ifdef Q_OS_UNIX
        pollfd line{port_->handle(), POLLIN, 0};
        return ::poll(&line, 1, 0) > 0 && (line.revents & (POLLHUP | POLLERR | POLLNVAL));
#else
        return false;
#endif
    }

    void take_available(Bytes& out, std::size_t n)
    {
        const qint64 available = port_->bytesAvailable();
        if (available <= 0)
            return;
        const auto want = std::min<qint64>(available, static_cast<qint64>(n - out.size()));
        const std::size_t old_size = out.size();
        out.resize(old_size + static_cast<std::size_t>(want));
        const qint64 got = port_->read(reinterpret_cast<char*>(out.data() + old_size), want);
        if (got < 0)
            throw PortError(text_of(*port_));
        out.resize(old_size + static_cast<std::size_t>(got));
    }

    std::unique_ptr<QSerialPort> port_;
    std::string device_;
    std::chrono::milliseconds read_timeout_;
};

bool refused_as_busy(const QSerialPort& port)
{
    // EBUSY (TIOCEXCL of another opener) and Qt's own lock file of another program both come
    // back as PermissionError; only the text tells them from a plain "Permission denied".
    if (port.error() != QSerialPort::PermissionError)
        return false;
    const QString text = port.errorString();
    return text.contains(QLatin1String("busy"), Qt::CaseInsensitive)
           || text.contains(QLatin1String("locking"), Qt::CaseInsensitive);
}

#ifdef Q_OS_LINUX
std::string sysfs_text(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).trimmed().toStdString();
}

std::string sysfs_description(const QString& port_name)
{
    const QString device = QStringLiteral("/sys/class/tty/%1/device/").arg(port_name);
    const std::string product = sysfs_text(device + QStringLiteral("../product"));
    const std::string interface = sysfs_text(device + QStringLiteral("interface"));
    if (product.empty() || interface.empty() || product == interface)
        return product.empty() ? interface : product;
    return product + " - " + interface;
}
#endif

} // namespace

std::string port_busy_text(const std::string& device)
{
    return "[Errno 16] Device or resource busy: '" + device + "'";
}

std::vector<PortInfo> SystemSerialFacility::list_ports()
{
    std::vector<PortInfo> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        PortInfo port{info.systemLocation().toStdString(), info.description().toStdString()};
#ifdef Q_OS_LINUX
        if (port.description.empty())
            port.description = sysfs_description(info.portName());
#endif
        ports.push_back(std::move(port));
    }
    return ports;
}

std::unique_ptr<SerialPort> SystemSerialFacility::open(const std::string& device, int baud,
                                                       std::chrono::milliseconds read_timeout)
{
    auto port = std::make_unique<QSerialPort>();
    port->setPortName(QString::fromStdString(device));
    if (!port->setBaudRate(baud))
        throw PortError("Cannot set " + std::to_string(baud) + " baud on '" + device
                        + "': " + text_of(*port));
    if (!port->open(QIODevice::ReadWrite)) {
        if (refused_as_busy(*port))
            throw PortError(port_busy_text(device));
        throw PortError("Cannot open '" + device + "': " + text_of(*port));
    }
#ifdef Q_OS_UNIX
    // Serial libraries that lock with flock are not stopped by the kernel; honour their lock
    // and take one ourselves for as long as the port is open.
    if (::flock(port->handle(), LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        port->close();
        if (error == EWOULDBLOCK)
            throw PortError(port_busy_text(device));
        throw PortError("Cannot lock '" + device + "': " + std::strerror(error));
    }
#endif
    return std::make_unique<SystemSerialPort>(std::move(port), device, read_timeout);
}

} // namespace torvik::device
