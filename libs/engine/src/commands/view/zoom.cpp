// The zoom commands: zooming in, out, to a factor, a preset, the selection or the session, scrolling,
// the waveform zoom and the zoom toggle.

#include "commands/modules.h"

#include <velmora/engine/resolve.h>
#include <velmora/engine/values.h>
#include <velmora/engine/view_state.h>
#include <velmora/model/arith.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

namespace velmora::engine::cmd::view::zoom {
namespace {

using engine::view::clamp_samples_per_px;
using engine::view::clamp_scroll;

// A finite JSON number at `key`.
std::optional<double> finite_number(const json::Value& params, std::string_view key) {
    const json::Value* v = args::get(params, key);
    // A missing key and a value of another type are treated alike, so callers fall back to their
    // default instead of reporting an error.
    if (v == nullptr || !v->is_number())
        return std::nullopt;
    const double d = v->get<double>();
    return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

// These rows are view-only: they set the dirty flag but leave the revision
// alone.

CommandResult zoom_in(Engine& engine, const json::Value&) {
    // The factor multiplies the samples per pixel, so 0.5 halves them and each pixel covers less
    // time. No anchor pixel is given.
    return engine::view::zoom_by_factor(engine, 0.5, std::nullopt);
}

CommandResult zoom_out(Engine& engine, const json::Value&) {
    // The inverse of zoom_in: twice as many samples per pixel.
    return engine::view::zoom_by_factor(engine, 2.0, std::nullopt);
}

CommandResult zoom_by(Engine& engine, const json::Value& params) {
    const json::Value* factor = args::get(params, "factor");
    // Written as !(x > 0) and not x <= 0 so that NaN is rejected too, since every comparison with
    // NaN is false. The check also keeps the division below away from zero.
    if (factor == nullptr || !factor->is_number() || !(factor->get<double>() > 0.0))
        return err(EngineError::bad_params("view.zoom_by", "factor must be a positive number"));
    // Stays empty when `x` is absent or not a number, which is the same call that zoom_in and
    // zoom_out make.
    std::optional<double> anchor;
    if (const json::Value* x = args::get(params, "x"); x != nullptr && x->is_number())
        anchor = x->get<double>();
    // The parameter counts magnification while the helper scales samples per pixel, hence the
    // reciprocal: a factor of 4 passes 0.25, turning 100 samples per pixel into 25 before any
    // limit applies.
    return engine::view::zoom_by_factor(engine, 1.0 / factor->get<double>(), anchor);
}

CommandResult zoom_set(Engine& engine, const json::Value& params) {
    // A missing or unusable value resets the zoom to the default and is not an error.
    const double wanted =
        finite_number(params, "samples_per_px").value_or(engine::view::kDefaultSamplesPerPx);
    engine.dirty = true;
    auto& zoom = engine.session_mut().edit.zoom;
    zoom.samples_per_px = clamp_samples_per_px(wanted);
    // Reports the value after clamping, which can differ from the one asked for.
    return json::Value{{"samples_per_px", zoom.samples_per_px}};
}

CommandResult zoom_preset(Engine& engine, const json::Value& params) {
    std::int64_t preset = 1;
    // Rounded first, then held to 1..5: 7 becomes 5, 0 becomes 1, and an omitted preset stays 1.
    if (auto n = finite_number(params, "preset"))
        preset = std::clamp<std::int64_t>(arith::round_i64(*n), 1, 5);
    // Presets are numbered from 1 and slots from 0, so preset 5 is slot 4. The clamp above must
    // come first, because a preset of 0 would turn into a huge unsigned index.
    const auto slot = static_cast<std::size_t>(preset - 1);
    const bool store = args::is_true(params, "store");
    engine.dirty = true;
    auto& zoom = engine.session_mut().edit.zoom;
    // Storing copies the current zoom into the slot and leaves the view as it is. Recalling goes
    // the other way and clamps, so the slot's content need not be within the limits. In both cases
    // the reply holds the zoom now in effect.
    if (store)
        zoom.presets[slot] = zoom.samples_per_px;
    else
        zoom.samples_per_px = clamp_samples_per_px(zoom.presets[slot]);
    return json::Value{{"samples_per_px", zoom.samples_per_px}};
}

CommandResult zoom_to_selection(Engine& engine, const json::Value& params) {
    const double width = engine::view::width_px(params);
    // Taken as a copy, so the range does not depend on the session object once session_mut() is
    // called.
    const model::Range selection = engine.session->edit.selection;
    // With an empty selection nothing is changed and the dirty flag stays as it was; the reply is
    // the same empty object.
    if (selection.start < selection.end) {
        engine.dirty = true;
        engine::view::show_range(engine.session_mut().edit.zoom, selection, width);
    }
    return json::Value::object();
}

// The session, or 30 seconds when it is shorter, with a small margin.
CommandResult zoom_fit(Engine& engine, const json::Value& params) {
    const double width = engine::view::width_px(params);
    const Session& s = *engine.session;
    // 30 seconds in samples, for example 1,440,000 at 48 kHz. This also keeps an empty session
    // from giving a length of zero.
    const Samples shortest = arith::round_i64(static_cast<double>(s.sample_rate) * 30.0);
    // The margin is 5 percent. A 10 second session at 48 kHz uses the 1,440,000 minimum, giving
    // 1,512,000 samples; over 1200 pixels that is 1260 samples per pixel, before clamping.
    const double length = static_cast<double>(std::max(s.end_position(), shortest)) * 1.05;
    engine.dirty = true;
    auto& zoom = engine.session_mut().edit.zoom;
    zoom.samples_per_px = clamp_samples_per_px(length / width);
    // The fit is worked out from the start of the timeline, so the view has to begin there as
    // well.
    zoom.scroll = 0;
    return json::Value::object();
}

CommandResult scroll(Engine& engine, const json::Value& params) {
    // A position that cannot be resolved ends the command here, before the dirty flag is set or
    // the scroll moves.
    VELMORA_TRY(auto to, args::position(engine, "view.scroll", params, "to"));
    const double by_px = finite_number(params, "by_px").value_or(0.0);
    engine.dirty = true;
    auto& zoom = engine.session_mut().edit.zoom;
    // `to` is absolute and wins over `by_px`. A pixel distance is scaled by the current zoom: 50
    // pixels at 200 samples per pixel move 10,000 samples, and a negative number moves back. The
    // saturating add stops at the limit of the type where a plain sum could overflow. With neither
    // parameter the scroll stays put, apart from the clamp.
    const Samples next =
        to ? *to : arith::sat_add(zoom.scroll, arith::round_i64(by_px * zoom.samples_per_px));
    zoom.scroll = clamp_scroll(next);
    return json::Value{{"scroll", zoom.scroll}};
}

CommandResult waveform_zoom(Engine& engine, const json::Value& params) {
    engine.dirty = true;
    auto& zoom = engine.session_mut().edit.zoom;
    float candidate = 0.0f;
    // `value` sets the zoom outright and takes precedence. Otherwise the current zoom is
    // multiplied by `factor`, or by 2 without one, so 1.5 becomes 3.
    if (const json::Value* v = args::get(params, "value"); v != nullptr && v->is_number())
        candidate = static_cast<float>(v->get<double>());
    else
        candidate = static_cast<float>(static_cast<double>(zoom.waveform_zoom) *
                                       finite_number(params, "factor").value_or(2.0));
    // The finite test is needed besides the clamp, because std::clamp hands NaN back unchanged and
    // it would then be stored. Such a result falls back to 1.
    zoom.waveform_zoom = std::isfinite(candidate) ? std::clamp(candidate, engine::view::kMinWaveformZoom,
                                                               engine::view::kMaxWaveformZoom)
                                                  : 1.0f;
    return json::Value{{"waveform_zoom", values::f32(zoom.waveform_zoom)}};
}

// The zoom toggle's rows are journaled.

constexpr double kDefaultHeightPx = 600.0;

// The selected tracks that are not hidden, in track order, with their heights.
std::vector<std::pair<Id, model::TrackHeight>> selected_track_heights(const Session& s) {
    // The set is only for lookup; walking s.tracks is what gives track order, whatever order the
    // tracks were selected in.
    const std::unordered_set<Id> selected(s.edit.selected_tracks.begin(), s.edit.selected_tracks.end());
    std::vector<std::pair<Id, model::TrackHeight>> pairs;
    for (const auto& track : s.tracks)
        if (!track.hidden && selected.count(track.id) != 0)
            pairs.emplace_back(track.id, track.height);
    return pairs;
}

// On: remembers the zoom, scroll and heights of the selected tracks, shares
// the window height among those tracks and shows the edit selection. Off:
// puts back what was remembered.
CommandResult zoom_toggle(Engine& engine, const json::Value& params) {
    Session& s = engine.begin_change();
    // Whether something is stored is itself the on/off state. The exchange reads and clears it in
    // one step, so the off path is already finished with it and the on path fills it again further
    // down.
    std::optional<model::ZoomToggle> stored = std::exchange(s.edit.zoom_toggle, std::nullopt);
    model::ZoomState& zoom = s.edit.zoom;

    if (stored) {
        zoom.samples_per_px = engine::view::clamp_samples_per_px(stored->samples_per_px);
        zoom.scroll = engine::view::clamp_scroll(stored->scroll);
        // Heights are matched by track id, not by position or by the present selection. Reordered
        // tracks still get their own height back, tracks added since then keep theirs, and
        // remembered tracks that no longer exist are skipped.
        for (std::size_t i = 0; i < s.tracks.size(); ++i) {
            // Reads the id through const access; the writable s.tracks[i] is used only for a track
            // whose height is really set.
            const Id id = std::as_const(s.tracks)[i].id;
            auto pair = std::find_if(stored->heights.begin(), stored->heights.end(),
                                     [&](const auto& p) { return p.first == id; });
            if (pair != stored->heights.end())
                s.tracks[i].height = pair->second;
        }
        return json::Value{{"on", false}};
    }

    // Must run before the loop that resizes the tracks, since these are the heights to put back
    // later.
    auto pairs = selected_track_heights(s);
    double height = kDefaultHeightPx;
    if (const json::Value* v = args::get(params, "height_px");
        v != nullptr && v->is_number() && std::isfinite(v->get<double>()))
        height = v->get<double>();
    // With 600 pixels and 4 tracks the share is 600 / 4 - 1 = 149. The max with 1 avoids dividing
    // by zero when no visible track is selected.
    const double share = height / static_cast<double>(std::max<std::size_t>(pairs.size(), 1)) - 1.0;
    // Clamped while still a double, because converting an out-of-range value to uint16_t is
    // undefined. With 50 tracks the share is 11 and is raised to 16, so many tracks together can
    // exceed the window height.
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
    // Saved before show_range below overwrites `zoom`; in the other order, switching off would
    // return to the toggled view. `pairs` is moved from and not used again.
    s.edit.zoom_toggle = model::ZoomToggle{zoom.samples_per_px, zoom.scroll, std::move(pairs)};
    engine::view::show_range(zoom, s.edit.selection, engine::view::width_px(params));
    return json::Value{{"on", true}};
}

// Forgets the remembered state without applying it, so the present zoom, scroll and heights stay
// and the next toggle switches on afresh. `canceled` is false when nothing was stored.
CommandResult zoom_toggle_cancel(Engine& engine, const json::Value&) {
    Session& s = engine.begin_change();
    const bool canceled = s.edit.zoom_toggle.has_value();
    s.edit.zoom_toggle.reset();
    return json::Value{{"canceled", canceled}, {"on", false}};
}

} // namespace

// The `keeps` value of each row has to agree with its handler: view_only for those that work
// through session_mut() or the zoom helpers, journal for the two that call begin_change().
std::vector<CommandSpec> commands() {
    return {
        CommandSpec{.shortcut = "Cmd+]",
                    .id = "view.zoom_in",
                    .label = "Zoom In",
                    .params = "{}",
                    .enabled = enabled::always,
                    .handler = zoom_in,
                    .keeps = Keeps::view_only},
        CommandSpec{.shortcut = "Cmd+[",
                    .id = "view.zoom_out",
                    .label = "Zoom Out",
                    .params = "{}",
                    .enabled = enabled::always,
                    .handler = zoom_out,
                    .keeps = Keeps::view_only},
        CommandSpec{.id = "view.zoom_by",
                    .label = "Zoom By",
                    .params =
                        "{factor: >1 zooms in, x?: px into the timeline to hold (else the insertion point if "
                        "on screen)}",
                    .enabled = enabled::always,
                    .handler = zoom_by,
                    .keeps = Keeps::view_only},
        CommandSpec{.id = "view.zoom_set",
                    .label = "Set Zoom",
                    .params = "{samples_per_px}",
                    .enabled = enabled::always,
                    .handler = zoom_set,
                    .keeps = Keeps::view_only},
        CommandSpec{.shortcut = "Cmd+Ctrl+1-5",
                    .id = "view.zoom_preset",
                    .label = "Zoom Preset",
                    .params = "{preset: 1..5, store?: bool}",
                    .enabled = enabled::always,
                    .handler = zoom_preset,
                    .keeps = Keeps::view_only},
        CommandSpec{.shortcut = "Alt+F",
                    .id = "view.zoom_to_selection",
                    .label = "Zoom to Selection",
                    .params = "{width_px?: 1200}",
                    .enabled = enabled::always,
                    .handler = zoom_to_selection,
                    .keeps = Keeps::view_only},
        CommandSpec{.shortcut = "Alt+A",
                    .id = "view.zoom_fit",
                    .label = "Fill Window With Session",
                    .params = "{width_px?: 1200}",
                    .enabled = enabled::always,
                    .handler = zoom_fit,
                    .keeps = Keeps::view_only},
        CommandSpec{.id = "view.scroll",
                    .label = "Scroll Timeline",
                    .params = "{to?: position, by_px?: n}",
                    .enabled = enabled::always,
                    .handler = scroll,
                    .keeps = Keeps::view_only},
        CommandSpec{.shortcut = "Cmd+Alt+[ / ]",
                    .id = "view.waveform_zoom",
                    .label = "Waveform Zoom",
                    .params = "{factor?: 2 | value}",
                    .enabled = enabled::always,
                    .handler = waveform_zoom,
                    .keeps = Keeps::view_only},
        CommandSpec{.id = "view.zoom_toggle",
                    .label = "Zoom Toggle",
                    .params = "{width_px?: 1200, height_px?: 600}",
                    .enabled = enabled::always,
                    .handler = zoom_toggle,
                    .keeps = Keeps::journal},
        CommandSpec{.shortcut = "Alt+Shift+E",
                    .id = "view.zoom_toggle_cancel",
                    .label = "Cancel Zoom Toggle",
                    .params = "{}",
                    .enabled = enabled::always,
                    .handler = zoom_toggle_cancel,
                    .keeps = Keeps::journal},
    };
}

} // namespace velmora::engine::cmd::view::zoom
