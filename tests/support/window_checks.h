#pragma once
// What the workflow suites check of a window connected to the simulated box: its connection
// and editing state, the message boxes shown, and the setters and fault hooks they share.

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QStringList>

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
QStringList state_of(SimulatedBox& box);

// Selects the banner text and colour that connected() expects. The disconnected banner is not a
// value here because disconnected() has its own fixed list.
enum class Banner { Config, Companion };

QStringList connected(const QString& previous_mode, bool dirty, Banner banner = Banner::Config);

// Disconnected, the window knows no box's mode.
QStringList disconnected(bool dirty, bool loaded);

// One line per box shown: kind, title and text. A confirmation must offer exactly Yes and No;
// a default button named shows in its kind. Every box must be modal, and every box must have
// been answered by the script (Enter: through the box's default button).
QStringList dialogs_of(const DialogAnswerer& answerer);

QString critical(const QString& title, const QString& text);
QString information(const QString& title, const QString& text);
QString warning(const QString& title, const QString& text);
QString question(const QString& title, const QString& text);
// A question about something that cannot be undone: Enter answers No.
QString careful_question(const QString& title, const QString& text);

// These expected lines are built when the program starts, from functions and constants defined
// above them. DISCONNECT_OFFER has to stay ahead of OFFER so that its text exists when OFFER
// copies it.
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

DialogReply yes();
DialogReply no();
DialogReply ok();

// Presets the device, connects with the real Connect and forgets the connect's requests.
bool connect_with(SimulatedBox& box, const sim::DeviceSettings& stored);

void set_mode(SimulatedBox& box, const QString& name);

// Picks a mode as a user does with the keyboard: the mode box's list opened, the item
// selected, Enter. The box counts it as chosen even when it is the item shown.
void choose_mode(SimulatedBox& box, const QString& name);

void set_debounce(SimulatedBox& box, const QString& press, const QString& scroll);

void set_row(SimulatedBox& box, int index, const QString& type, int chan, int v1, int v2);

// The fault for the request with this command code and, for CMD_SET_COMMAND, this button.
sim::FaultHook fault_on(std::uint8_t code, int button, sim::Fault fault);

} // namespace torvik::test
