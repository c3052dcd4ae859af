/*
 * Checks the two front ends, run_app and run_mcp, by giving them options and in-memory streams and
 * comparing what they write. Where an application is needed, a FakeControlServer listens on a port
 * of its own, answers through the test's handler and keeps what it received, so a test can check
 * the request as well as the printed reply. A failure comes back as the returned error, with
 * nothing written to the output streams.
 */
#include <velmora/automation/frontend.h>

#include "fake_control_server.h"

#include <gtest/gtest.h>

#include <sstream>

namespace velmora::automation {
namespace {

using testing::FakeControlServer;

TEST(App, ChoosesBetweenControlMethodsAndCommandIds) {
    const json::Value kind = {{"kind", "audio"}};
    const std::tuple<std::string, json::Value, std::string, json::Value> cases[] = {
        {"session.inspect", json::Value::object(), "session.inspect", json::Value::object()},
        {"track.new", kind, "engine.execute", {{"command", "track.new"}, {"params", kind}}},
        {"ping", kind, "ping", kind},
        {"ui.zoom", kind, "engine.execute", {{"command", "ui.zoom"}, {"params", kind}}},
        {"Session.Inspect", kind, "engine.execute", {{"command", "Session.Inspect"}, {"params", kind}}},
        {"document.inspect", kind, "document.inspect", kind},
        {"app.quit", json::Value::object(), "app.quit", json::Value::object()},
    };
    for (const auto& [method, params, sent, sent_params] : cases) {
        auto [m, p] = app_request(method, params);
        EXPECT_EQ(m, sent) << method;
        EXPECT_EQ(p, sent_params) << method;
    }
    // The count is pinned, so adding or removing a control method fails here until the number
    // follows.
    EXPECT_EQ(kControlMethods.size(), 17u);
}

TEST(App, BlankEnvironmentValuesCountAsUnset) {
    const char* name = "VELMORA_AUTOMATION_TEST_BLANK";
    // The bool is the expected answer: U+3000 counts as white space, while the byte 0xff, which is
    // not valid UTF-8, counts as a value.
    const std::pair<const char*, bool> cases[] = {{"", true},      {" \t ", true}, {"\u3000", true},
                                                  {"7979", false}, {" 1 ", false}, {"\xff", false}};
    for (const auto& [value, blank] : cases) {
        ::setenv(name, value, 1);
        EXPECT_EQ(ignore_blank_env(name), blank) << value;
    }
    ::unsetenv(name);
    // A variable that is not set gives false: there is no blank value to ignore.
    EXPECT_FALSE(ignore_blank_env(name));
}

TEST(App, PrintsTheReplyPrettyOrCompact) {
    FakeControlServer server([](FakeControlServer::Peer& peer, const FakeControlServer::Request& r) {
        peer.reply({{"ok", true}, {"result", {{"sent", r.value["params"]}}}});
    });
    AppOptions options;
    // track.new is no control method, so the server receives it wrapped as command and params, and
    // that wrapped form is what the reply echoes under `sent`.
    options.method = "track.new";
    options.json = json::Value{{"kind", "audio"}};
    options.port = *ControlTarget::parse(std::to_string(server.port()));
    std::ostringstream pretty;
    ASSERT_TRUE(run_app(options, pretty).ok());
    EXPECT_EQ(pretty.str(),
              "{\n  \"sent\": {\n    \"command\": \"track.new\",\n    \"params\": {\n      \"kind\": "
              "\"audio\"\n    }\n  }\n}\n");
    options.compact = true;
    options.method = "session.inspect";
    // With no json given, the request still carries params, as an empty object.
    options.json.reset();
    std::ostringstream compact;
    ASSERT_TRUE(run_app(options, compact).ok());
    EXPECT_EQ(compact.str(), "{\"sent\":{}}\n");
    EXPECT_EQ(server.requests().at(1).line, R"({"id":1,"method":"session.inspect","params":{}})");
}

TEST(App, UnreachableApplicationIsTheClientsError) {
    FakeControlServer server(testing::echo_handler, /*listening=*/false);
    AppOptions options;
    options.method = "session.inspect";
    options.port = *ControlTarget::parse(std::to_string(server.port()));
    std::ostringstream out;
    auto r = run_app(options, out);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(
        r.error().message().rfind(fmt::format("cannot reach Velmora at 127.0.0.1:{}: ", server.port()), 0),
        0u);
    EXPECT_EQ(out.str(), "");
}

TEST(Mcp, EmptyInputEndsAtOnceAndABadRootServesNothing) {
    McpOptions options;
    std::istringstream empty("");
    std::ostringstream out, err;
    EXPECT_TRUE(run_mcp(options, empty, out, err).ok());
    EXPECT_EQ(out.str() + err.str(), "");

    options.automation_read_root = {"/no/such/folder/for/velmora"};
    // The ping shows that the root is opened before any input is answered: with a bad root it gets
    // no reply.
    std::istringstream ping(R"({"id":1,"method":"ping"})");
    auto r = run_mcp(options, ping, out, err);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(
        r.error().message().rfind("cannot open the automation read root `/no/such/folder/for/velmora`: ", 0),
        0u)
        << r.error().message();
    EXPECT_EQ(out.str() + err.str(), "");
}

TEST(Mcp, ConnectServesTheApplication) {
    FakeControlServer server([](FakeControlServer::Peer& peer, const FakeControlServer::Request& r) {
        peer.reply({{"ok", true}, {"result", {{"method", r.value["method"]}}}});
    });
    McpOptions options;
    options.connect = *ControlTarget::parse(std::to_string(server.port()));
    std::istringstream in(R"({"id":1,"method":"initialize"})"
                          "\n"
                          R"({"id":2,"method":"resources/read","params":{"uri":"velmora://session"}})");
    std::ostringstream out, err;
    ASSERT_TRUE(run_mcp(options, in, out, err).ok());
    EXPECT_NE(out.str().find(fmt::format("\\nBackend: Velmora app at 127.0.0.1:{}.", server.port())),
              std::string::npos);
    EXPECT_NE(out.str().find(R"("text":"{\"method\":\"session.inspect\"}")"), std::string::npos) << out.str();
    // The first request the application gets is the resource read, so initialize was answered
    // without asking it.
    EXPECT_EQ(server.requests().at(0).value["params"], (json::Value{{"detail", "full"}}));
    EXPECT_EQ(err.str(), "");
}

} // namespace
} // namespace velmora::automation
