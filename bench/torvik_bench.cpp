// torvik-bench: three timings of the tool's exchange against the simulated TORVIK 2, each
// measured in the same run as the floor it is compared with.
//
// 1. One CMD_GET_FULL_CONFIG round trip (5 bytes out, 217 back) through the tool's serial
//    facility and send_packet, against a raw write/poll/read client sending the same request
//    bytes to the same simulator. The two take turns in batches over many rounds, and the
//    verdict is the median of the rounds' ratios: each round compares batches run moments
//    apart, so a machine that is slower in one stretch of the run slows both sides of that
//    round. A raw client against an echo thread that answers 5 bytes with 217 on another
//    pseudo-terminal runs in the same rounds, as the floor of any client: it shows the
//    simulator's share, which moves from run to run with how fast the machine wakes threads.
// 2. CPU time of the calling thread while send_packet waits out a silent device's 0.5 s read
//    time-out, against the 0.5 ms budget; a bare 0.5 s nanosleep on the same thread is shown
//    beside it, since a virtual machine charges a sleeping thread for its wake-up as well.
// 3. The Apply sequence (mode, Rapid Mode, debounce, six button messages, reload) against the
//    simulator pacing at 115200 baud, against the wire time of every byte exchanged.

#include <QCoreApplication>

#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "device/system_serial.h"
#include "protocol/commands.h"
#include "protocol/midi_messages.h"
#include "protocol/packet.h"
#include "torvik-sim/simulator.h"

namespace {

using namespace torvik;
using protocol::Bytes;
using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t REQUEST_BYTES = 5;
constexpr std::size_t FULL_CONFIG_REPLY_BYTES = 4 + protocol::FullConfig::SIZE + 1;
constexpr unsigned APPLY_BAUD = 115200;

[[noreturn]] void fail(const char* what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

double seconds_since(SteadyClock::time_point start)
{
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

double thread_cpu_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

double percentile(std::vector<double> samples, double fraction)
{
    std::sort(samples.begin(), samples.end());
    return samples[static_cast<std::size_t>(fraction * double(samples.size() - 1))];
}

double median(const std::vector<double>& samples)
{
    return percentile(samples, 0.5);
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd)
    {
        if (fd_ < 0)
            fail("open");
    }
    ~Fd() { ::close(fd_); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

void make_raw(int fd)
{
    termios line{};
    if (tcgetattr(fd, &line) != 0)
        fail("tcgetattr");
    cfmakeraw(&line);
    if (tcsetattr(fd, TCSANOW, &line) != 0)
        fail("tcsetattr");
}

// Reads exactly `count` bytes, sleeping in poll() between arrivals.
void read_exactly(int fd, std::uint8_t* buffer, std::size_t count)
{
    std::size_t got = 0;
    while (got < count) {
        pollfd readable{fd, POLLIN, 0};
        if (poll(&readable, 1, 1000) <= 0)
            throw std::runtime_error("echo line stalled");
        const ssize_t n = ::read(fd, buffer + got, count - got);
        if (n <= 0)
            fail("read");
        got += std::size_t(n);
    }
}

// The very bytes the tool sends for CMD_GET_FULL_CONFIG.
const Bytes GET_FULL_CONFIG_REQUEST = protocol::build_packet(protocol::CMD_GET_FULL_CONFIG);

// Writes the request and reads the 217-byte reply with nothing else in between. A reply from
// the simulator must be its RSP_FULL_CONFIG, so that the raw client is known to have done the
// same exchange as the tool; the echo's filler is not checked.
void raw_round_trip(int fd, bool check_reply)
{
    if (::write(fd, GET_FULL_CONFIG_REQUEST.data(), GET_FULL_CONFIG_REQUEST.size())
        != ssize_t(GET_FULL_CONFIG_REQUEST.size()))
        fail("write");
    std::uint8_t reply[FULL_CONFIG_REPLY_BYTES];
    read_exactly(fd, reply, sizeof reply);
    if (check_reply
        && (reply[0] != protocol::HDR1 || reply[1] != protocol::HDR2
            || reply[2] != protocol::RSP_FULL_CONFIG || reply[3] != protocol::FullConfig::SIZE))
        throw std::runtime_error("the simulator's reply is not a full configuration");
}

// The floor: a thread on the master side that answers every 5 bytes with 217, and a raw
// client on the slave side.
class EchoLine {
public:
    EchoLine()
        : master_(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)), client_(open_slave(master_.get())),
          stop_(eventfd(0, EFD_CLOEXEC)), reply_(FULL_CONFIG_REPLY_BYTES, 0x5A),
          echo_([this](std::stop_token stop) { serve(stop); })
    {}

    ~EchoLine()
    {
        echo_.request_stop();
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(stop_.get(), &one, sizeof one);
    }

    void round_trip() { raw_round_trip(client_.get(), false); }

private:
    static int open_slave(int master)
    {
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            fail("posix_openpt");
        char name[128];
        if (ptsname_r(master, name, sizeof name) != 0)
            fail("ptsname_r");
        const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave >= 0)
            make_raw(slave);
        return slave;
    }

    void serve(std::stop_token stop)
    {
        std::uint8_t request[REQUEST_BYTES];
        std::size_t got = 0;
        while (!stop.stop_requested()) {
            pollfd fds[2] = {{master_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
            if (poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN))
                continue;
            const ssize_t n = ::read(master_.get(), request + got, sizeof request - got);
            if (n <= 0)
                continue;
            got += std::size_t(n);
            if (got < sizeof request)
                continue;
            got = 0;
            [[maybe_unused]] auto written = ::write(master_.get(), reply_.data(), reply_.size());
        }
    }

    Fd master_;
    Fd client_;
    Fd stop_;
    Bytes reply_;
    std::jthread echo_;
};

std::unique_ptr<device::SerialPort> open_tool_port(const sim::Simulator& simulator)
{
    device::SystemSerialFacility facility;
    return facility.open(simulator.slave_path(), 115200, std::chrono::milliseconds(500));
}

struct Figure {
    std::string what;
    double measured;
    double floor;
    std::string unit;
    double ratio;
    double target;
    std::string detail;
};

// Rounds of one batch per kind of client; small batches keep a round's batches close in time.
constexpr int ROUNDS = 100;
constexpr int BATCH = 50;
constexpr int WARM_UP = 200;

Figure round_trip()
{
    sim::Simulator simulator;
    // The raw client opens the line first: once the tool's port is open, it holds the line
    // exclusively (TIOCEXCL) and a later open is refused. Both then send to the one simulator,
    // never at the same time.
    const Fd raw_client(::open(simulator.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    make_raw(raw_client.get());
    const auto port = open_tool_port(simulator);
    EchoLine echo;

    const auto tool_round_trip = [&] {
        if (protocol::send_packet(*port, protocol::CMD_GET_FULL_CONFIG).payload.size()
            != protocol::FullConfig::SIZE)
            throw std::runtime_error("short FullConfig");
    };
    const auto raw_simulator_round_trip = [&] { raw_round_trip(raw_client.get(), true); };
    const auto echo_round_trip = [&] { echo.round_trip(); };
    for (int warm_up = 0; warm_up < WARM_UP; ++warm_up) {
        tool_round_trip();
        raw_simulator_round_trip();
        echo_round_trip();
    }

    struct Kind {
        explicit Kind(std::function<void()> exchange) : round_trip(std::move(exchange)) {}
        std::function<void()> round_trip;
        std::vector<double> all;   // every sample of the run
        std::vector<double> batch; // this round's
        std::vector<double> round_medians;
    };
    Kind tool(tool_round_trip);
    Kind raw(raw_simulator_round_trip);
    Kind echo_floor(echo_round_trip);
    std::vector<double> tool_vs_raw;
    std::vector<double> tool_minus_raw;
    std::vector<double> tool_vs_echo;
    std::vector<double> raw_vs_echo;
    for (int round = 0; round < ROUNDS; ++round) {
        // Every other round in the opposite order, so that no kind always follows another.
        Kind* const order[2][3] = {{&tool, &raw, &echo_floor}, {&echo_floor, &raw, &tool}};
        for (Kind* kind : order[round % 2]) {
            kind->batch.clear();
            for (int i = 0; i < BATCH; ++i) {
                const auto start = SteadyClock::now();
                kind->round_trip();
                kind->batch.push_back(seconds_since(start));
            }
            kind->all.insert(kind->all.end(), kind->batch.begin(), kind->batch.end());
            kind->round_medians.push_back(median(kind->batch));
        }
        tool_vs_raw.push_back(tool.round_medians.back() / raw.round_medians.back());
        tool_minus_raw.push_back(tool.round_medians.back() - raw.round_medians.back());
        tool_vs_echo.push_back(tool.round_medians.back() / echo_floor.round_medians.back());
        raw_vs_echo.push_back(raw.round_medians.back() / echo_floor.round_medians.back());
    }

    const double ratio = median(tool_vs_raw);
    char detail[600];
    std::snprintf(
        detail, sizeof detail,
        "median of %d rounds' ratios (%d round trips per client and round, taking turns); "
        "rounds from %.3fx to %.3fx (10th to 90th percentile); the tool adds %.1f us "
        "(median of the rounds' differences)\n"
        "    medians of all %zu samples: tool %.1f us, raw client %.1f us (%.3fx); p90 %.1f us "
        "vs %.1f us\n"
        "    echo floor %.1f us, as context: tool %.3fx of it, raw client against the "
        "simulator %.3fx (the simulator's share)",
        ROUNDS, BATCH, percentile(tool_vs_raw, 0.1), percentile(tool_vs_raw, 0.9),
        median(tool_minus_raw) * 1e6, tool.all.size(), median(tool.all) * 1e6,
        median(raw.all) * 1e6, median(tool.all) / median(raw.all), percentile(tool.all, 0.9) * 1e6,
        percentile(raw.all, 0.9) * 1e6, median(echo_floor.all) * 1e6, median(tool_vs_echo),
        median(raw_vs_echo));
    return {"GET_FULL_CONFIG round trip vs raw client",
            median(tool.round_medians) * 1e6,
            median(raw.round_medians) * 1e6,
            "us",
            ratio,
            1.2,
            detail};
}

double nanosleep_cpu_seconds()
{
    const double start = thread_cpu_seconds();
    const timespec half_second{0, 500'000'000};
    nanosleep(&half_second, nullptr);
    return thread_cpu_seconds() - start;
}

Figure silent_wait_cpu()
{
    sim::Options options;
    options.silent = true;
    sim::Simulator simulator(options);
    const auto port = open_tool_port(simulator);
    std::vector<double> cpu;
    std::vector<double> wall;
    std::vector<double> sleep_cpu;
    for (int i = 0; i < 7; ++i) {
        const auto start = SteadyClock::now();
        const double cpu_start = thread_cpu_seconds();
        try {
            protocol::send_packet(*port, protocol::CMD_GET_FULL_CONFIG);
            throw std::runtime_error("the silent device answered");
        } catch (const protocol::DeviceTimeout&) {
        }
        cpu.push_back(thread_cpu_seconds() - cpu_start);
        wall.push_back(seconds_since(start));
        sleep_cpu.push_back(nanosleep_cpu_seconds());
    }
    constexpr double budget = 0.5e-3;
    char detail[200];
    std::snprintf(detail, sizeof detail,
                  "%zu time-outs, wall %.1f ms median, CPU max %.3f ms; a bare 0.5 s nanosleep "
                  "costs %.3f ms CPU here",
                  cpu.size(), median(wall) * 1e3, percentile(cpu, 1.0) * 1e3,
                  median(sleep_cpu) * 1e3);
    return {"CPU while a silent device times out",
            median(cpu) * 1e3,
            budget * 1e3,
            "ms",
            median(cpu) / budget,
            1.0,
            detail};
}

struct ApplyStep {
    std::uint8_t command;
    Bytes payload;
};

std::vector<ApplyStep> apply_sequence()
{
    using protocol::RowValues;
    std::vector<ApplyStep> steps = {
        {protocol::CMD_SET_MODE, protocol::set_mode_payload(0)},
        {protocol::CMD_SET_RAPID, protocol::set_rapid_payload(false)},
        {protocol::CMD_SET_DEBOUNCE, protocol::set_debounce_payload(250, 125)},
    };
    const RowValues rows[protocol::BUTTON_COUNT] = {
        {"Note On", 1, 60, 127, "Stop"},       {"MMC", 1, 0, 0, "Stop"},
        {"Program Change", 2, 5, 0, "Stop"},   {"Note On", 1, 62, 127, "Stop"},
        {"Control Change", 3, 7, 100, "Stop"}, {"MMC", 1, 0, 0, "Pause"},
    };
    for (std::uint8_t index = 0; index < protocol::BUTTON_COUNT; ++index) {
        const protocol::EncodedMessage message = protocol::encode_row(rows[index]);
        steps.push_back({protocol::CMD_SET_COMMAND,
                         protocol::set_command_payload(index, message.flags, message.bytes)});
    }
    steps.push_back({protocol::CMD_GET_FULL_CONFIG, {}});
    return steps;
}

Figure paced_apply()
{
    sim::Options options;
    options.baud = APPLY_BAUD;
    sim::Simulator simulator(options);
    const auto port = open_tool_port(simulator);
    const std::vector<ApplyStep> steps = apply_sequence();
    std::size_t wire_bytes = 0;
    std::vector<double> samples;
    for (int run = 0; run < 42; ++run) {
        std::size_t bytes = 0;
        const auto start = SteadyClock::now();
        for (const ApplyStep& step : steps) {
            const protocol::Reply reply = protocol::send_packet(*port, step.command, step.payload);
            bytes += protocol::HEADER_SIZE + step.payload.size() + 1;
            bytes += protocol::HEADER_SIZE + reply.payload.size() + 1;
        }
        if (run >= 2) // the first runs warm caches and the allocator
            samples.push_back(seconds_since(start));
        wire_bytes = bytes;
    }
    const double floor = double(wire_bytes) * 10.0 / APPLY_BAUD;
    const double measured = median(samples);
    char detail[160];
    std::snprintf(detail, sizeof detail, "%zu bytes both ways at %u baud; %zu runs; p90 %.2f ms",
                  wire_bytes, APPLY_BAUD, samples.size(), percentile(samples, 0.9) * 1e3);
    return {"Apply sequence, paced (median)",
            measured * 1e3,
            floor * 1e3,
            "ms",
            measured / floor,
            1.10,
            detail};
}

std::string load_average()
{
    std::ifstream file("/proc/loadavg");
    std::string one_minute;
    file >> one_minute;
    return one_minute.empty() ? "unknown" : one_minute;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    std::printf("%u cores, load average %s at start", std::thread::hardware_concurrency(),
                load_average().c_str());
#ifndef NDEBUG
    std::printf("; unoptimised build, configure with -DCMAKE_BUILD_TYPE=Release for figures");
#endif
    std::printf("\n\n");
    try {
        const Figure figures[] = {round_trip(), silent_wait_cpu(), paced_apply()};
        std::printf("%-38s %12s %16s %8s %7s\n", "measurement", "measured", "floor/budget", "ratio",
                    "target");
        bool all_met = true;
        for (const Figure& figure : figures) {
            const bool met = figure.ratio <= figure.target;
            all_met = all_met && met;
            std::printf("%-38s %9.3f %-2s %13.3f %-2s %7.3fx %6.2fx %s\n", figure.what.c_str(),
                        figure.measured, figure.unit.c_str(), figure.floor, figure.unit.c_str(),
                        figure.ratio, figure.target, met ? "" : "MISSED");
            std::printf("    %s\n", figure.detail.c_str());
        }
        std::printf("load average %s at the end\n", load_average().c_str());
        return all_met ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "torvik-bench: %s\n", error.what());
        return 2;
    }
}
