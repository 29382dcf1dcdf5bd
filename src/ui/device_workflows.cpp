// The workflows that talk to the device: connect and disconnect, loading the stored
// configuration, applying the editor's settings and the factory reset. Each runs on the GUI
// thread, blocks it for its exchanges, keeps what came of them in a job record through the
// steps torvikctl's jobs use (device/job_steps.h), and reports every outcome itself from it.

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSpinBox>
#include <QStringList>

#include <algorithm>
#include <initializer_list>

#include "device/job_record.h"
#include "device/job_steps.h"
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

QString description_of(const device::Failure& failure)
{
    return to_qstring(failure.text);
}

// `default_button` No keeps a stray Enter from doing what cannot be undone.
bool confirmed(QWidget* parent, const QString& title, const QString& text,
               QMessageBox::StandardButton default_button = QMessageBox::NoButton)
{
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                 default_button)
           == QMessageBox::Yes;
}

// The parts whose fate is one of `fates`, in request order.
QStringList parts_with(const device::Fates& fates, std::initializer_list<device::Fate> wanted)
{
    QStringList parts;
    for (std::size_t part = 0; part < fates.size(); ++part)
        if (std::find(wanted.begin(), wanted.end(), fates[part]) != wanted.end())
            parts << to_qstring(device::write_part_names()[part]);
    return parts;
}

QString joined(const QStringList& names)
{
    return names.join(QStringLiteral(", ")) + u'.';
}

// What the box refused or did not confirm, one line each; the first names the TORVIK 2,
// after `lead_in` ("Settings applied, but " or nothing).
QStringList refusal_lines(const device::Fates& fates, const QString& lead_in)
{
    QStringList lines;
    const QString box = lead_in.isEmpty() ? QStringLiteral("The TORVIK 2")
                                          : lead_in + QStringLiteral("the TORVIK 2");
    if (const QStringList refused = parts_with(fates, {device::Fate::Refused}); !refused.empty())
        lines << box + QStringLiteral(" refused: ") + joined(refused);
    if (const QStringList unconfirmed = parts_with(fates, {device::Fate::Unconfirmed});
        !unconfirmed.empty())
        lines << (lines.isEmpty() ? box : QStringLiteral("It"))
                     + QStringLiteral(" did not confirm the message of: ") + joined(unconfirmed);
    return lines;
}

// After "Failed to apply:\n" and the reason: what the box said before the failure, and what
// it may hold now: what it stored, and what it was sent without saying that it did.
QString how_far_applied(const device::Fates& fates)
{
    QStringList lines = refusal_lines(fates, QString());
    using device::Fate;
    const QStringList may_hold =
        parts_with(fates, {Fate::Stored, Fate::Unconfirmed, Fate::Unanswered});
    if (!may_hold.empty())
        lines << QStringLiteral("The TORVIK 2 may now hold part of these settings: ")
                     + joined(may_hold) + QStringLiteral(" Apply again to write them all.");
    return lines.isEmpty() ? QString() : QStringLiteral("\n\n") + lines.join(u'\n');
}

// The closing box of Apply, a view of its record. A write that stopped at a failed exchange
// failed; one that went through was applied, with what the box refused or did not confirm, and
// what its reload shows it does not hold of the rest, if anything.
void report_apply(QWidget* parent, const device::JobRecord& record)
{
    switch (device::verdict(record)) {
    case device::Verdict::Partial:
        if (record.stage != device::Stage::Write)
            break; // written, and then the reload failed
        [[fallthrough]];
    case device::Verdict::Failed:
        QMessageBox::critical(parent, QStringLiteral("Error"),
                              QStringLiteral("Failed to apply:\n") + description_of(*record.failure)
                                  + how_far_applied(record.fates));
        return;
    default:
        break;
    }

    QStringList differing;
    if (record.read_back && record.wanted)
        for (const std::size_t part : device::parts_differing(*record.wanted, *record.read_back))
            if (record.fates[part] == device::Fate::Stored)
                differing << to_qstring(device::write_part_names()[part]);

    QStringList lines = refusal_lines(record.fates, QStringLiteral("Settings applied, but "));
    if (!differing.empty())
        lines << (lines.isEmpty() ? QStringLiteral("Settings applied, but the TORVIK 2 does not "
                                                   "hold what was written for: ")
                                  : QStringLiteral("It does not hold what was written for: "))
                     + joined(differing);
    if (lines.isEmpty()) {
        QMessageBox::information(parent, QStringLiteral("OK"), QStringLiteral("Settings applied."));
        return;
    }
    QMessageBox::warning(parent, QStringLiteral("Warning"), lines.join(u'\n'));
}

// A text the combo box does not list leaves the current selection as it was.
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
    // Whatever box this finds, its mode is unknown until a load reads it.
    previous_mode.clear();
    begin_workflow();
    const auto workflow_ends = qScopeGuard([this] { end_workflow(); });
    const std::string device_name = device::find_torvik_port(*serial_facility);
    if (device_name.empty()) {
        QMessageBox::critical(this, QStringLiteral("Error"), QStringLiteral("TORVIK 2 not found."));
        return;
    }

    // A connect is a read of the box: its port, its handshake and the load, in one record.
    device::JobRecord record;
    record.job = device::JobKind::Read;
    ser = device::open_box(*serial_facility, device_name, record);
    if (ser) {
        ser->on_hang_up([this] { on_line_hung_up(); });
        device::shake_hands(*ser, record);
    }
    switch (device::verdict(record)) {
    case device::Verdict::Read: // the box answered; the load follows
        break;
    case device::Verdict::WrongPort:
        set_status(QStringLiteral("Wrong USB port"), QStringLiteral("orange"));
        QMessageBox::critical(
            this, QStringLiteral("Wrong USB Port"),
            record.handshake == device::HandshakeResult::Silent
                ? QStringLiteral("This USB port cannot reach the configuration processor.\n"
                                 "Use the CONFIG USB port on the rear.")
                : QStringLiteral("Use the CONFIG USB port on the rear."));
        disconnect_device();
        return;
    default: {
        // The port failed to open, or the first handshake failed. The busy port is told by its
        // description, as the window always has.
        const QString description = description_of(*record.failure);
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
    }

    // The mode box may still show a mode from before (another box, a file); the banner agrees
    // with it even if the load fails.
    show_connected_status(current_mode_code());
    btn_connect->setEnabled(false);
    btn_disconnect->setEnabled(true);
    read_config(record);
}

// Can be called with no port open, as after a failed open; it then just resets the state and the
// widgets. The editor's fields and the kept mode and buttons are left alone, so what the operator
// sees survives a disconnect.
void TorvikWindow::disconnect_device()
{
    if (ser) {
        try {
            // If lowering DTR throws, close() is skipped and the reset of `ser` below has to
            // release the port.
            ser->set_dtr(false);
            ser->close();
        } catch (const std::exception&) {
            // The device may be gone already; the port is released below either way.
        }
    }
    ser.reset();
    last_complete_load.reset();
    previous_mode.clear();
    hung_up_during_workflow = false;
    set_status(QStringLiteral("Disconnected"), QStringLiteral("#aa0000"));
    btn_connect->setEnabled(true);
    btn_disconnect->setEnabled(false);
}

void TorvikWindow::read_config(device::JobRecord& record)
{
    loading = true;
    settings_complete = false;
    // Until this load reaches a part, nothing of it is known as stored; the box's mode is
    // known again only once the whole load is in.
    previous_mode.clear();
    kept_mode_code.reset();
    kept_buttons = {};
    const auto stop_loading = qScopeGuard([this] {
        loading = false;
        update_mode_tooltip();
        for (int index = 0; index < BUTTON_COUNT; ++index)
            update_row_tooltips(index);
    });
    const std::optional<Bytes> payload = device::read_box(*ser, record);
    if (payload)
        show_config(*payload);
    if (record.read_back) {
        previous_mode = QString::number(record.read_back->mode_code);
        has_loaded_config = true;
        dirty = false;
        settings_complete = true;
        last_complete_load = payload;
        return;
    }
    // The banner keeps agreeing with the mode the editor shows, also behind the box.
    if (ser)
        show_connected_status(current_mode_code());
    QMessageBox::critical(this, QStringLiteral("Error"),
                          QStringLiteral("Failed to read config:\n")
                              + description_of(*record.failure));
    disconnect_if_gone(*record.failure);
}

void TorvikWindow::show_config(const Bytes& payload)
{
    const FullConfig config(payload);
    try {
        show_mode(config.mode_code());
        // An unknown mode is shown as MSC, with the green banner.
        show_connected_status(current_mode_code());
        chk_rapid->setChecked(config.rapid_mode() != 0);
        const std::uint16_t press = config.press_debounce();
        const std::uint16_t scroll = config.scroll_debounce();
        show_debounce(press, scroll);
        for (int index = 0; index < BUTTON_COUNT; ++index)
            show_button(index, stored_message(config.command_block(index)));
    } catch (const ConfigTooShort&) {
        // Where the reply ends, the load failed; its record says so.
    }
}

// An unlisted code shows the first entry of the combo box, while `kept_mode_code` holds the real
// one, so settings_to_write() returns the box's own code rather than the one on screen. It is set
// after the combo box has changed, so the code that was read has the last word.
void TorvikWindow::show_mode(std::uint8_t mode_code)
{
    const QString code = QString::number(mode_code);
    const int mode_index = mode_combo->findData(code);
    mode_combo->setCurrentIndex(mode_index >= 0 ? mode_index : 0);
    update_companion_warning();
    kept_mode_code = mode_code;
    update_mode_tooltip();
}

void TorvikWindow::show_debounce(std::uint16_t press_ms, std::uint16_t scroll_ms)
{
    edit_press->setText(QString::number(press_ms));
    edit_scroll->setText(QString::number(scroll_ms));
}

// The message is kept as it was read because the fields cannot show all of it: a stored byte of
// 200 appears as 127, yet message_to_write() still returns the original. It is stored after the
// fields are filled, so that nothing their changes set off can replace it.
void TorvikWindow::show_button(int row_index, const ButtonMessage& message)
{
    show_decoded_block(row_index, decode_message(message));
    update_value_fields(row_index);
    kept_buttons[static_cast<std::size_t>(row_index)] = message;
}

void TorvikWindow::show_decoded_block(int row_index, const DecodedBlock& decoded)
{
    const CommandRow& row = cmd_rows.at(static_cast<std::size_t>(row_index));
    select_text(row.type, decoded.values.type);
    // Without an MMC command in the block, the MMC box keeps its former choice.
    if (decoded.mmc)
        select_text(row.mmc, *decoded.mmc);
    // Spin boxes hold stored bytes above 127 at 127.
    row.chan->setValue(decoded.values.channel);
    row.v1->setValue(decoded.values.v1);
    row.v2->setValue(decoded.values.v2);
}

ButtonMessage TorvikWindow::row_message(int row_index) const
{
    const CommandRow& row = cmd_rows.at(static_cast<std::size_t>(row_index));
    const std::string type = row.type->currentText().toStdString();
    const std::string mmc = row.mmc->currentText().toStdString();
    return message_of_row({type, row.chan->value(), row.v1->value(), row.v2->value(), mmc});
}

// A kept message wins over the row's widgets, so a button that was loaded and is still kept goes
// back exactly as the box had it.
ButtonMessage TorvikWindow::message_to_write(int row_index) const
{
    const auto& kept = kept_buttons.at(static_cast<std::size_t>(row_index));
    return kept ? *kept : row_message(row_index);
}

// The one place where kept values and widgets are merged into what is sent. Empty when either
// debounce text is invalid.
std::optional<BoxSettings> TorvikWindow::settings_to_write() const
{
    const std::optional<std::uint16_t> press = parse_debounce_ms(edit_press->text());
    const std::optional<std::uint16_t> scroll = parse_debounce_ms(edit_scroll->text());
    if (!press || !scroll)
        return std::nullopt;
    BoxSettings settings;
    settings.mode_code =
        kept_mode_code.value_or(static_cast<std::uint8_t>(current_mode_code().toUInt()));
    settings.rapid_mode = chk_rapid->isChecked();
    settings.press_debounce_ms = *press;
    settings.scroll_debounce_ms = *scroll;
    for (int index = 0; index < BUTTON_COUNT; ++index)
        settings.buttons[static_cast<std::size_t>(index)] = message_to_write(index);
    return settings;
}

// `failure` is put in front of the message. When both texts are bad, the press field is reported
// first, and the scroll field comes up at the next try.
bool TorvikWindow::debounce_texts_valid(const QString& failure)
{
    const bool press_valid = parse_debounce_ms(edit_press->text()).has_value();
    if (press_valid && parse_debounce_ms(edit_scroll->text()))
        return true;
    QLineEdit* field = press_valid ? edit_scroll : edit_press;
    QMessageBox::critical(this, QStringLiteral("Error"),
                          failure
                              + out_of_range_text(press_valid
                                                      ? QStringLiteral("Debounce Scroll (ms)")
                                                      : QStringLiteral("Debounce Press (ms)")));
    // Straight back to the field to correct.
    field->setFocus(Qt::OtherFocusReason);
    field->selectAll();
    return false;
}

// Used when the reload after an Apply failed but the port is still open. Only gaps are filled: a
// part the reload did reach keeps what the box returned, and the others take what was just
// written.
void TorvikWindow::keep_written(const BoxSettings& written)
{
    if (!kept_mode_code)
        kept_mode_code = written.mode_code;
    for (std::size_t index = 0; index < kept_buttons.size(); ++index)
        if (!kept_buttons[index])
            kept_buttons[index] = written.buttons[index];
    for (int index = 0; index < BUTTON_COUNT; ++index)
        update_row_tooltips(index);
}

void TorvikWindow::disconnect_if_gone(const device::Failure& failure)
{
    if (failure.port_is(PortErrorKind::Gone))
        disconnect_device();
}

// Disconnecting destroys `ser`, so during a workflow the hang-up is noted and end_workflow() acts
// on it once the exchange is over.
void TorvikWindow::on_line_hung_up()
{
    if (workflows_running > 0) {
        hung_up_during_workflow = true;
        return;
    }
    disconnect_device();
}

// Counted rather than flagged, because a message box runs an event loop in which another workflow
// could start. Each call needs one end_workflow(), which the callers leave to a scope guard.
void TorvikWindow::begin_workflow()
{
    ++workflows_running;
}

void TorvikWindow::end_workflow()
{
    // With two workflows nested, the inner end goes from 2 to 1 and returns here; the outer one
    // reaches 0 and deals with the hang-up.
    if (--workflows_running > 0)
        return;
    // The workflow may have disconnected by itself already, in which case there is nothing left to
    // close.
    if (hung_up_during_workflow && ser)
        disconnect_device();
    hung_up_during_workflow = false;
}

void TorvikWindow::apply_settings()
{
    if (!ser) {
        QMessageBox::critical(this, QStringLiteral("Error"), QStringLiteral("Not connected."));
        return;
    }
    begin_workflow();
    const auto workflow_ends = qScopeGuard([this] { end_workflow(); });

    // Both texts are checked before anything is sent, so bad input never leaves the device
    // half-written.
    if (!debounce_texts_valid(QStringLiteral("Failed to apply:\n")))
        return;

    if (!settings_complete
        && !confirmed(this, QStringLiteral("Settings Not Read"),
                      QStringLiteral("The settings stored in the TORVIK 2 could not be read "
                                     "completely, so this window may not show what it holds.\n\n"
                                     "Apply Settings writes everything shown here to the "
                                     "TORVIK 2.\n\nApply anyway?"),
                      QMessageBox::No))
        return;

    const QString mode_code =
        kept_mode_code ? QString::number(*kept_mode_code) : current_mode_code();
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
                           "ENABLE COMPANION MODE?"),
                       QMessageBox::No))
            return;
        chk_rapid->setChecked(true);
    }

    const std::optional<BoxSettings> settings = settings_to_write();
    device::JobRecord record;
    record.job = device::JobKind::Write;
    record.wanted = settings;
    device::WriteProgress progress;
    // A mode the box refused is not what it holds, so a later Companion Apply still asks; one
    // sent without an answer may be held or not.
    const auto note_mode_sent = [&] {
        switch (record.fates[device::MODE_PART]) {
        case device::Fate::Stored:
            previous_mode = mode_code;
            break;
        case device::Fate::Unconfirmed:
        case device::Fate::Unanswered:
            if (mode_code != previous_mode)
                previous_mode.clear();
            break;
        case device::Fate::NotSent:
        case device::Fate::Refused:
            break;
        }
    };
    // From the first request on, the box may hold something else than was last read.
    last_complete_load.reset();
    const bool written = device::write_box(*ser, record, progress);
    note_mode_sent();
    if (written) {
        // The reload is the write's read-back.
        read_config(record);
        if (!record.read_back && ser)
            keep_written(*settings);
        dirty = false;
    }
    report_apply(this, record);
    if (!written) {
        disconnect_if_gone(*record.failure);
        return;
    }

    if (ser
        && confirmed(this, QStringLiteral("Disconnect to use TORVIK 2?"),
                     QStringLiteral("Settings have been applied to the TORVIK 2.\n\n"
                                    "To use the TORVIK 2 with your show system, you should "
                                    "disconnect this Configuration Tool so the device can "
                                    "return to normal operation.\n\n"
                                    "Do you want to disconnect now?")))
        disconnect_device();
}

void TorvikWindow::reset_defaults()
{
    if (!ser) {
        QMessageBox::critical(this, QStringLiteral("Error"), QStringLiteral("Not connected."));
        return;
    }
    begin_workflow();
    const auto workflow_ends = qScopeGuard([this] { end_workflow(); });
    if (!confirmed(this, QStringLiteral("Factory Reset"),
                   QStringLiteral("Reset all settings to factory defaults?"), QMessageBox::No))
        return;

    device::JobRecord record;
    record.job = device::JobKind::Reset;
    // Whatever comes of it, the box may hold something else than was last read.
    const std::optional<Bytes> loaded_before = std::exchange(last_complete_load, std::nullopt);
    device::reset_box(*ser, record, loaded_before);
    const device::Verdict verdict = device::verdict(record);
    if (record.failure) {
        // Only a refusal says the box did nothing; otherwise it may be at its factory mode now.
        if (verdict != device::Verdict::Refused)
            previous_mode.clear();
        QMessageBox::critical(this, QStringLiteral("Error"),
                              QStringLiteral("Reset failed:\n") + description_of(*record.failure));
        disconnect_if_gone(*record.failure);
        return;
    }
    if (verdict == device::Verdict::Reset)
        QMessageBox::information(this, QStringLiteral("Reset"),
                                 QStringLiteral("Factory settings restored."));
    else // the reset unanswered, and the box as it was: it most likely never saw it
        QMessageBox::warning(this, QStringLiteral("Warning"),
                             QString::fromUtf8(device::RESET_NOT_CONFIRMED));
    // The reload is a load of its own; the reset's record is whole without it.
    device::JobRecord load;
    load.job = device::JobKind::Read;
    read_config(load);
    dirty = false;
}

} // namespace torvik::ui
