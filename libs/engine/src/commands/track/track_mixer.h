#pragma once

// Operations shared by the track, mixer and track_more command modules:
// folder bus names, group lookup and following, track creation and the
// filtered insert bypass.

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

// Whether bus `bus_id` bears the name a routing folder named `track_name`
// gives its bus; true when there is no such bus.
bool bus_name_follows(const std::vector<model::Bus>& busses, std::string_view track_name, Id bus_id);
// The group `params.group` names: an unsigned id, or a name or letter (the
// first group matching either, in list order).
Result<Id, EngineError> find_group(const Session& session, const json::Value& params, std::string_view id);
// Creates the tracks of one creation row and returns their ids in order.
Result<std::vector<Id>, EngineError> create_tracks(Engine& engine, const json::Value& row);
CommandResult new_track(Engine& engine, const json::Value& params);

} // namespace track

namespace mix {

// The track itself, then every member of each active mix group that holds
// it and links `attribute`, without repeats.
std::vector<Id> group_members(const model::CowVec<model::Group>& groups, Id track,
                              std::string_view attribute);

} // namespace mix

namespace track_more {

// Decides whether an occupied slot takes part: its index (0..9) and the
// category of its plug-in when that is a built-in.
using SlotFilter = bool (*)(std::size_t index, std::optional<dsp::PluginCategory> category);
// Sets or toggles the bypass of the matching slots; replies {bypass, inserts}.
CommandResult bypass_matching_inserts(Engine& engine, const json::Value& params, SlotFilter filter);

} // namespace track_more

} // namespace velmora::engine::cmd
