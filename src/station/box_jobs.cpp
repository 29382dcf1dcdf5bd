#include "station/box_jobs.h"

#include <filesystem>
#include <optional>

#include "device/job_steps.h"
#include "device/session.h"
#include "protocol/commands.h"
#include "protocol/packet.h"
#include "station/write_guard.h"

namespace torvik::station {

namespace {

using device::Stage;

// "a directory", "a regular file", ...: what stands at `device` when it is no character
// device (a serial port is one); empty when it is one, or cannot be told.
std::string what_stands_at(const std::string& device)
{
#ifdef _WIN32
    (void)device; // COM ports are no paths
    return {};
#else
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(device, error);
    if (error)
        return {};
    switch (status.type()) {
    case std::filesystem::file_type::directory:
        return "a directory";
    case std::filesystem::file_type::regular:
        return "a regular file";
    case std::filesystem::file_type::fifo:
        return "a FIFO";
    case std::filesystem::file_type::socket:
        return "a socket";
    case std::filesystem::file_type::block:
        return "a block device";
    default:
        return {};
    }
#endif
}

void fail(BoxJob& job, Stage stage, const std::exception& error)
{
    job.record.failure = device::Failure::of(error);
    job.record.stage = stage;
}

} // namespace

std::string port_label(const std::string& device, const std::string& serial_number)
{
    return serial_number.empty() ? device : device + " (S/N " + serial_number + ")";
}

Connection::~Connection()
{
    try {
        port_->set_dtr(false);
        port_->close();
    } catch (const std::exception&) {
        // The device may be gone already; the port is released either way.
    }
}

std::unique_ptr<Connection> connect_box(device::SerialFacility& facility, BoxJob& job)
{
    std::unique_ptr<device::SerialPort> port = device::open_box(facility, job.port, job.record);
    if (!port) {
        if (job.record.failure->port_is(protocol::PortErrorKind::NotASerialPort))
            job.found_instead = what_stands_at(job.port);
        return nullptr;
    }
    auto connection = std::make_unique<Connection>(std::move(port));
    if (!device::shake_hands(connection->port(), job.record))
        return nullptr;
    return connection;
}

namespace {

// A stop signal in the handshake waits for it, and the box is then not read: the job says so.
void read_unless_stopped(device::SerialFacility& facility, BoxJob& job, WriteGuard& guard)
{
    std::unique_ptr<WriteGuard::Job> shaking = guard.begin_handshake(job.port);
    const auto connection = connect_box(facility, job);
    if (!connection)
        return;
    if (shaking->end()) {
        job.record.stopped_before_write = true;
        return;
    }
    device::read_box(connection->port(), job.record);
}

} // namespace

void read_job(device::SerialFacility& facility, BoxJob& job, WriteGuard& guard)
{
    job.record.job = device::JobKind::Read;
    read_unless_stopped(facility, job, guard);
}

void verify_job(device::SerialFacility& facility, BoxJob& job, WriteGuard& guard)
{
    job.record.job = device::JobKind::Verify;
    read_unless_stopped(facility, job, guard);
}

void write_job(device::SerialFacility& facility, BoxJob& job, WriteGuard& guard,
               const WriteOptions& options)
{
    device::JobRecord& record = job.record;
    record.job = device::JobKind::Write;
    // A stop signal before the write begins waits for the handshake: the job then says so.
    std::unique_ptr<WriteGuard::Job> shaking = guard.begin_handshake(job.port);
    const auto connection = connect_box(facility, job);
    if (!connection)
        return;
    device::SerialPort& port = connection->port();
    const protocol::BoxSettings& wanted = *record.wanted;

    // Only a switch into Companion Mode depends on what the box holds now.
    if (wanted.mode_code == protocol::COMPANION_MODE_CODE && !options.allow_companion) {
        device::read_box(port, record, Stage::CompanionCheck);
        if (!record.read_back)
            return;
        const bool already_companion = record.read_back->mode_code == protocol::COMPANION_MODE_CODE;
        record.read_back.reset();
        if (!already_companion) {
            record.companion_declined = true;
            return;
        }
    }

    device::WriteProgress progress;
    // From here until the box's result is known a stop signal waits: a box left with part of a
    // file would send messages from two shows.
    const std::unique_ptr<WriteGuard::Job> guarded =
        guard.begin_write(job.port, job.file, progress, options.finish_after_stop);
    shaking.reset();
    if (!guarded) {
        record.stopped_before_write = true;
        return;
    }
    if (device::write_box(port, record, progress)) {
        guarded->written();
        device::read_box(port, record);
    }
    // A stop signal that came meanwhile waited for the write and its read-back, which tell
    // what the box holds; the words say that it came.
    const bool stop_came = guarded->end();
    record.interrupted = !options.finish_after_stop && stop_came;
}

void reset_job(device::SerialFacility& facility, BoxJob& job, WriteGuard& guard)
{
    job.record.job = device::JobKind::Reset;
    std::unique_ptr<WriteGuard::Job> shaking = guard.begin_handshake(job.port);
    const auto connection = connect_box(facility, job);
    if (!connection)
        return;
    // What the box holds before, to tell a reset it never saw from one it did.
    std::optional<protocol::Bytes> loaded_before;
    try {
        loaded_before = device::read_full_config(connection->port());
    } catch (const protocol::ReplyError&) {
    } catch (const protocol::DeviceTimeout&) {
    } catch (const std::exception& error) {
        fail(job, Stage::Reset, error);
        return;
    }
    // Unread or short: the reset goes ahead unchecked, as the window's does then.
    if (loaded_before && loaded_before->size() < protocol::FullConfig::SIZE)
        loaded_before.reset();
    const std::unique_ptr<WriteGuard::Job> guarded = guard.begin_reset(job.port);
    shaking.reset();
    if (!guarded) {
        job.record.stopped_before_write = true;
        return;
    }
    device::reset_box(connection->port(), job.record, loaded_before);
    job.record.interrupted = guarded->end();
}

} // namespace torvik::station
