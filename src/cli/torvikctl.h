#pragma once
// torvikctl: the TORVIK 2's settings from the command line. The program is a thin main around
// run_torvikctl, which tests run in-process with simulated boxes behind a listing facility.

#include <optional>
#include <ostream>
#include <span>
#include <string>

#include "cli/box_jobs.h"
#include "cli/station.h"
#include "device/serial_port.h"
#include "protocol/box_settings.h"

namespace torvik::cli {

// Runs one command line (`args` without the program name): data to `out`, messages to `err`.
// Returns the exit status (see ExitStatus in cli/box_jobs.h).
int run_torvikctl(std::span<const std::string> args, device::SerialFacility& facility,
                  std::ostream& out, std::ostream& err);
// The same, with the writes to boxes under `guard`: once it was asked to stop, writes in
// progress finish, none begins, and the status is that of the signal (130 for SIGINT).
int run_torvikctl(std::span<const std::string> args, device::SerialFacility& facility,
                  std::ostream& out, std::ostream& err, WriteGuard& guard);
// The same, with the station watching for ports through `watcher_factory` (the others use
// system_port_watcher).
int run_torvikctl(std::span<const std::string> args, device::SerialFacility& facility,
                  const PortWatcherFactory& watcher_factory, std::ostream& out, std::ostream& err,
                  WriteGuard& guard);

// How messages name a settings file: "-" is standard input.
std::string file_name_shown(const std::string& file);

// Reads and validates a whole settings file ("-": standard input); on failure says why on `err`
// (every problem of an invalid file, one per line, after the file's name) and returns nothing.
// `port_hint`: a device given as the file is asked about as a forgotten --port.
std::optional<protocol::BoxSettings> load_settings_file(const std::string& file, std::ostream& err,
                                                        bool port_hint = true);

// What `write FILE --port DEV` does to one box: connect, write, read back and compare, with
// the same outcomes, and advice worded for the station (Retry::PlugInAgain). `file` is the name
// that the messages give the settings.
BoxResult write_and_verify_box(device::SerialFacility& facility, const std::string& device,
                               const protocol::BoxSettings& wanted, const std::string& file,
                               bool allow_companion, WriteGuard& guard);

} // namespace torvik::cli
