// Settings files on disk, and what the two forms of text_file.h share.

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "settings/settings_file.h"
#include "settings/text_file.h"
#include "settings/text_file_parts.h"

namespace torvik::settings {

namespace {

// Both exception classes get their what() text here, so the wording of a failure is the same for
// every caller.
std::string sentence(SettingsFileError::Access access, const std::string& file,
                     const std::string& reason)
{
    return (access == SettingsFileError::Access::Read ? "Cannot read '" : "Cannot write '") + file
           + "': " + reason;
}

// File systems allow names of 255 bytes (NAME_MAX; 255 UTF-16 units on Windows).
constexpr std::size_t LONGEST_NAME = 255;
constexpr std::string_view TEMPORARY_MARK = ".tmp-";
constexpr int RANDOM_DIGITS = 8;
// At most 40 links in a row, as Linux follows.
constexpr int MOST_LINKS = 40;

// The temporary files of the writes in progress, under temporary_files_mutex. A process that
// ends at once takes the mutex for good.
std::mutex temporary_files_mutex;
std::vector<std::filesystem::path>& temporary_files()
{
    static std::vector<std::filesystem::path> files;
    return files;
}

} // namespace

// The base class is built before the members, so the message is made from file and reason while
// they still hold their text; only then are they moved into the members.
SettingsFileError::SettingsFileError(Access access, std::string file, std::string reason)
    : std::runtime_error(sentence(access, file, reason)), access_(access), file_(std::move(file)),
      reason_(std::move(reason))
{}

// The reason is put together from what_it_is inside the base initialiser, which runs before
// what_it_is is moved into its own member.
NotASettingsFile::NotASettingsFile(std::string file, std::string what_it_is)
    : SettingsFileError(Access::Read, std::move(file), "not a settings file (" + what_it_is + ")"),
      what_it_is_(std::move(what_it_is))
{}

protocol::BoxSettings read_settings_file(const std::filesystem::path& file)
{
    return parse_settings(read_text_file(file, MAX_SETTINGS_FILE_SIZE));
}

void write_settings_file(const std::filesystem::path& file, const protocol::BoxSettings& settings,
                         const DiskSync& sync)
{
    // The text is complete before write_text_file is entered, so a failure while formatting leaves
    // an existing file untouched.
    write_text_file(file, format_settings(settings), sync);
}

namespace text_file_parts {

std::string shown_name(const std::filesystem::path& file, bool writing)
{
    if (file == STANDARD_STREAM_NAME)
        return writing ? "standard output" : "standard input";
#ifdef _WIN32
    // UTF-8 from the wide name: string() converts to the ANSI code page, and throws for a name
    // outside it.
    const std::u8string name = file.u8string();
    return {name.begin(), name.end()};
#else
    return file.native();
#endif
}

std::filesystem::path followed_links(const std::filesystem::path& file)
{
    std::filesystem::path target = file;
    // A missing target is not a symlink, so a dangling link ends the loop without an error. 40
    // links are followed; if the result is still a link, the loop throws.
    for (int links = 0; std::filesystem::is_symlink(target); ++links) {
        if (links == MOST_LINKS)
            throw std::filesystem::filesystem_error(
                "followed_links", file,
                std::make_error_code(std::errc::too_many_symbolic_link_levels));
        const std::filesystem::path link = std::filesystem::read_symlink(target);
        // A relative link counts from the directory that holds it, not from the working directory:
        // /a/current linking to show.json leads to /a/show.json.
        target = link.is_absolute() ? link : target.parent_path() / link;
    }
    return target;
}

std::filesystem::path temporary_beside(const std::filesystem::path& target)
{
    // Built from the native name (UTF-16 on Windows), which every name can be written in.
    using Name = std::filesystem::path::string_type;
    using Unit = Name::value_type;
    static constexpr char DIGITS[] = "0123456789abcdef";
    thread_local std::mt19937 random{std::random_device{}()};
    Name name = target.filename().native();
    const std::size_t room = LONGEST_NAME - 1 - TEMPORARY_MARK.size() - RANDOM_DIGITS;
    if (name.size() > room) {
        name.resize(room);
        if constexpr (sizeof(Unit) == 1) {
            // Cut before a UTF-8 sequence, not inside it.
            while (!name.empty() && (static_cast<unsigned char>(name.back()) & 0xC0) == 0x80)
                name.pop_back();
            if (!name.empty() && static_cast<unsigned char>(name.back()) >= 0xC0)
                name.pop_back();
        } else if (!name.empty()) {
            // Not between the two halves of a UTF-16 surrogate pair.
            const auto last =
                static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<Unit>>(name.back()));
            if (last >= 0xD800 && last <= 0xDBFF)
                name.pop_back();
        }
    }
    Name temporary(1, Unit('.'));
    temporary += name;
    for (const char mark : TEMPORARY_MARK)
        temporary += static_cast<Unit>(mark);
    for (int digit = 0; digit < RANDOM_DIGITS; ++digit)
        temporary += static_cast<Unit>(DIGITS[random() % 16]);
    return target.parent_path() / temporary;
}

bool make_listed(const std::filesystem::path& path, const std::function<bool()>& make)
{
    const std::scoped_lock lock(temporary_files_mutex);
    if (!make())
        return false;
    temporary_files().push_back(path);
    return true;
}

void settle_listed(const std::filesystem::path& path, const std::function<bool()>& step)
{
    const std::scoped_lock lock(temporary_files_mutex);
    if (step())
        std::erase(temporary_files(), path);
}

} // namespace text_file_parts

void remove_temporary_files_for_exit()
{
    // Never unlocked: no write makes or renames a temporary file after this.
    temporary_files_mutex.lock();
    for (const std::filesystem::path& file : temporary_files()) {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
    }
}

} // namespace torvik::settings
