// torvikctl on the system's serial ports. The QCoreApplication gives the main thread, and
// through it each port's worker thread, the event dispatcher that Qt Serial Port's socket
// notifiers need.
//
// Ctrl+C (SIGINT), SIGTERM and SIGHUP let a box's write in progress finish and start no other;
// a second one stops at once, saying what each box may hold. Standard output and standard
// error are checked up to their close: output lost on a full disk is a failure.

#include <QCoreApplication>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "cli/box_jobs.h"
#include "cli/standard_streams.h"
#include "cli/stop_signals.h"
#include "cli/torvikctl.h"
#include "device/system_serial.h"

namespace {

constexpr int STANDARD_OUTPUT = 1;
constexpr int STANDARD_ERROR = 2;

// Ends the process now, from the signal thread, with the threads of the boxes mid-exchange:
// the system closes the ports (dropping DTR) as for any ended process.
[[noreturn]] void stop_at_once(int signal, const std::string& may_hold)
{
#ifndef _WIN32
    const std::string text =
        may_hold.empty() ? std::string() : "Stopped at once, during a write.\n" + may_hold;
    for (std::size_t sent = 0; sent < text.size();) {
        const ssize_t written = ::write(STANDARD_ERROR, text.data() + sent, text.size() - sent);
        if (written <= 0)
            break;
        sent += static_cast<std::size_t>(written);
    }
#endif
    std::_Exit(torvik::cli::StopSignals::exit_status(signal));
}

} // namespace

int main(int argc, char** argv)
{
    using namespace torvik::cli;
    WriteGuard guard;
    // Before any thread starts, so that every thread leaves the signals to this one.
    const StopSignals stop_signals([&guard](int signal, int count) {
        if (count == 1 && guard.stop(signal))
            return; // the writes in progress finish, then run_torvikctl returns
        stop_at_once(signal, guard.may_hold_text());
    });

    const std::vector<std::string> args(argv + 1, argv + argc);
    const QCoreApplication application(argc, argv);
    torvik::device::SystemSerialFacility facility;

    DescriptorOutput out_buffer(STANDARD_OUTPUT);
    DescriptorOutput err_buffer(STANDARD_ERROR);
    std::ostream out(&out_buffer);
    std::ostream err(&err_buffer);
    err.setf(std::ios::unitbuf); // messages go out as they are made

    int status = run_torvikctl(args, facility, out, err, guard);

    out.flush();
    const int out_error = out_buffer.close();
    if (out_error != 0)
        err << "torvikctl: cannot write to standard output: " << std::strerror(out_error) << "\n";
    err.flush();
    const int err_error = err_buffer.close();
    // A stop signal's status stays: it says why the output ended where it did.
    if ((out_error != 0 || err_error != 0) && status < 128)
        status = static_cast<int>(ExitStatus::Failed);
    return status;
}
