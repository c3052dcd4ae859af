#pragma once

// The arguments several file commands read alike: the file's path, the position
// that imported material lands at, and an optional list of tracks.

#include "commands/modules.h"

#include <velmora/engine/resolve.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace velmora::engine::cmd::file {

inline Result<std::string, EngineError> required_path(std::string_view id, const json::Value& params) {
    VELMORA_TRY(const std::string_view path, args::required_text(id, params, "path"));
    return std::string(path);
}

// `at` in samples: absent is 0; a negative position becomes 0 unless `keep_negative`.
inline Result<Samples, EngineError> at_position(const Engine& engine, std::string_view id,
                                                const json::Value& params, bool keep_negative = false) {
    auto at = args::position(engine, id, params, "at");
    if (!at)
        return err(std::move(at).error());
    const Samples v = at->value_or(0);
    return keep_negative ? v : std::max<Samples>(v, 0);
}

// No list unless `tracks` or `track` is given.
inline Result<std::optional<std::vector<Id>>, EngineError>
optional_tracks(const Engine& engine, std::string_view id, const json::Value& params) {
    if (args::get(params, "tracks") == nullptr && args::get(params, "track") == nullptr)
        return std::optional<std::vector<Id>>{};
    auto list = args::track_list(engine, id, params);
    if (!list)
        return err(std::move(list).error());
    return std::optional<std::vector<Id>>{std::move(*list)};
}

} // namespace velmora::engine::cmd::file
