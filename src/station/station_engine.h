#pragma once
// The station: writes one settings file to every TORVIK 2 plugged in (and to those plugged in
// already), several at once, reads each back and compares. A box is known by its USB serial
// number (its port where it has none), and its last result stands: a box that failed and then,
// plugged in again, was written and verified holds the file. Each plug-in is written once.
//
// The engine runs on the Qt event loop of the thread that starts it; every job runs on a thread
// of its own; every callback comes on the starting thread. It says nothing itself: torvikctl's
// station and the station window are views of its boxes.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <QObject>

#include "device/port_watcher.h"
#include "device/serial_port.h"
#include "protocol/box_settings.h"
#include "station/served_box.h"
#include "station/write_guard.h"

namespace torvik::station {

struct StationSettings {
    protocol::BoxSettings wanted; // read once, before the station starts
    std::string file_shown;       // how messages name the file
    std::optional<int> count;     // end once this many different boxes hold the file (>= 1)
    bool allow_companion = false; // a Companion Mode file without it is refused before start
    // Boxes (by key) that hold the file from an earlier station of the same file: they count
    // towards `count` until they are written again. A window's list outlives a Stop and Start.
    std::set<std::string> held_before;
};

// Whether `settings` may not be started: a file that switches boxes into Companion Mode (which
// turns their MIDI output off) without allow_companion. Nothing is written then, to any box.
bool companion_not_allowed(const StationSettings& settings);

enum class BoxState {
    Waiting,    // plugged in, not begun yet (the station is full: --count boxes are in hand)
    Writing,    // its job runs: handshake, write, read-back
    Done,       // its last job ended: `last` says how
    Unplugged,  // its port went away; `last` (if any) stands
    NotWritten, // plugged in when the station ended, not written since; `last` (if any) stands
};

struct StationBox {
    std::string key;           // the USB serial number, else the port
    std::string port;          // its latest port
    std::string serial_number; // empty where the system knows none
    std::string label;         // "/dev/ttyACM0 (S/N E6613852)", or the port
    BoxState state = BoxState::Waiting;
    std::optional<ServedBox> last;                 // the last job's result, with its words
    std::chrono::system_clock::time_point done;    // when `last` came
    std::chrono::system_clock::time_point changed; // when the state last changed
    bool holds_the_file() const;                   // last result: written and verified
};

// The boxes by where they stand; every box is counted once.
struct StationTotals {
    int ready = 0;       // not being written, and the last result holds the file
    int failed = 0;      // not being written, and the last result does not hold it
    int waiting = 0;     // plugged in, never written, its turn not come yet
    int writing = 0;     // being written
    int not_written = 0; // never written: plugged in when the station ended, or unplugged
    int seen() const { return ready + failed + waiting + writing + not_written; }
};

StationTotals totals_of(const std::vector<StationBox>& boxes);

// torvikctl's exit status for `boxes`: 0 when every box holds the file, else the highest of the
// boxes' statuses (a box never written counts as 6).
int exit_status_of(const std::vector<StationBox>& boxes);

// The station's last words: "14 boxes: 12 written and verified, 1 failed: /dev/ttyACM3, 1 not
// written: /dev/ttyACM5", each box once, by its last result.
std::string summary_of(const std::vector<StationBox>& boxes);

// `boxes` as a stop at once leaves them: a box being written gets the result of its job when it
// ended (in `ended`, by key), else what its cut job (in `jobs`, by port) may have left in it; one
// still in its handshake was not written.
std::vector<StationBox> cut_short(std::vector<StationBox> boxes,
                                  const std::vector<WriteGuard::CutJob>& jobs,
                                  const std::map<std::string, ServedBox>& ended,
                                  const StationSettings& settings);

class StationEngine {
public:
    struct Events {
        // Any change of a box's state or result; a box whose job ends comes as Done (then as
        // Unplugged when its port went away meanwhile).
        std::function<void(const StationBox&)> box_changed;
        // stop() while writes are in progress: they finish first.
        std::function<void(std::size_t writes_in_progress)> stopping;
        // After stop() or --count: every job has finished, the boxes plugged in and not written
        // are NotWritten. No callback may destroy the engine; once this came, it may go.
        std::function<void()> ended;
    };

    // Jobs run under `guard`, which the caller's stop signals may reach; the engine's jobs,
    // begun before any stop, always finish as writes in progress do.
    StationEngine(StationSettings settings, device::SerialFacility& facility,
                  std::unique_ptr<device::PortWatcher> watcher, Events events, WriteGuard& guard);
    // The same under a guard of its own.
    StationEngine(StationSettings settings, device::SerialFacility& facility,
                  std::unique_ptr<device::PortWatcher> watcher, Events events);
    ~StationEngine(); // waits for the jobs in progress; no callback comes from here
    StationEngine(const StationEngine&) = delete;
    StationEngine& operator=(const StationEngine&) = delete;

    // Starts watching; events come from the event loop from here on. Throws
    // std::invalid_argument when companion_not_allowed(settings).
    void start();
    // Writes in progress finish; no box begins; then Events::ended. Idempotent.
    void stop();
    bool running() const { return running_; }
    // --count boxes hold the file (held_before among them).
    bool count_reached() const;

    const StationSettings& settings() const { return settings_; }
    const std::vector<StationBox>& boxes() const { return boxes_; } // in order of first appearance
    StationTotals totals() const;
    // torvikctl's exit status: exit_status_of(boxes()).
    int exit_status() const;
    // The results of the jobs that have ended, by box key, that boxes() does not hold yet (the
    // event loop has not taken them). May be called from any thread.
    std::map<std::string, ServedBox> results_on_the_way() const;

private:
    void appeared(const device::PortInfo& port);
    void vanished(const std::string& device);
    void begin_due_boxes();
    void begin(StationBox& box);
    // On the job's own thread: writes the box, then hands its result to the starting thread.
    void run_job(int id, const std::string& key, BoxJob job);
    void job_done(int id, const std::string& key, ServedBox result);
    void finish_if_done();
    void changed(StationBox& box, BoxState state);
    StationBox* find(const std::string& key);
    const StationBox* find(const std::string& key) const;
    // held_before's boxes that this station has neither written nor begun to write.
    int held_before_untouched() const;
    int holding() const;

    StationSettings settings_;
    device::SerialFacility& facility_;
    std::unique_ptr<device::PortWatcher> watcher_;
    Events events_;
    std::unique_ptr<WriteGuard> own_guard_;
    WriteGuard& guard_;
    bool running_ = false;
    bool stopping_ = false;
    std::vector<StationBox> boxes_;
    QObject context_; // where the jobs' results are delivered, on the starting thread
    std::map<int, std::jthread> jobs_;
    mutable std::mutex on_the_way_mutex_;
    std::map<std::string, ServedBox> on_the_way_; // under on_the_way_mutex_
    int next_job_ = 0;
    // Boxes being written whose port went away, and of those the ones plugged in again.
    std::set<std::string> gone_;
    std::set<std::string> back_;
};

} // namespace torvik::station
