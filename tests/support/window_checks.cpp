/*
 * Turns the window's state and the message boxes it showed into lines of text, and builds the
 * lines a test expects in the same form, so that one comparison covers everything. state_of() is
 * the counterpart of connected() and disconnected(), and dialogs_of() that of critical(),
 * question() and the other builders, so a change of wording or order on one side must be made on
 * the other. The remaining functions drive the window through its own widgets or choose which
 * request the simulated device answers with a fault.
 */
#include "window_checks.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace torvik::test {

// Flags print as 0 or 1. The line for Apply and Reset is 1 only when both buttons are enabled, so
// a 0 there does not tell which one is off.
QStringList state_of(SimulatedBox& box)
{
    return {QStringLiteral("connected=%1").arg(box.window.is_connected()),
            QStringLiteral("banner=") + box.banner_text(),
            QStringLiteral("style=") + box.banner_style(),
            QStringLiteral("connect button=%1")
                .arg(box.find<QPushButton>(QStringLiteral("btn_connect"))->isEnabled()),
            QStringLiteral("disconnect button=%1")
                .arg(box.find<QPushButton>(QStringLiteral("btn_disconnect"))->isEnabled()),
            QStringLiteral("apply and reset buttons=%1")
                .arg(box.find<QPushButton>(QStringLiteral("btn_apply"))->isEnabled()
                     && box.find<QPushButton>(QStringLiteral("btn_reset"))->isEnabled()),
            QStringLiteral("loaded=%1").arg(box.window.has_loaded_configuration()),
            QStringLiteral("dirty=%1").arg(box.window.is_dirty()),
            QStringLiteral("loading=%1").arg(box.window.is_loading()),
            QStringLiteral("previous mode=") + box.window.previous_mode_code()};
}

// Only the banner and its colour depend on the Banner value. The loaded line is fixed at 1, so a
// window that connected without completing its load does not match.
QStringList connected(const QString& previous_mode, bool dirty, Banner banner)
{
    const bool companion = banner == Banner::Companion;
    return {QStringLiteral("connected=1"),
            QStringLiteral("banner=") + (companion ? COMPANION_BANNER : CONFIG_BANNER),
            companion ? QStringLiteral("style=background-color: #cc7a00;")
                      : QStringLiteral("style=background-color: green;"),
            QStringLiteral("connect button=0"),
            QStringLiteral("disconnect button=1"),
            QStringLiteral("apply and reset buttons=1"),
            QStringLiteral("loaded=1"),
            QStringLiteral("dirty=%1").arg(dirty),
            QStringLiteral("loading=0"),
            QStringLiteral("previous mode=") + previous_mode};
}

// Apply and Reset are expected to stay enabled without a connection, and the previous mode to be
// empty; edits and loaded settings may outlive the connection, hence the two parameters.
QStringList disconnected(bool dirty, bool loaded)
{
    return {QStringLiteral("connected=0"),
            QStringLiteral("banner=Disconnected"),
            QStringLiteral("style=background-color: #aa0000;"),
            QStringLiteral("connect button=1"),
            QStringLiteral("disconnect button=0"),
            QStringLiteral("apply and reset buttons=1"),
            QStringLiteral("loaded=%1").arg(loaded),
            QStringLiteral("dirty=%1").arg(dirty),
            QStringLiteral("loading=0"),
            QStringLiteral("previous mode=")};
}

QStringList dialogs_of(const DialogAnswerer& answerer)
{
    QStringList lines;
    for (const ShownDialog& dialog : answerer.shown()) {
        QString kind;
        switch (dialog.icon) {
        case QMessageBox::Critical:
            kind = QStringLiteral("critical");
            break;
        case QMessageBox::Information:
            kind = QStringLiteral("information");
            break;
        case QMessageBox::Warning:
            kind = QStringLiteral("warning");
            break;
        case QMessageBox::Question:
            kind = QStringLiteral("question");
            break;
        default:
            kind = QStringLiteral("no icon");
            break;
        }
        // A question whose box names no default button stays plain "question", which is what
        // question() builds; a default of No gives the form of careful_question(). Once the
        // buttons are known to be exactly Yes and No, a default that is neither No nor NoButton
        // can only be Yes. With other buttons the default is not reported.
        if (dialog.icon == QMessageBox::Question) {
            if (dialog.buttons != (QMessageBox::Yes | QMessageBox::No))
                kind += QStringLiteral(" (not plain Yes/No)");
            else if (dialog.default_button == QMessageBox::No)
                kind += QStringLiteral(" (No by default)");
            else if (dialog.default_button != QMessageBox::NoButton)
                kind += QStringLiteral(" (Yes by default)");
        }
        // These marks are part of the kind, and no builder below produces them, so a box that was
        // not modal or not answered by the script makes the comparison fail and the differing line
        // says why.
        if (!dialog.modal)
            kind += QStringLiteral(" (not modal)");
        if (!dialog.answered_as_scripted)
            kind += QStringLiteral(" (not scripted)");
        lines << kind + QStringLiteral(" | ") + dialog.title + QStringLiteral(" | ") + dialog.text;
    }
    return lines;
}

QString critical(const QString& title, const QString& text)
{
    return QStringLiteral("critical | ") + title + QStringLiteral(" | ") + text;
}

QString information(const QString& title, const QString& text)
{
    return QStringLiteral("information | ") + title + QStringLiteral(" | ") + text;
}

QString warning(const QString& title, const QString& text)
{
    return QStringLiteral("warning | ") + title + QStringLiteral(" | ") + text;
}

QString question(const QString& title, const QString& text)
{
    return QStringLiteral("question | ") + title + QStringLiteral(" | ") + text;
}

QString careful_question(const QString& title, const QString& text)
{
    return QStringLiteral("question (No by default) | ") + title + QStringLiteral(" | ") + text;
}

DialogReply yes()
{
    return DialogReply::press(QMessageBox::Yes);
}

DialogReply no()
{
    return DialogReply::press(QMessageBox::No);
}

DialogReply ok()
{
    return DialogReply::press(QMessageBox::Ok);
}

// The settings must be stored before the connect, which loads them. The answerer has no replies
// scripted and lives across the click, so a box that appears is recorded and turns the result
// false. The state is read right after the click, without waiting, so the connect and its load
// must be finished when click() returns. A false result says only that one of the four conditions
// failed.
bool connect_with(SimulatedBox& box, const sim::DeviceSettings& stored)
{
    box.sim.set_settings(stored);
    const DialogAnswerer answerer;
    box.connect_box();
    box.sim.clear_requests();
    return answerer.shown().isEmpty() && box.window.is_connected()
           && box.window.has_loaded_configuration() && !box.window.is_dirty();
}

void set_mode(SimulatedBox& box, const QString& name)
{
    auto* combo = box.find<QComboBox>(QStringLiteral("mode_combo"));
    // An unknown name gives index -1, which leaves the combo with nothing selected. Setting the
    // index already shown emits no change signal; choose_mode() is there for that case.
    combo->setCurrentIndex(combo->findText(name));
}

// On failure the QVERIFY and QTRY_VERIFY macros leave only this function: the failure is recorded,
// but the calling test runs on unless it checks for it.
void choose_mode(SimulatedBox& box, const QString& name)
{
    auto* combo = box.find<QComboBox>(QStringLiteral("mode_combo"));
    // The popup needs a window on screen, and tests may not have shown it yet.
    if (!box.window.isVisible()) {
        box.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box.window));
    }
    combo->showPopup();
    QAbstractItemView* list = combo->view();
    QTRY_VERIFY(list->isVisible());
    list->setCurrentIndex(list->model()->index(combo->findText(name), 0));
    QTest::keyClick(list, Qt::Key_Return);
    // The list closes in answer to Enter; waiting for that keeps the next step from acting on a
    // popup still open.
    QTRY_VERIFY(!list->isVisible());
}

// Texts rather than numbers, so a test can also enter something that is not a number. setText()
// emits textChanged but not textEdited.
void set_debounce(SimulatedBox& box, const QString& press, const QString& scroll)
{
    box.find<QLineEdit>(QStringLiteral("edit_press"))->setText(press);
    box.find<QLineEdit>(QStringLiteral("edit_scroll"))->setText(scroll);
}

// The spin boxes clamp a value outside their range without a word, so the row may then hold
// something other than what was passed; editor() shows what it holds.
void set_row(SimulatedBox& box, int index, const QString& type, int chan, int v1, int v2)
{
    const ui::CommandRow& row = box.row(index);
    row.type->setCurrentText(type);
    row.chan->setValue(chan);
    row.v1->setValue(v1);
    row.v2->setValue(v2);
}

sim::FaultHook fault_on(std::uint8_t code, int button, sim::Fault fault)
{
    // Everything is captured by value, because the hook is called long after fault_on() has
    // returned.
    return [=](const sim::Request& request) {
        // With CMD_SET_COMMAND and button 2, only a request whose first payload byte is 2 gets the
        // fault. An empty payload is ruled out before that byte is read, and for other codes the
        // button is ignored. Requests that do not match get a default Fault.
        const bool button_matches =
            code != protocol::CMD_SET_COMMAND
            || (!request.payload().empty() && request.payload()[0] == button);
        return request.code() == code && button_matches ? fault : sim::Fault{};
    };
}

} // namespace torvik::test
