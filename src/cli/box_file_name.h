#pragma once
// The name under which `torvikctl read --all -o DIR` saves a box.

#include <string>

#include "device/serial_port.h"

namespace torvik::cli {

// The port's USB serial number where it has one, else its device name without the directory
// ("ttyACM0"), made a safe file name: no '/', no '.' first (no hidden file, no "..") and
// every control character or invalid byte replaced by '_'; "box" when nothing is left.
// Without ".json".
std::string box_file_name(const device::PortInfo& port);

} // namespace torvik::cli
