#pragma once
// What the workflow suites check of a window connected to the simulated box: its connection
// and editing state, the message boxes shown, and the setters and fault hooks they share.

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTest>

#include <cstdint>

#include "dialog_answerer.h"
#include "protocol/commands.h"
#include "simulated_box.h"

namespace torvik::test {

inline const QString CONFIG_BANNER = QStringLiteral("Connected (CONFIG MODE)");
inline const QString COMPANION_BANNER =
    QStringLiteral("Connected – COMPANION MODE ACTIVE (Serial)");

inline const QString COMPANION_CONFIRMATION = QStringLiteral(
    "DANGER — COMPANION MODE WILL DISABLE MIDI\n\n"
    "If you enable Companion Mode, the TORVIK 2 will no longer function as a MIDI controller. "
    "It will send ONLY Serial button events to Bitfocus Companion via the USB serial port.\n\n"
    "This setting is stored in the device and will persist across power cycles until you "
    "manually switch back to a MIDI mode in this Configuration Tool.\n\n"
    "Rapid Mode will be automatically enabled when using Companion Mode.\n\n"
    "Only proceed if you are certain you want to make this change.\n\n"
    "ENABLE COMPANION MODE?");

inline const QString DISCONNECT_OFFER = QStringLiteral(
    "Settings have been applied to the TORVIK 2.\n\n"
    "To use the TORVIK 2 with your show system, you should disconnect this Configuration Tool "
    "so the device can return to normal operation.\n\n"
    "Do you want to disconnect now?");

// The connection and editing state of the window, one line per item.
inline QStringList state_of(SimulatedBox& box)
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

enum class Banner { Config, Companion };

inline QStringList connected(const QString& previous_mode, bool dirty,
                             Banner banner = Banner::Config)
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

// Disconnected, the window knows no box's mode.
inline QStringList disconnected(bool dirty, bool loaded)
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

// One line per box shown: kind, title and text. A confirmation must offer exactly Yes and No;
// a default button named shows in its kind. Every box must be modal, and every box must have
// been answered by the script (Enter: through the box's default button).
inline QStringList dialogs_of(const DialogAnswerer& answerer)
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
        if (dialog.icon == QMessageBox::Question) {
            if (dialog.buttons != (QMessageBox::Yes | QMessageBox::No))
                kind += QStringLiteral(" (not plain Yes/No)");
            else if (dialog.default_button == QMessageBox::No)
                kind += QStringLiteral(" (No by default)");
            else if (dialog.default_button != QMessageBox::NoButton)
                kind += QStringLiteral(" (Yes by default)");
        }
        if (!dialog.modal)
            kind += QStringLiteral(" (not modal)");
        if (!dialog.answered_as_scripted)
            kind += QStringLiteral(" (not scripted)");
        lines << kind + QStringLiteral(" | ") + dialog.title + QStringLiteral(" | ") + dialog.text;
    }
    return lines;
}

inline QString critical(const QString& title, const QString& text)
{
    return QStringLiteral("critical | ") + title + QStringLiteral(" | ") + text;
}
inline QString information(const QString& title, const QString& text)
{
    return QStringLiteral("information | ") + title + QStringLiteral(" | ") + text;
}
inline QString warning(const QString& title, const QString& text)
{
    return QStringLiteral("warning | ") + title + QStringLiteral(" | ") + text;
}
inline QString question(const QString& title, const QString& text)
{
    return QStringLiteral("question | ") + title + QStringLiteral(" | ") + text;
}
// A question about something that cannot be undone: Enter answers No.
inline QString careful_question(const QString& title, const QString& text)
{
    return QStringLiteral("question (No by default) | ") + title + QStringLiteral(" | ") + text;
}

inline const QString APPLIED =
    information(QStringLiteral("OK"), QStringLiteral("Settings applied."));
inline const QString OFFER =
    question(QStringLiteral("Disconnect to use TORVIK 2?"), DISCONNECT_OFFER);
inline const QString RESET_QUESTION = careful_question(
    QStringLiteral("Factory Reset"), QStringLiteral("Reset all settings to factory defaults?"));
inline const QString RESTORED =
    information(QStringLiteral("Reset"), QStringLiteral("Factory settings restored."));

// Asked before an Apply that follows a load that did not complete.
inline const QString NOT_READ = careful_question(
    QStringLiteral("Settings Not Read"),
    QStringLiteral("The settings stored in the TORVIK 2 could not be read completely, so this "
                   "window may not show what it holds.\n\nApply Settings writes everything "
                   "shown here to the TORVIK 2.\n\nApply anyway?"));

inline DialogReply yes()
{
    return DialogReply::press(QMessageBox::Yes);
}
inline DialogReply no()
{
    return DialogReply::press(QMessageBox::No);
}
inline DialogReply ok()
{
    return DialogReply::press(QMessageBox::Ok);
}

// Presets the device, connects with the real Connect and forgets the connect's requests.
inline bool connect_with(SimulatedBox& box, const sim::DeviceSettings& stored)
{
    box.sim.set_settings(stored);
    const DialogAnswerer answerer;
    box.connect_box();
    box.sim.clear_requests();
    return answerer.shown().isEmpty() && box.window.is_connected()
           && box.window.has_loaded_configuration() && !box.window.is_dirty();
}

inline void set_mode(SimulatedBox& box, const QString& name)
{
    auto* combo = box.find<QComboBox>(QStringLiteral("mode_combo"));
    combo->setCurrentIndex(combo->findText(name));
}

// Picks a mode as a user does with the keyboard: the mode box's list opened, the item
// selected, Enter. The box counts it as chosen even when it is the item shown.
inline void choose_mode(SimulatedBox& box, const QString& name)
{
    auto* combo = box.find<QComboBox>(QStringLiteral("mode_combo"));
    if (!box.window.isVisible()) {
        box.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box.window));
    }
    combo->showPopup();
    QAbstractItemView* list = combo->view();
    QTRY_VERIFY(list->isVisible());
    list->setCurrentIndex(list->model()->index(combo->findText(name), 0));
    QTest::keyClick(list, Qt::Key_Return);
    QTRY_VERIFY(!list->isVisible());
}

inline void set_debounce(SimulatedBox& box, const QString& press, const QString& scroll)
{
    box.find<QLineEdit>(QStringLiteral("edit_press"))->setText(press);
    box.find<QLineEdit>(QStringLiteral("edit_scroll"))->setText(scroll);
}

inline void set_row(SimulatedBox& box, int index, const QString& type, int chan, int v1, int v2)
{
    const ui::CommandRow& row = box.row(index);
    row.type->setCurrentText(type);
    row.chan->setValue(chan);
    row.v1->setValue(v1);
    row.v2->setValue(v2);
}

// The fault for the request with this command code and, for CMD_SET_COMMAND, this button.
inline sim::FaultHook fault_on(std::uint8_t code, int button, sim::Fault fault)
{
    return [=](const sim::Request& request) {
        const bool button_matches =
            code != protocol::CMD_SET_COMMAND
            || (!request.payload().empty() && request.payload()[0] == button);
        return request.code() == code && button_matches ? fault : sim::Fault{};
    };
}

} // namespace torvik::test
