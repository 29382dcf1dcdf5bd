/*
 * Turns command-line words into a Setup for the simulator. parse_command_line walks the arguments
 * once, splits off a value joined by "=", and looks the option up in two tables, one for switches
 * that stand alone and one for those that need a value. The table entry then writes straight into
 * the Setup, passing its text through the small converters first. Bad input surfaces as a
 * UsageError that leaves the parser at once, so a caller gets either a complete result or none.
 * The help text is separate from the tables and has to be kept in step with them by hand.
 */
#include "torvik-sim/command_line.h"

#include "protocol/midi_tables.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <functional>
#include <map>
#include <optional>

namespace torvik::sim {

namespace {

// Accepts plain decimal digits only: from_chars skips no spaces and takes no plus sign, and with
// the unsigned types used here no minus sign either. Number also sets a limit of its own, since a
// value too large for the type is reported as an error.
template <typename Number>
Number number_of(std::string_view option, std::string_view text, Number max)
{
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Three separate refusals: no digits or overflow, text left over after the digits, and a value
    // above max. For "12x" the conversion succeeds with 12, but end stops at the x, so the text is
    // refused. Empty text fails the first test.
    if (error != std::errc() || end != text.data() + text.size() || value > max)
        throw UsageError(std::string(option) + " needs a whole number from 0 to "
                         + std::to_string(max) + ", not '" + std::string(text) + "'");
    return value;
}

// The limit is one hour in milliseconds.
milliseconds ms_of(std::string_view option, std::string_view text)
{
    return milliseconds(number_of<unsigned>(option, text, 3'600'000));
}

// A button by its name (GO to PAUSE, any case) or its index 0 to 5.
std::uint8_t button_bit(std::string_view option, std::string_view text)
{
    // Returns a mask with one bit set rather than the index, so that several buttons can be
    // combined: index 3 gives 1 << 3 = 8.
    for (std::size_t index = 0; index < protocol::BUTTON_NAMES.size(); ++index) {
        const std::string_view name = protocol::BUTTON_NAMES[index];
        // Both ends of both ranges are passed, so texts of different length compare unequal, and a
        // mere prefix of a name does not match.
        const bool same_name =
            std::equal(name.begin(), name.end(), text.begin(), text.end(), [](char a, char b) {
                // toupper is undefined for negative values other than EOF, which a plain char can
                // hold for non-ASCII input, hence the casts.
                return std::toupper(static_cast<unsigned char>(a))
                       == std::toupper(static_cast<unsigned char>(b));
            });
        // The index is compared as text, so "2" matches but "02" does not.
        if (same_name || text == std::to_string(index))
            return static_cast<std::uint8_t>(1U << index);
    }
    throw UsageError(std::string(option)
                     + " needs a button: GO, STOP, NEXT, LAST, LOAD, PAUSE "
                       "or 0 to 5, not '"
                     + std::string(text) + "'");
}

// A byte in decimal, or in hexadecimal after 0x.
std::uint8_t reply_code_of(std::string_view option, std::string_view text)
{
    // A bare "0x" is too short for this branch and falls through to the decimal reading, which
    // stops at the x and refuses it.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        // Wider than a byte so that "0x100" is read as 256 and then refused by the range test
        // below.
        unsigned value = 0;
        // from_chars does not accept the 0x prefix even in base 16, so it is cut off first: "0xA3"
        // leaves "A3", which reads as 163.
        const std::string_view digits = text.substr(2);
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
        if (error == std::errc() && end == digits.data() + digits.size() && value <= 0xFF)
            return static_cast<std::uint8_t>(value);
        throw UsageError(std::string(option) + " needs a byte, 0 to 255 or 0x00 to 0xFF, not '"
                         + std::string(text) + "'");
    }
    // Hexadecimal digits without the prefix are refused here: "A3" fails at its first character.
    return number_of<std::uint8_t>(option, text, 255);
}

using Flag = std::function<void(Setup&)>;
using Valued = std::function<void(Setup&, std::string_view option, std::string_view value)>;

// Built on the first call and kept until the program ends. The string_view keys stay valid because
// they point at string literals; a key made from a temporary string would dangle.
const std::map<std::string_view, Flag>& flags()
{
    static const std::map<std::string_view, Flag> table = {
        {"--silent", [](Setup& s) { s.options.silent = true; }},
        {"--bad-header", [](Setup& s) { s.options.bad_header = true; }},
        {"--bad-checksum", [](Setup& s) { s.options.bad_checksum = true; }},
        {"--error-all", [](Setup& s) { s.options.error_to_every_request = true; }},
        {"--no-reset-reply", [](Setup& s) { s.options.no_reset_reply = true; }},
        {"--never-back", [](Setup& s) { s.options.never_back_after_reset = true; }},
        {"--lost-reset", [](Setup& s) { s.options.reset_lost = true; }},
    };
    return table;
}

// Each entry also receives the option's name, so that a converter can put it into its error
// message. Repeating a switch replaces the earlier value, except for --unstored-button, whose bits
// are OR-ed together.
const std::map<std::string_view, Valued>& valued()
{
    static const std::map<std::string_view, Valued> table = {
        {"--state", [](Setup& s, auto, auto v) { s.state_file = std::string(v); }},
        {"--log", [](Setup& s, auto, auto v) { s.log_file = std::string(v); }},
        {"--restart-time", [](Setup& s, auto o, auto v) { s.options.restart_time = ms_of(o, v); }},
        {"--reply-delay", [](Setup& s, auto o, auto v) { s.options.reply_delay = ms_of(o, v); }},
        {"--late-header-byte",
         [](Setup& s, auto o, auto v) { s.options.late_last_header_byte = ms_of(o, v); }},
        {"--short-payload",
         [](Setup& s, auto o, auto v) {
             s.options.payload_shortfall = number_of<unsigned>(o, v, 255);
         }},
        {"--error-first",
         [](Setup& s, auto o, auto v) {
             // The limit is the type's own maximum, so the range test can't fail here and larger
             // numbers are caught as overflow by from_chars.
             s.options.error_to_first = number_of<std::uint64_t>(o, v, UINT64_MAX);
         }},
        {"--config-length",
         [](Setup& s, auto o, auto v) {
             s.options.full_config_length = number_of<std::uint8_t>(o, v, 255);
         }},
        {"--unstored-button",
         [](Setup& s, auto o, auto v) { s.options.unstored_buttons |= button_bit(o, v); }},
        {"--set-command-reply",
         [](Setup& s, auto o, auto v) { s.options.set_command_reply = reply_code_of(o, v); }},
        {"--hang-up-after",
         [](Setup& s, auto o, auto v) {
             s.options.hang_up_after = number_of<std::uint64_t>(o, v, UINT64_MAX);
         }},
        {"--baud",
         [](Setup& s, auto o, auto v) { s.options.baud = number_of<unsigned>(o, v, 4'000'000); }},
        {"--chaos",
         [](Setup& s, auto o, auto v) {
             // The seed is turned into a hook at once, held apart from the options, so --chaos can
             // be given along with the other switches.
             s.fault_hook = chaos_hook(number_of<std::uint64_t>(o, v, UINT64_MAX));
         }},
    };
    return table;
}

} // namespace

CommandLine parse_command_line(std::span<const std::string_view> arguments)
{
    CommandLine line;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string_view option = arguments[i];
        // Parsing goes on after help or version, so a bad switch later in the list still throws.
        if (option == "-h" || option == "--help") {
            line.show_help = true;
            continue;
        }
        if (option == "--version") {
            line.show_version = true;
            continue;
        }
        std::optional<std::string_view> value;
        // Splits at the first equals sign only, so "--state=a=b" gives the value "a=b". "--baud="
        // counts as having a value, an empty one, which the number conversion then refuses.
        if (const auto equals = option.find('='); equals != std::string_view::npos) {
            value = option.substr(equals + 1);
            option = option.substr(0, equals);
        }
        if (const auto flag = flags().find(option); flag != flags().end()) {
            if (value)
                throw UsageError(std::string(option) + " takes no value");
            flag->second(line.setup);
            continue;
        }
        const auto takes_value = valued().find(option);
        // Quotes the argument as typed, with any "=value" part, because option has already been
        // shortened.
        if (takes_value == valued().end())
            throw UsageError("unknown option '" + std::string(arguments[i]) + "'");
        if (!value) {
            if (i + 1 == arguments.size())
                throw UsageError(std::string(option) + " needs a value");
            // Takes the next argument whole, even if it starts with dashes or contains "=", and
            // moves i past it so that it isn't read as an option.
            value = arguments[++i];
        }
        takes_value->second(line.setup, option, *value);
    }
    // Checked after the loop because 0 is allowed below the minimum and only the last --baud
    // counts: "--baud 100 --baud 9600" passes.
    if (line.setup.options.baud != 0 && line.setup.options.baud < 300)
        throw UsageError("--baud needs 0 (no pacing) or at least 300");
    return line;
}

// The factory settings at the end are generated on each call, while the switches above them are
// fixed text.
std::string help_text()
{
    return "Usage: torvik-sim [OPTION]...\n"
           "Simulates the configuration processor of a TORVIK 2 behind a pseudo-terminal.\n"
           "Prints the terminal's path (/dev/pts/N) on one line, then answers requests on it\n"
           "until SIGINT or SIGTERM. Point the configuration tool at that path.\n"
           "\n"
           "Device:\n"
           "  --state FILE            load the stored settings from FILE at start (created\n"
           "                          with the factory settings if missing), and rewrite FILE\n"
           "                          after every stored change\n"
           "  --log FILE              write every request received to FILE, one hex line each\n"
           "  --restart-time MS       silent after a factory reset (default 200)\n"
           "  --baud RATE             pace both directions as a UART at RATE, 10 bits per\n"
           "                          byte (default 0: as fast as the terminal goes)\n"
           "\n"
           "Failures (any can be combined):\n"
           "  --silent                answer nothing, as a USB port that does not lead to the\n"
           "                          configuration processor\n"
           "  --reply-delay MS        wait MS before every reply\n"
           "  --late-header-byte MS   send the fourth reply byte MS after the third\n"
           "  --bad-header            send a stray 00 byte ahead of every reply\n"
           "  --bad-checksum          send every reply with its checksum byte one off\n"
           "  --short-payload K       claim K more payload bytes than follow\n"
           "  --error-all             answer every request with RSP_ERROR, doing nothing\n"
           "  --error-first N         answer the first N requests with RSP_ERROR\n"
           "  --no-reset-reply        reset without replying to CMD_FACTORY_RESET\n"
           "  --never-back            stay silent for good after a factory reset\n"
           "  --lost-reset            lose every CMD_FACTORY_RESET before the processor sees\n"
           "                          it: no reply, nothing reset, no restart\n"
           "  --unstored-button B     answer CMD_SET_COMMAND for button B (GO to PAUSE, or 0\n"
           "                          to 5) as stored, but store nothing; may be repeated\n"
           "  --set-command-reply C   acknowledge every stored CMD_SET_COMMAND with reply\n"
           "                          code C (0 to 255, or 0x00 to 0xFF) instead of\n"
           "                          RSP_SET_COMMAND\n"
           "  --config-length L       send RSP_FULL_CONFIG with L payload bytes (0 to 255),\n"
           "                          cut short or padded with zeros\n"
           "  --hang-up-after N       answer N requests, then close the line on the next one,\n"
           "                          as an unplugged device\n"
           "  --chaos SEED            give about one request in four a random fault (never a\n"
           "                          hang-up), chosen by SEED and the request's number\n"
           "\n"
           "  -h, --help              print this help and exit\n"
           "      --version           print the version and exit\n"
           "\n"
           "Answers: CMD_GET_FULL_CONFIG with RSP_FULL_CONFIG (212 bytes: firmware revision,\n"
           "mode, Rapid Mode, 0, press and scroll debounce, six 34-byte button blocks);\n"
           "CMD_SET_MODE (0 to 3), CMD_SET_RAPID, CMD_SET_DEBOUNCE and CMD_SET_COMMAND store\n"
           "and answer RSP_SET_MODE, RSP_SET_RAPID, A2 and RSP_SET_COMMAND, each with an empty\n"
           "payload; CMD_FACTORY_RESET restores the factory settings, answers\n"
           "RSP_FACTORY_RESET and restarts. RSP_ERROR carries one byte: 01 bad checksum,\n"
           "02 unknown command, 03 bad payload (nothing stored), 04 injected failure.\n"
           "Bytes before AA 55 are skipped; a request that stalls for 100 ms is dropped.\n"
           "\n"
           "Factory settings:\n"
           + describe_factory_settings() + "\n";
}

} // namespace torvik::sim
