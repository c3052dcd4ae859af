/*
 * Tests the tool layer over the automation backend: the list that tools() publishes, and
 * call_tool, which checks a call's arguments, turns them into backend calls and wraps the answer
 * as a tool result. FakeBackend records the calls it gets, so a test can compare both the result
 * and what reached the backend; failing_commands makes it refuse chosen commands. The schema tests
 * derive bad arguments from the published list itself: wrong_arguments starts from the fitting
 * arguments in well_formed and spoils one key at a time. The last test sends the same bad
 * arguments to an EngineBackend with a saved session in a temporary directory and checks that
 * nothing changes.
 */
#include <velmora/automation/engine_backend.h>
#include <velmora/automation/mcp.h>

#include "fake_backend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <unistd.h>

namespace velmora::automation::mcp {
namespace {

using testing::FakeBackend;

// Answers "engine.execute" of a command named "fail..." with an error.
BackendResult failing_commands(const std::string& method, const json::Value& params) {
    if (method == "engine.execute") {
        std::string command = params["command"];
        // With a start position of 0, rfind can match only at the front, so this is a prefix test:
        // "fail.x" is refused and "a.fail" would run.
        if (command.rfind("fail", 0) == 0)
            return err(BackendError::engine("unknown command `" + command + "`"));
        // The answer repeats the command but not its params, which keeps the expected batch
        // entries below short.
        return json::Value{{"ran", command}};
    }
    return json::Value{{"method", method}, {"params", params}};
}

json::Value call(AutomationBackend& backend, std::string_view name, const json::Value& arguments) {
    return call_tool(backend, name, arguments);
}

// Reads the first content entry only, and fits text results only: an image entry carries `data`
// and `mimeType` in place of `text`.
std::string text_of(const json::Value& result) {
    return result["content"][0]["text"];
}

// Pins the published list: the order of the tools, the order of keys in their JSON text, and the
// schemas that agents rely on. The fixed indices below follow the `names` array, so a tool added
// in the middle shifts them all.
TEST(McpTools, CatalogueOrderAndShape) {
    json::Value list = tools();
    const char* names[] = {"list_commands", "execute",      "batch",        "inspect_session", "new_session",
                           "open_session",  "save_session", "import_audio", "bounce_mix",      "parity",
                           "screenshot",    "ui_inspect",   "ui_set",       "menu_invoke",     "click",
                           "drag",          "key"};
    // Stops the test on a wrong size, because the loop and the checks after it index the list
    // directly.
    ASSERT_EQ(list.size(), 17u);
    for (std::size_t i = 0; i < 17; ++i) {
        EXPECT_EQ(list[i]["name"], names[i]);
        std::string compact = json::dump_compact(list[i]);
        // Keys come out in alphabetical order, so each entry opens with its description and closes
        // with its name.
        EXPECT_EQ(compact.rfind(R"({"description":)", 0), 0u) << compact;
        // The 10 counts the characters around the name: 8 for the quoted key, colon and opening
        // quote, and 2 for the closing quote and brace. For "key" the compared tail is 13
        // characters long.
        EXPECT_EQ(compact.substr(compact.size() - 10 - std::string(names[i]).size()),
                  std::string(R"("name":")") + names[i] + "\"}");
        // Index 10 is `screenshot`; it and the six tools after it must carry the prefix, and the
        // ten before it must not.
        bool app_only = i >= 10;
        EXPECT_EQ(list[i]["description"].get<std::string>().rfind("APP_ONLY.", 0) == 0, app_only) << names[i];
    }
    // Index 9 is `parity`, which takes no arguments; `ui_inspect` at index 11 must publish the
    // same empty schema.
    EXPECT_EQ(json::dump_compact(list[9]["inputSchema"]),
              R"({"properties":{},"required":[],"type":"object"})");
    EXPECT_EQ(list[11]["inputSchema"], list[9]["inputSchema"]);
    EXPECT_EQ(list[15]["inputSchema"]["required"], json::Value::array({"x", "y", "to_x", "to_y"}));
    EXPECT_EQ(list[14]["inputSchema"]["required"], json::Value::array({"x", "y"}));
    // The schema of one call marks neither key as required. That agrees with the batch tests,
    // where a call without a command becomes a failed entry and does not refuse the whole batch.
    EXPECT_EQ(
        json::dump_compact(list[2]["inputSchema"]),
        R"({"properties":{"calls":{"items":{"properties":{"command":{"type":"string"},"params":{"type":)"
        R"("object"}},"type":"object"},"maxItems":1000,"type":"array"},"keep_going":{"type":"boolean"}},)"
        R"("required":["calls"],"type":"object"})");
    // A bounce takes its format in any case and its bit depth as a number too;
    // an import takes `paths` in place of `path`; a new session rounds its rate.
    EXPECT_EQ(
        json::dump_compact(list[8]["inputSchema"]["properties"]),
        R"({"bit_depth":{"type":["string","integer"]},"end":{},"format":{"description":"wav, wave, bwf, )"
        R"(aif, aiff or flac, in any case","type":"string"},"normalize":{"type":"boolean"},)"
        R"("path":{"type":"string"},"start":{}})");
    // `required` is empty because either `path` or `paths` may name the files, and the empty
    // schema of `at` sets no type for it.
    EXPECT_EQ(json::dump_compact(list[7]["inputSchema"]),
              R"({"properties":{"at":{},"path":{"type":"string"},"paths":{"type":"array"},"track":{"type":)"
              R"(["string","integer"]}},"required":[],"type":"object"})");
    EXPECT_EQ(list[4]["inputSchema"]["properties"]["sample_rate"], (json::Value{{"type", "number"}}));
    EXPECT_EQ(list[0]["inputSchema"]["properties"]["filter"],
              (json::Value{{"type", "string"}, {"description", "substring of id or label"}}));
    EXPECT_EQ(list[12]["description"], R"(APP_ONLY. Set UI state fields, e.g. {"window": "Mix"}.)");
    // A second call must give an equal list, so the catalogue does not change between requests.
    EXPECT_EQ(tools(), list);
}

// Which backend method each tool calls, and with which params.
TEST(McpTools, ToolsBecomeBackendCalls) {
    // One tool call and the single backend call expected from it.
    struct Case {
        std::string tool;
        json::Value arguments;
        std::string method;
        json::Value params;
    };
    // The schemas of `import_audio` and `bounce_mix` do not list `replace`, so their cases with
    // these arguments also show that an unlisted key is passed on and not refused.
    const json::Value args = {{"path", "/tmp/a.vmra"}, {"replace", true}};
    const json::Value point = {{"x", 1}, {"y", 2.5}, {"to_x", 3}, {"to_y", 4}};
    // What the commands behind the tools take beyond one type: the number 16
    // or the text "16" as a bit depth, a format in any case, a fractional rate,
    // a list of files in place of one.
    const json::Value bounce = {{"path", "m.wav"}, {"bit_depth", 16}, {"format", "WAV"}};
    const json::Value bounce_text = {{"path", "m"}, {"bit_depth", "32f"}, {"format", "flac"}};
    const json::Value fractional = {{"sample_rate", 44100.5}, {"template", "demo"}};
    // Two plain strings in braces become a JSON array, while a string paired with a value inside a
    // list of pairs becomes an object member; `paths` is therefore an array and `at` an object.
    const json::Value files = {{"paths", {"a.wav", "b.wav"}}, {"track", 3}, {"at", {{"seconds", 1}}}};
    // Null stands for an argument not given.
    const json::Value nulls = {{"path", nullptr}, {"replace", nullptr}};
    // Arguments are forwarded in different ways. The session and file tools pass them whole as the
    // command's params, nulls included; `ui_set` sends only what is inside `state`; `parity` and
    // `ui_inspect` send an empty object whatever they got. An absent `filter` or `detail` is sent
    // as null, but absent `params` of `execute` become an empty object while an explicit null
    // stays null. `execute` also leaves the spaces around " track.new " alone, unlike `batch`.
    const Case cases[] = {
        {"list_commands", {{"filter", "track"}}, "engine.commands", {{"filter", "track"}}},
        {"list_commands", {{"filter", nullptr}}, "engine.commands", {{"filter", nullptr}}},
        {"list_commands", json::Value::object(), "engine.commands", {{"filter", nullptr}}},
        {"list_commands", nullptr, "engine.commands", {{"filter", nullptr}}},
        {"execute",
         {{"command", " track.new "}},
         "engine.execute",
         {{"command", " track.new "}, {"params", json::Value::object()}}},
        {"execute",
         {{"command", ""}, {"params", nullptr}},
         "engine.execute",
         {{"command", ""}, {"params", nullptr}}},
        {"inspect_session", json::Value::object(), "session.inspect", {{"detail", nullptr}}},
        {"inspect_session", {{"detail", "full"}}, "session.inspect", {{"detail", "full"}}},
        {"inspect_session", {{"detail", "summary"}}, "session.inspect", {{"detail", "summary"}}},
        {"new_session", args, "engine.execute", {{"command", "session.new"}, {"params", args}}},
        {"new_session", fractional, "engine.execute", {{"command", "session.new"}, {"params", fractional}}},
        {"open_session", args, "engine.execute", {{"command", "session.open"}, {"params", args}}},
        {"save_session", args, "engine.execute", {{"command", "session.save"}, {"params", args}}},
        {"save_session", nulls, "engine.execute", {{"command", "session.save"}, {"params", nulls}}},
        {"save_session",
         nullptr,
         "engine.execute",
         {{"command", "session.save"}, {"params", json::Value::object()}}},
        {"import_audio", args, "engine.execute", {{"command", "file.import_audio"}, {"params", args}}},
        {"import_audio", files, "engine.execute", {{"command", "file.import_audio"}, {"params", files}}},
        {"bounce_mix", args, "engine.execute", {{"command", "file.bounce_mix"}, {"params", args}}},
        {"bounce_mix", bounce, "engine.execute", {{"command", "file.bounce_mix"}, {"params", bounce}}},
        {"bounce_mix",
         bounce_text,
         "engine.execute",
         {{"command", "file.bounce_mix"}, {"params", bounce_text}}},
        {"parity", args, "engine.parity", json::Value::object()},
        {"ui_inspect", {{"x", 1}}, "ui.inspect", json::Value::object()},
        {"ui_set", {{"state", {{"window", "Mix"}}}}, "ui.set", {{"window", "Mix"}}},
        {"menu_invoke", {{"path", "Track > New..."}}, "ui.menu.invoke", {{"path", "Track > New..."}}},
        {"click", {{"x", 1}, {"y", 2}}, "ui.click", {{"x", 1}, {"y", 2}}},
        {"click", {{"x", 1}, {"y", 2}, {"count", 2.0}}, "ui.click", {{"x", 1}, {"y", 2}, {"count", 2.0}}},
        {"drag", point, "ui.drag", point},
        {"key", {{"key", "a"}, {"cmd", true}}, "ui.key", {{"key", "a"}, {"cmd", true}}},
        {"screenshot", args, "ui.screenshot", args},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool + " " + json::dump_compact(c.arguments));
        // A new backend for each case keeps the count of one call meaningful.
        FakeBackend backend;
        json::Value result = call(backend, c.tool, c.arguments);
        // Must stop here on a mismatch, since the next lines read the first call.
        ASSERT_EQ(backend.calls.size(), 1u);
        EXPECT_EQ(backend.calls[0].method, c.method);
        EXPECT_EQ(backend.calls[0].params, c.params);
        EXPECT_EQ(result["isError"], false);
        // The fake answers with the method and params it received, so this checks that a backend
        // value reaches the agent as indented JSON text.
        EXPECT_EQ(text_of(result),
                  json::dump_pretty(json::Value{{"method", c.method}, {"params", c.params}}));
    }
}

// Faults found before any work starts: unknown names, missing commands, values of the wrong shape
// and a batch over the limit.
TEST(McpTools, RefusalsNeverReachTheBackend) {
    // Tool names are matched with case, so "Execute" is unknown. Arguments that are no object get
    // the tool's own message from `execute` and `batch`, not a general one. In the second batch
    // case the braces build an object, {"command":"x"}, where an array is due. The last case is
    // one call over the limit of 1000, and the whole batch is refused, not cut short.
    const std::tuple<std::string, json::Value, std::string> cases[] = {
        {"", json::Value::object(), "unknown tool ``"},
        {"Execute", json::Value::object(), "unknown tool `Execute`"},
        {"execute", json::Value::object(), "`command` required"},
        {"execute", {{"command", 5}}, "`command` required"},
        {"execute", {{"id", "track.new"}}, "`command` required"},
        {"execute", "track.new", "`command` required"},
        {"execute", {{"command", "track.new"}, {"params", "Lead"}}, "`params` must be an object"},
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
        // An error result alone would not prove that the backend was left alone, so the recorded
        // calls are checked too.
        EXPECT_TRUE(backend.calls.empty()) << tool;
    }
    EXPECT_EQ(json::dump_compact(error_result("x")),
              R"({"content":[{"text":"x","type":"text"}],"isError":true})");

    // The message has no `params` at all, so the tool name counts as empty. The failure is
    // reported inside `result` as a tool error, where an agent can read it.
    FakeBackend backend;
    json::Value unnamed = *handle_message(backend, {{"id", 1}, {"method", "tools/call"}});
    EXPECT_EQ(unnamed["result"], error_result("unknown tool ``"));
}

// A backend value becomes indented JSON text with isError false; a backend error becomes its bare
// message with isError true.
TEST(McpTools, BackendResultsAndErrorsBecomeToolResults) {
    FakeBackend backend(failing_commands);
    EXPECT_EQ(json::dump_compact(call(backend, "execute", {{"command", "track.new"}})),
              R"({"content":[{"text":"{\n  \"ran\": \"track.new\"\n}","type":"text"}],"isError":false})");
    EXPECT_EQ(call(backend, "execute", {{"command", "fail.x"}}), error_result("unknown command `fail.x`"));
}

// Checks both the report that a batch gives and the commands that really ran, since a failed entry
// may or may not have reached the backend.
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
    // The expected entries are kept as compact text because a failed batch reports its entries as
    // one compact JSON array in the error text.
    const std::string ok_entry = R"({"command":"a.one","ok":true,"result":{"ran":"a.one"}})";
    const std::string three_entry = R"({"command":"c.three","ok":true,"result":{"ran":"c.three"}})";
    const std::string missing = R"({"command":"","error":"`command` required","ok":false})";
    // With the calls ok, no_id and three, the default stops after the second: two entries are
    // reported and only a.one runs. With keep_going all three are reported and c.three runs as
    // well, but the result is still an error because one entry failed. A keep_going of the wrong
    // type is refused before the first command. Ids are trimmed of Unicode spaces too, so the
    // ideographic space and tab around a.one come off, and an id of nothing but spaces counts as
    // missing. An empty batch succeeds with an empty array.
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
        {"keep_going as text is refused",
         {{"calls", {ok, no_id, three}}, {"keep_going", "true"}},
         {},
         error_result("`keep_going` must be a boolean")},
        {"keep_going null is false",
         {{"calls", {ok, no_id, three}}, {"keep_going", nullptr}},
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
        // Entries without a usable command must not appear here, even when the result lists them.
        EXPECT_EQ(ran, c.ran);
    }
    // The entries in the report do not show params, so this checks separately that a call's params
    // reach the backend along with its command.
    FakeBackend backend(failing_commands);
    call(backend, "batch", {{"calls", {three}}});
    EXPECT_EQ(backend.calls.at(0).params, (json::Value{{"command", "c.three"}, {"params", {{"k", 1}}}}));
}

// The accepted side of the limit: 1000 calls all run, where the refusal test shows 1001 running
// none.
TEST(McpTools, BatchOfExactlyTheLimitRuns) {
    FakeBackend backend(failing_commands);
    json::Value calls = json::Value(std::vector<json::Value>(1000, {{"command", "a.one"}}));
    json::Value result = call(backend, "batch", {{"calls", calls}});
    EXPECT_EQ(result["isError"], false);
    EXPECT_EQ(backend.calls.size(), 1000u);
}

// Only a `png_base64` that is a string turns into image content, and the other fields, such as
// `width`, are then dropped. A number under that key or an answer that is no object falls back to
// a text result, and a backend error stays an error.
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
        // The lambda holds the case by reference, which is sound because the backend lives no
        // longer than this pass of the loop.
        FakeBackend backend([&](const std::string&, const json::Value&) { return c.answer; });
        EXPECT_EQ(call(backend, "screenshot", json::Value::object()), c.result);
    }
}

// Arguments that fit each tool's schema: its required keys, each with a value
// of its type; paths lie in `dir`.
json::Value well_formed(const std::string& tool, const std::filesystem::path& dir) {
    // Every published tool needs a row here, as the schema tests look each one up; a new tool
    // without a row fails the check below.
    const std::map<std::string, json::Value> table = {
        {"list_commands", json::Value::object()},
        {"execute", {{"command", "track.new"}}},
        {"batch", {{"calls", {{{"command", "track.new"}}}}}},
        {"inspect_session", json::Value::object()},
        {"new_session", json::Value::object()},
        {"open_session", {{"path", (dir / "other.vmra").string()}}},
        {"save_session", json::Value::object()},
        {"import_audio", {{"path", (dir / "a.wav").string()}}},
        {"bounce_mix", {{"path", (dir / "m.wav").string()}}},
        {"parity", json::Value::object()},
        {"screenshot", json::Value::object()},
        {"ui_inspect", json::Value::object()},
        {"ui_set", {{"state", json::Value::object()}}},
        {"menu_invoke", {{"path", "Track > New..."}}},
        {"click", {{"x", 1}, {"y", 2}}},
        {"drag", {{"x", 1}, {"y", 2}, {"to_x", 3}, {"to_y", 4}}},
        {"key", {{"key", "a"}}},
    };
    auto found = table.find(tool);
    // An ASSERT cannot be used in a function that returns a value, so a missing row is recorded as
    // a failure and the caller goes on with an empty object.
    EXPECT_NE(found, table.end()) << tool << " has no well-formed arguments in the table";
    return found == table.end() ? json::Value::object() : found->second;
}

// An integer fits both "integer" and "number", but 2.5 fits only "number". A type name outside
// these six fits no value.
bool of_type(const json::Value& v, const std::string& type) {
    return (type == "string" && v.is_string()) || (type == "integer" && v.is_number_integer()) ||
           (type == "number" && v.is_number()) || (type == "boolean" && v.is_boolean()) ||
           (type == "object" && v.is_object()) || (type == "array" && v.is_array());
}

// A call that is well formed except for the value under `key`, which is the name the refusal must
// mention.
struct WrongArgument {
    std::string tool;
    std::string key;
    json::Value arguments;
};

// Every argument of every published tool given each value its schema refuses:
// one of every other JSON type, and for a list of choices a text outside it.
std::vector<WrongArgument> wrong_arguments(const std::filesystem::path& dir) {
    // Holds both a whole and a fractional number, so that "integer" can be told from "number".
    // Null is left out because it stands for a key not given and is not a wrong value.
    const json::Value samples[] = {"text", 7, 2.5, true, {{"a", 1}}, json::Value::array({1})};
    std::vector<WrongArgument> out;
    for (const json::Value& t : tools()) {
        const std::string name = t["name"];
        const json::Value& properties = t["inputSchema"]["properties"];
        for (auto it = properties.begin(); it != properties.end(); ++it) {
            const json::Value& schema = it.value();
            std::vector<json::Value> wrong;
            // A property with no `type`, such as `start` and `end` of `bounce_mix`, gets none of
            // the samples.
            if (schema.contains("type")) {
                // `type` may be one name or a list of names; a single name is wrapped so that both
                // are handled alike.
                const json::Value types =
                    schema["type"].is_array() ? schema["type"] : json::Value::array({schema["type"]});
                // A sample is wrong only if it fits none of the allowed types. For
                // ["string","integer"] that leaves 2.5, true, the object and the array.
                for (const json::Value& v : samples)
                    if (std::none_of(types.begin(), types.end(), [&](const json::Value& type) {
                            return of_type(v, type.get<std::string>());
                        }))
                        wrong.push_back(v);
            }
            if (schema.contains("enum")) {
                std::string first = schema["enum"][0];
                // The first choice in capitals, "BLANK" for "blank", checks that choices are
                // matched with case.
                std::transform(first.begin(), first.end(), first.begin(), ::toupper);
                wrong.push_back("bogus");
                wrong.push_back(first);
            }
            for (const json::Value& v : wrong) {
                // Starting from fitting arguments leaves the replaced value as the only reason for
                // a refusal.
                json::Value arguments = well_formed(name, dir);
                arguments[it.key()] = v;
                out.push_back({name, it.key(), std::move(arguments)});
            }
        }
    }
    return out;
}

// Each tool holds its arguments to the schema it publishes: a value of
// another type, a choice it does not list, a missing or null required key and
// arguments that are no object are refused with the argument named, before any
// backend call; null stands for a key not given.
TEST(McpTools, ArgumentsAreHeldToTheirSchema) {
    const auto wrong = wrong_arguments("/nowhere");
    // Guards against a loop that passes because it had nothing to check, for example if the
    // schemas lost their types.
    EXPECT_GT(wrong.size(), 100u);
    for (const WrongArgument& w : wrong) {
        SCOPED_TRACE(w.tool + " " + json::dump_compact(w.arguments));
        FakeBackend backend;
        const json::Value result = call(backend, w.tool, w.arguments);
        EXPECT_EQ(result["isError"], true);
        // The text must open with the key in backquotes and a space, so that the refusal names the
        // argument at fault.
        EXPECT_EQ(text_of(result).rfind("`" + w.key + "` ", 0), 0u) << text_of(result);
        EXPECT_TRUE(backend.calls.empty());
    }
    for (const json::Value& t : tools()) {
        const std::string name = t["name"];
        SCOPED_TRACE(name);
        const json::Value arguments = well_formed(name, "/nowhere");
        FakeBackend backend;
        // The fitting arguments must pass first; otherwise the refusals below could come from some
        // other fault in them.
        EXPECT_EQ(call(backend, name, arguments)["isError"], false);
        EXPECT_EQ(backend.calls.size(), 1u);
        for (const json::Value& key : t["inputSchema"]["required"]) {
            json::Value without = arguments;
            without.erase(key.get<std::string>());
            json::Value as_null = arguments;
            as_null[key.get<std::string>()] = nullptr;
            // `batch` words a missing or null `calls` as a wrong type, while the other tools say
            // that the key is required.
            const std::string text =
                name == "batch" ? "`calls` must be an array" : "`" + key.get<std::string>() + "` required";
            EXPECT_EQ(call(backend, name, without), error_result(text));
            EXPECT_EQ(call(backend, name, as_null), error_result(text));
        }
        // Fills in each key not yet given with null; the call must still be accepted as if those
        // keys were absent.
        json::Value with_nulls = arguments;
        for (auto it = t["inputSchema"]["properties"].begin(); it != t["inputSchema"]["properties"].end();
             ++it)
            if (!with_nulls.contains(it.key()))
                with_nulls[it.key()] = nullptr;
        EXPECT_EQ(call(backend, name, with_nulls)["isError"], false);
        EXPECT_EQ(call(backend, name, json::Value::array({arguments}))["isError"], true);
        // Counts the calls of the whole block: the fitting arguments and the ones padded with
        // nulls each made one, and the refusals in between and the array made none.
        EXPECT_EQ(backend.calls.size(), 2u);
        // Null arguments are no arguments: the schema answers for a missing
        // required key, and what reaches the backend is what {} sends.
        FakeBackend as_null, as_empty;
        // Tools with a required key give the same refusal on both sides and make no calls; the
        // others must send the same call for null as for {}.
        EXPECT_EQ(call(as_null, name, nullptr), call(as_empty, name, json::Value::object()));
        // Stops on a mismatch, because the loop reads both lists with one index.
        ASSERT_EQ(as_null.calls.size(), as_empty.calls.size());
        for (std::size_t k = 0; k < as_null.calls.size(); ++k) {
            EXPECT_EQ(as_null.calls[k].method, as_empty.calls[k].method);
            EXPECT_EQ(as_null.calls[k].params, as_empty.calls[k].params);
        }
    }

    // The refusals in full, as an agent reads them.
    const std::tuple<std::string, json::Value, std::string> texts[] = {
        {"save_session", {{"path", 5}}, "`path` must be a string"},
        {"save_session", {{"replace", "yes"}}, "`replace` must be a boolean"},
        {"new_session", {{"template", "nope"}}, "`template` must be blank or demo"},
        {"new_session", {{"template", 5}}, "`template` must be blank or demo"},
        {"new_session", {{"name", 7}}, "`name` must be a string"},
        {"new_session", {{"sample_rate", "44100"}}, "`sample_rate` must be a number"},
        {"inspect_session", {{"detail", "bogus"}}, "`detail` must be summary or full"},
        {"list_commands", {{"filter", 5}}, "`filter` must be a string"},
        {"import_audio", {{"path", "a.wav"}, {"track", true}}, "`track` must be a string or an integer"},
        {"bounce_mix",
         {{"path", "m.wav"}, {"bit_depth", 16.5}},
         "`bit_depth` must be a string or an integer"},
        {"open_session", json::Value::object(), "`path` required"},
        {"open_session", nullptr, "`path` required"},
        {"click", nullptr, "`x` required"},
        {"click", {{"x", 1}, {"y", "2"}}, "`y` must be a number"},
        {"parity", "x", "`arguments` must be an object"},
    };
    // Checks the exact wording. A value outside a list of choices and a value of the wrong type
    // get the same text, and when several keys are missing only one is named: `click` without
    // arguments reports `x`.
    for (const auto& [tool, arguments, text] : texts) {
        FakeBackend backend;
        EXPECT_EQ(call(backend, tool, arguments), error_result(text)) << tool;
    }
}

// Reads in binary mode so that no byte is translated. A file that cannot be opened gives an empty
// string, which would differ from the bytes of the saved session.
std::string file_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Sorted because a directory is walked in no fixed order, and two listings are compared as
// vectors. Subdirectories are named but not entered.
std::vector<std::string> listing(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// With the engine behind the tools, a refused call leaves the session, its
// saved file, the files beside it and the undo history as they were: a path
// of another type no longer saves over the open session's own file, and a
// template outside the list no longer throws a changed session away.
TEST(McpTools, RefusedArgumentsChangeNothing) {
    // The process id in the name keeps test runs at the same time out of each other's files.
    const auto dir =
        std::filesystem::temp_directory_path() / ("velmora-mcp-args-" + std::to_string(::getpid()));
    // Clears what an earlier run with the same id may have left, which would otherwise show up in
    // the listing.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const auto saved = dir / "song.vmra";
    EngineBackend backend(engine::Engine(model::Session::named("Song", 48000)));
    // A reference to the engine inside the backend, so the checks below read its state as it is
    // after each tool call.
    engine::Engine& engine = backend.engine();
    // The order matters: saving and then adding a track leaves memory ahead of the file. A stray
    // save would then change the file's bytes, and a stray new or open would lose the added track.
    ASSERT_TRUE(engine.execute("track.new", {{"count", 2}}).ok());
    ASSERT_TRUE(engine.execute("session.save", {{"path", saved.string()}}).ok());
    ASSERT_TRUE(engine.execute("track.new", json::Value::object()).ok());
    // The state to compare against, taken after all of the setup and before the first refused
    // call.
    const std::string bytes = file_bytes(saved);
    const std::vector<std::string> files = listing(dir);
    const std::uint64_t revision = engine.revision;
    const std::size_t undo = engine.undo_stack.size();
    const std::string report = json::dump_compact(*backend.call("session.inspect", {{"detail", "full"}}));
    // Without unsaved changes, the later checks of `dirty` could not show that a save had slipped
    // through.
    ASSERT_TRUE(engine.dirty);
    // Paths are built inside `dir`, so a file written by a call that should have been refused
    // shows in the listing.
    std::vector<WrongArgument> wrong = wrong_arguments(dir);
    // `execute` passes its params to the command, which refuses them itself.
    for (const json::Value& path :
         {json::Value(7), json::Value(true), json::Value::object(), json::Value::array({1})})
        wrong.push_back({"execute",
                         "params",
                         {{"command", "session.save"}, {"params", {{"path", path}, {"replace", true}}}}});
    // All cases share one engine, so the state is checked after each call and the trace names the
    // first one that changed it. Later cases would then fail as well.
    for (const WrongArgument& w : wrong) {
        SCOPED_TRACE(w.tool + " " + json::dump_compact(w.arguments));
        EXPECT_EQ(mcp::call_tool(backend, w.tool, w.arguments)["isError"], true);
        EXPECT_EQ(engine.revision, revision);
        EXPECT_TRUE(engine.dirty);
        EXPECT_EQ(engine.undo_stack.size(), undo);
        // Catches a call that pointed the session at another file, even if it wrote nothing.
        EXPECT_EQ(engine.session_path, saved);
        EXPECT_EQ(file_bytes(saved), bytes);
        EXPECT_EQ(listing(dir), files);
    }
    // Compares the full report once at the end, to catch changes in the session that the counters
    // and the file checks do not show.
    EXPECT_EQ(json::dump_compact(*backend.call("session.inspect", {{"detail", "full"}})), report);
    // A failed ASSERT returns before this point and leaves the directory behind; failed EXPECTs
    // still reach it.
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace velmora::automation::mcp
