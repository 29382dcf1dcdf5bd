// The guard against switching a box into Companion Mode by accident, and the banner beside the
// mode box: what the window takes the connected box's mode to be after each connection history
// and load, and whether Apply asks before writing Companion Mode. The real window, real message
// boxes and the simulated box on a real pseudo-terminal.

#include <QTemporaryDir>
#include <QTest>

#include <fstream>

#include "protocol/box_settings.h"
#include "protocol/commands.h"
#include "protocol/packet.h"
#include "settings/settings_file.h"
#include "window_checks.h"

using namespace torvik;
using namespace torvik::test;

namespace {

// Tests when Apply asks before writing Companion Mode, and whether the banner matches the mode
// box. A case combines an earlier connection, the mode the box stores and how much of the load's
// reply arrives. live_through() plays the earlier connection and connect_box() makes the one under
// test, with reply_length() turning a Load into the simulator's reply length. The request log is
// cleared before Apply, so its first entry is what Apply sent first. The rule behind the tables:
// the box's mode counts as known after a complete load on the current connection, not merely
// because the editor shows it.
enum class History { None, CompanionBoxBefore, Disconnect };
enum class Load { Complete, FailsBeforeMode, Partial };

// A reply of one byte ends before the mode byte; one of 100 bytes after the rows GO and STOP.
std::optional<std::uint8_t> reply_length(Load load)
{
    switch (load) {
    case Load::Complete:
        // No length set: the simulator sends the whole reply.
        return std::nullopt;
    case Load::FailsBeforeMode:
        return 1;
    case Load::Partial:
        return 100;
    }
    // Not reached for the three named values; it gives the function a result on every path.
    // Leaving out a default case lets compilers warn when Load gains a value that the switch does
    // not handle.
    return std::nullopt;
}

// Just the mode differs from distinctive_settings(), so differences between boxes come from it
// alone. The mode may be one the window does not know; the tests pass 7 and 9.
sim::DeviceSettings box_in_mode(std::uint8_t mode)
{
    sim::DeviceSettings settings = distinctive_settings();
    settings.mode = mode;
    return settings;
}

// The packet as hex text, the form in which box.requests() lists what the box received, so the two
// compare directly.
QString mode_request(std::uint8_t mode)
{
    return QString::fromStdString(
        protocol::hex_bytes(protocol::build_packet(protocol::CMD_SET_MODE, protocol::Bytes{mode})));
}

// Connects with the real Connect; a load that fails shows its box, answered OK.
void connect_box(SimulatedBox& box, const sim::DeviceSettings& stored, Load load)
{
    box.sim.set_settings(stored);
    // Starts from the current options so that only the reply length changes.
    sim::Options options = box.sim.options();
    options.full_config_length = reply_length(load);
    box.sim.set_options(options);
    // The one reply is for the box of a failed load. The answerer lives no longer than this
    // function, so the caller can install its own with a fresh record.
    const DialogAnswerer answerer{ok()};
    box.connect_box();
    // A failing check leaves this helper, not the test that called it: the test is marked as
    // failed but carries on.
    QCOMPARE(answerer.shown().size(), load == Load::Complete ? 0 : 1);
    QVERIFY(box.window.is_connected());
    // Back to whole replies, so that the cut affects this load and not what the test does next.
    options.full_config_length.reset();
    box.sim.set_options(options);
}

// What happened on this window before the box under test was connected.
void live_through(SimulatedBox& box, History history, const sim::DeviceSettings& next_box)
{
    if (history == History::None)
        return;
    // For Disconnect the earlier box has the very settings of the one connected next. Such a row
    // shows whether a mode learned before a disconnect is wrongly carried over. CompanionBoxBefore
    // leaves Companion Mode in the editor instead.
    connect_box(box, history == History::CompanionBoxBefore ? box_in_mode(3) : next_box,
                Load::Complete);
    box.click(QStringLiteral("btn_disconnect"));
    QVERIFY(!box.window.is_connected());
}

// A settings file in Companion Mode, opened into the editor.
void open_companion_file(SimulatedBox& box, const QTemporaryDir& dir)
{
    const protocol::Bytes payload = box_in_mode(3).full_config();
    const protocol::BoxSettings settings =
        protocol::settings_from_full_config(protocol::FullConfig(payload));
    const QString path = dir.filePath(QStringLiteral("companion.json"));
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the window opens it on the next line.
    std::ofstream(path.toStdString()) << settings::format_settings(settings);
    QVERIFY(box.window.open_settings_from(path));
}

// Titles alone, so the checks for the Companion question do not depend on the wording of the
// boxes.
QStringList titles_of(const DialogAnswerer& answerer)
{
    QStringList titles;
    for (const ShownDialog& dialog : answerer.shown())
        titles << dialog.title;
    return titles;
}

QStringList banner_and_mode(SimulatedBox& box)
{
    return {box.banner_text(), box.banner_style(),
            box.find<QComboBox>(QStringLiteral("mode_combo"))->currentText()};
}

// Same order as banner_and_mode(), so the two lists compare directly. Any name other than the
// exact Companion one gives the green banner.
QStringList banner_for(const QString& mode_name)
{
    const bool companion = mode_name == QLatin1String("Companion (Serial)");
    return {companion ? COMPANION_BANNER : CONFIG_BANNER,
            companion ? QStringLiteral("background-color: #cc7a00;")
                      : QStringLiteral("background-color: green;"),
            mode_name};
}

} // namespace

// Lets the two enums be stored in a QVariant and so serve as test data columns. It has to stand
// outside any namespace and before the first addColumn that uses them.
Q_DECLARE_METATYPE(History)
Q_DECLARE_METATYPE(Load)

class ModeGuardTest : public QObject {
    Q_OBJECT

private slots:
    void companion_question_whenever_the_box_is_not_known_in_companion_mode_data();
    void companion_question_whenever_the_box_is_not_known_in_companion_mode();
    void banner_agrees_with_the_mode_box_after_a_failed_load_data();
    void banner_agrees_with_the_mode_box_after_a_failed_load();
    void partial_load_after_a_complete_one_leaves_the_window_clean();
    void unknown_stored_mode_is_replaced_by_choosing_the_mode_shown();
};

void ModeGuardTest::companion_question_whenever_the_box_is_not_known_in_companion_mode_data()
{
    QTest::addColumn<History>("history");
    QTest::addColumn<int>("stored_mode"); // of the box connected last
    QTest::addColumn<Load>("load");
    QTest::addColumn<bool>("companion_file");
    QTest::addColumn<QString>("chosen"); // empty: no mode chosen
    QTest::addColumn<bool>("asks");
    // Rows that ask also carry a value here, but the test does not look at it: their answer is No
    // and nothing is written.
    QTest::addColumn<int>("mode_written"); // when it does not ask

    const QString companion = QStringLiteral("Companion (Serial)");
    QTest::newRow("no history, MSC box read: nothing chosen")
        << History::None << 0 << Load::Complete << false << QString() << false << 0;
    QTest::newRow("no history, MSC box read: Companion chosen")
        << History::None << 0 << Load::Complete << false << companion << true << 3;
    QTest::newRow("no history, Companion box read: nothing chosen")
        << History::None << 3 << Load::Complete << false << QString() << false << 3;
    QTest::newRow("no history, Companion box read: Companion chosen again")
        << History::None << 3 << Load::Complete << false << companion << false << 3;
    QTest::newRow("no history, MSC box not read: Companion chosen")
        << History::None << 0 << Load::FailsBeforeMode << false << companion << true << 3;
    // The partial reply did bring mode 3 into the editor, yet the load did not complete, so Apply
    // asks although the box really is in Companion Mode.
    QTest::newRow("no history, Companion box read part way: nothing chosen")
        << History::None << 3 << Load::Partial << false << QString() << true << 3;
    // The reply ends before the mode, so the editor still shows Companion from the previous box.
    // Apply would write that to an MSC box, hence the question without any choice by the user.
    QTest::newRow("Companion box before, MSC box not read: nothing chosen")
        << History::CompanionBoxBefore << 0 << Load::FailsBeforeMode << false << QString() << true
        << 3;
    // Here the reply gets as far as the mode and replaces the old Companion with MSC, so nothing
    // is asked and 0 is written.
    QTest::newRow("Companion box before, MSC box read part way: nothing chosen")
        << History::CompanionBoxBefore << 0 << Load::Partial << false << QString() << false << 0;
    QTest::newRow("Companion box before, MSC box read part way: Companion chosen")
        << History::CompanionBoxBefore << 0 << Load::Partial << false << companion << true << 3;
    QTest::newRow("Companion box before, MSC box read: Companion chosen")
        << History::CompanionBoxBefore << 0 << Load::Complete << false << companion << true << 3;
    // This box was read in full before the disconnect, but that knowledge ends with the
    // connection: the unread reload makes Apply ask.
    QTest::newRow("disconnect, Companion box not read: nothing chosen")
        << History::Disconnect << 3 << Load::FailsBeforeMode << false << QString() << true << 3;
    QTest::newRow("disconnect, Companion box read: nothing chosen")
        << History::Disconnect << 3 << Load::Complete << false << QString() << false << 3;
    QTest::newRow("disconnect, Companion box read part way: Companion chosen")
        << History::Disconnect << 3 << Load::Partial << false << companion << true << 3;
    QTest::newRow("MSC box read, Companion file opened")
        << History::None << 0 << Load::Complete << true << QString() << true << 3;
    // The file wants the mode the box is known to have, so there is nothing to confirm.
    QTest::newRow("Companion box read, Companion file opened")
        << History::None << 3 << Load::Complete << true << QString() << false << 3;
    QTest::newRow("Companion box before, MSC box not read, Companion file opened")
        << History::CompanionBoxBefore << 0 << Load::FailsBeforeMode << true << QString() << true
        << 3;
    // What counts is the mode in the editor when Apply is clicked, not the one the file brought.
    QTest::newRow("MSC box read, Companion file opened, MSC chosen")
        << History::None << 0 << Load::Complete << true << QStringLiteral("MSC") << false << 0;
}

void ModeGuardTest::companion_question_whenever_the_box_is_not_known_in_companion_mode()
{
    QFETCH(History, history);
    QFETCH(int, stored_mode);
    QFETCH(Load, load);
    QFETCH(bool, companion_file);
    QFETCH(QString, chosen);
    QFETCH(bool, asks);
    QFETCH(int, mode_written);
    SimulatedBox box;
    const sim::DeviceSettings stored = box_in_mode(static_cast<std::uint8_t>(stored_mode));
    live_through(box, history, stored);
    connect_box(box, stored, load);
    QTemporaryDir dir;
    if (companion_file)
        open_companion_file(box, dir);
    if (!chosen.isEmpty())
        choose_mode(box, chosen);
    // Drops the handshake and load requests, so the log holds what Apply sends and an empty log
    // means it sent nothing.
    box.sim.clear_requests();
    const QStringList before = state_of(box);
    const QStringList editor_before = box.editor();

    DialogAnswerer answerer;
    if (load != Load::Complete && !companion_file)
        answerer.then(yes()); // Settings Not Read: a file opened fills the whole editor
    // Replies must be queued in the order the boxes open. When the question comes, No ends Apply
    // there; otherwise OK closes the result box and No declines the offer after it.
    if (asks) {
        answerer.then(no());
    } else {
        answerer.then(ok());
        answerer.then(no());
    }
    box.click(QStringLiteral("btn_apply"));

    // Checks both directions: the question appears when expected and is absent when not.
    QCOMPARE(titles_of(answerer).contains(QStringLiteral("Enable Companion Mode?")), asks);
    if (asks) {
        // No: nothing sent, nothing changed.
        QCOMPARE(box.requests(), QStringList{});
        QCOMPARE(state_of(box), before);
        QCOMPARE(box.editor(), editor_before);
    } else {
        // Keeps constFirst() below from being called on an empty list.
        QVERIFY(!box.requests().isEmpty());
        // The mode packet is the first thing Apply sends; the simulator's own settings then
        // confirm that the box took it.
        QCOMPARE(box.requests().constFirst(),
                 mode_request(static_cast<std::uint8_t>(mode_written)));
        QCOMPARE(int(box.sim.settings().mode), mode_written);
    }
}

void ModeGuardTest::banner_agrees_with_the_mode_box_after_a_failed_load_data()
{
    QTest::addColumn<History>("history");
    QTest::addColumn<bool>("companion_file"); // opened before Connect
    QTest::addColumn<int>("stored_mode");
    QTest::addColumn<Load>("load");
    QTest::addColumn<QString>("mode_shown");

    const QString companion = QStringLiteral("Companion (Serial)");
    // A reply cut before the mode leaves the mode box as it was, so the banner must follow the old
    // Companion entry and not assume a default.
    QTest::newRow("Companion box before, MSC box not read")
        << History::CompanionBoxBefore << false << 0 << Load::FailsBeforeMode << companion;
    QTest::newRow("Companion file open, MSC box not read")
        << History::None << true << 0 << Load::FailsBeforeMode << companion;
    QTest::newRow("Companion box before, MSC box read part way")
        << History::CompanionBoxBefore << false << 0 << Load::Partial << QStringLiteral("MSC");
    QTest::newRow("Companion box read part way")
        << History::None << false << 3 << Load::Partial << companion;
    // An unknown mode shows as MSC, and the banner goes with the name shown, not with the stored
    // 9.
    QTest::newRow("box of an unknown mode read part way")
        << History::None << false << 9 << Load::Partial << QStringLiteral("MSC");
    QTest::newRow("MSC box not read")
        << History::None << false << 0 << Load::FailsBeforeMode << QStringLiteral("MSC");
}

void ModeGuardTest::banner_agrees_with_the_mode_box_after_a_failed_load()
{
    QFETCH(History, history);
    QFETCH(bool, companion_file);
    QFETCH(int, stored_mode);
    QFETCH(Load, load);
    QFETCH(QString, mode_shown);
    SimulatedBox box;
    const sim::DeviceSettings stored = box_in_mode(static_cast<std::uint8_t>(stored_mode));
    live_through(box, history, stored);
    QTemporaryDir dir;
    if (companion_file)
        open_companion_file(box, dir);
    // Does the work of connect_box() by hand, because the answerer needs a snapshot function to
    // look at the window while the failure box is open.
    box.sim.set_settings(stored);
    sim::Options options = box.sim.options();
    options.full_config_length = reply_length(load);
    box.sim.set_options(options);

    DialogAnswerer answerer{ok()};
    answerer.snapshot_with([&box] { return banner_and_mode(box); });
    box.connect_box();

    QCOMPARE(answerer.shown().size(), 1);
    QVERIFY(answerer.shown()[0].text.startsWith(QStringLiteral("Failed to read config:\n")));
    // The banner must already agree while the box is open, and must still agree after it closes,
    // which the next line checks.
    QCOMPARE(answerer.shown()[0].snapshot, banner_for(mode_shown));
    QCOMPARE(banner_and_mode(box), banner_for(mode_shown));
    QVERIFY(box.window.is_connected());
    // Empty even after a partial reply that contained the mode: what the editor shows is not taken
    // as the box's mode.
    QCOMPARE(box.window.previous_mode_code(), QString());
}

void ModeGuardTest::partial_load_after_a_complete_one_leaves_the_window_clean()
{
    SimulatedBox box;
    connect_box(box, distinctive_settings(), Load::Complete);
    box.click(QStringLiteral("btn_disconnect"));
    // Another box, whose reply stops after STOP: every field up to there changes.
    sim::DeviceSettings other = box_in_mode(3);
    // These values differ from the first box's rapid 1, press 500 and scroll 42, so a field the
    // load skipped would show up.
    other.rapid = 0;
    other.press_debounce_ms = 7;
    other.scroll_debounce_ms = 8;
    // 0xB1 is Control Change on channel 2 with values 1 and 2; 0xC3 is Program Change on channel 4
    // with program 9. The editor lines expected below show the same.
    other.buttons[0] = sim::make_stored_message(0x00, std::vector<std::uint8_t>{0xB1, 0x01, 0x02});
    other.buttons[1] = sim::make_stored_message(0x00, std::vector<std::uint8_t>{0xC3, 0x09});
    const QStringList editor_before = box.editor();
    connect_box(box, other, Load::Partial);

    const QStringList editor = box.editor();
    QCOMPARE(editor.mid(0, 6),
             (QStringList{"mode=Companion (Serial)", "rapid=0", "press=7", "scroll=8",
                          "0=Control Change/2/1/2/Stop", "1=Program Change/4/9/0/Stop"}));
    QCOMPARE(editor.mid(6), editor_before.mid(6));
    // The empty code means that no mode is known for this box, while the banner follows the
    // Companion Mode shown.
    QStringList expected = connected(QString(), false, Banner::Companion);
    QCOMPARE(state_of(box), expected);

    // Clean: closing asks nothing.
    DialogAnswerer answerer;
    // The editor now mixes two boxes, but none of it was typed by the user, so there is nothing to
    // lose on closing.
    QVERIFY(box.window.close());
    QCOMPARE(answerer.shown().size(), 0);
}

void ModeGuardTest::unknown_stored_mode_is_replaced_by_choosing_the_mode_shown()
{
    SimulatedBox box;
    connect_box(box, box_in_mode(7), Load::Complete);
    auto* mode = box.find<QComboBox>(QStringLiteral("mode_combo"));
    QCOMPARE(mode->currentText(), QStringLiteral("MSC"));
    QCOMPARE(mode->toolTip(),
             QStringLiteral("Stored: mode 7 — kept as stored unless you choose a mode"));
    QVERIFY(!box.window.is_dirty());

    // MSC is already the entry shown, so the text does not change. The choice must count all the
    // same: it is the user's way to replace the stored 7, and the vanished tooltip and the dirty
    // window prove it was noticed.
    choose_mode(box, QStringLiteral("MSC"));

    QCOMPARE(mode->toolTip(), QString());
    QVERIFY(box.window.is_dirty());
    box.sim.clear_requests();
    DialogAnswerer answerer{ok(), no()};
    box.click(QStringLiteral("btn_apply"));
    // Exactly the result box and the offer: replacing an unknown mode with MSC raises no question.
    QCOMPARE(dialogs_of(answerer), (QStringList{APPLIED, OFFER}));
    QCOMPARE(box.requests().constFirst(), mode_request(0));
    QCOMPARE(int(box.sim.settings().mode), 0);
    // After a successful Apply the window takes the written 0 as the box's mode.
    QCOMPARE(state_of(box), connected(QStringLiteral("0"), false));
}

QTEST_MAIN(ModeGuardTest)
#include "test_mode_guard.moc"
