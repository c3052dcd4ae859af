/*
 * Keeps a band of marker lanes in the edit state's value map, finds the markers that lie in it
 * under the selection, and widens the track selection along folder links. The band is read again
 * from its two stored values on each call and clamped on the way, so a step starts from a valid
 * band whatever was stored.
 */
#include "special_edits/selection.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>

namespace velmora::engine::special_edits {

namespace {

constexpr const char* kTop = "selection.marker_lane.top";
constexpr const char* kBottom = "selection.marker_lane.bottom";

// A missing key and a stored infinity or NaN both come back empty, so the caller's default applies
// and the integer cast in `lane` gets a finite number.
std::optional<double> finite_value(const model::EditState& edit, const char* key) {
    auto it = edit.values.find(key);
    if (it == edit.values.end() || !std::isfinite(it->second))
        return std::nullopt;
    return it->second;
}

// Clamps before converting, so the cast stays in range; fractions are dropped, as 2.9 gives lane
// 2.
int lane(double v) {
    return static_cast<int>(std::clamp(v, 1.0, 5.0));
}

} // namespace

std::pair<int, int> marker_band(const model::EditState& edit) {
    const int top = lane(finite_value(edit, kTop).value_or(1.0));
    // The bottom is held at or below the top lane: stored values 4 and 2 give the band 4..4.
    const int bottom = std::max(top, lane(finite_value(edit, kBottom).value_or(top)));
    return {top, bottom};
}

std::pair<int, int> step_marker_band(model::EditState& edit, bool up, bool extend) {
    auto [top, bottom] = marker_band(edit);
    // Without `extend` the band shrinks to the single lane reached: 2..3 becomes 1..1 going up and
    // 4..4 going down. With it, only the leading edge moves.
    if (up) {
        top = std::max(top - 1, 1);
        if (!extend)
            bottom = top;
    } else {
        bottom = std::min(bottom + 1, 5);
        if (!extend)
            top = bottom;
    }
    edit.values[kTop] = top;
    edit.values[kBottom] = bottom;
    return {top, bottom};
}

std::vector<std::uint32_t> markers_in_band(const Session& session, std::pair<int, int> band) {
    const model::Range sel = session.edit.selection;
    std::vector<std::uint32_t> out;
    for (const model::MemoryLocation& m : session.markers) {
        const bool in_lanes = m.ruler >= band.first && m.ruler <= band.second;
        // The range leaves out its end, so an empty selection would match nothing; the second test
        // still catches a marker exactly at its start.
        const bool under = (m.start >= sel.start && m.start < sel.end) || m.start == sel.start;
        if (in_lanes && under)
            out.push_back(m.number);
    }
    return out;
}

std::vector<Id> extend_to_members(Session& session, bool up) {
    std::set<Id> chosen(session.edit.selected_tracks.begin(), session.edit.selected_tracks.end());
    std::vector<Id> work;
    for (Id id : session.edit.selected_tracks) {
        const model::Track* t = std::as_const(session).find_track(id);
        if (t == nullptr)
            continue;
        if (up && t->folder) {
            chosen.insert(*t->folder);
            work.push_back(*t->folder);
        }
        if (!up && t->kind == model::TrackKind::Folder)
            work.push_back(id);
    }
    const auto& tracks = std::as_const(session).tracks;
    // Bounds the walk, as several selected members can queue the same folder more than once.
    std::size_t budget = 2 * tracks.size() + 8;
    while (!work.empty() && budget > 0) {
        --budget;
        const Id folder = work.back();
        work.pop_back();
        for (const model::Track& t : tracks)
            if (t.folder == folder && chosen.insert(t.id).second && t.kind == model::TrackKind::Folder)
                work.push_back(t.id);
    }
    std::vector<Id> selected;
    for (const model::Track& t : tracks)
        if (chosen.count(t.id) != 0)
            selected.push_back(t.id);
    session.edit.selected_tracks = selected;
    return selected;
}

} // namespace velmora::engine::special_edits
