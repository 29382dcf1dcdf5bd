// The station window: real widgets on the offscreen platform, the real station engine, simulated
// boxes on real pseudo-terminals that are plugged in and out while it runs, and real message
// boxes answered by the test.

#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMimeData>
#include <QPrintDialog>
#include <QPrinterInfo>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTableWidget>
#include <QTest>

#include <fstream>
#include <sstream>

#include "dialog_answerer.h"
#include "file_dialog_answerer.h"
#include "other_program.h"
#include "output_schema.h"
#include "protocol/commands.h"
#include "station_bench.h"
#include "ui/station/box_labels.h"
#include "ui/station/result_sounds.h"
#include "ui/station/settings_summary.h"

using namespace torvik;
using test::DialogAnswerer;
using test::DialogReply;
using test::FileDialogAnswerer;
using test::StationBench;
using test::wait_for;

namespace {

// The state column's whole text for a box that holds the file. The tests compare it in full, and
// list_saved_as_json_lines_and_csv expects the same words in the CSV, so a change of wording in
// the window makes each wait for READY run to its 20 second limit.
const QString READY = QStringLiteral("written and verified");
// What the row of a box made by silent_box() ends up saying, compared whole like READY.
const QString WRONG_PORT =
    QStringLiteral("failed (wrong USB port): No answer: this USB port cannot reach the "
                   "configuration processor. Use the CONFIG USB port on the rear.");

// Looks a widget up by object name and type, at any depth below the window. It ends the program
// when there is none, because QVERIFY can only return from a void function and the callers use the
// result at once. A renamed widget thus stops the whole run and not just one test.
template <typename Widget>
Widget* part(const QWidget& window, const char* name)
{
    // Null as well when a widget of that name exists but is of another type than Widget.
    auto* widget = window.findChild<Widget*>(QString::fromLatin1(name));
    if (widget == nullptr)
        qFatal("the window has no %s", name);
    return widget;
}

// The live list, not a copy: what a test reads from it changes whenever the event loop runs. Its
// columns as used here are 0 serial number, 1 port, 2 time of the result, 3 state.
QTableWidget& table(const QWidget& window)
{
    return *part<QTableWidget>(window, "box_table");
}

// "SERIAL | PORT | STATE" of each row, in the list's order.
QStringList rows(const QWidget& window)
{
    // The time in column 2 is left out, as it differs from run to run and could not be compared
    // with a fixed text.
    QStringList rows;
    const QTableWidget& list = table(window);
    for (int row = 0; row < list.rowCount(); ++row)
        rows << list.item(row, 0)->text() + " | " + list.item(row, 1)->text() + " | "
                    + list.item(row, 3)->text();
    return rows;
}

// Gives the first row with exactly this serial number, or -1 when the box is not listed. It would
// not notice a second row for the same box, which is why the replug tests check rowCount() too.
int row_of(const QWidget& window, const QString& serial)
{
    const QTableWidget& list = table(window);
    for (int row = 0; row < list.rowCount(); ++row)
        if (list.item(row, 0)->text() == serial)
            return row;
    return -1;
}

// An empty text stands for a box that is not listed yet, so a wait_for condition may ask from the
// moment of plugging in: the empty text equals neither READY nor a failure, and the wait goes on.
QString state_of(const QWidget& window, const QString& serial)
{
    const int row = row_of(window, serial);
    return row < 0 ? QString() : table(window).item(row, 3)->text();
}

// The row has to exist: with row_of's -1 the table has no item to give and the call would follow a
// null pointer. The tests call this only after a wait on the row's state has found it.
QColor colour_of(const QWidget& window, const QString& serial)
{
    return table(window).item(row_of(window, serial), 3)->background().color();
}

// The line that sums up the list, for example "2 boxes ready, 1 failed". Its wording depends on
// the number ("1 box ready"), and the tests compare it whole.
QString count_text(const QWidget& window)
{
    return part<QLabel>(window, "count_label")->text();
}

// Counts the mode commands the simulated box has received, seen from the box's side and
// independent of what the window shows. The tests take 1 as the sign that a write has begun, or
// that a box was written just once, and 0 as proof that it was left alone.
int set_mode_requests(const sim::Simulator& box)
{
    int count = 0;
    for (const sim::Request& request : box.requests())
        count += request.code() == protocol::CMD_SET_MODE ? 1 : 0;
    return count;
}

// A box that takes its time: every reply is late, so that a write lasts about two seconds.
sim::Options slow_box()
{
    // At 150 ms a reply, two seconds are about 13 replies. That leaves a test time to click, close
    // the window or plug in another box while the write is still going on.
    sim::Options options;
    options.reply_delay = std::chrono::milliseconds(150);
    return options;
}

// Reads in binary so that line ends arrive as they were written; the CSV test splits at "\r\n". A
// file that cannot be opened gives an empty text, and the caller's check of the content then
// fails.
QString text_of(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return QString::fromStdString(text.str());
}

// Accepts each print dialog as it opens, with what it offers; records their titles.
class PrintDialogAnswerer : public QObject {
public:
    // A filter on the application sees the events of every object in its thread, so the dialog
    // need not be known beforehand. Make the answerer before the click that opens the dialog; Qt
    // takes the filter away when the answerer is destroyed at the end of its scope.
    PrintDialogAnswerer() { qApp->installEventFilter(this); }
    const QStringList& titles() const { return titles_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The cast leaves out everything that is not a print dialog, and the Show test picks the
        // one moment at which the title is recorded and the answer arranged.
        if (auto* dialog = qobject_cast<QPrintDialog*>(watched);
            dialog && event->type() == QEvent::Show) {
            titles_ << dialog->windowTitle();
            // The zero timer puts the accept off until the event loop runs again, when the Show
            // event has been dealt with. The dialog may be gone by then, which the QPointer tells;
            // and with "this" as context the call is dropped if the answerer itself has gone.
            QTimer::singleShot(0, this, [guarded = QPointer<QPrintDialog>(dialog)] {
                if (guarded)
                    guarded->accept();
            });
        }
        // The base class returns false, so the event still reaches the dialog and it is shown as
        // usual.
        return QObject::eventFilter(watched, event);
    }

private:
    QStringList titles_;
};

// A box that takes requests and gives no reply. The window reports such a box with the WRONG_PORT
// text.
sim::Options silent_box()
{
    sim::Options options;
    options.silent = true;
    return options;
}

} // namespace

// Qt Test runs the private slots in the order declared here, and runs a slot once for each row of
// the slot of the same name ending in _data. Each test makes a bench and windows of its own; only
// the QSettings directory is shared. The bench is declared before the window in each test, so that
// it is destroyed after it: the window uses the bench's ports and watched directory by reference.
// Qt's check macros return from the slot at the first failure, and these destructors then do the
// clearing up.
class StationWindowTest : public QObject {
    Q_OBJECT

private slots:
    // A name Qt Test knows: it runs once, before the first test, and a failure in it keeps the
    // tests from running.
    void initTestCase();
    void shows_what_the_file_sets();
    void refuses_a_file_it_cannot_read_data();
    void refuses_a_file_it_cannot_read();
    void companion_needs_the_check_box();
    void rows_and_counts_then_a_replug_that_passes();
    void unplugged_in_its_write_then_replugged();
    void time_of_the_result_stays_after_the_unplug();
    void failures_with_advice_for_the_window_data();
    void failures_with_advice_for_the_window();
    void stop_lets_the_writes_in_progress_finish();
    void target_counts_the_list_across_a_stop();
    void start_and_stop_from_the_keyboard();
    void closing_during_a_write_asks();
    void a_list_not_saved_is_asked_for();
    void labels_as_pdf_hold_each_box_data();
    void labels_as_pdf_hold_each_box();
    void list_saved_as_json_lines_and_csv();
    void saved_json_lines_are_torvikctl_stations();
    void file_dropped_on_the_window();
    void settings_kept_across_windows();

private:
    // A member and not a local of initTestCase, because the directory is deleted with this object
    // and has to be there for as long as windows read and write their settings.
    QTemporaryDir settings_dir_;
};

void StationWindowTest::initTestCase()
{
    // QSettings in a directory of this run's own: never the user's, nor another run's.
    QVERIFY(settings_dir_.isValid());
    // Acts only on QSettings objects made after it, so it has to come before the first window. The
    // native format and user scope are what a QSettings made from an organisation and an
    // application name uses, as in settings_kept_across_windows.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_dir_.path());
}

void StationWindowTest::shows_what_the_file_sets()
{
    StationBench bench;
    const auto window = bench.window();
    // Shown although nobody looks: a child widget counts as visible only when its window is, so
    // the isVisible() check at the end would hold for any check box in a hidden window.
    window->show();
    // No file is open yet, so Start is off and the label beside it has to say why.
    QVERIFY(!part<QPushButton>(*window, "start_button")->isEnabled());
    QVERIFY(part<QLabel>(*window, "start_reason")->text().contains("Open the settings file"));

    // Through the Open button and its file dialog.
    FileDialogAnswerer files(QString::fromStdString(bench.file()));
    // The answerer above has to exist already, as the click opens the file dialog. By the time the
    // click returns the dialog has been answered, so its title and the summary can be checked
    // without a wait.
    QTest::mouseClick(part<QPushButton>(*window, "open_button"), Qt::LeftButton);
    QCOMPARE(files.titles(), QStringList{"Open Settings"});
    const QStringList lines =
        part<ui::station::SettingsSummary>(*window, "settings_summary")->lines();
    // The bytes in brackets follow from the words before them. Note On is 0x90 plus the channel
    // counted from 0, so channel 2 gives 91; note 60 is 3C, note 65 is 41 and velocity 100 is 64.
    // Both debounce times are listed although Rapid Mode makes the box ignore them.
    for (const char* line : {"MIDI mode: Program Change", "Rapid Mode: on",
                             "Press debounce: 42 ms (not used: Rapid Mode is on)",
                             "Scroll debounce: 7 ms (not used: Rapid Mode is on)",
                             "The box ignores both debounce times in Rapid Mode.",
                             "GO: Note On, channel 2, note 60 (C4), velocity 100 (91 3C 64)",
                             "PAUSE: Note On, channel 2, note 65 (F4), velocity 100 (91 41 64)"})
        QVERIFY2(lines.contains(QString::fromLatin1(line)), qPrintable(lines.join('\n')));
    QVERIFY(part<QLabel>(*window, "file_label")->text().contains("show.json"));
    QVERIFY(part<QPushButton>(*window, "start_button")->isEnabled());
    // The check box is for files that switch boxes into Companion Mode; this one sets Program
    // Change.
    QVERIFY(!part<QCheckBox>(*window, "companion_check")->isVisible());
}

void StationWindowTest::refuses_a_file_it_cannot_read_data()
{
    // The file's text (none: no such file; "DIR": a directory), and what the dialog says, with
    // FILE for the file's path.
    QTest::addColumn<QString>("content");
    // FILE in a message is replaced by the real path at run time, as the directory has a new name
    // in each run. A message that ends in "…" is compared only up to that sign.
    QTest::addColumn<QString>("message");
    QTest::newRow("no such file") << QString() << "Cannot read 'FILE': No such file or directory";
    QTest::newRow("a directory") << "DIR"
                                 << "FILE: not a settings file (a directory)";
    // The text is 11 characters long and breaks off where a value has to follow, so the error is
    // expected at column 12, just past its end. The parser's own words after that are left open.
    QTest::newRow("not JSON") << "{\"format\": "
                              << "FILE: line 1, column 12: …";
    // CHANNEL is a keyword like DIR: the test takes a good file and changes one channel in it to
    // 17, the first number above the range.
    QTest::newRow("a channel out of range")
        << "CHANNEL"
        << "FILE: buttons.GO.channel: 17 is not a channel from 1 to 16";
}

void StationWindowTest::refuses_a_file_it_cannot_read()
{
    QFETCH(QString, content);
    QFETCH(QString, message);
    StationBench bench;
    const auto window = bench.window();
    window->show();
    // A good file is opened first, so that the end of the test can check that the refused one has
    // not replaced it.
    QVERIFY(window->open_file(QString::fromStdString(bench.file())));

    const std::string path = bench.path(QStringLiteral("other.json"));
    if (content == "DIR") {
        std::filesystem::create_directory(path);
    } else if (content == "CHANNEL") {
        // Starting from a complete, valid file makes the channel the only thing to complain about.
        std::string text = settings::format_settings(test::show_settings());
        const std::string channel = "\"channel\": 2";
        // Only the first match is changed, and the expected message says that it belongs to GO. If
        // format_settings ever spaces its output differently, find() comes back empty-handed and
        // replace() throws std::out_of_range, so the row cannot pass with an unchanged file.
        text.replace(text.find(channel), channel.size(), "\"channel\": 17");
        std::ofstream(path) << text;
    } else if (!content.isEmpty()) {
        // With an empty content nothing is written at all: the path stays unused, which is the "no
        // such file" row.
        std::ofstream(path) << content.toStdString();
    }
    // Set up before open_file(), which shows its message box and waits for the answer before it
    // returns false.
    DialogAnswerer answerer{DialogReply::press(QMessageBox::Ok)};
    QVERIFY(!window->open_file(QString::fromStdString(path)));

    QCOMPARE(answerer.shown().size(), 1);
    const test::ShownDialog& shown = answerer.shown().constFirst();
    QCOMPARE(shown.title, QStringLiteral("Cannot Open Settings"));
    QCOMPARE(shown.icon, QMessageBox::Critical);
    // replace() works in place, hence the copy of the message.
    const QString expected = QString(message).replace("FILE", QString::fromStdString(path));
    if (expected.endsWith(QChar(0x2026)))
        QVERIFY2(shown.text.startsWith(expected.chopped(1)), qPrintable(shown.text));
    else
        QCOMPARE(shown.text, expected);
    // The file opened before stands.
    QVERIFY(part<QLabel>(*window, "file_label")->text().contains("show.json"));
    QVERIFY(part<QPushButton>(*window, "start_button")->isEnabled());
}

void StationWindowTest::companion_needs_the_check_box()
{
    StationBench bench;
    protocol::BoxSettings companion = test::show_settings();
    // The same settings as in the other tests, but for the mode: it alone has to bring up the
    // check box and hold Start back.
    companion.mode_code = protocol::COMPANION_MODE_CODE;
    const std::string file = bench.write_file(QStringLiteral("companion.json"), companion);
    sim::Simulator& box = bench.plug("C1");
    const auto window = bench.window();
    window->show();
    QVERIFY(window->open_file(QString::fromStdString(file)));

    auto* check = part<QCheckBox>(*window, "companion_check");
    auto* start = part<QPushButton>(*window, "start_button");
    QVERIFY(check->isVisible());
    QVERIFY(!check->isChecked());
    QVERIFY(check->text().contains("turns their MIDI output off until they are switched back"));
    QVERIFY(!start->isEnabled());
    const QLabel* reason = part<QLabel>(*window, "start_reason");
    QVERIFY(reason->isVisible());
    QVERIFY2(reason->text().contains("switches the boxes into Companion Mode"),
             qPrintable(reason->text()));
    // Start refused as well when asked for directly: nothing goes to the box.
    window->start();
    // Can be checked straight away: in the other tests running() is true as soon as start()
    // returns. The box is plugged in already, so a start that got through would have had something
    // to write.
    QVERIFY(!window->running());

    check->setChecked(true);
    QVERIFY(start->isEnabled());
    QVERIFY(!reason->isVisible());
    QTest::mouseClick(start, Qt::LeftButton);
    QVERIFY(window->running());
    QVERIFY(wait_for([&] { return state_of(*window, "C1") == READY; }));
    // Asks the simulated box itself, so that a row that merely says READY is not enough.
    QCOMPARE(box.settings().mode, protocol::COMPANION_MODE_CODE);
    window->stop();
    // stop() may return while writes are still going on, so the end is waited for before the
    // window and the bench are destroyed.
    QVERIFY(wait_for([&] { return !window->running(); }));
}

// A box plugged in before Start, two plugged in while it runs, one of which does not answer; then
// the failed one replugged, healthy, under the same serial number: its row turns good.
void StationWindowTest::rows_and_counts_then_a_replug_that_passes()
{
    StationBench bench;
    bench.plug("A1");
    const auto window = bench.window();
    window->show();
    QVERIFY(window->open_file(QString::fromStdString(bench.file())));
    // More than the three boxes used here. The station ends by itself once the target is reached,
    // and the failed box could then not be replugged into a running station.
    part<QSpinBox>(*window, "target_spin")->setValue(5);
    QTest::mouseClick(part<QPushButton>(*window, "start_button"), Qt::LeftButton);
    QVERIFY(window->running());
    QVERIFY(!part<QPushButton>(*window, "start_button")->isEnabled());
    QVERIFY(!part<QPushButton>(*window, "open_button")->isEnabled());

    // Waited for before the next boxes are plugged in, so that A1 is sure to have the first row,
    // which is compared below.
    QVERIFY(wait_for([&] { return state_of(*window, "A1") == READY; }));
    bench.plug("B2");
    sim::Simulator& deaf = bench.plug("F3", silent_box());
    QVERIFY(wait_for(
        [&] { return state_of(*window, "B2") == READY && state_of(*window, "F3") == WRONG_PORT; }));
    QCOMPARE(table(*window).rowCount(), 3);
    QCOMPARE(rows(*window).constFirst(),
             QString::fromStdString("A1 | " + bench.node("A1") + " | ") + READY);
    QCOMPARE(count_text(*window), QStringLiteral("2 boxes ready, 1 failed"));
    const QProgressBar* progress = part<QProgressBar>(*window, "progress");
    QVERIFY(progress->isVisible());
    // The bar counts boxes that are ready, out of the target: A1 and B2 make 2 of 5, and the
    // failed F3 does not move it.
    QCOMPARE(progress->value(), 2);
    QCOMPARE(progress->maximum(), 5);
    // Colour as well as words: ready and failed rows are told apart by both.
    QVERIFY(colour_of(*window, "A1") != colour_of(*window, "F3"));
    QCOMPARE(colour_of(*window, "A1"), colour_of(*window, "B2"));
    // Compares the colour parts with each other and not with fixed values, so the shades may
    // change as long as good rows stay greener than red and failed ones redder than green.
    QVERIFY(colour_of(*window, "A1").green() > colour_of(*window, "A1").red());
    QVERIFY(colour_of(*window, "F3").red() > colour_of(*window, "F3").green());
    // One good sound for each box that passed, one failure sound for F3.
    QCOMPARE(window->sounds().good_played(), 2);
    QCOMPARE(window->sounds().failure_played(), 1);

    // Unplugged, it is still listed with its result.
    bench.unplug("F3", deaf);
    // The window learns of the unplugging through its event loop. Waiting for the mark makes sure
    // it has taken this in before the same serial number turns up again.
    QVERIFY(wait_for([&] {
        return table(*window).item(row_of(*window, "F3"), 1)->text().endsWith("(unplugged)");
    }));
    QCOMPARE(state_of(*window, "F3"), WRONG_PORT);
    // A new simulator under the old name. The link of the first one has to be gone by now, as
    // plug() throws when a link of that name exists.
    sim::Simulator& mended = bench.plug("F3");
    QVERIFY(wait_for([&] { return state_of(*window, "F3") == READY; }));
    // Counted on the new simulator, which starts with no requests: the replugged box was written
    // once.
    QCOMPARE(set_mode_requests(mended), 1);
    QCOMPARE(table(*window).rowCount(), 3);
    QCOMPARE(table(*window).item(row_of(*window, "F3"), 1)->text(),
             QString::fromStdString(bench.node("F3")));
    QCOMPARE(count_text(*window), QStringLiteral("3 boxes ready"));
    QCOMPARE(colour_of(*window, "F3"), colour_of(*window, "A1"));
    // F3 now counts as ready, which takes the bar from 2 to 3; its earlier failure no longer
    // appears in the counts, and the row count above shows that it kept its one row.
    QCOMPARE(progress->value(), 3);
    QCOMPARE(window->sounds().good_played(), 3);

    window->stop();
    QVERIFY(wait_for([&] { return !window->running(); }));
    QVERIFY(part<QPushButton>(*window, "start_button")->isEnabled());
}

// The cable pulled in the middle of the write: the row says so, in red, and turns green when
// the box, plugged in again, passes.
void StationWindowTest::unplugged_in_its_write_then_replugged()
{
    StationBench bench;
    sim::Options cut;
    cut.hang_up_after = 4; // the line closes at the fifth request, in the write
    sim::Simulator& box = bench.plug("U1", cut);
    const auto window = bench.window();
    window->show();
    QVERIFY(window->open_file(QString::fromStdString(bench.file())));
    window->start();
    // Only the beginning is compared in the wait; the parts of the long text are checked one by
    // one further down.
    QVERIFY(wait_for([&] { return state_of(*window, "U1").startsWith("failed"); }));
    // Shows that the line was cut inside the write: the mode command had reached the box, so the
    // box may hold some of the file's settings.
    QVERIFY(set_mode_requests(box) == 1);
    // hang_up_after closed the line but left the link in the watched directory; unplug() removes
    // that as well.
    bench.unplug("U1", box);
    QVERIFY(wait_for([&] {
        return table(*window).item(row_of(*window, "U1"), 1)->text().endsWith("(unplugged)");
    }));
    const QString failure = state_of(*window, "U1");
    // What happened, what the box may hold, and its one piece of advice.
    QVERIFY2(failure.contains("the device was unplugged"), qPrintable(failure));
    QVERIFY2(failure.contains("may now hold part of show.json"), qPrintable(failure));
    QVERIFY2(failure.endsWith("Plug the TORVIK 2 back in to write it again."), qPrintable(failure));
    QCOMPARE(count_text(*window), QStringLiteral("0 boxes ready, 1 failed"));
    QVERIFY(colour_of(*window, "U1").red() > colour_of(*window, "U1").green());

    // Plugged in with default options, so this one does not hang up and the write can run to its
    // end.
    sim::Simulator& again = bench.plug("U1");
    QVERIFY(wait_for([&] { return state_of(*window, "U1") == READY; }));
    // 42 ms is the press debounce time that show.json holds, read here from the box.
    QCOMPARE(again.settings().press_debounce_ms, 42);
    QCOMPARE(table(*window).rowCount(), 1);
    QCOMPARE(count_text(*window), QStringLiteral("1 box ready"));
    QVERIFY(colour_of(*window, "U1").green() > colour_of(*window, "U1").red());
    window->stop();
    QVERIFY(wait_for([&] { return !window->running(); }));
}

// Staff unplug each box once it is done: the list keeps the time it was done.
void StationWindowTest::time_of_the_result_stays_after_the_unplug()
{
    StationBench bench;
    sim::Simulator& box = bench.plug("T1");
    const auto window = bench.window();
    window->show();
    QVERIFY(window->open_file(QString::fromStdString(bench.file())));
    window->start();
    QVERIFY(wait_for([&] { return state_of(*window, "T1") == READY; }));
    // Column 2 holds the time as HH:mm:ss, the form it is compared with below.
    const QString done_at = table(*window).item(row_of(*window, "T1"), 2)->text();
    const std::string csv_before = window->csv();
    const std::string json_before = window->json_lines();
    // Unplugged in a later second than the one it was done in.
    QVERIFY(wait_for(
        [&] { return QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) != done_at; }));
    // The clock has moved on by a second at least. Within the same second, a window that stamped
    // the row anew at the unplugging would show the same text and the test could not tell.
    bench.unplug("T1", box);
    QVERIFY(wait_for([&] {
        return table(*window).item(row_of(*window, "T1"), 1)->text().endsWith("(unplugged)");
    }));
    QCOMPARE(table(*window).item(row_of(*window, "T1"), 2)->text(), done_at);
    const auto first_field = [](const std::string& text, std::size_t line) {
        return QString::fromStdString(text).split(QStringLiteral("\r\n"))[line].section(',', 0, 0);
    };
    QCOMPARE(first_field(window->csv(), 1), first_field(csv_before, 1));
    // The CSV gives date and time together, so a row done at 14:03:07 has "T14:03:07" in its time
    // field. This ties the saved time to the one shown in the list.
    QVERIFY(first_field(window->csv(), 1).contains("T" + done_at));
    // Takes the first line, which is the box's; the summary comes after the boxes' lines.
    const auto json_time = [](const std::string& text) {
        return QJsonDocument::fromJson(QString::fromStdString(text).section('\n', 0, 0).toUtf8())
            .object()["time"]
            .toString();
    };
    QCOMPARE(json_time(window->json_lines()), json_time(json_before));
    QVERIFY(json_time(json_before).contains("T" + done_at));
    window->stop();
    QVERIFY(wait_for([&] { return !window->running(); }));
}

void StationWindowTest::failures_with_advice_for_the_window_data()
{
    // How the box fails (a port held by another program: "busy"), what the row says happened,
    // and the one thing to do, at its end.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("happened");
    QTest::addColumn<QString>("advice");
    const QString replug = QStringLiteral("Unplug the box and plug it in again to write it again.");
    QTest::newRow("read-back failed") << "read-back"
                                      << "reading it back failed" << replug;
    // Two faults in one row: the box refuses some of the commands and its settings cannot be read
    // back either. The text then has to warn of a partly written box and still end in a single
    // piece of advice.
    QTest::newRow("written in part, read-back failed")
        << "refused, read-back"
        << "may now hold part of show.json" << replug;
    QTest::newRow("cut off in the write") << "hang-up"
                                          << "may now hold part of show.json"
                                          << "Plug the TORVIK 2 back in to write it again.";
    QTest::newRow("busy") << "busy"
                          << "another program has it open"
                          << "Close that program, then unplug the box and plug it in again.";
}

// The people at the station never open a terminal: no command to run, and one piece of advice.
void StationWindowTest::failures_with_advice_for_the_window()
{
    QFETCH(QString, fault);
    QFETCH(QString, happened);
    QFETCH(QString, advice);
    // The "busy" row needs a lock that the window's side takes notice of. It is asked for that row
    // alone; the other rows run in any build.
    if (fault == "busy" && test::facility_ignores_holder(QStringLiteral("flock")))
        QSKIP(test::FLOCK_NOT_IN_PORTABLE_BUILD);
    StationBench bench;
    sim::Options options;
    // contains() lets a row combine faults, as "refused, read-back" sets both this option and the
    // next. The other two faults stand alone and are compared whole.
    if (fault.contains("read-back"))
        options.full_config_length = 100;
    if (fault.contains("refused"))
        options.set_command_reply = 0xAF; // every button's message refused
    if (fault == "hang-up")
        options.hang_up_after = 4;
    bench.plug("X1", options);
    // Started for the "busy" row only. It is declared outside the block so that the other program
    // holds the port until the test ends, and after the bench so that it goes before the bench
    // does.
    std::optional<test::OtherProgram> holder;
    if (fault == "busy") {
        holder.emplace(QStringList{QStringLiteral(PORT_HOLDER), QStringLiteral("flock"),
                                   QString::fromStdString(bench.node("X1"))});
        // Read before the window starts, so that the port is already held when the station first
        // tries to open it.
        QCOMPARE(holder->first_line(), QStringLiteral("held"));
    }
    const auto window = bench.window();
    window->show();
    QVERIFY(window->open_file(QString::fromStdString(bench.file())));
    window->start();
    QVERIFY(wait_for([&] { return state_of(*window, "X1").startsWith("failed"); }));
    const QString state = state_of(*window, "X1");
    const QString tooltip = table(*window).item(row_of(*window, "X1"), 3)->toolTip();
    // The cell and its tooltip are held to the same rules, so neither can show advice that the
    // other leaves out.
    for (const QString& text : {state, tooltip}) {
        QVERIFY2(text.contains(happened), qPrintable(text));
        QVERIFY2(text.endsWith(advice), qPrintable(text));
        for (const char* terminal : {"torvikctl", "fuser", "--", " or run "})
            QVERIFY2(!text.contains(QLatin1String(terminal)), qPrintable(text));
        // The advice once, and no other before it.
        const QRegularExpression plug(QStringLiteral("\\bplug\\b"),
                                      QRegularExpression::CaseInsensitiveOption);
        // Counts "plug" as a whole word in either case, which leaves out "Unplug" and "unplugged".
        // "Unplug the box and plug it in again" therefore counts once, and a second such advice
        // earlier in the text would make it two.
        QCOMPARE(text.count(plug), advice.count(plug));
    }
    window->stop();
    QVERIFY(wait_for([&] { return !window->running(); }));
}

// Stop while two boxes are being written: the button says how many writes it waits for, the
// writes finish and are read back, and a box plugged in meanwhile is not begun.
void StationWindowTest::stop_lets_the_writes_in_progress_finish()
{
    StationBench bench;
    sim::Simulator& first = bench.plug("S1", slow_box());
    sim::Simulator& second = bench.plug("S2", slow_box());
    const auto window = bench.window();
    window->show();
    QVERIFY(window->open_file(QString::fromStdString(bench.file())));
    window->start();
    // Asks both sides: each box has had its mode command and each row says so. Without the first,
    // Stop might come before anything was sent; without the second, the count below might still be
    // behind.
    QVERIFY(wait_for([&] {
        return set_mode_requests(first) == 1 && set_mode_requests(second) == 1
               && state_of(*window, "S1") == "writing…" && state_of(*window, "S2") == "writing…";
    }));
    QCOMPARE(count_text(*window), QStringLiteral("0 boxes ready, 2 writing"));

    auto* stop = part<QPushButton>(*window, "stop_button");
    QVERIFY(stop->isEnabled());
    QTest::mouseClick(stop, Qt::LeftButton);
    // Checked without a wait: the click has been handled when mouseClick returns, and with replies
    // 150 ms apart the two writes are still under way.
    QCOMPARE(stop->text(), QStringLiteral("Stopping – 2 writes in progress…"));
    QCOMPARE(window->statusBar()->currentMessage(),
             QStringLiteral("Stopping: waiting for 2 writes in progress to finish."));
    QVERIFY(!stop->isEnabled());
    QVERIFY(window->running());
    // Plugged in after Stop was clicked and before the two writes are done, the time in which a
    // new box must not be begun.
    sim::Simulator& late = bench.plug("L3");

    QVERIFY(wait_for([&] { return !window->running(); }));
    QCOMPARE(state_of(*window, "S1"), READY);
    QCOMPARE(state_of(*window, "S2"), READY);
    // The plain caption is back. The & makes T its mnemonic, which
    // start_and_stop_from_the_keyboard uses as Alt+T.
    QCOMPARE(stop->text(), QStringLiteral("S&top"));
    QVERIFY(!stop->isEnabled());
    QVERIFY(part<QPushButton>(*window, "start_button")->isEnabled());
    // Must hold whichever way the race goes: the station may or may not see L3 before it ends, but
    // it sends nothing to it.
    QCOMPARE(set_mode_requests(late), 0);
    const QString late_state = state_of(*window, "L3");
    // Seen before the end or not: named as not written where it was.
    QVERIFY2(late_state.isEmpty() || late_state == "not written: the station ended",
             qPrintable(late_state));
    // The message depends on the same race: the late box is counted only when it got a row.
    QCOMPARE(window->statusBar()->currentMessage(),
             late_state.isEmpty() ? QStringLiteral("Stopped: 2 boxes ready.")
                                  : QStringLiteral("Stopped: 2 boxes ready, 1 not written."));
}

// "Boxes to prepare" is the list's: the boxes ready before a Stop count after Start, once each,
// and the station ends when the list holds that many.
void StationWindowTest::target_counts_the_list_across_a_stop()
{
    StationBench bench;
    sim::Simulator& first = bench.plug("P1");
    sim::Simulator& second = bench.plug("P2");
    const auto window = bench.window();
    window->show();
    QVERIFY(window->open_file(QString::fromStdString(bench.file())));
    // One more than the two boxes plugged in, so the station is still running when both are ready
    // and has to be stopped by hand.
    part<QSpinBox>(*window, "target_spin")->setValue(3);
    window->start();
    QVERIFY(wait_for(
        [&] { return state_of(*window, "P1") == READY && state_of(*window, "P2") == READY; }));
    window->stop();
    QVERIFY(wait_for([&] { return !window->running(); }));
    const QProgressBar* progress = part<QProgressBar>(*window, "progress");
    // The bar keeps its count after the station has ended, as it goes by the list.
    QCOMPARE(progress->value(), 2);
    // Taken away in the break.
    bench.unplug("P1", first);
    bench.unplug("P2", second);

    window->start();
    QVERIFY(window->running());
    // A box ready already, written again: still one of the three.
    sim::Simulator& again = bench.plug("P1");
    // The row said READY before this box was plugged in again, so the state alone would end the
    // wait at once. The request count of the new simulator shows that it really was written a
    // second time.
    QVERIFY(wait_for(
        [&] { return set_mode_requests(again) == 1 && state_of(*window, "P1") == READY; }));
    QVERIFY(window->running());
    // Still 2: P1 was written twice but is one serial number. Counting writes would give 3 and
    // would have ended the station here.
    QCOMPARE(progress->value(), 2);

    sim::Simulator& third = bench.plug("P3");
    sim::Simulator& fourth = bench.plug("P4");
    QVERIFY(wait_for([&] { return !window->running(); }));
    // One place is left and two boxes compete for it. Which of them gets it depends on the order
    // in which they are noticed, so the sum is checked: 1 + 0 or 0 + 1.
    QCOMPARE(set_mode_requests(third) + set_mode_requests(fourth), 1);
    QCOMPARE(progress->value(), 3);
    // P1, P2 and either P3 or P4 are ready; the one that came too late stays listed as not
    // written.
    QCOMPARE(count_text(*window), QStringLiteral("3 boxes ready, 1 not written"));
    QCOMPARE(window->statusBar()->currentMessage(),
             QStringLiteral("Done: 3 boxes hold show.json."));
    // The target is met: Start has nothing to do until it is raised.
    QVERIFY(!part<QPushButton>(*window, "start_button")->isEnabled());
    // With 3 ready and 4 wanted there is a box to prepare again, so Start comes back.
    part<QSpinBox>(*window, "target_spin")->setValue(4);
    QVERIFY(part<QPushButton>(*window, "start_button")->isEnabled());
}

// The most used controls: keys in the Station menu, mnemonics on the buttons, and tooltips
// that say what they do.
void StationWindowTest::start_and_stop_from_the_keyboard()
{
    StationBench bench;
    const auto window = bench.window();
    window->show();
    // Shortcuts and mnemonics work in the active window only; keys sent earlier could be lost.
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    QVERIFY(window->open_file(QString::fromStdString(bench.file())));
    auto* start = part<QPushButton>(*window, "start_button");
    auto* stop = part<QPushButton>(*window, "stop_button");
    // Only the start and the end are compared. The end has to name the key, which the test then
    // presses.
    QVERIFY2(start->toolTip().startsWith("Write the settings file to every TORVIK 2")
                 && start->toolTip().endsWith("(F5)"),
             qPrintable(start->toolTip()));
    QVERIFY2(stop->toolTip().startsWith("Let the writes in progress finish")
                 && stop->toolTip().endsWith("(Shift+F5)"),
             qPrintable(stop->toolTip()));
    for (const char* name : {"companion_check", "sound_check", "print_each_check",
                             "save_list_button", "print_button", "pdf_button"})
        QVERIFY2(!part<QWidget>(*window, name)->toolTip().isEmpty(), name);

    // No box is plugged in, so the station starts with nothing to write and a stop has nothing to
    // wait for.
    QTest::keyClick(window.get(), Qt::Key_F5);
    QVERIFY(window->running());
    QTest::keyClick(window.get(), Qt::Key_F5, Qt::ShiftModifier);
    QVERIFY(wait_for([&] { return !window->running(); }));
    // A mnemonic clicks the button as a mouse would, a moment later.
    QTest::keyClick(window.get(), Qt::Key_S, Qt::AltModifier);
    // Needs a wait where F5 did not: the shortcut has acted when keyClick returns, the mnemonic's
    // click comes later.
    QVERIFY(wait_for([&] { return window->running(); }));
    QTest::keyClick(window.get(), Qt::Key_T, Qt::AltModifier);
    QVERIFY(wait_for([&] { return !window->running(); }));
}

void StationWindowTest::closing_during_a_write_asks()
{
    StationBench bench;
    sim::Simulator& box = bench.plug("W1", slow_box());
    const auto window = bench.window();
    window->show();
    QVERIFY(window->open_file(QString::fromStdString(bench.file())));
    window->start();
    // Closing asks the question only while a box is being written, so the write has to have begun.
    QVERIFY(wait_for([&] { return set_mode_requests(box) == 1; }));

    DialogAnswerer answerer{DialogReply::press(QMessageBox::No)};
    // close() returns false because the window stays open. The question is asked and answered
    // within the call.
    QVERIFY(!window->close());
    QCOMPARE(answerer.shown().size(), 1);
    const test::ShownDialog& asked = answerer.shown().constFirst();
    QCOMPARE(asked.title, QStringLiteral("Writes in Progress"));
    QVERIFY2(asked.text.startsWith("1 box is being written."), qPrintable(asked.text));
    QCOMPARE(asked.buttons, QMessageBox::Yes | QMessageBox::No);
    // With No as the default, the Enter key leaves the window open and the writes running.
    QCOMPARE(asked.default_button, QMessageBox::No);
    QVERIFY(asked.answered_as_scripted);
    QVERIFY(window->isVisible());
    QVERIFY(window->running());

    // Yes: the window closes once the write is done, never in the middle of it.
    answerer.then(DialogReply::press(QMessageBox::Yes));
    // The return value is not checked, as this close only takes effect later: the window stays
    // visible and shows the same "Stopping" caption as after a click on Stop.
    window->close();
    QCOMPARE(answerer.shown().size(), 2);
    QVERIFY(window->isVisible());
    QCOMPARE(part<QPushButton>(*window, "stop_button")->text(),
             QStringLiteral("Stopping – 1 write in progress…"));
    // Then the list, not saved, is asked for.
    answerer.then(DialogReply::press(QMessageBox::Discard));
    // The Discard above had to be scripted first, because the question about the list opens while
    // this wait runs the event loop, once the write is done.
    QVERIFY(wait_for([&] { return !window->isVisible(); }));
    QCOMPARE(answerer.shown().size(), 3);
    QCOMPARE(answerer.shown()[2].title, QStringLiteral("List Not Saved"));
    QCOMPARE(state_of(*window, "W1"), READY);
    // The box holds the file's value, so the write was completed before the window went away.
    QCOMPARE(box.settings().press_debounce_ms, 42);
    QVERIFY(!window->running());
}

// Closing the window or opening another file clears the list: one not saved is asked for.
void StationWindowTest::a_list_not_saved_is_asked_for()
{
    StationBench bench;
    // The same settings under another name: only the file label tells which of the two is open.
    const std::string other = bench.write_file(QStringLiteral("other.json"), test::show_settings());
    bench.plug("N1");
    const auto window = bench.window();
    window->show();
    QVERIFY(window->open_file(QString::fromStdString(bench.file())));
    window->start();
    QVERIFY(wait_for([&] { return state_of(*window, "N1") == READY; }));
    window->stop();
    QVERIFY(wait_for([&] { return !window->running(); }));

    DialogAnswerer answerer{DialogReply::press(QMessageBox::Cancel)};
    // Cancel makes open_file() return false, with the old file and the list left as they were.
    QVERIFY(!window->open_file(QString::fromStdString(other)));
    QCOMPARE(answerer.shown().size(), 1);
    const test::ShownDialog& asked = answerer.shown().constFirst();
    QCOMPARE(asked.title, QStringLiteral("List Not Saved"));
    QVERIFY2(asked.text.startsWith("The list of 1 box has results that are not saved. Opening "
                                   "other.json clears it."),
             qPrintable(asked.text));
    QCOMPARE(asked.buttons, QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
    QVERIFY(part<QLabel>(*window, "file_label")->text().contains("show.json"));
    QCOMPARE(table(*window).rowCount(), 1);
    answerer.then(DialogReply::press(QMessageBox::Cancel));
    QVERIFY(!window->close());
    QVERIFY(window->isVisible());

    // Save: the list is saved, then the other file opened; after that, nothing to ask.
    const std::string saved = bench.path(QStringLiteral("list.csv"));
    {
        // Two dialogs follow each other inside open_file(): the question, answered with Save, and
        // then the file dialog, which this answerer fills in. Both answers have to be ready before
        // the call.
        FileDialogAnswerer files(QString::fromStdString(saved));
        answerer.then(DialogReply::press(QMessageBox::Save));
        QVERIFY(window->open_file(QString::fromStdString(other)));
        QCOMPARE(files.titles(), QStringList{"Save List"});
    }
    QVERIFY(text_of(saved).contains("N1"));
    QCOMPARE(table(*window).rowCount(), 0);
    QVERIFY(part<QLabel>(*window, "file_label")->text().contains("other.json"));
    // The list was cleared when the other file was opened, so closing has nothing to ask.
    QVERIFY(window->close());
    // Three questions in all: Cancel on opening, Cancel on closing and Save on opening. The last
    // close added none.
    QCOMPARE(answerer.shown().size(), 3);
}

void StationWindowTest::labels_as_pdf_hold_each_box_data()
{
    QTest::addColumn<bool>("through_print_dialog");
    QTest::addColumn<bool>("a4_sheet");
    QTest::newRow("Save Labels as PDF") << false << false;
    // Without a printer, the print dialog offers a PDF file beside the settings file.
    QTest::newRow("Print Labels, to the file offered") << true << false;
    QTest::newRow("Save Labels as PDF, an A4 sheet") << false << true;
    QTest::newRow("Print Labels, an A4 sheet") << true << true;
}

void StationWindowTest::labels_as_pdf_hold_each_box()
{
    QFETCH(bool, through_print_dialog);
    QFETCH(bool, a4_sheet);
    // The labels' text can only be checked with this tool, so the test is skipped before any box
    // is set up.
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
        QSKIP("pdftotext is missing (Debian package poppler-utils)");
    if (through_print_dialog && !QPrinterInfo::defaultPrinter().isNull())
        QSKIP("this computer has a default printer: never print on it from a test");
    StationBench bench;
    bench.plug("E6613852");
    bench.plug("E6613853");
    // Fails, and must not get a label; its serial number is looked for in the text below.
    bench.plug("F1", silent_box());
    const auto window = bench.window();
    window->show();
    QVERIFY(window->open_file(QString::fromStdString(bench.file())));
    window->start();
    QVERIFY(wait_for([&] {
        return state_of(*window, "E6613852") == READY && state_of(*window, "E6613853") == READY
               && state_of(*window, "F1") == WRONG_PORT;
    }));
    window->stop();
    QVERIFY(wait_for([&] { return !window->running(); }));
    auto* paper = part<QComboBox>(*window, "label_paper_combo");
    // findText() gives -1 for a name that is not offered, which leaves the combo box without a
    // selection; the next check catches that.
    paper->setCurrentIndex(paper->findText(a4_sheet ? "A4 sheet of labels" : "62 mm labels"));
    QVERIFY(paper->currentIndex() >= 0);

    // The boxes that hold the file have a label each, one to a page or all on one A4 sheet;
    // the failed one has none.
    QString pdf;
    if (through_print_dialog) {
        // The test never enters this name. It is what the dialog offers for show.json, and the
        // answerer accepts the dialog as it stands.
        pdf = QString::fromStdString(bench.path(QStringLiteral("show labels.pdf")));
        PrintDialogAnswerer printing;
        QTest::mouseClick(part<QPushButton>(*window, "print_button"), Qt::LeftButton);
        QCOMPARE(printing.titles(), QStringList{"Print 2 Labels"});
    } else {
        pdf = QString::fromStdString(bench.path(QStringLiteral("labels.pdf")));
        FileDialogAnswerer files(pdf);
        QTest::mouseClick(part<QPushButton>(*window, "pdf_button"), Qt::LeftButton);
        QCOMPARE(files.titles(), QStringList{"Save Labels as PDF"});
    }

    QProcess pdftotext;
    // The "-" sends the text to standard output instead of a file.
    pdftotext.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    QVERIFY(pdftotext.waitForFinished(30000));
    QCOMPARE(pdftotext.exitCode(), 0);
    // pdftotext puts a form feed after each page, so the split leaves an empty piece at the end,
    // which is skipped to get the number of pages right.
    const QStringList pages =
        QString::fromUtf8(pdftotext.readAllStandardOutput()).split(QChar('\f'), Qt::SkipEmptyParts);
    QCOMPARE(pages.size(), a4_sheet ? 1 : 2);
    for (int label = 0; label < 2; ++label) {
        // On an A4 sheet both labels are read from page 0, otherwise each from its own page.
        // simplified() turns line breaks into single spaces, so that words can be found however
        // the label is laid out.
        const QString text = pages[a4_sheet ? 0 : label].simplified();
        QVERIFY2(text.contains(label == 0 ? "E6613852" : "E6613853"), qPrintable(text));
        QVERIFY2(!text.contains("F1"), qPrintable(text));
        // A sheet holds both labels, so each of these words has to occur twice at least. "At
        // least" because a number such as 60 may also turn up inside other text.
        for (const char* words : {"GO", "PAUSE", "Note On", "60", "65", "ch 2", "show.json"})
            QVERIFY2(text.count(QString::fromLatin1(words)) >= (a4_sheet ? 2 : 1),
                     qPrintable(words + (": " + text)));
    }
    QProcess pdfinfo;
    // Not looked for separately: it comes in the same Debian package as pdftotext.
    pdfinfo.start(QStringLiteral("pdfinfo"), {pdf});
    QVERIFY(pdfinfo.waitForFinished(30000));
    // 62 mm x 22 mm: 175.7 x 62.4 points; A4: 595.3 x 841.9 points.
    const QString info = QString::fromUtf8(pdfinfo.readAllStandardOutput());
    // The patterns allow for rounding: 175.7 and 176 both pass as the label's width, 841.9 and 842
    // as the sheet's height.
    QVERIFY2(QRegularExpression(
                 a4_sheet ? QStringLiteral("Page size: +595(\\.\\d+)? x 84[12](\\.\\d+)? pts")
                          : QStringLiteral("Page size: +17[56](\\.\\d+)? x 62(\\.\\d+)? pts"))
                 .match(info)
                 .hasMatch(),
             qPrintable(info));
}

// Through the Save List button: the type chosen in the dialog gives the name its suffix. The
// JSON lines are torvikctl station's: a box that failed and then passed has both lines, a box
// never written is named in the summary alone.
void StationWindowTest::list_saved_as_json_lines_and_csv()
{
    StationBench bench;
    // A name that a CSV field must quote.
    const std::string file =
        bench.write_file(QStringLiteral("Hamlet, \"act 1\".json"), test::show_settings());
    bench.plug("J1");
    sim::Simulator& deaf = bench.plug("J2", silent_box());
    const auto window = bench.window();
    window->show();
    QVERIFY(window->open_file(QString::fromStdString(file)));
    // J1, J2 and J3 will reach this number, so that J4 is left over and the station ends by
    // itself.
    part<QSpinBox>(*window, "target_spin")->setValue(3);
    window->start();
    QVERIFY(wait_for(
        [&] { return state_of(*window, "J1") == READY && state_of(*window, "J2") == WRONG_PORT; }));
    bench.unplug("J2", deaf);
    bench.plug("J2");
    QVERIFY(wait_for([&] { return state_of(*window, "J2") == READY; }));
    // The slow replies keep J3 in its write long enough for J4 to be plugged in and listed.
    sim::Simulator& slow = bench.plug("J3", slow_box());
    QVERIFY(wait_for([&] { return set_mode_requests(slow) == 1; }));
    // In while the third is written: the station ends at three without it.
    bench.plug("J4");
    // Two boxes ready and one being written already make up the target of three, so J4 is held
    // back and not begun. If J3 had failed, there would have been a place for it.
    QVERIFY(wait_for([&] { return state_of(*window, "J4") == "waiting"; }));
    QVERIFY(wait_for([&] { return !window->running(); }));
    QCOMPARE(state_of(*window, "J4"), QStringLiteral("not written: the station ended"));
    auto* save = part<QPushButton>(*window, "save_list_button");
    QVERIFY(save->isEnabled());

    {
        // The name is given without a suffix; the file is then read as crate.jsonl, so the window
        // has to add the suffix that belongs to the chosen type.
        FileDialogAnswerer files(
            QString::fromStdString(bench.path(QStringLiteral("crate"))),
            QStringLiteral("JSON lines, as torvikctl station --json (*.jsonl)"));
        QTest::mouseClick(save, Qt::LeftButton);
        QCOMPARE(files.titles(), QStringList{"Save List"});
    }
    const std::string json = text_of(bench.path(QStringLiteral("crate.jsonl"))).toStdString();
    // Checks the form of all lines at once; the values are checked one by one below.
    const std::string schema_errors =
        test::OutputSchema::errors(json, test::OutputSchema::Shape::Lines);
    QVERIFY2(schema_errors.empty(), schema_errors.c_str());
    const QStringList lines =
        QString::fromStdString(json).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QStringList told;
    // The last line is the summary and is looked at on its own.
    for (const QString& line : lines.first(lines.size() - 1)) {
        const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
        QCOMPARE(object["command"].toString(), QStringLiteral("station"));
        QCOMPARE(object["file"].toString(), QStringLiteral("Hamlet, \"act 1\".json"));
        told << object["serial_number"].toString() + " " + object["status"].toString();
    }
    // In the order the results came. J2 appears twice, once for each attempt, and J4 not at all,
    // since it had no result.
    QCOMPARE(told, (QStringList{"J1 verified", "J2 wrong-port", "J2 verified", "J3 verified"}));
    const QJsonObject summary = QJsonDocument::fromJson(lines.last().toUtf8()).object();
    QCOMPARE(summary["exit_status"].toInt(), 6);
    QCOMPARE(summary["message"].toString(),
             QString::fromStdString("4 boxes: 3 written and verified, 1 not written: "
                                    + bench.node("J4") + " (S/N J4)"));
    QCOMPARE(summary["summary"]["verified"].toInt(), 3);
    // The summary goes by each box's latest result: J2 failed first and passed later, so it is one
    // of the 3 verified and none has failed.
    QCOMPARE(summary["summary"]["failed"].toInt(), 0);
    QCOMPARE(summary["summary"]["not_written"].toInt(), 1);
    const QJsonArray boxes = summary["summary"]["boxes"].toArray();
    QCOMPARE(boxes.size(), 4);
    // J4 was the last to be listed and so is the last of the four.
    QCOMPARE(boxes[3]["status"].toString(), QStringLiteral("not-written"));

    {
        FileDialogAnswerer files(QString::fromStdString(bench.path(QStringLiteral("crate"))),
                                 QStringLiteral("CSV for a spreadsheet (*.csv)"));
        QTest::mouseClick(save, Qt::LeftButton);
    }
    const QStringList csv =
        text_of(bench.path(QStringLiteral("crate.csv"))).split(QStringLiteral("\r\n"));
    // One header, one row for each of the four boxes and the empty piece after the last "\r\n". J2
    // has a single row here, unlike in the JSON lines.
    QCOMPARE(csv.size(), 6);
    QCOMPARE(csv[0], QStringLiteral("time,file,serial_number,port,state,exit_status"));
    QCOMPARE(csv[5], QString());
    // The name holds a comma and quotation marks, so the field is put in quotation marks and each
    // one inside it is doubled.
    const QString quoted_file = QStringLiteral("\"Hamlet, \"\"act 1\"\".json\"");
    // The time carries its offset from UTC, as in 2030-01-31T14:03:07+01:00.
    QVERIFY2(QRegularExpression(
                 QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d,"))
                 .match(csv[1])
                 .hasMatch(),
             qPrintable(csv[1]));
    QVERIFY2(csv[1].endsWith("," + quoted_file + ",J1," + QString::fromStdString(bench.node("J1"))
                             + "," + READY + ",0"),
             qPrintable(csv[1]));
    // Ends in a comma: a box that was never written has an empty exit status, where J1 has 0.
    QVERIFY2(csv[4].endsWith("," + quoted_file + ",J4," + QString::fromStdString(bench.node("J4"))
                             + ",not written: the station ended,"),
             qPrintable(csv[4]));
}

// The saved lines against torvikctl station --json for the same boxes: the same objects, but
// for the time and for the station's first line, which only a terminal is told.
void StationWindowTest::saved_json_lines_are_torvikctl_stations()
{
    StationBench bench;
    bench.plug("K1");
    bench.plug("K2", silent_box());
    const auto window = bench.window();
    window->show();
    QVERIFY(window->open_file(QString::fromStdString(bench.file())));
    window->start();
    QVERIFY(wait_for(
        [&] { return state_of(*window, "K1") == READY && state_of(*window, "K2") == WRONG_PORT; }));
    window->stop();
    QVERIFY(wait_for([&] { return !window->running(); }));
    // Taken after the station has ended, so that the list is complete. The boxes stay plugged in:
    // the program started below writes the same two, and has the ports to itself.
    const QStringList saved =
        QString::fromStdString(window->json_lines()).split('\n', Qt::SkipEmptyParts);

    // Named as the window names it: by its name alone.
    QProcess station;
    // Lets the file be passed as plain "show.json"; a full path would show up in the output and
    // differ from the window's lines.
    station.setWorkingDirectory(
        QString::fromStdString(std::filesystem::path(bench.file()).parent_path()));
    // STATION_HOST is a path set by the build. Its first argument is the directory with the links,
    // found here as the parent of a box's node; the rest is the command line.
    station.start(QStringLiteral(STATION_HOST),
                  {QString::fromStdString(std::filesystem::path(bench.node("K1")).parent_path()),
                   QStringLiteral("station"), QStringLiteral("show.json"),
                   QStringLiteral("--json")});
    QVERIFY(station.waitForStarted());
    QByteArray out;
    // Reads until both boxes' lines are out, which means that both are done. The station has no
    // target here and would go on waiting for more.
    QVERIFY(wait_for([&] {
        station.waitForReadyRead(100);
        out += station.readAllStandardOutput();
        return out.count('\n') == 2;
    }));
    // Asks the program to end, which on Unix is SIGTERM. The summary comes after it, so the output
    // is read once more when the program has finished.
    station.terminate();
    QVERIFY(station.waitForFinished(20000));
    out += station.readAllStandardOutput();
    const QStringList printed = QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts);
    // Also guards the loop below, which uses one index for both lists.
    QCOMPARE(printed.size(), saved.size());
    const auto without_time = [](const QString& line) {
        QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
        object.remove(QStringLiteral("time"));
        return object;
    };
    // The boxes' lines in the order they were done, which may differ between the two.
    QStringList saved_boxes;
    QStringList printed_boxes;
    // Stops before the last line, the summary. QJsonObject keeps its keys sorted, so equal objects
    // give equal text and can be sorted and compared as strings.
    for (qsizetype line = 0; line + 1 < saved.size(); ++line) {
        saved_boxes << QJsonDocument(without_time(saved[line])).toJson();
        printed_boxes << QJsonDocument(without_time(printed[line])).toJson();
    }
    saved_boxes.sort();
    printed_boxes.sort();
    QCOMPARE(saved_boxes, printed_boxes);
    QJsonObject saved_summary = without_time(saved.last());
    QJsonObject printed_summary = without_time(printed.last());
    // torvikctl's message begins with its "Waiting for ..." line and ends with the summary.
    QVERIFY2(
        printed_summary["message"].toString().endsWith("\n" + saved_summary["message"].toString()),
        qPrintable(printed_summary["message"].toString()));
    // The messages were compared above and are known to differ at the start; everything else in
    // the summaries has to be equal.
    saved_summary.remove(QStringLiteral("message"));
    printed_summary.remove(QStringLiteral("message"));
    QCOMPARE(saved_summary, printed_summary);
}

void StationWindowTest::file_dropped_on_the_window()
{
    StationBench bench;
    const auto window = bench.window();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // Declared before the events, which only keep a pointer to it.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(bench.file()))});
    const QPoint where = window->rect().center();
    QDragEnterEvent enter(where, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &enter);
    // Without an accepted enter event a real drag would not be allowed to drop here. The drop
    // below is sent directly and would arrive in any case, so this has to be checked on its own.
    QVERIFY(enter.isAccepted());
    QDropEvent drop(where, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &drop);
    // Waited for, so the window is free to open the file after the drop event has returned.
    QVERIFY(wait_for(
        [&] { return part<QLabel>(*window, "file_label")->text().contains("show.json"); }));
    QVERIFY(part<QPushButton>(*window, "start_button")->isEnabled());
}

void StationWindowTest::settings_kept_across_windows()
{
    // A label printed at once goes to the default printer: never to a real one from a test.
    if (!QPrinterInfo::defaultPrinter().isNull())
        QSKIP("this computer has a default printer");
    // As on a computer where the window never ran: other tests here choose a paper too.
    QSettings(QStringLiteral("torvik-config"), QStringLiteral("torvik-station")).clear();
    StationBench bench;
    {
        // This window is destroyed at the end of the block, before the second one is made. What
        // the second shows can therefore only come from the stored settings.
        const auto window = bench.window();
        QVERIFY(part<QCheckBox>(*window, "sound_check")->isChecked());
        QVERIFY(!part<QCheckBox>(*window, "print_each_check")->isChecked());
        part<QCheckBox>(*window, "sound_check")->setChecked(false);
        part<QCheckBox>(*window, "print_each_check")->setChecked(true);
        QCOMPARE(part<QComboBox>(*window, "label_paper_combo")->currentText(),
                 QStringLiteral("62 mm labels"));
        // Entry 1 is the A4 sheet, as the second window's text shows. Each of the three choices is
        // moved away from its default, so that a setting that was not kept would be noticed.
        part<QComboBox>(*window, "label_paper_combo")->setCurrentIndex(1);
    }
    bench.plug("Q1");
    const auto window = bench.window();
    QVERIFY(!part<QCheckBox>(*window, "sound_check")->isChecked());
    QVERIFY(part<QCheckBox>(*window, "print_each_check")->isChecked());
    QCOMPARE(part<QComboBox>(*window, "label_paper_combo")->currentText(),
             QStringLiteral("A4 sheet of labels"));
    // Back to the 62 mm labels before the run, which is to print a label as soon as the box is
    // ready.
    part<QComboBox>(*window, "label_paper_combo")->setCurrentIndex(0);
    window->show();
    QVERIFY(window->open_file(QString::fromStdString(bench.file())));
    window->start();
    QVERIFY(wait_for([&] { return state_of(*window, "Q1") == READY; }));
    // No sound; the label goes to the default printer, and the offscreen platform has none.
    QCOMPARE(window->sounds().good_played(), 0);
    // This message is the visible sign that the label was tried at once, without a click on Print.
    QVERIFY(wait_for(
        [&] { return window->statusBar()->currentMessage().startsWith("No default printer"); }));
    window->stop();
    QVERIFY(wait_for([&] { return !window->running(); }));
    // Puts the two check boxes back to the values the first window came up with.
    part<QCheckBox>(*window, "sound_check")->setChecked(true);
    part<QCheckBox>(*window, "print_each_check")->setChecked(false);
}

// Makes the QApplication that widgets need and runs the slots. The moc file is included below
// because a class with Q_OBJECT that is defined in a .cpp file needs its generated code in the
// same translation unit.
QTEST_MAIN(StationWindowTest)
#include "test_station_window.moc"
