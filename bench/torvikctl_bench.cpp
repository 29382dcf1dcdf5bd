// torvikctl-bench: torvikctl's commands against simulated boxes pacing their bytes at 115200
// baud, run in-process as the tests run them (the program adds only its start-up).
//
// 1. `write FILE --port DEV` on one box (handshake, Apply's sequence, reading back and
//    comparing) against its floor: the handshake's 0.1 s pause plus the wire time of every
//    byte both ways, 10 bits per byte, counted from the requests that the simulator logged.
//    `verify` the same way.
// 2. `write FILE --all` on 1, 4, 8 and 16 boxes at once, each against one box.
//
//   torvikctl-bench [--runs N]      exit code 1 when a target is missed

#include <QCoreApplication>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cli/torvikctl.h"
#include "device/listed_ports.h"
#include "device/system_serial.h"
#include "protocol/box_settings.h"
#include "protocol/commands.h"
#include "protocol/midi_messages.h"
#include "protocol/packet.h"
#include "settings/settings_file.h"
#include "torvik-sim/simulator.h"

namespace {

using namespace torvik;
using SteadyClock = std::chrono::steady_clock;

constexpr unsigned BAUD = 115200;
constexpr double HANDSHAKE_PAUSE = 0.1;
constexpr double ONE_BOX_TARGET = 1.2;
constexpr double SIXTEEN_BOXES_TARGET = 1.3;
constexpr std::size_t FULL_CONFIG_REPLY_BYTES =
    protocol::HEADER_SIZE + protocol::FullConfig::SIZE + 1;
constexpr std::size_t EMPTY_REPLY_BYTES = protocol::HEADER_SIZE + 1;

double median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

double seconds_since(SteadyClock::time_point start)
{
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

std::string load_average()
{
    std::ifstream file("/proc/loadavg");
    std::string one_minute;
    file >> one_minute;
    return one_minute.empty() ? "unknown" : one_minute;
}

// Two shows that differ in every setting, so that each write changes the box, and take as
// many bytes, so that every run has the same floor.
protocol::BoxSettings show(int which)
{
    protocol::BoxSettings settings;
    settings.mode_code = static_cast<std::uint8_t>(which);
    settings.rapid_mode = which == 1;
    settings.press_debounce_ms = static_cast<std::uint16_t>(250 + which);
    settings.scroll_debounce_ms = static_cast<std::uint16_t>(125 + which);
    for (int index = 0; index < protocol::BUTTON_COUNT; ++index)
        settings.buttons[static_cast<std::size_t>(index)] = protocol::message_of_row(
            {which == 0 ? "Note On" : "Control Change", 1 + index, 60 + index, 127});
    return settings;
}

// Simulated boxes at 115200 baud, listed under the box's name, and the two show files.
class Boxes {
public:
    explicit Boxes(int count)
    {
        sim::Options options;
        options.baud = BAUD;
        for (int i = 0; i < count; ++i) {
            boxes_.push_back(std::make_unique<sim::Simulator>(options));
            ports_.emplace_back(boxes_.back()->slave_path(), "USBTORVIK2 (simulated)");
        }
        for (int which = 0; which < 2; ++which) {
            files_[which] = std::filesystem::temp_directory_path()
                            / ("torvikctl-bench-" + std::to_string(::getpid()) + "-"
                               + std::to_string(which) + ".json");
            settings::write_settings_file(files_[which], show(which));
        }
    }
    ~Boxes()
    {
        for (const auto& file : files_)
            std::filesystem::remove(file);
    }
    Boxes(const Boxes&) = delete;
    Boxes& operator=(const Boxes&) = delete;

    std::string file(int which) const { return files_[which].string(); }
    const std::string& port(std::size_t index) const { return ports_.at(index).device; }

    // Runs one command and returns its wall time; throws unless it exits 0.
    double timed(const std::vector<std::string>& args)
    {
        for (const auto& box : boxes_)
            box->clear_requests();
        device::ListedPortsFacility facility(ports_,
                                             std::make_unique<device::SystemSerialFacility>());
        std::ostringstream out;
        std::ostringstream err;
        const auto start = SteadyClock::now();
        const int status = cli::run_torvikctl(args, facility, out, err);
        const double elapsed = seconds_since(start);
        if (status != 0)
            throw std::runtime_error("torvikctl " + args.front() + " exited "
                                     + std::to_string(status) + ": " + err.str());
        return elapsed;
    }

    // Every byte of the first box's last command, both ways.
    std::size_t wire_bytes() const
    {
        std::size_t bytes = 0;
        for (const sim::Request& request : boxes_.front()->requests())
            bytes += request.frame.size()
                     + (request.code() == protocol::CMD_GET_FULL_CONFIG ? FULL_CONFIG_REPLY_BYTES
                                                                        : EMPTY_REPLY_BYTES);
        return bytes;
    }

private:
    std::vector<std::unique_ptr<sim::Simulator>> boxes_;
    std::vector<device::PortInfo> ports_;
    std::filesystem::path files_[2];
};

struct Figure {
    std::string what;
    double measured_ms;
    double floor_ms;
    double target;
    std::string detail;

    double ratio() const { return measured_ms / floor_ms; }
};

Figure one_box(const std::string& command, int runs)
{
    Boxes boxes(1);
    std::vector<double> samples;
    std::size_t bytes = 0;
    for (int run = 0; run < runs + 2; ++run) {
        std::vector<std::string> args{command, boxes.file(run % 2), "--port", boxes.port(0)};
        if (command == "verify")
            // The box holds what it verifies against.
            boxes.timed({"write", boxes.file(run % 2), "--port", boxes.port(0)});
        const double elapsed = boxes.timed(args);
        if (run >= 2) // the first runs warm caches and the allocator
            samples.push_back(elapsed);
        bytes = boxes.wire_bytes();
    }
    const double floor = HANDSHAKE_PAUSE + double(bytes) * 10.0 / BAUD;
    const auto [fastest, slowest] = std::minmax_element(samples.begin(), samples.end());
    char detail[200];
    std::snprintf(detail, sizeof detail,
                  "%zu bytes both ways at %u baud (%.2f ms) + 100 ms pause; median of %zu runs, "
                  "fastest %.2f ms (%.3fx), slowest %.2f ms",
                  bytes, BAUD, double(bytes) * 10.0 / BAUD * 1e3, samples.size(), *fastest * 1e3,
                  *fastest / floor, *slowest * 1e3);
    return {command + ", one box, vs its floor", median(samples) * 1e3, floor * 1e3, ONE_BOX_TARGET,
            detail};
}

double boxes_at_once(int count, int runs)
{
    Boxes boxes(count);
    std::vector<double> samples;
    for (int run = 0; run < runs + 1; ++run) {
        const double elapsed = boxes.timed({"write", boxes.file(run % 2), "--all"});
        if (run >= 1)
            samples.push_back(elapsed);
    }
    return median(samples);
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 20;
    if (argc == 3 && std::strcmp(argv[1], "--runs") == 0)
        runs = std::max(1, std::atoi(argv[2]));
    else if (argc != 1) {
        std::fprintf(stderr, "Usage: torvikctl-bench [--runs N]\n");
        return 2;
    }
    // Gives each box's worker thread the event dispatcher its serial port wants.
    const QCoreApplication application(argc, argv);
    std::printf("%u cores, load average %s at start", std::thread::hardware_concurrency(),
                load_average().c_str());
#ifndef NDEBUG
    std::printf("; unoptimised build, configure with -DCMAKE_BUILD_TYPE=Release for figures");
#endif
    std::printf("\n\n");
    try {
        std::vector<Figure> figures = {one_box("write", runs), one_box("verify", runs)};
        const double one = boxes_at_once(1, runs);
        for (const int count : {4, 8, 16}) {
            const double many = boxes_at_once(count, runs);
            figures.push_back({"write --all, " + std::to_string(count) + " boxes vs 1 box",
                               many * 1e3, one * 1e3, count == 16 ? SIXTEEN_BOXES_TARGET : 0.0,
                               "median of " + std::to_string(runs) + " runs each"});
        }

        std::printf("%-36s %12s %12s %8s %7s\n", "measurement", "measured", "floor/base", "ratio",
                    "target");
        bool all_met = true;
        for (const Figure& figure : figures) {
            const bool judged = figure.target > 0;
            const bool met = !judged || figure.ratio() <= figure.target;
            all_met = all_met && met;
            std::printf("%-36s %9.2f ms %9.2f ms %7.3fx", figure.what.c_str(), figure.measured_ms,
                        figure.floor_ms, figure.ratio());
            if (judged)
                std::printf(" %6.2fx %s", figure.target, met ? "" : "MISSED");
            std::printf("\n    %s\n", figure.detail.c_str());
        }
        std::printf("load average %s at the end\n", load_average().c_str());
        return all_met ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "torvikctl-bench: %s\n", error.what());
        return 2;
    }
}
