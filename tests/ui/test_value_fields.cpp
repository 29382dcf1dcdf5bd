// A button row's value widgets follow its message type: which are shown and enabled, and which
// values survive a change of type.

#include <QTest>

#include <QComboBox>
#include <QGridLayout>
#include <QSpinBox>

#include "ui/torvik_window.h"

using torvik::ui::CommandRow;
using torvik::ui::TorvikWindow;

namespace {

// A row away from the ends, so that a handler bound to the wrong row shows.
constexpr std::size_t ROW = 3;

// Everything about a row that depends on its type, gathered so that one QCOMPARE covers it. The
// values below are filled in by position, so a change in the order of the members has to be
// followed in state_of() and in each table entry.
struct RowState {
    bool chan_enabled;
    bool v1_visible;
    bool v2_visible;
    bool v2_enabled;
    int v2_value;
    bool mmc_visible;
    friend bool operator==(const RowState&, const RowState&) = default;
};

RowState state_of(const CommandRow& row, const QWidget& window)
{
    // isVisibleTo() tells whether the widget would show if the window did. isVisible() would be
    // false throughout here, because the window is not shown when the states are compared.
    return {row.chan->isEnabled(),
            row.v1->isVisibleTo(&window),
            row.v2->isVisibleTo(&window),
            row.v2->isEnabled(),
            row.v2->value(),
            row.mmc->isVisibleTo(&window)};
}

} // namespace

Q_DECLARE_METATYPE(RowState)

namespace QTest {
// QCOMPARE uses this to print both states when they differ. Qt Test frees the returned text with
// delete[], and the byte array built here is gone at the end of the statement, hence the copy by
// qstrdup. The specialisation has to come before the first QCOMPARE of two states.
template <>
char* toString(const RowState& s)
{
    return qstrdup(QStringLiteral("chan %1, v1 %2, v2 %3 %4 value %5, mmc %6")
                       .arg(s.chan_enabled ? "enabled" : "disabled")
                       .arg(s.v1_visible ? "shown" : "hidden")
                       .arg(s.v2_visible ? "shown" : "hidden")
                       .arg(s.v2_enabled ? "enabled" : "disabled")
                       .arg(s.v2_value)
                       .arg(s.mmc_visible ? "shown" : "hidden")
                       .toUtf8()
                       .constData());
}
} // namespace QTest

class TestValueFields : public QObject {
    Q_OBJECT

private slots:
    void fields_follow_the_type_data()
    {
        QTest::addColumn<QStringList>("types");
        QTest::addColumn<RowState>("expected");

        // The row starts with value 1 = 33 and value 2 = 99 under "Note On".
        const RowState two_bytes{true, true, true, true, 99, false};
        // With a one-byte message the second value box stays in view but is disabled and set to 0,
        // so the 99 is lost.
        const RowState one_byte{true, true, true, false, 0, false};
        // MMC hides both value boxes without touching them: value 2 is still 99 behind the MMC
        // box. The channel is disabled but stays in view.
        const RowState mmc{false, false, false, false, 99, true};

        QTest::newRow("Note Off") << QStringList{"Note Off"} << two_bytes;
        QTest::newRow("Control Change") << QStringList{"Control Change"} << two_bytes;
        QTest::newRow("Aftertouch Poly") << QStringList{"Aftertouch Poly"} << two_bytes;
        QTest::newRow("Pitch Bend") << QStringList{"Pitch Bend"} << two_bytes;
        QTest::newRow("Program Change") << QStringList{"Program Change"} << one_byte;
        QTest::newRow("Channel Pressure") << QStringList{"Channel Pressure"} << one_byte;
        QTest::newRow("MMC keeps the values") << QStringList{"MMC"} << mmc;
        QTest::newRow("Note On, MMC, Note On restores the boxes")
            << QStringList{"MMC", "Note On"} << two_bytes;
        // Program Change sets value 2 from 99 to 0. Note On enables the box again but does not
        // bring the 99 back, unlike the way through MMC above.
        QTest::newRow("one byte then two: V2 stays 0")
            << QStringList{"Program Change", "Note On"}
            << RowState{true, true, true, true, 0, false};
        QTest::newRow("MMC then one byte") << QStringList{"MMC", "Channel Pressure"} << one_byte;
        // The 0 comes from the first step; MMC then hides the box and keeps that value.
        QTest::newRow("one byte then MMC") << QStringList{"Program Change", "MMC"}
                                           << RowState{false, false, false, false, 0, true};
    }

    void fields_follow_the_type()
    {
        QFETCH(QStringList, types);
        QFETCH(RowState, expected);

        TorvikWindow window;
        const CommandRow& row = window.command_rows()[ROW];
        // Two different values, neither of them the 127 that an untouched row holds, so mixed-up
        // boxes or a reset to the default would show.
        row.v1->setValue(33);
        row.v2->setValue(99);

        // Each step runs the row's handler, so the expected state is the outcome of the whole
        // sequence and not of the last type alone.
        for (const QString& type : types)
            row.type->setCurrentText(type);

        // A combo box that is not editable ignores a text missing from its list. This catches a
        // misspelt type in the table, which would otherwise leave the row at its previous type.
        QCOMPARE(row.type->currentText(), types.last());
        QCOMPARE(state_of(row, window), expected);
        QCOMPARE(row.v1->value(), 33);
        QCOMPARE(row.chan->isVisibleTo(&window), true);

        // The state of a row under its initial type. The other rows must still have it, which
        // shows that a handler changes its own row and no other.
        const RowState untouched{true, true, true, true, 127, false};
        for (std::size_t other = 0; other < window.command_rows().size(); ++other)
            if (other != ROW)
                QCOMPARE(state_of(window.command_rows()[other], window), untouched);
    }

    void mmc_box_keeps_its_selection_across_a_channel_type()
    {
        TorvikWindow window;
        const CommandRow& row = window.command_rows()[ROW];
        row.type->setCurrentText("MMC");
        row.mmc->setCurrentText("Record Pause");
        // The MMC box is hidden here and shown again by the next line. Its selection has to
        // outlast that, so the list must not be refilled or reset on a change of type.
        row.type->setCurrentText("Control Change");
        row.type->setCurrentText("MMC");
        QCOMPARE(row.mmc->currentText(), QStringLiteral("Record Pause"));
        QVERIFY(row.mmc->isVisibleTo(&window));
    }

    void mmc_box_takes_the_place_of_the_value_box()
    {
        TorvikWindow window;
        window.show();
        const CommandRow& row = window.command_rows()[ROW];
        row.type->setCurrentText("MMC");
        QVERIFY(QTest::qWaitFor([&] { return row.mmc->isVisible(); }));
        // Under the "Value / MMC" caption, on the button's own line.
        auto* grid = qobject_cast<QGridLayout*>(row.mmc->parentWidget()->layout());
        // Row 0 of the grid holds the captions and column 3 is the one for the value. Equal left
        // edges show that the MMC box sits in that column, and equal vertical centres that it sits
        // on the row's own line.
        QCOMPARE(row.mmc->geometry().left(), grid->itemAtPosition(0, 3)->geometry().left());
        QCOMPARE(row.mmc->geometry().center().y(), row.type->geometry().center().y());
    }
};

QTEST_MAIN(TestValueFields)
#include "test_value_fields.moc"
