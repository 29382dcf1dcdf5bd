#pragma once
// The real window on the offscreen platform with the simulated TORVIK 2 behind a real
// pseudo-terminal, listed as the box's CONFIG port. Dialogs are answered by a DialogAnswerer.

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStringList>
#include <QWidget>

#include <initializer_list>
#include <memory>
#include <vector>

#include "device/listed_ports.h"
#include "device/system_serial.h"
#include "torvik-sim/simulator.h"
#include "ui/torvik_window.h"

namespace torvik::test {

inline std::unique_ptr<device::SerialFacility> facility_listing(const sim::Simulator& sim)
{
    return std::make_unique<device::ListedPortsFacility>(
        std::vector<device::PortInfo>{{sim.slave_path(), "USBTORVIK2 (simulated)"}},
        std::make_unique<device::SystemSerialFacility>());
}

class SimulatedBox {
public:
    explicit SimulatedBox(const sim::Options& options = {})
        : sim(options), window(facility_listing(sim))
    {}

    template <typename Widget>
    Widget* find(const QString& name)
    {
        auto* widget = window.findChild<Widget*>(name);
        if (!widget)
            qFatal("no widget %s", qPrintable(name));
        return widget;
    }

    void click(const QString& button) { find<QPushButton>(button)->click(); }
    void connect_box() { click(QStringLiteral("btn_connect")); }

    QString banner_text() { return find<QLabel>(QStringLiteral("status_lbl"))->text(); }
    QString banner_style() { return find<QWidget>(QStringLiteral("banner"))->styleSheet(); }

    const ui::CommandRow& row(int index) const
    {
        return window.command_rows().at(static_cast<std::size_t>(index));
    }

    // What the editor shows, one line per field, so that a whole editor compares at once:
    // "mode=...", "rapid=0|1", "press=...", "scroll=...", then "i=type/chan/v1/v2/mmc" per row.
    QStringList editor()
    {
        QStringList lines{
            QStringLiteral("mode=") + find<QComboBox>(QStringLiteral("mode_combo"))->currentText(),
            QStringLiteral("rapid=%1")
                .arg(find<QCheckBox>(QStringLiteral("chk_rapid"))->isChecked()),
            QStringLiteral("press=") + find<QLineEdit>(QStringLiteral("edit_press"))->text(),
            QStringLiteral("scroll=") + find<QLineEdit>(QStringLiteral("edit_scroll"))->text()};
        for (int i = 0; i < static_cast<int>(window.command_rows().size()); ++i) {
            const ui::CommandRow& r = row(i);
            lines << QStringLiteral("%1=%2/%3/%4/%5/%6")
                         .arg(i)
                         .arg(r.type->currentText())
                         .arg(r.chan->value())
                         .arg(r.v1->value())
                         .arg(r.v2->value())
                         .arg(r.mmc->currentText());
        }
        return lines;
    }

    // The requests the device received, as hex lines, oldest first.
    QStringList requests() const
    {
        QStringList lines;
        for (const sim::Request& request : sim.requests())
            lines << QString::fromStdString(protocol::hex_bytes(request.frame));
        return lines;
    }

    sim::Simulator sim;
    ui::TorvikWindow window;
};

inline const QString GET_FULL_CONFIG = QStringLiteral("AA 55 21 00 DE");

// Stored settings unlike both the editor's start-up values and the factory settings, so that
// loading them changes every field of the editor.
inline sim::DeviceSettings distinctive_settings()
{
    const auto stored = [](std::uint8_t flags, std::initializer_list<std::uint8_t> message) {
        const std::vector<std::uint8_t> bytes(message);
        return sim::make_stored_message(flags, bytes);
    };
    sim::DeviceSettings settings;
    settings.mode = 2;
    settings.rapid = 1;
    settings.press_debounce_ms = 500;
    settings.scroll_debounce_ms = 42;
    settings.buttons = {stored(0x02, {0x93, 0x40, 0x64}),
                        stored(0x00, {0xC5, 0x07}),
                        stored(0x01, {0xF0, 0x7F, 0x7F, 0x06, 0x06, 0xF7}),
                        stored(0x00, {0xB2, 0x07, 0x64}),
                        stored(0x00, {0xE0, 0x00, 0x40}),
                        stored(0x00, {0x8F, 0x3C, 0x00})};
    return settings;
}

} // namespace torvik::test
