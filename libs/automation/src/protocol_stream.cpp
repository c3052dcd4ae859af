#include <velmora/automation/protocol_stream.h>
#include <velmora/platform/processes/caller_descriptors.h>
#include <velmora/platform/processes/dispositions.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <streambuf>

namespace velmora::automation {
namespace {

// A write-only buffer over a descriptor; a failed write makes the stream bad,
// leaves errno as the system set it and is remembered.
class DescriptorBuffer final : public std::streambuf {
public:
    explicit DescriptorBuffer(int fd) : fd_(fd) { setp(buffer_.data(), buffer_.data() + buffer_.size()); }

    // errno of the first write that failed; 0 when none has.
    int error() const { return error_; }

protected:
    int_type overflow(int_type c) override {
        if (drain() != 0)
            return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override { return drain(); }

private:
    int drain() {
        const char* at = pbase();
        while (at < pptr()) {
            const ssize_t n = ::write(fd_, at, static_cast<std::size_t>(pptr() - at));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                if (error_ == 0)
                    error_ = n < 0 ? errno : EIO;
                setp(buffer_.data(), buffer_.data() + buffer_.size());
                return -1;
            }
            at += n;
        }
        setp(buffer_.data(), buffer_.data() + buffer_.size());
        return 0;
    }

    int fd_;
    int error_ = 0;
    std::array<char, 8192> buffer_{};
};

} // namespace

struct ProtocolStream::Impl {
    int fd; // the private descriptor; -1 when descriptor 1 was closed
    DescriptorBuffer buffer;
    std::ostream stream;

    explicit Impl(int private_fd) : fd(private_fd), buffer(private_fd), stream(&buffer) {}
};

ProtocolStream ProtocolStream::take_stdout() {
    // What was written to standard output so far belongs before the protocol.
    std::cout.flush();
    std::fflush(stdout);
    // Above the standard three and closed in child processes (a module scan
    // must not hold the client's stream open).
    // A closed descriptor 1 gives -1, whose writes fail with EBADF: the
    // results are lost and the caller is told, while descriptor 1 is taken
    // below, so that no file the program opens gets its number and the results.
    const int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    // A target that names the caller's standard output means this copy.
    platform::caller_descriptors::moved(STDOUT_FILENO, fd);
    if (!platform::copy_descriptor(STDERR_FILENO, STDOUT_FILENO)) {
        // No standard error to send it to: what is printed is dropped.
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0 && null != STDOUT_FILENO) {
            platform::copy_descriptor(null, STDOUT_FILENO);
            ::close(null);
        }
    }
    return ProtocolStream(std::make_unique<Impl>(fd));
}

ProtocolStream::ProtocolStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ProtocolStream::ProtocolStream(ProtocolStream&&) noexcept = default;

ProtocolStream::~ProtocolStream() {
    if (!impl_)
        return;
    impl_->stream.flush();
    if (impl_->fd >= 0)
        ::close(impl_->fd);
    platform::caller_descriptors::moved(STDOUT_FILENO, -1);
}

int ProtocolStream::finish() {
    if (!impl_)
        return 0;
    impl_->stream.flush();
    return impl_->buffer.error();
}

std::ostream& ProtocolStream::out() {
    return impl_ ? impl_->stream : std::cout;
}

} // namespace velmora::automation
