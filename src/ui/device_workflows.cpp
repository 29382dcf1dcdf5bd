// The workflows that talk to the device: connect and disconnect, loading the stored
// configuration, applying the editor's settings and the factory reset. Each runs on the GUI
// thread, blocks it for its exchanges and reports every outcome itself.

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSpinBox>
#include <QStringList>

#include "device/session.h"
#include "protocol/commands.h"
#include "protocol/midi_tables.h"
#include "protocol/packet.h"
#include "ui/debounce_input.h"
#include "ui/qt_text.h"
#include "ui/torvik_window.h"

namespace torvik::ui {

using namespace protocol;

namespace {

QString description_of(const std::exception& error)
{
    return QString::fromUtf8(error.what());
}

bool confirmed(QWidget* parent, const QString& title, const QString& text)
{
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::NoButton)
           == QMessageBox::Yes;
}

void select_text(QComboBox* combo, std::string_view text)
{
    const int index = combo->findText(to_qstring(text), Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0)
        combo->setCurrentIndex(index);
}

QString out_of_range_text(const QString& field)
{
    return QStringLiteral("%1 must be a whole number from 0 to 65535.").arg(field);
}

} // namespace

void TorvikWindow::connect_device()
{
    if (ser)
        return;
    const std::string device_name = device::find_torvik_port(*serial_facility);
    if (device_name.empty()) {
        QMessageBox::critical(this, QStringLiteral("Error"), QStringLiteral("TORVIK 2 not found."));
        return;
    }

    device::HandshakeResult result{};
    try {
        ser = serial_facility->open(device_name, device::BAUD_RATE, device::READ_TIMEOUT);
        result = device::handshake(*ser);
    } catch (const std::exception& error) {
        const QString description = description_of(error);
        if (description.contains(QLatin1String("Resource busy"))
            || description.contains(QLatin1String("Errno 16")))
            QMessageBox::critical(this, QStringLiteral("Port Busy"),
                                  QStringLiteral("Something is probably blocking the port.\n\n"
                                                 "Are you still connected to Companion?"));
        else
            QMessageBox::critical(this, QStringLiteral("Error"), description);
        disconnect_device();
        return;
    }

    if (result != device::HandshakeResult::Answered) {
        set_status(QStringLiteral("Wrong USB port"), QStringLiteral("orange"));
        QMessageBox::critical(
            this, QStringLiteral("Wrong USB Port"),
            result == device::HandshakeResult::Silent
                ? QStringLiteral("This USB port cannot reach the configuration processor.\n"
                                 "Use the CONFIG USB port on the rear.")
                : QStringLiteral("Use the CONFIG USB port on the rear."));
        disconnect_device();
        return;
    }

    set_status(QStringLiteral("Connected (CONFIG MODE)"), QStringLiteral("green"));
    btn_connect->setEnabled(false);
    btn_disconnect->setEnabled(true);
    read_config();
}

void TorvikWindow::disconnect_device()
{
    if (ser) {
        try {
            ser->set_dtr(false);
            ser->close();
        } catch (const std::exception&) {
            // The device may be gone already; the port is released below either way.
        }
    }
    ser.reset();
    set_status(QStringLiteral("Disconnected"), QStringLiteral("#aa0000"));
    btn_connect->setEnabled(true);
    btn_disconnect->setEnabled(false);
}

void TorvikWindow::read_config()
{
    loading = true;
    const auto stop_loading = qScopeGuard([this] { loading = false; });
    try {
        const Reply reply = send_packet(*ser, CMD_GET_FULL_CONFIG);
        if (reply.code != RSP_FULL_CONFIG)
            throw ReplyError("Unexpected response");
        const FullConfig config(reply.payload);

        const QString mode_code = QString::number(config.mode_code());
        previous_mode = mode_code;
        const int mode_index = mode_combo->findData(mode_code);
        mode_combo->setCurrentIndex(mode_index >= 0 ? mode_index : 0);
        update_companion_warning();
        // From the device's own mode, so an unknown mode shows the green banner.
        show_connected_status(mode_code);

        chk_rapid->setChecked(config.rapid_mode() != 0);

        const std::uint16_t press = config.press_debounce();
        const std::uint16_t scroll = config.scroll_debounce();
        edit_press->setText(QString::number(press));
        edit_scroll->setText(QString::number(scroll));

        for (int index = 0; index < BUTTON_COUNT; ++index) {
            show_decoded_block(index, decode_block(config.command_block(index)));
            update_value_fields(index);
        }

        has_loaded_config = true;
        dirty = false;
    } catch (const std::exception& error) {
        QMessageBox::critical(this, QStringLiteral("Error"),
                              QStringLiteral("Failed to read config:\n") + description_of(error));
    }
}

void TorvikWindow::show_decoded_block(int row_index, const DecodedBlock& decoded)
{
    const CommandRow& row = cmd_rows.at(static_cast<std::size_t>(row_index));
    select_text(row.type, decoded.values.type);
    if (decoded.mmc)
        select_text(row.mmc, *decoded.mmc);
    // Spin boxes hold stored bytes above 127 at 127.
    row.chan->setValue(decoded.values.channel);
    row.v1->setValue(decoded.values.v1);
    row.v2->setValue(decoded.values.v2);
}

bool TorvikWindow::send_command_index(int row_index)
{
    const CommandRow& row = cmd_rows.at(static_cast<std::size_t>(row_index));
    const std::string type = row.type->currentText().toStdString();
    const std::string mmc = row.mmc->currentText().toStdString();
    const EncodedMessage message =
        encode_row({type, row.chan->value(), row.v1->value(), row.v2->value(), mmc});
    const Bytes payload =
        set_command_payload(static_cast<std::uint8_t>(row_index), message.flags, message.bytes);
    return send_packet(*ser, CMD_SET_COMMAND, payload).code == RSP_SET_COMMAND;
}

void TorvikWindow::apply_settings()
{
    if (!ser) {
        QMessageBox::critical(this, QStringLiteral("Error"), QStringLiteral("Not connected."));
        return;
    }

    // Both texts are checked before anything is sent, so bad input never leaves the device
    // half-written.
    const std::optional<std::uint16_t> press = parse_debounce_ms(edit_press->text());
    const std::optional<std::uint16_t> scroll = parse_debounce_ms(edit_scroll->text());
    if (!press || !scroll) {
        QMessageBox::critical(
            this, QStringLiteral("Error"),
            QStringLiteral("Failed to apply:\n")
                + out_of_range_text(!press ? QStringLiteral("Debounce Press (ms)")
                                           : QStringLiteral("Debounce Scroll (ms)")));
        return;
    }

    const QString mode_code = current_mode_code();
    if (is_companion_mode(mode_code) && !is_companion_mode(previous_mode)) {
        if (!confirmed(this, QStringLiteral("Enable Companion Mode?"),
                       QStringLiteral(
                           "DANGER — COMPANION MODE WILL DISABLE MIDI\n\n"
                           "If you enable Companion Mode, the TORVIK 2 will no longer function as "
                           "a MIDI controller. It will send ONLY Serial button events to Bitfocus "
                           "Companion via the USB serial port.\n\n"
                           "This setting is stored in the device and will persist across power "
                           "cycles until you manually switch back to a MIDI mode in this "
                           "Configuration Tool.\n\n"
                           "Rapid Mode will be automatically enabled when using Companion Mode.\n\n"
                           "Only proceed if you are certain you want to make this change.\n\n"
                           "ENABLE COMPANION MODE?")))
            return;
        chk_rapid->setChecked(true);
    }

    try {
        send_packet(*ser, CMD_SET_MODE,
                    set_mode_payload(static_cast<std::uint8_t>(mode_code.toUInt())));
        previous_mode = mode_code;
        send_packet(*ser, CMD_SET_RAPID, set_rapid_payload(chk_rapid->isChecked()));
        send_packet(*ser, CMD_SET_DEBOUNCE, set_debounce_payload(*press, *scroll));
        QStringList unconfirmed;
        for (int index = 0; index < BUTTON_COUNT; ++index)
            if (!send_command_index(index))
                unconfirmed << to_qstring(BUTTON_NAMES[static_cast<std::size_t>(index)]);

        read_config();
        dirty = false;
        if (unconfirmed.isEmpty())
            QMessageBox::information(this, QStringLiteral("OK"),
                                     QStringLiteral("Settings applied."));
        else
            QMessageBox::warning(this, QStringLiteral("Warning"),
                                 QStringLiteral("Settings applied, but the TORVIK 2 did not "
                                                "confirm the message of: ")
                                     + unconfirmed.join(QStringLiteral(", ")) + u'.');

        if (ser
            && confirmed(this, QStringLiteral("Disconnect to use TORVIK 2?"),
                         QStringLiteral("Settings have been applied to the TORVIK 2.\n\n"
                                        "To use the TORVIK 2 with your show system, you should "
                                        "disconnect this Configuration Tool so the device can "
                                        "return to normal operation.\n\n"
                                        "Do you want to disconnect now?")))
            disconnect_device();
    } catch (const std::exception& error) {
        QMessageBox::critical(this, QStringLiteral("Error"),
                              QStringLiteral("Failed to apply:\n") + description_of(error));
    }
}

void TorvikWindow::reset_defaults()
{
    if (!ser) {
        QMessageBox::critical(this, QStringLiteral("Error"), QStringLiteral("Not connected."));
        return;
    }
    if (!confirmed(this, QStringLiteral("Factory Reset"),
                   QStringLiteral("Reset all settings to factory defaults?")))
        return;

    try {
        device::factory_reset(*ser);
    } catch (const std::exception& error) {
        QMessageBox::critical(this, QStringLiteral("Error"),
                              QStringLiteral("Reset failed:\n") + description_of(error));
        return;
    }
    QMessageBox::information(this, QStringLiteral("Reset"),
                             QStringLiteral("Factory settings restored."));
    read_config();
    dirty = false;
}

} // namespace torvik::ui
