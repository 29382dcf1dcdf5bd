#pragma once
// The torvik-sim program's command line.

#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "torvik-sim/simulator.h"

namespace torvik::sim {

struct CommandLine {
    Setup setup;
    bool show_help = false;
    bool show_version = false;
};

class UsageError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// `arguments` without the program name. Switches take their value as "--x V" or "--x=V".
// Throws UsageError naming the switch at fault.
CommandLine parse_command_line(std::span<const std::string_view> arguments);

std::string help_text();

} // namespace torvik::sim
