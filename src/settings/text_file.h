#pragma once
// Whole text files in and out, for settings files and sheets alike: the one place that reads
// and writes them, in a POSIX form (text_file_posix.cpp) and a Windows form
// (text_file_windows.cpp). Standard C++ in this interface.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace torvik::settings {

// The name that stands for standard input when read and standard output when written.
inline constexpr std::string_view STANDARD_STREAM_NAME = "-";

// An open file as the system knows it: a file descriptor on POSIX systems, a HANDLE on Windows.
using NativeFile = std::intptr_t;

// Forces what was written to an open file onto its disk; returns the system's error, if any.
using DiskSync = std::function<std::error_code(NativeFile)>;
// fsync, FlushFileBuffers on Windows.
std::error_code sync_to_disk(NativeFile file);

// Reads the whole of `file` ("-": standard input), at most `limit` bytes and one more, so that
// the caller can tell a file over the limit. A device or a directory is refused before
// anything is read from it (a serial port would never end); pipes and FIFOs are read.
// Throws SettingsFileError, NotASettingsFile.
std::string read_text_file(const std::filesystem::path& file, std::size_t limit);

// Writes `text` as the whole of `file`:
// - "-": standard output;
// - a symbolic link: its target, and the link stays;
// - a device or a FIFO: written into, never replaced;
// - a regular file: a temporary file beside it is written, synced with `sync`, closed and
//   renamed over it, so that a reader never sees half a file and a failure at any step keeps
//   the old one (a failed rename too). The new file keeps what belongs to the old one: its
//   permission bits, its owner where the system allows and else at least its group, its
//   extended attributes and ACLs; a new file gets 0666 less the umask. A read-only file is
//   refused.
// - a regular file with several hard links, or one whose owner and group both could not be
//   kept (or an attribute the writer may not set): written in place, so that it stays the same
//   file; a failure in the middle of that write leaves it damaged.
// Throws SettingsFileError.
void write_text_file(const std::filesystem::path& file, std::string_view text,
                     const DiskSync& sync = sync_to_disk);

// For a process about to end at once (std::_Exit) while files may be being written on other
// threads: removes every temporary file that a write_text_file in progress has made and not
// renamed over its target yet, so that none is left beside its target, which keeps its old
// text. Every write in progress then waits, at its next step with a temporary file, until the
// process ends: call it only right before ending the process. On Windows, where an open file
// cannot be removed and no signal ends a program at once, none is listed.
void remove_temporary_files_for_exit();

} // namespace torvik::settings
