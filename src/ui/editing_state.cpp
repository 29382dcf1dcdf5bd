// Edit tracking, the mode-dependent warning and banner, and the guard on closing.

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QVariant>

#include "ui/torvik_window.h"

namespace torvik::ui {

void TorvikWindow::mark_dirty()
{
    // Filling the editor from the device is not an edit, and nothing counts before the editor
    // has held a configuration read from the device.
    if (loading)
        return;
    if (has_loaded_config)
        dirty = true;
}

void TorvikWindow::on_rapid_changed(int)
{
    // The device ignores the debounce times in Rapid Mode; the texts stay and are still sent.
    const bool rapid = chk_rapid->isChecked();
    edit_press->setEnabled(!rapid);
    edit_scroll->setEnabled(!rapid);
    mark_dirty();
}

QString TorvikWindow::current_mode_code() const
{
    const QVariant code = mode_combo->currentData();
    if (!code.isValid() || code.isNull())
        return QStringLiteral("0");
    return code.toString();
}

bool TorvikWindow::is_companion_mode(const QString& mode_code)
{
    const std::string_view companion = MODE_NAMES.back().code;
    return mode_code == QLatin1String(companion.data(), static_cast<qsizetype>(companion.size()));
}

void TorvikWindow::update_companion_warning()
{
    if (is_companion_mode(current_mode_code()))
        companion_lbl->setText(QStringLiteral(
            "Warning: Companion Mode disables all MIDI output and switches the TORVIK 2 to "
            "Serial-only operation for Bitfocus Companion. This setting is stored in the device "
            "and will persist until you change it back here. Rapid Mode will be automatically "
            "enabled when using Companion Mode."));
    else
        companion_lbl->clear();
}

void TorvikWindow::on_mode_changed(int)
{
    // A mode chosen by the user is sent as chosen, no longer as the box stored it.
    if (!loading) {
        kept_mode_code.reset();
        update_mode_tooltip();
    }
    update_companion_warning();
    const QString mode_code = current_mode_code();
    // The banner follows the chosen mode at once, before anything is applied.
    if (is_connected())
        show_connected_status(mode_code);
    mark_dirty();
}

void TorvikWindow::on_mode_chosen()
{
    // Picking the item already shown changes no index, yet it is the user's choice: a stored
    // code without a name ("MSC" shown) is then replaced by the mode picked.
    kept_mode_code.reset();
    update_mode_tooltip();
    mark_dirty();
}

void TorvikWindow::update_mode_tooltip()
{
    if (kept_mode_code && mode_combo->findData(QString::number(*kept_mode_code)) < 0)
        mode_combo->setToolTip(
            QStringLiteral("Stored: mode %1 — kept as stored unless you choose a mode")
                .arg(*kept_mode_code));
    else
        mode_combo->setToolTip(QString());
}

void TorvikWindow::on_type_changed(int row_index)
{
    update_value_fields(row_index);
    on_row_edited(row_index);
}

void TorvikWindow::on_row_edited(int row_index)
{
    // Changed and changed back still counts: the row is then sent as the editor shows it.
    if (!loading)
        kept_buttons.at(static_cast<std::size_t>(row_index)).reset();
    update_row_tooltips(row_index);
    mark_dirty();
}

void TorvikWindow::show_mode_info()
{
    QMessageBox::information(
        this, QStringLiteral("Mode Information"),
        QStringLiteral(
            "MIDI Modes:\n\n"
            "• MSC – Sends MIDI Show Control messages for GO/STOP/NEXT/LAST/LOAD/PAUSE.\n"
            "• Program Change – Sends Program Change messages per button.\n"
            "• Learn Mode – Uses the learned/user MIDI messages stored in the TORVIK 2, "
            "including Notes, CCs, Program Changes and MMC transport commands.\n"
            "• Companion (Serial) – Disables all MIDI and sends Serial button events to "
            "Bitfocus Companion via the TORVIK 2 USB Serial port.\n\n"
            "Companion Mode is intended for use when the TORVIK 2 is acting purely as a "
            "Bitfocus Companion controller. In this mode, the device no longer behaves as a "
            "MIDI controller until you switch back to one of the MIDI modes in this app.\n\n"
            "Rapid Mode will be automatically enabled when using Companion Mode."));
}

void TorvikWindow::closeEvent(QCloseEvent* event)
{
    if (has_loaded_config && dirty) {
        const QMessageBox::StandardButton answer = QMessageBox::question(
            this, QStringLiteral("Unsaved Changes"),
            QStringLiteral("You have made changes that have not been applied to the TORVIK 2.\n\n"
                           "If you close now, these changes will be lost.\n\n"
                           "Do you still want to close?"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes) {
            event->ignore();
            return;
        }
    }
    event->accept();
}

} // namespace torvik::ui
