/*
 * Puts the real window in front of a simulated device and turns both sides into text that a test
 * can compare whole. A facility made from the simulator's path is handed to the window, so a
 * connect made in the window reaches the simulator. What the editor shows and what the device
 * received then come back as lists of lines.
 */
#include "simulated_box.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>

#include "device/listed_ports.h"
#include "device/system_serial.h"

namespace torvik::test {

std::unique_ptr<device::SerialFacility> facility_listing(const sim::Simulator& sim)
{
    return std::make_unique<device::ListedPortsFacility>(
        std::vector<device::PortInfo>{{sim.slave_path(), "USBTORVIK2 (simulated)"}},
        std::make_unique<device::SystemSerialFacility>());
}

// The members are declared as sim, then window, and are built in that order, so the path exists
// when facility_listing reads it. The window is destroyed first, while the device still stands.
SimulatedBox::SimulatedBox(const sim::Options& options)
    : sim(options), window(facility_listing(sim))
{}

QStringList SimulatedBox::editor()
{
    QStringList lines{
        QStringLiteral("mode=") + find<QComboBox>(QStringLiteral("mode_combo"))->currentText(),
        QStringLiteral("rapid=%1").arg(find<QCheckBox>(QStringLiteral("chk_rapid"))->isChecked()),
        QStringLiteral("press=") + find<QLineEdit>(QStringLiteral("edit_press"))->text(),
        QStringLiteral("scroll=") + find<QLineEdit>(QStringLiteral("edit_scroll"))->text()};
    for (int i = 0; i < static_cast<int>(window.command_rows().size()); ++i) {
        const ui::CommandRow& r = row(i);
        // Each arg() fills the lowest marker left, so the calls must keep the order of the fields.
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

QStringList SimulatedBox::requests() const
{
    QStringList lines;
    for (const sim::Request& request : sim.requests())
        lines << QString::fromStdString(protocol::hex_bytes(request.frame));
    return lines;
}

sim::DeviceSettings distinctive_settings()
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
    // The messages are two, three and six bytes long and their flags differ, so rows mixed up
    // during a load show.
    settings.buttons = {stored(0x02, {0x93, 0x40, 0x64}),
                        stored(0x00, {0xC5, 0x07}),
                        stored(0x01, {0xF0, 0x7F, 0x7F, 0x06, 0x06, 0xF7}),
                        stored(0x00, {0xB2, 0x07, 0x64}),
                        stored(0x00, {0xE0, 0x00, 0x40}),
                        stored(0x00, {0x8F, 0x3C, 0x00})};
    return settings;
}

} // namespace torvik::test
