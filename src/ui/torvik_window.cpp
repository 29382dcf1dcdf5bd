/*
 * Builds the fixed-size configuration window, wires its signals to the handlers, and keeps the
 * banner, value fields and tooltips in step with what is chosen. The general settings get their
 * initial values before they are connected. Later changes by the user and by code reach the same
 * handlers, which the loading flag lets tell apart. A row index links cmd_rows, kept_buttons and
 * the button name table, so these must keep the same order. When a row's type changes, its fields
 * are arranged first and its tooltips follow. fit_to_available_height() can later move the
 * finished content into a scroll area.
 */
#include "ui/torvik_window.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QVBoxLayout>
#include <string>

#include "protocol/midi_messages.h"
#include "protocol/midi_tables.h"
#include "ui/aspect_ratio_pixmap_label.h"
#include "ui/qt_text.h"
#include "ui/resource_directory.h"

namespace torvik::ui {

namespace {

const QString BOLD = QStringLiteral("font-weight: bold;");

// Object names let tests and tools find widgets; accessible names tell screen readers which
// button and which field an input belongs to.
void name_widget(QWidget* widget, const QString& object_name, const QString& accessible_name = {})
{
    widget->setObjectName(object_name);
    // Without an accessible name, Qt falls back on what the widget itself offers, such as the text
    // of a push button.
    if (!accessible_name.isEmpty())
        widget->setAccessibleName(accessible_name);
}

// The parent owns the label, so callers can hand the pointer straight to a layout and forget it.
QLabel* bold_label(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(BOLD);
    return label;
}

} // namespace

TorvikWindow::TorvikWindow(std::unique_ptr<device::SerialFacility> facility)
    : serial_facility(std::move(facility))
{
    setWindowTitle(QStringLiteral("TORVIK 2 Configuration"));
    // fit_to_available_height() reads this size back through width() and height() as the full size
    // of the content, so it must be set before that method runs.
    setFixedSize(620, 820);
    _build_ui();
    // The mode box got its first item before its signals were connected, so on_mode_changed() has
    // not run and the warning needs this direct call. It must follow _build_ui(), which creates
    // the mode box and the label.
    update_companion_warning();
}

// Adds the sections to the main layout in their order on screen, from banner to buttons. The
// widgets belong to their Qt parents, and the member pointers only refer to them. It is meant to
// run once: a second run would append another set of rows to cmd_rows, and the window already has
// its layout.
void TorvikWindow::_build_ui()
{
    auto* main_layout = new QVBoxLayout(this);
    main_layout->setContentsMargins(0, 0, 0, 0);
    main_layout->setSpacing(0);

    banner = new QWidget(this);
    name_widget(banner, QStringLiteral("banner"));
    auto* banner_layout = new QHBoxLayout(banner);
    banner_layout->setContentsMargins(10, 4, 10, 4);
    banner_layout->setSpacing(8);
    status_lbl = new QLabel(QStringLiteral("Disconnected"), banner);
    name_widget(status_lbl, QStringLiteral("status_lbl"));
    status_lbl->setStyleSheet(QStringLiteral("color: white; font-weight: bold; font-size: 11pt;"));
    status_lbl->setAlignment(Qt::AlignCenter);
    banner_layout->addWidget(status_lbl, 1);
    main_layout->addWidget(banner);
    // set_status() writes to both status_lbl and banner, so both must exist by now. The label
    // already has this text; the call adds the red background.
    set_status(QStringLiteral("Disconnected"), QStringLiteral("#aa0000"));

    auto* logo_container = new QWidget(this);
    name_widget(logo_container, QStringLiteral("logo_container"));
    logo_container->setMinimumHeight(140);
    auto* logo_layout = new QHBoxLayout(logo_container);
    logo_layout->setContentsMargins(40, 8, 40, 8);
    logo_layout->setSpacing(0);
    logo_lbl = new AspectRatioPixmapLabel(logo_container);
    name_widget(logo_lbl, QStringLiteral("logo_lbl"));
    logo_lbl->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    logo_layout->addWidget(logo_lbl);
    main_layout->addWidget(logo_container);
    load_logo();

    auto* connect_widget = new QWidget(this);
    name_widget(connect_widget, QStringLiteral("connect_widget"));
    auto* connect_layout = new QHBoxLayout(connect_widget);
    connect_layout->setContentsMargins(10, 4, 10, 0);
    connect_layout->setSpacing(10);
    btn_connect = new QPushButton(QStringLiteral("Connect"), connect_widget);
    name_widget(btn_connect, QStringLiteral("btn_connect"));
    btn_disconnect = new QPushButton(QStringLiteral("Disconnect"), connect_widget);
    name_widget(btn_disconnect, QStringLiteral("btn_disconnect"));
    // The window starts without a connection, so of these two buttons only Connect can be pressed.
    btn_disconnect->setEnabled(false);
    connect_layout->addWidget(btn_connect);
    connect_layout->addWidget(btn_disconnect);
    connect(btn_connect, &QPushButton::clicked, this, &TorvikWindow::connect_device);
    connect(btn_disconnect, &QPushButton::clicked, this, &TorvikWindow::disconnect_device);
    main_layout->addWidget(connect_widget);

    auto* settings_group = new QGroupBox(QStringLiteral("General Settings"), this);
    name_widget(settings_group, QStringLiteral("settings_group"));
    auto* settings_layout = new QGridLayout(settings_group);
    settings_layout->setVerticalSpacing(8);
    settings_layout->setHorizontalSpacing(8);
    settings_layout->setContentsMargins(12, 12, 12, 12);

    auto* mode_caption = bold_label(QStringLiteral("MIDI Mode:"), settings_group);
    mode_combo = new QComboBox(settings_group);
    name_widget(mode_combo, QStringLiteral("mode_combo"), QStringLiteral("MIDI mode"));
    // Each item carries its mode code as item data, which current_mode_code() reads and
    // update_mode_tooltip() searches, so the visible names play no part in the logic. The
    // Companion entry must stay last in MODE_NAMES because is_companion_mode() compares with
    // back().
    for (const ModeName& mode : MODE_NAMES)
        mode_combo->addItem(to_qstring(mode.name), to_qstring(mode.code));
    mode_caption->setBuddy(mode_combo);
    auto* info_btn = new QPushButton(QStringLiteral("?"), settings_group);
    name_widget(info_btn, QStringLiteral("info_btn"), QStringLiteral("Mode information"));
    info_btn->setFixedWidth(30);
    settings_layout->addWidget(mode_caption, 0, 0, Qt::AlignLeft);
    settings_layout->addWidget(mode_combo, 0, 1);
    settings_layout->addWidget(info_btn, 0, 2);

    auto* rapid_caption = bold_label(QStringLiteral("Rapid Mode:"), settings_group);
    chk_rapid = new QCheckBox(settings_group);
    name_widget(chk_rapid, QStringLiteral("chk_rapid"), QStringLiteral("Rapid mode"));
    rapid_caption->setBuddy(chk_rapid);
    settings_layout->addWidget(rapid_caption, 1, 0, Qt::AlignLeft);
    settings_layout->addWidget(chk_rapid, 1, 1, Qt::AlignLeft);

    auto* press_caption = bold_label(QStringLiteral("Debounce Press (ms):"), settings_group);
    edit_press = new QLineEdit(QStringLiteral("250"), settings_group);
    name_widget(edit_press, QStringLiteral("edit_press"), QStringLiteral("Debounce press (ms)"));
    edit_press->setFixedWidth(80);
    press_caption->setBuddy(edit_press);
    settings_layout->addWidget(press_caption, 2, 0, Qt::AlignLeft);
    settings_layout->addWidget(edit_press, 2, 1, Qt::AlignLeft);

    auto* scroll_caption = bold_label(QStringLiteral("Debounce Scroll (ms):"), settings_group);
    edit_scroll = new QLineEdit(QStringLiteral("125"), settings_group);
    name_widget(edit_scroll, QStringLiteral("edit_scroll"), QStringLiteral("Debounce scroll (ms)"));
    edit_scroll->setFixedWidth(80);
    scroll_caption->setBuddy(edit_scroll);
    settings_layout->addWidget(scroll_caption, 3, 0, Qt::AlignLeft);
    settings_layout->addWidget(edit_scroll, 3, 1, Qt::AlignLeft);

    companion_lbl = new QLabel(settings_group);
    name_widget(companion_lbl, QStringLiteral("companion_lbl"));
    // The warning is far longer than one line and the window's width is fixed, so the label has to
    // wrap. It stays empty in the other modes.
    companion_lbl->setWordWrap(true);
    companion_lbl->setStyleSheet(QStringLiteral("color: #c00000;"));
    companion_lbl->setAlignment(Qt::AlignCenter);
    settings_layout->addWidget(companion_lbl, 4, 0, 1, 3);
    main_layout->addWidget(settings_group);

    // Connected only now that every setting holds its initial value, so that building the
    // window runs no handler.
    connect(mode_combo, &QComboBox::currentIndexChanged, this, &TorvikWindow::on_mode_changed);
    // activated fires only for a choice made by the user, even of the item already shown, whereas
    // currentIndexChanged needs a different index but also fires for changes made by code.
    // Choosing a different mode therefore runs both handlers, and clearing kept_mode_code twice
    // does no harm.
    connect(mode_combo, &QComboBox::activated, this, &TorvikWindow::on_mode_chosen);
    connect(info_btn, &QPushButton::clicked, this, &TorvikWindow::show_mode_info);
    connect(chk_rapid, &QCheckBox::stateChanged, this, &TorvikWindow::on_rapid_changed);
    // textChanged fires for text set by code as well as for typing. mark_dirty() ignores it while
    // loading is set, so filling the editor does not count as an edit.
    connect(edit_press, &QLineEdit::textChanged, this, [this] { mark_dirty(); });
    connect(edit_scroll, &QLineEdit::textChanged, this, [this] { mark_dirty(); });

    main_layout->addSpacing(5);

    auto* cmd_group = new QGroupBox(QStringLiteral("MIDI Command Editor"), this);
    name_widget(cmd_group, QStringLiteral("cmd_group"));
    auto* cmd_layout = new QGridLayout(cmd_group);
    cmd_layout->setContentsMargins(12, 12, 12, 12);
    cmd_layout->setHorizontalSpacing(8);
    cmd_layout->setVerticalSpacing(6);
    const std::array captions = {QStringLiteral("Button"), QStringLiteral("Type"),
                                 QStringLiteral("Chan"), QStringLiteral("Value / MMC"),
                                 QStringLiteral("V2")};
    for (int column = 0; column < static_cast<int>(captions.size()); ++column)
        cmd_layout->addWidget(bold_label(captions[static_cast<std::size_t>(column)], cmd_group), 0,
                              column);
    auto* sep = new QFrame(cmd_group);
    name_widget(sep, QStringLiteral("sep"));
    sep->setFrameShape(QFrame::HLine);
    sep->setFrameShadow(QFrame::Sunken);
    cmd_layout->addWidget(sep, 1, 0, 1, 5);
    // Grid rows 0 and 1 hold the captions and the separator, so button 0 lands in grid row 2 and
    // button 3 in grid row 5. The order must be ascending from 0: each call appends to cmd_rows,
    // and index has to equal the position there.
    for (int index = 0; index < static_cast<int>(protocol::BUTTON_NAMES.size()); ++index)
        _build_cmd_row(cmd_layout, 2 + index, index,
                       to_qstring(protocol::BUTTON_NAMES[static_cast<std::size_t>(index)]));
    main_layout->addWidget(cmd_group);

    auto* bottom_widget = new QWidget(this);
    name_widget(bottom_widget, QStringLiteral("bottom_widget"));
    auto* bottom_layout = new QVBoxLayout(bottom_widget);
    bottom_layout->setContentsMargins(10, 10, 10, 10);
    bottom_layout->setSpacing(8);
    btn_apply = new QPushButton(QStringLiteral("Apply Settings"), bottom_widget);
    name_widget(btn_apply, QStringLiteral("btn_apply"));
    btn_reset = new QPushButton(QStringLiteral("Restore Factory Defaults"), bottom_widget);
    name_widget(btn_reset, QStringLiteral("btn_reset"));
    bottom_layout->addWidget(btn_apply);
    bottom_layout->addWidget(btn_reset);
    connect(btn_apply, &QPushButton::clicked, this, &TorvikWindow::apply_settings);
    connect(btn_reset, &QPushButton::clicked, this, &TorvikWindow::reset_defaults);
    main_layout->addWidget(bottom_widget);

    // Files have no widget of their own: shortcuts and the window's right-click menu.
    auto* open_action = new QAction(QStringLiteral("Open Settings…"), this);
    open_action->setObjectName(QStringLiteral("open_action"));
    open_action->setShortcut(QKeySequence::Open);
    connect(open_action, &QAction::triggered, this, &TorvikWindow::open_settings);
    auto* save_action = new QAction(QStringLiteral("Save Settings As…"), this);
    save_action->setObjectName(QStringLiteral("save_action"));
    save_action->setShortcut(QKeySequence::Save);
    connect(save_action, &QAction::triggered, this, &TorvikWindow::save_settings_as);
    // Adding the actions to the window does two jobs: their shortcuts become active there, and the
    // context menu policy below lists them in this order. Creating them with the window as parent
    // would do neither.
    addAction(open_action);
    addAction(save_action);
    setContextMenuPolicy(Qt::ActionsContextMenu);

    // No signal has come from the check box yet, so the handler is called by hand to enable or
    // disable the debounce fields to match. It reads the box itself and ignores the argument.
    on_rapid_changed(chk_rapid->checkState());
}

// Creates the inputs of one button, records them in cmd_rows and connects them. The button's name
// becomes part of the object names, so a button named GO gets "type_combo_GO"; renaming a button
// also changes what tests and tools have to look for.
void TorvikWindow::_build_cmd_row(QGridLayout* layout, int row, int index, const QString& name)
{
    // This works because the layout was constructed on the group box. The inputs need that box as
    // their parent, since it owns them.
    QWidget* group = layout->parentWidget();

    layout->addWidget(bold_label(name, group), row, 0);

    auto* type_combo = new QComboBox(group);
    name_widget(type_combo, QStringLiteral("type_combo_") + name, name + QStringLiteral(" type"));
    for (std::string_view type : protocol::MIDI_TYPES)
        type_combo->addItem(to_qstring(type));
    layout->addWidget(type_combo, row, 1);

    auto* chan_spin = new QSpinBox(group);
    name_widget(chan_spin, QStringLiteral("chan_spin_") + name, name + QStringLiteral(" channel"));
    chan_spin->setRange(1, 16);
    chan_spin->setValue(1);
    chan_spin->setFixedWidth(60);
    layout->addWidget(chan_spin, row, 2);

    auto* v1_spin = new QSpinBox(group);
    name_widget(v1_spin, QStringLiteral("v1_spin_") + name, name + QStringLiteral(" value 1"));
    // A MIDI data byte carries 7 bits, which gives the range 0 to 127 for both values.
    v1_spin->setRange(0, 127);
    v1_spin->setValue(60);
    v1_spin->setFixedWidth(60);
    layout->addWidget(v1_spin, row, 3);

    auto* mmc_combo = new QComboBox(group);
    name_widget(mmc_combo, QStringLiteral("mmc_combo_") + name,
                name + QStringLiteral(" MMC command"));
    for (std::string_view command : protocol::MMC_COMMAND_NAMES)
        mmc_combo->addItem(to_qstring(command));
    // This box shares grid column 3 with v1_spin, so one of them must be hidden at any time.
    // update_value_fields() swaps them according to the type.
    mmc_combo->hide();
    layout->addWidget(mmc_combo, row, 3);

    auto* v2_spin = new QSpinBox(group);
    name_widget(v2_spin, QStringLiteral("v2_spin_") + name, name + QStringLiteral(" value 2"));
    v2_spin->setRange(0, 127);
    v2_spin->setValue(127);
    v2_spin->setFixedWidth(60);
    layout->addWidget(v2_spin, row, 4);

    // The row must be stored before update_value_fields() and update_row_tooltips() run below,
    // because both look it up with cmd_rows.at(index), which throws for a missing row. The
    // handlers connected next do the same.
    cmd_rows.push_back(CommandRow{type_combo, chan_spin, v1_spin, v2_spin, mmc_combo});

    // Connected after the box is filled, because adding the first item selects it and would
    // already emit this signal. The type has its own handler since it decides which fields apply;
    // the other inputs go straight to on_row_edited().
    connect(type_combo, &QComboBox::currentTextChanged, this,
            [this, index] { on_type_changed(index); });
    const auto edited = [this, index] { on_row_edited(index); };
    connect(chan_spin, &QSpinBox::valueChanged, this, edited);
    connect(v1_spin, &QSpinBox::valueChanged, this, edited);
    connect(v2_spin, &QSpinBox::valueChanged, this, edited);
    connect(mmc_combo, &QComboBox::currentTextChanged, this, edited);

    // Nothing has announced the initial type, so the fields and tooltips are set up by hand. If
    // that type has one data byte, V2 changes from 127 to 0 here and on_row_edited() runs through
    // the new connection.
    update_value_fields(index);
    update_row_tooltips(index);
}

// Shows the logo or a dashed "LOGO" placeholder. A file that is missing, cannot be opened or
// cannot be decoded leaves the pixmap null, so these failures share one fallback and none stops
// the window from opening. logo_lbl must already exist.
void TorvikWindow::load_logo()
{
    const QString path = QDir(resource_base_directory()).filePath(QLatin1String(LOGO_FILE_NAME));
    QPixmap logo;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        // A PNG goes straight to Qt's built-in reader: with format detection on, Qt first loads
        // and asks every image format plugin (and libjpeg), about 5 ms of the start-up. A
        // picture of another format under this name loads the general way.
        if (file.peek(8) == QByteArrayLiteral("\x89PNG\r\n\x1a\n")) {
            // peek() did not move the read position, so the reader still gets the whole file,
            // signature included. It reads from the open file, which must stay alive until read()
            // returns.
            QImageReader png(&file, "png");
            png.setAutoDetectImageFormat(false);
            logo = QPixmap::fromImage(png.read());
        } else {
            // This loads by path rather than through the open file. A file shorter than eight
            // bytes also ends up here, as its start cannot equal the signature.
            logo.load(path);
        }
    }
    if (!logo.isNull()) {
        logo_lbl->setPixmap(logo);
        return;
    }
    logo_lbl->setText(QStringLiteral("LOGO"));
    logo_lbl->setStyleSheet(
        QStringLiteral("border: 1px dashed #888888;color: #666666;font-size: 10pt;"));
}

// Arranges one row's inputs for the type it currently shows. Both branches set the visibility and
// enabled state of every input they affect, because the row's previous type is not known here. A
// row_index outside cmd_rows throws.
void TorvikWindow::update_value_fields(int row_index)
{
    const CommandRow& row = cmd_rows.at(static_cast<std::size_t>(row_index));
    const std::string type = row.type->currentText().toStdString();

    if (type == protocol::MMC_TYPE) {
        // The spin boxes keep their values for a return to a channel type.
        row.chan->setEnabled(false);
        row.v1->hide();
        row.v2->setEnabled(false);
        row.v2->hide();
        row.mmc->show();
        return;
    }

    row.chan->setEnabled(true);
    row.v1->show();
    row.mmc->hide();
    row.v2->show();
    // A type with one data byte has no second value, so V2 is locked at 0. Unlike in the MMC
    // branch, the old value is lost: 127 becomes 0 and is still 0 after a return to a type with
    // two data bytes. The change of value also triggers on_row_edited(), which drops the row's
    // kept message unless loading is set.
    if (protocol::data_bytes_of(type) == 1) {
        row.v2->setEnabled(false);
        row.v2->setValue(0);
    } else {
        row.v2->setEnabled(true);
    }
}

// Rebuilds all tooltips of a row from its inputs and its kept message, so it has to run after both
// are final. on_row_edited() therefore clears the kept message first, and open_settings_from()
// calls this once all rows are filled.
void TorvikWindow::update_row_tooltips(int row_index)
{
    const CommandRow& row = cmd_rows.at(static_cast<std::size_t>(row_index));
    const auto& kept = kept_buttons.at(static_cast<std::size_t>(row_index));
    // A kept message for which exact_row() finds no match is shown as its stored bytes, since the
    // inputs alone would mislead. Otherwise the tooltip shows the bytes that message_to_write()
    // gives for this row. An empty kept message reads "no message" instead of a blank.
    if (kept && !protocol::exact_row(*kept)) {
        const QString bytes = kept->bytes.empty() ? QStringLiteral("no message")
                                                  : to_qstring(protocol::hex_bytes(kept->bytes));
        row.type->setToolTip(QStringLiteral("Stored: ") + bytes
                             + QStringLiteral(" — kept as stored unless you edit this row"));
    } else {
        row.type->setToolTip(QStringLiteral("Sends: ")
                             + to_qstring(protocol::hex_bytes(message_to_write(row_index).bytes)));
    }

    const std::string type = row.type->currentText().toStdString();
    const QString type_name = row.type->currentText();
    const int note = row.v1->value();
    const QString note_text =
        QStringLiteral("Note number: %1 = %2").arg(note).arg(to_qstring(protocol::note_name(note)));
    QString v1_tip;
    QString v2_tip;
    // These literals must match the names in protocol::MIDI_TYPES, which fill the type box. A type
    // that matches none of them gets an empty first tooltip, which Qt does not show, and falls
    // through to the "Not sent" text for V2.
    if (type == "Note On" || type == "Note Off") {
        v1_tip = note_text;
        v2_tip = QStringLiteral("Velocity");
    } else if (type == "Aftertouch Poly") {
        v1_tip = note_text;
        v2_tip = QStringLiteral("Pressure");
    } else if (type == "Control Change") {
        v1_tip = QStringLiteral("Controller number");
        v2_tip = QStringLiteral("Controller value");
    } else if (type == "Program Change") {
        v1_tip = QStringLiteral("Program number");
    } else if (type == "Channel Pressure") {
        v1_tip = QStringLiteral("Pressure");
    } else if (type == "Pitch Bend") {
        // The two 7-bit halves form a 14-bit bend of V2 * 128 + V1. With V1 at 0 and V2 at 64 that
        // is 8192, the centre position of a MIDI pitch bend.
        v1_tip = QStringLiteral("Bend, low 7 bits");
        v2_tip = QStringLiteral("Bend, high 7 bits");
    }
    // An empty text means that no case above uses V2. This covers Program Change, Channel Pressure
    // and MMC, and the text names the type so the user sees why.
    if (v2_tip.isEmpty())
        v2_tip = QStringLiteral("Not sent for ") + type_name;
    const bool mmc = type == protocol::MMC_TYPE;
    row.chan->setToolTip(mmc ? QStringLiteral("Not sent for MMC") : QStringLiteral("MIDI channel"));
    row.v1->setToolTip(v1_tip);
    row.v2->setToolTip(v2_tip);
    row.mmc->setToolTip(QStringLiteral("MMC command, sent to all devices"));
}

// Shrinks the window when the screen is lower than its content. With a height of 820 and 700
// available, the window becomes 700 high and the content scrolls at its full 820. A height that
// suffices, or one of zero or less, changes nothing.
void TorvikWindow::fit_to_available_height(int available_height)
{
    const int full_width = width();
    const int full_height = height();
    if (available_height >= full_height || available_height <= 0)
        return;
    // The content moves into a scroll area of the same width: same widgets, same order.
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("content"));
    // This must come before the new window layout is created below, because a widget can hold only
    // one layout. Moving it gives the widgets a new parent but keeps the objects, so the member
    // pointers and signal connections stay valid.
    content->setLayout(layout()); // takes the layout and its widgets from the window
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("scroll_area"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    // A resizable scroll area would otherwise squeeze the content to the visible height. The
    // minimum holds it at full height, which is what makes the vertical scroll bar appear.
    content->setMinimumHeight(full_height);
    scroll->setWidget(content);
    auto* window_layout = new QVBoxLayout(this);
    window_layout->setContentsMargins(0, 0, 0, 0);
    window_layout->addWidget(scroll);
    // The window grows by the width of the scroll bar so that the content keeps its own width;
    // with horizontal scrolling off, anything cut off at the side could not be reached. The call
    // also replaces the fixed size set by the constructor.
    setFixedSize(full_width + scroll->verticalScrollBar()->sizeHint().width(), available_height);
}

// The colour goes into a style sheet as it is, so both names such as "green" and "#rrggbb" values
// work. Each call replaces the banner's whole sheet, while the label's text style is kept in its
// own sheet and survives.
void TorvikWindow::set_status(const QString& text, const QString& bg_color)
{
    status_lbl->setText(text);
    banner->setStyleSheet(QStringLiteral("background-color: ") + bg_color + QStringLiteral(";"));
}

// Takes the mode from the caller and does not check for a connection. on_mode_changed() and
// open_settings_from() test is_connected() first; without that, the banner would claim a
// connection that does not exist.
void TorvikWindow::show_connected_status(const QString& mode_code)
{
    if (is_companion_mode(mode_code))
        set_status(QStringLiteral("Connected – COMPANION MODE ACTIVE (Serial)"),
                   QStringLiteral("#cc7a00"));
    else
        set_status(QStringLiteral("Connected (CONFIG MODE)"), QStringLiteral("green"));
}

bool TorvikWindow::is_mmc_message(std::span<const std::uint8_t> message)
{
    return protocol::is_mmc_message(message);
}

QString TorvikWindow::mmc_name_from_message(std::span<const std::uint8_t> message)
{
    return to_qstring(protocol::mmc_name_from_message(message));
}

} // namespace torvik::ui
