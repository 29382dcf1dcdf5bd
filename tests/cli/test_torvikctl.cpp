// torvikctl end to end: its commands run in-process against simulated boxes on real
// pseudo-terminals, listed as the system lists a box's ports; a few runs of the real program.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "box_contents.h"
#include "cli/escaping_stream.h"
#include "cli/json_output.h"
#include "cli/torvikctl.h"
#include "device/listed_ports.h"
#include "device/system_serial.h"
#include "other_program.h"
#include "output_schema.h"
#include "pending_signal.h"
#include "protocol/midi_messages.h"
#include "settings/settings_file.h"
#include "signal_taken.h"
#include "station/box_words.h"
#include "torvik-sim/simulator.h"
#include "torvikctl_in_process.h"

using namespace torvik;
using protocol::BoxSettings;
using protocol::ButtonMessage;
using protocol::Bytes;

namespace {

using torvik::test::held_by;
using torvik::test::stored;

// The description the simulated box is listed under. It is what lets torvikctl find the box when
// no --port is given: the same box listed as "ttyACM0 (simulated)" is reported as not found in
// exit_status_and_message.
const std::string BOX_PORT = "USBTORVIK2 (simulated)";
const std::string OTHER_BOX_PORT = "USBTORVIK2 - MIDI (simulated)";

// What a single silent port prints, compared as a whole; under --all such a port is skipped with a
// line of its own instead.
const std::string SILENT_PORT_TEXT =
    "No answer: this USB port cannot reach the configuration processor.\n"
    "Use the CONFIG USB port on the rear.\n";
const std::string NOT_FOUND_ADVICE =
    "Name the TORVIK 2's port with --port; 'torvikctl ports' lists the serial ports.\n";
const std::string RETRY_ADVICE = "Check the USB cable and its plugs, then run the command again.\n";

// The port's name stands in the text twice, and the text has two lines. With several boxes each of
// these lines carries the port in front, so several_boxes_report_each_and_the_highest_status
// splits it before comparing.
std::string busy_text(const std::string& port)
{
    return port
           + " is busy: another program has it open (Companion, a terminal, another torvikctl).\n"
             "Close that program and run the command again; 'fuser -v "
           + port + "' names it.\n";
}

// The parts written, those that may or may not have been, and those not sent; each list only
// when it is not empty.
std::string partial_write_text(const std::string& written, const std::string& may_be_written,
                               const std::string& not_written)
{
    std::string lists;
    for (const auto& [parts, fate] : {std::pair{written, " written"},
                                      {may_be_written, " may or may not have been written"},
                                      {not_written, " not"}})
        if (!parts.empty())
            lists += (lists.empty() ? "" : "; ") + parts + fate;
    return "The TORVIK 2 may now hold part of FILE: " + lists + ". Run the write again.\n";
}

using test::Outcome;

// Splits at line feeds and drops them. A final line feed adds no empty line, so "a\nb\n" gives two
// lines; an empty line in the middle is kept, and an empty text gives none. Whether the last line
// ended in a line feed is therefore lost, so tests that care compare the whole text.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

// The same split as a QStringList, for which QCOMPARE names the first element that differs. The
// bytes are decoded as UTF-8, so invalid ones turn into U+FFFD here.
QStringList qlines(const std::string& text)
{
    QStringList lines;
    for (const std::string& line : lines_of(text))
        lines << QString::fromStdString(line);
    return lines;
}

// Simulated boxes on pseudo-terminals, listed under the box's name, with any other ports the
// system would list; settings files in a temporary directory.
class Rack {
public:
    // Adds the box to boxes_ and its terminal to ports_. The returned reference stays valid when
    // more boxes are added, because the vector holds pointers and the simulators themselves do not
    // move. Default options give a box that answers normally.
    sim::Simulator& add_box(const sim::Options& options = {},
                            const std::string& description = BOX_PORT,
                            const device::UsbIdentity& usb = {})
    {
        boxes_.push_back(std::make_unique<sim::Simulator>(options));
        ports_.emplace_back(boxes_.back()->slave_path(), description, usb);
        return *boxes_.back();
    }
    // Lists a port with no simulator behind it. It takes a place in ports_ but not in boxes_, so
    // the indexes of box() and port() count boxes only: after one list_port() and one add_box(),
    // the box is still number 0.
    void list_port(const std::string& device, const std::string& description,
                   const device::UsbIdentity& usb = {})
    {
        ports_.emplace_back(device, description, usb);
    }
    sim::Simulator& box(std::size_t index) { return *boxes_.at(index); }
    const std::string& port(std::size_t index) const { return boxes_.at(index)->slave_path(); }

    Outcome run(const std::vector<std::string>& args)
    {
        return test::run_torvikctl_on(ports_, args);
    }
    // With `guard` standing for the program's stop signals.
    Outcome run(const std::vector<std::string>& args, station::WriteGuard& guard)
    {
        return test::run_torvikctl_on(ports_, args, guard);
    }
    // As on a standard error of `width` columns.
    Outcome run_with_err_width(const std::vector<std::string>& args, std::size_t width)
    {
        device::ListedPortsFacility facility(ports_,
                                             std::make_unique<device::SystemSerialFacility>());
        std::ostringstream out;
        std::ostringstream err;
        station::WriteGuard guard;
        const int status =
            cli::run_torvikctl(args, facility, cli::system_port_watcher, out, err, guard, width);
        return {status, out.str(), err.str()};
    }

    std::string path(const std::string& name) const
    {
        // Only joins the names; nothing is created, so a name that no test wrote to serves as a
        // missing file or directory.
        return dir_.filePath(QString::fromStdString(name)).toStdString();
    }
    std::string file_with_text(const std::string& name, const std::string& text) const
    {
        std::string file = path(name);
        // The temporary stream is closed at the end of this statement, so the text is in the file
        // before its name is returned. Binary mode keeps the bytes as given, which matters for the
        // texts with control characters.
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }
    std::string file_with(const std::string& name, const BoxSettings& settings) const
    {
        return file_with_text(name, settings::format_settings(settings));
    }

private:
    // Removed with everything in it when the rack goes. As the first member it is destroyed last,
    // after the boxes.
    QTemporaryDir dir_;
    // Held by pointer so that references from add_box() and box() survive the vector's growth.
    std::vector<std::unique_ptr<sim::Simulator>> boxes_;
    std::vector<device::PortInfo> ports_;
};

// The whole file, byte for byte. A file that cannot be opened gives an empty string, so a
// comparison with expected text fails rather than throws.
std::string file_text(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Takes the flags first, while ButtonMessage has its bytes first. It builds a message straight
// from stored bytes, which allows ones that row() would not give, such as an empty message or a
// flag of 0x80 on the single byte F8.
ButtonMessage message(std::uint8_t flags, std::initializer_list<std::uint8_t> bytes)
{
    return {Bytes(bytes), flags};
}

// Builds a message from the fields of an editor row. Note On, channel 1, values 60 and 127 gives
// 90 3C 7F: the channel counts from 1 in the row and from 0 in the byte. An MMC row is chosen by
// its command's name, and Stop gives F0 7F 7F 06 01 F7.
ButtonMessage row(std::string_view type, int channel, int v1, int v2 = 0,
                  std::string_view mmc = "Stop")
{
    return protocol::message_of_row({type, channel, v1, v2, mmc});
}

// A show's settings, every button in the editor's readable form.
BoxSettings show_settings()
{
    BoxSettings settings;
    settings.mode_code = 0;
    settings.press_debounce_ms = 250;
    settings.scroll_debounce_ms = 125;
    // The six buttons in the order GO, STOP, NEXT, LAST, LOAD, PAUSE. Tests rely on these places:
    // buttons[4] is LOAD, and a fault on button 1 is reported as STOP. Rapid Mode is left at its
    // default, which verify prints as off.
    settings.buttons = {row("Note On", 1, 60, 127),  row("MMC", 1, 0, 0, "Stop"),
                        row("Program Change", 2, 5), row("Note On", 1, 62, 127),
                        row("MMC", 1, 0, 0, "Stop"), row("MMC", 1, 0, 0, "Pause")};
    return settings;
}

// Messages the editor cannot show, so that a file keeps them in their stored form.
BoxSettings odd_stored_settings()
{
    // Starts from show_settings() and changes the mode, Rapid Mode, both debounce times and the
    // messages of the first five buttons. Tests put this on a box and then write show_settings(),
    // so a write that left one of those parts out would show.
    BoxSettings settings = show_settings();
    settings.mode_code = 2;
    settings.rapid_mode = true;
    // The two debounce times sit at the ends of the 16-bit range, 0 and 65535, so a file must
    // carry both without clipping them.
    settings.press_debounce_ms = 0;
    settings.scroll_debounce_ms = 65535;
    // A 32-byte message with the values 0, 8, 16 up to 248. Half of them have the top bit set, so
    // the bytes must survive storage and the file format without being taken for MIDI data, which
    // stops at 127.
    Bytes thirty_two(32);
    for (std::size_t i = 0; i < thirty_two.size(); ++i)
        thirty_two[i] = static_cast<std::uint8_t>(i * 8);
    settings.buttons = {message(0x00, {}),
                        message(protocol::FLAG_IS_SYSEX, {0xF0, 0x7F, 0x01, 0x06, 0x02, 0xF7}),
                        {thirty_two, 0x00},
                        message(0x00, {0x90, 0x3C, 0x7F}),
                        message(0x80, {0xF8}),
                        row("MMC", 1, 0, 0, "Pause")};
    return settings;
}

// The same seed gives the same settings in each run of one build, so a failing seed can be
// repeated. Another standard library may give other settings for it: how uniform_int_distribution
// maps numbers is left to the library, and the order in which the arguments of row() are drawn is
// left to the compiler.
BoxSettings random_settings(std::uint32_t seed)
{
    std::mt19937 random(seed);
    const auto pick = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    BoxSettings settings;
    // The range includes 3, Companion Mode, so writing these settings needs --allow-companion
    // unless the box is in that mode already.
    settings.mode_code = static_cast<std::uint8_t>(pick(0, 3));
    settings.rapid_mode = pick(0, 1) == 1;
    settings.press_debounce_ms = static_cast<std::uint16_t>(pick(0, 65535));
    settings.scroll_debounce_ms = static_cast<std::uint16_t>(pick(0, 65535));
    for (ButtonMessage& button : settings.buttons) {
        // About half the buttons get a row the editor can show and the others raw bytes with any
        // flags, so both forms that a file can hold come up in one set.
        if (pick(0, 1) == 0) {
            // The index ranges, 0 to 7 here and 0 to 8 for the MMC names, must stay within the two
            // tables; a table that gets shorter needs a smaller range here.
            const auto type = protocol::MIDI_TYPES[static_cast<std::size_t>(pick(0, 7))];
            const auto mmc = protocol::MMC_COMMAND_NAMES[static_cast<std::size_t>(pick(0, 8))];
            button = row(type, pick(1, 16), pick(0, 127), pick(0, 127), mmc);
        } else {
            // From 0 to 32 bytes: the empty message is a case of its own, not an error.
            button.bytes.resize(static_cast<std::size_t>(pick(0, 32)));
            for (std::uint8_t& byte : button.bytes)
                byte = static_cast<std::uint8_t>(pick(0, 255));
            button.flags = static_cast<std::uint8_t>(pick(0, 255));
        }
    }
    return settings;
}

// Whether the box was sent anything but CMD_GET_FULL_CONFIG.
bool sent_anything_but_reads(const sim::Simulator& box)
{
    // The handshake is itself a read of the full configuration, so a command that only looks at a
    // box, such as verify or sheet, leaves this false. It turns true with the first setting,
    // button message or factory reset that arrives, whether or not the box accepted it.
    for (const sim::Request& request : box.requests())
        if (request.code() != protocol::CMD_GET_FULL_CONFIG)
            return true;
    return false;
}

// RSP_ERROR to every request with the given command code (and, for CMD_SET_COMMAND, a button
// index in `buttons`).
sim::FaultHook refusing(const std::vector<std::uint8_t>& codes,
                        const std::vector<int>& buttons = {})
{
    // The lists are captured by copy, because the hook stays with the box long after the caller's
    // temporary vectors are gone.
    return [=](const sim::Request& request) {
        const bool code_matches =
            std::find(codes.begin(), codes.end(), request.code()) != codes.end();
        // The payload is looked at only for CMD_SET_COMMAND, whose first byte is the button's
        // index; the test on the code comes first so that other requests are never indexed. With
        // codes {CMD_SET_COMMAND} and buttons {1, 4}, STOP and LOAD are refused and GO is stored.
        // With no buttons listed, no button's message is refused.
        const bool button_matches =
            request.code() != protocol::CMD_SET_COMMAND
            || std::find(buttons.begin(), buttons.end(), request.payload()[0]) != buttons.end();
        return code_matches && button_matches ? sim::Fault{sim::FaultKind::ErrorReply}
                                              : sim::Fault{};
    };
}

// Uses the steady clock, so a change of the system's time during a test cannot distort the
// measured duration.
double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

using RackSetup = std::function<void(Rack&)>;

// Text that is not JSON, or whose top level is an array, gives an empty object. Lookups in it then
// give undefined values, so the checks after it fail instead of crashing. The array that 'ports
// --json' prints is parsed separately for this reason.
QJsonObject json_object(const std::string& text)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

// The exit status that goes with a box's status word.
QList<int> exit_statuses_of(const QString& status)
{
    static const std::map<QString, QList<int>> statuses = {{"read", {0}},
                                                           {"verified", {0}},
                                                           {"identical", {0}},
                                                           {"reset", {0}},
                                                           {"skipped", {0}},
                                                           {"differs", {1}},
                                                           {"refused", {2, 6}},
                                                           {"not-found", {3}},
                                                           {"wrong-port", {4}},
                                                           {"busy", {5}},
                                                           {"written", {6}},
                                                           {"partial", {6}},
                                                           {"permission-denied", {6}},
                                                           {"interrupted", {6}},
                                                           {"failed", {6}}};
    const auto found = statuses.find(status);
    return found == statuses.end() ? QList<int>{} : found->second;
}

// What --json promises beyond its schema (Rack::run checks that): the document's exit status is
// the program's, each box's status word goes with its exit status, and every line said on
// standard error is in the document's message or in a box's.
void check_document(const Outcome& outcome)
{
    // Meant for runs with --json. The checks below return from this function only: a failure is
    // recorded for the current test, but the caller goes on with its next statement.
    if (outcome.out.empty()) { // a command line that cannot be parsed
        QCOMPARE(outcome.status, 2);
        return;
    }
    const QJsonObject document = json_object(outcome.out);
    // The default of -1 is no exit status a program can have, so a document without "exit_status"
    // fails here instead of passing as 0.
    QCOMPARE(document["exit_status"].toInt(-1), outcome.status);
    // Collects the lines of the document's own message and then of each box's. Empty parts are
    // dropped, because a message may be empty or end in a line feed.
    QStringList said = document["message"].toString().split('\n', Qt::SkipEmptyParts);
    for (const QJsonValue box : document["boxes"].toArray()) {
        said += box["message"].toString().split('\n', Qt::SkipEmptyParts);
        QVERIFY2(exit_statuses_of(box["status"].toString()).contains(box["exit_status"].toInt()),
                 qPrintable(box["status"].toString()));
    }
    // Checked in one direction only: each line on standard error must be in the document, but the
    // document may say more than standard error does.
    for (const QString& line : qlines(outcome.err)) {
        // Several boxes' lines carry their port in front.
        const bool in_document = std::any_of(said.begin(), said.end(), [&](const QString& held) {
            // A line such as "/dev/pts/3: Settings applied." matches the held line "Settings
            // applied." through its ending. The colon and space are part of the match, so a line
            // that merely ends in the same words does not count.
            return line == held || line.endsWith(": " + held);
        });
        QVERIFY2(in_document, qPrintable(line + "\n--- not in ---\n" + said.join('\n')));
    }
}

} // namespace

// Needed so that these types can be columns of a test's data table, stored by addColumn() and
// fetched by QFETCH. The macro specialises a Qt template and so must stand outside any namespace,
// and ahead of its first use in a table.
Q_DECLARE_METATYPE(BoxSettings)
Q_DECLARE_METATYPE(settings::SheetFormat)
Q_DECLARE_METATYPE(RackSetup)
Q_DECLARE_METATYPE(std::vector<std::string>)

class TorvikctlTest : public QObject {
    Q_OBJECT

private slots:
    void read_write_read_gives_the_same_bytes_data();
    void read_write_read_gives_the_same_bytes();
    void invalid_file_sends_nothing_data();
    void invalid_file_sends_nothing();
    void exit_status_and_message_data();
    void exit_status_and_message();
    void port_held_by_another_program_is_busy_data();
    void port_held_by_another_program_is_busy();
    void a_port_without_permission_is_denied();

    void verify_and_diff_print_each_difference();
    void json_says_what_the_text_says();
    void json_strings_are_exact_and_safe_data();
    void json_strings_are_exact_and_safe();
    void several_boxes_are_written_at_once();
    void several_boxes_report_each_and_the_highest_status();
    void the_worst_box_decides_wherever_it_stands_data();
    void the_worst_box_decides_wherever_it_stands();
    void one_box_under_two_names_is_one_box_data();
    void one_box_under_two_names_is_one_box();
    void companion_mode_needs_permission_data();
    void companion_mode_needs_permission();
    void refusals_are_reported_and_the_box_judged_data();
    void refusals_are_reported_and_the_box_judged();
    void reset_data();
    void reset();
    void reset_without_reply_data();
    void reset_without_reply();
    void every_box_is_read_into_a_directory();
    void every_box_is_reset();
    void sheet_from_file_or_box_data();
    void sheet_from_file_or_box();
    void ports_lists_and_marks_the_box();
    void control_characters_from_a_file_are_escaped();
    void options_before_the_command_and_double_dash();

    void usage_errors_data();
    void usage_errors();
    void option_forms_data();
    void option_forms();
    void help_for_each_command();
    void program_as_a_process_data();
    void program_as_a_process();
    void output_that_cannot_be_written_fails_data();
    void output_that_cannot_be_written_fails();
    void a_stop_signal_lets_the_write_finish_data();
    void a_stop_signal_lets_the_write_finish();
    void a_stop_signal_keeps_what_the_box_refused_data();
    void a_stop_signal_keeps_what_the_box_refused();
    void a_second_stop_signal_stops_at_once();
    void a_stop_at_once_in_the_read_back_keeps_what_the_box_refused_data();
    void a_stop_at_once_in_the_read_back_keeps_what_the_box_refused();
    void a_stop_signal_starts_no_other_write();
    void a_stop_signal_in_the_handshake_is_said_data();
    void a_stop_signal_in_the_handshake_is_said();
    void a_first_stop_signal_in_the_read_back_waits_for_it_data();
    void a_first_stop_signal_in_the_read_back_waits_for_it();
    void an_interrupted_write_cut_short_says_both_data();
    void an_interrupted_write_cut_short_says_both();
    void an_ignored_stop_signal_stays_ignored_data();
    void an_ignored_stop_signal_stays_ignored();
    void a_stop_signal_lets_the_reset_finish_data();
    void a_stop_signal_lets_the_reset_finish();
    void a_write_that_a_stop_signal_prevented_is_interrupted();
    void a_first_stop_signal_ends_a_write_to_a_box_that_stopped_reading_data();
    void a_first_stop_signal_ends_a_write_to_a_box_that_stopped_reading();
    void write_all_ends_when_a_box_stops_reading();
    void a_box_that_holds_the_factory_settings_answers_the_reset();
    void a_stop_signal_as_the_result_waits_for_its_reader_lets_it_be_said_data();
    void a_stop_signal_as_the_result_waits_for_its_reader_lets_it_be_said();
    void json_is_whole_when_standard_error_fails_data();
    void json_is_whole_when_standard_error_fails();
    void names_are_escaped_on_their_line_data();
    void names_are_escaped_on_their_line();
    void differences_fit_the_terminal_data();
    void differences_fit_the_terminal();
    void differences_fit_the_terminal_of_the_program();
    void the_station_line_keeps_every_full_stop_data();
    void the_station_line_keeps_every_full_stop();
    void closed_standard_output_fails_data();
    void closed_standard_output_fails();
};

void TorvikctlTest::read_write_read_gives_the_same_bytes_data()
{
    QTest::addColumn<BoxSettings>("settings");
    QTest::newRow("odd stored messages") << odd_stored_settings();
    // Four seeds are enough to mix readable and raw messages. The seed is in the row's name, so a
    // failure says which settings to look at.
    for (std::uint32_t seed = 1; seed <= 4; ++seed)
        QTest::newRow(qPrintable(QStringLiteral("random, seed %1").arg(seed)))
            << random_settings(seed);
}

void TorvikctlTest::read_write_read_gives_the_same_bytes()
{
    QFETCH(BoxSettings, settings);
    Rack rack;
    // Box 0 holds the settings under test; box 1 keeps what a new simulator starts with. Settings
    // travel from box 0 to the file, to box 1, and back out through a second read.
    rack.add_box().set_settings(stored(settings));
    rack.add_box();
    const std::string file = rack.path("saved.json");

    const Outcome read = rack.run({"read", "--port", rack.port(0), "-o", file});
    QCOMPARE(read.status, 0);
    QCOMPARE(read.out, std::string());
    // The file is parsed on its own before it is written anywhere, so a mistake in reading is told
    // apart from one in writing.
    QCOMPARE(settings::read_settings_file(file), settings);

    // The random rows can hold Companion Mode, which box 1 may not be in yet; without the option
    // such a row would be refused with status 2.
    const Outcome write = rack.run({"write", file, "--port", rack.port(1), "--allow-companion"});
    QCOMPARE(write.err, std::string("Settings applied.\n"));
    QCOMPARE(write.status, 0);
    // Compares what the two simulators store, not what torvikctl reports, so an error that reading
    // and writing both make in the same way cannot cancel out here.
    QVERIFY(rack.box(1).settings() == rack.box(0).settings());

    const Outcome read_back = rack.run({"read", "--port", rack.port(1)});
    QCOMPARE(read_back.status, 0);
    // Without -o the settings go to standard output, and they must be the same bytes as the saved
    // file: one set of settings has one text.
    QCOMPARE(read_back.out, file_text(file));
}

void TorvikctlTest::invalid_file_sends_nothing_data()
{
    QTest::addColumn<std::string>("command");
    QTest::addColumn<std::string>("text"); // empty: no such file

    // Changes the first occurrence only. If `from` is not in the text, find() gives npos and
    // replace() throws, so a change in the file format stops the test here rather than leaving a
    // valid file that is expected to fail.
    const auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        return text.replace(text.find(from), from.size(), to);
    };
    const std::string valid = settings::format_settings(show_settings());
    const std::string channel_17 = replaced(valid, "\"channel\": 2", "\"channel\": 17");
    // The first 40 characters of a valid file: the text breaks off inside the document.
    QTest::newRow("write: not JSON") << std::string("write") << valid.substr(0, 40);
    QTest::newRow("write: channel out of range") << std::string("write") << channel_17;
    // Channel 17, version 2 and an unknown key in one file. All of them must be reported, so
    // reading may not stop at the first problem.
    QTest::newRow("write: three problems")
        << std::string("write")
        << replaced(channel_17, "\"version\": 1", "\"version\": 2, \"colour\": \"red\"");
    QTest::newRow("write: no such file") << std::string("write") << std::string();
    QTest::newRow("verify: unknown key")
        << std::string("verify") << replaced(valid, "\"format\"", "\"colour\": 1, \"format\"");
    QTest::newRow("sheet: not JSON") << std::string("sheet") << std::string("[1, 2");
}

void TorvikctlTest::invalid_file_sends_nothing()
{
    QFETCH(std::string, command);
    QFETCH(std::string, text);
    Rack rack;
    rack.add_box();
    // An empty text stands for a file that does not exist, not for an empty file.
    const std::string file =
        text.empty() ? rack.path("missing.json") : rack.file_with_text("show.json", text);

    const Outcome outcome = rack.run({command, file});
    QCOMPARE(outcome.status, 2);
    QCOMPARE(outcome.out, std::string());
    // The file is judged before anything is sent: not even the handshake may have reached the box.
    QVERIFY(rack.box(0).requests().empty());
    if (text.empty()) {
        // Only the start is compared; the reason that follows is left open.
        QVERIFY2(outcome.err.starts_with("Cannot read '" + file + "'"), outcome.err.c_str());
        return;
    }
    // Every problem of the file, each on its own line after the file's name.
    std::string expected;
    // The expected lines come from parsing the same text here. The test thus fixes that each
    // problem is printed, in the parser's order and with the file's name in front, but not how the
    // problems are worded. If the parser accepts the text, the row is wrong and QFAIL says so.
    try {
        settings::parse_settings(text);
        QFAIL("the file is valid");
    } catch (const settings::InvalidSettingsFile& invalid) {
        for (const std::string& problem : invalid.problems())
            expected.append(file).append(": ").append(problem).append("\n");
    }
    QCOMPARE(outcome.err, expected);
}

void TorvikctlTest::exit_status_and_message_data()
{
    QTest::addColumn<std::string>("listed_as"); // how the box that holds show_settings() is listed
    QTest::addColumn<RackSetup>("setup");
    QTest::addColumn<std::vector<std::string>>("args"); // "FILE" and "PORT" are filled in
    QTest::addColumn<int>("status");
    QTest::addColumn<std::string>("message"); // standard error, "FILE" filled in; with "...",
                                              // only its start or its end

    const RackSetup healthy = [](Rack&) {};
    const auto with_options = [](sim::Options options) {
        return RackSetup([=](Rack& rack) { rack.box(0).set_options(options); });
    };
    const auto with_fault_on = [](std::uint64_t sequence, sim::Fault fault) {
        return RackSetup([=](Rack& rack) {
            rack.box(0).set_fault_hook([=](const sim::Request& request) {
                return request.sequence == sequence ? fault : sim::Fault{};
            });
        });
    };
    sim::Options silent;
    silent.silent = true;
    sim::Options wrong_code;
    wrong_code.error_to_every_request = true;
    sim::Options hangs_up_in_write;
    hangs_up_in_write.hang_up_after = 4;
    using Args = std::vector<std::string>;

    sim::Options never_back;
    never_back.never_back_after_reset = true;

    QTest::newRow("0: box holds the file") << BOX_PORT << healthy << Args{"verify", "FILE"} << 0
                                           << std::string("The TORVIK 2 holds what FILE says.\n");
    QTest::newRow("0: written") << BOX_PORT << healthy << Args{"write", "FILE", "--port", "PORT"}
                                << 0 << std::string("Settings applied.\n");
    QTest::newRow("1: a difference") << BOX_PORT << RackSetup([](Rack& rack) {
        sim::DeviceSettings other = rack.box(0).settings();
        other.press_debounce_ms = 20;
        rack.box(0).set_settings(other);
    }) << Args{"verify", "FILE"} << 1 << std::string("1 difference from FILE.\n");
    QTest::newRow("2: unknown option")
        << BOX_PORT << healthy << Args{"verify", "FILE", "--bogus"} << 2
        << std::string("torvikctl verify: unrecognized option '--bogus'\n...");
    QTest::newRow("3: no port names the box")
        << std::string("ttyACM0 (simulated)") << healthy << Args{"read"} << 3
        << std::string("TORVIK 2 not found.\nConnect it by its CONFIG USB port, or name its "
                       "port with --port; 'torvikctl ports' lists the serial ports.\n");
    QTest::newRow("3: --all, no port names the box")
        << std::string("ttyACM0 (simulated)") << healthy << Args{"verify", "FILE", "--all"} << 3
        << std::string("TORVIK 2 not found.\n...");
    QTest::newRow("3: no such port")
        << BOX_PORT << healthy << Args{"write", "FILE", "--port", "/dev/nonexistent"} << 3
        << "No such port: /dev/nonexistent\n" + NOT_FOUND_ADVICE;
    QTest::newRow("3: a file given as the port")
        << BOX_PORT << healthy << Args{"read", "--port", "FILE"} << 3
        << "FILE is not a serial port (a regular file).\n" + NOT_FOUND_ADVICE;
    QTest::newRow("3: a device that is no serial port")
        << BOX_PORT << healthy << Args{"read", "--port", "/dev/null"} << 3
        << "/dev/null is not a serial port.\n" + NOT_FOUND_ADVICE;
    QTest::newRow("4: silent port")
        << BOX_PORT << with_options(silent) << Args{"read"} << 4 << SILENT_PORT_TEXT;
    QTest::newRow("4: silent port, given twice")
        << BOX_PORT << with_options(silent)
        << Args{"verify", "FILE", "--port", "PORT", "-p", "PORT"} << 4 << SILENT_PORT_TEXT;
    QTest::newRow("4: --all and no port answers")
        << BOX_PORT << RackSetup([=](Rack& rack) {
               rack.box(0).set_options(silent);
               rack.add_box(silent, OTHER_BOX_PORT);
           })
        << Args{"write", "FILE", "--all"} << 4
        << std::string("...No port answered.\nUse the CONFIG USB port on the rear.\n"
                       "2 boxes: 2 skipped (no answer)\n");
    QTest::newRow("4: another reply code twice")
        << BOX_PORT << with_options(wrong_code) << Args{"reset", "--yes"} << 4
        << std::string("Another reply code than the configuration processor's, twice: this is "
                       "not the CONFIG USB port.\nUse the CONFIG USB port on the rear.\n");
    QTest::newRow("6: bad checksum at the handshake")
        << BOX_PORT << with_fault_on(0, {sim::FaultKind::BadChecksum})
        << Args{"sheet", "--port", "PORT"} << 6
        << "The TORVIK 2 answered with a damaged reply (CRC mismatch).\n" + RETRY_ADVICE;
    QTest::newRow("6: settings cut short")
        << BOX_PORT << with_fault_on(1, {sim::FaultKind::ShortPayload, {}, 16}) << Args{"read"} << 6
        << "The TORVIK 2 answered with a damaged reply (Bad response length).\n" + RETRY_ADVICE;
    QTest::newRow("6: a stray byte ahead of the settings")
        << BOX_PORT << with_fault_on(1, {sim::FaultKind::BadHeader}) << Args{"verify", "FILE"} << 6
        << "The TORVIK 2 answered with a damaged reply (Bad header).\n" + RETRY_ADVICE;
    QTest::newRow("6: another reply code to the read")
        << BOX_PORT << with_fault_on(1, {sim::FaultKind::ErrorReply}) << Args{"read"} << 6
        << "The TORVIK 2 answered with a damaged reply (Unexpected response).\n" + RETRY_ADVICE;
    QTest::newRow("6: no reply to a setting")
        << BOX_PORT << with_fault_on(3, {sim::FaultKind::Silence}) << Args{"write", "FILE"} << 6
        << "The TORVIK 2 did not answer (ATmega328 did not respond).\n"
               + partial_write_text("MIDI Mode, Rapid Mode", "Debounce",
                                    "GO, STOP, NEXT, LAST, LOAD, PAUSE");
    QTest::newRow("6: damaged reply to a button's message")
        << BOX_PORT << with_fault_on(5, {sim::FaultKind::BadChecksum}) << Args{"write", "FILE"} << 6
        << "The TORVIK 2 answered with a damaged reply (CRC mismatch).\n"
               + partial_write_text("MIDI Mode, Rapid Mode, Debounce, GO", "STOP",
                                    "NEXT, LAST, LOAD, PAUSE");
    QTest::newRow("6: no reply to the first setting")
        << BOX_PORT << with_fault_on(1, {sim::FaultKind::Silence}) << Args{"write", "FILE"} << 6
        << "The TORVIK 2 did not answer (ATmega328 did not respond).\n"
               + partial_write_text("", "MIDI Mode",
                                    "Rapid Mode, Debounce, GO, STOP, NEXT, LAST, LOAD, PAUSE");
    QTest::newRow("6: line hangs up during the write")
        << BOX_PORT << with_options(hangs_up_in_write) << Args{"write", "FILE"} << 6
        << "Lost the connection to 'PORT': the device was unplugged or reset.\n"
               + partial_write_text("MIDI Mode, Rapid Mode, Debounce", "GO",
                                    "STOP, NEXT, LAST, LOAD, PAUSE");
    QTest::newRow("1: messages not confirmed, and the box differs")
        << BOX_PORT << RackSetup([](Rack& rack) {
               rack.box(0).set_settings(stored(odd_stored_settings()));
               sim::Options other_reply;
               other_reply.set_command_reply = 0xA2; // stored, but answered with another code
               other_reply.unstored_buttons = 0x01;  // GO: answered so, and not stored
               rack.box(0).set_options(other_reply);
               rack.box(0).set_fault_hook(refusing({protocol::CMD_SET_RAPID}));
           })
        << Args{"write", "FILE"} << 1
        << std::string("Written, but the TORVIK 2 does not hold what FILE says: Rapid Mode (box "
                       "has on; file says off), GO (box sends no message; file says Note On, "
                       "channel 1, note 60 (C4), velocity 127 (90 3C 7F)). It refused Rapid Mode. "
                       "It did not confirm the message of GO, STOP, NEXT, LAST, LOAD, PAUSE.\n"
                       "Run the write again; if the TORVIK 2 still differs, it cannot store these "
                       "settings.\n");
    QTest::newRow("6: every setting refused")
        << BOX_PORT << RackSetup([](Rack& rack) {
               rack.box(0).set_settings(stored(odd_stored_settings()));
               rack.box(0).set_fault_hook(
                   refusing({protocol::CMD_SET_MODE, protocol::CMD_SET_RAPID,
                             protocol::CMD_SET_DEBOUNCE, protocol::CMD_SET_COMMAND},
                            {0, 1, 2, 3, 4, 5}));
           })
        << Args{"write", "FILE"} << 6
        << std::string("Nothing changed: the TORVIK 2 refused every setting of FILE, and it does "
                       "not hold what the file says: ...");
    QTest::newRow("6: reset, and the box does not come back")
        << BOX_PORT << with_options(never_back) << Args{"reset", "--yes"} << 6
        << std::string("Reset failed: the reset was sent, but the TORVIK 2 did not come back "
                       "(ATmega328 did not restart in time).\nUnplug the TORVIK 2, plug it back "
                       "in, and run 'torvikctl read' to see what it holds.\n");
}

void TorvikctlTest::exit_status_and_message()
{
    QFETCH(std::string, listed_as);
    QFETCH(RackSetup, setup);
    QFETCH(std::vector<std::string>, args);
    QFETCH(int, status);
    QFETCH(std::string, message);
    // Each case again with --json, on a fresh box: the same status and messages, and a document
    // that holds them. The sheet has no JSON.
    const bool json_too = args.front() != "sheet";
    for (const bool json : {false, true}) {
        if (json && !json_too)
            break;
        Rack rack;
        // The box holds the same settings as the file made in the next line, so without a change
        // by `setup` a verify finds no difference.
        rack.add_box({}, listed_as).set_settings(stored(show_settings()));
        const std::string file = rack.file_with("show.json", show_settings());
        // Has to come after add_box(), since the setups change box 0, and ahead of the run.
        setup(rack);
        std::vector<std::string> filled = args;
        // An argument is replaced only if it is the whole word FILE or PORT; in the message the
        // words are replaced wherever they stand.
        for (std::string& arg : filled)
            arg = arg == "FILE" ? file : arg == "PORT" ? rack.port(0) : arg;
        if (json)
            filled.emplace_back("--json");
        std::string expected = message;
        // Repeats until no placeholder is left, as a message can name the file or port more than
        // once. Both words have four letters, hence the 4.
        for (const auto& [placeholder, value] : {std::pair{"FILE", file}, {"PORT", rack.port(0)}})
            for (std::size_t at; (at = expected.find(placeholder)) != std::string::npos;)
                expected.replace(at, 4, value);

        const Outcome outcome = rack.run(filled);
        QCOMPARE(outcome.status, status);
        // Dots at the start compare the end only, dots at the end compare the start only; a
        // message without them must match in full, down to the last line feed.
        if (expected.starts_with("..."))
            QVERIFY2(outcome.err.ends_with(expected.substr(3)), outcome.err.c_str());
        else if (expected.ends_with("..."))
            QVERIFY2(outcome.err.starts_with(expected.substr(0, expected.size() - 3)),
                     outcome.err.c_str());
        else
            QCOMPARE(outcome.err, expected);
        if (json)
            check_document(outcome);
    }
}

void TorvikctlTest::port_held_by_another_program_is_busy_data()
{
    QTest::addColumn<QString>("holder_mode");
    // The value names the way in which the helper program holds the port; the test passes it on as
    // the helper's argument.
    QTest::newRow("held with flock") << "flock";
    QTest::newRow("held by a Qt program") << "qt";
}

void TorvikctlTest::port_held_by_another_program_is_busy()
{
    QFETCH(QString, holder_mode);
    // Depending on the build, a kind of hold may not be noticed; that row is then skipped rather
    // than failed.
    if (test::facility_ignores_holder(holder_mode))
        QSKIP(test::FLOCK_NOT_IN_PORTABLE_BUILD);
    Rack rack;
    rack.add_box();
    test::OtherProgram holder(
        {QStringLiteral(PORT_HOLDER), holder_mode, QString::fromStdString(rack.port(0))});
    // The helper prints "held" once it has the port. Without waiting for that line, torvikctl
    // could get to the port first and the test would pass or fail by chance.
    QCOMPARE(holder.first_line(), QStringLiteral("held"));

    const Outcome outcome = rack.run({"read"});
    QCOMPARE(outcome.status, 5);
    QCOMPARE(outcome.err, busy_text(rack.port(0)));
    // The hold is noticed before anything is sent, so the other program's exchange with the box is
    // not disturbed.
    QVERIFY(rack.box(0).requests().empty());
}

namespace {

// The status of a child that could not give up root's rights.
constexpr int RIGHTS_NOT_DROPPED = 120;

} // namespace

// A port this user may not open (mode 000, torvikctl as a user without rights: root opens any
// file): permission-denied, exit status 6, and the advice of the udev rule, whatever the
// language of the system's messages.
void TorvikctlTest::a_port_without_permission_is_denied()
{
    Rack rack;
    rack.add_box();
    const std::string port = rack.port(0);
    QVERIFY(::chmod(port.c_str(), 0) == 0);
    const bool as_root = ::geteuid() == 0;
    if (!as_root) {
        if (const int opened = ::open(port.c_str(), O_RDWR | O_NOCTTY); opened >= 0) {
            ::close(opened);
            QSKIP("this user opens a port of mode 000");
        }
    }

    QProcess program;
    if (as_root)
        program.setChildProcessModifier([] {
            constexpr gid_t NOGROUP = 65534;
            constexpr uid_t NOBODY = 65534;
            if (::setgroups(0, nullptr) != 0 || ::setgid(NOGROUP) != 0 || ::setuid(NOBODY) != 0)
                ::_exit(RIGHTS_NOT_DROPPED);
        });
    program.start(QStringLiteral(TORVIKCTL),
                  {"read", "--port", QString::fromStdString(port), "--json"});
    QVERIFY(program.waitForFinished(20000));
    if (program.exitCode() == RIGHTS_NOT_DROPPED)
        QSKIP("cannot run torvikctl as a user without rights");

    const std::string err = program.readAllStandardError().toStdString();
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY2(program.exitCode() == 6, err.c_str());
    const std::vector<std::string> lines = lines_of(err);
    QVERIFY2(lines.size() == 2 && lines[0].find(port) != std::string::npos, err.c_str());
    QCOMPARE(lines[1], std::string("Install the udev rule 70-torvik-config.rules (the package "
                                   "does), or add yourself to the dialout group and log in "
                                   "again."));
    const std::string out = program.readAllStandardOutput().toStdString();
    const std::string problems = test::OutputSchema::errors(out);
    QVERIFY2(problems.empty(), problems.c_str());
    const QJsonObject document = json_object(out);
    QCOMPARE(document["exit_status"].toInt(), 6);
    const QJsonValue box = document["boxes"][0];
    QCOMPARE(box["status"].toString(), QStringLiteral("permission-denied"));
    QCOMPARE(box["exit_status"].toInt(), 6);
    QCOMPARE(box["message"].toString().toStdString() + "\n", err);
    QVERIFY(rack.box(0).requests().empty());
}

void TorvikctlTest::verify_and_diff_print_each_difference()
{
    Rack rack;
    BoxSettings on_box = show_settings();
    on_box.rapid_mode = true;
    // LOAD is the fifth button. Together with Rapid Mode this gives two differences, one of a
    // plain setting and one of a message, which are worded differently: a box "has" the first and
    // "sends" the second.
    on_box.buttons[4] = row("Note On", 1, 60, 127);
    rack.add_box().set_settings(stored(on_box));
    const std::string file = rack.file_with("show.json", show_settings());
    const std::string box_file = rack.file_with("box.json", on_box);
    const std::string load_line = "LOAD: box sends Note On, channel 1, note 60 (C4), velocity 127 "
                                  "(90 3C 7F); "
                                  + file + " says MMC Stop (F0 7F 7F 06 01 F7)";

    const Outcome verify = rack.run({"verify", file});
    QCOMPARE(verify.status, 1);
    // The differences go to standard output and the count to standard error, so a script can take
    // the differences alone.
    QCOMPARE(qlines(verify.out),
             (QStringList{QString::fromStdString("Rapid Mode: box has on; " + file + " says off"),
                          QString::fromStdString(load_line)}));
    QCOMPARE(verify.err, "2 differences from " + file + ".\n");
    QVERIFY(!sent_anything_but_reads(rack.box(0)));

    // The file named first takes the place the box had in verify. For diff the exit status says
    // that the files differ, and standard error stays empty.
    const Outcome diff = rack.run({"diff", box_file, file});
    QCOMPARE(diff.status, 1);
    QCOMPARE(qlines(diff.out),
             (QStringList{QString::fromStdString("Rapid Mode: " + box_file + " says on; " + file
                                                 + " says off"),
                          QString::fromStdString("LOAD: " + box_file
                                                 + " says Note On, channel 1, note 60 (C4), "
                                                   "velocity 127 (90 3C 7F); "
                                                 + file + " says MMC Stop (F0 7F 7F 06 01 F7)")}));
    QCOMPARE(diff.err, std::string());

    const Outcome same = rack.run({"diff", file, file});
    QCOMPARE(same.status, 0);
    QCOMPARE(same.out, std::string());
    // When there is nothing to list, standard output stays empty and the good news goes to
    // standard error.
    QCOMPARE(same.err, file + " and " + file + " hold the same settings.\n");
}

// Over random boxes and files: --json's differences are verify's and diff's lines, its settings
// are read's file, and a write it calls verified reads back identical.
void TorvikctlTest::json_says_what_the_text_says()
{
    // The box and the two files use separate ranges of seeds, 1 to 12, 101 to 112 and 201 to 212,
    // so no two of them share a seed.
    for (std::uint32_t seed = 1; seed <= 12; ++seed) {
        Rack rack;
        rack.add_box().set_settings(stored(random_settings(seed)));
        const std::string file = rack.file_with("show.json", random_settings(seed + 100));
        const std::string other = rack.file_with("other.json", random_settings(seed + 200));
        // Rebuilds each printed line from the JSON entry at the same place, with `a` and `b` as
        // the names of the two sides in an entry. It serves both verify, with "box" and "file",
        // and diff, with "first" and "second". Order and number must agree too.
        const auto same_lines = [](const QJsonObject& document, const QJsonArray& differences,
                                   const std::string& text, const QString& a, const QString& b) {
            const QStringList lines = qlines(text);
            if (lines.size() != differences.size())
                return false;
            for (qsizetype i = 0; i < lines.size(); ++i) {
                const QJsonValue difference = differences[i];
                const QString part = difference["part"].toString() + ": ";
                const QString in_a = difference[a].toString();
                const QString in_b = difference[b].toString();
                // In a verify document the file's name is under "file" and the other side is
                // called "box"; in a diff document both names are in the array "files".
                const QString b_name =
                    a == "box" ? document["file"].toString() : document["files"][1].toString();
                const QString a_name = a == "box" ? "box" : document["files"][0].toString();
                // A box "sends" a message and "has" the rest; a file "says" all.
                constexpr std::array verbs{"sends", "has", "says"};
                // The verb is not in the document, so any of the three is accepted. Example:
                // "Rapid Mode: box has on; show.json says off" is built from part "Rapid Mode",
                // box "on" and file "off".
                const bool matches = std::ranges::any_of(verbs, [&](const char* verb) {
                    return lines[i]
                           == part + a_name + " " + verb + " " + in_a + "; " + b_name + " says "
                                  + in_b;
                });
                if (!matches)
                    return false;
            }
            return true;
        };

        // verify and diff leave the box as it is, so the text run and the JSON run see the same
        // settings.
        const Outcome verify = rack.run({"verify", file});
        const QJsonObject verified = json_object(rack.run({"verify", file, "--json"}).out);
        const QJsonObject box = verified["boxes"][0].toObject();
        QCOMPARE(box["status"].toString(), QStringLiteral("differs"));
        QVERIFY2(same_lines(verified, box["differences"].toArray(), verify.out, "box", "file"),
                 verify.out.c_str());

        const Outcome diff = rack.run({"diff", file, other});
        const QJsonObject diffed = json_object(rack.run({"diff", file, other, "--json"}).out);
        QCOMPARE(diffed["status"].toString(), QStringLiteral("differs"));
        QVERIFY2(same_lines(diffed, diffed["differences"].toArray(), diff.out, "first", "second"),
                 diff.out.c_str());

        // The read has to come before the write below, which replaces the box's settings.
        const QJsonObject read = json_object(rack.run({"read", "--json"}).out);
        QCOMPARE(read["boxes"][0]["settings"].toObject(), json_object(rack.run({"read"}).out));

        const QJsonObject written =
            json_object(rack.run({"write", file, "--allow-companion", "--json"}).out);
        // "verified" says that the box was read back and matched. A write whose read-back was cut
        // off by a signal says only "written", as a_stop_signal_lets_the_write_finish shows.
        QCOMPARE(written["boxes"][0]["status"].toString(), QStringLiteral("verified"));
        const QJsonObject after = json_object(rack.run({"verify", file, "--json"}).out);
        QCOMPARE(after["boxes"][0]["status"].toString(), QStringLiteral("identical"));
        // The key is there with an empty array when nothing differs. A missing key would read as
        // an empty array as well, so this line alone does not tell the two apart.
        QCOMPARE(after["boxes"][0]["differences"].toArray(), QJsonArray());
    }
}

void TorvikctlTest::json_strings_are_exact_and_safe_data()
{
    QTest::addColumn<std::string>("text"); // from a file name, a device, a box's description
    QTest::addColumn<QString>("read_back");
    QTest::newRow("quotes and backslashes") << std::string(R"(a "b" \c\)") << R"(a "b" \c\)";
    QTest::newRow("line breaks and tabs") << std::string("1\n2\t3\r") << "1\n2\t3\r";
    // CSI is the single character U+009B, which is the two bytes C2 9B in UTF-8; terminals can
    // take it for the start of a control sequence, as they do ESC with a bracket.
    QTest::newRow("ESC, DEL, CSI") << std::string("\x1B[2J\x7F\xC2\x9B") << "\x1B[2J\x7F\u009B";
    QTest::newRow("letters beyond ASCII")
        << std::string("Bühne \xE2\x80\x93 ♪") << QStringLiteral("Bühne – ♪");
    // FF can never occur in UTF-8, and C3 opens a two-byte character that the quote after it does
    // not complete. Each becomes one U+FFFD, and the quote and the backslash must still come
    // through.
    QTest::newRow("bytes that are not UTF-8")
        << std::string("a\xFF\\\xC3\"b") << QStringLiteral("a\uFFFD\\\uFFFD\"b");
}

// Whatever text a document carries, it is valid JSON that reads back as the text (invalid
// bytes as U+FFFD), and no control character reaches the terminal as it is.
void TorvikctlTest::json_strings_are_exact_and_safe()
{
    QFETCH(std::string, text);
    QFETCH(QString, read_back);
    const std::string quoted = cli::json_string(text);
    // The cast matters: where char is signed, the bytes of letters beyond ASCII are negative and
    // would count as control characters.
    QVERIFY2(std::none_of(quoted.begin(), quoted.end(),
                          [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }),
             quoted.c_str());
    QJsonParseError error{};
    // Wrapped in an array, because a QJsonDocument has an array or an object at its top and not a
    // bare string.
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromStdString("[" + quoted + "]"), &error);
    QVERIFY2(error.error == QJsonParseError::NoError, quoted.c_str());
    QCOMPARE(document[0].toString(), read_back);
}

void TorvikctlTest::several_boxes_are_written_at_once()
{
    Rack rack;
    sim::Options slow;
    // Makes each exchange take a known minimum, so that the total time shows whether the boxes
    // were served side by side.
    slow.reply_delay = std::chrono::milliseconds(100);
    // Only the first one's serial number is known to the system.
    rack.add_box(slow, BOX_PORT, {"E6613852", 0x2e8a, 0x000a});
    for (int i = 1; i < 4; ++i)
        rack.add_box(slow);
    sim::Options silent;
    silent.silent = true;
    rack.add_box(silent, OTHER_BOX_PORT);
    // A port that is not a TORVIK 2's: --all must leave it alone, and the summary below counts
    // five boxes, not six ports.
    rack.list_port("/dev/ttyS0", "ttyS0");
    const std::string file = rack.file_with("show.json", show_settings());

    const auto start = std::chrono::steady_clock::now();
    const Outcome outcome = rack.run({"write", file, "--all"});
    const double elapsed = seconds_since(start);

    // A silent port that --all skips does not raise the status while other boxes are written.
    QCOMPARE(outcome.status, 0);
    QStringList lines = qlines(outcome.err);
    // The summary comes last and is taken off first. The other lines come in the order in which
    // the boxes finish, which is not fixed, so both lists are sorted before they are compared.
    QCOMPARE(lines.takeLast(), QStringLiteral("5 boxes: 4 written, 1 skipped (no answer)"));
    lines.sort();
    QStringList expected{
        QString::fromStdString(rack.port(0) + " (S/N E6613852): Settings applied.")};
    for (std::size_t i = 1; i < 4; ++i)
        expected << QString::fromStdString(rack.port(i) + ": Settings applied.");
    expected << QString::fromStdString(
        rack.port(4) + ": Skipped: no answer on this port (a TORVIK 2's other USB port).");
    expected.sort();
    QCOMPARE(lines, expected);
    for (std::size_t i = 0; i < 4; ++i)
        QCOMPARE(held_by(rack.box(i)), show_settings());
    // Each box takes 12 exchanges of at least 0.1 s: one after the other would take 4.8 s.
    QVERIFY2(elapsed < 2.5, qPrintable(QString::number(elapsed)));
}

void TorvikctlTest::several_boxes_report_each_and_the_highest_status()
{
    Rack rack;
    rack.add_box().set_settings(stored(show_settings()));
    BoxSettings other = show_settings();
    // One value changed, 125 ms to 5 ms, so this box gives exactly one line on standard output.
    other.scroll_debounce_ms = 5;
    rack.add_box().set_settings(stored(other));
    rack.add_box();
    // A Qt program's hold, which every build of the facility sees.
    test::OtherProgram holder(
        {QStringLiteral(PORT_HOLDER), QStringLiteral("qt"), QString::fromStdString(rack.port(2))});
    QCOMPARE(holder.first_line(), QStringLiteral("held"));
    const std::string file = rack.file_with("show.json", show_settings());

    const Outcome outcome = rack.run(
        {"verify", file, "--port", rack.port(0), "--port", rack.port(1), "--port", rack.port(2)});
    // The three boxes alone would give 0, 1 and 5; the highest of these is the program's status.
    QCOMPARE(outcome.status, 5);
    // With more than one box the difference lines carry the port as well; the box that matches and
    // the busy one print nothing here.
    QCOMPARE(qlines(outcome.out),
             QStringList{QString::fromStdString(rack.port(1) + ": Scroll debounce: box has 5 ms; "
                                                + file + " says 125 ms")});
    QStringList lines = qlines(outcome.err);
    QCOMPARE(lines.takeLast(), QStringLiteral("3 boxes: 1 identical, 1 different, 1 busy"));
    lines.sort();
    const QString busy = QString::fromStdString(rack.port(2));
    QStringList expected{
        QString::fromStdString(rack.port(0) + ": The TORVIK 2 holds what " + file + " says."),
        QString::fromStdString(rack.port(1) + ": 1 difference from " + file + ".")};
    // Each line of the busy text gets the port in front, not just the first one, so that lines of
    // different boxes stay readable when they are mixed.
    for (const QString& line : qlines(busy_text(rack.port(2))))
        expected << busy + ": " + line;
    expected.sort();
    QCOMPARE(lines, expected);
}

void TorvikctlTest::the_worst_box_decides_wherever_it_stands_data()
{
    // Each box: "same" holds the file, "different" not, "silent" answers nothing, "busy" is
    // held by another program.
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<bool>("all"); // --all rather than a --port for each
    QTest::addColumn<int>("status");
    // Taken alone, "same" gives 0, "different" 1, "silent" 4 when named with --port, and "busy" 5.
    // The rows move the worst box around, so a program that kept the first or the last status
    // would fail one of them.
    QTest::newRow("different, then same") << QStringList{"different", "same"} << false << 1;
    QTest::newRow("same, then different") << QStringList{"same", "different"} << false << 1;
    QTest::newRow("busy first") << QStringList{"busy", "same", "different"} << false << 5;
    QTest::newRow("busy in the middle") << QStringList{"same", "busy", "silent"} << false << 5;
    // Under --all the silent port is only skipped, so 5 must come from the busy box, whichever
    // side of it the silent one is on.
    QTest::newRow("--all: silent, then busy") << QStringList{"silent", "busy"} << true << 5;
    QTest::newRow("--all: busy, then silent") << QStringList{"busy", "silent"} << true << 5;
}

void TorvikctlTest::the_worst_box_decides_wherever_it_stands()
{
    QFETCH(QStringList, boxes);
    QFETCH(bool, all);
    QFETCH(int, status);
    Rack rack;
    // The helpers must keep their ports until the run is over, so they live in the test's scope
    // and not in the loop's.
    std::vector<std::unique_ptr<test::OtherProgram>> holders;
    BoxSettings other = show_settings();
    other.press_debounce_ms = 7;
    std::vector<std::string> args{"verify", rack.file_with("show.json", show_settings())};
    for (std::size_t i = 0; i < static_cast<std::size_t>(boxes.size()); ++i) {
        const QString& kind = boxes[static_cast<qsizetype>(i)];
        sim::Options options;
        options.silent = kind == "silent";
        // The settings are stored for silent and busy boxes too, where they make no difference to
        // the result.
        rack.add_box(options).set_settings(stored(kind == "different" ? other : show_settings()));
        if (kind == "busy") {
            holders.push_back(std::make_unique<test::OtherProgram>(QStringList{
                QStringLiteral(PORT_HOLDER), "qt", QString::fromStdString(rack.port(i))}));
            // Waits until the port is really held, for the same reason as in
            // port_held_by_another_program_is_busy.
            QCOMPARE(holders.back()->first_line(), QStringLiteral("held"));
        }
        if (!all)
            args.insert(args.end(), {"--port", rack.port(i)});
    }
    if (all)
        args.emplace_back("--all");

    const Outcome outcome = rack.run(args);
    QVERIFY2(outcome.status == status, outcome.err.c_str());
}

void TorvikctlTest::one_box_under_two_names_is_one_box_data()
{
    // How the box's port is named twice: "PORT" is its device, "LINK" a symbolic link to it.
    QTest::addColumn<std::vector<std::string>>("names");
    using Names = std::vector<std::string>;
    QTest::newRow("the same name") << Names{"PORT", "PORT"};
    QTest::newRow("a symbolic link, then the device") << Names{"LINK", "PORT"};
    QTest::newRow("the device, then a link in a by-id folder") << Names{"PORT", "BY-ID"};
    // Only the letters PORT are replaced, so "/PORT" becomes the device's path with a second slash
    // in front, as in "//dev/pts/3".
    QTest::newRow("a doubled slash") << Names{"PORT", "/PORT"};
}

void TorvikctlTest::one_box_under_two_names_is_one_box()
{
    QFETCH(std::vector<std::string>, names);
    Rack rack;
    // The serial number is listed under the device's own name only, which lets the test see
    // whether it is still found when the box is named by a link.
    rack.add_box({}, BOX_PORT, {"0001", 0x2E8A, 0x000A})
        .set_settings(stored(odd_stored_settings()));
    rack.add_box().set_settings(stored(odd_stored_settings()));
    const std::string link = rack.path("ttyACM-link");
    // The folder must exist before a link can be made in it. The link's name has the shape the
    // system uses under by-id, but it lies in the temporary directory.
    QDir().mkpath(QString::fromStdString(rack.path("by-id")));
    const std::string by_id = rack.path("by-id/usb-Torvik_USBTORVIK2_0001-if00");
    std::filesystem::create_symlink(rack.port(0), link);
    std::filesystem::create_symlink(rack.port(0), by_id);
    const std::string file = rack.file_with("show.json", show_settings());
    // After the loop the two names of box 0 are args[3] and args[5]; the checks below use these
    // places.
    std::vector<std::string> args{"write", file};
    // Each name is a copy, changed here, so the fetched row keeps its placeholders.
    for (std::string name : names) {
        for (const auto& [placeholder, value] :
             {std::pair{"PORT", rack.port(0)}, {"LINK", link}, {"BY-ID", by_id}})
            if (const std::size_t at = name.find(placeholder); at != std::string::npos)
                name.replace(at, std::string_view(placeholder).size(), value);
        args.insert(args.end(), {"--port", name});
    }
    // A second, different box, so that the output has the form for several boxes and its summary
    // shows how many were counted.
    args.insert(args.end(), {"--port", rack.port(1)});

    const Outcome outcome = rack.run(args);
    // Two boxes, each written once, the first shown by the first name given; no box is found
    // busy because it was opened under another name already.
    QStringList lines = qlines(outcome.err);
    // Three ports were named and two boxes are counted.
    QCOMPARE(lines.takeLast(), QStringLiteral("2 boxes: 2 written"));
    lines.sort();
    // The serial number that the system lists under the device's own name goes with any name.
    QStringList expected{QString::fromStdString(args[3] + " (S/N 0001): Settings applied."),
                         QString::fromStdString(rack.port(1) + ": Settings applied.")};
    expected.sort();
    QCOMPARE(lines, expected);
    QCOMPARE(outcome.status, 0);
    for (std::size_t box = 0; box < 2; ++box) {
        int writes = 0;
        // A write sends CMD_SET_MODE once, so counting it counts the writes. The final settings
        // could not show a second write, since it would store the same values again.
        for (const sim::Request& request : rack.box(box).requests())
            writes += request.code() == protocol::CMD_SET_MODE ? 1 : 0;
        QCOMPARE(writes, 1);
        QCOMPARE(held_by(rack.box(box)), show_settings());
    }

    // A command that serves one box takes both names too, before the command and after it.
    const Outcome read = rack.run({"--port", args[3], "read", "--port", args[5]});
    QVERIFY2(read.status == 0, read.err.c_str());
    QCOMPARE(settings::parse_settings(read.out), show_settings());
    // Uses the second name alone, so each row checks another way of finding the serial number: by
    // the device, by the by-id link or by the doubled slash.
    const QJsonObject verified =
        json_object(rack.run({"verify", file, "--port", args[5], "--json"}).out);
    QCOMPARE(verified["boxes"][0]["serial_number"].toString(), QStringLiteral("0001"));
}

void TorvikctlTest::companion_mode_needs_permission_data()
{
    QTest::addColumn<int>("box_mode");
    QTest::addColumn<bool>("allowed");
    QTest::addColumn<int>("status");
    // Codes 1 and 3 are the mode the box is in; the file always asks for 3, Companion Mode.
    // Permission is needed for the change into that mode, not for writing to a box that is in it.
    QTest::newRow("into Companion Mode, not allowed") << 1 << false << 2;
    QTest::newRow("into Companion Mode, allowed") << 1 << true << 0;
    QTest::newRow("already in Companion Mode") << 3 << false << 0;
}

void TorvikctlTest::companion_mode_needs_permission()
{
    QFETCH(int, box_mode);
    QFETCH(bool, allowed);
    QFETCH(int, status);
    Rack rack;
    BoxSettings on_box = show_settings();
    on_box.mode_code = static_cast<std::uint8_t>(box_mode);
    // The same as in the file, so a box that is refused differs from the file in its mode, and the
    // last row writes settings the box already holds.
    on_box.rapid_mode = true;
    rack.add_box().set_settings(stored(on_box));
    BoxSettings companion = show_settings();
    companion.mode_code = protocol::COMPANION_MODE_CODE;
    companion.rapid_mode = true;
    const std::string file = rack.file_with("companion.json", companion);

    std::vector<std::string> args{"write", file};
    if (allowed)
        args.emplace_back("--allow-companion");
    const Outcome outcome = rack.run(args);
    QCOMPARE(outcome.status, status);
    if (status == 0) {
        QCOMPARE(outcome.err, std::string("Settings applied.\n"));
        QCOMPARE(held_by(rack.box(0)), companion);
        return;
    }
    QCOMPARE(outcome.err, file
                              + " switches the TORVIK 2 into Companion Mode, which turns its MIDI "
                                "output off until it is switched back to a MIDI mode.\n"
                                "Nothing was written; add --allow-companion to do it.\n");
    // The box's mode has to be known before the command can decide, so reads are expected; nothing
    // else may have been sent.
    QVERIFY(!sent_anything_but_reads(rack.box(0)));
    QCOMPARE(held_by(rack.box(0)), on_box);
}

void TorvikctlTest::refusals_are_reported_and_the_box_judged_data()
{
    QTest::addColumn<std::vector<std::uint8_t>>("refused_codes");
    QTest::addColumn<std::vector<int>>("refused_buttons");
    QTest::addColumn<bool>("box_already_holds_the_file");
    QTest::addColumn<int>("status");
    QTest::addColumn<std::string>("warning");
    QTest::addColumn<int>("differences");

    using Codes = std::vector<std::uint8_t>;
    using Buttons = std::vector<int>;
    // A box that holds the file after all gets the warning; one that does not, one verdict: the
    // parts that differ, then what it refused (`warning`), then what to do.
    QTest::newRow("mode and debounce refused")
        << Codes{protocol::CMD_SET_MODE, protocol::CMD_SET_DEBOUNCE} << Buttons{} << false << 1
        << std::string(" It refused MIDI Mode, Debounce.") << 3;
    QTest::newRow("two messages refused")
        << Codes{protocol::CMD_SET_COMMAND} << Buttons{1, 4} << false << 1
        << std::string(" It refused STOP, LOAD.") << 2;
    QTest::newRow("a setting and a message refused")
        << Codes{protocol::CMD_SET_RAPID, protocol::CMD_SET_COMMAND} << Buttons{0} << false << 1
        << std::string(" It refused Rapid Mode, GO.") << 2;
    QTest::newRow("refused, but the box held it already")
        << Codes{protocol::CMD_SET_MODE} << Buttons{} << true << 0
        << std::string("Settings applied, but the TORVIK 2 refused: MIDI Mode.\n") << 0;
}

void TorvikctlTest::refusals_are_reported_and_the_box_judged()
{
    QFETCH(std::vector<std::uint8_t>, refused_codes);
    QFETCH(std::vector<int>, refused_buttons);
    QFETCH(bool, box_already_holds_the_file);
    QFETCH(int, status);
    QFETCH(std::string, warning);
    QFETCH(int, differences);
    BoxSettings wanted = show_settings();
    // Rapid Mode is on in the file and off on the box, so that refusing CMD_SET_RAPID leaves a
    // difference behind.
    wanted.rapid_mode = true;
    // Unless it holds the file already, the box differs from it in every setting.
    BoxSettings on_box = odd_stored_settings();
    on_box.rapid_mode = false;
    Rack rack;
    rack.add_box().set_settings(stored(box_already_holds_the_file ? wanted : on_box));
    // Set after the box has its settings; set_settings() puts them there directly, so only
    // requests sent by torvikctl meet the refusals.
    rack.box(0).set_fault_hook(refusing(refused_codes, refused_buttons));
    const std::string file = rack.file_with("show.json", wanted);

    const Outcome outcome = rack.run({"write", file});
    QCOMPARE(outcome.status, status);
    QCOMPARE(outcome.out, std::string());
    if (status == 0) {
        QCOMPARE(outcome.err, warning);
        return;
    }
    const std::vector<std::string> lines = lines_of(outcome.err);
    QCOMPARE(lines.size(), std::size_t{2});
    const std::string verdict = "Written, but the TORVIK 2 does not hold what " + file + " says: ";
    // The parts between the verdict and the warning hold the messages in words and are only
    // counted, below, not compared.
    QVERIFY2(lines[0].starts_with(verdict) && lines[0].ends_with(warning), lines[0].c_str());
    // Each part that differs, with both sides: "GO (box sends ...; file says ...)".
    std::size_t parts = 0;
    // Each differing part has this phrase once, with the literal word "file" and not the path. The
    // search goes on one character after each hit, so it ends when no further one is found.
    for (std::size_t at = 0; (at = lines[0].find("; file says ", at)) != std::string::npos; ++at)
        ++parts;
    QCOMPARE(static_cast<int>(parts), differences);
    QCOMPARE(lines[1], std::string("Run the write again; if the TORVIK 2 still differs, it cannot "
                                   "store these settings."));
}

void TorvikctlTest::reset_data()
{
    QTest::addColumn<bool>("confirmed");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<int>("status");
    QTest::addColumn<std::string>("message");
    // Without --yes nothing may be sent, so the message is about the request and not about the
    // box, and the status is that of a usage error.
    QTest::newRow("without --yes")
        << false << false << 2
        << std::string("torvikctl reset: this erases every setting of the TORVIK 2 and restores "
                       "its factory settings.\nNothing was sent; add --yes to do it.\n");
    QTest::newRow("with --yes") << true << false << 0
                                << std::string("Factory settings restored on PORT.\n");
    QTest::newRow("refused") << true << true << 6
                             << std::string("Reset failed: the TORVIK 2 refused the factory "
                                            "reset; its settings are as they were.\nRun the "
                                            "reset again.\n");
}

void TorvikctlTest::reset()
{
    QFETCH(bool, confirmed);
    QFETCH(bool, refused);
    QFETCH(int, status);
    QFETCH(std::string, message);
    Rack rack;
    rack.add_box().set_settings(stored(show_settings()));
    if (refused)
        rack.box(0).set_fault_hook(refusing({protocol::CMD_FACTORY_RESET}));

    // The unconfirmed run names its port, the confirmed one lets torvikctl find the box: naming a
    // port must not count as a confirmation.
    const Outcome outcome =
        rack.run(confirmed ? std::vector<std::string>{"reset", "--yes"}
                           : std::vector<std::string>{"reset", "--port", rack.port(0)});
    if (const std::size_t at = message.find("PORT"); at != std::string::npos)
        message.replace(at, 4, rack.port(0));
    QCOMPARE(outcome.status, status);
    QCOMPARE(outcome.err, message);
    QCOMPARE(outcome.out, std::string());
    if (!confirmed)
        QVERIFY(rack.box(0).requests().empty());
    // The box holds the factory settings exactly when the command reports success. This works
    // because show_settings() is not what the factory settings are; if they ever became equal, the
    // failing rows would fail here.
    QVERIFY((rack.box(0).settings() == sim::DeviceSettings::factory()) == (status == 0));
}

void TorvikctlTest::reset_without_reply_data()
{
    QTest::addColumn<bool>("lost"); // the request never reaches the processor
    QTest::addColumn<int>("status");
    QTest::addColumn<std::string>("message"); // PORT: the box's port
    QTest::newRow("lost: not confirmed")
        << true << 6
        << std::string("Reset not confirmed:\nThe TORVIK 2 did not answer the factory reset, and "
                       "it still holds the settings it held before.\nRun the reset again; if it "
                       "is not confirmed again, unplug the TORVIK 2, plug it back in and try once "
                       "more.\n");
    QTest::newRow("done without a reply")
        << false << 0 << std::string("Factory settings restored on PORT.\n");
}

void TorvikctlTest::reset_without_reply()
{
    QFETCH(bool, lost);
    QFETCH(int, status);
    QFETCH(std::string, message);
    Rack rack;
    sim::Options options;
    // In both rows the box stays silent after the reset request. In one the reset was never
    // carried out, in the other it was, so the missing reply alone does not decide what torvikctl
    // has to say.
    options.reset_lost = lost;
    options.no_reset_reply = !lost;
    rack.add_box(options).set_settings(stored(show_settings()));

    const Outcome outcome = rack.run({"reset", "--yes"});
    QCOMPARE(outcome.status, status);
    if (const std::size_t port = message.find("PORT"); port != std::string::npos)
        message.replace(port, 4, rack.port(0));
    QCOMPARE(outcome.err, message);
    // The opposite of `lost`: the settings on the box must agree with what the message claims
    // about them.
    QVERIFY((rack.box(0).settings() == sim::DeviceSettings::factory()) == !lost);
}

void TorvikctlTest::every_box_is_read_into_a_directory()
{
    Rack rack;
    std::vector<BoxSettings> held;
    // Named by serial number; by one that would climb out of the directory; by device name; and
    // two that share a serial number.
    for (const std::string serial :
         {"E6614C311B7A2D30", "../.hidden\x1B[2J", "", "CLONE", "CLONE"}) {
        // The seeds run from 40 to 44, as the size is taken before the new entry is added. `held`
        // keeps the settings in the order of the boxes, so held[i] belongs to box i.
        held.push_back(random_settings(static_cast<std::uint32_t>(held.size()) + 40));
        rack.add_box({}, BOX_PORT, {serial, 0x2E8A, 0x000A}).set_settings(stored(held.back()));
    }
    sim::Options silent;
    silent.silent = true;
    rack.add_box(silent, OTHER_BOX_PORT, {"E6614C311B7A2D30-MIDI", 0x2E8A, 0x000A});
    const std::string directory = rack.path("boxes");
    QVERIFY(QDir().mkdir(QString::fromStdString(directory)));
    // The part after the last slash: "7" for "/dev/pts/7". A box without a serial number is saved
    // under this name.
    const std::string device_name = rack.port(2).substr(rack.port(2).rfind('/') + 1);
    // In the second name the leading dot, the slash and ESC each become "_": "../.hidden" turns
    // into "_._.hidden", which is neither hidden nor in another directory. The second box called
    // CLONE gets "-2" so that it does not overwrite the first one's file.
    const std::vector<std::string> names = {"E6614C311B7A2D30", "_._.hidden_[2J", device_name,
                                            "CLONE", "CLONE-2"};
    // Each box's lines start with its port and the serial number it has, shown escaped.
    const std::vector<std::string> labels = {" (S/N E6614C311B7A2D30)",
                                             " (S/N ../.hidden\\u001B[2J)", "", " (S/N CLONE)",
                                             " (S/N CLONE)"};

    // Here --all stands in front of the command; in the run with a missing directory below it
    // stands after it.
    const Outcome outcome = rack.run({"--all", "read", "-o", directory});
    QCOMPARE(outcome.status, 0);
    QCOMPARE(outcome.out, std::string());
    QStringList lines = qlines(outcome.err);
    QCOMPARE(lines.takeLast(), QStringLiteral("6 boxes: 5 saved, 1 skipped (no answer)"));
    QStringList expected{QString::fromStdString(
        rack.port(5)
        + " (S/N E6614C311B7A2D30-MIDI): Skipped: no answer on this port (a TORVIK "
          "2's other USB port).")};
    QStringList files;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string file = directory + "/" + names[i] + ".json";
        expected << QString::fromStdString(rack.port(i) + labels[i] + ": Saved as " + file + ".");
        files << QString::fromStdString(names[i] + ".json");
        // Each file must hold its own box's settings. As the boxes' settings come from different
        // seeds, two files that were swapped would be noticed.
        QCOMPARE(settings::read_settings_file(file), held[i]);
    }
    lines.sort();
    expected.sort();
    QCOMPARE(lines, expected);
    files.sort();
    // Lists hidden files as well, so a file saved under a name that starts with a dot could not go
    // unseen. The comparison below also shows that the silent port left no file.
    QStringList saved =
        QDir(QString::fromStdString(directory)).entryList(QDir::Files | QDir::Hidden);
    saved.sort();
    QCOMPARE(saved, files);

    // For scripts: every box in the order of the ports, its serial number as the system gives it
    // (null when it gives none) and the file it was saved in.
    const QJsonObject document =
        json_object(rack.run({"--all", "read", "-o", directory, "--json"}).out);
    // This second run saves into the same directory and must report the same names, CLONE-2
    // included: files from an earlier run are written again, and only names used twice within one
    // run get a number.
    const QJsonArray boxes = document["boxes"].toArray();
    QCOMPARE(boxes.size(), 6);
    // The serial numbers are the system's own, with the slash and ESC in them; neither the
    // file-name form nor the escaped form shown on a terminal belongs here.
    const std::vector<QJsonValue> serials = {
        "E6614C311B7A2D30",     "../.hidden\x1B[2J", QJsonValue::Null, "CLONE", "CLONE",
        "E6614C311B7A2D30-MIDI"};
    for (qsizetype i = 0; i < boxes.size(); ++i) {
        const auto index = static_cast<std::size_t>(i);
        QCOMPARE(boxes[i]["port"].toString(), QString::fromStdString(rack.port(index)));
        QCOMPARE(boxes[i]["serial_number"], serials[index]);
        // The first five boxes are the ones with a file name; the sixth is the silent port and has
        // no "saved_as" to check.
        QCOMPARE(boxes[i]["status"].toString(), index < names.size() ? "read" : "skipped");
        if (index < names.size())
            QCOMPARE(boxes[i]["saved_as"].toString(),
                     QString::fromStdString(directory + "/" + names[index] + ".json"));
    }
    QCOMPARE(document["message"].toString(),
             QStringLiteral("6 boxes: 5 saved, 1 skipped (no answer)"));

    // A directory that is not there: nothing is read.
    const Outcome missing = rack.run({"read", "--all", "-o", rack.path("nowhere")});
    // Found out before any box is read, so one missing directory does not cost a read of each box.
    QCOMPARE(missing.status, 2);
    QCOMPARE(missing.err, "torvikctl read: " + rack.path("nowhere")
                              + " is not a directory; with --all, -o names the directory to "
                                "save each box in.\nNothing was read; create the directory "
                                "first.\n");
}

void TorvikctlTest::every_box_is_reset()
{
    Rack rack;
    for (int i = 0; i < 3; ++i)
        rack.add_box().set_settings(stored(show_settings()));
    sim::Options silent;
    silent.silent = true;
    rack.add_box(silent, OTHER_BOX_PORT);

    // A missing --yes must stop the whole run, not just the first box, so all four are checked,
    // the silent one too.
    const Outcome unconfirmed = rack.run({"--all", "reset"});
    QCOMPARE(unconfirmed.status, 2);
    for (std::size_t i = 0; i < 4; ++i)
        QVERIFY(rack.box(i).requests().empty());

    const Outcome outcome = rack.run({"reset", "--all", "--yes"});
    QCOMPARE(outcome.status, 0);
    QCOMPARE(qlines(outcome.err).last(), QStringLiteral("4 boxes: 3 reset, 1 skipped (no answer)"));
    for (std::size_t i = 0; i < 3; ++i)
        QVERIFY(rack.box(i).settings() == sim::DeviceSettings::factory());
}

void TorvikctlTest::sheet_from_file_or_box_data()
{
    QTest::addColumn<bool>("from_box");
    QTest::addColumn<std::string>("format"); // empty: none given
    QTest::addColumn<std::string>("output"); // empty: standard output
    QTest::addColumn<settings::SheetFormat>("expected");
    QTest::addColumn<std::string>("paper"); // empty: none given
    using enum settings::SheetFormat;
    QTest::newRow("file, default format, stdout")
        << false << std::string() << std::string() << Text << std::string();
    QTest::newRow("file, markdown, -o")
        << false << std::string("markdown") << std::string("s.out") << Markdown << std::string();
    QTest::newRow("box, html, stdout")
        << true << std::string("html") << std::string() << Html << std::string();
    QTest::newRow("box, text, -o")
        << true << std::string("text") << std::string("s.out") << Text << std::string();
    QTest::newRow("file, .html") << false << std::string() << std::string("s.html") << Html
                                 << std::string();
    QTest::newRow("file, .HTM") << false << std::string() << std::string("s.HTM") << Html
                                << std::string();
    QTest::newRow("box, .md") << true << std::string() << std::string("s.md") << Markdown
                              << std::string();
    QTest::newRow("file, .markdown")
        << false << std::string() << std::string("s.markdown") << Markdown << std::string();
    QTest::newRow("file, .txt") << false << std::string() << std::string("s.txt") << Text
                                << std::string();
    QTest::newRow("file, --format wins over .html")
        << false << std::string("text") << std::string("s.html") << Text << std::string();
    QTest::newRow("file, --format MD")
        << false << std::string("MD") << std::string() << Markdown << std::string();
    QTest::newRow("file, --format Html")
        << false << std::string("Html") << std::string("s.txt") << Html << std::string();
    QTest::newRow("box, .svg: a label with the serial number")
        << true << std::string() << std::string("s.svg") << Svg << std::string();
    QTest::newRow("file, svg, stdout")
        << false << std::string("svg") << std::string() << Svg << std::string();
    QTest::newRow("box, --paper a4")
        << true << std::string() << std::string() << Svg << std::string("a4");
    QTest::newRow("file, --paper 62MM wins over .txt")
        << false << std::string() << std::string("s.txt") << Svg << std::string("62MM");
}

void TorvikctlTest::sheet_from_file_or_box()
{
    QFETCH(bool, from_box);
    QFETCH(std::string, format);
    QFETCH(std::string, output);
    QFETCH(settings::SheetFormat, expected);
    QFETCH(std::string, paper);
    const settings::SheetFormat expected_format = expected;
    const bool to_file = !output.empty();
    Rack rack;
    // A serial number with markup in it, for the label.
    const std::string serial = "E66<&>1";
    rack.add_box({}, BOX_PORT, {serial, 0x2e8a, 0x000a})
        .set_settings(stored(odd_stored_settings()));
    const std::string file = rack.file_with("show.json", show_settings());
    output = rack.path(output);

    std::vector<std::string> args{"sheet"};
    if (from_box)
        args.insert(args.end(), {"--port", rack.port(0)});
    else
        args.push_back(file);
    if (!format.empty())
        args.push_back("--format=" + format);
    if (to_file)
        args.insert(args.end(), {"-o", output});
    if (!paper.empty())
        args.push_back("--paper=" + paper);
    // The time of the read, to the minute, is taken on either side of the run.
    const auto now = [] {
        const std::time_t time = std::time(nullptr);
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", std::localtime(&time));
        return std::string(text);
    };
    const std::string before = now();
    const Outcome outcome = rack.run(args);
    const std::string after = now();

    const settings::LabelOptions label{paper == "a4" ? settings::LabelPaper::A4
                                                     : settings::LabelPaper::Roll62mm,
                                       from_box ? serial : ""};
    const auto expected_sheet = [&](const std::string& when) {
        return from_box ? settings::render_sheet(odd_stored_settings(), expected_format,
                                                 "Read from " + rack.port(0) + " on " + when, label)
                        : settings::render_sheet(show_settings(), expected_format, "From " + file,
                                                 label);
    };
    QCOMPARE(outcome.status, 0);
    QCOMPARE(outcome.err, std::string());
    const std::string sheet = to_file ? file_text(output) : outcome.out;
    if (sheet != expected_sheet(before))
        QCOMPARE(sheet, expected_sheet(after));
    if (to_file)
        QCOMPARE(outcome.out, std::string());
    if (expected_format == settings::SheetFormat::Svg)
        QCOMPARE(sheet.find("S/N E66&lt;&amp;&gt;1") != std::string::npos, from_box);
    QCOMPARE(sent_anything_but_reads(rack.box(0)), false);
}

void TorvikctlTest::ports_lists_and_marks_the_box()
{
    Rack rack;
    rack.list_port("/dev/ttyS0", "");
    rack.add_box();
    // A description is the device's text: a terminal must not act on its control characters.
    const std::string odd_description = "Pico \"RP2040\"\tboard \x1B[2J\xC2\x9B";
    rack.list_port("/dev/ttyACM7", odd_description, {"E6\"13", 0x2e8a, 0x000a});
    // No serial number and a product number of 0: the text shows the 0 as 0000, while the JSON
    // gives null for it.
    rack.list_port("/dev/ttyUSB0", "FT232R", {"", 0x0403, 0});
    const std::string box = rack.port(0);

    const Outcome text = rack.run({"ports"});
    QCOMPARE(text.status, 0);
    // The descriptions start two columns after the longest device name. The box's path varies from
    // run to run, so the width is worked out here; "/dev/ttyUSB0" is just as long as
    // "/dev/ttyACM7".
    const std::size_t width = std::max(box.size(), std::string("/dev/ttyACM7").size());
    const auto column = [&](const std::string& device) {
        return QString::fromStdString(device + std::string(width + 2 - device.size(), ' '));
    };
    // Two things lead to the [TORVIK 2] mark: the box's description in the second line, the USB
    // numbers 2e8a:000a in the third, whose description says something else. The port with vendor
    // 0403 has neither.
    QCOMPARE(
        qlines(text.out),
        (QStringList{
            column("/dev/ttyS0") + "(no description)",
            column(box) + QString::fromStdString(BOX_PORT) + "  [TORVIK 2]",
            column("/dev/ttyACM7")
                + R"(Pico "RP2040"\u0009board \u001B[2J\u009B  [TORVIK 2]  S/N E6"13, USB 2e8a:000a)",
            column("/dev/ttyUSB0") + "FT232R  USB 0403:0000"}));

    const Outcome json = rack.run({"ports", "--json"});
    QCOMPARE(json.status, 0);
    // The raw control characters may not appear in the JSON either; row(2) below shows that they
    // still read back unchanged from their escapes.
    QVERIFY(json.out.find('\x1B') == std::string::npos);
    QVERIFY(json.out.find("\xC2\x9B") == std::string::npos);
    // The document is an array of ports, which json_object() would turn into an empty object.
    const QJsonArray listed = QJsonDocument::fromJson(QByteArray::fromStdString(json.out)).array();
    QCOMPARE(listed.size(), 4);
    // Flattens one port to strings so that a whole port is compared at once: true and false become
    // "1" and "0", and null becomes "null", which keeps it apart from an empty string such as the
    // first port's description.
    const auto row = [&](int index) {
        QStringList fields;
        const QJsonObject port = listed.at(index).toObject();
        for (const char* key :
             {"device", "description", "serial_number", "vendor_id", "product_id", "torvik"})
            fields << (port.value(key).isBool()   ? QString::number(int(port.value(key).toBool()))
                       : port.value(key).isNull() ? QStringLiteral("null")
                                                  : port.value(key).toString());
        return fields;
    };
    QCOMPARE(row(0), QStringList({"/dev/ttyS0", "", "null", "null", "null", "0"}));
    QCOMPARE(row(1), QStringList({QString::fromStdString(box), QString::fromStdString(BOX_PORT),
                                  "null", "null", "null", "1"}));
    QCOMPARE(row(2), QStringList({"/dev/ttyACM7", QString::fromStdString(odd_description), "E6\"13",
                                  "2e8a", "000a", "1"}));
    QCOMPARE(row(3), QStringList({"/dev/ttyUSB0", "FT232R", "null", "0403", "null", "0"}));
    // Listing the ports must not talk to any of them: it works from what the system says.
    QVERIFY(rack.box(0).requests().empty());
}

void TorvikctlTest::control_characters_from_a_file_are_escaped()
{
    Rack rack;
    rack.add_box();
    // In a value, in a key, and in the file's own name: ESC and CSI (U+009B) shown, not acted on.
    std::string text = settings::format_settings(show_settings());
    // Replaces the 13 characters of "version": 1, with the same and two unknown keys. The literal
    // is split after \x9B because the 2 that follows would otherwise be read as another digit of
    // the escape. The ESC in the value is written as a JSON escape, since a JSON string cannot
    // hold it raw.
    text.replace(text.find("\"version\": 1,"), 13,
                 "\"version\": 1, \"\xC2\x9B"
                 "2J\": 0, \"x\": \"\\u001B[31m\",");
    const std::string file = rack.file_with_text("show\x1B]0;\x07.json", text);
    const Outcome outcome = rack.run({"verify", file});
    QCOMPARE(outcome.status, 2);
    const std::string shown = rack.path("show\\u001B]0;\\u0007.json");
    QCOMPARE(qlines(outcome.err),
             (QStringList{QString::fromStdString(shown + R"(: top level: unknown key "\u009B2J")"),
                          QString::fromStdString(shown + R"(: top level: unknown key "x")")}));
    QVERIFY(rack.box(0).requests().empty());
}

void TorvikctlTest::options_before_the_command_and_double_dash()
{
    Rack rack;
    // The first box listed answers nothing: only a --port that was understood reaches the other.
    sim::Options silent;
    silent.silent = true;
    rack.add_box(silent);
    rack.add_box().set_settings(stored(show_settings()));
    const std::string file = rack.file_with("show.json", show_settings());

    // The port is named before the command, and "--" after the command ends its options, so what
    // follows can only be the file.
    const Outcome verified = rack.run({"--port", rack.port(1), "verify", "--", file});
    QCOMPARE(verified.err, "The TORVIK 2 holds what " + file + " says.\n");
    QCOMPARE(verified.status, 0);
    // A "--" ahead of the command ends the program's options but not the command line: "read" is
    // still taken as the command.
    const Outcome read = rack.run({"-p", rack.port(1), "--", "read"});
    QCOMPARE(read.status, 0);
    QCOMPARE(settings::parse_settings(read.out), show_settings());
    QVERIFY(rack.box(0).requests().empty());

    // With nothing after it, "--" is the same as an empty command line.
    const Outcome dash_alone = rack.run({"--"});
    QCOMPARE(dash_alone.status, 2);
    QVERIFY(dash_alone.err.starts_with("torvikctl: missing command\n"));
}

void TorvikctlTest::usage_errors_data()
{
    QTest::addColumn<std::vector<std::string>>("args");
    QTest::addColumn<QStringList>("message");
    using Args = std::vector<std::string>;
    const QString program_usage =
        QStringLiteral("Usage: torvikctl [OPTION]... COMMAND [OPTION]... [ARGUMENT]...");
    const QString program_hint = QStringLiteral("Try 'torvikctl --help' for more information.");
    const QString write_usage = QStringLiteral(
        "Usage: torvikctl write FILE [--port DEV]... [--all] [--allow-companion] [--json]");
    const QString write_hint = QStringLiteral("Try 'torvikctl help write' for more information.");
    const auto write_error = [&](const char* why) {
        return QStringList{QStringLiteral("torvikctl write: ") + QLatin1String(why), write_usage,
                           write_hint};
    };

    QTest::newRow("nothing") << Args{}
                             << QStringList{"torvikctl: missing command", program_usage,
                                            program_hint};
    QTest::newRow("unknown command")
        << Args{"wirte", "show.json"}
        << QStringList{"torvikctl: unknown command 'wirte'", program_usage, program_hint};
    QTest::newRow("unknown program option")
        << Args{"--verbose"}
        << QStringList{"torvikctl: unrecognized option '--verbose'", program_usage, program_hint};
    QTest::newRow("no file") << Args{"write", "--all"} << write_error("missing FILE");
    QTest::newRow("two files") << Args{"write", "a.json", "b.json"}
                               << write_error("unexpected argument 'b.json'");
    QTest::newRow("unknown option")
        << Args{"write", "a.json", "--force"} << write_error("unrecognized option '--force'");
    QTest::newRow("unknown short option")
        << Args{"write", "-x", "a.json"} << write_error("invalid option -- 'x'");
    QTest::newRow("a file name that starts with '-', without '--'")
        << Args{"write", "-show.json"} << write_error("invalid option -- 's'");
    QTest::newRow("ambiguous prefix")
        << Args{"write", "a.json", "--al"}
        << write_error("option '--al' is ambiguous; possibilities: '--all' '--allow-companion'");
    QTest::newRow("--port without its device")
        << Args{"write", "a.json", "--port"} << write_error("option '--port' requires an argument");
    QTest::newRow("value for a flag") << Args{"write", "a.json", "--all=yes"}
                                      << write_error("option '--all' doesn't allow an argument");
    QTest::newRow("--all and --port") << Args{"write", "a.json", "--all", "--port", "/dev/ttyACM0"}
                                      << write_error("give either --port or --all, not both");
    QTest::newRow("read: two ports")
        << Args{"read", "-p", "/dev/ttyACM0", "-p/dev/ttyACM2"}
        << QStringList{"torvikctl read: --port is given once here: this command serves one box",
                       "Usage: torvikctl read [--port DEV] [-o FILE] [--json]",
                       "   or: torvikctl read --all -o DIR [--json]",
                       "Try 'torvikctl help read' for more information."};
    QTest::newRow("sheet: neither file nor port")
        << Args{"sheet", "--format", "html"}
        << QStringList{
               "torvikctl sheet: missing FILE or --port DEV",
               "Usage: torvikctl sheet (FILE | --port DEV) [--format text|markdown|html|svg] "
               "[--paper 62mm|a4] [-o OUT]",
               "Try 'torvikctl help sheet' for more information."};
    QTest::newRow("sheet: unknown format")
        << Args{"sheet", "a.json", "--format", "pdf"}
        << QStringList{
               "torvikctl sheet: --format is text, markdown, html or svg, not 'pdf'",
               "Usage: torvikctl sheet (FILE | --port DEV) [--format text|markdown|html|svg] "
               "[--paper 62mm|a4] [-o OUT]",
               "Try 'torvikctl help sheet' for more information."};
    QTest::newRow("diff: one file")
        << Args{"diff", "a.json"}
        << QStringList{"torvikctl diff: missing FILE_B",
                       "Usage: torvikctl diff FILE_A FILE_B [--json]",
                       "Try 'torvikctl help diff' for more information."};
    QTest::newRow("help for no such command")
        << Args{"help", "flash"}
        << QStringList{"torvikctl: unknown command 'flash'", program_usage, program_hint};
}

void TorvikctlTest::usage_errors()
{
    QFETCH(std::vector<std::string>, args);
    QFETCH(QStringList, message);
    Rack rack;
    rack.add_box();
    const Outcome outcome = rack.run(args);
    QCOMPARE(outcome.status, 2);
    QCOMPARE(qlines(outcome.err), message);
    QCOMPARE(outcome.out, std::string());
    // A box is connected and could be found, so this shows that the command line is judged before
    // any port is used.
    QVERIFY(rack.box(0).requests().empty());
}

void TorvikctlTest::option_forms_data()
{
    QTest::addColumn<std::vector<std::string>>("args"); // "PORT" is filled in
    using Args = std::vector<std::string>;
    QTest::newRow("--port DEV") << Args{"verify", "--port", "PORT", "--", "-show.json"};
    QTest::newRow("--port=DEV") << Args{"verify", "--port=PORT", "--", "-show.json"};
    QTest::newRow("-p DEV") << Args{"verify", "-p", "PORT", "--", "-show.json"};
    QTest::newRow("-pDEV") << Args{"verify", "-pPORT", "--", "-show.json"};
    // "--po" is enough because no other option of verify starts that way.
    QTest::newRow("--po DEV, a prefix") << Args{"verify", "--po", "PORT", "--", "-show.json"};
}

void TorvikctlTest::option_forms()
{
    QFETCH(std::vector<std::string>, args);
    Rack rack;
    // The first box listed answers nothing: only a --port that was understood reaches the other.
    sim::Options silent;
    silent.silent = true;
    rack.add_box(silent);
    rack.add_box().set_settings(stored(show_settings()));
    rack.file_with("-show.json", show_settings());
    // Replaces PORT inside an argument too, which "--port=PORT" and "-pPORT" need. The option's
    // own name is in small letters and does not match.
    for (std::string& arg : args)
        if (const std::size_t at = arg.find("PORT"); at != std::string::npos)
            arg.replace(at, 4, rack.port(1));

    // "-show.json" is a file in the current directory.
    const QString previous = QDir::currentPath();
    // The working directory belongs to the whole process, and torvikctl runs inside it here, so
    // the relative name is looked up in the rack's directory.
    QDir::setCurrent(QString::fromStdString(rack.path(".")));
    const Outcome outcome = rack.run(args);
    // Set back before the checks: a failing QCOMPARE returns at once and would leave the later
    // tests in a directory that is removed with the rack.
    QDir::setCurrent(previous);
    QCOMPARE(outcome.err, std::string("The TORVIK 2 holds what -show.json says.\n"));
    QCOMPARE(outcome.status, 0);
    QVERIFY(rack.box(0).requests().empty());
}

void TorvikctlTest::help_for_each_command()
{
    Rack rack;
    const Outcome program = rack.run({"--help"});
    QCOMPARE(program.status, 0);
    QCOMPARE(rack.run({"help"}).out, program.out);
    for (const char* command : {"ports", "read", "write", "verify", "diff", "reset", "sheet"}) {
        const Outcome help = rack.run({"help", command});
        QCOMPARE(help.status, 0);
        QCOMPARE(help.err, std::string());
        QVERIFY(help.out.starts_with(std::string("Usage: torvikctl ") + command));
        // "COMMAND --help" is "help COMMAND", and the program's help lists the command.
        QCOMPARE(rack.run({command, "--help"}).out, help.out);
        // Looks for the command at the start of an indented line and with a space after it, so
        // that a mention of the word elsewhere in the help does not count.
        QVERIFY(program.out.find(std::string("\n  ") + command + " ") != std::string::npos);
    }
}

void TorvikctlTest::program_as_a_process_data()
{
    // Only the starts of the outputs are given; the in-process tests compare the full texts. An
    // empty start means that the stream must be empty.
    QTest::addColumn<QStringList>("args"); // "PORT" is filled in
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out_start");
    QTest::addColumn<QString>("err_start");
    QTest::newRow("--help") << QStringList{"--help"} << 0
                            << "Usage: torvikctl [OPTION]... COMMAND [OPTION]... [ARGUMENT]...\n"
                            << "";
    QTest::newRow("--version") << QStringList{"--version"} << 0
                               << QStringLiteral("torvikctl " TORVIK_VERSION "\n") << "";
    QTest::newRow("write --help") << QStringList{"write", "--help"} << 0
                                  << "Usage: torvikctl write FILE"
                                  << "";
    QTest::newRow("usage error") << QStringList{"write"} << 2 << ""
                                 << "torvikctl write: missing FILE\nUsage: torvikctl write FILE";
    QTest::newRow("read a box") << QStringList{"read", "--port", "PORT"} << 0
                                << "{\n  \"format\": \"torvik2-settings\""
                                << "";
    QTest::newRow("read a box, --json")
        << QStringList{"read", "--port", "PORT", "--json"} << 0
        << "{\"command\": \"read\", \"exit_status\": 0, \"message\": \"\", \"boxes\": [\n"
        << "";
    // An error in the command line gives no document, even with --json: a script has to look at
    // the exit status first.
    QTest::newRow("usage error, --json: nothing on standard output")
        << QStringList{"write", "--json"} << 2 << ""
        << "torvikctl write: missing FILE\nUsage: torvikctl write FILE";
    QTest::newRow("--port before the command")
        << QStringList{"--port", "PORT", "read"} << 0 << "{\n  \"format\": \"torvik2-settings\""
        << "";
    QTest::newRow("-- alone") << QStringList{"--"} << 2 << ""
                              << "torvikctl: missing command\n";
}

void TorvikctlTest::program_as_a_process()
{
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, out_start);
    QFETCH(QString, err_start);
    // A simulator without a rack: the real program asks the system for its ports and does not see
    // a rack's list, so each row that needs the box names its terminal with --port.
    sim::Simulator box;
    box.set_settings(stored(odd_stored_settings()));
    // The match is case-sensitive, so "--port" stays as it is and only the placeholder is filled
    // in.
    args.replaceInStrings(QStringLiteral("PORT"), QString::fromStdString(box.slave_path()));

    QProcess program;
    program.start(QStringLiteral(TORVIKCTL), args);
    QVERIFY(program.waitForFinished(10000));
    const QString out = QString::fromUtf8(program.readAllStandardOutput());
    const QString err = QString::fromUtf8(program.readAllStandardError());
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), status);
    // The in-process runs have their JSON checked by Rack::run; a real process needs the check
    // made here. It is given the arguments and the status to tell whether a document is due.
    const std::string problems =
        test::OutputSchema::errors_if_json(args, out.toStdString(), status);
    QVERIFY2(problems.empty(), problems.c_str());
    // An empty start: nothing at all on that stream.
    QVERIFY2(out_start.isEmpty() ? out.isEmpty() : out.startsWith(out_start), qPrintable(out));
    QVERIFY2(err_start.isEmpty() ? err.isEmpty() : err.startsWith(err_start), qPrintable(err));
    // Without --json, what read prints is a settings file and must parse back to what the box
    // holds.
    if (args.contains(QStringLiteral("read")) && !args.contains(QStringLiteral("--json")))
        QCOMPARE(settings::parse_settings(out.toStdString()), odd_stored_settings());
}

void TorvikctlTest::output_that_cannot_be_written_fails_data()
{
    QTest::addColumn<QStringList>("args"); // "PORT" and "FILE" are filled in
    QTest::newRow("read a box") << QStringList{"read", "--port", "PORT"};
    QTest::newRow("sheet of a file") << QStringList{"sheet", "FILE"};
    QTest::newRow("diff") << QStringList{"diff", "FILE", "OTHER"};
    QTest::newRow("--help") << QStringList{"--help"};
}

void TorvikctlTest::output_that_cannot_be_written_fails()
{
    QFETCH(QStringList, args);
    // Writes to /dev/full fail with "No space left on device", which stands for a full disk. Not
    // every system has it.
    if (!QFileInfo::exists(QStringLiteral("/dev/full")))
        QSKIP("no /dev/full on this system");
    Rack rack;
    rack.add_box().set_settings(stored(show_settings()));
    BoxSettings other = show_settings();
    // The two files must differ: diff prints nothing to standard output for equal files, and then
    // no write could fail.
    other.press_debounce_ms = 7;
    args.replaceInStrings(QStringLiteral("PORT"), QString::fromStdString(rack.port(0)));
    args.replaceInStrings(QStringLiteral("FILE"),
                          QString::fromStdString(rack.file_with("show.json", show_settings())));
    args.replaceInStrings(QStringLiteral("OTHER"),
                          QString::fromStdString(rack.file_with("other.json", other)));

    QProcess program;
    program.setStandardOutputFile(QStringLiteral("/dev/full"));
    program.start(QStringLiteral(TORVIKCTL), args);
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    // A failed output takes the place of the command's own status: diff would give 1 here and the
    // others 0.
    QCOMPARE(program.exitCode(), 6);
    QCOMPARE(QString::fromUtf8(program.readAllStandardError()),
             QStringLiteral("torvikctl: cannot write to standard output: No space left on "
                            "device\n"));
}

namespace {

// Polls `condition` until it holds; false after a deadline generous for a loaded machine.
bool wait_until(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        // The condition is tried before the clock is looked at, so it is tested at least once, and
        // one that already holds returns without waiting.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// torvikctl writing `file` to `box` as a process, with each reply of the box slowed so that
// signals can land inside the write.
class SlowWrite {
public:
    // `faults`: the box's other faults, its replies slow on top.
    SlowWrite(sim::Simulator& box, const std::string& file, const QStringList& more_args = {},
              sim::Options faults = {})
        : box_(box)
    {
        faults.reply_delay = std::chrono::milliseconds(200);
        box_.set_options(faults);
        program_.start(QStringLiteral(TORVIKCTL),
                       QStringList{"write", QString::fromStdString(file), "--port",
                                   QString::fromStdString(box.slave_path())}
                           + more_args);
    }

    // Sleeps until the box has received the first request of the write.
    bool wait_for_the_write()
    {
        return wait_until([this] { return sent_anything_but_reads(box_); });
    }
    // Sleeps until the box has received request `sequence` (0 for the handshake's); its reply
    // is slow to come.
    bool wait_for_request(std::uint64_t sequence)
    {
        return wait_until([&] {
            const std::vector<sim::Request> requests = box_.requests();
            return !requests.empty() && requests.back().sequence >= sequence;
        });
    }
    void send(int signal) { ::kill(static_cast<pid_t>(program_.processId()), signal); }
    // Sends `signal` and sleeps until the program has taken it: a second one sent after is
    // not merged with it.
    bool send_and_wait_until_taken(int signal)
    {
        send(signal);
        const auto pid = static_cast<pid_t>(program_.processId());
        return wait_until([&] { return !test::signal_pending(pid, signal); });
    }
    bool finished() { return program_.waitForFinished(20000); }
    QProcess& program() { return program_; }

private:
    // Only a reference: the rack must outlive this object, so tests declare the rack first.
    sim::Simulator& box_;
    QProcess program_;
};

} // namespace

void TorvikctlTest::a_stop_signal_lets_the_write_finish_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("json");
    // The status is 128 plus the signal's number, as shells report it: SIGINT is 2 and gives 130,
    // SIGTERM 15 gives 143, SIGHUP 1 gives 129.
    QTest::newRow("SIGINT") << SIGINT << 130 << false;
    QTest::newRow("SIGTERM") << SIGTERM << 143 << false;
    QTest::newRow("SIGHUP") << SIGHUP << 129 << false;
    QTest::newRow("SIGINT, --json") << SIGINT << 130 << true;
}

void TorvikctlTest::a_stop_signal_lets_the_write_finish()
{
    QFETCH(int, signal);
    QFETCH(int, status);
    QFETCH(bool, json);
    Rack rack;
    rack.add_box().set_settings(stored(odd_stored_settings()));
    const std::string file = rack.file_with("show.json", show_settings());

    SlowWrite write(rack.box(0), file, json ? QStringList{"--json"} : QStringList{});
    QVERIFY(write.wait_for_the_write());
    write.send(signal);
    QVERIFY(write.finished());

    QCOMPARE(write.program().exitStatus(), QProcess::NormalExit);
    QCOMPARE(write.program().exitCode(), status);
    // Finished and read back, then the signal is named.
    const std::string said =
        "Settings applied.\nInterrupted: the write to " + rack.port(0) + " was completed first.";
    QCOMPARE(write.program().readAllStandardError().toStdString(), said + "\n");
    QCOMPARE(held_by(rack.box(0)), show_settings());
    if (json) { // the document says so too: the box holds the file, as read back
        const std::string out = write.program().readAllStandardOutput().toStdString();
        const std::string problems = test::OutputSchema::errors(out);
        QVERIFY2(problems.empty(), problems.c_str());
        const QJsonObject document = json_object(out);
        QCOMPARE(document["exit_status"].toInt(), status);
        QCOMPARE(document["boxes"][0]["status"].toString(), QStringLiteral("verified"));
        QCOMPARE(document["boxes"][0]["message"].toString(), QString::fromStdString(said));
    }
}

// A file that the box refuses in part ("midi_mode" 200: it knows 0 to 3), and Ctrl+C during
// the write: the write finishes and is read back, and the verdict keeps the refusal; the box
// differs from the file, whatever the signal.
void TorvikctlTest::a_stop_signal_keeps_what_the_box_refused_data()
{
    QTest::addColumn<bool>("json");
    QTest::newRow("text") << false;
    QTest::newRow("--json") << true;
}

void TorvikctlTest::a_stop_signal_keeps_what_the_box_refused()
{
    QFETCH(bool, json);
    Rack rack;
    rack.add_box().set_settings(stored(show_settings()));
    BoxSettings unknown_mode = show_settings();
    unknown_mode.mode_code = 200;
    const std::string file = rack.file_with("show.json", unknown_mode);

    SlowWrite write(rack.box(0), file, json ? QStringList{"--json"} : QStringList{});
    QVERIFY(write.wait_for_the_write());
    write.send(SIGINT);
    QVERIFY(write.finished());

    QCOMPARE(write.program().exitStatus(), QProcess::NormalExit);
    QCOMPARE(write.program().exitCode(), 130);
    const std::string said =
        "Written, but the TORVIK 2 does not hold what " + file
        + " says: MIDI mode (box has MSC; file says mode 200 (no name)). It refused MIDI Mode.\n"
          "Interrupted: the write to "
        + rack.port(0)
        + " was completed first.\nRun the write again; if the TORVIK 2 still differs, it cannot "
          "store these settings.";
    QCOMPARE(write.program().readAllStandardError().toStdString(), said + "\n");
    QCOMPARE(held_by(rack.box(0)), show_settings());
    if (json) {
        const std::string out = write.program().readAllStandardOutput().toStdString();
        const std::string problems = test::OutputSchema::errors(out);
        QVERIFY2(problems.empty(), problems.c_str());
        const QJsonObject document = json_object(out);
        QCOMPARE(document["exit_status"].toInt(), 130);
        const QJsonValue box = document["boxes"][0];
        QCOMPARE(box["status"].toString(), QStringLiteral("differs"));
        QCOMPARE(box["exit_status"].toInt(), 1);
        QCOMPARE(box["message"].toString(), QString::fromStdString(said));
        QCOMPARE(box["parts"][0]["fate"].toString(), QStringLiteral("refused"));
    }
}

// Ctrl+C twice, the second while GO's request is out without its reply: GO may or may not have
// been written, what came before was, and nothing after it went out.
void TorvikctlTest::a_second_stop_signal_stops_at_once()
{
    Rack rack;
    rack.add_box().set_settings(stored(odd_stored_settings()));
    const std::string file = rack.file_with("show.json", show_settings());

    SlowWrite write(rack.box(0), file);
    QVERIFY(write.wait_for_the_write());
    QVERIFY(write.send_and_wait_until_taken(SIGINT));
    QVERIFY(write.wait_for_request(4)); // GO's, after the handshake, mode, Rapid Mode, debounce
    write.send(SIGINT);
    QVERIFY(write.finished());

    QCOMPARE(write.program().exitStatus(), QProcess::NormalExit);
    QCOMPARE(write.program().exitCode(), 130);
    std::string expected = "Stopped at once, during a write.\n"
                           + partial_write_text("MIDI Mode, Rapid Mode, Debounce", "GO",
                                                "STOP, NEXT, LAST, LOAD, PAUSE");
    expected.replace(expected.find("FILE"), 4, file);
    QCOMPARE(write.program().readAllStandardError().toStdString(), expected);
    QCOMPARE(rack.box(0).requests().back().sequence, std::uint64_t{4});
}

// A stop at once while the box is read back, after a first Ctrl+C during the write or during
// the read-back: the box was not read back, and no word calls it whole, neither when it refused
// a part nor when it confirmed every one.
void TorvikctlTest::a_stop_at_once_in_the_read_back_keeps_what_the_box_refused_data()
{
    QTest::addColumn<bool>("first_in_the_write");
    QTest::addColumn<std::uint8_t>("mode_code");
    QTest::addColumn<std::string>("said"); // FILE, PORT: the file's name and the box's port
    const std::string refused = "Stopped at once.\nThe TORVIK 2 may now hold part of FILE: Rapid "
                                "Mode, Debounce, GO, STOP, NEXT, LAST, LOAD, PAUSE written; MIDI "
                                "Mode refused. It was not read back. Run the write again.\n";
    const std::string confirmed = "Stopped at once.\nThe TORVIK 2 confirmed every setting of FILE, "
                                  "but it was not read back. Run 'torvikctl verify FILE --port "
                                  "PORT' to see what it holds.\n";
    QTest::newRow("Ctrl+C in the write, again in the read-back")
        << true << std::uint8_t{200} << refused;
    QTest::newRow("Ctrl+C twice in the read-back") << false << std::uint8_t{200} << refused;
    QTest::newRow("every setting confirmed, Ctrl+C twice in the read-back")
        << false << show_settings().mode_code << confirmed;
}

void TorvikctlTest::a_stop_at_once_in_the_read_back_keeps_what_the_box_refused()
{
    QFETCH(bool, first_in_the_write);
    QFETCH(std::uint8_t, mode_code);
    QFETCH(std::string, said);
    Rack rack;
    rack.add_box().set_settings(stored(odd_stored_settings()));
    BoxSettings settings = show_settings();
    settings.mode_code = mode_code;
    const std::string file = rack.file_with("show.json", settings);
    for (const auto& [name, value] : {std::pair{"FILE", file}, std::pair{"PORT", rack.port(0)}})
        for (std::size_t at = said.find(name); at != std::string::npos; at = said.find(name))
            said.replace(at, 4, value);

    SlowWrite write(rack.box(0), file);
    QVERIFY(write.wait_for_the_write());
    if (first_in_the_write)
        QVERIFY(write.send_and_wait_until_taken(SIGINT));
    QVERIFY(write.wait_for_request(10)); // the read-back, after the nine requests of the write
    if (!first_in_the_write)
        QVERIFY(write.send_and_wait_until_taken(SIGINT));
    write.send(SIGINT);
    QVERIFY(write.finished());

    QCOMPARE(write.program().exitStatus(), QProcess::NormalExit);
    QCOMPARE(write.program().exitCode(), 130);
    QCOMPARE(write.program().readAllStandardError().toStdString(), said);
}

void TorvikctlTest::a_stop_signal_starts_no_other_write()
{
    // The second box's handshake is held until the program has taken the signal: its write
    // would begin only after it. A signal taken after the program's wait for a reply fails
    // that handshake, and the test with it.
    struct Hold {
        std::mutex mutex;
        std::condition_variable changed;
        bool holding = false;
        bool released = false;
        bool ran_out = false;
    } hold;
    Rack rack;
    // The first box is in its write when the signal comes, and its write takes long.
    rack.add_box().set_settings(stored(odd_stored_settings()));
    rack.box(0).set_fault_hook([](const sim::Request& request) {
        return request.code() == protocol::CMD_GET_FULL_CONFIG
                   ? sim::Fault{}
                   : sim::Fault{sim::FaultKind::Delay, std::chrono::milliseconds(250)};
    });
    rack.add_box().set_settings(stored(odd_stored_settings()));
    rack.box(1).set_fault_hook([&hold](const sim::Request& request) {
        if (request.sequence == 0) {
            std::unique_lock lock(hold.mutex);
            hold.holding = true;
            hold.changed.notify_all();
            // Until the signal is taken; a hold that ran out shows.
            hold.ran_out = !hold.changed.wait_for(lock, std::chrono::seconds(20),
                                                  [&hold] { return hold.released; });
        }
        return sim::Fault{};
    });
    const std::string file = rack.file_with("show.json", show_settings());

    QProcess program;
    program.start(QStringLiteral(TORVIKCTL), {"write", QString::fromStdString(file), "--port",
                                              QString::fromStdString(rack.port(0)), "--port",
                                              QString::fromStdString(rack.port(1))});
    QVERIFY(program.waitForStarted());
    QVERIFY(wait_until([&] {
        const std::scoped_lock lock(hold.mutex);
        return hold.holding && sent_anything_but_reads(rack.box(0));
    }));
    const auto pid = static_cast<pid_t>(program.processId());
    ::kill(pid, SIGINT);
    QVERIFY(wait_until([&] { return test::signal_taken(pid, SIGINT); }));
    {
        const std::scoped_lock lock(hold.mutex);
        hold.released = true;
    }
    hold.changed.notify_all();
    QVERIFY(program.waitForFinished(20000));
    {
        const std::scoped_lock lock(hold.mutex);
        QVERIFY2(!hold.ran_out, "the second box left its handshake before the signal was taken");
    }

    const std::string err = program.readAllStandardError().toStdString();
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY2(program.exitCode() == 130, err.c_str());
    const std::vector<std::string> lines = lines_of(err);
    const std::string not_begun = rack.port(1) + ": Interrupted: nothing was written.";
    QVERIFY2(std::find(lines.begin(), lines.end(), not_begun) != lines.end(), err.c_str());
    QVERIFY(!sent_anything_but_reads(rack.box(1)));
    QCOMPARE(held_by(rack.box(0)), show_settings());
}

void TorvikctlTest::a_stop_signal_in_the_handshake_is_said_data()
{
    QTest::addColumn<QStringList>("args"); // FILE: the show's file
    QTest::addColumn<QString>("said");
    QTest::addColumn<QString>("status");
    const QString not_written = QStringLiteral("Interrupted: nothing was written.");
    QTest::newRow("write") << QStringList{"write", "FILE"} << not_written << QString();
    QTest::newRow("write, --json")
        << QStringList{"write", "FILE", "--json"} << not_written << QStringLiteral("interrupted");
    const QString not_reset = QStringLiteral("Interrupted: the TORVIK 2 was not reset.");
    QTest::newRow("reset") << QStringList{"reset", "--yes"} << not_reset << QString();
    QTest::newRow("reset, --json")
        << QStringList{"reset", "--yes", "--json"} << not_reset << QStringLiteral("interrupted");
    const QString not_read = QStringLiteral("Interrupted: the TORVIK 2 was not read.");
    QTest::newRow("read") << QStringList{"read"} << not_read << QString();
    QTest::newRow("verify, --json")
        << QStringList{"verify", "FILE", "--json"} << not_read << QStringLiteral("interrupted");
}

// Ctrl+C while the box is in its handshake: nothing is sent or read after it, and the command
// says so (with --json in its document) rather than ending in silence.
void TorvikctlTest::a_stop_signal_in_the_handshake_is_said()
{
    QFETCH(QStringList, args);
    QFETCH(QString, said);
    QFETCH(QString, status);
    struct Hold {
        std::mutex mutex;
        std::condition_variable changed;
        bool holding = false;
        bool released = false;
        bool ran_out = false;
    } hold;
    Rack rack;
    rack.add_box().set_settings(stored(odd_stored_settings()));
    rack.box(0).set_fault_hook([&hold](const sim::Request& request) {
        if (request.sequence == 0) {
            std::unique_lock lock(hold.mutex);
            hold.holding = true;
            hold.changed.notify_all();
            hold.ran_out = !hold.changed.wait_for(lock, std::chrono::seconds(20),
                                                  [&hold] { return hold.released; });
        }
        return sim::Fault{};
    });
    const std::string file = rack.file_with("show.json", show_settings());
    args.replaceInStrings(QRegularExpression("^FILE$"), QString::fromStdString(file));
    args << "--port" << QString::fromStdString(rack.port(0));

    QProcess program;
    program.start(QStringLiteral(TORVIKCTL), args);
    QVERIFY(program.waitForStarted());
    QVERIFY(wait_until([&] {
        const std::scoped_lock lock(hold.mutex);
        return hold.holding;
    }));
    const auto pid = static_cast<pid_t>(program.processId());
    ::kill(pid, SIGINT);
    // Taken, or the program ended on it.
    QVERIFY(
        wait_until([&] { return test::signal_taken(pid, SIGINT) || program.waitForFinished(0); }));
    {
        const std::scoped_lock lock(hold.mutex);
        hold.released = true;
    }
    hold.changed.notify_all();
    QVERIFY(program.state() == QProcess::NotRunning || program.waitForFinished(20000));
    {
        const std::scoped_lock lock(hold.mutex);
        QVERIFY2(!hold.ran_out, "the box left its handshake before the signal was taken");
    }

    const QString err = QString::fromUtf8(program.readAllStandardError());
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY2(program.exitCode() == 130, qPrintable(err));
    QCOMPARE(err, said + "\n");
    QVERIFY(!sent_anything_but_reads(rack.box(0)));
    QCOMPARE(held_by(rack.box(0)), odd_stored_settings());
    const std::string out = program.readAllStandardOutput().toStdString();
    if (status.isEmpty()) {
        QCOMPARE(out, std::string());
        return;
    }
    const QJsonObject document = json_object(out);
    QCOMPARE(document["exit_status"].toInt(), 130);
    const QJsonArray boxes = document["boxes"].toArray();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0]["status"].toString(), status);
    QCOMPARE(boxes[0]["message"].toString(), said);
}

void TorvikctlTest::a_first_stop_signal_in_the_read_back_waits_for_it_data()
{
    QTest::addColumn<bool>("json");
    QTest::newRow("text") << false;
    QTest::newRow("--json") << true;
}

// Ctrl+C while the written box is read back, its requests all answered: the read-back goes on
// and finds what the box did not keep though it confirmed it (GO's message), then the signal is
// named.
void TorvikctlTest::a_first_stop_signal_in_the_read_back_waits_for_it()
{
    QFETCH(bool, json);
    Rack rack;
    rack.add_box().set_settings(stored(odd_stored_settings()));
    const std::string file = rack.file_with("show.json", show_settings());
    sim::Options keeps_no_go;
    keeps_no_go.unstored_buttons = 0x01;

    SlowWrite write(rack.box(0), file, json ? QStringList{"--json"} : QStringList{}, keeps_no_go);
    QVERIFY(write.wait_for_request(10)); // the read-back, after the nine requests of the write
    write.send(SIGINT);
    QVERIFY(write.finished());

    QCOMPARE(write.program().exitStatus(), QProcess::NormalExit);
    QCOMPARE(write.program().exitCode(), 130);
    const std::vector<settings::Difference> differences =
        settings::difference_list(held_by(rack.box(0)), show_settings());
    QCOMPARE(differences.size(), std::size_t{1});
    const std::string said = "Written, but the TORVIK 2 does not hold what " + file
                             + " says: GO (box sends " + differences[0].in_a + "; file says "
                             + differences[0].in_b + ").\nInterrupted: the write to " + rack.port(0)
                             + " was completed first.\nRun the write again; if the TORVIK 2 still "
                               "differs, it cannot store these settings.";
    QCOMPARE(write.program().readAllStandardError().toStdString(), said + "\n");
    if (json) {
        const std::string out = write.program().readAllStandardOutput().toStdString();
        const std::string problems = test::OutputSchema::errors(out);
        QVERIFY2(problems.empty(), problems.c_str());
        const QJsonObject document = json_object(out);
        QCOMPARE(document["exit_status"].toInt(), 130);
        const QJsonValue box = document["boxes"][0];
        QCOMPARE(box["status"].toString(), QStringLiteral("differs"));
        QCOMPARE(box["exit_status"].toInt(), 1);
        QCOMPARE(box["message"].toString(), QString::fromStdString(said));
    }
}

void TorvikctlTest::an_interrupted_write_cut_short_says_both_data()
{
    QTest::addColumn<std::uint64_t>("unplugged_at"); // the request the box hangs up on
    QTest::addColumn<QString>("status");
    QTest::addColumn<std::string>("said"); // FILE, PORT: the file's name and the box's port
    const std::string lost = "Lost the connection to 'PORT': the device was unplugged or reset.";
    const std::string plug_in = "Plug the TORVIK 2 back in and run the command again.";
    QTest::newRow("unplugged in the read-back")
        << std::uint64_t{10} << QStringLiteral("written")
        << "Written, but reading it back failed: " + lost
               + "\nInterrupted: the write to PORT was completed first.\n" + plug_in + "\n";
    QTest::newRow("unplugged during GO's request")
        << std::uint64_t{4} << QStringLiteral("partial")
        << lost
               + "\nThe TORVIK 2 may now hold part of FILE: MIDI Mode, Rapid Mode, Debounce "
                 "written; GO may or may not have been written; STOP, NEXT, LAST, LOAD, PAUSE "
                 "not. Run the write again.\nInterrupted: the write to PORT went on until it "
                 "failed.\n";
}

// Ctrl+C during the write, then the box is unplugged: what the box may hold, then the signal;
// no advice to verify a box that is gone.
void TorvikctlTest::an_interrupted_write_cut_short_says_both()
{
    QFETCH(std::uint64_t, unplugged_at);
    QFETCH(QString, status);
    QFETCH(std::string, said);
    Rack rack;
    rack.add_box().set_settings(stored(odd_stored_settings()));
    const std::string file = rack.file_with("show.json", show_settings());
    for (const auto& [name, value] : {std::pair{"FILE", file}, std::pair{"PORT", rack.port(0)}})
        for (std::size_t at = said.find(name); at != std::string::npos; at = said.find(name))
            said.replace(at, 4, value);
    sim::Options unplugged;
    unplugged.hang_up_after = unplugged_at;

    SlowWrite write(rack.box(0), file, {"--json"}, unplugged);
    QVERIFY(write.wait_for_the_write());
    QVERIFY(write.send_and_wait_until_taken(SIGINT));
    QVERIFY(write.finished());

    QCOMPARE(write.program().exitStatus(), QProcess::NormalExit);
    QCOMPARE(write.program().exitCode(), 130);
    QCOMPARE(write.program().readAllStandardError().toStdString(), said);
    const std::string out = write.program().readAllStandardOutput().toStdString();
    const std::string problems = test::OutputSchema::errors(out);
    QVERIFY2(problems.empty(), problems.c_str());
    const QJsonValue box = json_object(out)["boxes"][0];
    QCOMPARE(box["status"].toString(), status);
    QCOMPARE(box["exit_status"].toInt(), 6);
    QCOMPARE(box["message"].toString().toStdString() + "\n", said);
}

namespace {

// torvikctl as a process started with `ignored` set to be ignored, as nohup or a shell's
// background job leaves it.
void start_with_ignored(QProcess& program, int ignored, const QStringList& args)
{
    program.setChildProcessModifier([ignored] { ::signal(ignored, SIG_IGN); });
    program.start(QStringLiteral(TORVIKCTL), args);
}

bool received(const sim::Simulator& box, std::uint8_t code, int button = -1)
{
    for (const sim::Request& request : box.requests())
        if (request.code() == code && (button < 0 || request.payload()[0] == button))
            return true;
    return false;
}

// torvikctl as a process with its standard streams as `actions` set them; its wait status, or
// -1 when it did not end in time (it is killed then).
int spawned_status(std::vector<std::string> command, const posix_spawn_file_actions_t& actions,
                   const std::vector<std::string>& more_environment = {})
{
    command.insert(command.begin(), TORVIKCTL);
    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    for (std::string& arg : command)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment(more_environment);
    for (char** variable = environ; *variable != nullptr; ++variable)
        environment.emplace_back(*variable);
    std::vector<char*> envp;
    envp.reserve(environment.size() + 1);
    for (std::string& variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        return -1;
    int wait_status = 0;
    if (!wait_until([&] { return ::waitpid(pid, &wait_status, WNOHANG) == pid; })) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &wait_status, 0);
        return -1;
    }
    return wait_status;
}

struct FileActions {
    FileActions() { posix_spawn_file_actions_init(&actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t actions{};
};

// Settings whose six messages all differ from show_settings(), kept by a box that stores no
// message (Options::unstored_buttons): a write of show_settings() leaves six differences.
BoxSettings other_messages()
{
    BoxSettings settings = show_settings();
    for (ButtonMessage& button : settings.buttons)
        button = row("Control Change", 9, 7, 1);
    return settings;
}

sim::Options storing_no_message()
{
    sim::Options options;
    options.unstored_buttons = 0x3F;
    return options;
}

std::string line_with(const std::string& text, const std::string& start)
{
    for (const std::string& line : lines_of(text))
        if (line.starts_with(start))
            return line;
    return {};
}

std::size_t columns_of(const std::string& line)
{
    return static_cast<std::size_t>(std::count_if(line.begin(), line.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

const std::string DIFFERS_START = "Written, but the TORVIK 2 does not hold what ";

// A line of differences cut to `width`: the first parts of `full` and "... and N more.", no
// wider than `width` unless one part alone is.
void check_cut(const std::string& cut, const std::string& full, std::size_t width)
{
    const std::size_t more = cut.rfind(", ... and ");
    QVERIFY2(more != std::string::npos && cut.ends_with(" more."), cut.c_str());
    QVERIFY2(full.starts_with(cut.substr(0, more) + ", "), cut.c_str());
    const int left_out = std::stoi(cut.substr(more + 10));
    QVERIFY2(left_out >= 1 && left_out <= 5, cut.c_str());
    QVERIFY2(columns_of(cut) <= width || left_out == 5, cut.c_str());
}

} // namespace

void TorvikctlTest::an_ignored_stop_signal_stays_ignored_data()
{
    QTest::addColumn<int>("ignored");
    QTest::addColumn<int>("sent");
    QTest::addColumn<int>("status");
    QTest::newRow("SIGHUP under nohup") << SIGHUP << SIGHUP << 0;
    QTest::newRow("SIGINT of a background job") << SIGINT << SIGINT << 0;
    QTest::newRow("SIGTERM") << SIGTERM << SIGTERM << 0;
    QTest::newRow("SIGHUP ignored, SIGINT taken") << SIGHUP << SIGINT << 130;
}

// A signal the program was started with set to be ignored changes nothing; the others still
// stop it.
void TorvikctlTest::an_ignored_stop_signal_stays_ignored()
{
    QFETCH(int, ignored);
    QFETCH(int, sent);
    QFETCH(int, status);
    Rack rack;
    rack.add_box().set_settings(stored(odd_stored_settings()));
    sim::Options slow;
    slow.reply_delay = std::chrono::milliseconds(200);
    rack.box(0).set_options(slow);
    const std::string file = rack.file_with("show.json", show_settings());

    QProcess program;
    start_with_ignored(
        program, ignored,
        {"write", QString::fromStdString(file), "--port", QString::fromStdString(rack.port(0))});
    QVERIFY(wait_until([&] { return sent_anything_but_reads(rack.box(0)); }));
    ::kill(static_cast<pid_t>(program.processId()), sent);
    QVERIFY(program.waitForFinished(20000));

    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), status);
    const std::string interrupted =
        status == 0 ? "" : "Interrupted: the write to " + rack.port(0) + " was completed first.\n";
    QCOMPARE(program.readAllStandardError().toStdString(), "Settings applied.\n" + interrupted);
    QCOMPARE(held_by(rack.box(0)), show_settings());
}

void TorvikctlTest::a_stop_signal_lets_the_reset_finish_data()
{
    QTest::addColumn<QList<int>>("signals_sent");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("json");
    QTest::addColumn<std::string>("said"); // PORT: the box's port
    const std::string finished = "Factory settings restored on PORT.\nInterrupted: the reset of "
                                 "PORT was completed first.\n";
    QTest::newRow("SIGINT") << QList<int>{SIGINT} << 130 << false << finished;
    QTest::newRow("SIGTERM, --json") << QList<int>{SIGTERM} << 143 << true << finished;
    // Pending together, the lower number is taken first.
    QTest::newRow("SIGINT, then SIGTERM: at once")
        << QList<int>{SIGINT, SIGTERM} << 143 << false
        << std::string("Stopped at once, during a reset.\nThe TORVIK 2 may or may not have been "
                       "reset. Run 'torvikctl read' to see what it holds.\n");
}

// Ctrl+C during a reset lets it finish and says so; a second signal stops at once and says the
// box may have been reset.
void TorvikctlTest::a_stop_signal_lets_the_reset_finish()
{
    QFETCH(QList<int>, signals_sent);
    QFETCH(int, status);
    QFETCH(bool, json);
    QFETCH(std::string, said);
    Rack rack;
    sim::Options slow;
    slow.reply_delay = std::chrono::milliseconds(200);
    rack.add_box(slow).set_settings(stored(show_settings()));
    for (std::size_t at = said.find("PORT"); at != std::string::npos; at = said.find("PORT"))
        said.replace(at, 4, rack.port(0));

    QProcess program;
    program.start(QStringLiteral(TORVIKCTL),
                  QStringList{"reset", "--yes", "--port", QString::fromStdString(rack.port(0))}
                      + (json ? QStringList{"--json"} : QStringList{}));
    QVERIFY(wait_until([&] { return received(rack.box(0), protocol::CMD_FACTORY_RESET); }));
    for (const int signal : signals_sent)
        ::kill(static_cast<pid_t>(program.processId()), signal);
    QVERIFY(program.waitForFinished(20000));

    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), status);
    QCOMPARE(program.readAllStandardError().toStdString(), said);
    if (signals_sent.size() == 1)
        QVERIFY(rack.box(0).settings() == sim::DeviceSettings::factory());
    if (json) {
        const std::string out = program.readAllStandardOutput().toStdString();
        const std::string problems = test::OutputSchema::errors(out);
        QVERIFY2(problems.empty(), problems.c_str());
        const QJsonObject document = json_object(out);
        QCOMPARE(document["exit_status"].toInt(), status);
        QCOMPARE(document["boxes"][0]["status"].toString(), QStringLiteral("reset"));
        QCOMPARE(document["boxes"][0]["message"].toString() + "\n", QString::fromStdString(said));
    }
}

// A box whose write had not begun when the stop came: "interrupted" in the document, with an
// exit status of its own; the document's is the signal's. The stop comes as the signal thread
// brings it, while the first box is in its write and the second retries its handshake.
void TorvikctlTest::a_write_that_a_stop_signal_prevented_is_interrupted()
{
    // Before the boxes, whose hooks use them.
    station::WriteGuard guard;
    std::mutex mutex;
    std::condition_variable changed;
    bool stopped = false;
    Rack rack;
    rack.add_box().set_settings(stored(odd_stored_settings()));
    sim::Options retried;
    retried.error_to_first = 1; // the handshake earns its retry
    rack.add_box(retried).set_settings(stored(odd_stored_settings()));
    const std::string file = rack.file_with("show.json", show_settings());
    rack.box(0).set_fault_hook([&](const sim::Request& request) {
        if (request.sequence == 1) { // the first request of the write
            guard.stop(SIGINT);
            const std::scoped_lock lock(mutex);
            stopped = true;
            changed.notify_all();
        }
        return sim::Fault{};
    });
    rack.box(1).set_fault_hook([&](const sim::Request& request) {
        if (request.sequence == 1) { // the handshake's retry: answered once the stop came
            std::unique_lock lock(mutex);
            changed.wait_for(lock, std::chrono::seconds(20), [&] { return stopped; });
        }
        return sim::Fault{};
    });

    const Outcome outcome =
        rack.run({"write", file, "--port", rack.port(0), "--port", rack.port(1), "--json"}, guard);
    QCOMPARE(outcome.status, 130);
    const QJsonObject document = json_object(outcome.out);
    QCOMPARE(document["exit_status"].toInt(), 130);
    const QJsonValue done = document["boxes"][0];
    const QJsonValue prevented = document["boxes"][1];
    QCOMPARE(done["status"].toString(), QStringLiteral("verified"));
    QCOMPARE(prevented["port"].toString(), QString::fromStdString(rack.port(1)));
    QCOMPARE(prevented["status"].toString(), QStringLiteral("interrupted"));
    QCOMPARE(prevented["exit_status"].toInt(), 6);
    QCOMPARE(prevented["message"].toString(), QStringLiteral("Interrupted: nothing was written."));
    QVERIFY(!sent_anything_but_reads(rack.box(1)));
    QCOMPARE(held_by(rack.box(0)), show_settings());
}

namespace {

// A box whose USB side stops taking bytes once it has answered Rapid Mode, the write's second
// request: the third finds the line full.
sim::FaultHook stops_reading_after_rapid_mode()
{
    return [](const sim::Request& request) {
        return request.sequence == 2 ? sim::Fault{sim::FaultKind::StopsReading} : sim::Fault{};
    };
}

// What torvikctl says of that box, each line after `label` where several boxes are written.
std::string stopped_reading_text(const std::string& port, const std::string& file,
                                 const std::string& label = {})
{
    std::string text = "'" + port + "' took no bytes for 2 s: the TORVIK 2 stopped reading.\n"
                       + partial_write_text("MIDI Mode, Rapid Mode", "Debounce",
                                            "GO, STOP, NEXT, LAST, LOAD, PAUSE");
    text.replace(text.find("FILE"), 4, file);
    if (label.empty())
        return text;
    std::string labelled;
    for (const std::string& line : lines_of(text))
        labelled.append(label).append(": ").append(line).append("\n");
    return labelled;
}

} // namespace

void TorvikctlTest::a_first_stop_signal_ends_a_write_to_a_box_that_stopped_reading_data()
{
    QTest::addColumn<bool>("beside_a_good_box");
    QTest::newRow("one box") << false;
    QTest::newRow("beside a box that reads") << true;
}

// Ctrl+C lets a box's write finish; a box that stopped taking bytes fails within the port's time
// limit, so that the program ends all the same, the other box written.
void TorvikctlTest::a_first_stop_signal_ends_a_write_to_a_box_that_stopped_reading()
{
    QFETCH(bool, beside_a_good_box);
    Rack rack;
    rack.add_box().set_settings(stored(odd_stored_settings()));
    rack.box(0).set_fault_hook(stops_reading_after_rapid_mode());
    const std::string file = rack.file_with("show.json", show_settings());
    QStringList args{"write", QString::fromStdString(file), "--port",
                     QString::fromStdString(rack.port(0))};
    if (beside_a_good_box) {
        rack.add_box().set_settings(stored(odd_stored_settings()));
        args << "--port" << QString::fromStdString(rack.port(1));
    }

    QProcess program;
    program.start(QStringLiteral(TORVIKCTL), args);
    QVERIFY(wait_until([&] {
        return rack.box(0).requests().size() > 2
               && (!beside_a_good_box || sent_anything_but_reads(rack.box(1)));
    }));
    ::kill(static_cast<pid_t>(program.processId()), SIGINT);
    QVERIFY(program.waitForFinished(20000));

    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 130);
    const std::string err = program.readAllStandardError().toStdString();
    // What the box may hold, then that the signal came.
    const std::string said =
        stopped_reading_text(rack.port(0), file, beside_a_good_box ? rack.port(0) : "")
        + (beside_a_good_box ? rack.port(0) + ": " : "") + "Interrupted: the write to "
        + rack.port(0) + " went on until it failed.\n";
    if (beside_a_good_box) {
        QVERIFY2(err.find(said) != std::string::npos, err.c_str());
        QCOMPARE(held_by(rack.box(1)), show_settings());
    } else {
        QCOMPARE(err, said);
    }
    QCOMPARE(rack.box(0).requests().size(), std::size_t{3});
}

// write --all ends when one of the boxes stops taking bytes: that box has failed, the other
// holds the file.
void TorvikctlTest::write_all_ends_when_a_box_stops_reading()
{
    Rack rack;
    rack.add_box().set_settings(stored(odd_stored_settings()));
    rack.box(0).set_fault_hook(stops_reading_after_rapid_mode());
    rack.add_box().set_settings(stored(odd_stored_settings()));
    const std::string file = rack.file_with("show.json", show_settings());

    const Outcome outcome = rack.run({"write", file, "--all", "--json"});
    QCOMPARE(outcome.status, 6);
    const QJsonObject document = json_object(outcome.out);
    QCOMPARE(document["exit_status"].toInt(), 6);
    const QJsonValue stalled = document["boxes"][0];
    QCOMPARE(stalled["port"].toString(), QString::fromStdString(rack.port(0)));
    QCOMPARE(stalled["status"].toString(), QStringLiteral("partial"));
    std::string said = stopped_reading_text(rack.port(0), file);
    said.pop_back();
    QCOMPARE(stalled["message"].toString().toStdString(), said);
    QCOMPARE(document["boxes"][1]["status"].toString(), QStringLiteral("verified"));
    QCOMPARE(held_by(rack.box(1)), show_settings());
}

void TorvikctlTest::a_stop_signal_as_the_result_waits_for_its_reader_lets_it_be_said_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("held"); // the stream whose reader is busy
    QTest::addColumn<QString>("said");
    QTest::newRow("reset") << QStringList{"reset", "--yes"} << STDERR_FILENO
                           << QStringLiteral("Factory settings restored on PORT.");
    QTest::newRow("write") << QStringList{"write", "FILE"} << STDERR_FILENO
                           << QStringLiteral("Settings applied.");
    QTest::newRow("reset --json") << QStringList{"reset", "--yes", "--json"} << STDOUT_FILENO
                                  << QStringLiteral("\"command\": \"reset\"");
    QTest::newRow("write --json") << QStringList{"write", "FILE", "--json"} << STDOUT_FILENO
                                  << QStringLiteral("\"command\": \"write\"");
}

// The box's job is over and its result waits for a busy reader (a terminal held with Ctrl+S, a
// pager) when Ctrl+C comes: nothing is left to stop, and the result is said once the reader
// reads on, rather than the program ending in silence with the box written.
void TorvikctlTest::a_stop_signal_as_the_result_waits_for_its_reader_lets_it_be_said()
{
    QFETCH(QStringList, args);
    QFETCH(int, held);
    QFETCH(QString, said);
    Rack rack;
    rack.add_box().set_settings(stored(odd_stored_settings()));
    args.replaceInStrings(QStringLiteral("FILE"),
                          QString::fromStdString(rack.file_with("show.json", show_settings())));
    args += {QStringLiteral("--port"), QString::fromStdString(rack.port(0))};
    said.replace(QStringLiteral("PORT"), QString::fromStdString(rack.port(0)));

    int ends[2];
    QVERIFY(::pipe(ends) == 0);
    const auto close_ends = qScopeGuard([&] {
        for (const int end : ends)
            if (end >= 0)
                ::close(end);
    });
    QVERIFY(::fcntl(ends[1], F_SETPIPE_SZ, 4096) == 4096);
    const std::string full(4096, '#'); // no room for any line
    QVERIFY(::write(ends[1], full.data(), full.size()) == static_cast<ssize_t>(full.size()));

    QProcess program;
    const int held_end = ends[1];
    program.setChildProcessModifier([held_end, held] { ::dup2(held_end, held); });
    program.start(QStringLiteral(TORVIKCTL), args);
    QVERIFY(program.waitForStarted());
    ::close(ends[1]);
    ends[1] = -1;
    const auto pid = static_cast<pid_t>(program.processId());
    QVERIFY(wait_until([&] { return test::writes_to(pid, held); }));
    ::kill(pid, SIGINT);
    QVERIFY(
        wait_until([&] { return test::signal_taken(pid, SIGINT) || !test::writes_to(pid, held); }));

    // The reader reads on.
    std::string text;
    char chunk[4096];
    for (pollfd readable{ends[0], POLLIN, 0}; ::poll(&readable, 1, 10000) > 0;) {
        const ssize_t got = ::read(ends[0], chunk, sizeof chunk);
        if (got <= 0)
            break;
        text.append(chunk, static_cast<std::size_t>(got));
    }
    QVERIFY(program.waitForFinished(10000));
    std::erase(text, '#');
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY2(QString::fromStdString(text).contains(said),
             qPrintable(QStringLiteral("exit %1, held stream: %2")
                            .arg(program.exitCode())
                            .arg(QString::fromStdString(text))));
    if (held == STDOUT_FILENO)
        QCOMPARE(json_object(text)["exit_status"].toInt(), program.exitCode());
}

// Settings equal before and after say nothing of a reset that the box answered.
void TorvikctlTest::a_box_that_holds_the_factory_settings_answers_the_reset()
{
    Rack rack;
    rack.add_box().set_settings(sim::DeviceSettings::factory());

    const Outcome outcome = rack.run({"reset", "--yes"});
    QCOMPARE(outcome.err, "Factory settings restored on " + rack.port(0) + ".\n");
    QCOMPARE(outcome.status, 0);
    QVERIFY(received(rack.box(0), protocol::CMD_FACTORY_RESET));
    const QJsonObject document = json_object(rack.run({"reset", "--yes", "--json"}).out);
    QCOMPARE(document["boxes"][0]["status"].toString(), QStringLiteral("reset"));
}

void TorvikctlTest::json_is_whole_when_standard_error_fails_data()
{
    QTest::addColumn<std::vector<std::string>>("args"); // FILE, OTHER, MISSING, PORT filled in
    QTest::addColumn<QString>("message");               // of the document, then of the box
    using Args = std::vector<std::string>;
    QTest::newRow("a file that cannot be read")
        << Args{"write", "MISSING", "--port", "PORT", "--json"}
        << "Cannot read 'MISSING': No such file or directory";
    QTest::newRow("a box's differences")
        << Args{"verify", "OTHER", "--port", "PORT", "--json"} << "|1 difference from OTHER.";
    QTest::newRow("two files alike")
        << Args{"diff", "FILE", "FILE", "--json"} << "FILE and FILE hold the same settings.";
}

// Started without a standard error (2>&-): the document still says all that was to be said
// there, and its status is the process's, a failure.
void TorvikctlTest::json_is_whole_when_standard_error_fails()
{
    QFETCH(std::vector<std::string>, args);
    QFETCH(QString, message);
    Rack rack;
    rack.add_box().set_settings(stored(show_settings()));
    BoxSettings other = show_settings();
    other.press_debounce_ms = 7;
    const std::map<std::string, std::string> names = {
        {"FILE", rack.file_with("show.json", show_settings())},
        {"OTHER", rack.file_with("other.json", other)},
        {"MISSING", rack.path("missing.json")},
        {"PORT", rack.port(0)}};
    for (std::string& arg : args)
        if (names.contains(arg))
            arg = names.at(arg);
    for (const auto& [name, value] : names)
        message.replace(QString::fromStdString(name), QString::fromStdString(value));
    const std::string out_file = rack.path("out.json");

    FileActions files;
    posix_spawn_file_actions_addclose(&files.actions, STDERR_FILENO);
    posix_spawn_file_actions_addopen(&files.actions, STDOUT_FILENO, out_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int wait_status = spawned_status(args, files.actions);

    QVERIFY(WIFEXITED(wait_status));
    QCOMPARE(WEXITSTATUS(wait_status), 6);
    const std::string out = file_text(out_file);
    const std::string problems = test::OutputSchema::errors(out);
    QVERIFY2(problems.empty(), problems.c_str());
    const QJsonObject document = json_object(out);
    QCOMPARE(document["exit_status"].toInt(), 6);
    const QStringList messages = message.split('|');
    QCOMPARE(document["message"].toString(), messages[0]);
    if (messages.size() > 1)
        QCOMPARE(document["boxes"][0]["message"].toString(), messages[1]);
}

void TorvikctlTest::names_are_escaped_on_their_line_data()
{
    QTest::addColumn<std::vector<std::string>>("args"); // NAME, OTHER: files; WEIRD: a port
    QTest::addColumn<int>("lines");                     // on standard error
    using Args = std::vector<std::string>;
    QTest::newRow("verify: identical") << Args{"verify", "NAME"} << 1;
    QTest::newRow("verify: a difference") << Args{"verify", "OTHER"} << 1;
    QTest::newRow("an invalid file") << Args{"verify", "INVALID"} << 1;
    QTest::newRow("diff") << Args{"diff", "NAME", "NAME"} << 1;
    QTest::newRow("a port") << Args{"read", "--port", "WEIRD"} << 2;
    QTest::newRow("two ports") << Args{"verify", "NAME", "--port", "PORT", "--port", "WEIRD"} << 4;
}

// A name holding ESC and a line feed is shown escaped wherever it goes on standard error, each
// message on its lines; --json's messages are those lines exactly, its names as they are.
void TorvikctlTest::names_are_escaped_on_their_line()
{
    QFETCH(std::vector<std::string>, args);
    QFETCH(int, lines);
    Rack rack;
    rack.add_box().set_settings(stored(show_settings()));
    BoxSettings other = show_settings();
    other.press_debounce_ms = 7;
    const std::string odd = "\x1B[31m\nb";
    std::string invalid = settings::format_settings(show_settings());
    invalid.replace(invalid.find("\"version\": 1,"), 13, "\"version\": 1, \"x\": 0,");
    const std::map<std::string, std::string> names = {
        {"NAME", rack.file_with("a" + odd + ".json", show_settings())},
        {"OTHER", rack.file_with("o" + odd + ".json", other)},
        {"INVALID", rack.file_with_text("i" + odd + ".json", invalid)},
        {"WEIRD", rack.path("tty" + odd)},
        {"PORT", rack.port(0)}};
    for (std::string& arg : args)
        if (names.contains(arg))
            arg = names.at(arg);

    const Outcome outcome = rack.run(args);
    QCOMPARE(static_cast<int>(lines_of(outcome.err).size()), lines);
    QVERIFY2(outcome.err.find("\\u001B[31m\\u000Ab") != std::string::npos, outcome.err.c_str());
    QVERIFY2(outcome.err.find('\x1B') == std::string::npos, outcome.err.c_str());
    QVERIFY2(outcome.out.find('\x1B') == std::string::npos, outcome.out.c_str());

    std::vector<std::string> json_args = args;
    json_args.emplace_back("--json");
    const Outcome json = rack.run(json_args);
    QCOMPARE(json.err, outcome.err);
    const QJsonObject document = json_object(json.out);
    // What standard error carried, message by message: the document's, then each box's.
    QString said = document["message"].toString();
    for (const QJsonValue box : document["boxes"].toArray()) {
        const QString message = box["message"].toString();
        const QString port = box["port"].toString();
        QVERIFY(names.at("WEIRD") == port.toStdString() || names.at("PORT") == port.toStdString());
        const bool several = document["boxes"].toArray().size() > 1;
        QString shown;
        for (const QString& line : message.split('\n'))
            shown +=
                (several ? QString::fromStdString(cli::name_in_message(port.toStdString())) + ": "
                         : QString())
                + line + "\n";
        QVERIFY2(QString::fromStdString(json.err).contains(shown), qPrintable(shown));
    }
    if (!said.isEmpty())
        QVERIFY2(QString::fromStdString(json.err).contains(said + "\n"), qPrintable(said));
    if (document.contains("file"))
        QCOMPARE(document["file"].toString().toStdString(), args[1]);
    if (document.contains("files"))
        QCOMPARE(document["files"][0].toString().toStdString(), args[1]);
}

void TorvikctlTest::differences_fit_the_terminal_data()
{
    QTest::addColumn<int>("width");
    QTest::newRow("no terminal") << 0;
    QTest::newRow("200 columns") << 200;
    QTest::newRow("narrower than one part") << 20;
}

// A line of six differences names the first that fit in the terminal's width and how many
// more; the document keeps all six, and verify's standard output each.
void TorvikctlTest::differences_fit_the_terminal()
{
    QFETCH(int, width);
    Rack rack;
    rack.add_box(storing_no_message()).set_settings(stored(other_messages()));
    const std::string file = rack.file_with("show.json", show_settings());
    const std::string full = line_with(rack.run({"write", file}).err, DIFFERS_START);
    for (const char* button : {"GO (", "STOP (", "NEXT (", "LAST (", "LOAD (", "PAUSE ("})
        QVERIFY2(full.find(button) != std::string::npos, full.c_str());

    const auto size = static_cast<std::size_t>(width);
    const Outcome written = rack.run_with_err_width({"write", file}, size);
    QCOMPARE(written.status, 1);
    const std::string line = line_with(written.err, DIFFERS_START);
    if (width == 0)
        QCOMPARE(line, full);
    else
        check_cut(line, full, size);

    const Outcome json = rack.run_with_err_width({"write", file, "--json"}, size);
    const QJsonObject box = json_object(json.out)["boxes"][0].toObject();
    QCOMPARE(box["differences"].toArray().size(), 6);
    QCOMPARE(box["message"].toString().split('\n').first().toStdString(), line);
    const Outcome verified = rack.run_with_err_width({"verify", file}, size);
    QCOMPARE(lines_of(verified.out).size(), std::size_t{6});
}

// The program measures its standard error: a terminal's width cuts the line, COLUMNS without a
// terminal does not.
void TorvikctlTest::differences_fit_the_terminal_of_the_program()
{
    Rack rack;
    rack.add_box(storing_no_message()).set_settings(stored(other_messages()));
    const std::string file = rack.file_with("show.json", show_settings());
    const std::vector<std::string> args{"write", file, "--port", rack.port(0)};

    // Standard error on a terminal of 200 columns.
    int master = -1;
    int slave = -1;
    winsize size{};
    size.ws_col = 200;
    size.ws_row = 50;
    QCOMPARE(::openpty(&master, &slave, nullptr, nullptr, &size), 0);
    std::string on_terminal;
    std::thread reader([&] {
        char buffer[4096];
        for (ssize_t got; (got = ::read(master, buffer, sizeof buffer)) > 0;)
            on_terminal.append(buffer, static_cast<std::size_t>(got));
    });
    {
        FileActions files;
        posix_spawn_file_actions_addopen(&files.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&files.actions, slave, STDERR_FILENO);
        posix_spawn_file_actions_addclose(&files.actions, master);
        posix_spawn_file_actions_addclose(&files.actions, slave);
        const int wait_status = spawned_status(args, files.actions, {"COLUMNS=30"});
        ::close(slave); // the reader sees the end once the program's copy is gone too
        reader.join();
        ::close(master);
        QVERIFY(WIFEXITED(wait_status));
        QCOMPARE(WEXITSTATUS(wait_status), 1);
    }
    std::erase(on_terminal, '\r');

    const std::string err_file = rack.path("err.txt");
    FileActions files;
    posix_spawn_file_actions_addopen(&files.actions, STDERR_FILENO, err_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int wait_status = spawned_status(args, files.actions, {"COLUMNS=30"});
    QVERIFY(WIFEXITED(wait_status));
    QCOMPARE(WEXITSTATUS(wait_status), 1);
    const std::string full = line_with(file_text(err_file), DIFFERS_START);
    QVERIFY2(full.ends_with("."), full.c_str());
    QVERIFY2(full.find("... and") == std::string::npos, full.c_str());
    check_cut(line_with(on_terminal, DIFFERS_START), full, 200);
}

void TorvikctlTest::the_station_line_keeps_every_full_stop_data()
{
    QTest::addColumn<protocol::PortErrorKind>("kind");
    QTest::addColumn<std::string>("text"); // the port's error
    QTest::addColumn<std::string>("line");
    using protocol::PortErrorKind;
    QTest::newRow("permission denied")
        << PortErrorKind::PermissionDenied
        << std::string("Cannot open '/dev/ttyACM0': Permission denied")
        << std::string("failed (permission denied): Cannot open '/dev/ttyACM0': Permission "
                       "denied. Install the udev rule 70-torvik-config.rules (the package "
                       "does), or add yourself to the dialout group and log in again.");
    QTest::newRow("no such port")
        << PortErrorKind::NotFound
        << std::string("Cannot open '/dev/ttyACM0': No such file or directory")
        << std::string("failed (no such port): No such port: /dev/ttyACM0. Plug the TORVIK 2 "
                       "back in to write it again.");
    QTest::newRow("not a serial port")
        << PortErrorKind::NotASerialPort
        << std::string("Cannot open '/dev/ttyACM0': Inappropriate ioctl for device")
        << std::string("failed (not a serial port): /dev/ttyACM0 is not a serial port. Unplug "
                       "the box and plug it in again to write it again.");
}

// The station joins a box's sentences into one line: each keeps its full stop, whether or not
// the system's text had one.
void TorvikctlTest::the_station_line_keeps_every_full_stop()
{
    QFETCH(protocol::PortErrorKind, kind);
    QFETCH(std::string, text);
    QFETCH(std::string, line);
    station::BoxJob job;
    job.port = "/dev/ttyACM0";
    job.label = job.port;
    job.file = "show.json";
    job.record.job = device::JobKind::Write;
    job.record.failure = device::Failure{device::Failure::Kind::Port, kind, text};
    QCOMPARE(station::station_words(job), line);
}

void TorvikctlTest::closed_standard_output_fails_data()
{
    QTest::addColumn<std::vector<std::string>>("args"); // "PORT" is filled in
    using Args = std::vector<std::string>;
    QTest::newRow("read a box") << Args{"read", "--port", "PORT"};
    QTest::newRow("read a box, -o -") << Args{"read", "--port", "PORT", "-o", "-"};
    QTest::newRow("--help") << Args{"--help"};
}

void TorvikctlTest::closed_standard_output_fails()
{
    QFETCH(std::vector<std::string>, args);
    Rack rack;
    rack.add_box().set_settings(stored(show_settings()));
    // The program's path comes first, since it is both what is started and, by convention, the
    // program's own argv[0].
    std::vector<std::string> command{TORVIKCTL};
    for (const std::string& arg : args)
        command.push_back(arg == "PORT" ? rack.port(0) : arg);
    std::vector<char*> argv;
    // One place more than there are arguments, for the null pointer that must end the array.
    argv.reserve(command.size() + 1);
    // The pointers lead into the strings of `command`, which must not change or go away until the
    // program has been started.
    for (std::string& arg : command)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const std::string err_file = rack.path("err.txt");

    // Started without a standard output, as by "torvikctl ... >&-".
    struct FileActions {
        // The pair of constructor and destructor frees the list on each way out of the test,
        // including a check that fails and returns.
        FileActions() { posix_spawn_file_actions_init(&actions); }
        ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
        // A copy would have the same list destroyed twice.
        FileActions(const FileActions&) = delete;
        FileActions& operator=(const FileActions&) = delete;
        posix_spawn_file_actions_t actions{};
    } files;
    // Closes the descriptor in the new process only; the test keeps its own standard output.
    // Standard error goes to a file, which is read once the program has ended.
    posix_spawn_file_actions_addclose(&files.actions, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&files.actions, STDERR_FILENO, err_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    // Returns 0 or an error number. The path is used as it stands, without a search through PATH,
    // and the program gets the test's environment.
    QCOMPARE(posix_spawn(&pid, argv[0], &files.actions, nullptr, argv.data(), environ), 0);
    int wait_status = 0;
    // With WNOHANG, waitpid() gives 0 while the program still runs and its number once it has
    // ended, with the status filled in. That call also clears the process away, so it must not be
    // waited for again.
    const bool ended = wait_until([&] { return ::waitpid(pid, &wait_status, WNOHANG) == pid; });
    // A program that hangs is killed and waited for before the check below returns, so that it
    // does not outlive the test.
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &wait_status, 0);
    }
    QVERIFY(ended);

    QVERIFY(WIFEXITED(wait_status));
    // The same status as for a full device. Both rows would give 0 with a working standard output.
    QCOMPARE(WEXITSTATUS(wait_status), 6);
    QCOMPARE(file_text(err_file),
             std::string("torvikctl: cannot write to standard output: Bad file descriptor\n"));
}

// Provides main() with a QCoreApplication and without a GUI, so the tests need no display. The
// generated moc file has to be included after the class, because a Q_OBJECT class defined in a
// .cpp file has its meta-object code compiled along with it.
QTEST_GUILESS_MAIN(TorvikctlTest)
#include "test_torvikctl.moc"
