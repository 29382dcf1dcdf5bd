// Edit tracking, Rapid Mode, the Companion Mode warning and banner, the mode information box
// and the guard on closing, on real widgets and real message boxes.

#include <QTest>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <functional>

#include "dialog_answerer.h"
#include "simulated_box.h"

using torvik::test::DialogAnswerer;
using torvik::test::DialogReply;
using torvik::test::SimulatedBox;
using torvik::ui::TorvikWindow;
using Edit = std::function<void(TorvikWindow&)>;

// The data tables store their cells by metatype, so each type of our own that serves as a column
// has to be known to QMetaType before addColumn and QFETCH use it. The declarations stay at global
// scope, because the macro specialises a Qt template and does not work inside another namespace.
Q_DECLARE_METATYPE(Edit)
Q_DECLARE_METATYPE(DialogReply)

namespace {

// Compared verbatim with the text of companion_lbl, so a change of wording in the window has to be
// made here as well. For the other modes an empty QString is expected instead.
const QString COMPANION_WARNING = QStringLiteral(
    "Warning: Companion Mode disables all MIDI output and switches the TORVIK 2 to Serial-only "
    "operation for Bitfocus Companion. This setting is stored in the device and will persist "
    "until you change it back here. Rapid Mode will be automatically enabled when using "
    "Companion Mode.");

const QString MODE_INFORMATION = QStringLiteral(
    "MIDI Modes:\n\n"
    "• MSC – Sends MIDI Show Control messages for GO/STOP/NEXT/LAST/LOAD/PAUSE.\n"
    "• Program Change – Sends Program Change messages per button.\n"
    "• Learn Mode – Uses the learned/user MIDI messages stored in the TORVIK 2, including "
    "Notes, CCs, Program Changes and MMC transport commands.\n"
    "• Companion (Serial) – Disables all MIDI and sends Serial button events to Bitfocus "
    "Companion via the TORVIK 2 USB Serial port.\n\n"
    "Companion Mode is intended for use when the TORVIK 2 is acting purely as a Bitfocus "
    "Companion controller. In this mode, the device no longer behaves as a MIDI controller "
    "until you switch back to one of the MIDI modes in this app.\n\n"
    "Rapid Mode will be automatically enabled when using Companion Mode.");

const QString UNSAVED_CHANGES =
    QStringLiteral("You have made changes that have not been applied to the TORVIK 2.\n\n"
                   "If you close now, these changes will be lost.\n\n"
                   "Do you still want to close?");

// Finds a widget by type and object name at any depth below the window. A widget of that name but
// another type counts as not found too. The lookup ends the program with qFatal, since QVERIFY
// returns without a value and cannot stand in a function that returns a pointer; callers may
// therefore use the result without a null check.
template <typename Widget>
Widget* child(const TorvikWindow& window, const char* name)
{
    auto* widget = window.findChild<Widget*>(QLatin1String(name));
    if (!widget)
        qFatal("no widget named %s", name);
    return widget;
}

QComboBox* mode_combo(const TorvikWindow& window)
{
    return child<QComboBox>(window, "mode_combo");
}
QString banner_text(const TorvikWindow& window)
{
    return child<QLabel>(window, "status_lbl")->text();
}
// The colour sits on the banner widget, while the text and its white, bold style belong to the
// label status_lbl.
QString banner_style(const TorvikWindow& window)
{
    return child<QWidget>(window, "banner")->styleSheet();
}

// Connect to the simulated box, which loads its stored configuration into the editor.
void load(SimulatedBox& box)
{
    // Created before the connection and given no replies: a message box that appears while
    // connecting is recorded here and fails the check below.
    DialogAnswerer no_dialog_expected;
    box.connect_box();
    QVERIFY(no_dialog_expected.shown().isEmpty());
    QVERIFY(box.window.has_loaded_configuration());
}

// A configuration loaded, then the port closed: edits still count.
void load_and_disconnect(SimulatedBox& box)
{
    load(box);
    box.click(QStringLiteral("btn_disconnect"));
}

// One table for two tests: the same edits must be ignored before a load and must count after one.
// An edit has to change the value the widget holds at that moment, because Qt's setCurrentIndex
// and setValue emit no change signal for an equal value. A new row must therefore differ from both
// the initial and the loaded state.
void add_every_kind_of_edit()
{
    QTest::addColumn<Edit>("edit");
    QTest::newRow("mode") << Edit([](TorvikWindow& w) { mode_combo(w)->setCurrentIndex(2); });
    QTest::newRow("rapid mode") << Edit(
        [](TorvikWindow& w) { child<QCheckBox>(w, "chk_rapid")->toggle(); });
    // A typed key emits textEdited as well as textChanged, while the setText of the next row emits
    // textChanged alone, so the two debounce rows cover both ways in which a text can change.
    QTest::newRow("press debounce") << Edit(
        [](TorvikWindow& w) { QTest::keyClick(child<QLineEdit>(w, "edit_press"), Qt::Key_5); });
    QTest::newRow("scroll debounce")
        << Edit([](TorvikWindow& w) { child<QLineEdit>(w, "edit_scroll")->setText("40"); });
    QTest::newRow("type") << Edit(
        [](TorvikWindow& w) { w.command_rows()[5].type->setCurrentText("Pitch Bend"); });
    QTest::newRow("channel") << Edit(
        [](TorvikWindow& w) { w.command_rows()[1].chan->setValue(9); });
    QTest::newRow("value 1") << Edit([](TorvikWindow& w) { w.command_rows()[0].v1->stepUp(); });
    QTest::newRow("value 2") << Edit([](TorvikWindow& w) { w.command_rows()[4].v2->setValue(3); });
    QTest::newRow("MMC command") << Edit(
        [](TorvikWindow& w) { w.command_rows()[2].mmc->setCurrentText("Rewind"); });
}

} // namespace

// Each test builds its own window, so no edit, connection or loaded configuration carries over
// from one data row to the next.
class TestEditingState : public QObject {
    Q_OBJECT

private slots:
    // Some tests close their window. By default Qt asks the application to quit when the last
    // visible window closes, which would disturb the event loops of the tests that follow.
    void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

    // Qt Test calls the slot with the suffix _data first, then runs the test of the same name once
    // per row.
    void edits_before_a_load_never_count_data() { add_every_kind_of_edit(); }
    void edits_before_a_load_never_count()
    {
        QFETCH(Edit, edit);
        SimulatedBox box;
        TorvikWindow& window = box.window;
        edit(window);
        // Checked here and again after the load: an edit that was noted but hidden for want of a
        // configuration would surface only at the second check.
        QVERIFY(!window.is_dirty());

        load(box);
        QVERIFY2(!window.is_dirty(), "an earlier edit counted once a configuration was loaded");
    }

    void edits_after_a_load_count_data() { add_every_kind_of_edit(); }
    void edits_after_a_load_count()
    {
        QFETCH(Edit, edit);
        SimulatedBox box;
        TorvikWindow& window = box.window;
        load_and_disconnect(box);
        // Makes sure that the load itself left the window unedited, so that the result below can
        // come only from the edit.
        QVERIFY(!window.is_dirty());
        edit(window);
        QVERIFY(window.is_dirty());
    }

    void a_load_that_changes_every_field_is_not_an_edit()
    {
        SimulatedBox box;
        load(box);
        // The box gets new settings while the editor still shows the first ones. Loading happens
        // on connecting, hence the disconnect before the second load.
        box.sim.set_settings(torvik::test::distinctive_settings());
        box.click(QStringLiteral("btn_disconnect"));
        load(box);
        // Shows that the new settings have arrived. Without this check, a second load that changed
        // nothing would pass as "not dirty" too.
        QCOMPARE(mode_combo(box.window)->currentIndex(), 2);
        QVERIFY(!box.window.is_dirty());
        QVERIFY(!box.window.is_loading());
    }

    void choosing_a_mode_and_back_stays_dirty()
    {
        SimulatedBox box;
        TorvikWindow& window = box.window;
        load_and_disconnect(box);
        // Two changes in a row, ending on index 1. The dirty state must survive the second one:
        // choosing the earlier mode again does not take back the edit.
        mode_combo(window)->setCurrentIndex(0);
        mode_combo(window)->setCurrentIndex(1);
        QVERIFY(window.is_dirty());
        QCOMPARE(window.current_mode_code(), QStringLiteral("1"));
    }

    void rapid_mode_disables_the_debounce_fields_and_keeps_their_texts()
    {
        SimulatedBox box;
        TorvikWindow& window = box.window;
        window.show();
        load_and_disconnect(box);
        auto* rapid = child<QCheckBox>(window, "chk_rapid");
        auto* press = child<QLineEdit>(window, "edit_press");
        auto* scroll = child<QLineEdit>(window, "edit_scroll");

        QTest::mouseClick(rapid, Qt::LeftButton, {}, rapid->rect().center());
        QVERIFY(rapid->isChecked());
        QVERIFY(!press->isEnabled());
        QVERIFY(!scroll->isEnabled());
        // The loaded texts, 30 and 10, stay in the disabled fields. They must not be blanked or
        // set to zero, since they are what the user gets back when Rapid Mode is switched off
        // below.
        QCOMPARE(press->text(), QStringLiteral("30"));
        QCOMPARE(scroll->text(), QStringLiteral("10"));
        QVERIFY(window.is_dirty());

        rapid->setChecked(false);
        QVERIFY(press->isEnabled());
        QVERIFY(scroll->isEnabled());
        QCOMPARE(press->text(), QStringLiteral("30"));
    }

    void mode_code_follows_the_chosen_item_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("code");
        QTest::newRow("MSC") << 0 << "0";
        QTest::newRow("Program Change") << 1 << "1";
        QTest::newRow("Learn Mode") << 2 << "2";
        QTest::newRow("Companion (Serial)") << 3 << "3";
        // An index of -1 leaves a combo box without a current item and so without item data. The
        // code then falls back to "0", the same as for MSC.
        QTest::newRow("no current item") << -1 << "0";
    }
    void mode_code_follows_the_chosen_item()
    {
        QFETCH(int, index);
        QFETCH(QString, code);
        TorvikWindow window;
        mode_combo(window)->setCurrentIndex(index);
        QCOMPARE(window.current_mode_code(), code);
    }

    void mode_sets_warning_and_banner_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<QString>("banner");
        QTest::addColumn<QString>("style");

        const QString disconnected = QStringLiteral("Disconnected");
        const QString red = QStringLiteral("background-color: #aa0000;");
        const QString config = QStringLiteral("Connected (CONFIG MODE)");
        const QString green = QStringLiteral("background-color: green;");
        // The warning follows the chosen mode alone, whereas the banner tells the state of the
        // connection first: without a connection it stays red even for Companion Mode.
        QTest::newRow("disconnected, Companion: warning, banner unchanged")
            << false << 3 << COMPANION_WARNING << disconnected << red;
        QTest::newRow("disconnected, Learn Mode") << false << 2 << QString() << disconnected << red;
        // Nothing has been applied to the box at this point. The banner goes by the mode chosen in
        // the combo box, not by the mode the box has stored.
        QTest::newRow("connected, Companion: orange banner at once")
            << true << 3 << COMPANION_WARNING
            << QStringLiteral("Connected – COMPANION MODE ACTIVE (Serial)")
            << QStringLiteral("background-color: #cc7a00;");
        QTest::newRow("connected, Program Change") << true << 1 << QString() << config << green;
        QTest::newRow("connected, Learn Mode") << true << 2 << QString() << config << green;
    }
    void mode_sets_warning_and_banner()
    {
        QFETCH(bool, connected);
        QFETCH(int, index);
        QFETCH(QString, warning);
        QFETCH(QString, banner);
        QFETCH(QString, style);

        SimulatedBox box;
        TorvikWindow& window = box.window;
        // Without the load the window stays as constructed, which is the disconnected case.
        if (connected)
            load(box);
        mode_combo(window)->setCurrentIndex(index);

        QCOMPARE(child<QLabel>(window, "companion_lbl")->text(), warning);
        QCOMPARE(banner_text(window), banner);
        QCOMPARE(banner_style(window), style);
        // The label's own style is the same in every row; only the colour of the widget around it
        // changes.
        QCOMPARE(child<QLabel>(window, "status_lbl")->styleSheet(),
                 QStringLiteral("color: white; font-weight: bold; font-size: 11pt;"));
    }

    void leaving_companion_mode_clears_the_warning()
    {
        SimulatedBox box;
        TorvikWindow& window = box.window;
        load(box);
        // Goes through Companion Mode first, so that both its effects, the warning and the orange
        // banner, have to be undone by the next choice.
        mode_combo(window)->setCurrentIndex(3);
        mode_combo(window)->setCurrentIndex(0);
        QVERIFY(child<QLabel>(window, "companion_lbl")->text().isEmpty());
        QCOMPARE(banner_text(window), QStringLiteral("Connected (CONFIG MODE)"));
        QCOMPARE(banner_style(window), QStringLiteral("background-color: green;"));
    }

    void question_mark_explains_the_modes_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::newRow("disconnected") << false;
        QTest::newRow("connected") << true;
    }
    void question_mark_explains_the_modes()
    {
        QFETCH(bool, connected);
        SimulatedBox box;
        TorvikWindow& window = box.window;
        // The disconnected case loads a configuration too. With none loaded no edit counts, and
        // the check below that the window is not dirty would prove nothing.
        if (connected)
            load(box);
        else
            load_and_disconnect(box);
        window.show();
        const QString banner_before = banner_text(window);

        // The reply has to be lined up before the click: the box is modal, and click() returns
        // only once it has been answered.
        DialogAnswerer answerer{DialogReply::press(QMessageBox::Ok)};
        child<QPushButton>(window, "info_btn")->click();

        QCOMPARE(answerer.shown().size(), 1);
        const auto& dialog = answerer.shown().first();
        QCOMPARE(dialog.title, QStringLiteral("Mode Information"));
        QCOMPARE(dialog.text, MODE_INFORMATION);
        QCOMPARE(dialog.icon, QMessageBox::Information);
        QCOMPARE(dialog.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QVERIFY(dialog.modal);
        QVERIFY(dialog.answered_as_scripted);
        QVERIFY(!window.is_dirty());
        QCOMPARE(window.is_connected(), connected);
        QCOMPARE(banner_text(window), banner_before);
    }

    void close_without_unapplied_edits_does_not_ask_data()
    {
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<bool>("edited");
        // The two rows each leave out one of the conditions for the question: an edit without a
        // loaded configuration, and a loaded configuration without an edit.
        QTest::newRow("edited before any load") << false << true;
        QTest::newRow("loaded, not edited") << true << false;
    }
    void close_without_unapplied_edits_does_not_ask()
    {
        QFETCH(bool, loaded);
        QFETCH(bool, edited);
        SimulatedBox box;
        TorvikWindow& window = box.window;
        window.show();
        if (loaded)
            load(box);
        if (edited)
            window.command_rows()[0].v1->setValue(61);

        DialogAnswerer answerer;
        QVERIFY(window.close());
        QVERIFY(answerer.shown().isEmpty());
        QVERIFY(!window.isVisible());
    }

    void close_with_unapplied_edits_asks_data()
    {
        QTest::addColumn<DialogReply>("reply");
        QTest::addColumn<bool>("closes");
        // Yes is the only reply that lets the window close. Escape, Enter and closing the box
        // itself all have to come out like No, so that edits are not lost by a hasty key.
        QTest::newRow("Yes closes") << DialogReply::press(QMessageBox::Yes) << true;
        QTest::newRow("No stays") << DialogReply::press(QMessageBox::No) << false;
        QTest::newRow("Escape stays") << DialogReply::escape() << false;
        // Enter presses the default button, which the test below checks to be No.
        QTest::newRow("Enter stays") << DialogReply::enter() << false;
        QTest::newRow("closed by the window manager stays") << DialogReply::reject() << false;
    }
    void close_with_unapplied_edits_asks()
    {
        QFETCH(DialogReply, reply);
        QFETCH(bool, closes);
        SimulatedBox box;
        TorvikWindow& window = box.window;
        window.show();
        load(box);
        window.command_rows()[2].chan->setValue(7);
        QVERIFY(window.is_dirty());

        DialogAnswerer answerer{reply};
        // The question is asked inside close(), which returns whether the window accepted being
        // closed.
        QCOMPARE(window.close(), closes);

        QCOMPARE(answerer.shown().size(), 1);
        const auto& dialog = answerer.shown().first();
        QCOMPARE(dialog.title, QStringLiteral("Unsaved Changes"));
        QCOMPARE(dialog.text, UNSAVED_CHANGES);
        QCOMPARE(dialog.icon, QMessageBox::Question);
        QCOMPARE(dialog.buttons, QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(dialog.default_button, QMessageBox::No);
        QVERIFY(dialog.modal);
        QVERIFY(dialog.answered_as_scripted);

        // With Yes, closes is true and the window is hidden; with the other replies it stays
        // visible. Either way the edit itself is untouched: the channel is still 7 and the window
        // still dirty, so closing neither applies nor resets anything.
        QCOMPARE(window.isVisible(), !closes);
        QCOMPARE(window.command_rows()[2].chan->value(), 7);
        QVERIFY(window.is_dirty());
        QVERIFY(window.has_loaded_configuration());
    }
};

// Supplies main() with an application object for the widgets. The moc output is included after it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestEditingState)
#include "test_editing_state.moc"
