/*
 * Switches between the current view and a close-up of the selected tracks and edit selection, and
 * back. The optional zoom_toggle in the edit state is both the memory and the on/off switch:
 * toggle() fills it when it is empty and restores from it when it is set, while cancel() empties
 * it without restoring anything. Both handlers begin a change on the session before they read that
 * state, and commands() registers them as journaled.
 */
#include "commands/modules.h"

#include <velmora/engine/resolve.h>
#include <velmora/engine/view_state.h>
#include <velmora/model/arith.h>

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace velmora::engine::cmd::zoom_toggle {
namespace {

// Used when `height_px` is missing, not a number or not finite.
constexpr double kDefaultHeightPx = 600.0;

// The selected tracks that are not hidden, in track order, with their heights.
std::vector<std::pair<Id, model::TrackHeight>> selected_track_heights(const Session& s) {
    const std::unordered_set<Id> selected(s.edit.selected_tracks.begin(), s.edit.selected_tracks.end());
    std::vector<std::pair<Id, model::TrackHeight>> pairs;
    // Hidden tracks are left out, so they neither take a share of the window height nor have their
    // own height changed.
    for (const auto& track : s.tracks)
        if (!track.hidden && selected.count(track.id) != 0)
            pairs.emplace_back(track.id, track.height);
    return pairs;
}

// On: remembers the zoom, scroll and heights of the selected tracks, shares
// the window height among those tracks and shows the edit selection. Off:
// puts back what was remembered.
CommandResult toggle(Engine& engine, const json::Value& params) {
    Session& s = engine.begin_change();
    // Clears the stored state while reading it, so the off branch leaves the toggle off without a
    // further step.
    std::optional<model::ZoomToggle> stored = std::exchange(s.edit.zoom_toggle, std::nullopt);
    model::ZoomState& zoom = s.edit.zoom;

    if (stored) {
        zoom.samples_per_px = engine::view::clamp_samples_per_px(stored->samples_per_px);
        zoom.scroll = engine::view::clamp_scroll(stored->scroll);
        for (std::size_t i = 0; i < s.tracks.size(); ++i) {
            const Id id = std::as_const(s.tracks)[i].id;
            // A track without a remembered height, such as one added in the meantime, keeps the
            // height it has.
            auto pair = std::find_if(stored->heights.begin(), stored->heights.end(),
                                     [&](const auto& p) { return p.first == id; });
            if (pair != stored->heights.end())
                s.tracks[i].height = pair->second;
        }
        return json::Value{{"on", false}};
    }

    auto pairs = selected_track_heights(s);
    double height = kDefaultHeightPx;
    if (const json::Value* v = args::get(params, "height_px");
        v != nullptr && v->is_number() && std::isfinite(v->get<double>()))
        height = v->get<double>();
    // For 3 tracks in 600 pixels this gives 199; without any selected track the divisor is 1.
    const double share = height / static_cast<double>(std::max<std::size_t>(pairs.size(), 1)) - 1.0;
    const auto fit = static_cast<std::uint16_t>(std::clamp(share, 16.0, 65535.0));
    const std::unordered_set<Id> chosen = [&] {
        std::unordered_set<Id> ids;
        for (const auto& p : pairs)
            ids.insert(p.first);
        return ids;
    }();
    for (std::size_t i = 0; i < s.tracks.size(); ++i)
        if (chosen.count(std::as_const(s.tracks)[i].id) != 0)
            s.tracks[i].height = model::TrackHeight::fit(fit);
    // The old zoom and scroll have to be captured before show_range changes them on the next line.
    s.edit.zoom_toggle = model::ZoomToggle{zoom.samples_per_px, zoom.scroll, std::move(pairs)};
    engine::view::show_range(zoom, s.edit.selection, engine::view::width_px(params));
    return json::Value{{"on", true}};
}

CommandResult cancel(Engine& engine, const json::Value&) {
    Session& s = engine.begin_change();
    // Read before the reset, so the reply tells whether there was anything to cancel.
    const bool canceled = s.edit.zoom_toggle.has_value();
    s.edit.zoom_toggle.reset();
    return json::Value{{"canceled", canceled}, {"on", false}};
}

} // namespace

std::vector<CommandSpec> commands() {
    return {CommandSpec{.id = "view.zoom_toggle",
                        .label = "Zoom Toggle",
                        .params = "{width_px?: 1200, height_px?: 600}",
                        .enabled = enabled::always,
                        .handler = toggle,
                        .journaled = true},
            CommandSpec{.shortcut = "Alt+Shift+E",
                        .id = "view.zoom_toggle_cancel",
                        .label = "Cancel Zoom Toggle",
                        .params = "{}",
                        .enabled = enabled::always,
                        .handler = cancel,
                        .journaled = true}};
}

} // namespace velmora::engine::cmd::zoom_toggle
