#pragma once
// Times every exchange from the tool's side of the port. A decorator port reports to an
// ExchangeTimer: an exchange begins with a write and ends with the next write or when the
// workflow is over; its duration runs from the flush (the request has left) to the end of its
// last read, the span that the exchange's time bound covers.

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "device/serial_port.h"

namespace torvik::campaign {

class ExchangeTimer {
public:
    using Clock = std::chrono::steady_clock;

    // When an exchange's request went out and when its last read ended (its write, when it
    // read nothing), to tell whether a reply came after its exchange was over.
    struct Record {
        Clock::time_point written;
        Clock::time_point ended;
        std::uint8_t code = 0;             // the request's command code
        std::uint64_t discards_before = 0; // discard_input() calls before its write
    };

    void on_write(std::span<const std::uint8_t> request);
    void on_discard() { ++discards_; }
    void on_flushed();
    void on_read_done();
    // The workflow is over: closes the exchange still open.
    void finish();

    // Exchanges begun, whether or not their request left.
    std::uint64_t started() const { return started_; }
    // One duration per exchange whose request left and that read at least once, in seconds.
    const std::vector<double>& seconds() const { return seconds_; }
    // One per exchange begun, in order.
    const std::vector<Record>& records() const { return records_; }
    // discard_input() calls, whether or not they succeeded.
    std::uint64_t discards() const { return discards_; }

private:
    void close_open_exchange();

    std::uint64_t started_ = 0;
    bool flushed_ = false;
    bool read_since_flush_ = false;
    Clock::time_point flushed_at_{};
    Clock::time_point last_read_done_{};
    std::vector<double> seconds_;
    std::vector<Record> records_;
    std::uint64_t discards_ = 0;
};

// Forwards to the real port and tells the timer.
class TimedPort final : public device::SerialPort {
public:
    TimedPort(std::unique_ptr<device::SerialPort> port, std::shared_ptr<ExchangeTimer> timer)
        : port_(std::move(port)), timer_(std::move(timer))
    {}

    void write(std::span<const std::uint8_t> data) override;
    void flush() override;
    protocol::Bytes read(std::size_t n) override;
    void set_dtr(bool on) override { port_->set_dtr(on); }
    void discard_input() override
    {
        timer_->on_discard();
        port_->discard_input();
    }
    void close() override { port_->close(); }
    void on_hang_up(std::function<void()> handler) override
    {
        port_->on_hang_up(std::move(handler));
    }

private:
    std::unique_ptr<device::SerialPort> port_;
    std::shared_ptr<ExchangeTimer> timer_;
};

// Lists one port, the simulated box's, unless told to hide it, and opens ports with the system
// facility wrapped in a TimedPort.
class TimedFacility final : public device::SerialFacility {
public:
    struct Control {
        ExchangeTimer timer;
        bool port_listed = true;
        std::string last_open_error; // the facility's own text, which the Port Busy box hides
    };

    TimedFacility(device::PortInfo port, std::shared_ptr<Control> control)
        : port_(std::move(port)), control_(std::move(control))
    {}

    std::vector<device::PortInfo> list_ports() override;
    std::unique_ptr<device::SerialPort> open(const std::string& device, int baud,
                                             std::chrono::milliseconds read_timeout) override;

private:
    device::PortInfo port_;
    std::shared_ptr<Control> control_;
};

} // namespace torvik::campaign
