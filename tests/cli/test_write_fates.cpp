// What torvikctl says a box holds, against what the simulated box does hold, over random fault
// scripts: refusals, a request lost, a damaged reply, an unplugged box, a stop signal, each at a
// random request. Every part the record calls stored is what the box stores, every part not sent
// or refused is as it was, and a part that may be held is either; the lines, the JSON document
// and the exit status tell the same verdict. The same for verify (what differs is what differs),
// for a second stop signal to the real program (what its last words say the box holds) and for
// the station's line. TORVIK_FATES_SEED and TORVIK_FATES_CASES choose the run; a failure names
// its seed.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "box_contents.h"
#include "device/job_record.h"
#include "output_schema.h"
#include "pending_signal.h"
#include "protocol/commands.h"
#include "protocol/midi_tables.h"
#include "settings/settings_file.h"
#include "station/write_guard.h"
#include "torvik-sim/simulator.h"
#include "torvikctl_in_process.h"

using namespace torvik;
using namespace std::chrono_literals;
using protocol::BoxSettings;
using sim::Fault;
using sim::FaultKind;

namespace {

using torvik::test::held_by;
using torvik::test::stored;

constexpr std::uint32_t DEFAULT_FIRST_SEED = 20261231;
constexpr std::uint32_t DEFAULT_CASES = 200;

std::uint32_t environment_number(const char* name, std::uint32_t otherwise)
{
    const char* text = std::getenv(name);
    return text != nullptr ? static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10))
                           : otherwise;
}

// The seeds of a run: `share` of TORVIK_FATES_CASES (at least one), from TORVIK_FATES_SEED.
struct Seeds {
    std::uint32_t first = 0;
    std::uint32_t count = 0;

    static Seeds of_run(std::uint32_t share)
    {
        const std::uint32_t cases = environment_number("TORVIK_FATES_CASES", DEFAULT_CASES);
        Seeds seeds{environment_number("TORVIK_FATES_SEED", DEFAULT_FIRST_SEED),
                    std::max<std::uint32_t>(1, cases / share)};
        qInfo("seeds %u to %u", seeds.first, seeds.first + seeds.count - 1);
        return seeds;
    }
    std::uint32_t end() const { return first + count; }
};

std::string joined(const std::vector<std::string>& items, const std::string& separator = ", ")
{
    std::string text;
    for (const std::string& item : items)
        text += (text.empty() ? "" : separator) + item;
    return text;
}

int pick(std::mt19937& random, int low, int high)
{
    return std::uniform_int_distribution<int>(low, high)(random);
}

// Any settings a box can hold; `wanted`: now and then a mode code the box refuses.
BoxSettings random_settings(std::mt19937& random, bool wanted = false)
{
    BoxSettings settings;
    settings.mode_code = static_cast<std::uint8_t>(pick(random, 0, 3));
    if (wanted && pick(random, 0, 9) == 0)
        settings.mode_code = 200;
    settings.rapid_mode = pick(random, 0, 1) == 1;
    settings.press_debounce_ms = static_cast<std::uint16_t>(pick(random, 0, 65535));
    settings.scroll_debounce_ms = static_cast<std::uint16_t>(pick(random, 0, 65535));
    for (protocol::ButtonMessage& button : settings.buttons) {
        button.bytes.resize(static_cast<std::size_t>(pick(random, 0, 32)));
        for (std::uint8_t& byte : button.bytes)
            byte = static_cast<std::uint8_t>(pick(random, 0, 255));
        button.flags = static_cast<std::uint8_t>(pick(random, 0, 3));
    }
    return settings;
}

// `settings` with each part taken from other random settings at a chance of one in three, so
// that a box often holds all or most of a file.
BoxSettings mostly(const BoxSettings& settings, std::mt19937& random)
{
    const BoxSettings other = random_settings(random);
    BoxSettings mixed = settings;
    const auto now_and_then = [&] { return pick(random, 0, 2) == 0; };
    if (now_and_then())
        mixed.mode_code = other.mode_code;
    if (now_and_then())
        mixed.rapid_mode = other.rapid_mode;
    if (now_and_then())
        mixed.press_debounce_ms = other.press_debounce_ms;
    if (now_and_then())
        mixed.scroll_debounce_ms = other.scroll_debounce_ms;
    for (std::size_t i = 0; i < mixed.buttons.size(); ++i)
        if (now_and_then())
            mixed.buttons[i] = other.buttons[i];
    return mixed;
}

bool part_differs(const BoxSettings& a, const BoxSettings& b, std::size_t part)
{
    const std::vector<std::size_t> differing = device::parts_differing(a, b);
    return std::find(differing.begin(), differing.end(), part) != differing.end();
}

std::string part_name(std::size_t part)
{
    return std::string(device::write_part_names()[part]);
}

void write_file(const std::string& file, const BoxSettings& settings)
{
    std::ofstream(file, std::ios::trunc) << settings::format_settings(settings);
}

// A fault script: each write request refused with some chance, one other fault (or none) at a
// random request of the write, one (or none) at the read-back after it, and, in process, a
// first stop signal at a random request. Requests count from the handshake's, which is 0.
struct Script {
    std::array<bool, device::WRITE_PART_COUNT> refused{};
    FaultKind last = FaultKind::None;
    std::size_t at = 0; // the write request (0 to 8) that meets `last`
    FaultKind read_back = FaultKind::None;
    bool stop = false;
    std::size_t stop_at = 0; // the write request during which the stop signal comes

    std::string text() const
    {
        std::string words = "refused:";
        for (std::size_t part = 0; part < refused.size(); ++part)
            if (refused[part])
                words += " " + part_name(part);
        static const std::map<FaultKind, std::string> names = {
            {FaultKind::None, "none"},
            {FaultKind::Silence, "lost"},
            {FaultKind::BadChecksum, "damaged reply"},
            {FaultKind::HangUp, "unplugged"}};
        words += "; then " + names.at(last) + " at " + part_name(at);
        if (read_back != FaultKind::None)
            words += "; " + names.at(read_back) + " in the read-back";
        if (stop)
            words += "; stop signal at " + part_name(stop_at);
        return words;
    }
};

Script random_script(std::mt19937& random, bool with_stop)
{
    Script script;
    const bool refuse_all = pick(random, 0, 9) == 0;
    for (bool& refused : script.refused)
        refused = refuse_all || pick(random, 0, 6) == 0;
    static const std::array<FaultKind, 5> lasts = {FaultKind::None, FaultKind::None,
                                                   FaultKind::Silence, FaultKind::BadChecksum,
                                                   FaultKind::HangUp};
    script.last = lasts[std::uniform_int_distribution<std::size_t>(0, lasts.size() - 1)(random)];
    script.at = std::uniform_int_distribution<std::size_t>(0, device::WRITE_PART_COUNT - 1)(random);
    if (pick(random, 0, 2) == 0)
        script.read_back =
            lasts[std::uniform_int_distribution<std::size_t>(2, lasts.size() - 1)(random)];
    script.stop = with_stop && pick(random, 0, 2) == 0;
    script.stop_at =
        std::uniform_int_distribution<std::size_t>(0, device::WRITE_PART_COUNT - 1)(random);
    return script;
}

// Whether the read-back after a write met the script's fault: set on the device thread.
using ReadBackFailed = std::shared_ptr<std::atomic<bool>>;

// The script's fault for a request; `on_stop` runs when the stop signal is due, and
// `read_back_failed` says whether the read-back met its fault.
sim::FaultHook hook_for(const Script& script, const ReadBackFailed& read_back_failed,
                        const std::function<void()>& on_stop = {})
{
    return [script, read_back_failed, on_stop](const sim::Request& request) {
        if (request.sequence == device::WRITE_PART_COUNT + 1) { // the read-back
            *read_back_failed = script.read_back != FaultKind::None;
            return Fault{script.read_back};
        }
        if (request.sequence == 0 || request.sequence > device::WRITE_PART_COUNT)
            return Fault{}; // the handshake
        const std::size_t part = request.sequence - 1;
        if (script.stop && part == script.stop_at && on_stop)
            on_stop();
        if (part == script.at && script.last != FaultKind::None)
            return Fault{script.last};
        return script.refused[part] ? Fault{FaultKind::ErrorReply} : Fault{};
    };
}

// A box's status word and the exit status that goes with it, for a write.
int write_exit_status(const QString& status)
{
    static const std::map<QString, int> statuses = {{"verified", 0}, {"differs", 1}, {"refused", 6},
                                                    {"partial", 6},  {"written", 6}, {"failed", 6}};
    const auto found = statuses.find(status);
    return found == statuses.end() ? -1 : found->second;
}

// What is wrong with a box's `differences` against what the box holds and the file says;
// empty when nothing is.
std::string wrong_differences(const QJsonArray& differences, const BoxSettings& held,
                              const BoxSettings& wanted)
{
    const std::vector<settings::Difference> expected = settings::difference_list(held, wanted);
    if (differences.size() != static_cast<int>(expected.size()))
        return std::to_string(differences.size()) + " differences listed, "
               + std::to_string(expected.size()) + " there";
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const QJsonValue listed = differences.at(static_cast<int>(i));
        if (listed["part"].toString().toStdString() != expected[i].part
            || listed["box"].toString().toStdString() != expected[i].in_a
            || listed["file"].toString().toStdString() != expected[i].in_b)
            return "difference " + std::to_string(i) + " is not " + expected[i].part + ": "
                   + expected[i].in_a + " / " + expected[i].in_b;
    }
    return {};
}

// What is wrong with a written box's object (torvikctl write's or the station's line) against
// the box, which held `before` and was to hold `wanted`, and whose read-back after every request
// of the write failed or not; empty when nothing is.
std::string wrong_in_write(const QJsonObject& result, const BoxSettings& before,
                           const BoxSettings& wanted, const BoxSettings& held,
                           bool read_back_failed)
{
    const QString status = result["status"].toString();
    const std::string message = result["message"].toString().toStdString();
    if (result["exit_status"].toInt() != write_exit_status(status))
        return "exit status " + std::to_string(result["exit_status"].toInt()) + " for "
               + status.toStdString();
    const QJsonArray parts = result["parts"].toArray();
    if (parts.size() != static_cast<int>(device::WRITE_PART_COUNT))
        return "not every part has its fate";
    bool all_refused = true;
    std::vector<std::string> refused;
    for (std::size_t part = 0; part < device::WRITE_PART_COUNT; ++part) {
        const QString fate = parts.at(static_cast<int>(part))["fate"].toString();
        all_refused = all_refused && fate == QLatin1String("refused");
        if (fate == QLatin1String("refused"))
            refused.push_back(part_name(part));
        if (fate == QLatin1String("stored") && part_differs(held, wanted, part))
            return part_name(part) + " is called stored, but the box does not hold it";
        if ((fate == QLatin1String("not-sent") || fate == QLatin1String("refused"))
            && part_differs(held, before, part))
            return part_name(part) + " is called " + fate.toStdString()
                   + ", but the box changed it";
    }
    if (status == QLatin1String("verified") && held != wanted)
        return "verified, but the box does not hold the file";
    if (status == QLatin1String("differs") && held == wanted)
        return "differs, but the box holds the file";
    if (all_refused && status != QLatin1String("refused"))
        return "every request refused, but the status is " + status.toStdString();
    if (status == QLatin1String("refused") && held != before)
        return "refused, but the box changed";
    if (status == QLatin1String("partial")
        && message.find("may now hold part of") == std::string::npos)
        return "partial, but the message does not say what the box may hold";
    // Every request answered and the read-back failed: what the box holds is not known, and the
    // status says what it answered.
    const QString unread_status = all_refused        ? QStringLiteral("refused")
                                  : !refused.empty() ? QStringLiteral("partial")
                                                     : QStringLiteral("written");
    if (read_back_failed && status != unread_status)
        return "the read-back failed, but the status is " + status.toStdString() + ", not "
               + unread_status.toStdString();
    if (read_back_failed && message.find("reading it back failed") == std::string::npos)
        return "the read-back failed, but the message does not say so";
    if (!read_back_failed && status == QLatin1String("written"))
        return "written, but the box was read back";
    // What was read back is what the box holds: its differences are the box's, and the verdict
    // keeps what the box refused.
    const bool read_back =
        !read_back_failed
        && (status == QLatin1String("verified") || status == QLatin1String("differs")
            || status == QLatin1String("refused"));
    if (const std::string wrong = wrong_differences(result["differences"].toArray(), held, wanted);
        read_back && !wrong.empty())
        return "differences: " + wrong;
    if (!read_back && !result["differences"].toArray().isEmpty())
        return "differences listed without a read-back";
    const bool lists_parts = read_back || status == QLatin1String("partial");
    if (!refused.empty() && !all_refused && lists_parts) {
        const std::string said =
            status == QLatin1String("verified")
                ? "Settings applied, but the TORVIK 2 refused: " + joined(refused) + "."
            : status == QLatin1String("differs") ? " It refused " + joined(refused) + "."
                                                 : " " + joined(refused) + " refused";
        if (message.find(said) == std::string::npos)
            return "the message does not say \"" + said + "\"";
    }
    return {};
}

// Stops the device thread on one request until the test lets it go on: the tool waits for the
// reply meanwhile, so that a signal sent then lands with that request out and unanswered.
class Gate {
public:
    // On the device thread: says that hold `number` has come, and waits to be let go.
    void hold(int number)
    {
        std::unique_lock lock(mutex_);
        arrived_ = number;
        changed_.notify_all();
        changed_.wait_for(lock, 20s, [&] { return released_ >= number; });
    }
    bool wait_for(int number)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return arrived_ >= number; });
    }
    void release(int number)
    {
        const std::scoped_lock lock(mutex_);
        released_ = std::max(released_, number);
        changed_.notify_all();
    }

    // Lets every hold go when it goes.
    class Opener {
    public:
        explicit Opener(Gate& gate) : gate_(gate) {}
        ~Opener() { gate_.release(2); }
        Opener(const Opener&) = delete;
        Opener& operator=(const Opener&) = delete;

    private:
        Gate& gate_;
    };

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int arrived_ = 0;
    int released_ = 0;
};

// Polls `condition` until it holds; false after a deadline generous for a loaded machine.
bool wait_until(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The lists of "The TORVIK 2 may now hold part of FILE: A, B written; C refused; D may or may
// not have been written; E not. ..." as each part's fate word, in the order of the parts; empty
// when the line is not of that form.
std::vector<std::string> fates_said(const std::string& line, const std::string& file)
{
    const std::string start = "The TORVIK 2 may now hold part of " + file + ": ";
    const std::size_t end = line.find(". ", start.size());
    if (!line.starts_with(start) || end == std::string::npos)
        return {};
    std::map<std::string, std::string> fate_of;
    std::istringstream lists(line.substr(start.size(), end - start.size()));
    for (std::string list; std::getline(lists, list, ';');) {
        if (list.starts_with(" "))
            list.erase(0, 1);
        std::string fate;
        for (const char* word :
             {" may or may not have been written", " written", " refused", " not"})
            if (list.ends_with(word)) {
                fate = std::string(word).substr(1);
                list.resize(list.size() - fate.size() - 1);
                break;
            }
        std::istringstream names(list);
        for (std::string name; std::getline(names, name, ',');)
            fate_of[name.starts_with(" ") ? name.substr(1) : name] = fate;
    }
    std::vector<std::string> fates;
    for (std::size_t part = 0; part < device::WRITE_PART_COUNT; ++part) {
        const auto found = fate_of.find(part_name(part));
        fates.push_back(found == fate_of.end() ? "missing" : found->second);
    }
    return fates;
}

} // namespace

class WriteFatesTest : public QObject {
    Q_OBJECT

private slots:
    void what_the_write_says_the_box_holds();
    void what_a_second_signal_says_the_box_holds();
    void what_verify_says_the_box_holds();
    void what_the_station_says_the_box_holds();
};

void WriteFatesTest::what_the_write_says_the_box_holds()
{
    const Seeds seeds = Seeds::of_run(1);
    QTemporaryDir dir;
    const std::string file = dir.filePath(QStringLiteral("show.json")).toStdString();
    for (std::uint32_t seed = seeds.first; seed < seeds.end(); ++seed) {
        std::mt19937 random(seed);
        const BoxSettings before = random_settings(random);
        const BoxSettings wanted = random_settings(random, true);
        const Script script = random_script(random, true);
        write_file(file, wanted);

        // A first stop signal, as torvikctl's signal thread takes it, while the box hears the
        // request.
        station::WriteGuard guard;
        std::atomic<bool> stopped{false};
        const auto read_back_failed = std::make_shared<std::atomic<bool>>(false);
        sim::Simulator box;
        box.set_settings(stored(before));
        box.set_fault_hook(hook_for(script, read_back_failed, [&] {
            guard.stop(SIGINT);
            stopped = true;
        }));
        const test::Outcome outcome = test::run_torvikctl_on(
            {{box.slave_path(), "USBTORVIK2 (simulated)"}},
            {"write", file, "--port", box.slave_path(), "--allow-companion", "--json"}, guard);
        const std::string name = "seed " + std::to_string(seed) + " (" + script.text() + ")";
        const auto fail = [&](const std::string& why) {
            std::string text = name;
            text += ": " + why;
            text += "\nstandard error: " + outcome.err;
            text += "\nstandard output: " + outcome.out;
            QFAIL(text.c_str());
        };

        const QJsonObject document =
            QJsonDocument::fromJson(QByteArray::fromStdString(outcome.out)).object();
        const QJsonObject result = document[QStringLiteral("boxes")].toArray().at(0).toObject();
        const QString status = result[QStringLiteral("status")].toString();
        const std::string message = result[QStringLiteral("message")].toString().toStdString();
        if (const std::string problems = test::OutputSchema::errors(outcome.out); !problems.empty())
            fail("against the schema: " + problems);
        if (document[QStringLiteral("exit_status")].toInt() != outcome.status)
            fail("the document's exit status is not the program's");
        // After a stop signal the program's status is the signal's, the box's its own.
        if (outcome.status != (stopped ? 130 : result[QStringLiteral("exit_status")].toInt()))
            fail("the program's exit status does not go with the box's and the signal");
        if (message + "\n" != outcome.err)
            fail("the document's message is not what standard error says");
        if (const std::string wrong =
                wrong_in_write(result, before, wanted, held_by(box), *read_back_failed);
            !wrong.empty())
            fail(wrong);

        // A write the signal let finish, read back or cut short by a fault, says what the box
        // holds, then that it was interrupted.
        const bool cut_short =
            (status == QLatin1String("partial") || status == QLatin1String("failed"))
            && message.find("reading it back failed") == std::string::npos;
        const std::string interrupted =
            "Interrupted: the write to " + box.slave_path()
            + (cut_short ? " went on until it failed." : " was completed first.");
        if (stopped && (message + "\n").find("\n" + interrupted + "\n") == std::string::npos)
            fail("a write stopped by a signal does not say what the box holds, then that it was "
                 "interrupted");
        if (!stopped && message.find("Interrupted") != std::string::npos)
            fail("says it was interrupted");
    }
}

// The real program, stopped at once by a second Ctrl+C while a request is out without its
// reply: its last words say what the box may hold, part by part, and no request goes out after.
void WriteFatesTest::what_a_second_signal_says_the_box_holds()
{
    const Seeds seeds = Seeds::of_run(5);
    QTemporaryDir dir;
    const std::string file = dir.filePath(QStringLiteral("show.json")).toStdString();
    for (std::uint32_t seed = seeds.first; seed < seeds.end(); ++seed) {
        std::mt19937 random(seed);
        const BoxSettings before = random_settings(random);
        const BoxSettings wanted = random_settings(random, true);
        Script script = random_script(random, false);
        script.last = FaultKind::None;
        script.read_back = FaultKind::None; // the second signal comes before the read-back
        // The first signal during request `first`, the second during `second`.
        const auto second = static_cast<std::size_t>(pick(random, 0, 8));
        const auto first = static_cast<std::size_t>(pick(random, 0, static_cast<int>(second)));
        const bool json = pick(random, 0, 1) == 1;
        write_file(file, wanted);

        const auto gate = std::make_shared<Gate>();
        sim::Simulator box;
        box.set_settings(stored(before));
        const sim::FaultHook faults = hook_for(script, std::make_shared<std::atomic<bool>>(false));
        box.set_fault_hook([=](const sim::Request& request) {
            if (request.sequence == first + 1)
                gate->hold(1);
            if (request.sequence == second + 1)
                gate->hold(2);
            return faults(request);
        });
        const Gate::Opener let_go(*gate); // before the box goes, whatever happens
        QStringList args{"write", QString::fromStdString(file), "--port",
                         QString::fromStdString(box.slave_path()), "--allow-companion"};
        if (json)
            args << QStringLiteral("--json");
        QProcess program;
        program.start(QStringLiteral(TORVIKCTL), args);
        const std::string name = "seed " + std::to_string(seed) + " (" + script.text()
                                 + "; stop signals at " + part_name(first) + " and "
                                 + part_name(second) + (json ? ", --json" : "") + ")";

        QVERIFY2(gate->wait_for(1), name.c_str());
        const auto pid = static_cast<pid_t>(program.processId());
        ::kill(pid, SIGINT);
        QVERIFY2(wait_until([&] { return !test::signal_pending(pid, SIGINT); }), name.c_str());
        gate->release(1);
        QVERIFY2(gate->wait_for(2), name.c_str());
        ::kill(pid, SIGINT);
        QVERIFY2(program.waitForFinished(20000), name.c_str());
        gate->release(2);

        const std::string err = program.readAllStandardError().toStdString();
        const auto fail = [&](const std::string& why) {
            std::string failure = name;
            failure.append(": ").append(why).append("\nstandard error: ").append(err);
            QFAIL(failure.c_str());
        };
        if (program.exitStatus() != QProcess::NormalExit || program.exitCode() != 130)
            fail("exit status " + std::to_string(program.exitCode()));
        if (!program.readAllStandardOutput().isEmpty())
            fail("something on standard output");
        const std::string stopped = "Stopped at once, during a write.\n";
        const std::size_t line_end = err.find('\n', stopped.size());
        if (!err.starts_with(stopped) || line_end + 1 != err.size())
            fail("not the two lines of a stop at once");
        const std::vector<std::string> said =
            fates_said(err.substr(stopped.size(), line_end - stopped.size()), file);
        if (said.empty() || !err.ends_with(". Run the write again.\n"))
            fail("no list of what the box may hold");
        // The request out when the signal came may or may not have been written, never "not";
        // those before it are the box's answers, none after it was sent.
        // The box refuses a mode code it does not know.
        const auto refused = [&](std::size_t part) {
            return script.refused[part] || (part == device::MODE_PART && wanted.mode_code > 3);
        };
        std::vector<std::string> expected;
        for (std::size_t part = 0; part < device::WRITE_PART_COUNT; ++part)
            expected.emplace_back(part < second    ? (refused(part) ? "refused" : "written")
                                  : part == second ? "may or may not have been written"
                                                   : "not");
        if (said != expected)
            fail("the parts are not as the box answered them: expected " + joined(expected, "; "));
        const BoxSettings held = held_by(box);
        for (std::size_t part = 0; part < device::WRITE_PART_COUNT; ++part) {
            if (said[part] == "written" && part_differs(held, wanted, part))
                fail(part_name(part) + " is called written, but the box does not hold it");
            if ((said[part] == "refused" || said[part] == "not")
                && part_differs(held, before, part))
                fail(part_name(part) + " is called " + said[part] + ", but the box changed it");
        }
        if (box.requests().back().sequence != second + 1)
            fail("a request went out after the second signal");
    }
}

// verify over a box that holds all, most or little of a file, now and then with its reply
// lost or damaged: identical exactly when the box holds the file, each difference what
// difference_list finds, and nothing sent but reads.
void WriteFatesTest::what_verify_says_the_box_holds()
{
    const Seeds seeds = Seeds::of_run(5);
    QTemporaryDir dir;
    const std::string file = dir.filePath(QStringLiteral("show.json")).toStdString();
    for (std::uint32_t seed = seeds.first; seed < seeds.end(); ++seed) {
        std::mt19937 random(seed);
        const BoxSettings held = random_settings(random);
        const BoxSettings wanted = pick(random, 0, 3) == 0   ? random_settings(random, true)
                                   : pick(random, 0, 2) == 0 ? held
                                                             : mostly(held, random);
        static const std::array<FaultKind, 6> faults = {FaultKind::None,        FaultKind::None,
                                                        FaultKind::None,        FaultKind::Silence,
                                                        FaultKind::BadChecksum, FaultKind::HangUp};
        const FaultKind fault =
            faults[std::uniform_int_distribution<std::size_t>(0, faults.size() - 1)(random)];
        write_file(file, wanted);

        sim::Simulator box;
        box.set_settings(stored(held));
        box.set_fault_hook([fault](const sim::Request& request) {
            return request.sequence == 1 ? Fault{fault} : Fault{}; // the read after the handshake
        });
        const test::Outcome outcome =
            test::run_torvikctl_on({{box.slave_path(), "USBTORVIK2 (simulated)"}},
                                   {"verify", file, "--port", box.slave_path(), "--json"});
        const std::string name = "seed " + std::to_string(seed) + " ("
                                 + std::to_string(device::parts_differing(held, wanted).size())
                                 + " parts differ, fault " + std::to_string(int(fault)) + ")";
        const auto fail = [&](const std::string& why) {
            std::string failure = name;
            failure.append(": ").append(why).append("\nstandard error: ").append(outcome.err);
            failure.append("\nstandard output: ").append(outcome.out);
            QFAIL(failure.c_str());
        };

        const QJsonObject document =
            QJsonDocument::fromJson(QByteArray::fromStdString(outcome.out)).object();
        const QJsonObject result = document[QStringLiteral("boxes")].toArray().at(0).toObject();
        const QString status = result[QStringLiteral("status")].toString();
        const QJsonArray differences = result[QStringLiteral("differences")].toArray();
        if (document[QStringLiteral("exit_status")].toInt() != outcome.status
            || result[QStringLiteral("exit_status")].toInt() != outcome.status)
            fail("the document's exit status is not the program's");
        if (result[QStringLiteral("message")].toString().toStdString() + "\n" != outcome.err)
            fail("the document's message is not what standard error says");
        const std::size_t expected = settings::difference_list(held, wanted).size();
        if (fault != FaultKind::None) {
            if (status != QLatin1String("failed") || outcome.status != 6 || !differences.isEmpty())
                fail("no read, but the status is " + status.toStdString());
        } else if (held == wanted) {
            if (status != QLatin1String("identical") || outcome.status != 0)
                fail("the box holds the file, but the status is " + status.toStdString());
        } else if (status != QLatin1String("differs") || outcome.status != 1) {
            fail("the box differs, but the status is " + status.toStdString());
        } else if (const std::string wrong = wrong_differences(differences, held, wanted);
                   !wrong.empty()) {
            fail(wrong);
        } else if (!outcome.err.starts_with(
                       std::to_string(expected)
                       + (expected == 1 ? " difference from " : " differences from "))) {
            fail("the message does not count the differences");
        }
        for (const sim::Request& request : box.requests())
            if (request.code() != protocol::CMD_GET_FULL_CONFIG)
                fail("verify sent more than reads");
    }
}

// The real program's station (station_host) writing one box plugged into a directory that
// stands for /dev, under a fault script, then ended by SIGTERM (its normal end): its JSON line
// says what the box holds as write does, and the station's status, in its summary line too, is
// the box's.
void WriteFatesTest::what_the_station_says_the_box_holds()
{
    const Seeds seeds = Seeds::of_run(20);
    for (std::uint32_t seed = seeds.first; seed < seeds.end(); ++seed) {
        std::mt19937 random(seed);
        const BoxSettings before = random_settings(random);
        const BoxSettings wanted = random_settings(random, true);
        const Script script = random_script(random, false);
        QTemporaryDir dir;
        const std::string watched = dir.filePath(QStringLiteral("dev")).toStdString();
        std::filesystem::create_directory(watched);
        const std::string file = dir.filePath(QStringLiteral("show.json")).toStdString();
        write_file(file, wanted);

        const auto read_back_failed = std::make_shared<std::atomic<bool>>(false);
        sim::Simulator box;
        box.set_settings(stored(before));
        box.set_fault_hook(hook_for(script, read_back_failed));
        std::filesystem::create_symlink(box.slave_path(),
                                        watched + "/box-F" + std::to_string(seed));
        const QStringList args{QString::fromStdString(watched), "station",
                               QString::fromStdString(file), "--allow-companion", "--json"};
        QProcess program;
        program.start(QStringLiteral(STATION_HOST), args);
        const std::string name = "seed " + std::to_string(seed) + " (" + script.text() + ")";
        // The box's line, then the end.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!program.canReadLine() && std::chrono::steady_clock::now() < deadline)
            program.waitForReadyRead(100);
        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        QVERIFY2(program.waitForFinished(30000), name.c_str());
        const std::string out = program.readAllStandardOutput().toStdString();
        const auto fail = [&](const std::string& why) {
            std::string failure = name;
            failure.append(": ").append(why).append("\nstandard output: ").append(out);
            QFAIL(failure.c_str());
        };
        if (const std::string problems =
                test::OutputSchema::errors(out, test::OutputSchema::Shape::Lines);
            !problems.empty())
            fail("against the schema: " + problems);
        const QList<QByteArray> lines = QByteArray::fromStdString(out).trimmed().split('\n');
        if (lines.size() != 2)
            fail("not the box's line and the summary");
        const QJsonObject line = QJsonDocument::fromJson(lines[0]).object();
        const QJsonObject summary = QJsonDocument::fromJson(lines[1]).object();
        if (program.exitStatus() != QProcess::NormalExit
            || program.exitCode() != line[QStringLiteral("exit_status")].toInt()
            || program.exitCode() != summary[QStringLiteral("exit_status")].toInt())
            fail("the station's exit status is not the box's");
        if (const std::string wrong =
                wrong_in_write(line, before, wanted, held_by(box), *read_back_failed);
            !wrong.empty())
            fail(wrong);
    }
}

QTEST_GUILESS_MAIN(WriteFatesTest)
#include "test_write_fates.moc"
