// torvik-sim: a simulated TORVIK 2 configuration processor on a pseudo-terminal.

#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string_view>
#include <vector>

#include "torvik-sim/command_line.h"

// Exits with 0 after help, version or a stop signal, 2 for a bad command line and 1 when the
// simulator fails.
int main(int argc, char** argv)
{
    using namespace torvik::sim;
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    CommandLine line;
    try {
        line = parse_command_line(arguments);
    } catch (const UsageError& error) {
        std::cerr << "torvik-sim: " << error.what() << "\nTry 'torvik-sim --help'.\n";
        return 2;
    }
    if (line.show_help) {
        std::cout << help_text();
        return 0;
    }
    if (line.show_version) {
        std::cout << "torvik-sim " TORVIK_VERSION "\n";
        return 0;
    }

    // Blocked before the device thread starts, so that only sigwait below takes them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&stop_signals, signal);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    try {
        // Construction opens the terminal and starts the device thread, which inherits the blocked
        // signals.
        const Simulator simulator(std::move(line.setup));
        // The flush matters: a script reading this path through a pipe would otherwise wait while
        // sigwait blocks. After a signal, leaving the scope stops the thread.
        std::cout << simulator.slave_path() << std::endl;
        int received = 0;
        sigwait(&stop_signals, &received);
    } catch (const std::exception& error) {
        std::cerr << "torvik-sim: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
