#pragma once
// What happened to a box in one job (read, write, verify, factory reset), as facts: how the
// port opened, the handshake, each request's fate, what the box held when read back, and the
// failure that ended the job, by kind. Every outcome a user is told of (the window's dialogs,
// torvikctl's lines and JSON, the station's line, an exit status) is a view of a JobRecord;
// verdict() is the one judgement of it.

#include <array>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/session.h"
#include "protocol/box_settings.h"
#include "protocol/byte_link.h"

namespace torvik::device {

// The requests of a write in the order write_settings sends them: CMD_SET_MODE, CMD_SET_RAPID,
// CMD_SET_DEBOUNCE, then CMD_SET_COMMAND for GO to PAUSE.
inline constexpr std::size_t WRITE_PART_COUNT = 9;
inline constexpr std::size_t MODE_PART = 0;
// "MIDI Mode", "Rapid Mode", "Debounce", "GO", ... "PAUSE".
const std::array<std::string_view, WRITE_PART_COUNT>& write_part_names();

enum class Fate {
    NotSent,
    Stored,      // answered as done
    Refused,     // answered with RSP_ERROR: the box did not do it
    Unconfirmed, // a message answered with another code than RSP_SET_COMMAND: it may hold it
    Unanswered,  // sent, but no usable reply came (none, a damaged one, the box went, or the
                 // program stopped at once): it may or may not hold it
};

using Fates = std::array<Fate, WRITE_PART_COUNT>;

// The box may hold what the request asked for, without having said that it does.
constexpr bool may_hold(Fate fate)
{
    return fate == Fate::Unconfirmed || fate == Fate::Unanswered;
}

// Why a job could not go on, by kind; `text` is the error's own description.
struct Failure {
    enum class Kind {
        Port,         // the port failed; port_kind says how
        NoReply,      // DeviceTimeout
        DamagedReply, // ReplyError, or a configuration too short to read
        Refused,      // DeviceRefused: the box answered that it did not do it
        Other,
    };
    Kind kind = Kind::Other;
    protocol::PortErrorKind port_kind = protocol::PortErrorKind::Other;
    std::string text;

    static Failure of(const std::exception& error);
    bool port_is(protocol::PortErrorKind wanted) const
    {
        return kind == Kind::Port && port_kind == wanted;
    }
};

// The fates of one write's requests as they go out, readable from another thread meanwhile (a
// second stop signal says what each box may hold). Once halted, no further request goes out.
class WriteProgress {
public:
    // Before part's request is written: false once halted, and then nothing is to be sent.
    bool sending(std::size_t part);
    void answered(std::size_t part, Fate fate);

    // From now on nothing more is sent; returns the fates as they stand, a request that is out
    // without its reply as Unanswered.
    Fates halt();
    Fates fates() const;

private:
    mutable std::mutex mutex_;
    Fates fates_{};
    bool halted_ = false;
};

enum class JobKind { Read, Write, Verify, Reset };

// Where a job ended, when it ended before its end.
enum class Stage {
    Open,
    Handshake,
    CompanionCheck, // the read of the current mode before a switch into Companion Mode
    Write,
    ReadBack, // the read of a read or verify job, or the read after a write
    Reset,
    SaveFile, // read -o: the box was read, the file could not be written
};

struct JobRecord {
    JobKind job = JobKind::Read;
    std::optional<Failure> failure; // what ended the job early, at `stage`
    Stage stage = Stage::Open;
    // Set once the handshake ran; Silent and WrongReply end the job.
    std::optional<HandshakeResult> handshake;
    // A port with the box's name that answers nothing is another USB port of a box (--all).
    bool silence_expected = false;

    // Write: the file switches the box into Companion Mode, which was not allowed; nothing sent.
    bool companion_declined = false;
    // Write, reset: a stop signal came before the write began; nothing sent. Read, verify: it
    // came before the box was read.
    bool stopped_before_write = false;
    // Write, reset: a stop signal came while it went on; it was finished (and read back).
    bool interrupted = false;
    Fates fates{};

    // What a write was to store, or what a verify compares with.
    std::optional<protocol::BoxSettings> wanted;
    // What the box held when read (read, verify, after a write).
    std::optional<protocol::BoxSettings> read_back;

    std::optional<ResetOutcome> reset;

    bool answered_handshake() const { return handshake == HandshakeResult::Answered; }
};

enum class Verdict {
    Read,
    Verified,  // written, read back equal
    Written,   // every request answered, nothing refused, not read back
    Identical, // verify: the box holds the file
    Differs,   // written or verified, and the box does not hold the file
    Reset,
    Refused,     // nothing changed: every request refused, or Companion Mode not allowed
    Partial,     // a write that stopped part way: the box may hold part of the file
    Interrupted, // a stop signal came before the write or reset began: nothing sent
    Skipped,     // silence where it was expected
    NotFound,
    NotASerialPort,
    WrongPort,
    Busy,
    PermissionDenied,
    Failed,
};

Verdict verdict(const JobRecord& record);

// The parts (by write_part_names) of `wanted` that `held` does not hold.
std::vector<std::size_t> parts_differing(const protocol::BoxSettings& wanted,
                                         const protocol::BoxSettings& held);

} // namespace torvik::device
