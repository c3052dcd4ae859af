#pragma once

// What the Event topic files share: the timeline range and note values they
// read, the MIDI track they act on, the settings the operations windows keep
// and the text of a failed edit.

#include "commands/modules.h"

#include <velmora/engine/editing.h>
#include <velmora/model/session.h>

#include <string>
#include <string_view>

namespace velmora::engine::cmd::event {

// A selected stretch of the timeline, in samples and in ticks.
struct TimelineRange {
    Samples start = 0;
    Samples end = 0;
    model::Ticks start_tick = 0;
    model::Ticks end_tick = 0;
};
// The range from `start`, `end` and `length` or the edit selection; refuses an
// empty range ("select a range on the timeline") and one shorter than a tick
// ("the selection is too short").
Result<TimelineRange, EngineError> timeline_range(const Engine& engine, std::string_view id,
                                                  const json::Value& params);
// A note value ("1/8", "1/4t", "bar" ...) or a tick count (1..61440); anything
// else gives `fallback`.
model::Ticks note_value_ticks(const json::Value* value, model::Ticks fallback);
// The track `track` names, which must be a MIDI or instrument track, else the
// first selected track of those kinds.
Result<Id, EngineError> midi_track(const Engine& engine, std::string_view id, const json::Value& params);

// A stored setting, or the fallback when it is missing or not finite.
inline double setting_or(const Session& s, const std::string& key, double fallback) {
    auto it = s.edit.values.find(key);
    return it == s.edit.values.end() || !std::isfinite(it->second) ? fallback : it->second;
}

inline EngineError edit_failure(model::SessionError e) {
    return EngineError::message(std::string(model::session_error_text(e)));
}
inline EngineError edit_failure(editing::EditError e) {
    return EngineError::message(std::string(editing::edit_error_text(e)));
}

} // namespace velmora::engine::cmd::event
