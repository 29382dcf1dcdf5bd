/*
 * Frames requests and runs one exchange over a ByteLink. send_packet builds the whole frame before
 * it touches the port, then reads the reply in three steps: header, payload, checksum. The
 * header's length byte sets the size of the payload read, so the steps cannot change places.
 */
#include "protocol/packet.h"

#include <numeric>

namespace torvik::protocol {

std::uint8_t packet_checksum(std::uint8_t code, std::span<const std::uint8_t> payload)
{
    // Code 0x24 with the single payload byte 2 sums to 36 + 1 + 2 = 39, so the checksum is 255 -
    // 39 = 216 (D8).
    const unsigned sum = std::accumulate(payload.begin(), payload.end(),
                                         unsigned{code} + static_cast<unsigned>(payload.size()));
    return static_cast<std::uint8_t>(0xFF - (sum & 0xFF));
}

Bytes build_packet(int cmd, std::span<const std::uint8_t> payload)
{
    if (cmd < 0 || cmd > 0xFF)
        throw FramingError("Command code " + std::to_string(cmd) + " does not fit one byte");
    if (payload.size() > MAX_PAYLOAD)
        throw FramingError("Payload of " + std::to_string(payload.size())
                           + " bytes is longer than 255 bytes");
    const auto code = static_cast<std::uint8_t>(cmd);
    Bytes packet;
    packet.reserve(payload.size() + HEADER_SIZE + 1);
    packet.insert(packet.end(), {HDR1, HDR2, code, static_cast<std::uint8_t>(payload.size())});
    packet.insert(packet.end(), payload.begin(), payload.end());
    packet.push_back(packet_checksum(code, payload));
    return packet;
}

Reply send_packet(ByteLink& ser, int cmd, std::span<const std::uint8_t> payload, double timeout,
                  Clock& clock)
{
    const Bytes request = build_packet(cmd, payload);
    ser.write(request);
    ser.flush();

    const double start = clock.now();

    Bytes header;
    header.reserve(HEADER_SIZE);
    // A timeout of 0 or less skips the loop and ends in DeviceTimeout without a read.
    while (header.size() < HEADER_SIZE && clock.now() - start < timeout) {
        // Asks only for the missing bytes, so the header phase never takes a byte of the payload.
        const Bytes got = ser.read(HEADER_SIZE - header.size());
        header.insert(header.end(), got.begin(), got.end());
    }
    if (header.size() < HEADER_SIZE)
        throw DeviceTimeout("ATmega328 did not respond");
    if (header[0] != HDR1 || header[1] != HDR2)
        throw ReplyError("Bad header");

    Reply reply;
    reply.code = header[2];
    const std::size_t length = header[3];
    reply.payload = ser.read(length);
    const Bytes checksum = ser.read(1);
    // A short read is not repeated. This test comes before the checksum comparison because front()
    // needs a byte to be there.
    if (reply.payload.size() < length || checksum.empty())
        throw ReplyError("Bad response length");
    if (packet_checksum(reply.code, reply.payload) != checksum.front())
        throw ReplyError("CRC mismatch");
    return reply;
}

} // namespace torvik::protocol
