// torvikctl read: a box's settings as a settings file, on standard output or in -o's file;
// with --all every box, each in a file of its own in -o's directory.

#include <filesystem>
#include <map>

#include "cli/box_file_name.h"
#include "cli/box_service.h"
#include "cli/commands/commands.h"
#include "cli/escaping_stream.h"
#include "cli/files.h"
#include "settings/settings_file.h"

namespace torvik::cli {

namespace {

// The file of each port under `directory`, named by box_file_name; a name that two ports share
// gets "-2", "-3" ... on the later ones.
std::map<std::string, std::filesystem::path> box_files(const std::vector<std::string>& ports,
                                                       CommandContext& context,
                                                       const std::filesystem::path& directory)
{
    std::map<std::string, device::PortInfo> listed;
    for (const device::PortInfo& port : context.listing.ports())
        listed.emplace(port.device, port);
    std::map<std::string, std::filesystem::path> files;
    std::map<std::string, int> uses;
    for (const std::string& device : ports) {
        const auto found = listed.find(device);
        std::string name =
            box_file_name(found != listed.end() ? found->second : device::PortInfo(device, {}));
        if (const int use = ++uses[name]; use > 1)
            name += "-" + std::to_string(use);
        files[device] = directory / (name + ".json");
    }
    return files;
}

void save_failed(station::BoxJob& job, std::string why)
{
    job.record.failure = device::Failure{device::Failure::Kind::Other, {}, std::move(why)};
    job.record.stage = device::Stage::SaveFile;
}

// read --all -o DIR: every box read at the same time and saved as DIR/NAME.json.
int read_all(const Invocation& invocation, CommandContext& context)
{
    const std::filesystem::path directory = *invocation.output;
    std::error_code error;
    if (!std::filesystem::is_directory(directory, error)) {
        context.err << "torvikctl read: " << name_in_message(*invocation.output)
                    << " is not a directory; with --all, -o names the directory to save each box "
                       "in.\nNothing was read; create the directory first.\n";
        return station::exit_code(station::ExitStatus::Usage);
    }
    const std::vector<std::string> ports = target_ports(invocation, context.listing);
    if (ports.empty()) {
        context.err << not_found_text();
        return station::exit_code(station::ExitStatus::NotFound);
    }
    const std::map<std::string, std::filesystem::path> files = box_files(ports, context, directory);
    return serve_all(context, ports, true, {}, [&](station::BoxJob& job) {
        station::read_job(context.facility, job, context.guard);
        if (job.verdict() != device::Verdict::Read)
            return;
        const std::filesystem::path& file = files.at(job.port);
        try {
            settings::write_settings_file(file, *job.record.read_back);
        } catch (const settings::SettingsFileError& write_error) {
            save_failed(job, write_error.what());
            return;
        }
        job.saved_as = file.string();
        job.tell_saved = true;
    });
}

} // namespace

int run_read(const Invocation& invocation, CommandContext& context)
{
    if (invocation.all_ports)
        return read_all(invocation, context);
    const std::vector<std::string> ports = target_ports(invocation, context.listing);
    if (ports.empty()) {
        context.err << not_found_text();
        return station::exit_code(station::ExitStatus::NotFound);
    }
    return serve_all(context, ports, false, {}, [&](station::BoxJob& job) {
        station::read_job(context.facility, job, context.guard);
        if (job.verdict() != device::Verdict::Read)
            return;
        const std::string text = settings::format_settings(*job.record.read_back);
        // "-o -" is standard output, as without -o: the settings go out with its checks.
        if (!invocation.output || *invocation.output == settings::STANDARD_STREAM_NAME) {
            job.settings_text = text;
            return;
        }
        // Nothing else is on standard output that the file could come before.
        std::ostream no_output(nullptr);
        if (const auto failure = write_output(text, invocation.output, no_output))
            save_failed(job, *failure);
        else
            job.saved_as = *invocation.output;
    });
}

} // namespace torvik::cli
