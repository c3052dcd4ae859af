#pragma once

// What the track command files share with each other and with the mixer's:
// the refusal for a session out of ids, the tracks' on/off attributes and the
// following of mix groups.

#include "commands/modules.h"

#include <velmora/dsp/plugin.h>
#include <velmora/engine/catalog.h>
#include <velmora/engine/engine.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace velmora::engine::cmd {

namespace track {

// A session that has no ids left, refused with the session's own text.
inline EngineError out_of_ids(model::SessionError e) {
    return EngineError::message(std::string(model::session_error_text(e)));
}
// The five on/off attributes share their value keys: the first present of
// `inactive`, `hidden`, `value`, else `ticks`; a non-boolean toggles.
CommandResult set_flag(Engine& engine, const json::Value& params, std::string_view id,
                       bool model::Track::*flag);

} // namespace track

namespace mix {

// The track itself, then every member of each active mix group that holds
// it and links `attribute`, without repeats.
std::vector<Id> group_members(const model::CowVec<model::Group>& groups, Id track,
                              std::string_view attribute);

} // namespace mix

} // namespace velmora::engine::cmd
