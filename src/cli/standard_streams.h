#pragma once
// Output streams on the process's standard output and standard error that remember why a
// write failed, so that a full disk or a closed pipe is noticed up to the final close.

#include <streambuf>
#include <vector>

namespace torvik::cli {

class DescriptorOutput : public std::streambuf {
public:
    // A descriptor that stands for a stream the process was started without: every write to it
    // fails with EBADF, as a write to a closed descriptor does.
    static constexpr int CLOSED = -1;

    explicit DescriptorOutput(int descriptor);
    ~DescriptorOutput() override;
    DescriptorOutput(const DescriptorOutput&) = delete;
    DescriptorOutput& operator=(const DescriptorOutput&) = delete;

    // Writes what is buffered and closes the descriptor. Returns the error number of the
    // first write or of the close that failed, 0 when every byte went out.
    int close();

protected:
    int_type overflow(int_type c) override;
    int sync() override;

private:
    bool write_buffered();

    int descriptor_;
    bool open_ = true;
    int error_ = 0;
    std::vector<char> buffer_;
};

} // namespace torvik::cli
