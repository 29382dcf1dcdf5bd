/*
 * Answers help and version requests on standard output; otherwise it starts Qt, shows one window
 * and returns the event loop's result as the exit status.
 */
#include <QApplication>

#include <cstring>
#include <iostream>

#include "ui/torvik_window.h"
#include "ui/window_placement.h"

namespace {

// A raw string prints its line breaks and quotes as typed, and already ends with a newline.
constexpr const char* HELP = R"(Usage: torvik-config [--help] [--version] [Qt options]
Configure a TORVIK 2 show-control button box: press Connect, edit the MIDI mode,
Rapid Mode, the debounce times and the message of each button, then Apply Settings.
The box is found by its CONFIG USB port on the rear.

Shortcuts: Ctrl+O opens a settings file into the editor, Ctrl+S saves the editor's
settings to a file (also on the window's right-click menu). Nothing is sent to the
box until Apply Settings.

  -h, --help     print this help and exit
      --version  print the version and exit

Every other argument goes to Qt unchanged (e.g. -platform, -style).
torvikctl(1) reads, writes, verifies and prints a box's settings from the command line.
)";

} // namespace

int main(int argc, char* argv[])
{
    // Answered before the application object, so that they need no display.
    for (int i = 1; i < argc; ++i) {
        // Whole arguments are compared and the first match wins: "--version --help" prints the
        // version only.
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::cout << HELP;
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            // The macro must be a string literal, as it is joined to its neighbours at compile
            // time.
            std::cout << "torvik-config " TORVIK_VERSION "\n";
            return 0;
        }
    }
    QApplication app(argc, argv);
    // Its desktop entry: on Wayland the window is matched to the entry's name and icon by it.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.torvik.TorvikConfig"));
    // Widgets need a living QApplication; declared after it, the window is also destroyed before
    // it.
    torvik::ui::TorvikWindow window;
    window.show();
    torvik::ui::place_on_screen(window);
    return app.exec();
}
