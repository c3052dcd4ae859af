// The rulers, counters, grid and nudge commands: the main rulers shown, the main and sub counters' formats,
// the grid value and its lines, and the nudge value.

#include "commands/modules.h"

#include <velmora/engine/resolve.h>
#include <velmora/engine/ruler.h>
#include <velmora/engine/view_state.h>
#include <velmora/model/text.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>

namespace velmora::engine::cmd::view::counters_grid {
namespace {

using model::TimeFormat;

// Counter formats by key or display name, ignoring ASCII case.
std::optional<TimeFormat> counter_format(const json::Value& params) {
    // An empty result covers both a missing format and an unknown one, so callers cannot tell the
    // two apart. main_counter refuses it, while sub_counter stores it as "no format".
    auto text = args::str(params, "format");
    if (!text)
        return std::nullopt;
    // Eight spellings lead to five formats, so "Feet+Frames" and "feet_frames" give the same one.
    // Keep the size in step with the rows: too many rows fail to compile, but too large a size
    // adds entries with an empty name, which an empty text would then match.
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

// No format becomes a JSON null. Only sub_counter can produce that, since main_counter returns an
// error before it gets here without a format.
json::Value format_name(std::optional<TimeFormat> format) {
    return format ? json::Value(std::string(model::time_format_name(*format))) : json::Value(nullptr);
}

// These rows are journaled.

CommandResult ruler(Engine& engine, const json::Value& params) {
    auto name = args::str(params, "ruler");
    // ruler_order_main serves as the test for a known ruler name. It runs before begin_change, so
    // an unknown name never reaches the list of rulers.
    if (!name || !ruler_order_main(*name))
        return err(EngineError::bad_params("view.ruler", "unknown ruler"));
    const std::string wanted(*name);
    auto& rulers = engine.begin_change().edit.rulers;
    const bool shown = std::find(rulers.begin(), rulers.end(), wanted) != rulers.end();
    // An explicit `visible` wins; otherwise the current state is flipped. A ruler already in the
    // list is hidden when `visible` is omitted, but stays shown when it is true.
    const bool visible = args::flag(params, "visible").value_or(!shown);
    // Passes the wanted end state rather than a toggle, so the decision is made once above and the
    // reply reports the same value.
    set_ruler_main(rulers, wanted, visible);
    return json::Value{{"ruler", wanted}, {"visible", visible}};
}

// The main counter must have a format, so an empty result is refused before the change is opened
// and the previous format stays.
CommandResult main_counter(Engine& engine, const json::Value& params) {
    auto format = counter_format(params);
    if (!format)
        return err(EngineError::bad_params("view.main_counter", "unknown format"));
    engine.begin_change().edit.main_counter = *format;
    return json::Value{{"format", format_name(format)}};
}

// Here the format is optional, so the result is stored as it comes: omitting `format` clears the
// sub counter, and the reply then holds null.
CommandResult sub_counter(Engine& engine, const json::Value& params) {
    auto format = counter_format(params);
    engine.begin_change().edit.sub_counter = format;
    return json::Value{{"format", format_name(format)}};
}

CommandResult grid(Engine& engine, const json::Value& params) {
    // The current grid goes in along with the parameters because a request may be relative: a
    // `step` only has meaning measured from the value in use. Parsing comes before begin_change,
    // so an unknown value changes nothing.
    auto value = engine::view::parse_grid_value(params, engine.session->edit.grid);
    if (!value)
        return err(EngineError::bad_params("view.grid", "unknown grid value"));
    auto& edit = engine.begin_change().edit;
    edit.grid = *value;
    // The lines are touched only when `lines` is given, so changing the grid value alone keeps
    // them shown or hidden as they were.
    if (auto lines = args::flag(params, "lines"))
        edit.grid_lines = *lines;
    // The label is read back from the stored value, so after a `step` the caller learns which grid
    // it arrived at.
    return json::Value{{"grid", edit.grid.label()}};
}

CommandResult grid_lines(Engine& engine, const json::Value& params) {
    auto& edit = engine.begin_change().edit;
    // With `value` the lines are set to it, and without it they flip: from true, an empty request
    // gives false. The right side reads the old state before the assignment replaces it.
    edit.grid_lines = args::flag(params, "value").value_or(!edit.grid_lines);
    return json::Value{{"value", edit.grid_lines}};
}

// Shares its parser with grid but passes the nudge value as the current one, so a `step` moves
// from the nudge and leaves the grid alone. It does not read `lines`.
CommandResult nudge(Engine& engine, const json::Value& params) {
    auto value = engine::view::parse_grid_value(params, engine.session->edit.nudge);
    if (!value)
        return err(EngineError::bad_params("view.nudge", "unknown nudge value"));
    auto& edit = engine.begin_change().edit;
    edit.nudge = *value;
    return json::Value{{"nudge", edit.nudge.label()}};
}

} // namespace

// All rows keep the journal only, so these view settings do not take part in undo. The ruler names
// and counter formats in the parameter texts are plain documentation: a new one must also be
// accepted by ruler_order_main or the table in counter_format.
std::vector<CommandSpec> commands() {
    return {
        CommandSpec{.id = "view.ruler",
                    .label = "Rulers",
                    .menu = {"View", "Rulers"},
                    .params =
                        "{ruler: bars_beats|min_secs|timecode|feet_frames|samples|tempo|meter|markers|key|"
                        "chords, visible?: bool}",
                    .enabled = enabled::always,
                    .handler = ruler,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "view.main_counter",
                    .label = "Main Counter",
                    .menu = {"View", "Main Counter"},
                    .params = "{format: bars_beats|min_secs|timecode|feet_frames|samples}",
                    .enabled = enabled::always,
                    .handler = main_counter,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "view.sub_counter",
                    .label = "Sub Counter",
                    .params = "{format?: … | null}",
                    .enabled = enabled::always,
                    .handler = sub_counter,
                    .keeps = Keeps::journal},
        CommandSpec{.shortcut = "Shift+=/-",
                    .id = "view.grid",
                    .label = "Grid Value",
                    .params =
                        "{value: '1/16' | '1 bar' | '1/8t' | '1/4.' | {seconds} | {frames} | {samples}, or "
                        "step: ±n values larger or smaller; lines?: bool}",
                    .enabled = enabled::always,
                    .handler = grid,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "view.grid_lines",
                    .label = "Show Grid Lines",
                    .params = "{value?: bool}",
                    .enabled = enabled::always,
                    .handler = grid_lines,
                    .keeps = Keeps::journal},
        CommandSpec{.shortcut = "Alt+Shift+=/-",
                    .id = "view.nudge",
                    .label = "Nudge Value",
                    .params = "{value or step: like grid}",
                    .enabled = enabled::always,
                    .handler = nudge,
                    .keeps = Keeps::journal},
    };
}

} // namespace velmora::engine::cmd::view::counters_grid
