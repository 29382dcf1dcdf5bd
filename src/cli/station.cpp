#include "cli/station.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <QtGlobal>

#include <array>
#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/json_output.h"
#include "cli/torvikctl.h"

namespace torvik::cli {

namespace {

using protocol::BoxSettings;

std::tm local_now()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef Q_OS_WIN
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    return local;
}

// "14:03:12"
std::string clock_time(const std::tm& local)
{
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

// "2026-12-16T14:03:12+01:00": ISO 8601, the offset with its colon.
std::string iso_time(const std::tm& local)
{
    char text[40];
    if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local) == 0)
        return {};
    std::string time = text;
    if (time.size() >= 5 && time[time.size() - 5] != ':')
        time.insert(time.size() - 2, ":");
    return time;
}

// The lines of a message as one: "Failed to apply:\nATmega328 did not respond" reads
// "Failed to apply: ATmega328 did not respond".
std::string one_line(const std::string& text, const std::string& separator = " ")
{
    std::string line;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            line += (line.empty() ? "" : separator) + text.substr(start, end - start);
        start = end + 1;
    }
    return line;
}

struct DoneBox {
    std::string label; // the port and its serial number where known
    ReportedBox reported;
};

bool written_and_verified(const BoxResult& result)
{
    return result.status == ExitStatus::Done && result.answered;
}

// "written and verified", or the outcome and the box's message with its one piece of advice:
// "failed (wrong USB port): No answer: ... Use the CONFIG USB port on the rear.", "not written
// (Companion Mode): ...".
std::string result_words(const BoxResult& result)
{
    if (written_and_verified(result)) {
        // Refused or unconfirmed parts that the read-back found right all the same: "written and
        // verified (the TORVIK 2 did not confirm the message of GO)".
        std::string note = one_line(result.message);
        if (note == "Settings applied." || note.empty())
            return "written and verified";
        if (note.ends_with('.'))
            note.pop_back();
        if (note.starts_with("The "))
            note[0] = 't';
        return "written and verified (" + note + ")";
    }
    std::string words = result.outcome;
    if (!words.starts_with("failed") && !words.starts_with("not written"))
        words = "failed (" + words + ")";
    words += ": " + one_line(result.message);
    if (!result.data.empty())
        words += " " + one_line(result.data, "; ");
    return words;
}

// "14 boxes: 13 written and verified, 1 failed: /dev/ttyACM3"
std::string station_summary(const std::vector<DoneBox>& done)
{
    std::size_t good = 0;
    std::string failed_ports;
    for (const DoneBox& box : done) {
        if (written_and_verified(box.reported.result))
            ++good;
        else
            failed_ports += (failed_ports.empty() ? "" : ", ") + box.label;
    }
    std::string line = std::to_string(done.size()) + (done.size() == 1 ? " box" : " boxes");
    const char* separator = ": ";
    if (good > 0) {
        line += separator + std::to_string(good) + " written and verified";
        separator = ", ";
    }
    if (good < done.size())
        line += separator + std::to_string(done.size() - good) + " failed: " + failed_ports;
    return line;
}

class Station {
public:
    Station(const StationOptions& options, const BoxSettings& wanted,
            device::SerialFacility& facility, std::ostream& out, std::ostream& err,
            WriteGuard& guard)
        : options_(options), file_(file_name_shown(options.file)), wanted_(wanted),
          facility_(facility), out_(out), err_(err), guard_(guard)
    {}

    ~Station()
    {
        // Only reached with every job done; the threads are joined here all the same.
        jobs_.clear();
    }

    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    ExitStatus run(device::PortWatcher& watcher)
    {
        // The first stop signal comes on the signal thread; the station ends on its own.
        // QTimer::start is a slot: invoked by name, the call is queued to the station's thread.
        stop_request_.setSingleShot(true);
        QObject::connect(&stop_request_, &QTimer::timeout, [this] { stop(); });
        guard_.set_stop_listener([this](int /*signal*/) {
            QMetaObject::invokeMethod(&stop_request_, "start", Qt::QueuedConnection);
        });
        const std::unique_ptr<WriteGuard, void (*)(WriteGuard*)> stop_listening(
            &guard_, [](WriteGuard* guard) { guard->set_stop_listener({}); });
        watcher.start({[this](const device::PortInfo& port) { appeared(port); },
                       [this](const std::string& device) { served_.erase(device); }});
        err_ << "Waiting for TORVIK 2 boxes: each one plugged in gets " << file_
             << ". Ctrl+C ends.\n"
             << std::flush;
        if (!finished())
            loop_.exec();
        err_ << station_summary(done_) << "\n" << std::flush;
        ExitStatus highest = ExitStatus::Done;
        for (const DoneBox& box : done_)
            highest = std::max(highest, box.reported.result.status);
        return highest;
    }

private:
    bool count_reached() const { return options_.count && started_ >= *options_.count; }
    bool finished() const { return jobs_.empty() && (stopping_ || count_reached()); }

    void appeared(const device::PortInfo& port)
    {
        if (stopping_ || count_reached() || served_.contains(port.device))
            return;
        served_.insert(port.device);
        ++started_;
        const int id = next_job_id_++;
        jobs_.emplace(id, std::jthread([this, id, port] { serve(id, port); }));
    }

    // On the box's own thread: the port is opened, used and closed here only.
    void serve(int id, const device::PortInfo& port)
    {
        BoxResult result;
        {
            // A std::thread has no Qt event dispatcher, and a serial port's socket notifiers
            // warn without one; an event loop object gives the thread one.
            const QEventLoop dispatcher_for_this_thread;
            try {
                result = write_and_verify_box(facility_, port.device, wanted_, file_,
                                              options_.allow_companion, guard_);
            } catch (const std::exception& error) {
                result.status = ExitStatus::Failed;
                result.outcome = "failed";
                result.message = std::string(error.what()) + "\n";
            }
        }
        QMetaObject::invokeMethod(
            &context_,
            [this, id, port, result = std::move(result)] {
                box_done(id, {port_label(port.device, {port}),
                              {port.device, port.usb.serial_number, result}});
            },
            Qt::QueuedConnection);
    }

    void box_done(int id, DoneBox box)
    {
        jobs_.erase(id); // joins the thread, which has just returned
        const bool good = written_and_verified(box.reported.result);
        const std::tm now = local_now();
        if (options_.json)
            out_ << station_line(iso_time(now), file_, box.reported);
        else
            out_ << clock_time(now) << "  " << box.label << "  "
                 << result_words(box.reported.result) << "\n";
        out_ << std::flush;
        // Nobody reads the lines any more (the pipe's reader went): no box is started that
        // nobody would hear of; the writes in progress finish.
        if (!out_)
            stop();
        err_ << (good ? "\a" : "\a\a\a") << std::flush;
        done_.push_back(std::move(box));
        if (finished())
            loop_.quit();
    }

    void stop()
    {
        if (!stopping_ && !jobs_.empty())
            err_ << "Stopping: waiting for " << jobs_.size()
                 << (jobs_.size() == 1 ? " write" : " writes") << " in progress to finish.\n"
                 << std::flush;
        stopping_ = true;
        if (finished())
            loop_.quit();
    }

    const StationOptions& options_;
    const std::string file_; // as the messages name it
    const BoxSettings& wanted_;
    device::SerialFacility& facility_;
    std::ostream& out_;
    std::ostream& err_;

    WriteGuard& guard_;
    QEventLoop loop_;
    QObject context_;     // where the box threads' results are delivered
    QTimer stop_request_; // started, from the signal thread, by the first stop signal
    std::map<int, std::jthread> jobs_;
    int next_job_id_ = 0;
    int started_ = 0;
    bool stopping_ = false;
    std::set<std::string> served_; // written (or being written) since they were plugged in
    std::vector<DoneBox> done_;
};

} // namespace

std::unique_ptr<device::PortWatcher> system_port_watcher(device::PortLister& lister,
                                                         device::PortFilter wanted)
{
    return device::make_port_watcher(lister, std::move(wanted));
}

int run_station(const StationOptions& options, device::SerialFacility& facility,
                const PortWatcherFactory& watcher_factory, std::ostream& out, std::ostream& err,
                WriteGuard& guard)
{
    // As write reads it; the station has no --port to suggest.
    const std::optional<BoxSettings> wanted = load_settings_file(options.file, err, false);
    if (!wanted)
        return static_cast<int>(ExitStatus::Usage);

    std::unique_ptr<device::PortWatcher> watcher;
    try {
        watcher = watcher_factory(facility, [](const device::PortInfo& port) {
            return device::names_torvik(port.description);
        });
    } catch (const std::exception& error) {
        err << error.what() << "\n";
        return static_cast<int>(ExitStatus::Failed);
    }
    Station station(options, *wanted, facility, out, err, guard);
    return static_cast<int>(station.run(*watcher));
}

} // namespace torvik::cli
