#pragma once
// Packet framing and the one request/reply exchange with the configuration processor.
//
// Frame (both directions): AA 55 code n payload[n] checksum, 5 to 260 bytes. The checksum is
// 255 - ((code + n + sum(payload)) mod 256); the header bytes are not covered.
//
// send_packet reads exactly one reply frame and checks, in this order: time-out, header,
// length, checksum. It discards nothing before writing and does not hunt for AA 55: whatever
// is pending in the port is read as the start of the reply, and after a failure whatever the
// device sends later stays in the port for the next exchange.

#include <cstdint>
#include <span>
#include <stdexcept>

#include "protocol/byte_link.h"
#include "protocol/clock.h"

namespace torvik::protocol {

inline constexpr std::uint8_t HDR1 = 0xAA;
inline constexpr std::uint8_t HDR2 = 0x55;
inline constexpr std::size_t HEADER_SIZE = 4;
inline constexpr std::size_t MAX_PAYLOAD = 255;
// Header budget of send_packet when none is given, in seconds.
inline constexpr double DEFAULT_HEADER_BUDGET = 0.35;

// No complete reply header arrived in time.
class DeviceTimeout : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A reply arrived but cannot be used.
class ReplyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A code outside 0..255 or a payload over 255 bytes cannot be framed.
class FramingError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

struct Reply {
    std::uint8_t code = 0;
    Bytes payload; // exactly as long as the reply's length byte says
};

// Checksum byte over code, length byte and payload.
std::uint8_t packet_checksum(std::uint8_t code, std::span<const std::uint8_t> payload);

// The whole request frame. Throws FramingError; builds nothing then.
Bytes build_packet(int cmd, std::span<const std::uint8_t> payload = {});

// One exchange: write the request, flush, then read one reply.
// Header phase: reads up to the missing header bytes while less than `timeout` seconds have
// passed since the flush; the clock is looked at only between reads, so a read that starts in
// time runs for the port's whole read time-out. Then the payload (one read) and the checksum
// (one read), each bounded by the port's read time-out only.
// Throws: FramingError (nothing sent); DeviceTimeout "ATmega328 did not respond";
// ReplyError "Bad header" / "Bad response length" / "CRC mismatch"; PortError from the port.
// A reply of any code, RSP_ERROR included, is returned, not thrown.
// `clock` measures the budget; a virtual one lets an in-memory link spend no real time.
Reply send_packet(ByteLink& ser, int cmd, std::span<const std::uint8_t> payload = {},
                  double timeout = DEFAULT_HEADER_BUDGET, Clock& clock = monotonic_clock());

} // namespace torvik::protocol
