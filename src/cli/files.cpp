#include "cli/files.h"

#include "cli/escaping_stream.h"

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
        // A problem quotes the file's keys and values: each stays on its line.
        for (const std::string& problem : error.problems())
            err << name_in_message(file_name_shown(file)) << ": " << name_in_message(problem)
                << "\n";
    } catch (const settings::NotASettingsFile& error) {
        // A port given where a file belongs is the usual slip: --port forgotten.
        const bool device = error.what_it_is() == "a device";
        const std::string name = name_in_message(file);
        err << name << ": not a settings file (" << error.what_it_is()
            << (device && port_hint ? "; did you mean --port " + name + "?" : "") << ")\n";
    } catch (const settings::SettingsFileError& error) {
        err << name_in_message(error.what()) << "\n";
    }
    return std::nullopt;
}

std::optional<std::string> write_output(const std::string& text,
                                        const std::optional<std::string>& output, std::ostream& out)
{
    // Standard output as the program holds it: a closed one fails here too, where the
    // descriptor's number holds /dev/null.
    if (!output || *output == settings::STANDARD_STREAM_NAME) {
        out << text << std::flush;
        return std::nullopt;
    }
    try {
        // Whatever went to the stream before must not come after the text.
        out << std::flush;
        settings::write_text_file(*output, text);
    } catch (const settings::SettingsFileError& error) {
        return "torvikctl: cannot write to " + name_in_message(error.file()) + ": "
               + name_in_message(error.reason());
    }
    return std::nullopt;
}

} // namespace torvik::cli
