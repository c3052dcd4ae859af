/*
 * Reads a control target from text and carries method calls to it over one TCP connection that is
 * opened on the first call and kept for later ones. AppBackend hands a call to
 * ControlClient::call, which sets a deadline and lets exchange connect if needed, write the
 * request and read the reply. A failure comes back with a flag telling whether the request had
 * been written, and call decides from that flag and the kind of error whether to try again. Error
 * values become user text only in display().
 */
#include <velmora/automation/control.h>
#include <velmora/model/base64.h>
#include <velmora/model/input_file.h>

#include "socket.h"
#include "text.h"

#include <cerrno>

#include <algorithm>

namespace velmora::automation {

Result<ControlTarget, ControlTargetParseError> ControlTarget::parse(std::string_view input) {
    std::string_view s = text::trim(input);
    ControlTarget target;
    std::string_view port_text = s;
    // Splitting at the last colon keeps a bracketed IPv6 host whole: "[::1]:7979" gives host
    // "[::1]" and port "7979". Text without a colon is all port, and the host stays unset.
    if (auto colon = s.rfind(':'); colon != std::string_view::npos) {
        std::string_view host = s.substr(0, colon);
        port_text = s.substr(colon + 1);
        if (host.empty())
            return err(ControlTargetParseError{});
        bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
        // A bare IPv6 address is refused because its last group would pass for a port: "::1"
        // splits into host ":" and port "1".
        if (host.find(':') != std::string_view::npos && !bracketed)
            return err(ControlTargetParseError{});
        target.host = std::string(host);
    }
    // Only one plus sign is dropped, so "++80" still fails at the digit check, and "+" alone fails
    // as empty.
    if (!port_text.empty() && port_text.front() == '+')
        port_text.remove_prefix(1);
    if (port_text.empty())
        return err(ControlTargetParseError{});
    std::uint32_t port = 0;
    for (char c : port_text) {
        if (c < '0' || c > '9')
            return err(ControlTargetParseError{});
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        // Checking after each digit keeps the sum far from overflow: the largest value multiplied
        // is 65535, giving at most 655359. "65536" passes 6553 and is refused at its last digit.
        if (port > 65535)
            return err(ControlTargetParseError{});
    }
    target.port = static_cast<std::uint16_t>(port);
    return target;
}

std::string ControlTarget::address() const {
    return fmt::format("{}:{}", host ? std::string_view(*host) : kDefaultControlHost, port);
}

std::string ControlError::display() const {
    switch (kind) {
    case Kind::Resolve:
        return fmt::format("{}: {}", address, text);
    case Kind::NoAddresses:
        return fmt::format("cannot reach Velmora at {}: no addresses found", address);
    case Kind::Connect:
        return fmt::format("cannot reach Velmora at {}: {}", address, text);
    case Kind::ConnectionClosed:
        return "connection closed";
    case Kind::MaybeExecuted:
        // The inner failure is rendered first, so a closed connection during "ui.click" reads
        // "connection closed; `ui.click` may or may not have been executed, ...".
        return fmt::format(
            "{}; `{}` may or may not have been executed, check the session before repeating it",
            inner ? inner->display() : std::string(), model::shown_name(method));
    case Kind::Io:
    case Kind::Json:
    case Kind::Remote:
        break;
    }
    return text;
}

bool ControlError::is_connection_break() const {
    if (kind == Kind::ConnectionClosed)
        return true;
    // Other Io errors, such as a reply that is not UTF-8 with its code of 0, do not count as a
    // break, so call() returns them without a retry.
    return kind == Kind::Io && (os_error == ECONNRESET || os_error == ECONNABORTED || os_error == EPIPE);
}

struct ControlClient::Connection {
    // One socket serves both directions; the reader keeps the 8192-byte buffer.
    net::Socket socket;
    // Must stay declared after the socket: members are initialised in declaration order, and the
    // reader is built from the socket.
    net::LineReader reader;

    explicit Connection(net::Socket s) : socket(std::move(s)), reader(socket) {}
};

namespace {

// A reply line longer than this is refused rather than held: room for the
// largest plug-in state in base64 and 1 MiB of message around it.
constexpr std::size_t kMaxReplyLine = model::kMaxBase64Chars + (std::size_t{1} << 20);

ControlError io_error(const net::OsError& e) {
    ControlError out;
    out.kind = ControlError::Kind::Io;
    out.text = e.text;
    out.os_error = e.code;
    return out;
}

ControlError simple(ControlError::Kind kind, std::string text = {}) {
    ControlError out;
    out.kind = kind;
    out.text = std::move(text);
    return out;
}

} // namespace

ControlClient::ControlClient(const ControlTarget& target, ControlTimeouts timeouts)
    : host_(target.host), port_(target.port), address_(target.address()), timeouts_(timeouts) {}

// The moves and the destructor are defined here because unique_ptr needs the complete Connection
// type to delete it, and the header only declares it.
ControlClient::ControlClient(ControlClient&&) noexcept = default;
ControlClient& ControlClient::operator=(ControlClient&&) noexcept = default;
ControlClient::~ControlClient() = default;

bool ControlClient::connected() const {
    // Tells only that a connection is held; a peer that has gone away is noticed at the next
    // exchange.
    return conn_ != nullptr;
}

Result<void, ControlError> ControlClient::connect(Deadline deadline) {
    auto resolved = net::resolve(host_ ? std::string_view(*host_) : kDefaultControlHost, port_);
    if (!resolved) {
        ControlError e = simple(ControlError::Kind::Resolve, resolved.error());
        e.address = address_;
        return err(std::move(e));
    }
    if (resolved->empty()) {
        ControlError e = simple(ControlError::Kind::NoAddresses);
        e.address = address_;
        return err(std::move(e));
    }
    net::OsError last;
    for (const net::Address& address : *resolved) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        // The wait is the smaller of the time left and the connect timeout: with 800 ms allowed,
        // 300 ms left gives 300 and 5000 left gives 800. Time already used up still gives 1 ms.
        auto socket =
            net::connect(address, std::clamp(left, std::chrono::milliseconds(1), timeouts_.connect));
        if (!socket) {
            last = std::move(socket).error();
            continue;
        }
        if (auto set = net::set_receive_timeout(*socket, timeouts_.receive); !set)
            return err(io_error(set.error()));
        conn_ = std::make_unique<Connection>(std::move(*socket));
        return {};
    }
    // When no address answers, only the error of the last one tried is reported.
    ControlError e = simple(ControlError::Kind::Connect, last.text);
    e.address = address_;
    return err(std::move(e));
}

Result<json::Value, ControlClient::Failure>
ControlClient::exchange(std::string_view method, const json::Value& params, Deadline deadline) {
    // The id is used up even when the request never leaves.
    std::uint64_t id = next_id_++;
    json::Value request = json::Value::object();
    request["id"] = id;
    request["method"] = std::string(method);
    request["params"] = params;
    std::string line = json::dump_compact(request);

    if (!conn_) {
        if (auto connected = connect(deadline); !connected)
            return err(Failure{std::move(connected).error(), false});
    }
    // A failed write may leave part of a request line on the stream, which
    // would run into the next request, so the connection goes with it.
    for (std::string_view part : {std::string_view(line), std::string_view("\n")}) {
        if (auto sent = net::send_all(conn_->socket, part); !sent) {
            conn_.reset();
            return err(Failure{io_error(sent.error()), false});
        }
    }

    auto read = conn_->reader.read_line(deadline, kMaxReplyLine);
    if (!read) {
        // A timed-out or broken read leaves the stream mid-reply: a late
        // reply must never be taken as the answer to the next request.
        conn_.reset();
        return err(Failure{io_error(read.error()), true});
    }
    // No line means the stream ended. The connection is still set here; call() drops it, since
    // this kind counts as a break.
    if (!read->has_value())
        return err(Failure{simple(ControlError::Kind::ConnectionClosed), true});
    const std::string& reply_text = **read;
    if (text::invalid_utf8_at(reply_text) != std::string_view::npos) {
        conn_.reset();
        return err(Failure{io_error(net::OsError{0, "stream did not contain valid UTF-8"}), true});
    }
    // A whole line has been read by now, so bad JSON or an error reply leaves the connection open
    // for the next call.
    auto reply = json::parse(reply_text);
    if (!reply)
        return err(Failure{simple(ControlError::Kind::Json, reply.error().message()), true});
    const json::Value& r = *reply;
    if (r.is_object() && !r.empty()) {
        auto ok = r.find("ok");
        // Success needs a boolean true: {"ok":1} is treated as an error. A success without
        // "result" yields JSON null.
        if (ok != r.end() && ok->is_boolean() && ok->get<bool>()) {
            auto result = r.find("result");
            return result == r.end() ? json::Value() : *result;
        }
    }
    // Stands when the reply has no "error" string, as in {"ok":false,"error":5}.
    std::string message = "error";
    if (r.is_object()) {
        auto e = r.find("error");
        if (e != r.end() && e->is_string())
            message = e->get<std::string>();
    }
    return err(Failure{simple(ControlError::Kind::Remote, std::move(message)), true});
}

Result<json::Value, ControlError> ControlClient::call(std::string_view method, const json::Value& params) {
    // The receive limit bounds the whole call, a repeat included.
    const Deadline deadline = Clock::now() + timeouts_.receive;
    auto first = exchange(method, params, deadline);
    if (first)
        return std::move(*first);
    Failure failure = std::move(first).error();
    if (!failure.error.is_connection_break())
        return err(std::move(failure.error));
    // exchange connects only when no connection is held, so the broken one must go before a
    // repeat.
    conn_.reset();
    bool read_only =
        std::find(kReadOnlyMethods.begin(), kReadOnlyMethods.end(), method) != kReadOnlyMethods.end();
    if (!failure.sent || read_only) {
        if (Clock::now() >= deadline)
            return err(std::move(failure.error));
        auto second = exchange(method, params, deadline);
        if (second)
            return std::move(*second);
        return err(std::move(second).error().error);
    }
    ControlError maybe;
    maybe.kind = ControlError::Kind::MaybeExecuted;
    maybe.method = std::string(method);
    maybe.inner = std::make_shared<ControlError>(std::move(failure.error));
    return err(std::move(maybe));
}

BackendResult AppBackend::call(std::string_view method, json::Value params) {
    auto r = client_.call(method, params);
    // The error's kind is flattened into text here, so callers of the backend cannot tell a
    // timeout from a remote error except by its words.
    if (!r)
        return err(BackendError::control(r.error().display()));
    return std::move(*r);
}

std::string AppBackend::description() {
    return fmt::format("Velmora app at {}", client_.address());
}

} // namespace velmora::automation
