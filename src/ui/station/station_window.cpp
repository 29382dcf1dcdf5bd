/*
 * Runs the station's window around an engine that does the writing. A settings file is read into
 * wanted_, start() gives a copy of it to a new engine, and the engine reports back through
 * box_changed(), stopping() and ended(). rows_ holds one entry for each box key, in the same order
 * as the table's rows, while told_ collects results as they come and is what the check for unsaved
 * results counts. The buttons, the counts, the labels and the saved lists are worked out from
 * these two lists and the current settings, so a change to them must be followed by
 * update_controls() and update_counts(). The engine is replaced on each start and destroyed from a
 * timer after it has ended, never inside its own callback.
 */
#include "ui/station/station_window.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableWidget>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

#include <sstream>

#include "cli/files.h"
#include "cli/reporter.h"
#include "cli/station.h"
#include "settings/settings_file.h"
#include "settings/text_file.h"
#include "ui/qt_text.h"
#include "ui/station/box_labels.h"
#include "ui/station/result_sounds.h"
#include "ui/station/settings_summary.h"

namespace torvik::ui::station {

namespace {

using torvik::station::BoxState;
using torvik::station::StationBox;

// The buttons' words, with their mnemonics (Alt+S, Alt+T), and the menu's keys for them.
const QString START_TEXT = QStringLiteral("&Start");
const QString STOP_TEXT = QStringLiteral("S&top");
const QKeySequence START_KEY(Qt::Key_F5);
const QKeySequence STOP_KEY(Qt::SHIFT | Qt::Key_F5);

const QString SOUND_KEY = QStringLiteral("sound");
const QString PRINT_EACH_KEY = QStringLiteral("print_each_label");
const QString LABEL_PAPER_KEY = QStringLiteral("label_paper");
const QString ROLL_PAPER = QStringLiteral("62mm");
const QString A4_PAPER = QStringLiteral("a4");
const QString FILE_FILTER = QStringLiteral("TORVIK 2 settings (*.json);;All files (*)");
const QString CSV_FILTER = QStringLiteral("CSV for a spreadsheet (*.csv)");
const QString JSON_FILTER = QStringLiteral("JSON lines, as torvikctl station --json (*.jsonl)");

// The order is that of the header labels in build_ui() and of the texts in show_row(); ColumnCount
// stays last, as it gives their number.
enum Column { SerialColumn, PortColumn, TimeColumn, StateColumn, ColumnCount };

// How a row looks; the words in the state column say the same without colour.
struct Look {
    const char* background;
    const char* foreground;
    bool result; // a result: its words in bold
};
constexpr Look WAITING{"#e8e8e8", "#303030", false};
constexpr Look WRITING{"#fff1c2", "#4a3800", false};
constexpr Look READY{"#cdeccf", "#0f4d16", true};
constexpr Look FAILED{"#f6c9c9", "#6e0b0b", true};
constexpr Look ENDED{"#eeeeee", "#666666", false};

// Made anew for each use: objects with the same two names share one store, so a value set through
// one is seen by the next.
QSettings station_settings()
{
    return QSettings(QStringLiteral("torvik-config"), QStringLiteral("torvik-station"));
}

QDateTime local_time(std::chrono::system_clock::time_point time)
{
    return QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count());
}

// The time a row shows: when its result came (an unplug later changes nothing), else when it
// last changed.
std::chrono::system_clock::time_point time_point_of(const StationBox& box)
{
    // A box done at 10:00:05 and unplugged at 10:00:20 goes on showing 10:00:05.
    return box.last ? box.done : box.changed;
}

QDateTime time_of(const StationBox& box)
{
    return local_time(time_point_of(box));
}

bool holds_the_file(const StationBox& box)
{
    return box.holds_the_file();
}

// "1 write", "2 writes"
QString writes(int count)
{
    return count == 1 ? QStringLiteral("1 write") : QStringLiteral("%1 writes").arg(count);
}

QString boxes(int count)
{
    return count == 1 ? QStringLiteral("1 box") : QStringLiteral("%1 boxes").arg(count);
}

// A field of a CSV line: quoted where it holds a comma, a quote or a line break.
std::string csv_field(const std::string& text)
{
    // A plain text goes out as it is. Otherwise it is put in quotes and each quote inside is
    // doubled: 5" box, left becomes "5"" box, left".
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c;
        if (c == '"')
            quoted += '"';
    }
    return quoted + "\"";
}

// A box's state in words: the station's line for a result, else where it stands.
QString state_words(const StationBox& box)
{
    // The state comes before the result: a box that is being written again says so, although the
    // result of an earlier write is still in its row.
    switch (box.state) {
    case BoxState::Waiting:
        return QStringLiteral("waiting");
    case BoxState::Writing:
        return QStringLiteral("writing…");
    case BoxState::Done:
    case BoxState::Unplugged:
    case BoxState::NotWritten:
        break;
    }
    // A result stands through an unplug and the station's end.
    if (box.last)
        return to_qstring(
            torvik::station::station_words(box.last->job, torvik::station::Audience::Window));
    return box.state == BoxState::Unplugged ? QStringLiteral("unplugged before it was written")
                                            : QStringLiteral("not written: the station ended");
}

// Decides in the same order as state_words(), so that a row's colour and its words agree. A change
// to one needs the same change in the other.
Look look_of(const StationBox& box)
{
    switch (box.state) {
    case BoxState::Waiting:
        return WAITING;
    case BoxState::Writing:
        return WRITING;
    case BoxState::Done:
    case BoxState::Unplugged:
    case BoxState::NotWritten:
        break;
    }
    // An unplugged or not written box that has a result keeps that result's colour; only one
    // without a result is greyed as ended.
    if (box.last)
        return holds_the_file(box) ? READY : FAILED;
    return ENDED;
}

} // namespace

// Builds the widgets first, then restores the kept choices into them, and connects the handlers
// that store those choices last. In that order restoring a choice does not write it back to the
// settings. The two closing calls give the controls and the counts their first state, with no file
// open and an empty list.
StationWindow::StationWindow(device::SerialFacility& facility, WatcherFactory watcher_factory,
                             QWidget* parent)
    : QMainWindow(parent), facility_(facility), watcher_factory_(std::move(watcher_factory))
{
    setWindowTitle(QStringLiteral("TORVIK 2 Station"));
    setAcceptDrops(true);
    sounds_ = new ResultSounds(this);
    build_ui();
    build_menus();
    const QSettings kept = station_settings();
    sound_check_->setChecked(kept.value(SOUND_KEY, true).toBool());
    print_each_check_->setChecked(kept.value(PRINT_EACH_KEY, false).toBool());
    // Passed on by hand, as the toggled signal is not connected yet.
    sounds_->set_enabled(sound_check_->isChecked());
    connect(sound_check_, &QCheckBox::toggled, this, [this](bool on) {
        sounds_->set_enabled(on);
        station_settings().setValue(SOUND_KEY, on);
    });
    connect(print_each_check_, &QCheckBox::toggled, this,
            [](bool on) { station_settings().setValue(PRINT_EACH_KEY, on); });
    // findData() gives -1 for a value that the list does not have; the 0 then picks the first
    // entry, the 62 mm labels.
    label_paper_combo_->setCurrentIndex(std::max(
        0, label_paper_combo_->findData(kept.value(LABEL_PAPER_KEY, ROLL_PAPER).toString())));
    connect(label_paper_combo_, &QComboBox::currentIndexChanged, this, [this] {
        station_settings().setValue(LABEL_PAPER_KEY, label_paper_combo_->currentData());
    });
    // An interval of 0 fires once control is back in the event loop, when the engine's callback
    // that started the timer has returned.
    after_end_.setSingleShot(true);
    after_end_.setInterval(0);
    connect(&after_end_, &QTimer::timeout, this, &StationWindow::after_the_end);
    open_dropped_.setSingleShot(true);
    open_dropped_.setInterval(0);
    connect(&open_dropped_, &QTimer::timeout, this, [this] { open_file(dropped_file_); });
    update_controls();
    update_counts();
}

StationWindow::~StationWindow() = default;

// The second half of ended(), run from the event loop. The engine can be destroyed here because
// none of its functions is on the stack through ended() any more. When the window was asked to
// close during the run, close() is called again and closeEvent() now takes its branch for a
// station at rest, which asks about an unsaved list.
void StationWindow::after_the_end()
{
    ended_engine_.reset();
    if (close_when_ended_)
        close();
}

// Creates the widgets from top to bottom and connects their signals at the end, when all the
// widgets that the handlers touch exist. Nothing here depends on a file or a list: the texts and
// enabled states that do are set by update_controls() and update_counts().
void StationWindow::build_ui()
{
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setSpacing(10);

    auto* file_row = new QHBoxLayout;
    open_button_ = new QPushButton(QStringLiteral("Open Settings…"), central);
    open_button_->setObjectName(QStringLiteral("open_button"));
    file_label_ = new QLabel(central);
    file_label_->setObjectName(QStringLiteral("file_label"));
    file_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    file_row->addWidget(open_button_);
    file_row->addWidget(file_label_, 1);
    layout->addLayout(file_row);

    summary_ = new SettingsSummary(central);
    summary_->setObjectName(QStringLiteral("settings_summary"));
    layout->addWidget(summary_);

    companion_check_ = new QCheckBox(
        QStringLiteral("Switch the boxes into Companion Mode: this turns their MIDI output off "
                       "until they are switched back to a MIDI mode"),
        central);
    companion_check_->setObjectName(QStringLiteral("companion_check"));
    // Hidden until open_file() reads a file whose mode is Companion Mode.
    companion_check_->setVisible(false);
    layout->addWidget(companion_check_);

    auto* run_row = new QHBoxLayout;
    start_button_ = new QPushButton(START_TEXT, central);
    start_button_->setObjectName(QStringLiteral("start_button"));
    start_button_->setToolTip(
        QStringLiteral("Write the settings file to every TORVIK 2 plugged in, now and while the "
                       "station runs (%1)")
            .arg(START_KEY.toString(QKeySequence::NativeText)));
    stop_button_ = new QPushButton(STOP_TEXT, central);
    stop_button_->setObjectName(QStringLiteral("stop_button"));
    stop_button_->setToolTip(
        QStringLiteral("Let the writes in progress finish, then end the station; no other box "
                       "is begun (%1)")
            .arg(STOP_KEY.toString(QKeySequence::NativeText)));
    for (QPushButton* button : {start_button_, stop_button_}) {
        button->setMinimumHeight(36);
        button->setMinimumWidth(110);
    }
    start_button_->setStyleSheet(QStringLiteral(
        "QPushButton:enabled { background: #1e7b34; color: white; font-weight: bold; }"));
    // After the loop, which gave both buttons 110: the stop button also has to hold the longer
    // text about writes in progress, and the row should not shift when it changes.
    stop_button_->setMinimumWidth(300);
    auto* target_label = new QLabel(QStringLiteral("Boxes to prepare:"), central);
    target_spin_ = new QSpinBox(central);
    target_spin_->setObjectName(QStringLiteral("target_spin"));
    target_spin_->setRange(0, 9999);
    // Shown in place of the lowest value, so 0 reads as "no target"; the rest of the code takes 0
    // the same way.
    target_spin_->setSpecialValueText(QStringLiteral("no target"));
    target_spin_->setToolTip(QStringLiteral(
        "The station ends by itself once this many boxes hold the file; a progress bar shows "
        "how far it is."));
    target_label->setBuddy(target_spin_);
    run_row->addWidget(start_button_);
    run_row->addWidget(stop_button_);
    run_row->addSpacing(16);
    run_row->addWidget(target_label);
    run_row->addWidget(target_spin_);
    run_row->addStretch(1);
    layout->addLayout(run_row);

    start_reason_ = new QLabel(central);
    start_reason_->setObjectName(QStringLiteral("start_reason"));
    start_reason_->setWordWrap(true);
    start_reason_->setStyleSheet(QStringLiteral("color: #8a1c1c;"));
    layout->addWidget(start_reason_);

    auto* count_row = new QHBoxLayout;
    count_label_ = new QLabel(central);
    count_label_->setObjectName(QStringLiteral("count_label"));
    QFont count_font = count_label_->font();
    count_font.setPointSizeF(count_font.pointSizeF() * 1.4);
    count_font.setBold(true);
    count_label_->setFont(count_font);
    progress_ = new QProgressBar(central);
    progress_->setObjectName(QStringLiteral("progress"));
    progress_->setFormat(QStringLiteral("%v of %m ready"));
    progress_->setAlignment(Qt::AlignCenter);
    progress_->setMinimumWidth(260);
    count_row->addWidget(count_label_, 1);
    count_row->addWidget(progress_);
    layout->addLayout(count_row);

    table_ = new QTableWidget(0, ColumnCount, central);
    table_->setObjectName(QStringLiteral("box_table"));
    table_->setHorizontalHeaderLabels({QStringLiteral("USB serial number"), QStringLiteral("Port"),
                                       QStringLiteral("Time"), QStringLiteral("State")});
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setWordWrap(true);
    table_->verticalHeader()->setVisible(false);
    table_->horizontalHeader()->setSectionResizeMode(SerialColumn, QHeaderView::ResizeToContents);
    table_->horizontalHeader()->setSectionResizeMode(PortColumn, QHeaderView::ResizeToContents);
    table_->horizontalHeader()->setSectionResizeMode(TimeColumn, QHeaderView::ResizeToContents);
    // The state column takes the width that the others leave and wraps its words there; the row
    // heights follow the contents, so that a long message is not cut.
    table_->horizontalHeader()->setSectionResizeMode(StateColumn, QHeaderView::Stretch);
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    layout->addWidget(table_, 1);

    auto* output_row = new QHBoxLayout;
    save_list_button_ = new QPushButton(QStringLiteral("Save List…"), central);
    save_list_button_->setObjectName(QStringLiteral("save_list_button"));
    print_button_ = new QPushButton(QStringLiteral("Print Labels…"), central);
    print_button_->setObjectName(QStringLiteral("print_button"));
    pdf_button_ = new QPushButton(QStringLiteral("Save Labels as PDF…"), central);
    pdf_button_->setObjectName(QStringLiteral("pdf_button"));
    sound_check_ = new QCheckBox(QStringLiteral("Sound for each box"), central);
    sound_check_->setObjectName(QStringLiteral("sound_check"));
    print_each_check_ =
        new QCheckBox(QStringLiteral("Print each box's label on the default printer"), central);
    print_each_check_->setObjectName(QStringLiteral("print_each_check"));
    sound_check_->setToolTip(
        QStringLiteral("A short sound for each box that is ready, three low tones for a failure"));
    print_each_check_->setToolTip(
        QStringLiteral("Each box's label goes to the default printer as soon as the box is "
                       "ready, without a dialog"));
    save_list_button_->setToolTip(
        QStringLiteral("Keep the list as CSV for a spreadsheet, or as torvikctl's JSON lines"));
    print_button_->setToolTip(
        QStringLiteral("Print a label for each box that holds the file, through the print dialog"));
    pdf_button_->setToolTip(
        QStringLiteral("Put a label for each box that holds the file in a PDF file"));
    label_paper_combo_ = new QComboBox(central);
    label_paper_combo_->setObjectName(QStringLiteral("label_paper_combo"));
    // The second argument is the value kept in the settings and compared in label_paper(). The
    // visible words can change without losing a user's choice, these values cannot.
    label_paper_combo_->addItem(QStringLiteral("62 mm labels"), ROLL_PAPER);
    label_paper_combo_->addItem(QStringLiteral("A4 sheet of labels"), A4_PAPER);
    label_paper_combo_->setToolTip(
        QStringLiteral("62 mm by 22 mm labels for a label printer, one to a page; or A4 sheets "
                       "for an office printer, 30 labels to a page, to cut apart"));
    auto* paper_label = new QLabel(QStringLiteral("&Labels on:"), central);
    paper_label->setBuddy(label_paper_combo_);
    output_row->addWidget(save_list_button_);
    output_row->addWidget(print_button_);
    output_row->addWidget(pdf_button_);
    output_row->addWidget(paper_label);
    output_row->addWidget(label_paper_combo_);
    output_row->addStretch(1);
    // One above the other: the row stays as narrow as the rest of the window.
    auto* checks = new QVBoxLayout;
    checks->setSpacing(2);
    checks->addWidget(sound_check_);
    checks->addWidget(print_each_check_);
    output_row->addLayout(checks);
    layout->addLayout(output_row);

    setCentralWidget(central);
    statusBar()->setObjectName(QStringLiteral("status_bar"));
    resize(940, 720);

    connect(open_button_, &QPushButton::clicked, this, &StationWindow::choose_file);
    connect(start_button_, &QPushButton::clicked, this, &StationWindow::start);
    connect(stop_button_, &QPushButton::clicked, this, &StationWindow::stop);
    companion_check_->setToolTip(
        QStringLiteral("Needed for a file that switches the boxes into Companion Mode"));
    connect(companion_check_, &QCheckBox::toggled, this, [this] { update_controls(); });
    // The target decides both the progress bar and whether Start is refused, so both are brought
    // up to date.
    connect(target_spin_, &QSpinBox::valueChanged, this, [this] {
        update_counts();
        update_controls();
    });
    connect(save_list_button_, &QPushButton::clicked, this, &StationWindow::save_list);
    connect(print_button_, &QPushButton::clicked, this, &StationWindow::print_labels_with_dialog);
    connect(pdf_button_, &QPushButton::clicked, this, &StationWindow::save_labels_as_pdf);
}

// Only the Start and Stop actions are kept, since update_controls() switches them on and off. The
// other entries stay enabled, and their functions return at once when there is nothing to do:
// choose_file() while the station runs, save_list() with no rows, the two label functions with no
// box that holds the file.
void StationWindow::build_menus()
{
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    QAction* open =
        file->addAction(QStringLiteral("&Open Settings…"), this, &StationWindow::choose_file);
    open->setShortcut(QKeySequence::Open);
    file->addAction(QStringLiteral("&Save List…"), this, &StationWindow::save_list)
        ->setShortcut(QKeySequence::Save);
    file->addAction(QStringLiteral("&Print Labels…"), this,
                    &StationWindow::print_labels_with_dialog)
        ->setShortcut(QKeySequence::Print);
    file->addAction(QStringLiteral("Save Labels as P&DF…"), this,
                    &StationWindow::save_labels_as_pdf);
    file->addSeparator();
    // Goes through closeEvent() like the window's own close button, with the same questions.
    file->addAction(QStringLiteral("&Quit"), this, &QWidget::close)
        ->setShortcut(QKeySequence::Quit);
    QMenu* station = menuBar()->addMenu(QStringLiteral("St&ation"));
    start_action_ = station->addAction(START_TEXT, this, &StationWindow::start);
    start_action_->setShortcut(START_KEY);
    stop_action_ = station->addAction(STOP_TEXT, this, &StationWindow::stop);
    stop_action_->setShortcut(STOP_KEY);
}

// Replaces the current file and empties the list. Returns false, with file and list untouched,
// while the station runs, when the file cannot be read, or when the user keeps the list. All
// checks come before the first change, so a failed attempt leaves the window as it was.
bool StationWindow::open_file(const QString& path)
{
    if (running())
        return false;
    std::ostringstream reasons;
    // As torvikctl station reads it, in its words; a window has no --port to suggest.
    const std::optional<protocol::BoxSettings> settings =
        cli::load_settings_file(path.toStdString(), reasons, false);
    if (!settings) {
        QMessageBox::critical(this, QStringLiteral("Cannot Open Settings"),
                              QString::fromStdString(reasons.str()).trimmed());
        return false;
    }
    // Asked only after the new file has proved readable, so nobody saves or gives up a list for a
    // file that then fails to open.
    if (!list_may_go(QStringLiteral("Opening %1").arg(QFileInfo(path).fileName())))
        return false;
    wanted_ = settings;
    file_path_ = path;
    file_shown_ = QFileInfo(path).fileName().toStdString();
    // The rows, the told results and the table are emptied together: a row's index in rows_ is
    // also its row in the table. With told_ empty and told_saved_ at 0, nothing counts as unsaved.
    rows_.clear();
    told_.clear();
    told_saved_ = 0;
    table_->setRowCount(0);
    summary_->show_settings(*wanted_);
    // Read once, here: a change made to the file later is written once it is opened again.
    file_label_->setText(
        QStringLiteral("<b>%1</b>&nbsp;&nbsp;<span style=\"color:#666\">%2, as read at %3</span>")
            .arg(QFileInfo(path).fileName().toHtmlEscaped(),
                 QFileInfo(path).absolutePath().toHtmlEscaped(),
                 QTime::currentTime().toString(QStringLiteral("HH:mm:ss"))));
    const bool companion = wanted_->mode_code == protocol::COMPANION_MODE_CODE;
    // The consent belongs to one file: a tick given for the last one must not carry over to this
    // one.
    companion_check_->setChecked(false);
    companion_check_->setVisible(companion);
    statusBar()->showMessage(QStringLiteral("Opened %1. Press Start, then plug the boxes in.")
                                 .arg(to_qstring(file_shown_)));
    update_controls();
    update_counts();
    return true;
}

// Opening is refused while the station runs, so the dialog is not shown then. open_file() checks
// again, and also asks about the list.
void StationWindow::choose_file()
{
    if (running())
        return;
    QFileDialog dialog(this, QStringLiteral("Open Settings"), QFileInfo(file_path_).absolutePath(),
                       FILE_FILTER);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        open_file(dialog.selectedFiles().constFirst());
}

// Gathers what the window shows at this moment into a separate value. It serves both the Companion
// Mode check in start_refusal() and the engine, so the two judge by the same settings. Without an
// open file the wanted settings keep their defaults, which is why start_refusal() looks for the
// file first.
torvik::station::StationSettings StationWindow::station_settings_now() const
{
    torvik::station::StationSettings settings;
    if (wanted_)
        settings.wanted = *wanted_;
    settings.file_shown = file_shown_;
    // Left unset for 0, which means that there is no target.
    if (target_spin_->value() > 0)
        settings.count = target_spin_->value();
    settings.allow_companion = companion_check_->isChecked();
    // The target is the list's: the boxes ready from an earlier Start count towards it.
    for (const StationBox& box : rows_)
        if (holds_the_file(box))
            settings.held_before.insert(box.key);
    // With a target of 10 and 4 boxes ready in the list, count is still 10 and held_before has the
    // keys of those 4.
    return settings;
}

// The first reason that stands in the way of a start, or nothing when it may go ahead.
// update_controls() shows the text and disables Start, and start() asks again, so the button and
// the action follow one rule. Whether the station is already running is not looked at here; the
// callers check that.
std::optional<QString> StationWindow::start_refusal() const
{
    if (!wanted_)
        return QStringLiteral("Open the settings file that the boxes should get.");
    if (torvik::station::companion_not_allowed(station_settings_now()))
        return QStringLiteral("This file switches the boxes into Companion Mode. Tick the box "
                              "above to allow it; Start stays off until then.");
    // With a target of 5, 5 ready boxes refuse a start and 4 do not. A target of 0 never refuses.
    if (const int target = target_spin_->value();
        target > 0 && torvik::station::totals_of(rows_).ready >= target)
        return QStringLiteral("%1 in the list hold the file already. Raise Boxes to prepare "
                              "to write more.")
            .arg(boxes(torvik::station::totals_of(rows_).ready));
    return std::nullopt;
}

// Begins a run with the current settings. The engine gets its own copy of them, takes over the
// watcher and reports through the three callbacks, which use this window and so rely on it
// outliving the engine. Rows from earlier runs stay in the list.
void StationWindow::start()
{
    if (running() || start_refusal())
        return;
    torvik::station::StationSettings settings = station_settings_now();
    std::unique_ptr<device::PortWatcher> watcher;
    try {
        watcher = watcher_factory_(facility_, [](const device::PortInfo& port) {
            return device::names_torvik(port.description);
        });
        engine_ = std::make_unique<torvik::station::StationEngine>(
            std::move(settings), facility_, std::move(watcher),
            torvik::station::StationEngine::Events{
                [this](const StationBox& box) { box_changed(box); },
                [this](std::size_t writes_left) { stopping(writes_left); }, [this] { ended(); }});
        engine_->start();
    } catch (const std::exception& error) {
        // The exception can come from the watcher, from the engine's constructor or from its
        // start. In the last case engine_ is already set, and dropping it lets the user try again.
        engine_.reset();
        QMessageBox::critical(this, QStringLiteral("Cannot Start"),
                              QStringLiteral("The station cannot watch for boxes:\n")
                                  + QString::fromUtf8(error.what()));
        return;
    }
    stopping_ = false;
    statusBar()->showMessage(QStringLiteral("Waiting for TORVIK 2 boxes: each one plugged in "
                                            "gets %1.")
                                 .arg(to_qstring(file_shown_)));
    update_controls();
    update_counts();
}

// Asks the engine to stop and returns; the run is over only when ended() is called. A second call,
// or one with no station running, does nothing.
void StationWindow::stop()
{
    if (!running() || stopping_)
        return;
    // Set before the engine is told: if it has nothing to wait for, ended() may run inside stop()
    // and clear the flag, and setting it afterwards would leave it on for a station that is gone.
    stopping_ = true;
    update_controls();
    engine_->stop();
}

// Takes the engine's report of a new state for one box. It finds or adds the row, merges the
// report with a result from an earlier run, notes it for the list, redraws the row, and then gives
// the sound and the label. The merge comes before the note and the drawing, since both use the
// merged row.
void StationWindow::box_changed(const StationBox& box)
{
    auto found = std::find_if(rows_.begin(), rows_.end(),
                              [&](const StationBox& row) { return row.key == box.key; });
    // Read before the row is overwritten below: it tells a box that has just become ready from one
    // that already was.
    const bool was_good = found != rows_.end() && holds_the_file(*found);
    const bool result_now = box.state == BoxState::Done;
    if (found == rows_.end()) {
        // Added at the end of both rows_ and the table, so that the index is the same in each.
        rows_.push_back(box);
        table_->insertRow(table_->rowCount());
        // push_back() may have moved the rows, so the old iterator cannot be used any more.
        found = rows_.end() - 1;
    } else {
        // A box from an earlier Start, not written yet by this one: its result stands.
        std::optional<torvik::station::ServedBox> earlier = std::move(found->last);
        const auto earlier_done = found->done;
        *found = box;
        // Only a report without a result takes over the earlier one, together with its time. A box
        // ready since 10:00:05 that is merely waiting in a second run keeps that result and time;
        // once it has been written again, the new result replaces them.
        if (!found->last && earlier) {
            found->last = std::move(earlier);
            found->done = earlier_done;
        }
    }
    const int row = static_cast<int>(found - rows_.begin());
    // As torvikctl station tells of it: each result as it comes, and each box it ends without
    // ever writing.
    if (result_now || (box.state == BoxState::NotWritten && !found->last))
        told_.push_back(*found);
    // told_ has its own copy by now, so later changes to the row do not alter it. A box that
    // failed and then succeeded is in told_ twice and in rows_ once.
    show_row(row);
    if (result_now) {
        // The sound comes with each finished write, the label only when the box was not ready
        // before: writing a ready box again does not print a second label. wanted_ is still the
        // file being written, because open_file() refuses to replace it during a run.
        sounds_->play(holds_the_file(box));
        if (holds_the_file(box) && !was_good && print_each_check_->isChecked())
            print_label_at_once(box_label(*wanted_, "From " + file_shown_, box.serial_number));
        // Works on a new box too, as show_row() has already created its cells.
        table_->scrollToItem(table_->item(row, StateColumn));
    }
    update_counts();
    update_controls();
}

// Draws one entry of rows_ into the table row of the same index, which must exist already. It sets
// every property of each cell anew, so nothing remains from the state before.
void StationWindow::show_row(int row)
{
    const StationBox& box = rows_[static_cast<std::size_t>(row)];
    const Look look = look_of(box);
    const QString port =
        to_qstring(box.port)
        + (box.state == BoxState::Unplugged ? QStringLiteral(" (unplugged)") : QString());
    // In the order of Column, since the loop below uses the column number as index.
    const QString texts[ColumnCount] = {
        box.serial_number.empty() ? QStringLiteral("none known") : to_qstring(box.serial_number),
        port, time_of(box).toString(QStringLiteral("HH:mm:ss")), state_words(box)};
    for (int column = 0; column < ColumnCount; ++column) {
        QTableWidgetItem* item = table_->item(row, column);
        // A row just inserted has no cells. The table takes ownership of those made here, and
        // later calls change them in place, so a selection is kept.
        if (item == nullptr) {
            item = new QTableWidgetItem;
            table_->setItem(row, column, item);
        }
        item->setText(texts[column]);
        // The whole message, with what to do, is put on the state cell of a box with a result.
        // Elsewhere the empty text removes a tip left from before.
        item->setToolTip(
            column == StateColumn && box.last
                ? QString::fromStdString(torvik::station::message_of(torvik::station::box_words(
                                             box.last->job, torvik::station::Audience::Window)))
                      .trimmed()
                : QString());
        item->setBackground(QColor(QLatin1String(look.background)));
        // The state and the serial number take the colour of the look, the port and the time a
        // neutral dark grey.
        item->setForeground(QColor(QLatin1String(
            column == StateColumn || column == SerialColumn ? look.foreground : "#202020")));
        QFont font = item->font();
        font.setBold(column == StateColumn && look.result);
        item->setFont(font);
    }
}

// The engine's word that no further box is begun. It can come without a click on Stop, as when the
// target is reached, so the flag is set here as well as in stop().
void StationWindow::stopping(std::size_t writes_in_progress)
{
    stopping_ = true;
    // As torvikctl station says it.
    statusBar()->showMessage(QStringLiteral("Stopping: waiting for %1 in progress to finish.")
                                 .arg(writes(static_cast<int>(writes_in_progress))));
    update_controls();
}

// The engine's last callback. It puts the window back to rest and leaves the destruction of the
// engine, and a close that was asked for, to after_the_end().
void StationWindow::ended()
{
    // Read first, as engine_ is empty after the move below.
    const bool count_reached = engine_ && engine_->count_reached();
    stopping_ = false;
    // Called from inside the engine: it is let go once it has returned.
    ended_engine_ = std::move(engine_);
    after_end_.start();
    // The target in the message is the one the run began with: its field is disabled while the
    // station runs.
    statusBar()->showMessage(count_reached
                                 ? QStringLiteral("Done: %1 hold %2.")
                                       .arg(boxes(target_spin_->value()), to_qstring(file_shown_))
                                 : QStringLiteral("Stopped: %1.").arg(count_line()));
    update_controls();
    update_counts();
}

// Counted from the rows and not asked of the engine, so it agrees with the count line above the
// table.
int StationWindow::writes_in_progress() const
{
    return torvik::station::totals_of(rows_).writing;
}

// Sets every button, action and reason from the present state, without looking at what changed, so
// it can be called at any time and as often as needed. The file, the Companion Mode tick and the
// target are locked during a run, because the engine works with the copies it got at the start.
void StationWindow::update_controls()
{
    const bool idle = !running();
    const std::optional<QString> refusal = start_refusal();
    open_button_->setEnabled(idle);
    companion_check_->setEnabled(idle);
    target_spin_->setEnabled(idle);
    start_button_->setEnabled(idle && !refusal);
    // The reason is shown only at rest; during a run Start is off for another cause, and the text
    // would mislead.
    start_reason_->setText(idle && refusal ? *refusal : QString());
    start_reason_->setVisible(idle && refusal.has_value());
    stop_button_->setEnabled(running() && !stopping_);
    // With two boxes being written the button reads "Stopping – 2 writes in progress…", and the
    // number falls as box_changed() brings their results.
    if (running() && stopping_) {
        const int writing = writes_in_progress();
        stop_button_->setText(
            writing > 0 ? QStringLiteral("Stopping – %1 in progress…").arg(writes(writing))
                        : QStringLiteral("Stopping…"));
    } else {
        stop_button_->setText(STOP_TEXT);
    }
    // The actions copy the buttons, so that a shortcut works exactly when its button does.
    start_action_->setEnabled(start_button_->isEnabled());
    stop_action_->setEnabled(stop_button_->isEnabled());
    const bool any_ready = torvik::station::totals_of(rows_).ready > 0;
    print_button_->setEnabled(any_ready);
    pdf_button_->setEnabled(any_ready);
    save_list_button_->setEnabled(!rows_.empty());
}

// The ready boxes are named even when there are none; the other counts appear only above 0. 12
// ready, 1 failed and 2 writing give "12 boxes ready, 1 failed, 2 writing".
QString StationWindow::count_line() const
{
    const torvik::station::StationTotals totals = torvik::station::totals_of(rows_);
    QString text = QStringLiteral("%1 ready").arg(boxes(totals.ready));
    if (totals.failed > 0)
        text += QStringLiteral(", %1 failed").arg(totals.failed);
    if (totals.writing > 0)
        text += QStringLiteral(", %1 writing").arg(totals.writing);
    if (totals.waiting > 0)
        text += QStringLiteral(", %1 waiting").arg(totals.waiting);
    if (totals.not_written > 0)
        text += QStringLiteral(", %1 not written").arg(totals.not_written);
    return text;
}

void StationWindow::update_counts()
{
    count_label_->setText(count_line());
    const int target = target_spin_->value();
    progress_->setVisible(target > 0);
    // Never 0 to 0, which Qt shows as a busy bar without an end; without a target the bar is
    // hidden anyway.
    progress_->setRange(0, std::max(target, 1));
    // Qt ignores a value outside the range: with 12 ready and a target of 10 the bar is set to 10
    // and shows full.
    progress_->setValue(std::min(torvik::station::totals_of(rows_).ready, target));
}

// Writes the run as a log: one line for each entry of told_, in the order the results came, then a
// summary made from rows_. A box that failed once and then succeeded has two lines but counts once
// in the summary.
std::string StationWindow::json_lines() const
{
    std::ostringstream out;
    const std::unique_ptr<cli::Reporter> reporter = cli::json_reporter(out);
    for (const StationBox& box : told_) {
        const std::chrono::system_clock::time_point time = time_point_of(box);
        // An entry without a result is a box that the station ended without writing; it has its
        // own kind of line.
        if (box.last)
            reporter->station_box(cli::iso_time(time), cli::clock_time(time), file_shown_,
                                  *box.last);
        else
            reporter->station_not_written(cli::iso_time(time), cli::clock_time(time), file_shown_,
                                          box.port, box.serial_number, box.label);
    }
    // The summary line, as the station's last: each box of the list once, with its last result.
    reporter->station_ended(file_shown_, torvik::station::exit_status_of(rows_),
                            torvik::station::summary_of(rows_) + "\n", rows_);
    return out.str();
}

// One line for each box as it stands now, in the order of the table; unlike json_lines() it leaves
// out earlier results of the same box. The fields below must keep the order of the heading. A box
// without a result has an empty exit status, so it cannot be taken for a success with status 0.
std::string StationWindow::csv() const
{
    std::string out = "time,file,serial_number,port,state,exit_status\r\n";
    for (const StationBox& box : rows_) {
        out += csv_field(cli::iso_time(time_point_of(box))) + "," + csv_field(file_shown_) + ","
               + csv_field(box.serial_number) + "," + csv_field(box.port) + ","
               + csv_field(state_words(box).toStdString()) + ","
               + (box.last ? std::to_string(torvik::station::exit_code(box.last->status))
                           : std::string())
               + "\r\n";
    }
    return out;
}

// Asks before the list is lost, where going says what would clear it. Returns whether the caller
// may go on: after a completed save or a discard, but not after Cancel. It changes neither list
// itself.
bool StationWindow::list_may_go(const QString& going)
{
    // told_ only grows until it is cleared, so comparing lengths is enough: saved with 8 results,
    // a ninth makes the question appear. Boxes that are merely waiting do not.
    if (told_saved_ == told_.size())
        return true;
    const QMessageBox::StandardButton answer = QMessageBox::warning(
        this, QStringLiteral("List Not Saved"),
        QStringLiteral("The list of %1 has results that are not saved. %2 clears it.\n\nSave "
                       "the list first?")
            .arg(boxes(static_cast<int>(rows_.size())), going),
        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
    // A save that is cancelled or fails counts as a no, so the list stays.
    if (answer == QMessageBox::Save)
        return save_list();
    return answer == QMessageBox::Discard;
}

// Returns true only once the file is written, which list_may_go() relies on. The station may go on
// while the dialog is open: the list is read after it closes, so results that came meanwhile are
// saved too.
bool StationWindow::save_list()
{
    if (rows_.empty())
        return false;
    QFileDialog dialog(this, QStringLiteral("Save List"), QFileInfo(file_path_).absolutePath(),
                       CSV_FILTER + QStringLiteral(";;") + JSON_FILTER);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("csv"));
    // The default suffix is added to a name typed without one, so it has to follow the chosen
    // filter.
    connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString& filter) {
        dialog.setDefaultSuffix(filter == JSON_FILTER ? QStringLiteral("jsonl")
                                                      : QStringLiteral("csv"));
    });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    const QString path = dialog.selectedFiles().constFirst();
    // The name's ending decides before the filter does: "crate.json" is written as JSON lines even
    // under the CSV filter, and "crate.csv" as CSV even under the JSON one. With another ending,
    // such as "crate.txt", the filter decides.
    const bool json = path.endsWith(QStringLiteral(".jsonl"), Qt::CaseInsensitive)
                      || path.endsWith(QStringLiteral(".json"), Qt::CaseInsensitive)
                      || (dialog.selectedNameFilter() == JSON_FILTER
                          && !path.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive));
    try {
        // The path is handed over as UTF-16, so that letters outside ASCII in a name survive on
        // any platform.
        settings::write_text_file(std::filesystem::path(path.toStdU16String()),
                                  json ? json_lines() : csv());
        // Reached only when the writing has not thrown. No event is handled between building the
        // text and this line, so the number matches what is in the file.
        told_saved_ = told_.size();
        statusBar()->showMessage(QStringLiteral("Saved the list as %1.").arg(path));
        return true;
    } catch (const settings::SettingsFileError& error) {
        QMessageBox::critical(this, QStringLiteral("Cannot Save List"),
                              QString::fromUtf8(error.what()));
        return false;
    }
}

// One label for each box that holds the file, in the order of the table, which is also their order
// on an A4 sheet. Empty when no file is open or no box is ready; the callers then do nothing.
std::vector<QByteArray> StationWindow::labels() const
{
    std::vector<QByteArray> labels;
    if (!wanted_)
        return labels;
    for (const StationBox& box : rows_)
        if (holds_the_file(box))
            labels.push_back(box_label(*wanted_, "From " + file_shown_, box.serial_number));
    return labels;
}

settings::LabelPaper StationWindow::label_paper() const
{
    return label_paper_combo_->currentData() == A4_PAPER ? settings::LabelPaper::A4
                                                         : settings::LabelPaper::Roll62mm;
}

// Beside the settings file and named after it, with only the last suffix dropped: "show.v2.json"
// suggests "show.v2 labels.pdf".
QString StationWindow::labels_pdf_path() const
{
    const QFileInfo file(file_path_);
    return file.absoluteDir().filePath(file.completeBaseName() + QStringLiteral(" labels.pdf"));
}

// Prints the labels of the boxes that are ready when it is called. They are made before the dialog
// opens, so its title gives the number that will be printed, even if more boxes become ready
// meanwhile.
void StationWindow::print_labels_with_dialog()
{
    const std::vector<QByteArray> all = labels();
    if (all.empty())
        return;
    QPrinter printer(QPrinter::HighResolution);
    // Set before the dialog opens, so that it starts with the paper chosen in the window.
    set_label_page(printer, label_paper());
    // Without a printer the dialog can still print to a PDF file: it offers one beside the
    // settings file.
    if (QPrinterInfo::defaultPrinter().isNull())
        printer.setOutputFileName(labels_pdf_path());
    QPrintDialog dialog(&printer, this);
    dialog.setWindowTitle(QStringLiteral("Print %1")
                              .arg(all.size() == 1 ? QStringLiteral("1 Label")
                                                   : QStringLiteral("%1 Labels").arg(all.size())));
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The dialog gives a file its own paper (Letter, A4); a printer keeps the paper chosen for
    // it, a label roll's as a rule.
    if (!printer.outputFileName().isEmpty())
        set_label_page(printer, label_paper());
    const QString error = print_labels(printer, all, label_paper());
    if (!error.isEmpty())
        QMessageBox::critical(this, QStringLiteral("Cannot Print Labels"), error);
}

// The labels are made before the dialog, as for printing, so the number told at the end is the
// number in the file.
void StationWindow::save_labels_as_pdf()
{
    const std::vector<QByteArray> all = labels();
    if (all.empty())
        return;
    QFileDialog dialog(this, QStringLiteral("Save Labels as PDF"), labels_pdf_path(),
                       QStringLiteral("PDF (*.pdf)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("pdf"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString error = save_labels_pdf(dialog.selectedFiles().constFirst(), all, label_paper());
    if (!error.isEmpty())
        QMessageBox::critical(this, QStringLiteral("Cannot Save Labels"), error);
    else
        statusBar()->showMessage(QStringLiteral("Saved %1 as %2.")
                                     .arg(all.size() == 1
                                              ? QStringLiteral("1 label")
                                              : QStringLiteral("%1 labels").arg(all.size()),
                                          dialog.selectedFiles().constFirst()));
}

// Prints one label from within box_changed(). Problems go to the status bar, as a message box
// would hold up whoever is plugging boxes.
void StationWindow::print_label_at_once(const QByteArray& label)
{
    // No dialog: the station goes on while the label prints, and a missing printer is said
    // where it does not stop anyone.
    if (QPrinterInfo::defaultPrinter().isNull()) {
        statusBar()->showMessage(
            QStringLiteral("No default printer: the label was not printed. Use Print Labels… "
                           "or Save Labels as PDF… instead."));
        return;
    }
    QPrinter printer(QPrinterInfo::defaultPrinter(), QPrinter::HighResolution);
    set_label_page(printer, label_paper());
    // A print job of its own for this label; on A4 it takes the first place of a new sheet.
    const QString error = print_labels(printer, {label}, label_paper());
    if (!error.isEmpty())
        statusBar()->showMessage(error);
}

// Closes at once only when the station is at rest and the list may go. During a run the close is
// refused for now: the wish is kept in close_when_ended_, the station is stopped, and
// after_the_end() calls close() again, which comes back here with the station at rest.
void StationWindow::closeEvent(QCloseEvent* event)
{
    if (!running()) {
        // Asked once the station has ended, when it was running.
        close_when_ended_ = false;
        // The wish to close is cleared by now: if the user cancels here, the end of a later run
        // must not close the window.
        if (list_may_go(QStringLiteral("Closing the window")))
            event->accept();
        else
            event->ignore();
        return;
    }
    const int writing = writes_in_progress();
    if (writing > 0) {
        // The writes are never cut: a box cut off in the middle may hold part of the file.
        const QMessageBox::StandardButton answer = QMessageBox::question(
            this, QStringLiteral("Writes in Progress"),
            QStringLiteral("%1 being written. Stop the station and close the window as soon as "
                           "%2 done?\n\nNo box is cut off in the middle of its write.")
                .arg(writing == 1 ? QStringLiteral("1 box is")
                                  : QStringLiteral("%1 boxes are").arg(writing),
                     writing == 1 ? QStringLiteral("it is") : QStringLiteral("they are")),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        // Refused whatever the answer, as the window has to stay until the writes are done.
        event->ignore();
        // The question keeps handling events, so the run may have ended meanwhile; hence the
        // second look at running().
        if (answer == QMessageBox::Yes && running()) {
            close_when_ended_ = true;
            stop();
        } else if (answer == QMessageBox::Yes) {
            // The station ended while the question was open.
            close_when_ended_ = true;
            // The timer started by ended() may have fired while the question was open, before the
            // wish to close was set, so it is started again.
            after_end_.start();
        }
        return;
    }
    // Nothing in progress: the engine ends at once.
    close_when_ended_ = true;
    // If a stop is under way already, this call does nothing, and the wish set above takes effect
    // when that one ends.
    stop();
    event->ignore();
}

// Takes a single local file and nothing else, so that the pointer shows beforehand whether a drop
// would work. A web address or several files at once are refused, as is anything during a run.
void StationWindow::dragEnterEvent(QDragEnterEvent* event)
{
    if (!running() && event->mimeData()->hasUrls() && event->mimeData()->urls().size() == 1
        && event->mimeData()->urls().constFirst().isLocalFile())
        event->acceptProposedAction();
}

void StationWindow::dropEvent(QDropEvent* event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    // The same conditions as on entering, looked at again because the station may have started or
    // ended during the drag.
    if (running() || urls.size() != 1 || !urls.constFirst().isLocalFile())
        return;
    event->acceptProposedAction();
    // After the drop has returned: a dialog inside it would hold the dragging application.
    dropped_file_ = urls.constFirst().toLocalFile();
    // The path is kept in dropped_file_ until the timer fires, and open_file() then checks once
    // more that no station is running.
    open_dropped_.start();
}

} // namespace torvik::ui::station
