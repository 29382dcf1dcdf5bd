#pragma once
// The jobs torvikctl and the station run on one box: open its port and shake hands, then read,
// write and read back, verify, or reset. Each fills a device::JobRecord with what happened and
// says nothing: the words are box_words.h's.

#include <memory>
#include <string>

#include "device/job_record.h"
#include "device/serial_port.h"
#include "protocol/box_settings.h"

namespace torvik::station {

class WriteGuard;

// "/dev/ttyACM0 (S/N 5E1A2B)": the device and, where it is known, its USB serial number, so
// that boxes can be told apart when their ports are renumbered.
std::string port_label(const std::string& device, const std::string& serial_number);

// One box's job and what came of it.
struct BoxJob {
    std::string port;          // as given
    std::string serial_number; // the USB serial number, where the system knows it
    std::string label;         // "/dev/ttyACM0 (S/N 5E1A2B)" where it knows it, else the port
    std::string file;          // the settings file, as messages name it (write, verify)
    device::JobRecord record;
    // Open failure NotASerialPort: what stands there instead ("a directory"), where known.
    std::string found_instead;
    std::string settings_text; // read: the settings, as a settings file
    std::string saved_as;      // read -o: the file they were saved in
    bool tell_saved = false;   // read --all: say where each box went

    device::Verdict verdict() const { return device::verdict(record); }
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

// Opens job.port at device::BAUD_RATE and device::READ_TIMEOUT and runs device::handshake;
// null when either failed, with the record saying how.
std::unique_ptr<Connection> connect_box(device::SerialFacility& facility, BoxJob& job);

// Reads the box's settings into job.record.read_back, unless a stop signal came (`guard`'s)
// before the box was read.
void read_job(device::SerialFacility& facility, BoxJob& job, WriteGuard& guard);

// Reads the box and compares with job.record.wanted, as read_job.
void verify_job(device::SerialFacility& facility, BoxJob& job, WriteGuard& guard);

struct WriteOptions {
    bool allow_companion = false;
    // The station's job, begun before any stop signal: it is written as if none came.
    bool finish_after_stop = false;
};

// Writes job.record.wanted under `guard`, then reads it back: a stop signal lets a write in
// progress finish and read back, and keeps one from beginning.
void write_job(device::SerialFacility& facility, BoxJob& job, WriteGuard& guard,
               const WriteOptions& options);

// The factory reset, checked against what the box held before, under `guard` as a write is: a
// stop signal lets it finish, and keeps one from beginning.
void reset_job(device::SerialFacility& facility, BoxJob& job, WriteGuard& guard);

} // namespace torvik::station
