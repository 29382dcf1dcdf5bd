/*
 * Gathers the facts of one job and reduces them to a single verdict. Exceptions are sorted into
 * failure kinds, a write's requests have their fates tracked under a lock, and two sets of
 * settings are compared part by part. The same part numbers index the names, the fates and the
 * differences. The verdict follows the order of a job's stages, so an early failure outranks
 * whatever later fields hold.
 */
#include "device/job_record.h"

#include <algorithm>

#include "protocol/midi_tables.h"
#include "protocol/packet.h"

namespace torvik::device {

using protocol::PortErrorKind;

const std::array<std::string_view, WRITE_PART_COUNT>& write_part_names()
{
    static constexpr std::array<std::string_view, WRITE_PART_COUNT> names = {
        "MIDI Mode",
        "Rapid Mode",
        "Debounce",
        protocol::BUTTON_NAMES[0],
        protocol::BUTTON_NAMES[1],
        protocol::BUTTON_NAMES[2],
        protocol::BUTTON_NAMES[3],
        protocol::BUTTON_NAMES[4],
        protocol::BUTTON_NAMES[5],
    };
    return names;
}

Failure Failure::of(const std::exception& error)
{
    Failure failure;
    failure.text = error.what();
    // An exception matching none of these types stays Kind::Other; its text is kept either way.
    if (const auto* port = dynamic_cast<const protocol::PortError*>(&error)) {
        failure.kind = Kind::Port;
        failure.port_kind = port->kind();
    } else if (dynamic_cast<const protocol::DeviceTimeout*>(&error)) {
        failure.kind = Kind::NoReply;
    } else if (dynamic_cast<const protocol::ReplyError*>(&error)
               || dynamic_cast<const protocol::ConfigTooShort*>(&error)) {
        failure.kind = Kind::DamagedReply;
    } else if (dynamic_cast<const DeviceRefused*>(&error)) {
        failure.kind = Kind::Refused;
    }
    return failure;
}

bool WriteProgress::sending(std::size_t part)
{
    // Checking and marking share one lock, so halt() comes either before (the part stays NotSent
    // and false is returned) or after (its copy says Unanswered).
    const std::scoped_lock lock(mutex_);
    if (halted_)
        return false;
    // Marked before a byte goes out: from here on the box may hold it.
    fates_.at(part) = Fate::Unanswered;
    return true;
}

// A reply arriving after halt() is still recorded here, but the copy halt() returned keeps
// Unanswered. A part of 9 or more throws std::out_of_range.
void WriteProgress::answered(std::size_t part, Fate fate)
{
    const std::scoped_lock lock(mutex_);
    fates_.at(part) = fate;
}

Fates WriteProgress::halt()
{
    const std::scoped_lock lock(mutex_);
    halted_ = true;
    return fates_;
}

Fates WriteProgress::fates() const
{
    const std::scoped_lock lock(mutex_);
    return fates_;
}

std::vector<std::size_t> parts_differing(const protocol::BoxSettings& wanted,
                                         const protocol::BoxSettings& held)
{
    std::vector<std::size_t> parts;
    if (wanted.mode_code != held.mode_code)
        parts.push_back(0);
    if (wanted.rapid_mode != held.rapid_mode)
        parts.push_back(1);
    // Both debounce times make up one part, which is listed once even when both differ.
    if (wanted.press_debounce_ms != held.press_debounce_ms
        || wanted.scroll_debounce_ms != held.scroll_debounce_ms)
        parts.push_back(2);
    // Buttons follow the three settings: buttons[2] is part 5.
    for (std::size_t index = 0; index < wanted.buttons.size(); ++index)
        if (wanted.buttons[index] != held.buttons[index])
            parts.push_back(3 + index);
    return parts;
}

namespace {

Verdict open_verdict(const Failure& failure)
{
    if (failure.kind != Failure::Kind::Port)
        return Verdict::Failed;
    switch (failure.port_kind) {
    case PortErrorKind::NotFound:
        return Verdict::NotFound;
    case PortErrorKind::NotASerialPort:
        return Verdict::NotASerialPort;
    case PortErrorKind::Busy:
        return Verdict::Busy;
    case PortErrorKind::PermissionDenied:
        return Verdict::PermissionDenied;
    case PortErrorKind::Gone:
    case PortErrorKind::TimedOut:
    case PortErrorKind::Other:
        break;
    }
    return Verdict::Failed;
}

Verdict write_verdict(const JobRecord& record)
{
    // Decided before the fates: with nothing sent they are all NotSent, which would end as Differs
    // below.
    if (record.companion_declined)
        return Verdict::Refused;
    const auto any = [&](auto wanted) {
        return std::any_of(record.fates.begin(), record.fates.end(), wanted);
    };
    const bool all_refused = std::all_of(record.fates.begin(), record.fates.end(),
                                         [](Fate fate) { return fate == Fate::Refused; });
    const bool some_refused = any([](Fate fate) { return fate == Fate::Refused; });
    const bool something_held =
        any([](Fate fate) { return fate == Fate::Stored || may_hold(fate); });
    if (record.failure) {
        switch (record.stage) {
        // Mode stored, Rapid unanswered and the rest not sent gives Partial; a first request
        // refused and the rest not sent gives Failed.
        case Stage::Write:
            return something_held ? Verdict::Partial : Verdict::Failed;
        // Without a read-back the fates decide: nine refusals give Refused, one refusal among
        // eight stored gives Partial, and none gives Written.
        case Stage::ReadBack:
            if (all_refused)
                return Verdict::Refused;
            return some_refused ? Verdict::Partial : Verdict::Written;
        default:
            return Verdict::Failed;
        }
    }
    // What the box holds outranks the fates: a refused request still ends as Verified if the box
    // already had that value.
    if (record.read_back && record.wanted && *record.read_back == *record.wanted)
        return Verdict::Verified;
    return all_refused ? Verdict::Refused : Verdict::Differs;
}

} // namespace

Verdict verdict(const JobRecord& record)
{
    // The stage alone proves nothing, since it starts as Open; it counts only together with a
    // failure.
    if (record.failure && record.stage == Stage::Open)
        return open_verdict(*record.failure);
    // Tested before the handshake failure, so a silent port is not reported as Failed.
    if (record.handshake == HandshakeResult::Silent)
        return record.silence_expected ? Verdict::Skipped : Verdict::WrongPort;
    if (record.handshake == HandshakeResult::WrongReply)
        return Verdict::WrongPort;
    if (record.failure && record.stage == Stage::Handshake)
        return Verdict::Failed;
    // Must precede the switch: a read stopped early has no failure and would otherwise count as
    // Read.
    if (record.stopped_before_write)
        return Verdict::Interrupted;
    switch (record.job) {
    case JobKind::Read:
        return record.failure ? Verdict::Failed : Verdict::Read;
    case JobKind::Verify:
        // Also guards the dereferences below, as either side may be unset.
        if (record.failure || !record.read_back || !record.wanted)
            return Verdict::Failed;
        return *record.read_back == *record.wanted ? Verdict::Identical : Verdict::Differs;
    case JobKind::Reset:
        if (record.failure)
            return record.failure->kind == Failure::Kind::Refused ? Verdict::Refused
                                                                  : Verdict::Failed;
        return record.reset == ResetOutcome::Restored ? Verdict::Reset : Verdict::Failed;
    case JobKind::Write:
        return write_verdict(record);
    }
    return Verdict::Failed;
}

} // namespace torvik::device
