#include "cli/escaping_stream.h"

#include "settings/utf8.h"

namespace torvik::cli {

namespace {

// Held text above this is passed on even without a line break.
constexpr std::size_t HELD_BYTES = 4096;

// How many bytes of `text` end in a whole character: a multi-byte character whose last bytes
// have not been written yet is held back.
std::size_t whole_characters(const std::string& text)
{
    const std::size_t size = text.size();
    for (std::size_t back = 1; back <= 4 && back <= size; ++back) {
        const auto byte = static_cast<unsigned char>(text[size - back]);
        if ((byte & 0xC0) == 0x80)
            continue; // a continuation byte: its lead is further back
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return length > back ? size - back : size;
    }
    return size;
}

} // namespace

std::string lines_as_shown(std::string_view text)
{
    std::string shown;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t line_end = text.find('\n', start);
        const std::size_t end = line_end == std::string_view::npos ? text.size() : line_end;
        shown += settings::utf8::escaped(text.substr(start, end - start));
        if (end < text.size())
            shown += '\n';
        start = end + 1;
    }
    return shown;
}

EscapingStream::EscapingStream(std::ostream& target) : std::ostream(nullptr), buffer_(target)
{
    rdbuf(&buffer_);
    flags(target.flags()); // unitbuf too: standard error passes each message on at once
}

EscapingStream::~EscapingStream()
{
    buffer_.pass_on_all();
}

EscapingStream::Buffer::int_type EscapingStream::Buffer::overflow(int_type c)
{
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    const char character = traits_type::to_char_type(c);
    return xsputn(&character, 1) == 1 ? c : traits_type::eof();
}

std::streamsize EscapingStream::Buffer::xsputn(const char* text, std::streamsize count)
{
    // A bell written on its own is the program's own signal (the station rings one per box),
    // never a file's or a device's text: it goes out as it is.
    const std::string_view written(text, static_cast<std::size_t>(count));
    if (pending_.empty() && !written.empty() && written.find_first_not_of('\a') == written.npos) {
        target_ << written;
        return target_ ? count : 0;
    }
    pending_.append(written);
    pass_on_lines();
    return target_ ? count : 0;
}

int EscapingStream::Buffer::sync()
{
    pass_on(whole_characters(pending_));
    target_.flush();
    return target_ ? 0 : -1;
}

void EscapingStream::Buffer::pass_on_lines()
{
    const std::size_t line_end = pending_.rfind('\n');
    if (line_end != std::string::npos)
        pass_on(line_end + 1);
    if (pending_.size() > HELD_BYTES)
        pass_on(whole_characters(pending_));
}

void EscapingStream::Buffer::pass_on(std::size_t count)
{
    const std::string shown = lines_as_shown(std::string_view(pending_).substr(0, count));
    pending_.erase(0, count);
    target_ << shown;
}

} // namespace torvik::cli
