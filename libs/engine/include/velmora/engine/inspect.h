#pragma once

// JSON descriptions of the open session for users and agents: the session
// report, one track, one clip, and the built-in plug-in list. They only read
// the engine and never fail. Every object is an ordered map, so keys are
// written in byte order; floats are widened without rounding, null when not
// finite.

#include <velmora/dsp/plugin.h>
#include <velmora/engine/engine.h>

#include <optional>
#include <span>

namespace velmora::engine {

namespace inspect {

// The summary leaves out insert parameters (null) and gives automation lanes
// a point count instead of their points.
enum class Detail : std::uint8_t { Summary, Full };

json::Value inspect_session(const Engine& engine, Detail detail);
json::Value describe_track(const Engine& engine, const model::Track& track, Detail detail);
json::Value clip_detail(const Engine& engine, const model::Clip& clip);
// Only the active playlists are searched; nothing when no clip has the id.
std::optional<json::Value> clip_report(const Engine& engine, Id clip);

json::Value insert_entry(const model::Insert& insert, std::size_t slot, Detail detail);
json::Value send_entry(const model::SendSlot& send, std::size_t slot);
json::Value lane_entry(const model::AutomationLane& lane, Detail detail);
json::Value bus_list(const Session& session);
json::Value source_list(const Session& session);
json::Value marker_list(const Session& session);
json::Value group_list(const Session& session);

// The session's main output format as reports name it.
std::string_view main_format(const Session& session);

} // namespace inspect

namespace query {

json::Value plugin_list(std::span<const dsp::PluginInfo> plugins);

} // namespace query

} // namespace velmora::engine
