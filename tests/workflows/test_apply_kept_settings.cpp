// What Apply writes of the settings the box stored: every part nobody edited since it was loaded
// goes back byte for byte, also where the editor cannot show it exactly; edited parts and parts
// a load did not reach are encoded from the editor; and after a load that did not complete,
// Apply asks first. The real window, real message boxes and the simulated box on a real
// pseudo-terminal, whose stored settings show what arrived.

#include <QTest>

#include <QByteArray>

#include <cstdint>
#include <vector>

#include "protocol/commands.h"
#include "protocol/midi_tables.h"
#include "protocol/packet.h"
#include "window_checks.h"

using namespace torvik;
using namespace torvik::test;

// QTest stores the values of a data column in a QVariant, which needs the type registered. The
// macro specialises a Qt template, so it has to stand outside every namespace, after DialogReply
// is fully declared.
Q_DECLARE_METATYPE(DialogReply)

namespace {

// The row that holds the block under test; the others keep distinctive_settings().
constexpr int LOAD = 4;
// Position in the request log of one complete Apply: 0 to 2 are mode, Rapid Mode and debounce, 3
// to 8 the six buttons, 9 the closing reload. LOAD is button 4, so its request is number 7. The
// tests check that the log has ten entries before they index it.
constexpr int SET_COMMAND_OF_LOAD = 3 + LOAD; // after mode, Rapid Mode and debounce

// The one load error that connect_cut_short() accepts. With 100 of the 110 bytes needed, the reply
// covers GO and STOP in full and breaks off inside NEXT, so two rows are loaded and four are not
// reached.
const QString CUT_AT_NEXT = critical(
    QStringLiteral("Error"),
    QStringLiteral("Failed to read config:\nConfiguration reply too short: the message of NEXT "
                   "needs 110 bytes, the reply has 100"));

// Flags come in as int because the data columns are int; values such as 0x82 fit the byte they are
// narrowed to. The iterators yield char, which may be signed: -16 becomes 0xF0 on conversion to
// uint8_t, so bytes above 7F survive.
sim::StoredMessage stored_block(const QByteArray& message, int flags)
{
    const std::vector<std::uint8_t> bytes(message.begin(), message.end());
    return sim::make_stored_message(static_cast<std::uint8_t>(flags), bytes);
}

// The CMD_SET_COMMAND request frame, as the request log shows it.
QString set_command_request(int button, int flags, const QByteArray& message)
{
    const protocol::Bytes bytes(message.begin(), message.end());
    // The payload is button, flags, then the message. For LOAD with C5 07 09 and flags 00 the
    // frame is AA 55 23 05 04 00 C5 07 09 FE: 05 counts the payload, and FE is FF minus the low
    // byte of the sum 23+05+04+00+C5+07+09 = 101.
    return QString::fromStdString(protocol::hex_bytes(protocol::build_packet(
        protocol::CMD_SET_COMMAND,
        protocol::set_command_payload(static_cast<std::uint8_t>(button),
                                      static_cast<std::uint8_t>(flags), bytes))));
}

QString hex(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

// Expected tooltip of a row that still holds the block exactly as it was loaded and cannot show
// it. A block of length 0 has no bytes to print, so it is named in words instead.
QString kept_tooltip(const QByteArray& stored)
{
    return QStringLiteral("Stored: ")
           + (stored.isEmpty() ? QStringLiteral("no message") : hex(stored))
           + QStringLiteral(" — kept as stored unless you edit this row");
}

// Expected tooltip of a row that is encoded from the editor, either because it was edited or
// because the editor shows the stored block exactly. There is no wording for an empty message,
// since a row's type gives at least a status byte in the cases used here.
QString sends_tooltip(const QByteArray& message)
{
    return QStringLiteral("Sends: ") + hex(message);
}

// What the box stores, one line per setting; a button's line shows all 32 bytes of its block,
// so that bytes beyond the length show too.
QStringList stored_lines(const sim::DeviceSettings& settings)
{
    // Settings are compared as text so that a failing QCOMPARE prints the line that differs
    // instead of only saying that two structures are unequal. The order is fixed: three lines of
    // general settings, then the buttons by index.
    QStringList lines{QStringLiteral("mode=%1").arg(settings.mode),
                      QStringLiteral("rapid=%1").arg(settings.rapid),
                      QStringLiteral("debounce=%1/%2")
                          .arg(settings.press_debounce_ms)
                          .arg(settings.scroll_debounce_ms)};
    for (std::size_t i = 0; i < settings.buttons.size(); ++i) {
        const sim::StoredMessage& block = settings.buttons[i];
        lines << QStringLiteral("%1=length %2, flags %3: %4")
                     .arg(QString::fromLatin1(
                         protocol::BUTTON_NAMES[i].data(),
                         static_cast<qsizetype>(protocol::BUTTON_NAMES[i].size())))
                     .arg(block.length)
                     .arg(block.flags, 2, 16, QChar(u'0'))
                     .arg(QString::fromStdString(protocol::hex_bytes(block.bytes)));
    }
    return lines;
}

QString type_tooltip(SimulatedBox& box, int row)
{
    return box.row(row).type->toolTip();
}

// The stored blocks that no editor row encodes to exactly, and what the row that shows each
// sends once it was edited.
void blocks_the_editor_cannot_show()
{
    // One table serves two tests. The test of unedited blocks fetches only "stored" and "flags",
    // since those must come back unchanged; the test of edited blocks also fetches "edited" and
    // "edited_flags", the encoding of what the row displays.
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<int>("flags");
    QTest::addColumn<QByteArray>("edited");
    QTest::addColumn<int>("edited_flags");

    const auto row = [](const char* name, const char* stored, int flags, const char* edited,
                        int edited_flags) {
        QTest::newRow(name) << QByteArray::fromHex(stored) << flags << QByteArray::fromHex(edited)
                            << edited_flags;
    };
    // An empty block is displayed as a Note On with 60 and 127 on channel 1, which is why editing
    // it sends 90 3C 7F. Flag 02 accompanies the Note On results in this table, 01 the MMC results
    // and 00 the Program Change.
    row("empty block", "", 0x00, "90 3C 7F", 0x02);
    row("MMC to device ID 01", "F0 7F 01 06 02 F7", 0x01, "F0 7F 7F 06 02 F7", 0x01);
    row("unknown MMC command 44", "F0 7F 7F 06 44 F7", 0x01, "F0 7F 7F 06 02 F7", 0x01);
    // Without flag 01 the bytes are not taken as MMC. They are read as a channel message instead:
    // the low nibble of F0 gives channel 1, the next two bytes give 7F and 7F, and the unsuitable
    // type falls back to Note On, hence 90 7F 7F.
    row("MMC bytes without the SysEx flag", "F0 7F 7F 06 02 F7", 0x00, "90 7F 7F", 0x02);
    // C8 is 200, beyond what a MIDI data byte can hold. The row displays it limited to 127, so an
    // edited row sends 7F where the box had C8.
    row("data byte above 127", "90 C8 7F", 0x02, "90 7F 7F", 0x02);
    row("bytes past the type's length", "C5 07 09", 0x00, "C5 07", 0x00);
    row("another SysEx", "F0 43 10 4C 00 00 7E 00 F7", 0x00, "90 43 10", 0x02);
    // The fallback to Note On keeps the low nibble of the status byte as the channel: F2 becomes
    // 92, and further down 7F becomes 9F and F8 becomes 98. The data bytes are carried over as
    // they stand.
    row("system status byte F2", "F2 10 20", 0x00, "92 10 20", 0x02);
    row("Note On without the note-off flag", "90 3C 7F", 0x00, "90 3C 7F", 0x02);
    row("unknown flag bits", "90 3C 7F", 0x82, "90 3C 7F", 0x02);
    row("status byte 00", "00 3C 7F", 0x00, "90 3C 7F", 0x02);
    row("status byte 7F", "7F 3C 7F", 0x00, "9F 3C 7F", 0x02);
    // Data bytes that the stored message lacks are displayed as 0, so a single F8 turns into a
    // full three-byte Note On, 98 00 00.
    row("status byte F8 alone", "F8", 0x00, "98 00 00", 0x02);
    // F0, thirty bytes of 11 and F7 fill the 32 bytes of a block completely, the longest message
    // it can hold. It carries the SysEx flag but is not MMC, so the row still falls back to Note
    // On: 90 11 11.
    QTest::newRow("32 bytes") << QByteArray::fromHex("F0") + QByteArray(30, '\x11')
                                     + QByteArray::fromHex("F7")
                              << 0x01 << QByteArray::fromHex("90 11 11") << 0x02;
}

sim::DeviceSettings with_load_block(const QByteArray& stored, int flags)
{
    sim::DeviceSettings settings = distinctive_settings();
    settings.buttons[LOAD] = stored_block(stored, flags);
    return settings;
}

// Connects to a box that sends only the first `length` bytes of its configuration, and answers
// the load's error box.
bool connect_cut_short(SimulatedBox& box, const sim::DeviceSettings& stored, std::uint8_t length)
{
    // The short length is in force only for the load made by connecting. It is taken back
    // afterwards, so that the reload of a later Apply completes, and the request log is emptied so
    // that tests count Apply's requests from 0.
    box.sim.set_settings(stored);
    sim::Options options = box.sim.options();
    options.full_config_length = length;
    box.sim.set_options(options);
    const DialogAnswerer answerer{ok()};
    box.connect_box();
    box.sim.clear_requests();
    options.full_config_length.reset();
    box.sim.set_options(options);
    // Returned as a bool because a QCOMPARE in a helper would leave only the helper, and the test
    // would run on; callers wrap the call in QVERIFY. The window must also still be connected: a
    // load that fails on a short reply does not close the port.
    return dialogs_of(answerer) == QStringList{CUT_AT_NEXT} && box.window.is_connected();
}

// connected(), for a window whose last load did not complete.
QStringList connected_not_loaded(const QString& previous_mode, bool dirty)
{
    QStringList state = connected(previous_mode, dirty);
    // Relies on connected() listing "loaded=1". If that entry were absent, indexOf() would give
    // -1, which is no valid position for replace().
    state.replace(state.indexOf(QStringLiteral("loaded=1")), QStringLiteral("loaded=0"));
    return state;
}

} // namespace

class ApplyKeptSettingsTest : public QObject {
    Q_OBJECT

private slots:
    // QTest pairs a slot with the one of the same name ending in _data and calls that first, then
    // runs the test once for each row it added. Renaming one slot of a pair therefore means
    // renaming the other.
    void unedited_block_goes_back_as_stored_data() { blocks_the_editor_cannot_show(); }
    void unedited_block_goes_back_as_stored();
    void edited_block_is_sent_as_the_editor_shows_it_data() { blocks_the_editor_cannot_show(); }
    void edited_block_is_sent_as_the_editor_shows_it();
    void type_tooltip_tells_what_apply_sends();

    void stored_mode_goes_back_unless_another_was_chosen_data();
    void stored_mode_goes_back_unless_another_was_chosen();

    void rows_an_incomplete_load_did_not_reach_are_sent_as_shown();
    void failed_reload_after_apply_keeps_what_was_written();
    void apply_after_an_incomplete_load_asks_first_data();
    void apply_after_an_incomplete_load_asks_first();
    void incomplete_load_question_comes_between_debounce_check_and_companion_question();
};

// Proves that an Apply caused by an edit elsewhere does not rewrite a block the editor shows
// inexactly. Flags and bytes are checked in the request as well as in the box, and the tooltip
// before and after the reload.
void ApplyKeptSettingsTest::unedited_block_goes_back_as_stored()
{
    QFETCH(QByteArray, stored);
    QFETCH(int, flags);
    SimulatedBox box;
    const sim::DeviceSettings settings = with_load_block(stored, flags);
    QVERIFY(connect_with(box, settings));
    QCOMPARE(type_tooltip(box, LOAD), kept_tooltip(stored));
    // An edit elsewhere: the row itself stays as loaded.
    box.find<QLineEdit>(QStringLiteral("edit_press"))->setText(QStringLiteral("77"));

    DialogAnswerer answerer{ok(), no()};
    box.click(QStringLiteral("btn_apply"));

    QCOMPARE(dialogs_of(answerer), (QStringList{APPLIED, OFFER}));
    const QStringList requests = box.requests();
    QCOMPARE(requests.size(), 10);
    QCOMPARE(requests[SET_COMMAND_OF_LOAD], set_command_request(LOAD, flags, stored));
    sim::DeviceSettings expected = settings;
    expected.press_debounce_ms = 77;
    // Compares the whole of the settings, so a change to another row, or to a byte beyond a
    // message's length, fails here as well. The press time is the one difference from what was
    // loaded.
    QCOMPARE(stored_lines(box.sim.settings()), stored_lines(expected));
    // Reloaded as it was: still kept.
    QCOMPARE(type_tooltip(box, LOAD), kept_tooltip(stored));
    QCOMPARE(state_of(box), connected("2", false));
}

// Counterpart of the unedited case: touching the row gives up the stored bytes, even when the
// displayed values end up as they were. For the row C5 07 09 the request then carries C5 07,
// without the third byte.
void ApplyKeptSettingsTest::edited_block_is_sent_as_the_editor_shows_it()
{
    QFETCH(QByteArray, stored);
    QFETCH(int, flags);
    QFETCH(QByteArray, edited);
    QFETCH(int, edited_flags);
    SimulatedBox box;
    const sim::DeviceSettings settings = with_load_block(stored, flags);
    QVERIFY(connect_with(box, settings));
    const QStringList editor = box.editor();
    // Changed and changed back: the editor shows what it showed, yet the row is edited.
    QComboBox* type = box.row(LOAD).type;
    // Setting the text already shown would change nothing and count as no edit, so the type goes
    // to another one and back. None of the table's blocks is displayed as Control Change, so the
    // first step is a real change in every row.
    const QString shown_type = type->currentText();
    type->setCurrentText(QStringLiteral("Control Change"));
    type->setCurrentText(shown_type);
    QCOMPARE(box.editor(), editor);
    QCOMPARE(type_tooltip(box, LOAD), sends_tooltip(edited));

    DialogAnswerer answerer{ok(), no()};
    box.click(QStringLiteral("btn_apply"));

    QCOMPARE(dialogs_of(answerer), (QStringList{APPLIED, OFFER}));
    const QStringList requests = box.requests();
    QCOMPARE(requests.size(), 10);
    QCOMPARE(requests[SET_COMMAND_OF_LOAD], set_command_request(LOAD, edited_flags, edited));
    sim::DeviceSettings expected = settings;
    expected.buttons[LOAD] = stored_block(edited, edited_flags);
    QCOMPARE(stored_lines(box.sim.settings()), stored_lines(expected));
    // After the reload the box holds a message the editor can show exactly, so the row no longer
    // needs to keep anything and the tooltip stays with "Sends".
    QCOMPARE(type_tooltip(box, LOAD), sends_tooltip(edited));
    QCOMPARE(state_of(box), connected("2", false));
}

void ApplyKeptSettingsTest::type_tooltip_tells_what_apply_sends()
{
    SimulatedBox box;
    sim::DeviceSettings settings = with_load_block(QByteArray(), 0x00);
    // Gives the table both kinds of row at once: 0 to 3 hold messages the editor shows exactly, 4
    // is empty and 5 holds a SysEx other than MMC. The tooltips must differ accordingly before
    // anything is edited.
    settings.buttons[5] = stored_block(QByteArray::fromHex("F0 43 10 4C 00 00 7E 00 F7"), 0x00);
    QVERIFY(connect_with(box, settings));
    const QStringList loaded{
        "Sends: 93 40 64",
        "Sends: C5 07",
        "Sends: F0 7F 7F 06 06 F7",
        "Sends: B2 07 64",
        "Stored: no message — kept as stored unless you edit this row",
        "Stored: F0 43 10 4C 00 00 7E 00 F7 — kept as stored unless you edit this row"};
    QStringList tooltips;
    for (int row = 0; row < protocol::BUTTON_COUNT; ++row)
        tooltips << type_tooltip(box, row);
    QCOMPARE(tooltips, loaded);

    // Each edit shows at once, for an exact row and a kept one alike.
    box.row(0).v2->setValue(101);
    // Value 2 went from 100 to 101, hex 64 to 65, while status 93 and note 40 stay. For the empty
    // LOAD row below, 61 gives 3D and the other bytes come from the values displayed for an empty
    // block: 90 3D 7F.
    QCOMPARE(type_tooltip(box, 0), QStringLiteral("Sends: 93 40 65"));
    box.row(LOAD).v1->setValue(61);
    QCOMPARE(type_tooltip(box, LOAD), QStringLiteral("Sends: 90 3D 7F"));
    box.row(5).type->setCurrentText(QStringLiteral("MMC"));
    box.row(5).mmc->setCurrentText(QStringLiteral("Pause"));
    QCOMPARE(type_tooltip(box, 5), QStringLiteral("Sends: F0 7F 7F 06 09 F7"));

    DialogAnswerer answerer{ok(), no()};
    box.click(QStringLiteral("btn_apply"));
    QCOMPARE(dialogs_of(answerer), (QStringList{APPLIED, OFFER}));
    const QStringList requests = box.requests();
    QCOMPARE(requests.size(), 10);
    // Row n is request 3 + n, so the three edited rows are 3, 7 and 8. Each request carries
    // exactly the bytes its tooltip announced, with flag 02 for the Note On rows and 01 for MMC.
    QCOMPARE(requests[3], set_command_request(0, 0x02, QByteArray::fromHex("93 40 65")));
    QCOMPARE(requests[SET_COMMAND_OF_LOAD],
             set_command_request(LOAD, 0x02, QByteArray::fromHex("90 3D 7F")));
    QCOMPARE(requests[8], set_command_request(5, 0x01, QByteArray::fromHex("F0 7F 7F 06 09 F7")));
}

// Each case starts with a stored mode of 7, which has no item of its own and is displayed as MSC.
// The request shows the difference between leaving it, which sends 07, and choosing MSC, which
// sends 00, though the editor looks the same in both.
void ApplyKeptSettingsTest::stored_mode_goes_back_unless_another_was_chosen_data()
{
    QTest::addColumn<QStringList>("chosen");
    QTest::addColumn<QString>("mode_request");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QString>("previous_mode");

    // The box stores only modes 0 to 3: it refuses 7 again, and keeps it.
    QTest::newRow("nothing chosen: 7 again")
        << QStringList{} << QStringLiteral("AA 55 24 01 07 D3")
        << warning(QStringLiteral("Warning"),
                   QStringLiteral("Settings applied, but the TORVIK 2 refused: MIDI Mode."))
        << QStringLiteral("7");
    // Picking the item shown is a choice like any other.
    QTest::newRow("the item shown chosen: MSC")
        << QStringList{QStringLiteral("MSC")} << QStringLiteral("AA 55 24 01 00 DA") << APPLIED
        << QStringLiteral("0");
    QTest::newRow("Program Change chosen")
        << QStringList{QStringLiteral("Program Change")} << QStringLiteral("AA 55 24 01 01 D9")
        << APPLIED << QStringLiteral("1");
    QTest::newRow("another chosen, then the item shown again: MSC")
        << QStringList{QStringLiteral("Learn Mode"), QStringLiteral("MSC")}
        << QStringLiteral("AA 55 24 01 00 DA") << APPLIED << QStringLiteral("0");
}

void ApplyKeptSettingsTest::stored_mode_goes_back_unless_another_was_chosen()
{
    QFETCH(QStringList, chosen);
    QFETCH(QString, mode_request);
    QFETCH(QString, verdict);
    QFETCH(QString, previous_mode);
    SimulatedBox box;
    sim::DeviceSettings settings = distinctive_settings();
    settings.mode = 7;
    QVERIFY(connect_with(box, settings));
    QCOMPARE(box.editor()[0], QStringLiteral("mode=MSC"));
    // For the first choice of MSC no displayed text changes, so comparing the editor with its
    // loaded state could not tell a choice from none. The act of choosing has to be recorded, and
    // the row with an empty list is the control.
    for (const QString& mode : chosen)
        choose_mode(box, mode);

    DialogAnswerer answerer{ok(), no()};
    box.click(QStringLiteral("btn_apply"));

    QCOMPARE(dialogs_of(answerer), (QStringList{verdict, OFFER}));
    const QStringList requests = box.requests();
    QCOMPARE(requests.size(), 10);
    QCOMPARE(requests[0], mode_request);
    // The mode known for the box comes from the reload. After the refused 7 it is still "7"; after
    // an accepted choice it is the new mode. The window is clean either way, since Apply ran to
    // its end.
    QCOMPARE(state_of(box), connected(previous_mode, false));
}

// Guards against a block kept from one load being sent after another load that never got to that
// row. PAUSE is empty in the first load and displayed as a Note On; the second load stops before
// it.
void ApplyKeptSettingsTest::rows_an_incomplete_load_did_not_reach_are_sent_as_shown()
{
    SimulatedBox box;
    // A complete load first, with PAUSE empty: the editor shows it as the first type's row.
    sim::DeviceSettings first = distinctive_settings();
    first.buttons[5] = stored_block(QByteArray(), 0x00);
    QVERIFY(connect_with(box, first));
    // Disconnecting leaves the editor's contents in place. The rows the second load does not reach
    // therefore still show the first load, and this is what Apply must encode.
    box.click(QStringLiteral("btn_disconnect"));

    // Then a load that reaches GO and STOP only; GO holds a block the editor cannot show.
    sim::DeviceSettings second = distinctive_settings();
    second.buttons[0] = stored_block(QByteArray::fromHex("F0 43 10 4C 00 00 7E 00 F7"), 0x00);
    QVERIFY(connect_cut_short(box, second, 100));
    const QStringList editor = box.editor();
    QCOMPARE(type_tooltip(box, 0), kept_tooltip(QByteArray::fromHex("F0 43 10 4C 00 00 7E 00 F7")));
    // Had the empty block of the first load still been kept, this would read "Stored: no message".
    // The new load dropped it, so the row is announced, and later sent, as the Note On it
    // displays.
    QCOMPARE(type_tooltip(box, 5), QStringLiteral("Sends: 90 3C 7F"));

    DialogAnswerer answerer{yes(), ok(), no()};
    box.click(QStringLiteral("btn_apply"));

    QCOMPARE(dialogs_of(answerer), (QStringList{NOT_READ, APPLIED, OFFER}));
    // Mode, Rapid Mode and debounce as loaded; GO and STOP as stored; the rows not reached as
    // the editor showed them, whatever the earlier load had found there.
    QCOMPARE(box.requests(),
             (QStringList{
                 "AA 55 24 01 02 D8", "AA 55 25 01 01 D8", "AA 55 22 04 F4 01 2A 00 BA",
                 set_command_request(0, 0x00, QByteArray::fromHex("F0 43 10 4C 00 00 7E 00 F7")),
                 "AA 55 23 04 01 00 C5 07 0B", "AA 55 23 08 02 01 F0 7F 7F 06 06 F7 E0",
                 "AA 55 23 05 03 00 B2 07 64 B7", "AA 55 23 05 04 00 E0 00 40 B3",
                 "AA 55 23 05 05 02 90 3C 7F 85", GET_FULL_CONFIG}));
    // The reload reads back what was just written from these very rows, so nothing displayed may
    // move, although PAUSE changed in the box from its stored block to 90 3C 7F.
    QCOMPARE(box.editor(), editor);
    QCOMPARE(state_of(box), connected("2", false));
}

// A failed reload must not cost the kept blocks: the window knows what it wrote even though it
// could not read it back. A second Apply with a working box shows whether LOAD still goes out as
// the SysEx rather than as the Note On displayed.
void ApplyKeptSettingsTest::failed_reload_after_apply_keeps_what_was_written()
{
    SimulatedBox box;
    const QByteArray sysex = QByteArray::fromHex("F0 43 10 4C 00 00 7E 00 F7");
    const sim::DeviceSettings settings = with_load_block(sysex, 0x00);
    QVERIFY(connect_with(box, settings));
    box.find<QLineEdit>(QStringLiteral("edit_press"))->setText(QStringLiteral("77"));
    // The reload after the write goes unanswered.
    box.sim.set_fault_hook([](const sim::Request& request) {
        return request.code() == protocol::CMD_GET_FULL_CONFIG ? sim::Fault{sim::FaultKind::Silence}
                                                               : sim::Fault{};
    });
    {
        // The reload runs before the verdict is shown, so its error box comes first and needs its
        // own OK. The writes themselves succeeded, which is why "applied" and the offer to
        // disconnect still follow.
        DialogAnswerer answerer{ok(), ok(), no()};
        box.click(QStringLiteral("btn_apply"));
        QCOMPARE(dialogs_of(answerer),
                 (QStringList{critical(QStringLiteral("Error"),
                                       QStringLiteral("Failed to read config:\nATmega328 did not "
                                                      "respond")),
                              APPLIED, OFFER}));
    }
    QCOMPARE(type_tooltip(box, LOAD), kept_tooltip(sysex));
    box.sim.set_fault_hook({});
    box.sim.clear_requests();

    DialogAnswerer answerer{yes(), ok(), no()};
    box.click(QStringLiteral("btn_apply"));

    // The failed reload leaves the window marked as not completely loaded, so this Apply starts
    // with the question. Yes lets it proceed, and the remaining two boxes are the usual ones.
    QCOMPARE(dialogs_of(answerer), (QStringList{NOT_READ, APPLIED, OFFER}));
    const QStringList requests = box.requests();
    QCOMPARE(requests.size(), 10);
    QCOMPARE(requests[SET_COMMAND_OF_LOAD], set_command_request(LOAD, 0x00, sysex));
    sim::DeviceSettings expected = settings;
    expected.press_debounce_ms = 77;
    QCOMPARE(stored_lines(box.sim.settings()), stored_lines(expected));
}

// Escape and Enter must both count as No: Enter presses the default button, so a careless key
// press sends nothing to the box.
void ApplyKeptSettingsTest::apply_after_an_incomplete_load_asks_first_data()
{
    QTest::addColumn<DialogReply>("reply");
    QTest::addColumn<bool>("applies");
    QTest::newRow("Yes applies") << yes() << true;
    QTest::newRow("No sends nothing") << no() << false;
    QTest::newRow("Escape sends nothing") << DialogReply::escape() << false;
    QTest::newRow("Enter sends nothing") << DialogReply::enter() << false;
}

void ApplyKeptSettingsTest::apply_after_an_incomplete_load_asks_first()
{
    QFETCH(DialogReply, reply);
    QFETCH(bool, applies);
    SimulatedBox box;
    QVERIFY(connect_cut_short(box, distinctive_settings(), 100));
    // Row 3 lies beyond the cut and, in a fresh window, shows Note On with 60 and 127 on channel
    // 1. The 9 replaces the 60, and on Yes request 6 carries 90 09 7F with flag 02.
    box.row(3).v1->setValue(9);
    const QStringList editor = box.editor();

    DialogAnswerer answerer{reply, ok(), no()};
    box.click(QStringLiteral("btn_apply"));

    if (!applies) {
        QCOMPARE(dialogs_of(answerer), (QStringList{NOT_READ}));
        QCOMPARE(answerer.shown()[0].clicked, QMessageBox::No);
        QVERIFY(box.requests().isEmpty());
        QCOMPARE(box.editor(), editor);
        // The mode is unknown because the load did not complete, and the window is not dirty
        // although a row was edited: an edit counts as unsaved only against a completely loaded
        // configuration.
        QCOMPARE(state_of(box), connected_not_loaded(QString(), false));
        return;
    }
    QCOMPARE(dialogs_of(answerer), (QStringList{NOT_READ, APPLIED, OFFER}));
    const QStringList requests = box.requests();
    QCOMPARE(requests.size(), 10);
    QCOMPARE(requests[6], QStringLiteral("AA 55 23 05 03 02 90 09 7F BA"));
    QCOMPARE(state_of(box), connected("2", false));

    // The load after Apply completed: the next Apply asks nothing.
    box.sim.clear_requests();
    DialogAnswerer again{ok(), no()};
    box.click(QStringLiteral("btn_apply"));
    QCOMPARE(dialogs_of(again), (QStringList{APPLIED, OFFER}));
    QCOMPARE(box.requests().size(), 10);
}

// Fixes the order of Apply's checks on a window where all three apply. A text that cannot be sent
// is reported before any question, so the user does not confirm something that then fails.
void ApplyKeptSettingsTest::
    incomplete_load_question_comes_between_debounce_check_and_companion_question()
{
    SimulatedBox box;
    QVERIFY(connect_cut_short(box, distinctive_settings(), 100));
    set_mode(box, QStringLiteral("Companion (Serial)"));
    set_debounce(box, QStringLiteral("20"), QStringLiteral("x"));

    {
        // The spare yes() would answer a question that came too early; the list of dialogs then
        // would have two entries and the comparison would fail.
        DialogAnswerer answerer{ok(), yes()};
        box.click(QStringLiteral("btn_apply"));
        QCOMPARE(dialogs_of(answerer),
                 (QStringList{critical(QStringLiteral("Error"),
                                       QStringLiteral("Failed to apply:\nDebounce Scroll (ms) must "
                                                      "be a whole number from 0 to 65535."))}));
    }
    set_debounce(box, QStringLiteral("20"), QStringLiteral("10"));
    DialogAnswerer answerer{yes(), no()};
    box.click(QStringLiteral("btn_apply"));

    QCOMPARE(dialogs_of(answerer),
             (QStringList{NOT_READ, careful_question(QStringLiteral("Enable Companion Mode?"),
                                                     COMPANION_CONFIRMATION)}));
    // Yes to the first question alone sends nothing yet: the refusal of Companion Mode still stops
    // Apply before its first request.
    QVERIFY(box.requests().isEmpty());
}

// Supplies main() with an application object for the widgets. The class with Q_OBJECT is defined
// in this .cpp, so the moc output has to be included after it.
QTEST_MAIN(ApplyKeptSettingsTest)
#include "test_apply_kept_settings.moc"
