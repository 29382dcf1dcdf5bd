#include "cli/box_jobs.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "device/session.h"

namespace torvik::cli {

namespace {

bool is_listed(const std::vector<device::PortInfo>& listed, const std::string& device)
{
    return std::any_of(listed.begin(), listed.end(),
                       [&](const device::PortInfo& port) { return port.device == device; });
}

bool exists(const std::string& device)
{
    std::error_code error;
    return std::filesystem::exists(device, error);
}

BoxResult failure(ExitStatus status, std::string outcome, const std::string& message)
{
    BoxResult result;
    result.status = status;
    result.outcome = std::move(outcome);
    result.message = message + "\n";
    return result;
}

} // namespace

Connection::~Connection()
{
    try {
        port_->set_dtr(false);
        port_->close();
    } catch (const std::exception&) {
        // The device may be gone already; the port is released either way.
    }
}

std::unique_ptr<Connection> connect_box(device::SerialFacility& facility,
                                        const PortRequest& request, BoxResult& result)
{
    std::unique_ptr<Connection> connection;
    try {
        connection = std::make_unique<Connection>(
            facility.open(request.device, device::BAUD_RATE, device::READ_TIMEOUT));
    } catch (const std::exception& error) {
        const std::string description = error.what();
        if (description.find("Resource busy") != std::string::npos
            || description.find("Errno 16") != std::string::npos)
            result = failure(ExitStatus::Busy, "busy",
                             "Something is probably blocking the port.\n\n"
                             "Are you still connected to Companion?");
        else if (!exists(request.device) && !is_listed(facility.list_ports(), request.device))
            result = failure(ExitStatus::NotFound, "no such port",
                             "No such port: " + request.device
                                 + "\n'torvikctl ports' lists the serial ports.");
        else
            result = failure(ExitStatus::Failed, "failed", description);
        return nullptr;
    }

    device::HandshakeResult handshake{};
    try {
        handshake = device::handshake(connection->port());
    } catch (const std::exception& error) {
        result = failure(ExitStatus::Failed, "failed", error.what());
        return nullptr;
    }
    switch (handshake) {
    case device::HandshakeResult::Answered:
        result.answered = true;
        return connection;
    case device::HandshakeResult::Silent:
        if (request.skip_silent)
            result = failure(ExitStatus::Done, "skipped (no answer)",
                             "Skipped: no answer on this port (a TORVIK 2's other USB port).");
        else
            result = failure(ExitStatus::WrongPort, "wrong USB port",
                             "This USB port cannot reach the configuration processor.\n"
                             "Use the CONFIG USB port on the rear.");
        return nullptr;
    case device::HandshakeResult::WrongReply:
        break;
    }
    result =
        failure(ExitStatus::WrongPort, "wrong USB port", "Use the CONFIG USB port on the rear.");
    return nullptr;
}

std::vector<BoxResult> serve_boxes(const std::vector<std::string>& devices,
                                   const std::function<BoxResult(const std::string&)>& job,
                                   std::ostream& out, std::ostream& err,
                                   const std::vector<std::string>& labels)
{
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
        try {
            result = job(devices[index]);
        } catch (const std::exception& error) {
            result = failure(ExitStatus::Failed, "failed", error.what());
        }
        const std::string& label = index < labels.size() ? labels[index] : devices[index];
        const std::scoped_lock lock(output);
        out << (several ? prefix_lines(result.data, label) : result.data) << std::flush;
        err << (several ? prefix_lines(result.message, label) : result.message) << std::flush;
        results[index] = std::move(result);
    };
    {
        std::vector<std::jthread> threads;
        threads.reserve(devices.size());
        for (std::size_t index = 0; index < devices.size(); ++index)
            threads.emplace_back(serve, index);
    }
    return results;
}

std::string port_label(const std::string& device, const std::vector<device::PortInfo>& listed)
{
    const auto found =
        std::find_if(listed.begin(), listed.end(),
                     [&](const device::PortInfo& port) { return port.device == device; });
    if (found == listed.end() || found->usb.serial_number.empty())
        return device;
    return device + " (S/N " + found->usb.serial_number + ")";
}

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

std::string summary_line(const std::vector<BoxResult>& results)
{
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
    const char* separator = ": ";
    for (const auto& [outcome, count] : counts) {
        line += separator + std::to_string(count) + " " + outcome;
        separator = ", ";
    }
    return line;
}

ExitStatus highest_status(const std::vector<BoxResult>& results)
{
    ExitStatus highest = ExitStatus::Done;
    for (const BoxResult& result : results)
        highest = std::max(highest, result.status);
    return highest;
}

} // namespace torvik::cli
