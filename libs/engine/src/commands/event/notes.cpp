// The Event menu's MIDI notes: the bulk note transforms, the MIDI operations
// and their window, step input, chords and retrospective recording.

#include "commands/event/timeline.h"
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

namespace velmora::engine::cmd::event::notes {

namespace {

using model::Ticks;

// Applies `transform` to every MIDI clip the parameters name (others are
// skipped) and sums what it returns for each clip.
template <class Transform>
Result<std::uint64_t, EngineError> for_each_midi_clip(Engine& engine, std::string_view id,
                                                      const json::Value& params, Transform transform) {
    // The clips are resolved before the change is begun, so a bad clip parameter leaves the
    // session untouched.
    VELMORA_TRY(const std::vector<Id> ids, args::clips(engine, id, params));
    Session& s = engine.begin_change();
    std::uint64_t total = 0;
    for (Id clip : ids) {
        // This lookup filters out clips without a MIDI sequence, which is what allows the mutable
        // access below to be dereferenced without a check of its own.
        if (events::find_midi_sequence(s, clip) == nullptr)
            continue;
        total += transform(**events::midi_sequence_mut(s, clip));
    }
    // Stays zero when no clip had a MIDI sequence; that is a normal reply, not an error.
    return total;
}

// The reply of the bulk note commands: the notes of the clips visited.
template <class Transform>
CommandResult notes_total(Engine& engine, std::string_view id, const json::Value& params,
                          Transform transform) {
    VELMORA_TRY(const std::uint64_t notes, for_each_midi_clip(engine, id, params, transform));
    return json::Value{{"notes", notes}};
}

// Returns a view into the given text, so that text must outlive the result. A text of blanks alone
// gives an empty view. For " 1/8 " the first kept character is at 1 and the last at 3, so 3 - 1 +
// 1 = 3 characters remain.
std::string_view trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Reads the grid as a note value or as a count of ticks. Anything it cannot use, such as an
// unknown text or a fractional number, gives the default of 240 ticks.
Ticks quantize_grid(const json::Value& params) {
    constexpr Ticks kDefault = 240;
    if (auto text = args::str(params, "grid")) {
        struct Entry {
            std::string_view text;
            Ticks ticks;
        };
        // A quarter note is 960 ticks, and a triplet is a third of the next longer value: "1/8t"
        // is 960 / 3 = 320 and "1/16t" is 480 / 3 = 160. "1/16" has no entry because the default
        // of 240 already is its length, so a new default would change it too.
        static constexpr Entry kGrids[] = {{"1", 3840},   {"1/1", 3840}, {"bar", 3840}, {"1/2", 1920},
                                           {"1/4", 960},  {"1/8", 480},  {"1/8t", 320}, {"1/16t", 160},
                                           {"1/32", 120}, {"1/64", 60}};
        const std::string_view wanted = trimmed(*text);
        for (const auto& e : kGrids)
            if (e.text == wanted)
                return e.ticks;
        return kDefault;
    }
    // A number is taken as ticks and held within 1 to 15360, so the grid can never be zero or
    // negative.
    if (auto ticks = args::exact_integer(params, "grid"))
        return std::clamp<Ticks>(*ticks, 1, 15360);
    return kDefault;
}

// A percentage as a fraction 0..1, in 32-bit arithmetic.
float fraction(const json::Value& params, std::string_view key, float fallback_percent) {
    // The fallback is a percentage too and goes through the same division. The clamp comes last:
    // 50 gives 0.5, 150 gives 1.0 and -20 gives 0.0.
    return std::clamp(args::f32_or(params, key, fallback_percent) / 100.0f, 0.0f, 1.0f);
}

// The settings are worked out once and applied alike to each clip. The reply counts all notes of
// the visited clips, whether or not quantizing moved them.
CommandResult quantize(Engine& engine, const json::Value& params) {
    const events::QuantizeSettings settings{.grid = quantize_grid(params),
                                            .strength = fraction(params, "strength", 100.0f),
                                            .swing = fraction(params, "swing", 0.0f)};
    return notes_total(engine, "event.quantize", params, [&](model::Sequence& seq) {
        events::quantize(seq, settings);
        return seq.notes.size();
    });
}

CommandResult transpose(Engine& engine, const json::Value& params) {
    // A missing value means 0 semitones. The limit of 127 either way spans the whole MIDI pitch
    // range.
    const std::int64_t semitones = args::clamped_integer(params, "semitones", 0, -127, 127);
    return notes_total(engine, "event.transpose", params, [&](model::Sequence& seq) {
        events::transpose(seq, semitones);
        return seq.notes.size();
    });
}

// A missing value would give `lo`, the bottom of the range, so the callers here first make sure
// that a number is present.
float f32_in(const json::Value& params, std::string_view key, float lo, float hi) {
    return std::clamp(args::f32_or(params, key, lo), lo, hi);
}

// Picks one kind of change from the parameters. `set` comes before `add`, `add` before `scale`,
// and the later ones are ignored once one is found. With none of them the change is a limit, whose
// defaults of 1 and 127 cover the whole range.
events::VelocityChange velocity_change(const json::Value& params) {
    // The minimum is taken while the value is still unsigned, so a huge number becomes 127 and
    // cannot turn negative in the cast.
    if (auto set = args::index_at(params, "set"))
        return events::VelocitySet{static_cast<std::int64_t>(std::min<std::uint64_t>(*set, 127))};
    if (auto add = args::exact_integer(params, "add"))
        return events::VelocityAdd{std::clamp<std::int64_t>(*add, -127, 127)};
    if (args::f64(params, "scale"))
        return events::VelocityScale{f32_in(params, "scale", 0.0f, 10.0f)};
    return events::VelocityLimit{args::clamped_integer(params, "min", 1, 1, 127),
                                 args::clamped_integer(params, "max", 127, 1, 127)};
}

// Follows the same precedence as `velocity_change`, with lengths in ticks. When nothing else is
// given the change is legato, with a gap of 0 unless `legato` says otherwise.
events::DurationChange duration_change(const json::Value& params) {
    // A length of at least one tick is kept, so `set` 0 gives 1.
    if (auto set = args::exact_integer(params, "set"))
        return events::DurationSet{std::max<Ticks>(*set, 1)};
    if (auto add = args::exact_integer(params, "add"))
        return events::DurationAdd{*add};
    if (args::f64(params, "scale"))
        return events::DurationScale{f32_in(params, "scale", 0.01f, 100.0f)};
    return events::DurationLegato{args::clamped_integer(params, "legato", 0, 0, arith::kI64Max)};
}

// The parameters are decoded once, before any clip is visited, so each clip gets the same change.
CommandResult change_velocity(Engine& engine, const json::Value& params) {
    const events::VelocityChange change = velocity_change(params);
    return notes_total(engine, "event.change_velocity", params, [&](model::Sequence& seq) {
        events::change_velocity(seq, change);
        return seq.notes.size();
    });
}

CommandResult change_duration(Engine& engine, const json::Value& params) {
    const events::DurationChange change = duration_change(params);
    return notes_total(engine, "event.change_duration", params, [&](model::Sequence& seq) {
        events::change_duration(seq, change);
        return seq.notes.size();
    });
}

// Passes the library function itself as the transform. The sum is then made of its return values
// and is replied as the count of removed notes, unlike the other bulk commands, which reply the
// notes present.
CommandResult remove_duplicate_notes(Engine& engine, const json::Value& params) {
    VELMORA_TRY(const std::uint64_t removed, for_each_midi_clip(engine, "event.remove_duplicate_notes",
                                                                params, events::remove_duplicates));
    return json::Value{{"removed", removed}};
}

// Adds one note to the first of the resolved clips; further clips in the selection are not
// touched.
CommandResult midi_note(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "event.midi_note";
    VELMORA_TRY(const std::vector<Id> ids, args::clips(engine, id, params));
    if (ids.empty())
        return err(EngineError::bad_params(id, "`clip` required"));
    model::Note note;
    // The clamps come before the narrowing casts, so a pitch of 200 becomes 127 and does not wrap.
    // Velocity starts at 1 because MIDI reads a note-on with velocity 0 as a note-off.
    note.pitch = static_cast<std::uint8_t>(args::clamped_integer(params, "pitch", 60, 0, 127));
    note.velocity = static_cast<std::uint8_t>(args::clamped_integer(params, "velocity", 100, 1, 127));
    note.channel = static_cast<std::uint8_t>(args::clamped_integer(params, "channel", 0, 0, 15));
    note.start = args::clamped_integer(params, "start_ticks", 0, 0, arith::kI64Max);
    note.length = args::clamped_integer(params, "length_ticks", 960, 1, arith::kI64Max);
    note.release_velocity = 64;
    auto sequence = events::midi_sequence_mut(engine.begin_change(), ids.front());
    if (!sequence)
        return err(EngineError::bad_params(id, "not a MIDI clip"));
    (*sequence)->notes.push_back(note);
    // The note was appended at the end whatever its start, so the sequence has to be put back in
    // order.
    events::sort_sequence(**sequence);
    return json::Value{{"notes", (*sequence)->notes.size()}};
}

// Only queues a request for the transport; the notes in the session are not edited.
CommandResult all_notes_off(Engine& engine, const json::Value&) {
    engine.transport_requests.push_back(TransportRequest{TransportRequestKind::AllNotesOff, 0});
    return json::Value::object();
}

// Builds a clip from notes handed over by the caller. The whole list is read into `notes` before
// the change is begun, so one bad entry fails the command without leaving half a clip behind.
CommandResult retrospective_record(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "event.retrospective_record";
    constexpr std::size_t kMostNotes = 100000;
    const json::Value* list = args::get(params, "notes");
    // With nothing captured the reply is zero notes, given before the track is looked up, so a
    // missing track is no error in that case.
    if (list == nullptr || !list->is_array() || list->empty())
        return json::Value{{"recorded", 0}};
    auto track = midi_track(engine, id, params);
    if (!track)
        return err(std::move(track).error());
    const Session& session = *engine.session;
    // The last start a recorded note may have under this tempo map and sample rate; later starts
    // are pulled back to it below.
    const model::Ticks latest = events::latest_record_start(session.tempo, session.sample_rate);

    std::vector<events::CapturedNote> notes;
    // The reservation is capped as well as the loop, so a very long list cannot ask for more room
    // than will be used. Notes past the first 100000 are dropped silently.
    notes.reserve(std::min(list->size(), kMostNotes));
    for (const json::Value& entry : *list) {
        if (notes.size() == kMostNotes)
            break;
        if (!entry.is_object())
            return err(EngineError::bad_params(id, "each note needs `start` or `start_ticks`"));
        model::Ticks start = 0;
        // `start_ticks` wins over `start`, and a negative value becomes 0.
        if (auto ticks = args::exact_integer(entry, "start_ticks")) {
            start = std::max<model::Ticks>(*ticks, 0);
        } else {
            // A position comes in samples and needs the tempo map to become ticks. The first check
            // catches a malformed position, the second one a note that has neither key.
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
        // The upper bound of 983040 ticks is 256 whole notes of 3840 ticks each.
        n.length = args::clamped_integer(entry, "length_ticks", 240, 1, 983040);
        notes.push_back(n);
    }

    // Taken from the session's current edit state before the change is begun, then applied while
    // the clip is recorded.
    const auto quantize = events::input_quantize(session.edit);
    auto recorded = events::record_clip(engine.begin_change(), *track, notes, quantize);
    if (!recorded)
        return err(EngineError::message(std::string(editing::edit_error_text(recorded.error()))));
    return json::Value{
        {"clip", recorded->clip}, {"quantized", recorded->quantized}, {"recorded", recorded->notes}};
}

// Shared by the MIDI operations window and the `event.input_quantize` reply, so both show the same
// picture. Values never set are shown as 240 ticks, strength 100 and swing 0.
json::Value input_quantize_state(const Session& s) {
    return json::Value{{"enabled", s.edit.has_flag("midi.input_quantize")},
                       {"grid_ticks", setting_or(s, "midi.input_quantize.grid_ticks", 240.0)},
                       {"strength", setting_or(s, "midi.input_quantize.strength", 100.0)},
                       {"swing", setting_or(s, "midi.input_quantize.swing", 0.0)}};
}

// Cuts the four characters of "rtp." from each key, so "rtp.7.delay" is replied as "7.delay". JSON
// has no infinity or NaN, so such values go out as null.
json::Value rtp_state(const Session& s) {
    json::Value out = json::Value::object();
    for (const auto& [key, value] : s.edit.values)
        if (key.starts_with("rtp."))
            out[key.substr(4)] = std::isfinite(value) ? json::Value(value) : json::Value(nullptr);
    return out;
}

// Only reads the session; the performances are given as a count, not listed.
CommandResult midi_ops_window(Engine& engine, const json::Value&) {
    const Session& s = *engine.session;
    return json::Value{{"input_quantize", input_quantize_state(s)},
                       {"performances", s.midi_originals.size()},
                       {"rtp", rtp_state(s)}};
}

// Each parameter is optional and a missing one leaves its setting alone, so a call without
// parameters just replies the current state.
CommandResult input_quantize(Engine& engine, const json::Value& params) {
    Session& s = engine.begin_change();
    // The setting is on while the flag is present in the set, so switching off erases it. A
    // missing `enabled` does neither.
    if (auto enabled = args::flag(params, "enabled")) {
        if (*enabled)
            s.edit.flags.insert("midi.input_quantize");
        else
            s.edit.flags.erase("midi.input_quantize");
    }
    if (const json::Value* grid = args::get(params, "grid"))
        s.edit.values["midi.input_quantize.grid_ticks"] = static_cast<double>(note_value_ticks(grid, 240));
    // Strength and swing are stored as percentages from 0 to 100, not as the fractions that
    // `quantize` works with.
    args::f64_in(s.edit, params, "strength", "midi.input_quantize.strength", 0.0, 100.0);
    args::f64_in(s.edit, params, "swing", "midi.input_quantize.swing", 0.0, 100.0);
    return input_quantize_state(s);
}

// Sets one track's offset when both `track` and `offset` are given, and otherwise changes none.
// Either way it replies the offsets of all MIDI and instrument tracks.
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
        // Limits the offset to ten seconds either way: at 48000 samples per second that is -480000
        // to 480000 samples.
        const Samples limit = arith::round_i64(10.0 * static_cast<double>(s.sample_rate));
        s.edit.values[fmt::format("midi.offset.{}", **track)] =
            static_cast<double>(std::clamp(**offset, arith::sat_neg(limit), limit));
    }
    json::Value offsets = json::Value::array();
    // The listing covers tracks whose offset was never set, and shows those as 0.
    for (const auto& t : std::as_const(s).tracks)
        if (t.kind == model::TrackKind::Midi || t.kind == model::TrackKind::Instrument)
            offsets.push_back(
                json::Value{{"track", t.id},
                            {"name", t.name},
                            {"offset", setting_or(s, fmt::format("midi.offset.{}", t.id), 0.0)}});
    return json::Value{{"offsets", std::move(offsets)}};
}

// Stores the real-time properties per track under keys such as "rtp.7.velocity", the form that
// `rtp_state` reads back. The notes themselves are not changed.
CommandResult midi_rtp(Engine& engine, const json::Value& params) {
    auto tracks = args::track_list(engine, "event.midi_rtp", params);
    if (!tracks)
        return err(std::move(tracks).error());
    Session& s = engine.begin_change();
    struct Property {
        const char* name;
        double min, max;
    };
    // Each row gives a parameter name, which is also the last part of the stored key, and its
    // allowed range. Renaming a row would orphan values already stored under the old name.
    static constexpr Property kProperties[] = {{"velocity", -127.0, 127.0},
                                               {"transpose", -127.0, 127.0},
                                               {"duration", 1.0, 1000.0},
                                               {"delay", -10000000.0, 10000000.0}};
    const bool clear = args::is_true(params, "clear");
    for (Id t : *tracks) {
        // The closing dot matters when clearing: "rtp.1." does not match the keys of track 12,
        // while "rtp.1" would.
        const std::string prefix = fmt::format("rtp.{}.", t);
        // Clearing removes all stored properties of the track and skips the rest, so values given
        // in the same call are ignored.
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

// Collects one step from the parameters and hands it to `events::step_input` for writing. The
// track is resolved first, so without a usable one no change is begun.
CommandResult step_input(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "event.step_input";
    constexpr std::size_t kMostPitches = 16;
    auto track = midi_track(engine, id, params);
    if (!track)
        return err(std::move(track).error());
    events::Step step;
    step.duration = note_value_ticks(args::get(params, "duration"), 480);
    step.velocity = static_cast<std::uint8_t>(whole_number(params, "velocity", 100, 1, 127));
    // A `pitches` array replaces `pitch` altogether, even when it is empty. Entries that are not
    // integers are skipped and do not count towards the limit of 16; pitches past the limit are
    // ignored.
    if (const json::Value* pitches = args::get(params, "pitches");
        pitches != nullptr && pitches->is_array()) {
        for (const json::Value& p : *pitches) {
            if (step.pitches.size() == kMostPitches)
                break;
            if (!p.is_number_integer())
                continue;
            // Unsigned numbers are capped before the cast, since a very large one could turn
            // negative and end up as 0. So 200 gives 127 and -5 gives 0.
            const std::int64_t pitch =
                p.is_number_unsigned()
                    ? static_cast<std::int64_t>(std::min<std::uint64_t>(p.get<std::uint64_t>(), 127))
                    : std::clamp<std::int64_t>(p.get<std::int64_t>(), 0, 127);
            step.pitches.push_back(static_cast<std::uint8_t>(pitch));
        }
    } else {
        step.pitches.push_back(static_cast<std::uint8_t>(whole_number(params, "pitch", 60, 0, 127)));
    }
    // Comes after the pitches are read, so a rest wins over any pitch given; the duration stays
    // set.
    if (args::is_true(params, "rest"))
        step.pitches.clear();
    step.advance = args::flag(params, "advance").value_or(true);

    auto written = events::step_input(engine.begin_change(), *track, step);
    if (!written)
        return err(EngineError::message(std::string(editing::edit_error_text(written.error()))));
    return json::Value{{"clip", written->clip}, {"next", written->next}, {"notes", written->notes}};
}

// Works on the notes of a pitch range in the chosen MIDI clips: `select` is the default action,
// and `split` passes true to the event function.
CommandResult select_split_notes(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "event.select_split_notes";
    const auto from = static_cast<std::uint8_t>(whole_number(params, "pitch_from", 0, 0, 127));
    // Checked apart from `pitch_from` because a missing upper bound has to mean 127, the top of
    // the range, and not 0.
    const auto to = static_cast<std::uint8_t>(args::get(params, "pitch_to") != nullptr &&
                                                      args::get(params, "pitch_to")->is_number()
                                                  ? whole_number(params, "pitch_to", 0, 0, 127)
                                                  : 127);
    bool split = false;
    // The action is checked before any clip is resolved, so a misspelt one is refused and does not
    // fall back to selecting.
    if (auto action = args::str(params, "action")) {
        if (*action == "split")
            split = true;
        else if (*action != "select")
            return err(EngineError::bad_params_msg(
                id, fmt::format("unknown action `{}`", model::shown_name(*action))));
    }
    VELMORA_TRY(const std::vector<Id> clips, args::clips(engine, id, params));
    const auto targets = events::midi_clip_targets(*engine.session, clips);
    // Clips were given or selected, but none of them holds MIDI; this is reported before a change
    // is begun.
    if (targets.empty())
        return err(EngineError::bad_params(id, "select MIDI clips"));
    // The bounds may come in either order: 72 to 60 works as 60 to 72.
    auto done = events::split_notes_by_pitch(engine.begin_change(), targets, std::min(from, to),
                                             std::max(from, to), split);
    if (!done)
        return err(EngineError::message(std::string(editing::edit_error_text(done.error()))));
    return json::Value{{"matched", done->matched}, {"split", split}, {"tracks", done->tracks}};
}

// One body serves both commands, and the template flag picks the id for errors as well as the
// event function. An empty list of targets is passed on without an error.
template <bool Flatten> CommandResult performance(Engine& engine, const json::Value& params) {
    const std::string_view id = Flatten ? "event.flatten_performance" : "event.restore_performance";
    VELMORA_TRY(const std::vector<Id> clips, args::clips(engine, id, params));
    const auto targets = events::midi_clip_targets(*engine.session, clips);
    Session& s = engine.begin_change();
    return json::Value{{"clips", Flatten ? events::flatten_performances(s, targets)
                                         : events::restore_performances(s, targets)}};
}

// The chord of each bar of the range over the MIDI and instrument tracks
// given (all of them when none is given), a marker on Markers 2 at every change.
CommandResult extract_chords(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "event.extract_chords";
    VELMORA_TRY(const TimelineRange range, timeline_range(engine, id, params));
    VELMORA_TRY(const std::vector<Id> listed, args::track_list(engine, id, params));
    // The null test covers a listed id for which the session has no track.
    auto notated = [](const model::Track* t) {
        return t != nullptr && (t->kind == model::TrackKind::Midi || t->kind == model::TrackKind::Instrument);
    };
    std::vector<Id> tracks;
    for (Id t : listed)
        if (notated(engine.session->find_track(t)))
            tracks.push_back(t);
    // Also applies when tracks were listed but none of them is a MIDI or instrument track, so
    // listing only audio tracks scans all the notated ones.
    if (tracks.empty())
        for (const model::Track& t : engine.session->tracks)
            if (notated(&t))
                tracks.push_back(t.id);
    // The scan runs over the unchanged session and is complete before the first marker is added.
    const events::ChordScan scan =
        events::extract_chords(*engine.session, tracks, range.start_tick, range.end_tick);

    Session& s = engine.begin_change();
    for (const auto& [at, name] : scan.changes) {
        // Each marker is a point, with the same position as start and end.
        auto added = s.add_marker(name, model::MarkerKind::Marker, at, at);
        if (!added)
            return err(EngineError::message(std::string(model::session_error_text(added.error()))));
        // The marker was added without a ruler, so it is found again by its new id and moved to
        // ruler 2.
        s.markers.update_if([&](const model::MemoryLocation& m) { return m.id == *added; },
                            [](model::MemoryLocation& m) { m.ruler = 2; });
    }
    // The reply lists the scan's entries, while `markers` counts its changes, so the two numbers
    // can differ.
    json::Value chords = json::Value::array();
    for (const events::ChordEntry& e : scan.entries)
        chords.push_back(json::Value{{"at", e.at}, {"bar", e.bar}, {"chord", e.name}});
    return json::Value{{"chords", std::move(chords)}, {"markers", scan.changes.size()}};
}

} // namespace

// Most commands here are kept in both undo and the journal. Input quantize, track offsets and
// real-time properties are settings and are only journaled, and the operations window, which just
// reads, keeps nothing.
std::vector<CommandSpec> commands() {
    return {
        CommandSpec{.shortcut = "Alt+0",
                    .id = "event.quantize",
                    .label = "Quantize...",
                    .menu = {"Event", "MIDI Operations"},
                    .params = "{grid?: 1/16 | ticks, strength?: 100, swing?: 0, clips?}",
                    .enabled = enabled::has_selection,
                    .handler = quantize,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.shortcut = "Alt+T",
                    .id = "event.transpose",
                    .label = "Transpose...",
                    .menu = {"Event", "MIDI Operations"},
                    .params = "{semitones, clips?}",
                    .enabled = enabled::has_selection,
                    .handler = transpose,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "event.change_velocity",
                    .label = "Change Velocity...",
                    .menu = {"Event", "MIDI Operations"},
                    .params = "{set?|add?|scale?|min?,max?, clips?}",
                    .enabled = enabled::has_selection,
                    .handler = change_velocity,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.shortcut = "Alt+P",
                    .id = "event.change_duration",
                    .label = "Change Duration...",
                    .menu = {"Event", "MIDI Operations"},
                    .params = "{set?|add?|scale?|legato?: gap, clips?}",
                    .enabled = enabled::has_selection,
                    .handler = change_duration,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "event.remove_duplicate_notes",
                    .label = "Remove Duplicate Notes",
                    .menu = {"Event"},
                    .params = "{clips?}",
                    .enabled = enabled::has_selection,
                    .handler = remove_duplicate_notes,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.shortcut = "Cmd+Shift+.",
                    .id = "event.all_notes_off",
                    .label = "All MIDI Notes Off",
                    .menu = {"Event"},
                    .params = "{}",
                    .enabled = enabled::always,
                    .handler = all_notes_off,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "event.midi_note",
                    .label = "Add MIDI Note",
                    .params = "{clip, pitch, start_ticks, length_ticks, velocity?: 100}",
                    .enabled = enabled::has_selection,
                    .handler = midi_note,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "event.midi_ops_window",
                    .label = "MIDI Operations Window",
                    .menu = {"Event", "MIDI Operations"},
                    .params = "{} — input quantize and stored performances",
                    .enabled = enabled::always,
                    .handler = midi_ops_window,
                    .keeps = Keeps::nothing},
        CommandSpec{.id = "event.select_split_notes",
                    .label = "Select/Split Notes...",
                    .menu = {"Event", "MIDI Operations"},
                    .params =
                        "{clips?, pitch_from?: 0, pitch_to?: 127, action?: select|split} — split moves the "
                        "matching notes to a new MIDI track",
                    .enabled = enabled::has_selection,
                    .handler = select_split_notes,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "event.input_quantize",
                    .label = "Input Quantize...",
                    .menu = {"Event", "MIDI Operations"},
                    .params = "{enabled?: bool, grid?: '1/16'|ticks, strength?: 0..100, swing?: 0..100}",
                    .enabled = enabled::always,
                    .handler = input_quantize,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "event.step_input",
                    .label = "Step Input...",
                    .menu = {"Event", "MIDI Operations"},
                    .params = "{track?, pitch?: 60 | pitches?: [..], duration?: '1/8'|ticks, velocity?: 100, "
                              "rest?: bool, advance?: true}",
                    .enabled = enabled::has_tracks,
                    .handler = step_input,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "event.restore_performance",
                    .label = "Restore Performance...",
                    .menu = {"Event", "MIDI Operations"},
                    .params = "{clips?} — returns MIDI clips to their stored original performance",
                    .enabled = enabled::has_selection,
                    .handler = performance<false>,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "event.flatten_performance",
                    .label = "Flatten Performance...",
                    .menu = {"Event", "MIDI Operations"},
                    .params = "{clips?} — makes the current notes the performance that Restore returns to",
                    .enabled = enabled::has_selection,
                    .handler = performance<true>,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "event.midi_track_offsets",
                    .label = "MIDI Track Offsets",
                    .menu = {"Event"},
                    .params =
                        "{track?, offset?: samples|{seconds}} — sets (or lists) per-track MIDI playback "
                        "offsets",
                    .enabled = enabled::always,
                    .handler = midi_track_offsets,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "event.midi_rtp",
                    .label = "MIDI Real-Time Properties",
                    .menu = {"Event"},
                    .params =
                        "{tracks?, velocity?: ±127, transpose?: ±127, duration?: % (100), delay?: ticks, "
                        "clear?: bool}",
                    .enabled = enabled::always,
                    .handler = midi_rtp,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "event.extract_chords",
                    .label = "Extract Chords from Selection",
                    .menu = {"Event"},
                    .params =
                        "{tracks?, start?, end?} — names the chord in each bar and adds it as a marker on "
                        "Markers 2",
                    .enabled = enabled::has_edit_selection,
                    .handler = extract_chords,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "event.retrospective_record",
                    .label = "Retrospective Record",
                    .menu = {"Event"},
                    .params =
                        "{track?, notes?: [{pitch, start?: position | start_ticks?, length_ticks?: 240, "
                        "velocity?: 100}]} — turns captured MIDI into a clip (input quantize applies)",
                    .enabled = enabled::always,
                    .handler = retrospective_record,
                    .keeps = Keeps::undo_and_journal},
    };
}

} // namespace velmora::engine::cmd::event::notes
