// A box unplugged while the window waits: the window shows it disconnected at once, without a
// box of its own, and the dead port costs no CPU. A hang-up noticed behind one of a workflow's
// boxes waits for the workflow's end. The real window and the simulated box on a real
// pseudo-terminal, whose hang-up closes the line as an unplugged device does.

#include <QTest>

#include "process_cpu.h"
#include "window_checks.h"

using namespace torvik;
using namespace torvik::test;

namespace {

const QString LOST =
    QStringLiteral("Lost the connection to '%1': the device was unplugged or reset.");

} // namespace

class HangUpIdleTest : public QObject {
    Q_OBJECT

private slots:
    void idle_hang_up_disconnects_at_once_and_costs_nothing();
    void hang_up_behind_a_workflow_box_disconnects_when_it_ends_data();
    void hang_up_behind_a_workflow_box_disconnects_when_it_ends();
};

void HangUpIdleTest::idle_hang_up_disconnects_at_once_and_costs_nothing()
{
    SimulatedBox box;
    QVERIFY(connect_with(box, distinctive_settings()));
    QTest::qWait(100);
    QVERIFY(box.window.is_connected());

    DialogAnswerer answerer;
    box.sim.hang_up();
    QTRY_VERIFY_WITH_TIMEOUT(!box.window.is_connected(), 5000);

    QCOMPARE(answerer.shown().size(), 0);
    QCOMPARE(state_of(box), disconnected(false, true));
    // Waiting costs nothing (Qt's read notifier alone spins on a hung-up line: over half a core).
    const double cpu_before = cpu_seconds();
    QTest::qWait(1500);
    const double cpu_used = cpu_seconds() - cpu_before;
    QVERIFY2(cpu_used < 0.3, qPrintable(QStringLiteral("%1 s of CPU in 1.5 s idle").arg(cpu_used)));

    // Connect again: the box is gone, and the window says so as for any connect that fails.
    answerer.then(ok());
    box.connect_box();
    QCOMPARE(answerer.shown().size(), 1);
    QVERIFY(!box.window.is_connected());
}

void HangUpIdleTest::hang_up_behind_a_workflow_box_disconnects_when_it_ends_data()
{
    QTest::addColumn<QString>("workflow");
    QTest::addColumn<QString>("box_open");    // the title of the box behind which the line goes
    QTest::addColumn<QStringList>("dialogs"); // %1: the port

    // Nothing more is sent after the offer: the window disconnects when Apply is over.
    QTest::newRow("Apply, at its closing box")
        << QStringLiteral("btn_apply") << QStringLiteral("OK") << QStringList{APPLIED, OFFER};
    // The reload after the reset meets the dead line and says so.
    QTest::newRow("Reset, at its closing box")
        << QStringLiteral("btn_reset") << QStringLiteral("Reset")
        << QStringList{RESET_QUESTION, RESTORED,
                       critical(QStringLiteral("Error"),
                                QStringLiteral("Failed to read config:\n") + LOST)};
}

void HangUpIdleTest::hang_up_behind_a_workflow_box_disconnects_when_it_ends()
{
    QFETCH(QString, workflow);
    QFETCH(QString, box_open);
    QFETCH(QStringList, dialogs);
    SimulatedBox box;
    QVERIFY(connect_with(box, distinctive_settings()));

    DialogAnswerer answerer;
    if (workflow == QLatin1String("btn_apply")) {
        answerer.then(ok());
        answerer.then(no()); // stay connected
    } else {
        answerer.then(yes());
        answerer.then(ok());
        answerer.then(ok());
    }
    bool hung_up = false;
    answerer.snapshot_with([&] {
        auto* open = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (open && open->windowTitle() == box_open && !hung_up) {
            box.sim.hang_up();
            hung_up = true;
            // Long enough for the event loop of the box to see the line gone.
            QTest::qWait(300);
        }
        return QStringList{};
    });
    box.click(workflow);

    for (QString& dialog : dialogs)
        dialog = dialog.arg(QString::fromStdString(box.sim.slave_path()));
    QVERIFY(hung_up);
    QCOMPARE(dialogs_of(answerer).mid(0, dialogs.size()), dialogs);
    QCOMPARE(answerer.shown().size(), dialogs.size());
    QCOMPARE(state_of(box), disconnected(false, true));
}

QTEST_MAIN(HangUpIdleTest)
#include "test_hang_up_idle.moc"
