#pragma once
// Another program holding or probing a port, as a real second process (tests/device's
// port_holder). It keeps running until this object goes: closing its input ends it.

#include <QProcess>
#include <QString>
#include <QStringList>

namespace torvik::test {

class OtherProgram {
public:
    explicit OtherProgram(const QStringList& command)
    {
        process_.start(command.first(), command.mid(1));
        process_.waitForStarted();
    }
    ~OtherProgram()
    {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(5000))
            process_.kill();
    }
    OtherProgram(const OtherProgram&) = delete;
    OtherProgram& operator=(const OtherProgram&) = delete;

    // The first line it prints, e.g. "held" once it holds the port.
    QString first_line() { return next_line(); }
    // The next line it prints, once it is whole.
    QString next_line()
    {
        while (!process_.canReadLine() && process_.waitForReadyRead(5000)) {
        }
        return QString::fromUtf8(process_.readLine()).trimmed();
    }

private:
    QProcess process_;
};

// Built on Qt Serial Port alone (TORVIK_PORTABLE_SERIAL), the facility neither takes nor honours
// an flock: a holder in port_holder's "flock" mode goes unnoticed, and the facility's own hold
// does not stop it.
inline bool facility_ignores_holder(const QString& mode)
{
#ifdef TORVIK_PORTABLE_SERIAL
    return mode == QLatin1String("flock");
#else
    Q_UNUSED(mode);
    return false;
#endif
}
inline constexpr const char* FLOCK_NOT_IN_PORTABLE_BUILD =
    "an flock is a Linux extra that the portable facility lacks";

} // namespace torvik::test
