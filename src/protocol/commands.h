#pragma once
// Command and reply codes, the payload of every request, and the read-only view of the
// RSP_FULL_CONFIG payload. Multi-byte numbers are little-endian.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>

#include "protocol/byte_link.h"

namespace torvik::protocol {

inline constexpr std::uint8_t CMD_GET_FULL_CONFIG = 0x21;
inline constexpr std::uint8_t CMD_SET_DEBOUNCE = 0x22;
inline constexpr std::uint8_t CMD_SET_COMMAND = 0x23;
inline constexpr std::uint8_t CMD_SET_MODE = 0x24;
inline constexpr std::uint8_t CMD_SET_RAPID = 0x25;
inline constexpr std::uint8_t CMD_FACTORY_RESET = 0x26;

inline constexpr std::uint8_t RSP_FULL_CONFIG = 0xA1;
inline constexpr std::uint8_t RSP_SET_COMMAND = 0xA3;
inline constexpr std::uint8_t RSP_SET_MODE = 0xA4;
inline constexpr std::uint8_t RSP_SET_RAPID = 0xA5;
inline constexpr std::uint8_t RSP_FACTORY_RESET = 0xA6;
inline constexpr std::uint8_t RSP_ERROR = 0xAF;

inline constexpr std::uint8_t FLAG_IS_SYSEX = 0x01;
inline constexpr std::uint8_t FLAG_SENDS_NOTEOFF = 0x02;

inline constexpr int BUTTON_COUNT = 6;
inline constexpr long DEBOUNCE_MAX_MS = 0xFFFF;

// A debounce time below 0 or above 65535 ms cannot be encoded.
class DebounceOutOfRange : public std::out_of_range {
public:
    using std::out_of_range::out_of_range;
};

// A FullConfig field lies wholly or partly beyond the end of the reply payload.
class ConfigTooShort : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

Bytes get_full_config_payload();                // empty
Bytes factory_reset_payload();                  // empty
Bytes set_mode_payload(std::uint8_t mode_code); // 1 byte
Bytes set_rapid_payload(bool on);               // 1 byte: 1 or 0
// 4 bytes: press then scroll, each u16 little-endian. Throws DebounceOutOfRange, builds nothing.
Bytes set_debounce_payload(long long press_ms, long long scroll_ms);
// Button index, flags byte, message bytes.
Bytes set_command_payload(std::uint8_t button_index, std::uint8_t flags,
                          std::span<const std::uint8_t> message);

// One button's stored message: length byte, 32 message bytes, flags byte.
class CommandBlock {
public:
    static constexpr std::size_t SIZE = 34;
    static constexpr std::size_t MAX_MESSAGE = 32;

    explicit CommandBlock(std::span<const std::uint8_t, SIZE> bytes);

    // The stored length byte as it stands; it may exceed 32.
    std::uint8_t length() const { return raw_[0]; }
    std::uint8_t flags() const { return raw_[SIZE - 1]; }
    // Bytes 1 to n of the block, cut at the block's end when n exceeds 32.
    std::span<const std::uint8_t> message() const;

private:
    std::array<std::uint8_t, SIZE> raw_;
};

// Read-only view of an RSP_FULL_CONFIG payload; the payload must outlive the view.
// Every accessor checks that the payload holds its whole field and throws ConfigTooShort
// otherwise, so a reader that goes field by field fails at the first field that is missing.
class FullConfig {
public:
    static constexpr std::size_t SIZE = 212;
    static constexpr std::size_t FIRST_BLOCK = 8;

    explicit FullConfig(std::span<const std::uint8_t> payload) : payload_(payload) {}

    std::uint8_t mode_code() const;                     // byte 1
    std::uint8_t rapid_mode() const;                    // byte 2; 0 = off, anything else = on
    std::uint16_t press_debounce() const;               // bytes 4-5
    std::uint16_t scroll_debounce() const;              // bytes 6-7
    CommandBlock command_block(int button_index) const; // 34 bytes from 8 + 34 * index

private:
    std::span<const std::uint8_t> field(std::size_t offset, std::size_t size,
                                        const char* name) const;

    std::span<const std::uint8_t> payload_;
};

} // namespace torvik::protocol
