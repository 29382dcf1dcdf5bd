// Settings files in the window, end to end: the real window, its file dialogs and message
// boxes answered by the test, and the simulated box on a real pseudo-terminal.

#include <QAction>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <fstream>
#include <sstream>

#include "dialog_answerer.h"
#include "file_dialog_answerer.h"
#include "settings/settings_file.h"
#include "simulated_box.h"

using namespace torvik;
using namespace torvik::test;

// QTest::addColumn and QFETCH carry a column's value in a QVariant, which needs this declaration
// for DialogReply. It has to stand at global scope and before the first use as a column type.
Q_DECLARE_METATYPE(DialogReply)

namespace {

// Encodes the simulator's settings as a full-configuration payload and decodes that again, which
// gives the box's contents as the BoxSettings that the file functions read and format.
protocol::BoxSettings stored_on(const sim::Simulator& sim)
{
    const protocol::Bytes payload = sim.settings().full_config();
    return protocol::settings_from_full_config(protocol::FullConfig(payload));
}

// The distinctive settings with two blocks that the editor cannot show: no message on GO, and
// another maker's SysEx on LOAD.
sim::DeviceSettings settings_with_stored_blocks()
{
    sim::DeviceSettings settings = distinctive_settings();
    // An empty message: length 0 and flags 0.
    settings.buttons[0] = sim::make_stored_message(0x00, std::vector<std::uint8_t>{});
    const std::vector<std::uint8_t> sysex = {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7};
    settings.buttons[4] = sim::make_stored_message(0x00, sysex);
    return settings;
}

// A file that cannot be opened gives an empty string, so a comparison with formatted settings also
// fails when nothing was saved.
QString text_of_file(const QString& path)
{
    std::ifstream file(path.toStdString());
    std::stringstream text;
    text << file.rdbuf();
    return QString::fromStdString(text.str());
}

void write_file(const QString& path, const std::string& text)
{
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before the window gets to open it.
    std::ofstream(path.toStdString()) << text;
}

// Searches all descendants of the window by object name. A missing name ends the whole test
// program, so callers can use the result without a null check.
QAction* action(QWidget& window, const QString& name)
{
    auto* found = window.findChild<QAction*>(name);
    if (!found)
        qFatal("no action %s", qPrintable(name));
    return found;
}

// Shown and active, so that the window's shortcuts reach it.
bool connect_with(SimulatedBox& box, const sim::DeviceSettings& settings)
{
    box.window.show();
    if (!QTest::qWaitForWindowActive(&box.window))
        return false;
    // The settings must be in the simulator before connecting, because the window fills its editor
    // from what it reads then.
    box.sim.set_settings(settings);
    // Has no reply prepared, since a good connection shows no dialog; whatever it did see makes
    // the result below false.
    DialogAnswerer quiet;
    box.connect_box();
    // Forgets the requests made by connecting, so that a later check for no requests covers only
    // the test's own steps.
    box.sim.clear_requests();
    return box.window.is_connected() && quiet.shown().isEmpty();
}

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data fills the table for
// the slot named before the suffix, which then runs once per row. Every test builds its own
// SimulatedBox, so none depends on another's settings or on the order of the slots. Where a step
// may open a dialog, the answerers are created before it and their records are checked after it.
class SettingsFilesTest : public QObject {
    Q_OBJECT

private slots:
    void save_writes_what_apply_would_send();
    void save_with_a_bad_debounce_text_asks_for_no_file();
    void save_after_an_incomplete_load_asks_first_data();
    void save_after_an_incomplete_load_asks_first();
    void companion_with_rapid_mode_off_is_saved_so_and_opens_again();
    void open_fills_the_editor_sends_nothing_and_apply_writes_the_file();
    void invalid_file_is_reported_and_changes_nothing_data();
    void invalid_file_is_reported_and_changes_nothing();
    void files_are_on_the_shortcuts_and_the_context_menu();
    void value_boxes_say_what_they_carry_data();
    void value_boxes_say_what_they_carry();
};

void SettingsFilesTest::save_writes_what_apply_would_send()
{
    SimulatedBox box;
    QVERIFY(connect_with(box, settings_with_stored_blocks()));
    // The directory and its files are deleted when this object goes out of scope, so it has to
    // outlive every use of the path.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("show.json"));

    FileDialogAnswerer files(path);
    DialogAnswerer answerer;
    QTest::keySequence(&box.window, QKeySequence::Save);

    QCOMPARE(files.titles(), QStringList{QStringLiteral("Save Settings As")});
    QVERIFY(answerer.shown().isEmpty());
    // Saving takes the settings from the window alone and asks the box for nothing.
    QVERIFY(box.requests().isEmpty());
    // The box's own settings, the blocks that the editor cannot show included.
    const protocol::BoxSettings expected = stored_on(box.sim);
    QCOMPARE(text_of_file(path), QString::fromStdString(settings::format_settings(expected)));
    // The expected text above itself comes from format_settings, so the stored SysEx of LOAD is
    // also checked against bytes spelled out here.
    QVERIFY(text_of_file(path).contains(QStringLiteral("\"raw\": \"F0 43 10 4C 00 00 7E 00 F7\"")));
    QVERIFY(!box.window.is_dirty());
}

void SettingsFilesTest::save_with_a_bad_debounce_text_asks_for_no_file()
{
    SimulatedBox box;
    QVERIFY(connect_with(box, distinctive_settings()));
    box.find<QLineEdit>(QStringLiteral("edit_scroll"))->setText(QStringLiteral("fast"));

    // This path should never be used: the bad text has to be found before a file dialog opens,
    // which the empty list of titles shows.
    FileDialogAnswerer files(QStringLiteral("/nonexistent/never.json"));
    DialogAnswerer answerer{DialogReply::press(QMessageBox::Ok)};
    QTest::keySequence(&box.window, QKeySequence::Save);

    QVERIFY(files.titles().isEmpty());
    QCOMPARE(answerer.shown().size(), 1);
    QCOMPARE(answerer.shown()[0].title, QStringLiteral("Error"));
    QCOMPARE(answerer.shown()[0].text,
             QStringLiteral("Failed to save settings:\nDebounce Scroll (ms) must be a whole "
                            "number from 0 to 65535."));
}

// Yes is the one answer that saves. Each row streams its values in the order of the addColumn
// calls, and QFETCH finds them by the column names.
void SettingsFilesTest::save_after_an_incomplete_load_asks_first_data()
{
    QTest::addColumn<DialogReply>("answer");
    QTest::addColumn<bool>("saved");
    QTest::newRow("Yes") << DialogReply::press(QMessageBox::Yes) << true;
    QTest::newRow("No") << DialogReply::press(QMessageBox::No) << false;
    QTest::newRow("Enter: No by default") << DialogReply::enter() << false;
    QTest::newRow("Escape") << DialogReply::escape() << false;
}

void SettingsFilesTest::save_after_an_incomplete_load_asks_first()
{
    QFETCH(DialogReply, answer);
    QFETCH(bool, saved);
    SimulatedBox box;
    // Changes a copy of the current options and sets it back, so the other switches keep their
    // values. This has to happen before connecting, when the settings are read.
    sim::Options options = box.sim.options();
    // A button takes 34 bytes (length, 32 message bytes, flags), so six take 204 of the 212 and 8
    // come before them. GO and STOP end after 8 + 2 * 34 = 76 bytes and NEXT after 110, so 100
    // bytes cut NEXT short.
    options.full_config_length = 100; // ends in the message of NEXT
    box.sim.set_options(options);
    // These steps stand in for connect_with, which returns false as soon as connecting shows a
    // dialog, and here one is expected.
    box.window.show();
    QVERIFY(QTest::qWaitForWindowActive(&box.window));
    box.sim.set_settings(distinctive_settings());
    {
        // Kept in its own scope, so that the dialog about the failed load is counted apart from
        // the question that Save asks later.
        DialogAnswerer load_failure{DialogReply::press(QMessageBox::Ok)};
        box.connect_box();
        QCOMPARE(load_failure.shown().size(), 1);
    }
    box.sim.clear_requests();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("half.json"));

    FileDialogAnswerer files(path);
    DialogAnswerer answerer{answer};
    action(box.window, QStringLiteral("save_action"))->trigger();

    QCOMPARE(answerer.shown().size(), 1);
    const ShownDialog& question = answerer.shown()[0];
    QCOMPARE(question.title, QStringLiteral("Settings Not Read"));
    QCOMPARE(question.text,
             QStringLiteral("The settings stored in the TORVIK 2 could not be read completely, "
                            "so this window may not show what it holds.\n\nSave the settings "
                            "shown here anyway?"));
    QCOMPARE(question.buttons, QMessageBox::Yes | QMessageBox::No);
    // This default is what makes the Enter row of the table end without a file.
    QCOMPARE(question.default_button, QMessageBox::No);
    // The file dialog comes after the question and opens only on Yes; the other answers leave no
    // file behind.
    QCOMPARE(files.titles().size(), saved ? 1 : 0);
    QCOMPARE(QFile::exists(path), saved);
    // The expected text comes from the window and not from stored_on, because the window has read
    // only part of what the box holds.
    if (saved)
        QCOMPARE(text_of_file(path), QString::fromStdString(settings::format_settings(
                                         *box.window.settings_to_write())));
    QVERIFY(box.requests().isEmpty());
}

// Apply writes a Companion editor with Rapid Mode off as it stands (the box then holds it so),
// and Save writes the same; the file opens again as it was saved.
void SettingsFilesTest::companion_with_rapid_mode_off_is_saved_so_and_opens_again()
{
    SimulatedBox box;
    sim::DeviceSettings stored = distinctive_settings();
    // Mode 3 is what the editor shows as Companion (Serial), as the check of its first two entries
    // confirms.
    stored.mode = 3;
    stored.rapid = 0;
    QVERIFY(connect_with(box, stored));
    const QStringList editor = box.editor();
    QCOMPARE(editor.mid(0, 2), (QStringList{"mode=Companion (Serial)", "rapid=0"}));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("companion.json"));
    {
        FileDialogAnswerer files(path);
        DialogAnswerer answerer;
        QTest::keySequence(&box.window, QKeySequence::Save);
        QVERIFY(answerer.shown().isEmpty());
    }
    QCOMPARE(text_of_file(path),
             QString::fromStdString(settings::format_settings(stored_on(box.sim))));

    DialogAnswerer answerer;
    // Takes the path directly, so no file dialog has to be answered here.
    QVERIFY(box.window.open_settings_from(path));
    QVERIFY(answerer.shown().isEmpty());
    QCOMPARE(box.editor(), editor);
    // Equal editor text alone would not show what Apply sends, so the settings to be written are
    // compared with the box as well.
    QCOMPARE(*box.window.settings_to_write(), stored_on(box.sim));
}

void SettingsFilesTest::open_fills_the_editor_sends_nothing_and_apply_writes_the_file()
{
    SimulatedBox box;
    QVERIFY(connect_with(box, distinctive_settings()));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("spare.json"));
    // Blocks in both forms.
    write_file(path, R"({
  "format": "torvik2-settings",
  "version": 1,
  "midi_mode": "Program Change",
  "rapid_mode": false,
  "debounce_press_ms": 30,
  "debounce_scroll_ms": 10,
  "buttons": {
    "GO": {"type": "Note On", "channel": 2, "value1": 61, "value2": 100},
    "STOP": {"type": "MMC", "command": "Stop"},
    "NEXT": {"raw": "", "flags": 0},
    "LAST": {"raw": "F0 7F 01 06 02 F7", "flags": 1},
    "LOAD": {"raw": "F0 43 10 4C 00 00 7E 00 F7", "flags": 0},
    "PAUSE": {"type": "Program Change", "channel": 16, "value1": 5}
  }
}
)");
    // Read separately from the window, as the reference for what the box must hold after Apply.
    const protocol::BoxSettings file_settings = settings::read_settings_file(path.toStdString());

    FileDialogAnswerer files(path);
    DialogAnswerer answerer;
    action(box.window, QStringLiteral("open_action"))->trigger();

    QCOMPARE(files.titles(), QStringList{QStringLiteral("Open Settings")});
    QVERIFY(answerer.shown().isEmpty());
    QVERIFY(box.requests().isEmpty());
    // The opened settings are not in the box yet; the window stays dirty until Apply has written
    // them.
    QVERIFY(box.window.is_dirty());
    const QStringList editor = box.editor();
    // The list starts with the mode, rapid and the two debounce times, followed by row 0, which is
    // GO: type, channel 2, values 61 and 100, then the MMC command, which reads Stop although the
    // file gives a Note On no command.
    QCOMPARE(editor.mid(0, 5), (QStringList{"mode=Program Change", "rapid=0", "press=30",
                                            "scroll=10", "0=Note On/2/61/100/Stop"}));
    // Row 4 is LOAD. Its SysEx has no form in the editor, so the tooltip is where the stored bytes
    // can be seen.
    QCOMPARE(box.row(4).type->toolTip(),
             QStringLiteral("Stored: F0 43 10 4C 00 00 7E 00 F7 — kept as stored unless you edit "
                            "this row"));

    // Replies are used in the order they are queued: Ok for the message that the settings were
    // applied, No for the dialog after it.
    answerer.then(DialogReply::press(QMessageBox::Ok));
    answerer.then(DialogReply::press(QMessageBox::No));
    box.click(QStringLiteral("btn_apply"));

    QCOMPARE(answerer.shown().size(), 2);
    QCOMPARE(answerer.shown()[0].text, QStringLiteral("Settings applied."));
    // Compares the whole settings, so the blocks given as raw bytes must have reached the box too,
    // not only those the editor can show.
    QCOMPARE(stored_on(box.sim), file_settings);
    QVERIFY(!box.window.is_dirty());
}

void SettingsFilesTest::invalid_file_is_reported_and_changes_nothing_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("problems");

    protocol::BoxSettings readable;
    readable.buttons.fill(protocol::message_of_row({"Note On", 1, 60, 127, "Stop"}));
    const QString valid = QString::fromStdString(settings::format_settings(readable));
    // QString::replace alters the string it is called on, hence the copy of the valid text. It
    // replaces every match, so all buttons with channel 1 get 17, while the test looks for the
    // problem reported for GO.
    QTest::newRow("channel out of range")
        << QString(valid).replace(QStringLiteral("\"channel\": 1"),
                                  QStringLiteral("\"channel\": 17"))
        << QStringLiteral("buttons.GO.channel: 17 is not a channel from 1 to 16");
    QTest::newRow("not JSON") << QStringLiteral("{\n  \"format\": \n")
                              << QStringLiteral("line 3, column 1");
    QTest::newRow("empty file") << QString() << QStringLiteral("line 1, column 1");
}

void SettingsFilesTest::invalid_file_is_reported_and_changes_nothing()
{
    QFETCH(QString, text);
    QFETCH(QString, problems);
    SimulatedBox box;
    QVERIFY(connect_with(box, distinctive_settings()));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bad.json"));
    write_file(path, text.toStdString());
    const QStringList before = box.editor();

    FileDialogAnswerer files(path);
    DialogAnswerer answerer{DialogReply::press(QMessageBox::Ok)};
    QTest::keySequence(&box.window, QKeySequence::Open);

    QCOMPARE(answerer.shown().size(), 1);
    QCOMPARE(answerer.shown()[0].title, QStringLiteral("Error"));
    QCOMPARE(answerer.shown()[0].icon, QMessageBox::Critical);
    // The message names the file without its directory, which differs from run to run.
    QVERIFY2(answerer.shown()[0].text.startsWith(QStringLiteral("Cannot open bad.json:\n")),
             qPrintable(answerer.shown()[0].text));
    // Looks for the problem anywhere in the text, since the message may list more than this one.
    QVERIFY2(answerer.shown()[0].text.contains(problems), qPrintable(answerer.shown()[0].text));
    QCOMPARE(box.editor(), before);
    QVERIFY(!box.window.is_dirty());
    QVERIFY(box.requests().isEmpty());
}

void SettingsFilesTest::files_are_on_the_shortcuts_and_the_context_menu()
{
    SimulatedBox box;
    // With this policy Qt builds the context menu from the window's own actions, so the list
    // checked below is the menu, in its order.
    QCOMPARE(box.window.contextMenuPolicy(), Qt::ActionsContextMenu);
    QStringList entries;
    for (const QAction* entry : box.window.actions())
        entries << entry->text() + QStringLiteral(" | ") + entry->shortcut().toString();
    // The key texts come from Qt's standard sequences and not from literals, because Open and Save
    // may have other keys on another platform.
    QCOMPARE(entries, (QStringList{QStringLiteral("Open Settings… | ")
                                       + QKeySequence(QKeySequence::Open).toString(),
                                   QStringLiteral("Save Settings As… | ")
                                       + QKeySequence(QKeySequence::Save).toString()}));
}

// Note names count octaves of 12 from C-1 at 0: 60 / 12 - 1 = 4 gives C4, and 61 is one semitone
// higher, C#4. Pitch Bend splits its 14-bit value over the two boxes, low 7 bits first.
void SettingsFilesTest::value_boxes_say_what_they_carry_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("v1");
    QTest::addColumn<QString>("v1_tip");
    QTest::addColumn<QString>("v2_tip");
    QTest::newRow("Note On, middle C") << "Note On" << 60 << "Note number: 60 = C4"
                                       << "Velocity";
    QTest::newRow("Note Off, lowest") << "Note Off" << 0 << "Note number: 0 = C-1"
                                      << "Velocity";
    QTest::newRow("Aftertouch Poly") << "Aftertouch Poly" << 61 << "Note number: 61 = C#4"
                                     << "Pressure";
    QTest::newRow("Control Change") << "Control Change" << 7 << "Controller number"
                                    << "Controller value";
    QTest::newRow("Program Change") << "Program Change" << 5 << "Program number"
                                    << "Not sent for Program Change";
    QTest::newRow("Pitch Bend") << "Pitch Bend" << 0 << "Bend, low 7 bits"
                                << "Bend, high 7 bits";
}

void SettingsFilesTest::value_boxes_say_what_they_carry()
{
    QFETCH(QString, type);
    QFETCH(int, v1);
    QFETCH(QString, v1_tip);
    QFETCH(QString, v2_tip);
    // No connection is made, because the tooltips have to follow the row's own type and value.
    SimulatedBox box;
    const ui::CommandRow& row = box.row(0);
    row.type->setCurrentText(type);
    row.v1->setValue(v1);
    QCOMPARE(row.v1->toolTip(), v1_tip);
    QCOMPARE(row.v2->toolTip(), v2_tip);
}

// Supplies main with the application object that the widgets need. The moc file is included after
// it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(SettingsFilesTest)
#include "test_settings_files.moc"
