// The Qt Serial Port facility on real pseudo-terminals: the read contract, DTR on a port
// without modem lines, discarding input, a device that stops reading, and the kind of every
// refused open, a port held by another program above all. A second run has the system speak
// German: the kinds must not depend on its words.
// Built with TORVIK_PORTABLE_SERIAL, the same cases run against Qt Serial Port alone; only what
// needs the Linux extras (an flock) is skipped.

#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "device/serial_platform.h"
#include "device/serial_port.h"
#include "device/system_serial.h"
#include "other_program.h"
#include "process_cpu.h"

using namespace torvik::device;
using torvik::protocol::PortErrorKind;
using torvik::test::OtherProgram;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(PortErrorKind)

namespace {

using torvik::test::cpu_seconds;

// A fresh pseudo-terminal; the master end plays the device.
class Pty {
public:
    // A failed step ends the whole run through qFatal, so a finished Pty has an open master and a
    // valid slave name. The name is copied at once because ptsname returns a static buffer that
    // its next call overwrites. O_NOCTTY keeps the terminal from becoming the controlling terminal
    // of the test process.
    Pty()
    {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
            qFatal("no pseudo-terminal");
        slave_ = ::ptsname(master_);
    }
    ~Pty() { hang_up(); }
    // Closes the device end, as an unplugged device does.
    void hang_up()
    {
        // A test may hang up early and the destructor then calls this again. Resetting master_ to
        // -1 makes the second call do nothing, instead of closing a descriptor number that may
        // have been reused since.
        if (master_ >= 0)
            ::close(master_);
        master_ = -1;
    }
    // The object owns its descriptor; a copy would close the same one twice.
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    const std::string& slave() const { return slave_; }
    int master() const { return master_; }
    void send(const QByteArray& bytes) const
    {
        QCOMPARE_EQ(::write(master_, bytes.constData(), size_t(bytes.size())),
                    ssize_t(bytes.size()));
    }
    QByteArray receive() const
    {
        char buffer[256];
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        return n > 0 ? QByteArray(buffer, n) : QByteArray();
    }

private:
    int master_ = -1;
    std::string slave_;
};

// Whether `fd`'s terminal holds at least `count` bytes of input before `limit`.
bool bytes_waiting(int fd, int count, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int waiting = 0;
        if (::ioctl(fd, FIONREAD, &waiting) == 0 && waiting >= count)
            return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= 0ms)
            return false;
        // Sleeps until the first byte; a queue that holds some already is looked at again soon.
        pollfd readable{fd, POLLIN, 0};
        if (waiting == 0)
            ::poll(&readable, 1, int(left.count()));
        else
            std::this_thread::sleep_for(std::min(left, 5ms));
    }
}

// Hands find_torvik_port a fixed list, so the outcome does not depend on the ports of the machine
// running the test.
class ListedPorts final : public PortLister {
public:
    explicit ListedPorts(std::vector<PortInfo> ports) : ports_(std::move(ports)) {}
    std::vector<PortInfo> list_ports() override { return ports_; }

private:
    std::vector<PortInfo> ports_;
};

// Builds the command line of port_holder: program, mode, path. Callers run it as it is or append
// it to a wrapper command such as setpriv.
QStringList holder(const QString& mode, const std::string& path)
{
    return {QStringLiteral(PORT_HOLDER), mode, QString::fromStdString(path)};
}

// The steady clock does not jump when the system time is set, so the time limits below hold.
double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

QString kind_name(PortErrorKind kind)
{
    switch (kind) {
    case PortErrorKind::NotFound:
        return QStringLiteral("NotFound");
    case PortErrorKind::Busy:
        return QStringLiteral("Busy");
    case PortErrorKind::PermissionDenied:
        return QStringLiteral("PermissionDenied");
    case PortErrorKind::NotASerialPort:
        return QStringLiteral("NotASerialPort");
    case PortErrorKind::Gone:
        return QStringLiteral("Gone");
    case PortErrorKind::TimedOut:
        return QStringLiteral("TimedOut");
    case PortErrorKind::Other:
        break;
    }
    return QStringLiteral("Other");
}

// What port_holder's probe printed after the error text: the number of its kind.
QString probed_kind_name(OtherProgram& probe)
{
    return kind_name(static_cast<PortErrorKind>(probe.next_line().toInt()));
}

// A program run by root without `capabilities` (comma-separated, e.g. "sys_admin"), which would
// let it past the refusal under test.
QStringList without_capabilities(const QString& capabilities, const QStringList& command)
{
    QString dropped = capabilities;
    dropped.replace(QLatin1String(","), QLatin1String(",-")).prepend(QLatin1Char('-'));
    return QStringList{"setpriv", "--inh-caps=" + dropped, "--bounding-set=" + dropped, "--"}
           + command;
}

} // namespace

class SerialFacilityTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void find_torvik_port_picks_first_match_data();
    void find_torvik_port_picks_first_match();

    void read_returns_once_all_bytes_are_in();
    void read_returns_short_after_read_timeout();
    void read_of_zero_bytes_returns_at_once();
    void write_reaches_device_and_dtr_on_pty_is_no_error();
    void write_larger_than_the_line_buffers_arrives_whole();
    void discard_input_drops_pending_bytes();
    void unplugged_device_fails_every_operation_as_gone_data();
    void unplugged_device_fails_every_operation_as_gone();
    void idle_hang_up_is_told_once_and_then_costs_nothing();
    void a_hang_up_seen_only_as_pollhup_is_a_lost_line();

    void write_to_a_device_that_stopped_reading_times_out();

    void refused_open_gives_its_kind_data();
    void refused_open_gives_its_kind();
    void port_held_by_another_program_reports_errno_16_data();
    void port_held_by_another_program_reports_errno_16();
    void port_we_hold_is_busy_for_other_programs_data();
    void port_we_hold_is_busy_for_other_programs();
};

void SerialFacilityTest::initTestCase()
{
    // Without the locale the German run would only repeat the first.
    if (qEnvironmentVariable("LC_ALL").startsWith(QLatin1String("de")))
        QVERIFY2(QString::fromLocal8Bit(std::strerror(EACCES)) != "Permission denied",
                 "the system does not speak German: install its locales (Debian: locales-all)");
}

void SerialFacilityTest::find_torvik_port_picks_first_match_data()
{
    QTest::addColumn<QStringList>("descriptions"); // ports /dev/p0, /dev/p1, ...
    QTest::addColumn<QString>("found");
    QTest::newRow("no ports") << QStringList{} << "";
    QTest::newRow("no match") << QStringList{"USB Serial", "Arduino Uno"} << "";
    QTest::newRow("product name") << QStringList{"USB Serial", "USBTORVIK2"} << "/dev/p1";
    // Both ports match, and the earlier one wins: the order of the list decides, not which text
    // was matched.
    QTest::newRow("RP2040 first, then product")
        << QStringList{"Board RP2040 CDC", "USBTORVIK2"} << "/dev/p0";
    QTest::newRow("substring") << QStringList{"x USBTORVIK2 (CONFIG)"} << "/dev/p0";
    QTest::newRow("lower case does not match") << QStringList{"usbtorvik2", "rp2040"} << "";
}

void SerialFacilityTest::find_torvik_port_picks_first_match()
{
    QFETCH(QStringList, descriptions);
    QFETCH(QString, found);
    std::vector<PortInfo> ports;
    ports.reserve(std::size_t(descriptions.size()));
    for (int i = 0; i < descriptions.size(); ++i)
        ports.emplace_back("/dev/p" + std::to_string(i), descriptions[i].toStdString());
    ListedPorts lister(ports);
    QCOMPARE(QString::fromStdString(find_torvik_port(lister)), found);
}

void SerialFacilityTest::read_returns_once_all_bytes_are_in()
{
    Pty pty;
    SystemSerialFacility facility;
    // A read timeout far beyond the time the bytes take, however loaded the machine: a read
    // that waited for it instead of the bytes shows.
    const auto port = facility.open(pty.slave(), 115200, 10s);
    const auto start = std::chrono::steady_clock::now();
    std::jthread device([&] {
        std::this_thread::sleep_for(100ms);
        pty.send("\xAA");
        std::this_thread::sleep_for(100ms);
        pty.send("\x55");
    });
    const auto got = port->read(2);
    const double took = seconds_since(start);
    QCOMPARE(got, (torvik::protocol::Bytes{0xAA, 0x55}));
    QVERIFY2(took >= 0.2 && took < 5.0, qPrintable(QString::number(took)));
}

void SerialFacilityTest::read_returns_short_after_read_timeout()
{
    Pty pty;
    SystemSerialFacility facility;
    const auto port = facility.open(pty.slave(), 115200, 500ms);
    pty.send("\x01\x02\x03");
    const auto start = std::chrono::steady_clock::now();
    const auto got = port->read(5);
    const double took = seconds_since(start);
    QCOMPARE(got.size(), std::size_t(3));
    // Two of the five bytes never come, so the full 0.5 s must pass; 0.49 leaves room for timer
    // rounding.
    QVERIFY2(took >= 0.49 && took < 1.0, qPrintable(QString::number(took)));
}

void SerialFacilityTest::read_of_zero_bytes_returns_at_once()
{
    Pty pty;
    SystemSerialFacility facility;
    const auto port = facility.open(pty.slave(), 115200, 500ms);
    const auto start = std::chrono::steady_clock::now();
    QVERIFY(port->read(0).empty());
    // Nothing was sent, so a read that waited at all would take the 0.5 s time-out.
    QVERIFY(seconds_since(start) < 0.1);
}

void SerialFacilityTest::write_reaches_device_and_dtr_on_pty_is_no_error()
{
    Pty pty;
    SystemSerialFacility facility;
    const auto port = facility.open(pty.slave(), 115200, 500ms);
    port->set_dtr(true);
    const torvik::protocol::Bytes request{0xAA, 0x55, 0x21, 0x00, 0xDE};
    port->write(request);
    port->flush();
    // The length 5 is needed because the request contains a zero byte; without it the expected
    // array would end after 0x21.
    QCOMPARE(pty.receive(), QByteArray("\xAA\x55\x21\x00\xDE", 5));
    port->set_dtr(false);
    port->close();
}

void SerialFacilityTest::write_larger_than_the_line_buffers_arrives_whole()
{
    Pty pty;
    // Far beyond what the pseudo-terminal buffers: write() has to wait for the device to read.
    torvik::protocol::Bytes data(std::size_t{256} * 1024);
    // The pattern i * 7 alone repeats every 256 bytes, so a lost or doubled block of that size
    // could go unnoticed. The i / 251 term breaks the period: byte 0 is 0, while byte 256 is 1792
    // + 1, which is 1 modulo 256.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = std::uint8_t(i * 7 + i / 251);
    QByteArray received;
    // Ends when everything is in or when the port closes (the read then fails).
    std::jthread device([&] {
        while (received.size() < qsizetype(data.size())) {
            const QByteArray chunk = pty.receive();
            if (chunk.isEmpty())
                return;
            received += chunk;
        }
    });
    // The port must be declared after the reader thread. If write() throws, the port is destroyed
    // first, the blocked receive() returns empty, and only then can the join of the thread finish.
    SystemSerialFacility facility;
    const auto port = facility.open(pty.slave(), 115200, 500ms);
    port->write(data);
    port->flush();
    // The thread appends to received without a lock, so it has to end before the comparison. A
    // returned flush() does not mean that the device end has read everything.
    device.join();
    QCOMPARE(received,
             QByteArray(reinterpret_cast<const char*>(data.data()), qsizetype(data.size())));
}

void SerialFacilityTest::discard_input_drops_pending_bytes()
{
    Pty pty;
    // A look at the port's input queue of its own, opened before the port holds it alone.
    const int queue = ::open(pty.slave().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    QVERIFY(queue >= 0);
    const auto close_queue = qScopeGuard([queue] { ::close(queue); });
    SystemSerialFacility facility;
    const auto port = facility.open(pty.slave(), 115200, 500ms);
    pty.send("stale");
    // The pseudo-terminal hands the bytes on later, from a queue of its own: wait until the
    // port holds them all.
    QVERIFY(bytes_waiting(queue, 5, 20s));
    port->discard_input();
    pty.send("B");
    QCOMPARE(port->read(1), (torvik::protocol::Bytes{'B'}));
}

void SerialFacilityTest::unplugged_device_fails_every_operation_as_gone_data()
{
    QTest::addColumn<QString>("operation");
    for (const char* operation : {"read", "write and flush", "discard input", "DTR"})
        QTest::newRow(operation) << operation;
}

void SerialFacilityTest::unplugged_device_fails_every_operation_as_gone()
{
    QFETCH(QString, operation);
    Pty pty;
    SystemSerialFacility facility;
    const auto port = facility.open(pty.slave(), 115200, 500ms);
    pty.hang_up();
    try {
        if (operation == "read") {
            port->read(1);
        } else if (operation == "write and flush") {
            port->write(torvik::protocol::Bytes{0xAA, 0x55, 0x21, 0x00, 0xDE});
            port->flush();
        } else if (operation == "discard input") {
            port->discard_input();
        } else {
            port->set_dtr(false);
        }
        QFAIL("no error");
    } catch (const torvik::protocol::PortGone& e) {
        QCOMPARE(kind_name(e.kind()), kind_name(PortErrorKind::Gone));
        QCOMPARE(QString::fromUtf8(e.what()),
                 QStringLiteral("Lost the connection to '%1': the device was unplugged or reset.")
                     .arg(pty.slave().c_str()));
    }
}

void SerialFacilityTest::idle_hang_up_is_told_once_and_then_costs_nothing()
{
    Pty pty;
    SystemSerialFacility facility;
    const auto port = facility.open(pty.slave(), 115200, 500ms);
    int told = 0;
    port->on_hang_up([&told] { ++told; });
    // qWait runs the event loop, so a notification sent without a hang-up would be counted here.
    QTest::qWait(100);
    QCOMPARE(told, 0);

    pty.hang_up();
    QTRY_COMPARE_WITH_TIMEOUT(told, 1, 5000);

    // The port stays with its owner, yet nothing watches the dead line any more: Qt's read
    // notifier alone would spin on it (a read of nothing, tens of thousands of times a second).
    const double cpu_before = cpu_seconds();
    QTest::qWait(1500);
    const double cpu_used = cpu_seconds() - cpu_before;
    QCOMPARE(told, 1);
    // A spinning notifier would use close to the whole 1.5 s; the limit of 0.3 s is a fifth of one
    // core.
    QVERIFY2(cpu_used < 0.3, qPrintable(QStringLiteral("%1 s of CPU in 1.5 s idle").arg(cpu_used)));
    // Having been told once does not use up the error: a later read still throws.
    QVERIFY_THROWS_EXCEPTION(torvik::protocol::PortGone, port->read(1));
}

// A pseudo-terminal whose other side closed says so with POLLHUP alone, where a hung-up tty adds
// POLLERR: the facility's test of a lost line takes either. Here the master end is the line
// looked at, and the slave end the side that goes.
void SerialFacilityTest::a_hang_up_seen_only_as_pollhup_is_a_lost_line()
{
#if defined(__linux__) && !defined(TORVIK_PORTABLE_SERIAL)
    Pty pty;
    const int other_side = ::open(pty.slave().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    QVERIFY(other_side >= 0);
    QVERIFY(!platform::hung_up(pty.master()));
    ::close(other_side);
    pollfd line{pty.master(), POLLIN, 0};
    QCOMPARE(::poll(&line, 1, 0), 1);
    QCOMPARE(line.revents & (POLLHUP | POLLERR), POLLHUP);
    QVERIFY(platform::hung_up(pty.master()));
#else
    QSKIP("the poll() of a line is the Linux facility's");
#endif
}

void SerialFacilityTest::write_to_a_device_that_stopped_reading_times_out()
{
    Pty pty; // its device end never reads
    SystemSerialFacility facility;
    const auto port = facility.open(pty.slave(), 115200, 500ms);
    // Packet after packet until the pseudo-terminal's buffer is full and the port stops taking
    // bytes, however much this kernel buffers.
    const torvik::protocol::Bytes packet(4096, 0x55);
    const double cpu_before = cpu_seconds();
    for (std::size_t taken = 0; taken < std::size_t{4} * 1024 * 1024; taken += packet.size()) {
        const auto start = std::chrono::steady_clock::now();
        try {
            port->write(packet);
            port->flush();
        } catch (const PortError& e) {
            const double took = seconds_since(start);
            const double cpu_used = cpu_seconds() - cpu_before;
            QCOMPARE(kind_name(e.kind()), kind_name(PortErrorKind::TimedOut));
            QCOMPARE(QString::fromUtf8(e.what()),
                     QStringLiteral("'%1' took no bytes for 2 s: the TORVIK 2 stopped reading.")
                         .arg(pty.slave().c_str()));
            QVERIFY2(took > 1.9 && took < 10, qPrintable(QString::number(took)));
            QVERIFY2(
                cpu_used < 0.3,
                qPrintable(QStringLiteral("%1 s of CPU, %2 s of waiting").arg(cpu_used).arg(took)));
            return;
        }
    }
    QFAIL("the port took 4 MB that nobody read");
}

void SerialFacilityTest::refused_open_gives_its_kind_data()
{
    QTest::addColumn<QString>("what"); // what the path names
    QTest::addColumn<PortErrorKind>("kind");
    QTest::newRow("missing path") << "nothing" << PortErrorKind::NotFound;
    QTest::newRow("directory") << "directory" << PortErrorKind::NotASerialPort;
    QTest::newRow("regular file") << "file" << PortErrorKind::NotASerialPort;
    QTest::newRow("FIFO") << "fifo" << PortErrorKind::NotASerialPort;
    QTest::newRow("/dev/null: a character device, no tty")
        << "/dev/null" << PortErrorKind::NotASerialPort;
    QTest::newRow("pseudo-terminal without permission (mode 000)")
        << "pty, mode 000" << PortErrorKind::PermissionDenied;
}

void SerialFacilityTest::refused_open_gives_its_kind()
{
    QFETCH(QString, what);
    QFETCH(PortErrorKind, kind);
    Pty pty;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString path = dir.filePath(what);
    // What root has that would let it past the refusal: the open then runs without it.
    QString capabilities;
    if (what == "directory") {
        path = dir.path();
    } else if (what == "file") {
        QVERIFY(QFile(path).open(QIODevice::WriteOnly));
    } else if (what == "fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (what == "/dev/null") {
        path = what;
    } else if (what == "pty, mode 000") {
        path = QString::fromStdString(pty.slave());
        QCOMPARE(::chmod(pty.slave().c_str(), 0), 0);
        capabilities = "dac_override,dac_read_search";
    }
    const bool as_root = ::geteuid() == 0 && !capabilities.isEmpty();
    if (as_root && QStandardPaths::findExecutable("setpriv").isEmpty())
        QSKIP("root opens this; setpriv is needed to open without its capabilities");

    QString text;
    QString got;
    if (as_root) {
        OtherProgram probe(without_capabilities(capabilities, holder("probe", path.toStdString())));
        text = probe.next_line();
        got = probed_kind_name(probe);
    } else {
        SystemSerialFacility facility;
        try {
            facility.open(path.toStdString(), 115200, 500ms);
            text = "opened";
        } catch (const PortError& e) {
            text = QString::fromUtf8(e.what());
            got = kind_name(e.kind());
        }
    }
    QCOMPARE(got, kind_name(kind));
    QVERIFY2(text.startsWith(QStringLiteral("Cannot open '%1': ").arg(path)), qPrintable(text));
}

void SerialFacilityTest::port_held_by_another_program_reports_errno_16_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("Qt program (lock file)") << "qt";
    QTest::newRow("flock") << "flock";
    QTest::newRow("exclusive open refused by the kernel (EBUSY)") << "excl";
}

void SerialFacilityTest::port_held_by_another_program_reports_errno_16()
{
    QFETCH(QString, mode);
    if (torvik::test::facility_ignores_holder(mode))
        QSKIP(torvik::test::FLOCK_NOT_IN_PORTABLE_BUILD);
    Pty pty;
    OtherProgram other(holder(mode, pty.slave()));
    QCOMPARE(other.first_line(), QStringLiteral("held"));

    const QString expected =
        QStringLiteral("[Errno 16] Device or resource busy: '%1'").arg(pty.slave().c_str());
    if (mode == "excl" && ::geteuid() == 0) {
        // Root ignores TIOCEXCL; probe from a process without that capability.
        if (QStandardPaths::findExecutable("setpriv").isEmpty())
            QSKIP("setpriv is needed to open without CAP_SYS_ADMIN");
        OtherProgram probe(without_capabilities("sys_admin", holder("probe", pty.slave())));
        QCOMPARE(probe.first_line(), expected);
        QCOMPARE(probed_kind_name(probe), kind_name(PortErrorKind::Busy));
        return;
    }
    SystemSerialFacility facility;
    try {
        facility.open(pty.slave(), 115200, 500ms);
        QFAIL("the open succeeded");
    } catch (const PortError& e) {
        QCOMPARE(QString::fromUtf8(e.what()), expected);
        QCOMPARE(kind_name(e.kind()), kind_name(PortErrorKind::Busy));
    }
}

void SerialFacilityTest::port_we_hold_is_busy_for_other_programs_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("refusal"); // how the other program's answer begins
    QTest::newRow("our facility in another process") << "probe"
                                                     << "[Errno 16]";
    // This is the text port_holder prints when its non-blocking flock is refused.
    QTest::newRow("flock") << "flock" << QString::fromUtf8(std::strerror(EWOULDBLOCK));
}

void SerialFacilityTest::port_we_hold_is_busy_for_other_programs()
{
    QFETCH(QString, mode);
    QFETCH(QString, refusal);
    if (torvik::test::facility_ignores_holder(mode))
        QSKIP(torvik::test::FLOCK_NOT_IN_PORTABLE_BUILD);
    Pty pty;
    SystemSerialFacility facility;
    const auto port = facility.open(pty.slave(), 115200, 500ms);

    OtherProgram while_held(holder(mode, pty.slave()));
    const QString answer = while_held.first_line();
    QVERIFY2(answer.startsWith(refusal), qPrintable(answer));
    if (mode == "probe")
        QCOMPARE(probed_kind_name(while_held), kind_name(PortErrorKind::Busy));

    port->close();
    OtherProgram after_close(holder(mode, pty.slave()));
    QCOMPARE(after_close.first_line(), mode == "probe" ? "opened" : "held");
}

// Creates a QCoreApplication, which gives the hang-up test its event loop without needing a
// display.
QTEST_GUILESS_MAIN(SerialFacilityTest)
#include "test_serial_facility.moc"
