#pragma once
// The byte stream that one exchange runs over: an open serial port, a pseudo-terminal or an
// in-memory double. Implementations report every failure of their own by throwing PortError.

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace torvik::protocol {

using Bytes = std::vector<std::uint8_t>;

// What kind of failure a port's is, decided where the system says it (errno, Qt's error
// code), so that nobody has to read it from the text, which the system may give in any language.
enum class PortErrorKind {
    NotFound,         // no such device
    Busy,             // another program holds the port
    PermissionDenied, // the user may not open it
    NotASerialPort,   // it exists, but is no serial port (a directory, a file, another device)
    Gone,             // the line hung up or the device was removed
    TimedOut,         // the port took no bytes, or sent none of those written, in time
    Other,
};

// A failure of the port itself (write, flush, read, open). what() is the port's own text,
// shown to the user unchanged; kind() is what it means.
class PortError : public std::runtime_error {
public:
    explicit PortError(const std::string& text, PortErrorKind kind = PortErrorKind::Other)
        : std::runtime_error(text), kind_(kind)
    {}
    PortErrorKind kind() const { return kind_; }

private:
    PortErrorKind kind_;
};

// The port is gone: the line hung up or the device was removed. Nothing more can be exchanged
// on it; only closing it is left.
class PortGone : public PortError {
public:
    explicit PortGone(const std::string& text) : PortError(text, PortErrorKind::Gone) {}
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
