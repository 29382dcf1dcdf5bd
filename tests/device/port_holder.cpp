// port_holder MODE PATH
//   qt     open with QSerialPort (Qt's lock file and TIOCEXCL), as another Qt program would
//   flock  open and take an exclusive flock, as common serial libraries do
//   excl   open and set TIOCEXCL only
//   probe  try to open with our facility and print "opened", or the error text and then the
//          number of its PortErrorKind
// The holding modes print "held" once the port is held and keep it until stdin closes.

#include <QCoreApplication>
#include <QSerialPort>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "device/system_serial.h"

namespace {

void hold_until_stdin_closes()
{
    std::cout << "held" << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    const std::string mode = argv[1];
    const std::string path = argv[2];

    if (mode == "probe") {
        try {
            torvik::device::SystemSerialFacility facility;
            facility.open(path, 115200, std::chrono::milliseconds(500));
            std::cout << "opened" << std::endl;
        } catch (const torvik::device::PortError& e) {
            std::cout << e.what() << '\n' << static_cast<int>(e.kind()) << std::endl;
        }
        return 0;
    }
    if (mode == "qt") {
        QSerialPort port(QString::fromStdString(path));
        if (!port.open(QIODevice::ReadWrite)) {
            std::cout << port.errorString().toStdString() << std::endl;
            return 1;
        }
        hold_until_stdin_closes();
        return 0;
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) {
        std::cout << std::strerror(errno) << std::endl;
        return 1;
    }
    const bool held =
        mode == "flock" ? ::flock(fd, LOCK_EX | LOCK_NB) == 0 : ::ioctl(fd, TIOCEXCL) == 0;
    if (!held) {
        std::cout << std::strerror(errno) << std::endl;
        return 1;
    }
    hold_until_stdin_closes();
    ::close(fd);
    return 0;
}
