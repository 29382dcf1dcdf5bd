#include "cli/files.h"

#include "settings/settings_file.h"
#include "settings/text_file.h"

namespace torvik::cli {

std::string file_name_shown(const std::string& file)
{
    return file == settings::STANDARD_STREAM_NAME ? "standard input" : file;
}

std::optional<protocol::BoxSettings> load_settings_file(const std::string& file, std::ostream& err,
                                                        bool port_hint)
{
    try {
        return settings::read_settings_file(file);
    } catch (const settings::InvalidSettingsFile& error) {
        for (const std::string& problem : error.problems())
            err << file_name_shown(file) << ": " << problem << "\n";
    } catch (const settings::NotASettingsFile& error) {
        // A port given where a file belongs is the usual slip: --port forgotten.
        const bool device = error.what_it_is() == "a device";
        err << file << ": not a settings file (" << error.what_it_is()
            << (device && port_hint ? "; did you mean --port " + file + "?" : "") << ")\n";
    } catch (const settings::SettingsFileError& error) {
        err << error.what() << "\n";
    }
    return std::nullopt;
}

std::optional<std::string> write_output(const std::string& text,
                                        const std::optional<std::string>& output, std::ostream& out)
{
    if (!output) {
        out << text << std::flush;
        return std::nullopt;
    }
    try {
        // Whatever went to the stream before must not come after the text.
        out << std::flush;
        settings::write_text_file(*output, text);
    } catch (const settings::SettingsFileError& error) {
        return "torvikctl: cannot write to " + error.file() + ": " + error.reason();
    }
    return std::nullopt;
}

} // namespace torvik::cli
