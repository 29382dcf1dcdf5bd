// text_file.h with Win32 calls: FlushFileBuffers for the sync, ReplaceFileW (which keeps the
// old file's attributes and security) or MoveFileExW with write-through for the rename.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "settings/settings_file.h"
#include "settings/text_file.h"
#include "settings/text_file_parts.h"

namespace torvik::settings {

namespace {

using text_file_parts::shown_name;

// UTF-8, as every message is.
std::string utf8_of(std::wstring_view text)
{
    const int wide = static_cast<int>(text.size());
    const int size =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), wide, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(std::max(size, 0)), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), wide, out.data(), size, nullptr, nullptr);
    return out;
}

// The system's words for an error code, without the final full stop and line break: taken
// wide, since the narrow form is in the ANSI code page.
std::string system_reason(DWORD error)
{
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string reason =
        length > 0 ? utf8_of(std::wstring_view(buffer, length)) : "error " + std::to_string(error);
    ::LocalFree(buffer);
    while (!reason.empty()
           && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.'
               || reason.back() == ' '))
        reason.pop_back();
    return reason;
}

class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle()
    {
        if (valid())
            ::CloseHandle(handle_);
    }

    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    // Closes now, so that the caller learns of a failure; returns the error or 0.
    DWORD close()
    {
        return ::CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE)) ? 0 : ::GetLastError();
    }

private:
    HANDLE handle_;
};

NativeFile native(HANDLE handle)
{
    return reinterpret_cast<NativeFile>(handle);
}

// The words of a sync's error: Windows' own for a system error, else the category's.
std::string sync_reason(const std::error_code& error)
{
    if (error.category() == std::system_category())
        return system_reason(static_cast<DWORD>(error.value()));
    return error.message();
}

// A new file beside the target that is removed again unless it was moved over the target.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::filesystem::path& target)
    {
        for (int attempt = 0; attempt < 100; ++attempt) {
            path_ = text_file_parts::temporary_beside(target);
            HANDLE handle = ::CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
            if (handle != INVALID_HANDLE_VALUE) {
                handle_.emplace(handle);
                return;
            }
            error_ = ::GetLastError();
            if (error_ != ERROR_FILE_EXISTS && error_ != ERROR_ALREADY_EXISTS)
                return;
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile()
    {
        if (!handle_)
            return;
        handle_.reset();
        if (!moved_)
            ::DeleteFileW(path_.c_str());
    }

    // The error of the failed creation, or 0.
    DWORD error() const { return handle_ ? 0 : error_; }
    // Only when error() is 0.
    Handle& handle() { return *handle_; }

    // ReplaceFileW keeps the old file's attributes and security; it does not move onto a
    // missing file, and fails on some file systems, where a plain move with write-through
    // does the work.
    DWORD move_to(const std::filesystem::path& target, bool replace)
    {
        if (replace
            && ::ReplaceFileW(target.c_str(), path_.c_str(), nullptr,
                              REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
            moved_ = true;
            return 0;
        }
        if (!::MoveFileExW(path_.c_str(), target.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return ::GetLastError();
        moved_ = true;
        return 0;
    }

private:
    std::filesystem::path path_;
    std::optional<Handle> handle_;
    DWORD error_ = 0;
    bool moved_ = false;
};

DWORD write_all(HANDLE handle, std::string_view text)
{
    while (!text.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(handle, text.data(), chunk, &written, nullptr))
            return ::GetLastError();
        text.remove_prefix(written);
    }
    return 0;
}

// A device, a pipe or standard output: written straight into; synced when it is a file.
void write_into(HANDLE handle, std::string_view text, const DiskSync& sync,
                const std::function<void(DWORD)>& fail,
                const std::function<void(const std::string&)>& fail_with)
{
    if (const DWORD error = write_all(handle, text))
        fail(error);
    if (::GetFileType(handle) == FILE_TYPE_DISK) {
        if (const std::error_code error = sync(native(handle)))
            fail_with(sync_reason(error));
    }
}

// Nothing is read from a device (a serial port never ends) or a directory.
void refuse_unless_readable(const std::filesystem::path& file, HANDLE handle)
{
    if (::GetFileType(handle) == FILE_TYPE_CHAR)
        throw NotASettingsFile(shown_name(file, false), "a device");
}

std::string read_all(HANDLE handle, std::size_t limit, const std::function<void(DWORD)>& fail)
{
    std::string text;
    char buffer[65536];
    while (text.size() <= limit) {
        DWORD got = 0;
        if (!::ReadFile(handle, buffer, sizeof buffer, &got, nullptr)) {
            const DWORD error = ::GetLastError();
            // The writing end of a pipe closed: the end of the text.
            if (error == ERROR_BROKEN_PIPE)
                break;
            fail(error);
        }
        if (got == 0)
            break;
        text.append(buffer, got);
    }
    return text;
}

} // namespace

std::error_code sync_to_disk(NativeFile file)
{
    if (!::FlushFileBuffers(reinterpret_cast<HANDLE>(file)))
        return {static_cast<int>(::GetLastError()), std::system_category()};
    return {};
}

std::string read_text_file(const std::filesystem::path& file, std::size_t limit)
{
    const std::string name = shown_name(file, false);
    const auto fail = [&](DWORD error) {
        throw SettingsFileError(SettingsFileError::Access::Read, name, system_reason(error));
    };
    if (file == STANDARD_STREAM_NAME)
        return read_all(::GetStdHandle(STD_INPUT_HANDLE), limit, fail);

    std::error_code ignored;
    if (std::filesystem::is_directory(file, ignored))
        throw NotASettingsFile(shown_name(file, false), "a directory");
    const Handle handle(::CreateFileW(file.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle.valid())
        fail(::GetLastError());
    refuse_unless_readable(file, handle.get());
    return read_all(handle.get(), limit, fail);
}

void write_text_file(const std::filesystem::path& file, std::string_view text, const DiskSync& sync)
{
    const std::string name = shown_name(file, true);
    const auto fail = [&](DWORD error) {
        throw SettingsFileError(SettingsFileError::Access::Write, name, system_reason(error));
    };
    const auto fail_with = [&](const std::string& reason) {
        throw SettingsFileError(SettingsFileError::Access::Write, name, reason);
    };
    if (file == STANDARD_STREAM_NAME) {
        write_into(::GetStdHandle(STD_OUTPUT_HANDLE), text, sync, fail, fail_with);
        return;
    }

    std::filesystem::path target;
    try {
        target = text_file_parts::followed_links(file);
    } catch (const std::filesystem::filesystem_error& error) {
        fail_with(error.code().message());
    }
    // What the name holds now, looked at without reading or writing it.
    bool exists = false;
    {
        const Handle existing(
            ::CreateFileW(target.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (existing.valid()) {
            exists = true;
            if (::GetFileType(existing.get()) != FILE_TYPE_DISK) {
                const Handle device(::CreateFileW(target.c_str(), GENERIC_WRITE,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
                if (!device.valid())
                    fail(::GetLastError());
                write_into(device.get(), text, sync, fail, fail_with);
                return;
            }
        }
    }
    if (exists) {
        const DWORD attributes = ::GetFileAttributesW(target.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            fail_with(std::generic_category().message(EISDIR));
        // A read-only file is not replaced behind its owner's back.
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
            fail(ERROR_ACCESS_DENIED);
    }

    TemporaryFile temporary(target);
    if (const DWORD error = temporary.error())
        fail(error);
    Handle& handle = temporary.handle();
    if (const DWORD error = write_all(handle.get(), text))
        fail(error);
    if (const std::error_code error = sync(native(handle.get())))
        fail_with(sync_reason(error));
    if (const DWORD error = handle.close())
        fail(error);
    if (const DWORD error = temporary.move_to(target, exists))
        fail(error);
}

} // namespace torvik::settings
