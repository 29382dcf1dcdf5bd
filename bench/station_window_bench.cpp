// torvik-station-window-bench: how soon the station window answers while 16 boxes are written
// at once. The real window and engine on a directory that stands for /dev (as the window's
// tests run it), 16 simulated boxes pacing their bytes at 115200 baud, plugged in together;
// once answering as soon as a request is in, once each reply 20 ms late, so that the 16 writes
// overlap a little longer: they are over in about 0.2 s, and 0.4 s with the late replies
// (docs/benchmarks.md), a short burst of load rather than an afternoon's.
//
// From the moment they are plugged in until the last one is written and verified, a probe asks
// the event loop every 5 ms for a turn (a queued call, as a click or a repaint is queued) and
// measures how long the call waits. The window answers within 50 ms when the longest wait is
// under 50 ms.
//
//   torvik-station-window-bench [--runs N] [Qt options]   exit code 1 when the target is missed
//
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.

#include <QApplication>
#include <QEvent>
#include <QTableWidget>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "station_bench.h"

namespace {

using namespace torvik;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr int BOXES = 16;
constexpr unsigned BAUD = 115200;
constexpr double LATENCY_TARGET_MS = 50;
constexpr auto PROBE_INTERVAL = 5ms;

double milliseconds(SteadyClock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

double quantile(std::vector<double> samples, double q)
{
    std::sort(samples.begin(), samples.end());
    return samples[static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1))];
}

std::string load_average()
{
    std::ifstream file("/proc/loadavg");
    std::string one_minute;
    file >> one_minute;
    return one_minute.empty() ? "unknown" : one_minute;
}

int written(const QTableWidget& table)
{
    int count = 0;
    for (int row = 0; row < table.rowCount(); ++row)
        count += table.item(row, 3)->text() == QStringLiteral("written and verified") ? 1 : 0;
    return count;
}

struct Run {
    std::vector<double> waits_ms; // each probe's wait for its turn
    double writes_seconds = 0;    // plugged in to the last box done
    bool all_written = false;
};

// Posts an event to itself, measures how long it waits for the event loop, and posts the next
// one PROBE_INTERVAL after it came.
class Probe : public QObject {
public:
    explicit Probe(std::vector<double>& waits_ms) : waits_ms_(waits_ms)
    {
        next_.setSingleShot(true);
        next_.setTimerType(Qt::PreciseTimer);
        next_.setInterval(PROBE_INTERVAL);
        connect(&next_, &QTimer::timeout, this, &Probe::post);
    }

    void post()
    {
        posted_ = SteadyClock::now();
        QCoreApplication::postEvent(this, new QEvent(QEvent::User));
    }
    void stop() { measuring_ = false; }

protected:
    void customEvent(QEvent* /*event*/) override
    {
        waits_ms_.push_back(milliseconds(SteadyClock::now() - posted_));
        if (measuring_)
            next_.start();
    }

private:
    std::vector<double>& waits_ms_;
    QTimer next_;
    SteadyClock::time_point posted_;
    bool measuring_ = true;
};

Run sixteen_boxes(std::chrono::milliseconds reply_delay)
{
    test::StationBench bench;
    const auto window = bench.window();
    window->show();
    window->open_file(QString::fromStdString(bench.file()));
    window->start();
    const QTableWidget& table = *window->findChild<QTableWidget*>(QStringLiteral("box_table"));

    Run run;
    Probe probe(run.waits_ms);
    sim::Options paced;
    paced.baud = BAUD;
    paced.reply_delay = reply_delay;
    const SteadyClock::time_point plugged = SteadyClock::now();
    for (int i = 0; i < BOXES; ++i)
        bench.plug("B" + std::to_string(100 + i), paced);
    probe.post();
    run.all_written = test::wait_for([&] { return written(table) == BOXES; }, 120000);
    run.writes_seconds = milliseconds(SteadyClock::now() - plugged) / 1000;
    probe.stop();
    window->stop();
    test::wait_for([&] { return !window->running(); });
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    int runs = 5;
    const QStringList arguments = QApplication::arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == QStringLiteral("--runs") && i + 1 < arguments.size()) {
            runs = std::max(1, arguments[++i].toInt());
        } else {
            std::fprintf(stderr, "usage: torvik-station-window-bench [--runs N] [Qt options]\n");
            return 2;
        }
    }
    std::printf("torvik-station-window-bench: %d runs of %d boxes at once at %u baud, load "
                "average %s\n",
                runs, BOXES, BAUD, load_average().c_str());

    bool met = true;
    for (const std::chrono::milliseconds reply_delay : {0ms, 20ms}) {
        std::printf("replies %lld ms late:\n", static_cast<long long>(reply_delay.count()));
        std::vector<double> waits;
        double longest = 0;
        bool all_written = true;
        for (int i = 0; i < runs; ++i) {
            const Run run = sixteen_boxes(reply_delay);
            all_written &= run.all_written;
            const double run_longest = *std::max_element(run.waits_ms.begin(), run.waits_ms.end());
            longest = std::max(longest, run_longest);
            std::printf("  run %d: %zu probes over %.2f s of writes, median %.2f ms, 99th "
                        "percentile %.2f ms, longest %.2f ms%s\n",
                        i + 1, run.waits_ms.size(), run.writes_seconds, quantile(run.waits_ms, 0.5),
                        quantile(run.waits_ms, 0.99), run_longest,
                        run.all_written ? "" : "  (not every box was written)");
            waits.insert(waits.end(), run.waits_ms.begin(), run.waits_ms.end());
        }
        const bool this_met = all_written && longest <= LATENCY_TARGET_MS;
        met &= this_met;
        std::printf("%-44s %10.2f ms  (target <= %.0f ms)  %s\n    all runs: median %.2f ms, "
                    "99th percentile %.2f ms over %zu probes\n",
                    "event loop's longest wait, 16 boxes", longest, LATENCY_TARGET_MS,
                    this_met ? "met" : "MISSED", quantile(waits, 0.5), quantile(waits, 0.99),
                    waits.size());
    }
    return met ? 0 : 1;
}
