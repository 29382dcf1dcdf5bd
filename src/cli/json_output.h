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

// Lines as a message holds them: without the last line break.
std::string message_text(std::string_view lines);

// Passes everything on to `target` and keeps a copy: --json repeats in its documents what the
// command said on standard error. It keeps on copying when `target` fails; only `target`
// shows the failure.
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
