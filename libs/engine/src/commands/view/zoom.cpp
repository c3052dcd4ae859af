#include "commands/modules.h"

#include <velmora/engine/resolve.h>
#include <velmora/engine/ruler.h>
#include <velmora/engine/values.h>
#include <velmora/engine/view_state.h>
#include <velmora/model/arith.h>
#include <velmora/model/text.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace velmora::engine::cmd::view {
namespace {

using engine::view::clamp_samples_per_px;
using engine::view::clamp_scroll;
using model::TimeFormat;

// A finite JSON number at `key`.
std::optional<double> finite_number(const json::Value& params, std::string_view key) {
    const json::Value* v = args::get(params, key);
    if (v == nullptr || !v->is_number())
        return std::nullopt;
    const double d = v->get<double>();
    return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

// Counter formats by key or display name, ignoring ASCII case.
std::optional<TimeFormat> counter_format(const json::Value& params) {
    auto text = args::str(params, "format");
    if (!text)
        return std::nullopt;
    static constexpr std::array<std::pair<std::string_view, TimeFormat>, 8> kNames = {{
        {"bars_beats", TimeFormat::BarsBeats},
        {"bars|beats", TimeFormat::BarsBeats},
        {"min_secs", TimeFormat::MinSecs},
        {"min:secs", TimeFormat::MinSecs},
        {"timecode", TimeFormat::Timecode},
        {"feet_frames", TimeFormat::FeetFrames},
        {"feet+frames", TimeFormat::FeetFrames},
        {"samples", TimeFormat::Samples},
    }};
    for (const auto& [name, format] : kNames)
        if (model::text::ascii_iequal(*text, name))
            return format;
    return std::nullopt;
}

json::Value format_name(std::optional<TimeFormat> format) {
    return format ? json::Value(std::string(model::time_format_name(*format))) : json::Value(nullptr);
}

// Zoom and scroll. These rows are view-only: they set the dirty flag but
// leave the revision alone.

CommandResult zoom_in(Engine& engine, const json::Value&) {
    return engine::view::zoom_by_factor(engine, 0.5, std::nullopt);
}

CommandResult zoom_out(Engine& engine, const json::Value&) {
    return engine::view::zoom_by_factor(engine, 2.0, std::nullopt);
}

CommandResult zoom_by(Engine& engine, const json::Value& params) {
    const json::Value* factor = args::get(params, "factor");
    if (factor == nullptr || !factor->is_number() || !(factor->get<double>() > 0.0))
        return err(EngineError::bad_params("view.zoom_by", "factor must be a positive number"));
    std::optional<double> anchor;
    if (const json::Value* x = args::get(params, "x"); x != nullptr && x->is_number())
        anchor = x->get<double>();
    return engine::view::zoom_by_factor(engine, 1.0 / factor->get<double>(), anchor);
}

CommandResult zoom_set(Engine& engine, const json::Value& params) {
    const double wanted =
        finite_number(params, "samples_per_px").value_or(engine::view::kDefaultSamplesPerPx);
    engine.dirty = true;
    auto& zoom = engine.session_mut().edit.zoom;
    zoom.samples_per_px = clamp_samples_per_px(wanted);
    return json::Value{{"samples_per_px", zoom.samples_per_px}};
}

CommandResult zoom_preset(Engine& engine, const json::Value& params) {
    std::int64_t preset = 1;
    if (auto n = finite_number(params, "preset"))
        preset = std::clamp<std::int64_t>(arith::round_i64(*n), 1, 5);
    const auto slot = static_cast<std::size_t>(preset - 1);
    const bool store = args::is_true(params, "store");
    engine.dirty = true;
    auto& zoom = engine.session_mut().edit.zoom;
    if (store)
        zoom.presets[slot] = zoom.samples_per_px;
    else
        zoom.samples_per_px = clamp_samples_per_px(zoom.presets[slot]);
    return json::Value{{"samples_per_px", zoom.samples_per_px}};
}

CommandResult zoom_to_selection(Engine& engine, const json::Value& params) {
    const double width = engine::view::width_px(params);
    const model::Range selection = engine.session->edit.selection;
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
    const Samples shortest = arith::round_i64(static_cast<double>(s.sample_rate) * 30.0);
    const double length = static_cast<double>(std::max(s.end_position(), shortest)) * 1.05;
    engine.dirty = true;
    auto& zoom = engine.session_mut().edit.zoom;
    zoom.samples_per_px = clamp_samples_per_px(length / width);
    zoom.scroll = 0;
    return json::Value::object();
}

CommandResult scroll(Engine& engine, const json::Value& params) {
    VELMORA_TRY(auto to, args::position(engine, "view.scroll", params, "to"));
    const double by_px = finite_number(params, "by_px").value_or(0.0);
    engine.dirty = true;
    auto& zoom = engine.session_mut().edit.zoom;
    const Samples next =
        to ? *to : arith::sat_add(zoom.scroll, arith::round_i64(by_px * zoom.samples_per_px));
    zoom.scroll = clamp_scroll(next);
    return json::Value{{"scroll", zoom.scroll}};
}

CommandResult waveform_zoom(Engine& engine, const json::Value& params) {
    engine.dirty = true;
    auto& zoom = engine.session_mut().edit.zoom;
    float candidate = 0.0f;
    if (const json::Value* v = args::get(params, "value"); v != nullptr && v->is_number())
        candidate = static_cast<float>(v->get<double>());
    else
        candidate = static_cast<float>(static_cast<double>(zoom.waveform_zoom) *
                                       finite_number(params, "factor").value_or(2.0));
    zoom.waveform_zoom = std::isfinite(candidate) ? std::clamp(candidate, engine::view::kMinWaveformZoom,
                                                               engine::view::kMaxWaveformZoom)
                                                  : 1.0f;
    return json::Value{{"waveform_zoom", values::f32(zoom.waveform_zoom)}};
}

// Rulers, counters, grid and nudge: journaled rows.

CommandResult ruler(Engine& engine, const json::Value& params) {
    auto name = args::str(params, "ruler");
    if (!name || !ruler_order_main(*name))
        return err(EngineError::bad_params("view.ruler", "unknown ruler"));
    const std::string wanted(*name);
    auto& rulers = engine.begin_change().edit.rulers;
    const bool shown = std::find(rulers.begin(), rulers.end(), wanted) != rulers.end();
    const bool visible = args::flag(params, "visible").value_or(!shown);
    set_ruler_main(rulers, wanted, visible);
    return json::Value{{"ruler", wanted}, {"visible", visible}};
}

CommandResult main_counter(Engine& engine, const json::Value& params) {
    auto format = counter_format(params);
    if (!format)
        return err(EngineError::bad_params("view.main_counter", "unknown format"));
    engine.begin_change().edit.main_counter = *format;
    return json::Value{{"format", format_name(format)}};
}

CommandResult sub_counter(Engine& engine, const json::Value& params) {
    auto format = counter_format(params);
    engine.begin_change().edit.sub_counter = format;
    return json::Value{{"format", format_name(format)}};
}

CommandResult grid(Engine& engine, const json::Value& params) {
    auto value = engine::view::parse_grid_value(params, engine.session->edit.grid);
    if (!value)
        return err(EngineError::bad_params("view.grid", "unknown grid value"));
    auto& edit = engine.begin_change().edit;
    edit.grid = *value;
    if (auto lines = args::flag(params, "lines"))
        edit.grid_lines = *lines;
    return json::Value{{"grid", edit.grid.label()}};
}

CommandResult grid_lines(Engine& engine, const json::Value& params) {
    auto& edit = engine.begin_change().edit;
    edit.grid_lines = args::flag(params, "value").value_or(!edit.grid_lines);
    return json::Value{{"value", edit.grid_lines}};
}

CommandResult nudge(Engine& engine, const json::Value& params) {
    auto value = engine::view::parse_grid_value(params, engine.session->edit.nudge);
    if (!value)
        return err(EngineError::bad_params("view.nudge", "unknown nudge value"));
    auto& edit = engine.begin_change().edit;
    edit.nudge = *value;
    return json::Value{{"nudge", edit.nudge.label()}};
}

CommandSpec view_only(CommandSpec row) {
    row.enabled = enabled::always;
    row.view_only = true;
    return row;
}

CommandSpec journaled(CommandSpec row) {
    row.enabled = enabled::always;
    row.journaled = true;
    return row;
}

} // namespace

std::vector<CommandSpec> commands() {
    return {
        view_only({.shortcut = "Cmd+]",
                   .id = "view.zoom_in",
                   .label = "Zoom In",
                   .params = "{}",
                   .handler = zoom_in}),
        view_only({.shortcut = "Cmd+[",
                   .id = "view.zoom_out",
                   .label = "Zoom Out",
                   .params = "{}",
                   .handler = zoom_out}),
        view_only({.id = "view.zoom_by",
                   .label = "Zoom By",
                   .params =
                       "{factor: >1 zooms in, x?: px into the timeline to hold (else the insertion point if "
                       "on screen)}",
                   .handler = zoom_by}),
        view_only(
            {.id = "view.zoom_set", .label = "Set Zoom", .params = "{samples_per_px}", .handler = zoom_set}),
        view_only({.shortcut = "Cmd+Ctrl+1-5",
                   .id = "view.zoom_preset",
                   .label = "Zoom Preset",
                   .params = "{preset: 1..5, store?: bool}",
                   .handler = zoom_preset}),
        view_only({.shortcut = "Alt+F",
                   .id = "view.zoom_to_selection",
                   .label = "Zoom to Selection",
                   .params = "{width_px?: 1200}",
                   .handler = zoom_to_selection}),
        view_only({.shortcut = "Alt+A",
                   .id = "view.zoom_fit",
                   .label = "Fill Window With Session",
                   .params = "{width_px?: 1200}",
                   .handler = zoom_fit}),
        view_only({.id = "view.scroll",
                   .label = "Scroll Timeline",
                   .params = "{to?: position, by_px?: n}",
                   .handler = scroll}),
        view_only({.shortcut = "Cmd+Alt+[ / ]",
                   .id = "view.waveform_zoom",
                   .label = "Waveform Zoom",
                   .params = "{factor?: 2 | value}",
                   .handler = waveform_zoom}),
        journaled({.id = "view.ruler",
                   .label = "Rulers",
                   .menu = {"View", "Rulers"},
                   .params =
                       "{ruler: bars_beats|min_secs|timecode|feet_frames|samples|tempo|meter|markers|key|"
                       "chords, visible?: bool}",
                   .handler = ruler}),
        journaled({.id = "view.main_counter",
                   .label = "Main Counter",
                   .menu = {"View", "Main Counter"},
                   .params = "{format: bars_beats|min_secs|timecode|feet_frames|samples}",
                   .handler = main_counter}),
        journaled({.id = "view.sub_counter",
                   .label = "Sub Counter",
                   .params = "{format?: … | null}",
                   .handler = sub_counter}),
        journaled({.shortcut = "Shift+=/-",
                   .id = "view.grid",
                   .label = "Grid Value",
                   .params =
                       "{value: '1/16' | '1 bar' | '1/8t' | '1/4.' | {seconds} | {frames} | {samples}, or "
                       "step: ±n values larger or smaller; lines?: bool}",
                   .handler = grid}),
        journaled({.id = "view.grid_lines",
                   .label = "Show Grid Lines",
                   .params = "{value?: bool}",
                   .handler = grid_lines}),
        journaled({.shortcut = "Alt+Shift+=/-",
                   .id = "view.nudge",
                   .label = "Nudge Value",
                   .params = "{value or step: like grid}",
                   .handler = nudge}),
    };
}

} // namespace velmora::engine::cmd::view
