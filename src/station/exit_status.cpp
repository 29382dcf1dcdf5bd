#include "station/exit_status.h"

namespace torvik::station {

ExitStatus exit_status_of(device::Verdict verdict, const device::JobRecord& record)
{
    using device::Verdict;
    switch (verdict) {
    case Verdict::Read:
    case Verdict::Verified:
    case Verdict::Identical:
    case Verdict::Reset:
    case Verdict::Skipped:
        return ExitStatus::Done;
    case Verdict::Differs:
        return ExitStatus::Differences;
    case Verdict::Refused:
        // Not allowed is a usage matter; a box that refused is a failure.
        return record.companion_declined ? ExitStatus::Usage : ExitStatus::Failed;
    case Verdict::NotFound:
    case Verdict::NotASerialPort:
        return ExitStatus::NotFound;
    case Verdict::WrongPort:
        return ExitStatus::WrongPort;
    case Verdict::Busy:
        return ExitStatus::Busy;
    case Verdict::Written: // not read back: what the box holds is not known
    case Verdict::Partial:
    case Verdict::Interrupted:
    case Verdict::PermissionDenied:
    case Verdict::Failed:
        break;
    }
    return ExitStatus::Failed;
}

} // namespace torvik::station
