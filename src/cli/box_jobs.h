#pragma once
// Serving boxes: opening a box's port and running the handshake with the window's outcomes,
// and running one job per port at the same time, each in its own thread.

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "device/serial_port.h"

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

// What became of one box.
struct BoxResult {
    ExitStatus status = ExitStatus::Done;
    std::string outcome;   // for the summary: "written", "identical", "skipped (no answer)", ...
    bool answered = false; // the box answered the handshake
    std::string data;      // for standard output: whole lines
    std::string message;   // for standard error: whole lines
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

// Opens the port at device::BAUD_RATE and device::READ_TIMEOUT and runs device::handshake.
// On failure returns null and fills `result` with the status and the window's words: port
// busy, no such port, wrong USB port (or skipped), or the port's own description.
std::unique_ptr<Connection> connect_box(device::SerialFacility& facility,
                                        const PortRequest& request, BoxResult& result);

// Runs `job` for every device at the same time, one thread each, so that each port is opened
// and used in its own thread only. Each box's lines are printed as soon as it is done, whole,
// prefixed when there are several with its label (labels[i], else the device). Returns the
// results in device order.
std::vector<BoxResult> serve_boxes(const std::vector<std::string>& devices,
                                   const std::function<BoxResult(const std::string&)>& job,
                                   std::ostream& out, std::ostream& err,
                                   const std::vector<std::string>& labels = {});

// "/dev/ttyACM0 (S/N 5E1A2B)": the device and, where `listed` knows it, its USB serial number,
// so that boxes can be told apart when their ports are renumbered.
std::string port_label(const std::string& device, const std::vector<device::PortInfo>& listed);

// Every line of `text` with "prefix: " in front; empty lines get the bare prefix.
std::string prefix_lines(const std::string& text, const std::string& prefix);

// "3 boxes: 2 written, 1 skipped (no answer)": outcomes counted in order of first appearance.
std::string summary_line(const std::vector<BoxResult>& results);

ExitStatus highest_status(const std::vector<BoxResult>& results);

} // namespace torvik::cli
