/*
 * Picks the resource directory by trying the macOS bundle layout, then the installed data
 * directory, then the program's own directory. The bundle is recognised by names alone, while the
 * installed directory must exist on disk.
 */
#include "ui/resource_directory.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace torvik::ui {

namespace {

bool is_macos_bundle_program_dir(const QString& program_dir)
{
    // Each absolutePath() climbs one level: "/a/X.app/Contents/MacOS" is tested as "MacOS",
    // "Contents" and "X.app".
    const QFileInfo macos(program_dir);
    const QFileInfo contents(macos.absolutePath());
    const QFileInfo bundle(contents.absolutePath());
    return macos.fileName() == QLatin1String("MacOS")
           && contents.fileName() == QLatin1String("Contents")
           && bundle.fileName().endsWith(QLatin1String(".app"));
}

} // namespace

QString resource_base_directory(const QString& program_dir)
{
    if (program_dir.isEmpty())
        return QDir::currentPath();
    const QDir dir(program_dir);
    if (is_macos_bundle_program_dir(dir.absolutePath()))
        return QDir::cleanPath(dir.absoluteFilePath(QStringLiteral("../Resources")));
    QString installed =
        QDir::cleanPath(dir.absoluteFilePath(QStringLiteral(TORVIK_INSTALLED_DATA_DIR)));
    if (QFileInfo(installed).isDir())
        return installed;
    return dir.absolutePath();
}

QString resource_base_directory()
{
    return resource_base_directory(QCoreApplication::applicationDirPath());
}

} // namespace torvik::ui
