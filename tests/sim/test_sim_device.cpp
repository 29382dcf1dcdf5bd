// The simulated configuration processor over a real pseudo-terminal, driven as the tool
// drives the device: the tool's serial facility and send_packet.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

#include "protocol/commands.h"
#include "protocol/midi_messages.h"
#include "sim_test_support.h"
#include "torvik-sim/command_line.h"
#include "torvik-sim/config_processor.h"

using namespace torvik::protocol;
using namespace torvik::sim;
using namespace sim_test;

namespace {

// These expected bytes come from the simulator's own encoder. Comparing against them shows which
// bytes a request changed, but not that the layout itself is right; the first test checks that
// through the tool's decoder.
Bytes factory_config()
{
    return DeviceSettings::factory().full_config();
}

// An error reply carries its reason as a payload of exactly one byte, so the tables can compare
// the whole payload as text.
QByteArray reason(ErrorReason why)
{
    return QByteArray(1, static_cast<char>(why));
}

// A string_view need not end in a null byte, so the size is passed explicitly. An empty view gives
// a QString that compares equal to any other empty one, which the rows without an MMC name rely
// on.
QString text(std::string_view view)
{
    return QString::fromUtf8(view.data(), qsizetype(view.size()));
}

} // namespace

// QtTest runs each private slot as a test and feeds a slot X from the table that X_data builds.
// The column names and types in X_data must match the QFETCH lines in X, or the test aborts at run
// time. There is no init, cleanup or member data, so no simulator state passes from one test to
// the next.
class SimulatedDeviceTest : public QObject {
    Q_OBJECT

private slots:
    void fullConfig_showsTheFactorySettingsInTheLayoutTheToolReads();
    void settingCommand_isAcknowledgedAndShownByTheNextFullConfig_data();
    void settingCommand_isAcknowledgedAndShownByTheNextFullConfig();
    void invalidRequest_isAnsweredWithErrorAndStoresNothing_data();
    void invalidRequest_isAnsweredWithErrorAndStoresNothing();
    void rawRequestBytes_areFramedAndResynchronised_data();
    void rawRequestBytes_areFramedAndResynchronised();
    void factoryReset_restoresFactorySettingsAndIsDeafWhileRestarting_data();
    void factoryReset_restoresFactorySettingsAndIsDeafWhileRestarting();
    void faultOption_shapesTheAnswerAndWhatIsStored_data();
    void faultOption_shapesTheAnswerAndWhatIsStored();
    void fullConfigLengthOption_cutsOrPadsThePayload_data();
    void fullConfigLengthOption_cutsOrPadsThePayload();
    void stateFile_keepsStoredSettingsAcrossSimulatorRestarts();
    void stateFile_malformed_refusesToStartNamingTheLine();
    void requestLog_holdsTheExactRequestBytesInMemoryAndInTheLogFile();
    void pacedLine_takesTheWireTimeOfEveryByteBothWays();
    void program_printsItsTerminalAndAnswersUntilTerminated();
};

void SimulatedDeviceTest::fullConfig_showsTheFactorySettingsInTheLayoutTheToolReads()
{
    Simulator sim;
    const auto port = open_port(sim);
    const Reply reply = send_packet(*port, CMD_GET_FULL_CONFIG);

    QCOMPARE(reply.code, RSP_FULL_CONFIG);
    QCOMPARE(reply.payload.size(), FullConfig::SIZE);
    // QCOMPARE needs both sides to have the same type, so byte values are widened to int. The
    // braces would reject a narrowing conversion.
    QCOMPARE(int{reply.payload[0]}, int{FIRMWARE_REVISION});
    QCOMPARE(int{reply.payload[3]}, 0);
    // Read back through the tool's own view and decoder.
    const FullConfig config(reply.payload);
    QCOMPARE(int{config.mode_code()}, 1);
    QCOMPARE(int{config.rapid_mode()}, 0);
    QCOMPARE(int{config.press_debounce()}, 30);
    QCOMPARE(int{config.scroll_debounce()}, 10);
    const struct {
        std::string_view type;
        int v1, v2;
        std::string_view mmc;
    } expected[BUTTON_COUNT] = {{"MMC", 0, 0, "Play"},        {"MMC", 0, 0, "Stop"},
                                {"Note On", 62, 100, {}},     {"Note On", 58, 100, {}},
                                {"Program Change", 1, 0, {}}, {"MMC", 0, 0, "Pause"}};
    // For buttons that are not MMC, decoded.mmc may hold nothing. value_or turns that into an
    // empty text, which matches the {} in the table, so an unexpected MMC name on a note button
    // also fails here.
    for (int button = 0; button < BUTTON_COUNT; ++button) {
        const DecodedBlock decoded = decode_block(config.command_block(button));
        QCOMPARE(text(decoded.values.type), text(expected[button].type));
        QCOMPARE(decoded.values.channel, 1);
        QCOMPARE(decoded.values.v1, expected[button].v1);
        QCOMPARE(decoded.values.v2, expected[button].v2);
        QCOMPARE(text(decoded.mmc.value_or("")), text(expected[button].mmc));
    }
}

// "offset" and "shown" say which bytes of the 212-byte payload must change. Mode is at 1, Rapid
// Mode at 2, debounce at 4, and the button blocks start at 8 with 34 bytes each: length, 32
// message bytes, flags. LOAD is button 4, so its block starts at 8 + 4 * 34 = 144.
void SimulatedDeviceTest::settingCommand_isAcknowledgedAndShownByTheNextFullConfig_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("replyCode");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QByteArray>("shown");

    const QByteArray zeros(32, '\0');
    QTest::newRow("mode Companion") << int{CMD_SET_MODE} << QByteArray::fromHex("03")
                                    << int{RSP_SET_MODE} << 1 << QByteArray::fromHex("03");
    QTest::newRow("Rapid Mode on") << int{CMD_SET_RAPID} << QByteArray::fromHex("01")
                                   << int{RSP_SET_RAPID} << 2 << QByteArray::fromHex("01");
    // Both times are 16-bit with the low byte first: 300 is 0x012C, sent as 2C 01, and 500 is
    // 0x01F4, sent as F4 01.
    QTest::newRow("debounce 300 and 500")
        << int{CMD_SET_DEBOUNCE} << QByteArray::fromHex("2C01F401") << int{RSP_SET_DEBOUNCE} << 4
        << QByteArray::fromHex("2C01F401");
    // The request orders its bytes as button, flags, message, while the stored block is length,
    // message, flags. The 3-byte message replaces a longer one, so the 29 zeros check that no tail
    // of the old message is left behind.
    QTest::newRow("GO Note On over a longer MMC message")
        << int{CMD_SET_COMMAND} << QByteArray::fromHex("0002903C7F") << int{RSP_SET_COMMAND} << 8
        << QByteArray::fromHex("03903C7F") + zeros.left(29) + QByteArray::fromHex("02");
    QTest::newRow("PAUSE MMC Record Pause")
        << int{CMD_SET_COMMAND} << QByteArray::fromHex("0501F07F7F0608F7") << int{RSP_SET_COMMAND}
        << 178
        << QByteArray::fromHex("06F07F7F0608F7") + zeros.left(26) + QByteArray::fromHex("01");
    // With only button and flags in the payload the message is empty. That is a valid way to clear
    // a button, and the whole 34-byte block becomes zero.
    QTest::newRow("LOAD emptied") << int{CMD_SET_COMMAND} << QByteArray::fromHex("0400")
                                  << int{RSP_SET_COMMAND} << 144
                                  << QByteArray(1, '\0') + zeros + QByteArray(1, '\0');
    QByteArray longest;
    for (char byte = 0; byte < 32; ++byte)
        longest += static_cast<char>(0x40 + byte);
    // This is the upper limit: 32 bytes (length 0x20) fill the message area with no padding. Flags
    // 0xFC must come back unchanged, so the simulator may not mask off the bits above the lowest
    // two.
    QTest::newRow("NEXT 32-byte message with flag bits 2 to 7")
        << int{CMD_SET_COMMAND} << QByteArray::fromHex("02FC") + longest << int{RSP_SET_COMMAND}
        << 76 << QByteArray::fromHex("20") + longest + QByteArray::fromHex("FC");
}

void SimulatedDeviceTest::settingCommand_isAcknowledgedAndShownByTheNextFullConfig()
{
    QFETCH(int, command);
    QFETCH(QByteArray, payload);
    QFETCH(int, replyCode);
    QFETCH(int, offset);
    QFETCH(QByteArray, shown);

    Simulator sim;
    const auto port = open_port(sim);
    const Reply ack = send_packet(*port, command, to_bytes(payload));
    QCOMPARE(int{ack.code}, replyCode);
    QVERIFY(ack.payload.empty());

    // Exactly the stored field changed; every other byte is still the factory one.
    Bytes expected = factory_config();
    // The copy does not grow the vector, so offset plus the size of "shown" must stay within the
    // payload. The PAUSE row reaches the end exactly: 178 + 34 = 212.
    std::copy(shown.begin(), shown.end(), expected.begin() + offset);
    const Reply config = send_packet(*port, CMD_GET_FULL_CONFIG);
    QCOMPARE(config.code, RSP_FULL_CONFIG);
    QCOMPARE(hex_text(config.payload), hex_text(expected));
    // The stored settings are checked as well as the reply, so a reply that is right while the
    // state behind it is wrong still fails.
    QCOMPARE(hex_text(sim.settings().full_config()), hex_text(expected));
}

// The rows sit just outside the accepted limits: button 6 where indices run 0 to 5, 33 message
// bytes where 32 fit, mode 4 where 3 is accepted, 3 debounce bytes where 4 are needed. Unknown
// command codes get a different reason from bad payloads.
void SimulatedDeviceTest::invalidRequest_isAnsweredWithErrorAndStoresNothing_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("errorPayload");

    const QByteArray bad = reason(ErrorReason::BadPayload);
    QTest::newRow("button index 6")
        << int{CMD_SET_COMMAND} << QByteArray::fromHex("0602903C7F") << bad;
    QTest::newRow("message of 33 bytes")
        << int{CMD_SET_COMMAND} << QByteArray::fromHex("0000") + QByteArray(33, '\x11') << bad;
    QTest::newRow("command without flags byte")
        << int{CMD_SET_COMMAND} << QByteArray::fromHex("00") << bad;
    QTest::newRow("mode 4") << int{CMD_SET_MODE} << QByteArray::fromHex("04") << bad;
    QTest::newRow("mode without payload") << int{CMD_SET_MODE} << QByteArray() << bad;
    QTest::newRow("debounce of 3 bytes")
        << int{CMD_SET_DEBOUNCE} << QByteArray::fromHex("FA007D") << bad;
    QTest::newRow("factory reset with payload")
        << int{CMD_FACTORY_RESET} << QByteArray::fromHex("00") << bad;
    QTest::newRow("unknown command 0x30")
        << 0x30 << QByteArray() << reason(ErrorReason::UnknownCommand);
    QTest::newRow("reply code as command")
        << int{RSP_FULL_CONFIG} << QByteArray() << reason(ErrorReason::UnknownCommand);
}

void SimulatedDeviceTest::invalidRequest_isAnsweredWithErrorAndStoresNothing()
{
    QFETCH(int, command);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, errorPayload);

    Simulator sim;
    const auto port = open_port(sim);
    const Reply reply = send_packet(*port, command, to_bytes(payload));
    QCOMPARE(reply.code, RSP_ERROR);
    QCOMPARE(hex_text(reply.payload), hex_text(to_bytes(errorPayload)));
    // A simulator built without options starts from the factory settings, so equality here means
    // that the refused request changed nothing.
    QVERIFY(sim.settings() == DeviceSettings::factory());
}

void SimulatedDeviceTest::rawRequestBytes_areFramedAndResynchronised_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<int>("pauseMs");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<int>("replyCode");
    QTest::addColumn<QByteArray>("replyPayload");
    QTest::addColumn<int>("storedMode");

    // QByteArray copies the bytes. That matters because the vector returned by factory_config() is
    // gone once this statement ends.
    const QByteArray config(reinterpret_cast<const char*>(factory_config().data()),
                            FullConfig::SIZE);
    // The noise ends in AA, so the simulator sees AA AA 55. The second AA has to count as a
    // possible frame start; a parser that dropped both bytes after the failed match would miss
    // this request.
    QTest::newRow("noise before the frame is skipped")
        << QByteArray::fromHex("1300AA") << 0 << QByteArray::fromHex("AA552100DE")
        << int{RSP_FULL_CONFIG} << config << 1;
    QTest::newRow("frame split across two writes")
        << QByteArray::fromHex("AA5524") << 20 << QByteArray::fromHex("0102D8") << int{RSP_SET_MODE}
        << QByteArray() << 2;
    // The checksum is the inverted low byte of the sum of code, length and payload. Here 24 + 01 +
    // 02 = 27 in hex, which inverts to D8, so D7 is wrong by one and mode 2 must not be stored.
    QTest::newRow("wrong checksum: error, nothing stored")
        << QByteArray::fromHex("AA55240102") << 0 << QByteArray::fromHex("D7") << int{RSP_ERROR}
        << reason(ErrorReason::BadChecksum) << 1;
    // Without the receive time-out the stalled frame would swallow the next request.
    QTest::newRow("request stalled for 250 ms is dropped")
        << QByteArray::fromHex("AA552401") << 250 << QByteArray::fromHex("AA552100DE")
        << int{RSP_FULL_CONFIG} << config << 1;
}

void SimulatedDeviceTest::rawRequestBytes_areFramedAndResynchronised()
{
    QFETCH(QByteArray, first);
    QFETCH(int, pauseMs);
    QFETCH(QByteArray, second);
    QFETCH(int, replyCode);
    QFETCH(QByteArray, replyPayload);
    QFETCH(int, storedMode);

    Simulator sim;
    const auto port = open_port(sim);
    // The bytes are written directly because these rows need frames that are broken, split or
    // preceded by noise. The reply is then read with read_reply, which checks header, length and
    // checksum.
    port->write(to_bytes(first));
    // The pause selects the case. After 20 ms the simulator must still continue the frame; after
    // 250 ms it must have given it up. Otherwise the stalled AA 55 24 01 would take the next AA as
    // its payload and 55 as its checksum.
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    port->write(to_bytes(second));
    const Reply reply = read_reply(*port);
    QCOMPARE(int{reply.code}, replyCode);
    QCOMPARE(hex_text(reply.payload), hex_text(to_bytes(replyPayload)));
    QCOMPARE(int{sim.settings().mode}, storedMode);
}

// The rows bracket the restart: it must still be going on right after the reset reply and be over
// 350 ms later. A poll sent too early is lost, not held back and answered once the restart ends.
void SimulatedDeviceTest::factoryReset_restoresFactorySettingsAndIsDeafWhileRestarting_data()
{
    QTest::addColumn<bool>("noResetReply");
    QTest::addColumn<bool>("neverBack");
    QTest::addColumn<int>("pollAfterMs");
    QTest::addColumn<bool>("pollAnswered");

    QTest::newRow("poll at once: lost while restarting") << false << false << 0 << false;
    QTest::newRow("poll after the tool's 0.35 s pause: answered") << false << false << 350 << true;
    QTest::newRow("no reset reply: still back after the pause") << true << false << 350 << true;
    QTest::newRow("never back: silent after the pause") << false << true << 350 << false;
}

void SimulatedDeviceTest::factoryReset_restoresFactorySettingsAndIsDeafWhileRestarting()
{
    QFETCH(bool, noResetReply);
    QFETCH(bool, neverBack);
    QFETCH(int, pollAfterMs);
    QFETCH(bool, pollAnswered);

    Options options;
    options.no_reset_reply = noResetReply;
    options.never_back_after_reset = neverBack;
    Simulator sim(options);
    // The settings must differ from the factory ones before the reset, otherwise the later
    // comparison with the factory state would pass even if nothing had been reset.
    DeviceSettings edited;
    edited.mode = 3;
    edited.buttons[0] = make_stored_message(0, Bytes{0xC4, 0x09});
    sim.set_settings(edited);
    const auto port = open_port(sim);

    if (noResetReply) {
        QCOMPARE(
            error_text<DeviceTimeout>([&] { send_packet(*port, CMD_FACTORY_RESET, {}, 0.25); }),
            "ATmega328 did not respond");
    } else {
        QCOMPARE(send_packet(*port, CMD_FACTORY_RESET, {}, 0.25).code, RSP_FACTORY_RESET);
    }
    // The reset takes effect in all the rows, also when its reply is suppressed or the device
    // never comes back. Those options change only what the line shows.
    QVERIFY(sim.settings() == DeviceSettings::factory());

    std::this_thread::sleep_for(std::chrono::milliseconds(pollAfterMs));
    // Bytes left over from before the pause are dropped, so that they cannot be taken for the
    // answer to the poll.
    port->discard_input();
    if (pollAnswered) {
        const Reply poll = send_packet(*port, CMD_GET_FULL_CONFIG, {}, 0.35);
        QCOMPARE(poll.code, RSP_FULL_CONFIG);
        QCOMPARE(hex_text(poll.payload), hex_text(factory_config()));
    } else {
        QCOMPARE(
            error_text<DeviceTimeout>([&] { send_packet(*port, CMD_GET_FULL_CONFIG, {}, 0.35); }),
            "ATmega328 did not respond");
    }
    // A lost poll still reached the line.
    QCOMPARE(sim.requests().size(), std::size_t{2});
}

// "stored" means that the settings differ from the preset after the request. It is independent of
// the reply code, as the faults separate the two: a command can be acknowledged without being
// stored, or stored under a different reply code.
void SimulatedDeviceTest::faultOption_shapesTheAnswerAndWhatIsStored_data()
{
    QTest::addColumn<QStringList>("arguments"); // torvik-sim's command line
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("replyCode"); // -1: no reply
    QTest::addColumn<bool>("stored");

    const auto set_command = [](const char* hex) { return QByteArray::fromHex(hex); };
    QTest::newRow("unstored LOAD: acknowledged, nothing stored")
        << QStringList{"--unstored-button", "LOAD"} << int{CMD_SET_COMMAND}
        << set_command("0402903C7F") << int{RSP_SET_COMMAND} << false;
    // The option may be repeated, takes a button by index or by name in either case, and accepts
    // its value after "=" or as the next argument.
    QTest::newRow("unstored 4 and go: GO acknowledged, nothing stored")
        << QStringList{"--unstored-button=4", "--unstored-button", "go"} << int{CMD_SET_COMMAND}
        << set_command("0002903C7F") << int{RSP_SET_COMMAND} << false;
    QTest::newRow("unstored LOAD: STOP still stored")
        << QStringList{"--unstored-button", "LOAD"} << int{CMD_SET_COMMAND}
        << set_command("0102903C7F") << int{RSP_SET_COMMAND} << true;
    QTest::newRow("unstored LOAD: a bad payload still refused")
        << QStringList{"--unstored-button", "LOAD"} << int{CMD_SET_COMMAND} << set_command("04")
        << int{RSP_ERROR} << false;
    QTest::newRow("set-command reply 0x00: stored")
        << QStringList{"--set-command-reply", "0x00"} << int{CMD_SET_COMMAND}
        << set_command("0202903C7F") << 0x00 << true;
    // The value may be decimal or hex. 164 is 0xA4, the code of the set-mode reply, so the tool
    // sees a well-formed reply that belongs to another command.
    QTest::newRow("set-command reply 164: stored")
        << QStringList{"--set-command-reply=164"} << int{CMD_SET_COMMAND}
        << set_command("0202903C7F") << int{RSP_SET_MODE} << true;
    QTest::newRow("set-command reply: other commands keep theirs")
        << QStringList{"--set-command-reply", "0"} << int{CMD_SET_RAPID} << set_command("00")
        << int{RSP_SET_RAPID} << true;
    QTest::newRow("lost reset: no reply, nothing reset")
        << QStringList{"--lost-reset"} << int{CMD_FACTORY_RESET} << QByteArray() << -1 << false;
}

void SimulatedDeviceTest::faultOption_shapesTheAnswerAndWhatIsStored()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, command);
    QFETCH(QByteArray, payload);
    QFETCH(int, replyCode);
    QFETCH(bool, stored);

    std::vector<std::string> texts;
    for (const QString& argument : arguments)
        texts.push_back(argument.toStdString());
    // The views point into the strings in "texts", so they are built only after the last
    // push_back. A reallocation would move the strings and could leave earlier views dangling.
    const std::vector<std::string_view> views(texts.begin(), texts.end());
    Simulator sim(parse_command_line(views).setup);
    // The preset has to differ from what the rows send, or a successful store would look like no
    // change. Rapid is 1 because one row sends 0, and buttons 0, 1 and 4 hold a Program Change
    // where the rows send a Note On.
    DeviceSettings edited;
    edited.rapid = 1;
    edited.buttons[0] = make_stored_message(0, Bytes{0xC4, 0x09});
    edited.buttons[1] = make_stored_message(0, Bytes{0xC4, 0x09});
    edited.buttons[4] = make_stored_message(0, Bytes{0xC4, 0x09});
    sim.set_settings(edited);
    const auto port = open_port(sim);

    if (replyCode < 0) {
        QCOMPARE(error_text<DeviceTimeout>([&] { send_packet(*port, command, to_bytes(payload)); }),
                 "ATmega328 did not respond");
    } else {
        QCOMPARE(int{send_packet(*port, command, to_bytes(payload)).code}, replyCode);
    }
    QCOMPARE(!(sim.settings() == edited), stored);
    // Nothing restarts: the next request is answered at once, with what is stored.
    const Reply config = send_packet(*port, CMD_GET_FULL_CONFIG);
    QCOMPARE(config.code, RSP_FULL_CONFIG);
    QCOMPARE(hex_text(config.payload), hex_text(sim.settings().full_config()));
}

// Length 211 drops only the last byte, the flags of PAUSE. Length 255 is the most a one-byte
// length field can state and adds 255 - 212 = 43 zero bytes.
void SimulatedDeviceTest::fullConfigLengthOption_cutsOrPadsThePayload_data()
{
    QTest::addColumn<int>("length");
    QTest::newRow("empty") << 0;
    QTest::newRow("one byte short of PAUSE") << 211;
    QTest::newRow("longest") << 255;
}

void SimulatedDeviceTest::fullConfigLengthOption_cutsOrPadsThePayload()
{
    QFETCH(int, length);
    Options options;
    options.full_config_length = static_cast<std::uint8_t>(length);
    Simulator sim(options);
    const auto port = open_port(sim);
    const Reply reply = send_packet(*port, CMD_GET_FULL_CONFIG);

    Bytes expected = factory_config();
    // resize covers both directions: it cuts the tail when the length is below 212 and appends
    // zeros when it is above.
    expected.resize(static_cast<std::size_t>(length), 0);
    QCOMPARE(hex_text(reply.payload), hex_text(expected));
}

void SimulatedDeviceTest::stateFile_keepsStoredSettingsAcrossSimulatorRestarts()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Setup setup;
    setup.state_file = dir.filePath("torvik.state").toStdString();

    Bytes before_restart;
    // Declared outside the blocks because it is compared after the second simulator is gone. Each
    // block ends the life of its simulator before the next one opens the same state file.
    DeviceSettings odd;
    {
        Simulator sim(setup);
        const auto port = open_port(sim);
        send_packet(*port, CMD_SET_MODE, Bytes{2});
        // The two 16-bit extremes, 65535 and 0, have to survive the trip through the file.
        send_packet(*port, CMD_SET_DEBOUNCE, Bytes{0xFF, 0xFF, 0x00, 0x00});
        send_packet(*port, CMD_SET_COMMAND, Bytes{3, 0x00, 0xE5, 0x00, 0x40});
        before_restart = send_packet(*port, CMD_GET_FULL_CONFIG).payload;
    }
    // Saving must leave no other visible file in the directory, such as a temporary one.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"torvik.state"});
    {
        Simulator sim(setup);
        const auto port = open_port(sim);
        QCOMPARE(hex_text(send_packet(*port, CMD_GET_FULL_CONFIG).payload),
                 hex_text(before_restart));

        // What only a preset can hold: a length byte over 32 and bytes beyond the length.
        odd = sim.settings();
        odd.mode = 12;
        odd.buttons[5].length = 40;
        odd.buttons[5].bytes.fill(0x7E);
        odd.buttons[1].bytes[31] = 0x55;
        // No request follows this call, so the values reach the third simulator only if presets
        // are saved too, not just settings changed over the line.
        sim.set_settings(odd);
    }
    const Simulator sim(setup);
    QVERIFY(sim.settings() == odd);
}

void SimulatedDeviceTest::stateFile_malformed_refusesToStartNamingTheLine()
{
    QTemporaryDir dir;
    QFile file(dir.filePath("torvik.state"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("mode 1\nbutton 6 length 0 flags 00 message\n");
    file.close();
    Setup setup;
    setup.state_file = file.fileName().toStdString();

    // The file is read during construction, so the exception comes from the constructor and no
    // simulator exists afterwards.
    const QString text = error_text<StateFileError>([&] { Simulator sim(setup); });
    QVERIFY2(text.contains("torvik.state:2:"), qPrintable(text));
}

void SimulatedDeviceTest::requestLog_holdsTheExactRequestBytesInMemoryAndInTheLogFile()
{
    QTemporaryDir dir;
    Setup setup;
    setup.log_file = dir.filePath("requests.log").toStdString();
    Simulator sim(setup);
    const auto port = open_port(sim);

    send_packet(*port, CMD_GET_FULL_CONFIG);
    send_packet(*port, CMD_SET_DEBOUNCE, set_debounce_payload(250, 125));
    const Bytes go = set_command_payload(0, FLAG_SENDS_NOTEOFF, Bytes{0x90, 0x3C, 0x7F});
    send_packet(*port, CMD_SET_COMMAND, go);

    // The frames are written out by hand, so they check the tool's framing as well as the log. In
    // the second, 250 and 125 become FA 00 and 7D 00, and 22 + 04 + FA + 00 + 7D + 00 = 19D in
    // hex, whose low byte 9D inverts to 62.
    const QStringList expected = {"AA 55 21 00 DE", "AA 55 22 04 FA 00 7D 00 62",
                                  "AA 55 23 05 00 02 90 3C 7F 8A"};
    QStringList logged;
    for (const Request& request : sim.requests()) {
        // "logged" has not yet grown at this point, so its size is the index of the current
        // request and the numbering must start at 0.
        QCOMPARE(request.sequence, static_cast<std::uint64_t>(logged.size()));
        logged << hex_text(request.frame);
    }
    QCOMPARE(logged, expected);
    // The simulator is still running here, so a request's line must have reached the file by the
    // time its reply is received. A log flushed only on shutdown would fail.
    QFile file(QString::fromStdString(setup.log_file.string()));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromLatin1(file.readAll()), expected.join('\n') + '\n');

    // Clearing empties the list but does not restart the numbering: after requests 0, 1 and 2, the
    // next one is number 3.
    sim.clear_requests();
    QVERIFY(sim.requests().empty());
    send_packet(*port, CMD_FACTORY_RESET, {}, 0.25);
    QCOMPARE(sim.requests().size(), std::size_t{1});
    QCOMPARE(sim.requests().front().sequence, std::uint64_t{3});
    QCOMPARE(hex_text(sim.requests().front().frame), "AA 55 26 00 D9");
}

void SimulatedDeviceTest::pacedLine_takesTheWireTimeOfEveryByteBothWays()
{
    constexpr unsigned baud = 9600;
    Options options;
    options.baud = baud;
    Simulator sim(options);
    const auto port = open_port(sim);

    QElapsedTimer timer;
    timer.start();
    const Reply reply = send_packet(*port, CMD_GET_FULL_CONFIG);
    const double elapsed = timer.nsecsElapsed() / 1e9;
    QCOMPARE(reply.payload.size(), FullConfig::SIZE);
    // The request is 5 bytes and the reply 4 header bytes, 212 payload bytes and a checksum, 222
    // in all. At 10 bits a byte (start, 8 data, stop) and 9600 baud that is 2220 / 9600 = 0.231 s.
    // The extra 0.5 s allows for scheduling delays.
    const double wire = (5 + 4 + FullConfig::SIZE + 1) * 10.0 / baud;
    QVERIFY2(elapsed >= wire && elapsed < wire + 0.5,
             qPrintable(QStringLiteral("%1 s for %2 s of wire time").arg(elapsed).arg(wire)));
}

void SimulatedDeviceTest::program_printsItsTerminalAndAnswersUntilTerminated()
{
    QTemporaryDir dir;
    const QString state = dir.filePath("torvik.state");
    QProcess program;
    program.start(TORVIK_SIM_PROGRAM, {"--state", state, "--baud=115200"});
    QVERIFY(program.waitForReadyRead(5000));
    // The first line of output is the terminal path. Standard output is a pipe here, so the
    // program has to flush that line itself, or the wait above would time out.
    const QString path = QString::fromLocal8Bit(program.readLine()).trimmed();
    QVERIFY2(path.startsWith("/dev/pts/"), qPrintable(path));

    torvik::device::SystemSerialFacility facility;
    const auto port = facility.open(path.toStdString(), 115200, std::chrono::milliseconds(500));
    QCOMPARE(send_packet(*port, CMD_SET_MODE, Bytes{2}).code, RSP_SET_MODE);
    QCOMPARE(int{FullConfig(send_packet(*port, CMD_GET_FULL_CONFIG).payload).mode_code()}, 2);

    // On Unix terminate() sends SIGTERM. NormalExit with code 0 requires the program to handle the
    // signal and leave in order; dying from it would be reported as CrashExit.
    program.terminate();
    QVERIFY(program.waitForFinished(5000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    // The state file is read only after the process has finished, so mode 2 has to be on disk by
    // then.
    QCOMPARE(int{load_state_file(state.toStdString()).mode}, 2);
}

// The guiless main creates a QCoreApplication, so the tests need no display. The class with
// Q_OBJECT is defined in this .cpp file, which is why its generated moc code is included at the
// end.
QTEST_GUILESS_MAIN(SimulatedDeviceTest)
#include "test_sim_device.moc"
