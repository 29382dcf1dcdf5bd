// send_packet against the simulated device's failures, over a real pseudo-terminal with the
// tool's serial facility (115200 baud, 0.5 s read time-out).

#include <QElapsedTimer>
#include <QTest>

#include <mutex>
#include <set>

#include "protocol/commands.h"
#include "sim_test_support.h"
#include "torvik-sim/config_processor.h"

using namespace torvik::protocol;
using namespace torvik::sim;
using namespace sim_test;

namespace {

// Runs from construction, so the tests create it only after the port is open; the time then covers
// the exchange and not the simulator's start.
class Stopwatch {
public:
    Stopwatch() { timer_.start(); }
    double seconds() const { return timer_.nsecsElapsed() / 1e9; }

private:
    QElapsedTimer timer_;
};

// Faults only the request with sequence 0, the first one the simulator receives; later requests
// get Fault{}, which lets the normal reply through. The fault is captured by value because the
// hook outlives this call.
FaultHook fault_for_first_request(Fault fault)
{
    return [fault](const Request& request) { return request.sequence == 0 ? fault : Fault{}; };
}

} // namespace

// Lets QTest store these types in data columns, for addColumn and QFETCH below.
Q_DECLARE_METATYPE(torvik::sim::Options)
Q_DECLARE_METATYPE(torvik::sim::Fault)

class ExchangeFaultsTest : public QObject {
    Q_OBJECT

private slots:
    // QTest runs each _data slot first to fill a table, then the slot of the same name once per
    // row, so every row gets its own simulator and port.
    void silentDevice_timesOutAfterOneReadTimeoutWhateverTheBudget_data();
    void silentDevice_timesOutAfterOneReadTimeoutWhateverTheBudget();
    void delayedReply_isAcceptedWithinTheReadTimeoutEvenBeyondTheBudget_data();
    void delayedReply_isAcceptedWithinTheReadTimeoutEvenBeyondTheBudget();
    void malformedReply_raisesReplyError_data();
    void malformedReply_raisesReplyError();
    void brokenHeader_leavesTheRestOfThatReplyForTheNextExchange_data();
    void brokenHeader_leavesTheRestOfThatReplyForTheNextExchange();
    void errorReply_isReturnedNotRaisedAndNothingIsStored();
    void hangUp_failsTheExchangeWithTheSerialPortsError_data();
    void hangUp_failsTheExchangeWithTheSerialPortsError();
    void faultHook_appliesItsFaultToTheRequestItPicks();
    void chaosHook_picksTheSameFaultsForTheSameSeed();
};

void ExchangeFaultsTest::silentDevice_timesOutAfterOneReadTimeoutWhateverTheBudget_data()
{
    // Both budgets are shorter than the 0.5 s read time-out, so a wait cut off by the budget would
    // end too early for the lower bound in the test.
    QTest::addColumn<double>("budget");
    QTest::newRow("factory reset budget 0.25 s") << 0.25;
    QTest::newRow("default budget 0.35 s") << 0.35;
}

void ExchangeFaultsTest::silentDevice_timesOutAfterOneReadTimeoutWhateverTheBudget()
{
    QFETCH(double, budget);
    Options options;
    options.silent = true;
    Simulator sim(options);
    const auto port = open_port(sim);

    const Stopwatch stopwatch;
    QCOMPARE(
        error_text<DeviceTimeout>([&] { send_packet(*port, CMD_GET_FULL_CONFIG, {}, budget); }),
        "ATmega328 did not respond");
    const double elapsed = stopwatch.seconds();
    // One 0.5 s read time-out fits, with a little slack for the timer below it; a second one would
    // reach 1.0 s and fail.
    QVERIFY2(elapsed > 0.45 && elapsed < 1.0, qPrintable(QString::number(elapsed)));
    // A single request reached the device: the time-out does not make send_packet send again.
    QCOMPARE(sim.requests().size(), std::size_t{1});
}

void ExchangeFaultsTest::delayedReply_isAcceptedWithinTheReadTimeoutEvenBeyondTheBudget_data()
{
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<bool>("answered");
    // 400 ms is past the 350 ms budget but short of the 500 ms read time-out, so the reply still
    // counts; 700 ms is past both.
    QTest::newRow("400 ms: after the 0.35 s budget, inside the read") << 400 << true;
    QTest::newRow("700 ms: after the read time-out") << 700 << false;
}

void ExchangeFaultsTest::delayedReply_isAcceptedWithinTheReadTimeoutEvenBeyondTheBudget()
{
    QFETCH(int, delayMs);
    QFETCH(bool, answered);
    Options options;
    options.reply_delay = milliseconds(delayMs);
    Simulator sim(options);
    const auto port = open_port(sim);

    if (answered)
        QCOMPARE(send_packet(*port, CMD_SET_RAPID, Bytes{1}).code, RSP_SET_RAPID);
    else
        QCOMPARE(error_text<DeviceTimeout>([&] { send_packet(*port, CMD_SET_RAPID, Bytes{1}); }),
                 "ATmega328 did not respond");
}

void ExchangeFaultsTest::malformedReply_raisesReplyError_data()
{
    QTest::addColumn<Options>("options");
    QTest::addColumn<QString>("error");
    QTest::addColumn<double>("minSeconds");
    QTest::addColumn<double>("maxSeconds");

    Options bad_header;
    bad_header.bad_header = true;
    // The 0.3 s limit lies below one read time-out, so this row and the next also prove that the
    // error comes without waiting for bytes that never arrive.
    QTest::newRow("stray byte ahead of AA 55") << bad_header << "Bad header" << 0.0 << 0.3;
    Options bad_checksum;
    bad_checksum.bad_checksum = true;
    QTest::newRow("checksum one off") << bad_checksum << "CRC mismatch" << 0.0 << 0.3;
    // The payload read waits one read time-out, the checksum read another.
    Options ten_missing;
    ten_missing.payload_shortfall = 10;
    // Two waits of 0.5 s make about 1.0 s. The range starts at 0.95 where the one-wait row below
    // ends, so no elapsed time can satisfy both rows.
    QTest::newRow("length claims 10 more bytes: two read time-outs")
        << ten_missing << "Bad response length" << 0.95 << 1.8;
    // The checksum is taken as the last payload byte; only the checksum read waits.
    Options one_missing;
    one_missing.payload_shortfall = 1;
    QTest::newRow("length claims 1 more byte: one read time-out")
        << one_missing << "Bad response length" << 0.45 << 0.95;
}

void ExchangeFaultsTest::malformedReply_raisesReplyError()
{
    QFETCH(Options, options);
    QFETCH(QString, error);
    QFETCH(double, minSeconds);
    QFETCH(double, maxSeconds);
    Simulator sim(options);
    const auto port = open_port(sim);

    const Stopwatch stopwatch;
    // The call must throw a ReplyError with exactly this text; a DeviceTimeout would not do,
    // although two of the rows wait for read time-outs.
    QCOMPARE(error_text<ReplyError>([&] { send_packet(*port, CMD_GET_FULL_CONFIG); }), error);
    const double elapsed = stopwatch.seconds();
    QVERIFY2(elapsed >= minSeconds && elapsed < maxSeconds, qPrintable(QString::number(elapsed)));
}

void ExchangeFaultsTest::brokenHeader_leavesTheRestOfThatReplyForTheNextExchange_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QString>("firstError");
    QTest::addColumn<QByteArray>("tail");

    // The reply to CMD_SET_MODE is AA 55 A4 00 5B.
    QTest::newRow("bad header: 00 AA 55 A4 read, 00 5B left")
        << Fault{FaultKind::BadHeader} << "Bad header" << QByteArray::fromHex("005B");
    // 600 ms outlasts the 500 ms read time-out, so the header read gives up with three bytes. The
    // last two arrive about 100 ms later, when the next exchange is already reading its header.
    QTest::newRow("fourth byte 600 ms late: AA 55 A4 dropped, 00 5B arrive later")
        << Fault{FaultKind::LateLastHeaderByte, milliseconds(600)} << "ATmega328 did not respond"
        << QByteArray::fromHex("005B");
}

void ExchangeFaultsTest::brokenHeader_leavesTheRestOfThatReplyForTheNextExchange()
{
    QFETCH(Fault, fault);
    QFETCH(QString, firstError);
    QFETCH(QByteArray, tail);
    Setup setup;
    setup.fault_hook = fault_for_first_request(fault);
    Simulator sim(setup);
    const auto port = open_port(sim);

    // The rows fail with different types, ReplyError for the bad header and DeviceTimeout for the
    // late byte, so the error is taken through their common base.
    const QString first =
        error_text<std::runtime_error>([&] { send_packet(*port, CMD_SET_MODE, Bytes{2}); });
    QCOMPARE(first, firstError);

    // The next exchange takes the old tail and the first two bytes of its own reply, AA 55, as
    // its header; exactly the rest of its own reply stays behind. The broken reply's request
    // was acted on: the mode is stored.
    QCOMPARE(error_text<ReplyError>([&] { send_packet(*port, CMD_GET_FULL_CONFIG); }),
             "Bad header");
    // Two old bytes and two new ones fill the header: 00 5B AA 55. A tail of another length would
    // shift what stays behind and break the comparison below.
    QCOMPARE(tail.size() + 2, qsizetype{HEADER_SIZE});
    QCOMPARE(int{sim.settings().mode}, 2);
    // Built from the settings as they are now, with mode 2 stored, because that is what the device
    // answered from.
    const Bytes own_reply = build_packet(RSP_FULL_CONFIG, sim.settings().full_config());
    // Asks for two bytes more than should be left, so that surplus bytes would show up in the
    // comparison; the read then ends by its time-out.
    const Bytes left = port->read(own_reply.size());
    QCOMPARE(hex_text(left), hex_text(Bytes(own_reply.begin() + 2, own_reply.end())));
}

void ExchangeFaultsTest::errorReply_isReturnedNotRaisedAndNothingIsStored()
{
    Options options;
    // Counts requests of whatever kind: the set and the get below are both refused, and the third
    // request is the first to succeed.
    options.error_to_first = 2;
    Simulator sim(options);
    const auto port = open_port(sim);

    const Reply refused = send_packet(*port, CMD_SET_MODE, Bytes{3});
    QCOMPARE(refused.code, RSP_ERROR);
    QCOMPARE(hex_text(refused.payload), "04");
    QCOMPARE(send_packet(*port, CMD_GET_FULL_CONFIG).code, RSP_ERROR);
    QCOMPARE(send_packet(*port, CMD_SET_MODE, Bytes{3}).code, RSP_SET_MODE);

    options.error_to_first = 0;
    options.error_to_every_request = true;
    // Replaces the options of the running simulator; the port stays open and the stored mode is
    // kept.
    sim.set_options(options);
    QCOMPARE(send_packet(*port, CMD_SET_MODE, Bytes{0}).code, RSP_ERROR);
    // Still 3 from the accepted request, so the refused mode 0 was not stored.
    QCOMPARE(int{sim.settings().mode}, 3);
}

void ExchangeFaultsTest::hangUp_failsTheExchangeWithTheSerialPortsError_data()
{
    QTest::addColumn<bool>("byCall");
    QTest::newRow("hang-up-after 1: the second request closes the line") << false;
    QTest::newRow("hang_up() between two exchanges") << true;
}

void ExchangeFaultsTest::hangUp_failsTheExchangeWithTheSerialPortsError()
{
    QFETCH(bool, byCall);
    Options options;
    // With a limit of 1 the first request is answered and the second closes the line. The other
    // row leaves the option alone and calls hang_up() itself.
    if (!byCall)
        options.hang_up_after = 1;
    Simulator sim(options);
    const auto port = open_port(sim);

    QCOMPARE(send_packet(*port, CMD_GET_FULL_CONFIG).code, RSP_FULL_CONFIG);
    if (byCall)
        sim.hang_up();
    const QString failure = error_text<PortError>([&] { send_packet(*port, CMD_GET_FULL_CONFIG); });
    // Only the exception type is required, not its wording; the text is printed if the check
    // fails.
    QVERIFY2(failure != "(nothing thrown)", qPrintable(failure));
    QVERIFY(sim.hung_up());
    // Like an unplugged device, the port stays failed.
    QVERIFY(error_text<PortError>([&] { send_packet(*port, CMD_GET_FULL_CONFIG); })
            != "(nothing thrown)");
}

void ExchangeFaultsTest::faultHook_appliesItsFaultToTheRequestItPicks()
{
    std::mutex seen_mutex; // the hook runs on the device thread
    QStringList seen;
    Setup setup;
    // Captures the list and the mutex by reference, so both are declared ahead of the simulator
    // and outlive its device thread.
    setup.fault_hook = [&](const Request& request) {
        const std::lock_guard lock(seen_mutex);
        seen << hex_text(request.frame);
        // Sequence numbers start at 0, so this is the second request, the one that sets mode 2;
        // sequence 2 sets mode 3.
        if (request.sequence == 1)
            return Fault{FaultKind::BadChecksum};
        if (request.sequence == 2)
            return Fault{FaultKind::Silence};
        return Fault{};
    };
    Simulator sim(setup);
    const auto port = open_port(sim);

    QCOMPARE(send_packet(*port, CMD_SET_MODE, Bytes{1}).code, RSP_SET_MODE);
    QCOMPARE(error_text<ReplyError>([&] { send_packet(*port, CMD_SET_MODE, Bytes{2}); }),
             "CRC mismatch");
    QCOMPARE(error_text<DeviceTimeout>([&] { send_packet(*port, CMD_SET_MODE, Bytes{3}); }),
             "ATmega328 did not respond");
    // Works without reopening the port: the reply with the bad checksum was read to its end and
    // the silenced request produced none, so no old bytes precede this reply.
    QCOMPARE(send_packet(*port, CMD_GET_FULL_CONFIG).code, RSP_FULL_CONFIG);

    // The corrupted reply still stored its mode; the silenced request never reached it.
    QCOMPARE(int{sim.settings().mode}, 2);
    sim.set_fault_hook({});
    const std::lock_guard lock(seen_mutex);
    // The hook sees every frame, the silenced one included. The last byte is the complement of the
    // sum of command, length and payload: 24 + 01 + 01 = 26, and FF - 26 = D9.
    QCOMPARE(seen, (QStringList{"AA 55 24 01 01 D9", "AA 55 24 01 02 D8", "AA 55 24 01 03 D7",
                                "AA 55 21 00 DE"}));
}

void ExchangeFaultsTest::chaosHook_picksTheSameFaultsForTheSameSeed()
{
    const FaultHook first = chaos_hook(42);
    const FaultHook again = chaos_hook(42);
    const FaultHook other = chaos_hook(43);
    std::set<FaultKind> kinds;
    int faulted = 0;
    int differing = 0;
    // Asked in opposite orders: the choice hangs on the sequence number alone.
    for (std::uint64_t n = 0; n < 1000; ++n) {
        const Request request{n, build_packet(CMD_GET_FULL_CONFIG)};
        // Gives the first hook an extra call in each round that its twin does not get. A hook
        // drawing from a running generator would fall out of step with the twin from n = 1 on.
        const Request mirrored{999 - n, request.frame};
        const Fault fault = first(request);
        const Fault replay = again(Request{n, request.frame});
        QCOMPARE(int(fault.kind), int(replay.kind));
        QCOMPARE(fault.delay, replay.delay);
        QCOMPARE(fault.missing_bytes, replay.missing_bytes);
        other(mirrored);
        // Adds 1 whenever seeds 42 and 43 choose different kinds for the same request, to show
        // that the seed matters.
        differing += first(mirrored).kind != other(mirrored).kind;
        faulted += fault.kind != FaultKind::None;
        kinds.insert(fault.kind);
    }
    // Between 15 and 35 percent of the 1000 requests are faulted. The seed is fixed, so the count
    // is the same on each run.
    QVERIFY2(faulted > 150 && faulted < 350, qPrintable(QString::number(faulted)));
    QVERIFY(differing > 0);
    // A hang-up would leave the port failed for all later exchanges, so the chaos hook must not
    // pick it.
    QCOMPARE(kinds.count(FaultKind::HangUp), std::size_t{0});
    // The set includes None, since fewer than 350 requests were faulted; the other seven are real
    // faults, each picked at least once.
    QCOMPARE(kinds.size(), std::size_t{8});
}

// Runs the tests under a QCoreApplication, without a display. The moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(ExchangeFaultsTest)
#include "test_sim_exchange.moc"
