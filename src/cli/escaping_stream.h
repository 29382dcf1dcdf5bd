#pragma once
// What torvikctl prints may carry text from a file, a device or the system: a file's values and
// keys, a port's description, file and device names. A terminal acts on control characters
// rather than showing them (ESC and CSI start commands), so every one is shown escaped instead,
// as "\u001B" or "\u009B"; line breaks stay line breaks, and a write of bells alone (the
// program's own signal) stays bells.

#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

#include "station/message_names.h"

namespace torvik::cli {

using station::name_in_message;

// What an EscapingStream passes on for `text`: every control character escaped but the line
// breaks. --json's messages are what standard error carried.
std::string lines_as_shown(std::string_view text);

// Passes everything written to it on to `target`, its control characters escaped. Text is
// passed on at each line break and flush, whole characters only; the rest when it is destroyed.
// A failure of `target` is a failure of this stream too.
class EscapingStream : public std::ostream {
public:
    explicit EscapingStream(std::ostream& target);
    ~EscapingStream() override;
    EscapingStream(const EscapingStream&) = delete;
    EscapingStream& operator=(const EscapingStream&) = delete;

private:
    class Buffer : public std::streambuf {
    public:
        explicit Buffer(std::ostream& target) : target_(target) {}
        // Everything held, a character cut short included.
        void pass_on_all() { pass_on(pending_.size()); }

    protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* text, std::streamsize count) override;
        int sync() override;

    private:
        void pass_on(std::size_t count);
        void pass_on_lines();

        std::ostream& target_;
        std::string pending_;
    };

    Buffer buffer_;
};

} // namespace torvik::cli
