#pragma once

// The parts of the clipboard that are not clips: clip-effect settings, kept
// in the edit state's named values "clip_fx.<clip>.<name>" with the bypass
// switch as the flag "clip_fx.bypass.<clip>", and copied markers.

#include <velmora/engine/engine.h>
#include <velmora/model/session.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace velmora::engine::editing {

using EffectSettings = std::vector<std::pair<std::string, double>>;

// The clip's settings as (name, value) in key order.
EffectSettings clip_effect_settings(const Session& session, Id clip);
// Removes the clip's settings and its bypass switch; returns the settings removed.
std::size_t clear_clip_effects(Session& session, Id clip);
// Replaces the clip's settings by `settings`; the bypass switch stays.
void set_clip_effects(Session& session, Id clip, const EffectSettings& settings);

// Adds each copied marker at `at` plus its start unless a marker with the same
// start, name and ruler lane is there already (markers added by this call
// count). New markers keep length, comments, colour and lane, and belong to no
// track. Returns the markers added.
Result<std::size_t, EngineError> merge_markers(Session& session, std::string_view command,
                                               const std::vector<model::MemoryLocation>& markers, Samples at);

} // namespace velmora::engine::editing
