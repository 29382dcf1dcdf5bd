#pragma once
// Settings files (format "torvik2-settings", version 1): a box's settings as JSON, and the
// same settings in words for differences and printed sheets. Standard C++ only.
//
// Reading validates the whole file before it returns anything: syntax (with line and column),
// unknown, missing or repeated keys, wrong types, values out of range, a format or version
// that is not understood. Every problem is one line naming its place, e.g.
//   buttons.GO.channel: 17 is not a channel from 1 to 16
// A button is written in its readable form exactly when encoding that form gives back the
// stored bytes and flags; otherwise in its stored form ("raw" and "flags"), so that settings
// read from a box, written to a file and read back are the same byte for byte.

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/box_settings.h"
#include "protocol/midi_tables.h"
#include "settings/text_file.h"

namespace torvik::settings {

// The largest settings file read; a real one is about 600 bytes.
inline constexpr std::size_t MAX_SETTINGS_FILE_SIZE = std::size_t{1024} * 1024;

// The file does not hold valid settings. what() is every problem, one per line.
class InvalidSettingsFile : public std::runtime_error {
public:
    explicit InvalidSettingsFile(std::vector<std::string> problems);
    const std::vector<std::string>& problems() const { return problems_; }

private:
    std::vector<std::string> problems_;
};

// The file cannot be read or written. what() says so in a sentence, e.g.
//   Cannot read 'show.json': No such file or directory
// file() and reason() are its parts, for a program that words it its own way.
class SettingsFileError : public std::runtime_error {
public:
    enum class Access { Read, Write };
    // `file` as the caller named it; "standard input" or "standard output" for "-".
    SettingsFileError(Access access, std::string file, std::string reason);

    Access access() const { return access_; }
    const std::string& file() const { return file_; }
    // The system's words, e.g. "No space left on device".
    const std::string& reason() const { return reason_; }

private:
    Access access_;
    std::string file_;
    std::string reason_;
};

// A device or a directory named as a settings file. reason() is e.g.
// "not a settings file (a device)".
class NotASettingsFile : public SettingsFileError {
public:
    // "a device" or "a directory".
    NotASettingsFile(std::string file, std::string what_it_is);
    const std::string& what_it_is() const { return what_it_is_; }

private:
    std::string what_it_is_;
};

// Throws InvalidSettingsFile.
protocol::BoxSettings parse_settings(std::string_view text);
// UTF-8 JSON, 2-space indent, keys in the format's order, a final newline. Settings are
// written as they are, and parse_settings reads every such text back equal.
std::string format_settings(const protocol::BoxSettings& settings);

// "-" is standard input. Throws SettingsFileError, NotASettingsFile or InvalidSettingsFile
// (whose problems do not name the file).
protocol::BoxSettings read_settings_file(const std::filesystem::path& file);
// Through write_text_file (text_file.h): "-" is standard output, a regular file is replaced
// whole, a reader never sees half a file. Throws SettingsFileError.
void write_settings_file(const std::filesystem::path& file, const protocol::BoxSettings& settings,
                         const DiskSync& sync = sync_to_disk);

// "C4" for 60 (middle C = C4), "C-1" for 0, "G9" for 127.
using protocol::note_name;
// A button's message in words, then its bytes:
//   "Note On, channel 1, note 60 (C4), velocity 127 (90 3C 7F)"
//   "MMC Stop (F0 7F 7F 06 01 F7)"
//   "a stored message the editor cannot show (F0 43 10 4C 00 00 7E 00 F7, flags 00)"
//   "no message"
std::string describe_message(const protocol::ButtonMessage& message);
// "Learn Mode"; "mode 7 (no name)" for a code without a name.
std::string describe_mode(std::uint8_t code);

// Who holds one side of a comparison: a box ("box sends ...", "box has ...") or a file
// ("show.json says ...").
struct Side {
    std::string name; // "box", or the file's name
    bool is_box = false;
};

// One part in which two settings differ, each side in words (and bytes for a message):
// part "MIDI mode", "Rapid Mode", "Press debounce", "Scroll debounce" or a button's name.
struct Difference {
    std::string part;
    std::string in_a; // "Note On, channel 1, note 60 (C4), velocity 127 (90 3C 7F)", "on", "10 ms"
    std::string in_b;
    bool sends = false; // a button's message: a box "sends" it, where it "has" the rest
};

// The differences in the order mode, Rapid Mode, debounce press, debounce scroll, buttons GO to
// PAUSE; empty when the two are the same byte for byte.
std::vector<Difference> difference_list(const protocol::BoxSettings& a,
                                        const protocol::BoxSettings& b);

// What each side holds of one difference: "box sends Note On, ... (90 3C 7F); file says MMC Stop
// (F0 7F 7F 06 01 F7)", `a_side` first.
std::string compared(const Difference& difference, const Side& a_side, const Side& b_side);

// One line per difference, in difference_list's order, "PART: " and what compared() says, e.g.
// (one line)
//   LOAD: box sends Note On, channel 1, note 60 (C4), velocity 127 (90 3C 7F); file says
//   MMC Stop (F0 7F 7F 06 01 F7)
// Empty when the two are the same byte for byte.
std::vector<std::string> differences(const protocol::BoxSettings& a, const Side& a_side,
                                     const protocol::BoxSettings& b, const Side& b_side);

// "Note On 60 ch 1", "CC 7 = 100 ch 1", "MMC Stop": a button's message in a few words for a
// label on the box; velocity and the flags are left out. "none" for no message, "raw 9 bytes"
// for one that no editor row encodes to.
std::string short_words(const protocol::ButtonMessage& message);

// What every sheet shows, as plain text: the settings in the order mode, Rapid Mode, press and
// scroll debounce ("MIDI mode", "MSC"), the note when Rapid Mode is on, and each button's
// message in words ("Note On, channel 1, note 60 (C4), velocity 127") with its bytes.
struct SheetLine {
    std::string label;
    std::string value;
};
struct SheetButton {
    std::string button;
    std::string message;
    std::string bytes;
};
struct SettingsSheet {
    std::string origin;
    std::string note; // empty unless Rapid Mode is on
    std::vector<SheetLine> settings;
    std::vector<SheetButton> buttons;
};
SettingsSheet settings_sheet(const protocol::BoxSettings& settings, std::string_view origin);

enum class SheetFormat { Text, Markdown, Html, Svg };
// What an SVG label is printed on: a 62 mm roll of a label printer, one label; or an A4 page
// of labels in a grid, with room between them to cut them apart.
enum class LabelPaper { Roll62mm, A4 };

// A label's size, and the places of the labels on an A4 page (LabelPaper::A4): the top left
// corner of each, in millimetres from the page's, row by row, in a grid in the middle of the
// page with room between the labels to cut them apart.
struct LabelPlace {
    double x = 0;
    double y = 0;
};
inline constexpr double LABEL_WIDTH_MM = 62;
inline constexpr double LABEL_HEIGHT_MM = 22;
inline constexpr double A4_WIDTH_MM = 210;
inline constexpr double A4_HEIGHT_MM = 297;
std::vector<LabelPlace> a4_label_places();

// What a label shows beside the settings.
struct LabelOptions {
    LabelPaper paper = LabelPaper::Roll62mm;
    std::string serial_number; // the box's USB serial number; empty: none shown
};

// The settings for a show's paperwork: mode, Rapid Mode, debounce times and each button's
// message in words and bytes. `origin` is the line under the title that says where they came
// from and when, e.g. "From show.json" or "Read from /dev/ttyACM0 on 2026-12-16 10:31". The
// note that Rapid Mode ignores the debounce times is there when Rapid Mode is on. HTML is one
// self-contained printable page. SVG (1.1) is a label to stick on the box instead: `origin`,
// the mode, Rapid Mode, the serial number and the six buttons in a row with their short_words,
// every text cut to fit with an ellipsis; `label` is used by it alone.
std::string render_sheet(const protocol::BoxSettings& settings, SheetFormat format,
                         std::string_view origin, const LabelOptions& label = {});

// The width of `text` in DejaVu Sans (Bold), in em, estimated from above: each character's
// class is at least as wide as the font's widest in it, every character beyond ASCII 1.1 em.
double estimated_text_width(std::string_view text, bool bold);

} // namespace torvik::settings
