#pragma once
// The tool's one window: status banner, logo, general settings and the editor of the six
// button messages, with the editing state that guards edits not yet applied to the device.

#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "device/serial_port.h"
#include "device/system_serial.h"
#include "protocol/box_settings.h"
#include "protocol/midi_messages.h"

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace torvik::device {
struct Failure;
struct JobRecord;
} // namespace torvik::device

namespace torvik::ui {

class AspectRatioPixmapLabel;

// The editor widgets of one button; the command editor group owns them.
struct CommandRow {
    QComboBox* type; // a MIDI_TYPES name
    QSpinBox* chan;  // 1 to 16
    QSpinBox* v1;    // 0 to 127
    QSpinBox* v2;    // 0 to 127
    QComboBox* mmc;  // an MMC_COMMAND_NAMES name
};

struct ModeName {
    std::string_view code; // the device's mode number as decimal text
    std::string_view name;
};

class TorvikWindow : public QWidget {
    Q_OBJECT
public:
    // The device's MIDI modes in the order of the mode combo box.
    static constexpr std::array<ModeName, 4> MODE_NAMES = {{
        {"0", protocol::MODE_NAMES[0].name},
        {"1", protocol::MODE_NAMES[1].name},
        {"2", protocol::MODE_NAMES[2].name},
        {"3", protocol::MODE_NAMES[3].name},
    }};

    // The facility is what Connect lists and opens ports with.
    explicit TorvikWindow(std::unique_ptr<device::SerialFacility> facility =
                              std::make_unique<device::SystemSerialFacility>());

    bool is_connected() const { return ser != nullptr; }
    bool is_dirty() const { return dirty; }
    bool has_loaded_configuration() const { return has_loaded_config; }
    bool is_loading() const { return loading; }
    // The mode of the box connected now, as its last complete load read it or Apply set it;
    // empty while unknown.
    const QString& previous_mode_code() const { return previous_mode; }
    const std::vector<CommandRow>& command_rows() const { return cmd_rows; }

    // The mode code of the chosen item of the mode combo box; "0" when it gives none.
    QString current_mode_code() const;
    // Companion (Serial): the mode that turns the device's MIDI output off.
    static bool is_companion_mode(const QString& mode_code);

    // The workflows behind the buttons. Each reports every outcome in the banner or a dialog
    // and lets no error out.
    void connect_device();
    void disconnect_device();
    void apply_settings();
    void reset_defaults();
    // Settings files: the editor's settings to a file, and a file's settings into the editor
    // (nothing is sent until Apply).
    void save_settings_as();
    void open_settings();
    bool save_settings_to(const QString& path);
    bool open_settings_from(const QString& path);

    // What Apply would send now for the editor as it stands: the parts nobody edited since
    // they were loaded or opened as they were, the rest encoded from the widgets. Empty when a
    // debounce text is not a whole number from 0 to 65535.
    std::optional<protocol::BoxSettings> settings_to_write() const;

    // When the window does not fit the available height of its screen, its content scrolls
    // vertically inside that height; otherwise nothing changes.
    void fit_to_available_height(int available_height);

    static bool is_mmc_message(std::span<const std::uint8_t> message);
    // Always an MMC_COMMAND_NAMES name; "Play" for anything not recognised.
    static QString mmc_name_from_message(std::span<const std::uint8_t> message);

protected:
    // Asks before unapplied edits are lost.
    void closeEvent(QCloseEvent* event) override;

private:
    void _build_ui();
    void _build_cmd_row(QGridLayout* layout, int row, int index, const QString& name);
    void load_logo();
    void update_value_fields(int row_index);
    void set_status(const QString& text, const QString& bg_color);
    // The connected banner for a mode code: orange for Companion Mode, else green.
    void show_connected_status(const QString& mode_code);

    void mark_dirty();
    void on_rapid_changed(int state);
    void update_companion_warning();
    void on_mode_changed(int index);
    // The user picked a mode from the mode box, by mouse or keyboard, the one shown included.
    void on_mode_chosen();
    // While a code without a name is kept, the mode box says so.
    void update_mode_tooltip();
    void on_type_changed(int row_index);
    // A change of one of a row's widgets; outside loading it makes the row edited.
    void on_row_edited(int row_index);
    void show_mode_info();
    // The type box's tooltip says what Apply sends for the row; the value boxes' what they
    // carry for the row's type.
    void update_row_tooltips(int row_index);

    // Reads the stored configuration into the editor, field by field, so that a reply that
    // ends early leaves every field before its end applied. The read is `record`'s: its
    // read_back, or its failure at Stage::ReadBack. Reports its own failure.
    void read_config(device::JobRecord& record);
    // Shows a configuration reply in the editor, part by part, up to where it ends.
    void show_config(const protocol::Bytes& payload);
    // Each shows one part of the settings in the editor, as read or opened. The caller sets
    // `loading` around them.
    void show_mode(std::uint8_t mode_code);
    void show_debounce(std::uint16_t press_ms, std::uint16_t scroll_ms);
    void show_button(int row_index, const protocol::ButtonMessage& message);
    // Applies one decoded CommandBlock to the row of the same index.
    void show_decoded_block(int row_index, const protocol::DecodedBlock& decoded);
    // The row's message as the widgets show it.
    protocol::ButtonMessage row_message(int row_index) const;
    // The message Apply sends for the row.
    protocol::ButtonMessage message_to_write(int row_index) const;
    // False after reporting, with `failure` before the reason, a debounce text that is not a
    // whole number from 0 to 65535; the field named then has the focus.
    bool debounce_texts_valid(const QString& failure);
    // After a complete write whose reload failed: the parts the reload did not reach are
    // known as stored the way they were written.
    void keep_written(const protocol::BoxSettings& written);
    // After an exchange failed because the port is gone: the window shows it disconnected.
    void disconnect_if_gone(const device::Failure& failure);
    // The port reported its line gone while it was idle: the box was unplugged or reset.
    void on_line_hung_up();
    // Around each workflow on the port; a hang-up noticed while one runs (behind one of its
    // dialogs) disconnects when the outermost one ends.
    void begin_workflow();
    void end_workflow();

    std::unique_ptr<device::SerialFacility> serial_facility;
    // The open port; the window counts as connected exactly while it is set.
    std::unique_ptr<device::SerialPort> ser;
    std::vector<CommandRow> cmd_rows; // in BUTTON_NAMES order: position = button index
    QString previous_mode;            // empty: unknown
    int workflows_running = 0;
    bool hung_up_during_workflow = false;
    bool dirty = false;
    bool has_loaded_config = false;
    bool loading = false;
    // What the last load or opened file gave each part that nobody has edited since: Apply
    // writes it back byte for byte, also where the editor cannot show it exactly.
    std::array<std::optional<protocol::ButtonMessage>, protocol::BUTTON_COUNT> kept_buttons;
    std::optional<std::uint8_t> kept_mode_code;
    // False after a load that failed or stopped part way, until a load completes or a file is
    // opened: the editor may not show what the box holds.
    bool settings_complete = true;
    // The RSP_FULL_CONFIG payload of the last load of this connection that completed, while
    // nothing has been written since: what the box is known to hold.
    std::optional<protocol::Bytes> last_complete_load;

    QWidget* banner = nullptr;
    QLabel* status_lbl = nullptr;
    AspectRatioPixmapLabel* logo_lbl = nullptr;
    QPushButton* btn_connect = nullptr;
    QPushButton* btn_disconnect = nullptr;
    QComboBox* mode_combo = nullptr;
    QCheckBox* chk_rapid = nullptr;
    QLineEdit* edit_press = nullptr;
    QLineEdit* edit_scroll = nullptr;
    QLabel* companion_lbl = nullptr;
    QPushButton* btn_apply = nullptr;
    QPushButton* btn_reset = nullptr;
};

} // namespace torvik::ui
