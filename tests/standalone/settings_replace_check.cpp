// Writes a settings file over an existing one through the settings library, reads it back and
// compares; then checks that a failing sync keeps the old file, and that a name outside the
// ANSI code page is written and named in messages. Standard C++ only, so that the
// same check runs wherever the library builds (on Windows through its Win32 writer).
// Usage: settings_replace_check DIRECTORY   (an existing, writable directory)
// Exit status 0 when every check holds; otherwise each failure is printed.

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <system_error>

#include "protocol/box_settings.h"
#include "settings/settings_file.h"
#include "settings/text_file.h"

namespace {

using torvik::protocol::BoxSettings;
namespace settings = torvik::settings;

int failures = 0;

void check(bool holds, const std::string& what)
{
    if (!holds) {
        std::cerr << "FAIL: " << what << "\n";
        ++failures;
    }
}

std::string file_text(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// How the library names a file in its messages.
std::string utf8(const std::filesystem::path& file)
{
    const std::u8string name = file.u8string();
    return {name.begin(), name.end()};
}

std::size_t entries_in(const std::filesystem::path& directory)
{
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(directory),
                                                  std::filesystem::directory_iterator()));
}

BoxSettings odd_settings()
{
    BoxSettings box;
    box.mode_code = torvik::protocol::COMPANION_MODE_CODE;
    box.rapid_mode = false;
    box.press_debounce_ms = 65535;
    box.scroll_debounce_ms = 0;
    box.buttons[0] = {{0x90, 0x3C, 0x7F}, 0x01};
    box.buttons[4] = {{0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}, 0x00};
    box.buttons[5] = {std::vector<std::uint8_t>(32, 0x7F), 0xFF};
    return box;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: settings_replace_check DIRECTORY\n";
        return 2;
    }
    const std::filesystem::path directory = std::filesystem::path(argv[1]) / "replace-check";
    std::filesystem::remove_all(directory);
    std::filesystem::create_directories(directory);
    const std::filesystem::path file = directory / "show.json";
    try {
        std::ofstream(file, std::ios::binary) << "old text, longer than nothing\n";
        const BoxSettings wanted = odd_settings();
        settings::write_settings_file(file, wanted);
        check(settings::read_settings_file(file) == wanted, "read back equal after replacing");
        check(file_text(file) == settings::format_settings(wanted), "the file's text");
        check(entries_in(directory) == 1, "no temporary file left beside it");

        // A new file, and a second replacement of the same one.
        BoxSettings other = wanted;
        other.mode_code = 0;
        settings::write_settings_file(directory / "new.json", other);
        settings::write_settings_file(file, other);
        check(settings::read_settings_file(file) == other, "read back equal after a second write");
        check(settings::read_settings_file(directory / "new.json") == other, "a new file");

        // A sync that fails keeps the old file and says so.
        const std::string before = file_text(file);
        try {
            settings::write_settings_file(file, wanted, [](settings::NativeFile) {
                return std::make_error_code(std::errc::io_error);
            });
            check(false, "a failing sync is reported");
        } catch (const settings::SettingsFileError& error) {
            check(error.file() == utf8(file), "the failure names the file");
        }
        check(file_text(file) == before, "a failing sync keeps the old file");
        check(entries_in(directory) == 2, "a failing sync leaves no temporary file");

        // A name that no ANSI code page holds: written, replaced and named as it is.
        const std::filesystem::path stage =
            directory / std::filesystem::path(u8"B\u00fchne-\u821e\u53f0.json");
        settings::write_settings_file(stage, wanted);
        settings::write_settings_file(stage, other);
        check(settings::read_settings_file(stage) == other, "a name outside the code page");
        bool spelt = false;
        for (const auto& entry : std::filesystem::directory_iterator(directory))
            spelt = spelt || entry.path().filename().u8string() == stage.filename().u8string();
        check(spelt, "the name as the system spells it");
        check(entries_in(directory) == 3, "no temporary file left beside the new name");
        try {
            settings::write_settings_file(stage, wanted, [](settings::NativeFile) {
                return std::make_error_code(std::errc::io_error);
            });
            check(false, "a failing sync is reported for the new name");
        } catch (const settings::SettingsFileError& error) {
            check(error.file() == utf8(stage), "the failure names the file in UTF-8");
            check(std::string(error.what()).find("B\xC3\xBChne-\xE8\x88\x9E\xE5\x8F\xB0.json")
                      != std::string::npos,
                  "the message names the file in UTF-8");
        }
        check(settings::read_settings_file(stage) == other, "a failing sync keeps that file");
        check(entries_in(directory) == 3, "a failing sync leaves no temporary beside it");

        // A directory is not read as settings.
        try {
            settings::read_settings_file(directory);
            check(false, "a directory is refused");
        } catch (const settings::NotASettingsFile& error) {
            check(error.what_it_is() == "a directory", "a directory is named as one");
        }
    } catch (const std::exception& error) {
        std::cerr << "FAIL: " << error.what() << "\n";
        ++failures;
    }
    std::filesystem::remove_all(directory);
    if (failures == 0)
        std::cout << "settings_replace_check: every check holds\n";
    return failures == 0 ? 0 : 1;
}
