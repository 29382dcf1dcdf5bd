// torvikctl station: boxes plugged in and out while it runs (simulated boxes on real
// pseudo-terminals, linked into a directory that stands for /dev and listed by the port list the
// system would give), boxes that fail, and the real program stopped by real signals.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/torvikctl.h"
#include "other_program.h"
#include "output_schema.h"
#include "plugged_ports.h"
#include "protocol/commands.h"
#include "protocol/midi_messages.h"
#include "settings/settings_file.h"
#include "torvik-sim/simulator.h"

using namespace torvik;
using namespace std::chrono_literals;

namespace {

const QString WRITTEN = QStringLiteral("written and verified");

// A show that differs from the factory settings everywhere it can.
protocol::BoxSettings show_settings()
{
    protocol::BoxSettings settings;
    settings.mode_code = 1;
    settings.rapid_mode = true;
    settings.press_debounce_ms = 42;
    settings.scroll_debounce_ms = 7;
    for (std::size_t i = 0; i < settings.buttons.size(); ++i)
        settings.buttons[i] =
            protocol::message_of_row({"Note On", 2, static_cast<int>(60 + i), 100, "Stop"});
    return settings;
}

sim::DeviceSettings stored(const protocol::BoxSettings& settings)
{
    sim::DeviceSettings device;
    device.mode = settings.mode_code;
    device.rapid = settings.rapid_mode ? 1 : 0;
    device.press_debounce_ms = settings.press_debounce_ms;
    device.scroll_debounce_ms = settings.scroll_debounce_ms;
    for (std::size_t i = 0; i < device.buttons.size(); ++i)
        device.buttons[i] =
            sim::make_stored_message(settings.buttons[i].flags, settings.buttons[i].bytes);
    return device;
}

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

// The watched directory with its boxes, and a settings file beside it.
class Bench {
public:
    Bench() : watched_(dir_.filePath(QStringLiteral("dev")).toStdString()), ports_(watched_)
    {
        std::filesystem::create_directory(watched_);
        file_ = dir_.filePath(QStringLiteral("show.json")).toStdString();
        std::ofstream(file_) << settings::format_settings(show_settings());
    }

    // Plugs a new box in under "box-SERIAL"; undescribed: the port list leaves it out until
    // describe().
    sim::Simulator& plug(const std::string& serial, const sim::Options& options = {},
                         bool described = true)
    {
        boxes_.push_back(std::make_unique<sim::Simulator>(options));
        const std::string name = "box-" + serial;
        ports_.set_described(name, described);
        std::filesystem::create_symlink(boxes_.back()->slave_path(), node(name));
        return *boxes_.back();
    }
    void describe(const std::string& serial) { ports_.set_described("box-" + serial, true); }
    // Another kind of serial port, or any other node.
    void add_node(const std::string& name)
    {
        std::filesystem::create_symlink("/dev/null", node(name));
    }
    // The node goes and the line hangs up, as when the cable is pulled.
    void unplug(const std::string& serial, sim::Simulator& box)
    {
        std::filesystem::remove(node("box-" + serial));
        box.hang_up();
    }

    // A settings file beside the show's.
    std::string file_with(const QString& name, const protocol::BoxSettings& settings)
    {
        std::string path = dir_.filePath(name).toStdString();
        std::ofstream(path) << settings::format_settings(settings);
        return path;
    }

    std::string node(const std::string& name) const { return watched_ + "/" + name; }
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
    // The station's exit status; -1 when it did not end in time (it is then stopped).
    int finish(std::chrono::seconds limit = 30s)
    {
        if (run_.wait_for(limit) == std::future_status::ready)
            return run_.get();
        guard_.stop(SIGTERM); // as torvikctl's signal thread does
        run_.wait();
        return -1;
    }
    std::string out() const { return out_.str(); }
    std::string err() const { return err_.str(); }

private:
    QTemporaryDir dir_;
    std::string watched_;
    std::string file_;
    test::PluggedPorts ports_;
    std::vector<std::unique_ptr<sim::Simulator>> boxes_;
    std::ostringstream out_;
    std::ostringstream err_;
    cli::WriteGuard guard_;
    std::future<int> run_;
};

} // namespace

class StationTest : public QObject {
    Q_OBJECT

private slots:
    void boxes_come_and_go_while_it_runs();
    void failed_boxes_say_what_to_do_data();
    void failed_boxes_say_what_to_do();
    void json_gives_a_line_per_box();
    void stops_on_a_signal_after_the_writes_in_flight_data();
    void stops_on_a_signal_after_the_writes_in_flight();
    void second_signal_names_the_box_being_written();
    void output_gone_lets_the_writes_finish();
    void file_named_as_write_names_it_data();
    void file_named_as_write_names_it();
};

// A box present at start, boxes plugged in later (one that udev describes late), a node that is
// no box, and a box unplugged and plugged in again: each plug-in is written exactly once.
void StationTest::boxes_come_and_go_while_it_runs()
{
    Bench bench;
    sim::Simulator& first = bench.plug("A1");
    bench.add_node("ttyS4");
    bench.start({"station", bench.file(), "--count", "4"});

    QVERIFY(wait_until([&] { return writes_of(first) == 1; }));
    sim::Simulator& second = bench.plug("B2");
    sim::Simulator& late = bench.plug("C3", {}, false);
    std::this_thread::sleep_for(500ms);
    bench.describe("C3");
    QVERIFY(wait_until([&] { return writes_of(second) == 1 && writes_of(late) == 1; }));

    // Still plugged in: not written again. Unplugged and plugged in again (a new line on the
    // same node name): written again.
    std::this_thread::sleep_for(300ms);
    QCOMPARE(writes_of(first), 1);
    bench.unplug("A1", first);
    // Longer than the listing watcher's period, which sees no unplug shorter than that.
    std::this_thread::sleep_for(700ms);
    sim::Simulator& again = bench.plug("A1");

    QCOMPARE(bench.finish(), 0);
    QCOMPARE(writes_of(again), 1);
    for (const sim::Simulator* box : {&first, &second, &late, &again})
        QCOMPARE(box->settings(), stored(show_settings()));

    QStringList lines = qlines(bench.out());
    QCOMPARE(lines.size(), 4);
    for (QString& line : lines)
        line = after_time(line);
    const auto expected = [&](const std::string& serial) {
        return QString::fromStdString(bench.node("box-" + serial) + " (S/N " + serial + ")  ")
               + WRITTEN;
    };
    // The boxes plugged in together may end in either order.
    lines.sort();
    QCOMPARE(lines, (QStringList{expected("A1"), expected("A1"), expected("B2"), expected("C3")}));
    QVERIFY2(bench.err().ends_with("\a\a\a\a4 boxes: 4 written and verified\n"),
             qPrintable(QString::fromStdString(bench.err())));
}

void StationTest::failed_boxes_say_what_to_do_data()
{
    // What is wrong with the box (or its file), and its words: DEV and FILE stand for its port
    // and the file, "…" for any text.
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
    QTest::newRow("a Companion Mode file, not allowed")
        << "companion file"
        << "not written (Companion Mode): FILE switches the TORVIK 2 into Companion Mode, which "
           "turns its MIDI output off until it is switched back to a MIDI mode. Nothing was "
           "written; to write it, end the station and start it again with --allow-companion."
        << 2;
    QTest::newRow("held by another program")
        << "busy"
        << "failed (busy): DEV is busy: another program has it open (Companion, a terminal, "
           "another torvikctl). Close that program, then unplug the box and plug it in again; "
           "'fuser -v DEV' names it."
        << 5;
}

// A box with a fault beside a good one: the box's line gives the one thing to do at a station,
// the good box is written all the same, and the bells and the status count the failure.
void StationTest::failed_boxes_say_what_to_do()
{
    QFETCH(QString, fault);
    QFETCH(QString, words);
    QFETCH(int, status);
    Bench bench;
    std::string file = bench.file();
    protocol::BoxSettings wanted = show_settings();
    if (fault == "companion file") {
        wanted.mode_code = protocol::COMPANION_MODE_CODE;
        file = bench.file_with("companion.json", wanted);
    }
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
    if (fault == "companion file") {
        // In Companion Mode already: the file may go to it.
        protocol::BoxSettings in_companion_mode;
        in_companion_mode.mode_code = protocol::COMPANION_MODE_CODE;
        good.set_settings(stored(in_companion_mode));
    }
    bench.describe("FAULTY");
    bench.start({"station", file, "--count", "2"});
    QCOMPARE(bench.finish(), status);
    QCOMPARE(good.settings(), stored(wanted));

    std::map<QString, QString> by_port;
    for (const QString& line : qlines(bench.out())) {
        const QString rest = after_time(line);
        by_port[rest.section(QStringLiteral("  "), 0, 0)] = rest.section(QStringLiteral("  "), 1);
    }
    QCOMPARE(by_port.size(), std::size_t{2});
    const auto label = [&](const char* serial) {
        return QString::fromStdString(bench.node(std::string("box-") + serial) + " (S/N " + serial
                                      + ")");
    };
    QCOMPARE(by_port[label("GOOD")], WRITTEN);
    const QString line = by_port[label("FAULTY")];
    words.replace(QStringLiteral("DEV"), QString::fromStdString(bench.node("box-FAULTY")))
        .replace(QStringLiteral("FILE"), QString::fromStdString(file));
    QVERIFY2(matches(line, words), qPrintable(line + "\nexpected: " + words));
    const QString err = QString::fromStdString(bench.err());
    QCOMPARE(err.count(QLatin1Char('\a')), status == 0 ? 2 : 4);
    const QString summary =
        status == 0 ? QStringLiteral("2 boxes: 2 written and verified\n")
                    : "2 boxes: 1 written and verified, 1 failed: " + label("FAULTY") + "\n";
    QVERIFY2(err.endsWith(summary), qPrintable(err));
}

// With --json each box's line is an object for scripts: port, serial number, status word, exit
// status, message and differences; the bells and the summary stay on standard error.
void StationTest::json_gives_a_line_per_box()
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
    bench.start({"station", bench.file(), "--count", "4", "--json"});
    QCOMPARE(bench.finish(), 6);

    const std::string out = bench.out();
    const std::string problems = test::OutputSchema::errors(out, test::OutputSchema::Shape::Lines);
    QVERIFY2(problems.empty(), (problems + "\n" + out).c_str());
    std::map<QString, QJsonObject> by_serial;
    for (const QString& line : qlines(out)) {
        const QJsonObject box = QJsonDocument::fromJson(line.toUtf8()).object();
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
    const QString err = QString::fromStdString(bench.err());
    QCOMPARE(err.count(QLatin1Char('\a')), 10);
    QVERIFY2(err.contains(QStringLiteral("4 boxes: 1 written and verified, 3 failed: ")),
             qPrintable(err));
}

void StationTest::stops_on_a_signal_after_the_writes_in_flight_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("boxes");
    QTest::addColumn<bool>("json");
    QTest::newRow("Ctrl+C, three writes in flight") << int(SIGINT) << 3 << false;
    QTest::newRow("SIGTERM, one write in flight") << int(SIGTERM) << 1 << false;
    QTest::newRow("SIGTERM, two writes in flight, --json") << int(SIGTERM) << 2 << true;
    QTest::newRow("Ctrl+C, waiting") << int(SIGINT) << 0 << false;
}

// The real program, stopped by a real signal while the boxes are being written: each write
// finishes and is verified, then the summary.
void StationTest::stops_on_a_signal_after_the_writes_in_flight()
{
    QFETCH(int, signal);
    QFETCH(int, boxes);
    QFETCH(bool, json);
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
    program.start(QStringLiteral(STATION_HOST), args);
    QVERIFY(program.waitForStarted());
    // "Waiting for ...": its handlers are in place.
    program.setReadChannel(QProcess::StandardError);
    QVERIFY(program.waitForReadyRead(10000));
    QString err = QString::fromUtf8(program.readAllStandardError());
    QVERIFY(wait_until([&] {
        return std::all_of(plugged.begin(), plugged.end(),
                           [](const sim::Simulator* box) { return writes_of(*box) == 1; });
    }));
    ::kill(static_cast<pid_t>(program.processId()), signal);
    QVERIFY(program.waitForFinished(20000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);

    for (const sim::Simulator* box : plugged)
        QCOMPARE(box->settings(), stored(show_settings()));
    const std::string out = program.readAllStandardOutput().toStdString();
    const QStringList lines = qlines(out);
    QCOMPARE(lines.size(), boxes);
    const std::string problems = test::OutputSchema::errors_if_json(
        args, out, program.exitCode(), test::OutputSchema::Shape::Lines);
    QVERIFY2(problems.empty(), (problems + "\n" + out).c_str());
    for (const QString& line : lines)
        QVERIFY2(json ? QJsonDocument::fromJson(line.toUtf8())["status"] == "verified"
                      : line.endsWith(WRITTEN),
                 qPrintable(line));
    err += QString::fromUtf8(program.readAllStandardError());
    const QString summary = boxes == 0 ? QStringLiteral("0 boxes\n")
                                       : QStringLiteral("%1 box%2: %1 written and verified\n")
                                             .arg(boxes)
                                             .arg(boxes == 1 ? "" : "es");
    QVERIFY2(err.endsWith(summary), qPrintable(err));
    if (boxes > 0)
        QVERIFY2(err.contains(QStringLiteral("Stopping: waiting for %1 write").arg(boxes)),
                 qPrintable(err));
}

// A second signal ends the real program at once, saying what the box being written may hold; a
// box written and verified before is no longer in question.
void StationTest::second_signal_names_the_box_being_written()
{
    Bench bench;
    sim::Simulator& first = bench.plug("DONE");
    QProcess program;
    program.setReadChannel(QProcess::StandardError);
    const QStringList command = station_command(bench.watched(), bench.file());
    program.start(command.first(), command.mid(1));
    QString err;
    QVERIFY(wait_for_err(program, err, QStringLiteral("Waiting for")));
    // Its line: its result is known.
    QString out;
    QVERIFY(wait_until([&] {
        program.waitForReadyRead(50);
        out += QString::fromUtf8(program.readAllStandardOutput());
        return out.contains(WRITTEN);
    }));
    sim::Options slow;
    slow.reply_delay = 200ms; // about 2 s for the write
    sim::Simulator& box = bench.plug("SLOW", slow);
    QVERIFY(wait_until([&] { return writes_of(box) == 1; }));

    ::kill(static_cast<pid_t>(program.processId()), SIGINT);
    QVERIFY2(wait_for_err(program, err, QStringLiteral("waiting for 1 write in progress")),
             qPrintable(err));
    ::kill(static_cast<pid_t>(program.processId()), SIGINT);
    QVERIFY(program.waitForFinished(20000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 130);
    err += QString::fromUtf8(program.readAllStandardError());
    const qsizetype at_once = err.indexOf(QStringLiteral("Stopped at once"));
    QVERIFY2(at_once >= 0, qPrintable(err));
    // One box in question: its line has no port in front.
    const QStringList said = err.mid(at_once).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(said.size(), 2);
    QCOMPARE(said[0], QStringLiteral("Stopped at once, during a write."));
    QVERIFY2(said[1].startsWith(QStringLiteral("The TORVIK 2 may now hold part of ")
                                + QString::fromStdString(bench.file()) + ": "),
             qPrintable(said[1]));
    QCOMPARE(first.settings(), stored(show_settings()));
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

void StationTest::file_named_as_write_names_it_data()
{
    // The file as given, what goes to standard input, and the first line said of it.
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("said");
    QTest::newRow("a directory") << "DIR" << QByteArray()
                                 << "DIR: not a settings file (a directory)";
    // No --port to suggest at a station.
    QTest::newRow("a device") << "/dev/null" << QByteArray()
                              << "/dev/null: not a settings file (a device)";
    QTest::newRow("standard input, invalid")
        << "-" << QByteArray("{\"format\": \"something else\"}\n") << "standard input: ";
}

// The station reads its file as write does, and names it the same way.
void StationTest::file_named_as_write_names_it()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, input);
    QFETCH(QString, said);
    Bench bench;
    const QString directory = QFileInfo(QString::fromStdString(bench.file())).path();
    file.replace(QStringLiteral("DIR"), directory);
    said.replace(QStringLiteral("DIR"), directory);
    sim::Simulator& box = bench.plug("UNTOUCHED");
    QProcess program;
    const QStringList command = station_command(bench.watched(), file.toStdString());
    program.start(command.first(), command.mid(1));
    program.write(input);
    program.closeWriteChannel();
    QVERIFY(program.waitForFinished(20000));
    QCOMPARE(program.exitCode(), 2);
    const QString err = QString::fromUtf8(program.readAllStandardError());
    QVERIFY2(err.startsWith(said), qPrintable(err));
    for (const QString& line : err.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        QVERIFY2(line.startsWith(said.left(said.indexOf(QLatin1Char(':')) + 2)), qPrintable(err));
    QVERIFY(program.readAllStandardOutput().isEmpty());
    QVERIFY(box.requests().empty());
}

QTEST_GUILESS_MAIN(StationTest)
#include "test_station.moc"
