// idle-hang-up-bench: the CPU that an open port costs while the event loop waits after its line
// hung up (the simulated box's hang-up, as an unplugged box): Qt Serial Port alone, whose read
// notifier fires again at once on a hung-up line, beside our facility's port, which stops
// watching the line once it has told of the hang-up.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSerialPort>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <functional>

#include "device/system_serial.h"
#include "process_cpu.h"
#include "torvik-sim/simulator.h"

namespace {

using torvik::test::cpu_seconds;

// CPU per second of wall time while the event loop runs for `seconds`.
double idle_cpu_share(double seconds)
{
    const double cpu_before = cpu_seconds();
    QElapsedTimer wall;
    wall.start();
    QCoreApplication::processEvents();
    QTimer end;
    end.setSingleShot(true);
    QObject::connect(&end, &QTimer::timeout, qApp, &QCoreApplication::quit);
    end.start(static_cast<int>(seconds * 1000));
    QCoreApplication::exec();
    return (cpu_seconds() - cpu_before) / (double(wall.nsecsElapsed()) / 1e9);
}

void report(const char* what, double share)
{
    std::printf("%-58s %6.1f %% of a core\n", what, share * 100);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    constexpr double SECONDS = 2.0;
    {
        torvik::sim::Simulator sim;
        QSerialPort port;
        port.setPortName(QString::fromStdString(sim.slave_path()));
        if (!port.open(QIODevice::ReadWrite))
            return 1;
        report("Qt Serial Port, line up", idle_cpu_share(SECONDS));
        sim.hang_up();
        report("Qt Serial Port, line hung up", idle_cpu_share(SECONDS));
    }
    {
        torvik::sim::Simulator sim;
        torvik::device::SystemSerialFacility facility;
        const auto port = facility.open(sim.slave_path(), 115200, std::chrono::milliseconds(500));
        int told = 0;
        port->on_hang_up([&told] { ++told; });
        report("facility port, line up", idle_cpu_share(SECONDS));
        sim.hang_up();
        report("facility port, line hung up (port kept open by its owner)",
               idle_cpu_share(SECONDS));
        std::printf("hang-up told %d time(s)\n", told);
    }
    return 0;
}
