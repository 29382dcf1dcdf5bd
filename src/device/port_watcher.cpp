/*
 * Tells a caller about wanted serial ports as their nodes come and go. One watcher compares
 * successive port lists, the other reads inotify events; both hand the nodes to a shared settling
 * stage, which keeps new ones pending, looks at them again on a backing-off timer, and calls back
 * once they are ready or time runs out. Everything runs from one thread's event loop without
 * locks. The callbacks must be set before the first node is handed over, which start() ensures by
 * arming its timers last. The port lister is held by reference and must outlive the watcher.
 */
#include "device/port_watcher.h"

#include <QTimer>

#include <algorithm>
#include <map>
#include <set>
#include <system_error>
#include <vector>

#if defined(__linux__) && !defined(TORVIK_PORTABLE_SERIAL)
#define TORVIK_WATCH_WITH_INOTIFY 1
#include <QSocketNotifier>

#include <sys/inotify.h>

#include <cerrno>
#include <climits>
#endif

#if defined(__unix__) || defined(__APPLE__)
#include <unistd.h>
#endif

namespace torvik::device {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Whether this process may open the node for reading and writing now; udev may not have set
// its permissions yet. Elsewhere the open tells.
bool openable(const std::string& device)
{
#if defined(__unix__) || defined(__APPLE__)
    // access() also fails for a node that is already gone, so such a node simply counts as not
    // ready yet.
    return ::access(device.c_str(), R_OK | W_OK) == 0;
#else
    (void)device;
    return true;
#endif
}

// The result points into `listed`, so it is valid only as long as that list lives unchanged.
const PortInfo* find_port(const std::vector<PortInfo>& listed, const std::string& device)
{
    const auto found = std::find_if(listed.begin(), listed.end(),
                                    [&](const PortInfo& port) { return port.device == device; });
    return found == listed.end() ? nullptr : &*found;
}

// The part both watchers share: new nodes wait until they settle, reported ones are known
// until their node goes away.
class SettlingPorts {
public:
    SettlingPorts(PortLister& lister, PortFilter wanted)
        : lister_(lister), wanted_(std::move(wanted))
    {
        // Single-shot, because each examine() either chooses the next delay or stops the timer.
        retry_.setSingleShot(true);
        QObject::connect(&retry_, &QTimer::timeout, [this] { examine(lister_.list_ports()); });
    }

    void set_events(PortWatcher::Events events) { events_ = std::move(events); }

    // A node that was not there before; `listed` is a port list taken after it appeared.
    void node_appeared(const std::string& device, const std::vector<PortInfo>& listed)
    {
        if (known_.contains(device))
            return;
        // A node that is already pending keeps its first deadline, so repeated create events
        // cannot prolong the wait.
        pending_.try_emplace(device, SteadyClock::now() + SETTLE_TIME);
        // The delay is shared by all pending nodes: a newcomer brings the others back to quick
        // looks too.
        next_look_ = SETTLE_INTERVAL;
        examine(listed);
    }

    // Its permissions or owner changed: look again now if it is still settling.
    void node_changed(const std::string& device)
    {
        if (pending_.contains(device))
            examine(lister_.list_ports());
    }

    // A node that goes while still pending is dropped silently; only one that was reported gives a
    // vanished event.
    void node_vanished(const std::string& device)
    {
        pending_.erase(device);
        if (known_.erase(device) > 0 && events_.vanished)
            events_.vanished(device);
        if (pending_.empty())
            retry_.stop();
    }

    bool tracks(const std::string& device) const
    {
        return known_.contains(device) || pending_.contains(device);
    }
    const std::set<std::string>& known() const { return known_; }

private:
    void examine(const std::vector<PortInfo>& listed)
    {
        const auto now = SteadyClock::now();
        // Callbacks wait until the loop is over, since one that led back into this class could
        // change pending_ under the iterator.
        std::vector<PortInfo> settled;
        for (auto it = pending_.begin(); it != pending_.end();) {
            const PortInfo* port = find_port(listed, it->first);
            const bool wanted = port && wanted_(*port);
            if (wanted && openable(port->device)) {
                settled.push_back(*port);
                known_.insert(it->first);
                it = pending_.erase(it);
            } else if (now >= it->second) {
                // Time is up: a wanted port is reported even though it cannot be opened, while one
                // unlisted or unwanted is dropped.
                if (wanted) {
                    settled.push_back(*port);
                    known_.insert(it->first);
                }
                it = pending_.erase(it);
            } else {
                ++it;
            }
        }
        look_again_soon(now);
        for (const PortInfo& port : settled)
            if (events_.appeared)
                events_.appeared(port);
    }

    // Soon at first, as udev usually takes a fraction of a second, then less and less often,
    // so that a node that is no port costs a handful of looks.
    void look_again_soon(SteadyClock::time_point now)
    {
        if (pending_.empty()) {
            retry_.stop();
            return;
        }
        auto first_deadline = SteadyClock::time_point::max();
        for (const auto& [device, deadline] : pending_)
            first_deadline = std::min(first_deadline, deadline);
        // Rounded up, so that the last fraction of a millisecond does not become a zero wait. A
        // timer that fires slightly early costs just one more look.
        const auto until_deadline =
            std::chrono::ceil<std::chrono::milliseconds>(first_deadline - now);
        retry_.start(std::clamp(until_deadline, std::chrono::milliseconds(1), next_look_));
        // With one new node and exact timers, the looks come at 0, 25, 75, 175, 375, 775, 1175,
        // 1575, 1975 and 2000 ms; the last wait is cut to 25 ms by the deadline.
        next_look_ = std::min(next_look_ * 2, LONGEST_LOOK_INTERVAL);
    }

    static constexpr std::chrono::milliseconds LONGEST_LOOK_INTERVAL{400};

    PortLister& lister_;
    PortFilter wanted_;
    PortWatcher::Events events_;
    std::chrono::milliseconds next_look_ = SETTLE_INTERVAL;
    std::map<std::string, SteadyClock::time_point> pending_; // device, when to give up
    std::set<std::string> known_;                            // reported, node still there
    QTimer retry_;
};

class ListingPortWatcher final : public PortWatcher {
public:
    // `lister` goes to both members: look() lists ports on each tick, and the settling stage lists
    // them again between ticks.
    ListingPortWatcher(PortLister& lister, PortFilter wanted, std::chrono::milliseconds interval)
        : lister_(lister), ports_(lister, std::move(wanted))
    {
        tick_.setInterval(interval);
        QObject::connect(&tick_, &QTimer::timeout, [this] { look(); });
        first_look_.setSingleShot(true);
        QObject::connect(&first_look_, &QTimer::timeout, [this] { look(); });
    }

    void start(Events events) override
    {
        ports_.set_events(std::move(events));
        tick_.start();
        first_look_.start(0);
    }

private:
    // The first look compares with an empty set, so every port already present counts as new.
    // Departures are handled before arrivals, and node_vanished() ignores devices that were never
    // reported.
    void look()
    {
        const std::vector<PortInfo> listed = lister_.list_ports();
        std::set<std::string> listed_now;
        for (const PortInfo& port : listed)
            listed_now.insert(port.device);
        for (const std::string& device : listed_before_)
            if (!listed_now.contains(device))
                ports_.node_vanished(device);
        // Only ports new to the list: one that did not settle as wanted stays forgotten.
        for (const PortInfo& port : listed)
            if (!listed_before_.contains(port.device))
                ports_.node_appeared(port.device, listed);
        listed_before_ = std::move(listed_now);
    }

    PortLister& lister_;
    SettlingPorts ports_;
    std::set<std::string> listed_before_;
    QTimer tick_;
    QTimer first_look_; // from the event loop, not from inside start()
};

#ifdef TORVIK_WATCH_WITH_INOTIFY

// Owns the inotify descriptor. The kernel only says which node changed; whether it is a wanted
// port is still decided from the port list.
class InotifyPortWatcher final : public PortWatcher {
public:
    InotifyPortWatcher(PortLister& lister, PortFilter wanted, std::string directory)
        : lister_(lister), ports_(lister, std::move(wanted)), directory_(std::move(directory))
    {
        // Non-blocking is essential: read_events() reads until nothing is left, and a blocking
        // read would then freeze the event loop.
        descriptor_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (descriptor_ < 0)
            throw std::system_error(errno, std::generic_category(), "Cannot watch " + directory_);
        // IN_ATTRIB reports the permission changes that a settling node waits for; IN_ONLYDIR
        // makes the call fail if the path is not a directory.
        if (::inotify_add_watch(descriptor_, directory_.c_str(),
                                IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO
                                    | IN_ONLYDIR)
            < 0) {
            // Saved first, because close() may overwrite errno. The descriptor is closed by hand
            // as the destructor does not run when a constructor throws.
            const int error = errno;
            ::close(descriptor_);
            throw std::system_error(error, std::generic_category(), "Cannot watch " + directory_);
        }
        first_look_.setSingleShot(true);
        QObject::connect(&first_look_, &QTimer::timeout, [this] { look_at_all(); });
    }

    ~InotifyPortWatcher() override
    {
        // The notifier must go before the descriptor is closed, or Qt would go on watching a
        // number that the system may reuse.
        notifier_.reset();
        ::close(descriptor_);
    }

    // A copy would close the same descriptor a second time.
    InotifyPortWatcher(const InotifyPortWatcher&) = delete;
    InotifyPortWatcher& operator=(const InotifyPortWatcher&) = delete;

    void start(Events events) override
    {
        ports_.set_events(std::move(events));
        // Events queued since the constructor added the watch are still unread and wake the
        // notifier as soon as the loop runs.
        notifier_ = std::make_unique<QSocketNotifier>(descriptor_, QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { read_events(); });
        // The ports there now, after the watch is in place so that none slips between.
        first_look_.start(0);
    }

private:
    // Inotify gives bare names, but ports are matched by full path: "/dev" and "/dev/" both turn
    // "ttyACM0" into "/dev/ttyACM0".
    std::string path_of(const char* name) const
    {
        return directory_ + (directory_.ends_with('/') ? "" : "/") + name;
    }

    // At start, and when the kernel's queue overflowed and events were lost.
    void look_at_all()
    {
        const std::vector<PortInfo> listed = lister_.list_ports();
        // A copy, since node_vanished() erases from the original set while this loop runs and
        // would invalidate both the iterator and `device`.
        const std::set<std::string> known = ports_.known();
        for (const std::string& device : known)
            if (!find_port(listed, device))
                ports_.node_vanished(device);
        // Ports already reported or pending are skipped, so a repeated look neither reports twice
        // nor restarts the backoff.
        for (const PortInfo& port : listed)
            if (!ports_.tracks(port.device))
                ports_.node_appeared(port.device, listed);
    }

    void read_events()
    {
        // Room for at least 16 events with the longest names; read() fails if not even the next
        // event fits. The alignment allows the cast below.
        alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
        for (;;) {
            const ssize_t size = ::read(descriptor_, buffer, sizeof buffer);
            if (size <= 0)
                return; // EAGAIN: all read; the notifier wakes us for more
            for (ssize_t at = 0; at < size;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // Records vary in length: `len` counts the name with its padding, so the next
                // header starts right after it.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                handle(*event);
            }
        }
    }

    void handle(const inotify_event& event)
    {
        // This event carries no name, so it has to be handled before the check for an empty one.
        if (event.mask & IN_Q_OVERFLOW) {
            look_at_all();
            return;
        }
        // Events without a name concern the watched directory itself, and subdirectories are no
        // ports.
        if (event.len == 0 || (event.mask & IN_ISDIR))
            return;
        const std::string device = path_of(event.name);
        // For a new device, the create event makes the node pending and a later attribute event
        // prompts a look at once, ahead of the timer. Attribute changes on nodes that are not
        // pending do nothing.
        if (event.mask & (IN_DELETE | IN_MOVED_FROM))
            ports_.node_vanished(device);
        else if (event.mask & (IN_CREATE | IN_MOVED_TO))
            ports_.node_appeared(device, lister_.list_ports());
        else if (event.mask & IN_ATTRIB)
            ports_.node_changed(device);
    }

    PortLister& lister_;
    SettlingPorts ports_;
    std::string directory_;
    int descriptor_ = -1;
    // Null until start(), so no events are read before the callbacks are set.
    std::unique_ptr<QSocketNotifier> notifier_;
    QTimer first_look_; // the ports there at start, once the watch is in place
};

#endif

} // namespace

std::unique_ptr<PortWatcher> make_listing_port_watcher(PortLister& lister, PortFilter wanted,
                                                       std::chrono::milliseconds interval)
{
    return std::make_unique<ListingPortWatcher>(lister, std::move(wanted), interval);
}

std::unique_ptr<PortWatcher> make_port_watcher(PortLister& lister, PortFilter wanted,
                                               const std::string& directory)
{
#ifdef TORVIK_WATCH_WITH_INOTIFY
    return std::make_unique<InotifyPortWatcher>(lister, std::move(wanted), directory);
#else
    (void)directory;
    // Uses the default interval of the listing watcher, LIST_INTERVAL.
    return make_listing_port_watcher(lister, std::move(wanted));
#endif
}

} // namespace torvik::device
