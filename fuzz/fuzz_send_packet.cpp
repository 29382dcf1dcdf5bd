// One exchange against a scripted port: whatever the device sends, and whenever it sends it,
// send_packet ends in a well-formed reply, DeviceTimeout or ReplyError (PortError only when
// the port itself fails), within its time budget and without reading past the reply.
//
// Input:
//   byte 0      request code
//   byte 1      header budget, in steps of 50 ms (mod 32: 0 to 1.55 s)
//   byte 2      0xF0 + k: the port fails on call k + 1 (write, flush, then reads); below 0xF0:
//               extra milliseconds that the flush waits for the port to drain
//   byte 3      request payload length (mod 9), followed by that many payload bytes
//   then        reply segments: a gap in 10 ms steps since the previous segment (the first
//               one counts from the end of the flush), a byte count, that many bytes

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "protocol/byte_link.h"
#include "protocol/clock.h"
#include "protocol/packet.h"

namespace {

using namespace torvik::protocol;

// Virtual time in microseconds; integers keep the budget arithmetic exact.
using Micros = std::int64_t;

// The port is opened with a 0.5 s read time-out.
constexpr Micros READ_TIMEOUT = 500'000;
// One byte at 115200 baud, 8N1: what the flush waits per request byte.
constexpr Micros BYTE_TIME = 87;
constexpr Micros BUDGET_STEP = 50'000;
constexpr Micros GAP_STEP = 10'000;
constexpr Micros FLUSH_DELAY_STEP = 1'000;
constexpr std::size_t MAX_REQUEST_PAYLOAD = 8;
constexpr std::uint8_t FAILURE_MARK = 0xF0;
constexpr std::string_view PORT_FAILURE = "Input/output error";

class VirtualClock final : public Clock {
public:
    double now() override { return static_cast<double>(now_) / 1e6; }
    void sleep(double seconds) override
    {
        if (seconds > 0)
            now_ += std::llround(seconds * 1e6);
    }

    Micros micros() const { return now_; }
    void advance_to(Micros when) { now_ = std::max(now_, when); }

private:
    // Monotonic clocks do not start at zero; neither does this one.
    Micros now_ = 1'000'000'000;
};

struct Arrival {
    Micros after_flush;
    std::uint8_t byte;
};

struct Scenario {
    std::uint8_t cmd = 0;
    Micros budget = 0;
    int failing_call = 0; // 1 = write, 2 = flush, 3 and on = reads; 0 = none
    Micros flush_delay = 0;
    Bytes payload;
    std::vector<Arrival> reply;
};

class InputReader {
public:
    explicit InputReader(std::span<const std::uint8_t> input) : input_(input) {}

    bool empty() const { return input_.empty(); }
    std::uint8_t next()
    {
        if (input_.empty())
            return 0;
        const std::uint8_t value = input_.front();
        input_ = input_.subspan(1);
        return value;
    }
    std::span<const std::uint8_t> take(std::size_t count)
    {
        const auto taken = input_.first(std::min(count, input_.size()));
        input_ = input_.subspan(taken.size());
        return taken;
    }

private:
    std::span<const std::uint8_t> input_;
};

Scenario scenario_from(std::span<const std::uint8_t> input)
{
    InputReader in(input);
    Scenario s;
    s.cmd = in.next();
    s.budget = (in.next() % 32) * BUDGET_STEP;
    const std::uint8_t port_behaviour = in.next();
    if (port_behaviour >= FAILURE_MARK)
        s.failing_call = port_behaviour - FAILURE_MARK + 1;
    else
        s.flush_delay = port_behaviour * FLUSH_DELAY_STEP;
    const auto payload = in.take(in.next() % (MAX_REQUEST_PAYLOAD + 1));
    s.payload.assign(payload.begin(), payload.end());
    Micros at = 0;
    while (!in.empty()) {
        at += in.next() * GAP_STEP;
        for (const std::uint8_t byte : in.take(in.next()))
            s.reply.push_back({at, byte});
    }
    return s;
}

// The serial port as send_packet sees it: bytes arrive at scripted times; a read returns as
// soon as it has all it asked for, or with fewer once the read time-out has passed, and the
// virtual clock moves accordingly. It also checks, read by read, that send_packet asks for no
// more than the reply still owes: header bytes up to 4, then n payload bytes, then 1.
class ScriptedPort final : public ByteLink {
public:
    enum class Phase { Header, Payload, Checksum, Done };

    ScriptedPort(VirtualClock& clock, const Scenario& scenario) : clock_(clock), scenario_(scenario)
    {}

    void write(std::span<const std::uint8_t> data) override
    {
        enter_call();
        FUZZ_CHECK(!written_, "request written more than once");
        written_ = Bytes(data.begin(), data.end());
    }

    void flush() override
    {
        enter_call();
        FUZZ_CHECK(written_ && !flushed_at_, "flush without a request, or flushed twice");
        clock_.advance_to(clock_.micros() + BYTE_TIME * static_cast<Micros>(written_->size())
                          + scenario_.flush_delay);
        flushed_at_ = clock_.micros();
    }

    Bytes read(std::size_t n) override
    {
        enter_call();
        FUZZ_CHECK(flushed_at_, "read before the request was flushed");
        check_read_size(n);
        Bytes got = deliver(n);
        take_in(got);
        return got;
    }

    const std::optional<Bytes>& written() const { return written_; }
    bool failed() const { return failed_; }
    Phase phase() const { return phase_; }
    const Bytes& header() const { return header_; }
    const Bytes& payload() const { return payload_; }
    const Bytes& checksum() const { return checksum_; }
    bool header_is_valid() const { return header_[0] == HDR1 && header_[1] == HDR2; }
    std::size_t announced_length() const { return header_[3]; }
    Micros since_flush() const { return clock_.micros() - flushed_at_.value_or(clock_.micros()); }

private:
    void enter_call()
    {
        FUZZ_CHECK(!failed_, "port used again after it failed");
        if (++calls_ == scenario_.failing_call) {
            failed_ = true;
            throw PortError(std::string(PORT_FAILURE));
        }
    }

    void check_read_size(std::size_t n)
    {
        switch (phase_) {
        case Phase::Header:
            FUZZ_CHECK(n >= 1 && n <= HEADER_SIZE - header_.size(),
                       "header read asks for more than the missing header bytes");
            FUZZ_CHECK(since_flush() <= scenario_.budget,
                       "header read begun after the budget was spent");
            break;
        case Phase::Payload:
            // A port returns read(0) at once, so an empty payload may or may not be read.
            if (announced_length() == 0 && n == 1)
                phase_ = Phase::Checksum;
            else
                FUZZ_CHECK(n == announced_length(), "payload read is not the announced length");
            break;
        case Phase::Checksum:
            FUZZ_CHECK(n == 1, "checksum read is not one byte");
            break;
        case Phase::Done:
            FUZZ_CHECK(false, "read after the reply was complete or rejected");
        }
    }

    Bytes deliver(std::size_t n)
    {
        const Micros start = clock_.micros();
        const Micros deadline = start + READ_TIMEOUT;
        Micros last_arrival = start;
        Bytes got;
        while (got.size() < n && next_ < scenario_.reply.size()
               && *flushed_at_ + scenario_.reply[next_].after_flush <= deadline) {
            last_arrival =
                std::max(last_arrival, *flushed_at_ + scenario_.reply[next_].after_flush);
            got.push_back(scenario_.reply[next_].byte);
            ++next_;
        }
        clock_.advance_to(got.size() == n ? last_arrival : deadline);
        return got;
    }

    void take_in(const Bytes& got)
    {
        switch (phase_) {
        case Phase::Header:
            header_.insert(header_.end(), got.begin(), got.end());
            if (header_.size() == HEADER_SIZE)
                phase_ = header_is_valid() ? Phase::Payload : Phase::Done;
            break;
        case Phase::Payload:
            payload_ = got;
            phase_ = Phase::Checksum;
            break;
        case Phase::Checksum:
            checksum_ = got;
            phase_ = Phase::Done;
            break;
        case Phase::Done:
            break;
        }
    }

    VirtualClock& clock_;
    const Scenario& scenario_;
    int calls_ = 0;
    bool failed_ = false;
    std::optional<Bytes> written_;
    std::optional<Micros> flushed_at_;
    std::size_t next_ = 0;
    Phase phase_ = Phase::Header;
    Bytes header_;
    Bytes payload_;
    Bytes checksum_;
};

enum class Outcome { Reply, DeviceTimeout, ReplyError, PortError };

bool reply_is_complete(const ScriptedPort& port)
{
    return port.phase() == ScriptedPort::Phase::Done && port.header().size() == HEADER_SIZE
           && port.header_is_valid();
}

bool checksum_holds(const ScriptedPort& port)
{
    const unsigned sum =
        std::accumulate(port.payload().begin(), port.payload().end(),
                        unsigned{port.header()[2]} + port.header()[3] + port.checksum().front());
    return sum % 256 == 255;
}

void check_reply(const ScriptedPort& port, const Reply& reply)
{
    FUZZ_CHECK(reply_is_complete(port), "reply returned before header, payload and checksum");
    FUZZ_CHECK(reply.code == port.header()[2], "reply code is not header byte 2");
    FUZZ_CHECK(reply.payload.size() == port.announced_length(),
               "reply payload is not as long as the length byte says");
    FUZZ_CHECK(reply.payload == port.payload(), "reply payload is not the bytes read");
    FUZZ_CHECK(port.checksum().size() == 1 && checksum_holds(port),
               "reply accepted although code + n + payload + checksum != 255 mod 256");
}

void check_reply_error(const ScriptedPort& port, std::string_view text)
{
    if (text == "Bad header") {
        FUZZ_CHECK(port.header().size() == HEADER_SIZE && !port.header_is_valid(),
                   "\"Bad header\" without four header bytes that lack AA 55");
    } else if (text == "Bad response length") {
        FUZZ_CHECK(reply_is_complete(port), "\"Bad response length\" before both reads");
        FUZZ_CHECK(port.payload().size() < port.announced_length() || port.checksum().empty(),
                   "\"Bad response length\" although payload and checksum arrived");
    } else if (text == "CRC mismatch") {
        FUZZ_CHECK(reply_is_complete(port), "\"CRC mismatch\" before both reads");
        FUZZ_CHECK(port.payload().size() == port.announced_length() && !port.checksum().empty(),
                   "\"CRC mismatch\" for a reply of the wrong length");
        FUZZ_CHECK(!checksum_holds(port), "\"CRC mismatch\" for a correct checksum");
    } else {
        FUZZ_CHECK(false, "ReplyError with a text of no known kind");
    }
}

void check_exchange(const Scenario& s, const ScriptedPort& port, Outcome outcome,
                    const std::optional<Reply>& reply, std::string_view text)
{
    if (port.failed()) {
        FUZZ_CHECK(outcome == Outcome::PortError && text == PORT_FAILURE,
                   "port failure not passed on unchanged");
        return;
    }
    FUZZ_CHECK(outcome != Outcome::PortError, "PortError although the port never failed");
    FUZZ_CHECK(port.written() == build_packet(s.cmd, s.payload),
               "request written is not build_packet(cmd, payload)");
    FUZZ_CHECK(port.since_flush() <= s.budget + 3 * READ_TIMEOUT,
               "exchange took longer than the budget plus three read time-outs");

    switch (outcome) {
    case Outcome::DeviceTimeout:
        FUZZ_CHECK(text == "ATmega328 did not respond", "DeviceTimeout with the wrong text");
        FUZZ_CHECK(port.phase() == ScriptedPort::Phase::Header,
                   "DeviceTimeout although four header bytes arrived");
        FUZZ_CHECK(port.since_flush() >= s.budget, "DeviceTimeout before the budget was spent");
        break;
    case Outcome::ReplyError:
        check_reply_error(port, text);
        break;
    case Outcome::Reply:
        check_reply(port, *reply);
        break;
    case Outcome::PortError:
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Scenario scenario = scenario_from({data, size});
    VirtualClock clock;
    ScriptedPort port(clock, scenario);
    const double budget = static_cast<double>(scenario.budget) / 1e6;

    Outcome outcome = Outcome::Reply;
    std::optional<Reply> reply;
    std::string text;
    try {
        reply = send_packet(port, scenario.cmd, scenario.payload, budget, clock);
    } catch (const DeviceTimeout& e) {
        outcome = Outcome::DeviceTimeout;
        text = e.what();
    } catch (const ReplyError& e) {
        outcome = Outcome::ReplyError;
        text = e.what();
    } catch (const PortError& e) {
        outcome = Outcome::PortError;
        text = e.what();
    }
    check_exchange(scenario, port, outcome, reply, text);
    return 0;
}
