#pragma once
// The files a command reads and writes: settings files in, -o's file out.

#include <optional>
#include <ostream>
#include <string>

#include "protocol/box_settings.h"

namespace torvik::cli {

// How messages name a settings file: "-" is standard input.
std::string file_name_shown(const std::string& file);

// Reads and validates a whole settings file ("-": standard input); on failure says why on `err`
// (every problem of an invalid file, one per line, after the file's name) and returns nothing.
// `port_hint`: a device given as the file is asked about as a forgotten --port.
std::optional<protocol::BoxSettings> load_settings_file(const std::string& file, std::ostream& err,
                                                        bool port_hint = true);

// Writes `text` to `output` through the settings library's one writer, or to `out` without one
// or for "-"; "torvikctl: cannot write to FILE: why" when the file cannot be written (a failure
// of `out` is the stream's to report).
std::optional<std::string>
write_output(const std::string& text, const std::optional<std::string>& output, std::ostream& out);

} // namespace torvik::cli
