#pragma once
// The byte stream that one exchange runs over: an open serial port, a pseudo-terminal or an
// in-memory double. Implementations report every failure of their own by throwing PortError.

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

namespace torvik::protocol {

using Bytes = std::vector<std::uint8_t>;

// A failure of the port itself (write, flush, read, open). what() is the port's own text,
// shown to the user unchanged.
class PortError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The port is gone: the line hung up or the device was removed. Nothing more can be exchanged
// on it; only closing it is left.
class PortGone : public PortError {
public:
    using PortError::PortError;
};

class ByteLink {
public:
    virtual ~ByteLink() = default;

    // Writes every byte; blocks until the port has taken them all.
    virtual void write(std::span<const std::uint8_t> data) = 0;
    // Blocks until the written bytes have left the output buffer.
    virtual void flush() = 0;
    // Returns as soon as n bytes have arrived, or with fewer (possibly none) once the port's
    // read time-out has passed since the call began. read(0) returns at once. Never more than n.
    virtual Bytes read(std::size_t n) = 0;
};

} // namespace torvik::protocol
