#pragma once

// The listing of one plug-in format's installed plug-ins, as the engine's
// listing commands reply it: each plug-in as its reply record, in the
// registry's order.

#include <velmora/engine/resolve.h>
#include <velmora/engine/values.h>

#include <string_view>
#include <vector>

namespace velmora::engine::cmd::engine_info {

// `list` reads the kept listing, `rescan` lists anew; `reply` is the record a
// listed plug-in is replied as.
template <class Listed, class Reply>
CommandResult list_installed(std::string_view id, const json::Value& params, std::vector<Listed> (*list)(),
                             std::vector<Listed> (*rescan)(), Reply (*reply)(const Listed&)) {
    // Only the JSON boolean true rescans; anything else reads the kept list.
    const auto plugins = args::bool_or(params, "rescan", false) ? rescan() : list();
    json::Value out = json::Value::array();
    for (const Listed& p : plugins) {
        auto value = values::to_value(reply(p));
        if (!value)
            return err(EngineError::internal(id, value.error().message()));
        out.push_back(std::move(*value));
    }
    return out;
}

} // namespace velmora::engine::cmd::engine_info
