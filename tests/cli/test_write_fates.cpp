// What torvikctl write says a box holds, against what the simulated box does hold, over random
// fault scripts: refusals, a request lost, a damaged reply, an unplugged box, each at a random
// request. Every part the record calls stored is what the box stores, every part not sent or
// refused is as it was, and a part that may be held is either; the lines, the JSON document and
// the exit status tell the same verdict. TORVIK_FATES_SEED and TORVIK_FATES_CASES choose the
// run; a failure names its seed.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <array>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "device/job_record.h"
#include "protocol/midi_tables.h"
#include "settings/settings_file.h"
#include "torvik-sim/simulator.h"
#include "torvikctl_in_process.h"

using namespace torvik;
using protocol::BoxSettings;
using sim::Fault;
using sim::FaultKind;

namespace {

std::uint32_t environment_number(const char* name, std::uint32_t otherwise)
{
    const char* text = std::getenv(name);
    return text != nullptr ? static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10))
                           : otherwise;
}

BoxSettings random_settings(std::mt19937& random)
{
    const auto pick = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    BoxSettings settings;
    settings.mode_code = static_cast<std::uint8_t>(pick(0, 3));
    settings.rapid_mode = pick(0, 1) == 1;
    settings.press_debounce_ms = static_cast<std::uint16_t>(pick(0, 65535));
    settings.scroll_debounce_ms = static_cast<std::uint16_t>(pick(0, 65535));
    for (protocol::ButtonMessage& button : settings.buttons) {
        button.bytes.resize(static_cast<std::size_t>(pick(0, 32)));
        for (std::uint8_t& byte : button.bytes)
            byte = static_cast<std::uint8_t>(pick(0, 255));
        button.flags = static_cast<std::uint8_t>(pick(0, 3));
    }
    return settings;
}

sim::DeviceSettings stored(const BoxSettings& settings)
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

BoxSettings held_by(const sim::Simulator& box)
{
    const protocol::Bytes payload = box.settings().full_config();
    return protocol::settings_from_full_config(protocol::FullConfig(payload));
}

bool part_differs(const BoxSettings& a, const BoxSettings& b, std::size_t part)
{
    const std::vector<std::size_t> differing = device::parts_differing(a, b);
    return std::find(differing.begin(), differing.end(), part) != differing.end();
}

// A fault script: each write request refused with some chance, and one other fault (or none)
// at a random request of the write. Requests count from the handshake's, which is 0.
struct Script {
    std::array<bool, device::WRITE_PART_COUNT> refused{};
    FaultKind last = FaultKind::None;
    std::size_t at = 0; // the write request (0 to 8) that meets `last`

    std::string text() const
    {
        std::string words = "refused:";
        for (std::size_t part = 0; part < refused.size(); ++part)
            if (refused[part])
                words += " " + std::string(device::write_part_names()[part]);
        static const std::map<FaultKind, std::string> names = {
            {FaultKind::None, "none"},
            {FaultKind::Silence, "lost"},
            {FaultKind::BadChecksum, "damaged reply"},
            {FaultKind::HangUp, "unplugged"}};
        return words + "; then " + names.at(last) + " at "
               + std::string(device::write_part_names()[at]);
    }
};

Script random_script(std::mt19937& random)
{
    Script script;
    const bool refuse_all = std::uniform_int_distribution<int>(0, 9)(random) == 0;
    for (bool& refused : script.refused)
        refused = refuse_all || std::uniform_int_distribution<int>(0, 6)(random) == 0;
    static const std::array<FaultKind, 5> lasts = {FaultKind::None, FaultKind::None,
                                                   FaultKind::Silence, FaultKind::BadChecksum,
                                                   FaultKind::HangUp};
    script.last = lasts[std::uniform_int_distribution<std::size_t>(0, lasts.size() - 1)(random)];
    script.at = std::uniform_int_distribution<std::size_t>(0, device::WRITE_PART_COUNT - 1)(random);
    return script;
}

sim::FaultHook hook_for(const Script& script)
{
    return [script](const sim::Request& request) {
        if (request.sequence == 0 || request.sequence > device::WRITE_PART_COUNT)
            return Fault{}; // the handshake and the read-back
        const std::size_t part = request.sequence - 1;
        if (part == script.at && script.last != FaultKind::None)
            return Fault{script.last};
        return script.refused[part] ? Fault{FaultKind::ErrorReply} : Fault{};
    };
}

} // namespace

class WriteFatesTest : public QObject {
    Q_OBJECT

private slots:
    void what_the_write_says_the_box_holds();
};

void WriteFatesTest::what_the_write_says_the_box_holds()
{
    const std::uint32_t first_seed = environment_number("TORVIK_FATES_SEED", 20261231);
    const std::uint32_t cases = environment_number("TORVIK_FATES_CASES", 200);
    QTemporaryDir dir;
    const std::string file = dir.filePath(QStringLiteral("show.json")).toStdString();
    for (std::uint32_t seed = first_seed; seed < first_seed + cases; ++seed) {
        std::mt19937 random(seed);
        const BoxSettings before = random_settings(random);
        const BoxSettings wanted = random_settings(random);
        const Script script = random_script(random);
        std::ofstream(file, std::ios::trunc) << settings::format_settings(wanted);

        sim::Simulator box;
        box.set_settings(stored(before));
        box.set_fault_hook(hook_for(script));
        const test::Outcome outcome = test::run_torvikctl_on(
            {{box.slave_path(), "USBTORVIK2 (simulated)"}},
            {"write", file, "--port", box.slave_path(), "--allow-companion", "--json"});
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
        if (document[QStringLiteral("exit_status")].toInt() != outcome.status
            || result[QStringLiteral("exit_status")].toInt() != outcome.status)
            fail("the document's exit status is not the program's");
        if (result[QStringLiteral("message")].toString().toStdString() + "\n" != outcome.err)
            fail("the document's message is not what standard error says");

        const BoxSettings held = held_by(box);
        const QJsonArray parts = result[QStringLiteral("parts")].toArray();
        if (parts.size() != static_cast<int>(device::WRITE_PART_COUNT))
            fail("not every part has its fate");
        bool all_refused = true;
        for (std::size_t part = 0; part < device::WRITE_PART_COUNT; ++part) {
            const QString fate =
                parts.at(static_cast<int>(part))[QStringLiteral("fate")].toString();
            const std::string part_name(device::write_part_names()[part]);
            all_refused = all_refused && fate == QLatin1String("refused");
            if (fate == QLatin1String("stored") && part_differs(held, wanted, part))
                fail(part_name + " is called stored, but the box does not hold it");
            if ((fate == QLatin1String("not-sent") || fate == QLatin1String("refused"))
                && part_differs(held, before, part))
                fail(part_name + " is called " + fate.toStdString() + ", but the box changed it");
        }
        if (status == QLatin1String("verified") && (held != wanted || outcome.status != 0))
            fail("verified, but the box does not hold the file");
        if (outcome.status == 0 && status != QLatin1String("verified"))
            fail("exit status 0 for " + status.toStdString());
        if (status == QLatin1String("differs") && held == wanted)
            fail("differs, but the box holds the file");
        if (all_refused && status != QLatin1String("refused"))
            fail("every request refused, but the status is " + status.toStdString());
        if (status == QLatin1String("refused") && held != before)
            fail("refused, but the box changed");
        if (status == QLatin1String("partial")
            && outcome.err.find("may now hold part of") == std::string::npos)
            fail("partial, but the message does not say what the box may hold");
    }
}

QTEST_GUILESS_MAIN(WriteFatesTest)
#include "test_write_fates.moc"
