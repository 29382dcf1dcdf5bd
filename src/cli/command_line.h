#pragma once
// torvikctl's command line, GNU style: a command, then options and operands in any order;
// "--port DEV", "--port=DEV" and unambiguous prefixes of long options; "-o FILE" and "-oFILE";
// "--" ends the options. Standard C++ only.

#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace torvik::cli {

enum class Command { Ports, Read, Write, Verify, Diff, Reset, Sheet, Station };

// A command line that cannot be carried out as given. what() says why, in one line.
class UsageError : public std::runtime_error {
public:
    // No command: an error before a command was named.
    UsageError(std::optional<Command> command, const std::string& why)
        : std::runtime_error(why), command_(command)
    {}
    std::optional<Command> command() const { return command_; }

private:
    std::optional<Command> command_;
};

struct Invocation {
    enum class Action { Run, ShowHelp, ShowVersion };
    Action action = Action::Run;
    // The command to run, or the one whose help is asked for (none: the program's help).
    std::optional<Command> command;

    std::vector<std::string> operands; // FILE arguments, in order
    std::vector<std::string> ports;    // --port, in order, each name once
    bool all_ports = false;
    bool allow_companion = false;
    bool json = false;
    bool yes = false;
    std::optional<std::string> output; // -o
    std::optional<std::string> format; // --format, as given
    std::optional<std::string> paper;  // --paper: "62mm" or "a4"; with it, format is "svg"
    std::optional<int> count;          // --count, at least 1
};

// `args` without the program name. Throws UsageError.
Invocation parse_command_line(std::span<const std::string> args);

std::string_view command_name(Command command);

// "Usage: torvikctl write FILE [--port DEV]... [--all] [--allow-companion]" and the like; for
// no command, the program's.
std::string usage_text(std::optional<Command> command);
// The whole --help text of the program or of one command.
std::string help_text(std::optional<Command> command);

} // namespace torvik::cli
