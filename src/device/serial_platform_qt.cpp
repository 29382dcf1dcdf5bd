// The serial facility on Qt Serial Port alone, as on macOS and Windows: what Qt offers and
// reports is all there is, save the USB product string on Windows.

#include "device/serial_platform.h"

#include <QSerialPort>
#include <QSerialPortInfo>
#include <QString>

#include "device/system_serial.h"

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

// Qt's write buffer goes out from its own wait loop; returns once the buffer is empty.
void wait_for_write_buffer(QSerialPort& port, const std::string& device)
{
    while (port.bytesToWrite() > 0) {
        port.clearError();
        if (!port.waitForBytesWritten(-1))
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

// Qt has no wait for the bytes to leave the UART (no tcdrain): handing its buffer to the system
// is as far as it goes.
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

bool refused_as_busy(const QSerialPort& port)
{
#ifdef Q_OS_WIN
    // Windows opens a serial port for one handle only and refuses every further opener with
    // "Access is denied", the same refusal as for a user without rights: both read as busy.
    return port.error() == QSerialPort::PermissionError;
#else
    return permission_error_says_busy(port);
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
