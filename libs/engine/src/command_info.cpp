/*
 * Turns a command's description into a snapshot for one engine state and serialises it. from_spec
 * copies the texts and asks the spec's check for a reason; both to_value forms then share one
 * template, so their fields cannot drift apart.
 */
#include <velmora/engine/command_info.h>

namespace velmora::engine {

CommandInfo CommandInfo::from_spec(const CommandSpec& spec, const Engine& engine) {
    CommandInfo info;
    info.id = std::string(spec.id);
    info.label = std::string(spec.label);
    for (auto m : spec.menu)
        info.menu.emplace_back(m);
    if (spec.shortcut)
        info.shortcut = std::string(*spec.shortcut);
    info.params = std::string(spec.params);
    // No check, or a check that returns no reason, leaves the command enabled.
    if (spec.enabled != nullptr)
        info.disabled_reason = spec.enabled(engine);
    info.enabled = !info.disabled_reason.has_value();
    return info;
}

namespace {

template <class J> J build(const CommandInfo& info) {
    J o = J::object();
    o["id"] = info.id;
    o["label"] = info.label;
    o["menu"] = info.menu;
    // An absent shortcut is written as null, so the key is still there.
    o["shortcut"] = info.shortcut ? J(*info.shortcut) : J(nullptr);
    o["params"] = info.params;
    o["enabled"] = info.enabled;
    o["disabled_reason"] = info.disabled_reason ? J(*info.disabled_reason) : J(nullptr);
    return o;
}

} // namespace

json::Value CommandInfo::to_value() const {
    return build<json::Value>(*this);
}

nlohmann::ordered_json to_value(const CommandInfo& info) {
    return build<nlohmann::ordered_json>(info);
}

} // namespace velmora::engine
