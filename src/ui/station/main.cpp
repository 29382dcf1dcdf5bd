#include <QApplication>
#include <QScreen>
#include <QStringList>

#include <cstring>
#include <iostream>

#include "device/system_serial.h"
#include "ui/station/station_window.h"

namespace {

constexpr const char* HELP = R"(Usage: torvik-station [FILE] [--help] [--version] [Qt options]
Prepare a crate of TORVIK 2 boxes: open a settings file (or give it as FILE, or drop it
on the window), press Start and plug the boxes in, several at once if you like. Each box
is written, read back and compared; its row says "written and verified", or what went
wrong and what to do. Stop lets the writes in progress finish.

  -h, --help     print this help and exit
      --version  print the version and exit

Every other argument goes to Qt unchanged (e.g. -platform, -style).
torvikctl(1) station does the same from a terminal.
)";

} // namespace

int main(int argc, char* argv[])
{
    // Answered before the application object, so that they need no display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::cout << HELP;
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::cout << "torvik-station " TORVIK_VERSION "\n";
            return 0;
        }
    }
    QApplication app(argc, argv);
    // Its desktop entry: on Wayland the window is matched to the entry's name and icon by it.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.torvik.TorvikConfigStation"));
    // Qt has taken its own options out: what is left is the file.
    const QStringList arguments = QApplication::arguments().mid(1);
    if (arguments.size() > 1) {
        std::cerr << "torvik-station: one settings file at most\n" << HELP;
        return 2;
    }
    torvik::device::SystemSerialFacility facility;
    torvik::ui::station::StationWindow window(
        facility, [](torvik::device::PortLister& lister, torvik::device::PortFilter wanted) {
            return torvik::device::make_port_watcher(lister, std::move(wanted));
        });
    window.show();
    // Within the screen's free area (a laptop's 768 lines too), centred on it.
    const QRect free_area = window.screen()->availableGeometry();
    const QSize frame_extra = window.frameGeometry().size() - window.size();
    window.resize(window.size().boundedTo(free_area.size() - frame_extra));
    QRect frame = window.frameGeometry();
    frame.moveCenter(free_area.center());
    window.move(frame.topLeft());
    if (!arguments.isEmpty())
        window.open_file(arguments.constFirst());
    return app.exec();
}
