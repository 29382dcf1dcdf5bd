// text_file.h with POSIX calls: the standard library has no fsync, cannot tell a device from a
// file before opening it, and its streams do not say why they failed.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "settings/settings_file.h"
#include "settings/text_file.h"
#include "settings/text_file_parts.h"

namespace torvik::settings {

namespace {

using text_file_parts::shown_name;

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

// A new file beside the target that is removed again unless it was renamed over the target;
// listed while it stands under its name, so that a process that ends at once removes it.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::filesystem::path& target)
    {
        for (int attempt = 0; attempt < 100; ++attempt) {
            path_ = text_file_parts::temporary_beside(target);
            int fd = -1;
            // 0666 less the umask: the permissions a new file would have.
            const bool made = text_file_parts::make_listed(path_, [&] {
                fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
                error_ = fd >= 0 ? 0 : errno;
                return fd >= 0;
            });
            if (made) {
                fd_.emplace(fd);
                return;
            }
            if (error_ != EEXIST)
                return;
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile()
    {
        if (fd_ && !renamed_)
            text_file_parts::settle_listed(path_, [this] {
                ::unlink(path_.c_str());
                return true;
            });
    }

    // The errno value of the failed creation, or 0.
    int error() const { return fd_ ? 0 : error_; }
    // Only when error() is 0.
    FileDescriptor& descriptor() { return *fd_; }

    int rename_to(const std::filesystem::path& target)
    {
        int error = 0;
        text_file_parts::settle_listed(path_, [&] {
            renamed_ = ::rename(path_.c_str(), target.c_str()) == 0;
            error = renamed_ ? 0 : errno;
            return renamed_;
        });
        return error;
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

// Devices and pipes have no disk to sync to; their writes were checked already.
bool cannot_sync(const std::error_code& error)
{
    return error == std::errc::invalid_argument || error == std::errc::not_supported
           || error == std::errc::read_only_file_system;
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

// Nothing is read from a device (a serial port never ends) or a directory.
void refuse_unless_readable(const std::filesystem::path& file, mode_t mode)
{
    if (S_ISDIR(mode))
        throw NotASettingsFile(file.string(), "a directory");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        throw NotASettingsFile(file.string(), "a device");
}

std::string read_all(int fd, std::size_t limit, const std::function<void(int)>& fail)
{
    std::string text;
    char buffer[65536];
    while (text.size() <= limit) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            fail(errno);
        }
        if (got == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

// A device, a FIFO or standard output: written straight into; synced when it is a file.
void write_into(int fd, std::string_view text, const DiskSync& sync,
                const std::function<void(int)>& fail,
                const std::function<void(const std::error_code&)>& fail_sync)
{
    if (const int error = write_all(fd, text))
        fail(error);
    struct stat status {};
    const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    if (const std::error_code error = sync(fd); error && (regular || !cannot_sync(error)))
        fail_sync(error);
}

// Takes the old file's owner onto the new one; a writer who may not give a file away keeps at
// least its group, so that those who share the file through the group still do. Sets `in_place`
// when neither can be kept: the new file would be the writer's alone, so the old one is written
// in place instead and stays its owner's.
int keep_owner(int fd, const struct stat& old, bool& in_place)
{
    if (::fchown(fd, old.st_uid, old.st_gid) == 0)
        return 0;
    if (errno != EPERM)
        return errno;
    if (::fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0)
        return 0;
    if (errno != EPERM)
        return errno;
    in_place = true;
    return 0;
}

#ifdef __linux__
// A file system without extended attributes, or without this kind of them.
bool no_attributes_here(int error)
{
    return error == ENOTSUP || error == EOPNOTSUPP;
}

// The names of the extended attributes of `fd`; none where the file system has none.
int attribute_names(int fd, std::vector<std::string>& names)
{
    std::vector<char> list;
    for (;;) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size < 0)
            return no_attributes_here(errno) ? 0 : errno;
        list.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::flistxattr(fd, list.data(), list.size());
        if (got >= 0) {
            list.resize(static_cast<std::size_t>(got));
            break;
        }
        // ERANGE: an attribute came in between; asked again.
        if (errno != ERANGE)
            return errno;
    }
    for (auto at = list.begin(); at != list.end();) {
        const auto end = std::find(at, list.end(), '\0');
        names.emplace_back(at, end);
        at = end == list.end() ? end : end + 1;
    }
    return 0;
}

// ENODATA when the attribute went away in between.
int attribute_value(int fd, const std::string& name, std::vector<char>& value)
{
    for (;;) {
        const ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
        if (size < 0)
            return errno;
        value.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            return 0;
        }
        if (errno != ERANGE)
            return errno;
    }
}

// Copies the extended attributes of `from` onto `to`, the access ACL (system.posix_acl_access)
// among them, and removes what `to` got on its own that `from` has not (a directory's default
// ACL). Sets `in_place` when one of them may not be read or set by this writer (a security
// label, file capabilities): the old file, written in place, keeps them.
int keep_attributes(int from, int to, bool& in_place)
{
    std::vector<std::string> old_names;
    std::vector<std::string> new_names;
    if (const int error = attribute_names(from, old_names))
        return error;
    if (const int error = attribute_names(to, new_names))
        return error;
    for (const std::string& name : new_names) {
        // What the system puts on every new file (a security label) may refuse to go; it is
        // the label this file would get anyway.
        if (std::find(old_names.begin(), old_names.end(), name) == old_names.end())
            ::fremovexattr(to, name.c_str());
    }
    std::vector<char> value;
    for (const std::string& name : old_names) {
        int error = attribute_value(from, name, value);
        if (error == 0 && ::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0)
            error = errno;
        if (error == EPERM || error == EACCES) {
            in_place = true;
            return 0;
        }
        if (error != 0 && error != ENODATA && !no_attributes_here(error))
            return error;
    }
    return 0;
}
#endif

// Gives the new file `fd` what belongs to the old one `old_fd`: owner or at least group,
// extended attributes and ACLs, permission bits. The owner first, since a change of owner
// clears the set-user-ID bit and file capabilities; the bits last, since setting an ACL sets
// them too. Sets `in_place` when the new file cannot have it all.
int keep_what_belongs(int fd, int old_fd, const struct stat& old, bool& in_place)
{
    if (const int error = keep_owner(fd, old, in_place); error != 0 || in_place)
        return error;
#ifdef __linux__
    if (const int error = keep_attributes(old_fd, fd, in_place); error != 0 || in_place)
        return error;
#else
    (void)old_fd;
#endif
    if (::fchmod(fd, old.st_mode & 07777) != 0)
        return errno;
    return 0;
}

// Writes the old file itself, so that it stays the same file: every hard link to it, its owner
// and all that it carries see the new text. Only called once the whole text is ready, and its
// blocks are reserved first, so that a full disk refuses before a byte changes. A crash or a
// failed write in the middle costs what a replacement never does: the file is left part new
// text, part old (the old tail stays until the truncation), and is no longer valid settings.
void write_in_place(FileDescriptor& fd, std::string_view text, const DiskSync& sync,
                    const std::function<void(int)>& fail,
                    const std::function<void(const std::error_code&)>& fail_sync)
{
#ifdef __linux__
    if (!text.empty()
        && ::fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(text.size())) != 0
        && errno != EOPNOTSUPP && errno != ENOSYS)
        fail(errno);
#endif
    if (const int error = write_all(fd.get(), text))
        fail(error);
    if (::ftruncate(fd.get(), static_cast<off_t>(text.size())) != 0)
        fail(errno);
    if (const std::error_code error = sync(fd.get()))
        fail_sync(error);
    if (const int error = fd.close())
        fail(error);
}

} // namespace

std::error_code sync_to_disk(NativeFile file)
{
    if (::fsync(static_cast<int>(file)) != 0)
        return {errno, std::generic_category()};
    return {};
}

std::string read_text_file(const std::filesystem::path& file, std::size_t limit)
{
    const std::string name = shown_name(file, false);
    const auto fail = [&](int error) {
        throw SettingsFileError(SettingsFileError::Access::Read, name, system_reason(error));
    };
    if (file == STANDARD_STREAM_NAME)
        return read_all(STDIN_FILENO, limit, fail);

    struct stat status {};
    if (::stat(file.c_str(), &status) != 0)
        fail(errno);
    refuse_unless_readable(file, status.st_mode);
    const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid())
        fail(errno);
    // Checked again on what was opened, in case the name changed hands in between.
    if (::fstat(fd.get(), &status) != 0)
        fail(errno);
    refuse_unless_readable(file, status.st_mode);
    return read_all(fd.get(), limit, fail);
}

void write_text_file(const std::filesystem::path& file, std::string_view text, const DiskSync& sync)
{
    const std::string name = shown_name(file, true);
    const auto fail = [&](int error) {
        throw SettingsFileError(SettingsFileError::Access::Write, name, system_reason(error));
    };
    const auto fail_sync = [&](const std::error_code& error) {
        throw SettingsFileError(SettingsFileError::Access::Write, name, error.message());
    };
    if (file == STANDARD_STREAM_NAME) {
        write_into(STDOUT_FILENO, text, sync, fail, fail_sync);
        return;
    }

    std::filesystem::path target;
    try {
        target = text_file_parts::followed_links(file);
    } catch (const std::filesystem::filesystem_error& error) {
        fail(error.code().value());
    }
    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (!exists && errno != ENOENT)
        fail(errno);
    if (exists && S_ISDIR(old.st_mode))
        fail(EISDIR);
    if (exists && !S_ISREG(old.st_mode)) {
        const FileDescriptor fd(::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
        if (!fd.valid())
            fail(errno);
        write_into(fd.get(), text, sync, fail, fail_sync);
        return;
    }
    // Opened for writing, which refuses a file the user may not write; kept open to read what
    // belongs to it, or to be written in place.
    std::optional<FileDescriptor> existing;
    if (exists) {
        existing.emplace(::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
        if (!existing->valid() || ::fstat(existing->get(), &old) != 0)
            fail(errno);
        // Replacing one name of several would part it from the others.
        if (old.st_nlink > 1) {
            write_in_place(*existing, text, sync, fail, fail_sync);
            return;
        }
    }

    TemporaryFile temporary(target);
    if (temporary.error() != 0)
        fail(temporary.error());
    FileDescriptor& fd = temporary.descriptor();
    if (existing) {
        bool in_place = false;
        if (const int error = keep_what_belongs(fd.get(), existing->get(), old, in_place))
            fail(error);
        if (in_place) {
            write_in_place(*existing, text, sync, fail, fail_sync);
            return;
        }
    }
    if (const int error = write_all(fd.get(), text))
        fail(error);
    if (const std::error_code error = sync(fd.get()))
        fail_sync(error);
    if (const int error = fd.close())
        fail(error);
    if (const int error = temporary.rename_to(target))
        fail(error);
    sync_directory_of(target);
}

} // namespace torvik::settings
