#pragma once
// torvik-station's window: one settings file written to every TORVIK 2 plugged in, for people
// who never open a terminal. The station engine does the work on its own threads (the same
// engine as `torvikctl station`); the window shows each box as a row and says what to do.

#include <QMainWindow>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/port_watcher.h"
#include "device/serial_port.h"
#include "protocol/box_settings.h"
#include "settings/settings_file.h"
#include "station/station_engine.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace torvik::ui::station {

class ResultSounds;
class SettingsSummary;

// Makes the watcher of the ports that come and go (/dev, or a directory standing for it).
using WatcherFactory = std::function<std::unique_ptr<device::PortWatcher>(
    device::PortLister& lister, device::PortFilter wanted)>;

class StationWindow : public QMainWindow {
public:
    StationWindow(device::SerialFacility& facility, WatcherFactory watcher_factory,
                  QWidget* parent = nullptr);
    ~StationWindow() override;

    StationWindow(const StationWindow&) = delete;
    StationWindow& operator=(const StationWindow&) = delete;

    // Reads `path` as the settings every box gets; a file that cannot be used is refused with
    // the reader's message in a dialog, and the window keeps what it had.
    bool open_file(const QString& path);

    void start();
    void stop();
    bool running() const { return engine_ != nullptr; }

    // The list as `torvikctl station --json` would have printed it, run after run: a line for
    // each result as it came, then a summary line of the list; and the list as CSV.
    std::string json_lines() const;
    std::string csv() const;
    // The label of each box that holds the file, in the list's order.
    std::vector<QByteArray> labels() const;

    ResultSounds& sounds() { return *sounds_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void build_ui();
    void build_menus();
    void choose_file();
    // Returns whether the list was saved.
    bool save_list();
    // Asks, when the list holds results not saved yet, whether to save them before they go
    // (`going`: "Closing the window", ...). Returns whether they may go.
    bool list_may_go(const QString& going);
    void print_labels_with_dialog();
    void save_labels_as_pdf();
    // "show labels.pdf" beside the settings file.
    QString labels_pdf_path() const;
    settings::LabelPaper label_paper() const;
    void print_label_at_once(const QByteArray& label);

    void box_changed(const torvik::station::StationBox& box);
    void stopping(std::size_t writes_in_progress);
    void ended();
    void after_the_end();

    void show_row(int row);
    void update_controls();
    void update_counts();
    int writes_in_progress() const;
    QString count_line() const;
    torvik::station::StationSettings station_settings_now() const;
    std::optional<QString> start_refusal() const;

    device::SerialFacility& facility_;
    WatcherFactory watcher_factory_;

    std::optional<protocol::BoxSettings> wanted_;
    QString file_path_;
    std::string file_shown_; // how messages and labels name the file: its name alone

    std::unique_ptr<torvik::station::StationEngine> engine_;
    bool stopping_ = false;
    bool close_when_ended_ = false;
    // The engine that has just ended, let go once its callback has returned; then the window
    // closes if it was asked to.
    std::unique_ptr<torvik::station::StationEngine> ended_engine_;
    QTimer after_end_;
    QString dropped_file_; // opened once the drop has returned
    QTimer open_dropped_;
    // The boxes in order of first appearance, across runs of the same file.
    std::vector<torvik::station::StationBox> rows_;
    // What torvikctl station's lines tell, across runs: each result as it came (with the box
    // as it was then), and each box a run ended without writing.
    std::vector<torvik::station::StationBox> told_;
    std::size_t told_saved_ = 0; // how many of them the last Save List saved

    SettingsSummary* summary_ = nullptr;
    QLabel* file_label_ = nullptr;
    QPushButton* open_button_ = nullptr;
    QCheckBox* companion_check_ = nullptr;
    QLabel* start_reason_ = nullptr;
    QSpinBox* target_spin_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* start_button_ = nullptr;
    QPushButton* stop_button_ = nullptr;
    QAction* start_action_ = nullptr; // in the Station menu, with a key
    QAction* stop_action_ = nullptr;
    QLabel* count_label_ = nullptr;
    QTableWidget* table_ = nullptr;
    QPushButton* save_list_button_ = nullptr;
    QPushButton* print_button_ = nullptr;
    QPushButton* pdf_button_ = nullptr;
    QCheckBox* sound_check_ = nullptr;
    QCheckBox* print_each_check_ = nullptr;
    QComboBox* label_paper_combo_ = nullptr;
    ResultSounds* sounds_ = nullptr;
};

} // namespace torvik::ui::station
