// The serial facility on Qt Serial Port alone, as on macOS and Windows: what Qt offers and
// reports is all there is, save the USB product string on Windows.

#include "device/serial_platform.h"

#include <QSerialPort>
#include <QSerialPortInfo>
#include <QString>

#include <algorithm>

#include "device/system_serial.h"

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

#ifdef Q_OS_WIN
// windows.h first, then initguid.h, so that the GUID and the property key below are defined here.
// clang-format off
#include <windows.h>
#include <initguid.h>
#include <devguid.h>
#include <devpkey.h>
#include <setupapi.h>
// clang-format on
#endif

namespace torvik::device::platform {

namespace {

[[noreturn]] void throw_port_failure(const QSerialPort& port, const std::string& device)
{
    if (line_lost(port))
        throw protocol::PortGone(lost_connection_text(device));
    throw PortError(port.errorString().toStdString());
}

// Qt hands the system its write buffer in blocks of up to 32 KB (its QSERIALPORT_BUFFERSIZE); on
// Windows a block's write completes only once the driver has taken all of it, so the wire time
// of a block is as long as one wait may legitimately take.
constexpr qint64 QT_WRITE_CHUNK = qint64{32} * 1024;

// Qt's write buffer goes out from its own wait loop; returns once the buffer is empty. Each wait
// ends when Qt has handed over a block, so the limit is one of progress: no block taken within
// its wire time plus STALL_LIMIT is a port that stopped taking bytes.
void wait_for_write_buffer(QSerialPort& port, const std::string& device)
{
    while (port.bytesToWrite() > 0) {
        port.clearError();
        const auto limit =
            wire_time(port, std::min(port.bytesToWrite(), QT_WRITE_CHUNK)) + STALL_LIMIT;
        if (port.waitForBytesWritten(static_cast<int>(limit.count())))
            continue;
        if (port.error() == QSerialPort::TimeoutError) {
            // Drops what the port did not take, so that closing it does not wait for it.
            port.clear(QSerialPort::Output);
            throw PortError(stalled_text(device), protocol::PortErrorKind::TimedOut);
        }
        throw_port_failure(port, device);
    }
}

#ifdef Q_OS_WIN
QString registry_port_name(HDEVINFO devices, SP_DEVINFO_DATA& device)
{
    const HKEY key =
        ::SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE)
        return {};
    wchar_t name[64] = {};
    auto size = static_cast<DWORD>(sizeof(name) - sizeof(wchar_t));
    DWORD type = 0;
    const LONG result =
        ::RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<LPBYTE>(name), &size);
    ::RegCloseKey(key);
    return result == ERROR_SUCCESS && type == REG_SZ ? QString::fromWCharArray(name) : QString();
}

// Qt's description on Windows is the driver's name for the device, "USB Serial Device" for every
// CDC ACM device; the USB product string is what Device Manager calls the "Bus reported device
// description".
QString usb_product_string(const QString& port_name)
{
    const HDEVINFO devices =
        ::SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE)
        return {};
    QString product;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof(device);
    for (DWORD i = 0; ::SetupDiEnumDeviceInfo(devices, i, &device); ++i) {
        if (registry_port_name(devices, device) != port_name)
            continue;
        wchar_t text[256] = {};
        DEVPROPTYPE type = 0;
        if (::SetupDiGetDevicePropertyW(devices, &device, &DEVPKEY_Device_BusReportedDeviceDesc,
                                        &type, reinterpret_cast<PBYTE>(text),
                                        static_cast<DWORD>(sizeof(text) - sizeof(wchar_t)), nullptr,
                                        0)
            && type == DEVPROP_TYPE_STRING)
            product = QString::fromWCharArray(text);
        break;
    }
    ::SetupDiDestroyDeviceInfoList(devices);
    return product;
}
#endif

} // namespace

void write_all(QSerialPort& port, std::span<const std::uint8_t> data, const std::string& device)
{
    port.clearError();
    const auto size = static_cast<qint64>(data.size());
    if (port.write(reinterpret_cast<const char*>(data.data()), size) != size)
        throw_port_failure(port, device);
    wait_for_write_buffer(port, device);
}

// Qt's only wait for the bytes to leave the UART is QSerialPort::flush(), which calls tcdrain on
// Unix without a time limit: handing its buffer to the system is as far as this goes.
void drain(QSerialPort& port, const std::string& device)
{
    wait_for_write_buffer(port, device);
}

bool line_lost(const QSerialPort& port)
{
    // Qt says ResourceError for a device that went away, except on Unix when a wait for bytes
    // ends in a read at end of file, as on a hung-up tty: that comes back as ReadError, with
    // whatever text errno last held. A port whose read failed is no use any more either way.
    return port.error() == QSerialPort::ResourceError || port.error() == QSerialPort::ReadError;
}

// What Qt's error code tells, with the path looked at where it folds several causes into one.
// Qt maps ENOENT and ENODEV to DeviceNotFoundError, ENOTTY and EINVAL (a device that is no tty)
// to UnsupportedOperationError, and EISDIR to UnknownError; on Unix EACCES, EBUSY (another
// program's TIOCEXCL) and another Qt program's lock file all to PermissionError, keeping errno to
// itself. Whether this user may open the device tells the last apart: if the system lets them,
// someone holds it. Left out: a system without a writable lock directory, which Qt also reports
// as PermissionError, reads as busy.
protocol::PortErrorKind open_failure_kind(const QSerialPort& port, const std::string& device)
{
    using protocol::PortErrorKind;
    const QSerialPort::SerialPortError error = port.error();
    if (error == QSerialPort::DeviceNotFoundError)
        return PortErrorKind::NotFound;
#ifdef Q_OS_WIN
    // Windows opens a serial port for one handle only and refuses every further opener with
    // "Access is denied", the same refusal as for a user without rights: both read as busy. A
    // path that is no serial port gives no error code of its own.
    Q_UNUSED(device);
    return error == QSerialPort::PermissionError ? PortErrorKind::Busy : PortErrorKind::Other;
#else
    struct stat status {};
    if (::stat(device.c_str(), &status) == 0
        && (!S_ISCHR(status.st_mode) || error == QSerialPort::UnsupportedOperationError))
        return PortErrorKind::NotASerialPort;
    if (error != QSerialPort::PermissionError)
        return PortErrorKind::Other;
    if (::faccessat(AT_FDCWD, device.c_str(), R_OK | W_OK, AT_EACCESS) == 0)
        return PortErrorKind::Busy;
    return errno == EACCES ? PortErrorKind::PermissionDenied : PortErrorKind::Other;
#endif
}

// Qt's own hold (TIOCEXCL and a lock file on Unix, a handle for one opener on Windows) is all.
void claim(QSerialPort& /*port*/, const std::string& /*device*/) {}

std::vector<PortInfo> list_ports()
{
    std::vector<PortInfo> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
#ifdef Q_OS_MACOS
        // Every port is there twice: the call-out node /dev/cu.* and the dial-in node /dev/tty.*,
        // which is for answering incoming calls. A program that calls out takes cu.
        if (info.portName().startsWith(QLatin1String("tty.")))
            continue;
#endif
#ifdef Q_OS_WIN
        // "COM3" rather than Qt's "\\.\COM3": the name that Device Manager shows.
        const QString product = usb_product_string(info.portName());
        const QString description =
            product.isEmpty() ? info.description()
                              : QStringLiteral("%1 (%2)").arg(product, info.description());
        ports.emplace_back(info.portName().toStdString(), description.toStdString(),
                           usb_identity_from_qt(info));
#else
        ports.emplace_back(info.systemLocation().toStdString(), info.description().toStdString(),
                           usb_identity_from_qt(info));
#endif
    }
    return ports;
}

} // namespace torvik::device::platform
