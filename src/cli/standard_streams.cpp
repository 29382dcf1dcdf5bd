/*
 * Collects a stream's bytes in a 64 KiB buffer and writes them to a descriptor, keeping the first
 * error number met. overflow, sync and close all empty the buffer through write_buffered, which
 * writes nothing more once error_ is set. close hands that error back; a stream destroyed without
 * it is still written out, but its descriptor stays open.
 */
#include "cli/standard_streams.h"

#include <cerrno>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace torvik::cli {

namespace {

long write_some(int descriptor, const char* data, std::size_t size)
{
#ifdef _WIN32
    return ::_write(descriptor, data, static_cast<unsigned>(size));
#else
    return static_cast<long>(::write(descriptor, data, size));
#endif
}

int close_descriptor(int descriptor)
{
#ifdef _WIN32
    return ::_close(descriptor);
#else
    return ::close(descriptor);
#endif
}

} // namespace

DescriptorOutput::DescriptorOutput(int descriptor)
    : descriptor_(descriptor), buffer_(std::size_t{64} * 1024)
{
    setp(buffer_.data(), buffer_.data() + buffer_.size());
}

DescriptorOutput::~DescriptorOutput()
{
    if (open_)
        write_buffered();
}

bool DescriptorOutput::write_buffered()
{
    const char* next = pbase();
    // An empty buffer is no error even here, so a program that had nothing to say on a missing
    // stream does not fail for it.
    if (descriptor_ == CLOSED && next < pptr())
        error_ = EBADF;
    // A short write moves next on and the loop sends the rest; EINTR leaves error_ at 0, so the
    // same bytes are tried again.
    while (next < pptr() && error_ == 0) {
        const long written = write_some(descriptor_, next, static_cast<std::size_t>(pptr() - next));
        if (written > 0)
            next += written;
        else if (written < 0 && errno != EINTR)
            error_ = errno;
    }
    // After a failure the rest is dropped: the stream reports it, and nothing later can mend it.
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return error_ == 0;
}

DescriptorOutput::int_type DescriptorOutput::overflow(int_type c)
{
    if (!write_buffered())
        return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

int DescriptorOutput::sync()
{
    return write_buffered() ? 0 : -1;
}

int DescriptorOutput::close()
{
    // A second call must not close the number again: it may belong to another file by then.
    if (!open_)
        return error_;
    write_buffered();
    open_ = false;
    // A file system may report a failed write only at the close (NFS, a full quota).
    if (descriptor_ != CLOSED && close_descriptor(descriptor_) != 0 && error_ == 0)
        error_ = errno;
    return error_;
}

} // namespace torvik::cli
