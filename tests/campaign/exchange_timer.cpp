/*
 * Turns a port's writes, flushes and reads into exchange records and durations. Each write closes
 * the exchange before it and opens a new one; finish() closes the last, so its duration is missing
 * until then. Ports opened through TimedFacility report to the one timer in its Control.
 */
#include "exchange_timer.h"

#include <QScopeGuard>

#include "device/system_serial.h"

namespace torvik::campaign {

void ExchangeTimer::on_write(std::span<const std::uint8_t> request)
{
    close_open_exchange();
    ++started_;
    const Clock::time_point now = Clock::now();
    records_.push_back({now, now, request.size() > 2 ? request[2] : std::uint8_t{0}, discards_});
}

void ExchangeTimer::on_flushed()
{
    flushed_ = true;
    read_since_flush_ = false;
    flushed_at_ = Clock::now();
}

void ExchangeTimer::on_read_done()
{
    read_since_flush_ = true;
    last_read_done_ = Clock::now();
    if (!records_.empty())
        records_.back().ended = last_read_done_;
}

void ExchangeTimer::finish()
{
    close_open_exchange();
}

void ExchangeTimer::close_open_exchange()
{
    // A flush at 10.0 s with reads ending at 10.2 and 10.5 s adds one duration, 0.5 s; without a
    // flush or a later read, none is added.
    if (flushed_ && read_since_flush_)
        seconds_.push_back(std::chrono::duration<double>(last_read_done_ - flushed_at_).count());
    flushed_ = false;
    read_since_flush_ = false;
}

void TimedPort::write(std::span<const std::uint8_t> data)
{
    // Told first, so that a write that throws still counts as begun.
    timer_->on_write(data);
    port_->write(data);
}

void TimedPort::flush()
{
    port_->flush();
    timer_->on_flushed();
}

protocol::Bytes TimedPort::read(std::size_t n)
{
    // A read that fails ends the exchange as well.
    const auto done = qScopeGuard([this] { timer_->on_read_done(); });
    return port_->read(n);
}

std::vector<device::PortInfo> TimedFacility::list_ports()
{
    if (!control_->port_listed)
        return {};
    return {port_};
}

std::unique_ptr<device::SerialPort> TimedFacility::open(const std::string& device, int baud,
                                                        std::chrono::milliseconds read_timeout)
{
    try {
        // The aliasing pointer shares ownership of the whole Control, so the timer lives as long
        // as the port does.
        return std::make_unique<TimedPort>(
            device::SystemSerialFacility().open(device, baud, read_timeout),
            std::shared_ptr<ExchangeTimer>(control_, &control_->timer));
    } catch (const std::exception& error) {
        control_->last_open_error = error.what();
        throw;
    }
}

} // namespace torvik::campaign
