#include "campaign.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <optional>
#include <ostream>
#include <random>
#include <span>
#include <sstream>
#include <utility>

#include "device/job_record.h"
#include "device/session.h"
#include "device/system_serial.h"
#include "dialog_answerer.h"
#include "exchange_timer.h"
#include "protocol/box_settings.h"
#include "protocol/commands.h"
#include "protocol/midi_messages.h"
#include "protocol/midi_tables.h"
#include "torvik-sim/simulator.h"
#include "ui/torvik_window.h"

namespace torvik::campaign {

namespace {

using sim::Fault;
using sim::FaultKind;
using test::DialogReply;
using test::ShownDialog;

const QString DISCONNECTED = QStringLiteral("Disconnected");
const QString CONNECTED = QStringLiteral("Connected (CONFIG MODE)");
const QString CONNECTED_COMPANION = QStringLiteral("Connected – COMPANION MODE ACTIVE (Serial)");
const QString WRONG_PORT_BANNER = QStringLiteral("Wrong USB port");

const QString WRONG_PORT_SILENT_TEXT =
    QStringLiteral("This USB port cannot reach the configuration processor.\nUse the CONFIG USB "
                   "port on the rear.");
const QString WRONG_PORT_REPLY_TEXT = QStringLiteral("Use the CONFIG USB port on the rear.");
const QString PORT_BUSY_TEXT = QStringLiteral(
    "Something is probably blocking the port.\n\nAre you still connected to Companion?");
const QString COMPANION_QUESTION_START =
    QStringLiteral("DANGER — COMPANION MODE WILL DISABLE MIDI\n\n");
const QString DISCONNECT_OFFER_START =
    QStringLiteral("Settings have been applied to the TORVIK 2.\n\n");
const QString NOT_READ_TEXT = QStringLiteral(
    "The settings stored in the TORVIK 2 could not be read completely, so this window may not "
    "show what it holds.\n\nApply Settings writes everything shown here to the TORVIK 2.\n\n"
    "Apply anyway?");
// The closing "Warning" of an Apply whose writes the box refused. The box of the campaign
// answers each message with RSP_SET_COMMAND or RSP_ERROR, so none goes unconfirmed.
const QString APPLIED_WARNING_START = QStringLiteral("Settings applied, but the TORVIK 2 ");
const QString REFUSED_START = QStringLiteral("Settings applied, but the TORVIK 2 refused: ");
// After a failed Apply's reason: what the box refused, then what it may hold.
const QString FAILED_REFUSED_START = QStringLiteral("The TORVIK 2 refused: ");
const QString MAY_HOLD_START = QStringLiteral("The TORVIK 2 may now hold part of these settings: ");
const QString MAY_HOLD_END = QStringLiteral(" Apply again to write them all.");

const QString READ_FAILED_PREFIX = QStringLiteral("Failed to read config:\n");
const QString APPLY_FAILED_PREFIX = QStringLiteral("Failed to apply:\n");
const QString RESET_FAILED_PREFIX = QStringLiteral("Reset failed:\n");
const QString RESET_REFUSED_TEXT = QStringLiteral("The TORVIK 2 refused the factory reset.");

// The protocol's and the box's own failure texts; a port's texts are told apart by being none
// of these.
const QStringList PROTOCOL_TEXTS = {QStringLiteral("ATmega328 did not respond"),
                                    QStringLiteral("Bad header"),
                                    QStringLiteral("Bad response length"),
                                    QStringLiteral("CRC mismatch"),
                                    QStringLiteral("Unexpected response"),
                                    QStringLiteral("ATmega328 did not restart in time"),
                                    RESET_REFUSED_TEXT};
const QString CONFIG_TOO_SHORT_START = QStringLiteral("Configuration reply too short: ");

// The port's text for an exchange that failed because the line is gone.
QString lost_connection_text(const std::string& path)
{
    return QStringLiteral("Lost the connection to '%1': the device was unplugged or reset.")
        .arg(QString::fromStdString(path));
}

// In the order of their buttons in run_workflow.
enum class Workflow { Connect, Apply, Reset, Disconnect };

const char* name_of(Workflow workflow)
{
    switch (workflow) {
    case Workflow::Connect:
        return "connect";
    case Workflow::Apply:
        return "apply";
    case Workflow::Reset:
        return "reset";
    case Workflow::Disconnect:
        return "disconnect";
    }
    return "?";
}

const char* name_of(FaultKind kind)
{
    switch (kind) {
    case FaultKind::None:
        return "none";
    case FaultKind::Silence:
        return "silence";
    case FaultKind::Delay:
        return "delay";
    case FaultKind::LateLastHeaderByte:
        return "late last header byte";
    case FaultKind::BadHeader:
        return "bad header";
    case FaultKind::BadChecksum:
        return "bad checksum";
    case FaultKind::ShortPayload:
        return "short payload";
    case FaultKind::ErrorReply:
        return "RSP_ERROR";
    case FaultKind::HangUp:
        return "hang-up";
    case FaultKind::StopsReading:
        return "stops reading";
    }
    return "?";
}

enum class Box {
    NotFound,
    WrongPortSilent,
    WrongPortReply,
    PortBusy,
    ConnectError,
    ReadFailed,
    ApplyFailed,
    ResetFailed,
    NotConnected,
    Applied,
    AppliedWithWarning,
    Restored,
    ResetNotConfirmed,
    NotReadQuestion,
    CompanionQuestion,
    DisconnectOffer,
    ResetQuestion,
    Unknown,
};

struct ClassifiedBox {
    Box kind = Box::Unknown;
    QString description; // the failure's own text, after the prefix
    QString warning;     // the whole text of the closing "Warning" of an Apply; after a
                         // failed Apply, what it says after the reason of how far it got
    bool answered_yes = false;
};

ClassifiedBox box_of(Box kind, QString description = {}, QString warning = {})
{
    ClassifiedBox box;
    box.kind = kind;
    box.description = std::move(description);
    box.warning = std::move(warning);
    return box;
}

bool shown_as(const ShownDialog& box, QMessageBox::Icon icon, QMessageBox::StandardButtons buttons)
{
    return box.icon == icon && box.buttons == buttons && box.modal;
}

// By title and text, and only when icon, buttons and modality are those of its kind too.
ClassifiedBox classify(const ShownDialog& box)
{
    const auto critical = shown_as(box, QMessageBox::Critical, QMessageBox::Ok);
    // A question that can cost the user's settings or the box's MIDI has No as its default.
    const auto question = [&](QMessageBox::StandardButton default_button) {
        return shown_as(box, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No)
               && box.default_button == default_button;
    };
    const QString& title = box.title;
    const QString& text = box.text;
    if (title == QLatin1String("Error") && critical) {
        if (text == QLatin1String("TORVIK 2 not found."))
            return box_of(Box::NotFound);
        if (text == QLatin1String("Not connected."))
            return box_of(Box::NotConnected);
        for (const auto& [prefix, kind] : {std::pair{READ_FAILED_PREFIX, Box::ReadFailed},
                                           std::pair{APPLY_FAILED_PREFIX, Box::ApplyFailed},
                                           std::pair{RESET_FAILED_PREFIX, Box::ResetFailed}})
            if (text.startsWith(prefix)) {
                // A failed Apply goes on, after an empty line, with how far it got.
                const QString rest = text.mid(prefix.size());
                const qsizetype account = kind == Box::ApplyFailed ? rest.indexOf(u"\n\n") : -1;
                if (account >= 0)
                    return box_of(kind, rest.left(account), rest.mid(account + 2));
                return box_of(kind, rest);
            }
        return box_of(Box::ConnectError, text);
    }
    if (title == QLatin1String("Wrong USB Port") && critical) {
        if (text == WRONG_PORT_SILENT_TEXT)
            return box_of(Box::WrongPortSilent);
        if (text == WRONG_PORT_REPLY_TEXT)
            return box_of(Box::WrongPortReply);
    }
    if (title == QLatin1String("Port Busy") && critical && text == PORT_BUSY_TEXT)
        return box_of(Box::PortBusy);
    if (title == QLatin1String("OK") && text == QLatin1String("Settings applied.")
        && shown_as(box, QMessageBox::Information, QMessageBox::Ok))
        return box_of(Box::Applied);
    if (title == QLatin1String("Warning") && text.startsWith(APPLIED_WARNING_START)
        && shown_as(box, QMessageBox::Warning, QMessageBox::Ok))
        return box_of(Box::AppliedWithWarning, {}, text);
    if (title == QLatin1String("Reset") && text == QLatin1String("Factory settings restored.")
        && shown_as(box, QMessageBox::Information, QMessageBox::Ok))
        return box_of(Box::Restored);
    if (title == QLatin1String("Warning") && text == QLatin1String(device::RESET_NOT_CONFIRMED)
        && shown_as(box, QMessageBox::Warning, QMessageBox::Ok))
        return box_of(Box::ResetNotConfirmed);
    if (title == QLatin1String("Settings Not Read") && question(QMessageBox::No)
        && text == NOT_READ_TEXT)
        return box_of(Box::NotReadQuestion);
    if (title == QLatin1String("Enable Companion Mode?") && question(QMessageBox::No)
        && text.startsWith(COMPANION_QUESTION_START))
        return box_of(Box::CompanionQuestion);
    if (title == QLatin1String("Disconnect to use TORVIK 2?") && question(QMessageBox::NoButton)
        && text.startsWith(DISCONNECT_OFFER_START))
        return box_of(Box::DisconnectOffer);
    if (title == QLatin1String("Factory Reset") && question(QMessageBox::No)
        && text == QLatin1String("Reset all settings to factory defaults?"))
        return box_of(Box::ResetQuestion);
    return box_of(Box::Unknown);
}

// How the tables name a box.
std::string label_of(Box kind, bool answered_yes)
{
    const std::string answer = answered_yes ? " (Yes)" : " (No)";
    switch (kind) {
    case Box::NotFound:
        return "\"Error\" / \"TORVIK 2 not found.\"";
    case Box::WrongPortSilent:
        return "\"Wrong USB Port\" / \"This USB port cannot reach ...\"";
    case Box::WrongPortReply:
        return "\"Wrong USB Port\" / \"Use the CONFIG USB port on the rear.\"";
    case Box::PortBusy:
        return "\"Port Busy\"";
    case Box::ConnectError:
        return "\"Error\" / description alone";
    case Box::ReadFailed:
        return "\"Error\" / \"Failed to read config:\\n...\"";
    case Box::ApplyFailed:
        return "\"Error\" / \"Failed to apply:\\n...\"";
    case Box::ResetFailed:
        return "\"Error\" / \"Reset failed:\\n...\"";
    case Box::NotConnected:
        return "\"Error\" / \"Not connected.\"";
    case Box::Applied:
        return "\"OK\" / \"Settings applied.\"";
    case Box::AppliedWithWarning:
        return "\"Warning\" / \"Settings applied, but the TORVIK 2 ...\"";
    case Box::Restored:
        return "\"Reset\" / \"Factory settings restored.\"";
    case Box::ResetNotConfirmed:
        return "\"Warning\" / \"Reset not confirmed: ...\"";
    case Box::NotReadQuestion:
        return "\"Settings Not Read\"" + answer;
    case Box::CompanionQuestion:
        return "\"Enable Companion Mode?\"" + answer;
    case Box::DisconnectOffer:
        return "\"Disconnect to use TORVIK 2?\"" + answer;
    case Box::ResetQuestion:
        return "\"Factory Reset\"" + answer;
    case Box::Unknown:
        return "unknown box";
    }
    return "?";
}

// Port texts name the pseudo-terminal; one row per text, whatever its number.
std::string generic_description(const QString& description)
{
    static const QRegularExpression pts(QStringLiteral("/dev/pts/[0-9]+"));
    QString generic = description;
    generic.replace(pts, QStringLiteral("/dev/pts/N"));
    generic.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    generic.replace(QLatin1Char('\t'), QLatin1Char(' '));
    return generic.toStdString();
}

bool is_protocol_text(const QString& description)
{
    return PROTOCOL_TEXTS.contains(description) || description.startsWith(CONFIG_TOO_SHORT_START);
}

// Answers every box by its title, from the campaign's PRNG, and records the answers given to
// questions. The base class answers in the order the boxes are shown, and each box is
// answered before the next can open, so one scripted reply per box keeps them in step.
class AnswerByTitle : public test::DialogAnswerer {
public:
    using Policy = std::function<bool(const QString& title)>; // true: Yes

    explicit AnswerByTitle(Policy answer_yes) : answer_yes_(std::move(answer_yes)) {}

    const std::vector<bool>& yes_answers() const { return yes_answers_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show) {
            if (auto* box = qobject_cast<QMessageBox*>(watched)) {
                const bool question = box->standardButtons().testFlag(QMessageBox::Yes);
                const bool yes = question && answer_yes_(box->windowTitle());
                yes_answers_.push_back(yes);
                then(DialogReply::press(!question ? QMessageBox::Ok
                                        : yes     ? QMessageBox::Yes
                                                  : QMessageBox::No));
            }
        }
        return DialogAnswerer::eventFilter(watched, event);
    }

private:
    Policy answer_yes_;
    std::vector<bool> yes_answers_;
};

class Prng {
public:
    explicit Prng(std::uint64_t seed) : engine_(seed) {}
    int between(int low, int high) { return std::uniform_int_distribution(low, high)(engine_); }
    bool chance(double p) { return std::bernoulli_distribution(p)(engine_); }
    std::uint64_t next() { return engine_(); }

private:
    std::mt19937_64 engine_;
};

// A request as the simulated processor heard it, with the fault picked for it.
struct HeardRequest {
    ExchangeTimer::Clock::time_point at;
    std::uint8_t code = 0;
    std::uint8_t first_payload_byte = 0; // the button's index in CMD_SET_COMMAND
    Fault fault;

    bool refused(std::uint8_t command) const
    {
        return code == command && fault.kind == FaultKind::ErrorReply;
    }
};

// Counts what the chaos hook picked, on the simulator's device thread; arms a hang-up in
// place of a later answer.
struct FaultTally {
    std::mutex mutex;
    std::map<FaultKind, std::uint64_t> picked;
    std::uint64_t heard = 0;
    std::vector<HeardRequest> heard_since_taken;
    // Requests still answered before the hang-up; none is armed when negative.
    int answers_before_hang_up = -1;

    std::vector<HeardRequest> take_heard()
    {
        const std::lock_guard lock(mutex);
        return std::exchange(heard_since_taken, {});
    }
    void arm_hang_up(int answers_before)
    {
        const std::lock_guard lock(mutex);
        answers_before_hang_up = answers_before;
    }
};

sim::FaultHook tallied_chaos(std::uint64_t seed, const std::shared_ptr<FaultTally>& tally)
{
    return [chaos = sim::chaos_hook(seed), tally](const sim::Request& request) {
        Fault fault = chaos(request);
        const std::lock_guard lock(tally->mutex);
        if (tally->answers_before_hang_up == 0)
            fault = Fault{FaultKind::HangUp, {}, 0};
        if (tally->answers_before_hang_up >= 0)
            --tally->answers_before_hang_up;
        ++tally->picked[fault.kind];
        ++tally->heard;
        const auto payload = request.payload();
        tally->heard_since_taken.push_back({ExchangeTimer::Clock::now(), request.code(),
                                            payload.empty() ? std::uint8_t{0} : payload.front(),
                                            fault});
        return fault;
    };
}

// Replies that came after their exchange was over: the exchange had given up on them, or
// failed before they came. Each heard request belongs to the last exchange written before it
// was heard.
struct RepliesAfterTheirExchange {
    // A delayed reply, or the delayed rest of one (a Delay or LateLastHeaderByte fault).
    bool late_reply = false;
    // When the last of any such reply arrived.
    std::optional<ExchangeTimer::Clock::time_point> last_arrival;
};

RepliesAfterTheirExchange
replies_after_their_exchange(const std::vector<HeardRequest>& heard,
                             std::span<const ExchangeTimer::Record> exchanges)
{
    RepliesAfterTheirExchange found;
    for (const HeardRequest& request : heard) {
        const FaultKind kind = request.fault.kind;
        if (kind == FaultKind::Silence || kind == FaultKind::HangUp)
            continue;
        const bool delayed = kind == FaultKind::Delay || kind == FaultKind::LateLastHeaderByte;
        const auto after = std::upper_bound(
            exchanges.begin(), exchanges.end(), request.at,
            [](auto at, const ExchangeTimer::Record& record) { return at < record.written; });
        if (after == exchanges.begin())
            continue;
        const ExchangeTimer::Record& exchange = *std::prev(after);
        const auto arrived = request.at + (delayed ? request.fault.delay : Fault{}.delay);
        if (exchange.code == request.code && arrived > exchange.ended) {
            found.late_reply = found.late_reply || delayed;
            found.last_arrival = std::max(found.last_arrival.value_or(arrived), arrived);
        }
    }
    return found;
}

// What the box refused of an Apply's writes, by the requests it heard and the faults picked
// for them.
struct WriteRefusals {
    QStringList parts; // "MIDI Mode", "Rapid Mode", "Debounce", then buttons, in the order sent

    bool any() const { return !parts.isEmpty(); }
    // The closing "Warning" of a completed Apply with these.
    QString warning() const { return REFUSED_START + parts.join(QStringLiteral(", ")) + u'.'; }
    // What a failed Apply says after its reason, when the parts of `sent` went out: what the
    // box refused, and that it may hold each of the rest, the request in flight among them.
    QString failed_account(const QStringList& sent) const
    {
        QStringList lines;
        if (any())
            lines << FAILED_REFUSED_START + parts.join(QStringLiteral(", ")) + u'.';
        QStringList may_hold;
        for (const QString& part : sent)
            if (!parts.contains(part))
                may_hold << part;
        if (!may_hold.isEmpty())
            lines << MAY_HOLD_START + may_hold.join(QStringLiteral(", ")) + u'.' + MAY_HOLD_END;
        return lines.isEmpty() ? QString() : lines.join(u'\n');
    }
};

QString text_of(std::string_view view)
{
    return QString::fromUtf8(view.data(), static_cast<qsizetype>(view.size()));
}

WriteRefusals refusals_among(const std::vector<HeardRequest>& heard)
{
    WriteRefusals refusals;
    for (const HeardRequest& request : heard) {
        // The box also refuses a mode byte without a name, as it may hold from elsewhere.
        if (request.refused(protocol::CMD_SET_MODE)
            || (request.code == protocol::CMD_SET_MODE
                && request.first_payload_byte >= protocol::MODE_NAMES.size()))
            refusals.parts << QStringLiteral("MIDI Mode");
        else if (request.refused(protocol::CMD_SET_RAPID))
            refusals.parts << QStringLiteral("Rapid Mode");
        else if (request.refused(protocol::CMD_SET_DEBOUNCE))
            refusals.parts << QStringLiteral("Debounce");
        else if (request.refused(protocol::CMD_SET_COMMAND)
                 && request.first_payload_byte < protocol::BUTTON_NAMES.size())
            refusals.parts << text_of(protocol::BUTTON_NAMES.at(request.first_payload_byte));
    }
    return refusals;
}

// The parts of a write whose requests an Apply began, in the order sent: a request counts from
// its first byte on, whether or not it left.
QStringList parts_sent_in(std::span<const ExchangeTimer::Record> records)
{
    static constexpr std::uint8_t WRITE_CODES[] = {protocol::CMD_SET_MODE, protocol::CMD_SET_RAPID,
                                                   protocol::CMD_SET_DEBOUNCE,
                                                   protocol::CMD_SET_COMMAND};
    QStringList parts;
    for (const ExchangeTimer::Record& record : records)
        if (std::find(std::begin(WRITE_CODES), std::end(WRITE_CODES), record.code)
                != std::end(WRITE_CODES)
            && parts.size() < static_cast<qsizetype>(device::WRITE_PART_COUNT))
            parts << text_of(device::write_part_names().at(static_cast<std::size_t>(parts.size())));
    return parts;
}

protocol::BoxSettings stored_settings(const sim::Simulator& sim)
{
    const protocol::Bytes payload = sim.settings().full_config();
    return protocol::settings_from_full_config(protocol::FullConfig(payload));
}

// What the box holds after a completed Apply of `written` onto `before`: every field it
// refused stays as it was.
protocol::BoxSettings after_write(const protocol::BoxSettings& before,
                                  const protocol::BoxSettings& written,
                                  const WriteRefusals& refusals)
{
    protocol::BoxSettings after = written;
    if (refusals.parts.contains(QStringLiteral("MIDI Mode")))
        after.mode_code = before.mode_code;
    if (refusals.parts.contains(QStringLiteral("Rapid Mode")))
        after.rapid_mode = before.rapid_mode;
    if (refusals.parts.contains(QStringLiteral("Debounce"))) {
        after.press_debounce_ms = before.press_debounce_ms;
        after.scroll_debounce_ms = before.scroll_debounce_ms;
    }
    for (std::size_t index = 0; index < protocol::BUTTON_NAMES.size(); ++index)
        if (refusals.parts.contains(text_of(protocol::BUTTON_NAMES.at(index))))
            after.buttons.at(index) = before.buttons.at(index);
    return after;
}

// The fields of two settings that differ, by name.
std::string differing_fields(const protocol::BoxSettings& a, const protocol::BoxSettings& b)
{
    std::string fields;
    const auto add = [&](bool differs, std::string_view name) {
        if (differs)
            fields.append(fields.empty() ? "" : ", ").append(name);
    };
    add(a.mode_code != b.mode_code, "mode");
    add(a.rapid_mode != b.rapid_mode, "Rapid Mode");
    add(a.press_debounce_ms != b.press_debounce_ms || a.scroll_debounce_ms != b.scroll_debounce_ms,
        "debounce");
    for (std::size_t index = 0; index < protocol::BUTTON_NAMES.size(); ++index)
        add(a.buttons.at(index) != b.buttons.at(index), protocol::BUTTON_NAMES.at(index));
    return fields;
}

// The editor as lines, and the same lines for what the device stores: after a load that
// completed, the two must agree. A channel row keeps its MMC selection, so that is compared
// for MMC rows only.
QStringList editor_lines(const ui::TorvikWindow& window)
{
    QStringList lines{
        QStringLiteral("mode ") + window.current_mode_code(),
        QStringLiteral("rapid %1")
            .arg(window.findChild<QCheckBox*>(QStringLiteral("chk_rapid"))->isChecked()),
        QStringLiteral("press ")
            + window.findChild<QLineEdit*>(QStringLiteral("edit_press"))->text(),
        QStringLiteral("scroll ")
            + window.findChild<QLineEdit*>(QStringLiteral("edit_scroll"))->text()};
    for (const ui::CommandRow& row : window.command_rows()) {
        const bool mmc = row.type->currentText() == QLatin1String("MMC");
        lines << QStringLiteral("%1 %2 %3 %4 %5")
                     .arg(row.type->currentText())
                     .arg(row.chan->value())
                     .arg(row.v1->value())
                     .arg(row.v2->value())
                     .arg(mmc ? row.mmc->currentText() : QString());
    }
    return lines;
}

QStringList stored_lines(const sim::DeviceSettings& settings)
{
    const protocol::Bytes payload = settings.full_config();
    const protocol::FullConfig config(payload);
    QStringList lines{
        QStringLiteral("mode %1").arg(config.mode_code() <= 3 ? config.mode_code() : 0),
        QStringLiteral("rapid %1").arg(config.rapid_mode() != 0),
        QStringLiteral("press %1").arg(config.press_debounce()),
        QStringLiteral("scroll %1").arg(config.scroll_debounce())};
    for (int index = 0; index < protocol::BUTTON_COUNT; ++index) {
        const protocol::DecodedBlock decoded = protocol::decode_block(config.command_block(index));
        const auto text = [](std::string_view view) {
            return QString::fromUtf8(view.data(), static_cast<qsizetype>(view.size()));
        };
        lines << QStringLiteral("%1 %2 %3 %4 %5")
                     .arg(text(decoded.values.type))
                     .arg(decoded.values.channel)
                     .arg(std::min(decoded.values.v1, 127))
                     .arg(std::min(decoded.values.v2, 127))
                     .arg(decoded.kind == protocol::BlockKind::Mmc ? text(*decoded.mmc)
                                                                   : QString());
    }
    return lines;
}

// A reply still on its way this long before a workflow begins may be read by it.
constexpr auto STALE_REPLY_MARGIN = std::chrono::milliseconds(20);

class Campaign {
public:
    explicit Campaign(const CampaignSettings& settings)
        : settings_(settings), prng_(settings.seed),
          exchange_bound_s_(3 * std::chrono::duration<double>(device::READ_TIMEOUT).count()
                            + settings.scheduling_margin_s)
    {}

    CampaignResult run();

private:
    struct Pairing;
    enum class Phase { Normal, HangingUp, HungUp };
    // What a workflow met, and what the model of the window expects of it, for judging its
    // boxes.
    struct WorkflowRun {
        bool was_connected = false;
        bool hung_up_before = false;
        bool port_hidden = false;
        bool port_held = false;
        bool port_may_fail = false; // the line was down before or went down during it
        // A reply of an earlier workflow was still on its way when this one began: its first
        // exchange may read it as its own reply, so what the box answered does not tell
        // what the window heard.
        bool stale_reply_possible = false;
        QString lost_connection_text; // the port's text once the line is gone
        // Apply: the questions it must ask (the Companion one unknown when empty), what the
        // box refused, and the parts whose requests went out, in order.
        bool expect_not_read_question = false;
        std::optional<bool> expect_companion_question;
        WriteRefusals refusals;
        QStringList parts_sent;
        bool reset_refused = false; // the box answered RSP_ERROR to CMD_FACTORY_RESET
        // CMD_FACTORY_RESET was lost, or its reply may have come too late
        bool reset_unanswered = false;
        std::vector<ClassifiedBox> boxes;
    };
    struct Outcome {
        std::string name;
        bool connected = false;       // how the workflow leaves the window
        bool sent = false;            // Apply or Reset got past its questions
        bool write_completed = false; // Apply's writes all answered
        bool load_ran = false;        // a load ran, completed or not
        bool loaded = false;          // a load completed: the editor shows what the box stores
        bool clean = false;
    };

    void run_pairing();
    void run_workflow(Pairing& pairing, Workflow workflow, Phase phase);
    std::vector<ClassifiedBox> check_boxes(const Pairing& pairing, const std::string& where,
                                           const std::string& workflow_name,
                                           const AnswerByTitle& answerer, const WorkflowRun& run);
    static Outcome match_outcome(Workflow workflow, const WorkflowRun& run);
    Workflow choose_workflow(const Pairing& pairing);
    // What an edit changed, as bits: the mode, Rapid Mode, the debounce times, each row.
    static constexpr unsigned EDITED_MODE = 1;
    static constexpr unsigned EDITED_RAPID = 2;
    static constexpr unsigned EDITED_DEBOUNCE = 4;
    static constexpr unsigned EDITED_FIRST_ROW = 8; // one bit per row from here
    sim::DeviceSettings odd_settings();
    unsigned edit_editor(Pairing& pairing);
    static std::string unedited_fields_changed(const protocol::BoxSettings& to_write,
                                               const protocol::BoxSettings& read, unsigned edited);
    void check_window(Pairing& pairing, const std::string& where, bool expect_connected);
    void violation(const std::string& where, const std::string& what);
    void follow_late_replies(bool late_reply, bool failed);
    void end_late_reply_run();
    void count(const std::string& section, const std::string& key)
    {
        ++counts_[section + '\t' + key];
    }

    CampaignSettings settings_;
    Prng prng_;
    double exchange_bound_s_;
    std::shared_ptr<FaultTally> tally_ = std::make_shared<FaultTally>();
    std::map<std::string, std::uint64_t> counts_;
    std::vector<double> exchange_seconds_;
    std::vector<std::string> violations_;
    std::uint64_t exchanges_ = 0;
    std::uint64_t workflows_ = 0;
    std::uint64_t pairings_ = 0;
    // The run of failed workflows in a row since a late reply, while one is being counted.
    std::optional<std::uint64_t> late_reply_run_;
    std::uint64_t longest_late_reply_run_ = 0;
};

struct Campaign::Pairing {
    Pairing(std::uint64_t chaos_seed, const std::shared_ptr<FaultTally>& tally)
        : sim([&] {
              sim::Setup setup;
              setup.fault_hook = tallied_chaos(chaos_seed, tally);
              return setup;
          }()),
          window(std::make_unique<TimedFacility>(
              device::PortInfo{sim.slave_path(), "USBTORVIK2 (simulated)"}, control))
    {}

    template <typename Widget>
    Widget* find(const QString& name) const
    {
        return window.findChild<Widget*>(name);
    }
    QString banner() const { return find<QLabel>(QStringLiteral("status_lbl"))->text(); }

    std::shared_ptr<TimedFacility::Control> control = std::make_shared<TimedFacility::Control>();
    sim::Simulator sim;
    ui::TorvikWindow window;
    std::uint64_t index = 0;
    int workflow_index = 0;

    // The window as the campaign follows it from what each workflow showed.
    bool load_complete = true; // the last load completed (no load yet counts as complete)
    // The mode the window takes the connected box to hold, for the Companion question: what
    // its last complete load in this connection read or Apply set; empty while unknown.
    std::optional<std::uint8_t> previous_mode;
    // False once a stale reply may have shown the window another mode than the box held.
    bool previous_mode_followed = true;
    // What the last completed load read, and whether the editor changed since.
    std::optional<protocol::BoxSettings> loaded_settings;
    unsigned edited_since_load = 0; // EDITED_ bits
    // When the last reply that came after its exchange was over arrived.
    std::optional<ExchangeTimer::Clock::time_point> last_reply_after_exchange;
};

CampaignResult Campaign::run()
{
    while (exchanges_ < settings_.exchanges)
        run_pairing();

    CampaignResult result;
    result.exchange_seconds = std::move(exchange_seconds_);
    result.violations = std::move(violations_);
    result.exchanges = exchanges_;
    result.workflows = workflows_;
    result.pairings = pairings_;
    result.exchange_bound_s = exchange_bound_s_;
    result.longest_failed_run_after_late_reply = longest_late_reply_run_;
    result.counts = std::move(counts_);
    const std::lock_guard lock(tally_->mutex);
    for (const auto& [kind, value] : tally_->picked)
        result.counts[std::string("fault\t") + name_of(kind)] = value;
    result.requests_heard = tally_->heard;
    return result;
}

void Campaign::run_pairing()
{
    // A fresh fault pattern for every pairing: the hook's choice depends on the request's
    // sequence number, which starts again with each simulator.
    Pairing pairing(settings_.seed ^ (0x9E3779B97F4A7C15ULL * (pairings_ + 1)), tally_);
    pairing.index = pairings_++;
    if (prng_.chance(0.5))
        pairing.sim.set_settings(odd_settings());

    const int workflows =
        prng_.between(settings_.min_workflows_per_pairing, settings_.max_workflows_per_pairing);
    for (int i = 0; i < workflows && exchanges_ < settings_.exchanges; ++i)
        run_workflow(pairing, choose_workflow(pairing), Phase::Normal);

    // The hang-up comes while the window holds the port open: then the pseudo-terminal's name
    // stays ours and cannot be handed to another program's terminal meanwhile.
    for (int attempt = 0; attempt < 20 && !pairing.window.is_connected(); ++attempt)
        run_workflow(pairing, Workflow::Connect, Phase::Normal);
    // Failures around the hang-up are the hang-up's.
    end_late_reply_run();
    if (!pairing.window.is_connected()) {
        count("hang-up", "skipped: no connect in 20 attempts");
        return;
    }
    if (prng_.chance(0.5)) {
        count("hang-up", "between workflows (Simulator::hang_up)");
        pairing.sim.hang_up();
    } else {
        // Anywhere in an Apply's ten requests or a reset's: its first request, a write, the
        // reload, a restart poll.
        tally_->arm_hang_up(prng_.between(0, 9));
        for (int attempt = 0; attempt < 20 && !pairing.sim.hung_up(); ++attempt)
            run_workflow(pairing, prng_.chance(0.7) ? Workflow::Apply : Workflow::Reset,
                         Phase::HangingUp);
        tally_->arm_hang_up(-1);
        if (pairing.sim.hung_up()) {
            count("hang-up", "in place of an answer, during a workflow (HangUp fault)");
        } else {
            // The processor heard none of those requests: it was restarting after resets, or
            // the tool failed each workflow at once on stale bytes left in its input.
            count("hang-up",
                  "in place of an answer not reached in 20 workflows; Simulator::hang_up");
            pairing.sim.hang_up();
        }
    }
    // The next workflow that reaches the port shows that the line is lost and disconnects; a
    // window still connected after all that must disconnect silently.
    if (pairing.window.is_connected())
        run_workflow(pairing, prng_.chance(0.6) ? Workflow::Apply : Workflow::Reset, Phase::HungUp);
    if (pairing.window.is_connected())
        run_workflow(pairing, Workflow::Disconnect, Phase::HungUp);
}

Workflow Campaign::choose_workflow(const Pairing& pairing)
{
    if (!pairing.window.is_connected()) {
        const int roll = prng_.between(1, 100);
        return roll <= 94 ? Workflow::Connect : roll <= 97 ? Workflow::Apply : Workflow::Reset;
    }
    const int roll = prng_.between(1, 100);
    return roll <= 55 ? Workflow::Apply : roll <= 80 ? Workflow::Reset : Workflow::Disconnect;
}

// Settings the editor cannot show exactly, as a box may hold them: a mode byte without a
// name, a Rapid Mode byte other than 0 or 1, an MMC message to one device, a Note On without
// its note-off flag, no message, two messages in one, data bytes above 127.
sim::DeviceSettings Campaign::odd_settings()
{
    sim::DeviceSettings settings = sim::DeviceSettings::factory();
    settings.mode =
        static_cast<std::uint8_t>(prng_.chance(0.2) ? prng_.between(4, 255) : prng_.between(0, 3));
    settings.rapid =
        static_cast<std::uint8_t>(prng_.chance(0.2) ? prng_.between(2, 255) : prng_.between(0, 1));
    settings.press_debounce_ms = static_cast<std::uint16_t>(prng_.between(0, 65535));
    settings.scroll_debounce_ms = static_cast<std::uint16_t>(prng_.between(0, 65535));
    const auto byte = [&](int low, int high) {
        return static_cast<std::uint8_t>(prng_.between(low, high));
    };
    for (sim::StoredMessage& button : settings.buttons) {
        const std::uint8_t channel = byte(0, 15);
        switch (prng_.between(0, 5)) {
        case 0: // as the factory stored it
            break;
        case 1:
            button = sim::make_stored_message(
                protocol::FLAG_IS_SYSEX,
                std::vector<std::uint8_t>{0xF0, 0x7F, byte(0, 0x7E), 0x06, byte(1, 0x0B), 0xF7});
            break;
        case 2:
            button = sim::make_stored_message(
                0, std::vector<std::uint8_t>{static_cast<std::uint8_t>(0x90 | channel),
                                             byte(0, 127), byte(0, 127)});
            break;
        case 3:
            button = sim::make_stored_message(0, std::vector<std::uint8_t>{});
            break;
        case 4:
            button = sim::make_stored_message(
                0, std::vector<std::uint8_t>{
                       static_cast<std::uint8_t>(0xC0 | channel), byte(0, 127),
                       static_cast<std::uint8_t>(0xB0 | channel), byte(0, 127), byte(0, 127)});
            break;
        default:
            button = sim::make_stored_message(
                0, std::vector<std::uint8_t>{static_cast<std::uint8_t>(0xB0 | channel),
                                             byte(128, 255), byte(128, 255)});
            break;
        }
    }
    return settings;
}

// Changes the editor as a user would before Apply, each field now and then: mode (Companion
// now and then), Rapid Mode, both debounce times, and a row's type, channel, values and MMC
// command. Returns the fields changed.
unsigned Campaign::edit_editor(Pairing& pairing)
{
    unsigned edited = 0;
    if (prng_.chance(0.7)) {
        auto* mode = pairing.find<QComboBox>(QStringLiteral("mode_combo"));
        mode->setCurrentIndex(prng_.chance(0.15) ? 3 : prng_.between(0, 2));
        edited |= EDITED_MODE;
    }
    if (prng_.chance(0.7)) {
        pairing.find<QCheckBox>(QStringLiteral("chk_rapid"))->setChecked(prng_.chance(0.5));
        edited |= EDITED_RAPID;
    }
    if (prng_.chance(0.7)) {
        const auto debounce = [&] {
            return QString::number(prng_.chance(0.8) ? prng_.between(0, 500)
                                                     : prng_.between(0, 65535));
        };
        pairing.find<QLineEdit>(QStringLiteral("edit_press"))->setText(debounce());
        pairing.find<QLineEdit>(QStringLiteral("edit_scroll"))->setText(debounce());
        edited |= EDITED_DEBOUNCE;
    }
    unsigned row_bit = EDITED_FIRST_ROW;
    for (const ui::CommandRow& row : pairing.window.command_rows()) {
        if (prng_.chance(0.7)) {
            row.type->setCurrentIndex(prng_.between(0, row.type->count() - 1));
            row.chan->setValue(prng_.between(1, 16));
            row.v1->setValue(prng_.between(0, 127));
            row.v2->setValue(prng_.between(0, 127));
            row.mmc->setCurrentIndex(prng_.between(0, row.mmc->count() - 1));
            edited |= row_bit;
        }
        row_bit <<= 1;
    }
    return edited;
}

// The fields that were not edited and that Apply would not write back as they were read.
std::string Campaign::unedited_fields_changed(const protocol::BoxSettings& to_write,
                                              const protocol::BoxSettings& read, unsigned edited)
{
    protocol::BoxSettings unedited = to_write;
    if (edited & EDITED_MODE)
        unedited.mode_code = read.mode_code;
    if (edited & EDITED_RAPID)
        unedited.rapid_mode = read.rapid_mode;
    if (edited & EDITED_DEBOUNCE) {
        unedited.press_debounce_ms = read.press_debounce_ms;
        unedited.scroll_debounce_ms = read.scroll_debounce_ms;
    }
    for (std::size_t index = 0; index < unedited.buttons.size(); ++index)
        if (edited & (EDITED_FIRST_ROW << index))
            unedited.buttons.at(index) = read.buttons.at(index);
    return differing_fields(unedited, read);
}

void Campaign::run_workflow(Pairing& pairing, Workflow workflow, Phase phase)
{
    ++workflows_;
    std::string name = name_of(workflow);
    if (phase == Phase::HungUp)
        name += " after hang-up";
    std::ostringstream where_text;
    where_text << "seed " << settings_.seed << " pairing " << pairing.index << " workflow "
               << pairing.workflow_index++ << " (" << name << ")";
    const std::string where = where_text.str();

    WorkflowRun run;
    run.was_connected = pairing.window.is_connected();
    run.hung_up_before = pairing.sim.hung_up();
    run.lost_connection_text = lost_connection_text(pairing.sim.slave_path());
    std::unique_ptr<device::SerialPort> holder;
    if (workflow == Workflow::Connect && phase == Phase::Normal) {
        const int roll = prng_.between(1, 100);
        run.port_hidden = roll <= 2;
        if (roll > 2 && roll <= 4) {
            // Another program holds the port: a second open of it, as that program's.
            try {
                holder = device::SystemSerialFacility().open(
                    pairing.sim.slave_path(), device::BAUD_RATE, device::READ_TIMEOUT);
            } catch (const std::exception& error) {
                violation(where, std::string("could not hold the port: ") + error.what());
            }
        }
    }
    run.port_held = holder != nullptr;
    if (workflow == Workflow::Apply && phase == Phase::Normal && run.was_connected
        && prng_.chance(0.9))
        pairing.edited_since_load |= edit_editor(pairing);

    // What Apply is about to write, and what the box holds before.
    const protocol::BoxSettings stored_before = stored_settings(pairing.sim);
    std::optional<protocol::BoxSettings> to_write;
    if (workflow == Workflow::Apply && run.was_connected) {
        to_write = pairing.window.settings_to_write();
        run.expect_not_read_question = !pairing.load_complete;
        if (to_write && pairing.previous_mode_followed)
            run.expect_companion_question =
                to_write->mode_code == protocol::COMPANION_MODE_CODE
                && pairing.previous_mode != protocol::COMPANION_MODE_CODE;
        // After a load that completed, what nobody edited goes back as the box stored it,
        // byte for byte.
        if (to_write && pairing.load_complete && pairing.loaded_settings) {
            const std::string changed = unedited_fields_changed(*to_write, *pairing.loaded_settings,
                                                                pairing.edited_since_load);
            if (!changed.empty())
                violation(where,
                          "Apply would not write back as read what nobody edited: " + changed);
        }
    }

    // A user who mostly goes ahead. Around a hang-up always ahead and never off the port, so
    // that the port's failure shows.
    const bool go_ahead_always = phase != Phase::Normal;
    AnswerByTitle answerer([&](const QString& title) {
        if (title == QLatin1String("Disconnect to use TORVIK 2?"))
            return !go_ahead_always && prng_.chance(0.15);
        if (go_ahead_always)
            return true;
        if (title == QLatin1String("Settings Not Read"))
            return prng_.chance(0.85);
        return prng_.chance(title == QLatin1String("Factory Reset") ? 0.9 : 0.8);
    });
    // Behind each box: the banner, and how often input was discarded so far.
    answerer.snapshot_with([&] {
        return QStringList{pairing.banner(), QString::number(pairing.control->timer.discards())};
    });

    pairing.control->port_listed = !run.port_hidden;
    tally_->take_heard();
    run.stale_reply_possible =
        pairing.last_reply_after_exchange
        && *pairing.last_reply_after_exchange + STALE_REPLY_MARGIN > ExchangeTimer::Clock::now();
    const std::uint64_t discards_before = pairing.control->timer.discards();
    const std::size_t records_before = pairing.control->timer.records().size();
    const std::uint64_t exchanges_before = pairing.control->timer.started();
    const std::size_t durations_before = pairing.control->timer.seconds().size();
    const char* const buttons[] = {"btn_connect", "btn_apply", "btn_reset", "btn_disconnect"};
    pairing.find<QPushButton>(QLatin1String(buttons[static_cast<int>(workflow)]))->click();
    pairing.control->timer.finish();
    pairing.control->port_listed = true;
    holder.reset();

    exchanges_ += pairing.control->timer.started() - exchanges_before;
    const std::vector<HeardRequest> heard = tally_->take_heard();
    const auto records = std::span(pairing.control->timer.records()).subspan(records_before);
    const RepliesAfterTheirExchange after_exchange = replies_after_their_exchange(heard, records);
    if (after_exchange.last_arrival)
        pairing.last_reply_after_exchange =
            std::max(pairing.last_reply_after_exchange.value_or(*after_exchange.last_arrival),
                     *after_exchange.last_arrival);
    if (phase == Phase::Normal) {
        const bool failed =
            std::any_of(answerer.shown().begin(), answerer.shown().end(),
                        [](const ShownDialog& box) { return box.icon == QMessageBox::Critical; });
        follow_late_replies(after_exchange.late_reply, failed);
    }
    const std::vector<double>& all_seconds = pairing.control->timer.seconds();
    for (std::size_t i = durations_before; i < all_seconds.size(); ++i) {
        exchange_seconds_.push_back(all_seconds[i]);
        if (all_seconds[i] > exchange_bound_s_)
            violation(where, "exchange took " + std::to_string(all_seconds[i]) + " s");
    }

    run.port_may_fail = run.hung_up_before || pairing.sim.hung_up();
    run.refusals = refusals_among(heard);
    if (workflow == Workflow::Apply)
        run.parts_sent = parts_sent_in(records);
    run.reset_refused = std::any_of(heard.begin(), heard.end(), [](const HeardRequest& request) {
        return request.refused(protocol::CMD_FACTORY_RESET);
    });
    run.reset_unanswered = std::any_of(heard.begin(), heard.end(), [](const HeardRequest& request) {
        const FaultKind kind = request.fault.kind;
        return request.code == protocol::CMD_FACTORY_RESET
               && (kind == FaultKind::Silence || kind == FaultKind::Delay
                   || kind == FaultKind::LateLastHeaderByte);
    });
    run.boxes = check_boxes(pairing, where, name, answerer, run);
    const Outcome outcome = match_outcome(workflow, run);
    if (outcome.name.empty()) {
        std::string sequence;
        for (const ShownDialog& box : answerer.shown())
            sequence +=
                " [" + box.title.toStdString() + ": " + box.text.left(60).toStdString() + "]";
        violation(where, "dialogs not those of the workflow:" + sequence);
        for (const ClassifiedBox& box : run.boxes)
            if (box.kind == Box::AppliedWithWarning && run.refusals.any()
                && box.warning != run.refusals.warning())
                violation(where, "Warning \"" + box.warning.toStdString()
                                     + "\" where the box refused: \""
                                     + run.refusals.warning().toStdString() + "\"");
            else if (box.kind == Box::ApplyFailed
                     && box.warning != run.refusals.failed_account(run.parts_sent))
                violation(where, "failed Apply said \"" + box.warning.toStdString()
                                     + "\" of how far it got, not \""
                                     + run.refusals.failed_account(run.parts_sent).toStdString()
                                     + "\"");
    }
    if (phase == Phase::HungUp && workflow != Workflow::Disconnect
        && (run.boxes.empty() || run.boxes.back().description != run.lost_connection_text))
        violation(where, "the workflow after the hang-up did not show that the line was lost");
    if (run.stale_reply_possible)
        count("observation", name + ": began while a reply of an earlier exchange was on its way");
    // A failure of a workflow during which the line went down, that does not say so, keeps the
    // window connected to a port that is gone until the next workflow; worth knowing how often.
    if (!run.hung_up_before && pairing.sim.hung_up() && !run.boxes.empty()
        && !run.boxes.back().description.isNull()
        && run.boxes.back().description != run.lost_connection_text)
        count("observation", name + ": the line went down during it, the failure shown was \""
                                 + generic_description(run.boxes.back().description) + "\"");
    count("outcome", name + "\t" + (outcome.name.empty() ? "unexpected dialogs" : outcome.name));
    if (settings_.trace) {
        *settings_.trace << where << ": " << outcome.name
                         << (after_exchange.late_reply ? " (late reply)" : "")
                         << (run.stale_reply_possible ? " (stale reply possible)" : "");
        for (const ShownDialog& box : answerer.shown())
            *settings_.trace << " [" << box.title.toStdString() << ": "
                             << generic_description(box.text.left(60)) << "]";
        *settings_.trace << std::endl;
    }

    // Apply and Reset discard pending input once, after their questions and before their
    // first request.
    if (outcome.sent) {
        const std::uint64_t discards_at_first_request =
            records.empty() ? pairing.control->timer.discards() : records.front().discards_before;
        if (discards_at_first_request != discards_before + 1)
            violation(where, "input discarded "
                                 + std::to_string(discards_at_first_request - discards_before)
                                 + " times before the first request, not once");
        for (const ShownDialog& box : answerer.shown())
            if (box.icon == QMessageBox::Question
                && box.title != QLatin1String("Disconnect to use TORVIK 2?")
                && box.snapshot.value(1).toULongLong() != discards_before)
                violation(where, "input discarded before the question \"" + box.title.toStdString()
                                     + "\" was answered");
    }
    if (workflow == Workflow::Reset && outcome.name == "refused" && records.size() != 1)
        violation(where, "after the refused factory reset " + std::to_string(records.size() - 1)
                             + " more requests went out");

    // What the box holds after a completed Apply: what was to be written, where it did not
    // refuse; Yes to the Companion question turns Rapid Mode on first.
    const bool companion_yes =
        std::any_of(run.boxes.begin(), run.boxes.end(), [](const ClassifiedBox& box) {
            return box.kind == Box::CompanionQuestion && box.answered_yes;
        });
    if (companion_yes)
        pairing.edited_since_load |= EDITED_RAPID;
    if (outcome.write_completed && to_write && !run.stale_reply_possible) {
        protocol::BoxSettings written = *to_write;
        written.rapid_mode = written.rapid_mode || companion_yes;
        const protocol::BoxSettings expected = after_write(stored_before, written, run.refusals);
        const protocol::BoxSettings stored = stored_settings(pairing.sim);
        if (stored != expected)
            violation(where, "after Apply the box stores other settings than were written: "
                                 + differing_fields(stored, expected));
    }

    // The mode the window takes the box to hold: unknown from every Connect on, the one
    // sent once the box took it, the one a complete load read; unknown again from the start
    // of every load and once disconnected.
    if (workflow == Workflow::Connect) {
        pairing.previous_mode.reset();
        pairing.previous_mode_followed = true;
    }
    if (workflow == Workflow::Apply && outcome.sent && to_write) {
        const bool mode_answered =
            std::any_of(records.begin(), records.end(), [](const ExchangeTimer::Record& record) {
                return record.code == protocol::CMD_SET_RAPID;
            });
        const bool mode_sent =
            std::any_of(records.begin(), records.end(), [](const ExchangeTimer::Record& record) {
                return record.code == protocol::CMD_SET_MODE;
            });
        if (mode_answered && !run.refusals.parts.contains(QStringLiteral("MIDI Mode")))
            pairing.previous_mode = to_write->mode_code;
        else if (mode_sent && !mode_answered && pairing.previous_mode != to_write->mode_code)
            pairing.previous_mode.reset(); // stored or not: unknown
    }
    // A reset the box did not refuse may have taken it to its factory mode.
    if (workflow == Workflow::Reset && outcome.name != "refused"
        && std::any_of(records.begin(), records.end(), [](const ExchangeTimer::Record& record) {
               return record.code == protocol::CMD_FACTORY_RESET;
           }))
        pairing.previous_mode.reset();
    if (outcome.load_ran) {
        pairing.load_complete = outcome.loaded;
        pairing.previous_mode.reset();
        if (outcome.loaded) {
            pairing.loaded_settings = stored_settings(pairing.sim);
            pairing.previous_mode = pairing.loaded_settings->mode_code;
            pairing.previous_mode_followed = true;
            pairing.edited_since_load = 0;
        }
    }
    if (!outcome.connected) {
        pairing.previous_mode.reset();
        pairing.previous_mode_followed = true;
    } else if (run.stale_reply_possible) {
        pairing.previous_mode_followed = false;
    }
    const QString previous_mode_followed =
        pairing.previous_mode ? QString::number(*pairing.previous_mode) : QString();
    if (pairing.previous_mode_followed
        && pairing.window.previous_mode_code() != previous_mode_followed)
        violation(where, "the window takes the box's mode to be \""
                             + pairing.window.previous_mode_code().toStdString() + "\", not \""
                             + previous_mode_followed.toStdString() + "\"");

    check_window(pairing, where, outcome.connected);
    if (outcome.clean && pairing.window.is_dirty())
        violation(where, "dirty after a completed load");
    if (outcome.loaded) {
        const QStringList editor = editor_lines(pairing.window);
        const QStringList stored = stored_lines(pairing.sim.settings());
        if (editor != stored)
            violation(where, "editor after the load differs from the stored settings:\n  editor "
                                 + editor.join(QStringLiteral(" | ")).toStdString() + "\n  stored "
                                 + stored.join(QStringLiteral(" | ")).toStdString());
    }
}

// Classifies and counts every box, and checks what holds for each box on its own.
std::vector<ClassifiedBox> Campaign::check_boxes(const Pairing& pairing, const std::string& where,
                                                 const std::string& workflow_name,
                                                 const AnswerByTitle& answerer,
                                                 const WorkflowRun& run)
{
    std::vector<ClassifiedBox> boxes;
    const QList<ShownDialog>& shown = answerer.shown();
    if (shown.isEmpty())
        count("dialog", workflow_name + "\tno dialog");
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const ShownDialog& dialog = shown[i];
        ClassifiedBox box = classify(dialog);
        box.answered_yes = answerer.yes_answers().at(static_cast<std::size_t>(i));
        const std::string label = label_of(box.kind, box.answered_yes);
        std::string key = workflow_name;
        key.append("\t").append(label);
        count("dialog", key);
        if (box.kind == Box::Unknown)
            violation(where, QStringLiteral("unknown box \"%1\": \"%2\"")
                                 .arg(dialog.title, dialog.text)
                                 .toStdString());
        if (!dialog.answered_as_scripted)
            violation(where, "box not answered as scripted: " + dialog.title.toStdString());
        if (box.kind == Box::PortBusy && !run.port_held)
            violation(where, "port busy, but nobody held it: " + pairing.control->last_open_error);
        if (!box.description.isNull()) {
            count("description", label + "\t" + generic_description(box.description));
            // The port's own failures are expected once the line is down, and only then.
            if (!is_protocol_text(box.description) && !run.port_may_fail)
                violation(where,
                          "a port failure before any hang-up: " + box.description.toStdString());
        }
        const QString banner_while_open = dialog.snapshot.value(0);
        if ((box.kind == Box::WrongPortSilent || box.kind == Box::WrongPortReply)
            && banner_while_open != WRONG_PORT_BANNER)
            violation(where,
                      "banner behind the Wrong USB Port box: " + banner_while_open.toStdString());
        if ((box.kind == Box::ConnectError || box.kind == Box::PortBusy)
            && banner_while_open != DISCONNECTED)
            violation(where,
                      "banner behind the connect failure: " + banner_while_open.toStdString());
        boxes.push_back(box);
    }
    return boxes;
}

// Matches the boxes, in order, against the sequences the workflow may show; an empty name
// when they match none.
Campaign::Outcome Campaign::match_outcome(Workflow workflow, const WorkflowRun& run)
{
    std::size_t next = 0;
    const auto take = [&](Box kind) {
        if (next < run.boxes.size() && run.boxes[next].kind == kind) {
            ++next;
            return true;
        }
        return false;
    };
    const auto last = [&]() -> const ClassifiedBox& { return run.boxes.at(next - 1); };
    const auto answered_yes = [&] { return last().answered_yes; };
    // A failure that the lost line caused disconnects the window; any other keeps it.
    const auto line_lost = [&] { return last().description == run.lost_connection_text; };

    Outcome outcome;
    outcome.connected = run.was_connected;
    switch (workflow) {
    case Workflow::Connect:
        outcome.connected = false;
        if (run.port_hidden) {
            outcome.name = take(Box::NotFound) ? "TORVIK 2 not found." : "";
        } else if (run.port_held) {
            outcome.name = take(Box::PortBusy) ? "port busy" : "";
        } else if (take(Box::WrongPortSilent) || take(Box::WrongPortReply)) {
            outcome.name = "wrong USB port";
        } else if (take(Box::ConnectError)) {
            outcome.name = "error";
        } else {
            outcome.load_ran = true;
            outcome.clean = outcome.loaded = !take(Box::ReadFailed);
            outcome.connected = outcome.loaded || !line_lost();
            outcome.name = outcome.loaded      ? "connected"
                           : outcome.connected ? "connected, load failed"
                                               : "load failed, line lost";
        }
        break;
    case Workflow::Apply: {
        if (!run.was_connected) {
            outcome.name = take(Box::NotConnected) ? "not connected" : "";
            break;
        }
        if (run.expect_not_read_question) {
            if (!take(Box::NotReadQuestion))
                break;
            if (!answered_yes()) {
                outcome.name = "declined at the Settings Not Read question";
                break;
            }
        }
        const bool companion_asked = take(Box::CompanionQuestion);
        if (run.expect_companion_question.value_or(companion_asked) != companion_asked)
            break;
        if (companion_asked && !answered_yes()) {
            outcome.name = "declined at the Companion question";
            break;
        }
        outcome.sent = true;
        const std::string not_read =
            run.expect_not_read_question ? " (after Settings Not Read)" : "";
        if (take(Box::ApplyFailed)) {
            if (!run.stale_reply_possible
                && last().warning != run.refusals.failed_account(run.parts_sent))
                break;
            outcome.connected = !line_lost();
            outcome.name =
                std::string(outcome.connected ? "failed" : "failed, line lost") + not_read;
            break;
        }
        outcome.write_completed = outcome.load_ran = true;
        const bool reload_failed = take(Box::ReadFailed);
        const bool lost_in_reload = reload_failed && line_lost();
        // What the box refused decides the closing box, unless a stale
        // reply may have stood in for one of the box's answers.
        bool confirmed = false;
        if (run.stale_reply_possible || !run.refusals.any())
            confirmed = take(Box::Applied);
        if (!confirmed) {
            if (!take(Box::AppliedWithWarning))
                break;
            if (!run.stale_reply_possible && last().warning != run.refusals.warning())
                break;
        }
        outcome.loaded = !reload_failed;
        outcome.clean = true;
        if (lost_in_reload) {
            outcome.connected = false;
        } else {
            if (!take(Box::DisconnectOffer))
                break;
            outcome.connected = !answered_yes();
        }
        const std::string closing = confirmed ? "applied" : "applied, a setting refused";
        outcome.name = closing + (reload_failed ? ", reload failed" : "")
                       + (lost_in_reload      ? ", line lost"
                          : outcome.connected ? ", stayed connected"
                                              : ", disconnected")
                       + not_read;
        break;
    }
    case Workflow::Reset: {
        if (!run.was_connected) {
            outcome.name = take(Box::NotConnected) ? "not connected" : "";
            break;
        }
        if (!take(Box::ResetQuestion))
            break;
        if (!answered_yes()) {
            outcome.name = "declined";
            break;
        }
        outcome.sent = true;
        if (take(Box::ResetFailed)) {
            const bool refused = last().description == RESET_REFUSED_TEXT;
            if (refused != run.reset_refused && !run.stale_reply_possible)
                break;
            outcome.connected = !line_lost();
            outcome.name = refused ? "refused" : outcome.connected ? "failed" : "failed, line lost";
            break;
        }
        if (run.reset_refused && !run.stale_reply_possible)
            break;
        // Not confirmed only where the reset got no reply in time (unless a stale reply may
        // have stood in for one of the box's answers).
        const bool restored = take(Box::Restored);
        if (restored
            || (take(Box::ResetNotConfirmed)
                && (run.reset_unanswered || run.stale_reply_possible))) {
            outcome.load_ran = true;
            outcome.loaded = !take(Box::ReadFailed);
            outcome.connected = outcome.loaded || !line_lost();
            outcome.clean = true;
            const std::string verdict = restored ? "restored" : "not confirmed";
            outcome.name = outcome.loaded      ? verdict
                           : outcome.connected ? verdict + ", reload failed"
                                               : verdict + ", reload failed, line lost";
        }
        break;
    }
    case Workflow::Disconnect:
        outcome.connected = false;
        outcome.name = "disconnected";
        break;
    }
    if (next != run.boxes.size())
        outcome.name.clear();
    return outcome;
}

// Connected exactly when a port is open, and everything the user sees agrees.
void Campaign::check_window(Pairing& pairing, const std::string& where, bool expect_connected)
{
    const bool connected = pairing.window.is_connected();
    const QString banner = pairing.banner();
    const bool connect_enabled =
        pairing.find<QPushButton>(QStringLiteral("btn_connect"))->isEnabled();
    const bool disconnect_enabled =
        pairing.find<QPushButton>(QStringLiteral("btn_disconnect"))->isEnabled();
    std::string problems;
    if (connected != expect_connected)
        problems += expect_connected ? " not connected;" : " still connected;";
    if (connected) {
        if (banner != CONNECTED && banner != CONNECTED_COMPANION)
            problems += " banner \"" + banner.toStdString() + "\" while connected;";
        // The banner agrees with the mode box, also after a load that failed.
        const bool companion_shown = pairing.window.current_mode_code() == QLatin1String("3");
        if (banner == CONNECTED && companion_shown)
            problems += " green banner beside Companion (Serial);";
        if (banner == CONNECTED_COMPANION && !companion_shown)
            problems += " Companion banner beside another mode;";
    } else if (banner != DISCONNECTED) {
        problems += " banner \"" + banner.toStdString() + "\" while disconnected;";
    }
    if (connect_enabled == connected || disconnect_enabled != connected)
        problems += " Connect/Disconnect buttons disagree with the connection;";
    if (pairing.window.is_loading())
        problems += " loading still set;";
    if (!problems.empty())
        violation(where, "window inconsistent:" + problems);
}

// A workflow that shows an error box continues the run of failures after a late reply; any
// other workflow ends it. A late reply starts a run unless one is being counted.
void Campaign::follow_late_replies(bool late_reply, bool failed)
{
    if (late_reply_run_) {
        if (failed)
            ++*late_reply_run_;
        else
            end_late_reply_run();
    }
    if (late_reply) {
        count("late reply", "late replies");
        if (!late_reply_run_)
            late_reply_run_ = 0;
    }
}

void Campaign::end_late_reply_run()
{
    if (!late_reply_run_)
        return;
    char length[16];
    std::snprintf(length, sizeof length, "%03llu",
                  static_cast<unsigned long long>(*late_reply_run_));
    count("late-reply run", length);
    longest_late_reply_run_ = std::max(longest_late_reply_run_, *late_reply_run_);
    late_reply_run_.reset();
}

void Campaign::violation(const std::string& where, const std::string& what)
{
    violations_.push_back(where + ": " + what);
    if (settings_.log)
        *settings_.log << "VIOLATION " << violations_.back() << std::endl;
}

} // namespace

CampaignResult run_campaign(const CampaignSettings& settings)
{
    return Campaign(settings).run();
}

void write_counts(std::ostream& out, const CampaignResult& result)
{
    for (const auto& [key, value] : result.counts)
        out << key << '\t' << value << '\n';
    out << "total\texchanges\t" << result.exchanges << '\n'
        << "total\trequests heard by the simulated processor\t" << result.requests_heard << '\n'
        << "total\tworkflows\t" << result.workflows << '\n'
        << "total\tpairings (each ends with a hang-up)\t" << result.pairings << '\n'
        << "total\tviolations\t" << result.violations.size() << '\n';
    for (const double seconds : result.exchange_seconds)
        out << "exchange_s\t" << seconds << '\n';
}

} // namespace torvik::campaign
