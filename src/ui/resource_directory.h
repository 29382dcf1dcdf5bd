#pragma once
// Where the application finds its resource files (the logo).

#include <QString>

namespace torvik::ui {

inline constexpr auto LOGO_FILE_NAME = "torvik_logo.png";

// The base directory for resource files, given the directory of the program's own file:
// - packaged: the program lies in "<name>.app/Contents/MacOS" (a macOS bundle) and the
//   resources in "Contents/Resources"; or the install layout's data directory exists beside
//   the program's directory ("../share/torvik-config" from "<prefix>/bin", on every platform);
// - otherwise the program's own directory;
// - an empty program directory (the location could not be determined): the current directory.
QString resource_base_directory(const QString& program_dir);

// The same for the running program (QCoreApplication::applicationDirPath()).
QString resource_base_directory();

} // namespace torvik::ui
