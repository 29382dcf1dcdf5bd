// The QCoreApplication gives the main thread, and through it each port's worker thread, the
// event dispatcher that Qt Serial Port's socket notifiers need.
//
// Ctrl+C (SIGINT), SIGTERM and SIGHUP let a box's write in progress finish and start no other;
// a second one stops at once, saying what each box may hold. Standard output and standard
// error are checked up to their close: output lost on a full disk is a failure.

#include "cli/program.h"

#include <QCoreApplication>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include "cli/standard_streams.h"
#include "cli/stop_signals.h"
#include "cli/torvikctl.h"
#include "settings/text_file.h"
#include "station/box_jobs.h"
#include "station/write_guard.h"

namespace torvik::cli {

namespace {

constexpr int STANDARD_INPUT = 0;
constexpr int STANDARD_OUTPUT = 1;
constexpr int STANDARD_ERROR = 2;

void write_all(int descriptor, const std::string& text)
{
#ifndef _WIN32
    for (std::size_t sent = 0; sent < text.size();) {
        const ssize_t written = ::write(descriptor, text.data() + sent, text.size() - sent);
        if (written <= 0)
            break;
        sent += static_cast<std::size_t>(written);
    }
#else
    (void)descriptor;
    (void)text;
#endif
}

// Ends the process now, from the signal thread, with the threads of the boxes mid-exchange:
// the system closes the ports (dropping DTR) as for any ended process. A file being written
// (read -o) keeps its old text: its temporary file goes, and the write goes no further. A
// command that ends in order (the station) has its last words said first.
[[noreturn]] void stop_at_once(int signal, station::WriteGuard& guard)
{
    const station::WriteGuard::StoppedAtOnce stopped = guard.stop_at_once();
    const station::WriteGuard::LastWords last =
        guard.last_words(stopped, StopSignals::exit_status(signal));
    // A stream whose reader stopped reading takes no more: the process ends all the same (but
    // for a system that has no thread to spare).
    try {
        std::thread([status = last.exit_status] {
            std::this_thread::sleep_for(LAST_WORDS_TIME);
            std::_Exit(status);
        }).detach();
    } catch (const std::system_error&) {
    }
    settings::remove_temporary_files_for_exit();
    write_all(STANDARD_ERROR, stopped.text + last.err);
    write_all(STANDARD_OUTPUT, last.out);
    std::_Exit(last.exit_status);
}

// A standard stream the program was started without gets /dev/null on its number, so that no
// port or file opened later takes it and receives what was meant for the stream. Returns
// whether it was closed.
bool hold_if_closed(int descriptor)
{
#ifndef _WIN32
    if (::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF)
        return false;
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0 && null != descriptor) {
        ::dup2(null, descriptor);
        ::close(null);
    }
    return true;
#else
    (void)descriptor;
    return false;
#endif
}

// The columns of the terminal on `descriptor`: its window size, else COLUMNS as the shell sets
// it; 0 when it is no terminal or its width is not known.
std::size_t terminal_width(int descriptor)
{
#ifndef _WIN32
    if (::isatty(descriptor) != 1)
        return 0;
    struct winsize size {};
    if (::ioctl(descriptor, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    if (const char* columns = std::getenv("COLUMNS")) {
        char* end = nullptr;
        const long width = std::strtol(columns, &end, 10);
        if (end != columns && *end == '\0' && width > 0 && width < 10000)
            return static_cast<std::size_t>(width);
    }
#else
    (void)descriptor;
#endif
    return 0;
}

} // namespace

int torvikctl_main(int argc, char** argv, device::SerialFacility& facility,
                   const PortWatcherFactory& watcher_factory)
{
    // In the order of the numbers: /dev/null opens on the lowest free one.
    hold_if_closed(STANDARD_INPUT); // torvikctl reads nothing from it: only its number matters
    const bool out_closed = hold_if_closed(STANDARD_OUTPUT);
    const bool err_closed = hold_if_closed(STANDARD_ERROR);
#ifndef _WIN32
    // A reader that goes (`| head`) makes writes to standard output fail with EPIPE rather than
    // kill the process in the middle of a box's write; the failure is reported at the end.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    station::WriteGuard guard;
    // Before any thread starts, so that every thread leaves the signals to this one.
    const StopSignals stop_signals([&guard](int signal, int count) {
        if (count == 1 && guard.stop(signal))
            return; // the writes in progress finish, then run_torvikctl returns
        stop_at_once(signal, guard);
    });

    const std::vector<std::string> args(argv + 1, argv + argc);
    const QCoreApplication application(argc, argv);

    // Output to a closed stream fails as a write to a closed descriptor does.
    DescriptorOutput out_buffer(out_closed ? DescriptorOutput::CLOSED : STANDARD_OUTPUT);
    DescriptorOutput err_buffer(err_closed ? DescriptorOutput::CLOSED : STANDARD_ERROR);
    std::ostream out(&out_buffer);
    std::ostream err(&err_buffer);
    err.setf(std::ios::unitbuf); // messages go out as they are made

    int status = run_torvikctl(args, facility, watcher_factory, out, err, guard,
                               err_closed ? 0 : terminal_width(STANDARD_ERROR));
    out.flush();
    const int out_error = out_buffer.close();
    if (out_error != 0)
        err << "torvikctl: cannot write to standard output: " << std::strerror(out_error) << "\n";
    err.flush();
    const int err_error = err_buffer.close();
    // A stop signal's status stays: it says why the output ended where it did.
    if ((out_error != 0 || err_error != 0) && status < 128)
        status = static_cast<int>(station::ExitStatus::Failed);
    // Every word is out: a stop signal from here on ends the process with the status said.
    guard.set_last_words(station::WriteGuard::status_stands(status));
    return status;
}

} // namespace torvik::cli
