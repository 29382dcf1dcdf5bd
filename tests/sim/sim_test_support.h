#pragma once
// What the simulator tests share: the tool's own serial facility on the simulator's
// pseudo-terminal, and byte helpers for QtTest tables.

#include <QByteArray>
#include <QString>

#include <chrono>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

#include "device/system_serial.h"
#include "protocol/packet.h"
#include "torvik-sim/simulator.h"

namespace sim_test {

using torvik::protocol::Bytes;

// Opened as the tool opens the device: 115200 baud, 0.5 s read time-out.
inline std::unique_ptr<torvik::device::SerialPort> open_port(const torvik::sim::Simulator& sim)
{
    torvik::device::SystemSerialFacility facility;
    return facility.open(sim.slave_path(), 115200, std::chrono::milliseconds(500));
}

inline Bytes to_bytes(const QByteArray& data)
{
    return Bytes(data.begin(), data.end());
}

inline QString hex_text(std::span<const std::uint8_t> bytes)
{
    return QString::fromStdString(torvik::protocol::hex_bytes(bytes));
}

// The description of the exception of type Error that `action` throws, or a note that it threw
// none. Any other exception escapes and fails the test.
template <typename Error, typename Action>
QString error_text(Action action)
{
    try {
        action();
    } catch (const Error& error) {
        return QString::fromUtf8(error.what());
    }
    return QStringLiteral("(nothing thrown)");
}

// One reply frame as send_packet reads it, for requests written byte by byte.
inline torvik::protocol::Reply read_reply(torvik::protocol::ByteLink& port)
{
    const Bytes header = port.read(torvik::protocol::HEADER_SIZE);
    if (header.size() < torvik::protocol::HEADER_SIZE || header[0] != torvik::protocol::HDR1
        || header[1] != torvik::protocol::HDR2)
        throw std::runtime_error("no reply header, got " + torvik::protocol::hex_bytes(header));
    torvik::protocol::Reply reply{header[2], port.read(header[3])};
    const Bytes checksum = port.read(1);
    if (reply.payload.size() != header[3] || checksum.size() != 1
        || checksum[0] != torvik::protocol::packet_checksum(reply.code, reply.payload))
        throw std::runtime_error("broken reply");
    return reply;
}

} // namespace sim_test
