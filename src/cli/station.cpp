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

#include "cli/box_words.h"
#include "cli/files.h"
#include "cli/port_choice.h"
#include "cli/served_box.h"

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

// "14 boxes: 13 written and verified, 1 failed: /dev/ttyACM3"
std::string station_summary(const std::vector<ServedBox>& done)
{
    std::size_t good = 0;
    std::string failed_ports;
    for (const ServedBox& box : done) {
        if (holds_the_file(box.job))
            ++good;
        else
            failed_ports += (failed_ports.empty() ? "" : ", ") + box.job.label;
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
            device::SerialFacility& facility, Reporter& reporter, std::ostream& out,
            std::ostream& err, WriteGuard& guard)
        : options_(options), file_(file_name_shown(options.file)), wanted_(wanted),
          facility_(facility), reporter_(reporter), out_(out), err_(err), guard_(guard)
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
        for (const ServedBox& box : done_)
            highest = std::max(highest, box.status);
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
        BoxJob job;
        job.port = port.device;
        job.serial_number = port.usb.serial_number;
        job.label = port_label(port.device, port.usb.serial_number);
        job.file = file_;
        job.record.wanted = wanted_;
        {
            // A std::thread has no Qt event dispatcher, and a serial port's socket notifiers
            // warn without one; an event loop object gives the thread one.
            const QEventLoop dispatcher_for_this_thread;
            try {
                write_job(facility_, job, guard_, {options_.allow_companion, true});
            } catch (const std::exception& error) {
                job.record.failure = device::Failure::of(error);
            }
        }
        QMetaObject::invokeMethod(
            &context_,
            [this, id, box = served(std::move(job), Audience::Station)]() mutable {
                box_done(id, std::move(box));
            },
            Qt::QueuedConnection);
    }

    void box_done(int id, ServedBox box)
    {
        jobs_.erase(id); // joins the thread, which has just returned
        const bool good = holds_the_file(box.job);
        const std::tm now = local_now();
        reporter_.station_box(iso_time(now), clock_time(now), file_, box);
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
    Reporter& reporter_;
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
    std::vector<ServedBox> done_;
};

} // namespace

std::unique_ptr<device::PortWatcher> system_port_watcher(device::PortLister& lister,
                                                         device::PortFilter wanted)
{
    return device::make_port_watcher(lister, std::move(wanted));
}

int run_station(const StationOptions& options, const BoxSettings& wanted,
                device::SerialFacility& facility, const PortWatcherFactory& watcher_factory,
                Reporter& reporter, std::ostream& out, std::ostream& err, WriteGuard& guard)
{
    std::unique_ptr<device::PortWatcher> watcher;
    try {
        watcher = watcher_factory(facility, [](const device::PortInfo& port) {
            return device::names_torvik(port.description);
        });
    } catch (const std::exception& error) {
        err << error.what() << "\n";
        return static_cast<int>(ExitStatus::Failed);
    }
    Station station(options, wanted, facility, reporter, out, err, guard);
    return static_cast<int>(station.run(*watcher));
}

} // namespace torvik::cli
