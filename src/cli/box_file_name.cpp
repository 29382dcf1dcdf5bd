/*
 * Turns a port's USB serial number, or the last part of its device path if that is empty, into a
 * bounded file name without path separators or control characters, falling back to "box".
 */
#include "cli/box_file_name.h"

#include "settings/utf8.h"

namespace torvik::cli {

namespace {

// Far below any system's limit on a name, with room for ".json" and a temporary name's suffix.
constexpr std::size_t MAX_NAME_BYTES = 100;

} // namespace

std::string box_file_name(const device::PortInfo& port)
{
    std::string_view source = port.usb.serial_number;
    if (source.empty()) {
        source = port.device;
        if (const std::size_t slash = source.rfind('/'); slash != std::string_view::npos)
            source.remove_prefix(slash + 1);
    }

    std::string name;
    for (std::size_t pos = 0; pos < source.size();) {
        const auto decoded = settings::utf8::decode(source, pos);
        const std::size_t length = decoded ? decoded->length : 1;
        // Tested before the whole character is added, so none is split: at 99 bytes, a two-byte
        // character ends the name.
        if (name.size() + length > MAX_NAME_BYTES)
            break;
        // A dot is replaced only at the start: ".a.b" becomes "_a.b".
        const bool unsafe = !decoded || settings::utf8::is_control(decoded->value)
                            || decoded->value == '/' || decoded->value == '\\'
                            || (name.empty() && decoded->value == '.');
        if (unsafe)
            name += '_';
        else
            name.append(source.substr(pos, length));
        pos += length;
    }
    return name.empty() ? "box" : name;
}

} // namespace torvik::cli
