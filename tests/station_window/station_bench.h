#pragma once
// The station window on a directory that stands for /dev: simulated boxes on real
// pseudo-terminals plugged in as links named "box-SERIAL" (tests/cli/plugged_ports.h), the
// real window and the real station engine. Shared by the window's tests, its screenshot and
// its benchmark.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "box_contents.h"
#include "device/port_watcher.h"
#include "plugged_ports.h"
#include "protocol/midi_messages.h"
#include "settings/settings_file.h"
#include "torvik-sim/simulator.h"
#include "ui/station/station_window.h"

namespace torvik::test {

// Runs the event loop until `condition` holds or `limit` has passed; the loop sleeps in
// between, woken by the window's and the engine's events.
inline bool wait_for(const std::function<bool()>& condition, int limit_ms = 20000)
{
    const QDeadlineTimer deadline(limit_ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

class StationBench {
public:
    StationBench() : watched_(dir_.filePath(QStringLiteral("dev")).toStdString()), ports_(watched_)
    {
        std::filesystem::create_directory(watched_);
        file_ = write_file(QStringLiteral("show.json"), show_settings());
    }

    // A window on the watched directory.
    std::unique_ptr<ui::station::StationWindow> window()
    {
        return std::make_unique<ui::station::StationWindow>(
            ports_, [this](device::PortLister& lister, device::PortFilter wanted) {
                return device::make_port_watcher(lister, std::move(wanted), watched_);
            });
    }

    // Plugs a new box in as "box-SERIAL".
    sim::Simulator& plug(const std::string& serial, const sim::Options& options = {})
    {
        boxes_.push_back(std::make_unique<sim::Simulator>(options));
        std::filesystem::create_symlink(boxes_.back()->slave_path(), node(serial));
        return *boxes_.back();
    }
    // The node goes and the line hangs up, as when the cable is pulled.
    void unplug(const std::string& serial, sim::Simulator& box)
    {
        std::filesystem::remove(node(serial));
        box.hang_up();
    }

    std::string write_file(const QString& name, const protocol::BoxSettings& settings)
    {
        std::string path = dir_.filePath(name).toStdString();
        std::ofstream(path) << settings::format_settings(settings);
        return path;
    }
    std::string path(const QString& name) const { return dir_.filePath(name).toStdString(); }

    std::string node(const std::string& serial) const { return watched_ + "/box-" + serial; }
    const std::string& file() const { return file_; }

private:
    QTemporaryDir dir_;
    std::string watched_;
    PluggedPorts ports_;
    std::string file_;
    std::vector<std::unique_ptr<sim::Simulator>> boxes_;
};

} // namespace torvik::test
