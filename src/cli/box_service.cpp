#include "cli/box_service.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>

namespace torvik::cli {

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
              const BoxJob& blank, const std::function<void(BoxJob&)>& job)
{
    const bool several = ports.size() > 1;
    static const std::vector<device::PortInfo> not_listed;
    const std::vector<device::PortInfo>& listed =
        several || context.reporter.names_every_box() ? context.listing.ports() : not_listed;
    std::vector<ServedBox> boxes(ports.size());
    std::mutex output;
    const auto serve = [&](std::size_t index) {
        // A std::thread has no Qt event dispatcher, and a serial port's socket notifiers warn
        // without one; an event loop object gives the thread one (it needs the application).
        std::optional<QEventLoop> dispatcher_for_this_thread;
        if (QCoreApplication::instance())
            dispatcher_for_this_thread.emplace();
        BoxJob box = blank;
        box.port = ports[index];
        box.serial_number = serial_number_of(box.port, listed);
        box.label = port_label(box.port, box.serial_number);
        box.record.silence_expected = skip_silent;
        try {
            job(box);
        } catch (const std::exception& error) {
            box.record.failure = device::Failure::of(error);
        }
        ServedBox done = served(std::move(box), Audience::Command);
        const std::scoped_lock lock(output);
        const std::optional<std::string> label =
            several ? std::optional(done.job.label) : std::nullopt;
        context.reporter.box_done(done, label);
        const std::string message = message_of(done.words);
        context.box_err << (label ? prefix_lines(message, *label) : message) << std::flush;
        boxes[index] = std::move(done);
    };
    {
        std::vector<std::jthread> threads;
        threads.reserve(ports.size());
        for (std::size_t index = 0; index < ports.size(); ++index)
            threads.emplace_back(serve, index);
    }

    ExitStatus status = ExitStatus::Done;
    for (const ServedBox& box : boxes)
        status = std::max(status, box.status);
    const bool none_answered = std::none_of(boxes.begin(), boxes.end(), [](const auto& box) {
        return box.job.record.answered_handshake();
    });
    const bool any_skipped = std::any_of(boxes.begin(), boxes.end(), [](const auto& box) {
        return box.job.verdict() == device::Verdict::Skipped;
    });
    if (skip_silent && none_answered && any_skipped) {
        context.err << "No port answered.\nUse the CONFIG USB port on the rear.\n";
        status = std::max(status, ExitStatus::WrongPort);
    }
    if (several) {
        std::vector<std::string> outcomes;
        outcomes.reserve(boxes.size());
        for (const ServedBox& box : boxes)
            outcomes.push_back(box.words.outcome);
        context.err << summary_line(outcomes) << "\n";
    }
    for (ServedBox& box : boxes)
        context.served.push_back(std::move(box));
    return exit_code(status);
}

} // namespace torvik::cli
