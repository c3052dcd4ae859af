#pragma once

// One catalogue row as an engine sees it at listing time, for the command
// listings. Availability comes from running the row's rule once; the
// explicit-target parameters that can make a refused row run play no part.

#include <velmora/engine/catalog.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace velmora::engine {

struct CommandInfo {
    std::string id;
    std::string label;
    std::vector<std::string> menu;
    std::optional<std::string> shortcut;
    std::string params;
    bool enabled = true;
    std::optional<std::string> disabled_reason;

    static CommandInfo from_spec(const CommandSpec& spec, const Engine& engine);
    // As a dynamic value: keys come out in byte order.
    json::Value to_value() const;
};

// The same record with its keys in field order (id, label, menu, shortcut,
// params, enabled, disabled_reason), as the listing of one command shows it.
nlohmann::ordered_json to_value(const CommandInfo& info);

} // namespace velmora::engine
