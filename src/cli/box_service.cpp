/*
 * Runs one job per port at the same time, each on its own thread, and turns the results into
 * printed lines and one exit code. Each thread fills its own copy of a blank job, has it worded
 * and prints it under a shared lock as soon as it is done. Once the threads have joined, the
 * calling thread works out the overall status, writes the closing lines and hands the boxes on in
 * port order.
 */
#include "cli/box_service.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>

#include "cli/escaping_stream.h"

namespace torvik::cli {

// With prefix "p", "a\n\nb" becomes "p: a\np:\np: b\n": a last line without a line break gets one,
// and empty text stays empty.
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
        start = end + 1;
    }
    return prefixed;
}

int serve_all(CommandContext& context, const std::vector<std::string>& ports, bool skip_silent,
              const station::BoxJob& blank, const std::function<void(station::BoxJob&)>& job)
{
    const bool several = ports.size() > 1;
    static const std::vector<device::PortInfo> not_listed;
    // Looked up before the threads start, and only when a label or the reporter needs it;
    // otherwise the empty list stands in.
    const std::vector<device::PortInfo>& listed =
        several || context.reporter.names_every_box() ? context.listing.ports() : not_listed;
    // Sized up front so that each thread can fill its own slot without moving the others.
    std::vector<station::ServedBox> boxes(ports.size());
    std::mutex output;
    const auto serve = [&](std::size_t index) {
        // A std::thread has no Qt event dispatcher, and a serial port's socket notifiers warn
        // without one; an event loop object gives the thread one (it needs the application).
        std::optional<QEventLoop> dispatcher_for_this_thread;
        if (QCoreApplication::instance())
            dispatcher_for_this_thread.emplace();
        station::BoxJob box = blank;
        box.port = ports[index];
        box.serial_number = serial_number_of(box.port, listed);
        box.label = station::port_label(box.port, box.serial_number);
        box.record.silence_expected = skip_silent;
        try {
            job(box);
        } catch (const std::exception& error) {
            // An exception that left the thread's function would end the whole program.
            box.record.failure = device::Failure::of(error);
        }
        // The label goes in front of each line when there are several.
        const std::string label_shown = name_in_message(box.label);
        // The 2 is for ": ". With an err_width of 80 and a 12-byte label, 66 columns remain; a
        // label too wide leaves 1, since 0 is kept for an err_width of 0.
        const std::size_t label_columns = several ? label_shown.size() + 2 : 0;
        const std::size_t width = context.err_width == 0 ? 0
                                  : context.err_width > label_columns
                                      ? context.err_width - label_columns
                                      : 1;
        station::ServedBox done =
            station::served(std::move(box), station::Audience::Command, width);
        // Held to the end of the lambda, so one box's report and message never mix with another's.
        const std::scoped_lock lock(output);
        const std::optional<std::string> label =
            several ? std::optional(label_shown) : std::nullopt;
        context.reporter.box_done(done, label);
        const std::string message = station::message_of(done.words);
        context.box_err << (label ? prefix_lines(message, *label) : message) << std::flush;
        boxes[index] = std::move(done);
    };
    {
        // The threads join at the end of this block; only then may the boxes be read without the
        // lock.
        std::vector<std::jthread> threads;
        threads.reserve(ports.size());
        for (std::size_t index = 0; index < ports.size(); ++index)
            threads.emplace_back(serve, index);
    }

    station::ExitStatus status = station::ExitStatus::Done;
    for (const station::ServedBox& box : boxes)
        status = std::max(status, box.status);
    const bool none_answered = std::none_of(boxes.begin(), boxes.end(), [](const auto& box) {
        return box.job.record.answered_handshake();
    });
    const bool any_skipped = std::any_of(boxes.begin(), boxes.end(), [](const auto& box) {
        return box.job.verdict() == device::Verdict::Skipped;
    });
    // Needs a port that was really skipped: when every port failed in another way, this hint is
    // not given.
    if (skip_silent && none_answered && any_skipped) {
        context.err << "No port answered.\nUse the CONFIG USB port on the rear.\n";
        status = std::max(status, station::ExitStatus::WrongPort);
    }
    if (several) {
        std::vector<std::string> outcomes;
        outcomes.reserve(boxes.size());
        for (const station::ServedBox& box : boxes)
            outcomes.push_back(box.words.outcome);
        context.err << station::summary_line(outcomes) << "\n";
    }
    // Moved last, as the outcomes above are still read from the boxes.
    for (station::ServedBox& box : boxes)
        context.served.push_back(std::move(box));
    return station::exit_code(status);
}

} // namespace torvik::cli
