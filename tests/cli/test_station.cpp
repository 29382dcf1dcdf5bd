// torvikctl station: boxes plugged in and out while it runs (simulated boxes on real
// pseudo-terminals, linked into a directory that stands for /dev and listed by the port list the
// system would give), boxes that fail and come back, the count of boxes that hold the file, and
// the real program stopped by real signals.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "box_contents.h"
#include "cli/torvikctl.h"
#include "other_program.h"
#include "output_schema.h"
#include "plugged_ports.h"
#include "protocol/commands.h"
#include "protocol/midi_messages.h"
#include "settings/settings_file.h"
#include "signal_taken.h"
#include "torvik-sim/simulator.h"

using namespace torvik;
using namespace std::chrono_literals;

namespace {

using torvik::test::show_settings;
using torvik::test::stored;

const QString WRITTEN = QStringLiteral("written and verified");

int writes_of(const sim::Simulator& box)
{
    int writes = 0;
    for (const sim::Request& request : box.requests())
        writes += request.code() == protocol::CMD_SET_MODE ? 1 : 0;
    return writes;
}

QStringList qlines(const std::string& text)
{
    return QString::fromStdString(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// "12:03:04  PORT  RESULT": the time, then what follows it.
QString after_time(const QString& line)
{
    static const QRegularExpression time(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d  "));
    const QRegularExpressionMatch match = time.match(line);
    return match.hasMatch() ? line.mid(match.capturedLength()) : QStringLiteral("no time: ") + line;
}

// Whether `line` reads as `expected`, where each "…" of `expected` stands for any text.
bool matches(const QString& line, const QString& expected)
{
    const QStringList pieces = expected.split(QChar(0x2026));
    QString pattern;
    for (const QString& piece : pieces)
        pattern += (pattern.isEmpty() ? "" : ".*") + QRegularExpression::escape(piece);
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(line).hasMatch();
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The real program (station_host) on `bench`'s directory: `torvikctl station FILE ARGUMENT...`.
QStringList station_command(const std::string& watched, const std::string& file,
                            const QStringList& more = {})
{
    return QStringList{QStringLiteral(STATION_HOST), QString::fromStdString(watched),
                       QStringLiteral("station"), QString::fromStdString(file)}
           + more;
}

// Reads the program's standard error into `err` until it holds `text`.
bool wait_for_err(QProcess& program, QString& err, const QString& text)
{
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!err.contains(text)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        program.waitForReadyRead(100);
        err += QString::fromUtf8(program.readAllStandardError());
    }
    return true;
}

// Reads the program's standard output into `out` until it holds `lines` lines.
bool wait_for_lines(QProcess& program, QString& out, qsizetype lines)
{
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (out.count(QLatin1Char('\n')) < lines) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        program.waitForReadyRead(100);
        out += QString::fromUtf8(program.readAllStandardOutput());
    }
    return true;
}

// The command run by root without what lets root open any file, so that a port without
// permission is refused as it is for anyone else.
QStringList without_file_permission_override(const QStringList& command)
{
    if (::geteuid() != 0)
        return command;
    const QString dropped = QStringLiteral("-dac_override,-dac_read_search");
    return QStringList{"setpriv", "--inh-caps=" + dropped, "--bounding-set=" + dropped, "--"}
           + command;
}

// What a station writes into and the test reads at the same time.
class SharedText final : public std::streambuf {
public:
    std::string text() const
    {
        const std::scoped_lock lock(mutex_);
        return text_;
    }

protected:
    int_type overflow(int_type c) override
    {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            const std::scoped_lock lock(mutex_);
            text_ += traits_type::to_char_type(c);
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* text, std::streamsize size) override
    {
        const std::scoped_lock lock(mutex_);
        text_.append(text, static_cast<std::size_t>(size));
        return size;
    }

private:
    mutable std::mutex mutex_;
    std::string text_;
};

// A box's first request, held until the test lets it go: the box is then in its handshake for
// as long as the test needs. A hold that ran out (after a safety limit far beyond any wait of
// the test) shows.
class HeldHandshake {
public:
    sim::FaultHook hook()
    {
        return [this](const sim::Request& request) {
            if (request.sequence == 0) {
                std::unique_lock lock(mutex_);
                holding_ = true;
                changed_.notify_all();
                ran_out_ = !changed_.wait_for(lock, 20s, [this] { return released_; });
            }
            return sim::Fault{};
        };
    }
    bool ran_out() const
    {
        const std::scoped_lock lock(mutex_);
        return ran_out_;
    }
    bool holding() const
    {
        const std::scoped_lock lock(mutex_);
        return holding_;
    }
    void release()
    {
        {
            const std::scoped_lock lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool holding_ = false;
    bool released_ = false;
    bool ran_out_ = false;
};

// The listing watcher (the portable build's) sees only what a port list taken after a change
// shows; the inotify watcher hears of every node that comes and goes, in order.
#if defined(TORVIK_PORTABLE_SERIAL) || !defined(__linux__)
constexpr bool WATCHER_LISTS = true;
#else
constexpr bool WATCHER_LISTS = false;
#endif

// The watched directory with its boxes, and a settings file beside it.
class Bench {
public:
    Bench() : watched_(dir_.filePath(QStringLiteral("dev")).toStdString()), ports_(watched_)
    {
        std::filesystem::create_directory(watched_);
        file_ = dir_.filePath(QStringLiteral("show.json")).toStdString();
        std::ofstream(file_) << settings::format_settings(show_settings());
    }
    ~Bench()
    {
        // A test that failed half way: the station ends as on SIGTERM.
        if (run_.valid()) {
            guard_.stop(SIGTERM);
            run_.wait();
        }
    }
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;

    // Plugs a new box in under "box-NAME" (NAME: its serial number, or "SERIAL+N" for the same
    // box on another port); undescribed: the port list leaves it out until describe().
    sim::Simulator& plug(const std::string& name, const sim::Options& options = {},
                         bool described = true)
    {
        sim::Simulator& box = add_box(options);
        ports_.set_described("box-" + name, described);
        std::filesystem::create_symlink(box.slave_path(), node("box-" + name));
        return box;
    }
    // The same, the node made elsewhere and renamed into the directory, as udev makes its
    // names.
    sim::Simulator& plug_by_rename(const std::string& name)
    {
        sim::Simulator& box = add_box({});
        const std::string made = dir_.filePath(QString::fromStdString("new-" + name)).toStdString();
        std::filesystem::create_symlink(box.slave_path(), made);
        std::filesystem::rename(made, node("box-" + name));
        return box;
    }
    void describe(const std::string& name) { ports_.set_described("box-" + name, true); }
    // Another kind of serial port, or any other node.
    void add_node(const std::string& name)
    {
        std::filesystem::create_symlink("/dev/null", node(name));
    }
    // The node goes and the line hangs up, as when the cable is pulled; returns once the
    // station's watcher can have seen it.
    void unplug(const std::string& name, sim::Simulator& box)
    {
        std::filesystem::remove(node("box-" + name));
        box.hang_up();
        if (WATCHER_LISTS)
            wait_for_a_look();
    }
    // Waits until the watcher has taken a port list begun after now. For the listing watcher
    // that is a look at what came and went only while no node settles: one that is no box, or
    // not described yet, is looked at again with lists of its own.
    bool wait_for_a_look()
    {
        const int now = ports_.listings();
        return wait_until([&] { return ports_.listings() >= now + 2; });
    }

    // A settings file beside the show's.
    std::string file_with(const QString& name, const protocol::BoxSettings& settings)
    {
        std::string path = dir_.filePath(name).toStdString();
        std::ofstream(path) << settings::format_settings(settings);
        return path;
    }

    std::string node(const std::string& name) const { return watched_ + "/" + name; }
    // "DIR/box-NAME (S/N SERIAL)", as the lines name a box.
    QString label(const std::string& name) const
    {
        return QString::fromStdString(node("box-" + name) + " (S/N "
                                      + name.substr(0, name.find('+')) + ")");
    }
    const std::string& watched() const { return watched_; }
    const std::string& file() const { return file_; }

    // Runs the station on its own thread until it ends; the test plugs meanwhile.
    void start(const std::vector<std::string>& args)
    {
        run_ = std::async(std::launch::async, [this, args] {
            return cli::run_torvikctl(
                args, ports_,
                [this](device::PortLister& lister, device::PortFilter wanted) {
                    return device::make_port_watcher(lister, std::move(wanted), watched_);
                },
                out_, err_, guard_);
        });
    }
    // A stop signal, as torvikctl's signal thread hands it on.
    void stop(int signal) { guard_.stop(signal); }
    // The station's exit status; -1 when it did not end in time (it is then stopped).
    int finish(std::chrono::seconds limit = 30s)
    {
        if (run_.wait_for(limit) == std::future_status::ready)
            return run_.get();
        guard_.stop(SIGTERM);
        run_.wait();
        return -1;
    }
    std::string out() const { return out_text_.text(); }
    std::string err() const { return err_text_.text(); }
    QStringList lines() const { return qlines(out()); }
    // Until the station has printed `count` lines.
    bool wait_for_lines(qsizetype count)
    {
        return wait_until([&] { return lines().size() >= count; }, 20s);
    }

private:
    sim::Simulator& add_box(const sim::Options& options)
    {
        boxes_.push_back(std::make_unique<sim::Simulator>(options));
        return *boxes_.back();
    }

    QTemporaryDir dir_;
    std::string watched_;
    std::string file_;
    test::PluggedPorts ports_;
    std::vector<std::unique_ptr<sim::Simulator>> boxes_;
    SharedText out_text_;
    SharedText err_text_;
    std::ostream out_{&out_text_};
    std::ostream err_{&err_text_};
    station::WriteGuard guard_;
    std::future<int> run_;
};

// The lines of a station, by the box's label: what follows it.
std::map<QString, QStringList> by_label(const QStringList& lines)
{
    std::map<QString, QStringList> boxes;
    for (const QString& line : lines) {
        const QString rest = after_time(line);
        boxes[rest.section(QStringLiteral("  "), 0, 0)] << rest.section(QStringLiteral("  "), 1);
    }
    return boxes;
}

QJsonObject json_of(const QString& line)
{
    return QJsonDocument::fromJson(line.toUtf8()).object();
}

// A summary line's boxes: "SERIAL status exit_status" each, in its order.
QStringList summary_boxes(const QJsonObject& line)
{
    QStringList boxes;
    for (const QJsonValue box : line["summary"]["boxes"].toArray())
        boxes << QStringLiteral("%1 %2 %3")
                     .arg(box["serial_number"].toString(), box["status"].toString())
                     .arg(box["exit_status"].toInt());
    return boxes;
}

const QRegularExpression
    FIRST_LINE(QStringLiteral("^Waiting for TORVIK 2 boxes: each one plugged in gets (.*) as it "
                              "was at \\d\\d:\\d\\d:\\d\\d\\. "
                              "Ctrl\\+C ends\\.\n"));

} // namespace

class StationTest : public QObject {
    Q_OBJECT

private slots:
    void boxes_come_and_go_while_it_runs();
    void a_box_counts_by_its_last_result_data();
    void a_box_counts_by_its_last_result();
    void count_ends_once_that_many_boxes_hold_the_file_data();
    void count_ends_once_that_many_boxes_hold_the_file();
    void failed_boxes_say_what_to_do_data();
    void failed_boxes_say_what_to_do();
    void json_gives_a_line_per_box_and_a_summary();
    void companion_file_is_refused_before_any_box_data();
    void companion_file_is_refused_before_any_box();
    void stops_on_a_signal_after_the_writes_in_flight_data();
    void stops_on_a_signal_after_the_writes_in_flight();
    void a_box_in_its_handshake_at_ctrl_c_is_written();
    void second_signal_names_the_box_being_written_data();
    void second_signal_names_the_box_being_written();
    void a_second_signal_as_the_station_ends_leaves_one_summary_data();
    void a_second_signal_as_the_station_ends_leaves_one_summary();
    void a_second_signal_ends_a_station_whose_reader_stopped_reading();
    void a_slow_error_reader_still_gets_the_summary_line_on_standard_output();
    void a_second_signal_lets_the_stations_own_summary_reach_a_slow_reader();
    void a_box_done_while_the_station_waits_for_its_reader_counts_at_once();
    void a_stop_signal_while_the_file_is_read_still_ends_json_with_the_summary();
    void output_gone_lets_the_writes_finish();
    void a_port_never_accessible_is_reported();
    void file_named_as_write_names_it_data();
    void file_named_as_write_names_it();
    void names_are_escaped_on_the_stations_lines_data();
    void names_are_escaped_on_the_stations_lines();
};

// A box present at start, a box whose node is renamed into the directory, one that udev
// describes late, and a box unplugged and plugged in again: each plug-in is written exactly
// once, each box is counted once, and every box gets the file as it was at the start.
void StationTest::boxes_come_and_go_while_it_runs()
{
    Bench bench;
    sim::Simulator& first = bench.plug("A1");
    bench.start({"station", bench.file(), "--count", "3"});

    QVERIFY(bench.wait_for_lines(1));
    QCOMPARE(writes_of(first), 1);
    // Read once, at the start: what the file says now reaches no box.
    std::ofstream(bench.file()) << settings::format_settings(protocol::BoxSettings{});
    sim::Simulator& second = bench.plug_by_rename("B2");
    sim::Simulator& late = bench.plug("C3", {}, false);
    // The watcher looked at it while it was not described yet, and looks again.
    QVERIFY(bench.wait_for_a_look());
    QVERIFY(bench.wait_for_lines(2));
    QCOMPARE(writes_of(second), 1);

    // Unplugged and plugged in again (a new line on the same node name): written again, and
    // still one box of the three.
    bench.unplug("A1", first);
    sim::Simulator& again = bench.plug("A1");
    QVERIFY(bench.wait_for_lines(3));
    QCOMPARE(writes_of(again), 1);
    QCOMPARE(writes_of(late), 0);
    bench.describe("C3");

    QCOMPARE(bench.finish(), 0);
    for (const sim::Simulator* box : {&first, &second, &late, &again}) {
        QCOMPARE(writes_of(*box), 1);
        QCOMPARE(box->settings(), stored(show_settings()));
    }
    QStringList lines = bench.lines();
    for (QString& line : lines)
        line = after_time(line);
    const auto expected = [&](const std::string& name) {
        return bench.label(name) + "  " + WRITTEN;
    };
    // The boxes plugged in together may end in either order.
    lines.sort();
    QCOMPARE(lines, (QStringList{expected("A1"), expected("A1"), expected("B2"), expected("C3")}));
    const QString err = QString::fromStdString(bench.err());
    const QRegularExpressionMatch first_line = FIRST_LINE.match(err);
    QVERIFY2(first_line.hasMatch(), qPrintable(err));
    QCOMPARE(first_line.captured(1), QString::fromStdString(bench.file()));
    QVERIFY2(err.endsWith("\a\a\a\a3 boxes: 3 written and verified\n"), qPrintable(err));
}

void StationTest::a_box_counts_by_its_last_result_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("first_status"); // its first line's
    QTest::newRow("the wrong USB port, then the CONFIG port") << "silent"
                                                              << "wrong-port";
    QTest::newRow("unplugged during the write, then again") << "pulled"
                                                            << "partial";
    QTest::newRow("different after writing, then again") << "forgets GO"
                                                         << "differs";
}

// A box that failed, plugged in again on another port and then written and verified holds the
// file: it is one box, its last result stands, and a failure does not count: --count 2 waits for
// it beside the box that was written meanwhile.
void StationTest::a_box_counts_by_its_last_result()
{
    QFETCH(QString, fault);
    QFETCH(QString, first_status);
    Bench bench;
    sim::Options options;
    options.silent = fault == "silent";
    if (fault == "pulled")
        options.hang_up_after = 4;
    if (fault == "forgets GO")
        options.unstored_buttons = 0x01;
    sim::Simulator& faulty = bench.plug("0001", options);
    bench.start({"station", bench.file(), "--count", "2", "--json"});
    QVERIFY(bench.wait_for_lines(1));
    sim::Simulator& other = bench.plug("0002");
    QVERIFY(bench.wait_for_lines(2));

    // One box holds the file: the station goes on.
    bench.unplug("0001", faulty);
    sim::Simulator& replugged = bench.plug("0001+1");
    QCOMPARE(bench.finish(), 0);
    for (const sim::Simulator* box : {&replugged, &other})
        QCOMPARE(box->settings(), stored(show_settings()));

    const std::string out = bench.out();
    const std::string problems = test::OutputSchema::errors(out, test::OutputSchema::Shape::Lines);
    QVERIFY2(problems.empty(), (problems + "\n" + out).c_str());
    const QStringList lines = bench.lines();
    QCOMPARE(lines.size(), 4);
    QCOMPARE(json_of(lines[0])["port"].toString(), QString::fromStdString(bench.node("box-0001")));
    QCOMPARE(json_of(lines[0])["status"].toString(), first_status);
    const QJsonObject summary = json_of(lines[3]);
    QCOMPARE(summary["exit_status"].toInt(), 0);
    QCOMPARE(summary_boxes(summary), (QStringList{"0001 verified 0", "0002 verified 0"}));
    QCOMPARE(summary["summary"]["boxes"][0]["port"].toString(),
             QString::fromStdString(bench.node("box-0001+1")));
    const QString err = QString::fromStdString(bench.err());
    QVERIFY2(err.endsWith("2 boxes: 2 written and verified\n"), qPrintable(err));
}

void StationTest::count_ends_once_that_many_boxes_hold_the_file_data()
{
    QTest::addColumn<bool>("json");
    QTest::newRow("lines") << false;
    QTest::newRow("--json") << true;
}

// --count 2 with three boxes plugged in and a node that is no box: two are written, and the
// third, never begun, is named when the station ends and counts as not done.
void StationTest::count_ends_once_that_many_boxes_hold_the_file()
{
    QFETCH(bool, json);
    Bench bench;
    std::map<std::string, sim::Simulator*> boxes;
    for (const char* serial : {"X1", "X2", "X3"})
        boxes[serial] = &bench.plug(serial);
    bench.add_node("ttyS4");
    std::vector<std::string> args{"station", bench.file(), "--count", "2"};
    if (json)
        args.emplace_back("--json");
    bench.start(args);
    QCOMPARE(bench.finish(), 6);

    std::vector<std::string> untouched;
    for (const auto& [serial, box] : boxes) {
        if (box->requests().empty())
            untouched.push_back(serial);
        else
            QCOMPARE(box->settings(), stored(show_settings()));
    }
    QCOMPARE(untouched.size(), std::size_t{1});
    const std::string& left = untouched.front();
    const QStringList lines = bench.lines();
    QCOMPARE(lines.size(), 3);
    if (json) {
        const std::string problems =
            test::OutputSchema::errors(bench.out(), test::OutputSchema::Shape::Lines);
        QVERIFY2(problems.empty(), (problems + "\n" + bench.out()).c_str());
        const QJsonObject summary = json_of(lines[2]);
        QCOMPARE(summary["exit_status"].toInt(), 6);
        QCOMPARE(summary["summary"]["verified"].toInt(), 2);
        QCOMPARE(summary["summary"]["not_written"].toInt(), 1);
        QVERIFY(summary_boxes(summary).contains(QString::fromStdString(left) + " not-written 6"));
    } else {
        const std::map<QString, QStringList> said = by_label(lines);
        QCOMPARE(said.size(), std::size_t{3});
        for (const auto& [label, results] : said)
            QCOMPARE(results, QStringList{label == bench.label(left)
                                              ? QStringLiteral("not written: the station ended")
                                              : WRITTEN});
    }
    const QString err = QString::fromStdString(bench.err());
    QVERIFY2(
        err.endsWith("3 boxes: 2 written and verified, 1 not written: " + bench.label(left) + "\n"),
        qPrintable(err));
}

void StationTest::failed_boxes_say_what_to_do_data()
{
    // What is wrong with the box, and its words: DEV and FILE stand for its port and the file,
    // "…" for any text.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("words");
    QTest::addColumn<int>("status");
    QTest::newRow("no answer")
        << "silent"
        << "failed (wrong USB port): No answer: this USB port cannot reach the configuration "
           "processor. Use the CONFIG USB port on the rear."
        << 4;
    QTest::newRow("cable pulled during the write")
        << "pulled"
        << "failed: Lost the connection to 'DEV': the device was unplugged or reset. The TORVIK 2 "
           "may now hold part of FILE: MIDI Mode, Rapid Mode, Debounce written; GO may or may not "
           "have been written; STOP, NEXT, LAST, LOAD, PAUSE not. Plug the TORVIK 2 back in to "
           "write it again."
        << 6;
    QTest::newRow("damaged reply during the write")
        << "damaged"
        << "failed: The TORVIK 2 answered with a damaged reply (…). The TORVIK 2 may now hold part "
           "of FILE: MIDI Mode, Rapid Mode, Debounce, GO written; STOP may or may not have been "
           "written; NEXT, LAST, LOAD, PAUSE not. Check the USB cable and its plugs, then unplug "
           "the box and plug it in again."
        << 6;
    QTest::newRow("forgets a button")
        << "forgets GO"
        << "failed (different after writing): Written, but the TORVIK 2 does not hold what FILE "
           "says: GO (…). Unplug the box and plug it in again to write it again; if it still "
           "differs, it cannot store these settings."
        << 1;
    QTest::newRow("buttons not confirmed, but stored")
        << "unconfirmed"
        << "written and verified (the TORVIK 2 did not confirm the message of GO, STOP, NEXT, "
           "LAST, LOAD, PAUSE)"
        << 0;
    QTest::newRow("held by another program")
        << "busy"
        << "failed (busy): DEV is busy: another program has it open (Companion, a terminal, "
           "another torvikctl). Close that program, then unplug the box and plug it in again; "
           "'fuser -v DEV' names it."
        << 5;
}

// A box with a fault beside a good one: the box's line gives the one thing to do at a station,
// the good box is written all the same, and the bells and the status (the station ended by
// SIGTERM, its normal end) count the failure.
void StationTest::failed_boxes_say_what_to_do()
{
    QFETCH(QString, fault);
    QFETCH(QString, words);
    QFETCH(int, status);
    Bench bench;
    sim::Options options;
    options.silent = fault == "silent";
    if (fault == "pulled")
        options.hang_up_after = 4; // the cable comes out in the middle of the write
    if (fault == "forgets GO")
        options.unstored_buttons = 0x01;
    if (fault == "unconfirmed")
        options.set_command_reply = protocol::RSP_SET_MODE;
    // Described once ready: the station sees it only then.
    sim::Simulator& box = bench.plug("FAULTY", options, false);
    if (fault == "damaged")
        box.set_fault_hook([](const sim::Request& request) {
            // The handshake, then MIDI Mode, Rapid Mode, Debounce, GO; STOP's reply is damaged.
            return request.sequence == 5 ? sim::Fault{sim::FaultKind::BadChecksum} : sim::Fault{};
        });
    std::optional<test::OtherProgram> holder;
    if (fault == "busy") {
        holder.emplace(QStringList{QStringLiteral(PORT_HOLDER), QStringLiteral("qt"),
                                   QString::fromStdString(bench.node("box-FAULTY"))});
        QCOMPARE(holder->first_line(), QStringLiteral("held"));
    }
    sim::Simulator& good = bench.plug("GOOD");
    bench.describe("FAULTY");
    bench.start({"station", bench.file()});
    QVERIFY(bench.wait_for_lines(2));
    bench.stop(SIGTERM);
    QCOMPARE(bench.finish(), status);
    QCOMPARE(good.settings(), stored(show_settings()));

    const std::map<QString, QStringList> said = by_label(bench.lines());
    QCOMPARE(said.size(), std::size_t{2});
    QCOMPARE(said.at(bench.label("GOOD")), QStringList{WRITTEN});
    const QStringList faulty = said.at(bench.label("FAULTY"));
    QCOMPARE(faulty.size(), 1);
    words.replace(QStringLiteral("DEV"), QString::fromStdString(bench.node("box-FAULTY")))
        .replace(QStringLiteral("FILE"), QString::fromStdString(bench.file()));
    QVERIFY2(matches(faulty[0], words), qPrintable(faulty[0] + "\nexpected: " + words));
    const QString err = QString::fromStdString(bench.err());
    QCOMPARE(err.count(QLatin1Char('\a')), status == 0 ? 2 : 4);
    const QString summary =
        status == 0 ? QStringLiteral("2 boxes: 2 written and verified\n")
                    : "2 boxes: 1 written and verified, 1 failed: " + bench.label("FAULTY") + "\n";
    QVERIFY2(err.endsWith(summary), qPrintable(err));
}

// With --json each box's line is an object for scripts: port, serial number, status word, exit
// status, message and differences, and the last line the summary, each box once; the bells and
// the summary's words stay on standard error.
void StationTest::json_gives_a_line_per_box_and_a_summary()
{
    Bench bench;
    sim::Options silent;
    silent.silent = true;
    bench.plug("SILENT", silent);
    sim::Options pulled;
    pulled.hang_up_after = 4;
    bench.plug("PULLED", pulled);
    sim::Options forgets_go;
    forgets_go.unstored_buttons = 0x01; // GO
    const protocol::ButtonMessage held_go =
        protocol::settings_from_full_config(
            protocol::FullConfig(bench.plug("FORGETS", forgets_go).settings().full_config()))
            .buttons[0];
    bench.plug("GOOD");
    bench.start({"station", bench.file(), "--json"});
    QVERIFY(bench.wait_for_lines(4));
    bench.stop(SIGTERM);
    QCOMPARE(bench.finish(), 6);

    const std::string out = bench.out();
    const std::string problems = test::OutputSchema::errors(out, test::OutputSchema::Shape::Lines);
    QVERIFY2(problems.empty(), (problems + "\n" + out).c_str());
    QStringList lines = bench.lines();
    QCOMPARE(lines.size(), 5);
    const QJsonObject summary = json_of(lines.takeLast());
    std::map<QString, QJsonObject> by_serial;
    for (const QString& line : lines) {
        const QJsonObject box = json_of(line);
        by_serial[box["serial_number"].toString()] = box;
        QCOMPARE(box["port"].toString(),
                 QString::fromStdString(bench.node("box-")) + box["serial_number"].toString());
        QCOMPARE(box["file"].toString(), QString::fromStdString(bench.file()));
    }
    QCOMPARE(by_serial.size(), std::size_t{4});
    const auto status_of = [&](const char* serial) {
        const QJsonObject& box = by_serial[serial];
        return box["status"].toString() + " " + QString::number(box["exit_status"].toInt());
    };
    QCOMPARE(status_of("GOOD"), QStringLiteral("verified 0"));
    QCOMPARE(status_of("SILENT"), QStringLiteral("wrong-port 4"));
    QCOMPARE(status_of("PULLED"), QStringLiteral("partial 6"));
    QVERIFY(by_serial["PULLED"]["message"].toString().contains("may now hold part of"));
    // Unplugged after Debounce's reply: GO was on its way, the rest never went out.
    QStringList fates;
    for (const QJsonValue part : by_serial["PULLED"]["parts"].toArray())
        fates << part["part"].toString() + "=" + part["fate"].toString();
    QCOMPARE(fates, (QStringList{"MIDI Mode=stored", "Rapid Mode=stored", "Debounce=stored",
                                 "GO=unanswered", "STOP=not-sent", "NEXT=not-sent", "LAST=not-sent",
                                 "LOAD=not-sent", "PAUSE=not-sent"}));
    QCOMPARE(status_of("FORGETS"), QStringLiteral("differs 1"));
    const QJsonArray differences = by_serial["FORGETS"]["differences"].toArray();
    QCOMPARE(differences.size(), 1);
    QCOMPARE(differences[0]["part"].toString(), QStringLiteral("GO"));
    QCOMPARE(differences[0]["box"].toString(), // what the box held before: the write was lost
             QString::fromStdString(settings::describe_message(held_go)));
    QCOMPARE(differences[0]["file"].toString(),
             QString::fromStdString(settings::describe_message(show_settings().buttons[0])));

    QCOMPARE(summary["exit_status"].toInt(), 6);
    QCOMPARE(summary["file"].toString(), QString::fromStdString(bench.file()));
    QStringList expected_boxes;
    for (const auto& [serial, box] : by_serial)
        expected_boxes << status_of(qPrintable(serial)).prepend(serial + " ");
    QStringList summary_said = summary_boxes(summary);
    summary_said.sort();
    QCOMPARE(summary_said, expected_boxes);
    QCOMPARE(summary["summary"]["verified"].toInt(), 1);
    QCOMPARE(summary["summary"]["failed"].toInt(), 3);
    QCOMPARE(summary["summary"]["not_written"].toInt(), 0);
    QString err = QString::fromStdString(bench.err());
    QCOMPARE(err.count(QLatin1Char('\a')), 10);
    err.remove(QLatin1Char('\a'));
    QCOMPARE(summary["message"].toString() + "\n", err);
    // In the order they were plugged in: those there at the start by name.
    QVERIFY2(err.endsWith("4 boxes: 1 written and verified, 3 failed: " + bench.label("FORGETS")
                          + ", " + bench.label("PULLED") + ", " + bench.label("SILENT") + "\n"),
             qPrintable(err));
}

void StationTest::companion_file_is_refused_before_any_box_data()
{
    QTest::addColumn<bool>("json");
    QTest::newRow("lines") << false;
    QTest::newRow("--json") << true;
}

// A file that switches the boxes into Companion Mode, without --allow-companion: refused at the
// start as write refuses it, before any box is touched, even one in Companion Mode already.
void StationTest::companion_file_is_refused_before_any_box()
{
    QFETCH(bool, json);
    Bench bench;
    protocol::BoxSettings companion = show_settings();
    companion.mode_code = protocol::COMPANION_MODE_CODE;
    const std::string file = bench.file_with(QStringLiteral("companion.json"), companion);
    sim::Simulator& in_midi_mode = bench.plug("MIDI");
    sim::Simulator& in_companion_mode = bench.plug("COMPANION");
    in_companion_mode.set_settings(stored(companion));
    std::vector<std::string> args{"station", file};
    if (json)
        args.emplace_back("--json");
    bench.start(args);
    QCOMPARE(bench.finish(), 2);

    QVERIFY(in_midi_mode.requests().empty());
    QVERIFY(in_companion_mode.requests().empty());
    const QString said = QString::fromStdString(
        file
        + " switches every TORVIK 2 into Companion Mode, which turns its MIDI output off until "
          "it is switched back to a MIDI mode.\n"
          "Nothing was written; add --allow-companion to do it.\n");
    QCOMPARE(QString::fromStdString(bench.err()), said);
    if (!json) {
        QCOMPARE(bench.out(), std::string());
        return;
    }
    const std::string problems =
        test::OutputSchema::errors(bench.out(), test::OutputSchema::Shape::Lines);
    QVERIFY2(problems.empty(), (problems + "\n" + bench.out()).c_str());
    const QStringList lines = bench.lines();
    QCOMPARE(lines.size(), 1);
    const QJsonObject document = json_of(lines[0]);
    QCOMPARE(document["exit_status"].toInt(), 2);
    QCOMPARE(document["message"].toString() + "\n", said);
    QVERIFY(document["summary"]["boxes"].toArray().isEmpty());
}

void StationTest::stops_on_a_signal_after_the_writes_in_flight_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("boxes");
    QTest::addColumn<bool>("json");
    QTest::addColumn<QString>("count"); // empty: without --count
    QTest::addColumn<int>("status");
    // Without --count a stop signal is the station's end: the status is the boxes'.
    QTest::newRow("Ctrl+C, three writes in flight") << int(SIGINT) << 3 << false << "" << 0;
    QTest::newRow("SIGTERM, one write in flight") << int(SIGTERM) << 1 << false << "" << 0;
    QTest::newRow("SIGTERM, two writes in flight, --json") << int(SIGTERM) << 2 << true << "" << 0;
    QTest::newRow("Ctrl+C, waiting") << int(SIGINT) << 0 << false << "" << 0;
    QTest::newRow("SIGHUP, waiting, --json") << int(SIGHUP) << 0 << true << "" << 0;
    // With --count N, a stop before N boxes hold the file is not a success.
    QTest::newRow("SIGTERM after one box of --count 3") << int(SIGTERM) << 1 << false << "3" << 143;
    QTest::newRow("Ctrl+C with --count 1, no box, --json")
        << int(SIGINT) << 0 << true << "1" << 130;
    QTest::newRow("SIGHUP, two of --count 2 in flight") << int(SIGHUP) << 2 << false << "2" << 0;
}

// The real program, stopped by a real signal while the boxes are being written: each write
// finishes and is verified, then the summary.
void StationTest::stops_on_a_signal_after_the_writes_in_flight()
{
    QFETCH(int, signal);
    QFETCH(int, boxes);
    QFETCH(bool, json);
    QFETCH(QString, count);
    QFETCH(int, status);
    Bench bench;
    sim::Options slow;
    slow.reply_delay = 150ms; // about 2 s a box
    std::vector<sim::Simulator*> plugged;
    plugged.reserve(static_cast<std::size_t>(boxes));
    for (int i = 0; i < boxes; ++i)
        plugged.push_back(&bench.plug("S" + std::to_string(i), slow));

    QProcess program;
    QStringList args{QString::fromStdString(bench.watched()), QStringLiteral("station"),
                     QString::fromStdString(bench.file())};
    if (json)
        args << QStringLiteral("--json");
    if (!count.isEmpty())
        args << QStringLiteral("--count") << count;
    program.start(QStringLiteral(STATION_HOST), args);
    // "Waiting for ...": its handlers are in place.
    QString err;
    QVERIFY(wait_for_err(program, err, QStringLiteral("Waiting for")));
    QVERIFY(wait_until([&] {
        return std::all_of(plugged.begin(), plugged.end(),
                           [](const sim::Simulator* box) { return writes_of(*box) == 1; });
    }));
    ::kill(static_cast<pid_t>(program.processId()), signal);
    QVERIFY(program.waitForFinished(20000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    err += QString::fromUtf8(program.readAllStandardError());
    QVERIFY2(program.exitCode() == status, qPrintable(err));

    for (const sim::Simulator* box : plugged)
        QCOMPARE(box->settings(), stored(show_settings()));
    const std::string out = program.readAllStandardOutput().toStdString();
    QStringList lines = qlines(out);
    QCOMPARE(lines.size(), boxes + (json ? 1 : 0));
    const std::string problems = test::OutputSchema::errors_if_json(
        args, out, program.exitCode(), test::OutputSchema::Shape::Lines);
    QVERIFY2(problems.empty(), (problems + "\n" + out).c_str());
    if (json)
        QCOMPARE(json_of(lines.takeLast())["exit_status"].toInt(), status);
    for (const QString& line : lines)
        QVERIFY2(json ? json_of(line)["status"] == "verified" : line.endsWith(WRITTEN),
                 qPrintable(line));
    QString summary = boxes == 0 ? QStringLiteral("0 boxes\n")
                                 : QStringLiteral("%1 box%2: %1 written and verified\n")
                                       .arg(boxes)
                                       .arg(boxes == 1 ? "" : "es");
    // A count not reached is said, not only told by the status.
    if (status != 0)
        summary += QStringLiteral("Stopped with %1 of %2 box%3 done.\n")
                       .arg(boxes)
                       .arg(count)
                       .arg(count == "1" ? "" : "es");
    QVERIFY2(err.endsWith(summary), qPrintable(err));
    if (boxes > 0)
        QVERIFY2(err.contains(QStringLiteral("Stopping: waiting for %1 write").arg(boxes)),
                 qPrintable(err));
}

// Ctrl+C while a box that was plugged in before it is still in its handshake: the box is a
// write in progress, written and verified, not refused as interrupted.
void StationTest::a_box_in_its_handshake_at_ctrl_c_is_written()
{
    HeldHandshake hold;
    Bench bench;
    sim::Simulator& box = bench.plug("SHAKING");
    box.set_fault_hook(hold.hook());
    QProcess program;
    const QStringList command = station_command(bench.watched(), bench.file());
    program.start(command.first(), command.mid(1));
    QString err;
    QVERIFY(wait_for_err(program, err, QStringLiteral("Waiting for")));
    QVERIFY(wait_until([&] { return hold.holding(); }));
    ::kill(static_cast<pid_t>(program.processId()), SIGINT);
    QVERIFY2(wait_for_err(program, err,
                          QStringLiteral("Stopping: waiting for 1 write in progress to finish.")),
             qPrintable(err));
    hold.release();
    QVERIFY(program.waitForFinished(20000));
    QVERIFY2(!hold.ran_out(), "the box left its handshake before the stop signal was taken");

    err += QString::fromUtf8(program.readAllStandardError());
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY2(program.exitCode() == 0, qPrintable(err));
    const QStringList lines = qlines(program.readAllStandardOutput().toStdString());
    QCOMPARE(lines, QStringList{lines.value(0).left(10) + bench.label("SHAKING") + "  " + WRITTEN});
    QCOMPARE(box.settings(), stored(show_settings()));
    QVERIFY2(err.endsWith(QStringLiteral("1 box: 1 written and verified\n")), qPrintable(err));
}

// A second signal ends the real program at once, saying what the box being written may hold; a
// box written and verified before is no longer in question. The summary still comes, with the
// box cut short as failed (as not written while nothing was sent to it), and with --json as the
// last line.
void StationTest::second_signal_names_the_box_being_written_data()
{
    QTest::addColumn<bool>("json");
    QTest::addColumn<bool>("in_handshake");
    QTest::newRow("writing") << false << false;
    QTest::newRow("writing, --json") << true << false;
    QTest::newRow("in its handshake, --json") << true << true;
}

void StationTest::second_signal_names_the_box_being_written()
{
    QFETCH(bool, json);
    QFETCH(bool, in_handshake);
    HeldHandshake hold;
    Bench bench;
    sim::Simulator& first = bench.plug("DONE");
    QProcess program;
    program.setReadChannel(QProcess::StandardError);
    const QStringList args = json ? QStringList{QStringLiteral("--json")} : QStringList{};
    const QStringList command = station_command(bench.watched(), bench.file(), args);
    program.start(command.first(), command.mid(1));
    QString err;
    QVERIFY(wait_for_err(program, err, QStringLiteral("Waiting for")));
    // Its line: its result is known.
    QString out;
    QVERIFY(wait_until([&] {
        program.waitForReadyRead(50);
        out += QString::fromUtf8(program.readAllStandardOutput());
        return out.contains(json ? QStringLiteral("\"verified\"") : WRITTEN);
    }));
    sim::Options slow;
    slow.reply_delay = 200ms; // about 2 s for the write
    sim::Simulator& box = bench.plug("SLOW", slow);
    if (in_handshake) {
        box.set_fault_hook(hold.hook());
        QVERIFY(wait_until([&] { return hold.holding(); }));
    } else {
        QVERIFY(wait_until([&] { return writes_of(box) == 1; }));
    }

    ::kill(static_cast<pid_t>(program.processId()), SIGINT);
    QVERIFY2(wait_for_err(program, err, QStringLiteral("waiting for 1 write in progress")),
             qPrintable(err));
    ::kill(static_cast<pid_t>(program.processId()), SIGINT);
    QVERIFY(program.waitForFinished(20000));
    hold.release();
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 130);
    err += QString::fromUtf8(program.readAllStandardError());
    const qsizetype at_once = err.indexOf(QStringLiteral("Stopped at once"));
    QVERIFY2(at_once >= 0, qPrintable(err));
    const QStringList said = err.mid(at_once).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (in_handshake) {
        QCOMPARE(said, (QStringList{QStringLiteral("Stopped at once."),
                                    "2 boxes: 1 written and verified, 1 not written: "
                                        + bench.label("SLOW")}));
    } else {
        // One box in question: its line has no port in front.
        QCOMPARE(said.size(), 3);
        QCOMPARE(said[0], QStringLiteral("Stopped at once, during a write."));
        QVERIFY2(said[1].startsWith(QStringLiteral("The TORVIK 2 may now hold part of ")
                                    + QString::fromStdString(bench.file()) + ": "),
                 qPrintable(said[1]));
        // The station's advice: there is no write to run again.
        QVERIFY2(said[1].endsWith(QStringLiteral(
                     "Plug the TORVIK 2 in at the station again to write it again.")),
                 qPrintable(said[1]));
        QCOMPARE(said[2], QStringLiteral("2 boxes: 1 written and verified, 1 failed: ")
                              + bench.label("SLOW"));
    }
    QCOMPARE(first.settings(), stored(show_settings()));

    out += QString::fromUtf8(program.readAllStandardOutput());
    const QStringList lines = qlines(out.toStdString());
    QCOMPARE(lines.size(), json ? 2 : 1);
    if (!json)
        return;
    const std::string problems = test::OutputSchema::errors_if_json(
        command, out.toStdString(), program.exitCode(), test::OutputSchema::Shape::Lines);
    QVERIFY2(problems.empty(), (problems + "\n" + out.toStdString()).c_str());
    const QJsonObject summary = json_of(lines[1]);
    QCOMPARE(summary["exit_status"].toInt(), 130);
    // Exactly what standard error said beyond the boxes' lines.
    QString message = err;
    message.remove(QLatin1Char('\a'));
    QCOMPARE(summary["message"].toString() + "\n", message);
    const QJsonArray boxes = summary["summary"].toObject()["boxes"].toArray();
    QCOMPARE(boxes.size(), 2);
    QCOMPARE(boxes[0].toObject()["status"].toString(), QStringLiteral("verified"));
    QCOMPARE(boxes[1].toObject()["status"].toString(),
             in_handshake ? QStringLiteral("not-written") : QStringLiteral("partial"));
    QCOMPARE(boxes[1].toObject()["exit_status"].toInt(), 6);
    QCOMPARE(summary["summary"].toObject()[in_handshake ? "not_written" : "failed"].toInt(), 1);
}

// Two stop signals that come as the station ends, whatever their timing: it ends by itself
// (before the second one, or before both), or at once. Either way standard error carries the
// summary once, the last line of --json is that summary with what standard error said, and it tells
// the process's own exit status; the process is not ended by a signal it had taken.
void StationTest::a_second_signal_as_the_station_ends_leaves_one_summary_data()
{
    QTest::addColumn<bool>("box");
    QTest::addColumn<bool>("once_summed_up"); // the second signal once the summary is out
    QTest::newRow("no box, SIGINT then SIGTERM") << false << false;
    QTest::newRow("no box, SIGTERM once the summary is out") << false << true;
    QTest::newRow("--count 1 just reached, SIGINT then SIGTERM") << true << false;
}

void StationTest::a_second_signal_as_the_station_ends_leaves_one_summary()
{
    QFETCH(bool, box);
    QFETCH(bool, once_summed_up);
    // Each round is one chance for the signals to meet the station's end at another moment.
    constexpr int ROUNDS = 10;
    for (int round = 0; round < ROUNDS; ++round) {
        Bench bench;
        const QStringList args =
            box ? QStringList{"--json", "--count", "1"} : QStringList{"--json"};
        const QStringList command = station_command(bench.watched(), bench.file(), args);
        QProcess program;
        program.start(command.first(), command.mid(1));
        QString err;
        QVERIFY(wait_for_err(program, err, QStringLiteral("Waiting for")));
        QString out;
        if (box) {
            bench.plug("ONE");
            QVERIFY(wait_until([&] {
                program.waitForReadyRead(50);
                out += QString::fromUtf8(program.readAllStandardOutput());
                return out.contains(QStringLiteral("\"verified\""));
            }));
        }
        const auto pid = static_cast<pid_t>(program.processId());
        ::kill(pid, SIGINT);
        if (once_summed_up)
            QVERIFY2(wait_for_err(program, err, QStringLiteral("0 boxes\n")), qPrintable(err));
        ::kill(pid, SIGTERM);
        QVERIFY(program.waitForFinished(10000));
        err += QString::fromUtf8(program.readAllStandardError());
        out += QString::fromUtf8(program.readAllStandardOutput());
        const QString said = QStringLiteral("round %1\nstandard error:\n%2\nstandard output:\n%3")
                                 .arg(round)
                                 .arg(err, out);
        QVERIFY2(program.exitStatus() == QProcess::NormalExit, qPrintable(said));
        const std::string problems = test::OutputSchema::errors_if_json(
            command, out.toStdString(), program.exitCode(), test::OutputSchema::Shape::Lines);
        QVERIFY2(problems.empty(), qPrintable(QString::fromStdString(problems) + "\n" + said));
        const QJsonObject summary = json_of(qlines(out.toStdString()).last());
        QVERIFY2(summary["exit_status"].toInt() == program.exitCode(),
                 qPrintable(QStringLiteral("exit status %1\n").arg(program.exitCode()) + said));
        QString message = err;
        message.remove(QLatin1Char('\a'));
        QVERIFY2(summary["message"].toString() + "\n" == message, qPrintable(said));
    }
}

// A reader that stopped reading (a script busy elsewhere) leaves the pipe room for the lines said
// so far but not for the summary: a second signal still ends the station within moments, with
// its summary on standard error.
void StationTest::a_second_signal_ends_a_station_whose_reader_stopped_reading()
{
    int ends[2];
    QVERIFY(::pipe(ends) == 0);
    const auto close_ends = qScopeGuard([&] {
        ::close(ends[0]);
        if (ends[1] >= 0)
            ::close(ends[1]);
    });
    // One page, most of it taken by what was written before the station and never read.
    QVERIFY(::fcntl(ends[1], F_SETPIPE_SZ, 4096) == 4096);
    const std::string unread = std::string(2999, '#') + "\n";
    QVERIFY(::write(ends[1], unread.data(), unread.size()) == static_cast<ssize_t>(unread.size()));

    Bench bench;
    bench.plug("DONE");
    const QStringList command = station_command(bench.watched(), bench.file(), {"--json"});
    QProcess program;
    program.setStandardOutputFile(QProcess::nullDevice());
    const int out_end = ends[1];
    program.setChildProcessModifier([out_end] { ::dup2(out_end, STDOUT_FILENO); });
    program.start(command.first(), command.mid(1));
    QVERIFY(program.waitForStarted());
    ::close(ends[1]);
    ends[1] = -1;
    QString err;
    // Its bell comes once its line is in the pipe.
    QVERIFY2(wait_for_err(program, err, QStringLiteral("\a")), qPrintable(err));
    sim::Options slow;
    slow.reply_delay = 200ms;
    sim::Simulator& box = bench.plug("SLOW", slow);
    QVERIFY(wait_until([&] { return writes_of(box) == 1; }));

    const auto pid = static_cast<pid_t>(program.processId());
    ::kill(pid, SIGINT);
    QVERIFY2(wait_for_err(program, err, QStringLiteral("waiting for 1 write in progress")),
             qPrintable(err));
    ::kill(pid, SIGINT);
    const bool ended = program.waitForFinished(5000);
    if (!ended) {
        program.kill();
        program.waitForFinished();
    }
    err += QString::fromUtf8(program.readAllStandardError());
    QVERIFY2(ended, qPrintable("still running 5 s after the second signal:\n" + err));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 130);
    QVERIFY2(err.contains("2 boxes: 1 written and verified, 1 failed: " + bench.label("SLOW")),
             qPrintable(err));
}

// Reads from `descriptor` into `text` until it holds `until` (empty: until the end of the stream)
// or `limit` has passed. Returns whether it did.
bool read_from(int descriptor, std::string& text, const std::string& until,
               std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (until.empty() || text.find(until) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd wanted{descriptor, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&wanted, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char chunk[4096];
        const ssize_t got = ::read(descriptor, chunk, sizeof chunk);
        if (got <= 0)
            return until.empty();
        text.append(chunk, static_cast<std::size_t>(got));
    }
    return true;
}

// The reader of standard error is busy for a moment (its pipe is full) just as a second signal
// comes, while standard output is read throughout: once standard error takes the station's last
// words, standard output still ends with the summary line, and its message is what standard
// error said.
void StationTest::a_slow_error_reader_still_gets_the_summary_line_on_standard_output()
{
    int out_ends[2];
    int err_ends[2];
    QVERIFY(::pipe(out_ends) == 0);
    QVERIFY(::pipe(err_ends) == 0);
    const auto close_ends = qScopeGuard([&] {
        for (const int end : {out_ends[0], out_ends[1], err_ends[0], err_ends[1]})
            if (end >= 0)
                ::close(end);
    });
    QVERIFY(::fcntl(err_ends[1], F_SETPIPE_SZ, 4096) == 4096);

    Bench bench;
    const QStringList command = station_command(bench.watched(), bench.file(), {"--json"});
    QProcess program;
    program.setStandardOutputFile(QProcess::nullDevice());
    program.setStandardErrorFile(QProcess::nullDevice());
    const int out_end = out_ends[1];
    const int err_end = err_ends[1];
    program.setChildProcessModifier([out_end, err_end] {
        ::dup2(out_end, STDOUT_FILENO);
        ::dup2(err_end, STDERR_FILENO);
    });
    program.start(command.first(), command.mid(1));
    QVERIFY(program.waitForStarted());
    ::close(out_ends[1]);
    out_ends[1] = -1;
    std::string out;
    std::string err;
    QVERIFY(read_from(err_ends[0], err, "Waiting for", 20s));
    sim::Options slow;
    slow.reply_delay = 200ms;
    sim::Simulator& box = bench.plug("SLOW", slow);
    QVERIFY(wait_until([&] { return writes_of(box) == 1; }));
    const auto pid = static_cast<pid_t>(program.processId());
    ::kill(pid, SIGINT);
    QVERIFY2(read_from(err_ends[0], err, "in progress to finish.\n", 20s), err.c_str());

    // Standard error's reader stops reading: its pipe is full.
    int unread = 0;
    QVERIFY(::ioctl(err_ends[0], FIONREAD, &unread) == 0);
    const std::string filler(static_cast<std::size_t>(4096 - unread), '#');
    QVERIFY(::write(err_ends[1], filler.data(), filler.size())
            == static_cast<ssize_t>(filler.size()));
    ::close(err_ends[1]);
    err_ends[1] = -1;
    ::kill(pid, SIGINT);
    // Standard output is read on: the reader of standard error comes back once it has ended, or
    // after a second, well before the program gives up on it.
    read_from(out_ends[0], out, {}, 1s);
    QVERIFY(read_from(err_ends[0], err, {}, 10s));
    QVERIFY(read_from(out_ends[0], out, {}, 10s));
    QVERIFY(program.waitForFinished(10000));

    std::erase(err, '#');
    const QString said = QStringLiteral("standard error:\n%1\nstandard output:\n%2")
                             .arg(QString::fromStdString(err), QString::fromStdString(out));
    QVERIFY2(program.exitStatus() == QProcess::NormalExit, qPrintable(said));
    QCOMPARE(program.exitCode(), 130);
    const std::string problems = test::OutputSchema::errors_if_json(
        command, out, program.exitCode(), test::OutputSchema::Shape::Lines);
    QVERIFY2(problems.empty(), qPrintable(QString::fromStdString(problems) + "\n" + said));
    const QJsonObject summary = json_of(qlines(out).last());
    QVERIFY2(summary.contains("summary"), qPrintable(said));
    QCOMPARE(summary["exit_status"].toInt(), 130);
    QString message = QString::fromStdString(err);
    message.remove(QLatin1Char('\a'));
    QCOMPARE(summary["message"].toString() + "\n", message);
}

// The station ends on its own (--count reached) while its reader is busy for a moment: the
// summary line waits in the pipe's last room. Two signals then do not cut it off: once the reader
// comes back, well before the program gives up on it, the summary is the last line and the
// process ends with its status.
void StationTest::a_second_signal_lets_the_stations_own_summary_reach_a_slow_reader()
{
    int ends[2];
    QVERIFY(::pipe(ends) == 0);
    const auto close_ends = qScopeGuard([&] {
        for (const int end : ends)
            if (end >= 0)
                ::close(end);
    });
    QVERIFY(::fcntl(ends[1], F_SETPIPE_SZ, 4096) == 4096);

    Bench bench;
    bench.plug("ONE");
    const QStringList command =
        station_command(bench.watched(), bench.file(), {"--json", "--count", "2"});
    QProcess program;
    program.setStandardOutputFile(QProcess::nullDevice());
    const int out_end = ends[1];
    program.setChildProcessModifier([out_end] { ::dup2(out_end, STDOUT_FILENO); });
    program.start(command.first(), command.mid(1));
    QVERIFY(program.waitForStarted());
    QString err;
    QVERIFY2(wait_for_err(program, err, QStringLiteral("\a")), qPrintable(err));
    // Room for a second line as long as the first, not for the summary after it.
    int first_line = 0;
    QVERIFY(::ioctl(ends[0], FIONREAD, &first_line) == 0);
    const std::string filler(static_cast<std::size_t>(4096 - 2 * first_line - 100 - 1), '#');
    QVERIFY(::write(ends[1], (filler + "\n").data(), filler.size() + 1)
            == static_cast<ssize_t>(filler.size() + 1));
    ::close(ends[1]);
    ends[1] = -1;
    bench.plug("TWO");
    QVERIFY2(wait_for_err(program, err, QStringLiteral("2 boxes: 2 written and verified\n")),
             qPrintable(err));
    const auto pid = static_cast<pid_t>(program.processId());
    ::kill(pid, SIGINT);
    ::kill(pid, SIGTERM);
    // The reader comes back once the program has ended, or after a second and a half.
    program.waitForFinished(1500);
    std::string out;
    QVERIFY(read_from(ends[0], out, {}, 10s));
    QVERIFY(program.state() == QProcess::NotRunning || program.waitForFinished(10000));
    err += QString::fromUtf8(program.readAllStandardError());

    std::string lines;
    for (const QString& line : qlines(out))
        if (!line.startsWith(QLatin1Char('#')))
            lines += line.toStdString() + "\n";
    const QString said = QStringLiteral("standard error:\n%1\nstandard output:\n%2")
                             .arg(err, QString::fromStdString(lines));
    QVERIFY2(program.exitStatus() == QProcess::NormalExit, qPrintable(said));
    const std::string problems = test::OutputSchema::errors_if_json(
        command, lines, program.exitCode(), test::OutputSchema::Shape::Lines);
    QVERIFY2(problems.empty(), qPrintable(QString::fromStdString(problems) + "\n" + said));
    const QJsonObject summary = json_of(qlines(lines).last());
    QVERIFY2(summary.contains("summary"), qPrintable(said));
    QCOMPARE(summary["exit_status"].toInt(), program.exitCode());
}

namespace {

// The threads of process `pid` that still run.
std::size_t threads_of(pid_t pid)
{
    std::error_code error;
    const std::filesystem::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task",
                                                    error);
    return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

} // namespace

// A box's write and read-back end while the station's thread waits for a busy reader of the
// lines (a terminal held with Ctrl+S, a pager): two signals then end the station at once, and
// its summary counts that box as holding the file, not as one never written.
void StationTest::a_box_done_while_the_station_waits_for_its_reader_counts_at_once()
{
    int ends[2];
    QVERIFY(::pipe(ends) == 0);
    const auto close_ends = qScopeGuard([&] {
        for (const int end : ends)
            ::close(end);
    });
    QVERIFY(::fcntl(ends[1], F_SETPIPE_SZ, 4096) == 4096);
    const std::string full(4096, '#'); // the reader has stopped reading: no room for any line
    QVERIFY(::write(ends[1], full.data(), full.size()) == static_cast<ssize_t>(full.size()));

    Bench bench;
    const QStringList command = station_command(bench.watched(), bench.file(), {"--json"});
    QProcess program;
    program.setStandardOutputFile(QProcess::nullDevice());
    const int out_end = ends[1];
    program.setChildProcessModifier([out_end] { ::dup2(out_end, STDOUT_FILENO); });
    program.start(command.first(), command.mid(1));
    QVERIFY(program.waitForStarted());
    QString err;
    QVERIFY2(wait_for_err(program, err, QStringLiteral("Waiting for")), qPrintable(err));
    const auto pid = static_cast<pid_t>(program.processId());
    const std::size_t idle_threads = threads_of(pid);

    sim::Options slow;
    slow.reply_delay = 150ms; // about 2 s: the port list of the portable build is read each 0.5 s
    sim::Simulator& late = bench.plug("LATE", slow);
    QVERIFY(wait_until([&] { return !late.requests().empty(); }, 20s));
    sim::Simulator& first = bench.plug("FIRST");
    QVERIFY(wait_until([&] { return !first.requests().empty(); }, 20s));
    // FIRST's line waits for room, and the station's thread with it, while LATE is written.
    QVERIFY(wait_until([&] { return test::writes_to(pid, STDOUT_FILENO); }, 20s));
    QVERIFY2(threads_of(pid) > idle_threads, "LATE was done before FIRST's line");
    // LATE's job has ended, written and read back: its thread is gone.
    QVERIFY(wait_until([&] { return threads_of(pid) == idle_threads; }, 20s));
    QCOMPARE(test::held_by(late), show_settings());

    ::kill(pid, SIGINT);
    QVERIFY(wait_until([&] { return test::signal_taken(pid, SIGINT); }, 20s));
    ::kill(pid, SIGINT);
    QVERIFY(program.waitForFinished(10000));
    err += QString::fromUtf8(program.readAllStandardError());
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 130);
    QVERIFY2(err.endsWith(QStringLiteral("2 boxes: 2 written and verified\n")), qPrintable(err));
}

// FILE is a named pipe that no program writes yet, and Ctrl+C comes while the station waits to
// read it: with --json the output still ends with the summary line, which says what standard
// error said and the status the process ends with.
void StationTest::a_stop_signal_while_the_file_is_read_still_ends_json_with_the_summary()
{
    Bench bench;
    const QTemporaryDir scratch;
    const std::string fifo = scratch.filePath(QStringLiteral("show.json")).toStdString();
    QVERIFY(::mkfifo(fifo.c_str(), 0600) == 0);
    const QStringList command = station_command(bench.watched(), fifo, {"--json"});
    QProcess program;
    program.start(command.first(), command.mid(1));
    QVERIFY(program.waitForStarted());
    const auto pid = static_cast<pid_t>(program.processId());
    // The signal thread waits; the station's thread opens the pipe, which waits for a writer.
    QVERIFY(wait_until(
        [&] { return test::sleeps_in_sigwait(pid) && test::in_call(pid, SYS_openat); }, 20s));
    ::kill(pid, SIGINT);
    QVERIFY(program.waitForFinished(10000));

    const std::string out = program.readAllStandardOutput().toStdString();
    QString err = QString::fromUtf8(program.readAllStandardError());
    const QString said = QStringLiteral("exit %1\nstandard error:\n%2\nstandard output:\n%3")
                             .arg(program.exitCode())
                             .arg(err, QString::fromStdString(out));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    const std::string problems = test::OutputSchema::errors_if_json(
        command, out, program.exitCode(), test::OutputSchema::Shape::Lines);
    QVERIFY2(!out.empty() && problems.empty(),
             qPrintable(QString::fromStdString(problems) + "\n" + said));
    const QJsonObject summary = json_of(qlines(out).last());
    QVERIFY2(summary.contains("summary"), qPrintable(said));
    QCOMPARE(summary["exit_status"].toInt(), program.exitCode());
    err.remove(QLatin1Char('\a'));
    QCOMPARE(summary["message"].toString() + "\n", err);
}

// The reader of the lines goes (`| head -n 1`) while boxes are being written: the program is not
// killed in the middle of a write. The boxes in progress finish whole, no other is started, and
// the program ends saying its output was lost, with status 6.
void StationTest::output_gone_lets_the_writes_finish()
{
    Bench bench;
    bench.plug("FAST");
    sim::Options medium;
    medium.reply_delay = 60ms; // done once the reader has gone
    sim::Simulator& second = bench.plug("MEDIUM", medium);
    sim::Options slow;
    slow.reply_delay = 200ms; // still being written when the second line fails
    sim::Simulator& third = bench.plug("SLOW", slow);

    const QTemporaryDir scratch;
    const QString status_file = scratch.filePath(QStringLiteral("status"));
    QProcess shell;
    shell.start(QStringLiteral("/bin/sh"),
                QStringList{QStringLiteral("-c"),
                            QStringLiteral("status=$1; shift; { \"$@\"; echo $? >\"$status\"; } "
                                           "| head -n 1"),
                            QStringLiteral("sh"), status_file}
                    + station_command(bench.watched(), bench.file()));
    QVERIFY(shell.waitForFinished(30000));
    QCOMPARE(shell.exitCode(), 0);

    QFile status(status_file);
    QVERIFY(status.open(QIODevice::ReadOnly));
    QCOMPARE(status.readAll().trimmed(), QByteArray("6"));
    const QStringList lines = qlines(shell.readAllStandardOutput().toStdString());
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].endsWith(WRITTEN), qPrintable(lines[0]));
    for (const sim::Simulator* box : {&second, &third})
        QCOMPARE(box->settings(), stored(show_settings()));
    const QString err = QString::fromUtf8(shell.readAllStandardError());
    // The second line failed while the third box was being written.
    QVERIFY2(err.contains(QStringLiteral("Stopping: waiting for 1 write in progress to finish.\n")),
             qPrintable(err));
    QVERIFY2(err.contains(QStringLiteral("3 boxes: 3 written and verified\n"
                                         "torvikctl: cannot write to standard output: ")),
             qPrintable(err));
}

// A box whose port this user may never open (the udev rule missing): once the watcher has
// waited its settle time for the permissions, it reports the port all the same, and the box's
// line says what to do.
void StationTest::a_port_never_accessible_is_reported()
{
    if (::geteuid() == 0 && QStandardPaths::findExecutable("setpriv").isEmpty())
        QSKIP("root opens any port; setpriv is needed to run the station without that");
    Bench bench;
    sim::Simulator& box = bench.plug("LOCKED");
    QCOMPARE(::chmod(box.slave_path().c_str(), 0), 0);
    QProcess program;
    const QStringList command =
        without_file_permission_override(station_command(bench.watched(), bench.file()));
    program.start(command.first(), command.mid(1));
    QString out;
    QVERIFY2(wait_for_lines(program, out, 1),
             qPrintable(QString::fromUtf8(program.readAllStandardError())));
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    QVERIFY(program.waitForFinished(20000));
    QCOMPARE(program.exitCode(), 6);
    const QString line = after_time(qlines(out.toStdString()).value(0));
    const QString expected = bench.label("LOCKED") + "  failed (permission denied): Cannot open '"
                             + QString::fromStdString(bench.node("box-LOCKED"))
                             + "': …. Install the udev rule 70-torvik-config.rules (the package "
                               "does), or add yourself to the dialout group and log in again.";
    QVERIFY2(matches(line, expected), qPrintable(line + "\nexpected: " + expected));
    QVERIFY(box.requests().empty());
}

void StationTest::file_named_as_write_names_it_data()
{
    // The file as given, what goes to standard input, and the first line said of it.
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("said");
    QTest::addColumn<bool>("json");
    QTest::newRow("a directory") << "DIR" << QByteArray()
                                 << "DIR: not a settings file (a directory)" << false;
    // No --port to suggest at a station.
    QTest::newRow("a device") << "/dev/null" << QByteArray()
                              << "/dev/null: not a settings file (a device)" << false;
    QTest::newRow("standard input, invalid")
        << "-" << QByteArray("{\"format\": \"something else\"}\n") << "standard input: " << false;
    QTest::newRow("standard input, invalid, --json")
        << "-" << QByteArray("{\"format\": \"something else\"}\n") << "standard input: " << true;
    QTest::newRow("a directory, --json")
        << "DIR" << QByteArray() << "DIR: not a settings file (a directory)" << true;
}

// The station reads its file as write does, names it the same way, and with --json prints a
// document of it as write does: its summary line, no box.
void StationTest::file_named_as_write_names_it()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, input);
    QFETCH(QString, said);
    QFETCH(bool, json);
    Bench bench;
    const QString directory = QFileInfo(QString::fromStdString(bench.file())).path();
    file.replace(QStringLiteral("DIR"), directory);
    said.replace(QStringLiteral("DIR"), directory);
    sim::Simulator& box = bench.plug("UNTOUCHED");
    QProcess program;
    QStringList command = station_command(bench.watched(), file.toStdString());
    if (json)
        command << QStringLiteral("--json");
    program.start(command.first(), command.mid(1));
    program.write(input);
    program.closeWriteChannel();
    QVERIFY(program.waitForFinished(20000));
    QCOMPARE(program.exitCode(), 2);
    const QString err = QString::fromUtf8(program.readAllStandardError());
    QVERIFY2(err.startsWith(said), qPrintable(err));
    for (const QString& line : err.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        QVERIFY2(line.startsWith(said.left(said.indexOf(QLatin1Char(':')) + 2)), qPrintable(err));
    QVERIFY(box.requests().empty());
    const std::string out = program.readAllStandardOutput().toStdString();
    if (!json) {
        QCOMPARE(out, std::string());
        return;
    }
    const std::string problems = test::OutputSchema::errors(out, test::OutputSchema::Shape::Lines);
    QVERIFY2(problems.empty(), (problems + "\n" + out).c_str());
    const QJsonObject document = json_of(QString::fromStdString(out));
    QCOMPARE(document["exit_status"].toInt(), 2);
    QCOMPARE(document["file"].toString(), file == "-" ? QStringLiteral("standard input") : file);
    QCOMPARE(document["message"].toString() + "\n", err);
    QVERIFY(document["summary"]["boxes"].toArray().isEmpty());
}

void StationTest::names_are_escaped_on_the_stations_lines_data()
{
    QTest::addColumn<bool>("companion");
    QTest::addColumn<bool>("json");
    QTest::newRow("a box that failed") << false << false;
    QTest::newRow("a box that failed, --json") << false << true;
    QTest::newRow("a Companion Mode file") << true << false;
    QTest::newRow("a Companion Mode file, --json") << true << true;
}

// A file's name and a box's serial number holding ESC and a line feed: the station's own lines
// (the first, the refusal, the summary) show them escaped as every other line does, each on its
// line; --json's summary message is exactly what standard error carried.
void StationTest::names_are_escaped_on_the_stations_lines()
{
    QFETCH(bool, companion);
    QFETCH(bool, json);
    Bench bench;
    protocol::BoxSettings settings = show_settings();
    if (companion)
        settings.mode_code = protocol::COMPANION_MODE_CODE;
    const std::string file = bench.file_with(QStringLiteral("a\x1B[31m\nb.json"), settings);
    sim::Options silent;
    silent.silent = true;
    bench.plug("E\x1B[1mX\nY", silent);
    std::vector<std::string> args{"station", file};
    if (json)
        args.emplace_back("--json");
    bench.start(args);
    if (!companion) {
        QVERIFY(bench.wait_for_lines(1));
        bench.stop(SIGTERM);
    }
    const int status = bench.finish();
    QVERIFY(companion ? status == 2 : status > 0);

    QString err = QString::fromStdString(bench.err());
    err.remove(QLatin1Char('\a'));
    QVERIFY2(!err.contains(QChar(0x1B)), qPrintable(err));
    QCOMPARE(err.count(QLatin1Char('\n')), 2);
    QVERIFY2(err.contains(QStringLiteral("a\\u001B[31m\\u000Ab.json")), qPrintable(err));
    if (!companion)
        QVERIFY2(
            err.endsWith(QStringLiteral("box-E\\u001B[1mX\\u000AY (S/N E\\u001B[1mX\\u000AY)\n")),
            qPrintable(err));
    const QStringList lines = bench.lines();
    QCOMPARE(lines.size(), (companion ? 0 : 1) + (json ? 1 : 0));
    if (json)
        QCOMPARE(json_of(lines.last())["message"].toString() + "\n", err);
}

QTEST_GUILESS_MAIN(StationTest)
#include "test_station.moc"
