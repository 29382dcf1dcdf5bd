// The window as it opens: every widget's initial text, value and state, the layout of the two
// grids, the fixed size, the centring on the screen, the tab order and the accessible names.

#include <QTest>

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>

#include "protocol/midi_tables.h"
#include "ui/torvik_window.h"
#include "ui/window_placement.h"

using torvik::ui::TorvikWindow;

namespace {

// Searches the whole tree below the window by object name and type. A missing widget ends the
// program through qFatal, so callers use the result without a null check; QVERIFY would not do
// here, as its bare return does not fit a function that returns a value.
template <typename Widget>
Widget* child(const QWidget& window, const char* name)
{
    auto* widget = window.findChild<Widget*>(QLatin1String(name));
    if (!widget)
        qFatal("no widget named %s", name);
    return widget;
}

// A string_view need not end in a null character, so the length is passed along with the pointer.
QString qstr(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// N is deduced from the table, so one function serves arrays of different lengths. The order is
// kept, which makes a comparison with items() check the order of the entries too.
template <std::size_t N>
QStringList names(const std::array<std::string_view, N>& table)
{
    QStringList list;
    for (std::string_view name : table)
        list << qstr(name);
    return list;
}

QStringList items(const QComboBox& combo)
{
    QStringList list;
    for (int i = 0; i < combo.count(); ++i)
        list << combo.itemText(i);
    return list;
}

// A widget's place in its grid. The defaults, row and column -1 with spans of 0, match no placed
// widget. In the expected values an alignment of {} means none was set, so the widget may fill its
// cell.
struct GridCell {
    int row = -1;
    int column = -1;
    int row_span = 0;
    int column_span = 0;
    Qt::Alignment alignment;
    friend bool operator==(const GridCell&, const GridCell&) = default;
};

// Works for a widget that sits directly in the grid layout of its parent; with another kind of
// layout the cast would give null.
GridCell cell_of(QWidget* widget)
{
    auto* grid = qobject_cast<QGridLayout*>(widget->parentWidget()->layout());
    GridCell cell;
    const int index = grid->indexOf(widget);
    grid->getItemPosition(index, &cell.row, &cell.column, &cell.row_span, &cell.column_span);
    // This is the alignment of the layout item within its cell, not that of the text inside a
    // label.
    cell.alignment = grid->itemAt(index)->alignment();
    return cell;
}

} // namespace

namespace QTest {
// Printed by QCOMPARE when two cells differ. The alignment is written in hexadecimal because it is
// a set of flags: a left-aligned caption in the first row reads "row 0 column 0 span 1x1 alignment
// 0x1".
template <>
char* toString(const GridCell& cell)
{
    return qstrdup(QStringLiteral("row %1 column %2 span %3x%4 alignment 0x%5")
                       .arg(cell.row)
                       .arg(cell.column)
                       .arg(cell.row_span)
                       .arg(cell.column_span)
                       .arg(int(cell.alignment), 0, 16)
                       .toUtf8()
                       .constData());
}
} // namespace QTest

// Every test builds a window of its own, so a change made in one cannot reach the next and their
// order does not matter.
class TestWindowStart : public QObject {
    Q_OBJECT

private slots:
    // The window is shown first because isVisible and the geometry checks near the end mean little
    // before that.
    void opens_in_the_start_up_state()
    {
        TorvikWindow window;
        window.show();

        QCOMPARE(window.windowTitle(), QStringLiteral("TORVIK 2 Configuration"));
        QVERIFY(!window.is_connected());
        QVERIFY(!window.is_dirty());
        QVERIFY(!window.has_loaded_configuration());
        QVERIFY(!window.is_loading());
        // No box connected: its mode is unknown.
        QCOMPARE(window.previous_mode_code(), QString());

        auto* status = child<QLabel>(window, "status_lbl");
        QCOMPARE(status->text(), QStringLiteral("Disconnected"));
        QCOMPARE(status->styleSheet(),
                 QStringLiteral("color: white; font-weight: bold; font-size: 11pt;"));
        QCOMPARE(status->alignment(), Qt::Alignment(Qt::AlignCenter));
        // The red belongs to the banner behind the label; the label's own style sets the text
        // alone.
        QCOMPARE(child<QWidget>(window, "banner")->styleSheet(),
                 QStringLiteral("background-color: #aa0000;"));

        auto* connect = child<QPushButton>(window, "btn_connect");
        auto* disconnect = child<QPushButton>(window, "btn_disconnect");
        QCOMPARE(connect->text(), QStringLiteral("Connect"));
        QVERIFY(connect->isEnabled());
        QCOMPARE(disconnect->text(), QStringLiteral("Disconnect"));
        QVERIFY(!disconnect->isEnabled());

        auto* mode = child<QComboBox>(window, "mode_combo");
        // The parentheses keep the commas inside the braces from being taken as separators between
        // the macro's arguments. The GridCell comparisons further down need them for the same
        // reason.
        QCOMPARE(items(*mode),
                 (QStringList{"MSC", "Program Change", "Learn Mode", "Companion (Serial)"}));
        // Each entry carries its index as text, so "MSC" at index 0 has the code "0", which
        // current_mode_code returns below. Reordering the entries would change the codes expected
        // here.
        for (int i = 0; i < mode->count(); ++i)
            QCOMPARE(mode->itemData(i).toString(), QString::number(i));
        QCOMPARE(mode->currentText(), QStringLiteral("MSC"));
        QCOMPARE(window.current_mode_code(), QStringLiteral("0"));
        QCOMPARE(child<QPushButton>(window, "info_btn")->text(), QStringLiteral("?"));
        QCOMPARE(child<QPushButton>(window, "info_btn")->width(), 30);

        auto* rapid = child<QCheckBox>(window, "chk_rapid");
        QVERIFY(!rapid->isChecked());
        // The caption is a label in the next column to the left, so the box has no text of its
        // own.
        QVERIFY(rapid->text().isEmpty());
        for (const auto& [name, text] :
             {std::pair{"edit_press", "250"}, std::pair{"edit_scroll", "125"}}) {
            auto* edit = child<QLineEdit>(window, name);
            QCOMPARE(edit->text(), QLatin1String(text));
            QVERIFY(edit->isEnabled());
            QCOMPARE(edit->width(), 80);
            // With neither a validator nor an input mask, the field takes text that is not a
            // number while the user types.
            QVERIFY(!edit->validator());
            QVERIFY(edit->inputMask().isEmpty());
        }

        // Empty at the start, but already in the layout with its style and word wrap set.
        auto* warning = child<QLabel>(window, "companion_lbl");
        QVERIFY(warning->text().isEmpty());
        QVERIFY(warning->wordWrap());
        QCOMPARE(warning->styleSheet(), QStringLiteral("color: #c00000;"));
        QCOMPARE(warning->alignment(), Qt::Alignment(Qt::AlignCenter));

        // One row for each button name, in a table the later tests index in step with the rows.
        QCOMPARE(window.command_rows().size(), torvik::protocol::BUTTON_NAMES.size());
        for (const auto& row : window.command_rows()) {
            QCOMPARE(items(*row.type), names(torvik::protocol::MIDI_TYPES));
            QCOMPARE(row.type->currentText(), QStringLiteral("Note On"));
            QVERIFY(!row.type->isEditable());
            QCOMPARE(row.chan->minimum(), 1);
            QCOMPARE(row.chan->maximum(), 16);
            QCOMPARE(row.chan->value(), 1);
            QVERIFY(row.chan->isEnabled());
            // MIDI data bytes have seven bits, which gives both values the range 0 to 127.
            for (QSpinBox* value : {row.v1, row.v2}) {
                QCOMPARE(value->minimum(), 0);
                QCOMPARE(value->maximum(), 127);
                QVERIFY(value->isVisible());
                QVERIFY(value->isEnabled());
            }
            QCOMPARE(row.v1->value(), 60);
            QCOMPARE(row.v2->value(), 127);
            for (QSpinBox* spin : {row.chan, row.v1, row.v2})
                QCOMPARE(spin->width(), 60);
            QCOMPARE(items(*row.mmc), names(torvik::protocol::MMC_COMMAND_NAMES));
            QCOMPARE(row.mmc->currentText(), QStringLiteral("Stop"));
            // The MMC box shares its grid cell with V1, so under "Note On" it must be hidden while
            // V1 is visible.
            QVERIFY(!row.mmc->isVisible());
            QVERIFY(!row.mmc->isEditable());
        }

        auto* apply = child<QPushButton>(window, "btn_apply");
        auto* reset = child<QPushButton>(window, "btn_reset");
        QCOMPARE(apply->text(), QStringLiteral("Apply Settings"));
        QCOMPARE(reset->text(), QStringLiteral("Restore Factory Defaults"));
        QVERIFY(apply->isEnabled());
        QVERIFY(reset->isEnabled());
        // A strict comparison: the two buttons are stacked and share no line of pixels.
        QVERIFY(apply->geometry().bottom() < reset->geometry().top());

        auto* logo_area = child<QWidget>(window, "logo_container");
        QVERIFY(logo_area->height() >= 140);
        // Expanding both ways lets the label grow with its container instead of keeping to the
        // size of its content.
        QCOMPARE(child<QLabel>(window, "logo_lbl")->sizePolicy(),
                 QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding));
    }

    void sections_are_stacked_top_to_bottom()
    {
        TorvikWindow window;
        window.show();
        const QStringList order = {"banner",         "logo_container", "connect_widget",
                                   "settings_group", "cmd_group",      "bottom_widget"};
        // The first line of pixels not yet taken by a section. QRect::bottom() is the last line
        // inside the rectangle, so 1 is added: a section at top 0 with a height of 40 has bottom()
        // 39, and the next may start at 40.
        int bottom = 0;
        for (const QString& name : order) {
            const QRect area = window.findChild<QWidget*>(name)->geometry();
            // A gap is allowed and an overlap is not. The checks after the loop pin both ends: the
            // first section starts at the top edge and the last one ends at the bottom edge of the
            // window.
            QVERIFY2(area.top() >= bottom, qPrintable(name));
            QCOMPARE(area.width(), window.width());
            bottom = area.bottom() + 1;
        }
        QCOMPARE(window.findChild<QWidget*>("banner")->geometry().top(), 0);
        QCOMPARE(bottom, window.height());
        // Counts the free lines between the two groups. If the settings end with bottom() 299 and
        // the commands start at 305, then 305 - 299 - 1 = 5.
        QCOMPARE(window.findChild<QWidget*>("cmd_group")->geometry().top()
                     - window.findChild<QWidget*>("settings_group")->geometry().bottom() - 1,
                 5);
    }

    // The window is not shown: cells, spacing and margins are properties of the layout and need no
    // geometry.
    void general_settings_grid_places_each_widget()
    {
        TorvikWindow window;
        auto* grid =
            qobject_cast<QGridLayout*>(child<QGroupBox>(window, "settings_group")->layout());
        QCOMPARE(grid->verticalSpacing(), 8);
        QCOMPARE(grid->horizontalSpacing(), 8);
        QCOMPARE(grid->contentsMargins(), QMargins(12, 12, 12, 12));

        const QStringList captions = {
            "MIDI Mode:", "Rapid Mode:", "Debounce Press (ms):", "Debounce Scroll (ms):"};
        // In the same order as the captions, since the loop uses one index for both lists and for
        // the grid row.
        const QList<QWidget*> fields = {
            child<QWidget>(window, "mode_combo"), child<QWidget>(window, "chk_rapid"),
            child<QWidget>(window, "edit_press"), child<QWidget>(window, "edit_scroll")};
        for (int row = 0; row < captions.size(); ++row) {
            QLabel* label = nullptr;
            // The captions are looked up by their text, so a changed wording fails at the QVERIFY2
            // below, which prints the caption it missed.
            for (auto* candidate : window.findChildren<QLabel*>())
                if (candidate->text() == captions[row])
                    label = candidate;
            QVERIFY2(label, qPrintable(captions[row]));
            QCOMPARE(cell_of(label), (GridCell{row, 0, 1, 1, Qt::AlignLeft}));
            QCOMPARE(label->styleSheet(), QStringLiteral("font-weight: bold;"));
            // The buddy ties the caption to its field, which also gives assistive tools a link
            // between the two.
            QCOMPARE(label->buddy(), fields[row]);
            // The mode box has no alignment and may fill its cell; the fields in the other three
            // rows are held to the left at their own width.
            const Qt::Alignment field_alignment = row == 0 ? Qt::Alignment() : Qt::AlignLeft;
            QCOMPARE(cell_of(fields[row]), (GridCell{row, 1, 1, 1, field_alignment}));
        }
        QCOMPARE(cell_of(child<QWidget>(window, "info_btn")), (GridCell{0, 2, 1, 1, {}}));
        // The warning has row 4 to itself, below the four fields, and spans the caption, field and
        // info button columns.
        QCOMPARE(cell_of(child<QWidget>(window, "companion_lbl")), (GridCell{4, 0, 1, 3, {}}));
    }

    void command_grid_puts_go_on_row_2_to_pause_on_row_7()
    {
        TorvikWindow window;
        auto* grid = qobject_cast<QGridLayout*>(child<QGroupBox>(window, "cmd_group")->layout());
        QCOMPARE(grid->contentsMargins(), QMargins(12, 12, 12, 12));
        QCOMPARE(grid->horizontalSpacing(), 8);
        QCOMPARE(grid->verticalSpacing(), 6);

        const QStringList captions = {"Button", "Type", "Chan", "Value / MMC", "V2"};
        for (int column = 0; column < captions.size(); ++column) {
            auto* label = qobject_cast<QLabel*>(grid->itemAtPosition(0, column)->widget());
            QVERIFY(label);
            QCOMPARE(label->text(), captions[column]);
            QCOMPARE(label->styleSheet(), QStringLiteral("font-weight: bold;"));
        }
        auto* sep = child<QFrame>(window, "sep");
        QCOMPARE(sep->frameShape(), QFrame::HLine);
        QCOMPARE(sep->frameShadow(), QFrame::Sunken);
        // Row 1 lies between the captions and the first button, and the line crosses all five
        // columns.
        QCOMPARE(cell_of(sep), (GridCell{1, 0, 1, 5, {}}));

        const auto& rows = window.command_rows();
        for (int i = 0; i < int(rows.size()); ++i) {
            // Rows 0 and 1 hold the captions and the line, so index 0 lands on grid row 2 and
            // index 5 on grid row 7.
            const int grid_row = 2 + i;
            auto* caption = qobject_cast<QLabel*>(grid->itemAtPosition(grid_row, 0)->widget());
            QVERIFY(caption);
            QCOMPARE(caption->text(), qstr(torvik::protocol::BUTTON_NAMES[std::size_t(i)]));
            QCOMPARE(caption->styleSheet(), QStringLiteral("font-weight: bold;"));
            const auto& row = rows[std::size_t(i)];
            QCOMPARE(cell_of(row.type), (GridCell{grid_row, 1, 1, 1, {}}));
            QCOMPARE(cell_of(row.chan), (GridCell{grid_row, 2, 1, 1, {}}));
            QCOMPARE(cell_of(row.v1), (GridCell{grid_row, 3, 1, 1, {}}));
            // The same cell as V1: the grid allows two widgets in one cell, and the message type
            // decides which is shown.
            QCOMPARE(cell_of(row.mmc), (GridCell{grid_row, 3, 1, 1, {}}));
            QCOMPARE(cell_of(row.v2), (GridCell{grid_row, 4, 1, 1, {}}));
        }
    }

    void size_is_fixed()
    {
        TorvikWindow window;
        window.show();
        QCOMPARE(window.size(), QSize(620, 820));
        QCOMPARE(window.minimumSize(), QSize(620, 820));
        QCOMPARE(window.maximumSize(), QSize(620, 820));
        // With equal minimum and maximum sizes, resize is clamped back to 620 by 820.
        window.resize(900, 1000);
        QCOMPARE(window.size(), QSize(620, 820));
    }

    void centring_puts_the_frame_on_the_centre_of_the_available_area()
    {
        TorvikWindow window;
        window.show();
        // Moves the window to the corner first, so that a centring call that does nothing is not
        // hidden by a position that was already central.
        window.move(0, 0);
        torvik::ui::centre_on_available_geometry(window);
        const QPoint target = window.screen()->availableGeometry().center();
        const QPoint centre = window.frameGeometry().center();
        // QRect::center() rounds to whole pixels: a frame 620 wide at x 0 has its centre at 309.
        // Each axis may therefore be off by one, which adds up to a distance of 2.
        QVERIFY2((centre - target).manhattanLength() <= 2,
                 qPrintable(QStringLiteral("frame centre %1,%2, available centre %3,%4")
                                .arg(centre.x())
                                .arg(centre.y())
                                .arg(target.x())
                                .arg(target.y())));
    }

    void tab_order_follows_the_visual_order()
    {
        TorvikWindow window;
        QStringList expected = {"btn_connect", "btn_disconnect", "mode_combo", "info_btn",
                                "chk_rapid",   "edit_press",     "edit_scroll"};
        // V1 and the MMC box are both expected for every button, although one of the two is
        // hidden: the chain is read without regard to visibility.
        for (std::string_view button : torvik::protocol::BUTTON_NAMES)
            for (const char* field :
                 {"type_combo_", "chan_spin_", "v1_spin_", "mmc_combo_", "v2_spin_"})
                expected << QLatin1String(field) + qstr(button);
        expected << "btn_apply"
                 << "btn_reset";

        QStringList chain;
        // The focus chain is a ring that returns to the window, which ends the loop. It also holds
        // widgets that Tab skips, such as labels, and children that Qt creates itself under names
        // starting with "qt_"; both are left out.
        for (QWidget* widget = window.nextInFocusChain(); widget != &window;
             widget = widget->nextInFocusChain())
            if ((widget->focusPolicy() & Qt::TabFocus) && !widget->objectName().startsWith("qt_"))
                chain << widget->objectName();
        QCOMPARE(chain, expected);
    }

    // The captions are separate labels, so the inputs need names of their own for a screen reader.
    // In the command rows the button's name comes first, which tells apart fields that are
    // otherwise alike.
    void every_input_has_an_accessible_name()
    {
        TorvikWindow window;
        QCOMPARE(child<QWidget>(window, "mode_combo")->accessibleName(),
                 QStringLiteral("MIDI mode"));
        QCOMPARE(child<QWidget>(window, "info_btn")->accessibleName(),
                 QStringLiteral("Mode information"));
        QCOMPARE(child<QWidget>(window, "chk_rapid")->accessibleName(),
                 QStringLiteral("Rapid mode"));
        QCOMPARE(child<QWidget>(window, "edit_press")->accessibleName(),
                 QStringLiteral("Debounce press (ms)"));
        QCOMPARE(child<QWidget>(window, "edit_scroll")->accessibleName(),
                 QStringLiteral("Debounce scroll (ms)"));
        for (std::size_t i = 0; i < window.command_rows().size(); ++i) {
            const QString button = qstr(torvik::protocol::BUTTON_NAMES[i]);
            const auto& row = window.command_rows()[i];
            QCOMPARE(row.type->accessibleName(), button + " type");
            QCOMPARE(row.chan->accessibleName(), button + " channel");
            QCOMPARE(row.v1->accessibleName(), button + " value 1");
            QCOMPARE(row.v2->accessibleName(), button + " value 2");
            QCOMPARE(row.mmc->accessibleName(), button + " MMC command");
        }
    }
};

// Creates the QApplication that widgets need before any test runs. The moc file is included after
// it because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_MAIN(TestWindowStart)
#include "test_window_start.moc"
