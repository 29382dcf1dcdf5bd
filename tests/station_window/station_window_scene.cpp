// The station window as README shows it: the test setup's simulated boxes in a directory that
// stands for /dev, a few of them written and verified, one on the wrong USB port, one being
// written. The window appears once the boxes stand so; SIGTERM or SIGINT ends the program (and
// the simulators and their directory with it). tests/station_window/grab_station_window.sh
// takes its picture.
//
//   station_window_scene [Qt options]

#include <QApplication>
#include <QSpinBox>

#include <csignal>
#include <pthread.h>
#include <thread>

#include <QTableWidget>

#include "station_bench.h"

namespace {

using namespace torvik;

// The rows' states in words, as the test reads them.
bool stands(const QTableWidget& table, int rows, int writing)
{
    if (table.rowCount() != rows)
        return false;
    int writing_now = 0;
    for (int row = 0; row < rows; ++row) {
        const QString state = table.item(row, 3)->text();
        if (state == QStringLiteral("writing…"))
            ++writing_now;
        else if (state == QStringLiteral("waiting"))
            return false;
    }
    return writing_now == writing;
}

} // namespace

int main(int argc, char* argv[])
{
    // The stop signals go to a thread of their own, which ends the event loop.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);

    QApplication app(argc, argv);
    std::jthread stop_listener([&stops] {
        int signal = 0;
        sigwait(&stops, &signal);
        // Not quit(): that closes the window, which asks first while a box is being written.
        QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    });

    int status = 0;
    {
        test::StationBench bench;
        const auto window = bench.window();
        window->open_file(QString::fromStdString(bench.file()));
        window->findChild<QSpinBox*>(QStringLiteral("target_spin"))->setValue(8);
        const QTableWidget& table = *window->findChild<QTableWidget*>(QStringLiteral("box_table"));

        for (const char* serial : {"E6613852", "E6613853", "E6613854"})
            bench.plug(serial);
        sim::Options silent;
        silent.silent = true;
        bench.plug("E6613855", silent);
        window->start();
        if (!test::wait_for([&] { return stands(table, 4, 0); }))
            return 1;
        // Slow enough to be seen being written for several seconds.
        sim::Options slow;
        slow.reply_delay = std::chrono::milliseconds(400);
        bench.plug("E6613856", slow);
        if (!test::wait_for([&] { return stands(table, 5, 1); }))
            return 1;
        window->show();
        status = app.exec();
    }
    // The listener waits for a signal that may never come: one of its own.
    pthread_kill(stop_listener.native_handle(), SIGTERM);
    return status;
}
