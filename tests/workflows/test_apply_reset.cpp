// Apply Settings and Restore Factory Defaults, end to end: the real window connected through
// the real Connect, real message boxes answered by the test, and the simulated box on a real
// pseudo-terminal, whose request log shows every byte the window sent.

#include <QTest>

#include <QApplication>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "protocol/commands.h"
#include "window_checks.h"

using namespace torvik;
using namespace torvik::test;
using sim::Fault;
using sim::FaultKind;
using SimSetup = std::function<void(sim::Simulator&)>;

// These types are used as data columns, so QTest must be able to keep them in a QVariant. SimSetup
// is an alias of std::function<void(sim::Simulator&)>: it is that type which is registered here.
Q_DECLARE_METATYPE(DialogReply)
Q_DECLARE_METATYPE(FaultKind)
Q_DECLARE_METATYPE(SimSetup)

namespace {

using SteadyClock = std::chrono::steady_clock;

// Text of the banner label while Companion Mode is chosen in the editor. It appears on choosing
// the mode, before Apply, and goes again when a load brings another mode.
const QString COMPANION_WARNING = QStringLiteral(
    "Warning: Companion Mode disables all MIDI output and switches the TORVIK 2 to Serial-only "
    "operation for Bitfocus Companion. This setting is stored in the device and will persist "
    "until you change it back here. Rapid Mode will be automatically enabled when using "
    "Companion Mode.");

// Whole dialog text, prefix included, for a press time that does not parse. When both fields are
// wrong, this one is expected, since the press field is checked first.
const QString PRESS_REJECTED =
    QStringLiteral("Failed to apply:\nDebounce Press (ms) must be a whole number from 0 to 65535.");
const QString SCROLL_REJECTED = QStringLiteral(
    "Failed to apply:\nDebounce Scroll (ms) must be a whole number from 0 to 65535.");

// The shortest frame: AA 55, the code, a payload length of 00, then the checksum. The checksum is
// FF minus the low byte of the sum of code, length and payload, here FF - 26 = D9. Times travel
// low byte first, so 500 is F4 01.
const QString FACTORY_RESET_REQUEST = QStringLiteral("AA 55 26 00 D9");

// What apply_sample_edits() makes Apply send, in order, before the closing reload.
const QStringList SAMPLE_SETTINGS_REQUESTS{
    QStringLiteral("AA 55 24 01 01 D9"),                      // mode 1, Program Change
    QStringLiteral("AA 55 25 01 00 D9"),                      // Rapid Mode off
    QStringLiteral("AA 55 22 04 FA 00 7D 00 62"),             // 250 ms press, 125 ms scroll
    QStringLiteral("AA 55 23 05 00 02 90 3C 7F 8A"),          // GO: Note On ch 1, 60, 127
    QStringLiteral("AA 55 23 08 01 01 F0 7F 7F 06 01 F7 E6"), // STOP: MMC Stop
    QStringLiteral("AA 55 23 04 02 00 C1 05 10"),             // NEXT: Program Change ch 2, 5
    QStringLiteral("AA 55 23 05 03 00 8F 3C 00 09"),          // LAST: Note Off ch 16, 60, 0
    QStringLiteral("AA 55 23 05 04 00 E0 00 40 B3"),          // LOAD: Pitch Bend ch 1, 0, 64
    QStringLiteral("AA 55 23 08 05 01 F0 7F 7F 06 08 F7 DB"), // PAUSE: MMC Record Pause
};

// Ten requests of an Apply that gets through. The nine without the reload are kept as a list of
// their own, because an Apply that fails sends some first part of them and never the reload:
// first(4) is everything up to GO.
const QStringList SAMPLE_REQUESTS = SAMPLE_SETTINGS_REQUESTS + QStringList{GET_FULL_CONFIG};

// The editor as distinctive_settings() load into it.
const QStringList DISTINCTIVE_EDITOR{"mode=Learn Mode",
                                     "rapid=1",
                                     "press=500",
                                     "scroll=42",
                                     "0=Note On/4/64/100/Stop",
                                     "1=Program Change/6/7/0/Stop",
                                     "2=MMC/1/0/0/Record",
                                     "3=Control Change/3/7/100/Stop",
                                     "4=Pitch Bend/1/0/64/Stop",
                                     "5=Note Off/16/60/0/Stop"};

// The editor right after apply_sample_edits(): the MMC rows still hold the channel and values
// of their earlier type, hidden.
const QStringList SAMPLE_EDITOR{"mode=Program Change",
                                "rapid=0",
                                "press=250",
                                "scroll=125",
                                "0=Note On/1/60/127/Stop",
                                "1=MMC/6/7/0/Stop",
                                "2=Program Change/2/5/0/Record",
                                "3=Note Off/16/60/0/Stop",
                                "4=Pitch Bend/1/0/64/Stop",
                                "5=MMC/16/60/0/Record Pause"};

// The same settings read back from the device: MMC rows come back with channel 1 and 0, 0.
const QStringList SAMPLE_RELOADED{"mode=Program Change",
                                  "rapid=0",
                                  "press=250",
                                  "scroll=125",
                                  "0=Note On/1/60/127/Stop",
                                  "1=MMC/1/0/0/Stop",
                                  "2=Program Change/2/5/0/Record",
                                  "3=Note Off/16/60/0/Stop",
                                  "4=Pitch Bend/1/0/64/Stop",
                                  "5=MMC/1/0/0/Record Pause"};

// A box already in Companion Mode, with Rapid Mode as given. The two are separate settings in the
// box, so 3 with Rapid Mode off is a state it can hold, although the window turns Rapid Mode on
// when it enables Companion Mode.
sim::DeviceSettings companion_settings(std::uint8_t rapid)
{
    sim::DeviceSettings settings = distinctive_settings();
    settings.mode = 3;
    settings.rapid = rapid;
    return settings;
}

void set_mmc_row(SimulatedBox& box, int index, const QString& command)
{
    // The channel and the two values are left alone on purpose: they stay in the row, hidden,
    // until a reload resets them to 1, 0 and 0. SAMPLE_EDITOR and SAMPLE_RELOADED differ in just
    // these fields.
    box.row(index).type->setCurrentText(QStringLiteral("MMC"));
    box.row(index).mmc->setCurrentText(command);
}

// Edits every setting of an editor loaded from distinctive_settings() into SAMPLE_EDITOR.
void apply_sample_edits(SimulatedBox& box)
{
    // Row 4 is not touched, since the sample wants the Pitch Bend that is already there; its
    // request must appear all the same, because Apply writes every row. Rows 1 and 5 become MMC
    // and keep their former numbers hidden, 6/7/0 and 16/60/0.
    set_mode(box, QStringLiteral("Program Change"));
    box.find<QCheckBox>(QStringLiteral("chk_rapid"))->setChecked(false);
    set_debounce(box, QStringLiteral("250"), QStringLiteral("125"));
    set_row(box, 0, QStringLiteral("Note On"), 1, 60, 127);
    set_mmc_row(box, 1, QStringLiteral("Stop"));
    set_row(box, 2, QStringLiteral("Program Change"), 2, 5, 0);
    set_row(box, 3, QStringLiteral("Note Off"), 16, 60, 0);
    set_mmc_row(box, 5, QStringLiteral("Record Pause"));
}

// What a failed Apply adds after its reason when the box answered `parts` (", " between them)
// and refused none of them.
QString may_hold_line(const QString& parts)
{
    // The parts are listed in the order they are sent, without the one that failed. For a failure
    // at LAST that gives MIDI Mode, Rapid Mode, Debounce, GO, STOP, NEXT.
    return QStringLiteral("The TORVIK 2 may now hold part of these settings: ") + parts
           + QStringLiteral(". Apply again to write them all.");
}

QString may_hold(const QString& parts)
{
    // Sets the sentence off from the reason by a blank line. Where lines about refused or
    // unconfirmed parts come first, those carry the blank line and the tests append
    // may_hold_line() directly.
    return QStringLiteral("\n\n") + may_hold_line(parts);
}

const QString NOT_HELD_PREFIX =
    QStringLiteral("Settings applied, but the TORVIK 2 does not hold what was written for: ");

// The fault for the first CMD_GET_FULL_CONFIG after a CMD_FACTORY_RESET only.
sim::FaultHook fault_on_first_poll(Fault fault)
{
    // std::function copies its captures along with itself. Holding the state by shared_ptr makes
    // every copy of the hook count the same polls; atomics are used because the simulator calls
    // the hook on its own thread, not on the test's.
    auto reset_seen = std::make_shared<std::atomic<bool>>(false);
    auto polls = std::make_shared<std::atomic<int>>(0);
    return [=](const sim::Request& request) {
        if (request.code() == protocol::CMD_FACTORY_RESET)
            *reset_seen = true;
        // The counter is advanced only when the two conditions before it hold, so loads made
        // before the reset do not use up the fault. The first poll after it finds 0 and gets the
        // fault; the later ones, and the closing reload, find 1 or more and are answered.
        if (*reset_seen && request.code() == protocol::CMD_GET_FULL_CONFIG && (*polls)++ == 0)
            return fault;
        return Fault{};
    };
}

// Pairs one request with the reply it is to get, so a test can line up several faults for one
// Apply. For codes other than CMD_SET_COMMAND the button is given as -1.
struct FaultAt {
    std::uint8_t code;
    int button; // for CMD_SET_COMMAND
    FaultKind kind;
};

// Each fault for every request it names.
sim::FaultHook faults_at(std::vector<FaultAt> faults)
{
    return [faults = std::move(faults)](const sim::Request& request) {
        // The matching is left to fault_on(), called afresh for each entry. The first entry that
        // matches decides; a request that matches none gets an empty Fault, meaning a normal
        // answer.
        for (const FaultAt& at : faults)
            if (fault_on(at.code, at.button, Fault{at.kind})(request).kind != FaultKind::None)
                return Fault{at.kind};
        return Fault{};
    };
}

// The box stores something else than it was sent: `change` alters the stored settings just
// before the reload reads them.
SimSetup changed_before_the_reload(std::function<void(sim::DeviceSettings&)> change)
{
    return [change = std::move(change)](sim::Simulator& sim) {
        // The hook runs before the box answers, so the reply to this very request already contains
        // the change. It would run again on another read, and a change like flags ^= 0x80 would
        // then undo itself; the tests install it after connecting, and Apply reads once.
        sim.set_fault_hook([&sim, change](const sim::Request& request) {
            if (request.code() == protocol::CMD_GET_FULL_CONFIG) {
                sim::DeviceSettings held = sim.settings();
                change(held);
                sim.set_settings(held);
            }
            return Fault{};
        });
    };
}

SimSetup with_options(std::function<void(sim::Options&)> change)
{
    // Starts from the options in force and changes a single one, so settings made before remain.
    // The change is captured by value, which lets a data row outlive the function that built it.
    return [change = std::move(change)](sim::Simulator& sim) {
        sim::Options options = sim.options();
        change(options);
        sim.set_options(options);
    };
}

double seconds_between(SteadyClock::time_point from, SteadyClock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// When each request reached the device, seen from its own thread.
class ArrivalLog {
public:
    sim::FaultHook wrap(sim::FaultHook hook)
    {
        // The time is taken before the wrapped hook decides anything, so a fault cannot shift it.
        // The lock ends with the inner block: the wrapped hook runs without it, and a test that
        // reads the log meanwhile does not have to wait for the hook.
        return [this, hook = std::move(hook)](const sim::Request& request) {
            {
                const std::lock_guard lock(mutex_);
                arrivals_.push_back(SteadyClock::now());
            }
            return hook(request);
        };
    }
    std::vector<SteadyClock::time_point> arrivals() const
    {
        // Returns a copy made under the lock. A reference would let the test read the vector while
        // the device's thread is still appending to it.
        const std::lock_guard lock(mutex_);
        return arrivals_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<SteadyClock::time_point> arrivals_;
};

} // namespace

// Stands here rather than with the other registrations because FaultAt is defined only in the
// namespace above, and the macro itself must be at global scope.
Q_DECLARE_METATYPE(std::vector<FaultAt>)

class ApplyResetTest : public QObject {
    Q_OBJECT

private slots:
    void workflow_while_disconnected_says_not_connected_data();
    void workflow_while_disconnected_says_not_connected();

    void apply_writes_everything_reloads_and_offers_disconnect_data();
    void apply_writes_everything_reloads_and_offers_disconnect();
    void apply_stops_at_the_failing_exchange_data();
    void apply_stops_at_the_failing_exchange();
    void apply_warns_of_buttons_the_device_did_not_confirm_data();
    void apply_warns_of_buttons_the_device_did_not_confirm();
    void apply_names_the_parts_the_box_does_not_hold_data();
    void apply_names_the_parts_the_box_does_not_hold();
    void failed_apply_says_what_came_before_the_failure_data();
    void failed_apply_says_what_came_before_the_failure();
    void apply_with_failing_reload_reports_it_then_applied_and_clean_data();
    void apply_with_failing_reload_reports_it_then_applied_and_clean();
    void apply_after_a_late_reply_starts_clean();
    void hang_up_during_apply_disconnects_data();
    void hang_up_during_apply_disconnects();
    void hang_up_during_reset_polls_disconnects();

    void companion_newly_chosen_not_confirmed_sends_nothing_data();
    void companion_newly_chosen_not_confirmed_sends_nothing();
    void companion_confirmed_turns_rapid_on_and_sends_it();
    void companion_confirmed_then_failure_keeps_rapid_on_and_next_apply_asks_nothing();
    void companion_already_on_device_asks_nothing_and_sends_rapid_as_shown();
    void companion_mode_refused_by_the_box_is_asked_for_again();
    void companion_asked_for_again_when_the_box_may_hold_another_mode_data();
    void companion_asked_for_again_when_the_box_may_hold_another_mode();

    void debounce_text_accepted_or_rejected_before_anything_is_sent_data();
    void debounce_text_accepted_or_rejected_before_anything_is_sent();
    void bad_debounce_is_reported_before_the_companion_question();
    void bad_debounce_puts_the_focus_on_the_field_named_data();
    void bad_debounce_puts_the_focus_on_the_field_named();

    void reset_not_confirmed_sends_nothing_data();
    void reset_not_confirmed_sends_nothing();
    void reset_shows_restored_before_the_editor_shows_factory_settings();
    void reset_without_reply_succeeds_at_the_first_poll();
    void reset_without_reply_of_a_box_that_did_not_change_data();
    void reset_without_reply_of_a_box_that_did_not_change();
    void reset_with_bad_or_refused_reply_fails_without_polling_data();
    void reset_with_bad_or_refused_reply_fails_without_polling();
    void reset_never_back_fails_after_three_polls();
    void reset_polls_again_at_once_only_after_another_reply_code_data();
    void reset_polls_again_at_once_only_after_another_reply_code();

    void unplugged_box_reports_lost_connection_and_disconnects_data();
    void unplugged_box_reports_lost_connection_and_disconnects();
};

void ApplyResetTest::workflow_while_disconnected_says_not_connected_data()
{
    QTest::addColumn<QString>("button");
    QTest::newRow("Apply Settings") << QStringLiteral("btn_apply");
    QTest::newRow("Restore Factory Defaults") << QStringLiteral("btn_reset");
}

// Both workflows must stop at the missing connection before they do anything else: Restore Factory
// Defaults does not even ask its question. The single dialog and the empty request log show that.
void ApplyResetTest::workflow_while_disconnected_says_not_connected()
{
    QFETCH(QString, button);
    SimulatedBox box;
    const QStringList editor = box.editor();
    DialogAnswerer answerer{ok()};
    box.click(button);

    QCOMPARE(dialogs_of(answerer), (QStringList{critical("Error", "Not connected.")}));
    QVERIFY(box.requests().isEmpty());
    QCOMPARE(state_of(box), disconnected(false, false));
    QCOMPARE(box.editor(), editor);
}

void ApplyResetTest::apply_writes_everything_reloads_and_offers_disconnect_data()
{
    QTest::addColumn<DialogReply>("offer_reply");
    QTest::addColumn<bool>("disconnects");
    QTest::newRow("Yes disconnects") << yes() << true;
    QTest::newRow("No stays connected") << no() << false;
    QTest::newRow("Escape stays connected") << DialogReply::escape() << false;
}

// The sample edits change every kind of setting, and the log is compared with ten frames written
// out byte by byte. That pins the order of the writes as well as their encoding.
void ApplyResetTest::apply_writes_everything_reloads_and_offers_disconnect()
{
    QFETCH(DialogReply, offer_reply);
    QFETCH(bool, disconnects);
    SimulatedBox box;
    QVERIFY(connect_with(box, distinctive_settings()));
    apply_sample_edits(box);
    QCOMPARE(box.editor(), SAMPLE_EDITOR);
    QVERIFY(box.window.is_dirty());

    DialogAnswerer answerer{ok(), offer_reply};
    // The function is called as each dialog appears, so shown()[0].snapshot holds the editor as it
    // stood behind "Settings applied.". The reload has happened by then: the MMC rows read 1/0/0
    // instead of the hidden 6/7/0 and 16/60/0.
    answerer.snapshot_with([&] { return box.editor(); });
    box.click(QStringLiteral("btn_apply"));

    QCOMPARE(dialogs_of(answerer), (QStringList{APPLIED, OFFER}));
    QCOMPARE(box.requests(), SAMPLE_REQUESTS);
    // Reloaded before "Settings applied." is shown.
    QCOMPARE(answerer.shown()[0].snapshot, SAMPLE_RELOADED);
    QCOMPARE(box.editor(), SAMPLE_RELOADED);
    QCOMPARE(state_of(box), disconnects ? disconnected(false, true) : connected("1", false));
}

void ApplyResetTest::apply_stops_at_the_failing_exchange_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("button");
    QTest::addColumn<FaultKind>("fault");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("previous_mode");
    // Requests written, the failing one included.
    QTest::addColumn<int>("sent");
    QTest::addColumn<QString>("how_far"); // after the reason

    using protocol::CMD_SET_COMMAND;
    const QString silent = QStringLiteral("ATmega328 did not respond");
    // The box may have stored the mode without answering: it is no longer known.
    QTest::newRow("CMD_SET_MODE unanswered")
        << int(protocol::CMD_SET_MODE) << -1 << FaultKind::Silence << silent << "" << 1
        << may_hold("MIDI Mode");
    QTest::newRow("CMD_SET_RAPID with a bad checksum")
        << int(protocol::CMD_SET_RAPID) << -1 << FaultKind::BadChecksum << "CRC mismatch"
        << "1" << 2 << may_hold("MIDI Mode, Rapid Mode");
    QTest::newRow("CMD_SET_DEBOUNCE cut short")
        << int(protocol::CMD_SET_DEBOUNCE) << -1 << FaultKind::ShortPayload << "Bad response length"
        << "1" << 3 << may_hold("MIDI Mode, Rapid Mode, Debounce");
    QTest::newRow("row 0 (GO) with a bad header")
        << int(CMD_SET_COMMAND) << 0 << FaultKind::BadHeader << "Bad header"
        << "1" << 4 << may_hold("MIDI Mode, Rapid Mode, Debounce, GO");
    QTest::newRow("row 3 (LAST) unanswered")
        << int(CMD_SET_COMMAND) << 3 << FaultKind::Silence << silent << "1" << 7
        << may_hold("MIDI Mode, Rapid Mode, Debounce, GO, STOP, NEXT, LAST");
    QTest::newRow("row 5 (PAUSE) with a bad checksum")
        << int(CMD_SET_COMMAND) << 5 << FaultKind::BadChecksum << "CRC mismatch"
        << "1" << 9
        << may_hold("MIDI Mode, Rapid Mode, Debounce, GO, STOP, NEXT, LAST, LOAD, PAUSE");
}

void ApplyResetTest::apply_stops_at_the_failing_exchange()
{
    QFETCH(int, code);
    QFETCH(int, button);
    QFETCH(FaultKind, fault);
    QFETCH(QString, description);
    QFETCH(QString, previous_mode);
    QFETCH(int, sent);
    QFETCH(QString, how_far);
    SimulatedBox box;
    QVERIFY(connect_with(box, distinctive_settings()));
    apply_sample_edits(box);
    // Installed after connecting, so the load is not affected. The button matters for
    // CMD_SET_COMMAND only; with -1 the fault goes by the code.
    box.sim.set_fault_hook(fault_on(static_cast<std::uint8_t>(code), button,
                                    Fault{fault, std::chrono::milliseconds(0), 3}));

    DialogAnswerer answerer{ok()};
    box.click(QStringLiteral("btn_apply"));

    QCOMPARE(dialogs_of(answerer),
             (QStringList{
                 critical("Error", QStringLiteral("Failed to apply:\n") + description + how_far)}));
    // Everything up to the failing request, nothing after it, and no reload.
    QCOMPARE(box.requests(), SAMPLE_SETTINGS_REQUESTS.first(sent));
    QCOMPARE(box.editor(), SAMPLE_EDITOR);
    // A failed Apply leaves the window dirty and the edits untouched, so pressing Apply again can
    // write them all. The hidden values of the MMC rows are still there too, since no reload took
    // place.
    QCOMPARE(state_of(box), connected(previous_mode, true));
}

void ApplyResetTest::apply_warns_of_buttons_the_device_did_not_confirm_data()
{
    QTest::addColumn<QList<int>>("refused_settings");
    QTest::addColumn<QList<int>>("refused_buttons");
    QTest::addColumn<QString>("verdict");

    // RSP_ERROR to a button's message is a refusal, as it is to the settings.
    const QString refused = QStringLiteral("Settings applied, but the TORVIK 2 refused: ");
    QTest::newRow("STOP and LOAD")
        << QList<int>{} << QList<int>{1, 4} << warning("Warning", refused + "STOP, LOAD.");
    QTest::newRow("PAUSE alone") << QList<int>{} << QList<int>{5}
                                 << warning("Warning", refused + "PAUSE.");
    QTest::newRow("every button") << QList<int>{} << QList<int>{0, 1, 2, 3, 4, 5}
                                  << warning("Warning",
                                             refused + "GO, STOP, NEXT, LAST, LOAD, PAUSE.");
    QTest::newRow("mode, Rapid Mode and debounce refused")
        << QList<int>{protocol::CMD_SET_MODE, protocol::CMD_SET_RAPID, protocol::CMD_SET_DEBOUNCE}
        << QList<int>{} << warning("Warning", refused + "MIDI Mode, Rapid Mode, Debounce.");
    QTest::newRow("debounce refused") << QList<int>{protocol::CMD_SET_DEBOUNCE} << QList<int>{}
                                      << warning("Warning", refused + "Debounce.");
    QTest::newRow("Rapid Mode, STOP and LOAD refused")
        << QList<int>{protocol::CMD_SET_RAPID} << QList<int>{1, 4}
        << warning("Warning", refused + "Rapid Mode, STOP, LOAD.");
    QTest::newRow("MIDI Mode, debounce and PAUSE refused")
        << QList<int>{protocol::CMD_SET_MODE, protocol::CMD_SET_DEBOUNCE} << QList<int>{5}
        << warning("Warning", refused + "MIDI Mode, Debounce, PAUSE.");
}

void ApplyResetTest::apply_warns_of_buttons_the_device_did_not_confirm()
{
    QFETCH(QList<int>, refused_settings);
    QFETCH(QList<int>, refused_buttons);
    QFETCH(QString, verdict);
    SimulatedBox box;
    QVERIFY(connect_with(box, distinctive_settings()));
    apply_sample_edits(box);
    box.sim.set_fault_hook([=](const sim::Request& request) {
        // Only CMD_SET_COMMAND names a button in its first payload byte. The other requests are
        // matched by code, which also keeps the reload, with its empty payload, away from
        // payload()[0].
        const bool refused = request.code() == protocol::CMD_SET_COMMAND
                                 ? refused_buttons.contains(request.payload()[0])
                                 : refused_settings.contains(request.code());
        return refused ? Fault{FaultKind::ErrorReply} : Fault{};
    });

    DialogAnswerer answerer{ok(), no()};
    box.click(QStringLiteral("btn_apply"));

    QCOMPARE(dialogs_of(answerer), (QStringList{verdict, OFFER}));
    QCOMPARE(box.requests(), SAMPLE_REQUESTS);
    // A refused mode is not what the box holds: the reload shows the box's own.
    QCOMPARE(state_of(box),
             connected(refused_settings.contains(protocol::CMD_SET_MODE) ? "2" : "1", false));
    // A refused button kept its old message on the device, and the reload shows that. The
    // MMC selection of a channel message row stays as it was, so it is left out.
    const QStringList editor = box.editor();
    for (int i = 0; i < protocol::BUTTON_COUNT; ++i) {
        const QStringList& expected =
            refused_buttons.contains(i) ? DISTINCTIVE_EDITOR : SAMPLE_RELOADED;
        QCOMPARE(editor[4 + i].section(u'/', 0, 3), expected[4 + i].section(u'/', 0, 3));
    }
}

void ApplyResetTest::apply_names_the_parts_the_box_does_not_hold_data()
{
    QTest::addColumn<SimSetup>("setup");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QString>("previous_mode"); // as reloaded

    using protocol::CMD_SET_COMMAND;
    const auto unstored = [](const std::vector<int>& buttons) {
        return with_options([buttons](sim::Options& options) {
            for (const int button : buttons)
                options.unstored_buttons |= static_cast<std::uint8_t>(1U << button);
        });
    };
    QTest::newRow("GO acknowledged, not stored")
        << unstored({0}) << warning("Warning", NOT_HELD_PREFIX + "GO.") << "1";
    QTest::newRow("STOP and PAUSE acknowledged, not stored")
        << unstored({1, 5}) << warning("Warning", NOT_HELD_PREFIX + "STOP, PAUSE.") << "1";
    QTest::newRow("mode, Rapid Mode and press time held otherwise")
        << changed_before_the_reload([](sim::DeviceSettings& held) {
               held.mode = 2;
               held.rapid = 1;
               held.press_debounce_ms = 251;
           })
        << warning("Warning", NOT_HELD_PREFIX + "MIDI Mode, Rapid Mode, Debounce.") << "2";
    QTest::newRow("scroll time alone") << changed_before_the_reload(
        [](sim::DeviceSettings& held) { held.scroll_debounce_ms = 126; })
                                       << warning("Warning", NOT_HELD_PREFIX + "Debounce.") << "1";
    QTest::newRow("Rapid Mode byte 2 reads as on: off was written")
        << changed_before_the_reload([](sim::DeviceSettings& held) { held.rapid = 2; })
        << warning("Warning", NOT_HELD_PREFIX + "Rapid Mode.") << "1";
    QTest::newRow("flags of NEXT alone") << changed_before_the_reload(
        [](sim::DeviceSettings& held) { held.buttons[2].flags ^= 0x80; })
                                         << warning("Warning", NOT_HELD_PREFIX + "NEXT.") << "1";
    QTest::newRow("a byte past GO's message is not part of it") << changed_before_the_reload(
        [](sim::DeviceSettings& held) { held.buttons[0].bytes[5] = 0x11; })
                                                                << APPLIED << "1";
    QTest::newRow("every message acknowledged with RSP_SET_MODE, all stored")
        << with_options(
               [](sim::Options& options) { options.set_command_reply = protocol::RSP_SET_MODE; })
        << warning("Warning", "Settings applied, but the TORVIK 2 did not confirm the message of: "
                              "GO, STOP, NEXT, LAST, LOAD, PAUSE.")
        << "1";
    QTest::newRow("acknowledged with 00 and LOAD not stored: named once")
        << with_options([](sim::Options& options) {
               options.set_command_reply = 0x00;
               options.unstored_buttons = 1U << 4;
           })
        << warning("Warning", "Settings applied, but the TORVIK 2 did not confirm the message of: "
                              "GO, STOP, NEXT, LAST, LOAD, PAUSE.")
        << "1";
    QTest::newRow("Rapid Mode and STOP refused, NEXT not stored")
        << SimSetup([](sim::Simulator& sim) {
               sim.set_fault_hook(faults_at({{protocol::CMD_SET_RAPID, -1, FaultKind::ErrorReply},
                                             {CMD_SET_COMMAND, 1, FaultKind::ErrorReply}}));
               sim::Options options = sim.options();
               options.unstored_buttons = 1U << 2;
               sim.set_options(options);
           })
        << warning("Warning", "Settings applied, but the TORVIK 2 refused: Rapid Mode, STOP.\nIt "
                              "does not hold what was written for: NEXT.")
        << "1";
}

void ApplyResetTest::apply_names_the_parts_the_box_does_not_hold()
{
    QFETCH(SimSetup, setup);
    QFETCH(QString, verdict);
    QFETCH(QString, previous_mode);
    SimulatedBox box;
    QVERIFY(connect_with(box, distinctive_settings()));
    apply_sample_edits(box);
    // The setup comes after the load and the edits. Made earlier, a change on reading would alter
    // the configuration the window starts from instead of the one it checks against.
    setup(box.sim);

    DialogAnswerer answerer{ok(), no()};
    box.click(QStringLiteral("btn_apply"));

    QCOMPARE(dialogs_of(answerer), (QStringList{verdict, OFFER}));
    // The check reads only the reload Apply makes anyway.
    QCOMPARE(box.requests(), SAMPLE_REQUESTS);
    QCOMPARE(state_of(box), connected(previous_mode, false));
}

void ApplyResetTest::failed_apply_says_what_came_before_the_failure_data()
{
    QTest::addColumn<std::vector<FaultAt>>("faults");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("sent"); // requests written, the failing one included
    QTest::addColumn<QString>("previous_mode");

    using protocol::CMD_SET_COMMAND;
    using protocol::CMD_SET_DEBOUNCE;
    using protocol::CMD_SET_MODE;
    using protocol::CMD_SET_RAPID;
    const QString silent = QStringLiteral("ATmega328 did not respond");
    QTest::newRow("MIDI Mode refused, then LAST unanswered")
        << std::vector<FaultAt>{{CMD_SET_MODE, -1, FaultKind::ErrorReply},
                                {CMD_SET_COMMAND, 3, FaultKind::Silence}}
        << silent + "\n\nThe TORVIK 2 refused: MIDI Mode.\n"
               + may_hold_line("Rapid Mode, Debounce, GO, STOP, NEXT, LAST")
        << 7 << "2";
    QTest::newRow("STOP refused, then PAUSE damaged")
        << std::vector<FaultAt>{{CMD_SET_COMMAND, 1, FaultKind::ErrorReply},
                                {CMD_SET_COMMAND, 5, FaultKind::BadChecksum}}
        << "CRC mismatch\n\nThe TORVIK 2 refused: STOP.\n"
               + may_hold_line("MIDI Mode, Rapid Mode, Debounce, GO, NEXT, LAST, LOAD, PAUSE")
        << 9 << "1";
    QTest::newRow("Rapid Mode and NEXT refused, then LOAD unanswered")
        << std::vector<FaultAt>{{CMD_SET_RAPID, -1, FaultKind::ErrorReply},
                                {CMD_SET_COMMAND, 2, FaultKind::ErrorReply},
                                {CMD_SET_COMMAND, 4, FaultKind::Silence}}
        << silent + "\n\nThe TORVIK 2 refused: Rapid Mode, NEXT.\n"
               + may_hold_line("MIDI Mode, Debounce, GO, STOP, LAST, LOAD")
        << 8 << "1";
    QTest::newRow("everything refused, then GO unanswered: GO alone may be held")
        << std::vector<FaultAt>{{CMD_SET_MODE, -1, FaultKind::ErrorReply},
                                {CMD_SET_RAPID, -1, FaultKind::ErrorReply},
                                {CMD_SET_DEBOUNCE, -1, FaultKind::ErrorReply},
                                {CMD_SET_COMMAND, 0, FaultKind::Silence}}
        << silent + "\n\nThe TORVIK 2 refused: MIDI Mode, Rapid Mode, Debounce.\n"
               + may_hold_line("GO")
        << 4 << "2";
}

void ApplyResetTest::failed_apply_says_what_came_before_the_failure()
{
    QFETCH(std::vector<FaultAt>, faults);
    QFETCH(QString, reason);
    QFETCH(int, sent);
    QFETCH(QString, previous_mode);
    SimulatedBox box;
    QVERIFY(connect_with(box, distinctive_settings()));
    apply_sample_edits(box);
    box.sim.set_fault_hook(faults_at(faults));

    DialogAnswerer answerer{ok()};
    box.click(QStringLiteral("btn_apply"));

    QCOMPARE(dialogs_of(answerer), (QStringList{critical("Error", "Failed to apply:\n" + reason)}));
    // The refusals do not shorten the log: requests after a refused one are still sent, and the
    // list ends at the first exchange that fails outright.
    QCOMPARE(box.requests(), SAMPLE_SETTINGS_REQUESTS.first(sent));
    QCOMPARE(box.editor(), SAMPLE_EDITOR);
    QCOMPARE(state_of(box), connected(previous_mode, true));
}

void ApplyResetTest::apply_with_failing_reload_reports_it_then_applied_and_clean_data()
{
    QTest::addColumn<SimSetup>("setup");
    QTest::addColumn<QStringList>("dialogs");
    QTest::addColumn<QString>("previous_mode");

    // The reload that fails leaves the box's mode unknown, as every load does until it completes.
    QTest::newRow("reload unanswered")
        << SimSetup([](sim::Simulator& sim) {
               sim.set_fault_hook(
                   fault_on(protocol::CMD_GET_FULL_CONFIG, -1, Fault{FaultKind::Silence}));
           })
        << QStringList{critical("Error", "Failed to read config:\nATmega328 did not respond"),
                       APPLIED, OFFER}
        << QString();
    QTest::newRow("RSP_ERROR to every request")
        << SimSetup([](sim::Simulator& sim) {
               sim::Options options = sim.options();
               options.error_to_every_request = true;
               sim.set_options(options);
           })
        << QStringList{critical("Error", "Failed to read config:\nUnexpected response"),
                       warning("Warning",
                               "Settings applied, but the TORVIK 2 refused: MIDI Mode, Rapid "
                               "Mode, Debounce, GO, STOP, NEXT, LAST, LOAD, PAUSE."),
                       OFFER}
        << QString();
}

void ApplyResetTest::apply_with_failing_reload_reports_it_then_applied_and_clean()
{
    QFETCH(SimSetup, setup);
    QFETCH(QStringList, dialogs);
    QFETCH(QString, previous_mode);
    SimulatedBox box;
    QVERIFY(connect_with(box, distinctive_settings()));
    apply_sample_edits(box);
    setup(box.sim);

    DialogAnswerer answerer{ok(), ok(), no()};
    box.click(QStringLiteral("btn_apply"));

    QCOMPARE(dialogs_of(answerer), dialogs);
    QCOMPARE(box.requests(), SAMPLE_REQUESTS);
    // No reload arrived, so the editor is still the one that was applied, with the hidden values
    // of its MMC rows. SAMPLE_RELOADED would be wrong here.
    QCOMPARE(box.editor(), SAMPLE_EDITOR);
    QCOMPARE(state_of(box), connected(previous_mode, false));
}

void ApplyResetTest::apply_after_a_late_reply_starts_clean()
{
    SimulatedBox box;
    QVERIFY(connect_with(box, distinctive_settings()));
    apply_sample_edits(box);
    // The first CMD_SET_MODE is answered 0.7 s late, after its exchange has given up.
    auto late = std::make_shared<std::atomic<bool>>(true);
    box.sim.set_fault_hook([late](const sim::Request& request) {
        if (request.code() == protocol::CMD_SET_MODE && late->exchange(false))
            return Fault{FaultKind::Delay, std::chrono::milliseconds(700)};
        return Fault{};
    });
    {
        DialogAnswerer answerer{ok()};
        box.click(QStringLiteral("btn_apply"));
        QCOMPARE(dialogs_of(answerer),
                 (QStringList{critical("Error", "Failed to apply:\nATmega328 did not respond"
                                                    + may_hold("MIDI Mode"))}));
    }
    QCOMPARE(box.requests(), SAMPLE_SETTINGS_REQUESTS.first(1));
    // Until the late reply is waiting in the port.
    QTest::qWait(1000);
    box.sim.clear_requests();

    DialogAnswerer answerer{ok(), no()};
    box.click(QStringLiteral("btn_apply"));

    QCOMPARE(dialogs_of(answerer), (QStringList{APPLIED, OFFER}));
    QCOMPARE(box.requests(), SAMPLE_REQUESTS);
    QCOMPARE(box.editor(), SAMPLE_RELOADED);
    QCOMPARE(state_of(box), connected("1", false));
}

void ApplyResetTest::hang_up_during_apply_disconnects_data()
{
    // Apply's request, counting from 0, at which the line closes.
    QTest::addColumn<int>("request");
    QTest::addColumn<QStringList>("dialogs"); // %1: the port
    QTest::addColumn<bool>("dirty");

    const QString lost =
        QStringLiteral("Lost the connection to '%1': the device was unplugged or reset.");
    QTest::newRow("at CMD_SET_MODE")
        << 0 << QStringList{critical("Error", "Failed to apply:\n" + lost + may_hold("MIDI Mode"))}
        << true;
    QTest::newRow("at the message of STOP, after four answered")
        << 4
        << QStringList{critical("Error",
                                "Failed to apply:\n" + lost
                                    + may_hold("MIDI Mode, Rapid Mode, Debounce, GO, STOP"))}
        << true;
    QTest::newRow("at the message of LAST")
        << 6
        << QStringList{critical(
               "Error", "Failed to apply:\n" + lost
                            + may_hold("MIDI Mode, Rapid Mode, Debounce, GO, STOP, NEXT, LAST"))}
        << true;
    // Everything was written: applied, but no offer to disconnect what is gone.
    QTest::newRow("at the reload")
        << 9 << QStringList{critical("Error", "Failed to read config:\n" + lost), APPLIED} << false;
}

void ApplyResetTest::hang_up_during_apply_disconnects()
{
    QFETCH(int, request);
    QFETCH(QStringList, dialogs);
    QFETCH(bool, dirty);
    SimulatedBox box;
    box.sim.set_settings(distinctive_settings());
    {
        // This answerer has no replies and must see no dialog. The connection is made by hand here
        // because the requests it causes are needed for the count below; the inner scope ends the
        // answerer before Apply gets its own.
        const DialogAnswerer quiet;
        box.connect_box();
        QVERIFY(quiet.shown().isEmpty());
    }
    sim::Options options = box.sim.options();
    // The limit counts from the simulator's start, so the requests of the load are added before
    // the log is emptied. If the load took one request, a value of 4 gives 5: five are answered,
    // and the line closes at the next, STOP's.
    options.hang_up_after = box.sim.requests().size() + std::size_t(request);
    box.sim.set_options(options);
    box.sim.clear_requests();
    apply_sample_edits(box);

    DialogAnswerer answerer{ok(), ok(), no()};
    box.click(QStringLiteral("btn_apply"));

    for (QString& dialog : dialogs)
        dialog = dialog.arg(QString::fromStdString(box.sim.slave_path()));
    // Two or three replies are left over in most cases. The third would answer the offer to
    // disconnect, which must not appear once the port is gone.
    QCOMPARE(dialogs_of(answerer), dialogs);
    QVERIFY(box.sim.hung_up());
    QCOMPARE(box.requests(), SAMPLE_REQUESTS.first(request + 1));
    QCOMPARE(box.editor(), SAMPLE_EDITOR);
    // Losing the line closes the connection by itself. The window stays dirty when writes are
    // missing and is clean when only the reload was lost.
    QCOMPARE(state_of(box), disconnected(dirty, true));
}

// A lost line ends the polling at once, unlike a silent box, which is asked again. The log
// therefore has one poll and no more, and the window disconnects although the reset took effect.
void ApplyResetTest::hang_up_during_reset_polls_disconnects()
{
    SimulatedBox box;
    QVERIFY(connect_with(box, distinctive_settings()));
    // The reset is answered; the first restart poll finds the line gone.
    box.sim.set_fault_hook(fault_on_first_poll(Fault{FaultKind::HangUp}));

    DialogAnswerer answerer{yes(), ok()};
    box.click(QStringLiteral("btn_reset"));

    QCOMPARE(
        dialogs_of(answerer),
        (QStringList{RESET_QUESTION,
                     critical("Error", QStringLiteral("Reset failed:\nLost the connection to "
                                                      "'%1': the device was unplugged or "
                                                      "reset.")
                                           .arg(QString::fromStdString(box.sim.slave_path())))}));
    QVERIFY(box.sim.hung_up());
    // The reset itself was done; the line went at the poll, and nothing came after it.
    QCOMPARE(box.requests(), (QStringList{FACTORY_RESET_REQUEST, GET_FULL_CONFIG}));
    QVERIFY(box.sim.settings() == sim::DeviceSettings::factory());
    QCOMPARE(state_of(box), disconnected(false, true));
}

// Closing the dialog without pressing a button has to count as No as well. The consequence of
// Companion Mode, no MIDI output, lasts in the box, so nothing short of an explicit Yes may enable
// it.
void ApplyResetTest::companion_newly_chosen_not_confirmed_sends_nothing_data()
{
    QTest::addColumn<DialogReply>("reply");
    QTest::newRow("No") << no();
    QTest::newRow("Escape") << DialogReply::escape();
    QTest::newRow("Enter") << DialogReply::enter();
    QTest::newRow("closed by the window manager") << DialogReply::reject();
}

void ApplyResetTest::companion_newly_chosen_not_confirmed_sends_nothing()
{
    QFETCH(DialogReply, reply);
    SimulatedBox box;
    sim::DeviceSettings stored = distinctive_settings();
    // Rapid Mode is off at the start, so it can be seen whether the unconfirmed question already
    // turned it on. The press field being enabled afterwards shows it did not, as Rapid Mode
    // disables the debounce fields.
    stored.rapid = 0;
    QVERIFY(connect_with(box, stored));
    set_mode(box, QStringLiteral("Companion (Serial)"));
    const QStringList editor = box.editor();

    DialogAnswerer answerer{reply};
    box.click(QStringLiteral("btn_apply"));

    QCOMPARE(dialogs_of(answerer),
             (QStringList{careful_question("Enable Companion Mode?", COMPANION_CONFIRMATION)}));
    QVERIFY(box.requests().isEmpty());
    QCOMPARE(box.editor(), editor);
    QVERIFY(box.find<QLineEdit>(QStringLiteral("edit_press"))->isEnabled());
    QCOMPARE(box.find<QLabel>(QStringLiteral("companion_lbl"))->text(), COMPANION_WARNING);
    // The choice itself remains: the mode is still Companion in the editor, the banner is shown
    // and the window is dirty. Only the box's own mode, 2, is unchanged.
    QCOMPARE(state_of(box), connected("2", true, Banner::Companion));
}

// Confirming changes the editor before anything is encoded, so the second request already carries
// Rapid Mode 01 where 00 was loaded. The check box stays on after the reload because the box now
// stores it.
void ApplyResetTest::companion_confirmed_turns_rapid_on_and_sends_it()
{
    SimulatedBox box;
    sim::DeviceSettings stored = distinctive_settings();
    stored.rapid = 0;
    QVERIFY(connect_with(box, stored));
    set_mode(box, QStringLiteral("Companion (Serial)"));

    DialogAnswerer answerer{yes(), ok(), no()};
    box.click(QStringLiteral("btn_apply"));

    QCOMPARE(dialogs_of(answerer),
             (QStringList{careful_question("Enable Companion Mode?", COMPANION_CONFIRMATION),
                          APPLIED, OFFER}));
    const QStringList requests = box.requests();
    QCOMPARE(requests.size(), 10);
    // The debounce fields, disabled by Rapid Mode, are still sent.
    QCOMPARE(requests.first(3),
             (QStringList{"AA 55 24 01 03 D7", "AA 55 25 01 01 D8", "AA 55 22 04 F4 01 2A 00 BA"}));
    QCOMPARE(requests.last(), GET_FULL_CONFIG);
    QVERIFY(box.find<QCheckBox>(QStringLiteral("chk_rapid"))->isChecked());
    QVERIFY(!box.find<QLineEdit>(QStringLiteral("edit_press"))->isEnabled());
    QVERIFY(!box.find<QLineEdit>(QStringLiteral("edit_scroll"))->isEnabled());
    QCOMPARE(box.sim.settings().mode, std::uint8_t(3));
    QCOMPARE(box.sim.settings().rapid, std::uint8_t(1));
    QCOMPARE(state_of(box), connected("3", false, Banner::Companion));
}

void ApplyResetTest::companion_confirmed_then_failure_keeps_rapid_on_and_next_apply_asks_nothing()
{
    SimulatedBox box;
    sim::DeviceSettings stored = distinctive_settings();
    stored.rapid = 0;
    QVERIFY(connect_with(box, stored));
    set_mode(box, QStringLiteral("Companion (Serial)"));
    box.sim.set_fault_hook(fault_on(protocol::CMD_SET_RAPID, -1, Fault{FaultKind::Silence}));

    {
        DialogAnswerer answerer{yes(), ok()};
        box.click(QStringLiteral("btn_apply"));
        QCOMPARE(dialogs_of(answerer),
                 (QStringList{careful_question("Enable Companion Mode?", COMPANION_CONFIRMATION),
                              critical("Error", "Failed to apply:\nATmega328 did not respond"
                                                    + may_hold("MIDI Mode, Rapid Mode"))}));
    }
    QCOMPARE(box.requests(), (QStringList{"AA 55 24 01 03 D7", "AA 55 25 01 01 D8"}));
    QVERIFY(box.find<QCheckBox>(QStringLiteral("chk_rapid"))->isChecked());
    QCOMPARE(state_of(box), connected("3", true, Banner::Companion));

    box.sim.set_fault_hook({});
    box.sim.clear_requests();
    DialogAnswerer answerer{ok(), no()};
    box.click(QStringLiteral("btn_apply"));
    QCOMPARE(dialogs_of(answerer), (QStringList{APPLIED, OFFER}));
    QCOMPARE(box.requests().first(2), (QStringList{"AA 55 24 01 03 D7", "AA 55 25 01 01 D8"}));
    QCOMPARE(state_of(box), connected("3", false, Banner::Companion));
}

// Rapid Mode is turned on only as part of confirming Companion Mode. A box that already holds mode
// 3 with Rapid Mode off keeps that combination: the second request carries 00, as the check box
// shows.
void ApplyResetTest::companion_already_on_device_asks_nothing_and_sends_rapid_as_shown()
{
    SimulatedBox box;
    QVERIFY(connect_with(box, companion_settings(0)));
    QCOMPARE(state_of(box), connected("3", false, Banner::Companion));

    DialogAnswerer answerer{ok(), no()};
    box.click(QStringLiteral("btn_apply"));

    QCOMPARE(dialogs_of(answerer), (QStringList{APPLIED, OFFER}));
    QCOMPARE(box.requests().first(2), (QStringList{"AA 55 24 01 03 D7", "AA 55 25 01 00 D9"}));
    QVERIFY(!box.find<QCheckBox>(QStringLiteral("chk_rapid"))->isChecked());
    QCOMPARE(state_of(box), connected("3", false, Banner::Companion));
}

void ApplyResetTest::companion_asked_for_again_when_the_box_may_hold_another_mode_data()
{
    QTest::addColumn<bool>("reset"); // else an Apply of MSC whose mode request gets no reply
    QTest::newRow("a reset that did not come back") << true;
    QTest::newRow("an unanswered mode request") << false;
}

// A box in Companion Mode, then a workflow after which the box may hold another mode although
// no load read it: the next Companion Apply asks again, and No sends nothing.
void ApplyResetTest::companion_asked_for_again_when_the_box_may_hold_another_mode()
{
    QFETCH(bool, reset);
    SimulatedBox box;
    sim::DeviceSettings stored = distinctive_settings();
    stored.mode = 3;
    stored.rapid = 1;
    QVERIFY(connect_with(box, stored));
    QCOMPARE(box.window.previous_mode_code(), QStringLiteral("3"));

    if (reset) {
        sim::Options options = box.sim.options();
        options.never_back_after_reset = true;
        box.sim.set_options(options);
        DialogAnswerer answerer{yes(), ok()};
        box.click(QStringLiteral("btn_reset"));
        QCOMPARE(dialogs_of(answerer).size(), 2);
        options.never_back_after_reset = false;
        box.sim.set_options(options);
    } else {
        set_mode(box, QStringLiteral("MSC"));
        box.sim.set_fault_hook([](const sim::Request& request) {
            return request.code() == protocol::CMD_SET_MODE ? Fault{FaultKind::Silence} : Fault{};
        });
        DialogAnswerer answerer{ok()};
        box.click(QStringLiteral("btn_apply"));
        QCOMPARE(dialogs_of(answerer),
                 (QStringList{critical("Error", "Failed to apply:\nATmega328 did not respond"
                                                    + may_hold("MIDI Mode"))}));
        box.sim.set_fault_hook({});
    }
    QCOMPARE(box.window.previous_mode_code(), QString());

    set_mode(box, QStringLiteral("Companion (Serial)"));
    box.sim.clear_requests();
    DialogAnswerer answerer{no()};
    box.click(QStringLiteral("btn_apply"));
    QCOMPARE(dialogs_of(answerer),
             (QStringList{careful_question("Enable Companion Mode?", COMPANION_CONFIRMATION)}));
    QVERIFY(box.requests().isEmpty());
}

// Confirmation alone must not count as Companion Mode being on. The editor shows mode 3 after the
// first Apply, yet the box turned it down, so the next attempt has to ask again.
void ApplyResetTest::companion_mode_refused_by_the_box_is_asked_for_again()
{
    SimulatedBox box;
    sim::DeviceSettings stored = distinctive_settings();
    stored.mode = 1;
    stored.rapid = 0;
    QVERIFY(connect_with(box, stored));
    set_mode(box, QStringLiteral("Companion (Serial)"));
    // The box refuses the mode, and the reload that would show the box's own mode fails: only
    // the refusal tells that Companion Mode is not on.
    box.sim.set_fault_hook([](const sim::Request& request) {
        if (request.code() == protocol::CMD_SET_MODE)
            return Fault{FaultKind::ErrorReply};
        if (request.code() == protocol::CMD_GET_FULL_CONFIG)
            return Fault{FaultKind::Silence};
        return Fault{};
    });
    const QString companion_question =
        careful_question("Enable Companion Mode?", COMPANION_CONFIRMATION);
    {
        DialogAnswerer answerer{yes(), ok(), ok(), no()};
        box.click(QStringLiteral("btn_apply"));
        QCOMPARE(dialogs_of(answerer),
                 (QStringList{
                     companion_question,
                     critical("Error", "Failed to read config:\nATmega328 did not respond"),
                     warning("Warning", "Settings applied, but the TORVIK 2 refused: MIDI Mode."),
                     OFFER}));
    }
    QCOMPARE(box.requests().first(2), (QStringList{"AA 55 24 01 03 D7", "AA 55 25 01 01 D8"}));
    // Clean, since all writes were answered, and with no known mode, since the reload failed. The
    // banner follows the editor, which still has Companion selected.
    QCOMPARE(state_of(box), connected(QString(), false, Banner::Companion));

    box.sim.set_fault_hook({});
    box.sim.clear_requests();
    DialogAnswerer answerer{yes(), yes(), ok(), no()};
    box.click(QStringLiteral("btn_apply"));
    // Two questions this time: one because the last load did not complete, then the one for
    // Companion Mode. With the box answering normally again, the mode is accepted and known as
    // "3".
    QCOMPARE(dialogs_of(answerer), (QStringList{NOT_READ, companion_question, APPLIED, OFFER}));
    QCOMPARE(box.requests().first(2), (QStringList{"AA 55 24 01 03 D7", "AA 55 25 01 01 D8"}));
    QCOMPARE(state_of(box), connected("3", false, Banner::Companion));
}

// Each row fills either the request column or the rejection column, and the test branches on the
// second. The scroll time is 125, hex 7D, in the rows about the press field, so those frames
// differ only in the press bytes and checksum.
void ApplyResetTest::debounce_text_accepted_or_rejected_before_anything_is_sent_data()
{
    QTest::addColumn<QString>("press");
    QTest::addColumn<QString>("scroll");
    // The CMD_SET_DEBOUNCE request for accepted texts; the dialog text for rejected ones.
    QTest::addColumn<QString>("debounce_request");
    QTest::addColumn<QString>("rejection");

    const QString scroll = QStringLiteral("125");
    const auto accepted = [&](const char* name, const QString& press, const char* request) {
        QTest::newRow(name) << press << scroll << QString::fromLatin1(request) << QString();
    };
    const auto rejected = [&](const char* name, const QString& press) {
        QTest::newRow(name) << press << scroll << QString() << PRESS_REJECTED;
    };

    rejected("empty", QString());
    rejected("blanks only", QStringLiteral("   "));
    // Blanks and tabs around the number are ignored: 42 is 2A, sent as 2A 00 with the low byte
    // first. A sign is allowed as well, as long as the value ends up between 0 and 65535, which is
    // why -0 passes and -1 does not.
    accepted("blanks around", QStringLiteral(" \t42 "), "AA 55 22 04 2A 00 7D 00 32");
    accepted("plus sign", QStringLiteral("+5"), "AA 55 22 04 05 00 7D 00 57");
    accepted("minus zero", QStringLiteral("-0"), "AA 55 22 04 00 00 7D 00 5C");
    accepted("zero", QStringLiteral("0"), "AA 55 22 04 00 00 7D 00 5C");
    accepted("largest 16-bit value", QStringLiteral("65535"), "AA 55 22 04 FF FF 7D 00 5E");
    rejected("one above 16 bits", QStringLiteral("65536"));
    rejected("minus one", QStringLiteral("-1"));
    rejected("exponent", QStringLiteral("1e3"));
    rejected("hexadecimal", QStringLiteral("0x10"));
    rejected("fraction", QStringLiteral("1.0"));
    rejected("sign alone", QStringLiteral("+"));
    rejected("two signs", QStringLiteral("+-5"));
    rejected("blank after the sign", QStringLiteral("- 5"));
    rejected("blank inside", QStringLiteral("1 0"));
    // A one and 199 zeros exceed every integer type, so an overflow must end in a rejection and
    // not in a wrapped value. The row after it shows that length alone is no reason: 200 zeros and
    // a 7 are 7.
    rejected("200 digits", QStringLiteral("1") + QString(199, u'0'));
    accepted("200 leading zeros", QString(200, u'0') + QStringLiteral("7"),
             "AA 55 22 04 07 00 7D 00 55");
    // Unicode counts these characters as digits, but only 0 to 9 are accepted. The NUL rows below
    // check that the text is not cut at that character, which would turn "5" and NUL into a valid
    // 5.
    rejected("Arabic-Indic digit", QStringLiteral("٥"));
    rejected("full-width digit", QStringLiteral("５"));
    rejected("NUL character", QString(QChar(u'\0')));
    rejected("digit and NUL", QStringLiteral("5") + QChar(u'\0'));
    rejected("10,000 digits", QString(10000, u'9'));
    accepted("10,000 characters, blanks after", QStringLiteral("5") + QString(9999, u' '),
             "AA 55 22 04 05 00 7D 00 57");

    QTest::newRow("scroll: largest 16-bit value")
        << QStringLiteral("250") << QStringLiteral("65535")
        << QStringLiteral("AA 55 22 04 FA 00 FF FF E1") << QString();
    QTest::newRow("scroll: one above 16 bits")
        << QStringLiteral("250") << QStringLiteral("65536") << QString() << SCROLL_REJECTED;
    QTest::newRow("scroll: letters")
        << QStringLiteral("250") << QStringLiteral("ten") << QString() << SCROLL_REJECTED;
    QTest::newRow("scroll: empty")
        << QStringLiteral("250") << QString() << QString() << SCROLL_REJECTED;
    // One dialog names one field. With both texts wrong it is the press field, matching the order
    // in which the two are read.
    QTest::newRow("both wrong: press named")
        << QStringLiteral("-1") << QStringLiteral("x") << QString() << PRESS_REJECTED;
}

void ApplyResetTest::debounce_text_accepted_or_rejected_before_anything_is_sent()
{
    QFETCH(QString, press);
    QFETCH(QString, scroll);
    QFETCH(QString, debounce_request);
    QFETCH(QString, rejection);
    SimulatedBox box;
    QVERIFY(connect_with(box, distinctive_settings()));
    apply_sample_edits(box);
    set_debounce(box, press, scroll);
    // Makes sure that the fields really contain the odd text, since a line edit that shortened or
    // altered it would let the row pass without testing anything.
    QCOMPARE(box.find<QLineEdit>(QStringLiteral("edit_press"))->text(), press);
    QCOMPARE(box.find<QLineEdit>(QStringLiteral("edit_scroll"))->text(), scroll);
    const QStringList editor = box.editor();

    DialogAnswerer answerer{ok(), no()};
    box.click(QStringLiteral("btn_apply"));

    if (!rejection.isEmpty()) {
        QCOMPARE(dialogs_of(answerer), (QStringList{critical("Error", rejection)}));
        QVERIFY(box.requests().isEmpty());
        QCOMPARE(box.editor(), editor);
        // The rejection comes before the first request, so the box's mode is still the loaded 2,
        // and the edits remain unsaved.
        QCOMPARE(state_of(box), connected("2", true));
        return;
    }
    QCOMPARE(dialogs_of(answerer), (QStringList{APPLIED, OFFER}));
    QStringList expected = SAMPLE_REQUESTS;
    // Index 2 is the debounce request; the other nine are the same as for the unmodified sample.
    expected[2] = debounce_request;
    QCOMPARE(box.requests(), expected);
    // The reload shows the stored numbers in their plain form.
    const sim::DeviceSettings stored = box.sim.settings();
    // What was typed as " \t42 " or "-0" comes back as "42" or "0", since the fields are filled
    // from the numbers in the box and not from the earlier text.
    QCOMPARE(box.find<QLineEdit>(QStringLiteral("edit_press"))->text(),
             QString::number(stored.press_debounce_ms));
    QCOMPARE(box.find<QLineEdit>(QStringLiteral("edit_scroll"))->text(),
             QString::number(stored.scroll_debounce_ms));
    QCOMPARE(state_of(box), connected("1", false));
}

// Rapid Mode is switched off first, so that a confirmation given too early would be visible: it
// would turn the check box on again. It stays off, and the spare yes() is not used.
void ApplyResetTest::bad_debounce_is_reported_before_the_companion_question()
{
    SimulatedBox box;
    QVERIFY(connect_with(box, distinctive_settings()));
    set_mode(box, QStringLiteral("Companion (Serial)"));
    box.find<QCheckBox>(QStringLiteral("chk_rapid"))->setChecked(false);
    set_debounce(box, QStringLiteral("20"), QStringLiteral("1.5"));

    DialogAnswerer answerer{ok(), yes()};
    box.click(QStringLiteral("btn_apply"));

    QCOMPARE(dialogs_of(answerer), (QStringList{critical("Error", SCROLL_REJECTED)}));
    QVERIFY(box.requests().isEmpty());
    QVERIFY(!box.find<QCheckBox>(QStringLiteral("chk_rapid"))->isChecked());
    QCOMPARE(state_of(box), connected("2", true, Banner::Companion));
}

// Focus starts in the field that is not named, so it has to move for the test to pass. With both
// texts wrong, the press field is named and gets the focus.
void ApplyResetTest::bad_debounce_puts_the_focus_on_the_field_named_data()
{
    QTest::addColumn<QString>("press");
    QTest::addColumn<QString>("scroll");
    QTest::addColumn<QString>("named");
    QTest::addColumn<QString>("focused_before");
    QTest::newRow("press") << "-1"
                           << "125"
                           << "edit_press"
                           << "edit_scroll";
    QTest::newRow("scroll") << "250"
                            << "1.5"
                            << "edit_scroll"
                            << "edit_press";
    QTest::newRow("both: press") << "x"
                                 << "y"
                                 << "edit_press"
                                 << "edit_scroll";
}

void ApplyResetTest::bad_debounce_puts_the_focus_on_the_field_named()
{
    QFETCH(QString, press);
    QFETCH(QString, scroll);
    QFETCH(QString, named);
    QFETCH(QString, focused_before);
    SimulatedBox box;
    box.window.show();
    // focusWidget() gives a widget only while its window is active, so the window is shown and
    // activated before anything else. Other tests here work on a window that is not shown.
    QVERIFY(QTest::qWaitForWindowActive(&box.window));
    // Rapid Mode off: the debounce fields can take the focus.
    sim::DeviceSettings stored = distinctive_settings();
    stored.rapid = 0;
    QVERIFY(connect_with(box, stored));
    set_debounce(box, press, scroll);
    box.find<QLineEdit>(focused_before)->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), box.find<QLineEdit>(focused_before));

    DialogAnswerer answerer{ok()};
    box.click(QStringLiteral("btn_apply"));

    QCOMPARE(answerer.shown().size(), 1);
    QCOMPARE(answerer.shown()[0].title, QStringLiteral("Error"));
    // The offscreen platform gives the window back its activation only when asked, as a window
    // manager does once the box is gone.
    box.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&box.window));
    auto* field = box.find<QLineEdit>(named);
    QTRY_COMPARE(QApplication::focusWidget(), field);
    // All of the field's text is selected, so typing replaces the bad value without deleting it
    // first.
    QCOMPARE(field->selectedText(), field->text());
    QVERIFY(box.requests().isEmpty());
}

void ApplyResetTest::reset_not_confirmed_sends_nothing_data()
{
    QTest::addColumn<DialogReply>("reply");
    QTest::newRow("No") << no();
    QTest::newRow("Escape") << DialogReply::escape();
    QTest::newRow("Enter") << DialogReply::enter();
}

// An unsaved press time of 77 is in place, so the test can see that declining touches neither the
// edits nor the dirty mark, and that no load replaced them.
void ApplyResetTest::reset_not_confirmed_sends_nothing()
{
    QFETCH(DialogReply, reply);
    SimulatedBox box;
    QVERIFY(connect_with(box, distinctive_settings()));
    box.find<QLineEdit>(QStringLiteral("edit_press"))->setText(QStringLiteral("77"));

    DialogAnswerer answerer{reply};
    box.click(QStringLiteral("btn_reset"));

    QCOMPARE(dialogs_of(answerer), (QStringList{RESET_QUESTION}));
    QVERIFY(box.requests().isEmpty());
    QCOMPARE(box.find<QLineEdit>(QStringLiteral("edit_press"))->text(), QStringLiteral("77"));
    QCOMPARE(state_of(box), connected("2", true));
}

// Starts in Companion Mode with an unsaved edit, so that the old and the factory state differ in
// the fields and in the banner. The order matters to the user: the message comes first, the new
// values after it is closed.
void ApplyResetTest::reset_shows_restored_before_the_editor_shows_factory_settings()
{
    SimulatedBox box;
    QVERIFY(connect_with(box, companion_settings(1)));
    box.find<QLineEdit>(QStringLiteral("edit_press"))->setText(QStringLiteral("77"));
    QStringList edited = box.editor();
    edited << COMPANION_BANNER;

    DialogAnswerer answerer{yes(), ok()};
    answerer.snapshot_with([&] { return box.editor() << box.banner_text(); });
    box.click(QStringLiteral("btn_reset"));

    QCOMPARE(dialogs_of(answerer), (QStringList{RESET_QUESTION, RESTORED}));
    // Entry 1 is the "restored" box, entry 0 the question. While it is open the editor must still
    // show the edited values, 77 included, and the Companion banner.
    QCOMPARE(answerer.shown()[1].snapshot, edited);
    // Of the two configuration reads, the first is the poll that finds the box back, and the
    // second is the load that fills the editor.
    QCOMPARE(box.requests(),
             (QStringList{FACTORY_RESET_REQUEST, GET_FULL_CONFIG, GET_FULL_CONFIG}));
    QCOMPARE(box.editor(), (QStringList{"mode=Program Change", "rapid=0", "press=30", "scroll=10",
                                        "0=MMC/1/0/0/Play", "1=MMC/1/0/0/Stop",
                                        "2=Note On/1/62/100/Record", "3=Note On/1/58/100/Stop",
                                        "4=Program Change/1/1/0/Stop", "5=MMC/1/0/0/Pause"}));
    QVERIFY(box.find<QLabel>(QStringLiteral("companion_lbl"))->text().isEmpty());
    QCOMPARE(state_of(box), connected("1", false));
}

// A box that restarts quickly may not get its reply out, so a missing answer to the reset is no
// failure by itself. The polls decide, and here the first one is answered with settings that
// differ from those loaded before.
void ApplyResetTest::reset_without_reply_succeeds_at_the_first_poll()
{
    SimulatedBox box;
    QVERIFY(connect_with(box, distinctive_settings()));
    sim::Options options = box.sim.options();
    options.no_reset_reply = true;
    box.sim.set_options(options);

    DialogAnswerer answerer{yes(), ok()};
    box.click(QStringLiteral("btn_reset"));

    QCOMPARE(dialogs_of(answerer), (QStringList{RESET_QUESTION, RESTORED}));
    QCOMPARE(box.requests(),
             (QStringList{FACTORY_RESET_REQUEST, GET_FULL_CONFIG, GET_FULL_CONFIG}));
    QCOMPARE(box.editor()[0], QStringLiteral("mode=Program Change"));
    QCOMPARE(state_of(box), connected("1", false));
}

// Here the reset never reaches the box: no reply, and nothing changed. The first poll then brings
// the same settings as before, which reveals it, but only if a complete load is there to compare
// with.
void ApplyResetTest::reset_without_reply_of_a_box_that_did_not_change_data()
{
    QTest::addColumn<SimSetup>("before"); // from the connect on: the load before the reset
    QTest::addColumn<QStringList>("dialogs");
    QTest::addColumn<bool>("reset");

    const QString not_confirmed = warning(
        "Warning", "Reset not confirmed:\nThe TORVIK 2 did not answer the factory reset, and it "
                   "still holds the settings it held before.");
    const auto nothing = SimSetup([](sim::Simulator&) {});
    QTest::newRow("lost after a complete load: not confirmed")
        << nothing << QStringList{RESET_QUESTION, not_confirmed} << false;
    // After a load cut at 100 bytes the window has no full set of settings to hold against the
    // poll. An answered poll then counts as success, and the user is told the box was restored
    // although it still has its old settings.
    QTest::newRow("lost after a load cut short: nothing to compare with")
        << with_options([](sim::Options& options) { options.full_config_length = 100; })
        << QStringList{RESET_QUESTION, RESTORED} << false;
}

void ApplyResetTest::reset_without_reply_of_a_box_that_did_not_change()
{
    QFETCH(SimSetup, before);
    QFETCH(QStringList, dialogs);
    QFETCH(bool, reset);
    SimulatedBox box;
    box.sim.set_settings(distinctive_settings());
    before(box.sim);
    {
        // Answers the error box of the load that is cut short; in the other row no dialog appears
        // and the reply is left over.
        DialogAnswerer load_error{ok()};
        box.connect_box();
    }
    QVERIFY(box.window.is_connected());
    // Default options with one change, so the shortened length from the connect is gone as well.
    // The poll and the final load therefore get complete replies in both rows.
    sim::Options options;
    options.reset_lost = true;
    box.sim.set_options(options);
    box.sim.clear_requests();

    DialogAnswerer answerer{yes(), ok()};
    box.click(QStringLiteral("btn_reset"));

    QCOMPARE(dialogs_of(answerer), dialogs);
    // The poll is answered at once, and the reload follows as after any reset.
    QCOMPARE(box.requests(),
             (QStringList{FACTORY_RESET_REQUEST, GET_FULL_CONFIG, GET_FULL_CONFIG}));
    QCOMPARE(box.sim.settings() == sim::DeviceSettings::factory(), reset);
    // The load after the poll shows the box's true contents in either case. After the shortened
    // first load it is also what fills the rows that were not reached.
    QCOMPARE(box.editor(), DISTINCTIVE_EDITOR);
    QCOMPARE(state_of(box), connected("2", false));
}

// Only silence leads to polling. A damaged reply or a refusal shows that the box is there and
// answering, so the reset ends at once with the reason.
void ApplyResetTest::reset_with_bad_or_refused_reply_fails_without_polling_data()
{
    QTest::addColumn<FaultKind>("fault");
    QTest::addColumn<QString>("description");
    QTest::newRow("bad checksum") << FaultKind::BadChecksum << "CRC mismatch";
    QTest::newRow("bad header") << FaultKind::BadHeader << "Bad header";
    QTest::newRow("cut short") << FaultKind::ShortPayload << "Bad response length";
    QTest::newRow("RSP_ERROR: refused")
        << FaultKind::ErrorReply << "The TORVIK 2 refused the factory reset.";
}

void ApplyResetTest::reset_with_bad_or_refused_reply_fails_without_polling()
{
    QFETCH(FaultKind, fault);
    QFETCH(QString, description);
    SimulatedBox box;
    QVERIFY(connect_with(box, distinctive_settings()));
    box.find<QLineEdit>(QStringLiteral("edit_press"))->setText(QStringLiteral("77"));
    const QStringList editor = box.editor();
    box.sim.set_fault_hook(
        fault_on(protocol::CMD_FACTORY_RESET, -1, Fault{fault, std::chrono::milliseconds(0), 3}));

    DialogAnswerer answerer{yes(), ok()};
    box.click(QStringLiteral("btn_reset"));

    QCOMPARE(dialogs_of(answerer),
             (QStringList{RESET_QUESTION,
                          critical("Error", QStringLiteral("Reset failed:\n") + description)}));
    QCOMPARE(box.requests(), (QStringList{FACTORY_RESET_REQUEST}));
    QCOMPARE(box.editor(), editor);
    // Only a refusal says the box kept its mode; after a damaged reply it may have reset.
    QCOMPARE(state_of(box),
             connected(fault == FaultKind::ErrorReply ? QStringLiteral("2") : QString(), true));
}

// Fixes both the number of polls and the pauses between them. The first catches a change to the
// loop through the request log, the second through the time that passes.
void ApplyResetTest::reset_never_back_fails_after_three_polls()
{
    SimulatedBox box;
    QVERIFY(connect_with(box, distinctive_settings()));
    box.find<QLineEdit>(QStringLiteral("edit_press"))->setText(QStringLiteral("77"));
    const QStringList editor = box.editor();
    sim::Options options = box.sim.options();
    options.never_back_after_reset = true;
    box.sim.set_options(options);

    DialogAnswerer answerer{yes(), ok()};
    // The limit below works out as 0.35 + 3 * 0.65 - 0.1 = 2.2 s. There is no upper limit, since a
    // slow machine can only make it longer; the steady clock keeps a change of the system time out
    // of it.
    const auto start = SteadyClock::now();
    box.click(QStringLiteral("btn_reset"));
    const double elapsed = seconds_between(start, SteadyClock::now());

    QCOMPARE(dialogs_of(answerer),
             (QStringList{RESET_QUESTION,
                          critical("Error", "Reset failed:\nATmega328 did not restart in time")}));
    QCOMPARE(box.requests(), (QStringList{FACTORY_RESET_REQUEST, GET_FULL_CONFIG, GET_FULL_CONFIG,
                                          GET_FULL_CONFIG}));
    // The 0.35 s restart pause, then three silent polls, each waiting out the port's 0.5 s read
    // time-out and followed by 0.15 s; 0.1 s spare for the request already on its way. Without
    // either pause the reset would end at least 0.35 s sooner.
    QVERIFY2(elapsed >= 0.35 + 3 * (0.5 + 0.15) - 0.1, qPrintable(QString::number(elapsed)));
    QCOMPARE(box.editor(), editor);
    // The box may have been reset to its factory mode: its mode is no longer known.
    QCOMPARE(state_of(box), connected(QString(), true));
}

// An error reply proves the box is running, so the next poll may follow at once, within 0.15 s.
// Silence calls for patience: the gap must be at least 0.5 + 0.15 - 0.05 = 0.6 s, and its upper
// limit of 5 s is generous on purpose.
void ApplyResetTest::reset_polls_again_at_once_only_after_another_reply_code_data()
{
    QTest::addColumn<FaultKind>("first_poll");
    QTest::addColumn<double>("min_gap");
    QTest::addColumn<double>("max_gap");
    // The gap runs from the first poll's arrival to the second's. A silent poll waits out the
    // port's 0.5 s read time-out; without the 0.15 s pause the gap would stay below 0.55 s.
    QTest::newRow("RSP_ERROR: no pause") << FaultKind::ErrorReply << 0.0 << 0.15;
    QTest::newRow("no reply: the read time-out, then 0.15 s")
        << FaultKind::Silence << 0.5 + 0.15 - 0.05 << 5.0;
}

void ApplyResetTest::reset_polls_again_at_once_only_after_another_reply_code()
{
    QFETCH(FaultKind, first_poll);
    QFETCH(double, min_gap);
    QFETCH(double, max_gap);
    SimulatedBox box;
    QVERIFY(connect_with(box, distinctive_settings()));
    ArrivalLog log;
    // The log wraps the hook that makes the fault, so arrival times and faults come from the same
    // requests. Only the first poll is disturbed; the second is answered and ends the wait.
    box.sim.set_fault_hook(log.wrap(fault_on_first_poll(Fault{first_poll})));

    DialogAnswerer answerer{yes(), ok()};
    box.click(QStringLiteral("btn_reset"));

    QCOMPARE(dialogs_of(answerer), (QStringList{RESET_QUESTION, RESTORED}));
    QCOMPARE(box.requests(), (QStringList{FACTORY_RESET_REQUEST, GET_FULL_CONFIG, GET_FULL_CONFIG,
                                          GET_FULL_CONFIG}));
    const std::vector<SteadyClock::time_point> arrivals = log.arrivals();
    QCOMPARE(arrivals.size(), std::size_t(4));
    // The four arrivals are the reset, the first poll, the second poll and the final load. The gap
    // in question is between numbers 1 and 2; the pause before the first poll lies between 0 and 1
    // and does not enter.
    const double gap = seconds_between(arrivals[1], arrivals[2]);
    QVERIFY2(gap >= min_gap && gap <= max_gap, qPrintable(QString::number(gap)));
    QCOMPARE(state_of(box), connected("1", false));
}

// The two workflows differ in what comes before the failure: the reset has its question, Apply has
// none. The replies and the dialogs expected before the error are therefore columns of their own.
void ApplyResetTest::unplugged_box_reports_lost_connection_and_disconnects_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QList<DialogReply>>("replies");
    QTest::addColumn<QStringList>("dialogs_before");
    QTest::addColumn<QString>("prefix");
    QTest::newRow("Apply Settings") << QStringLiteral("btn_apply") << QList<DialogReply>{ok()}
                                    << QStringList{} << QStringLiteral("Failed to apply:\n");
    QTest::newRow("Restore Factory Defaults")
        << QStringLiteral("btn_reset") << QList<DialogReply>{yes(), ok()}
        << QStringList{RESET_QUESTION} << QStringLiteral("Reset failed:\n");
}

void ApplyResetTest::unplugged_box_reports_lost_connection_and_disconnects()
{
    QFETCH(QString, button);
    QFETCH(QList<DialogReply>, replies);
    QFETCH(QStringList, dialogs_before);
    QFETCH(QString, prefix);
    SimulatedBox box;
    QVERIFY(connect_with(box, distinctive_settings()));
    // The line is closed while the window is idle, so it still believes in the connection. The
    // loss is found only when the workflow uses the port.
    box.sim.hang_up();

    DialogAnswerer answerer;
    for (const DialogReply& reply : replies)
        answerer.then(reply);
    box.click(button);

    QStringList dialogs = dialogs_of(answerer);
    // Checked before first() and last() are used, which need a list that is long enough. If a
    // dialog were missing, the test would stop here with the two counts.
    QCOMPARE(dialogs.size(), dialogs_before.size() + 1);
    QCOMPARE(dialogs.first(dialogs_before.size()), dialogs_before);
    // The dialog's description ends with its text, so one built from the prefix alone is the
    // beginning of the full one. What follows it is the reason, compared separately below.
    const QString failure = critical("Error", prefix);
    QVERIFY2(dialogs.last().startsWith(failure), qPrintable(dialogs.last()));
    // The port's own text, not one of the protocol's.
    QCOMPARE(dialogs.last().mid(failure.size()),
             QStringLiteral("Lost the connection to '%1': the device was unplugged or reset.")
                 .arg(QString::fromStdString(box.sim.slave_path())));
    QCOMPARE(box.editor(), DISTINCTIVE_EDITOR);
    // The port is gone: the window says so instead of looking connected.
    QCOMPARE(state_of(box), disconnected(false, true));
}

// Runs the slots one after another in a process with a QApplication. The moc output is included
// below because the Q_OBJECT class is defined in this .cpp and not in a header.
QTEST_MAIN(ApplyResetTest)
#include "test_apply_reset.moc"
