// The Event menu's tempo and meter: tempo, meter and key changes, gradual tempo
// changes, the song start, beat finding, inserting and cutting time and the
// Time and Tempo Operations windows.

#include "commands/event/timeline.h"
#include "commands/modules.h"

#include <velmora/engine/events.h>
#include <velmora/engine/resolve.h>
#include <velmora/engine/values.h>
#include <velmora/model/arith.h>
#include <velmora/model/text.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace velmora::engine::cmd::event::tempo_meter {
namespace {

using model::Ticks;

// Stands in for a missing bpm in tempo and tempo_constant. NaN isn't checked here: it travels on
// to the call that edits the tempo map, and a refusal from there becomes the command's
// bad-parameter error.
constexpr double kAbsent = std::numeric_limits<double>::quiet_NaN();

// Converts with the tempo map as it stands at the call. Any tempo edit changes which tick a sample
// falls on, so handlers take their ticks before they change the map.
Ticks to_tick(const Session& s, Samples position) {
    return s.tempo.sample_to_tick(position, s.sample_rate);
}

// A position parameter with a default.
Result<Samples, EngineError> position_or(const Engine& engine, std::string_view id, const json::Value& params,
                                         std::string_view key, Samples fallback) {
    auto read = args::position(engine, id, params, key);
    // Reading a position has three outcomes: an error for a value that can't be read, an empty
    // optional when the key is absent, and a position. Only the absent key gets the fallback; an
    // unreadable one still fails the command.
    if (!read)
        return err(std::move(read).error());
    return read->value_or(fallback);
}

// ---------------------------------------------------------------- tempo, meter, key

CommandResult tempo(Engine& engine, const json::Value& params) {
    // The id serves the error texts, and must stay the same as the id of the command's row in
    // commands().
    constexpr std::string_view id = "event.tempo";
    const double bpm = args::f64(params, "bpm").value_or(kAbsent);
    auto at = args::position(engine, id, params, "at");
    if (!at)
        return err(std::move(at).error());
    // `start` is read even when `at` is given, so an unreadable `start` fails the command although
    // its value wouldn't be used.
    auto start = args::position(engine, id, params, "start");
    if (!start)
        return err(std::move(start).error());
    // `at` wins over `start`, and with neither the change lands on sample 0. Both were read before
    // begin_change, so a parameter that can't be read returns before a change is begun.
    const Samples position = at->value_or(start->value_or(0));
    Session& s = engine.begin_change();
    const Ticks tick = to_tick(s, position);
    if (auto set = s.tempo.set_tempo(tick, bpm); !set)
        return err(EngineError::bad_params_from(id, set.error()));
    return json::Value{{"bpm", values::f64(bpm)}, {"tick", tick}};
}

// Removes the tempo event that sits exactly on the tick of `at`. A position between two events
// matches neither and gives `removed: false`; so does leaving out `at`, because it then defaults
// to the session start, whose tempo is kept.
CommandResult tempo_remove(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "event.tempo_remove";
    auto position = position_or(engine, id, params, "at", 0);
    if (!position)
        return err(std::move(position).error());
    Session& s = engine.begin_change();
    const Ticks tick = to_tick(s, *position);
    // The tempo at the start of the session stays.
    if (tick == 0)
        return json::Value{{"removed", false}};
    // The vector is edited directly here instead of through a method of the tempo map, so the
    // map's cache has to be rebuilt by hand afterwards. With nothing erased the cache still fits
    // and the rebuild is skipped.
    const auto removed =
        std::erase_if(s.tempo.tempos, [&](const model::TempoEvent& e) { return e.tick == tick; });
    if (removed != 0)
        s.tempo.rebuild_cache();
    return json::Value{{"removed", removed != 0}};
}

// A meter part: any number rounded, 4 when absent, then 1..64.
std::uint32_t meter_part(const json::Value& params, std::string_view key) {
    // The f64 test comes first because the result of rounded_integer is dereferenced unchecked: it
    // must only be asked for when the key holds a number. Text or a missing key gives 4, while 0
    // becomes 1 and 100 becomes 64.
    const std::int64_t v = args::f64(params, key) ? *args::rounded_integer(params, key) : 4;
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 1, 64));
}

// Out-of-range parts are clamped, not refused, and the reply shows the clamped values: a request
// for 0/100 comes back as "1/64". The clamp lets a denominator such as 3 through, so any further
// rule on meters is left to set_meter, whose error is passed on.
CommandResult meter(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "event.meter";
    const std::uint32_t numerator = meter_part(params, "numerator");
    const std::uint32_t denominator = meter_part(params, "denominator");
    auto position = position_or(engine, id, params, "at", 0);
    if (!position)
        return err(std::move(position).error());
    Session& s = engine.begin_change();
    if (auto set = s.tempo.set_meter(to_tick(s, *position), numerator, denominator); !set)
        return err(EngineError::bad_params_from(id, set.error()));
    return json::Value{{"meter", fmt::format("{}/{}", numerator, denominator)}};
}

// Scales the whole tempo map, with no range. A missing factor counts as 1.0, and the factor's
// limits are left to scale_tempos, whose refusal is returned as a parameter error.
CommandResult tempo_scale(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "event.tempo_scale";
    const double factor = args::f64(params, "factor").value_or(1.0);
    Session& s = engine.begin_change();
    if (auto scaled = s.tempo.scale_tempos(factor); !scaled)
        return err(EngineError::bad_params_from(id, scaled.error()));
    return json::Value::object();
}

CommandResult tempo_constant(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "event.tempo_constant";
    auto range = args::range(engine, id, params);
    if (!range)
        return err(std::move(range).error());
    // Both ends are turned into ticks before the edit, while the old map still holds. Converting
    // the end after the tempo had changed would put the same sample on another tick.
    const Ticks from = to_tick(*engine.session, range->start);
    const Ticks to = to_tick(*engine.session, range->end);
    const double bpm = args::f64(params, "bpm").value_or(kAbsent);
    Session& s = engine.begin_change();
    if (auto set = events::make_tempo_constant(s.tempo, from, to, bpm); !set)
        return err(EngineError::bad_params_from(id, set.error()));
    // `end_tick` is reported only when the range covers at least one tick. Two positions that
    // convert to the same tick give a reply with just `bpm` and `tick`.
    json::Value reply{{"bpm", values::f64(bpm)}, {"tick", from}};
    if (from < to)
        reply["end_tick"] = to;
    return reply;
}

// The key text is handed on as given, with "C major" when absent; nothing here checks that it
// names a real key. Unlike the tempo and meter commands, this one passes the position on in
// samples, not ticks.
CommandResult add_key_change(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "event.add_key_change";
    std::string key(args::str(params, "key").value_or("C major"));
    auto position = position_or(engine, id, params, "at", 0);
    if (!position)
        return err(std::move(position).error());
    events::set_key_signature(engine.begin_change(), *position, std::move(key));
    return json::Value::object();
}

CommandResult renumber_bars(Engine&, const json::Value&) {
    return json::Value{{"note", "bars start at 1"}};
}

// ---------------------------------------------------------------- time

CommandResult insert_time(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "event.insert_time";
    auto range = args::range(engine, id, params);
    if (!range)
        return err(std::move(range).error());
    // The length is the distance between the two ends, so an empty or reversed range has nothing
    // to insert and is refused before a change is begun. From 48000 to 96000, for example, 48000
    // samples are inserted at 48000.
    if (range->start >= range->end)
        return err(EngineError::bad_params(id, "give `start` and `length` or `end`"));
    const Samples length = arith::sat_sub(range->end, range->start);
    if (auto done = events::insert_time(engine.begin_change(), range->start, length); !done)
        return err(edit_failure(done.error()));
    return json::Value{{"inserted", length}};
}

// Mirrors insert_time, but hands over both ends of the range instead of a start and a length. The
// reply's `removed` is the length of the range in samples, not a count of clips or events.
CommandResult cut_time(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "event.cut_time";
    auto range = args::range(engine, id, params);
    if (!range)
        return err(std::move(range).error());
    if (range->start >= range->end)
        return err(EngineError::bad_params(id, "selection is empty"));
    if (auto done = events::cut_time(engine.begin_change(), range->start, range->end); !done)
        return err(edit_failure(done.error()));
    return json::Value{{"removed", arith::sat_sub(range->end, range->start)}};
}

// ---------------------------------------------------------------- notes

// ---------------------------------------------------------------- memory locations

json::Value time_ops_state(const Session& s) {
    // The meter and tempo lists keep the order they have in the session's map. A song start that
    // was never set is reported as 0.0.
    json::Value meters = json::Value::array();
    for (const auto& m : s.tempo.meters)
        meters.push_back(values::to_value(m));
    json::Value tempos = json::Value::array();
    for (const auto& t : s.tempo.tempos)
        tempos.push_back(values::to_value(t));
    return json::Value{{"meter", std::move(meters)},
                       {"sample_rate", s.sample_rate},
                       {"selection", range_to_value(s.edit.selection)},
                       {"song_start", setting_or(s, "song.start", 0.0)},
                       {"tempo", std::move(tempos)}};
}

// Only reads the session, so it never calls begin_change. The Time Operations and the Tempo
// Operations window rows share this handler and get the same reply.
CommandResult time_ops_window(Engine& engine, const json::Value&) {
    return time_ops_state(*engine.session);
}

CommandResult move_song_start(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "event.move_song_start";
    auto to = args::position(engine, id, params, "to");
    if (!to)
        return err(std::move(to).error());
    // An absent `to` isn't a read error but an empty optional, so it needs its own check before
    // the double dereferences below: the first star unwraps the result, the second the optional.
    if (!*to)
        return err(EngineError::bad_params(id, "`to` required"));
    // Further back, clips of tick-based tracks would pile up at the session
    // start and tempo or meter events on the first tick, their places lost.
    const Samples earliest = events::earliest_song_start(*engine.session);
    // A negative target counts as 0 here and in the reply. With an earliest start of 4800 a target
    // of 1000 is refused; with an earliest start of 0 a target of -100 passes and is reported as
    // 0.
    if (std::max<Samples>(**to, 0) < earliest)
        return err(EngineError::bad_params_msg(
            id, fmt::format("the song start can move back to {} at the earliest: further, tick-based clips "
                            "would pile up at the session start or tempo and meter events at its first tick",
                            earliest)));
    Session& s = engine.begin_change();
    auto moved = events::move_song_start(s, **to);
    if (!moved)
        return err(EngineError::bad_params_from(id, moved.error()));
    return json::Value{{"moved", *moved}, {"song_start", std::max<Samples>(**to, 0)}};
}

// Works backwards from a selection of known musical length to the tempo that makes it fit, and
// sets that tempo at the selection's start.
CommandResult identify_beat(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "event.identify_beat";
    auto range = timeline_range(engine, id, params);
    if (!range)
        return err(std::move(range).error());
    // The meter in force at the start of the range sets the length of a bar for the whole
    // calculation; a meter change later in the range is not taken into account.
    const model::MeterEvent meter = engine.session->tempo.meter_at(range->start_tick);
    // `bars` defaults to 1 even when `beats` is given, so `beats: 2` alone in 4/4 means six beats.
    // To describe two beats, `bars: 0` has to be sent too. Negative values count as 0.
    const double bars = std::max(args::f64(params, "bars").value_or(1.0), 0.0);
    const double beats = std::max(args::f64(params, "beats").value_or(0.0), 0.0);
    const double total = static_cast<double>(meter.numerator) * bars + beats;
    // Written as a negated comparison so that NaN is refused along with zero: every comparison
    // with NaN is false.
    if (!(total > 0.0))
        return err(EngineError::bad_params(id, "`bars`/`beats` must describe a positive length"));
    Session& s = engine.begin_change();
    const double seconds =
        static_cast<double>(range->end - range->start) / static_cast<double>(s.sample_rate);
    // Beats of the meter are turned into quarter notes by 4 / denominator, then spread over the
    // duration. One bar of 4/4 in 2 seconds gives 4 * 4/4 * 60 / 2 = 120 bpm; one bar of 6/8 in
    // the same time gives 6 * 4/8 * 60 / 2 = 90.
    const double bpm = total * 4.0 / static_cast<double>(meter.denominator) * 60.0 / seconds;
    if (auto set = s.tempo.set_tempo(range->start_tick, bpm); !set)
        return err(EngineError::bad_params_from(id, set.error()));
    return json::Value{{"bpm", bpm}, {"tick", range->start_tick}};
}

CommandResult tempo_stretch(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "event.tempo_stretch";
    // A new `length` is what the range becomes, not part of the range.
    json::Value shaped = params;
    // Erasing by key is only valid on a JSON object; on another type the library throws. The copy
    // keeps `length` available in params for the read further down.
    if (shaped.is_object())
        shaped.erase("length");
    auto range = timeline_range(engine, id, shaped);
    if (!range)
        return err(std::move(range).error());
    auto length = args::position(engine, id, params, "length");
    if (!length)
        return err(std::move(length).error());
    double factor = args::f64(params, "factor").value_or(std::numeric_limits<double>::quiet_NaN());
    // A `length` of at least one sample overrides `factor`; zero or a negative length is ignored
    // and `factor` is used. A range of 96000 samples with a new length of 144000 gives 1.5, so the
    // factor scales duration, not bpm.
    if (*length && **length >= 1)
        factor = static_cast<double>(**length) / static_cast<double>(range->end - range->start);
    // The finite test catches the NaN left when neither parameter is usable, which both range
    // comparisons would let through. The limits hold for a factor worked out from `length` as
    // well: stretching 48000 samples to 1000000 gives about 20.8 and is refused.
    if (!std::isfinite(factor) || factor < 0.05 || factor > 20.0)
        return err(EngineError::bad_params(id, "give `factor` (0.05..20) or a new `length`"));
    Session& s = engine.begin_change();
    auto stretched = events::stretch_tempos(s.tempo, range->start_tick, range->end_tick, factor);
    if (!stretched)
        return err(EngineError::bad_params_from(id, stretched.error()));
    return json::Value{{"events", *stretched}, {"factor", factor}};
}

// Runs in two stages: first it gathers onsets from the chosen tracks and reduces them to beats and
// a tempo without touching the session, then it applies the optional clip splits and tempo change.
// The reply carries the beats whether or not anything was applied.
CommandResult beat_finder(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "event.beat_finder";
    constexpr std::size_t kMostReported = 2000;
    auto tracks = args::tracks(engine, id, params);
    if (!tracks)
        return err(std::move(tracks).error());
    auto range = args::range(engine, id, params);
    if (!range)
        return err(std::move(range).error());
    if (range->start >= range->end)
        return err(EngineError::bad_params(id, "select a range to analyse"));
    const Session& session = *engine.session;
    const std::uint32_t rate = session.sample_rate;
    // 1200 seconds times the sample rate, so at 48000 Hz the longest range is 57600000 samples. A
    // range of exactly that length still passes.
    if (arith::sat_sub(range->end, range->start) > arith::round_i64(static_cast<double>(rate) * 1200.0))
        return err(EngineError::bad_params(id, "analyse at most 20 minutes at a time"));
    const float sensitivity =
        static_cast<float>(std::clamp(args::f64(params, "sensitivity").value_or(0.5), 0.0, 1.0));

    // Onsets of all tracks go into one list, track after track, so with several tracks the list as
    // a whole need not be in time order when pick_beats gets it. Ids that aren't found and tracks
    // other than audio and video add nothing.
    std::vector<Samples> onsets;
    for (Id t : *tracks) {
        const model::Track* track = session.find_track(t);
        if (track == nullptr ||
            (track->kind != model::TrackKind::Audio && track->kind != model::TrackKind::Video))
            continue;
        for (Samples at : events::track_onsets(session, t, range->start, range->end, sensitivity))
            onsets.push_back(at);
    }
    // The second argument is 30 ms expressed in samples, 1440 at 48000 Hz, so it keeps the same
    // duration at every sample rate.
    const std::vector<Samples> beats =
        events::pick_beats(std::move(onsets), arith::round_i64(0.03 * static_cast<double>(rate)));
    const std::optional<double> bpm = events::beat_tempo(beats, rate);
    const bool separate = args::is_true(params, "separate");
    // When no tempo could be worked out, a request to set it is dropped without an error, and the
    // reply's `bpm` is null. This test is also what makes the later dereference of bpm valid.
    const bool set_tempo = args::is_true(params, "set_tempo") && bpm.has_value();

    Session& s = engine.begin_change();
    std::size_t separated = 0;
    // Splits run over every chosen track, including those the analysis skipped for their kind, so
    // beats found on an audio track also cut the clips of the other chosen tracks. `separated`
    // adds up what the split calls return.
    if (separate)
        for (Id t : *tracks)
            for (Samples at : beats) {
                auto split = editing::split_clips_at(s, t, at);
                if (!split)
                    return err(EngineError::message(std::string(editing::edit_error_text(split.error()))));
                separated += *split;
            }
    if (set_tempo)
        if (auto set = s.tempo.set_tempo(s.tempo.sample_to_tick(range->start, rate), *bpm); !set)
            return err(EngineError::bad_params_from(id, set.error()));
    json::Value reported = json::Value::array();
    // Only the list of beats is cut off at the limit. `count` gives the full number, so a caller
    // can tell from it that the list is incomplete.
    for (std::size_t i = 0; i < beats.size() && i < kMostReported; ++i)
        reported.push_back(beats[i]);
    return json::Value{{"beats", std::move(reported)},
                       {"bpm", bpm ? json::Value(*bpm) : json::Value(nullptr)},
                       {"count", beats.size()},
                       {"separated", separated}};
}

// Shared body of the three gradual tempo commands, which differ only in the curve kind and the id
// used in their errors.
CommandResult tempo_curve(Engine& engine, const json::Value& params, events::CurveKind kind,
                          std::string_view id) {
    auto range = timeline_range(engine, id, params);
    if (!range)
        return err(std::move(range).error());
    const model::Ticks step = note_value_ticks(args::get(params, "resolution"), 480);
    const model::Ticks span = arith::sat_sub(range->end_tick, range->start_tick);
    // Bounds the number of events before any are written. The division drops the remainder: with a
    // step of 480 ticks, a span of 4800479 still counts as 10000 and passes, while 4800480 gives
    // 10001 and is refused. The step must not be zero here.
    if (span / step > 10000)
        return err(EngineError::bad_params(id, "too many tempo events: use a coarser resolution"));

    Session& s = engine.begin_change();
    events::TempoCurve curve;
    curve.kind = kind;
    curve.from = range->start_tick;
    curve.to = range->end_tick;
    curve.step = step;
    // Without `start_bpm` the curve starts from the tempo already in force at its first tick, so
    // there is no jump there. This has to be read before write_tempo_curve changes the map.
    curve.start_bpm = args::f64(params, "start_bpm").value_or(events::tempo_at(s.tempo, curve.from));
    const auto end_bpm = args::f64(params, "end_bpm");
    if (!end_bpm)
        return err(EngineError::bad_params(id, "`end_bpm` required"));
    curve.end_bpm = *end_bpm;
    // Filled in for each kind of curve, though only the parabolic command lists `curvature` among
    // its parameters.
    curve.curvature = args::f64(params, "curvature").value_or(0.5);
    auto written = events::write_tempo_curve(s.tempo, curve);
    if (!written)
        return err(EngineError::bad_params_from(id, written.error()));
    return json::Value{{"start_tick", curve.from}, {"end_tick", curve.to}, {"events", *written}};
}

CommandResult tempo_linear(Engine& engine, const json::Value& params) {
    return tempo_curve(engine, params, events::CurveKind::Linear, "event.tempo_linear");
}
// The parabolic command uses the Power kind, the one whose row documents `curvature`.
CommandResult tempo_parabolic(Engine& engine, const json::Value& params) {
    return tempo_curve(engine, params, events::CurveKind::Power, "event.tempo_parabolic");
}
CommandResult tempo_s_curve(Engine& engine, const json::Value& params) {
    return tempo_curve(engine, params, events::CurveKind::SCurve, "event.tempo_s_curve");
}

} // namespace

// Builds the table that ties each command id to its menu place, parameter help, enabling condition
// and handler. A new command needs a row here as well as its handler.
std::vector<CommandSpec> commands() {
    // Designated initializers must follow the order in which CommandSpec declares its members,
    // which is why `shortcut` stands before `id` in the last row. Rows that leave out `menu` or
    // `shortcut` get the member's default. The two window rows keep nothing because their handler
    // only reads; a handler that edits the session needs `undo_and_journal`, like the other rows.
    const auto rows = std::vector<CommandSpec>{
        CommandSpec{.id = "event.tempo",
                    .label = "Tempo Change",
                    .params = "{bpm, at?: position (default session start)}",
                    .enabled = enabled::always,
                    .handler = tempo,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "event.tempo_remove",
                    .label = "Remove Tempo Change",
                    .params = "{at}",
                    .enabled = enabled::always,
                    .handler = tempo_remove,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "event.meter",
                    .label = "Change Meter...",
                    .menu = {"Event", "Time Operations"},
                    .params = "{numerator, denominator, at?: position}",
                    .enabled = enabled::always,
                    .handler = meter,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "event.tempo_scale",
                    .label = "Scale...",
                    .menu = {"Event", "Tempo Operations"},
                    .params = "{factor}",
                    .enabled = enabled::always,
                    .handler = tempo_scale,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "event.tempo_constant",
                    .label = "Constant...",
                    .menu = {"Event", "Tempo Operations"},
                    .params = "{bpm, start?, end?}",
                    .enabled = enabled::always,
                    .handler = tempo_constant,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "event.insert_time",
                    .label = "Insert Time...",
                    .menu = {"Event", "Time Operations"},
                    .params = "{start?, length | end}",
                    .enabled = enabled::has_tracks,
                    .handler = insert_time,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "event.cut_time",
                    .label = "Cut Time...",
                    .menu = {"Event", "Time Operations"},
                    .params = "{start?, end?}",
                    .enabled = enabled::has_tracks,
                    .handler = cut_time,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "event.add_key_change",
                    .label = "Add Key Change...",
                    .menu = {"Event"},
                    .params = "{key: 'C major', at?}",
                    .enabled = enabled::always,
                    .handler = add_key_change,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "event.renumber_bars",
                    .label = "Renumber Bars...",
                    .menu = {"Event"},
                    .params = "{}",
                    .enabled = enabled::always,
                    .handler = renumber_bars,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "event.time_ops_window",
                    .label = "Time Operations Window",
                    .menu = {"Event", "Time Operations"},
                    .params = "{} — tempo/meter map, song start and selection for the Time Operations window",
                    .enabled = enabled::always,
                    .handler = time_ops_window,
                    .keeps = Keeps::nothing},
        CommandSpec{.id = "event.tempo_ops_window",
                    .label = "Tempo Operations Window",
                    .menu = {"Event", "Tempo Operations"},
                    .params = "{}",
                    .enabled = enabled::always,
                    .handler = time_ops_window,
                    .keeps = Keeps::nothing},
        CommandSpec{.id = "event.move_song_start",
                    .label = "Move Song Start...",
                    .menu = {"Event", "Time Operations"},
                    .params = "{to: position} — moves the song start; tick-based clips and later tempo/meter "
                              "events move with it",
                    .enabled = enabled::always,
                    .handler = move_song_start,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "event.tempo_linear",
                    .label = "Linear...",
                    .menu = {"Event", "Tempo Operations"},
                    .params = "{start?, end?, start_bpm?, end_bpm, resolution?: '1/8'|ticks}",
                    .enabled = enabled::always,
                    .handler = tempo_linear,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "event.tempo_parabolic",
                    .label = "Parabolic...",
                    .menu = {"Event", "Tempo Operations"},
                    .params = "{start?, end?, start_bpm?, end_bpm, curvature?: -1..1 (0.5), resolution?}",
                    .enabled = enabled::always,
                    .handler = tempo_parabolic,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "event.tempo_s_curve",
                    .label = "S-Curve...",
                    .menu = {"Event", "Tempo Operations"},
                    .params = "{start?, end?, start_bpm?, end_bpm, resolution?}",
                    .enabled = enabled::always,
                    .handler = tempo_s_curve,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "event.tempo_stretch",
                    .label = "Stretch...",
                    .menu = {"Event", "Tempo Operations"},
                    .params = "{start?, end?, factor? | length?: new length} — scales the tempo inside the "
                              "selection so it lasts `factor` times as long",
                    .enabled = enabled::always,
                    .handler = tempo_stretch,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "event.beat_finder",
                    .label = "Beat Finder",
                    .menu = {"Event"},
                    .params =
                        "{tracks?, start?, end?, sensitivity?: 0.5, separate?: false, set_tempo?: false}",
                    .enabled = enabled::has_edit_selection,
                    .handler = beat_finder,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.shortcut = "Cmd+I",
                    .id = "event.identify_beat",
                    .label = "Identify Beat...",
                    .menu = {"Event"},
                    .params =
                        "{start?, end?, bars?: 1, beats?: 0} — sets the tempo so the selection lasts that "
                        "many bars",
                    .enabled = enabled::has_edit_selection,
                    .handler = identify_beat,
                    .keeps = Keeps::undo_and_journal},
    };
    return rows;
}

} // namespace velmora::engine::cmd::event::tempo_meter
