#pragma once
// What the POSIX and the Windows forms of text_file.h share. Internal to the settings library.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace torvik::settings::text_file_parts {

// How a file is named in messages: as given (in UTF-8 on Windows), "standard input" or
// "standard output" for "-".
std::string shown_name(const std::filesystem::path& file, bool writing);

// The file that `file` leads to through symbolic links, itself when it is none. A link to a
// missing file leads to that file (it is created there). Throws std::filesystem_error (a loop).
std::filesystem::path followed_links(const std::filesystem::path& file);

// A fresh name for a temporary file beside `target`: ".NAME.tmp-XXXXXXXX" with random hex
// digits, NAME shortened so that the whole fits in the 255 bytes that file systems allow (255
// UTF-16 units on Windows, where it is built from the wide name).
std::filesystem::path temporary_beside(const std::filesystem::path& target);

// The temporary files that writes in progress have made under their names, for
// remove_temporary_files_for_exit. Each step that makes one, renames it or removes it runs
// under one lock with the list, so that the list and the names on disk never disagree.
// `make` creates the file at `path` and returns whether it did; `path` is listed if so.
bool make_listed(const std::filesystem::path& path, const std::function<bool()>& make);
// `step` renames or removes the file at `path` and returns whether it is gone from there;
// `path` leaves the list if so.
void settle_listed(const std::filesystem::path& path, const std::function<bool()>& step);

} // namespace torvik::settings::text_file_parts
