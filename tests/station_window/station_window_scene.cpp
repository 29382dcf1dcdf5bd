// The station window as README shows it: the test setup's simulated boxes in a directory that
// stands for /dev, a few of them written and verified, one on the wrong USB port, one being
// written. The window appears once the boxes stand so; SIGTERM or SIGINT ends the program (and
// the simulators and their directory with it). tests/station_window/grab_station_window.sh
// takes its picture.
//
//   station_window_scene [Qt options]

#include <QApplication>
#include <QSocketNotifier>
#include <QSpinBox>
#include <QTableWidget>

#include <unistd.h>

#include <csignal>
#include <cstdio>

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

// SIGTERM and SIGINT end the event loop: the handler writes a byte to a pipe that the loop
// watches.
int stop_pipe[2] = {-1, -1};

void stop_requested(int /*signal*/)
{
    const char byte = 0;
    [[maybe_unused]] const ssize_t written = write(stop_pipe[1], &byte, 1);
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    if (pipe(stop_pipe) != 0)
        return 1;
    QSocketNotifier stop_notifier(stop_pipe[0], QSocketNotifier::Read);
    bool stop = false;
    // Not quit(): that closes the window, which asks first while a box is being written.
    QObject::connect(&stop_notifier, &QSocketNotifier::activated, &app, [&stop] {
        stop = true;
        QCoreApplication::exit(0);
    });
    std::signal(SIGTERM, stop_requested);
    std::signal(SIGINT, stop_requested);

    test::StationBench bench;
    const auto window = bench.window();
    window->open_file(QString::fromStdString(bench.file()));
    window->findChild<QSpinBox*>(QStringLiteral("target_spin"))->setValue(8);
    const QTableWidget& table = *window->findChild<QTableWidget*>(QStringLiteral("box_table"));
    // Until the rows stand so, or a stop signal came; says where they stand when they do not.
    const auto until = [&](int rows, int writing) {
        if (test::wait_for([&] { return stop || stands(table, rows, writing); }))
            return !stop;
        std::fprintf(stderr, "station_window_scene: the rows do not stand as wanted:\n");
        for (int row = 0; row < table.rowCount(); ++row)
            std::fprintf(stderr, "  %s: %s\n", qPrintable(table.item(row, 0)->text()),
                         qPrintable(table.item(row, 3)->text()));
        return false;
    };

    for (const char* serial : {"E6613852", "E6613853", "E6613854"})
        bench.plug(serial);
    sim::Options silent;
    silent.silent = true;
    bench.plug("E6613855", silent);
    window->start();
    if (!until(4, 0))
        return 1;
    // Slow enough to be seen being written for several seconds.
    sim::Options slow;
    slow.reply_delay = std::chrono::milliseconds(400);
    bench.plug("E6613856", slow);
    if (!until(5, 1))
        return 1;
    window->show();
    return app.exec();
}
