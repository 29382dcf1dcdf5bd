#include "torvik-sim/simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>

#include "protocol/commands.h"
#include "protocol/packet.h"
#include "torvik-sim/config_processor.h"

namespace torvik::sim {

namespace {

using protocol::Bytes;
using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
using std::chrono::nanoseconds;

// A request that stalls this long halfway is given up, as the firmware's receive time-out.
constexpr auto FRAME_GAP = std::chrono::milliseconds(100);
// How long a line that the device stopped reading must stay full before its reply goes out.
constexpr auto LINE_SETTLE = std::chrono::milliseconds(100);

[[noreturn]] void throw_errno(const std::string& what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

// Owns one descriptor and closes it on destruction; -1 means empty. Moving leaves -1 in the
// source, so a descriptor is closed once.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        reset(std::exchange(other.fd_, -1));
        return *this;
    }
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// Time on a wire of `baud` for `bytes` bytes of 10 bits each (start, 8 data, stop).
nanoseconds wire_time(std::size_t bytes, unsigned baud)
{
    // One byte at 115200 baud takes 86,805 ns. Multiplying before dividing rounds once for the
    // whole run instead of once per byte. The rate must not be 0; callers handle that case
    // themselves.
    return nanoseconds(static_cast<long long>(bytes) * 10'000'000'000LL / baud);
}

// Splits the request byte stream into frames, resynchronising on AA 55.
class FrameParser {
public:
    // The whole frame when `byte` completes one.
    std::optional<Bytes> feed(std::uint8_t byte, TimePoint arrival)
    {
        // After too long a gap the partial frame is dropped, and this byte is examined afresh as a
        // possible first header byte.
        if (state_ != State::SeekFirst && arrival - last_arrival_ > FRAME_GAP)
            state_ = State::SeekFirst;
        last_arrival_ = arrival;
        switch (state_) {
        case State::SeekFirst:
            if (byte == protocol::HDR1)
                state_ = State::SeekSecond;
            break;
        case State::SeekSecond:
            // A repeated first header byte keeps this state, since in AA AA 55 the second AA is
            // the real start.
            if (byte == protocol::HDR2) {
                // Assigning, not appending, also discards what an abandoned frame left behind.
                frame_ = {protocol::HDR1, protocol::HDR2};
                state_ = State::Code;
            } else if (byte != protocol::HDR1) {
                state_ = State::SeekFirst;
            }
            break;
        case State::Code:
            frame_.push_back(byte);
            state_ = State::Length;
            break;
        case State::Length:
            frame_.push_back(byte);
            payload_left_ = byte;
            // A zero length has to skip the payload state, where the decrement would wrap around.
            state_ = payload_left_ > 0 ? State::Payload : State::Checksum;
            break;
        case State::Payload:
            frame_.push_back(byte);
            if (--payload_left_ == 0)
                state_ = State::Checksum;
            break;
        case State::Checksum:
            frame_.push_back(byte);
            state_ = State::SeekFirst;
            // The checksum is not judged here: a frame with a wrong one still has to be logged and
            // answered. A returned frame has at least five bytes, which Request::payload() relies
            // on.
            return std::exchange(frame_, {});
        }
        return std::nullopt;
    }

private:
    enum class State { SeekFirst, SeekSecond, Code, Length, Payload, Checksum };
    State state_ = State::SeekFirst;
    Bytes frame_;
    std::size_t payload_left_ = 0;
    TimePoint last_arrival_{};
};

struct ArrivingFrame {
    Bytes frame;
    TimePoint complete_at; // when its last byte is on the device's side of the wire
};

struct OutputChunk {
    TimePoint deadline; // not written before
    Bytes bytes;
};

} // namespace

struct Simulator::Impl {
    explicit Impl(Setup setup);

    void run(std::stop_token stop);
    void wait_for_events(std::optional<TimePoint> deadline);
    std::optional<TimePoint> next_deadline() const;
    void read_request_bytes();
    void handle_due_requests(TimePoint now);
    void handle_request(Bytes frame, TimePoint at);
    TimePoint schedule_reply(Bytes reply, TimePoint ready, nanoseconds late_fourth_byte,
                             unsigned baud);
    void write_due_output(TimePoint now);
    void stop_reading();
    void fill_line();
    bool take_hang_up_request();
    void close_line();
    void record(const Request& request);
    void persist_locked();
    void wake();

    std::filesystem::path state_file;
    UniqueFd master;
    UniqueFd slave; // keeps the line up while the tool has the slave closed
    // Lets other threads interrupt the device thread's ppoll, for stopping and for hang_up().
    UniqueFd wake_event;
    std::string slave_path;
    std::ofstream log_file; // device thread only

    // Guards the fields from options to line_is_closed.
    mutable std::mutex mutex;
    std::condition_variable line_closed;
    Options options;
    FaultHook fault_hook;
    DeviceSettings settings;
    std::vector<Request> request_log;
    bool hang_up_requested = false;
    bool line_is_closed = false;

    // Device thread only.
    FrameParser parser;
    std::deque<ArrivingFrame> arriving;
    std::deque<OutputChunk> output;
    bool output_blocked = false;
    bool reading_stopped = false; // FaultKind::StopsReading: the line is left to fill up
    TimePoint receive_wire_free{};
    TimePoint transmit_wire_free{};
    // Requests complete before this time are logged but lost. The minimum means not restarting,
    // the maximum deaf for good.
    TimePoint deaf_until = TimePoint::min();
    std::uint64_t next_sequence = 0;

    std::jthread device_thread; // last: stopped and joined before anything above goes
};

Simulator::Impl::Impl(Setup setup)
    : state_file(std::move(setup.state_file)), options(setup.options),
      fault_hook(std::move(setup.fault_hook))
{
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of this process. The
    // slave can be opened only after grantpt and unlockpt.
    master.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master.valid())
        throw_errno("posix_openpt");
    if (::grantpt(master.get()) != 0)
        throw_errno("grantpt");
    if (::unlockpt(master.get()) != 0)
        throw_errno("unlockpt");
    char name[128];
    // ptsname_r returns its error number, so that is thrown instead of errno.
    if (const int error = ::ptsname_r(master.get(), name, sizeof name); error != 0)
        throw std::system_error(error, std::generic_category(), "ptsname_r");
    slave_path = name;
    slave.reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!slave.valid())
        throw_errno("open " + slave_path);
    // Raw from the start, so nothing is echoed or translated before the tool sets the line up.
    termios line{};
    if (::tcgetattr(slave.get(), &line) != 0)
        throw_errno("tcgetattr");
    ::cfmakeraw(&line);
    ::cfsetspeed(&line, B115200);
    if (::tcsetattr(slave.get(), TCSANOW, &line) != 0)
        throw_errno("tcsetattr");
    // A tool that stops reading must not block the device thread in write; it gets EAGAIN instead.
    if (::fcntl(master.get(), F_SETFL, O_NONBLOCK) != 0)
        throw_errno("fcntl");
    wake_event.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake_event.valid())
        throw_errno("eventfd");

    settings = DeviceSettings::factory();
    if (!state_file.empty()) {
        // Written at once when missing, so that a path that cannot be written fails here.
        if (std::filesystem::exists(state_file))
            settings = load_state_file(state_file);
        else
            save_state_file(state_file, settings);
    }
    if (!setup.log_file.empty()) {
        log_file.open(setup.log_file, std::ios::out | std::ios::trunc);
        if (!log_file)
            throw_errno("open " + setup.log_file.string());
    }
    // Started last, because run() uses the fields set above without waiting for them.
    device_thread = std::jthread([this](std::stop_token stop) { run(stop); });
}

void Simulator::Impl::run(std::stop_token stop)
{
    // Byte deadlines 87 us apart at 115200 baud need the timer to fire on time, not within
    // the default 50 us of slack.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    // The thread may be sleeping without a deadline when the stop is requested, so the request has
    // to wake it.
    const std::stop_callback wake_on_stop(stop, [this] { wake(); });
    while (!stop.stop_requested()) {
        if (take_hang_up_request())
            close_line();
        handle_due_requests(Clock::now());
        // The clock is read again so that a reply queued just above with no delay counts as due
        // and leaves before the thread sleeps.
        write_due_output(Clock::now());
        wait_for_events(next_deadline());
    }
}

std::optional<TimePoint> Simulator::Impl::next_deadline() const
{
    std::optional<TimePoint> deadline;
    if (!arriving.empty())
        deadline = arriving.front().complete_at;
    if (!output.empty() && !output_blocked)
        deadline = std::min(deadline.value_or(TimePoint::max()), output.front().deadline);
    return deadline;
}

void Simulator::Impl::wait_for_events(std::optional<TimePoint> deadline)
{
    pollfd fds[3] = {
        {wake_event.get(), POLLIN, 0},
        {master.get(),
         static_cast<short>((reading_stopped ? 0 : POLLIN) | (output_blocked ? POLLOUT : 0)), 0},
        {slave.get(), POLLOUT, 0}}; // room on the line that is to stay full
    const nfds_t count = !master.valid() ? 1 : reading_stopped ? 3 : 2;
    timespec timeout{};
    if (deadline) {
        const auto remaining = std::max(nanoseconds::zero(), *deadline - Clock::now());
        timeout.tv_sec = static_cast<time_t>(remaining.count() / 1'000'000'000);
        timeout.tv_nsec = static_cast<long>(remaining.count() % 1'000'000'000);
    }
    if (::ppoll(fds, count, deadline ? &timeout : nullptr, nullptr) <= 0)
        return;
    if (fds[0].revents & POLLIN) {
        std::uint64_t count_of_wakes = 0;
        [[maybe_unused]] const auto drained =
            ::read(wake_event.get(), &count_of_wakes, sizeof count_of_wakes);
    }
    if (count < 2)
        return;
    if (count == 3 && (fds[2].revents & POLLOUT))
        fill_line();
    if (fds[1].revents & POLLOUT)
        output_blocked = false;
    if (fds[1].revents & POLLIN)
        read_request_bytes();
    else if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL))
        close_line(); // the line went down under us; polling it again would only spin
}

void Simulator::Impl::read_request_bytes()
{
    std::uint8_t buffer[512];
    // A request is a few bytes; only a full buffer means more is waiting, and a read that
    // would find nothing costs a system call on every exchange.
    for (ssize_t got = sizeof buffer; got == ssize_t(sizeof buffer);) {
        got = ::read(master.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            // Restores the loop condition, which the failed read made false.
            got = sizeof buffer;
            continue;
        }
        if (got <= 0)
            return;
        const TimePoint read_at = Clock::now();
        const unsigned baud = [&] {
            const std::lock_guard lock(mutex);
            return options.baud;
        }();
        for (ssize_t i = 0; i < got; ++i) {
            TimePoint arrival = read_at;
            // With an idle wire at 115200 baud, a 5-byte request read at time t completes about
            // 434 us after t. Bytes of an earlier burst still on the wire push it back further.
            if (baud > 0) {
                // The bytes were written at once; on a wire they come one after another.
                receive_wire_free = std::max(receive_wire_free, read_at) + wire_time(1, baud);
                arrival = receive_wire_free;
            }
            if (auto frame = parser.feed(buffer[i], arrival))
                arriving.push_back({std::move(*frame), arrival});
        }
    }
}

void Simulator::Impl::handle_due_requests(TimePoint now)
{
    while (master.valid() && !arriving.empty() && arriving.front().complete_at <= now) {
        // Taken off the queue before handling, because handling may close the line, which clears
        // the queue.
        ArrivingFrame next = std::move(arriving.front());
        arriving.pop_front();
        // Passes the completion time, not the current time, so a late wake-up does not add to the
        // reply delay.
        handle_request(std::move(next.frame), next.complete_at);
    }
}

void Simulator::Impl::handle_request(Bytes frame, TimePoint at)
{
    const Request request{next_sequence++, std::move(frame)};
    record(request);
    if (at < deaf_until)
        return; // restarting: the request is lost

    Options now_options;
    FaultHook hook;
    {
        const std::lock_guard lock(mutex);
        now_options = options;
        hook = fault_hook;
    }
    const Fault fault = hook ? hook(request) : Fault{};
    const auto picked = [&](FaultKind kind) { return fault.kind == kind; };

    if (picked(FaultKind::HangUp)
        || (now_options.hang_up_after && request.sequence >= *now_options.hang_up_after)) {
        close_line();
        return;
    }
    if (now_options.silent || picked(FaultKind::Silence)
        || (now_options.reset_lost && request.code() == protocol::CMD_FACTORY_RESET))
        return;

    Answer answer;
    if (!request.checksum_ok()) {
        answer = error_answer(ErrorReason::BadChecksum);
    } else if (now_options.error_to_every_request || request.sequence < now_options.error_to_first
               || picked(FaultKind::ErrorReply)) {
        answer = error_answer(ErrorReason::Refused);
    } else {
        const std::lock_guard lock(mutex);
        const auto payload = request.payload();
        const bool forgets_message = request.code() == protocol::CMD_SET_COMMAND && !payload.empty()
                                     && payload[0] < protocol::BUTTON_COUNT
                                     && (now_options.unstored_buttons >> payload[0] & 1U) != 0;
        DeviceSettings forgotten = settings;
        answer = answer_request(forgets_message ? forgotten : settings, request.code(), payload);
        if (answer.settings_changed && !forgets_message)
            persist_locked();
        if (answer.code == protocol::RSP_SET_COMMAND && now_options.set_command_reply)
            answer.code = *now_options.set_command_reply;
    }
    if (answer.code == protocol::RSP_FULL_CONFIG && now_options.full_config_length)
        answer.payload.resize(*now_options.full_config_length, 0);

    TimePoint restart_from = at;
    if (!(answer.restarts && now_options.no_reset_reply)) {
        Bytes reply = protocol::build_packet(answer.code, answer.payload);
        const unsigned shortfall =
            picked(FaultKind::ShortPayload) ? fault.missing_bytes : now_options.payload_shortfall;
        if (shortfall > 0)
            reply[3] = static_cast<std::uint8_t>(std::min(0xFFu, reply[3] + shortfall));
        if (now_options.bad_checksum || picked(FaultKind::BadChecksum))
            ++reply.back();
        if (now_options.bad_header || picked(FaultKind::BadHeader))
            reply.insert(reply.begin(), 0x00);
        const nanoseconds delay =
            now_options.reply_delay + (picked(FaultKind::Delay) ? fault.delay : milliseconds(0));
        const nanoseconds late =
            picked(FaultKind::LateLastHeaderByte) ? fault.delay : now_options.late_last_header_byte;
        restart_from = schedule_reply(std::move(reply), at + delay, late, now_options.baud);
    }
    if (answer.restarts)
        deaf_until = now_options.never_back_after_reset ? TimePoint::max()
                                                        : restart_from + now_options.restart_time;
    if (picked(FaultKind::StopsReading))
        stop_reading();
}

// From now on nothing reads the line. What the device would read is filled up with bytes
// written through the slave that the simulator holds open (its own open file, so that the
// tool's stays as it was), however much this kernel buffers: the tool's next write finds no
// room. The kernel frees some room once more as it moves bytes on to the line discipline, which
// may be a moment later: the reply waits until the line has stayed full for LINE_SETTLE, and
// whatever room comes after is filled as it comes (wait_for_events).
void Simulator::Impl::stop_reading()
{
    reading_stopped = true;
    const int flags = ::fcntl(slave.get(), F_GETFL);
    if (flags < 0 || ::fcntl(slave.get(), F_SETFL, flags | O_NONBLOCK) != 0)
        return;
    fill_line();
    pollfd room{slave.get(), POLLOUT, 0};
    while (::poll(&room, 1, static_cast<int>(LINE_SETTLE.count())) > 0 && (room.revents & POLLOUT))
        fill_line();
}

void Simulator::Impl::fill_line()
{
    // Smaller and smaller writes: the kernel keeps the small buffers of earlier requests for
    // small writes beyond its limit, and a request is small.
    static const Bytes filler(4096, 0x00);
    for (const std::size_t size : {filler.size(), std::size_t{256}, std::size_t{1}}) {
        for (;;) {
            const ssize_t written = ::write(slave.get(), filler.data(), size);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                break; // EAGAIN: full for writes of this size
        }
    }
}

// Queues the reply behind whatever is still going out; returns when its last byte is out.
TimePoint Simulator::Impl::schedule_reply(Bytes reply, TimePoint ready,
                                          nanoseconds late_fourth_byte, unsigned baud)
{
    // Counted in bytes sent, so a stray 00 in front moves the pause to just after AA 55.
    constexpr std::size_t late_from = 3;
    // A reply never overtakes or overlaps the one before it.
    const TimePoint start = std::max(ready, transmit_wire_free);
    if (baud == 0) {
        transmit_wire_free = start;
        if (late_fourth_byte > nanoseconds::zero() && reply.size() > late_from) {
            const auto cut = reply.begin() + late_from;
            output.push_back({start, Bytes(reply.begin(), cut)});
            transmit_wire_free = start + late_fourth_byte;
            output.push_back({transmit_wire_free, Bytes(cut, reply.end())});
        } else {
            output.push_back({start, std::move(reply)});
        }
        return transmit_wire_free;
    }
    // Each byte goes out when it would have arrived whole at the far end of the wire.
    for (std::size_t i = 0; i < reply.size(); ++i) {
        // Each deadline is computed from the start, so rounding does not add up. The pause applies
        // to the fourth byte and those after it, which keeps their spacing.
        transmit_wire_free = start + wire_time(i + 1, baud)
                             + (i >= late_from ? late_fourth_byte : nanoseconds::zero());
        output.push_back({transmit_wire_free, Bytes{reply[i]}});
    }
    return transmit_wire_free;
}

void Simulator::Impl::write_due_output(TimePoint now)
{
    while (master.valid() && !output_blocked && !output.empty() && output.front().deadline <= now) {
        Bytes& bytes = output.front().bytes;
        const ssize_t written = ::write(master.get(), bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && errno == EAGAIN) {
            output_blocked = true; // the tool is not reading; wait for room
            return;
        }
        if (written < 0) {
            close_line();
            return;
        }
        // After a partial write the rest stays at the front with its deadline passed, so it goes
        // out next.
        bytes.erase(bytes.begin(), bytes.begin() + written);
        if (bytes.empty())
            output.pop_front();
    }
}

bool Simulator::Impl::take_hang_up_request()
{
    const std::lock_guard lock(mutex);
    // Taking the request clears it, and a line that is already closed is not closed again.
    return std::exchange(hang_up_requested, false) && !line_is_closed;
}

void Simulator::Impl::close_line()
{
    arriving.clear();
    output.clear();
    output_blocked = false;
    {
        // Under the lock, so that whoever sees the tool's port fail also sees hung_up().
        const std::lock_guard lock(mutex);
        // The master's close removes the node, as an unplug does; the slave kept open keeps the
        // pseudo-terminal's number from going to another one (a test's next box) until the
        // simulator ends, so that a late open of this path fails as it does for a gone device.
        master.reset();
        line_is_closed = true;
    }
    line_closed.notify_all();
}

void Simulator::Impl::record(const Request& request)
{
    {
        const std::lock_guard lock(mutex);
        request_log.push_back(request);
    }
    // Written outside the lock, since only the device thread uses the stream, and flushed so the
    // log can be followed live.
    if (log_file.is_open())
        log_file << protocol::hex_bytes(request.frame) << '\n' << std::flush;
}

// The caller must hold the mutex, which is not recursive, so it is not taken here. A failed save
// is reported and does not stop the caller.
void Simulator::Impl::persist_locked()
{
    if (state_file.empty())
        return;
    try {
        save_state_file(state_file, settings);
    } catch (const StateFileError& error) {
        // The device goes on answering; the operator sees why a restart loses the change.
        std::fprintf(stderr, "torvik-sim: %s\n", error.what());
    }
}

void Simulator::Impl::wake()
{
    // An eventfd takes an 8-byte number and adds it to its counter, so several wakes before a read
    // merge into one.
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_event.get(), &one, sizeof one);
}

Simulator::Simulator(Setup setup) : impl_(std::make_unique<Impl>(std::move(setup))) {}

Simulator::Simulator(const Options& options)
    : Simulator([&] {
          Setup setup;
          setup.options = options;
          return setup;
      }())
{}

// Defined here because destroying Impl needs its complete type.
Simulator::~Simulator() = default;

const std::string& Simulator::slave_path() const
{
    // Needs no lock: the path is set in the constructor and not changed afterwards.
    return impl_->slave_path;
}

Options Simulator::options() const
{
    const std::lock_guard lock(impl_->mutex);
    return impl_->options;
}

void Simulator::set_options(const Options& options)
{
    const std::lock_guard lock(impl_->mutex);
    // A request already being handled keeps the copy it took.
    impl_->options = options;
}

void Simulator::set_fault_hook(FaultHook hook)
{
    const std::lock_guard lock(impl_->mutex);
    impl_->fault_hook = std::move(hook);
}

DeviceSettings Simulator::settings() const
{
    const std::lock_guard lock(impl_->mutex);
    return impl_->settings;
}

void Simulator::set_settings(const DeviceSettings& settings)
{
    const std::lock_guard lock(impl_->mutex);
    // Stored without range checks, so a test can preset values that a command would refuse.
    impl_->settings = settings;
    impl_->persist_locked();
}

std::vector<Request> Simulator::requests() const
{
    const std::lock_guard lock(impl_->mutex);
    return impl_->request_log;
}

void Simulator::clear_requests()
{
    const std::lock_guard lock(impl_->mutex);
    impl_->request_log.clear();
}

// Returns once the line is closed, or at once if it already was.
void Simulator::hang_up()
{
    std::unique_lock lock(impl_->mutex);
    if (impl_->line_is_closed)
        return;
    impl_->hang_up_requested = true;
    // The device thread needs the mutex to see the flag and close the line.
    lock.unlock();
    impl_->wake();
    lock.lock();
    // The condition is tested before sleeping, so a close that happened between the wake and this
    // wait is not missed.
    impl_->line_closed.wait(lock, [this] { return impl_->line_is_closed; });
}

bool Simulator::hung_up() const
{
    const std::lock_guard lock(impl_->mutex);
    return impl_->line_is_closed;
}

} // namespace torvik::sim
