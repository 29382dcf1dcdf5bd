// Any command line, as a shell script, a typo or a file name that starts with '-' may give it.
//
// Input: the arguments (without the program's name), each ended by a zero byte; bytes after the
// last zero byte are one more argument.
//
// Parsing never fails other than with UsageError, whose text is one non-empty line of valid
// UTF-8 without control characters. A command line that is understood runs a command with as
// many files as the command takes, each port named once and not empty, not --port and --all
// together; written out again in the plainest form (each option spelled whole, "--" before the
// files) it reads back to the same invocation. The help and usage texts of every command are
// there.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.h"
#include "fuzz_check.h"
#include "settings/utf8.h"

namespace {

using namespace torvik::cli;
namespace utf8 = torvik::settings::utf8;

void check_message(std::string_view message)
{
    FUZZ_CHECK(!message.empty(), "empty usage error");
    for (std::size_t pos = 0; pos < message.size();) {
        const auto decoded = utf8::decode(message, pos);
        FUZZ_CHECK(decoded, "usage error is not valid UTF-8");
        FUZZ_CHECK(!utf8::is_control(decoded->value), "control character in a usage error");
        pos += decoded->length;
    }
}

bool same(const Invocation& a, const Invocation& b)
{
    return a.action == b.action && a.command == b.command && a.operands == b.operands
           && a.ports == b.ports && a.all_ports == b.all_ports
           && a.allow_companion == b.allow_companion && a.json == b.json && a.yes == b.yes
           && a.output == b.output && a.format == b.format && a.paper == b.paper
           && a.count == b.count;
}

std::vector<std::string> plainest_form(const Invocation& invocation)
{
    std::vector<std::string> args{std::string(command_name(*invocation.command))};
    for (const std::string& port : invocation.ports)
        args.push_back("--port=" + port);
    if (invocation.all_ports)
        args.emplace_back("--all");
    if (invocation.allow_companion)
        args.emplace_back("--allow-companion");
    if (invocation.json)
        args.emplace_back("--json");
    if (invocation.yes)
        args.emplace_back("--yes");
    if (invocation.output)
        args.push_back("--output=" + *invocation.output);
    if (invocation.format)
        args.push_back("--format=" + *invocation.format);
    if (invocation.paper)
        args.push_back("--paper=" + *invocation.paper);
    if (invocation.count)
        args.push_back("--count=" + std::to_string(*invocation.count));
    args.emplace_back("--");
    args.insert(args.end(), invocation.operands.begin(), invocation.operands.end());
    return args;
}

void check_invocation(const Invocation& invocation)
{
    FUZZ_CHECK(!help_text(invocation.command).empty(), "no help text");
    FUZZ_CHECK(!usage_text(invocation.command).empty(), "no usage text");
    if (invocation.action != Invocation::Action::Run)
        return;
    FUZZ_CHECK(invocation.command, "runs no command");
    FUZZ_CHECK(invocation.ports.empty() || !invocation.all_ports, "--port and --all together");
    for (std::size_t i = 0; i < invocation.ports.size(); ++i) {
        FUZZ_CHECK(!invocation.ports[i].empty(), "an empty port");
        for (std::size_t j = 0; j < i; ++j)
            FUZZ_CHECK(invocation.ports[i] != invocation.ports[j], "a port named twice");
    }
    const std::size_t files = invocation.operands.size();
    switch (*invocation.command) {
    case Command::Write:
    case Command::Verify:
    case Command::Station:
        FUZZ_CHECK(files == 1, "write, verify or station without exactly one file");
        break;
    case Command::Diff:
        FUZZ_CHECK(files == 2, "diff without two files");
        break;
    case Command::Sheet:
        FUZZ_CHECK((files == 1) != !invocation.ports.empty(), "sheet without a file or a port");
        break;
    default:
        FUZZ_CHECK(files == 0, "files for a command that takes none");
    }
    Invocation again;
    try {
        again = parse_command_line(plainest_form(invocation));
    } catch (const UsageError&) {
        FUZZ_CHECK(false, "the plainest form of an understood command line is refused");
    }
    FUZZ_CHECK(same(again, invocation), "the plainest form reads back differently");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> args;
    for (std::size_t start = 0; start < input.size();) {
        const std::size_t end = input.find('\0', start);
        args.emplace_back(
            input.substr(start, end == std::string_view::npos ? input.npos : end - start));
        start = end == std::string_view::npos ? input.size() : end + 1;
    }
    Invocation invocation;
    try {
        invocation = parse_command_line(args);
    } catch (const UsageError& error) {
        check_message(error.what());
        return 0;
    }
    check_invocation(invocation);
    return 0;
}
