#include <velmora/automation/mcp.h>

#include "fake_backend.h"

#include <gtest/gtest.h>

#include <sstream>

namespace velmora::automation::mcp {
namespace {

using testing::FakeBackend;

std::string handle(AutomationBackend& backend, std::string_view line) {
    auto reply = handle_line(backend, line);
    return reply ? *reply : std::string("<nothing>");
}

std::string nested(int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']');
}

TEST(McpLine, FramingAndEnvelope) {
    struct Case {
        std::string line;
        std::string reply; // "<nothing>" when nothing is written; a trailing '*' matches any rest
    };
    const std::string invalid =
        R"({"error":{"code":-32600,"message":"invalid request"},"id":null,"jsonrpc":"2.0"})";
    const Case cases[] = {
        {"", "<nothing>"},
        {" \t ", "<nothing>"},
        {"\r", "<nothing>"},
        {"\u00a0\u3000", "<nothing>"},
        {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", R"({"id":1,"jsonrpc":"2.0","result":{}})"},
        {R"({"method":"ping"})", "<nothing>"},
        {R"({"method":"tools/call","params":{"name":"execute","arguments":{"command":"x"}}})", "<nothing>"},
        {"{}", "<nothing>"},
        {R"({"id":null,"method":"ping"})", R"({"id":null,"jsonrpc":"2.0","result":{}})"},
        {R"({"id":"a","method":"nope/x"})",
         R"({"error":{"code":-32601,"message":"method not found: nope/x"},"id":"a","jsonrpc":"2.0"})"},
        {R"({"id":1,"method":"Ping"})",
         R"({"error":{"code":-32601,"message":"method not found: Ping"},"id":1,"jsonrpc":"2.0"})"},
        {R"({"id":1})", R"({"error":{"code":-32600,"message":"invalid request"},"id":1,"jsonrpc":"2.0"})"},
        {R"({"id":2,"result":{}})",
         R"({"error":{"code":-32600,"message":"invalid request"},"id":2,"jsonrpc":"2.0"})"},
        {R"({"id":3,"method":5})",
         R"({"error":{"code":-32600,"message":"invalid request"},"id":3,"jsonrpc":"2.0"})"},
        {R"({"id":4,"method":""})",
         R"({"error":{"code":-32600,"message":"invalid request"},"id":4,"jsonrpc":"2.0"})"},
        {"5", invalid},
        {R"("ping")", invalid},
        {"null", invalid},
        {"true", invalid},
        {"[]",
         R"({"error":{"code":-32600,"message":"invalid request: empty batch"},"id":null,"jsonrpc":"2.0"})"},
        {R"([{"id":1,"method":"ping"},{"id":2,"method":"ping"}])",
         R"([{"id":1,"jsonrpc":"2.0","result":{}},{"id":2,"jsonrpc":"2.0","result":{}}])"},
        {R"([{"method":"ping"},{"method":"x"}])", "<nothing>"},
        {R"([{"method":"ping"},{"id":7,"method":"ping"}])", R"([{"id":7,"jsonrpc":"2.0","result":{}}])"},
        {"[[]]", "[" + invalid + "]"},
        {R"({"id":1,"method":"ping"} {"id":2,"method":"ping"})",
         R"({"error":{"code":-32700,"message":"parse error: trailing characters at line 1 column 26"},"id":null,"jsonrpc":"2.0"})"},
        {"hello", R"({"error":{"code":-32700,"message":"parse error: *)"},
        {"\u00a0{\"id\":1,\"method\":\"ping\"}", R"({"error":{"code":-32700,"message":"parse error: *)"},
        {"\xff",
         R"({"error":{"code":-32700,"message":"parse error: stream did not contain valid UTF-8 at line 1 column 1"},"id":null,"jsonrpc":"2.0"})"},
        {"{\"id\":1,\"method\":\"ping\",\"x\":\"\xc3\x28\"}",
         R"({"error":{"code":-32700,"message":"parse error: stream did not contain valid UTF-8 at line 1 column 30"},"id":null,"jsonrpc":"2.0"})"},
        {R"({"id":)" + nested(100000) + R"(,"method":"ping"})",
         R"({"error":{"code":-32700,"message":"parse error: recursion limit exceeded*)"},
        // Ids come back whole, whatever their type.
        {R"({"id":"x y","method":"ping"})", R"({"id":"x y","jsonrpc":"2.0","result":{}})"},
        {R"({"id":18446744073709551615,"method":"ping"})",
         R"({"id":18446744073709551615,"jsonrpc":"2.0","result":{}})"},
        {R"({"id":-9223372036854775808,"method":"ping"})",
         R"({"id":-9223372036854775808,"jsonrpc":"2.0","result":{}})"},
        {R"({"id":false,"method":"ping"})", R"({"id":false,"jsonrpc":"2.0","result":{}})"},
        {R"({"id":{"b":[1,{"a":2}]},"method":"ping"})",
         R"({"id":{"b":[1,{"a":2}]},"jsonrpc":"2.0","result":{}})"},
        {R"({"id":1.5,"method":"ping"})", R"({"id":1.5,"jsonrpc":"2.0","result":{}})"},
        {R"({"id":)" + nested(100) + R"(,"method":"ping"})",
         R"({"id":)" + nested(100) + R"(,"jsonrpc":"2.0","result":{}})"},
    };
    FakeBackend backend;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.substr(0, 80));
        std::string got = handle(backend, c.line);
        if (!c.reply.empty() && c.reply.back() == '*')
            EXPECT_EQ(got.substr(0, c.reply.size() - 1), c.reply.substr(0, c.reply.size() - 1)) << got;
        else
            EXPECT_EQ(got, c.reply);
    }
    EXPECT_TRUE(backend.calls.empty());
}

TEST(McpServe, ServesLineByLineUntilTheInputEnds) {
    FakeBackend backend;
    std::istringstream in("{\"id\":1,\"method\":\"ping\"}\r\n"
                          "\n"
                          "not json\n"
                          "\xfe\xff\n"
                          "{\"method\":\"ping\"}\n"
                          "{\"id\":2,\"method\":\"ping\"}");
    std::ostringstream out;
    auto r = serve(backend, in, out);
    ASSERT_TRUE(r.ok()) << r.error().message();
    std::istringstream lines(out.str());
    std::vector<std::string> got;
    for (std::string l; std::getline(lines, l);)
        got.push_back(l);
    ASSERT_EQ(got.size(), 4u) << out.str();
    EXPECT_EQ(got[0], R"({"id":1,"jsonrpc":"2.0","result":{}})");
    EXPECT_NE(got[1].find("-32700"), std::string::npos);
    EXPECT_NE(got[2].find("valid UTF-8"), std::string::npos);
    EXPECT_EQ(got[3], R"({"id":2,"jsonrpc":"2.0","result":{}})");
    EXPECT_EQ(out.str().back(), '\n');
}

TEST(McpServe, EmptyInputEndsAtOnceAndAFailedWriteStopsTheRun) {
    FakeBackend backend;
    std::istringstream empty("");
    std::ostringstream out;
    EXPECT_TRUE(serve(backend, empty, out).ok());
    EXPECT_EQ(out.str(), "");

    std::istringstream in("{\"id\":1,\"method\":\"ping\"}\n{\"id\":2,\"method\":\"ping\"}\n");
    std::ostream broken(nullptr);
    EXPECT_FALSE(serve(backend, in, broken).ok());
}

// A request stream made on the fly: a line of `pad` bytes, then a ping, so the
// test holds no more of the long line than the server does.
class GeneratedInput : public std::streambuf {
public:
    explicit GeneratedInput(std::size_t pad) : left_(pad) {}

protected:
    int_type underflow() override {
        if (left_ > 0) {
            const std::size_t n = std::min(left_, chunk_.size());
            left_ -= n;
            setg(chunk_.data(), chunk_.data(), chunk_.data() + n);
        } else if (!tail_done_) {
            tail_done_ = true;
            setg(tail_.data(), tail_.data(), tail_.data() + tail_.size());
        } else {
            return traits_type::eof();
        }
        return traits_type::to_int_type(*gptr());
    }

private:
    std::size_t left_;
    bool tail_done_ = false;
    std::string chunk_ = std::string(1 << 16, 'x');
    std::string tail_ = "\n{\"id\":2,\"method\":\"ping\"}\n";
};

TEST(McpServe, AnOversizeLineIsAParseErrorAndTheNextLineIsServed) {
    FakeBackend backend;
    GeneratedInput source(90527065);
    std::istream in(&source);
    std::ostringstream out;
    ASSERT_TRUE(serve(backend, in, out).ok());
    EXPECT_EQ(out.str(),
              "{\"error\":{\"code\":-32700,\"message\":\"parse error: request longer than 90527064 "
              "bytes\"},\"id\":null,\"jsonrpc\":\"2.0\"}\n"
              "{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
}

json::Value request(AutomationBackend& backend, std::string_view method, json::Value params = nullptr) {
    json::Value message = {{"id", 1}, {"method", std::string(method)}};
    if (!params.is_null())
        message["params"] = std::move(params);
    auto reply = handle_message(backend, message);
    EXPECT_TRUE(reply.has_value());
    return reply ? *reply : json::Value();
}

TEST(McpMethods, InitializeChoosesAVersionAndNamesTheBackend) {
    FakeBackend backend;
    const std::pair<json::Value, std::string> versions[] = {
        {"2025-03-26", "2025-03-26"}, {"2024-11-05", "2024-11-05"}, {"2025-06-18", "2025-06-18"},
        {"2026-01-01", "2025-06-18"}, {20250326, "2025-06-18"},     {nullptr, "2025-06-18"},
    };
    for (const auto& [asked, answered] : versions) {
        json::Value params = json::Value::object();
        if (!asked.is_null())
            params["protocolVersion"] = asked;
        EXPECT_EQ(request(backend, "initialize", params)["result"]["protocolVersion"], answered) << asked;
    }
    json::Value result = request(backend, "initialize")["result"];
    std::string text = json::dump_compact(result);
    EXPECT_EQ(text.rfind(R"({"capabilities":{"resources":{},"tools":{}},"instructions":")", 0), 0u) << text;
    EXPECT_EQ(result["serverInfo"], (json::Value{{"name", "velmora"}, {"version", "0.17.1"}}));
    std::string instructions = result["instructions"];
    EXPECT_EQ(std::count(instructions.begin(), instructions.end(), '\n'), 1);
    EXPECT_NE(instructions.find("\nBackend: fake backend."), std::string::npos);
    backend.name = "renamed";
    std::string again = request(backend, "initialize")["result"]["instructions"];
    EXPECT_EQ(again.substr(again.find('\n')), "\nBackend: renamed.");
}

TEST(McpMethods, PingListsAndTemplatesIgnoreTheirParams) {
    FakeBackend backend;
    for (json::Value params : {json::Value::array({1, 2}), json::Value{{"cursor", "x"}}, json::Value("s")}) {
        EXPECT_EQ(request(backend, "ping", params)["result"], json::Value::object());
        EXPECT_EQ(request(backend, "tools/list", params)["result"], (json::Value{{"tools", tools()}}));
        EXPECT_EQ(request(backend, "resources/templates/list", params)["result"],
                  (json::Value{{"resourceTemplates", json::Value::array()}}));
    }
    EXPECT_EQ(json::dump_compact(request(backend, "resources/list")["result"]),
              R"({"resources":[{"description":"The open session as JSON","mimeType":"application/json",)"
              R"("name":"Session","uri":"velmora://session"},{"description":"All commands",)"
              R"("mimeType":"application/json","name":"Commands","uri":"velmora://commands"}]})");
    EXPECT_TRUE(backend.calls.empty());
}

TEST(McpMethods, ResourcesReadThroughTheBackend) {
    FakeBackend backend([](const std::string& method, const json::Value& params) -> BackendResult {
        if (method == "session.inspect")
            return json::Value{{"tracks", json::Value::array({1, 2})}, {"asked", params}};
        return json::Value::array({"track.new"});
    });
    json::Value session = request(backend, "resources/read", {{"uri", "velmora://session"}})["result"];
    EXPECT_EQ(json::dump_compact(session),
              R"({"contents":[{"mimeType":"application/json","text":"{\"asked\":{\"detail\":\"full\"},)"
              R"(\"tracks\":[1,2]}","uri":"velmora://session"}]})");
    json::Value commands = request(backend, "resources/read", {{"uri", "velmora://commands"}})["result"];
    EXPECT_EQ(commands["contents"][0]["text"], R"(["track.new"])");
    ASSERT_EQ(backend.calls.size(), 2u);
    EXPECT_EQ(backend.calls[1].method, "engine.commands");
    EXPECT_EQ(backend.calls[1].params, json::Value::object());

    const std::pair<json::Value, std::string> unknown[] = {
        {json::Value{{"uri", "Velmora://session"}}, "unknown resource Velmora://session"},
        {json::Value{{"uri", "velmora://session/"}}, "unknown resource velmora://session/"},
        {json::Value{{"uri", "velmora://session "}}, "unknown resource velmora://session "},
        {json::Value{{"uri", 5}}, "unknown resource "},
        {json::Value(), "unknown resource "},
    };
    for (const auto& [params, message] : unknown) {
        json::Value reply = request(backend, "resources/read", params);
        EXPECT_EQ(reply["error"], (json::Value{{"code", -32002}, {"message", message}})) << params;
        EXPECT_EQ(reply["id"], 1);
    }
    EXPECT_EQ(backend.calls.size(), 2u);
}

TEST(McpMethods, ResourceBackendErrorIsAResourceError) {
    FakeBackend backend([](const std::string&, const json::Value&) -> BackendResult {
        return err(BackendError::control(
            "cannot reach Velmora at 127.0.0.1:7979: Connection refused (os error 111)"));
    });
    json::Value reply = request(backend, "resources/read", {{"uri", "velmora://session"}});
    EXPECT_EQ(reply["error"]["code"], -32002);
    EXPECT_EQ(reply["error"]["message"],
              "cannot reach Velmora at 127.0.0.1:7979: Connection refused (os error 111)");
    EXPECT_EQ(handle(backend, R"({"id":2,"method":"ping"})"), R"({"id":2,"jsonrpc":"2.0","result":{}})");
}

} // namespace
} // namespace velmora::automation::mcp
