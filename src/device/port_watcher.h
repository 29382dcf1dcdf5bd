#pragma once
// Serial ports that come and go while a program runs, reported on the Qt event loop of the
// thread that starts the watcher.
//
// A new device node is often not usable at once: udev is still describing it (the port list
// gives no description yet) and setting its permissions. A new node is therefore looked at
// again until the port list gives it as wanted and it can be opened for reading and writing,
// for up to SETTLE_TIME; then a wanted port is reported as it is (so that the open says why it
// fails), and anything else is forgotten.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "device/serial_port.h"

namespace torvik::device {

inline constexpr std::chrono::milliseconds SETTLE_TIME{2000};
// How soon a new node is first looked at again while it settles (then less and less often).
inline constexpr std::chrono::milliseconds SETTLE_INTERVAL{25};
// How often the listing watcher takes the port list.
inline constexpr std::chrono::milliseconds LIST_INTERVAL{500};

// Which listed ports the watcher reports, e.g. those whose description names the box.
using PortFilter = std::function<bool(const PortInfo&)>;

class PortWatcher {
public:
    struct Events {
        // A wanted port that appeared, the ports present at start() included.
        std::function<void(const PortInfo&)> appeared;
        // A reported port whose node went away (the device was unplugged).
        std::function<void(const std::string& device)> vanished;
    };

    virtual ~PortWatcher() = default;
    // Looks at the ports present now, then reports every change until destroyed. Events come
    // from the event loop of the calling thread, never from inside start().
    virtual void start(Events events) = 0;
};

// The system's way: on Linux (unless built with TORVIK_PORTABLE_SERIAL) inotify on
// `directory` for nodes that come and go, woken by the kernel; elsewhere the port list every
// LIST_INTERVAL, and `directory` is not used. Throws std::system_error when the directory
// cannot be watched.
std::unique_ptr<PortWatcher> make_port_watcher(PortLister& lister, PortFilter wanted,
                                               const std::string& directory = "/dev");

// The port list every `interval`: devices new to it count as new nodes, devices gone from it
// as vanished.
std::unique_ptr<PortWatcher>
make_listing_port_watcher(PortLister& lister, PortFilter wanted,
                          std::chrono::milliseconds interval = LIST_INTERVAL);

} // namespace torvik::device
