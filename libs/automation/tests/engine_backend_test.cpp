#include <velmora/automation/engine_backend.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

namespace velmora::automation {
namespace {

engine::Engine new_engine() {
    return engine::Engine(model::Session::named("Untitled", 48000));
}

json::Value stub_inspect(const engine::Engine& engine, bool full) {
    return json::Value{{"full", full}, {"name", engine.session->name}};
}

json::Value stub_parity() {
    return json::Value{{"total", 512}};
}

TEST(Dispatch, MethodsAndTheirRefusals) {
    const EngineReports reports{stub_inspect, stub_parity};
    struct Case {
        std::string method;
        json::Value params;
        BackendResult expected;
    };
    const std::string app_hint =
        "needs the desktop app: start `velmora --control 0` and use `velmora-cli mcp "
        "--connect PORT`";
    const Case cases[] = {
        {"engine.execute", {{"command", "no.such"}}, err(std::string("unknown command `no.such`"))},
        {"command", {{"id", "no.such"}}, err(std::string("unknown command `no.such`"))},
        {"command", {{"command", 5}, {"id", "track.new"}}, err(std::string("`command` required"))},
        {"command", json::Value::object(), err(std::string("`command` required"))},
        {"engine.execute", json::Value::array({"track.new"}), err(std::string("`command` required"))},
        {"engine.execute", nullptr, err(std::string("`command` required"))},
        {"session.inspect", {{"detail", "full"}}, json::Value{{"full", true}, {"name", "Untitled"}}},
        {"document.inspect", {{"detail", "full"}}, json::Value{{"full", true}, {"name", "Untitled"}}},
        {"session.inspect", {{"detail", "FULL"}}, json::Value{{"full", false}, {"name", "Untitled"}}},
        {"session.inspect", {{"detail", true}}, json::Value{{"full", false}, {"name", "Untitled"}}},
        {"session.inspect", nullptr, json::Value{{"full", false}, {"name", "Untitled"}}},
        {"engine.parity", {{"ignored", 1}}, json::Value{{"total", 512}}},
        {"ui.", json::Value::object(), err("`ui.` " + app_hint)},
        {"ui.screenshot", json::Value::object(), err("`ui.screenshot` " + app_hint)},
        {"ui", json::Value::object(), err(std::string("unknown method `ui`"))},
        {"UI.inspect", json::Value::object(), err(std::string("unknown method `UI.inspect`"))},
        {"Engine.execute", json::Value::object(), err(std::string("unknown method `Engine.execute`"))},
    };
    engine::Engine engine = new_engine();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + json::dump_compact(c.params));
        BackendResult got = dispatch(engine, c.method, c.params, reports);
        ASSERT_EQ(got.ok(), c.expected.ok()) << (got.ok() ? json::dump_compact(*got) : got.error());
        if (got.ok())
            EXPECT_EQ(*got, *c.expected);
        else
            EXPECT_EQ(got.error(), c.expected.error());
    }
    EXPECT_TRUE(
        dispatch(engine, "session.inspect", nullptr, EngineReports{}).error().rfind("unsupported: ", 0) == 0);
}

TEST(Dispatch, ExecuteLeavesNoTransportRequestBehind) {
    engine::Engine engine = new_engine();
    engine.transport_requests.push_back({engine::TransportRequestKind::Play, 0});
    auto r = dispatch(engine, "engine.execute", {{"command", "no.such"}}, {});
    EXPECT_FALSE(r.ok());
    EXPECT_TRUE(engine.transport_requests.empty());
}

TEST(EngineBackend, DescriptionNamesTheCurrentSession) {
    EngineBackend backend(new_engine());
    EXPECT_EQ(backend.description(), "headless engine, session `Untitled`");
    backend.engine().replace_session(model::Session::named("Take 2", 44100));
    EXPECT_EQ(backend.description(), "headless engine, session `Take 2`");
}

TEST(FilePolicy, OverrideHoldsForTheCallOnlyOnEveryWayOut) {
    namespace fa = engine::file_access;
    std::filesystem::path root = std::filesystem::temp_directory_path();
    auto made = engine::FileAccessPolicy::create(std::vector{root}, {});
    ASSERT_TRUE(made.ok());
    engine::PolicyRef policy = *made;
    auto before = fa::swap_thread_policy(std::nullopt);
    fa::install_policy(before);

    EXPECT_EQ(with_file_policy(policy, [&] { return fa::policy_in_force(); }), policy);
    EXPECT_EQ(fa::swap_thread_policy(before), before);
    EXPECT_THROW(with_file_policy(policy, []() -> int { throw std::runtime_error("abandoned"); }),
                 std::runtime_error);
    EXPECT_EQ(fa::swap_thread_policy(before), before);

    // Without a policy an override already in place is left as it is.
    engine::PolicyRef other = *engine::FileAccessPolicy::create({}, std::vector{root});
    fa::ScopedThreadPolicy outer(other);
    EXPECT_EQ(with_file_policy(nullptr, [&] { return fa::policy_in_force(); }), other);

    EngineBackend backend(new_engine(), policy,
                          EngineReports{[](const engine::Engine&, bool) {
                                            return json::Value(fa::policy_in_force() != nullptr);
                                        },
                                        nullptr});
    EXPECT_EQ(*backend.call("session.inspect", nullptr), true);
    EXPECT_EQ(fa::policy_in_force(), other);
}

} // namespace
} // namespace velmora::automation
