// Reading and writing settings files with POSIX calls: the standard library has no fsync, and
// its streams do not say why they failed.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <random>
#include <system_error>
#include <utility>

#include "settings/settings_file.h"

namespace torvik::settings {

namespace {

std::string system_reason(int error)
{
    return std::generic_category().message(error);
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now, so that the caller learns of a failure; returns the errno value or 0.
    int close()
    {
        const int result = ::close(std::exchange(fd_, -1));
        return result == 0 ? 0 : errno;
    }

private:
    int fd_;
};

// A new file beside the target that is removed again unless it was renamed over the target.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::filesystem::path& target)
    {
        std::random_device random;
        const std::filesystem::path directory =
            target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
        for (int attempt = 0; attempt < 100; ++attempt) {
            // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on
            // "literal" + std::string&&.
            std::string name = ".";
            name += target.filename().string();
            name += ".tmp-";
            name += std::to_string(::getpid());
            name += '-';
            name += std::to_string(random());
            path_ = directory / name;
            // 0666 less the umask: the permissions a new file would have.
            const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) {
                fd_.emplace(fd);
                return;
            }
            if (errno != EEXIST)
                break;
        }
        error_ = errno;
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile()
    {
        if (fd_ && !renamed_)
            ::unlink(path_.c_str());
    }

    // The errno value of the failed creation, or 0.
    int error() const { return error_; }
    // Only when error() is 0.
    FileDescriptor& descriptor() { return *fd_; }

    int rename_to(const std::filesystem::path& target)
    {
        if (::rename(path_.c_str(), target.c_str()) != 0)
            return errno;
        renamed_ = true;
        return 0;
    }

private:
    std::filesystem::path path_;
    std::optional<FileDescriptor> fd_;
    int error_ = 0;
    bool renamed_ = false;
};

int write_all(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

// The rename is on disk once its directory is; if this fails the file is still in place, so
// the failure is not reported.
void sync_directory_of(const std::filesystem::path& file)
{
    const std::filesystem::path directory =
        file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    const FileDescriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid())
        ::fsync(fd.get());
}

} // namespace

protocol::BoxSettings read_settings_file(const std::filesystem::path& file)
{
    const auto fail = [&](int error) {
        throw SettingsFileError("Cannot read '" + file.string() + "': " + system_reason(error));
    };
    const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        fail(errno);
    // One byte more than the limit is enough for parse_settings to refuse the file.
    std::string text;
    char buffer[65536];
    while (text.size() <= MAX_SETTINGS_FILE_SIZE) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            fail(errno);
        }
        if (got == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return parse_settings(text);
}

void write_settings_file(const std::filesystem::path& file, const protocol::BoxSettings& settings)
{
    const std::string text = format_settings(settings);
    const auto fail = [&](int error) {
        throw SettingsFileError("Cannot write '" + file.string() + "': " + system_reason(error));
    };
    TemporaryFile temporary(file);
    if (temporary.error() != 0)
        fail(temporary.error());
    FileDescriptor& fd = temporary.descriptor();
    if (const int error = write_all(fd.get(), text))
        fail(error);
    if (::fsync(fd.get()) != 0)
        fail(errno);
    if (const int error = fd.close())
        fail(error);
    if (const int error = temporary.rename_to(file))
        fail(error);
    sync_directory_of(file);
}

} // namespace torvik::settings
