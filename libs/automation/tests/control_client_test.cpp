/*
 * Runs ControlClient against a fake application on loopback and checks the values, error kinds and
 * error texts a caller gets. Most tests start a server whose handler scripts the replies, parse
 * its port into a target and make one or more calls. Handlers tell a first attempt from a repeat
 * by the request's id or by its connection number; both count from 1, ids afresh for each client.
 * A server is declared before its client, so its destructor, which joins the handler threads, runs
 * after the client is gone. The last two tests cover the backend built on the client and the
 * socket functions by themselves.
 */
#include <velmora/automation/control.h>

#include "fake_control_server.h"
#include "socket.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace velmora::automation {
namespace {

using testing::FakeControlServer;
using namespace std::chrono_literals;

// The port is what follows the last colon, and a host that itself has colons must stand in
// brackets. So `[::1]:7979` parses, while `::1:7979` is refused, and so is `[::1]`, which has no
// port after its bracket.
TEST(ControlTarget, ParsesPortsAndHosts) {
    struct Case {
        const char* text;
        bool ok;
        std::optional<std::string> host;
        std::uint16_t port;
    };
    // White space is trimmed by the Unicode rule, so U+3000 and U+00A0 go as tabs do. One plus
    // sign is accepted before a bare port. 65536 is one past the 16-bit range and the twenty nines
    // overflow even 64 bits: both must be refused, not wrapped to some other port.
    const Case cases[] = {
        {"7979", true, std::nullopt, 7979},
        {"  8080\t", true, std::nullopt, 8080},
        {"+80", true, std::nullopt, 80},
        {"0", true, std::nullopt, 0},
        {"65535", true, std::nullopt, 65535},
        {"localhost:7979", true, "localhost", 7979},
        {"\u3000127.0.0.1:9\u00a0", true, "127.0.0.1", 9},
        {"[::1]:7979", true, "[::1]", 7979},
        {"::1:7979", false, {}, 0},
        {"-1", false, {}, 0},
        {"65536", false, {}, 0},
        {"99999999999999999999", false, {}, 0},
        {"", false, {}, 0},
        {"   ", false, {}, 0},
        {"+", false, {}, 0},
        {"++1", false, {}, 0},
        {":7979", false, {}, 0},
        {"host:", false, {}, 0},
        {"host:+", false, {}, 0},
        {"79x", false, {}, 0},
        {"[::1]", false, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto t = ControlTarget::parse(c.text);
        // The assertion ends the test on a mismatch, so the lines below read host and port only
        // from a target that parsed.
        ASSERT_EQ(t.ok(), c.ok);
        if (c.ok) {
            EXPECT_EQ(t->host, c.host);
            EXPECT_EQ(t->port, c.port);
        }
    }
    EXPECT_EQ(ControlTargetParseError::kText, "expected a port, 0-65535, or host:port");
    // Where no host was given, address() fills in 127.0.0.1. A bracketed host keeps its brackets,
    // so the printed address can be parsed again.
    EXPECT_EQ(ControlTarget{}.address(), "127.0.0.1:7979");
    EXPECT_EQ(ControlTarget::parse("[::1]:5")->address(), "[::1]:5");
}

// Each request's method picks the reply line the fake application sends.
TEST(ControlClient, ReadsRepliesOverOneKeptConnection) {
    struct Case {
        const char* reply; // the line sent back, without its line feed
        bool ok;
        json::Value result;
        std::string error;
    };
    const std::vector<Case> cases = {
        {R"({"ok":true,"result":{"a":[1,2]}})", true, json::Value{{"a", {1, 2}}}, ""},
        {R"({"ok":true})", true, json::Value(), ""},
        {R"({"id":99,"ok":true,"result":"x","error":"ignored"})", true, "x", ""},
        {R"({"ok":1,"result":3})", false, {}, "error"},
        {R"({"ok":false,"error":""})", false, {}, ""},
        {R"({"ok":false,"error":"no such track"})", false, {}, "no such track"},
        {R"({"ok":false,"error":7})", false, {}, "error"},
        {R"({"ok":"true"})", false, {}, "error"},
        {R"({})", false, {}, "error"},
        {R"([true])", false, {}, "error"},
        {R"(null)", false, {}, "error"},
        {R"({"ok":true)", false, {}, "EOF while parsing an object at line 2 column 0"},
        {R"({"ok":true} x)", false, {}, "trailing characters at line 1 column 13"},
    };
    FakeControlServer server([&](FakeControlServer::Peer& peer, const FakeControlServer::Request& r) {
        // Ids go up by one with each call, so id 1 picks row 0 and the table is answered in order.
        std::size_t index = static_cast<std::size_t>(r.value["id"].get<std::uint64_t>() - 1);
        peer.send(std::string(cases.at(index).reply) + "\n");
    });
    ControlClient client(*ControlTarget::parse(std::to_string(server.port())));
    EXPECT_EQ(client.address(), fmt::format("127.0.0.1:{}", server.port()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        auto r = client.call("session.inspect", json::Value::object());
        ASSERT_EQ(r.ok(), c.ok);
        if (c.ok)
            EXPECT_EQ(*r, c.result);
        else
            EXPECT_EQ(r.error().display(), c.error);
    }
    // A reply that is a refusal or unreadable JSON still ended with its line feed, so nothing of
    // it is left to be read later and the connection can be kept for the next row.
    EXPECT_EQ(server.connections(), 1);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), cases.size());
    // The exact bytes on the wire: compact JSON on one line, with empty parameters sent as an
    // object, not left out.
    EXPECT_EQ(requests[0].line, R"({"id":1,"method":"session.inspect","params":{}})");
}

TEST(ControlClient, RefusedConnectUsesUpItsIdAndIsNotRepeated) {
    // The port is bound but not listening, so connecting is refused while the number stays
    // reserved for the listen() further down.
    FakeControlServer server(testing::echo_handler, /*listening=*/false);
    ControlClient client(*ControlTarget::parse(std::to_string(server.port())));
    auto refused = client.call("engine.commands", json::Value::object());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, ControlError::Kind::Connect);
    // rfind with position 0 tests for a prefix. What follows it is the system's own wording, which
    // differs between platforms.
    EXPECT_EQ(refused.error().display().rfind(
                  fmt::format("cannot reach Velmora at 127.0.0.1:{}: ", server.port()), 0),
              0u)
        << refused.error().display();
    // One id was used by the refused call. A repeat under a new id would have made this 3.
    EXPECT_EQ(client.next_id(), 2u);

    server.listen();
    auto r = client.call("engine.commands", json::Value::object());
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ((*r)["id"], 2);
}

TEST(ControlClient, UnresolvableHostIsAResolveError) {
    // The top-level domain `invalid` is reserved and has no hosts, so the lookup fails on any
    // network that follows the standard.
    ControlClient client(*ControlTarget::parse("no-such-host.invalid:7979"));
    auto r = client.call("ping", json::Value::object());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, ControlError::Kind::Resolve);
    EXPECT_EQ(r.error().display().rfind("no-such-host.invalid:7979: ", 0), 0u) << r.error().display();
}

// The application closes the connection when it reads a request with id 1.
TEST(ControlClient, BrokenConnectionRepeatsOnlyReadOnlyMethods) {
    // The id decides here, not the connection: each client's first request is dropped, and a
    // repeat, which carries id 2, is echoed.
    FakeControlServer server([](FakeControlServer::Peer& peer, const FakeControlServer::Request& r) {
        if (r.value["id"] == 1)
            peer.close();
        else
            testing::echo_handler(peer, r);
    });
    ControlClient writer(*ControlTarget::parse(std::to_string(server.port())));
    auto r = writer.call("engine.execute", json::Value{{"command", "track.new"}});
    ASSERT_FALSE(r.ok());
    // The request had been sent when the connection broke, so the client cannot know whether the
    // command ran. Repeating it could add a second track, so the caller is told to look first.
    EXPECT_EQ(r.error().kind, ControlError::Kind::MaybeExecuted);
    EXPECT_EQ(r.error().display(), "connection closed; `engine.execute` may or may not have been executed, "
                                   "check the session before repeating it");
    EXPECT_EQ(server.requests().size(), 1u);

    ControlClient reader(*ControlTarget::parse(std::to_string(server.port())));
    auto inspected = reader.call("session.inspect", json::Value::object());
    ASSERT_TRUE(inspected.ok()) << inspected.error().display();
    EXPECT_EQ(*inspected, (json::Value{{"echo", "session.inspect"}, {"id", 2}}));
    // One request from the writer and two from the reader: the dropped id 1 and its repeat with id
    // 2.
    EXPECT_EQ(server.requests().size(), 3u);
}

// The repeat of a read-only method after a dropped connection shares the
// call's receive timeout: one call never waits twice its limit.
TEST(ControlClient, RepeatAfterABreakWaitsOnlyForWhatIsLeftOfTheTimeout) {
    struct Case {
        const char* name;
        std::chrono::milliseconds repeat_delay; // before the reply on the second connection
        bool answered;
    };
    // The break comes after 500 ms of the 800 ms limit, which leaves 300 ms for the repeat. A 50
    // ms delay fits in that; 900 ms does not, so the call should end near 800 ms.
    const Case cases[] = {
        {"repeat answered within the limit", 50ms, true},
        {"repeat never answered", 900ms, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The handler refers to `c`, so each row needs its own server: its destructor joins the
        // handler's thread before the next row begins.
        FakeControlServer server([&](FakeControlServer::Peer& peer, const FakeControlServer::Request& r) {
            if (r.connection == 1) {
                std::this_thread::sleep_for(500ms);
                // This only sets a flag. The socket is closed once the handler has returned, so
                // the handler must not linger after it.
                peer.close();
                return;
            }
            std::this_thread::sleep_for(c.repeat_delay);
            testing::echo_handler(peer, r);
        });
        ControlClient client(*ControlTarget::parse(std::to_string(server.port())), {800ms, 800ms});
        const auto started = std::chrono::steady_clock::now();
        auto r = client.call("session.inspect", json::Value::object());
        const auto waited = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(server.connections(), 2);
        if (c.answered) {
            ASSERT_TRUE(r.ok()) << r.error().display();
            EXPECT_EQ(*r, (json::Value{{"echo", "session.inspect"}, {"id", 2}}));
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().display(), "timed out waiting for a reply");
            EXPECT_LT(waited, 1150ms); // a fresh timeout for the repeat would end at 1300 ms
        }
    }
}

// A reply that comes after the receive timeout, or a reply line cut short by
// the timeout, must not be read as the answer to the next request.
TEST(ControlClient, LateReplyIsNeverTakenForTheNextOne) {
    // In the split case the two pieces join into the same valid reply as the whole line, so a
    // client that kept the connection would accept "late" as an answer.
    for (bool split_line : {false, true}) {
        SCOPED_TRACE(split_line ? "cut mid-line" : "whole line late");
        FakeControlServer server([&](FakeControlServer::Peer& peer, const FakeControlServer::Request& r) {
            if (r.connection == 1) {
                if (split_line)
                    peer.send(R"({"ok":true,"res)");
                // Well past the client's 150 ms receive limit, so what follows arrives after the
                // call has failed.
                std::this_thread::sleep_for(400ms);
                peer.send(split_line ? R"(ult":"late"})"
                                       "\n"
                                     : R"({"ok":true,"result":"late"})"
                                       "\n");
                return;
            }
            testing::echo_handler(peer, r);
        });
        ControlClient client(*ControlTarget::parse(std::to_string(server.port())), {800ms, 150ms});
        auto timed_out = client.call("engine.execute", json::Value::object());
        ASSERT_FALSE(timed_out.ok());
        EXPECT_EQ(timed_out.error().kind, ControlError::Kind::Io);
        EXPECT_EQ(timed_out.error().display(), "timed out waiting for a reply");
        // Dropping the connection is what discards the late reply. Since reply ids are not
        // compared, a client that kept the connection could not tell the old answer from the new
        // one.
        EXPECT_FALSE(client.connected());

        auto next = client.call("engine.parity", json::Value::object());
        ASSERT_TRUE(next.ok()) << next.error().display();
        EXPECT_EQ(*next, (json::Value{{"echo", "engine.parity"}, {"id", 2}}));
    }
}

// A server that trickles bytes must not stretch the wait past the timeout,
// an endless line must not be held whole, and a reply cut off by a closed
// connection is a closed connection, not unreadable JSON.
TEST(ControlClient, RepliesAreBoundedInTimeAndSizeAndACutOffReplyIsAClosedConnection) {
    // Each byte comes well inside the 300 ms limit, so a timeout that started again at every read
    // would not fire. The limit has to cover the reply as a whole.
    FakeControlServer trickle([](FakeControlServer::Peer& peer, const FakeControlServer::Request& r) {
        if (r.connection != 1)
            return testing::echo_handler(peer, r);
        for (char c : std::string(R"({"ok":true,"result":1})"))
            if (!peer.closed()) {
                peer.send(std::string(1, c));
                std::this_thread::sleep_for(60ms);
            }
    });
    ControlClient slow(*ControlTarget::parse(std::to_string(trickle.port())), {800ms, 300ms});
    const auto started = std::chrono::steady_clock::now();
    auto timed_out = slow.call("engine.execute", json::Value::object());
    ASSERT_FALSE(timed_out.ok());
    EXPECT_EQ(timed_out.error().display(), "timed out waiting for a reply");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1200ms); // 22 bytes at 60 ms would take 1.3 s

    FakeControlServer endless([](FakeControlServer::Peer& peer, const FakeControlServer::Request& r) {
        if (r.connection != 1)
            return testing::echo_handler(peer, r);
        const std::string chunk(1 << 20, 'x');
        peer.send("\"");
        // The 90 chunks of 1 MiB make 94371840 bytes, more than the client's limit of 90527064,
        // and no line feed is ever sent. Sends after the client hangs up fail quietly, because the
        // fake server ignores their result and suppresses the signal.
        for (int i = 0; i < 90; ++i)
            peer.send(chunk);
    });
    ControlClient big(*ControlTarget::parse(std::to_string(endless.port())));
    auto too_long = big.call("engine.execute", json::Value::object());
    ASSERT_FALSE(too_long.ok());
    EXPECT_EQ(too_long.error().display(), "reply longer than 90527064 bytes");
    // The rest of the long line may still be on its way, so the connection cannot serve another
    // call.
    EXPECT_FALSE(big.connected());

    FakeControlServer cut([](FakeControlServer::Peer& peer, const FakeControlServer::Request& r) {
        if (r.connection == 1) {
            // The line has no line feed when the connection closes. Parsed as it stands it would
            // give a JSON error, which would hide that the command may have run.
            peer.send(R"({"ok":tr)");
            peer.close();
            return;
        }
        testing::echo_handler(peer, r);
    });
    ControlClient client(*ControlTarget::parse(std::to_string(cut.port())));
    auto r = client.call("engine.execute", json::Value{{"command", "track.new"}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), "connection closed; `engine.execute` may or may not have been executed, "
                                   "check the session before repeating it");
    EXPECT_TRUE(client.call("engine.parity", json::Value::object()).ok()); // a reader repeats after a cut
}

TEST(ControlClient, InvalidUtf8ReplyIsAnIoError) {
    FakeControlServer server([](FakeControlServer::Peer& peer, const FakeControlServer::Request& r) {
        if (r.connection == 1)
            peer.send("{\"ok\":false,\"error\":\"\xff\"}\n");
        else
            testing::echo_handler(peer, r);
    });
    ControlClient client(*ControlTarget::parse(std::to_string(server.port())));
    auto r = client.call("ui.inspect", json::Value::object());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), "stream did not contain valid UTF-8");
    // Connection 1 would send the bad byte again, so success here shows that the client left it
    // and opened another.
    EXPECT_TRUE(client.call("ui.inspect", json::Value::object()).ok());
}

// Parameters come back as the result to show they pass through unchanged, and the application's
// refusal becomes the error's message with nothing added.
TEST(AppBackend, ForwardsMethodsAndShowsErrorsAsText) {
    FakeControlServer server([](FakeControlServer::Peer& peer, const FakeControlServer::Request& r) {
        if (r.value["method"] == "ui.key")
            peer.reply({{"ok", false}, {"error", "no window"}});
        else
            peer.reply({{"ok", true}, {"result", r.value["params"]}});
    });
    AppBackend backend(ControlClient(*ControlTarget::parse(std::to_string(server.port()))));
    EXPECT_EQ(backend.description(), fmt::format("Velmora app at 127.0.0.1:{}", server.port()));
    auto r = backend.call("ui.set", json::Value{{"window", "Mix"}});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, (json::Value{{"window", "Mix"}}));
    auto e = backend.call("ui.key", json::Value::object());
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error().message(), "no window");
}

// Writing to a peer that has gone must come back as an error, never as a
// signal that ends the process.
TEST(Socket, SendToAClosedPeerIsAnErrorNotASignal) {
    FakeControlServer server(
        [](FakeControlServer::Peer& peer, const FakeControlServer::Request&) { peer.close(); });
    auto addresses = net::resolve("127.0.0.1", server.port());
    ASSERT_TRUE(addresses.ok());
    auto socket = net::connect(addresses->front(), 800ms);
    ASSERT_TRUE(socket.ok());
    // The server calls its handler only for a complete line, so the line feed is needed to make it
    // close the connection.
    ASSERT_TRUE(net::send_all(*socket, "{}\n").ok());
    std::this_thread::sleep_for(100ms);
    Result<void, net::OsError> sent;
    // The first write after the peer closes can still succeed, since the system takes the bytes
    // before the peer's reset arrives. The loop therefore writes until one fails, with pauses for
    // the reset to come in.
    for (int i = 0; i < 50 && sent.ok(); ++i) {
        sent = net::send_all(*socket, std::string(4096, 'x'));
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_FALSE(sent.ok());
    // Which code appears depends on whether the reset is reported by this write or was already
    // noted before it.
    EXPECT_TRUE(sent.error().code == EPIPE || sent.error().code == ECONNRESET) << sent.error().text;
}

} // namespace
} // namespace velmora::automation
