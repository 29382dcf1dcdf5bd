/*
 * Turns the arguments of torvikctl into an Invocation, or throws UsageError, and builds the usage
 * and help texts from the same table of commands. parse_command_line first lets OptionReader read
 * what precedes the command, stopping at the first operand, which names the command. It answers
 * version and help requests made before or instead of a command, and hands the others to
 * parse_command. That reads the remaining arguments against the command's own option list, puts
 * them after the leading ones and then checks the combinations. The tables are function-local
 * statics that are never changed, so pointers into them stay valid between these steps.
 */
#include "cli/command_line.h"

#include <algorithm>
#include <cctype>

#include "settings/utf8.h"

namespace torvik::cli {

namespace {

// Identifies an option wherever its spec was copied. A new option needs a constant below, a place
// in the full list in match_long and a case in the switch of parse_command; without the case it
// would be accepted and have no effect.
enum class Option {
    Help,
    Version,
    Port,
    All,
    AllowCompanion,
    Json,
    Yes,
    Output,
    Format,
    Paper,
    Count
};

// One option as the reader matches it. The lists hold copies of these, so two specs are compared
// by `option`, not by address.
struct OptionSpec {
    Option option;
    std::string_view long_name;
    char short_name = 0; // 0: none
    // Decides whether the reader consumes a value, which may be the next argument. A wrong flag
    // here shifts the meaning of everything after the option.
    bool takes_value = false;
};

constexpr OptionSpec HELP{Option::Help, "help", 'h'};
constexpr OptionSpec VERSION{Option::Version, "version"};
constexpr OptionSpec PORT{Option::Port, "port", 'p', true};
constexpr OptionSpec ALL{Option::All, "all"};
constexpr OptionSpec ALLOW_COMPANION{Option::AllowCompanion, "allow-companion"};
constexpr OptionSpec JSON{Option::Json, "json"};
constexpr OptionSpec YES{Option::Yes, "yes"};
constexpr OptionSpec OUTPUT{Option::Output, "output", 'o', true};
constexpr OptionSpec FORMAT{Option::Format, "format", 0, true};
constexpr OptionSpec PAPER{Option::Paper, "paper", 0, true};
constexpr OptionSpec COUNT{Option::Count, "count", 0, true};

// The options a command line may give before its command: the program's own, and those that
// choose the boxes, which every command that serves a box takes ("torvikctl --port DEV write
// show.json").
const std::vector<OptionSpec>& leading_options()
{
    // PORT has to be known here although it belongs to the commands: in "--port DEV write", DEV
    // would otherwise be taken for the command. VERSION is in no command's list, so "write
    // --version" is an unrecognized option.
    static const std::vector<OptionSpec> options = {HELP, VERSION, PORT, ALL};
    return options;
}

// What the parser and the help need to know about one command. Operand counts and options are
// enforced by parse_command; the texts are only printed.
struct CommandSpec {
    Command command;
    std::string_view name;
    std::vector<std::string_view> synopses; // after "torvikctl ", the first the usual form
    std::string_view summary;               // for the program's help
    // Also decides which options given before the command are acceptable. The help text is written
    // by hand, so a change to this list needs the same change there.
    std::vector<OptionSpec> options;
    // Zero for sheet although it needs a source: FILE may be replaced by --port, so parse_command
    // checks that case by itself.
    std::size_t min_operands = 0;
    std::size_t max_operands = 0;
    std::string_view help; // description and options, after the usage line
};

// The order of the entries is the order in which help_text lists the commands. "help" has no
// entry, because parse_command_line handles that word before it looks here.
const std::vector<CommandSpec>& commands()
{
    static const std::vector<CommandSpec> specs = {
        {Command::Ports,
         "ports",
         {"ports [--json]"},
         "list serial ports, marking a TORVIK 2's",
         {HELP, JSON},
         0,
         0,
         "List the system's serial ports: device, description, and [TORVIK 2] where the\n"
         "description names the box.\n"
         "\n"
         "Options:\n"
         "      --json          a JSON array of objects {\"device\", \"description\",\n"
         "                      \"serial_number\", \"vendor_id\", \"product_id\", \"torvik\"}\n"
         "  -h, --help          show this help\n"},
        {Command::Read,
         "read",
         {"read [--port DEV] [-o FILE] [--json]", "read --all -o DIR [--json]"},
         "save the box's settings as a file",
         {HELP, PORT, ALL, OUTPUT, JSON},
         0,
         0,
         "Read the settings stored in the TORVIK 2 and write them as a settings file, to\n"
         "standard output without -o. With --all, every box is read and saved in DIR as\n"
         "NAME.json, NAME being the port's USB serial number where it has one, else its\n"
         "device name (ttyACM0).\n"
         "\n"
         "Options:\n"
         "  -p, --port DEV      the box's serial port (default: the first TORVIK 2 listed)\n"
         "      --all           every port whose description names the TORVIK 2; a port that\n"
         "                      answers nothing (a box's other USB port) is skipped\n"
         "  -o, --output FILE   write FILE instead (replaced whole, never half-written); with\n"
         "                      --all, the directory DIR to save each box in\n"
         "      --json          a JSON document on standard output: for each box its port,\n"
         "                      USB serial number, status, exit status, message, and its\n"
         "                      settings without -o\n"
         "  -h, --help          show this help\n"},
        {Command::Write,
         "write",
         {"write FILE [--port DEV]... [--all] [--allow-companion] [--json]"},
         "write a file to the box and check it",
         {HELP, PORT, ALL, ALLOW_COMPANION, JSON},
         1,
         1,
         "Write the settings of FILE to the TORVIK 2, read them back and compare. It succeeds\n"
         "only when the box then holds exactly what FILE says; otherwise the differences are\n"
         "printed. Several boxes are written at the same time, one line each, then a summary.\n"
         "\n"
         "Options:\n"
         "  -p, --port DEV      a box's serial port; repeat it for several boxes\n"
         "      --all           every port whose description names the TORVIK 2; a port that\n"
         "                      answers nothing (a box's other USB port) is skipped\n"
         "      --allow-companion\n"
         "                      allow switching a box into Companion Mode, which turns its\n"
         "                      MIDI output off until it is switched back to a MIDI mode\n"
         "      --json          a JSON document on standard output: for each box its port,\n"
         "                      USB serial number, status, exit status, message and\n"
         "                      differences\n"
         "  -h, --help          show this help\n"},
        {Command::Verify,
         "verify",
         {"verify FILE [--port DEV]... [--all] [--json]"},
         "compare the box with a file",
         {HELP, PORT, ALL, JSON},
         1,
         1,
         "Read the settings stored in the TORVIK 2 and compare them with FILE. Each difference\n"
         "is one line on standard output, in words and bytes. Exit status 1 when there is one.\n"
         "\n"
         "Options:\n"
         "  -p, --port DEV      a box's serial port; repeat it for several boxes\n"
         "      --all           every port whose description names the TORVIK 2; a port that\n"
         "                      answers nothing (a box's other USB port) is skipped\n"
         "      --json          a JSON document on standard output instead: for each box\n"
         "                      its port, USB serial number, status, exit status, message\n"
         "                      and differences\n"
         "  -h, --help          show this help\n"},
        {Command::Diff,
         "diff",
         {"diff FILE_A FILE_B [--json]"},
         "compare two settings files",
         {HELP, JSON},
         2,
         2,
         "Compare two settings files, a line per difference on standard output. Exit status 1\n"
         "when there is one.\n"
         "\n"
         "Options:\n"
         "      --json          a JSON document on standard output instead: the status and\n"
         "                      each difference\n"
         "  -h, --help          show this help\n"},
        {Command::Reset,
         "reset",
         {"reset [--port DEV | --all] --yes [--json]"},
         "restore the factory settings",
         {HELP, PORT, ALL, YES, JSON},
         0,
         0,
         "Restore the factory settings of the TORVIK 2. This erases every setting of the box,\n"
         "so it is done only with --yes.\n"
         "\n"
         "Options:\n"
         "  -p, --port DEV      the box's serial port (default: the first TORVIK 2 listed)\n"
         "      --all           every port whose description names the TORVIK 2; a port that\n"
         "                      answers nothing (a box's other USB port) is skipped\n"
         "      --yes           do it\n"
         "      --json          a JSON document on standard output: for each box its port,\n"
         "                      USB serial number, status, exit status and message\n"
         "  -h, --help          show this help\n"},
        {Command::Sheet,
         "sheet",
         {"sheet (FILE | --port DEV) [--format text|markdown|html|svg] [--paper 62mm|a4] "
          "[-o OUT]"},
         "print a settings sheet for paperwork",
         {HELP, PORT, FORMAT, PAPER, OUTPUT},
         0,
         1,
         "Print the settings of FILE or of the box on DEV for a show's paperwork: mode, Rapid\n"
         "Mode, debounce times and each button's message in words and bytes. As svg, a label\n"
         "to stick on the box instead: the six buttons in a row, each with its message in\n"
         "short words, the mode, Rapid Mode, FILE's name or DEV and the box's USB serial\n"
         "number.\n"
         "\n"
         "Options:\n"
         "  -p, --port DEV      read the settings from the box on DEV\n"
         "      --format FORMAT text, markdown (md), html (one printable page) or svg (a\n"
         "                      label), in any case; without it, OUT's extension decides\n"
         "                      (.html, .htm, .md, .markdown, .svg, .txt), else text\n"
         "      --paper SIZE    the label's paper, in any case: 62mm (the default), one label\n"
         "                      62 mm wide for a label printer's continuous roll; or a4, a\n"
         "                      page of 30 labels with room to cut them apart. Implies\n"
         "                      --format svg\n"
         "  -o, --output OUT    write OUT instead of standard output (replaced whole; '-' is\n"
         "                      standard output)\n"
         "  -h, --help          show this help\n"},
        {Command::Station,
         "station",
         {"station FILE [--count N] [--allow-companion] [--json]"},
         "write a file to every box plugged in",
         {HELP, COUNT, ALLOW_COMPANION, JSON},
         1,
         1,
         "Wait for TORVIK 2 boxes and write FILE to each one as soon as it is plugged in (and\n"
         "to those plugged in already), then read it back and compare. FILE is read once, at\n"
         "the start: a box plugged in later gets it as it was then. Boxes are written at the\n"
         "same time. A box is known by its USB serial number (its port where it has none) and\n"
         "is written once per plug-in: unplug it and plug it in again to redo it; its last\n"
         "result counts. A line per box on standard output: time, port, USB serial number\n"
         "where known, and \"written and verified\" or the failure and what to do; a bell on\n"
         "standard error, three for a failure. Ctrl+C (or SIGTERM, SIGHUP) ends it once the\n"
         "writes in progress are done; a box plugged in and not written by then is \"not\n"
         "written: the station ended\". The summary names each box once, by its last result.\n"
         "\n"
         "Exit status: 0 when every box seen holds the file, else the highest status of the\n"
         "boxes (6 for a box not written); with --count N, 130, 143 or 129 when Ctrl+C,\n"
         "SIGTERM or SIGHUP ended it before N boxes held the file; 2 when FILE is invalid or\n"
         "switches boxes into Companion Mode without --allow-companion, and nothing is\n"
         "written; 6 when standard output fails. A second signal stops it at once: 130, 143\n"
         "or 129, and the summary counts a box being written as failed, one still in its\n"
         "handshake as not written.\n"
         "\n"
         "Options:\n"
         "      --count N       end once N different boxes hold the file (written and\n"
         "                      verified); a failure does not count\n"
         "      --allow-companion\n"
         "                      allow switching boxes into Companion Mode, which turns their\n"
         "                      MIDI output off until they are switched back to a MIDI mode\n"
         "      --json          each box's line a JSON object: time, port, USB serial number,\n"
         "                      status, exit status, message, differences; last a summary\n"
         "                      line with each box's last status and the exit status\n"
         "  -h, --help          show this help\n"},
    };
    return specs;
}

// Every Command must have an entry in commands(): the search result is dereferenced without a test
// for the end.
const CommandSpec& spec_of(Command command)
{
    const auto& specs = commands();
    return *std::find_if(specs.begin(), specs.end(),
                         [&](const CommandSpec& spec) { return spec.command == command; });
}

// Null when there is no such command. The name must match in full and in case; unlike long
// options, commands cannot be abbreviated.
const CommandSpec* find_command(std::string_view name)
{
    const auto& specs = commands();
    const auto found = std::find_if(specs.begin(), specs.end(),
                                    [&](const CommandSpec& spec) { return spec.name == name; });
    return found == specs.end() ? nullptr : &*found;
}

std::string lower_case(std::string text)
{
    // std::tolower is undefined for negative values other than EOF, and a byte of a UTF-8
    // character is negative where char is signed, hence the cast to unsigned char first.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// An argument in a message, its control characters escaped: it may come from anywhere.
std::string quoted(std::string_view text)
{
    return "'" + settings::utf8::escaped(text) + "'";
}

// Reads the options and operands of one command (or, with no command, the program's own
// options) in GNU getopt_long's manner.
class OptionReader {
public:
    OptionReader(std::optional<Command> command, const std::vector<OptionSpec>& options)
        : command_(command), options_(options)
    {}

    // One option or operand in the order it was given. `spec` points into the option list the
    // reader was given, so it outlives the reader as long as that list does.
    struct Found {
        const OptionSpec* spec = nullptr; // null: an operand
        std::string value;                // the option's value, or the operand
    };

    // The result of one pass. parse_command_line uses `stopped_at` to find the command and passes
    // `options_ended` on, so that a "--" before the command still holds after it.
    struct Reading {
        std::vector<Found> found;
        std::size_t stopped_at = 0; // the first argument not read
        bool options_ended = false; // "--" was read
    };

    // Every argument; with `stop_at_operand`, up to the first operand (the command), which is
    // left unread. After "--" every argument is an operand.
    Reading read(std::span<const std::string> args, bool options_ended, bool stop_at_operand) const
    {
        Reading reading;
        reading.options_ended = options_ended;
        // Shared with read_long and read_short_cluster, which move it forward when an option takes
        // the next argument as its value; the loop then steps past that value.
        std::size_t i = 0;
        for (; i < args.size(); ++i) {
            const std::string& arg = args[i];
            // A lone "-" is an operand, and so is an empty argument. This test comes first so that
            // after "--" even a second "--" or "-show.json" is kept as an operand.
            if (reading.options_ended || arg == "-" || !arg.starts_with('-')) {
                // Leaving before the increment keeps `i` on the operand. It also means that
                // `found` holds options only in this mode, so its `spec` pointers are never null.
                if (stop_at_operand)
                    break;
                reading.found.push_back({nullptr, arg});
            } else if (arg == "--") {
                // The "--" itself is dropped. It has to be tested before the long options, whose
                // prefix it shares.
                reading.options_ended = true;
            } else if (arg.starts_with("--")) {
                reading.found.push_back(read_long(arg, args, i));
            } else {
                read_short_cluster(arg, args, i, reading.found);
            }
        }
        // Equals args.size() when everything was read, which parse_command_line takes to mean that
        // no command was given.
        reading.stopped_at = i;
        return reading;
    }

private:
    // Being noreturn, it lets the code after a check rely on that check, as match_long does when
    // it takes the front of `candidates`.
    [[noreturn]] void fail(const std::string& why) const { throw UsageError(command_, why); }

    // Reads "--name", "--name=value" or "--name value". In the last form `i` is moved onto the
    // value, so the caller must not read that argument again.
    Found read_long(const std::string& arg, std::span<const std::string> args, std::size_t& i) const
    {
        const std::size_t equals = arg.find('=');
        // Without '=' the length is npos - 2, which substr cuts to the end of the argument:
        // "--port" gives "port", and "--port=DEV" gives "port" too.
        const std::string_view name = std::string_view(arg).substr(2, equals - 2);
        const OptionSpec& spec = match_long(name, arg);
        if (!spec.takes_value) {
            // Any '=' counts, even with nothing after it: both "--json=1" and "--json=" are
            // refused.
            if (equals != std::string::npos)
                fail("option '--" + std::string(spec.long_name) + "' doesn't allow an argument");
            return {&spec, {}};
        }
        // Only the first '=' separates, so "--output=a=b.json" yields "a=b.json". "--output="
        // yields an empty value, which is passed on; parse_command decides whether an option may
        // have one.
        if (equals != std::string::npos)
            return {&spec, arg.substr(equals + 1)};
        // The next argument is the value whatever it looks like: in "--output --json" the output
        // is named "--json". Only the end of the arguments is an error.
        if (i + 1 == args.size())
            fail("option '--" + std::string(spec.long_name) + "' requires an argument");
        return {&spec, args[++i]};
    }

    // Finds the option called `name` or the single one that begins with it, as getopt_long does.
    // For read, "--out" is --output; for sheet, "--p" fits both --port and --paper and is refused.
    // `arg` is the whole argument, used in messages.
    const OptionSpec& match_long(std::string_view name, const std::string& arg) const
    {
        std::vector<const OptionSpec*> candidates;
        for (const OptionSpec& spec : options_) {
            // An exact name wins over longer ones wherever it stands in the list. For write,
            // "--all" is --all at once, although --allow-companion begins with it as well, while
            // "--al" is ambiguous.
            if (spec.long_name == name)
                return spec;
            if (spec.long_name.starts_with(name))
                candidates.push_back(&spec);
        }
        // Another command's option in full is no prefix of this one's: "station --all" must
        // not mean --allow-companion.
        for (const OptionSpec& spec :
             {HELP, VERSION, PORT, ALL, ALLOW_COMPANION, JSON, YES, OUTPUT, FORMAT, PAPER, COUNT})
            if (command_ && !candidates.empty() && spec.long_name == name)
                fail("option '--" + std::string(name) + "' does not apply to "
                     + std::string(command_name(*command_)));
        // The messages quote the argument only up to '=', leaving its value out.
        if (candidates.empty())
            fail("unrecognized option " + quoted(arg.substr(0, arg.find('='))));
        if (candidates.size() > 1) {
            std::string why =
                "option " + quoted(arg.substr(0, arg.find('='))) + " is ambiguous; possibilities:";
            for (const OptionSpec* candidate : candidates)
                why += " '--" + std::string(candidate->long_name) + "'";
            fail(why);
        }
        // Refers to an element of options_, not to a temporary, so read_long may keep its address
        // in a Found.
        return *candidates.front();
    }

    // Reads one argument such as "-h" or "-po". Options without a value may be followed by more
    // letters; the first one that takes a value uses up the rest. "-hpttyACM0" is --help, then
    // --port with "ttyACM0".
    void read_short_cluster(const std::string& arg, std::span<const std::string> args,
                            std::size_t& i, std::vector<Found>& found) const
    {
        for (std::size_t at = 1; at < arg.size(); ++at) {
            const auto spec =
                std::find_if(options_.begin(), options_.end(), [&](const OptionSpec& s) {
                    // Zero means that the option has no short name, so it must not match a zero
                    // character in the argument.
                    return s.short_name != 0 && s.short_name == arg[at];
                });
            if (spec == options_.end())
                fail("invalid option -- " + quoted(std::string(1, arg[at])));
            if (!spec->takes_value) {
                found.push_back({&*spec, {}});
                continue;
            }
            // The value starts right after the letter, and '=' is not special here: "-o=x" names
            // the file "=x". Only when the letter is last does the next argument serve as the
            // value.
            if (at + 1 < arg.size()) {
                found.push_back({&*spec, arg.substr(at + 1)});
            } else {
                if (i + 1 == args.size())
                    fail("option requires an argument -- " + quoted(std::string(1, arg[at])));
                found.push_back({&*spec, args[++i]});
            }
            // The value took the rest of the cluster or the next argument, so no letters are left
            // to read.
            return;
        }
    }

    // Empty while reading what precedes the command. It goes into each UsageError, and match_long
    // needs it to say that an option does not apply.
    std::optional<Command> command_;
    // A reference, so the list must outlive the reader and every Found it returned. Both callers
    // pass lists with static storage.
    const std::vector<OptionSpec>& options_;
};

// The command's options and operands: `leading`, read before the command, then `args`.
Invocation parse_command(const CommandSpec& spec, const OptionReader::Reading& leading,
                         std::span<const std::string> args)
{
    // Throws, so each check below may rely on those before it having passed.
    const auto fail = [&](const std::string& why) { throw UsageError(spec.command, why); };

    // The leading options come first, so "--port A write FILE --port B" gives the ports A and B in
    // that order.
    std::vector<OptionReader::Found> found = leading.found;
    // They were read against another list, so each is looked up again among this command's
    // options: "--all diff a b" stops here because diff serves no box.
    for (const OptionReader::Found& option : found)
        if (std::ranges::find(spec.options, option.spec->option, &OptionSpec::option)
            == spec.options.end())
            fail("option '--" + std::string(option.spec->long_name) + "' does not apply to "
                 + std::string(spec.name));
    // Read with this command's list, in which an abbreviation can mean something else than before
    // the command: "--p" alone is --port there, but ambiguous after "sheet".
    std::ranges::move(
        OptionReader(spec.command, spec.options).read(args, leading.options_ended, false).found,
        std::back_inserter(found));

    Invocation invocation;
    invocation.command = spec.command;
    for (const auto& [option, value] : found) {
        if (!option) {
            invocation.operands.push_back(value);
            continue;
        }
        switch (option->option) {
        case Option::Help:
            invocation.action = Invocation::Action::ShowHelp;
            break;
        case Option::Port:
            // "--port=" and an empty argument after --port arrive here as an empty value.
            if (value.empty())
                fail("option '--port' requires a device name");
            // Each port gets its own job in serve_all, all at the same time, so a port named twice
            // would be opened by two threads. Names are compared as written, and the first
            // position is kept.
            if (std::find(invocation.ports.begin(), invocation.ports.end(), value)
                == invocation.ports.end())
                invocation.ports.push_back(value);
            break;
        case Option::All:
            invocation.all_ports = true;
            break;
        case Option::AllowCompanion:
            invocation.allow_companion = true;
            break;
        case Option::Json:
            invocation.json = true;
            break;
        case Option::Yes:
            invocation.yes = true;
            break;
        case Option::Output:
            // A repeated --output replaces the earlier one, and so do --format, --paper and
            // --count; only ports add up.
            invocation.output = value;
            break;
        case Option::Format:
            // Kept as typed until all options are read, because its check depends on --paper,
            // which may come before or after it.
            invocation.format = value;
            break;
        case Option::Paper:
            invocation.paper = value;
            break;
        case Option::Count: {
            // Six digits at most keep std::stoi from overflowing, and digits only keep it from
            // throwing or accepting a sign. "000012" is 12; "0", "+5" and "1000000" are refused.
            const bool digits = !value.empty() && value.size() <= 6
                                && std::all_of(value.begin(), value.end(),
                                               [](char c) { return c >= '0' && c <= '9'; });
            if (!digits || std::stoi(value) < 1)
                fail("--count takes a number of boxes from 1 to 999999, not " + quoted(value));
            invocation.count = std::stoi(value);
            break;
        }
        // Not reached for a leading --version, which parse_command_line answers first; the case
        // keeps the switch complete.
        case Option::Version:
            break;
        }
    }
    // Help is answered before the checks below, so "write --help" needs no FILE. Errors found
    // while reading, such as an unknown option or "--count 0", still come first.
    if (invocation.action == Invocation::Action::ShowHelp)
        return invocation;

    // Tested on the merged options, so it also catches "--port DEV write FILE --all", where the
    // two stand on either side of the command.
    if (invocation.all_ports && !invocation.ports.empty())
        fail("give either --port or --all, not both");
    // Several boxes make several files: a directory of them, never one stream.
    if (spec.command == Command::Read && invocation.all_ports
        && (!invocation.output || *invocation.output == "-"))
        fail("--all saves each box in a directory: give -o DIR");
    // An output that was not given compares unequal to "-", so plain "read --json" passes; only an
    // explicit "-" would put two things on the same stream.
    if (invocation.json && invocation.output == "-")
        fail("--json writes to standard output: give -o a file");
    if (spec.command == Command::Sheet) {
        // Together with the next check this demands either a FILE or a port. --all cannot be the
        // source, because sheet does not list it.
        if (invocation.operands.empty() && invocation.ports.empty())
            fail("missing FILE or --port DEV");
        if (!invocation.operands.empty() && !invocation.ports.empty())
            fail("give either FILE or --port DEV, not both");
        if (invocation.format) {
            // Any case, and "md" for Markdown; passed on in its one spelling.
            std::string format = lower_case(*invocation.format);
            // Replaced before the check, so "MD" and "md" both end up as "markdown". The message
            // below still quotes what was typed.
            if (format == "md")
                format = "markdown";
            if (format != "text" && format != "markdown" && format != "html" && format != "svg")
                fail("--format is text, markdown, html or svg, not " + quoted(*invocation.format));
            invocation.format = format;
        }
        if (invocation.paper) {
            const std::string paper = lower_case(*invocation.paper);
            if (paper != "62mm" && paper != "a4")
                fail("--paper is 62mm or a4, not " + quoted(*invocation.paper));
            // Relies on the format having been brought to lower case above: "--format SVG --paper
            // A4" passes, while "--format html --paper a4" is refused.
            if (invocation.format && invocation.format != "svg")
                fail("--paper is for --format svg, not " + *invocation.format);
            invocation.paper = paper;
            // The paper implies the format, so an invocation with a paper leaves here with "svg"
            // even without --format. With neither option, the format stays unset.
            invocation.format = "svg";
        }
    }
    // For diff, which needs two files, the message names what is missing: with one operand given,
    // that is FILE_B.
    if (invocation.operands.size() < spec.min_operands)
        fail(spec.min_operands == 2 && invocation.operands.size() == 1 ? "missing FILE_B"
             : spec.min_operands == 2                                  ? "missing FILE_A and FILE_B"
                                                                       : "missing FILE");
    // The first operand beyond the limit is named: "diff a b c" has a maximum of 2 and reports
    // operands[2], which is 'c'.
    if (invocation.operands.size() > spec.max_operands)
        fail("unexpected argument " + quoted(invocation.operands[spec.max_operands]));
    return invocation;
}

} // namespace

// The view refers to a string literal in the table, so it may be kept.
std::string_view command_name(Command command)
{
    return spec_of(command).name;
}

// Takes the arguments without the program's name: the first operand in `args` is read as the
// command. An empty `args` ends in "missing command".
Invocation parse_command_line(std::span<const std::string> args)
{
    const OptionReader::Reading leading =
        OptionReader({}, leading_options()).read(args, false, true);
    // Dereferences `spec` without a test, which holds because a reading that stops at the first
    // operand contains options only.
    const auto given = [&](Option option) {
        return std::ranges::any_of(leading.found, [&](const OptionReader::Found& found) {
            return found.spec->option == option;
        });
    };
    // A value such as DEV in "--port DEV" has been consumed with its option, so it does not count
    // as a command.
    const bool has_command = leading.stopped_at < args.size();

    Invocation invocation;
    if (given(Option::Version)) {
        // The size is above 1 for "--version --version" too. A "--" leaves nothing in `found`, so
        // "--version --" is accepted.
        if (leading.found.size() > 1 || has_command)
            throw UsageError({}, "--version takes no other argument");
        invocation.action = Invocation::Action::ShowVersion;
        return invocation;
    }
    if (!has_command) {
        // Other leading options do not replace a command: "--port DEV" alone is an error, while
        // "--port DEV --help" shows the program's help.
        if (!given(Option::Help))
            throw UsageError({}, "missing command");
        invocation.action = Invocation::Action::ShowHelp;
        return invocation;
    }

    const std::string& name = args[leading.stopped_at];
    const std::span<const std::string> rest = args.subspan(leading.stopped_at + 1);
    if (name == "help") {
        invocation.action = Invocation::Action::ShowHelp;
        // The words after "help" are not read as options, so "help --json" reports an unknown
        // command '--json'. "help help" is unknown as well, since the table has no such entry.
        if (rest.size() > 1)
            throw UsageError({}, "help takes one command, not " + quoted(rest[1]));
        if (rest.size() == 1) {
            const CommandSpec* spec = find_command(rest[0]);
            if (!spec)
                throw UsageError({}, "unknown command " + quoted(rest[0]));
            invocation.command = spec->command;
        }
        return invocation;
    }
    const CommandSpec* spec = find_command(name);
    if (!spec)
        throw UsageError({}, "unknown command " + quoted(name));
    // "torvikctl --help write" is "torvikctl write --help".
    if (given(Option::Help)) {
        // The arguments after the command are not read on this path, so an invalid option among
        // them raises no error here.
        invocation.action = Invocation::Action::ShowHelp;
        invocation.command = spec->command;
        return invocation;
    }
    return parse_command(*spec, leading, rest);
}

std::string usage_text(std::optional<Command> command)
{
    if (!command)
        return "Usage: torvikctl [OPTION]... COMMAND [OPTION]... [ARGUMENT]...\n";
    std::string text;
    // An empty `text` marks the first synopsis. Both prefixes are equally wide, so the two forms
    // of read stand one below the other.
    for (const std::string_view synopsis : spec_of(*command).synopses)
        text += (text.empty() ? "Usage: torvikctl " : "   or: torvikctl ") + std::string(synopsis)
                + "\n";
    return text;
}

std::string help_text(std::optional<Command> command)
{
    // A command's help is its usage lines followed by its fixed text; the list of commands below
    // is only for the program's own help.
    if (command)
        return usage_text(command) + std::string(spec_of(*command).help);

    std::string text =
        usage_text({})
        + "Configure a TORVIK 2 show-control button box through its CONFIG USB port: save its\n"
          "settings to a file, write a file to one box or many, compare, reset, print a sheet.\n"
          "\n"
          "Commands:\n";
    const auto add_command = [&](std::string_view synopsis, std::string_view summary) {
        // A synopsis keeps its summary beside it up to 36 characters: two of indent and two of gap
        // make 40. The first form of read is exactly that long and still fits; that of sheet is
        // longer, so its summary goes on the next line, at the same column.
        constexpr std::size_t summary_column = 40;
        std::string line = "  " + std::string(synopsis);
        if (line.size() + 2 > summary_column)
            line += "\n" + std::string(summary_column, ' ');
        else
            line.resize(summary_column, ' ');
        text += line + std::string(summary) + "\n";
    };
    // Each form of a command gets its own entry, but only the first carries the summary, so that
    // it is not repeated for "read --all".
    for (const CommandSpec& spec : commands())
        for (std::size_t i = 0; i < spec.synopses.size(); ++i)
            add_command(spec.synopses[i], i == 0 ? spec.summary : "");
    // Added by hand because "help" is not in the table.
    add_command("help [COMMAND]", "show this help, or a command's");
    text += "\n"
            "Options:\n"
            "  -h, --help     show help; with a command, the command's (torvikctl write --help)\n"
            "      --version  show the version\n"
            "The options that choose boxes, --port and --all, may come before the command too\n"
            "(torvikctl --port /dev/ttyACM0 write show.json). \"--\" ends the options: every\n"
            "argument after it is a file (torvikctl write -- -show.json).\n"
            "\n"
            "Without --port a command uses the first serial port whose description names the\n"
            "TORVIK 2 (USBTORVIK2 or RP2040): the box's CONFIG USB port on the rear.\n"
            "Data goes to standard output, messages to standard error. With --json, standard\n"
            "output carries JSON only, as its schema states:\n"
            "/usr/share/doc/torvik-config/torvikctl-output.schema.json\n"
            "\n"
            "Exit status:\n"
            "  0  done, or no differences\n"
            "  1  differences found, or the box holds something else after write\n"
            "  2  usage error or invalid settings file (nothing was sent)\n"
            "  3  no TORVIK 2 found, or no such port\n"
            "  4  wrong USB port: the port does not answer\n"
            "  5  port busy: another program holds it\n"
            "  6  any other failure of the device, the port or the output file\n"
            "  129, 130, 143\n"
            "     stopped by SIGHUP, SIGINT (Ctrl+C) or SIGTERM (station: see its help); a\n"
            "     box's write or reset in progress is completed first, a second signal stops\n"
            "     at once\n"
            "With several ports, the highest status of any.\n";
    return text;
}

} // namespace torvik::cli
