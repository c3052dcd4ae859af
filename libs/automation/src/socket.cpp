/*
 * Opens TCP connections within a time limit, sends whole buffers and reads replies line by line.
 * resolve() turns a host and port into addresses, connect() tries one of them and returns a Socket
 * that owns the descriptor, and send_all() and LineReader borrow that Socket, which must outlive
 * the reader. Failures of system calls come back as an OsError built from errno straight after the
 * call. A LineReader keeps bytes received beyond the line it returns, so one reader should serve a
 * connection throughout; a second would miss them.
 */
#include "socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <climits>

namespace velmora::automation::net {

OsError OsError::from_errno(int code) {
    // EAGAIN is what an expired receive timeout reports, and read_line() uses it for its own
    // deadline, so both give the same text. A connect timeout is ETIMEDOUT and gets the system's
    // wording.
    if (code == EAGAIN || code == EWOULDBLOCK)
        return OsError{code, "timed out waiting for a reply"};
    return OsError{code, fmt::format("{} (os error {})", std::strerror(code), code)};
}

Result<std::vector<Address>, std::string> resolve(std::string_view host, std::uint16_t port) {
    std::string name(host);
    // "[::1]" becomes "::1", the form getaddrinfo takes. The size test comes first because front()
    // and back() need a non-empty string.
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Fixing the socket type keeps the resolver from listing each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    int rc = ::getaddrinfo(name.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) {
        // For this code the cause is in errno, not in the resolver's own message table.
        if (rc == EAI_SYSTEM)
            return err(OsError::from_errno(errno).text);
        return err(std::string(::gai_strerror(rc)));
    }
    std::vector<Address> out;
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        // The copy below goes into a sockaddr_storage, so a longer address would overrun it.
        if (a->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        Address address;
        std::memcpy(&address.storage, a->ai_addr, a->ai_addrlen);
        address.length = a->ai_addrlen;
        out.push_back(address);
    }
    ::freeaddrinfo(found);
    return out;
}

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        // The descriptor held so far is closed before the new one is taken, or it would leak. The
        // self-check above keeps a self-move from closing the descriptor it should keep.
        close();
        fd_ = other.release();
    }
    return *this;
}

Socket::~Socket() {
    close();
}

// Hands ownership to the caller, who must close the descriptor. The -1 left behind makes the
// destructor of a moved-from Socket do nothing.
int Socket::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void Socket::close() {
    if (fd_ >= 0)
        ::close(fd_);
    // Without the reset, a second close() could hit an unrelated file that has since been given
    // the same number.
    fd_ = -1;
}

Result<Socket, OsError> connect(const Address& address, std::chrono::milliseconds timeout) {
    Socket socket(::socket(address.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.is_open())
        return err(OsError::from_errno(errno));
    int flags = ::fcntl(socket.fd(), F_GETFL);
    // Non-blocking mode makes ::connect return at once with EINPROGRESS, so that the wait is
    // bounded by poll and not by the system's own connect timeout.
    if (flags < 0 || ::fcntl(socket.fd(), F_SETFL, flags | O_NONBLOCK) < 0)
        return err(OsError::from_errno(errno));
    if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address.storage), address.length) < 0) {
        if (errno != EINPROGRESS)
            return err(OsError::from_errno(errno));
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            // Worked out anew on each pass, so a signal that interrupts poll doesn't restart the
            // full timeout. The clamp to 0 matters because poll takes a negative value as "wait
            // forever".
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{socket.fd(), POLLOUT, 0};
            int n = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return err(OsError::from_errno(errno));
            if (n == 0)
                return err(OsError::from_errno(ETIMEDOUT));
            break;
        }
        // Writable means the attempt has ended, not that it succeeded; SO_ERROR holds the outcome,
        // such as ECONNREFUSED.
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &length) < 0)
            return err(OsError::from_errno(errno));
        if (error != 0)
            return err(OsError::from_errno(error));
    }
    // Restores the original blocking mode. send_all() depends on it: on a non-blocking socket a
    // full send buffer would fail with EAGAIN.
    if (::fcntl(socket.fd(), F_SETFL, flags) < 0)
        return err(OsError::from_errno(errno));
    // A request goes out in two writes (the text, then its line feed); without
    // this the second waits for the peer's delayed acknowledgement.
    int one = 1;
    (void)::setsockopt(socket.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return socket;
}

Result<void, OsError> set_receive_timeout(const Socket& socket, std::chrono::milliseconds timeout) {
    timeval tv{};
    // 1500 ms becomes 1 s and 500000 µs. A timeout of zero means no limit to the system.
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    if (::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) < 0)
        return err(OsError::from_errno(errno));
    return {};
}

Result<void, OsError> send_all(const Socket& socket, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(socket.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return err(OsError::from_errno(errno));
        }
        // send may take only part of the bytes, so the rest goes round again. After an error the
        // caller can't tell how much was sent.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<std::optional<std::string>, OsError>
LineReader::read_line(std::chrono::steady_clock::time_point deadline, std::size_t max_line) {
    std::string line;
    while (true) {
        // Bytes left from an earlier read are used first, so a line already buffered is returned
        // even after the deadline.
        if (begin_ == end_) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return err(OsError::from_errno(EAGAIN));
            pollfd p{socket_->fd(), POLLIN, 0};
            const int ready =
                ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), INT32_MAX)));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0)
                return err(OsError::from_errno(errno));
            if (ready == 0)
                return err(OsError::from_errno(EAGAIN));
            ssize_t n = ::recv(socket_->fd(), buffer_.data(), buffer_.size(), 0);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                begin_ = end_ = 0;
                return err(OsError::from_errno(errno));
            }
            // End of stream: a partial `line` is dropped here.
            if (n == 0)
                return std::optional<std::string>();
            begin_ = 0;
            end_ = static_cast<std::size_t>(n);
        }
        const char* start = buffer_.data() + begin_;
        const char* stop = buffer_.data() + end_;
        const char* lf = std::find(start, stop, '\n');
        const char* upto = lf != stop ? lf + 1 : stop;
        // The line feed counts towards the limit: with `max_line` 10, ten characters and a line
        // feed make 11 and are refused. Testing before the append keeps `line` within the limit.
        if (line.size() + static_cast<std::size_t>(upto - start) > max_line) {
            begin_ = end_ = 0;
            return err(OsError{EMSGSIZE, fmt::format("reply longer than {} bytes", max_line)});
        }
        line.append(start, upto);
        // With "ab\ncd" buffered, the call returns "ab\n" and leaves `begin_` at 3, so the next
        // call starts at "cd". Without a line feed the buffer is used up and the loop refills it.
        begin_ += static_cast<std::size_t>(upto - start);
        if (lf != stop)
            return std::optional<std::string>(std::move(line));
    }
}

} // namespace velmora::automation::net
