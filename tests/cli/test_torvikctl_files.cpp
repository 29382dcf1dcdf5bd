// torvikctl and the files it reads and writes, end to end against simulated boxes on real
// pseudo-terminals: whatever a box holds is saved and written back; what -o writes into
// (links, kept permissions, FIFOs, devices, "-", a full disk); what is refused as a file.

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <chrono>
#include <csignal>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/torvikctl.h"
#include "device/listed_ports.h"
#include "device/system_serial.h"
#include "output_schema.h"
#include "protocol/box_settings.h"
#include "settings/settings_file.h"
#include "torvik-sim/simulator.h"
#include "torvikctl_in_process.h"

using namespace torvik;
using protocol::Bytes;

namespace {

using test::Outcome;

// Simulated boxes listed under the box's name, torvikctl run in-process against them, and a
// temporary directory for files.
class Bench {
public:
    // The returned reference stays valid while more boxes are added: the vector holds pointers, so
    // its growth moves those and not the simulators.
    sim::Simulator& add_box(const sim::Options& options = {})
    {
        boxes_.push_back(std::make_unique<sim::Simulator>(options));
        device::PortInfo port;
        port.device = boxes_.back()->slave_path();
        port.description = "USBTORVIK2 (simulated)";
        // Boxes and ports are appended together, so one index names the same box in both vectors.
        ports_.push_back(std::move(port));
        return *boxes_.back();
    }
    // at() throws on an index past the last added box.
    sim::Simulator& box(std::size_t index) { return *boxes_.at(index); }
    const std::string& port(std::size_t index) const { return boxes_.at(index)->slave_path(); }

    Outcome run(const std::vector<std::string>& args)
    {
        // The ports go in as the list the command sees, so no real serial device has to be
        // present.
        return test::run_torvikctl_on(ports_, args);
    }

    // The real program, for what goes through its own standard streams.
    static Outcome run_program(const QStringList& args, const QString& standard_output = {})
    {
        // Being static, this knows nothing of a bench's boxes. A test that needs one passes its
        // pseudo-terminal path in `args`.
        QProcess program;
        // With a file set here the output bypasses the pipe, and outcome.out comes back empty.
        if (!standard_output.isEmpty())
            program.setStandardOutputFile(standard_output);
        program.start(QStringLiteral(TORVIKCTL), args);
        // A run over 20 s or ended by a signal gives a default Outcome. A program still running
        // then is killed when `program` is destroyed.
        if (!program.waitForFinished(20000) || program.exitStatus() != QProcess::NormalExit)
            return {};
        Outcome outcome{program.exitCode(), program.readAllStandardOutput().toStdString(),
                        program.readAllStandardError().toStdString()};
        // qFail records the failure without leaving this function, so the caller still gets the
        // outcome and goes on.
        if (const std::string problems =
                test::OutputSchema::errors_if_json(args, outcome.out, outcome.status);
            !problems.empty())
            QTest::qFail(("--json output against its schema: " + problems).c_str(), __FILE__,
                         __LINE__);
        return outcome;
    }

    // Gives a name inside the temporary directory and creates nothing, so a test can put a file,
    // link, FIFO or folder there, or leave it missing.
    std::string path(const std::string& name) const
    {
        return dir_.filePath(QString::fromStdString(name)).toStdString();
    }

private:
    // Removed with its contents when the Bench goes, so tests need no clean-up of their own.
    QTemporaryDir dir_;
    std::vector<std::unique_ptr<sim::Simulator>> boxes_;
    std::vector<device::PortInfo> ports_;
};

// On a FIFO this blocks until a writer opens it and returns once the last writer has closed it. A
// file that can't be opened reads as an empty string.
std::string file_text(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string text_of(const std::string& file, const std::string& text)
{
    // The unnamed stream is destroyed at the end of this statement, so the text is flushed and the
    // file closed before the path is returned.
    std::ofstream(file, std::ios::binary) << text;
    return file;
}

mode_t mode_of(const std::string& file)
{
    // lstat reports a link itself and not its target, which the symbolic link check depends on.
    // The zeroed struct makes a failed call give mode 0, which matches no file type.
    struct stat status {};
    ::lstat(file.c_str(), &status);
    return status.st_mode;
}

// Any FullConfig a box may hold: every mode code, Rapid Mode byte, count (over 32 too), flags
// and data byte, the bytes after a message's count included.
sim::DeviceSettings random_stored(std::mt19937& random)
{
    // Both ends are included. The distribution draws ints because the standard doesn't define it
    // for 8-bit types.
    const auto pick = [&](int low, int high) {
        return static_cast<std::uint8_t>(std::uniform_int_distribution<int>(low, high)(random));
    };
    sim::DeviceSettings stored;
    // Half the draws stay within the named modes 0 to 3, the other half take any byte. Modes above
    // 3 thus come up in nearly half the rounds, and both exit codes of the write get tested.
    stored.mode = pick(0, 1) != 0 ? pick(0, 3) : pick(0, 255);
    stored.rapid = pick(0, 2) == 0 ? pick(0, 255) : pick(0, 1);
    // Two random bytes form the full 16-bit range: 0x12 and 0x34 give 0x1234, 4660 ms. The bytes
    // are promoted to int before the shift, so the high one isn't lost.
    stored.press_debounce_ms = static_cast<std::uint16_t>(pick(0, 255) << 8 | pick(0, 255));
    stored.scroll_debounce_ms = static_cast<std::uint16_t>(pick(0, 255) << 8 | pick(0, 255));
    for (sim::StoredMessage& button : stored.buttons) {
        // A quarter of the counts may be any byte, such as 200, though a message has at most 32
        // bytes; the rest are valid, with 0 and 32 included.
        button.length = pick(0, 3) == 0 ? pick(0, 255) : pick(0, 32);
        for (std::uint8_t& byte : button.bytes)
            byte = pick(0, 255);
        button.flags = pick(0, 255);
    }
    return stored;
}

// What the write's requests can carry of `held` to a box that held `before`: CMD_SET_MODE
// takes the named modes 0 to 3 only, CMD_SET_RAPID sends 1 for on, a message goes with at
// most the 32 bytes a block holds and the box keeps zeros after it.
sim::DeviceSettings carried(const sim::DeviceSettings& held, const sim::DeviceSettings& before)
{
    // Starts from everything held, so the debounce times, which aren't touched below, are expected
    // to arrive exactly.
    sim::DeviceSettings expected = held;
    // Held mode 7 over a box in mode 2 leaves 2, as the box refuses the 7.
    if (held.mode > 3)
        expected.mode = before.mode;
    // A held rapid byte of 200 comes back as 1; only 0 stays 0.
    expected.rapid = held.rapid != 0 ? 1 : 0;
    for (sim::StoredMessage& button : expected.buttons)
        button = sim::make_stored_message(button.flags, button.message());
    return expected;
}

} // namespace

// Qt Test runs the private slots in turn. A slot with a partner ending in _data runs once for each
// row the partner adds, and QFETCH takes the row's values by column name. The tests build their
// own Bench, so no box or file carries over.
class TorvikctlFilesTest : public QObject {
    Q_OBJECT

private slots:
    void whatever_a_box_holds_is_saved_and_written_back();
    void output_targets_data();
    void output_targets();
    void standard_output_and_a_full_disk_data();
    void standard_output_and_a_full_disk();
    void devices_and_directories_are_not_settings_files_data();
    void devices_and_directories_are_not_settings_files();
    void fifos_and_standard_input_are_read();
    void a_stop_at_once_leaves_no_temporary_file();
    void a_failed_rename_is_not_saved();
};

void TorvikctlFilesTest::whatever_a_box_holds_is_saved_and_written_back()
{
    // The fixed seed repeats the same rounds on every run, so a failure can be reproduced.
    std::mt19937 random(1216);
    for (int round = 0; round < 30; ++round) {
        const sim::DeviceSettings held = random_stored(random);
        const sim::DeviceSettings before = random_stored(random);
        // A reply of 212 bytes or more, as a later firmware may send.
        sim::Options options;
        // The 44 keeps the length within one byte: 212 + 43 is 255. The 30 rounds here use 212 to
        // 241.
        options.full_config_length = static_cast<std::uint8_t>(212 + round % 44);
        Bench bench;
        // Box 0 is the one read and box 1 the one written to; their contents differ so that a
        // setting the write leaves out shows up.
        bench.add_box(options).set_settings(held);
        bench.add_box().set_settings(before);
        const std::string file = bench.path("box.json");
        // The held bytes in hex go into the failure messages, to tell which random settings broke
        // a round.
        const QByteArray shown = QByteArray::fromStdString(protocol::hex_bytes(held.full_config()));

        const Outcome read = bench.run({"read", "--port", bench.port(0), "-o", file});
        QVERIFY2(read.status == 0, qPrintable(shown + "\n" + read.err.c_str()));
        const Bytes payload = held.full_config();
        // The expected settings are decoded from the box's own bytes, independently of the JSON
        // that torvikctl wrote.
        QVERIFY2(settings::read_settings_file(file)
                     == protocol::settings_from_full_config(protocol::FullConfig(payload)),
                 shown.constData());

        const Outcome write =
            bench.run({"write", file, "--port", bench.port(1), "--allow-companion"});
        // A mode without a name is refused by the box, which then differs from the file.
        QVERIFY2(write.status == (held.mode > 3 ? 1 : 0),
                 qPrintable(shown + "\n" + write.err.c_str()));
        // Checked after a refused mode as well: with held mode 9 the write exits with 1, yet all
        // the other settings must have reached the box.
        QVERIFY2(bench.box(1).settings() == carried(held, before), shown.constData());
    }
}

void TorvikctlFilesTest::output_targets_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("target");
    // Two commands by four targets give eight rows, named like "read -o FIFO".
    for (const char* command : {"read", "sheet"})
        for (const char* target : {"new file", "0600 file", "symbolic link", "FIFO"})
            QTest::addRow("%s -o %s", command, target) << command << target;
}

void TorvikctlFilesTest::output_targets()
{
    QFETCH(QString, command);
    QFETCH(QString, target);
    Bench bench;
    bench.add_box();
    // `saved` is where the text must end up and `output` the name given to -o. They differ only
    // for the symbolic link.
    const std::string saved = bench.path("saved.out");
    std::string output = saved;
    if (target == "0600 file") {
        text_of(saved, "old text");
        ::chmod(saved.c_str(), 0600);
    } else if (target == "symbolic link") {
        text_of(saved, "old text");
        output = bench.path("link.out");
        // The link's target is relative, so it resolves beside the link, inside the temporary
        // directory.
        std::filesystem::create_symlink("saved.out", output);
    } else if (target == "FIFO") {
        QCOMPARE(::mkfifo(saved.c_str(), 0600), 0);
    }
    std::string from_fifo;
    std::thread reader;
    // The reader has to be running before the command: opening a FIFO to write blocks until
    // someone opens it to read.
    if (target == "FIFO")
        reader = std::thread([&] { from_fifo = file_text(saved); });

    const Outcome outcome =
        bench.run({command.toStdString(), "--port", bench.port(0), "-o", output});
    // Only the FIFO row has a thread. After the join `from_fifo` is complete and can be read
    // without a race.
    if (reader.joinable())
        reader.join();
    // The error text is compared before the status, so a failing run shows its message first.
    QCOMPARE(outcome.err, std::string());
    QCOMPARE(outcome.status, 0);
    QCOMPARE(outcome.out, std::string());

    // A FIFO's text is gone once read, and opening it again would block, so the thread's copy is
    // used.
    const std::string written = target == "FIFO" ? from_fifo : file_text(saved);
    const Outcome on_stdout = bench.run({command.toStdString(), "--port", bench.port(0)});
    // What `read` saves must equal what it prints without -o, byte for byte. A sheet is compared
    // only up to the " on " after its port.
    if (command == "read")
        QCOMPARE(written, on_stdout.out);
    else
        QVERIFY(written.starts_with("TORVIK 2 settings\nRead from " + bench.port(0) + " on "));
    // Fails if the output was put in place by renaming a new file over the FIFO.
    if (target == "FIFO")
        QVERIFY(S_ISFIFO(mode_of(saved)));
    // The link must survive while the new text, checked above, is found in the file it points to.
    if (target == "symbolic link")
        QVERIFY(S_ISLNK(mode_of(output)));
    // The mask drops the file type bits and keeps the permissions: 0100600 becomes 0600.
    if (target == "0600 file")
        QCOMPARE(mode_of(saved) & 07777, mode_t{0600});
}

void TorvikctlFilesTest::standard_output_and_a_full_disk_data()
{
    QTest::addColumn<QStringList>("args");        // PORT: the box's port
    QTest::addColumn<QString>("standard_output"); // a file, or empty for a pipe
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("err");
    QTest::newRow("read -o -") << QStringList{"read", "--port", "PORT", "-o", "-"} << QString() << 0
                               << QString();
    QTest::newRow("sheet -o - --format md")
        << QStringList{"sheet", "--port", "PORT", "-o", "-", "--format", "md"} << QString() << 0
        << QString();
    // Linux's /dev/full opens normally and fails writes with "No space left on device", so a full
    // disk is tested without filling one.
    QTest::newRow("read -o /dev/full")
        << QStringList{"read", "--port", "PORT", "-o", "/dev/full"} << QString() << 6
        << "torvikctl: cannot write to /dev/full: No space left on device\n";
    QTest::newRow("sheet -o /dev/full")
        << QStringList{"sheet", "--port", "PORT", "-o", "/dev/full"} << QString() << 6
        << "torvikctl: cannot write to /dev/full: No space left on device\n";
    // The same failure, met through a redirected standard output; the message then names the
    // stream and not the device.
    QTest::newRow("read -o - > /dev/full")
        << QStringList{"read", "--port", "PORT", "-o", "-"} << "/dev/full" << 6
        << "torvikctl: cannot write to standard output: No space left on device\n";
}

void TorvikctlFilesTest::standard_output_and_a_full_disk()
{
    QFETCH(QStringList, args);
    QFETCH(QString, standard_output);
    QFETCH(int, status);
    QFETCH(QString, err);
    Bench bench;
    bench.add_box();
    // The rows are built before any box exists, so the port's path is filled in here. The match is
    // case-sensitive and leaves "--port" alone.
    args.replaceInStrings(QStringLiteral("PORT"), QString::fromStdString(bench.port(0)));

    const Outcome outcome = Bench::run_program(args, standard_output);
    QCOMPARE(QString::fromStdString(outcome.err), err);
    QCOMPARE(outcome.status, status);
    if (status == 0 && args.first() == "read")
        QCOMPARE(outcome.out, bench.run({"read", "--port", bench.port(0)}).out);
    if (status == 0 && args.first() == "sheet")
        QVERIFY(outcome.out.starts_with("# TORVIK 2 settings\n\nRead from "));
    // The device stays a device.
    QVERIFY(S_ISCHR(mode_of("/dev/full")));
}

void TorvikctlFilesTest::devices_and_directories_are_not_settings_files_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("directory");
    for (const char* command : {"write", "verify", "sheet", "diff"}) {
        QTest::addRow("%s a port", command) << command << false;
        QTest::addRow("%s a directory", command) << command << true;
    }
}

void TorvikctlFilesTest::devices_and_directories_are_not_settings_files()
{
    QFETCH(QString, command);
    QFETCH(bool, directory);
    Bench bench;
    bench.add_box();
    // The port is the box's pseudo-terminal, a character device, given where a settings file
    // belongs.
    const std::string named = directory ? bench.path("folder") : bench.port(0);
    if (directory)
        std::filesystem::create_directory(named);
    std::vector<std::string> args{command.toStdString(), named};
    // diff takes two files. Both are the same bad path here, so its complaint is expected twice
    // below.
    if (command == "diff")
        args.push_back(named);

    const Outcome outcome = bench.run(args);
    const std::string line =
        named + ": not a settings file ("
        + (directory ? std::string("a directory") : "a device; did you mean --port " + named + "?")
        + ")\n";
    QCOMPARE(outcome.status, 2);
    QCOMPARE(outcome.err, command == "diff" ? line + line : line);
    QCOMPARE(outcome.out, std::string());
    // The refusal must come before anything is sent to the box.
    QVERIFY(bench.box(0).requests().empty());
}

void TorvikctlFilesTest::fifos_and_standard_input_are_read()
{
    Bench bench;
    bench.add_box();
    // The text comes from the same box it is verified against, so verify must find no difference.
    const std::string text = bench.run({"read", "--port", bench.port(0)}).out;
    const std::string fifo = bench.path("settings.pipe");
    QCOMPARE(::mkfifo(fifo.c_str(), 0600), 0);
    // Writing needs its own thread, as opening the FIFO blocks until verify opens it to read.
    std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << text; });
    const Outcome from_fifo = bench.run({"verify", fifo, "--port", bench.port(0)});
    writer.join();
    QCOMPARE(from_fifo.status, 0);

    QProcess program;
    program.start(QStringLiteral(TORVIKCTL), {"sheet", "-", "--format", "text"});
    program.write(QByteArray::fromStdString(text));
    // Closing the channel gives the program its end of input; without it, the program would go on
    // waiting for more.
    program.closeWriteChannel();
    QVERIFY(program.waitForFinished(20000));
    QCOMPARE(program.exitCode(), 0);
    QVERIFY(program.readAllStandardOutput().startsWith("TORVIK 2 settings\nFrom standard input\n"));

    // Messages call "-" standard input, and it can be read only once.
    const std::string file = bench.path("show.json");
    std::ofstream(file, std::ios::binary) << text;
    // Runs diff as a process with `input` on standard input and returns exit code and error text
    // together. A timeout gives -1, which equals neither expected result.
    const auto diff = [&](const QStringList& files, const std::string& input) {
        QProcess differ;
        differ.start(QStringLiteral(TORVIKCTL), QStringList{"diff"} + files);
        differ.write(QByteArray::fromStdString(input));
        differ.closeWriteChannel();
        return differ.waitForFinished(20000)
                   ? std::make_pair(differ.exitCode(), differ.readAllStandardError().toStdString())
                   : std::make_pair(-1, std::string());
    };
    QCOMPARE(diff({"-", QString::fromStdString(file)}, text),
             std::make_pair(0, "standard input and " + file + " hold the same settings.\n"));
    QCOMPARE(diff({"-", "-"}, text),
             std::make_pair(2, std::string("torvikctl diff: standard input can be read only once.\n"
                                           "Give a file for one of the two.\n")));
}

namespace {

// torvikctl as a process with a fault of the file system (file_faults.cpp), `args` filled in.
class FaultyProgram {
public:
    FaultyProgram(const char* fault, const QStringList& args)
    {
        // A copy of the test's own environment, so the fault reaches only the started program.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TORVIK_FILE_FAULT"), QString::fromLatin1(fault));
        environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(FILE_FAULTS));
        // The sanitizers' runtime, where the program has it, no longer loads first.
        const QString sanitizer = environment.value(QStringLiteral("ASAN_OPTIONS"));
        // Options already set are kept and joined with a colon: "detect_leaks=0" becomes
        // "detect_leaks=0:verify_asan_link_order=0".
        environment.insert(QStringLiteral("ASAN_OPTIONS"), sanitizer
                                                               + (sanitizer.isEmpty() ? "" : ":")
                                                               + "verify_asan_link_order=0");
        // Must come before start(), since a process gets its environment when it is launched.
        program_.setProcessEnvironment(environment);
        program_.start(QStringLiteral(TORVIKCTL), args);
    }
    QProcess& program() { return program_; }

private:
    QProcess program_;
};

// The temporary files beside `file` (".NAME.tmp-...").
std::vector<std::string> temporaries_beside(const std::string& file)
{
    const std::filesystem::path target(file);
    // For show.json this looks for names starting with ".show.json.tmp-".
    const std::string start = "." + target.filename().string() + ".tmp-";
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(target.parent_path()))
        if (entry.path().filename().string().starts_with(start))
            found.push_back(entry.path().string());
    return found;
}

} // namespace

// A stop at once while read -o's temporary file is written leaves the old file and nothing
// beside it.
void TorvikctlFilesTest::a_stop_at_once_leaves_no_temporary_file()
{
    Bench bench;
    bench.add_box();
    const std::string file = text_of(bench.path("show.json"), "old");

    FaultyProgram faulty("fsync", {"read", "--port", QString::fromStdString(bench.port(0)), "-o",
                                   QString::fromStdString(file)});
    QProcess& program = faulty.program();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls until the temporary file shows up, and gives up after 20 s or when the program has
    // ended.
    while (temporaries_beside(file).empty() && std::chrono::steady_clock::now() < deadline
           && program.state() != QProcess::NotRunning)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Without a temporary file at this moment the signal would prove nothing about its removal.
    QVERIFY(!temporaries_beside(file).empty());
    ::kill(static_cast<pid_t>(program.processId()), SIGINT);
    QVERIFY(program.waitForFinished(20000));

    // A normal exit means the program caught SIGINT and ended by itself; death by the signal would
    // count as a crash. 130 is the usual 128 plus signal number 2.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 130);
    QCOMPARE(program.readAllStandardError().toStdString(), std::string());
    QCOMPARE(temporaries_beside(file), std::vector<std::string>());
    QCOMPARE(file_text(file), std::string("old"));
}

// The rename over the target fails after all was written: not saved, the old file kept.
void TorvikctlFilesTest::a_failed_rename_is_not_saved()
{
    Bench bench;
    bench.add_box();
    const std::string file = text_of(bench.path("show.json"), "old");

    FaultyProgram faulty("rename", {"read", "--port", QString::fromStdString(bench.port(0)), "-o",
                                    QString::fromStdString(file)});
    QProcess& program = faulty.program();
    QVERIFY(program.waitForFinished(20000));

    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    // The message names the file given to -o, not the temporary one, with the system's text for
    // EXDEV.
    QCOMPARE(program.readAllStandardError().toStdString(),
             "torvikctl: cannot write to " + file + ": Invalid cross-device link\n");
    // The same exit code as for a full disk.
    QCOMPARE(program.exitCode(), 6);
    // The temporary file must be removed after the failure too, and the target must still hold its
    // old text.
    QCOMPARE(temporaries_beside(file), std::vector<std::string>());
    QCOMPARE(file_text(file), std::string("old"));
}

// Supplies a main() with a QCoreApplication and no GUI. The .moc include below is needed because
// the Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TorvikctlFilesTest)
#include "test_torvikctl_files.moc"
