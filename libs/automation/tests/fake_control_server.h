#pragma once

// A stand-in for the desktop application's control port: it listens on a
// loopback port and hands every request line to the test's handler, each
// connection on a thread of its own.

#include <velmora/model/json_text.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace velmora::automation::testing {

class FakeControlServer {
public:
    // The connection a handler answers on.
    class Peer {
    public:
        explicit Peer(int fd) : fd_(fd) {}
        void send(const std::string& bytes) { (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
        void reply(const json::Value& v) { send(json::dump_compact(v) + "\n"); }
        void close() { closed_ = true; }
        bool closed() const { return closed_; }

    private:
        int fd_;
        bool closed_ = false;
    };

    struct Request {
        json::Value value; // null when the line was not JSON
        std::string line;
        int connection = 0; // counts from 1
    };

    using Handler = std::function<void(Peer& peer, const Request& request)>;

    // Binds a loopback port at once; connections are refused until listen().
    explicit FakeControlServer(Handler handler, bool listening = true) : handler_(std::move(handler)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            throw std::runtime_error("bind failed");
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        if (listening)
            listen();
    }

    ~FakeControlServer() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        for (std::thread& t : peers_)
            t.join();
        ::close(fd_);
    }

    void listen() {
        ::listen(fd_, 8);
        thread_ = std::thread([this] { run(); });
    }

    std::uint16_t port() const { return port_; }

    std::vector<Request> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    int connections() const { return connections_; }

private:
    // Waits for `fd` to become readable, watching the stop flag.
    bool wait_readable(int fd) {
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0)
                return true;
        }
        return false;
    }

    void run() {
        while (wait_readable(fd_)) {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0)
                continue;
            int index = ++connections_;
            peers_.emplace_back([this, c, index] {
                serve(c, index);
                ::close(c);
            });
        }
    }

    void serve(int c, int index) {
        std::string pending;
        char buf[4096];
        while (wait_readable(c)) {
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0)
                return;
            pending.append(buf, static_cast<std::size_t>(n));
            std::size_t lf;
            while ((lf = pending.find('\n')) != std::string::npos) {
                Request r;
                r.line = pending.substr(0, lf);
                pending.erase(0, lf + 1);
                r.connection = index;
                if (auto v = json::parse(r.line))
                    r.value = *v;
                {
                    std::lock_guard lock(mutex_);
                    requests_.push_back(r);
                }
                Peer peer(c);
                handler_(peer, r);
                if (peer.closed())
                    return;
            }
        }
    }

    Handler handler_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::vector<std::thread> peers_; // touched by the accepting thread only until it is joined
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    std::vector<Request> requests_;
};

// Answers every request with {"ok":true,"result":{"echo":<method>,"id":<id>}}.
inline void echo_handler(FakeControlServer::Peer& peer, const FakeControlServer::Request& r) {
    json::Value result = {{"echo", r.value.value("method", "")}, {"id", r.value.value("id", 0)}};
    peer.reply({{"ok", true}, {"result", result}});
}

} // namespace velmora::automation::testing
