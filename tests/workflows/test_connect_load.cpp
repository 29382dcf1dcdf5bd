// Connect, the handshake and loading the stored configuration, end to end: the real window,
// real message boxes answered by the test, and the simulated box on a real pseudo-terminal.

#include <QTest>

#include <chrono>

#include "dialog_answerer.h"
#include "other_program.h"
#include "simulated_box.h"

using namespace torvik;
using namespace torvik::test;
using sim::FaultKind;

namespace {

// Runs the real window through connecting, loading and disconnecting, and compares what it shows
// with what the box was asked. A test sets the simulator's settings, options or fault hook first,
// then connects; after that it reads the dialogs the answerer recorded, the simulator's request
// log and the window's widgets. A plain connect sends the same request twice: number 0 is the
// handshake, number 1 the load. Fault hooks choose their victim by that number, which keeps
// counting across reconnects. Methods ending in _data supply the rows for the test of the same
// name.
const QString DISCONNECTED_STYLE = QStringLiteral("background-color: #aa0000;");
const QString GREEN_STYLE = QStringLiteral("background-color: green;");
const QString COMPANION_STYLE = QStringLiteral("background-color: #cc7a00;");
const QString ORANGE_STYLE = QStringLiteral("background-color: orange;");
// Compared character for character: the dash is an en dash, not a hyphen. This banner and
// COMPANION_STYLE are both expected when the loaded mode is 3.
const QString COMPANION_BANNER = QStringLiteral("Connected – COMPANION MODE ACTIVE (Serial)");

// The steady clock never steps back, so a change of the system time during a test cannot distort
// the result. The double duration keeps fractions, which a bound such as 0.55 s needs.
double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

// Qt Test runs the private slots in the order declared here. A slot ending in _data is not a test:
// it fills the table for the slot with the same name minus the suffix, so the two must be renamed
// together.
class ConnectLoadTest : public QObject {
    Q_OBJECT

private slots:
    void connect_loads_the_stored_configuration();
    void connect_without_a_matching_port_says_not_found();
    void connect_failure_shows_its_dialog_data();
    void connect_failure_shows_its_dialog();
    void connect_to_port_held_by_another_program_says_port_busy_data();
    void connect_to_port_held_by_another_program_says_port_busy();
    void first_reply_rsp_error_then_retry_connects();
    void connect_while_connected_does_nothing();

    void load_cut_short_applies_fields_before_the_cut_data();
    void load_cut_short_applies_fields_before_the_cut();
    void load_with_wrong_reply_code_changes_nothing();
    void load_shows_edge_values_data();
    void load_shows_edge_values();
    void load_clears_edits_and_failed_load_keeps_them();

    void unplugged_box_disconnects_silently();
};

void ConnectLoadTest::connect_loads_the_stored_configuration()
{
    SimulatedBox box;
    // The settings have to be in the simulator before connecting, because the load reads them as
    // part of connect_box().
    box.sim.set_settings(distinctive_settings());
    // No reply is queued, as no box is expected. The answerer must exist before the connect: it
    // records whatever opens, and the checks on shown() rest on that record.
    DialogAnswerer answerer;
    box.connect_box();

    QVERIFY(answerer.shown().isEmpty());
    QVERIFY(box.window.is_connected());
    QCOMPARE(box.banner_text(), QStringLiteral("Connected (CONFIG MODE)"));
    QCOMPARE(box.banner_style(), GREEN_STYLE);
    QVERIFY(!box.find<QPushButton>(QStringLiteral("btn_connect"))->isEnabled());
    QVERIFY(box.find<QPushButton>(QStringLiteral("btn_disconnect"))->isEnabled());
    // The handshake and the load.
    QCOMPARE(box.requests(), (QStringList{GET_FULL_CONFIG, GET_FULL_CONFIG}));
    // Ten lines: mode, rapid, press and scroll, then rows 0 to 5 as type/channel/first
    // value/second value/command. Row 2, the MMC one, is the row whose command differs from Stop.
    QCOMPARE(box.editor(), (QStringList{"mode=Learn Mode", "rapid=1", "press=500", "scroll=42",
                                        "0=Note On/4/64/100/Stop", "1=Program Change/6/7/0/Stop",
                                        "2=MMC/1/0/0/Record", "3=Control Change/3/7/100/Stop",
                                        "4=Pitch Bend/1/0/64/Stop", "5=Note Off/16/60/0/Stop"}));
    QVERIFY(box.window.has_loaded_configuration());
    QVERIFY(!box.window.is_dirty());
    QVERIFY(!box.window.is_loading());
    // The mode code as text: 2 is the mode the editor shows as Learn Mode. It is empty until a
    // load completes.
    QCOMPARE(box.window.previous_mode_code(), QStringLiteral("2"));

    box.click(QStringLiteral("btn_disconnect"));
    // shown() accumulates over the whole test, so an empty list here covers the disconnect as well
    // as the connect.
    QVERIFY(answerer.shown().isEmpty());
    QVERIFY(!box.window.is_connected());
    QCOMPARE(box.banner_text(), QStringLiteral("Disconnected"));
    QCOMPARE(box.banner_style(), DISCONNECTED_STYLE);
    QVERIFY(box.find<QPushButton>(QStringLiteral("btn_connect"))->isEnabled());
    QVERIFY(!box.find<QPushButton>(QStringLiteral("btn_disconnect"))->isEnabled());
    // Disconnecting keeps what was loaded, and sends nothing.
    QVERIFY(box.window.has_loaded_configuration());
    // Still the two requests of the connect.
    QCOMPARE(box.requests().size(), 2);
}

void ConnectLoadTest::connect_without_a_matching_port_says_not_found()
{
    sim::Simulator sim;
    // The first entry has the simulator's real path under a description the window must not
    // accept. If it did accept it, it would reach a running simulator, and the empty request log
    // checked at the end would show it.
    ui::TorvikWindow window(std::make_unique<device::ListedPortsFacility>(
        std::vector<device::PortInfo>{{sim.slave_path(), "usbtorvik2 rp 2040"},
                                      {"/dev/ttyS0", "Serial port"}},
        std::make_unique<device::SystemSerialFacility>()));
    DialogAnswerer answerer;
    // The snapshot function runs while a box is open, so it captures the banner behind the box,
    // which may differ from the one left after the box closes.
    answerer.snapshot_with([&] {
        return QStringList{window.findChild<QLabel*>(QStringLiteral("status_lbl"))->text()};
    });
    window.connect_device();

    // QCOMPARE leaves the function when it fails, so this size check also keeps shown()[0] below
    // from indexing an empty list. The other tests put the size check first for the same reason.
    QCOMPARE(answerer.shown().size(), 1);
    QCOMPARE(answerer.shown()[0].title, QStringLiteral("Error"));
    QCOMPARE(answerer.shown()[0].text, QStringLiteral("TORVIK 2 not found."));
    QCOMPARE(answerer.shown()[0].icon, QMessageBox::Critical);
    QCOMPARE(answerer.shown()[0].snapshot, QStringList{"Disconnected"});
    QVERIFY(!window.is_connected());
    QVERIFY(sim.requests().empty());
}

void ConnectLoadTest::connect_failure_shows_its_dialog_data()
{
    // Fault kinds travel as int and are cast back in the hook. The << values of a row must follow
    // the order of these columns, and QFETCH finds a column by its name.
    QTest::addColumn<int>("first_fault");  // FaultKind of the handshake's request
    QTest::addColumn<int>("second_fault"); // of the retry, when there is one
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("banner_while_open");
    // Total requests the box may see: 1 when the first reply settles the matter, 2 when it leads
    // to a retry.
    QTest::addColumn<int>("requests");

    const QString wrong_port_silent =
        QStringLiteral("This USB port cannot reach the configuration processor.\nUse the CONFIG "
                       "USB port on the rear.");
    const QString wrong_port = QStringLiteral("Use the CONFIG USB port on the rear.");
    const int none = int(FaultKind::None);

    // Silence is taken as the wrong port after one request, without a retry, and has the longer of
    // the two wrong-port texts.
    QTest::newRow("silent device: wrong port")
        << int(FaultKind::Silence) << none << "Wrong USB Port" << wrong_port_silent
        << "Wrong USB port" << 1;
    // A reply that arrives damaged is reported as what it is, and the banner stays at
    // Disconnected. The same holds for the two rows after this one.
    QTest::newRow("wrong checksum: error, not wrong port")
        << int(FaultKind::BadChecksum) << none << "Error"
        << "CRC mismatch"
        << "Disconnected" << 1;
    QTest::newRow("bad header") << int(FaultKind::BadHeader) << none << "Error"
                                << "Bad header"
                                << "Disconnected" << 1;
    QTest::newRow("payload shorter than its length")
        << int(FaultKind::ShortPayload) << none << "Error"
        << "Bad response length"
        << "Disconnected" << 1;
    // An error reply is the one fault here that is retried, once. If the retry fails too, the
    // result is the short wrong-port text however it failed: the BadChecksum row below does not
    // say CRC mismatch, although the same fault on the first request does.
    QTest::newRow("another code twice") << int(FaultKind::ErrorReply) << int(FaultKind::ErrorReply)
                                        << "Wrong USB Port" << wrong_port << "Wrong USB port" << 2;
    QTest::newRow("another code, then retry times out")
        << int(FaultKind::ErrorReply) << int(FaultKind::Silence) << "Wrong USB Port" << wrong_port
        << "Wrong USB port" << 2;
    QTest::newRow("another code, then retry malformed")
        << int(FaultKind::ErrorReply) << int(FaultKind::BadChecksum) << "Wrong USB Port"
        << wrong_port << "Wrong USB port" << 2;
}

void ConnectLoadTest::connect_failure_shows_its_dialog()
{
    QFETCH(int, first_fault);
    QFETCH(int, second_fault);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(QString, banner_while_open);
    QFETCH(int, requests);

    SimulatedBox box;
    // Request 0 gets the first fault and later ones the second. In rows that expect one request
    // the second fault is never reached, so None there is a filler.
    box.sim.set_fault_hook([=](const sim::Request& request) {
        sim::Fault fault;
        fault.kind = FaultKind(request.sequence == 0 ? first_fault : second_fault);
        fault.missing_bytes = 3;
        return fault;
    });
    DialogAnswerer answerer;
    answerer.snapshot_with([&] { return QStringList{box.banner_text(), box.banner_style()}; });
    // The measured span covers the whole connect, including the time its dialog is open.
    const auto start = std::chrono::steady_clock::now();
    box.connect_box();
    const double took = seconds_since(start);

    QCOMPARE(answerer.shown().size(), 1);
    const ShownDialog& dialog = answerer.shown()[0];
    QCOMPARE(dialog.title, title);
    QCOMPARE(dialog.text, text);
    QCOMPARE(dialog.icon, QMessageBox::Critical);
    // value() gives an empty string when the snapshot has no such entry, so a missing snapshot
    // fails the comparison instead of indexing out of range.
    QCOMPARE(dialog.snapshot.value(0), banner_while_open);
    // The colour behind the box is checked just for the wrong-port banner; the other rows compare
    // the banner text alone.
    if (banner_while_open == QLatin1String("Wrong USB port"))
        QCOMPARE(dialog.snapshot.value(1), ORANGE_STYLE);
    QCOMPARE(box.requests().size(), requests);
    for (const QString& request : box.requests())
        QCOMPARE(request, GET_FULL_CONFIG);
    // Disconnected again once the box is dismissed.
    QVERIFY(!box.window.is_connected());
    QCOMPARE(box.banner_text(), QStringLiteral("Disconnected"));
    QCOMPARE(box.banner_style(), DISCONNECTED_STYLE);
    QVERIFY(box.find<QPushButton>(QStringLiteral("btn_connect"))->isEnabled());
    QVERIFY(!box.window.has_loaded_configuration());
    // The lower bound sits a little below the 0.6 s sum to allow for timer tolerance, and the
    // upper one leaves room for a slow machine. It is the request count above, not the time, that
    // shows silence is not retried.
    if (first_fault == int(FaultKind::Silence)) // 0.1 s pause and one 0.5 s read time-out
        QVERIFY2(took > 0.55 && took < 2.0, qPrintable(QString::number(took)));
}

void ConnectLoadTest::connect_to_port_held_by_another_program_says_port_busy_data()
{
    QTest::addColumn<QString>("holder_mode");
    // The value is handed to the holder program as its argument, so it must be a mode that program
    // knows.
    QTest::newRow("held with flock") << "flock";
    QTest::newRow("held by a Qt program") << "qt";
}

void ConnectLoadTest::connect_to_port_held_by_another_program_says_port_busy()
{
    QFETCH(QString, holder_mode);
    // Leaves out just this row, before the box and the holder program are started.
    if (facility_ignores_holder(holder_mode))
        QSKIP(FLOCK_NOT_IN_PORTABLE_BUILD);
    SimulatedBox box;
    // The holder is a separate process that keeps the port open for the rest of the test. Declared
    // after the box, it is destroyed before it.
    OtherProgram holder(
        {QStringLiteral(PORT_HOLDER), holder_mode, QString::fromStdString(box.sim.slave_path())});
    // Waiting for this line makes sure the port is taken before the window tries it; without it
    // the connect could win the race and succeed.
    QCOMPARE(holder.first_line(), QStringLiteral("held"));
    DialogAnswerer answerer;
    answerer.snapshot_with([&] { return QStringList{box.banner_text()}; });
    box.connect_box();

    QCOMPARE(answerer.shown().size(), 1);
    QCOMPARE(answerer.shown()[0].title, QStringLiteral("Port Busy"));
    QCOMPARE(answerer.shown()[0].text, QStringLiteral("Something is probably blocking the port.\n\n"
                                                      "Are you still connected to Companion?"));
    QCOMPARE(answerer.shown()[0].snapshot, QStringList{"Disconnected"});
    QVERIFY(!box.window.is_connected());
    // The connect fails before anything is written: the box sees no request, not even the
    // handshake.
    QVERIFY(box.sim.requests().empty());
}

void ConnectLoadTest::first_reply_rsp_error_then_retry_connects()
{
    sim::Options options;
    // The simulator answers its first request with an error and the later ones normally, so the
    // handshake needs its retry.
    options.error_to_first = 1;
    SimulatedBox box(options);
    DialogAnswerer answerer;
    box.connect_box();

    QVERIFY(answerer.shown().isEmpty());
    QVERIFY(box.window.is_connected());
    QCOMPARE(box.banner_text(), QStringLiteral("Connected (CONFIG MODE)"));
    // Handshake, its retry, then the load. The recovered error leaves no dialog behind.
    QCOMPARE(box.requests(), (QStringList{GET_FULL_CONFIG, GET_FULL_CONFIG, GET_FULL_CONFIG}));
    QVERIFY(box.window.has_loaded_configuration());
}

void ConnectLoadTest::connect_while_connected_does_nothing()
{
    SimulatedBox box;
    DialogAnswerer answerer;
    box.connect_box();
    // Called directly because btn_connect is disabled while connected, so a click could not get
    // this far. The count of 2 below shows that neither a handshake nor a load was repeated.
    box.window.connect_device();
    QVERIFY(answerer.shown().isEmpty());
    QCOMPARE(box.requests().size(), 2);
    QVERIFY(box.window.is_connected());
}

void ConnectLoadTest::load_cut_short_applies_fields_before_the_cut_data()
{
    // Payload bytes the simulator sends. The rows sit around the points where another field
    // becomes complete: 1 byte is too few for the mode and 2 are enough, 7 are too few for the
    // debounce times and 8 are enough.
    QTest::addColumn<int>("length");
    // Debounce counts as one field though it fills two editor lines. So 100 bytes give 5 fields:
    // mode, rapid, debounce and two rows; 211 bytes give 8, which is five of the six rows.
    QTest::addColumn<int>("fields"); // mode, rapid, debounce, then rows
    QTest::newRow("empty payload: nothing") << 0 << 0;
    QTest::newRow("1 byte: nothing") << 1 << 0;
    QTest::newRow("2 bytes: mode") << 2 << 1;
    QTest::newRow("7 bytes: mode and rapid") << 7 << 2;
    QTest::newRow("8 bytes: up to debounce") << 8 << 3;
    QTest::newRow("100 bytes: GO and STOP") << 100 << 5;
    QTest::newRow("211 bytes: all but PAUSE") << 211 << 8;
}

void ConnectLoadTest::load_cut_short_applies_fields_before_the_cut()
{
    QFETCH(int, length);
    QFETCH(int, fields);
    sim::Options options;
    // The option holds one byte, so a length in the table cannot exceed 255.
    options.full_config_length = std::uint8_t(length);
    SimulatedBox box(options);
    box.sim.set_settings(distinctive_settings());
    // Taken before connecting: fields beyond the cut must keep exactly these values.
    const QStringList before = box.editor();
    DialogAnswerer answerer;
    box.connect_box();

    // Lines of the editor: mode, rapid, press + scroll, then six rows.
    SimulatedBox complete;
    // A second box with the same settings and a whole reply supplies the values the loaded fields
    // should show, so the table need not spell them out.
    complete.sim.set_settings(distinctive_settings());
    {
        DialogAnswerer quiet;
        complete.connect_box();
    }
    const QStringList loaded = complete.editor();
    QStringList expected = before;
    const auto take = [&](int line) { expected[line] = loaded[line]; };
    if (fields >= 1)
        take(0);
    if (fields >= 2)
        take(1);
    if (fields >= 3) {
        take(2);
        take(3);
    }
    for (int row = 0; row < fields - 3; ++row)
        take(4 + row);
    QCOMPARE(box.editor(), expected);

    QCOMPARE(answerer.shown().size(), 1);
    QCOMPARE(answerer.shown()[0].title, QStringLiteral("Error"));
    QVERIFY2(answerer.shown()[0].text.startsWith(QStringLiteral("Failed to read config:\n")),
             qPrintable(answerer.shown()[0].text));
    QVERIFY(answerer.shown()[0].text.contains(QStringLiteral("too short")));
    // The handshake sends the same request and still succeeds, so a short payload is a failure of
    // the load alone and the connection stays up.
    QVERIFY(box.window.is_connected());
    QVERIFY(!box.window.has_loaded_configuration());
    QVERIFY(!box.window.is_loading());
    // Only a load that completes tells the box's mode.
    QCOMPARE(box.window.previous_mode_code(), QString());
}

void ConnectLoadTest::load_with_wrong_reply_code_changes_nothing()
{
    SimulatedBox box;
    box.sim.set_fault_hook([](const sim::Request& request) {
        // Number 1 is the load. The handshake before it gets a normal reply, so the window does
        // connect.
        return sim::Fault{request.sequence == 1 ? FaultKind::ErrorReply : FaultKind::None};
    });
    const QStringList before = box.editor();
    DialogAnswerer answerer;
    box.connect_box();

    QCOMPARE(answerer.shown().size(), 1);
    QCOMPARE(answerer.shown()[0].text,
             QStringLiteral("Failed to read config:\nUnexpected response"));
    // Unlike a short payload, a reply with the wrong code is refused before any field is taken
    // from it.
    QCOMPARE(box.editor(), before);
    QVERIFY(box.window.is_connected());
    QCOMPARE(box.banner_text(), QStringLiteral("Connected (CONFIG MODE)"));
    QVERIFY(!box.window.is_loading());
    // A failed first load: edits still do not count.
    box.find<QLineEdit>(QStringLiteral("edit_press"))->setText(QStringLiteral("7"));
    QVERIFY(!box.window.is_dirty());
}

void ConnectLoadTest::load_shows_edge_values_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("rapid");
    QTest::addColumn<int>("press");
    QTest::addColumn<QByteArray>("go_block"); // length, message bytes..., flags last
    QTest::addColumn<QStringList>("shown");   // mode, banner, previous mode, press, GO row
    QTest::addColumn<QString>("warning");

    // Compared word for word with companion_lbl. Rows with an empty string check that the label
    // holds no text in the other modes.
    const QString warning = QStringLiteral(
        "Warning: Companion Mode disables all MIDI output and switches the TORVIK 2 to "
        "Serial-only operation for Bitfocus Companion. This setting is stored in the device and "
        "will persist until you change it back here. Rapid Mode will be automatically enabled "
        "when using Companion Mode.");
    // The block reads: 3 message bytes, 0x90 for Note On on channel 1, 0x3C for 60, 0x7F for 127,
    // then the flags. The rapid byte is 0 and is shown as stored: loading Companion Mode does not
    // tick the rapid box.
    QTest::newRow("companion mode")
        << 3 << 0 << 250 << QByteArray("\x03\x90\x3C\x7F\x02", 5)
        << QStringList{"Companion (Serial)", COMPANION_BANNER, "3", "250", "Note On/1/60/127"}
        << warning;
    // The mode box falls back to MSC while previous_mode_code() keeps the stored 7, so the number
    // is not lost.
    QTest::newRow("unknown mode 7 shows MSC")
        << 7 << 0 << 250 << QByteArray("\x03\x90\x3C\x7F\x02", 5)
        << QStringList{"MSC", "Connected (CONFIG MODE)", "7", "250", "Note On/1/60/127"} << "";
    // Any non-zero rapid byte counts as on, not just 1. The debounce time is still filled in,
    // though its field is disabled while rapid is on.
    QTest::newRow("rapid byte 0x80 is on; largest debounce")
        << 1 << 0x80 << 65535 << QByteArray("\x03\x90\x3C\x7F\x02", 5)
        << QStringList{"Program Change", "Connected (CONFIG MODE)", "1", "65535",
                       "Note On/1/60/127"}
        << "";
    // 0xC8 is 200, above the MIDI data limit of 127, and is shown as 127. The explicit size 5 is
    // needed because the flags byte is zero: without it the array would end before that byte.
    QTest::newRow("data byte 200 shows 127")
        << 0 << 0 << 0 << QByteArray("\x03\x91\xC8\x05\x00", 5)
        << QStringList{"MSC", "Connected (CONFIG MODE)", "0", "0", "Note On/2/127/5"} << "";
}

void ConnectLoadTest::load_shows_edge_values()
{
    QFETCH(int, mode);
    QFETCH(int, rapid);
    QFETCH(int, press);
    QFETCH(QByteArray, go_block);
    QFETCH(QStringList, shown);
    QFETCH(QString, warning);

    SimulatedBox box;
    // Starts from the factory values, so whatever a row does not set is the same in all rows.
    sim::DeviceSettings settings = sim::DeviceSettings::factory();
    settings.mode = std::uint8_t(mode);
    settings.rapid = std::uint8_t(rapid);
    settings.press_debounce_ms = std::uint16_t(press);
    settings.buttons[0].length = std::uint8_t(go_block[0]);
    // Copies what lies between the length and the flags, three bytes in these rows. std::copy
    // checks no capacity, so a longer block in the table must still fit the button's buffer.
    std::copy(go_block.begin() + 1, go_block.end() - 1, settings.buttons[0].bytes.begin());
    settings.buttons[0].flags = std::uint8_t(go_block.back());
    box.sim.set_settings(settings);
    DialogAnswerer answerer;
    box.connect_box();

    QVERIFY(answerer.shown().isEmpty());
    const ui::CommandRow& go = box.row(0);
    // One comparison for five values: a failure reports the index of the first that differs, in
    // the order mode, banner, previous mode, press, GO row.
    QCOMPARE((QStringList{box.find<QComboBox>(QStringLiteral("mode_combo"))->currentText(),
                          box.banner_text(), box.window.previous_mode_code(),
                          box.find<QLineEdit>(QStringLiteral("edit_press"))->text(),
                          QStringLiteral("%1/%2/%3/%4")
                              .arg(go.type->currentText())
                              .arg(go.chan->value())
                              .arg(go.v1->value())
                              .arg(go.v2->value())}),
             shown);
    QCOMPARE(box.find<QLabel>(QStringLiteral("companion_lbl"))->text(), warning);
    QCOMPARE(box.banner_style(), mode == 3 ? COMPANION_STYLE : GREEN_STYLE);
    const bool rapid_on = rapid != 0;
    QCOMPARE(box.find<QCheckBox>(QStringLiteral("chk_rapid"))->isChecked(), rapid_on);
    QCOMPARE(box.find<QLineEdit>(QStringLiteral("edit_press"))->isEnabled(), !rapid_on);
    QCOMPARE(box.find<QLineEdit>(QStringLiteral("edit_scroll"))->isEnabled(), !rapid_on);
    // Filling the widgets is not an edit, even where the value shown differs from the stored one,
    // as with mode 7 or data byte 200.
    QVERIFY(!box.window.is_dirty());
}

void ConnectLoadTest::load_clears_edits_and_failed_load_keeps_them()
{
    SimulatedBox box;
    // Replies are used in the order queued. No answers the question on closing and keeps the
    // window open, so close() returns false below.
    DialogAnswerer answerer{DialogReply::press(QMessageBox::No)};
    box.connect_box();
    box.find<QLineEdit>(QStringLiteral("edit_scroll"))->setText(QStringLiteral("11"));
    QVERIFY(box.window.is_dirty());

    // Disconnected, the edit still counts and closing still asks.
    box.click(QStringLiteral("btn_disconnect"));
    QVERIFY(!box.window.close());
    QCOMPARE(answerer.shown().size(), 1);
    QCOMPARE(answerer.shown()[0].title, QStringLiteral("Unsaved Changes"));
    QCOMPARE(box.find<QLineEdit>(QStringLiteral("edit_scroll"))->text(), QStringLiteral("11"));

    // A load that fails at its exchange keeps the window dirty; one that completes clears it.
    box.sim.set_fault_hook([](const sim::Request& request) {
        // The first connect used requests 0 and 1, so the second uses 2 and 3. The third, further
        // down, has 4 and 5 and meets no fault.
        return sim::Fault{request.sequence == 3 ? FaultKind::BadChecksum : FaultKind::None};
    });
    answerer.then(DialogReply::press(QMessageBox::Ok));
    box.connect_box(); // handshake (request 2) answers, the load (request 3) fails
    QCOMPARE(answerer.shown().size(), 2);
    QCOMPARE(answerer.shown()[1].text, QStringLiteral("Failed to read config:\nCRC mismatch"));
    QVERIFY(box.window.is_dirty());
    box.click(QStringLiteral("btn_disconnect"));
    box.connect_box();
    QVERIFY(!box.window.is_dirty());
    // The completed load replaced the edited 11 with the stored 10, without asking first.
    QCOMPARE(box.find<QLineEdit>(QStringLiteral("edit_scroll"))->text(), QStringLiteral("10"));
    QVERIFY(box.window.close());
    // Still the two earlier boxes: neither the last connect nor closing the clean window opened
    // another.
    QCOMPARE(answerer.shown().size(), 2);
}

void ConnectLoadTest::unplugged_box_disconnects_silently()
{
    SimulatedBox box;
    DialogAnswerer answerer;
    box.connect_box();
    // The click follows at once, so the window gets no deliberate wait in which to notice the lost
    // line before the button is pressed.
    box.sim.hang_up();
    box.click(QStringLiteral("btn_disconnect"));
    QVERIFY(answerer.shown().isEmpty());
    QVERIFY(!box.window.is_connected());
    QCOMPARE(box.banner_text(), QStringLiteral("Disconnected"));
    QVERIFY(box.find<QPushButton>(QStringLiteral("btn_connect"))->isEnabled());
}

// With Qt Widgets in use this creates a QApplication, which the window and its message boxes need.
// The .moc include below is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(ConnectLoadTest)
#include "test_connect_load.moc"
