#pragma once
// A directory that stands for /dev while the station runs: a box is plugged in as a symbolic
// link to a simulator's pseudo-terminal, named "box-SERIAL" (or "box-SERIAL+N", the same box on
// another port), and the port list describes it as the system describes a box (with SERIAL as
// its USB serial number); any other name is a port of another kind. A name can be kept out of
// the list for a while, as udev does while it is still describing a new node.

#include <QDir>
#include <QString>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "device/serial_port.h"
#include "device/system_serial.h"

namespace torvik::test {

class PluggedPorts final : public device::SerialFacility {
public:
    explicit PluggedPorts(std::string directory) : directory_(std::move(directory)) {}

    std::vector<device::PortInfo> list_ports() override
    {
        std::vector<device::PortInfo> ports;
        const QStringList names = QDir(QString::fromStdString(directory_))
                                      .entryList(QDir::System | QDir::Files, QDir::Name);
        const std::scoped_lock lock(mutex_);
        for (const QString& entry : names) {
            const std::string name = entry.toStdString();
            if (undescribed_.contains(name))
                continue;
            const std::string device = directory_ + "/" + name;
            if (name.starts_with("box-"))
                ports.push_back({device,
                                 "USBTORVIK2 (simulated)",
                                 {name.substr(4, name.find('+') - 4), 0x2e8a, 0x000a}});
            else
                ports.emplace_back(device, "");
        }
        ++listings_;
        return ports;
    }

    // How many port lists were taken so far. Once two more were taken after a node came or
    // went, a list was begun after it: the watcher has looked.
    int listings() const { return listings_; }

    std::unique_ptr<device::SerialPort> open(const std::string& device, int baud,
                                             std::chrono::milliseconds read_timeout) override
    {
        return system_.open(device, baud, read_timeout);
    }

    void set_described(const std::string& name, bool described)
    {
        const std::scoped_lock lock(mutex_);
        if (described)
            undescribed_.erase(name);
        else
            undescribed_.insert(name);
    }

private:
    std::string directory_;
    device::SystemSerialFacility system_;
    std::mutex mutex_;
    std::set<std::string> undescribed_;
    std::atomic<int> listings_{0};
};

} // namespace torvik::test
