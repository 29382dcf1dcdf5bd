#pragma once
// torvikctl's exit statuses, and the one mapping from a box job's verdict to its status.

#include "device/job_record.h"

namespace torvik::station {

// With several boxes, the highest of any.
enum class ExitStatus : int {
    Done = 0,
    Differences = 1, // or the box holds something else after a write
    Usage = 2,       // or an invalid settings file, or Companion Mode not allowed: nothing sent
    NotFound = 3,    // no TORVIK 2 listed, or no such port
    WrongPort = 4,   // the port does not answer as the configuration processor
    Busy = 5,        // another program holds the port
    Failed = 6,      // any other failure of the device, the port or the output file
};

inline int exit_code(ExitStatus status)
{
    return static_cast<int>(status);
}

ExitStatus exit_status_of(device::Verdict verdict, const device::JobRecord& record);

} // namespace torvik::station
