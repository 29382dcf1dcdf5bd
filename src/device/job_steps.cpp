/*
 * Turns exceptions from the session calls into entries in a JobRecord, so that callers go by
 * return values and the record. The port from open_box is passed to the other steps. Nothing here
 * clears a noted failure: a later one replaces it, a later success leaves it standing.
 */
#include "device/job_steps.h"

#include "device/session.h"
#include "protocol/box_settings.h"
#include "protocol/commands.h"

namespace torvik::device {

namespace {

void fail(JobRecord& record, Stage stage, const std::exception& error)
{
    record.failure = Failure::of(error);
    record.stage = stage;
}

} // namespace

std::unique_ptr<SerialPort> open_box(SerialFacility& facility, const std::string& port_name,
                                     JobRecord& record)
{
    try {
        return facility.open(port_name, BAUD_RATE, READ_TIMEOUT);
    } catch (const std::exception& error) {
        fail(record, Stage::Open, error);
        return nullptr;
    }
}

bool shake_hands(SerialPort& port, JobRecord& record)
{
    try {
        record.handshake = handshake(port);
    } catch (const std::exception& error) {
        fail(record, Stage::Handshake, error);
        return false;
    }
    // False without an exception leaves no failure noted here.
    return record.answered_handshake();
}

std::optional<protocol::Bytes> read_box(SerialPort& port, JobRecord& record, Stage stage)
{
    // A read that fails leaves nothing known of what the box holds now.
    record.read_back.reset();
    std::optional<protocol::Bytes> payload;
    try {
        // Assigned before parsing, so a payload that fails to parse is still returned; only
        // record.read_back tells that the settings were read.
        payload = read_full_config(port);
        record.read_back = protocol::settings_from_full_config(protocol::FullConfig(*payload));
    } catch (const std::exception& error) {
        fail(record, stage, error);
    }
    return payload;
}

bool write_box(SerialPort& port, JobRecord& record, WriteProgress& progress)
{
    try {
        // The caller must have set record.wanted.
        write_settings(port, *record.wanted, progress);
    } catch (const std::exception& error) {
        // Progress outlives the exception, so the record still gets the fates known when the write
        // broke off.
        record.fates = progress.fates();
        fail(record, Stage::Write, error);
        return false;
    }
    record.fates = progress.fates();
    return true;
}

void reset_box(SerialPort& port, JobRecord& record,
               const std::optional<protocol::Bytes>& loaded_before)
{
    try {
        // If this throws, record.reset keeps its earlier value.
        record.reset = factory_reset(port, loaded_before);
    } catch (const std::exception& error) {
        fail(record, Stage::Reset, error);
    }
}

} // namespace torvik::device
