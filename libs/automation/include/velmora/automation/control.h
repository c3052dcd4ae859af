#pragma once

// The client side of the desktop application's control port: one compact
// JSON request line and one reply line at a time over TCP.

#include <velmora/automation/backend.h>
#include <velmora/model/json_text.h>
#include <velmora/model/result.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace velmora::automation {

inline constexpr std::uint16_t kDefaultControlPort = 7979;
inline constexpr std::string_view kDefaultControlHost = "127.0.0.1";

struct ControlTargetParseError {
    static constexpr std::string_view kText = "expected a port, 0-65535, or host:port";
};

// Where the control client connects.
struct ControlTarget {
    std::optional<std::string> host; // as written, IPv6 brackets kept; none is 127.0.0.1
    std::uint16_t port = kDefaultControlPort;

    // "7979", " +7979 ", "host:7979", "[::1]:7979". Surrounding white space is ignored.
    static Result<ControlTarget, ControlTargetParseError> parse(std::string_view text);
    // "{host}:{port}" with the default host when none is given.
    std::string address() const;

    friend bool operator==(const ControlTarget&, const ControlTarget&) = default;
};

// Methods whose request may be sent again after a broken connection, because
// running them twice changes nothing.
inline constexpr std::array<std::string_view, 6> kReadOnlyMethods = {
    "ui.inspect", "ui.menu.list", "engine.parity", "session.inspect", "engine.commands", "document.inspect"};

struct ControlError {
    enum class Kind : std::uint8_t {
        Resolve,          // "{address}: {text}"
        NoAddresses,      // "cannot reach Velmora at {address}: no addresses found"
        Connect,          // "cannot reach Velmora at {address}: {text}"
        Io,               // "{text}"
        ConnectionClosed, // "connection closed"
        Json,             // "{text}": the reader's message with its line and column
        Remote,           // "{text}": the application's own error text
        MaybeExecuted,    // "{inner}; `{method}` may or may not have been executed, ..."
    };

    Kind kind = Kind::Io;
    std::string address;                 // Resolve, NoAddresses, Connect
    std::string text;                    // the system's, reader's or application's text
    int os_error = 0;                    // Io: the errno value, 0 when not the system's
    std::string method;                  // MaybeExecuted
    std::shared_ptr<ControlError> inner; // MaybeExecuted

    std::string display() const;
    // Closed, reset, aborted or broken pipe: the connection is gone.
    bool is_connection_break() const;
};

struct ControlTimeouts {
    std::chrono::milliseconds connect{800};
    std::chrono::milliseconds receive{120000};
};

class ControlClient {
public:
    explicit ControlClient(const ControlTarget& target, ControlTimeouts timeouts = {});
    ControlClient(ControlClient&&) noexcept;
    ControlClient& operator=(ControlClient&&) noexcept;
    ~ControlClient();

    // One method call with the retry rule: after a broken connection the
    // request is repeated once on a new connection when it was never written
    // or the method is read-only; otherwise the caller hears that it may have
    // run. The whole call, the repeat and its connect included, waits at most
    // the receive timeout; when none of it is left the first failure stands.
    Result<json::Value, ControlError> call(std::string_view method, const json::Value& params);

    const std::string& address() const { return address_; }
    std::uint64_t next_id() const { return next_id_; }
    bool connected() const;

private:
    struct Connection;
    struct Failure {
        ControlError error;
        bool sent = false;
    };

    using Clock = std::chrono::steady_clock;
    using Deadline = Clock::time_point;

    Result<json::Value, Failure> exchange(std::string_view method, const json::Value& params,
                                          Deadline deadline);
    // Each address is given the connect timeout, never past the deadline.
    Result<void, ControlError> connect(Deadline deadline);

    std::optional<std::string> host_;
    std::uint16_t port_ = kDefaultControlPort;
    std::string address_;
    ControlTimeouts timeouts_;
    std::unique_ptr<Connection> conn_;
    std::uint64_t next_id_ = 1;
};

// The desktop application as an automation backend: every method is forwarded
// unchanged, and a client error becomes its display text.
class AppBackend final : public AutomationBackend {
public:
    explicit AppBackend(ControlClient client) : client_(std::move(client)) {}

    BackendResult call(std::string_view method, json::Value params) override;
    std::string description() override;

    ControlClient& client() { return client_; }

private:
    ControlClient client_;
};

} // namespace velmora::automation

template <> struct fmt::formatter<velmora::automation::ControlError> : fmt::formatter<std::string_view> {
    template <class FormatContext>
    auto format(const velmora::automation::ControlError& e, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(e.display(), ctx);
    }
};
