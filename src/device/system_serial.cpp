#include "device/system_serial.h"

#include <QSerialPort>
#include <QTimer>

#include <algorithm>

#include "device/serial_platform.h"

namespace torvik::device {

namespace {

using protocol::Bytes;

std::string text_of(const QSerialPort& port)
{
    return port.errorString().toStdString();
}

class SystemSerialPort final : public SerialPort {
public:
    SystemSerialPort(std::unique_ptr<QSerialPort> port, std::string device,
                     std::chrono::milliseconds read_timeout)
        : port_(std::move(port)), device_(std::move(device)), read_timeout_(read_timeout)
    {
        // Qt's read notifier watches the line whenever the event loop runs; on a hung-up line
        // it fires again at once, for ever, each time with a read that returns nothing.
        QObject::connect(port_.get(), &QSerialPort::errorOccurred, port_.get(),
                         [this](QSerialPort::SerialPortError error) { on_port_error(error); });
        // Not from inside Qt's own notification, which still uses the port after its signal.
        hang_up_timer_.setSingleShot(true);
        hang_up_timer_.setInterval(0);
        QObject::connect(&hang_up_timer_, &QTimer::timeout, port_.get(),
                         [this] { tell_hang_up(); });
    }

    ~SystemSerialPort() override { port_->close(); }

    void write(std::span<const std::uint8_t> data) override
    {
        const InCall call(*this);
        platform::write_all(*port_, data, device_);
    }

    void flush() override
    {
        const InCall call(*this);
        platform::drain(*port_, device_);
    }

    Bytes read(std::size_t n) override
    {
        const InCall call(*this);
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
            // Sleeps until bytes come or the rest of the time-out has passed.
            port_->clearError();
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(remaining);
            if (!port_->waitForReadyRead(static_cast<int>(wait.count())))
                throw_unless_timed_out();
        }
        return out;
    }

    void set_dtr(bool on) override
    {
        const InCall call(*this);
        port_->clearError();
        if (port_->setDataTerminalReady(on))
            return;
        // A pseudo-terminal has no modem lines; the port stays usable.
        if (port_->error() == QSerialPort::UnsupportedOperationError) {
            port_->clearError();
            return;
        }
        throw_failure();
    }

    void discard_input() override
    {
        const InCall call(*this);
        port_->clearError();
        if (!port_->clear(QSerialPort::Input))
            throw_failure();
    }

    void close() override
    {
        ++calls_running_;
        port_->close();
        --calls_running_;
    }

    void on_hang_up(std::function<void()> handler) override
    {
        hang_up_handler_ = std::move(handler);
    }

private:
    // Marks one of the port's own calls; after a hang-up while idle, every call fails as the
    // line did.
    class InCall {
    public:
        explicit InCall(SystemSerialPort& port) : port_(port)
        {
            if (port_.line_gone_)
                throw protocol::PortGone(lost_connection_text(port_.device_));
            ++port_.calls_running_;
        }
        ~InCall() { --port_.calls_running_; }
        InCall(const InCall&) = delete;
        InCall& operator=(const InCall&) = delete;

    private:
        SystemSerialPort& port_;
    };

    // Errors during the port's own calls are theirs to report. Outside them, only a hang-up
    // matters: the port stops watching (closing it is the only way Qt offers) and tells.
    void on_port_error(QSerialPort::SerialPortError error)
    {
        if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError
            || calls_running_ > 0 || line_gone_ || !platform::line_lost(*port_))
            return;
        line_gone_ = true;
        hang_up_timer_.start();
    }

    void tell_hang_up()
    {
        close();
        // The handler may destroy this port, itself included: it runs from here.
        const std::function<void()> handler = std::move(hang_up_handler_);
        if (handler)
            handler();
    }

    void throw_unless_timed_out() const
    {
        const QSerialPort::SerialPortError error = port_->error();
        if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError)
            return;
        throw_failure();
    }

    // Qt's text for a line that hung up is errno's ("Input/output error", or whatever errno last
    // held); say what happened instead.
    [[noreturn]] void throw_failure() const
    {
        if (platform::line_lost(*port_))
            throw protocol::PortGone(lost_connection_text(device_));
        throw PortError(text_of(*port_));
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
            throw_failure();
        out.resize(old_size + static_cast<std::size_t>(got));
    }

    std::unique_ptr<QSerialPort> port_;
    std::string device_;
    std::chrono::milliseconds read_timeout_;
    int calls_running_ = 0;
    bool line_gone_ = false;
    std::function<void()> hang_up_handler_;
    QTimer hang_up_timer_;
};

} // namespace

std::string port_busy_text(const std::string& device)
{
    return "[Errno 16] Device or resource busy: '" + device + "'";
}

std::string lost_connection_text(const std::string& device)
{
    return "Lost the connection to '" + device + "': the device was unplugged or reset.";
}

std::string stalled_text(const std::string& device)
{
    return "'" + device + "' took no bytes for " + std::to_string(platform::STALL_LIMIT.count())
           + " s: the TORVIK 2 stopped reading.";
}

std::vector<PortInfo> SystemSerialFacility::list_ports()
{
    return platform::list_ports();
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
        const protocol::PortErrorKind kind = platform::open_failure_kind(*port, device);
        if (kind == protocol::PortErrorKind::Busy)
            throw PortError(port_busy_text(device), kind);
        throw PortError("Cannot open '" + device + "': " + text_of(*port), kind);
    }
    platform::claim(*port, device);
    return std::make_unique<SystemSerialPort>(std::move(port), device, read_timeout);
}

} // namespace torvik::device
