#pragma once
// Serving boxes: opening a box's port and running the handshake with the window's outcomes,
// and running one job per port at the same time, each in its own thread.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "device/serial_port.h"
#include "settings/settings_file.h"

namespace torvik::cli {

// torvikctl's exit status. With several boxes, the highest of any.
enum class ExitStatus : int {
    Done = 0,
    Differences = 1, // or the box holds something else after a write
    Usage = 2,       // or an invalid settings file: nothing was sent
    NotFound = 3,    // no TORVIK 2 listed, or no such port
    WrongPort = 4,   // the port does not answer as the configuration processor
    Busy = 5,        // another program holds the port
    Failed = 6,      // any other failure of the device, the port or the output file
};

// What became of one box, as --json names it (see cli/json_output.h).
enum class BoxState {
    Read,
    Written, // the whole file, not read back: a stop signal came
    Verified,
    Identical,
    Differs,
    Reset,
    Skipped, // --all: a port with the box's name that answers nothing
    NotFound,
    WrongPort,
    Busy,
    Refused, // nothing changed: the box refused, or Companion Mode was not allowed
    Interrupted,
    Failed,
};

// What became of one box.
struct BoxResult {
    ExitStatus status = ExitStatus::Done;
    BoxState state = BoxState::Failed;
    std::string outcome;   // for the summary: "written", "identical", "skipped (no answer)", ...
    bool answered = false; // the box answered the handshake
    std::string data;      // for standard output: whole lines
    std::string message;   // for standard error: whole lines
    std::vector<settings::Difference> differences; // box (a) against the file (b)
    std::string settings;                          // read: the settings file's text (JSON)
    std::string saved_as;                          // read -o: the file they were saved in
};

// An open port. DTR goes low before the port closes, as when the window disconnects.
class Connection {
public:
    explicit Connection(std::unique_ptr<device::SerialPort> port) : port_(std::move(port)) {}
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    device::SerialPort& port() { return *port_; }

private:
    std::unique_ptr<device::SerialPort> port_;
};

struct PortRequest {
    std::string device;
    // A port that answers nothing is skipped rather than a failure (--all: a box's other USB
    // port carries the same name).
    bool skip_silent = false;
};

// How a failure's advice has the box tried again: a command is run again, while the station
// writes a box again when it is plugged in again.
enum class Retry { RunAgain, PlugInAgain };

// Opens the port at device::BAUD_RATE and device::READ_TIMEOUT and runs device::handshake.
// On failure returns null and fills `result` with the status and what happened (port busy, no
// such port, not a serial port, no answer or another reply code, a damaged reply, the port's own
// description), then on a line of its own what to do, where there is something to do.
std::unique_ptr<Connection> connect_box(device::SerialFacility& facility,
                                        const PortRequest& request, BoxResult& result,
                                        Retry retry = Retry::RunAgain);

// What went wrong in an exchange with the box, in one line: "The TORVIK 2 answered with a
// damaged reply (CRC mismatch).", "The TORVIK 2 did not answer (...).", or the port's text.
std::string failure_line(const std::exception& error);
// What to do about it, in one line: check the cable, or plug the box back in, then try again.
std::string advice_line(const std::exception& error, Retry retry = Retry::RunAgain);

// The ports in order, each device once: two names of one device (the same name, a symbolic
// link, a /dev/serial/by-id alias, "//dev/...") are one box, shown by the first name given.
std::vector<std::string> distinct_ports(const std::vector<std::string>& devices);

// The parts of a write in the order device::write_settings sends them: "MIDI Mode", "Rapid
// Mode", "Debounce", then the buttons GO to PAUSE.
const std::vector<std::string>& write_parts();

// "The TORVIK 2 may now hold part of show.json: MIDI Mode, Rapid Mode written; Debounce, GO,
// ... not. Run the write again." for a write of which only `answered` came back, with `advice`
// at the end.
std::string partial_write_text(const std::string& file, const std::vector<std::string>& answered,
                               const std::string& advice = "Run the write again.");

// The boxes' writes in progress, so that a stop signal lets them finish and starts no other,
// and a second signal can say what each box may hold. Every member may be called from any
// thread.
class WriteGuard {
    struct Entry {
        std::string device;
        std::string file;
        std::atomic<std::size_t> requests_sent{0};
        // Under the guard's mutex. Until then requests are being sent and a stop signal waits
        // for them; after, the box is being read back.
        bool completed = false; // every request came back
    };

public:
    // One box's write, from its first request until what it did is known (read back, or
    // failed). Its port counts the requests as they are sent.
    class Write {
    public:
        Write(WriteGuard& guard, Entry& entry, device::SerialPort& port);
        ~Write();
        Write(const Write&) = delete;
        Write& operator=(const Write&) = delete;

        // The box's port, to run the write on.
        device::SerialPort& port();
        // Every request came back: the write is over, the read-back follows.
        void completed();

    private:
        class CountingPort;
        WriteGuard& guard_;
        Entry& entry_;
        std::unique_ptr<CountingPort> port_;
    };

    // Begins the write of `file` to the box on `device` through `port`, unless a stop was asked
    // for: then nothing, and nothing is to be sent. `even_after_stop`: the job began before
    // the stop (the station's), and finishes as a write in progress does.
    std::unique_ptr<Write> begin(const std::string& device, const std::string& file,
                                 device::SerialPort& port, bool even_after_stop = false);

    // The first stop signal: no write begins from now on. Returns whether a write is in
    // progress, to be let finish.
    bool stop(int signal);
    // A command that ends in order when asked (the station) hears of the first stop signal
    // here, on the signal's thread; while one listens, stop() always lets it end in order.
    // An empty listener ends the listening.
    void set_stop_listener(std::function<void(int signal)> listener);

    // The signal that asked to stop; 0 while none did.
    int stop_signal() const { return stop_signal_; }

    // For a stop at once: "Stopped at once, during a write." while a write is in progress, else
    // "Stopped at once.", then a line for each box whose write began and whose result is not
    // known yet, what it may now hold ("DEVICE: " in front when there are several). Empty when
    // there is none.
    std::string stopped_at_once_text() const;

private:
    mutable std::mutex mutex_;
    std::function<void(int)> stop_listener_; // under mutex_
    // The writes whose result is not known yet, under mutex_.
    std::vector<std::unique_ptr<Entry>> entries_;
    std::atomic<int> stop_signal_{0};
};

// Runs `job` for every device at the same time, one thread each, so that each port is opened
// and used in its own thread only. Each box's lines are printed as soon as it is done, whole,
// prefixed when there are several with its label (labels[i], else the device). Returns the
// results in device order.
std::vector<BoxResult> serve_boxes(const std::vector<std::string>& devices,
                                   const std::function<BoxResult(const std::string&)>& job,
                                   std::ostream& out, std::ostream& err,
                                   const std::vector<std::string>& labels = {});

// The USB serial number that `listed` gives the device, under this name or another name of the
// same device; empty when it gives none.
std::string serial_number_of(const std::string& device,
                             const std::vector<device::PortInfo>& listed);

// "/dev/ttyACM0 (S/N 5E1A2B)": the device and, where `listed` knows it, its USB serial number,
// so that boxes can be told apart when their ports are renumbered.
std::string port_label(const std::string& device, const std::vector<device::PortInfo>& listed);

// Every line of `text` with "prefix: " in front; empty lines get the bare prefix.
std::string prefix_lines(const std::string& text, const std::string& prefix);

// "3 boxes: 2 written, 1 skipped (no answer)": outcomes counted in order of first appearance.
std::string summary_line(const std::vector<BoxResult>& results);

ExitStatus highest_status(const std::vector<BoxResult>& results);

} // namespace torvik::cli
