#pragma once
// torvikctl's --json output: a document per command, a line per box for the station, always
// valid UTF-8 with every control character escaped. docs/torvikctl-output.schema.json states the
// shape; the words in it ("verified", "wrong-port", ...) come from here.

#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "cli/box_jobs.h"
#include "settings/settings_file.h"

namespace torvik::cli {

// `text` as a JSON string: quoted, control characters as \uXXXX, each invalid byte as U+FFFD.
std::string json_string(std::string_view text);

// One JSON object, written as members are added, on one line.
class JsonObject {
public:
    JsonObject& add(std::string_view key, std::string_view text);
    JsonObject& add(std::string_view key, int number);
    // null for an empty text: what the system does not know.
    JsonObject& add_or_null(std::string_view key, std::string_view text);
    // `json` must be a JSON value already.
    JsonObject& add_json(std::string_view key, std::string_view json);
    std::string text() const { return text_ + "}"; }

private:
    void key(std::string_view name);
    std::string text_ = "{";
};

// A box as --json reports it: the port as given and the USB serial number where the system
// knows one.
struct ReportedBox {
    std::string port;
    std::string serial_number;
    BoxResult result;
};

std::string_view status_word(BoxState state);

// Adds the members of a box's object, in order: port, serial_number, status, exit_status,
// message, then differences (box/file) when `with_differences`, settings and saved_as when set.
void add_box_members(JsonObject& object, const ReportedBox& box, bool with_differences);

// read, write, verify, reset: {"command", "file" (when given), "exit_status", "message",
// "boxes": [...]}, a box on each line.
std::string boxes_document(std::string_view command, const std::optional<std::string>& file,
                           int exit_status, std::string_view message,
                           const std::vector<ReportedBox>& boxes, bool with_differences);

// diff: {"command": "diff", "files", "status", "exit_status", "message", "differences"}.
std::string diff_document(const std::string& first, const std::string& second,
                          std::string_view status, int exit_status, std::string_view message,
                          const std::vector<settings::Difference>& differences);

// station: a box's line, {"command": "station", "time", "file", the box's members}.
std::string station_line(std::string_view time, std::string_view file, const ReportedBox& box);

// Lines as a message holds them: without the last line break.
std::string message_text(std::string_view lines);

// Passes everything on to `target` and keeps a copy: --json repeats in its documents what the
// command said on standard error.
class RecordingStream : public std::ostream {
public:
    explicit RecordingStream(std::ostream& target);
    RecordingStream(const RecordingStream&) = delete;
    RecordingStream& operator=(const RecordingStream&) = delete;

    const std::string& recorded() const { return buffer_.recorded; }

private:
    class Buffer : public std::streambuf {
    public:
        explicit Buffer(std::ostream& target) : target_(target) {}
        std::string recorded;

    protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* text, std::streamsize count) override;
        int sync() override;

    private:
        std::ostream& target_;
    };

    Buffer buffer_;
};

} // namespace torvik::cli
