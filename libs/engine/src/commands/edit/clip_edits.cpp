// The Edit menu: undo and redo, the clipboard, the edit selection, and the
// commands that cut, copy, move, trim, separate, heal and fade clips over a
// range. Handlers read their parameters and the edit mode, then hand the work
// to the clip-editing core.

#include "commands/modules.h"

#include <velmora/engine/analysis_edits.h>
#include <velmora/engine/clipboard_ops.h>
#include <velmora/engine/editing.h>
#include <velmora/engine/resolve.h>
#include <velmora/model/arith.h>
#include <velmora/model/input_file.h>

#include <cmath>

#include <fmt/format.h>

namespace velmora::engine::cmd::edit {
namespace {

using editing::EditError;
using model::EditMode;
using model::Range;

constexpr std::string_view kSnapFlag = "edit.snap_to_grid";
constexpr std::string_view kShuffleLockFlag = "edit.shuffle_lock";
constexpr std::string_view kRelativeGridFlag = "edit.relative_grid";

EngineError failed(std::string_view id, EditError e) {
    return EngineError::bad_params(id, editing::edit_error_text(e));
}

bool in_shuffle(const Engine& engine) {
    return engine.session->edit.edit_mode == EditMode::Shuffle;
}
bool in_grid_mode(const Engine& engine) {
    const EditMode mode = engine.session->edit.edit_mode;
    return mode == EditMode::Grid || mode == EditMode::GridRelative;
}
bool follows_edits(const Engine& engine) {
    return engine.session->edit.automation_follows_edit;
}
bool has_key(const json::Value& params, std::string_view key) {
    return args::get(params, key) != nullptr;
}

json::Value id_array(const std::vector<Id>& ids) {
    json::Value out = json::Value::array();
    for (Id id : ids)
        out.push_back(id);
    return out;
}

json::Value selection_reply(const Session& s) {
    return json::Value{{"selection", range_to_value(s.edit.selection)}};
}

// ------------------------------------------------------------------ undo and redo

CommandResult undo(Engine& engine, const json::Value&) {
    return json::Value{{"undone", engine.undo()}};
}
CommandResult redo(Engine& engine, const json::Value&) {
    return json::Value{{"redone", engine.redo()}};
}

// ------------------------------------------------------------------ clipboard

CommandResult copy_to_clipboard(Engine& engine, const json::Value& params, bool cut, std::string_view id) {
    VELMORA_TRY(auto tracks, args::tracks(engine, id, params));
    VELMORA_TRY(const Range range, args::range(engine, id, params));
    if (range.end <= range.start)
        return err(EngineError::bad_params(id, "selection is empty"));
    Clipboard board = editing::copy_for_clipboard(*engine.session, tracks, range);
    if (cut) {
        const bool close_gap = in_shuffle(engine), automation = follows_edits(engine);
        Session& s = engine.begin_change();
        for (Id track : tracks)
            if (auto done = editing::cut_track_range(s, track, range.start, range.end, close_gap, automation);
                !done)
                return err(failed(id, done.error()));
        s.edit.selection = {range.start, range.start};
    }
    const std::size_t clips = editing::clip_count(board);
    const Samples length = board.length;
    engine.clipboard = std::move(board);
    return json::Value{{"clips", clips}, {"length", length}};
}

CommandResult cut(Engine& engine, const json::Value& params) {
    return copy_to_clipboard(engine, params, true, "edit.cut");
}
CommandResult copy(Engine& engine, const json::Value& params) {
    return copy_to_clipboard(engine, params, false, "edit.copy");
}

CommandResult clear(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "edit.clear";
    VELMORA_TRY(auto tracks, args::tracks(engine, id, params));
    VELMORA_TRY(const Range range, args::range(engine, id, params));
    VELMORA_TRY(const std::vector<Id> clips, args::clips(engine, id, params));
    const bool shuffle = in_shuffle(engine);
    Session& s = engine.begin_change();
    std::size_t removed = 0;
    if (range.end <= range.start && !clips.empty()) {
        removed = editing::remove_clips(s, clips, shuffle);
        s.edit.selected_clips.clear();
    } else {
        for (Id track : tracks) {
            auto cleared = editing::clear_range(s, track, range.start, range.end, shuffle);
            if (!cleared)
                return err(failed(id, cleared.error()));
            removed += cleared->size();
        }
    }
    return json::Value{{"removed", removed}};
}

// Resets the gain of the clips; counts the clips reset.
json::Value reset_clip_gain(Engine& engine, const std::vector<Id>& clips) {
    Session& s = engine.begin_change();
    std::size_t reset = 0;
    for (Id clip : clips)
        reset += editing::reset_clip_gain(s, clip) ? 1 : 0;
    return json::Value{{"clips", reset}};
}

CommandResult clear_clip_gain(Engine& engine, const json::Value& params) {
    VELMORA_TRY(const std::vector<Id> clips, args::clips(engine, "edit.clear_clip_gain", params));
    return reset_clip_gain(engine, clips);
}

// The copy first: when it fails (under its own id) nothing is cleared.
CommandResult cut_clip_gain(Engine& engine, const json::Value& params) {
    VELMORA_TRY(const std::vector<Id> clips, args::clips(engine, "edit.cut_clip_gain", params));
    VELMORA_TRY(auto copied, edit_more::copy_clip_gain(engine, params));
    (void)copied;
    return reset_clip_gain(engine, clips);
}

CommandResult cut_all_automation(Engine& engine, const json::Value& params) {
    return edit_more::automation_to_clipboard(engine, params, editing::LaneFilter::All, true,
                                              "edit.cut_all_automation");
}

CommandResult clear_automation(Engine& engine, const json::Value& params, editing::LaneFilter filter) {
    constexpr std::string_view id = "edit.clear_automation";
    VELMORA_TRY(auto tracks, args::tracks(engine, id, params));
    VELMORA_TRY(const Range range, args::range(engine, id, params));
    Session& s = engine.begin_change();
    std::size_t removed = 0;
    for (Id track : tracks)
        removed += editing::remove_automation(s, track, range.start, range.end, filter);
    return json::Value{{"points_removed", removed}};
}
CommandResult clear_all_automation(Engine& engine, const json::Value& params) {
    return clear_automation(engine, params, editing::LaneFilter::All);
}
CommandResult clear_pan_automation(Engine& engine, const json::Value& params) {
    return clear_automation(engine, params, editing::LaneFilter::Pan);
}
CommandResult clear_plugin_automation(Engine& engine, const json::Value& params) {
    return clear_automation(engine, params, editing::LaneFilter::Plugin);
}

CommandResult paste(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "edit.paste";
    VELMORA_TRY(auto tracks, args::tracks(engine, id, params));
    VELMORA_TRY(const auto at, args::position(engine, id, params, "at"));
    // Explicit targets let a paste past its rule; with nothing copied it would
    // still move the edit selection.
    VELMORA_CHECK(edit_more::nothing_copied(id, enabled::has_clipboard(engine)));
    VELMORA_TRY(Clipboard board, engine.clipboard_clone());
    const Session& view = *engine.session;
    const Samples position = at ? *at : editing::default_paste_position(view, board);
    const Range selection = view.edit.selection;
    editing::PasteRequest request;
    request.position = position;
    request.insert = in_shuffle(engine) && !board.automation_only;
    if (request.insert && !at && selection.end > selection.start)
        request.clear_first = selection;
    request.automation = follows_edits(engine);

    Session& s = engine.begin_change();
    auto pasted = editing::paste_clipboard(s, board, tracks, request);
    if (!pasted)
        return err(failed(id, pasted.error()));
    const Samples end = arith::sat_add(position, board.length);
    s.edit.selection = {std::min(position, end), std::max(position, end)};
    engine.clipboard = std::move(board);
    return json::Value{{"pasted", *pasted}};
}

CommandResult paste_repeat_to_fill(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "edit.paste_repeat_to_fill";
    VELMORA_TRY(const Range range, args::range(engine, id, params));
    VELMORA_TRY(auto tracks, args::tracks(engine, id, params));
    VELMORA_CHECK(edit_more::nothing_copied(id, enabled::has_clipboard(engine)));
    VELMORA_TRY(Clipboard board, engine.clipboard_clone());
    Session& s = engine.begin_change();
    const std::size_t repeats = editing::repeat_to_fill(s, board, tracks, range);
    engine.clipboard = std::move(board);
    return json::Value{{"repeats", repeats}};
}

// ------------------------------------------------------------------ the edit selection

CommandResult restore_last_selection(Engine& engine, const json::Value&) {
    if (!engine.previous_selection)
        return err(
            EngineError::bad_params("edit.restore_last_selection", "no previous selection to restore"));
    const PreviousSelection previous = *engine.previous_selection;
    std::vector<Id> tracks;
    for (Id t : previous.tracks)
        if (engine.session->find_track(t) != nullptr)
            tracks.push_back(t);
    Session& s = engine.begin_change();
    s.edit.selection = {previous.start, previous.end};
    s.edit.selected_tracks = std::move(tracks);
    return selection_reply(s);
}

CommandResult select(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "edit.select";
    editing::SelectRequest request;
    if (has_key(params, "tracks") || has_key(params, "track")) {
        VELMORA_TRY(auto tracks, args::track_list(engine, id, params));
        request.tracks = std::move(tracks);
    }
    VELMORA_TRY(request.start, args::position(engine, id, params, "start"));
    VELMORA_TRY(request.end, args::position(engine, id, params, "end"));
    VELMORA_TRY(request.clips, args::clip_list(engine, id, params));
    VELMORA_TRY(request.sources, args::id_list(id, params, "sources"));
    request.exact = args::flag(params, "exact").value_or(false);

    model::EditState next = editing::selected(*engine.session, request);
    if (!(next == engine.session->edit))
        engine.begin_change().edit = std::move(next);
    const model::EditState& now = engine.session->edit;
    return json::Value{{"clips", id_array(now.selected_clips)},
                       {"selection", range_to_value(now.selection)},
                       {"sources", id_array(now.selected_sources)},
                       {"tracks", id_array(now.selected_tracks)}};
}

CommandResult select_all(Engine& engine, const json::Value&) {
    Session& s = engine.begin_change();
    std::vector<Id> tracks;
    for (const model::Track& t : std::as_const(s).tracks)
        if (!t.hidden)
            tracks.push_back(t.id);
    const Samples end = s.end_position();
    s.edit.selected_tracks = tracks;
    s.edit.selection = {std::min<Samples>(0, end), std::max<Samples>(0, end)};
    return json::Value{{"end", end}, {"tracks", tracks.size()}};
}

CommandResult select_none(Engine& engine, const json::Value&) {
    auto& edit = engine.begin_change().edit;
    edit.selected_tracks.clear();
    edit.selected_clips.clear();
    edit.selected_sources.clear();
    edit.selection.end = edit.selection.start;
    return json::Value::object();
}

CommandResult selection_to_timeline(Engine& engine, const json::Value&) {
    auto& edit = engine.begin_change().edit;
    edit.timeline_selection = edit.selection;
    return json::Value::object();
}

CommandResult timeline_to_selection(Engine& engine, const json::Value&) {
    auto& edit = engine.begin_change().edit;
    edit.selection = edit.timeline_selection;
    return json::Value::object();
}

template <int Direction> CommandResult move_selection(Engine& engine, const json::Value&) {
    Session& s = engine.begin_change();
    s.edit.selection = editing::moved_selection(s.edit.selection, Direction);
    return selection_reply(s);
}

CommandResult scale_selection(Engine& engine, double factor) {
    Session& s = engine.begin_change();
    s.edit.selection = editing::scaled_selection(s.edit.selection, factor);
    return selection_reply(s);
}
CommandResult halve_selection(Engine& engine, const json::Value&) {
    return scale_selection(engine, 0.5);
}
CommandResult double_selection(Engine& engine, const json::Value&) {
    return scale_selection(engine, 2.0);
}

template <int Direction> CommandResult extend_selection(Engine& engine, const json::Value&) {
    Session& s = engine.begin_change();
    s.edit.selected_tracks = editing::extended_selection(s, s.edit.selected_tracks, Direction);
    return json::Value{{"tracks", id_array(s.edit.selected_tracks)}};
}

CommandResult remove_selection_top(Engine& engine, const json::Value&) {
    auto& tracks = engine.begin_change().edit.selected_tracks;
    if (!tracks.empty())
        tracks.erase(tracks.begin());
    return json::Value::object();
}

CommandResult remove_selection_bottom(Engine& engine, const json::Value&) {
    auto& tracks = engine.begin_change().edit.selected_tracks;
    if (!tracks.empty())
        tracks.pop_back();
    return json::Value::object();
}

// ------------------------------------------------------------------ copies after the range

CommandResult duplicate(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "edit.duplicate";
    VELMORA_TRY(auto tracks, args::tracks(engine, id, params));
    VELMORA_TRY(const Range range, args::range(engine, id, params));
    if (range.end <= range.start)
        return err(EngineError::bad_params(id, "selection is empty"));
    const bool automation = follows_edits(engine), insert = in_shuffle(engine);
    Session& s = engine.begin_change();
    const Samples length = arith::sat_sub(range.end, range.start);
    std::size_t placed = 0;
    for (Id track : tracks) {
        const auto copies = editing::copy_range(s, track, range.start, range.end);
        auto ids = editing::paste_clips(s, track, range.end, copies, length, insert);
        if (!ids)
            return err(failed(id, ids.error()));
        placed += ids->size();
        if (automation)
            editing::repeat_automation(s, track, range.start, range.end, length);
    }
    s.edit.selection = {arith::sat_add(range.start, length), arith::sat_add(range.end, length)};
    return json::Value{{"clips", placed}};
}

// `count` of the repeat command: rounded, 1 when unusable, within 1..999.
std::int64_t repeat_count(const json::Value& params) {
    const json::Value* v = args::get(params, "count");
    if (v == nullptr || !v->is_number())
        return 1;
    if (v->is_number_float() && !std::isfinite(v->get<double>()))
        return 1;
    return std::clamp<std::int64_t>(args::number_to_i64(*v), 1, 999);
}

CommandResult repeat(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "edit.repeat";
    const std::int64_t count = repeat_count(params);
    VELMORA_TRY(auto tracks, args::tracks(engine, id, params));
    VELMORA_TRY(const Range range, args::range(engine, id, params));
    if (range.end <= range.start)
        return err(EngineError::bad_params(id, "selection is empty"));
    const bool insert = in_shuffle(engine);
    Session& s = engine.begin_change();
    const Samples length = arith::sat_sub(range.end, range.start);
    for (Id track : tracks) {
        const auto copies = editing::copy_range(s, track, range.start, range.end);
        for (std::int64_t k = 1; k <= count; ++k) {
            const Samples at = arith::sat_add(range.start, arith::sat_mul(k, length));
            if (auto ids = editing::paste_clips(s, track, at, copies, length, insert); !ids)
                return err(failed(id, ids.error()));
        }
    }
    return json::Value{{"repeats", count}};
}

// ------------------------------------------------------------------ shift and silence

CommandResult shift(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "edit.shift";
    VELMORA_TRY(const auto by, args::position(engine, id, params, "by"));
    if (!by)
        return err(EngineError::bad_params(id, "`by` is required"));
    const bool later = args::flag(params, "later").value_or(true);
    VELMORA_TRY(const std::vector<Id> clips, args::clips(engine, id, params));
    Session& s = engine.begin_change();
    auto moved = editing::move_clips(s, clips, later ? *by : arith::sat_neg(*by), {});
    if (!moved)
        return err(failed(id, moved.error()));
    return json::Value{{"moved", *moved}};
}

CommandResult insert_silence(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "edit.insert_silence";
    VELMORA_TRY(auto tracks, args::tracks(engine, id, params));
    VELMORA_TRY(const Range range, args::range(engine, id, params));
    const bool automation = follows_edits(engine), shuffle = in_shuffle(engine);
    Session& s = engine.begin_change();
    const Samples length = arith::sat_sub(range.end, range.start);
    for (Id track : tracks) {
        if (length <= 0)
            break;
        if (shuffle) {
            if (auto room = editing::make_room(s, track, range.start, length); !room)
                return err(failed(id, room.error()));
        } else if (auto done = editing::cut_track_range(s, track, range.start, range.end, false, automation);
                   !done) {
            return err(failed(id, done.error()));
        }
    }
    return json::Value{{"inserted", length}};
}

CommandResult copy_to_new_playlist(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "edit.copy_to_new_playlist";
    VELMORA_TRY(auto tracks, args::tracks(engine, id, params));
    VELMORA_TRY(const Range range, args::range(engine, id, params));
    Session& s = engine.begin_change();
    for (Id track : tracks)
        if (auto done = editing::copy_to_new_playlist(s, track, range.start, range.end); !done)
            return err(failed(id, done.error()));
    return json::Value{{"tracks", tracks.size()}};
}

// ------------------------------------------------------------------ separate and heal

CommandResult split_at(Engine& engine, std::string_view id, const std::vector<Id>& tracks,
                       const std::vector<Samples>& positions) {
    Session& s = engine.begin_change();
    std::size_t separated = 0;
    for (Id track : tracks)
        for (Samples at : positions) {
            auto count = editing::split_clips_at(s, track, at);
            if (!count)
                return err(failed(id, count.error()));
            separated += *count;
        }
    return json::Value{{"separated", separated}};
}

CommandResult separate(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "edit.separate";
    VELMORA_TRY(auto tracks, args::tracks(engine, id, params));
    VELMORA_TRY(const auto at, args::position(engine, id, params, "at"));
    std::vector<Samples> positions;
    if (at) {
        positions = {*at};
    } else {
        VELMORA_TRY(const Range range, args::range(engine, id, params));
        positions = range.end > range.start ? std::vector<Samples>{range.start, range.end}
                                            : std::vector<Samples>{range.start};
    }
    return split_at(engine, id, tracks, positions);
}

CommandResult separate_on_grid(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "edit.separate_on_grid";
    constexpr std::size_t kMostLines = 10000;
    VELMORA_TRY(auto tracks, args::tracks(engine, id, params));
    VELMORA_TRY(const Range range, args::range(engine, id, params));
    return split_at(engine, id, tracks,
                    editing::grid_lines(*engine.session, range.start, range.end, kMostLines));
}

CommandResult heal(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "edit.heal";
    VELMORA_TRY(auto tracks, args::tracks(engine, id, params));
    VELMORA_TRY(Range range, args::range(engine, id, params));
    if (range.end <= range.start)
        range = {arith::sat_sub(range.start, 1), arith::sat_add(range.start, 1)};
    Session& s = engine.begin_change();
    std::size_t healed = 0;
    for (Id track : tracks)
        healed += editing::heal(s, track, range.start, range.end);
    return json::Value{{"healed", healed}};
}

// ------------------------------------------------------------------ trims

CommandResult trim_to_selection(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "edit.trim_to_selection";
    VELMORA_TRY(auto tracks, args::tracks(engine, id, params));
    VELMORA_TRY(const Range range, args::range(engine, id, params));
    Session& s = engine.begin_change();
    std::size_t trimmed = 0;
    for (Id track : tracks)
        trimmed += editing::trim_to_range(s, track, range.start, range.end);
    return json::Value{{"trimmed", trimmed}};
}

// Both insertion trims report their parameter errors as one command.
CommandResult trim_to_insertion(Engine& engine, const json::Value& params, bool starts) {
    constexpr std::string_view id = "edit.trim";
    VELMORA_TRY(auto tracks, args::tracks(engine, id, params));
    VELMORA_TRY(const auto at, args::position(engine, id, params, "at"));
    const Samples position = at.value_or(engine.session->edit.selection.start);
    Session& s = engine.begin_change();
    std::size_t trimmed = 0;
    for (Id track : tracks)
        trimmed +=
            starts ? editing::trim_starts_to(s, track, position) : editing::trim_ends_to(s, track, position);
    return json::Value{{"trimmed", trimmed}};
}
CommandResult trim_start_to_insertion(Engine& engine, const json::Value& params) {
    return trim_to_insertion(engine, params, true);
}
CommandResult trim_end_to_insertion(Engine& engine, const json::Value& params) {
    return trim_to_insertion(engine, params, false);
}

CommandResult trim_to_source(Engine& engine, const std::vector<Id>& clips, std::optional<Range> fill) {
    Session& s = engine.begin_change();
    std::size_t trimmed = 0;
    for (Id clip : clips)
        trimmed += editing::trim_to_source(s, clip, fill) ? 1 : 0;
    return json::Value{{"trimmed", trimmed}};
}
CommandResult trim_to_file_boundaries(Engine& engine, const json::Value& params) {
    VELMORA_TRY(const std::vector<Id> clips, args::clips(engine, "edit.trim_to_file_boundaries", params));
    return trim_to_source(engine, clips, std::nullopt);
}
CommandResult trim_to_fill_selection(Engine& engine, const json::Value& params) {
    VELMORA_TRY(const Range range, args::range(engine, "edit.trim_to_fill_selection", params));
    VELMORA_TRY(const std::vector<Id> clips, args::clips(engine, "edit.trim_to_fill_selection", params));
    return trim_to_source(engine, clips, range);
}

CommandResult trim_clip(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "edit.trim_clip";
    const auto clip = args::id_at(params, "clip");
    if (!clip)
        return err(EngineError::bad_params(id, "`clip` id required"));
    VELMORA_TRY(const auto start, args::position(engine, id, params, "start"));
    VELMORA_TRY(const auto end, args::position(engine, id, params, "end"));
    if (!start && !end)
        return err(EngineError::bad_params(id, "pass `start` and/or `end`"));
    const bool shuffle = in_shuffle(engine);
    Session& s = engine.begin_change();
    const auto trimmed = editing::trim_clip(s, *clip, start, end, shuffle);
    if (!trimmed)
        return err(EngineError::bad_params(id, "no such clip, or it is edit-locked"));
    return json::Value{{"start", trimmed->start}, {"end", trimmed->end()}};
}

// ------------------------------------------------------------------ fades

CommandResult fades_create(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "edit.fades_create";
    auto fail = [&](std::string_view text) { return err(EngineError::bad_params(id, text)); };
    model::FadeShape shape = model::FadeShape::EqualPower;
    if (const json::Value* v = args::get(params, "shape")) {
        auto parsed =
            v->is_string() ? model::parse_fade_shape(v->get_ref<const std::string&>()) : std::nullopt;
        if (!parsed)
            return fail("shape must be linear|equal power|s-curve|exponential|logarithmic");
        shape = *parsed;
    }
    if (!has_key(params, "clip") && !has_key(params, "side")) {
        if (has_key(params, "curvature"))
            return fail("curvature requires a clip and side");
        VELMORA_TRY(auto tracks, args::tracks(engine, id, params));
        VELMORA_TRY(const Range range, args::range(engine, id, params));
        Session& s = engine.begin_change();
        std::size_t fades = 0;
        for (Id track : tracks)
            fades += editing::create_fades(s, track, range.start, range.end, shape);
        if (fades == 0)
            return fail("the selection must cover a clip start, end or the boundary between two clips");
        return json::Value{{"fades", fades}};
    }

    float curvature = 0.0f;
    if (const json::Value* v = args::get(params, "curvature")) {
        const double c = v->is_number() ? v->get<double>() : NAN;
        if (!std::isfinite(c) || std::abs(c) > 1.0)
            return fail("curvature must be a finite number from -1 to 1");
        curvature = static_cast<float>(c);
    }
    for (auto key : {"track", "tracks", "clips", "start", "end"})
        if (has_key(params, key))
            return fail("clip fades cannot also specify tracks or an edit range");
    const auto clip = args::id_at(params, "clip");
    if (!clip)
        return fail("clip must be an id");
    const auto side = args::str(params, "side");
    if (side != "in" && side != "out")
        return fail("side must be in or out");
    const json::Value* length = args::get(params, "length");
    if (length == nullptr || !length->is_number_integer() || args::number_to_i64(*length) <= 0)
        return fail("length must be a positive sample count");
    const model::Clip* found = engine.session->find_clip(*clip);
    if (found == nullptr)
        return fail("clip not found");
    if (found->length <= 0)
        return fail("clip has no length");
    Session& s = engine.begin_change();
    editing::set_clip_fade(s, *clip, side == "in" ? editing::FadeSide::In : editing::FadeSide::Out,
                           args::number_to_i64(*length), shape, curvature);
    return json::Value{{"fades", 1}};
}

CommandResult fades_delete(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "edit.fades_delete";
    VELMORA_TRY(auto tracks, args::tracks(engine, id, params));
    VELMORA_TRY(const Range range, args::range(engine, id, params));
    Session& s = engine.begin_change();
    std::size_t deleted = 0;
    for (Id track : tracks)
        deleted += editing::delete_fades(s, track, range.start, range.end);
    return json::Value{{"deleted", deleted}};
}

// Both report their parameter errors as one command.
CommandResult fade_to(Engine& engine, const json::Value& params, bool to_start) {
    VELMORA_TRY(auto tracks, args::tracks(engine, "edit.fade_to", params));
    const Samples position = engine.session->edit.selection.start;
    Session& s = engine.begin_change();
    std::size_t fades = 0;
    for (Id track : tracks)
        fades += editing::fade_to(s, track, position, to_start);
    return json::Value{{"fades", fades}};
}
CommandResult fade_to_start(Engine& engine, const json::Value& params) {
    return fade_to(engine, params, true);
}
CommandResult fade_to_end(Engine& engine, const json::Value& params) {
    return fade_to(engine, params, false);
}

// ------------------------------------------------------------------ moves

CommandResult nudge(Engine& engine, const json::Value& params) {
    const json::Value* direction = args::get(params, "direction");
    const bool backwards =
        direction != nullptr && direction->is_number() && args::number_to_i64(*direction) < 0;
    const json::Value* count_value = args::get(params, "count");
    const std::int64_t count = count_value != nullptr && count_value->is_number()
                                   ? std::clamp<std::int64_t>(args::number_to_i64(*count_value), 1, 1000)
                                   : 1;
    const Session& view = *engine.session;
    model::GridValue value = view.edit.nudge;
    if (args::flag(params, "next") == true)
        value = value.stepped(model::GridStep::Coarser);
    const Samples step = std::max<Samples>(
        value.step_length(view.edit.selection.start, view.sample_rate, view.tempo, view.frame_rate), 1);
    const Samples distance = editing::nudge_distance(backwards ? -1 : 1, count, step);
    VELMORA_TRY(const std::vector<Id> clips, args::clips(engine, "edit.nudge", params));

    Session& s = engine.begin_change();
    std::size_t moved = 0;
    if (!clips.empty()) {
        auto done = editing::move_clips(s, clips, distance, {});
        if (!done)
            return err(failed("edit.nudge", done.error()));
        moved = *done;
    }
    Range& sel = s.edit.selection;
    sel = {arith::sat_add(sel.start, distance), arith::sat_add(sel.end, distance)};
    if (sel.start < 0) {
        const Samples back = arith::sat_neg(sel.start);
        sel = {arith::sat_add(sel.start, back), arith::sat_add(sel.end, back)};
    }
    return json::Value{{"by", distance}, {"moved", moved}};
}

CommandResult move_clips(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "edit.move_clips";
    VELMORA_TRY(const std::vector<Id> clips, args::clips(engine, id, params));
    if (clips.empty())
        return err(EngineError::bad_params(id, "no clips"));
    VELMORA_TRY(const auto track, args::track(engine, id, params, "track"));
    const Session& view = *engine.session;

    editing::TrackMap map;
    if (track) {
        std::optional<Id> source;
        for (Id clip : clips)
            if (auto found = view.find_clip_with_track(clip)) {
                source = found->track;
                break;
            }
        auto mapped = source ? editing::move_clips_to_tracks(view, clips, *source, *track) : std::nullopt;
        if (!mapped)
            return err(EngineError::bad_params(
                id, "the clips can't land there: past the last track, or on a track that can't hold them"));
        map = std::move(*mapped);
    }

    const model::Clip* anchor = nullptr;
    for (Id clip : clips) {
        const model::Clip* c = view.find_clip(clip);
        if (c != nullptr && !editing::is_locked(*c) && (anchor == nullptr || c->start < anchor->start))
            anchor = c;
    }
    VELMORA_TRY(const auto by, args::position(engine, id, params, "by"));
    VELMORA_TRY(const auto to, args::position(engine, id, params, "to"));
    Samples distance = 0;
    if (by)
        distance = *by;
    else if (to)
        distance = arith::sat_sub(*to, anchor != nullptr ? anchor->start : 0);
    if (in_grid_mode(engine) && anchor != nullptr && has_key(params, "to"))
        distance = editing::snap_move_to_grid(view, *anchor, distance,
                                              view.edit.edit_mode == EditMode::GridRelative);

    const bool shuffle = in_shuffle(engine);
    Session& s = engine.begin_change();
    auto moved = shuffle ? editing::shuffle_move_clips(s, clips, distance, map)
                         : editing::move_clips(s, clips, distance, map);
    if (!moved)
        return err(failed(id, moved.error()));
    s.edit.selected_clips = clips;
    return json::Value{{"by", distance}, {"moved", *moved}};
}

// ------------------------------------------------------------------ mode, tool and switches

CommandResult mode(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "edit.mode";
    const auto text = args::str(params, "mode");
    const auto mode = text ? model::parse_edit_mode(*text) : std::nullopt;
    if (!mode)
        return err(EngineError::bad_params(id, "mode must be shuffle|slip|spot|grid|relative_grid"));
    if (*mode == EditMode::Shuffle && engine.session->edit.has_flag(kShuffleLockFlag))
        return err(EngineError::bad_params(id, "Shuffle is locked"));
    const bool grid = *mode == EditMode::Grid || *mode == EditMode::GridRelative;
    const bool snap = !grid && args::flag(params, "snap_to_grid").value_or(false);

    auto& edit = engine.begin_change().edit;
    edit.edit_mode = *mode;
    if (snap) {
        edit.flags.insert(std::string(kSnapFlag));
    } else {
        edit.flags.erase(std::string(kSnapFlag));
        if (*mode == EditMode::Grid)
            edit.flags.erase(std::string(kRelativeGridFlag));
        else if (*mode == EditMode::GridRelative)
            edit.flags.insert(std::string(kRelativeGridFlag));
    }
    return json::Value{{"mode", model::edit_mode_name(*mode)}, {"snap_to_grid", snap}};
}

CommandResult tool(Engine& engine, const json::Value& params) {
    const auto text = args::str(params, "tool");
    const auto tool = text ? model::parse_tool(*text) : std::nullopt;
    if (!tool)
        return err(EngineError::bad_params("edit.tool", "unknown tool"));
    engine.begin_change().edit.tool = *tool;
    return json::Value{{"tool", model::tool_name(*tool)}};
}

CommandResult snap_to_grid(Engine& engine, const json::Value& params) {
    if (in_grid_mode(engine))
        return err(EngineError::bad_params("edit.snap_to_grid", "Grid mode always snaps"));
    return cmd_util::set_option_flag(engine, params, kSnapFlag);
}

CommandResult shuffle_lock(Engine& engine, const json::Value& params) {
    if (in_shuffle(engine) && args::flag(params, "value") != false)
        return err(EngineError::bad_params("edit.shuffle_lock", "leave Shuffle mode before locking it"));
    return cmd_util::set_option_flag(engine, params, kShuffleLockFlag);
}

// ------------------------------------------------------------------ mute, consolidate, strip silence

CommandResult separate_at_transients(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "edit.separate_at_transients";
    VELMORA_TRY(const auto tracks, args::tracks(engine, id, params));
    VELMORA_TRY(const Range range, args::range(engine, id, params));
    float sensitivity = 0.5f;
    if (const json::Value* v = args::get(params, "sensitivity"); v != nullptr && v->is_number()) {
        const double d = v->get<double>();
        if (std::isfinite(d))
            sensitivity = std::clamp(static_cast<float>(d), 0.0f, 1.0f);
    }
    Session& s = engine.begin_change();
    std::size_t separated = 0;
    for (Id track : tracks)
        for (Samples onset : analysis::detect_transients(s, track, range.start, range.end, sensitivity)) {
            auto split = editing::split_clips_at(s, track, onset);
            if (!split)
                return err(failed(id, split.error()));
            separated += *split;
        }
    return json::Value{{"separated", separated}};
}

CommandResult mute_clips(Engine& engine, const json::Value& params) {
    VELMORA_TRY(const std::vector<Id> ids, args::clips(engine, "edit.mute_clips", params));
    Session& s = engine.begin_change();
    bool mute = false;
    for (Id id : ids)
        if (const model::Clip* c = s.find_clip(id); c != nullptr && !c->muted)
            mute = true;
    std::size_t changed = 0;
    for (Id id : ids) {
        const auto at = s.find_clip_with_track(id);
        if (!at)
            continue;
        model::Track* track = s.find_track(at->track);
        model::Playlist* playlist = track ? track->active() : nullptr;
        if (playlist == nullptr)
            continue;
        for (model::Clip& c : playlist->clips)
            if (c.id == id) {
                c.muted = mute;
                ++changed;
                break;
            }
    }
    return json::Value{{"mute", mute}, {"clips", changed}};
}

CommandResult consolidate(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "edit.consolidate";
    VELMORA_TRY(const auto tracks, args::tracks(engine, id, params));
    VELMORA_TRY(const Range range, args::range(engine, id, params));
    if (range.end <= range.start)
        return err(EngineError::bad_params(id, "selection is empty"));
    std::size_t made = 0;
    for (Id track : tracks) {
        Session& s = engine.begin_change();
        auto joined = editing::consolidate_midi(s, track, range.start, range.end);
        if (!joined)
            return err(failed(id, joined.error()));
        made += *joined ? 1 : 0;
    }
    for (Id track : tracks) {
        VELMORA_TRY(const bool done, analysis::consolidate_audio(engine, id, track, range.start, range.end));
        made += done ? 1 : 0;
    }
    return json::Value{{"consolidated", made}};
}

CommandResult strip_silence(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "edit.strip_silence";
    VELMORA_TRY(const auto settings, analysis::parse_strip_settings(engine, id, params));
    analysis::StripMode mode = analysis::StripMode::Strip;
    if (const json::Value* m = args::get(params, "mode")) {
        if (!m->is_string())
            return err(EngineError::bad_params(id, "mode must be strip, extract or separate"));
        const auto& text = m->get_ref<const std::string&>();
        if (text == "strip")
            mode = analysis::StripMode::Strip;
        else if (text == "extract")
            mode = analysis::StripMode::Extract;
        else if (text == "separate")
            mode = analysis::StripMode::Separate;
        else
            return err(
                EngineError::bad_params_msg(id, fmt::format("unknown mode `{}`", model::shown_name(text))));
    }
    VELMORA_TRY(const auto templ, args::auto_name(id, params));
    Session& s = engine.begin_change();
    std::size_t clips = 0;
    std::uint64_t named = 0;
    for (Id track : settings.tracks) {
        VELMORA_TRY(const std::size_t count,
                    analysis::strip_silence_apply(s, track, settings.start, settings.end, settings, mode,
                                                  templ.has_value()));
        clips += count;
        if (templ)
            named += analysis::name_pieces(s, track, settings.start, settings.end, *templ, named);
    }
    return json::Value{{"clips", clips}, {"named", named}};
}

} // namespace

std::vector<CommandSpec> commands() {
    const std::vector<std::string_view> edit = {"Edit"};
    auto under = [](std::string_view submenu) { return std::vector<std::string_view>{"Edit", submenu}; };
    constexpr std::string_view range_params = "{tracks?, start?, end?}";
    return {
        // Undo and redo
        CommandSpec{.shortcut = "Cmd+Z",
                    .id = "edit.undo",
                    .label = "Undo",
                    .menu = edit,
                    .params = "{}",
                    .enabled = enabled::can_undo,
                    .handler = undo,
                    .journaled = true},
        CommandSpec{.shortcut = "Cmd+Shift+Z",
                    .id = "edit.redo",
                    .label = "Redo",
                    .menu = edit,
                    .params = "{}",
                    .enabled = enabled::can_redo,
                    .handler = redo,
                    .journaled = true},
        CommandSpec{.shortcut = "Cmd+Alt+Z",
                    .id = "edit.restore_last_selection",
                    .label = "Restore Last Selection",
                    .menu = edit,
                    .params = "{}",
                    .enabled = enabled::has_previous_selection,
                    .handler = restore_last_selection,
                    .journaled = true},
        // Clipboard
        CommandSpec{.shortcut = "Cmd+X",
                    .id = "edit.cut",
                    .label = "Cut",
                    .menu = edit,
                    .params = range_params,
                    .enabled = enabled::has_edit_selection,
                    .handler = cut,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.shortcut = "Cmd+C",
                    .id = "edit.copy",
                    .label = "Copy",
                    .menu = edit,
                    .params = range_params,
                    .enabled = enabled::has_edit_selection,
                    .handler = copy,
                    .journaled = true},
        CommandSpec{.shortcut = "Cmd+V",
                    .id = "edit.paste",
                    .label = "Paste",
                    .menu = edit,
                    .params = "{tracks?, at?}",
                    .enabled = enabled::has_clipboard,
                    .handler = paste,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.shortcut = "Cmd+B",
                    .id = "edit.clear",
                    .label = "Clear",
                    .menu = edit,
                    .params = range_params,
                    .enabled = enabled::has_edit_selection,
                    .handler = clear,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.shortcut = "Cmd+Ctrl+X",
                    .id = "edit.cut_clip_gain",
                    .label = "Clip Gain",
                    .menu = under("Cut Special"),
                    .params = "{}",
                    .enabled = enabled::has_edit_selection,
                    .handler = cut_clip_gain,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.shortcut = "Cmd+Ctrl+B",
                    .id = "edit.clear_clip_gain",
                    .label = "Clip Gain",
                    .menu = under("Clear Special"),
                    .params = "{}",
                    .enabled = enabled::has_edit_selection,
                    .handler = clear_clip_gain,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "edit.cut_all_automation",
                    .label = "All Automation",
                    .menu = under("Cut Special"),
                    .params = range_params,
                    .enabled = enabled::has_edit_selection,
                    .handler = cut_all_automation,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "edit.clear_all_automation",
                    .label = "All Automation",
                    .menu = under("Clear Special"),
                    .params = "{}",
                    .enabled = enabled::has_edit_selection,
                    .handler = clear_all_automation,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "edit.clear_pan_automation",
                    .label = "Pan Automation",
                    .menu = under("Clear Special"),
                    .params = "{}",
                    .enabled = enabled::has_edit_selection,
                    .handler = clear_pan_automation,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "edit.clear_plugin_automation",
                    .label = "Plugin Automation",
                    .menu = under("Clear Special"),
                    .params = "{}",
                    .enabled = enabled::has_edit_selection,
                    .handler = clear_plugin_automation,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.shortcut = "Cmd+Alt+V",
                    .id = "edit.paste_repeat_to_fill",
                    .label = "Repeat to Fill Selection",
                    .menu = under("Paste Special"),
                    .params = "{}",
                    .enabled = enabled::has_clipboard,
                    .handler = paste_repeat_to_fill,
                    .journaled = true,
                    .undoable = true},
        // The edit selection
        CommandSpec{.shortcut = "Cmd+A",
                    .id = "edit.select_all",
                    .label = "Select All",
                    .menu = edit,
                    .params = "{}",
                    .enabled = enabled::always,
                    .handler = select_all,
                    .journaled = true},
        CommandSpec{.id = "edit.select",
                    .label = "Set Edit Selection",
                    .params =
                        "{tracks?: [id|name], start?, end?, clips?: [id], sources?: [id] (Clip List files), "
                        "exact?: bool (ignore edit groups)}",
                    .enabled = enabled::always,
                    .handler = select,
                    .journaled = true},
        CommandSpec{.id = "edit.select_none",
                    .label = "Deselect All",
                    .params = "{}",
                    .enabled = enabled::always,
                    .handler = select_none,
                    .journaled = true},
        CommandSpec{.shortcut = "Alt+Shift+5",
                    .id = "edit.selection_to_timeline",
                    .label = "Change Timeline to Match Edit",
                    .menu = under("Selection"),
                    .params = "{}",
                    .enabled = enabled::always,
                    .handler = selection_to_timeline,
                    .journaled = true},
        CommandSpec{.shortcut = "Alt+Shift+6",
                    .id = "edit.timeline_to_selection",
                    .label = "Change Edit to Match Timeline",
                    .menu = under("Selection"),
                    .params = "{}",
                    .enabled = enabled::always,
                    .handler = timeline_to_selection,
                    .journaled = true},
        CommandSpec{.shortcut = "Cmd+Alt+L",
                    .id = "edit.move_selection_left",
                    .label = "Move Edit Left",
                    .menu = under("Selection"),
                    .params = "{}",
                    .enabled = enabled::always,
                    .handler = move_selection<-1>,
                    .journaled = true},
        CommandSpec{.shortcut = "Cmd+Alt+'",
                    .id = "edit.move_selection_right",
                    .label = "Move Edit Right",
                    .menu = under("Selection"),
                    .params = "{}",
                    .enabled = enabled::always,
                    .handler = move_selection<1>,
                    .journaled = true},
        CommandSpec{.id = "edit.halve_selection",
                    .label = "Halve Edit",
                    .menu = under("Selection"),
                    .params = "{}",
                    .enabled = enabled::always,
                    .handler = halve_selection,
                    .journaled = true},
        CommandSpec{.id = "edit.double_selection",
                    .label = "Double Edit",
                    .menu = under("Selection"),
                    .params = "{}",
                    .enabled = enabled::always,
                    .handler = double_selection,
                    .journaled = true},
        CommandSpec{.shortcut = "Ctrl+Shift+P",
                    .id = "edit.extend_selection_up",
                    .label = "Extend Edit Up",
                    .menu = under("Selection"),
                    .params = "{}",
                    .enabled = enabled::has_tracks,
                    .handler = extend_selection<-1>,
                    .journaled = true},
        CommandSpec{.shortcut = "Ctrl+Shift+;",
                    .id = "edit.extend_selection_down",
                    .label = "Extend Edit Down",
                    .menu = under("Selection"),
                    .params = "{}",
                    .enabled = enabled::has_tracks,
                    .handler = extend_selection<1>,
                    .journaled = true},
        CommandSpec{.id = "edit.remove_selection_top",
                    .label = "Remove Edit from Top",
                    .menu = under("Selection"),
                    .params = "{}",
                    .enabled = enabled::has_tracks,
                    .handler = remove_selection_top,
                    .journaled = true},
        CommandSpec{.id = "edit.remove_selection_bottom",
                    .label = "Remove Edit from Bottom",
                    .menu = under("Selection"),
                    .params = "{}",
                    .enabled = enabled::has_tracks,
                    .handler = remove_selection_bottom,
                    .journaled = true},
        // Copies, shifts and silence
        CommandSpec{.shortcut = "Cmd+D",
                    .id = "edit.duplicate",
                    .label = "Duplicate",
                    .menu = edit,
                    .params = range_params,
                    .enabled = enabled::has_edit_selection,
                    .handler = duplicate,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.shortcut = "Alt+R",
                    .id = "edit.repeat",
                    .label = "Repeat...",
                    .menu = edit,
                    .params = "{count: n}",
                    .enabled = enabled::has_edit_selection,
                    .handler = repeat,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.shortcut = "Alt+H",
                    .id = "edit.shift",
                    .label = "Shift...",
                    .menu = edit,
                    .params = "{by: samples|{seconds}, later?: bool}",
                    .enabled = enabled::has_edit_selection,
                    .handler = shift,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.shortcut = "Cmd+Shift+E",
                    .id = "edit.insert_silence",
                    .label = "Insert Silence",
                    .menu = edit,
                    .params = range_params,
                    .enabled = enabled::has_edit_selection,
                    .handler = insert_silence,
                    .journaled = true,
                    .undoable = true},
        // Separate and heal
        CommandSpec{.shortcut = "Cmd+E",
                    .id = "edit.separate",
                    .label = "At Selection",
                    .menu = under("Separate"),
                    .params = "{tracks?, at?|start/end}",
                    .enabled = enabled::has_selection,
                    .handler = separate,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "edit.separate_on_grid",
                    .label = "On Grid",
                    .menu = under("Separate"),
                    .params = range_params,
                    .enabled = enabled::has_edit_selection,
                    .handler = separate_on_grid,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "edit.separate_at_transients",
                    .label = "At Transients",
                    .menu = under("Separate"),
                    .params = "{sensitivity?: 0..1}",
                    .enabled = enabled::has_edit_selection,
                    .handler = separate_at_transients,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.shortcut = "Cmd+H",
                    .id = "edit.heal",
                    .label = "Heal Separation",
                    .menu = edit,
                    .params = range_params,
                    .enabled = enabled::has_selection,
                    .handler = heal,
                    .journaled = true,
                    .undoable = true},
        // Trims
        CommandSpec{.shortcut = "Cmd+T",
                    .id = "edit.trim_to_selection",
                    .label = "To Selection",
                    .menu = under("Trim"),
                    .params = range_params,
                    .enabled = enabled::has_edit_selection,
                    .handler = trim_to_selection,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.shortcut = "Alt+Shift+7",
                    .id = "edit.trim_start_to_insertion",
                    .label = "Start to Insertion",
                    .menu = under("Trim"),
                    .params = "{tracks?, at?}",
                    .enabled = enabled::has_selection,
                    .handler = trim_start_to_insertion,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.shortcut = "Alt+Shift+8",
                    .id = "edit.trim_end_to_insertion",
                    .label = "End to Insertion",
                    .menu = under("Trim"),
                    .params = "{tracks?, at?}",
                    .enabled = enabled::has_selection,
                    .handler = trim_end_to_insertion,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "edit.trim_to_file_boundaries",
                    .label = "To File Boundaries",
                    .menu = under("Trim"),
                    .params = "{clips?}",
                    .enabled = enabled::has_selection,
                    .handler = trim_to_file_boundaries,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "edit.trim_to_fill_selection",
                    .label = "To Fill Selection",
                    .menu = under("Trim"),
                    .params = "{}",
                    .enabled = enabled::has_edit_selection,
                    .handler = trim_to_fill_selection,
                    .journaled = true,
                    .undoable = true},
        // Mute, playlists, strip silence
        CommandSpec{.shortcut = "Cmd+M",
                    .id = "edit.mute_clips",
                    .label = "Mute",
                    .menu = edit,
                    .params = "{clips?}",
                    .enabled = enabled::has_selection,
                    .handler = mute_clips,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.shortcut = "Alt+Shift+Down",
                    .id = "edit.copy_to_new_playlist",
                    .label = "New Playlist",
                    .menu = under("Copy Selection to..."),
                    .params = "{}",
                    .enabled = enabled::has_edit_selection,
                    .handler = copy_to_new_playlist,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.shortcut = "Cmd+U",
                    .id = "edit.strip_silence",
                    .label = "Strip Silence",
                    .menu = edit,
                    .params =
                        "{threshold_db?: -48, min_length_ms?: 50, pad_before_ms?: 5, pad_after_ms?: 20, "
                        "mode?: strip|extract|separate, name?, number?: 1, zeros?: 0, suffix?} (strip "
                        "removes the silence; extract removes the audio and keeps the silence; separate "
                        "separates the clips at the edges of the silence and does not remove any; with a "
                        "name, the clips left in the selection are named name, zeros, a number counting up "
                        "from number, suffix)",
                    .enabled = enabled::has_edit_selection,
                    .handler = strip_silence,
                    .journaled = true,
                    .undoable = true},
        // Fades
        CommandSpec{.shortcut = "Cmd+F",
                    .id = "edit.fades_create",
                    .label = "Create...",
                    .menu = under("Fades"),
                    .params =
                        "{shape?: linear|equal power|s-curve|exponential|logarithmic, tracks?, start?, end?} "
                        "or {clip: id, side: in|out, length: samples, shape?, curvature?: -1..1}",
                    .enabled = enabled::has_edit_selection,
                    .handler = fades_create,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "edit.fades_delete",
                    .label = "Delete",
                    .menu = under("Fades"),
                    .params = range_params,
                    .enabled = enabled::has_selection,
                    .handler = fades_delete,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.shortcut = "Cmd+Ctrl+D",
                    .id = "edit.fade_to_start",
                    .label = "Fade to Start",
                    .menu = under("Fades"),
                    .params = "{}",
                    .enabled = enabled::has_selection,
                    .handler = fade_to_start,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.shortcut = "Cmd+Ctrl+G",
                    .id = "edit.fade_to_end",
                    .label = "Fade to End",
                    .menu = under("Fades"),
                    .params = "{}",
                    .enabled = enabled::has_selection,
                    .handler = fade_to_end,
                    .journaled = true,
                    .undoable = true},
        // Nudge, modes and tools
        CommandSpec{.shortcut = "Plus/Minus",
                    .id = "edit.nudge",
                    .label = "Nudge",
                    .params = "{direction: 1|-1, count?: n, next?: bool (next larger value)}",
                    .enabled = enabled::has_selection,
                    .handler = nudge,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.shortcut = "F1-F4, Alt+1-4, `",
                    .id = "edit.mode",
                    .label = "Edit Mode",
                    .params =
                        "{mode: shuffle|slip|spot|grid|relative_grid, snap_to_grid?: bool (Shuffle, Slip "
                        "and Spot)}",
                    .enabled = enabled::always,
                    .handler = mode,
                    .journaled = true},
        CommandSpec{.shortcut = "Shift+F4",
                    .id = "edit.snap_to_grid",
                    .label = "Snap to Grid",
                    .params =
                        "{value?: bool} (toggles when omitted) — in Shuffle, Slip and Spot the Edit cursor "
                        "and selections snap to the grid",
                    .enabled = enabled::always,
                    .handler = snap_to_grid,
                    .journaled = true},
        CommandSpec{.id = "edit.shuffle_lock",
                    .label = "Shuffle Lock",
                    .params = "{value?: bool} (toggles when omitted) — keeps Shuffle mode from being chosen",
                    .enabled = enabled::always,
                    .handler = shuffle_lock,
                    .journaled = true},
        CommandSpec{.shortcut = "F5-F10",
                    .id = "edit.tool",
                    .label = "Edit Tool",
                    .params = "{tool: zoom|trim|selector|grabber|scrubber|pencil|smart}",
                    .enabled = enabled::always,
                    .handler = tool,
                    .journaled = true},
        CommandSpec{.id = "edit.move_clips",
                    .label = "Move Clips",
                    .params =
                        "{clips?: [id], by?: samples, to?: position for the first clip that can move (Grid "
                        "modes snap its sync point), track?: where the first clip's track goes; the others "
                        "keep their distance}",
                    .enabled = enabled::has_selection,
                    .handler = move_clips,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "edit.trim_clip",
                    .label = "Trim Clip",
                    .params =
                        "{clip: id, start?: position, end?: position} — moves the clip's edges like the "
                        "Trim tool, in the current Edit mode",
                    .enabled = enabled::always,
                    .handler = trim_clip,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.shortcut = "Alt+Shift+3",
                    .id = "edit.consolidate",
                    .label = "Consolidate",
                    .menu = edit,
                    .params = range_params,
                    .enabled = enabled::has_edit_selection,
                    .handler = consolidate,
                    .journaled = true,
                    .undoable = true},
    };
}

} // namespace velmora::engine::cmd::edit
