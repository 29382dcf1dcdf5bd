// Reads one settings file as the tool does and says what it found, for the documentation test:
//   exit 0, nothing printed       valid settings
//   exit 1, one problem a line    invalid settings
//   exit 2, the reason            the file could not be read

#include <iostream>

#include "settings/settings_file.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: settings_file_check FILE\n";
        return 2;
    }
    try {
        torvik::settings::read_settings_file(argv[1]);
        return 0;
    } catch (const torvik::settings::InvalidSettingsFile& error) {
        std::cout << error.what() << '\n';
        return 1;
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        return 2;
    }
}
