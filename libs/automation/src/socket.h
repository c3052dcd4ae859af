#pragma once

// The few TCP client facilities the control client needs, over POSIX sockets.
// Sends never raise SIGPIPE: a peer that went away is an EPIPE error.

#include <velmora/model/result.h>

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::automation::net {

// An error of the socket layer: the errno value (0 when the fault is not the
// system's) and the text shown to the user.
struct OsError {
    int code = 0;
    std::string text;

    static OsError from_errno(int code);
};

struct Address {
    sockaddr_storage storage{};
    socklen_t length = 0;
};

// Resolves a host (an IPv4 literal, a bracketed or bare IPv6 literal, or a
// name) and a port into stream addresses, in the resolver's order. The error
// is the resolver's text.
Result<std::vector<Address>, std::string> resolve(std::string_view host, std::uint16_t port);

class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    Socket(Socket&& other) noexcept : fd_(other.release()) {}
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket();

    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    int release();
    void close();

private:
    int fd_ = -1;
};

// Opens a TCP connection, giving up with ETIMEDOUT after `timeout`.
Result<Socket, OsError> connect(const Address& address, std::chrono::milliseconds timeout);

// Makes a read that waits longer than `timeout` fail with EAGAIN.
Result<void, OsError> set_receive_timeout(const Socket& socket, std::chrono::milliseconds timeout);

// Writes every byte, unbuffered.
Result<void, OsError> send_all(const Socket& socket, std::string_view bytes);

// Reads lines through a buffer of its own over a socket it does not own.
class LineReader {
public:
    static constexpr std::size_t kBufferSize = 8192;

    explicit LineReader(const Socket& socket) : socket_(&socket) {}

    // The next line with its line feed; none when the stream ends first, also
    // in the middle of a line (a cut-off line is no reply). The whole line must
    // arrive by `deadline` (a timeout error otherwise, however slowly bytes
    // trickle in) and be at most `max_line` bytes (an error once it is longer,
    // without holding more of it). A failure may come after part of a line was
    // read: that part is lost, so the caller must drop the stream.
    Result<std::optional<std::string>, OsError> read_line(std::chrono::steady_clock::time_point deadline,
                                                          std::size_t max_line);

private:
    const Socket* socket_;
    std::vector<char> buffer_ = std::vector<char>(kBufferSize);
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

} // namespace velmora::automation::net
