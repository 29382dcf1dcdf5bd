/*
 * Turns work on serial ports into results that can be printed and counted, and keeps a record of
 * the writes under way for when a stop signal comes. connect_box opens a port and runs the
 * handshake; each failure on that path becomes a BoxResult with a status, a short outcome for
 * summary_line and a message. serve_boxes runs a job per device in its own thread, and one mutex
 * keeps the boxes' lines apart. WriteGuard is shared between the writing threads and the signal's
 * thread: begin adds an entry, the port handed out counts requests, completed marks the entry, and
 * destroying the Write removes it.
 */
#include "cli/box_jobs.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "device/session.h"
#include "protocol/commands.h"
#include "protocol/midi_tables.h"
#include "protocol/packet.h"

namespace torvik::cli {

namespace {

// Compares the names as text, so a link to a listed port does not count as listed here.
bool is_listed(const std::vector<device::PortInfo>& listed, const std::string& device)
{
    return std::any_of(listed.begin(), listed.end(),
                       [&](const device::PortInfo& port) { return port.device == device; });
}

bool exists(const std::string& device)
{
    // The overload with an error code does not throw; when the path cannot be examined, the answer
    // is false.
    std::error_code error;
    return std::filesystem::exists(device, error);
}

// Builds a whole new result, so `answered`, `data` and `differences` are at their defaults. The
// message is passed without its last line break, which is added here because BoxResult::message
// holds whole lines.
BoxResult failure(ExitStatus status, BoxState state, std::string outcome,
                  const std::string& message)
{
    BoxResult result;
    result.status = status;
    result.state = state;
    result.outcome = std::move(outcome);
    result.message = message + "\n";
    return result;
}

// Case counts: "Resource busy" is found, "resource busy" is not.
bool contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

// "a directory", "a regular file", ...: what stands at `device` when it is no character
// device (a serial port is one); empty when it is one, or cannot be told.
std::string not_a_device(const std::string& device)
{
#ifdef _WIN32
    (void)device; // COM ports are no paths
    return {};
#else
    std::error_code error;
    // Follows links, so a symbolic link is judged by what it points to.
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
    // A character device lands here, and so does a type that cannot be told: both give the empty
    // answer.
    default:
        return {};
    }
#endif
}

// Chooses the result from the text of the open error and from what stands at the path. The order
// decides: a busy port is recognised by its text first, then a name that does not exist, then
// something that is no serial port, then missing rights. What fits none of these keeps the port's
// own description. The status differs by case, and with it the exit status of the command.
BoxResult open_failure(const std::string& device, const std::string& description,
                       const std::vector<device::PortInfo>& listed, Retry retry)
{
    // The station does not run a command again, so its messages speak of plugging the box in again
    // instead.
    const bool station = retry == Retry::PlugInAgain;
    if (contains(description, "Resource busy") || contains(description, "Errno 16"))
        return failure(ExitStatus::Busy, BoxState::Busy, "busy",
                       device
                           + " is busy: another program has it open (Companion, a terminal, "
                             "another torvikctl).\n"
                           + (station ? "Close that program, then unplug the box and plug it in "
                                        "again; 'fuser -v "
                                      : "Close that program and run the command again; 'fuser -v ")
                           + device + "' names it.");
    // The station's ports are the ones it was told of: one that is gone was unplugged.
    const std::string name_the_port =
        station ? ""
                : "\nName the TORVIK 2's port with --port; 'torvikctl ports' lists the "
                  "serial ports.";
    // Both checks must fail: a port that the system lists is not reported as absent just because
    // its name is no path in the file system.
    if (!exists(device) && !is_listed(listed, device))
        return failure(
            ExitStatus::NotFound, BoxState::NotFound, "no such port",
            "No such port: " + device
                + (station ? "\nPlug the TORVIK 2 back in to write it again." : name_the_port));
    // The file type gives the reason in parentheses, as in "/tmp is not a serial port (a
    // directory).". A character device that refuses terminal calls has no such reason, so only the
    // error text reveals it and the parentheses are left out.
    if (const std::string kind = not_a_device(device);
        !kind.empty() || contains(description, "Inappropriate ioctl"))
        return failure(ExitStatus::NotFound, BoxState::NotFound, "not a serial port",
                       device + " is not a serial port" + (kind.empty() ? "" : " (" + kind + ")")
                           + "." + name_the_port);
    // The description stays in front of the advice, since it carries the details of the refusal.
    if (contains(description, "Permission denied"))
        return failure(ExitStatus::Failed, BoxState::Failed, "permission denied",
                       description
                           + "\nInstall the udev rule 70-torvik-config.rules (the package does), "
                             "or add yourself to the dialout group and log in again.");
    return failure(ExitStatus::Failed, BoxState::Failed, "failed",
                   description
                       + (station ? "\nUnplug the box and plug it in again to write it again."
                                  : "\nCheck the port's name with 'torvikctl ports', then run the "
                                    "command again."));
}

// A device is known by its device number where the system gives one, else by its path with
// links resolved, else by its name as given.
std::string device_identity(const std::string& device)
{
#ifndef _WIN32
    // stat follows links, so a link and its target give the same device number. The kind of file
    // is checked because st_rdev identifies a device only for device files.
    struct stat status {};
    if (::stat(device.c_str(), &status) == 0 && S_ISCHR(status.st_mode))
        return "device " + std::to_string(status.st_rdev);
#endif
    std::error_code error;
    // Resolving needs an existing path. When it fails, the name itself is the identity, so two
    // equal names still match. The words "device", "path" and "name" in front keep the three kinds
    // of identity from being taken for one another.
    const std::filesystem::path resolved = std::filesystem::canonical(device, error);
    return error ? "name " + device : "path " + resolved.string();
}

} // namespace

// Tells the cases apart by the exception's dynamic type, so it must be given the caught object by
// reference, not a copy made as std::exception. The result has no line break at its end;
// connect_box puts advice_line after one.
std::string failure_line(const std::exception& error)
{
    std::string what = error.what();
    if (dynamic_cast<const protocol::ReplyError*>(&error)
        || dynamic_cast<const protocol::ConfigTooShort*>(&error))
        return "The TORVIK 2 answered with a damaged reply (" + what + ").";
    if (dynamic_cast<const protocol::DeviceTimeout*>(&error))
        return "The TORVIK 2 did not answer (" + what + ").";
    return what;
}

std::string advice_line(const std::exception& error, Retry retry)
{
    const bool station = retry == Retry::PlugInAgain;
    // With the port gone there is no cable to check first, so the advice goes straight to plugging
    // the box in.
    if (dynamic_cast<const protocol::PortGone*>(&error))
        return station ? "Plug the TORVIK 2 back in to write it again."
                       : "Plug the TORVIK 2 back in and run the command again.";
    return station ? "Check the USB cable and its plugs, then unplug the box and plug it in again."
                   : "Check the USB cable and its plugs, then run the command again.";
}

std::vector<std::string> distinct_ports(const std::vector<std::string>& devices)
{
    std::vector<std::string> distinct;
    // Holds the identities while `distinct` holds the names as given. For "/dev/ttyACM0" and then
    // "//dev/ttyACM0" both identities are equal, so the second name is dropped and the first is
    // the one shown later.
    std::vector<std::string> seen;
    for (const std::string& device : devices) {
        std::string id = device_identity(device);
        if (std::find(seen.begin(), seen.end(), id) != seen.end())
            continue;
        seen.push_back(std::move(id));
        distinct.push_back(device);
    }
    return distinct;
}

const std::vector<std::string>& write_parts()
{
    // Built once, at the first call; the language makes that first call safe from several threads,
    // and the reference stays valid afterwards. The order matters beyond display:
    // stopped_at_once_text takes the first N names as the parts that came back.
    static const std::vector<std::string> parts = [] {
        std::vector<std::string> names{"MIDI Mode", "Rapid Mode", "Debounce"};
        for (const std::string_view button : protocol::BUTTON_NAMES)
            names.emplace_back(button);
        return names;
    }();
    return parts;
}

std::string partial_write_text(const std::string& file, const std::vector<std::string>& answered,
                               const std::string& advice)
{
    std::string written;
    std::string not_written;
    // Walks the parts in sending order, so both lists come out in that order whatever the order of
    // `answered`. A name in `answered` that is no part is ignored.
    for (const std::string& part : write_parts()) {
        const bool came_back = std::find(answered.begin(), answered.end(), part) != answered.end();
        std::string& list = came_back ? written : not_written;
        list += (list.empty() ? "" : ", ") + part;
    }
    // An empty list reads "nothing", so a write without any reply gives "nothing written; MIDI
    // Mode, Rapid Mode, ... not."
    return "The TORVIK 2 may now hold part of " + file + ": "
           + (written.empty() ? "nothing" : written) + " written; "
           + (not_written.empty() ? "nothing" : not_written) + " not. " + advice;
}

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

// On success `result` changes only in `answered`; on failure it is replaced as a whole. The caller
// tells the two apart by the returned pointer.
std::unique_ptr<Connection> connect_box(device::SerialFacility& facility,
                                        const PortRequest& request, BoxResult& result, Retry retry)
{
    std::unique_ptr<Connection> connection;
    try {
        connection = std::make_unique<Connection>(
            facility.open(request.device, device::BAUD_RATE, device::READ_TIMEOUT));
    } catch (const std::exception& error) {
        // The ports are listed only after a failure, to tell an unknown name from a port that
        // exists but did not open.
        result = open_failure(request.device, error.what(), facility.list_ports(), retry);
        return nullptr;
    }

    device::HandshakeResult handshake{};
    try {
        // From here on the Connection owns the open port, so each return of null below also lowers
        // DTR and closes the port through its destructor.
        handshake = device::handshake(connection->port());
    } catch (const std::exception& error) {
        result = failure(ExitStatus::Failed, BoxState::Failed, "failed",
                         failure_line(error) + "\n" + advice_line(error, retry));
        return nullptr;
    }
    switch (handshake) {
    case device::HandshakeResult::Answered:
        result.answered = true;
        return connection;
    case device::HandshakeResult::Silent:
        // A skipped port has the status Done, so it does not raise the exit status that
        // highest_status finds. Without skip_silent the same silence is a WrongPort failure.
        if (request.skip_silent)
            result = failure(ExitStatus::Done, BoxState::Skipped, "skipped (no answer)",
                             "Skipped: no answer on this port (a TORVIK 2's other USB port).");
        else
            result = failure(ExitStatus::WrongPort, BoxState::WrongPort, "wrong USB port",
                             "No answer: this USB port cannot reach the configuration "
                             "processor.\nUse the CONFIG USB port on the rear.");
        return nullptr;
    case device::HandshakeResult::WrongReply:
        // Leaves the switch for the result below it.
        break;
    }
    result = failure(ExitStatus::WrongPort, BoxState::WrongPort, "wrong USB port",
                     "Another reply code than the configuration processor's, twice: this is "
                     "not the CONFIG USB port.\nUse the CONFIG USB port on the rear.");
    return nullptr;
}

std::vector<BoxResult> serve_boxes(const std::vector<std::string>& devices,
                                   const std::function<BoxResult(const std::string&)>& job,
                                   std::ostream& out, std::ostream& err,
                                   const std::vector<std::string>& labels)
{
    // Sized before the threads start, so each thread fills its own element and no element moves
    // while they run.
    std::vector<BoxResult> results(devices.size());
    std::mutex output;
    const bool several = devices.size() > 1;
    const auto serve = [&](std::size_t index) {
        // A std::thread has no Qt event dispatcher, and a serial port's socket notifiers warn
        // without one; an event loop object gives the thread one (it needs the application).
        std::optional<QEventLoop> dispatcher_for_this_thread;
        if (QCoreApplication::instance())
            dispatcher_for_this_thread.emplace();
        BoxResult result;
        // An exception leaving a thread's function would end the whole program. Here it becomes
        // the failure of this one box, and the others go on.
        try {
            result = job(devices[index]);
        } catch (const std::exception& error) {
            result = failure(ExitStatus::Failed, BoxState::Failed, "failed", error.what());
        }
        // Labels may be fewer than devices; a device without one is shown by its name.
        const std::string& label = index < labels.size() ? labels[index] : devices[index];
        // Held over both streams, so another box's lines cannot come between this box's data and
        // its message.
        const std::scoped_lock lock(output);
        out << (several ? prefix_lines(result.data, label) : result.data) << std::flush;
        err << (several ? prefix_lines(result.message, label) : result.message) << std::flush;
        // Moved only after printing, which still reads `data` and `message`.
        results[index] = std::move(result);
    };
    {
        // Leaving this block joins the threads, so every result is in place before the return. It
        // also keeps alive what `serve` holds by reference until the last thread is done.
        std::vector<std::jthread> threads;
        threads.reserve(devices.size());
        for (std::size_t index = 0; index < devices.size(); ++index)
            threads.emplace_back(serve, index);
    }
    return results;
}

std::string serial_number_of(const std::string& device, const std::vector<device::PortInfo>& listed)
{
    // The plain name is tried first; the identities, which ask the file system about each listed
    // port, are compared only when no name matches.
    auto found = std::find_if(listed.begin(), listed.end(),
                              [&](const device::PortInfo& port) { return port.device == device; });
    if (found == listed.end()) {
        // Another name of a listed port: a /dev/serial/by-id link, a path through a link.
        const std::string identity = device_identity(device);
        found = std::find_if(listed.begin(), listed.end(), [&](const device::PortInfo& port) {
            return device_identity(port.device) == identity;
        });
    }
    // Empty both for an unlisted device and for a listed port without a serial number.
    return found == listed.end() ? std::string() : found->usb.serial_number;
}

std::string port_label(const std::string& device, const std::vector<device::PortInfo>& listed)
{
    const std::string serial_number = serial_number_of(device, listed);
    return serial_number.empty() ? device : device + " (S/N " + serial_number + ")";
}

// "a\n\nb" with the prefix "P" becomes "P: a\nP:\nP: b\n": a last line without a line break gets
// one. Empty text stays empty, so a box with nothing to say prints no prefix.
std::string prefix_lines(const std::string& text, const std::string& prefix)
{
    std::string prefixed;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        prefixed += prefix + ":";
        if (end > start)
            prefixed += " " + text.substr(start, end - start);
        prefixed += "\n";
        // Steps over the line break; after a last line without one this goes past the end and
        // finishes the loop.
        start = end + 1;
    }
    return prefixed;
}

std::string summary_line(const std::vector<BoxResult>& results)
{
    // A list of pairs rather than a map, because a map would sort the outcomes and lose the order
    // of first appearance.
    std::vector<std::pair<std::string, int>> counts;
    for (const BoxResult& result : results) {
        const auto found = std::find_if(counts.begin(), counts.end(), [&](const auto& count) {
            return count.first == result.outcome;
        });
        if (found == counts.end())
            counts.emplace_back(result.outcome, 1);
        else
            ++found->second;
    }
    std::string line = std::to_string(results.size()) + (results.size() == 1 ? " box" : " boxes");
    // The colon goes before the first outcome only, so no results at all give plain "0 boxes".
    const char* separator = ": ";
    for (const auto& [outcome, count] : counts) {
        line += separator + std::to_string(count) + " " + outcome;
        separator = ", ";
    }
    return line;
}

// Counts the requests of a write as they go out: device::write_settings writes each request
// whole, in one call, and sends the next only after the reply to the last.
class WriteGuard::Write::CountingPort : public device::SerialPort {
public:
    // Keeps references to both, so the port and the entry's counter must outlive it.
    CountingPort(device::SerialPort& port, std::atomic<std::size_t>& sent)
        : port_(port), sent_(sent)
    {}
    void write(std::span<const std::uint8_t> data) override
    {
        // Counted before the bytes go out, so a request cut off halfway counts as sent. The
        // counter is atomic because stopped_at_once_text may read it from another thread
        // meanwhile.
        ++sent_;
        port_.write(data);
    }
    void flush() override { port_.flush(); }
    protocol::Bytes read(std::size_t n) override { return port_.read(n); }
    void set_dtr(bool on) override { port_.set_dtr(on); }
    void discard_input() override { port_.discard_input(); }
    void close() override { port_.close(); }

private:
    device::SerialPort& port_;
    std::atomic<std::size_t>& sent_;
};

WriteGuard::Write::Write(WriteGuard& guard, Entry& entry, device::SerialPort& port)
    : guard_(guard), entry_(entry), port_(std::make_unique<CountingPort>(port, entry.requests_sent))
{}

// Removes the entry by its address, and the counter goes with it: the port from port() must not be
// used after this. The guard must outlive its writes.
WriteGuard::Write::~Write()
{
    const std::scoped_lock lock(guard_.mutex_);
    std::erase_if(guard_.entries_, [this](const auto& entry) { return entry.get() == &entry_; });
}

device::SerialPort& WriteGuard::Write::port()
{
    return *port_;
}

void WriteGuard::Write::completed()
{
    // The signal's thread reads this flag under the same mutex. From now on stop() does not wait
    // for this box.
    const std::scoped_lock lock(guard_.mutex_);
    entry_.completed = true;
}

std::unique_ptr<WriteGuard::Write> WriteGuard::begin(const std::string& device,
                                                     const std::string& file,
                                                     device::SerialPort& port, bool even_after_stop)
{
    // The check and the new entry share one lock with stop(): either stop() sees this write, or
    // this write sees the signal. Without that, a write could start unnoticed just after stop()
    // found none.
    const std::scoped_lock lock(mutex_);
    if (stop_signal_ != 0 && !even_after_stop)
        return nullptr;
    // Each entry is allocated on its own, so the reference held by its Write stays valid when the
    // vector grows or other entries are erased.
    entries_.push_back(std::make_unique<Entry>());
    Entry& entry = *entries_.back();
    entry.device = device;
    entry.file = file;
    // Made while the mutex is held, so the constructor of Write must not lock it.
    return std::make_unique<Write>(*this, entry, port);
}

// The listener is called with the guard's mutex held, so it must not call a member that locks it,
// such as begin or this one; that would block for ever. stop_signal() takes no lock.
void WriteGuard::set_stop_listener(std::function<void(int signal)> listener)
{
    const std::scoped_lock lock(mutex_);
    stop_listener_ = std::move(listener);
}

bool WriteGuard::stop(int signal)
{
    const std::scoped_lock lock(mutex_);
    // Set before anything else, so that a begin waiting for the lock finds it.
    stop_signal_ = signal;
    if (!stop_listener_)
        return std::any_of(entries_.begin(), entries_.end(),
                           [](const auto& entry) { return !entry->completed; });
    // Under the lock, so that a listener that set_stop_listener has removed is never called
    // after (the station goes once it stops listening); it only posts an event.
    stop_listener_(signal);
    // True even with no write under way, since the listening command ends by itself.
    return true;
}

// Looks at the entries without changing them, so the writes go on undisturbed while the text is
// made.
std::string WriteGuard::stopped_at_once_text() const
{
    const std::scoped_lock lock(mutex_);
    if (entries_.empty())
        return {};
    // Under one lock with the lines: a write that ends meanwhile must not be called in progress.
    const bool writing = std::any_of(entries_.begin(), entries_.end(),
                                     [](const auto& entry) { return !entry->completed; });
    std::string text = writing ? "Stopped at once, during a write.\n" : "Stopped at once.\n";
    for (const auto& entry : entries_) {
        std::string line;
        if (entry->completed) {
            line = "The TORVIK 2 holds all of " + entry->file + "; it was not read back.";
        } else {
            // The last request sent may not have come back.
            const std::size_t sent = entry->requests_sent;
            // With 3 requests sent, 2 are taken as answered: "MIDI Mode" and "Rapid Mode". Zero is
            // handled apart because subtracting 1 from it would wrap to a huge number, and the
            // upper limit keeps the range below within the list of parts.
            const std::size_t answered = std::min(sent == 0 ? 0 : sent - 1, write_parts().size());
            line = partial_write_text(
                entry->file, {write_parts().begin(),
                              write_parts().begin() + static_cast<std::ptrdiff_t>(answered)});
        }
        text += (entries_.size() > 1 ? entry->device + ": " : "") + line + "\n";
    }
    return text;
}

// The enumerators are compared by their numbers: Done, Busy (5) and WrongPort (4) give Busy. No
// results give Done. New statuses must therefore be numbered by how much they should outweigh the
// others.
ExitStatus highest_status(const std::vector<BoxResult>& results)
{
    ExitStatus highest = ExitStatus::Done;
    for (const BoxResult& result : results)
        highest = std::max(highest, result.status);
    return highest;
}

} // namespace torvik::cli
