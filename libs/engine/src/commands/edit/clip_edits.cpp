// Clip edits over a range or on chosen clips: duplicates and repeats, shifts and
// silence, separation and heal, trims, fades, moves and nudges, mutes, spacing
// and snapping, and fitting a clip to the timeline selection.

#include "commands/edit/edit_state.h"

#include "editing/arrange.h"

#include <velmora/engine/clip_ops.h>
#include <velmora/engine/resolve.h>
#include <velmora/model/arith.h>
#include <velmora/model/input_file.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace velmora::engine::cmd::edit::clip_edits {
namespace {

// Pastes a copy of the range directly behind itself on each track, then moves the selection onto
// the copy, so running it again continues the chain. For a range of 1000 to 3000 the length is
// 2000, the copy lands at 3000 and the selection becomes 3000 to 5000.
CommandResult duplicate(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "edit.duplicate";
    VELMORA_TRY(auto tracks, args::tracks(engine, id, params));
    VELMORA_TRY(const Range range, args::range(engine, id, params));
    // An empty range would give a zero length, so the copy would land on its own start; it is
    // refused before a change begins.
    if (range.end <= range.start)
        return err(EngineError::bad_params(id, "selection is empty"));
    // `insert` is set in Shuffle mode and goes to paste_clips with the full range length, so gaps
    // at the edges of the selection count as part of the copy.
    const bool automation = follows_edits(engine), insert = in_shuffle(engine);
    Session& s = engine.begin_change();
    const Samples length = arith::sat_sub(range.end, range.start);
    std::size_t placed = 0;
    for (Id track : tracks) {
        // The copy is taken before the paste into the same track, so the paste can't affect what
        // is being duplicated.
        const auto copies = editing::copy_range(s, track, range.start, range.end);
        auto ids = editing::paste_clips(s, track, range.end, copies, length, insert);
        // The first track that can't take the clips ends the command, with the error put under
        // this command's id.
        if (!ids)
            return err(failed(id, ids.error()));
        placed += ids->size();
        // Automation follows the clips only when that setting is on, and only after the paste on
        // this track has succeeded.
        if (automation)
            editing::repeat_automation(s, track, range.start, range.end, length);
    }
    // Both ends move by the same length. The saturating sums stop at the limits of the sample
    // type, where plain addition would overflow.
    s.edit.selection = {arith::sat_add(range.start, length), arith::sat_add(range.end, length)};
    return json::Value{{"clips", placed}};
}

// `count` of the repeat command: rounded, 1 when unusable, within 1..999.
std::int64_t repeat_count(const json::Value& params) {
    // A missing or non-numeric count means one repeat and is not an error.
    const json::Value* v = args::get(params, "count");
    if (v == nullptr || !v->is_number())
        return 1;
    // NaN and infinity have no integer value, so they must be caught before the conversion below.
    if (v->is_number_float() && !std::isfinite(v->get<double>()))
        return 1;
    // Zero and negative counts become 1, and 2500 becomes 999, which bounds the paste loop of the
    // caller.
    return std::clamp<std::int64_t>(args::number_to_i64(*v), 1, 999);
}

// Pastes the range `count` times, end to end. Unlike duplicate, it makes no selection or
// automation change of its own, and it reports the number of repeats instead of the clips placed.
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
        // Taken once per track, ahead of the loop, so each repeat is a copy of the original range
        // and not of earlier repeats.
        const auto copies = editing::copy_range(s, track, range.start, range.end);
        for (std::int64_t k = 1; k <= count; ++k) {
            // Copy k starts k lengths after the range start. With 1000 to 3000 and a count of 3,
            // the copies land at 3000, 5000 and 7000. Going upwards puts each one directly behind
            // the one before it, which matters when pasting inserts.
            const Samples at = arith::sat_add(range.start, arith::sat_mul(k, length));
            if (auto ids = editing::paste_clips(s, track, at, copies, length, insert); !ids)
                return err(failed(id, ids.error()));
        }
    }
    return json::Value{{"repeats", count}};
}

// Moves the chosen clips by a fixed amount. Unlike nudge, it leaves the edit selection where it is
// and takes the distance from the caller.
CommandResult shift(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "edit.shift";
    VELMORA_TRY(const auto by, args::position(engine, id, params, "by"));
    if (!by)
        return err(EngineError::bad_params(id, "`by` is required"));
    // Leaving out `later` means a shift to the right.
    const bool later = args::flag(params, "later").value_or(true);
    VELMORA_TRY(const std::vector<Id> clips, args::clips(engine, id, params));
    Session& s = engine.begin_change();
    // The direction becomes the sign: 500 with `later` false moves by -500. sat_neg is used
    // because the lowest sample value has no positive counterpart. The empty map asks for no
    // change of track.
    auto moved = editing::move_clips(s, clips, later ? *by : arith::sat_neg(*by), {});
    if (!moved)
        return err(failed(id, moved.error()));
    return json::Value{{"moved", *moved}};
}

// Makes the range silent in one of two ways: Shuffle mode opens up room at the start of the range,
// the other modes cut away what lies within it and leave later material in place.
CommandResult insert_silence(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "edit.insert_silence";
    VELMORA_TRY(auto tracks, args::tracks(engine, id, params));
    VELMORA_TRY(const Range range, args::range(engine, id, params));
    const bool automation = follows_edits(engine), shuffle = in_shuffle(engine);
    Session& s = engine.begin_change();
    const Samples length = arith::sat_sub(range.end, range.start);
    for (Id track : tracks) {
        // An empty or reversed range is no error here. The length is the same for all tracks, so
        // the loop stops before touching the first one.
        if (length <= 0)
            break;
        // make_room needs just a start and a length. The automation setting goes to the cut branch
        // alone.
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

// Shared by both separate commands. It splits each track at each position within one change and
// adds up the counts; the first failing split ends the command. An empty position list leaves the
// clips untouched and reports zero.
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

// Works out where to split and leaves the splitting to split_at. An explicit `at` wins over the
// range.
CommandResult separate(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "edit.separate";
    VELMORA_TRY(auto tracks, args::tracks(engine, id, params));
    VELMORA_TRY(const auto at, args::position(engine, id, params, "at"));
    std::vector<Samples> positions;
    // With `at` given the range is never resolved, so `start` and `end` are not even checked.
    if (at) {
        positions = {*at};
    } else {
        VELMORA_TRY(const Range range, args::range(engine, id, params));
        // A real range splits at both edges, while a cursor gives a single split: 4000 to 9000
        // yields two positions, 4000 to 4000 yields one. This avoids splitting twice at the same
        // place.
        positions = range.end > range.start ? std::vector<Samples>{range.start, range.end}
                                            : std::vector<Samples>{range.start};
    }
    return split_at(engine, id, tracks, positions);
}

// Uses the same splitting as separate, but takes the positions from the grid lines within the
// range.
CommandResult separate_on_grid(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "edit.separate_on_grid";
    // Upper limit given to grid_lines. A fine grid over a long range could otherwise ask for a
    // huge number of splits on each track.
    constexpr std::size_t kMostLines = 10000;
    VELMORA_TRY(auto tracks, args::tracks(engine, id, params));
    VELMORA_TRY(const Range range, args::range(engine, id, params));
    // The lines are worked out from the session as it stands before split_at begins its change.
    return split_at(engine, id, tracks,
                    editing::grid_lines(*engine.session, range.start, range.end, kMostLines));
}

// Rejoins separations within the range on each track and reports how many were healed.
CommandResult heal(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "edit.heal";
    VELMORA_TRY(auto tracks, args::tracks(engine, id, params));
    VELMORA_TRY(Range range, args::range(engine, id, params));
    // A bare cursor has no width, so it is widened by one sample on each side to straddle a cut at
    // that point: 5000 becomes 4999 to 5001. A reversed range is treated the same way, using its
    // start.
    if (range.end <= range.start)
        range = {arith::sat_sub(range.start, 1), arith::sat_add(range.start, 1)};
    Session& s = engine.begin_change();
    std::size_t healed = 0;
    for (Id track : tracks)
        healed += editing::heal(s, track, range.start, range.end);
    return json::Value{{"healed", healed}};
}

// Trims clips to the range on each track. The range is passed on without an emptiness check, so
// trim_to_range decides what an empty one does.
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
    // Falls back to the start of the edit selection, which serves as the insertion point.
    const Samples position = at.value_or(engine.session->edit.selection.start);
    Session& s = engine.begin_change();
    std::size_t trimmed = 0;
    // One position serves all tracks; `starts` decides which edge of the clips is moved to it.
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

// Shared by the two commands below. Without `fill` the clips are opened out to the boundaries of
// their source; with it, the given range is what they should fill.
CommandResult trim_to_source(Engine& engine, const std::vector<Id>& clips, std::optional<Range> fill) {
    Session& s = engine.begin_change();
    std::size_t trimmed = 0;
    // Each clip counts once at most, and only if the edit reports that it was trimmed, so the
    // total can be lower than the number of clips passed in.
    for (Id clip : clips)
        trimmed += editing::trim_to_source(s, clip, fill) ? 1 : 0;
    return json::Value{{"trimmed", trimmed}};
}

// No range is read here; passing nullopt is what tells the shared body to use the file's own
// limits.
CommandResult trim_to_file_boundaries(Engine& engine, const json::Value& params) {
    VELMORA_TRY(const std::vector<Id> clips, args::clips(engine, "edit.trim_to_file_boundaries", params));
    return trim_to_source(engine, clips, std::nullopt);
}

// The range is resolved before the clips, so when both are bad the range error is the one
// reported.
CommandResult trim_to_fill_selection(Engine& engine, const json::Value& params) {
    VELMORA_TRY(const Range range, args::range(engine, "edit.trim_to_fill_selection", params));
    VELMORA_TRY(const std::vector<Id> clips, args::clips(engine, "edit.trim_to_fill_selection", params));
    return trim_to_source(engine, clips, range);
}

// Sets one or both edges of a single clip. The clip must be named by id; there is no fallback to
// the selected clips.
CommandResult trim_clip(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "edit.trim_clip";
    const auto clip = args::id_at(params, "clip");
    if (!clip)
        return err(EngineError::bad_params(id, "`clip` id required"));
    VELMORA_TRY(const auto start, args::position(engine, id, params, "start"));
    VELMORA_TRY(const auto end, args::position(engine, id, params, "end"));
    // Either edge may be left out and is then passed on as an empty optional, but a call with
    // neither would have nothing to do.
    if (!start && !end)
        return err(EngineError::bad_params(id, "pass `start` and/or `end`"));
    // In Shuffle mode trim_clip is told so, since the edit mode affects how an edge move is
    // carried out.
    const bool shuffle = in_shuffle(engine);
    Session& s = engine.begin_change();
    const auto trimmed = editing::trim_clip(s, *clip, start, end, shuffle);
    // trim_clip gives one empty result for both causes, so the message has to name both.
    if (!trimmed)
        return err(EngineError::bad_params(id, "no such clip, or it is edit-locked"));
    // Reports the edges from the result of the trim instead of echoing the request.
    return json::Value{{"start", trimmed->start}, {"end", trimmed->end()}};
}

// Handles two forms of one command. Without `clip` and `side` it creates fades on all chosen
// tracks across a range; with either key it sets one fade on one clip, where a length is required
// and a curvature allowed. `shape` is shared by both forms.
CommandResult fades_create(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "edit.fades_create";
    auto fail = [&](std::string_view text) { return err(EngineError::bad_params(id, text)); };
    // Used when `shape` is absent. A shape that is present but not a known string is an error and
    // never falls back to this.
    model::FadeShape shape = model::FadeShape::EqualPower;
    if (const json::Value* v = args::get(params, "shape")) {
        auto parsed =
            v->is_string() ? model::parse_fade_shape(v->get_ref<const std::string&>()) : std::nullopt;
        if (!parsed)
            return fail("shape must be linear|equal power|s-curve|exponential|logarithmic");
        shape = *parsed;
    }
    // Either key alone is enough to choose the single-clip form. A call with `side` but no `clip`
    // thus gets an error about the clip instead of fading the whole selection.
    if (!has_key(params, "clip") && !has_key(params, "side")) {
        // Range fades take no curvature, so the key is refused here and not silently dropped.
        if (has_key(params, "curvature"))
            return fail("curvature requires a clip and side");
        VELMORA_TRY(auto tracks, args::tracks(engine, id, params));
        VELMORA_TRY(const Range range, args::range(engine, id, params));
        Session& s = engine.begin_change();
        std::size_t fades = 0;
        for (Id track : tracks)
            fades += editing::create_fades(s, track, range.start, range.end, shape);
        // Whether the range touches any clip edge is known only once create_fades has run on all
        // tracks, so this check has to come after the edit.
        if (fades == 0)
            return fail("the selection must cover a clip start, end or the boundary between two clips");
        return json::Value{{"fades", fades}};
    }

    float curvature = 0.0f;
    if (const json::Value* v = args::get(params, "curvature")) {
        // NAN stands in for a value of the wrong type, so one test refuses non-numbers, NaN and
        // infinity alike. The limits are inclusive: 1.0 passes, 1.5 fails.
        const double c = v->is_number() ? v->get<double>() : NAN;
        if (!std::isfinite(c) || std::abs(c) > 1.0)
            return fail("curvature must be a finite number from -1 to 1");
        curvature = static_cast<float>(c);
    }
    // Keys of the range form are rejected because they would have no effect on a single-clip fade.
    for (auto key : {"track", "tracks", "clips", "start", "end"})
        if (has_key(params, key))
            return fail("clip fades cannot also specify tracks or an edit range");
    const auto clip = args::id_at(params, "clip");
    if (!clip)
        return fail("clip must be an id");
    const auto side = args::str(params, "side");
    // Also catches a missing `side`, which equals neither word.
    if (side != "in" && side != "out")
        return fail("side must be in or out");
    const json::Value* length = args::get(params, "length");
    // The length must be a JSON integer above zero, so 480 is accepted while 480.5, 0 and "480"
    // are refused and not rounded or converted.
    if (length == nullptr || !length->is_number_integer() || args::number_to_i64(*length) <= 0)
        return fail("length must be a positive sample count");
    // Looked up in the current session before begin_change, so an unknown or zero-length clip is
    // refused without starting a change.
    const model::Clip* found = engine.session->find_clip(*clip);
    if (found == nullptr)
        return fail("clip not found");
    if (found->length <= 0)
        return fail("clip has no length");
    Session& s = engine.begin_change();
    // Any `side` other than "in" means "out" here, which holds because other words were rejected
    // above.
    editing::set_clip_fade(s, *clip, side == "in" ? editing::FadeSide::In : editing::FadeSide::Out,
                           args::number_to_i64(*length), shape, curvature);
    return json::Value{{"fades", 1}};
}

// Deletes fades within the range on each track. Finding none is a normal result of zero, unlike
// fades_create, which treats zero as an error.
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
    // The position comes from the edit selection alone; there is no `at` parameter as in the
    // insertion trims. It is read by value before the change begins.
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

// Moves the chosen clips and the edit selection by a number of nudge steps. The distance is worked
// out from the untouched session first, then applied to the clips and finally to the selection.
CommandResult nudge(Engine& engine, const json::Value& params) {
    const json::Value* direction = args::get(params, "direction");
    // Only the sign matters: any negative number goes back, while zero, a missing value or a
    // non-number goes forward.
    const bool backwards =
        direction != nullptr && direction->is_number() && args::number_to_i64(*direction) < 0;
    const json::Value* count_value = args::get(params, "count");
    // Limited to 1 through 1000, so a negative count can't reverse the direction: -5 becomes 1.
    const std::int64_t count = count_value != nullptr && count_value->is_number()
                                   ? std::clamp<std::int64_t>(args::number_to_i64(*count_value), 1, 1000)
                                   : 1;
    const Session& view = *engine.session;
    // A copy, so stepping it to the next coarser value below affects this one nudge and not the
    // stored setting.
    model::GridValue value = view.edit.nudge;
    if (args::flag(params, "next") == true)
        value = value.stepped(model::GridStep::Coarser);
    // The step is measured at the selection start, because the length of a musical value in
    // samples depends on the tempo there. The floor of 1 keeps a very small step from rounding
    // down to no movement.
    const Samples step = std::max<Samples>(
        value.step_length(view.edit.selection.start, view.sample_rate, view.tempo, view.frame_rate), 1);
    const Samples distance = editing::nudge_distance(backwards ? -1 : 1, count, step);
    VELMORA_TRY(const std::vector<Id> clips, args::clips(engine, "edit.nudge", params));

    Session& s = engine.begin_change();
    std::size_t moved = 0;
    // Having no clips is fine: the nudge then moves just the selection.
    if (!clips.empty()) {
        auto done = editing::move_clips(s, clips, distance, {});
        if (!done)
            return err(failed("edit.nudge", done.error()));
        moved = *done;
    }
    Range& sel = s.edit.selection;
    sel = {arith::sat_add(sel.start, distance), arith::sat_add(sel.end, distance)};
    // Slides the selection back to begin at zero without changing its length. A selection of 200
    // to 1200 nudged by -500 becomes -300 to 700, and adding 300 gives 0 to 1000. The `by` in the
    // result remains the full -500.
    if (sel.start < 0) {
        const Samples back = arith::sat_neg(sel.start);
        sel = {arith::sat_add(sel.start, back), arith::sat_add(sel.end, back)};
    }
    return json::Value{{"by", distance}, {"moved", moved}};
}

// Moves clips in time, to other tracks, or both. The steps build on each other: map the tracks,
// find the anchor clip, derive the distance, snap it, and only then begin the change and move.
CommandResult move_clips(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "edit.move_clips";
    VELMORA_TRY(const std::vector<Id> clips, args::clips(engine, id, params));
    if (clips.empty())
        return err(EngineError::bad_params(id, "no clips"));
    VELMORA_TRY(const auto track, args::track(engine, id, params, "track"));
    const Session& view = *engine.session;

    // Stays empty when no target track is given, which leaves the clips on their own tracks.
    editing::TrackMap map;
    if (track) {
        // The track of the first listed clip that can be found is the reference; the other clips
        // are mapped relative to it. Ids that match no clip are passed over.
        std::optional<Id> source;
        for (Id clip : clips)
            if (auto found = view.find_clip_with_track(clip)) {
                source = found->track;
                break;
            }
        // If none of the clips exists there is no source track, and the command fails with the
        // same message as an impossible mapping.
        auto mapped = source ? editing::move_clips_to_tracks(view, clips, *source, *track) : std::nullopt;
        if (!mapped)
            return err(EngineError::bad_params(
                id, "the clips can't land there: past the last track, or on a track that can't hold them"));
        map = std::move(*mapped);
    }

    // The anchor is the earliest clip that isn't locked, and `to` is measured from it. Locked
    // clips are left out since they can't move. On equal starts the first listed clip wins. The
    // pointer refers to the session before the edit, so it must not be used after begin_change.
    const model::Clip* anchor = nullptr;
    for (Id clip : clips) {
        const model::Clip* c = view.find_clip(clip);
        if (c != nullptr && !editing::is_locked(*c) && (anchor == nullptr || c->start < anchor->start))
            anchor = c;
    }
    VELMORA_TRY(const auto by, args::position(engine, id, params, "by"));
    VELMORA_TRY(const auto to, args::position(engine, id, params, "to"));
    // `by` wins over `to`. With an anchor at 4000, a `to` of 10000 gives 6000. With neither, the
    // distance stays zero, which still allows a pure track change.
    Samples distance = 0;
    if (by)
        distance = *by;
    else if (to)
        distance = arith::sat_sub(*to, anchor != nullptr ? anchor->start : 0);
    // Snapping depends on the `to` key being present, so a move given by `by` alone keeps its
    // exact distance even in a Grid mode. The last argument distinguishes relative from absolute
    // snapping.
    if (in_grid_mode(engine) && anchor != nullptr && has_key(params, "to"))
        distance = editing::snap_move_to_grid(view, *anchor, distance,
                                              view.edit.edit_mode == EditMode::GridRelative);

    const bool shuffle = in_shuffle(engine);
    Session& s = engine.begin_change();
    // Shuffle mode has its own move routine; both receive the same distance and track map and
    // report a moved count.
    auto moved = shuffle ? editing::shuffle_move_clips(s, clips, distance, map)
                         : editing::move_clips(s, clips, distance, map);
    if (!moved)
        return err(failed(id, moved.error()));
    // Selects the whole requested list, including clips that did not move.
    s.edit.selected_clips = clips;
    return json::Value{{"by", distance}, {"moved", *moved}};
}

// Toggles the clips as a group, not one by one. If at least one is unmuted, all become muted;
// otherwise all are unmuted. For muted, unmuted, muted the first run mutes all three and the
// second unmutes them.
CommandResult mute_clips(Engine& engine, const json::Value& params) {
    VELMORA_TRY(const std::vector<Id> ids, args::clips(engine, "edit.mute_clips", params));
    Session& s = engine.begin_change();
    // The target state must be settled before the first write, since the writes below would change
    // what this test sees. With no clips it stays false.
    bool mute = false;
    for (Id id : ids)
        if (const model::Clip* c = s.find_clip(id); c != nullptr && !c->muted)
            mute = true;
    std::size_t changed = 0;
    for (Id id : ids) {
        // Finds the owning track first, then reaches the writable clip through that track's active
        // playlist. Ids without a clip, or tracks without an active playlist, are skipped.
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
                // Counts each clip written to, including those that already had the target state.
                ++changed;
                break;
            }
    }
    return json::Value{{"mute", mute}, {"clips", changed}};
}

// Resembles duplicate, but passes all tracks to duplicate_after in one call and also returns the
// selection.
CommandResult duplicate_extend(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "edit.duplicate_extend";
    VELMORA_TRY(const auto tracks, args::tracks(engine, id, params));
    VELMORA_TRY(const auto range, args::range(engine, id, params));
    if (range.end <= range.start)
        return err(EngineError::bad_params(id, "the selection is empty"));
    // Both settings are read before the change begins and passed on, so the edit follows the modes
    // in force when the command was called.
    const bool automation = engine.session->edit.automation_follows_edit;
    const bool insert = engine.session->edit.edit_mode == model::EditMode::Shuffle;
    Session& s = engine.begin_change();
    VELMORA_TRY(const std::size_t placed, editing::duplicate_after(s, id, tracks, range, insert, automation));
    // The selection is read after the call, so the result shows it as duplicate_after left it, not
    // the range that was passed in.
    return json::Value{{"clips", placed}, {"selection", range_to_value(s.edit.selection)}};
}

// Sets an even spacing between clips. The mode says whether the gap runs from one clip's end or
// from its start to the next clip's start.
CommandResult space_clips(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "edit.space_clips";
    VELMORA_TRY(const std::vector<Id> ids, args::clips(engine, id, params));
    VELMORA_TRY(const auto gap, args::position(engine, id, params, "gap"));
    bool start_to_start = false;
    // End to start is the default, also when `mode` is not a string. A string that matches neither
    // mode is an error.
    if (const json::Value* mode = args::get(params, "mode"); mode != nullptr && mode->is_string()) {
        const std::string text = mode->get<std::string>();
        if (text == "start_to_start")
            start_to_start = true;
        else if (text != "end_to_start")
            return err(
                EngineError::bad_params(id, fmt::format("unknown mode `{}`", model::shown_name(text))));
    }
    // Spacing is measured between neighbours, so a single clip has nothing to be spaced from.
    if (ids.size() < 2)
        return err(EngineError::bad_params(id, "select two or more clips"));
    const Samples spacing = gap.value_or(0);
    // begin_change is called as an argument here, so the change starts only after all the checks
    // above have passed.
    VELMORA_TRY(const std::size_t placed,
                editing::space_clips(engine.begin_change(), id, ids, spacing, start_to_start));
    return json::Value{{"clips", placed}, {"gap", spacing}};
}

// Shared by both snap commands; `next` picks the neighbour to close up to, and `id` is handed on
// so that errors from the edit also name the right command.
CommandResult snap(Engine& engine, const json::Value& params, bool next, std::string_view id) {
    VELMORA_TRY(const std::vector<Id> ids, args::clips(engine, id, params));
    VELMORA_TRY(const std::size_t moved, editing::snap_to_neighbour(engine.begin_change(), id, ids, next));
    return json::Value{{"moved", moved}};
}

CommandResult snap_next(Engine& engine, const json::Value& params) {
    return snap(engine, params, true, "edit.snap_next");
}

CommandResult snap_previous(Engine& engine, const json::Value& params) {
    return snap(engine, params, false, "edit.snap_previous");
}

// Stretches a clip to fit a target range, by default the timeline selection and not the edit
// selection the other commands here use.
CommandResult tce_to_timeline(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "edit.tce_to_timeline";
    VELMORA_TRY(const auto start, args::position(engine, id, params, "start"));
    VELMORA_TRY(const auto end, args::position(engine, id, params, "end"));
    model::Range range = engine.session->edit.timeline_selection;
    // The override needs both ends; if just one is given it is ignored and the timeline selection
    // stays. The ends may come in either order: 9000 and 4000 give 4000 to 9000.
    if (start && end)
        range = model::Range{std::min(*start, *end), std::max(*start, *end)};
    VELMORA_TRY(const std::vector<Id> ids, args::clips(engine, id, params));
    // Takes the whole id list but returns one fitted clip, so the result names a single clip with
    // its stretch ratio and source.
    VELMORA_TRY(const auto fitted, clip_ops::fit_to_range(engine.begin_change(), id, ids, range));
    return json::Value{{"clip", fitted.clip}, {"ratio", fitted.ratio}, {"source", fitted.source}};
}

} // namespace

// Lists the clip commands with their menus, shortcuts and handlers. Each one edits the session, so
// each keeps both undo and journal entries.
std::vector<CommandSpec> commands() {
    // Path for items placed directly in the Edit menu; `under` below adds one submenu level.
    const std::vector<std::string_view> edit = {"Edit"};
    auto under = [](std::string_view submenu) { return std::vector<std::string_view>{"Edit", submenu}; };
    constexpr std::string_view range_params = "{tracks?, start?, end?}";
    // Nudge, move and trim of a single clip set no menu path, so that member keeps its default.
    // Trim Clip is enabled regardless of any selection because its clip is named by id.
    return {
        CommandSpec{.shortcut = "Cmd+D",
                    .id = "edit.duplicate",
                    .label = "Duplicate",
                    .menu = edit,
                    .params = range_params,
                    .enabled = enabled::has_edit_selection,
                    .handler = duplicate,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.shortcut = "Alt+R",
                    .id = "edit.repeat",
                    .label = "Repeat...",
                    .menu = edit,
                    .params = "{count: n}",
                    .enabled = enabled::has_edit_selection,
                    .handler = repeat,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.shortcut = "Alt+H",
                    .id = "edit.shift",
                    .label = "Shift...",
                    .menu = edit,
                    .params = "{by: samples|{seconds}, later?: bool}",
                    .enabled = enabled::has_edit_selection,
                    .handler = shift,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.shortcut = "Cmd+Shift+E",
                    .id = "edit.insert_silence",
                    .label = "Insert Silence",
                    .menu = edit,
                    .params = range_params,
                    .enabled = enabled::has_edit_selection,
                    .handler = insert_silence,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.shortcut = "Cmd+E",
                    .id = "edit.separate",
                    .label = "At Selection",
                    .menu = under("Separate"),
                    .params = "{tracks?, at?|start/end}",
                    .enabled = enabled::has_selection,
                    .handler = separate,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "edit.separate_on_grid",
                    .label = "On Grid",
                    .menu = under("Separate"),
                    .params = range_params,
                    .enabled = enabled::has_edit_selection,
                    .handler = separate_on_grid,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.shortcut = "Cmd+H",
                    .id = "edit.heal",
                    .label = "Heal Separation",
                    .menu = edit,
                    .params = range_params,
                    .enabled = enabled::has_selection,
                    .handler = heal,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.shortcut = "Cmd+T",
                    .id = "edit.trim_to_selection",
                    .label = "To Selection",
                    .menu = under("Trim"),
                    .params = range_params,
                    .enabled = enabled::has_edit_selection,
                    .handler = trim_to_selection,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.shortcut = "Alt+Shift+7",
                    .id = "edit.trim_start_to_insertion",
                    .label = "Start to Insertion",
                    .menu = under("Trim"),
                    .params = "{tracks?, at?}",
                    .enabled = enabled::has_selection,
                    .handler = trim_start_to_insertion,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.shortcut = "Alt+Shift+8",
                    .id = "edit.trim_end_to_insertion",
                    .label = "End to Insertion",
                    .menu = under("Trim"),
                    .params = "{tracks?, at?}",
                    .enabled = enabled::has_selection,
                    .handler = trim_end_to_insertion,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "edit.trim_to_file_boundaries",
                    .label = "To File Boundaries",
                    .menu = under("Trim"),
                    .params = "{clips?}",
                    .enabled = enabled::has_selection,
                    .handler = trim_to_file_boundaries,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "edit.trim_to_fill_selection",
                    .label = "To Fill Selection",
                    .menu = under("Trim"),
                    .params = "{}",
                    .enabled = enabled::has_edit_selection,
                    .handler = trim_to_fill_selection,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.shortcut = "Cmd+M",
                    .id = "edit.mute_clips",
                    .label = "Mute",
                    .menu = edit,
                    .params = "{clips?}",
                    .enabled = enabled::has_selection,
                    .handler = mute_clips,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.shortcut = "Cmd+F",
                    .id = "edit.fades_create",
                    .label = "Create...",
                    .menu = under("Fades"),
                    .params =
                        "{shape?: linear|equal power|s-curve|exponential|logarithmic, tracks?, start?, end?} "
                        "or {clip: id, side: in|out, length: samples, shape?, curvature?: -1..1}",
                    .enabled = enabled::has_edit_selection,
                    .handler = fades_create,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "edit.fades_delete",
                    .label = "Delete",
                    .menu = under("Fades"),
                    .params = range_params,
                    .enabled = enabled::has_selection,
                    .handler = fades_delete,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.shortcut = "Cmd+Ctrl+D",
                    .id = "edit.fade_to_start",
                    .label = "Fade to Start",
                    .menu = under("Fades"),
                    .params = "{}",
                    .enabled = enabled::has_selection,
                    .handler = fade_to_start,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.shortcut = "Cmd+Ctrl+G",
                    .id = "edit.fade_to_end",
                    .label = "Fade to End",
                    .menu = under("Fades"),
                    .params = "{}",
                    .enabled = enabled::has_selection,
                    .handler = fade_to_end,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.shortcut = "Plus/Minus",
                    .id = "edit.nudge",
                    .label = "Nudge",
                    .params = "{direction: 1|-1, count?: n, next?: bool (next larger value)}",
                    .enabled = enabled::has_selection,
                    .handler = nudge,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "edit.move_clips",
                    .label = "Move Clips",
                    .params =
                        "{clips?: [id], by?: samples, to?: position for the first clip that can move (Grid "
                        "modes snap its sync point), track?: where the first clip's track goes; the others "
                        "keep their distance}",
                    .enabled = enabled::has_selection,
                    .handler = move_clips,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "edit.trim_clip",
                    .label = "Trim Clip",
                    .params =
                        "{clip: id, start?: position, end?: position} — moves the clip's edges like the "
                        "Trim tool, in the current Edit mode",
                    .enabled = enabled::always,
                    .handler = trim_clip,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "edit.duplicate_extend",
                    .label = "Duplicate and Extend Edit",
                    .menu = under("Selection"),
                    .params = "{tracks?, start?, end?} — duplicates the selection and extends the selection "
                              "over the copy",
                    .enabled = enabled::has_edit_selection,
                    .handler = duplicate_extend,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "edit.space_clips",
                    .label = "Space Clips…",
                    .menu = edit,
                    .params =
                        "{clips?, gap?: samples|{seconds} (default 0), mode?: end_to_start|start_to_start}",
                    .enabled = enabled::has_selection,
                    .handler = space_clips,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "edit.snap_next",
                    .label = "Next",
                    .menu = under("Snap to"),
                    .params = "{clips?} — moves each clip so its end meets the start of the next clip",
                    .enabled = enabled::has_selection,
                    .handler = snap_next,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "edit.snap_previous",
                    .label = "Previous",
                    .menu = under("Snap to"),
                    .params = "{clips?} — moves each clip so its start meets the end of the previous clip",
                    .enabled = enabled::has_selection,
                    .handler = snap_previous,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "edit.tce_to_timeline",
                    .label = "TCE Edit to Timeline Selection",
                    .menu = edit,
                    .params =
                        "{clip?, start?, end?} — time-stretches the clip to fill the timeline selection "
                        "(pitch preserved)",
                    .enabled = enabled::has_selection,
                    .handler = tce_to_timeline,
                    .keeps = Keeps::undo_and_journal},
    };
}

} // namespace velmora::engine::cmd::edit::clip_edits
