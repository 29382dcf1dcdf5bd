/*
 * Builds the settings of the simulated processor, lays them out as the wire payload and moves them
 * to and from the state file. Loading starts from the factory values and overwrites what the file
 * names, so a setting without a line keeps its factory value, and a later line for the same
 * setting wins. Saving writes the same line grammar that loading parses, so a change to one side
 * needs the same change on the other. Nothing is kept here between calls.
 */
#include "torvik-sim/device_settings.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "protocol/midi_tables.h"

namespace torvik::sim {

namespace {

using protocol::Bytes;
using protocol::CommandBlock;
using protocol::FullConfig;

// The name has to be in the MMC table, because the lookup result is dereferenced straight away.
StoredMessage mmc(std::string_view name)
{
    return make_stored_message(protocol::FLAG_IS_SYSEX, protocol::find_mmc_command(name)->sysex);
}

// Status 0x90 is Note On for channel 1, so note_on(62, 100) stores 90 3E 64. The flag marks it as
// a message that sends a note-off.
StoredMessage note_on(std::uint8_t note, std::uint8_t velocity)
{
    const std::array<std::uint8_t, 3> message{0x90, note, velocity};
    return make_stored_message(protocol::FLAG_SENDS_NOTEOFF, message);
}

StoredMessage program_change(std::uint8_t program)
{
    const std::array<std::uint8_t, 2> message{0xC0, program};
    return make_stored_message(0, message);
}

[[noreturn]] void fail_at(const std::filesystem::path& file, int line, const std::string& why)
{
    throw StateFileError(file.string() + ":" + std::to_string(line) + ": " + why);
}

// A number in the given base within [0, max]; anything else (sign, junk, overflow) fails.
bool parse_number(const std::string& text, int base, unsigned long max, unsigned long& value)
{
    // strtoul would skip leading blanks and accept a sign, turning "-1" into a huge value, so the
    // first character has to be a digit. A hex letter passes here even in base 10, but then
    // strtoul stops in front of it and the end check rejects it.
    if (text.empty() || !std::isxdigit(static_cast<unsigned char>(text.front())))
        return false;
    // strtoul sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    char* end = nullptr;
    value = std::strtoul(text.c_str(), &end, base);
    return errno == 0 && *end == '\0' && value <= max;
}

} // namespace

StoredMessage make_stored_message(std::uint8_t flags, std::span<const std::uint8_t> message)
{
    // Checked before the copy, which would otherwise run past the fixed array; it also keeps the
    // size within the length byte.
    if (message.size() > CommandBlock::MAX_MESSAGE)
        throw std::length_error("A button message holds at most 32 bytes, not "
                                + std::to_string(message.size()));
    StoredMessage stored;
    stored.length = static_cast<std::uint8_t>(message.size());
    std::copy(message.begin(), message.end(), stored.bytes.begin());
    stored.flags = flags;
    return stored;
}

DeviceSettings DeviceSettings::factory()
{
    DeviceSettings settings;
    settings.mode = 1;
    settings.rapid = 0;
    settings.press_debounce_ms = 30;
    settings.scroll_debounce_ms = 10;
    // The position is the button index: GO, STOP, NEXT, LAST, LOAD, PAUSE.
    // describe_factory_settings() repeats these values by hand, so change both together.
    settings.buttons = {mmc("Play"),      mmc("Stop"),       note_on(62, 100),
                        note_on(58, 100), program_change(1), mmc("Pause")};
    return settings;
}

std::string describe_factory_settings()
{
    return "mode 1 (Program Change), Rapid Mode off, debounce 30 ms press / 10 ms scroll;\n"
           "GO MMC Play, STOP MMC Stop, NEXT Note On ch1 62 100, LAST Note On ch1 58 100,\n"
           "LOAD Program Change ch1 1, PAUSE MMC Pause";
}

Bytes DeviceSettings::full_config() const
{
    Bytes payload(FullConfig::SIZE, 0);
    payload[0] = FIRMWARE_REVISION;
    payload[1] = mode;
    payload[2] = rapid;
    // Debounce times go low byte first: 30 ms becomes 1E 00, and 300 ms would become 2C 01.
    payload[4] = static_cast<std::uint8_t>(press_debounce_ms & 0xFF);
    payload[5] = static_cast<std::uint8_t>(press_debounce_ms >> 8);
    payload[6] = static_cast<std::uint8_t>(scroll_debounce_ms & 0xFF);
    payload[7] = static_cast<std::uint8_t>(scroll_debounce_ms >> 8);
    auto block = payload.begin() + FullConfig::FIRST_BLOCK;
    // Copies all 32 bytes whatever the length says, so bytes preset beyond the message also show
    // in the reply. The flags take the last byte of the block.
    for (const StoredMessage& button : buttons) {
        block[0] = button.length;
        std::copy(button.bytes.begin(), button.bytes.end(), block + 1);
        block[CommandBlock::SIZE - 1] = button.flags;
        block += CommandBlock::SIZE;
    }
    return payload;
}

DeviceSettings load_state_file(const std::filesystem::path& file)
{
    std::ifstream in(file);
    if (!in)
        throw StateFileError("Cannot read " + file.string() + ": " + std::strerror(errno));
    DeviceSettings settings = DeviceSettings::factory();
    std::string line;
    // Blank and comment lines are counted too, so the number in an error matches what a text
    // editor shows.
    for (int number = 1; std::getline(in, line); ++number) {
        std::istringstream words(line);
        std::string key;
        if (!(words >> key) || key.front() == '#')
            continue;
        const auto next = [&](int base, unsigned long max, const char* what) {
            std::string word;
            unsigned long value = 0;
            if (!(words >> word) || !parse_number(word, base, max, value))
                fail_at(file, number, std::string("expected ") + what);
            return value;
        };
        const auto expect = [&](const char* literal) {
            std::string word;
            if (!(words >> word) || word != literal)
                fail_at(file, number, std::string("expected '") + literal + "'");
        };
        if (key == "mode") {
            settings.mode = static_cast<std::uint8_t>(next(10, 255, "a byte"));
        } else if (key == "rapid") {
            settings.rapid = static_cast<std::uint8_t>(next(10, 255, "a byte"));
        } else if (key == "debounce") {
            settings.press_debounce_ms = static_cast<std::uint16_t>(next(10, 0xFFFF, "ms"));
            settings.scroll_debounce_ms = static_cast<std::uint16_t>(next(10, 0xFFFF, "ms"));
        } else if (key == "button") {
            // The maximum given to next() is what keeps this index inside the array.
            StoredMessage& button =
                settings.buttons[next(10, protocol::BUTTON_COUNT - 1, "a button index 0 to 5")];
            // Cleared first, so that a message shorter than the factory one leaves no factory
            // bytes behind it.
            button = StoredMessage{};
            expect("length");
            // Not compared with the number of bytes that follow, and values above 32 are accepted;
            // StoredMessage::message() clamps them when reading.
            button.length = static_cast<std::uint8_t>(next(10, 255, "a length byte"));
            expect("flags");
            button.flags = static_cast<std::uint8_t>(next(16, 0xFF, "a hex byte"));
            expect("message");
            std::size_t count = 0;
            std::string word;
            unsigned long byte = 0;
            while (words >> word) {
                if (count == button.bytes.size())
                    fail_at(file, number, "a button message holds at most 32 bytes");
                if (!parse_number(word, 16, 0xFF, byte))
                    fail_at(file, number, "expected a hex byte, not '" + word + "'");
                button.bytes[count++] = static_cast<std::uint8_t>(byte);
            }
            // The message takes all remaining words, so the check for trailing words below has
            // nothing to look at.
            continue;
        } else {
            fail_at(file, number, "unknown setting '" + key + "'");
        }
        std::string rest;
        if (words >> rest)
            fail_at(file, number, "unexpected '" + rest + "'");
    }
    return settings;
}

void save_state_file(const std::filesystem::path& file, const DeviceSettings& settings)
{
    std::ostringstream text;
    // The int conversions matter: a uint8_t would be streamed as a character, not as a number.
    text << "# torvik-sim state: the settings stored in the simulated configuration processor\n"
         << "mode " << int{settings.mode} << '\n'
         << "rapid " << int{settings.rapid} << '\n'
         << "debounce " << settings.press_debounce_ms << ' ' << settings.scroll_debounce_ms << '\n';
    for (std::size_t index = 0; index < settings.buttons.size(); ++index) {
        const StoredMessage& button = settings.buttons[index];
        // Searching backwards, the distance to rend() is the count of bytes up to the last
        // non-zero one, or 0 when all are zero. With length 2 and bytes C0 00 that count is 1, so
        // the message size wins and both bytes are written; a stray non-zero byte at index 9
        // raises it to 10.
        const auto last_non_zero = std::find_if(button.bytes.rbegin(), button.bytes.rend(),
                                                [](std::uint8_t byte) { return byte != 0; });
        const std::size_t shown = std::max<std::size_t>(
            button.message().size(), static_cast<std::size_t>(button.bytes.rend() - last_non_zero));
        const std::uint8_t flags[] = {button.flags};
        text << "button " << index << " length " << int{button.length} << " flags "
             << protocol::hex_bytes(flags) << " message "
             << protocol::hex_bytes(std::span(button.bytes).first(shown)) << '\n';
    }
    const std::string content = text.str();

    // mkstemp fills in the X characters in place, so this string is the real file name afterwards.
    // Staying in the same directory keeps the rename on one file system.
    std::string temporary = file.string() + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        throw StateFileError("Cannot write " + file.string() + ": " + std::strerror(errno));
    std::size_t written = 0;
    // write may take fewer bytes than asked, so the loop continues from where it stopped.
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Saved because close and unlink may overwrite errno before the message is built.
            const int error = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            throw StateFileError("Cannot write " + temporary + ": " + std::strerror(error));
        }
        written += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (std::rename(temporary.c_str(), file.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throw StateFileError("Cannot replace " + file.string() + ": " + std::strerror(error));
    }
}

} // namespace torvik::sim
