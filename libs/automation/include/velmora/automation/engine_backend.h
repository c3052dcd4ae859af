#pragma once

// The engine inside the process as an automation backend. It answers a small
// fixed set of methods itself and runs each call inside the agent's
// file-access confinement.

#include <velmora/automation/backend.h>
#include <velmora/engine/engine.h>
#include <velmora/engine/file_access.h>

#include <string>
#include <string_view>
#include <utility>

namespace velmora::automation {

// Runs one method on the engine: engine.commands, document.inspect and
// session.inspect, engine.execute and its short form command, engine.parity.
// ui.* methods need the desktop application; anything else is unknown.
BackendResult dispatch(engine::Engine& engine, std::string_view method, json::Value params);

// Runs `fn` with `policy` as the calling thread's file-access override and
// puts the previous override back on every way out. Without a policy the
// override is left alone.
template <class Fn> decltype(auto) with_file_policy(const engine::PolicyRef& policy, Fn&& fn) {
    if (!policy)
        return std::forward<Fn>(fn)();
    engine::file_access::ScopedThreadPolicy restore(policy);
    return std::forward<Fn>(fn)();
}

class EngineBackend final : public AutomationBackend {
public:
    explicit EngineBackend(engine::Engine engine, engine::PolicyRef policy = nullptr)
        : engine_(std::move(engine)), policy_(std::move(policy)) {}

    BackendResult call(std::string_view method, json::Value params) override;
    // "headless engine, session `{name}`" with the current session's name.
    std::string description() override;

    engine::Engine& engine() { return engine_; }

private:
    engine::Engine engine_;
    engine::PolicyRef policy_;
};

} // namespace velmora::automation
