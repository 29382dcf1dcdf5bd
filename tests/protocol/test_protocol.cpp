// Framing, payloads, the configuration record and the button message codec, without a port.
// Exchanges run over an in-memory link with a virtual clock: a unit in isolation; the same
// exchanges against the simulator on a pseudo-terminal are in tests/sim.

#include <QTest>

#include <deque>

#include "protocol/commands.h"
#include "protocol/midi_messages.h"
#include "protocol/midi_tables.h"
#include "protocol/packet.h"

using namespace torvik::protocol;

namespace {

// Splits at spaces and reads each part in base 16, so "3C" gives 60. Empty parts are skipped,
// which lets an empty text in a data row stand for an empty payload. No error is asked of toUInt,
// and a part that is not hex becomes 0.
Bytes hex(const char* text)
{
    Bytes out;
    for (const QByteArray& part : QByteArray(text).split(' '))
        if (!part.isEmpty())
            out.push_back(static_cast<std::uint8_t>(part.toUInt(nullptr, 16)));
    return out;
}

// The way back from hex(): pairs in capitals with single spaces, "AA 55". Comparing these texts
// instead of the byte vectors makes a failing QCOMPARE print the bytes. Empty input gives an empty
// array, which equals QByteArray().
QByteArray as_hex(const Bytes& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()))
        .toHex(' ')
        .toUpper();
}

// Virtual time: advances only when the link says a read waited.
class VirtualClock final : public Clock {
public:
    double now() override { return time; }
    // Returns at once; the wait shows only as a larger time.
    void sleep(double seconds) override { time += seconds; }
    // Seconds since the test began. Public because ScriptedLink moves it forward during reads and
    // the tests compare it with the expected duration.
    double time = 0;
};

// A reply stream in chunks; each chunk arrives `delay` seconds after the previous one. A read
// that runs dry waits out the 0.5 s read time-out, as the serial port does.
class ScriptedLink final : public ByteLink {
public:
    struct Chunk {
        Bytes bytes;
        double at; // seconds after the flush
    };

    // Keeps a reference, so the clock must outlive the link. The tests pass the same clock to
    // send_packet, which puts the link's waits and the budget on one time line.
    explicit ScriptedLink(VirtualClock& clock) : clock_(clock) {}

    // Chunks must be added in order of arrival, because read() looks at the front one alone to
    // decide whether more bytes are due.
    void arrive(const Bytes& bytes, double at) { chunks_.push_back({bytes, at}); }

    void write(std::span<const std::uint8_t> data) override
    {
        // Appends, so the comparison with the expected packet holds however many writes the
        // request takes.
        written.insert(written.end(), data.begin(), data.end());
    }
    // Sets the zero point for the chunk times. Without a flush it stays 0, the start of the clock.
    void flush() override { flushed_at_ = clock_.now(); }

    Bytes read(std::size_t n) override
    {
        // Notes the size asked for, also when the read comes back short, so a test can prove that
        // no second read was made.
        reads.push_back(n);
        Bytes out;
        // One deadline for the whole read, not one per byte.
        const double deadline = clock_.now() + 0.5;
        while (out.size() < n) {
            if (pending_.empty()) {
                // Nothing more can arrive in time: the read uses up its time-out and returns what
                // it has, perhaps nothing. A chunk due exactly at the deadline still counts. With
                // three bytes at 0.1 s and the rest at 0.6 s, a read of four begun at 0 returns
                // three bytes at 0.5 s.
                if (chunks_.empty() || flushed_at_ + chunks_.front().at > deadline) {
                    clock_.time = deadline;
                    return out;
                }
                // The maximum keeps time from running backwards when the chunk was due before this
                // read began.
                clock_.time = std::max(clock_.time, flushed_at_ + chunks_.front().at);
                pending_.insert(pending_.end(), chunks_.front().bytes.begin(),
                                chunks_.front().bytes.end());
                chunks_.pop_front();
            }
            // Bytes are taken one at a time, so the rest of a chunk stays for the next read: a
            // read of 4 from "AA 55 A1 00 5E" leaves 5E pending.
            out.push_back(pending_.front());
            pending_.pop_front();
        }
        return out;
    }

    // What the exchange did not consume, in stream order: first the rest of chunks already begun,
    // then the chunks no read has reached. It copies and removes nothing.
    Bytes left_over()
    {
        Bytes rest(pending_.begin(), pending_.end());
        for (const Chunk& chunk : chunks_)
            rest.insert(rest.end(), chunk.bytes.begin(), chunk.bytes.end());
        return rest;
    }

    Bytes written;
    std::vector<std::size_t> reads;

private:
    VirtualClock& clock_;
    std::deque<Chunk> chunks_;
    // Bytes that have arrived but have not been read yet.
    std::deque<std::uint8_t> pending_;
    double flushed_at_ = 0;
};

// Lays out one stored button: length in byte 0, message from byte 1, flags in the last byte. The
// length is passed apart from the message so that a test can make the two disagree. The message
// must fit between the length and the flags.
std::array<std::uint8_t, CommandBlock::SIZE> block_of(std::uint8_t length, const Bytes& message,
                                                      std::uint8_t flags)
{
    // The braces zero the array, so bytes after the message are 0.
    std::array<std::uint8_t, CommandBlock::SIZE> raw{};
    raw[0] = length;
    std::copy(message.begin(), message.end(), raw.begin() + 1);
    raw[CommandBlock::SIZE - 1] = flags;
    return raw;
}

} // namespace

// Qt Test runs the private slots as tests, in the order declared. A slot whose name ends in _data
// is not a test itself: it fills the rows for the slot named without that ending, which then runs
// once per row.
class ProtocolTest : public QObject {
    Q_OBJECT

private slots:
    void build_packet_frames_request_data();
    void build_packet_frames_request();
    void build_packet_refuses_unframeable_input();

    void payload_builders_give_wire_bytes_data();
    void payload_builders_give_wire_bytes();
    void debounce_outside_16_bits_builds_nothing_data();
    void debounce_outside_16_bits_builds_nothing();

    void exchange_outcome_data();
    void exchange_outcome();
    void exchange_leaves_unread_bytes_for_next_exchange();
    void exchange_header_budget_checked_only_between_reads();

    void full_config_reads_fields_little_endian();
    void full_config_fails_at_first_missing_field_data();
    void full_config_fails_at_first_missing_field();
    void full_config_ignores_uninterpreted_bytes();

    void tables_hold_their_vocabulary();

    void encode_row_gives_message_and_flags_data();
    void encode_row_gives_message_and_flags();
    void decode_block_gives_row_values_data();
    void decode_block_gives_row_values();
    void decode_block_of_long_length_reads_within_block();
    void every_row_survives_encode_store_decode();
};

void ProtocolTest::build_packet_frames_request_data()
{
    QTest::addColumn<int>("cmd");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("packet");
    QTest::newRow("get full config")
        << int(CMD_GET_FULL_CONFIG) << QByteArray() << QByteArray("AA 55 21 00 DE");
    QTest::newRow("factory reset")
        << int(CMD_FACTORY_RESET) << QByteArray() << QByteArray("AA 55 26 00 D9");
    // The last byte is the complement of the low byte of the sum of what follows AA 55. Here
    // 22+04+FA+00+7D+00 is 19D, the low byte is 9D and its complement is 62.
    QTest::newRow("debounce 250/125") << int(CMD_SET_DEBOUNCE) << QByteArray("FA 00 7D 00")
                                      << QByteArray("AA 55 22 04 FA 00 7D 00 62");
    QTest::newRow("companion mode")
        << int(CMD_SET_MODE) << QByteArray("03") << QByteArray("AA 55 24 01 03 D7");
    QTest::newRow("GO note on") << int(CMD_SET_COMMAND) << QByteArray("00 02 90 3C 7F")
                                << QByteArray("AA 55 23 05 00 02 90 3C 7F 8A");
}

void ProtocolTest::build_packet_frames_request()
{
    QFETCH(int, cmd);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, packet);
    QCOMPARE(as_hex(build_packet(cmd, hex(payload.constData()))), packet);
}

void ProtocolTest::build_packet_refuses_unframeable_input()
{
    // Command code and payload length take one byte each in the packet, so 256, -1 and a payload
    // of 256 bytes must be refused rather than cut to 8 bits.
    QVERIFY_THROWS_EXCEPTION(FramingError, build_packet(256));
    QVERIFY_THROWS_EXCEPTION(FramingError, build_packet(-1));
    QVERIFY_THROWS_EXCEPTION(FramingError, build_packet(CMD_SET_COMMAND, Bytes(256, 0)));
    // The largest packet: two start bytes, command, length, 255 payload bytes and the checksum
    // make 260. Payload bytes equal to the start byte AA are not doubled, or the size would be
    // larger.
    QCOMPARE(build_packet(0xFF, Bytes(255, 0xAA)).size(), std::size_t(260));

    // Nothing reaches the port when the request cannot be framed.
    VirtualClock clock;
    ScriptedLink link(clock);
    QVERIFY_THROWS_EXCEPTION(FramingError, send_packet(link, 300, {}, 0.35, clock));
    QVERIFY(link.written.empty());
}

void ProtocolTest::payload_builders_give_wire_bytes_data()
{
    // The rows hold bytes that are already built, so the builders run while the table is filled
    // and the test slot is left with one comparison.
    QTest::addColumn<QByteArray>("built");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("get full config") << as_hex(get_full_config_payload()) << QByteArray();
    QTest::newRow("factory reset") << as_hex(factory_reset_payload()) << QByteArray();
    QTest::newRow("mode companion") << as_hex(set_mode_payload(3)) << QByteArray("03");
    QTest::newRow("rapid on") << as_hex(set_rapid_payload(true)) << QByteArray("01");
    QTest::newRow("rapid off") << as_hex(set_rapid_payload(false)) << QByteArray("00");
    // Low byte first: 300 is 0x012C and becomes 2C 01, 500 is 0x01F4 and becomes F4 01.
    QTest::newRow("debounce 300/500")
        << as_hex(set_debounce_payload(300, 500)) << QByteArray("2C 01 F4 01");
    QTest::newRow("debounce 0/65535")
        << as_hex(set_debounce_payload(0, 65535)) << QByteArray("00 00 FF FF");
    // Button number, flags, then the message itself without a length byte; the packet's own length
    // already tells where it ends.
    QTest::newRow("STOP mmc stop")
        << as_hex(set_command_payload(1, FLAG_IS_SYSEX, MMC_COMMANDS[0].sysex))
        << QByteArray("01 01 F0 7F 7F 06 01 F7");
}

void ProtocolTest::payload_builders_give_wire_bytes()
{
    QFETCH(QByteArray, built);
    QFETCH(QByteArray, expected);
    QCOMPARE(built, expected);
}

void ProtocolTest::debounce_outside_16_bits_builds_nothing_data()
{
    // 64-bit columns, so that the values reach the builder unchanged.
    QTest::addColumn<qlonglong>("press");
    QTest::addColumn<qlonglong>("scroll");
    QTest::newRow("press 65536") << 65536LL << 125LL;
    QTest::newRow("press -1") << -1LL << 125LL;
    QTest::newRow("scroll 65536") << 250LL << 65536LL;
    QTest::newRow("scroll -1") << 250LL << -1LL;
    // The low 32 bits of 2^40 are all 0. A builder that narrowed the number before checking its
    // range would take it for a valid 0.
    QTest::newRow("huge") << 1LL << (1LL << 40);
}

void ProtocolTest::debounce_outside_16_bits_builds_nothing()
{
    QFETCH(qlonglong, press);
    QFETCH(qlonglong, scroll);
    QVERIFY_THROWS_EXCEPTION(DebounceOutOfRange, set_debounce_payload(press, scroll));
}

// Each row: reply chunks "HEX@seconds|HEX@seconds", the budget, and the outcome: "code:payload"
// or the error kind and text, plus the virtual time the exchange took.
void ProtocolTest::exchange_outcome_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<double>("budget");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<double>("seconds");

    // A length of 0 does not end the reply: the checksum 5E, the complement of A1+00, is still to
    // be read, or it would be the first byte of the next exchange.
    QTest::newRow("empty payload, checksum still read")
        << "AA 55 A1 00 5E@0.01" << 0.35 << "A1:" << 0.01;
    QTest::newRow("payload holding AA 55 accepted")
        << "AA 55 A1 02 AA 55 5D@0.01" << 0.35 << "A1:AA 55" << 0.01;
    // An error code from the device comes back as an ordinary Reply, so the caller has to look at
    // the code.
    QTest::newRow("RSP_ERROR returned, not raised")
        << "AA 55 AF 00 50@0.01" << 0.35 << "AF:" << 0.01;
    // 0.5 s and not 0.35 s: the budget does not cut short a read that has begun, and that read
    // waits out its own time-out.
    QTest::newRow("silent device, default budget")
        << "" << 0.35 << "timeout:ATmega328 did not respond" << 0.5;
    QTest::newRow("silent device, reset budget")
        << "" << 0.25 << "timeout:ATmega328 did not respond" << 0.5;
    // The fourth header byte comes after the budget has run out but within the first read, which
    // ends at 0.5 s, so the reply is accepted.
    QTest::newRow("header complete at 0.45 s under 0.35 s budget")
        << "AA 55 A1@0.1|00 5E@0.45" << 0.35 << "A1:" << 0.45;
    QTest::newRow("three header bytes, fourth at 0.6 s")
        << "AA 55 A1@0.1|00 5E@0.6" << 0.35 << "timeout:ATmega328 did not respond" << 0.5;
    QTest::newRow("bad first byte even with AA 55 after")
        << "00 AA 55 A1 00 5E@0.01" << 0.35 << "reply:Bad header" << 0.01;
    QTest::newRow("bad second byte") << "AA 56 A1 00 5E@0.01" << 0.35 << "reply:Bad header" << 0.01;
    // The header is complete at 0.01 s. The payload read then gets four of ten bytes and waits
    // until 0.51 s, and the read for the checksum waits until 1.01 s before the lengths are
    // judged.
    QTest::newRow("ten payload bytes announced, four sent")
        << "AA 55 A1 0A 01 02 03 04@0.01" << 0.35 << "reply:Bad response length" << 1.01;
    // The payload byte 07 is there at once; the one time-out comes from the checksum read, from
    // 0.01 s to 0.51 s.
    QTest::newRow("checksum missing")
        << "AA 55 A1 01 07@0.01" << 0.35 << "reply:Bad response length" << 0.51;
    QTest::newRow("wrong checksum")
        << "AA 55 A1 00 5F@0.01" << 0.35 << "reply:CRC mismatch" << 0.01;
}

void ProtocolTest::exchange_outcome()
{
    QFETCH(QString, script);
    QFETCH(double, budget);
    QFETCH(QString, outcome);
    QFETCH(double, seconds);

    VirtualClock clock;
    ScriptedLink link(clock);
    // Skipping empty parts turns the empty script into no chunks at all, which is the silent
    // device.
    for (const QString& chunk : script.split('|', Qt::SkipEmptyParts)) {
        const QStringList parts = chunk.split('@');
        link.arrive(hex(parts[0].toLatin1().constData()), parts[1].toDouble());
    }

    QString got;
    try {
        const Reply reply = send_packet(link, CMD_GET_FULL_CONFIG, {}, budget, clock);
        // An empty payload leaves just the code and the colon, as in "A1:".
        got = QString::asprintf("%02X:", reply.code) + QString::fromLatin1(as_hex(reply.payload));
    } catch (const DeviceTimeout& e) {
        got = QStringLiteral("timeout:") + e.what();
    } catch (const ReplyError& e) {
        got = QStringLiteral("reply:") + e.what();
    }
    QCOMPARE(got, outcome);
    // The request is the same in each row and is checked on failures too: what the device answers
    // must not change what was sent.
    QCOMPARE(as_hex(link.written), QByteArray("AA 55 21 00 DE"));
    // Sums such as 0.01 + 0.5 + 0.5 are not exact in binary, hence the tolerance.
    QVERIFY2(qAbs(clock.time - seconds) < 1e-9, qPrintable(QString::number(clock.time)));
}

void ProtocolTest::exchange_leaves_unread_bytes_for_next_exchange()
{
    VirtualClock clock;
    ScriptedLink link(clock);
    link.arrive(hex("00 AA 55 A1 00 5E"), 0.01);
    QVERIFY_THROWS_EXCEPTION(ReplyError, send_packet(link, CMD_GET_FULL_CONFIG, {}, 0.35, clock));
    // No payload read after a bad header, and nothing searched or discarded.
    QCOMPARE(link.reads, (std::vector<std::size_t>{4}));
    // The single read of four took 00 AA 55 A1. The two bytes behind it stay in the link, although
    // a valid reply began at the second byte.
    QCOMPARE(as_hex(link.left_over()), QByteArray("00 5E"));
}

void ProtocolTest::exchange_header_budget_checked_only_between_reads()
{
    // Two header bytes at 0.3 s: the read began in budget and waits its whole time-out; the
    // clock is then past the budget, so no second read is made.
    VirtualClock clock;
    ScriptedLink link(clock);
    link.arrive(hex("AA 55"), 0.3);
    // Due at 0.9 s, which a second read from 0.5 s to 1.0 s would have caught. That these bytes
    // are left over shows there was none.
    link.arrive(hex("A1 00 5E"), 0.9);
    QVERIFY_THROWS_EXCEPTION(DeviceTimeout,
                             send_packet(link, CMD_GET_FULL_CONFIG, {}, 0.35, clock));
    QCOMPARE(link.reads, (std::vector<std::size_t>{4}));
    QCOMPARE(as_hex(link.left_over()), QByteArray("A1 00 5E"));
}

void ProtocolTest::full_config_reads_fields_little_endian()
{
    Bytes payload(FullConfig::SIZE, 0);
    payload[1] = 3;
    payload[2] = 0x02;
    // 0x012C is 300. Read with the high byte first, the same two bytes would give 11265.
    payload[4] = 0x2C;
    payload[5] = 0x01;
    // The largest time; a signed 16-bit reading would turn it into -1.
    payload[6] = 0xFF;
    payload[7] = 0xFF;
    // Blocks of 34 bytes begin at byte 8, so button 5 starts at 178 with its length. Message bytes
    // follow, and the flags are the last byte of the block.
    payload[8 + 34 * 5] = 2;
    payload[8 + 34 * 5 + 1] = 0xC5;
    payload[8 + 34 * 5 + 2] = 0x07;
    const FullConfig config(payload);
    QCOMPARE(config.mode_code(), 3);
    QVERIFY(config.rapid_mode() != 0);
    QCOMPARE(config.press_debounce(), 300);
    QCOMPARE(config.scroll_debounce(), 65535);
    const CommandBlock pause = config.command_block(5);
    QCOMPARE(pause.length(), 2);
    QCOMPARE(as_hex(Bytes(pause.message().begin(), pause.message().end())), QByteArray("C5 07"));
}

void ProtocolTest::full_config_fails_at_first_missing_field_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("fields_read"); // of mode, rapid, press, scroll, six blocks
    QTest::newRow("empty") << 0 << 0;
    // The mode is at index 1, so one byte is not enough even for the first field.
    QTest::newRow("1 byte fails at mode") << 1 << 0;
    QTest::newRow("2 bytes: mode only") << 2 << 1;
    QTest::newRow("5 bytes: press cut") << 5 << 2;
    QTest::newRow("7 bytes: scroll cut") << 7 << 3;
    // The blocks end at 42, 76, 110 and so on. A payload of 100 bytes holds the four settings and
    // two whole blocks, which makes six fields.
    QTest::newRow("100 bytes: GO and STOP") << 100 << 6;
    // One byte short of the sixth block's end at 212: its flags byte is missing and the whole
    // block counts as missing.
    QTest::newRow("211 bytes: up to LOAD") << 211 << 9;
    QTest::newRow("212 bytes: everything") << 212 << 10;
    QTest::newRow("255 bytes: everything") << 255 << 10;
}

void ProtocolTest::full_config_fails_at_first_missing_field()
{
    QFETCH(int, size);
    QFETCH(int, fields_read);
    const Bytes payload(static_cast<std::size_t>(size), 0x11);
    // Outside the try block on purpose: making a FullConfig from a short payload must not throw,
    // only reading a field that is not there.
    const FullConfig config(payload);
    // Listed by rising offset, so the number read before the first exception tells which field was
    // the first to be missing.
    const std::vector<std::function<void()>> fields = {
        [&] { config.mode_code(); },      [&] { config.rapid_mode(); },
        [&] { config.press_debounce(); }, [&] { config.scroll_debounce(); },
        [&] { config.command_block(0); }, [&] { config.command_block(1); },
        [&] { config.command_block(2); }, [&] { config.command_block(3); },
        [&] { config.command_block(4); }, [&] { config.command_block(5); }};
    int read = 0;
    try {
        for (const auto& field : fields) {
            field();
            // Reached only when the field did not throw.
            ++read;
        }
    } catch (const ConfigTooShort& e) {
        QVERIFY(std::string_view(e.what()).find("too short") != std::string_view::npos);
    }
    QCOMPARE(read, fields_read);
}

void ProtocolTest::full_config_ignores_uninterpreted_bytes()
{
    Bytes plain(255, 0);
    plain[8] = 3;
    plain[9] = 0x93;
    plain[10] = 0x40;
    plain[11] = 0x64;
    Bytes noisy = plain;
    // Bytes 0 and 3 lie between the fields that are read and must not influence them.
    noisy[0] = 0xFF;
    noisy[3] = 0xFF;
    noisy[8 + 4] = 0x77;  // beyond the message length
    // 0xFC leaves bits 0 and 1 at 0 as in the plain payload, so the flags that carry meaning are
    // the same in both.
    noisy[8 + 33] = 0xFC; // flag bits 2 to 7
    for (std::size_t i = 212; i < noisy.size(); ++i)
        noisy[i] = 0xEE;
    const auto decoded = [](const Bytes& payload) {
        const FullConfig config(payload);
        return decode_block(config.command_block(0)).values;
    };
    QCOMPARE(FullConfig(noisy).mode_code(), FullConfig(plain).mode_code());
    QCOMPARE(FullConfig(noisy).rapid_mode(), FullConfig(plain).rapid_mode());
    QVERIFY(decoded(noisy) == decoded(plain));
}

void ProtocolTest::tables_hold_their_vocabulary()
{
    QCOMPARE(MIDI_TYPES.front(), std::string_view("Note On"));
    QCOMPARE(MIDI_TYPES.back(), std::string_view("MMC"));
    QVERIFY(!status_of("MMC") && !data_bytes_of("MMC"));
    // Both tables run parallel to MIDI_TYPES, index by index. MMC, the last type, has no status
    // byte and no entry in them.
    for (std::size_t i = 0; i < STATUS_LOOKUP.size(); ++i) {
        QCOMPARE(STATUS_LOOKUP[i].type, MIDI_TYPES[i]);
        QCOMPARE(DATA_BYTES[i].type, MIDI_TYPES[i]);
        const bool one_byte =
            MIDI_TYPES[i] == "Program Change" || MIDI_TYPES[i] == "Channel Pressure";
        QCOMPARE(DATA_BYTES[i].count, one_byte ? 1 : 2);
    }
    QCOMPARE(MMC_COMMAND_NAMES.front(), std::string_view("Stop"));
    QCOMPARE(MMC_COMMAND_NAMES.back(), std::string_view("Pause"));
    for (const MmcCommand& command : MMC_COMMANDS) {
        // The command code sits at index 4; the five bytes around it are the same for all MMC
        // commands.
        QCOMPARE(command.sysex[4], command.code);
        QCOMPARE(as_hex(Bytes{command.sysex[0], command.sysex[1], command.sysex[2],
                              command.sysex[3], command.sysex[5]}),
                 QByteArray("F0 7F 7F 06 F7"));
    }
}

void ProtocolTest::encode_row_gives_message_and_flags_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("v1");
    QTest::addColumn<int>("v2");
    QTest::addColumn<QString>("mmc");
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<int>("flags");
    QTest::newRow("note on ch1") << "Note On" << 1 << 60 << 127 << "Stop" << QByteArray("90 3C 7F")
                                 << 2;
    // Channels 1 to 16 are stored as 0 to 15 in the low half of the status byte: 0x80 with channel
    // 16 gives 8F.
    QTest::newRow("note off ch16")
        << "Note Off" << 16 << 60 << 0 << "Stop" << QByteArray("8F 3C 00") << 0;
    QTest::newRow("program change ignores v2")
        << "Program Change" << 2 << 5 << 99 << "Stop" << QByteArray("C1 05") << 0;
    QTest::newRow("channel pressure ch10")
        << "Channel Pressure" << 10 << 100 << 127 << "Stop" << QByteArray("D9 64") << 0;
    QTest::newRow("pitch bend") << "Pitch Bend" << 1 << 0 << 64 << "Stop" << QByteArray("E0 00 40")
                                << 0;
    QTest::newRow("control change")
        << "Control Change" << 3 << 7 << 100 << "Stop" << QByteArray("B2 07 64") << 0;
    // The command alone decides the bytes: Record Pause is code 08, and the flag marks the message
    // as SysEx.
    QTest::newRow("mmc ignores channel and values")
        << "MMC" << 9 << 1 << 2 << "Record Pause" << QByteArray("F0 7F 7F 06 08 F7") << 1;
}

void ProtocolTest::encode_row_gives_message_and_flags()
{
    QFETCH(QString, type);
    QFETCH(int, channel);
    QFETCH(int, v1);
    QFETCH(int, v2);
    QFETCH(QString, mmc);
    QFETCH(QByteArray, message);
    QFETCH(int, flags);
    // Named strings, because the row holds string views into them and they must live until
    // encode_row has returned.
    const std::string type_text = type.toStdString();
    const std::string mmc_text = mmc.toStdString();
    const EncodedMessage encoded = encode_row({type_text, channel, v1, v2, mmc_text});
    QCOMPARE(as_hex(encoded.bytes), message);
    QCOMPARE(int(encoded.flags), flags);
}

void ProtocolTest::decode_block_gives_row_values_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<int>("flags");
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("v1");
    QTest::addColumn<int>("v2");
    QTest::addColumn<QString>("mmc"); // "-" when the row keeps its selection

    // 0x93 splits into status 9, Note On, and channel 3 + 1 = 4.
    QTest::newRow("note on ch4") << 3 << QByteArray("93 40 64") << 2 << "Note On" << 4 << 64 << 100
                                 << "-";
    QTest::newRow("program change ch6")
        << 2 << QByteArray("C5 07") << 0 << "Program Change" << 6 << 7 << 0 << "-";
    QTest::newRow("program change ignores third byte")
        << 3 << QByteArray("C5 07 09") << 0 << "Program Change" << 6 << 7 << 0 << "-";
    QTest::newRow("mmc any device id")
        << 6 << QByteArray("F0 7F 01 06 02 F7") << 1 << "MMC" << 1 << 0 << 0 << "Play";
    // An MMC frame with a code that is not in the table is still an MMC row and shows Play.
    QTest::newRow("mmc unknown command")
        << 6 << QByteArray("F0 7F 7F 06 44 F7") << 1 << "MMC" << 1 << 0 << 0 << "Play";
    QTest::newRow("mmc pause") << 6 << QByteArray("F0 7F 7F 06 09 F7") << 3 << "MMC" << 1 << 0 << 0
                               << "Pause";
    // Without the SysEx flag the bytes are read as a channel message. F0 names no channel type, so
    // the type falls back to Note On, channel 0 + 1, with the next two bytes as values.
    QTest::newRow("sysex without flag")
        << 6 << QByteArray("F0 7F 7F 06 01 F7") << 0 << "Note On" << 1 << 127 << 127 << "-";
    QTest::newRow("not mmc: byte 1")
        << 6 << QByteArray("F0 7E 7F 09 01 F7") << 1 << "Note On" << 1 << 126 << 127 << "-";
    QTest::newRow("one byte") << 1 << QByteArray("90") << 0 << "Note On" << 1 << 0 << 0 << "-";
    // The same fallback for 75: no type has a 7 in the high half, and the low half 5 gives channel
    // 6.
    QTest::newRow("data byte as status")
        << 3 << QByteArray("75 10 20") << 0 << "Note On" << 6 << 16 << 32 << "-";
    // Length 0 wins over the bytes and the flag that are still in the block, and the default row
    // appears.
    QTest::newRow("empty block") << 0 << QByteArray("93 40 64") << 1 << "Note On" << 1 << 60 << 127
                                 << "Stop";
}

void ProtocolTest::decode_block_gives_row_values()
{
    QFETCH(int, length);
    QFETCH(QByteArray, message);
    QFETCH(int, flags);
    const auto raw = block_of(std::uint8_t(length), hex(message.constData()), std::uint8_t(flags));
    const DecodedBlock decoded = decode_block(CommandBlock(raw));
    QTEST(QString::fromUtf8(decoded.values.type.data(), qsizetype(decoded.values.type.size())),
          "type");
    QTEST(decoded.values.channel, "channel");
    QTEST(decoded.values.v1, "v1");
    QTEST(decoded.values.v2, "v2");
    const QString mmc = decoded.mmc
                            ? QString::fromUtf8(decoded.mmc->data(), qsizetype(decoded.mmc->size()))
                            : QStringLiteral("-");
    QTEST(mmc, "mmc");
}

void ProtocolTest::decode_block_of_long_length_reads_within_block()
{
    std::array<std::uint8_t, CommandBlock::SIZE> raw{};
    raw.fill(0xB5);
    // The length claims 255 bytes where a block has room for fewer; message() must stop at
    // MAX_MESSAGE and not run into the flags or past the array.
    raw[0] = 0xFF;
    const CommandBlock block(raw);
    QCOMPARE(block.message().size(), CommandBlock::MAX_MESSAGE);
    const DecodedBlock decoded = decode_block(block);
    QCOMPARE(decoded.kind, BlockKind::Channel);
    QCOMPARE(decoded.values.type, std::string_view("Control Change"));
    QCOMPARE(decoded.values.channel, 6);
    // The value is handed on as stored, although 0xB5 is 181 and above the 127 a row can encode.
    QCOMPARE(decoded.values.v1, 0xB5);
}

void ProtocolTest::every_row_survives_encode_store_decode()
{
    for (std::string_view type : MIDI_TYPES)
        for (std::string_view mmc : MMC_COMMAND_NAMES)
            for (int channel : {1, 7, 16})
                for (int v : {0, 64, 127}) {
                    // v and 127 - v are never equal, so swapped values would be noticed.
                    const RowValues row{type, channel, v, 127 - v, mmc};
                    const EncodedMessage encoded = encode_row(row);
                    const auto raw =
                        block_of(std::uint8_t(encoded.bytes.size()), encoded.bytes, encoded.flags);
                    RowValues expected = row;
                    if (type == MMC_TYPE)
                        expected = {type, 1, 0, 0, mmc};
                    else if (data_bytes_of(type) == 1)
                        expected.v2 = 0;
                    const DecodedBlock decoded = decode_block(CommandBlock(raw));
                    RowValues got = decoded.values;
                    if (!decoded.mmc)
                        got.mmc = row.mmc; // a channel row keeps its MMC selection
                    QVERIFY2(got == expected, std::string(type).c_str());
                }
}

QTEST_APPLESS_MAIN(ProtocolTest)
#include "test_protocol.moc"
