// The parts of the clipboard that are not clips: clip-effect settings and
// copied markers.

#include "editing/clipboard_parts.h"

#include <velmora/model/arith.h>

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace velmora::engine::editing {

namespace {

// The final dot keeps clip 1 from matching the keys of clip 12.
std::string prefix_of(Id clip) {
    return fmt::format("clip_fx.{}.", clip);
}

} // namespace

EffectSettings clip_effect_settings(const Session& session, Id clip) {
    EffectSettings out;
    const std::string prefix = prefix_of(clip);
    const auto& values = session.edit.values;
    // Keys sharing a prefix lie next to each other in key order, so the walk starts at the first
    // candidate and stops at the first key without the prefix. The prefix is cut off, which lets
    // the names be stored again under another clip's id.
    for (auto it = values.lower_bound(prefix); it != values.end() && it->first.starts_with(prefix); ++it)
        out.emplace_back(it->first.substr(prefix.size()), it->second);
    return out;
}

std::size_t clear_clip_effects(Session& session, Id clip) {
    std::size_t removed = 0;
    const std::string prefix = prefix_of(clip);
    auto& values = session.edit.values;
    // erase returns the following entry, so the loop header advances the count instead of the
    // iterator.
    for (auto it = values.lower_bound(prefix); it != values.end() && it->first.starts_with(prefix); ++removed)
        it = values.erase(it);
    // The bypass switch lives in the flags, outside the walk above, and is not part of the
    // returned count.
    session.edit.flags.erase(fmt::format("clip_fx.bypass.{}", clip));
    return removed;
}

void set_clip_effects(Session& session, Id clip, const EffectSettings& settings) {
    const std::string prefix = prefix_of(clip);
    auto& values = session.edit.values;
    // Old entries go first, since a name missing from the new settings would otherwise survive.
    for (auto it = values.lower_bound(prefix); it != values.end() && it->first.starts_with(prefix);)
        it = values.erase(it);
    for (const auto& [name, value] : settings)
        values[prefix + name] = value;
}

Result<std::size_t, EngineError> merge_markers(Session& session, std::string_view command,
                                               const std::vector<model::MemoryLocation>& markers,
                                               Samples at) {
    std::size_t added = 0;
    for (const model::MemoryLocation& m : markers) {
        const Samples start = arith::sat_add(at, m.start);
        // Searches the live list, so a marker repeated within the input is caught as well.
        const bool exists = std::any_of(session.markers.begin(), session.markers.end(), [&](const auto& old) {
            return old.start == start && old.name == m.name && old.ruler == m.ruler;
        });
        if (exists)
            continue;
        // The length is carried over from the copied marker: [200, 500) pasted at 1000 becomes
        // [1200, 1500).
        auto id =
            session.add_marker(m.name, m.kind, start, arith::sat_add(start, arith::sat_sub(m.end, m.start)));
        // The first refused marker ends the call; markers added before it are not taken back here.
        if (!id)
            return err(EngineError::bad_params(command, model::session_error_text(id.error())));
        const auto& view = std::as_const(session).markers;
        // add_marker hands back an id rather than a position, so the new marker is looked up by id
        // before its remaining fields are filled in.
        for (std::size_t i = 0; i < view.size(); ++i)
            if (view[i].id == *id) {
                model::MemoryLocation& placed = session.markers[i];
                placed.comments = m.comments;
                placed.color = m.color;
                placed.ruler = m.ruler;
                placed.track.reset();
                break;
            }
        ++added;
    }
    return added;
}

} // namespace velmora::engine::editing
