#include "cli/station.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QScopeGuard>
#include <QTimer>
#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "cli/files.h"
#include "cli/stop_signals.h"
#include "station/box_words.h"
#include "station/message_names.h"
#include "station/station_engine.h"

namespace torvik::cli {

namespace {

using station::BoxState;
using station::StationBox;
using station::StationEngine;

std::tm local(std::chrono::system_clock::time_point when)
{
    const std::time_t time = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
#ifdef Q_OS_WIN
    localtime_s(&local, &time);
#else
    localtime_r(&time, &local);
#endif
    return local;
}

// "14:03:12"
std::string clock_of(const std::tm& local)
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

// What the station says beyond the boxes' lines: on standard error, and kept for --json. With
// the boxes as last seen, it also gives the station's last words should a second stop signal end
// it at once, on that signal's thread. The station's thread says everything while it holds the
// output lock, and says nothing more once those words are due: they never come in the middle of
// a line, nor before another.
class Said {
public:
    explicit Said(std::ostream& err) : err_(err) {}

    // The output lock, for saying anything. Once the last words were said at once, the process
    // ends from the signal's thread: this one waits for it, neither saying anything nor going
    // on to close the streams those words are being written to.
    std::unique_lock<std::timed_mutex> hold()
    {
        std::unique_lock output(output_mutex_);
        if (last_words_due_) {
            output.unlock();
            for (;;)
                std::this_thread::sleep_for(std::chrono::hours(1));
        }
        return output;
    }
    // Under hold().
    void line(const std::string& text)
    {
        err_ << text << "\n" << std::flush;
        const std::scoped_lock state(state_mutex_);
        said_ += text + "\n";
    }
    void seen(const std::vector<StationBox>& boxes)
    {
        const std::scoped_lock state(state_mutex_);
        boxes_ = boxes;
    }
    // The summary with this status is being said: it stands.
    void ending(int status)
    {
        const std::scoped_lock state(state_mutex_);
        ended_ = status;
    }
    std::optional<int> ended() const
    {
        const std::scoped_lock state(state_mutex_);
        return ended_;
    }

    // Only the station's thread changes it.
    const std::string& text() const { return said_; }

    // The summary of the boxes as the stop left them, on standard error and in `reporter`'s
    // form on standard output; nothing once the station's own summary is due. When the output
    // has not taken the station's last line within a second, standard output gets nothing.
    // Called once, on the signal's thread.
    station::WriteGuard::LastWords
    at_once(const station::WriteGuard::StoppedAtOnce& stopped, int exit_status,
            const std::map<std::string, station::ServedBox>& results_on_the_way,
            const station::StationSettings& settings, const Reporter& reporter)
    {
        std::unique_lock output(output_mutex_, std::defer_lock);
        const bool output_free = output.try_lock_for(std::chrono::seconds(1));
        last_words_due_ = true;
        if (const std::optional<int> status = ended()) {
            // The station's own summary is on its way: it gets the time last words get.
            if (!output_free)
                (void)output.try_lock_for(LAST_WORDS_TIME);
            return {{}, {}, *status};
        }
        const std::scoped_lock state(state_mutex_);
        const std::vector<StationBox> boxes =
            station::cut_short(boxes_, stopped.jobs, results_on_the_way, settings);
        // After the stop's own words (said even when it cut no write), the summary.
        const std::string words =
            (stopped.text.empty() ? "Stopped at once.\n" : "") + station::summary_of(boxes) + "\n";
        // A line stuck half written (a reader that stopped reading) may be on either stream:
        // no JSON after it; the summary for a terminal, which a stuck stream only delays.
        if (!output_free)
            return {words, {}, exit_status};
        std::ostringstream out;
        reporter.on(out)->station_ended(settings.file_shown, exit_status,
                                        said_ + stopped.text + words, boxes);
        return {words, out.str(), exit_status};
    }

private:
    std::ostream& err_;
    std::timed_mutex output_mutex_;
    std::atomic<bool> last_words_due_{false};
    mutable std::mutex state_mutex_; // the members below
    std::string said_;
    std::vector<StationBox> boxes_;
    std::optional<int> ended_;
};

} // namespace

std::string clock_time(std::chrono::system_clock::time_point when)
{
    return clock_of(local(when));
}

std::string iso_time(std::chrono::system_clock::time_point when)
{
    return iso_time(local(when));
}

std::unique_ptr<device::PortWatcher> system_port_watcher(device::PortLister& lister,
                                                         device::PortFilter wanted)
{
    return device::make_port_watcher(lister, std::move(wanted));
}

int run_station(const StationOptions& options, const protocol::BoxSettings& wanted,
                device::SerialFacility& facility, const PortWatcherFactory& watcher_factory,
                Reporter& reporter, std::ostream& out, std::ostream& err,
                station::WriteGuard& guard)
{
    const std::string file = file_name_shown(options.file);
    station::StationSettings settings{wanted, file, options.count, options.allow_companion, {}};
    Said said(err);
    const auto refuse = [&](station::ExitStatus status, const std::vector<std::string>& lines) {
        {
            const auto held = said.hold();
            for (const std::string& line : lines)
                said.line(line);
            reporter.station_ended(file, station::exit_code(status), said.text(), {});
        }
        guard.set_last_words(station::WriteGuard::status_stands(station::exit_code(status)));
        return station::exit_code(status);
    };
    // Before any box is touched: a station does not stop at each box to ask.
    if (station::companion_not_allowed(settings))
        return refuse(station::ExitStatus::Usage,
                      {station::name_in_message(file)
                           + " switches every TORVIK 2 into Companion Mode, which turns its MIDI "
                             "output off until it is switched back to a MIDI mode.",
                       "Nothing was written; add --allow-companion to do it."});
    std::unique_ptr<device::PortWatcher> watcher;
    try {
        watcher = watcher_factory(facility, [](const device::PortInfo& port) {
            return device::names_torvik(port.description);
        });
    } catch (const std::exception& error) {
        return refuse(station::ExitStatus::Failed, {station::name_in_message(error.what())});
    }

    QEventLoop loop;
    StationEngine* running = nullptr;
    StationEngine::Events events;
    events.box_changed = [&](const StationBox& box) {
        auto held = said.hold();
        said.seen(running->boxes());
        // Plugged in and never written: named, as a box that is not done.
        if (box.state == BoxState::NotWritten && !box.last) {
            const std::tm when = local(box.changed);
            reporter.station_not_written(iso_time(when), clock_of(when), file, box.port,
                                         box.serial_number, box.label);
        }
        if (box.state != BoxState::Done)
            return;
        const std::tm done = local(box.done);
        reporter.station_box(iso_time(done), clock_of(done), file, *box.last);
        out << std::flush;
        err << (box.holds_the_file() ? "\a" : "\a\a\a") << std::flush;
        held.unlock(); // stopping says so
        // Nobody reads the lines any more (the pipe's reader went): no box is started that
        // nobody would hear of; the writes in progress finish.
        if (!out)
            running->stop();
    };
    events.stopping = [&](std::size_t writes) {
        const auto held = said.hold();
        said.line("Stopping: waiting for " + std::to_string(writes)
                  + (writes == 1 ? " write" : " writes") + " in progress to finish.");
    };
    events.ended = [&] { loop.quit(); };
    StationEngine engine(settings, facility, std::move(watcher), std::move(events), guard);
    running = &engine;

    // The first stop signal comes on the signal thread; the station ends on its own.
    // QTimer::start is a slot: invoked by name, the call is queued to the station's thread.
    QTimer stop_request;
    stop_request.setSingleShot(true);
    QObject::connect(&stop_request, &QTimer::timeout, [&engine] { engine.stop(); });
    guard.set_stop_listener([&stop_request](int /*signal*/) {
        QMetaObject::invokeMethod(&stop_request, "start", Qt::QueuedConnection);
    });
    guard.set_last_words([&](const station::WriteGuard::StoppedAtOnce& stopped, int exit_status) {
        return said.at_once(stopped, exit_status, engine.results_on_the_way(), engine.settings(),
                            reporter);
    });
    // Once the station goes, a stop signal ends the process with the status it said.
    const auto stop_listening = qScopeGuard([&] {
        guard.set_stop_listener({});
        if (const std::optional<int> status = said.ended())
            guard.set_last_words(station::WriteGuard::status_stands(*status));
        else
            guard.set_last_words({});
    });

    {
        const auto held = said.hold();
        said.line("Waiting for TORVIK 2 boxes: each one plugged in gets "
                  + station::name_in_message(file) + " as it was at " + options.read_at
                  + ". Ctrl+C ends.");
    }
    engine.start();
    if (engine.running())
        loop.exec();

    std::vector<std::string> last_lines{station::summary_of(engine.boxes())};
    int status = engine.exit_status();
    // With --count the station's end is the count: a stop before it is not a success.
    if (const int signal = guard.stop_signal();
        signal != 0 && options.count && !engine.count_reached()) {
        const auto done = std::count_if(engine.boxes().begin(), engine.boxes().end(),
                                        [](const StationBox& box) { return box.holds_the_file(); });
        last_lines.push_back("Stopped with " + std::to_string(done) + " of "
                             + std::to_string(*options.count)
                             + (*options.count == 1 ? " box" : " boxes") + " done.");
        status = StopSignals::exit_status(signal);
    }
    const auto held = said.hold();
    said.ending(status);
    for (const std::string& line : last_lines)
        said.line(line);
    reporter.station_ended(file, status, said.text(), engine.boxes());
    return status;
}

} // namespace torvik::cli
