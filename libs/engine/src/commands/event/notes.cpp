// The further Event menu commands: the operations windows, gradual tempo
// changes, and the MIDI operations beyond the note transforms.

#include "commands/modules.h"

#include <velmora/engine/editing.h>
#include <velmora/engine/events.h>
#include <velmora/engine/resolve.h>
#include <velmora/engine/values.h>
#include <velmora/model/arith.h>
#include <velmora/model/input_file.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace velmora::engine::cmd::event_more {

Result<TimelineRange, EngineError> timeline_range(const Engine& engine, std::string_view id,
                                                  const json::Value& params) {
    auto range = args::range(engine, id, params);
    if (!range)
        return err(std::move(range).error());
    if (range->start >= range->end)
        return err(EngineError::bad_params(id, "select a range on the timeline"));
    const Session& s = *engine.session;
    TimelineRange out{range->start, range->end, s.tempo.sample_to_tick(range->start, s.sample_rate),
                      s.tempo.sample_to_tick(range->end, s.sample_rate)};
    if (out.start_tick >= out.end_tick)
        return err(EngineError::bad_params(id, "the selection is too short"));
    return out;
}

model::Ticks note_value_ticks(const json::Value* value, model::Ticks fallback) {
    constexpr model::Ticks kMax = 61440;
    if (value == nullptr)
        return fallback;
    if (value->is_string()) {
        struct Entry {
            std::string_view text;
            model::Ticks ticks;
        };
        static constexpr Entry kValues[] = {{"1", 3840},  {"1/1", 3840}, {"bar", 3840}, {"1/2", 1920},
                                            {"1/4", 960}, {"1/8", 480},  {"1/16", 240}, {"1/32", 120},
                                            {"1/64", 60}, {"1/4t", 640}, {"1/8t", 320}, {"1/16t", 160}};
        constexpr std::string_view blanks = " \t\n\r\f\v";
        std::string_view text = value->get_ref<const std::string&>();
        const auto first = text.find_first_not_of(blanks);
        text = first == std::string_view::npos
                   ? std::string_view{}
                   : text.substr(first, text.find_last_not_of(blanks) - first + 1);
        for (const auto& e : kValues)
            if (e.text == text)
                return e.ticks;
        return fallback;
    }
    if (value->is_number_unsigned()) {
        const auto u = value->get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(arith::kI64Max))
            return std::clamp<model::Ticks>(static_cast<model::Ticks>(u), 1, kMax);
        return std::clamp<model::Ticks>(fallback, 1, kMax);
    }
    if (value->is_number_integer())
        return std::clamp<model::Ticks>(value->get<std::int64_t>(), 1, kMax);
    if (value->is_number())
        return std::clamp<model::Ticks>(fallback, 1, kMax);
    return fallback;
}

Result<Id, EngineError> midi_track(const Engine& engine, std::string_view id, const json::Value& params) {
    auto is_midi = [](const model::Track* t) {
        return t != nullptr && (t->kind == model::TrackKind::Midi || t->kind == model::TrackKind::Instrument);
    };
    const Session& s = *engine.session;
    auto named = args::track(engine, id, params, "track");
    if (!named)
        return err(std::move(named).error());
    if (*named) {
        if (!is_midi(s.find_track(**named)))
            return err(EngineError::bad_params(id, "`track` is not a MIDI or instrument track"));
        return **named;
    }
    for (Id t : s.edit.selected_tracks)
        if (is_midi(s.find_track(t)))
            return t;
    return err(EngineError::bad_params(id, "select a MIDI or instrument track"));
}

namespace {

CommandResult retrospective_record(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "event.retrospective_record";
    constexpr std::size_t kMostNotes = 100000;
    const json::Value* list = args::get(params, "notes");
    if (list == nullptr || !list->is_array() || list->empty())
        return json::Value{{"recorded", 0}};
    auto track = midi_track(engine, id, params);
    if (!track)
        return err(std::move(track).error());
    const Session& session = *engine.session;
    const model::Ticks latest = events::latest_record_start(session.tempo, session.sample_rate);

    std::vector<events::CapturedNote> notes;
    notes.reserve(std::min(list->size(), kMostNotes));
    for (const json::Value& entry : *list) {
        if (notes.size() == kMostNotes)
            break;
        if (!entry.is_object())
            return err(EngineError::bad_params(id, "each note needs `start` or `start_ticks`"));
        model::Ticks start = 0;
        if (auto ticks = args::exact_integer(entry, "start_ticks")) {
            start = std::max<model::Ticks>(*ticks, 0);
        } else {
            auto position = args::position(engine, id, entry, "start");
            if (!position)
                return err(std::move(position).error());
            if (!*position)
                return err(EngineError::bad_params(id, "each note needs `start` or `start_ticks`"));
            start = session.tempo.sample_to_tick(std::max<Samples>(**position, 0), session.sample_rate);
        }
        events::CapturedNote n;
        n.start = std::min(start, latest);
        n.pitch = static_cast<std::uint8_t>(args::clamped_integer(entry, "pitch", 60, 0, 127));
        n.velocity = static_cast<std::uint8_t>(args::clamped_integer(entry, "velocity", 100, 1, 127));
        n.channel = static_cast<std::uint8_t>(args::clamped_integer(entry, "channel", 0, 0, 15));
        n.length = args::clamped_integer(entry, "length_ticks", 240, 1, 983040);
        notes.push_back(n);
    }

    const auto quantize = events::input_quantize(session.edit);
    auto recorded = events::record_clip(engine.begin_change(), *track, notes, quantize);
    if (!recorded)
        return err(EngineError::message(std::string(editing::edit_error_text(recorded.error()))));
    return json::Value{
        {"clip", recorded->clip}, {"quantized", recorded->quantized}, {"recorded", recorded->notes}};
}

// A stored setting, or the fallback when it is missing or not finite.
double setting_or(const Session& s, const std::string& key, double fallback) {
    auto it = s.edit.values.find(key);
    return it == s.edit.values.end() || !std::isfinite(it->second) ? fallback : it->second;
}

json::Value time_ops_state(const Session& s) {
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

json::Value input_quantize_state(const Session& s) {
    return json::Value{{"enabled", s.edit.has_flag("midi.input_quantize")},
                       {"grid_ticks", setting_or(s, "midi.input_quantize.grid_ticks", 240.0)},
                       {"strength", setting_or(s, "midi.input_quantize.strength", 100.0)},
                       {"swing", setting_or(s, "midi.input_quantize.swing", 0.0)}};
}

json::Value rtp_state(const Session& s) {
    json::Value out = json::Value::object();
    for (const auto& [key, value] : s.edit.values)
        if (key.starts_with("rtp."))
            out[key.substr(4)] = std::isfinite(value) ? json::Value(value) : json::Value(nullptr);
    return out;
}

CommandResult time_ops_window(Engine& engine, const json::Value&) {
    return time_ops_state(*engine.session);
}

CommandResult midi_ops_window(Engine& engine, const json::Value&) {
    const Session& s = *engine.session;
    return json::Value{{"input_quantize", input_quantize_state(s)},
                       {"performances", s.midi_originals.size()},
                       {"rtp", rtp_state(s)}};
}

CommandResult input_quantize(Engine& engine, const json::Value& params) {
    Session& s = engine.begin_change();
    if (auto enabled = args::flag(params, "enabled")) {
        if (*enabled)
            s.edit.flags.insert("midi.input_quantize");
        else
            s.edit.flags.erase("midi.input_quantize");
    }
    if (const json::Value* grid = args::get(params, "grid"))
        s.edit.values["midi.input_quantize.grid_ticks"] = static_cast<double>(note_value_ticks(grid, 240));
    args::f64_in(s.edit, params, "strength", "midi.input_quantize.strength", 0.0, 100.0);
    args::f64_in(s.edit, params, "swing", "midi.input_quantize.swing", 0.0, 100.0);
    return input_quantize_state(s);
}

CommandResult midi_track_offsets(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "event.midi_track_offsets";
    auto track = args::track(engine, id, params, "track");
    if (!track)
        return err(std::move(track).error());
    auto offset = args::position(engine, id, params, "offset");
    if (!offset)
        return err(std::move(offset).error());
    Session& s = engine.begin_change();
    if (*track && *offset) {
        const Samples limit = arith::round_i64(10.0 * static_cast<double>(s.sample_rate));
        s.edit.values[fmt::format("midi.offset.{}", **track)] =
            static_cast<double>(std::clamp(**offset, arith::sat_neg(limit), limit));
    }
    json::Value offsets = json::Value::array();
    for (const auto& t : std::as_const(s).tracks)
        if (t.kind == model::TrackKind::Midi || t.kind == model::TrackKind::Instrument)
            offsets.push_back(
                json::Value{{"track", t.id},
                            {"name", t.name},
                            {"offset", setting_or(s, fmt::format("midi.offset.{}", t.id), 0.0)}});
    return json::Value{{"offsets", std::move(offsets)}};
}

CommandResult midi_rtp(Engine& engine, const json::Value& params) {
    auto tracks = args::track_list(engine, "event.midi_rtp", params);
    if (!tracks)
        return err(std::move(tracks).error());
    Session& s = engine.begin_change();
    struct Property {
        const char* name;
        double min, max;
    };
    static constexpr Property kProperties[] = {{"velocity", -127.0, 127.0},
                                               {"transpose", -127.0, 127.0},
                                               {"duration", 1.0, 1000.0},
                                               {"delay", -10000000.0, 10000000.0}};
    const bool clear = args::is_true(params, "clear");
    for (Id t : *tracks) {
        const std::string prefix = fmt::format("rtp.{}.", t);
        if (clear) {
            std::erase_if(s.edit.values, [&](const auto& entry) { return entry.first.starts_with(prefix); });
            continue;
        }
        for (const Property& p : kProperties)
            args::f64_in(s.edit, params, p.name, prefix + p.name, p.min, p.max);
    }
    return json::Value{{"rtp", rtp_state(s)}};
}

// A number rounded to a whole one and clamped; a missing, non-numeric or non-finite value gives the default.
std::int64_t whole_number(const json::Value& params, std::string_view key, std::int64_t fallback,
                          std::int64_t min, std::int64_t max) {
    if (!args::f64(params, key))
        return fallback;
    return args::clamped_integer(params, key, fallback, min, max);
}

CommandResult step_input(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "event.step_input";
    constexpr std::size_t kMostPitches = 16;
    auto track = midi_track(engine, id, params);
    if (!track)
        return err(std::move(track).error());
    events::Step step;
    step.duration = note_value_ticks(args::get(params, "duration"), 480);
    step.velocity = static_cast<std::uint8_t>(whole_number(params, "velocity", 100, 1, 127));
    if (const json::Value* pitches = args::get(params, "pitches");
        pitches != nullptr && pitches->is_array()) {
        for (const json::Value& p : *pitches) {
            if (step.pitches.size() == kMostPitches)
                break;
            if (!p.is_number_integer())
                continue;
            const std::int64_t pitch =
                p.is_number_unsigned()
                    ? static_cast<std::int64_t>(std::min<std::uint64_t>(p.get<std::uint64_t>(), 127))
                    : std::clamp<std::int64_t>(p.get<std::int64_t>(), 0, 127);
            step.pitches.push_back(static_cast<std::uint8_t>(pitch));
        }
    } else {
        step.pitches.push_back(static_cast<std::uint8_t>(whole_number(params, "pitch", 60, 0, 127)));
    }
    if (args::is_true(params, "rest"))
        step.pitches.clear();
    step.advance = args::flag(params, "advance").value_or(true);

    auto written = events::step_input(engine.begin_change(), *track, step);
    if (!written)
        return err(EngineError::message(std::string(editing::edit_error_text(written.error()))));
    return json::Value{{"clip", written->clip}, {"next", written->next}, {"notes", written->notes}};
}

CommandResult select_split_notes(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "event.select_split_notes";
    const auto from = static_cast<std::uint8_t>(whole_number(params, "pitch_from", 0, 0, 127));
    const auto to = static_cast<std::uint8_t>(args::get(params, "pitch_to") != nullptr &&
                                                      args::get(params, "pitch_to")->is_number()
                                                  ? whole_number(params, "pitch_to", 0, 0, 127)
                                                  : 127);
    bool split = false;
    if (auto action = args::str(params, "action")) {
        if (*action == "split")
            split = true;
        else if (*action != "select")
            return err(EngineError::bad_params_msg(
                id, fmt::format("unknown action `{}`", model::shown_name(*action))));
    }
    VELMORA_TRY(const std::vector<Id> clips, args::clips(engine, id, params));
    const auto targets = events::midi_clip_targets(*engine.session, clips);
    if (targets.empty())
        return err(EngineError::bad_params(id, "select MIDI clips"));
    auto done = events::split_notes_by_pitch(engine.begin_change(), targets, std::min(from, to),
                                             std::max(from, to), split);
    if (!done)
        return err(EngineError::message(std::string(editing::edit_error_text(done.error()))));
    return json::Value{{"matched", done->matched}, {"split", split}, {"tracks", done->tracks}};
}

template <bool Flatten> CommandResult performance(Engine& engine, const json::Value& params) {
    const std::string_view id = Flatten ? "event.flatten_performance" : "event.restore_performance";
    VELMORA_TRY(const std::vector<Id> clips, args::clips(engine, id, params));
    const auto targets = events::midi_clip_targets(*engine.session, clips);
    Session& s = engine.begin_change();
    return json::Value{{"clips", Flatten ? events::flatten_performances(s, targets)
                                         : events::restore_performances(s, targets)}};
}

CommandResult move_song_start(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "event.move_song_start";
    auto to = args::position(engine, id, params, "to");
    if (!to)
        return err(std::move(to).error());
    if (!*to)
        return err(EngineError::bad_params(id, "`to` required"));
    // Further back, clips of tick-based tracks would pile up at the session
    // start and tempo or meter events on the first tick, their places lost.
    const Samples earliest = events::earliest_song_start(*engine.session);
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

CommandResult identify_beat(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "event.identify_beat";
    auto range = timeline_range(engine, id, params);
    if (!range)
        return err(std::move(range).error());
    const model::MeterEvent meter = engine.session->tempo.meter_at(range->start_tick);
    const double bars = std::max(args::f64(params, "bars").value_or(1.0), 0.0);
    const double beats = std::max(args::f64(params, "beats").value_or(0.0), 0.0);
    const double total = static_cast<double>(meter.numerator) * bars + beats;
    if (!(total > 0.0))
        return err(EngineError::bad_params(id, "`bars`/`beats` must describe a positive length"));
    Session& s = engine.begin_change();
    const double seconds =
        static_cast<double>(range->end - range->start) / static_cast<double>(s.sample_rate);
    const double bpm = total * 4.0 / static_cast<double>(meter.denominator) * 60.0 / seconds;
    if (auto set = s.tempo.set_tempo(range->start_tick, bpm); !set)
        return err(EngineError::bad_params_from(id, set.error()));
    return json::Value{{"bpm", bpm}, {"tick", range->start_tick}};
}

CommandResult tempo_stretch(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "event.tempo_stretch";
    // A new `length` is what the range becomes, not part of the range.
    json::Value shaped = params;
    if (shaped.is_object())
        shaped.erase("length");
    auto range = timeline_range(engine, id, shaped);
    if (!range)
        return err(std::move(range).error());
    auto length = args::position(engine, id, params, "length");
    if (!length)
        return err(std::move(length).error());
    double factor = args::f64(params, "factor").value_or(std::numeric_limits<double>::quiet_NaN());
    if (*length && **length >= 1)
        factor = static_cast<double>(**length) / static_cast<double>(range->end - range->start);
    if (!std::isfinite(factor) || factor < 0.05 || factor > 20.0)
        return err(EngineError::bad_params(id, "give `factor` (0.05..20) or a new `length`"));
    Session& s = engine.begin_change();
    auto stretched = events::stretch_tempos(s.tempo, range->start_tick, range->end_tick, factor);
    if (!stretched)
        return err(EngineError::bad_params_from(id, stretched.error()));
    return json::Value{{"events", *stretched}, {"factor", factor}};
}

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
    if (arith::sat_sub(range->end, range->start) > arith::round_i64(static_cast<double>(rate) * 1200.0))
        return err(EngineError::bad_params(id, "analyse at most 20 minutes at a time"));
    const float sensitivity =
        static_cast<float>(std::clamp(args::f64(params, "sensitivity").value_or(0.5), 0.0, 1.0));

    std::vector<Samples> onsets;
    for (Id t : *tracks) {
        const model::Track* track = session.find_track(t);
        if (track == nullptr ||
            (track->kind != model::TrackKind::Audio && track->kind != model::TrackKind::Video))
            continue;
        for (Samples at : events::track_onsets(session, t, range->start, range->end, sensitivity))
            onsets.push_back(at);
    }
    const std::vector<Samples> beats =
        events::pick_beats(std::move(onsets), arith::round_i64(0.03 * static_cast<double>(rate)));
    const std::optional<double> bpm = events::beat_tempo(beats, rate);
    const bool separate = args::is_true(params, "separate");
    const bool set_tempo = args::is_true(params, "set_tempo") && bpm.has_value();

    Session& s = engine.begin_change();
    std::size_t separated = 0;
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
    for (std::size_t i = 0; i < beats.size() && i < kMostReported; ++i)
        reported.push_back(beats[i]);
    return json::Value{{"beats", std::move(reported)},
                       {"bpm", bpm ? json::Value(*bpm) : json::Value(nullptr)},
                       {"count", beats.size()},
                       {"separated", separated}};
}

// The chord of each bar of the range over the MIDI and instrument tracks
// given (all of them when none is given), a marker on Markers 2 at every change.
CommandResult extract_chords(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "event.extract_chords";
    VELMORA_TRY(const TimelineRange range, timeline_range(engine, id, params));
    VELMORA_TRY(const std::vector<Id> listed, args::track_list(engine, id, params));
    auto notated = [](const model::Track* t) {
        return t != nullptr && (t->kind == model::TrackKind::Midi || t->kind == model::TrackKind::Instrument);
    };
    std::vector<Id> tracks;
    for (Id t : listed)
        if (notated(engine.session->find_track(t)))
            tracks.push_back(t);
    if (tracks.empty())
        for (const model::Track& t : engine.session->tracks)
            if (notated(&t))
                tracks.push_back(t.id);
    const events::ChordScan scan =
        events::extract_chords(*engine.session, tracks, range.start_tick, range.end_tick);

    Session& s = engine.begin_change();
    for (const auto& [at, name] : scan.changes) {
        auto added = s.add_marker(name, model::MarkerKind::Marker, at, at);
        if (!added)
            return err(EngineError::message(std::string(model::session_error_text(added.error()))));
        s.markers.update_if([&](const model::MemoryLocation& m) { return m.id == *added; },
                            [](model::MemoryLocation& m) { m.ruler = 2; });
    }
    json::Value chords = json::Value::array();
    for (const events::ChordEntry& e : scan.entries)
        chords.push_back(json::Value{{"at", e.at}, {"bar", e.bar}, {"chord", e.name}});
    return json::Value{{"chords", std::move(chords)}, {"markers", scan.changes.size()}};
}

CommandResult tempo_curve(Engine& engine, const json::Value& params, events::CurveKind kind,
                          std::string_view id) {
    auto range = timeline_range(engine, id, params);
    if (!range)
        return err(std::move(range).error());
    const model::Ticks step = note_value_ticks(args::get(params, "resolution"), 480);
    const model::Ticks span = arith::sat_sub(range->end_tick, range->start_tick);
    if (span / step > 10000)
        return err(EngineError::bad_params(id, "too many tempo events: use a coarser resolution"));

    Session& s = engine.begin_change();
    events::TempoCurve curve;
    curve.kind = kind;
    curve.from = range->start_tick;
    curve.to = range->end_tick;
    curve.step = step;
    curve.start_bpm = args::f64(params, "start_bpm").value_or(events::tempo_at(s.tempo, curve.from));
    const auto end_bpm = args::f64(params, "end_bpm");
    if (!end_bpm)
        return err(EngineError::bad_params(id, "`end_bpm` required"));
    curve.end_bpm = *end_bpm;
    curve.curvature = args::f64(params, "curvature").value_or(0.5);
    auto written = events::write_tempo_curve(s.tempo, curve);
    if (!written)
        return err(EngineError::bad_params_from(id, written.error()));
    return json::Value{{"start_tick", curve.from}, {"end_tick", curve.to}, {"events", *written}};
}

CommandResult tempo_linear(Engine& engine, const json::Value& params) {
    return tempo_curve(engine, params, events::CurveKind::Linear, "event.tempo_linear");
}
CommandResult tempo_parabolic(Engine& engine, const json::Value& params) {
    return tempo_curve(engine, params, events::CurveKind::Power, "event.tempo_parabolic");
}
CommandResult tempo_s_curve(Engine& engine, const json::Value& params) {
    return tempo_curve(engine, params, events::CurveKind::SCurve, "event.tempo_s_curve");
}

} // namespace

std::vector<CommandSpec> commands() {
    return {
        CommandSpec{.id = "event.time_ops_window",
                    .label = "Time Operations Window",
                    .menu = {"Event", "Time Operations"},
                    .params = "{} — tempo/meter map, song start and selection for the Time Operations window",
                    .enabled = enabled::always,
                    .handler = time_ops_window},
        CommandSpec{.id = "event.tempo_ops_window",
                    .label = "Tempo Operations Window",
                    .menu = {"Event", "Tempo Operations"},
                    .params = "{}",
                    .enabled = enabled::always,
                    .handler = time_ops_window},
        CommandSpec{.id = "event.midi_ops_window",
                    .label = "MIDI Operations Window",
                    .menu = {"Event", "MIDI Operations"},
                    .params = "{} — input quantize and stored performances",
                    .enabled = enabled::always,
                    .handler = midi_ops_window},
        CommandSpec{.id = "event.move_song_start",
                    .label = "Move Song Start...",
                    .menu = {"Event", "Time Operations"},
                    .params = "{to: position} — moves the song start; tick-based clips and later tempo/meter "
                              "events move with it",
                    .enabled = enabled::always,
                    .handler = move_song_start,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "event.tempo_linear",
                    .label = "Linear...",
                    .menu = {"Event", "Tempo Operations"},
                    .params = "{start?, end?, start_bpm?, end_bpm, resolution?: '1/8'|ticks}",
                    .enabled = enabled::always,
                    .handler = tempo_linear,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "event.tempo_parabolic",
                    .label = "Parabolic...",
                    .menu = {"Event", "Tempo Operations"},
                    .params = "{start?, end?, start_bpm?, end_bpm, curvature?: -1..1 (0.5), resolution?}",
                    .enabled = enabled::always,
                    .handler = tempo_parabolic,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "event.tempo_s_curve",
                    .label = "S-Curve...",
                    .menu = {"Event", "Tempo Operations"},
                    .params = "{start?, end?, start_bpm?, end_bpm, resolution?}",
                    .enabled = enabled::always,
                    .handler = tempo_s_curve,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "event.tempo_stretch",
                    .label = "Stretch...",
                    .menu = {"Event", "Tempo Operations"},
                    .params = "{start?, end?, factor? | length?: new length} — scales the tempo inside the "
                              "selection so it lasts `factor` times as long",
                    .enabled = enabled::always,
                    .handler = tempo_stretch,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "event.select_split_notes",
                    .label = "Select/Split Notes...",
                    .menu = {"Event", "MIDI Operations"},
                    .params =
                        "{clips?, pitch_from?: 0, pitch_to?: 127, action?: select|split} — split moves the "
                        "matching notes to a new MIDI track",
                    .enabled = enabled::has_selection,
                    .handler = select_split_notes,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "event.input_quantize",
                    .label = "Input Quantize...",
                    .menu = {"Event", "MIDI Operations"},
                    .params = "{enabled?: bool, grid?: '1/16'|ticks, strength?: 0..100, swing?: 0..100}",
                    .enabled = enabled::always,
                    .handler = input_quantize,
                    .journaled = true},
        CommandSpec{.id = "event.step_input",
                    .label = "Step Input...",
                    .menu = {"Event", "MIDI Operations"},
                    .params = "{track?, pitch?: 60 | pitches?: [..], duration?: '1/8'|ticks, velocity?: 100, "
                              "rest?: bool, advance?: true}",
                    .enabled = enabled::has_tracks,
                    .handler = step_input,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "event.restore_performance",
                    .label = "Restore Performance...",
                    .menu = {"Event", "MIDI Operations"},
                    .params = "{clips?} — returns MIDI clips to their stored original performance",
                    .enabled = enabled::has_selection,
                    .handler = performance<false>,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "event.flatten_performance",
                    .label = "Flatten Performance...",
                    .menu = {"Event", "MIDI Operations"},
                    .params = "{clips?} — makes the current notes the performance that Restore returns to",
                    .enabled = enabled::has_selection,
                    .handler = performance<true>,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "event.midi_track_offsets",
                    .label = "MIDI Track Offsets",
                    .menu = {"Event"},
                    .params =
                        "{track?, offset?: samples|{seconds}} — sets (or lists) per-track MIDI playback "
                        "offsets",
                    .enabled = enabled::always,
                    .handler = midi_track_offsets,
                    .journaled = true},
        CommandSpec{.id = "event.midi_rtp",
                    .label = "MIDI Real-Time Properties",
                    .menu = {"Event"},
                    .params =
                        "{tracks?, velocity?: ±127, transpose?: ±127, duration?: % (100), delay?: ticks, "
                        "clear?: bool}",
                    .enabled = enabled::always,
                    .handler = midi_rtp,
                    .journaled = true},
        CommandSpec{.id = "event.extract_chords",
                    .label = "Extract Chords from Selection",
                    .menu = {"Event"},
                    .params =
                        "{tracks?, start?, end?} — names the chord in each bar and adds it as a marker on "
                        "Markers 2",
                    .enabled = enabled::has_edit_selection,
                    .handler = extract_chords,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "event.beat_finder",
                    .label = "Beat Finder",
                    .menu = {"Event"},
                    .params =
                        "{tracks?, start?, end?, sensitivity?: 0.5, separate?: false, set_tempo?: false}",
                    .enabled = enabled::has_edit_selection,
                    .handler = beat_finder,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.shortcut = "Cmd+I",
                    .id = "event.identify_beat",
                    .label = "Identify Beat...",
                    .menu = {"Event"},
                    .params =
                        "{start?, end?, bars?: 1, beats?: 0} — sets the tempo so the selection lasts that "
                        "many bars",
                    .enabled = enabled::has_edit_selection,
                    .handler = identify_beat,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "event.retrospective_record",
                    .label = "Retrospective Record",
                    .menu = {"Event"},
                    .params =
                        "{track?, notes?: [{pitch, start?: position | start_ticks?, length_ticks?: 240, "
                        "velocity?: 100}]} — turns captured MIDI into a clip (input quantize applies)",
                    .enabled = enabled::always,
                    .handler = retrospective_record,
                    .journaled = true,
                    .undoable = true},
    };
}

} // namespace velmora::engine::cmd::event_more
