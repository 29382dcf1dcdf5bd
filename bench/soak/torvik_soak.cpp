// torvik-soak: Apply and reload, cycle after cycle, against the simulated TORVIK 2, with the
// editor changed from a seeded PRNG before each Apply. Checks after every cycle that the
// reloaded editor shows exactly what was set (by the codec's round trip: an MMC row comes back
// with channel 1 and values 0, a one-data-byte type with v2 0) and that the simulator stores
// the bytes those settings encode to. Every tenth cycle answers the disconnect offer with Yes
// and connects again, which reloads once more through a fresh port. After a warm-up, open file
// descriptors must stay constant and resident memory grow by less than 1 MiB (judged only
// without AddressSanitizer, whose quarantine holds on to freed memory).
//
//   torvik-soak [--cycles N] [--warm-up N] [--seed N]
//
// Exit code 1 when a check failed.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "device/listed_ports.h"
#include "device/system_serial.h"
#include "dialog_answerer.h"
#include "offscreen_log.h"
#include "protocol/commands.h"
#include "protocol/midi_tables.h"
#include "torvik-sim/simulator.h"
#include "ui/torvik_window.h"

namespace {

using namespace torvik;
using test::DialogAnswerer;
using test::DialogReply;

// Held against the growth from the end of the warm-up to the end of the run; the peak is printed
// but not judged.
constexpr long RSS_GROWTH_LIMIT_KIB = 1024;
#ifdef __SANITIZE_ADDRESS__
constexpr bool ADDRESS_SANITIZER = true;
#else
constexpr bool ADDRESS_SANITIZER = false;
#endif

// A string_view need not end in a null character, so the length is passed along with the pointer.
QString text_of(std::string_view view)
{
    return QString::fromUtf8(view.data(), static_cast<qsizetype>(view.size()));
}

// One command row as it is typed into the editor. All five values are drawn and set whatever the
// type is; expected_editor() and expected_stored() work out which of them survive. draw_settings()
// fills the members by position, so their order matters.
struct RowSetting {
    int type = 0; // index into MIDI_TYPES
    int channel = 1;
    int v1 = 0;
    int v2 = 0;
    int mmc = 0; // index into MMC_COMMANDS
};

// The mode serves both as the index in the mode combo and as the code that the editor shows and
// the device stores, so the combo's order has to match the codes. press and scroll are the numbers
// that press_text and scroll_text must be read as.
struct Settings {
    int mode = 0;
    bool rapid = false;
    int press = 0;
    int scroll = 0;
    QString press_text; // as typed: blanks and a sign now and then
    QString scroll_text;
    std::array<RowSetting, protocol::BUTTON_COUNT> rows{};
};

// Drives the real window against its own simulator over a serial port. What a cycle should lead to
// is computed from the drawn Settings alone, never read back from the window, so an error in the
// window cannot hide itself.
class Soak {
public:
    explicit Soak(std::uint64_t seed)
        : prng_(seed),
          window_(std::make_unique<device::ListedPortsFacility>(
              std::vector<device::PortInfo>{{sim_.slave_path(), "USBTORVIK2 (simulated)"}},
              std::make_unique<device::SystemSerialFacility>()))
    {}

    // Clicks Connect; false when any box came up or the window is not connected afterwards.
    bool connect();
    // One Apply of fresh settings and the reload; false with a message when a check failed.
    bool cycle(bool reconnect, std::string& failure);

    // Counted when the question is due, before it is known whether the box came up.
    int companion_questions = 0;
    int reconnects = 0;

private:
    // Both ends are included, so an index into a table is drawn up to size() - 1.
    int between(int low, int high) { return std::uniform_int_distribution(low, high)(prng_); }
    bool chance(double p) { return std::bernoulli_distribution(p)(prng_); }
    Settings draw_settings();
    QString typed(int value);
    void set_editor(const Settings& settings);
    QStringList editor_lines();
    static QStringList expected_editor(const Settings& settings);
    static sim::DeviceSettings expected_stored(const Settings& settings);
    template <typename Widget>
    Widget* find(const QString& name)
    {
        // The name has to be the object name that the window gives the widget, and the type has to
        // match too: findChild() returns null otherwise, and the callers use the result at once.
        return window_.findChild<Widget*>(name);
    }

    std::mt19937_64 prng_;
    // Declared before window_ because the window's port list is built from this simulator's slave
    // path. The reverse order of destruction also takes the window down while its device still
    // exists.
    sim::Simulator sim_;
    ui::TorvikWindow window_;
};

// About one number in ten gets blanks around it and one in ten a plus sign: 42 becomes " 42 ",
// "+42" or plain "42". The reloaded editor must show "42" in each case.
QString Soak::typed(int value)
{
    switch (between(0, 9)) {
    case 0:
        return QStringLiteral(" %1 ").arg(value);
    case 1:
        return QStringLiteral("+%1").arg(value);
    default:
        return QString::number(value);
    }
}

// The draws come from one generator in a fixed order, so adding, dropping or moving one changes
// every later setting of the same seed. The braces around a row's values matter as well: they are
// evaluated from left to right, which function arguments are not.
Settings Soak::draw_settings()
{
    Settings settings;
    // Mode 3 comes up in 8 % of the cycles and the other three share the rest evenly, so most
    // steps into mode 3 start from another mode and bring up the Companion question.
    settings.mode = chance(0.08) ? 3 : between(0, 2);
    settings.rapid = chance(0.5);
    // Four draws in five stay within 0 to 1000, the fifth covers the whole range of the 16-bit
    // field that stores it.
    settings.press = chance(0.8) ? between(0, 1000) : between(0, 65535);
    settings.scroll = chance(0.8) ? between(0, 1000) : between(0, 65535);
    settings.press_text = typed(settings.press);
    settings.scroll_text = typed(settings.scroll);
    for (RowSetting& row : settings.rows)
        row = {between(0, int(protocol::MIDI_TYPES.size()) - 1), between(1, 16), between(0, 127),
               between(0, 127), between(0, int(protocol::MMC_COMMANDS.size()) - 1)};
    return settings;
}

// Writes every widget, including those that the row's type makes no use of, so that the reload has
// leftovers to replace.
void Soak::set_editor(const Settings& settings)
{
    find<QComboBox>(QStringLiteral("mode_combo"))->setCurrentIndex(settings.mode);
    find<QCheckBox>(QStringLiteral("chk_rapid"))->setChecked(settings.rapid);
    find<QLineEdit>(QStringLiteral("edit_press"))->setText(settings.press_text);
    find<QLineEdit>(QStringLiteral("edit_scroll"))->setText(settings.scroll_text);
    for (std::size_t i = 0; i < settings.rows.size(); ++i) {
        const ui::CommandRow& row = window_.command_rows().at(i);
        const RowSetting& set = settings.rows[i];
        row.type->setCurrentIndex(set.type);
        // A spin box clamps a value outside its range without a word, so the drawn ranges (1 to 16
        // here, 0 to 127 below) must lie within the ranges of the widgets, or the expected values
        // would differ from what was really set.
        row.chan->setValue(set.channel);
        row.v1->setValue(set.v1);
        row.v2->setValue(set.v2);
        row.mmc->setCurrentIndex(set.mmc);
    }
}

// The editor as text, one line for each setting and row, so that a mismatch can be printed as it
// is. Wording and order must stay the same as in expected_editor(), as the two lists are compared
// string by string.
QStringList Soak::editor_lines()
{
    QStringList lines{
        QStringLiteral("mode ") + window_.current_mode_code(),
        QStringLiteral("rapid %1").arg(find<QCheckBox>(QStringLiteral("chk_rapid"))->isChecked()),
        QStringLiteral("press ") + find<QLineEdit>(QStringLiteral("edit_press"))->text(),
        QStringLiteral("scroll ") + find<QLineEdit>(QStringLiteral("edit_scroll"))->text()};
    for (const ui::CommandRow& row : window_.command_rows())
        lines << QStringLiteral("%1 ch %2 v1 %3 v2 %4 mmc %5")
                     .arg(row.type->currentText())
                     .arg(row.chan->value())
                     .arg(row.v1->value())
                     .arg(row.v2->value())
                     .arg(row.mmc->currentText());
    return lines;
}

// What the editor shows after the reload. A channel row keeps its MMC selection, which is the
// one set before Apply.
QStringList Soak::expected_editor(const Settings& settings)
{
    // Built from the numbers, not from the typed texts: " 42 " and "+42" both have to come back as
    // "press 42".
    QStringList lines{QStringLiteral("mode %1").arg(settings.mode),
                      QStringLiteral("rapid %1").arg(settings.rapid),
                      QStringLiteral("press %1").arg(settings.press),
                      QStringLiteral("scroll %1").arg(settings.scroll)};
    for (const RowSetting& row : settings.rows) {
        const std::string_view type = protocol::MIDI_TYPES.at(static_cast<std::size_t>(row.type));
        const bool mmc = type == protocol::MMC_TYPE;
        // The test for MMC comes first, so data_bytes_of() is asked about channel messages only.
        // With channel 5, v1 10 and v2 99, a type with one data byte is expected as "ch 5 v1 10 v2
        // 0", an MMC row as "ch 1 v1 0 v2 0".
        const bool two_data_bytes = !mmc && protocol::data_bytes_of(type) == 2;
        lines << QStringLiteral("%1 ch %2 v1 %3 v2 %4 mmc %5")
                     .arg(text_of(type))
                     .arg(mmc ? 1 : row.channel)
                     .arg(mmc ? 0 : row.v1)
                     .arg(two_data_bytes ? row.v2 : 0)
                     .arg(text_of(
                         protocol::MMC_COMMANDS.at(static_cast<std::size_t>(row.mmc)).name));
    }
    return lines;
}

// The bytes a TORVIK 2 stores for these settings, built from the message tables.
sim::DeviceSettings Soak::expected_stored(const Settings& settings)
{
    sim::DeviceSettings stored;
    stored.mode = static_cast<std::uint8_t>(settings.mode);
    stored.rapid = settings.rapid ? 1 : 0;
    stored.press_debounce_ms = static_cast<std::uint16_t>(settings.press);
    stored.scroll_debounce_ms = static_cast<std::uint16_t>(settings.scroll);
    for (std::size_t i = 0; i < settings.rows.size(); ++i) {
        const RowSetting& row = settings.rows[i];
        const std::string_view type = protocol::MIDI_TYPES.at(static_cast<std::size_t>(row.type));
        if (type == protocol::MMC_TYPE) {
            // An MMC button is stored as the complete SysEx message of its command; the row's
            // channel, v1 and v2 play no part in it.
            const auto& sysex = protocol::MMC_COMMANDS.at(static_cast<std::size_t>(row.mmc)).sysex;
            stored.buttons[i] = sim::make_stored_message(protocol::FLAG_IS_SYSEX, sysex);
            continue;
        }
        // The editor counts channels from 1, the status byte's low four bits from 0. Note On
        // (status 0x90) on channel 2 with values 60 and 100 becomes 0x91 0x3C 0x64. status_of() is
        // dereferenced unchecked, which relies on MMC rows having been dealt with above.
        std::vector<std::uint8_t> message{
            static_cast<std::uint8_t>(*protocol::status_of(type) | (row.channel - 1)),
            static_cast<std::uint8_t>(row.v1)};
        // A type with one data byte is stored as two bytes in all, without the row's v2.
        if (protocol::data_bytes_of(type) == 2)
            message.push_back(static_cast<std::uint8_t>(row.v2));
        // Of the channel messages, Note On alone carries the flag for sending a Note Off.
        stored.buttons[i] = sim::make_stored_message(
            type == "Note On" ? protocol::FLAG_SENDS_NOTEOFF : std::uint8_t{0}, message);
    }
    return stored;
}

bool Soak::connect()
{
    // No reply is queued, because a clean connect shows no box. The answerer must be in place
    // before the click, and the result is read as soon as click() returns.
    DialogAnswerer answerer;
    find<QPushButton>(QStringLiteral("btn_connect"))->click();
    return answerer.shown().isEmpty() && window_.is_connected();
}

// Sets the editor, queues the replies, clicks Apply and then checks the boxes, the dirty mark, the
// connection and both copies of the settings. The first failed check ends the cycle and leaves the
// window as it is for the next one.
bool Soak::cycle(bool reconnect, std::string& failure)
{
    // The simulator logs every request it hears; that log is no memory of the tool's.
    sim_.clear_requests();
    Settings settings = draw_settings();
    set_editor(settings);
    // Only the step into mode 3 asks: 1 then 3 brings the question up, 3 then 3 does not. This has
    // to be known before the click, since the replies are queued ahead of the boxes.
    const bool asks_companion =
        settings.mode == 3 && window_.previous_mode_code() != QLatin1String("3");
    // Yes to the Companion question turns Rapid Mode on before anything is sent.
    settings.rapid = settings.rapid || asks_companion;

    // Replies and expected titles are added side by side in the order in which the boxes come up;
    // a box added to Apply needs an entry in both.
    DialogAnswerer answerer;
    QStringList expected_titles;
    if (asks_companion) {
        ++companion_questions;
        answerer.then(DialogReply::press(QMessageBox::Yes));
        expected_titles << QStringLiteral("Enable Companion Mode?");
    }
    answerer.then(DialogReply::press(QMessageBox::Ok));
    answerer.then(DialogReply::press(reconnect ? QMessageBox::Yes : QMessageBox::No));
    expected_titles << QStringLiteral("OK") << QStringLiteral("Disconnect to use TORVIK 2?");
    find<QPushButton>(QStringLiteral("btn_apply"))->click();

    QStringList titles;
    bool as_scripted = true;
    for (const test::ShownDialog& shown : answerer.shown()) {
        titles << shown.title;
        as_scripted = as_scripted && shown.answered_as_scripted;
    }
    // The whole lists are compared, so a missing, an extra or a misplaced box fails the cycle.
    if (titles != expected_titles || !as_scripted) {
        failure = "dialogs: " + titles.join(QStringLiteral(", ")).toStdString();
        return false;
    }
    if (window_.is_dirty()) {
        failure = "dirty after Apply";
        return false;
    }
    if (reconnect) {
        // Checked before connecting again, because afterwards the window would be connected
        // whether or not Yes had closed the port.
        if (window_.is_connected()) {
            failure = "still connected after Yes to the disconnect offer";
            return false;
        }
        if (!connect()) {
            failure = "reconnect failed";
            return false;
        }
        ++reconnects;
    }

    // Read after a possible reconnect, so in those cycles the comparison covers the reload through
    // the fresh port.
    const QStringList shown = editor_lines();
    const QStringList expected = expected_editor(settings);
    if (shown != expected) {
        failure = "editor after the reload:\n  shown    "
                  + shown.join(QStringLiteral(" | ")).toStdString() + "\n  expected "
                  + expected.join(QStringLiteral(" | ")).toStdString();
        return false;
    }
    // The editor alone could agree with itself over wrongly encoded bytes; this compares what
    // reached the device.
    if (sim_.settings() != expected_stored(settings)) {
        failure = "the simulator stores other settings than were applied";
        return false;
    }
    return true;
}

// The count includes the descriptor that the iteration itself holds open. Every call adds the same
// one, so comparisons between calls are not affected.
long open_descriptors()
{
    long count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// Reads the first word of each line and skips the rest until the VmRSS line turns up; -1 when
// there is none or the file cannot be read.
long resident_kib()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(1 << 12, '\n');
    }
    return -1;
}

int usage()
{
    std::cerr << "Usage: torvik-soak [--cycles N] [--warm-up N] [--seed N]\n";
    return 2;
}

} // namespace

int main(int argc, char* argv[])
{
    int cycles = 1000;
    int warm_up = 50;
    std::uint64_t seed = 1;
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    try {
        // Every option takes a value, so the arguments are walked in pairs and a name left over at
        // the end is a usage error.
        for (std::size_t i = 0; i < arguments.size(); i += 2) {
            if (i + 1 >= arguments.size())
                return usage();
            if (arguments[i] == "--cycles")
                cycles = std::stoi(arguments[i + 1]);
            else if (arguments[i] == "--warm-up")
                warm_up = std::stoi(arguments[i + 1]);
            else if (arguments[i] == "--seed")
                seed = std::stoull(arguments[i + 1]);
            else
                return usage();
        }
    } catch (const std::logic_error&) {
        // std::stoi and std::stoull throw invalid_argument or out_of_range, both of which are
        // logic errors.
        return usage();
    }
    // At least one cycle must follow the warm-up, or nothing would be compared with the baseline:
    // 51 cycles with a warm-up of 50 measure one.
    if (warm_up >= cycles)
        return usage();

    // Qt picks its platform plugin when the QApplication is constructed, so this has to come
    // first. A platform set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    torvik::test::drop_offscreen_size_hint_notes();
    QApplication app(argc, argv);
    Soak soak(seed);
    if (!soak.connect()) {
        std::cerr << "torvik-soak: the first connect failed\n";
        return 1;
    }

    long fd_after_warm_up = 0, fd_min = 0, fd_max = 0;
    long rss_after_warm_up = 0, rss_max = 0;
    int mismatches = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < cycles; ++i) {
        std::string failure;
        // Reconnects at i = 9, 19, 29 and so on. A failed cycle is counted and the loop goes on,
        // so the descriptor and memory figures still cover the full run.
        if (!soak.cycle(i % 10 == 9, failure)) {
            ++mismatches;
            std::cerr << "cycle " << i << ": " << failure << '\n';
        }
        // Whatever the boxes left for deletion goes now, as the event loop would between
        // clicks.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // With no event loop running, processEvents() does not carry out deferred deletions, hence
        // the explicit send before it. The samples below are taken after both, or boxes awaiting
        // deletion would count as growth.
        QCoreApplication::processEvents();
        const long fds = open_descriptors();
        const long rss = resident_kib();
        // i + 1 is the number of cycles done, so a warm-up of 50 takes its baseline after i = 49.
        // Minimum, maximum and peak start from that sample, and earlier ones are ignored.
        if (i + 1 == warm_up) {
            fd_after_warm_up = fd_min = fd_max = fds;
            rss_after_warm_up = rss_max = rss;
        } else if (i + 1 > warm_up) {
            fd_min = std::min(fd_min, fds);
            fd_max = std::max(fd_max, fds);
            rss_max = std::max(rss_max, rss);
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long fd_end = open_descriptors();
    const long rss_end = resident_kib();
    // Can be negative when memory was given back, which is why it is printed with its sign.
    const long rss_growth = rss_end - rss_after_warm_up;

    std::printf("cycles                %d (seed %llu, warm-up %d), %.1f s, %.1f ms per cycle\n",
                cycles, static_cast<unsigned long long>(seed), warm_up, seconds,
                1000 * seconds / cycles);
    std::printf("Companion questions   %d answered Yes; %d disconnects and connects\n",
                soak.companion_questions, soak.reconnects);
    std::printf("mismatches            %d\n", mismatches);
    std::printf("open descriptors      %ld after warm-up, %ld at the end, %ld to %ld in between\n",
                fd_after_warm_up, fd_end, fd_min, fd_max);
    std::printf("resident memory       %ld KiB after warm-up, %ld KiB at the end (%+ld KiB), "
                "peak %ld KiB\n",
                rss_after_warm_up, rss_end, rss_growth, rss_max);
    const bool memory_judged = !ADDRESS_SANITIZER;
    if (!memory_judged)
        std::printf("resident memory not judged: AddressSanitizer keeps freed memory in its "
                    "quarantine\n");
    // Minimum and maximum must both equal the baseline, so a descriptor count that strays in a
    // single cycle fails the run even when it is back to normal at the end.
    const bool passed = mismatches == 0 && fd_min == fd_after_warm_up && fd_max == fd_after_warm_up
                        && fd_end == fd_after_warm_up
                        && (!memory_judged || rss_growth < RSS_GROWTH_LIMIT_KIB);
    std::printf("%s\n", passed ? "PASS" : "FAIL");
    return passed ? 0 : 1;
}
