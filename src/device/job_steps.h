#pragma once
// The steps of a box job: each runs one conversation of session.h and notes in a JobRecord what
// came of it, a failure by its kind and the stage it ended. torvikctl's jobs and the window's
// Load, Apply and Reset are made of these, so that both keep the same account of a box.

#include <memory>
#include <optional>
#include <string>

#include "device/job_record.h"
#include "device/serial_port.h"
#include "protocol/byte_link.h"

namespace torvik::device {

// Opens `port_name` at BAUD_RATE and READ_TIMEOUT; null when it cannot be opened, with the
// failure at Stage::Open.
std::unique_ptr<SerialPort> open_box(SerialFacility& facility, const std::string& port_name,
                                     JobRecord& record);

// handshake() into record.handshake; true when the configuration processor answered. A
// failure of the first try is noted at Stage::Handshake.
bool shake_hands(SerialPort& port, JobRecord& record);

// One CMD_GET_FULL_CONFIG, read as settings into record.read_back; when the exchange fails, or
// the payload is too short to read, record.read_back is empty and the failure is noted at
// `stage`. Returns the payload as it came, a short one too; nothing when the exchange failed.
std::optional<protocol::Bytes> read_box(SerialPort& port, JobRecord& record,
                                        Stage stage = Stage::ReadBack);

// write_settings of record.wanted; record.fates says what came of each request. False when an
// exchange failed (or `progress` was halted), with the failure at Stage::Write.
bool write_box(SerialPort& port, JobRecord& record, WriteProgress& progress);

// factory_reset into record.reset, checked against `loaded_before` as factory_reset says; a
// failure is noted at Stage::Reset.
void reset_box(SerialPort& port, JobRecord& record,
               const std::optional<protocol::Bytes>& loaded_before);

} // namespace torvik::device
