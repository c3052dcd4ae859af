#include <velmora/automation/protocol_stream.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <streambuf>

namespace velmora::automation {
namespace {

// A write-only buffer over a descriptor; a failed write makes the stream bad
// and leaves errno as the system set it.
class DescriptorBuffer final : public std::streambuf {
public:
    explicit DescriptorBuffer(int fd) : fd_(fd) { setp(buffer_.data(), buffer_.data() + buffer_.size()); }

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
                setp(buffer_.data(), buffer_.data() + buffer_.size());
                return -1;
            }
            at += n;
        }
        setp(buffer_.data(), buffer_.data() + buffer_.size());
        return 0;
    }

    int fd_;
    std::array<char, 8192> buffer_{};
};

} // namespace

struct ProtocolStream::Impl {
    int fd; // the private descriptor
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
    const int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (fd < 0)
        return ProtocolStream(nullptr);
    if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        // No standard error to send it to: what is printed is dropped.
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, STDOUT_FILENO);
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
    ::close(impl_->fd);
}

std::ostream& ProtocolStream::out() {
    return impl_ ? impl_->stream : std::cout;
}

} // namespace velmora::automation
