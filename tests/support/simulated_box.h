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

std::unique_ptr<device::SerialFacility> facility_listing(const sim::Simulator& sim);

class SimulatedBox {
public:
    explicit SimulatedBox(const sim::Options& options = {});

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
    QStringList editor();

    // The requests the device received, as hex lines, oldest first.
    QStringList requests() const;

    sim::Simulator sim;
    ui::TorvikWindow window;
};

inline const QString GET_FULL_CONFIG = QStringLiteral("AA 55 21 00 DE");

// Stored settings unlike both the editor's start-up values and the factory settings, so that
// loading them changes every field of the editor.
sim::DeviceSettings distinctive_settings();

} // namespace torvik::test
