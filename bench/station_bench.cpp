// torvik-station-bench: torvikctl station against simulated boxes pacing their bytes at 115200
// baud, plugged in as links in a directory that stands for /dev (as the tests do it).
//
// 1. From a box's node appearing to the first request that the box receives, against 0.25 s
//    plus the handshake's 0.1 s wake pause.
// 2. The station's CPU while it waits on the system's /dev, against 0.1 % of a core.
// 3. 16 boxes plugged in at once against one box: from the nodes appearing to the last box
//    done, against 1.3x.
//
//   torvik-station-bench [--runs N]      exit code 1 when a target is missed

#include <QCoreApplication>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/torvikctl.h"
#include "device/system_serial.h"
#include "plugged_ports.h"
#include "process_cpu.h"
#include "protocol/midi_messages.h"
#include "settings/settings_file.h"
#include "torvik-sim/simulator.h"

namespace {

using torvik::test::cpu_seconds;

using namespace torvik;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr unsigned BAUD = 115200;
// The two parts add up to 0.35 s, in seconds like the figure that appearance_to_first_request()
// returns.
constexpr double FIRST_REQUEST_TARGET = 0.25 + 0.1;
constexpr double WAITING_CPU_TARGET = 0.001; // of a core
constexpr double SIXTEEN_BOXES_TARGET = 1.3;

// Takes its samples by value, so sorting leaves the caller's vector in run order. There must be at
// least one sample. With an even count it picks the upper of the two middle ones: for 4 samples,
// index 2, the third smallest.
double median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

double seconds(SteadyClock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

// Takes the first field of the file. If the file can't be opened, the extraction fails, the string
// stays empty and the header line says "unknown".
std::string load_average()
{
    std::ifstream file("/proc/loadavg");
    std::string one_minute;
    file >> one_minute;
    return one_minute.empty() ? "unknown" : one_minute;
}

// A watched directory, a show file, and the station running on its own thread.
class Station {
public:
    explicit Station(int count)
        : watched_(std::filesystem::temp_directory_path()
                   / ("torvik-station-bench-" + std::to_string(::getpid())))
    {
        // The path depends on the process id alone, so successive stations of one run reuse it and
        // must not be alive together. Clearing it first keeps an earlier station's links from
        // showing up as boxes already plugged in.
        std::filesystem::remove_all(watched_);
        std::filesystem::create_directories(watched_ / "dev");
        file_ = (watched_ / "show.json").string();
        protocol::BoxSettings show;
        show.mode_code = 1;
        show.press_debounce_ms = 42;
        for (std::size_t i = 0; i < show.buttons.size(); ++i)
            show.buttons[i] =
                protocol::message_of_row({"Note On", 2, static_cast<int>(60 + i), 100, "Stop"});
        // The stream is a temporary that closes at the end of this statement, so the show is
        // completely on disk before the station's thread starts to read it.
        std::ofstream(file_) << settings::format_settings(show);
        ports_ = std::make_unique<test::PluggedPorts>(dev());
        run_ = std::async(std::launch::async, [this, count] {
            const std::vector<std::string> args{"station", file_, "--count", std::to_string(count)};
            return cli::run_torvikctl(
                args, *ports_,
                [this](device::PortLister& lister, device::PortFilter wanted) {
                    return device::make_port_watcher(lister, std::move(wanted), dev());
                },
                out_, err_, guard_);
        });
        // Callers start their clock after the constructor returns, so neither this pause nor the
        // station's start-up counts in their figures.
        std::this_thread::sleep_for(300ms); // watching
    }
    ~Station()
    {
        // A future is no longer valid after get(), so a caller that has already finished the
        // station doesn't make the destructor wait for it again. The directory goes after the
        // thread has ended.
        if (run_.valid())
            finish();
        std::filesystem::remove_all(watched_);
    }

    std::string dev() const { return (watched_ / "dev").string(); }
    void plug(const std::string& name, const sim::Simulator& box)
    {
        std::filesystem::create_symlink(box.slave_path(), dev() + "/" + name);
    }
    // Blocks until the station's thread returns, with a stop request if that takes longer than 60
    // s. Call it once per station, since get() uses up the future; an exception from the station's
    // run is rethrown here.
    int finish()
    {
        if (run_.wait_for(60s) != std::future_status::ready)
            guard_.stop(SIGTERM); // as torvikctl's signal thread does
        return run_.get();
    }

private:
    std::filesystem::path watched_;
    std::string file_;
    std::unique_ptr<test::PluggedPorts> ports_;
    std::ostringstream out_;
    std::ostringstream err_;
    station::WriteGuard guard_;
    // Declared last so that it is destroyed first: the future of std::async waits for its task,
    // which uses the members above through `this`.
    std::future<int> run_;
};

sim::Setup paced_box(std::atomic<SteadyClock::rep>* first_request = nullptr)
{
    sim::Setup setup;
    setup.options.baud = BAUD;
    if (first_request)
        setup.fault_hook = [first_request](const sim::Request&) {
            SteadyClock::rep none = 0;
            // The exchange succeeds only while the value is still 0, so later requests leave the
            // first time in place: requests at ticks 1000 and 2000 leave 1000.
            first_request->compare_exchange_strong(none,
                                                   SteadyClock::now().time_since_epoch().count());
            return sim::Fault{};
        };
    return setup;
}

double appearance_to_first_request()
{
    // Declared before the box, whose hook holds a pointer to it, so that it outlives the
    // simulator.
    std::atomic<SteadyClock::rep> first_request{0};
    sim::Simulator box(paced_box(&first_request));
    Station station(1);
    const auto plugged = SteadyClock::now();
    station.plug("box-1", box);
    station.finish();
    // The hook stored a bare tick count of the same steady clock, so it becomes a duration again
    // before the plug-in time is subtracted.
    return seconds(SteadyClock::duration(first_request.load()) - plugged.time_since_epoch());
}

double boxes_at_once(int count)
{
    // The simulators are built before the clock starts and outlive the station that talks to them.
    // Creating the links does count, as does the station's return after its last box.
    std::vector<std::unique_ptr<sim::Simulator>> boxes;
    boxes.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        boxes.push_back(std::make_unique<sim::Simulator>(paced_box()));
    Station station(count);
    const auto plugged = SteadyClock::now();
    for (int i = 0; i < count; ++i)
        station.plug("box-" + std::to_string(i), *boxes[static_cast<std::size_t>(i)]);
    station.finish();
    return seconds(SteadyClock::now() - plugged);
}

// The real thing: the system's ports and /dev, nothing plugged in.
double waiting_cpu(double measured_seconds)
{
    device::SystemSerialFacility facility;
    std::ostringstream out;
    std::ostringstream err;
    station::WriteGuard guard;
    const std::string file = (std::filesystem::temp_directory_path()
                              / ("torvik-station-bench-" + std::to_string(::getpid()) + ".json"))
                                 .string();
    std::ofstream(file) << settings::format_settings(protocol::BoxSettings{});
    // The task holds references to this function's locals, so run.get() below has to return before
    // they go out of scope.
    auto run = std::async(std::launch::async, [&] {
        const std::vector<std::string> args{"station", file};
        return cli::run_torvikctl(args, facility, cli::system_port_watcher, out, err, guard);
    });
    std::this_thread::sleep_for(3s); // past the start and every node's settling
    const double before = cpu_seconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(measured_seconds));
    const double used = cpu_seconds() - before;
    guard.stop(SIGINT); // as torvikctl's signal thread does
    run.get();
    std::filesystem::remove(file);
    // CPU time over the requested time gives a share of one core: 0.01 s used in 10 s is 0.001,
    // just within WAITING_CPU_TARGET.
    return used / measured_seconds;
}

// Smaller is better for each figure, and one equal to its target still counts as met.
bool report(const char* what, double measured, double target, const char* unit,
            const std::string& detail)
{
    const bool met = measured <= target;
    std::printf("%-44s %10.4f %s  (target <= %.4f)  %s\n    %s\n", what, measured, unit, target,
                met ? "met" : "MISSED", detail.c_str());
    return met;
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 5;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            // atoi gives 0 for text that isn't a number, and the lower bound of 1 keeps median()
            // from getting an empty vector.
            runs = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: torvik-station-bench [--runs N]\n");
            return 2;
        }
    }
    const QCoreApplication application(argc, argv);
    std::printf("torvik-station-bench: %d runs each, load average %s\n", runs,
                load_average().c_str());

    bool met = true;
    std::vector<double> latencies;
    latencies.reserve(static_cast<std::size_t>(runs));
    for (int run = 0; run < runs; ++run)
        latencies.push_back(appearance_to_first_request());
    // `&=` evaluates its right side even after a miss, so the remaining measurements still run and
    // print.
    met &= report("node appears -> first request", median(latencies), FIRST_REQUEST_TARGET, "s",
                  "median of " + std::to_string(runs)
                      + " runs; the handshake's 0.1 s wake pause"
                        " included");

    const double cpu = waiting_cpu(10.0);
    met &= report("CPU while waiting on /dev", cpu * 100, WAITING_CPU_TARGET * 100, "% of a core",
                  "10 s, nothing plugged in");

    std::vector<double> one;
    std::vector<double> sixteen;
    // Alternating the two sizes spreads a change in the machine's load over both sets of samples.
    for (int run = 0; run < runs; ++run) {
        one.push_back(boxes_at_once(1));
        sixteen.push_back(boxes_at_once(16));
    }
    char detail[160];
    std::snprintf(detail, sizeof detail,
                  "plugged in to the last box done: one box %.3f s, 16 boxes %.3f s; medians of %d "
                  "interleaved runs",
                  median(one), median(sixteen), runs);
    // This is the ratio of the two medians, not the median of per-run ratios: 0.20 s for one box
    // and 0.25 s for sixteen give 1.25x, which meets 1.3x.
    met &= report("16 boxes at once vs one box", median(sixteen) / median(one),
                  SIXTEEN_BOXES_TARGET, "x", detail);
    return met ? 0 : 1;
}
