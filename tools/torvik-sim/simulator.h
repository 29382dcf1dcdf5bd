#pragma once
// A simulated TORVIK 2 configuration processor behind a pseudo-terminal. The tool opens
// slave_path() as it would the device's CONFIG serial port.
//
// The device thread sleeps in ppoll() until request bytes, an output deadline, a hang-up or
// stop. It reads request frames (AA 55 code n payload checksum):
// - bytes before AA 55 are dropped (it resynchronises on AA 55);
// - a partial frame followed by 100 ms without a byte is dropped;
// - a frame with a wrong checksum is answered with RSP_ERROR (ErrorReason::BadChecksum);
// - a well-formed frame is answered as answer_request() says, shaped by the Options and the
//   fault hook.
// Every frame that arrives is logged, whether answered or not.
//
// Threads: every public member may be called from any thread while the device runs.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "torvik-sim/device_settings.h"
#include "torvik-sim/faults.h"

namespace torvik::sim {

struct Setup {
    Options options;
    FaultHook fault_hook;
    std::filesystem::path state_file; // empty: the settings live in memory only
    std::filesystem::path log_file;   // empty: no log file
};

class Simulator {
public:
    // Loads the state file if it exists, else starts with the factory settings and writes
    // them there.
    // Throws std::system_error (pseudo-terminal, log file) or StateFileError.
    explicit Simulator(Setup setup = {});
    // In memory, without hook or log file.
    explicit Simulator(const Options& options);
    // Stops the device thread, then closes every descriptor.
    ~Simulator();

    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // "/dev/pts/N"; the simulator holds the slave open itself, so the line stays up between
    // the tool's open and close.
    const std::string& slave_path() const;

    Options options() const;
    void set_options(const Options& options);
    // Replaces the hook; an empty one removes it.
    void set_fault_hook(FaultHook hook);

    DeviceSettings settings() const;
    // Presets the stored settings, as if the device had stored them; writes the state file.
    void set_settings(const DeviceSettings& settings);

    // Every request frame since the start or the last clear_requests(), oldest first. The
    // log file gets the same, one hex line per frame. Clearing does not restart the
    // sequence numbers.
    std::vector<Request> requests() const;
    void clear_requests();

    // Closes the master side, as an unplugged device: the tool's reads and writes fail from
    // then on. Returns once the line is closed.
    void hang_up();
    bool hung_up() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace torvik::sim
