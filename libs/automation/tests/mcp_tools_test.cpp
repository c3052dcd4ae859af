#include <velmora/automation/mcp.h>

#include "fake_backend.h"

#include <gtest/gtest.h>

namespace velmora::automation::mcp {
namespace {

using testing::FakeBackend;

// Answers "engine.execute" of a command named "fail..." with an error.
BackendResult failing_commands(const std::string& method, const json::Value& params) {
    if (method == "engine.execute") {
        std::string command = params["command"];
        if (command.rfind("fail", 0) == 0)
            return err(BackendError::engine("unknown command `" + command + "`"));
        return json::Value{{"ran", command}};
    }
    return json::Value{{"method", method}, {"params", params}};
}

json::Value call(AutomationBackend& backend, std::string_view name, const json::Value& arguments) {
    return call_tool(backend, name, arguments);
}

std::string text_of(const json::Value& result) {
    return result["content"][0]["text"];
}

TEST(McpTools, CatalogueOrderAndShape) {
    json::Value list = tools();
    const char* names[] = {"list_commands", "execute",      "batch",        "inspect_session", "new_session",
                           "open_session",  "save_session", "import_audio", "bounce_mix",      "parity",
                           "screenshot",    "ui_inspect",   "ui_set",       "menu_invoke",     "click",
                           "drag",          "key"};
    ASSERT_EQ(list.size(), 17u);
    for (std::size_t i = 0; i < 17; ++i) {
        EXPECT_EQ(list[i]["name"], names[i]);
        std::string compact = json::dump_compact(list[i]);
        EXPECT_EQ(compact.rfind(R"({"description":)", 0), 0u) << compact;
        EXPECT_EQ(compact.substr(compact.size() - 10 - std::string(names[i]).size()),
                  std::string(R"("name":")") + names[i] + "\"}");
        bool app_only = i >= 10;
        EXPECT_EQ(list[i]["description"].get<std::string>().rfind("APP_ONLY.", 0) == 0, app_only) << names[i];
    }
    EXPECT_EQ(json::dump_compact(list[9]["inputSchema"]),
              R"({"properties":{},"required":[],"type":"object"})");
    EXPECT_EQ(list[11]["inputSchema"], list[9]["inputSchema"]);
    EXPECT_EQ(list[15]["inputSchema"]["required"], json::Value::array({"x", "y", "to_x", "to_y"}));
    EXPECT_EQ(list[14]["inputSchema"]["required"], json::Value::array({"x", "y"}));
    EXPECT_EQ(
        json::dump_compact(list[2]["inputSchema"]),
        R"({"properties":{"calls":{"items":{"properties":{"command":{"type":"string"},"params":{"type":)"
        R"("object"}},"type":"object"},"maxItems":1000,"type":"array"},"keep_going":{"type":"boolean"}},)"
        R"("required":["calls"],"type":"object"})");
    EXPECT_EQ(list[8]["inputSchema"]["properties"]["format"]["enum"],
              json::Value::array({"wav", "wave", "bwf", "aif", "aiff", "flac"}));
    EXPECT_EQ(json::dump_compact(list[7]["inputSchema"]["properties"]),
              R"({"at":{},"path":{"type":"string"},"track":{"type":["string","integer"]}})");
    EXPECT_EQ(list[0]["inputSchema"]["properties"]["filter"],
              (json::Value{{"type", "string"}, {"description", "substring of id or label"}}));
    EXPECT_EQ(list[12]["description"], R"(APP_ONLY. Set UI state fields, e.g. {"window": "Mix"}.)");
    EXPECT_EQ(tools(), list);
}

// Which backend method each tool calls, and with which params.
TEST(McpTools, ToolsBecomeBackendCalls) {
    struct Case {
        std::string tool;
        json::Value arguments;
        std::string method;
        json::Value params;
    };
    const json::Value args = {{"path", "/tmp/a.vmra"}, {"replace", true}};
    const Case cases[] = {
        {"list_commands", {{"filter", "track"}}, "engine.commands", {{"filter", "track"}}},
        {"list_commands", {{"filter", 5}}, "engine.commands", {{"filter", 5}}},
        {"list_commands", json::Value::object(), "engine.commands", {{"filter", nullptr}}},
        {"execute",
         {{"command", " track.new "}},
         "engine.execute",
         {{"command", " track.new "}, {"params", json::Value::object()}}},
        {"execute", {{"command", ""}, {"params", 3}}, "engine.execute", {{"command", ""}, {"params", 3}}},
        {"inspect_session", json::Value::object(), "session.inspect", {{"detail", nullptr}}},
        {"inspect_session", {{"detail", "full"}}, "session.inspect", {{"detail", "full"}}},
        {"new_session", args, "engine.execute", {{"command", "session.new"}, {"params", args}}},
        {"open_session", args, "engine.execute", {{"command", "session.open"}, {"params", args}}},
        {"save_session", args, "engine.execute", {{"command", "session.save"}, {"params", args}}},
        {"import_audio", args, "engine.execute", {{"command", "file.import_audio"}, {"params", args}}},
        {"bounce_mix", args, "engine.execute", {{"command", "file.bounce_mix"}, {"params", args}}},
        {"parity", args, "engine.parity", json::Value::object()},
        {"ui_inspect", json::Value::array({1}), "ui.inspect", json::Value::object()},
        {"ui_set", {{"state", {{"window", "Mix"}}}}, "ui.set", {{"window", "Mix"}}},
        {"ui_set", {{"state", 7}}, "ui.set", 7},
        {"ui_set", json::Value::object(), "ui.set", json::Value::object()},
        {"ui_set", "x", "ui.set", json::Value::object()},
        {"menu_invoke", {{"path", "Track > New..."}}, "ui.menu.invoke", {{"path", "Track > New..."}}},
        {"click", {{"x", 1}, {"y", 2}}, "ui.click", {{"x", 1}, {"y", 2}}},
        {"drag", args, "ui.drag", args},
        {"key", args, "ui.key", args},
        {"screenshot", args, "ui.screenshot", args},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool + " " + json::dump_compact(c.arguments));
        FakeBackend backend;
        json::Value result = call(backend, c.tool, c.arguments);
        ASSERT_EQ(backend.calls.size(), 1u);
        EXPECT_EQ(backend.calls[0].method, c.method);
        EXPECT_EQ(backend.calls[0].params, c.params);
        EXPECT_EQ(result["isError"], false);
        EXPECT_EQ(text_of(result),
                  json::dump_pretty(json::Value{{"method", c.method}, {"params", c.params}}));
    }
}

TEST(McpTools, RefusalsNeverReachTheBackend) {
    const std::tuple<std::string, json::Value, std::string> cases[] = {
        {"", json::Value::object(), "unknown tool ``"},
        {"Execute", json::Value::object(), "unknown tool `Execute`"},
        {"execute", json::Value::object(), "`command` required"},
        {"execute", {{"command", 5}}, "`command` required"},
        {"execute", {{"id", "track.new"}}, "`command` required"},
        {"execute", "track.new", "`command` required"},
        {"batch", json::Value::object(), "`calls` must be an array"},
        {"batch", {{"calls", {{"command", "x"}}}}, "`calls` must be an array"},
        {"batch", json::Value::array(), "`calls` must be an array"},
        {"batch",
         {{"calls", json::Value(std::vector<json::Value>(1001, {{"command", "track.new"}}))}},
         "`calls` must contain at most 1000 commands; no commands were executed"},
    };
    for (const auto& [tool, arguments, text] : cases) {
        FakeBackend backend;
        json::Value result = call(backend, tool, arguments);
        EXPECT_EQ(result, error_result(text)) << tool;
        EXPECT_TRUE(backend.calls.empty()) << tool;
    }
    EXPECT_EQ(json::dump_compact(error_result("x")),
              R"({"content":[{"text":"x","type":"text"}],"isError":true})");

    FakeBackend backend;
    json::Value unnamed = *handle_message(backend, {{"id", 1}, {"method", "tools/call"}});
    EXPECT_EQ(unnamed["result"], error_result("unknown tool ``"));
}

TEST(McpTools, BackendResultsAndErrorsBecomeToolResults) {
    FakeBackend backend(failing_commands);
    EXPECT_EQ(json::dump_compact(call(backend, "execute", {{"command", "track.new"}})),
              R"({"content":[{"text":"{\n  \"ran\": \"track.new\"\n}","type":"text"}],"isError":false})");
    EXPECT_EQ(call(backend, "execute", {{"command", "fail.x"}}), error_result("unknown command `fail.x`"));
}

TEST(McpTools, BatchRunsInOrderAndStopsAtTheFirstFailure) {
    const json::Value ok = {{"command", "a.one"}};
    const json::Value no_id = {{"params", json::Value::object()}};
    const json::Value three = {{"command", "c.three"}, {"params", {{"k", 1}}}};
    struct Case {
        std::string name;
        json::Value arguments;
        std::vector<std::string> ran;
        json::Value result;
    };
    const std::string ok_entry = R"({"command":"a.one","ok":true,"result":{"ran":"a.one"}})";
    const std::string three_entry = R"({"command":"c.three","ok":true,"result":{"ran":"c.three"}})";
    const std::string missing = R"({"command":"","error":"`command` required","ok":false})";
    const Case cases[] = {
        {"empty", {{"calls", json::Value::array()}}, {}, text_result(json::Value::array())},
        {"stops",
         {{"calls", {ok, no_id, three}}},
         {"a.one"},
         error_result("[" + ok_entry + "," + missing + "]")},
        {"keeps going",
         {{"calls", {ok, no_id, three}}, {"keep_going", true}},
         {"a.one", "c.three"},
         error_result("[" + ok_entry + "," + missing + "," + three_entry + "]")},
        {"keep_going as text is false",
         {{"calls", {ok, no_id, three}}, {"keep_going", "true"}},
         {"a.one"},
         error_result("[" + ok_entry + "," + missing + "]")},
        {"engine failure",
         {{"calls", {{{"command", "fail.x"}}, ok}}},
         {"fail.x"},
         error_result(R"([{"command":"fail.x","error":"unknown command `fail.x`","ok":false}])")},
        {"trimmed ids",
         {{"calls", {{{"command", "\u3000 a.one\t"}}, {{"command", " \u00a0 "}}}}},
         {"a.one"},
         error_result("[" + ok_entry + "," + missing + "]")},
        {"non-object call", {{"calls", {"a.one"}}}, {}, error_result("[" + missing + "]")},
        {"all succeed",
         {{"calls", {ok, three}}},
         {"a.one", "c.three"},
         text_result(json::Value::array({*json::parse(ok_entry), *json::parse(three_entry)}))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBackend backend(failing_commands);
        EXPECT_EQ(call(backend, "batch", c.arguments), c.result);
        std::vector<std::string> ran;
        for (const auto& k : backend.calls)
            ran.push_back(k.params["command"]);
        EXPECT_EQ(ran, c.ran);
    }
    FakeBackend backend(failing_commands);
    call(backend, "batch", {{"calls", {three}}});
    EXPECT_EQ(backend.calls.at(0).params, (json::Value{{"command", "c.three"}, {"params", {{"k", 1}}}}));
}

TEST(McpTools, BatchOfExactlyTheLimitRuns) {
    FakeBackend backend(failing_commands);
    json::Value calls = json::Value(std::vector<json::Value>(1000, {{"command", "a.one"}}));
    json::Value result = call(backend, "batch", {{"calls", calls}});
    EXPECT_EQ(result["isError"], false);
    EXPECT_EQ(backend.calls.size(), 1000u);
}

TEST(McpTools, ScreenshotGivesAnImageWhenThereIsOne) {
    struct Case {
        BackendResult answer;
        json::Value result;
    };
    const Case cases[] = {
        {json::Value{{"png_base64", "iVBORw=="}, {"width", 10}},
         *json::parse(
             R"({"content":[{"data":"iVBORw==","mimeType":"image/png","type":"image"}],"isError":false})")},
        {json::Value{{"png_base64", 5}}, text_result({{"png_base64", 5}})},
        {json::Value("saved"), text_result("saved")},
        {err(BackendError::control("`ui.screenshot` needs the desktop app")),
         error_result("`ui.screenshot` needs the desktop app")},
    };
    for (const Case& c : cases) {
        FakeBackend backend([&](const std::string&, const json::Value&) { return c.answer; });
        EXPECT_EQ(call(backend, "screenshot", json::Value::object()), c.result);
    }
}

} // namespace
} // namespace velmora::automation::mcp
