// Where clips sit in time and how fast they play: sync points, quantizing to
// the grid, elastic stretching, conforming to the tempo and removing pitch shift.

#include "commands/clip/clip_args.h"
#include "commands/modules.h"

#include <velmora/engine/clip_ops.h>
#include <velmora/engine/editing.h>
#include <velmora/engine/render_io.h>
#include <velmora/engine/resolve.h>
#include <velmora/model/arith.h>
#include <velmora/model/input_file.h>
#include <velmora/model/text.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

namespace velmora::engine::cmd::clip::timing {

namespace {

using model::Clip;

// Turns one session position into an offset within each clip, so the same position gives different
// offsets in clips that start at different places. Without `at`, the start of the edit selection
// is used.
CommandResult identify_sync_point(Engine& engine, const json::Value& params) {
    auto at = args::position(engine, "clip.identify_sync_point", params, "at");
    if (!at)
        return err(std::move(at).error());
    const Samples position = at->value_or(engine.session->edit.selection.start);
    VELMORA_TRY(const std::vector<Id> ids, args::clips(engine, "clip.identify_sync_point", params));
    clip_ops::update_clips(engine.begin_change(), ids, [&](Clip& c) {
        // The offset stays between 0 and the clip's length. For a clip starting at 1000 with
        // length 500, position 1200 gives 200, 900 gives 0 and 2000 gives 500.
        c.sync_point = arith::clamp<Samples>(arith::sat_sub(position, c.start), 0, c.length);
    });
    return json::Value::object();
}

// An offset of 0 stands for no sync point, so clips already at 0 are left out. With none
// remaining, no change is begun and the reply counts 0.
CommandResult remove_sync_point(Engine& engine, const json::Value& params) {
    VELMORA_TRY(const std::vector<Id> ids, args::clips(engine, "clip.remove_sync_point", params));
    std::vector<Id> kept;
    for (Id id : ids)
        if (const Clip* c = engine.session->find_clip(id); c != nullptr && c->sync_point != 0)
            kept.push_back(id);
    if (!kept.empty())
        clip_ops::update_clips(engine.begin_change(), kept, [](Clip& c) { c.sync_point = 0; });
    return json::Value{{"clips", kept.size()}};
}

// Measures the distances in a first pass and moves in a second, so moving one clip cannot alter
// what another is measured from. The reply counts the clips found, including those whose distance
// is 0.
CommandResult quantize_to_grid(Engine& engine, const json::Value& params) {
    VELMORA_TRY(const std::vector<Id> ids, args::clips(engine, "clip.quantize_to_grid", params));
    std::vector<std::pair<Id, Samples>> moves;
    for (Id id : ids)
        if (const Clip* c = engine.session->find_clip(id))
            moves.emplace_back(id, clip_ops::grid_distance(*engine.session, *c));
    Session& s = engine.begin_change();
    // Each clip goes by its own distance in a separate call. The first move that is refused ends
    // the command with that error.
    for (const auto& [id, distance] : moves)
        if (auto moved = editing::move_clips(s, {id}, distance, {}); !moved)
            return err(
                EngineError::bad_params("clip.quantize_to_grid", editing::edit_error_text(moved.error())));
    return json::Value{{"clips", moves.size()}};
}

constexpr std::string_view kElastic = "clip.elastic_properties";

// A track with no elastic setting and one set to varispeed are treated alike: elastic_properties
// then sets the clip's stretch factor and renders nothing.
bool has_elastic_mode(const model::Track& track) {
    return track.elastic && *track.elastic != "varispeed";
}

// Stretches by a ratio measured from the original audio. The first render stores a record of that
// original, later calls start from the record, and remove_warp uses it to go back.
CommandResult elastic_properties(Engine& engine, const json::Value& params) {
    VELMORA_TRY(const std::vector<Id> ids, args::clips(engine, kElastic, params));
    // A missing ratio means 1.0, and extremes are pulled in: 0 becomes 0.05 and 100 becomes 20.
    const double ratio = arith::clamp(number_at(params, "ratio").value_or(1.0), 0.05, 20.0);
    Session& s = engine.begin_change();
    std::size_t rendered = 0;
    for (Id id : ids) {
        auto found = std::as_const(s).find_clip_with_track(id);
        if (!found)
            continue;
        const Id track = found->track;
        // Works on a copy, so the clip in the session stays as it is until replace_clip, and a
        // failed stretch does not leave it half changed.
        Clip work = *found->clip;
        const auto record = clip_ops::elastic_record(s, id);
        // Starting from the recorded source keeps ratios from multiplying. An original of 48000
        // samples at ratio 2 becomes 96000; a following call with 0.5 gives 24000, not 48000.
        if (record) {
            work.content = model::AudioContent{record->source, record->offset};
            work.length = std::max<Samples>(record->length, 1);
            work.stretch = 1.0;
        }
        const bool audio = std::holds_alternative<model::AudioContent>(work.content);
        if (!has_elastic_mode(*std::as_const(s).find_track(track)) || !audio) {
            clip_ops::find_clip_mut(s, id)->stretch = ratio;
            continue;
        }
        // The target is the original length times the ratio, so 48000 at 1.5 gives 72000. The
        // lower bound of 1 keeps a very short clip from rounding to nothing.
        const Samples target =
            std::max<Samples>(arith::round_i64(static_cast<double>(work.length) * ratio), 1);
        auto source = clip_ops::stretch_clip(s, kElastic, work, target);
        if (!source)
            return err(std::move(source).error());
        // No error but no new source either: the clip stays as it was and is not counted.
        if (!*source)
            continue;
        // Stored just once, while `work` still describes the clip before its first render. The
        // ratio below is written on each render.
        if (!record)
            clip_ops::store_elastic_record(s, id, work);
        clip_ops::store_elastic_ratio(s, id, ratio);
        // Starting from `work` carries over whatever the render does not concern. The new source
        // holds just the stretched audio, so the offset is 0, and the stretch is already in the
        // samples, so a factor other than 1.0 would apply it twice.
        Clip fresh = work;
        fresh.content = model::AudioContent{**source, 0};
        fresh.length = target;
        fresh.fade_in.len = arith::clamp<Samples>(fresh.fade_in.len, 0, target);
        fresh.fade_out.len = arith::clamp<Samples>(fresh.fade_out.len, 0, target);
        fresh.stretch = 1.0;
        clip_ops::replace_clip(s, track, id, std::move(fresh));
        ++rendered;
    }
    return json::Value{{"ratio", ratio}, {"rendered", rendered}};
}

// Undoes elastic_properties: a clip with a record gets its source, offset and length back, and one
// without merely has its stretch reset. `restored` counts the first kind alone.
CommandResult remove_warp(Engine& engine, const json::Value& params) {
    VELMORA_TRY(const std::vector<Id> ids, args::clips(engine, "clip.remove_warp", params));
    Session& s = engine.begin_change();
    std::size_t restored = 0;
    for (Id id : ids) {
        const auto record = clip_ops::elastic_record(s, id);
        if (Clip* c = clip_ops::find_clip_mut(s, id)) {
            c->stretch = 1.0;
            if (record) {
                const Samples length = std::max<Samples>(record->length, 1);
                c->content = model::AudioContent{record->source, record->offset};
                c->length = length;
                c->fade_in.len = arith::clamp<Samples>(c->fade_in.len, 0, length);
                c->fade_out.len = arith::clamp<Samples>(c->fade_out.len, 0, length);
                ++restored;
            }
        }
        // With the record gone, a later elastic_properties call takes the clip as it then stands
        // for the original.
        clip_ops::drop_elastic_record(s, id);
    }
    return json::Value{{"restored", restored}};
}

// JSON has no way to write infinity or NaN, so such a number is reported as null.
json::Value finite_or_null(double v) {
    return std::isfinite(v) ? json::Value(v) : json::Value();
}

// A missing entry and one that is not finite look the same to the caller, which can then supply
// its own default with value_or.
std::optional<double> finite_value(const Session& s, const std::string& key) {
    auto it = s.edit.values.find(key);
    if (it == s.edit.values.end() || !std::isfinite(it->second))
        return std::nullopt;
    return it->second;
}

// Fits clip lengths to the session tempo from two stored numbers per clip, its source tempo and
// its unstretched length. Reading these back makes repeated calls independent of the last stretch:
// 48000 samples at 120 become 57600 in a session at 100, and 96000 once the session is at 60.
CommandResult conform_to_tempo(Engine& engine, const json::Value& params) {
    VELMORA_TRY(const std::vector<Id> ids, args::clips(engine, "clip.conform_to_tempo", params));
    std::optional<double> given;
    if (const json::Value* v = args::get(params, "source_bpm"); v != nullptr && v->is_number()) {
        given = v->get<double>();
        // Written as a negated range test so that NaN, for which both comparisons are false, is
        // refused too.
        if (!(*given >= 5.0 && *given <= 1000.0))
            return err(EngineError::bad_params("clip.conform_to_tempo", "source_bpm must be 5..1000"));
    }
    Session& s = engine.begin_change();
    json::Value list = json::Value::array();
    for (Id id : ids) {
        const Clip* c = std::as_const(s).find_clip(id);
        // Missing clips, clips without audio and edit-locked clips are passed over; they do not
        // appear in the reply's list.
        if (c == nullptr || !std::holds_alternative<model::AudioContent>(c->content) || c->edit_locked)
            continue;
        const double session_bpm = clip_ops::tempo_at(s, c->start);
        const std::string bpm_key = fmt::format("clip.bpm.{}", id);
        const std::string len_key = fmt::format("clip.len0.{}", id);
        // A given tempo comes first, then the stored one, then the session tempo at the clip's
        // start. On a first call without `source_bpm` the ratio is therefore 1, and what counts is
        // that the tempo is recorded for later.
        const double source_bpm = given ? *given : finite_value(s, bpm_key).value_or(session_bpm);
        double natural = 0.0;
        if (auto stored = finite_value(s, len_key)) {
            natural = *stored;
        } else {
            // Takes out the stretch already applied: a clip of 96000 at stretch 2 has a natural
            // length of 48000. A factor that is zero, negative or not finite is read as 1.
            const double stretch = std::isfinite(c->stretch) && c->stretch > 0.0 ? c->stretch : 1.0;
            natural = static_cast<double>(c->length) / stretch;
        }
        natural = std::max(natural, 1.0);
        // Both numbers are written back each time, so a new `source_bpm` replaces the stored
        // tempo, while the natural length stays what the first call found.
        s.edit.values[bpm_key] = source_bpm;
        s.edit.values[len_key] = natural;
        const double ratio = std::clamp(source_bpm / session_bpm, 0.05, 20.0);
        // A clip is never longer than a position can reach.
        const Samples length =
            arith::clamp<Samples>(arith::round_i64(natural * ratio), 1, model::kPositionLimit);
        Clip* w = clip_ops::find_clip_mut(s, id);
        w->stretch = ratio;
        w->length = length;
        // A shorter clip may no longer hold its fades, so they are cut to the new length.
        w->fade_in.len = std::min(w->fade_in.len, length);
        w->fade_out.len = std::min(w->fade_out.len, length);
        list.push_back(json::Value{{"bpm", finite_or_null(session_bpm)},
                                   {"clip", id},
                                   {"source_bpm", finite_or_null(source_bpm)},
                                   {"stretch", finite_or_null(ratio)}});
    }
    return json::Value{{"clips", std::move(list)}};
}

// Renders stretched audio into a new source at the clip's present length and sets the stretch to
// 1. Since the length does not change, the fades need no adjusting as they do in
// elastic_properties.
CommandResult remove_pitch_shift(Engine& engine, const json::Value& params) {
    constexpr std::string_view kId = "clip.remove_pitch_shift";
    VELMORA_TRY(const std::vector<Id> ids, args::clips(engine, kId, params));
    Session& s = engine.begin_change();
    std::size_t count = 0;
    for (Id id : ids) {
        auto found = std::as_const(s).find_clip_with_track(id);
        if (!found)
            continue;
        const Id track = found->track;
        Clip copy = *found->clip;
        // Erased ahead of the checks below, so clips that need no render lose the stored value
        // too, though they are not counted.
        s.edit.values.erase(fmt::format("clip.pitch.{}", id));
        // A factor within a billionth of 1 counts as unstretched, which spares a render for mere
        // rounding.
        if (!std::holds_alternative<model::AudioContent>(copy.content) || !std::isfinite(copy.stretch) ||
            std::abs(copy.stretch - 1.0) < 1e-9)
            continue;
        auto source = clip_ops::stretch_clip(s, kId, copy, copy.length);
        if (!source)
            return err(std::move(source).error());
        if (!*source)
            continue;
        copy.content = model::AudioContent{**source, 0};
        copy.stretch = 1.0;
        clip_ops::replace_clip(s, track, id, std::move(copy));
        ++count;
    }
    return json::Value{{"clips", count}};
}

} // namespace

std::vector<CommandSpec> commands() {
    const std::vector<std::string_view> clip_menu = {"Clip"};
    using enabled::has_selection;
    // Removing a sync point has its own enabled check, while the other rows ask for a selection.
    // Fields follow the member order of CommandSpec.
    return {
        CommandSpec{.shortcut = "Cmd+,",
                    .id = "clip.identify_sync_point",
                    .label = "Identify Sync Point",
                    .menu = clip_menu,
                    .params = "{clip?, at?}",
                    .enabled = has_selection,
                    .handler = identify_sync_point,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "clip.remove_sync_point",
                    .label = "Remove Sync Point",
                    .menu = clip_menu,
                    .params = "{clips?}",
                    .enabled = enabled::has_sync_point,
                    .handler = remove_sync_point,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.shortcut = "Cmd+0",
                    .id = "clip.quantize_to_grid",
                    .label = "Quantize to Grid",
                    .menu = clip_menu,
                    .params = "{clips?}",
                    .enabled = has_selection,
                    .handler = quantize_to_grid,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.shortcut = "Alt+5",
                    .id = "clip.elastic_properties",
                    .label = "Elastic Properties",
                    .menu = clip_menu,
                    .params = "{clips?, ratio?: 1.0} — on tracks with a pitch-preserving stretch algorithm "
                              "(polyphonic/rhythmic/monophonic/precise) the stretch is rendered "
                              "pitch-preserving; elsewhere it is varispeed",
                    .enabled = has_selection,
                    .handler = elastic_properties,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "clip.remove_warp",
                    .label = "Remove Warp",
                    .menu = clip_menu,
                    .params = "{clips?}",
                    .enabled = has_selection,
                    .handler = remove_warp,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "clip.conform_to_tempo",
                    .label = "Conform to Tempo",
                    .menu = {"Clip"},
                    .params = "{clips?, source_bpm?} — stretches audio clips so their length in bars follows "
                              "the session tempo; the first conform records the clip's tempo",
                    .enabled = has_selection,
                    .handler = conform_to_tempo,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "clip.remove_pitch_shift",
                    .label = "Remove Pitch Shift",
                    .menu = {"Clip"},
                    .params = "{clips?} — re-renders vari-speed (stretched) clips with pitch preserved",
                    .enabled = has_selection,
                    .handler = remove_pitch_shift,
                    .keeps = Keeps::undo_and_journal},
    };
}

} // namespace velmora::engine::cmd::clip::timing
