/*
 * Checks how method names and JSON parameters reach a headless engine, at three levels: dispatch()
 * on a bare engine, EngineBackend::call, and the MCP tools on top of a backend. Some requests go
 * in at more than one level, because their refusals must hold whichever way a caller comes in.
 * Refusals are judged by their text and, where it matters, by what they leave behind: the tracks
 * still there, an empty directory, an empty transport queue, the thread's file policy as it was.
 */
#include <velmora/automation/engine_backend.h>
#include <velmora/automation/mcp.h>

#include <velmora/engine/inspect.h>
#include <velmora/engine/parity.h>
#include <velmora/model/json_text.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include <unistd.h>

namespace velmora::automation {
namespace {

// The name and the rate matter to the tests below: the name appears in the backend's description,
// and at 48000 samples a second 96000 samples are 2 s.
engine::Engine new_engine() {
    return engine::Engine(model::Session::named("Untitled", 48000));
}

TEST(Dispatch, MethodsAndTheirRefusals) {
    engine::Engine engine = new_engine();
    // The full report gives automation points where the summary only counts them.
    model::Session& session = engine.begin_change();
    model::Id track =
        *session.add_track(model::TrackKind::Audio, model::ChannelFormat(model::ChannelFormat::Kind::Stereo));
    model::AutomationLane lane;
    lane.set_point(0, 0.5f);
    session.find_track(track)->automation.push_back(lane);
    // Both reports are taken after the automation point is in place, and dispatch must return
    // exactly these values for the same session.
    const json::Value full = engine::inspect::inspect_session(engine, engine::inspect::Detail::Full);
    const json::Value summary = engine::inspect::inspect_session(engine, engine::inspect::Detail::Summary);
    const json::Value listed = *engine.execute("engine.commands", {{"filter", "engine.commands"}});
    struct Case {
        std::string method;
        json::Value params;
        Result<json::Value, std::string> expected; // the value, or the error's text
    };
    const std::string app_hint =
        "needs the desktop app: start `velmora --control 0` and use `velmora-cli mcp "
        "--connect PORT`";
    // `id` stands in for a missing `command`, but a `command` of the wrong type is refused even
    // with an `id` beside it. Only the exact text "full" gives the full report; other values fall
    // back to the summary. Names are case-sensitive, and whatever starts with `ui.` gets the hint
    // about the desktop app, even with nothing after the dot.
    const Case cases[] = {
        {"engine.execute", {{"command", "no.such"}}, err(std::string("unknown command `no.such`"))},
        {"command", {{"id", "no.such"}}, err(std::string("unknown command `no.such`"))},
        {"command", {{"command", 5}, {"id", "track.new"}}, err(std::string("`command` required"))},
        {"command", json::Value::object(), err(std::string("`command` required"))},
        {"engine.execute", json::Value::array({"track.new"}), err(std::string("`command` required"))},
        {"engine.execute", nullptr, err(std::string("`command` required"))},
        {"session.inspect", {{"detail", "full"}}, full},
        {"document.inspect", {{"detail", "full"}}, full},
        {"session.inspect", {{"detail", "FULL"}}, summary},
        {"session.inspect", {{"detail", true}}, summary},
        {"session.inspect", nullptr, summary},
        {"engine.parity", {{"ignored", 1}}, engine::catalog::parity_report({})},
        {"engine.commands", {{"filter", "engine.commands"}}, listed},
        {"ui.", json::Value::object(), err("`ui.` " + app_hint)},
        {"ui.screenshot", json::Value::object(), err("`ui.screenshot` " + app_hint)},
        {"ui", json::Value::object(), err(std::string("unknown method `ui`"))},
        {"UI.inspect", json::Value::object(), err(std::string("unknown method `UI.inspect`"))},
        {"Engine.execute", json::Value::object(), err(std::string("unknown method `Engine.execute`"))},
    };
    // If the two reports were equal, the rows on `detail` would pass whichever one dispatch chose.
    ASSERT_NE(full, summary);
    ASSERT_EQ(listed.size(), 1u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + json::dump_compact(c.params));
        BackendResult got = dispatch(engine, c.method, c.params);
        ASSERT_EQ(got.ok(), c.expected.ok()) << (got.ok() ? json::dump_compact(*got) : got.error().message());
        if (got.ok())
            EXPECT_EQ(*got, *c.expected);
        else
            EXPECT_EQ(got.error().message(), c.expected.error());
    }
}

TEST(Dispatch, ExecuteLeavesNoTransportRequestBehind) {
    engine::Engine engine = new_engine();
    // Planted before the call, so the queue must be emptied even of requests the command did not
    // make, and even though the command fails.
    engine.transport_requests.push_back({engine::TransportRequestKind::Play, 0});
    auto r = dispatch(engine, "engine.execute", {{"command", "no.such"}});
    EXPECT_FALSE(r.ok());
    EXPECT_TRUE(engine.transport_requests.empty());
}

TEST(EngineBackend, DescriptionNamesTheCurrentSession) {
    EngineBackend backend(new_engine());
    EXPECT_EQ(backend.description(), "headless engine, session `Untitled`");
    // The description is made from the session of the moment, so a name stored when the backend
    // was built would be stale here.
    backend.engine().replace_session(model::Session::named("Take 2", 44100));
    EXPECT_EQ(backend.description(), "headless engine, session `Take 2`");
}

// The bounce tool and file.bounce_mix through execute take one bound alone as
// the command line's --start and --end do: the same ranges, and the same
// refusals (after the engine's words for bad parameters), nothing written.
TEST(EngineBackend, BounceMixTakesOneBoundAsTheCommandLineDoes) {
    EngineBackend backend(new_engine());
    ASSERT_TRUE(backend.engine().execute("track.new", {{"kind", "audio"}, {"format", "stereo"}}).ok());
    // The generated signal gives the session its length, 96000 samples or 2 s, which stands in for
    // a missing end in the rows below.
    ASSERT_TRUE(
        backend.engine()
            .execute("offline.process", {{"process", "signal_generator"}, {"start", 0}, {"end", 96000}})
            .ok());
    // The process id keeps test runs that share the temporary directory apart.
    const auto dir =
        std::filesystem::temp_directory_path() / ("velmora-mcp-bounce-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const auto seconds = [](double s) { return json::Value{{"seconds", s}}; };
    struct Case {
        json::Value bounds;
        double seconds; // of the bounce; 0 when refused
        std::string error;
    };
    // A missing start is 0 s and a missing end is the session's end, 2 s. So start 1.999 leaves
    // 0.001 s and start -1 gives 3 s, while end 5 may run past the session. With both bounds given
    // their order does not matter: 3 and 1 make 2 s, as do -1 and -3.
    const Case cases[] = {
        {{{"start", seconds(100)}}, 0, "the start 100 s is at or past the session's end at 2 s"},
        {{{"start", seconds(2)}}, 0, "the start 2 s is at or past the session's end at 2 s"},
        {{{"start", "0:02.500"}}, 0, "the start 2.5 s is at or past the session's end at 2 s"},
        {{{"end", seconds(-1)}}, 0, "the end -1 s is at or before the session's start at 0 s"},
        {{{"end", seconds(0)}}, 0, "the end 0 s is at or before the session's start at 0 s"},
        {{{"start", seconds(1.999)}}, 0.001, ""},
        {{{"start", seconds(-1)}}, 3.0, ""},
        {{{"end", seconds(0.001)}}, 0.001, ""},
        {{{"end", seconds(5)}}, 5.0, ""},
        {{{"start", seconds(3)}, {"end", seconds(1)}}, 2.0, ""},
        {{{"start", seconds(-1)}, {"end", seconds(-3)}}, 2.0, ""},
    };
    for (const Case& c : cases) {
        json::Value args = c.bounds;
        args["path"] = (dir / "x.wav").string();
        // Both calls run before either result is checked, so the second bounce finds the first
        // one's file in place and must still succeed. The second remove below then has nothing to
        // delete, which is not an error.
        const json::Value through[] = {
            mcp::call_tool(backend, "bounce_mix", args),
            mcp::call_tool(backend, "execute", {{"command", "file.bounce_mix"}, {"params", args}}),
        };
        for (const json::Value& result : through) {
            SCOPED_TRACE(json::dump_compact(c.bounds));
            const std::string text = result["content"][0]["text"];
            if (c.seconds == 0) {
                EXPECT_EQ(result["isError"], true);
                EXPECT_EQ(text, "bad parameters for `file.bounce_mix`: " + c.error);
                // This can be asked on each refused row because every successful row removes its
                // file again.
                EXPECT_TRUE(std::filesystem::is_empty(dir));
                continue;
            }
            ASSERT_EQ(result["isError"], false) << text;
            // The tool's reply carries its result as JSON inside a text, so it has to be parsed a
            // second time.
            EXPECT_DOUBLE_EQ((*json::parse(text))["seconds"].get<double>(), c.seconds);
            std::filesystem::remove(dir / "x.wav");
        }
    }
    std::filesystem::remove_all(dir);
}

// Whatever a caller sends back to itself in a reply (a command id, a track or
// plug-in name) is cut the one way every shown name is, so a huge text cannot
// make a huge reply.
TEST(EngineBackend, LongTextsAreCutWhereverTheyAreEchoed) {
    const std::string huge(120000, 'x');
    EngineBackend backend(new_engine());
    // A selected track, so that commands on the selection get as far as their names.
    ASSERT_EQ(mcp::call_tool(backend, "execute", {{"command", "track.new"}})["isError"], false);
    struct Case {
        std::string command;
        json::Value params;
    };
    // The huge text takes the place of the command's id, a track, an entry in a list of tracks,
    // something nested deeper in that list, a kind, a plug-in and a time, since each may be echoed
    // by a different error message.
    const Case cases[] = {
        {huge, json::Value::object()},
        {"mix.volume", {{"track", huge}, {"value", 0}}},
        {"mix.volume", {{"tracks", {huge}}, {"value", 0}}},
        {"mix.volume", {{"tracks", {{{huge, 1}}}}, {"value", 0}}},
        {"track.new", {{"kind", huge}}},
        {"mix.insert", {{"plugin", huge}, {"slot", 0}}},
        {"transport.locate", {{"at", huge}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command.substr(0, 20) + " " + json::dump_compact(c.params).substr(0, 40));
        const json::Value calls = {{{"command", c.command}, {"params", c.params}}};
        // A batch reply repeats each call's command id beside its error, so a huge id has two
        // places to appear in.
        const std::string reply = json::dump_compact(mcp::call_tool(backend, "batch", {{"calls", calls}}));
        // The ellipsis shows that the name was echoed and cut, not merely left out. The size limit
        // then leaves room for the message around it, at a hundredth of the 120000 characters
        // sent.
        EXPECT_NE(reply.find("\u2026"), std::string::npos) << reply;
        EXPECT_LT(reply.size(), 1200u) << reply;
    }
}

// Parameters that are no object (a bare track name is an easy slip) are
// refused by every tool that hands them to a command, and nothing changes:
// read as no parameters they would delete every selected track.
TEST(EngineBackend, ParametersThatAreNoObjectAreRefusedOnEveryTool) {
    EngineBackend backend(new_engine());
    ASSERT_EQ(
        mcp::call_tool(backend, "execute", {{"command", "track.new"}, {"params", {{"count", 3}}}})["isError"],
        false);
    struct Case {
        std::string tool;
        json::Value arguments;
        std::string text;
    };
    // The slip is tried in `params` and in place of the whole `arguments`. A batch reports the
    // refusal inside its list of results, and since its only call failed, the batch counts as an
    // error too.
    const Case cases[] = {
        {"execute", {{"command", "track.delete"}, {"params", "Lead"}}, "`params` must be an object"},
        {"batch",
         {{"calls", {{{"command", "track.delete"}, {"params", {1, 2}}}}}},
         R"([{"command":"track.delete","error":"parameters of `track.delete` must be a JSON object, not an )"
         R"(array","ok":false}])"},
        {"new_session", "Untitled", "`arguments` must be an object"},
        {"open_session", 7, "`arguments` must be an object"},
        {"save_session", true, "`arguments` must be an object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool);
        const json::Value result = mcp::call_tool(backend, c.tool, c.arguments);
        EXPECT_EQ(result["isError"], true);
        EXPECT_EQ(result["content"][0]["text"], c.text);
    }
    // The backend refuses by itself as well, so callers that do not come through the tools get the
    // same protection, in the engine's words.
    EXPECT_EQ(
        backend.call("engine.execute", {{"command", "track.delete"}, {"params", false}}).error().message(),
        "parameters of `track.delete` must be a JSON object, not a boolean");
    const json::Value report = *backend.call("session.inspect", json::Value::object());
    // Three tracks remain only if no delete ran and new_session did not replace the session
    // either.
    EXPECT_EQ(report["tracks"].size(), 3u) << json::dump_compact(report).substr(0, 400);
}

TEST(FilePolicy, OverrideHoldsForTheCallOnlyOnEveryWayOut) {
    namespace fa = engine::file_access;
    std::filesystem::path root = std::filesystem::temp_directory_path();
    auto made = engine::FileAccessPolicy::create(std::vector{root}, {});
    ASSERT_TRUE(made.ok());
    engine::PolicyRef policy = *made;
    // swap_thread_policy returns the override it replaces, so the only way to learn the present
    // one here is to swap something in.
    auto before = fa::swap_thread_policy(std::nullopt);
    fa::install_policy(before);

    EXPECT_EQ(with_file_policy(policy, [&] { return fa::policy_in_force(); }), policy);
    // Swapping `before` in both reads the present override and leaves it as it should be, so the
    // check does not disturb the next one.
    EXPECT_EQ(fa::swap_thread_policy(before), before);
    // The exception must reach the caller, and the override must be undone on that way out too, or
    // later file access on this thread would run under the wrong policy.
    EXPECT_THROW(with_file_policy(policy, []() -> int { throw std::runtime_error("abandoned"); }),
                 std::runtime_error);
    EXPECT_EQ(fa::swap_thread_policy(before), before);

    // Without a policy an override already in place is left as it is.
    engine::PolicyRef other = *engine::FileAccessPolicy::create({}, std::vector{root});
    fa::ScopedThreadPolicy outer(other);
    // A null policy means leave things alone; it does not mean lift the override.
    EXPECT_EQ(with_file_policy(nullptr, [&] { return fa::policy_in_force(); }), other);

    EngineBackend backend(new_engine(), policy);
    EXPECT_FALSE(backend.call("engine.execute", {{"command", "no.such"}}).ok());
    // The backend has a policy of its own, and after a failed call the thread must be back at
    // `other`, the override that was around the call, not at none.
    EXPECT_EQ(fa::policy_in_force(), other);
}

} // namespace
} // namespace velmora::automation
