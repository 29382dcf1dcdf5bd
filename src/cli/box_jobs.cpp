#include "cli/box_jobs.h"

#include <filesystem>
#include <optional>

#include "cli/write_guard.h"
#include "device/session.h"
#include "protocol/commands.h"
#include "protocol/packet.h"

namespace torvik::cli {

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

// Reads the box's settings into the record; false after a failure at `stage`.
bool read_back(device::SerialPort& port, BoxJob& job, Stage stage)
{
    try {
        job.record.read_back = device::read_settings(port);
        return true;
    } catch (const std::exception& error) {
        fail(job, stage, error);
        return false;
    }
}

} // namespace

Connection::~Connection()
{
    // An exception that left a destructor would end the program, so it stops here.
    try {
        port_->set_dtr(false);
        port_->close();
    } catch (const std::exception&) {
        // The device may be gone already; the port is released either way.
    }
}

std::unique_ptr<Connection> connect_box(device::SerialFacility& facility, BoxJob& job)
{
    std::unique_ptr<Connection> connection;
    try {
        connection = std::make_unique<Connection>(
            facility.open(job.port, device::BAUD_RATE, device::READ_TIMEOUT));
    } catch (const std::exception& error) {
        fail(job, Stage::Open, error);
        if (job.record.failure->port_is(protocol::PortErrorKind::NotASerialPort))
            job.found_instead = what_stands_at(job.port);
        return nullptr;
    }
    try {
        job.record.handshake = device::handshake(connection->port());
    } catch (const std::exception& error) {
        fail(job, Stage::Handshake, error);
        return nullptr;
    }
    if (!job.record.answered_handshake())
        return nullptr;
    return connection;
}

void read_job(device::SerialFacility& facility, BoxJob& job)
{
    job.record.job = device::JobKind::Read;
    if (const auto connection = connect_box(facility, job))
        read_back(connection->port(), job, Stage::ReadBack);
}

void verify_job(device::SerialFacility& facility, BoxJob& job)
{
    job.record.job = device::JobKind::Verify;
    if (const auto connection = connect_box(facility, job))
        read_back(connection->port(), job, Stage::ReadBack);
}

void write_job(device::SerialFacility& facility, BoxJob& job, WriteGuard& guard,
               const WriteOptions& options)
{
    device::JobRecord& record = job.record;
    record.job = device::JobKind::Write;
    const auto connection = connect_box(facility, job);
    if (!connection)
        return;
    device::SerialPort& port = connection->port();
    const protocol::BoxSettings& wanted = *record.wanted;

    // Only a switch into Companion Mode depends on what the box holds now.
    if (wanted.mode_code == protocol::COMPANION_MODE_CODE && !options.allow_companion) {
        if (!read_back(port, job, Stage::CompanionCheck))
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
    if (!guarded) {
        record.stopped_before_write = true;
        return;
    }
    try {
        device::write_settings(port, wanted, progress);
    } catch (const std::exception& error) {
        record.fates = progress.fates();
        fail(job, Stage::Write, error);
        return;
    }
    record.fates = progress.fates();
    guarded->written();
    // A stop signal that came meanwhile waits for the read-back too: it tells what the box holds.
    record.interrupted = !options.finish_after_stop && guard.stop_signal() != 0;
    read_back(port, job, Stage::ReadBack);
}

void reset_job(device::SerialFacility& facility, BoxJob& job, WriteGuard& guard)
{
    job.record.job = device::JobKind::Reset;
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
    if (!guarded) {
        job.record.stopped_before_write = true;
        return;
    }
    try {
        job.record.reset = device::factory_reset(connection->port(), loaded_before);
    } catch (const std::exception& error) {
        fail(job, Stage::Reset, error);
    }
    job.record.interrupted = guard.stop_signal() != 0;
}

} // namespace torvik::cli
