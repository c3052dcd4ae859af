// The Event menu: tempo, meter and key changes, inserting and cutting time,
// the bulk note operations on MIDI clips, and the memory locations.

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

namespace velmora::engine::cmd::event {
namespace {

using model::Ticks;

constexpr double kAbsent = std::numeric_limits<double>::quiet_NaN();

EngineError edit_failure(model::SessionError e) {
    return EngineError::message(std::string(model::session_error_text(e)));
}
EngineError edit_failure(editing::EditError e) {
    return EngineError::message(std::string(editing::edit_error_text(e)));
}

Ticks to_tick(const Session& s, Samples position) {
    return s.tempo.sample_to_tick(position, s.sample_rate);
}

// A position parameter with a default.
Result<Samples, EngineError> position_or(const Engine& engine, std::string_view id, const json::Value& params,
                                         std::string_view key, Samples fallback) {
    auto read = args::position(engine, id, params, key);
    if (!read)
        return err(std::move(read).error());
    return read->value_or(fallback);
}

// ---------------------------------------------------------------- tempo, meter, key

CommandResult tempo(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "event.tempo";
    const double bpm = args::f64(params, "bpm").value_or(kAbsent);
    auto at = args::position(engine, id, params, "at");
    if (!at)
        return err(std::move(at).error());
    auto start = args::position(engine, id, params, "start");
    if (!start)
        return err(std::move(start).error());
    const Samples position = at->value_or(start->value_or(0));
    Session& s = engine.begin_change();
    const Ticks tick = to_tick(s, position);
    if (auto set = s.tempo.set_tempo(tick, bpm); !set)
        return err(EngineError::bad_params_from(id, set.error()));
    return json::Value{{"bpm", values::f64(bpm)}, {"tick", tick}};
}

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
    const auto removed =
        std::erase_if(s.tempo.tempos, [&](const model::TempoEvent& e) { return e.tick == tick; });
    if (removed != 0)
        s.tempo.rebuild_cache();
    return json::Value{{"removed", removed != 0}};
}

// A meter part: any number rounded, 4 when absent, then 1..64.
std::uint32_t meter_part(const json::Value& params, std::string_view key) {
    const std::int64_t v = args::f64(params, key) ? *args::rounded_integer(params, key) : 4;
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 1, 64));
}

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
    const Ticks from = to_tick(*engine.session, range->start);
    const Ticks to = to_tick(*engine.session, range->end);
    const double bpm = args::f64(params, "bpm").value_or(kAbsent);
    Session& s = engine.begin_change();
    if (auto set = events::make_tempo_constant(s.tempo, from, to, bpm); !set)
        return err(EngineError::bad_params_from(id, set.error()));
    json::Value reply{{"bpm", values::f64(bpm)}, {"tick", from}};
    if (from < to)
        reply["end_tick"] = to;
    return reply;
}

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

CommandResult all_notes_off(Engine& engine, const json::Value&) {
    engine.transport_requests.push_back(TransportRequest{TransportRequestKind::AllNotesOff, 0});
    return json::Value::object();
}

// ---------------------------------------------------------------- time

CommandResult insert_time(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "event.insert_time";
    auto range = args::range(engine, id, params);
    if (!range)
        return err(std::move(range).error());
    if (range->start >= range->end)
        return err(EngineError::bad_params(id, "give `start` and `length` or `end`"));
    const Samples length = arith::sat_sub(range->end, range->start);
    if (auto done = events::insert_time(engine.begin_change(), range->start, length); !done)
        return err(edit_failure(done.error()));
    return json::Value{{"inserted", length}};
}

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

// Applies `transform` to every MIDI clip the parameters name (others are
// skipped) and sums what it returns for each clip.
template <class Transform>
Result<std::uint64_t, EngineError> for_each_midi_clip(Engine& engine, std::string_view id,
                                                      const json::Value& params, Transform transform) {
    VELMORA_TRY(const std::vector<Id> ids, args::clips(engine, id, params));
    Session& s = engine.begin_change();
    std::uint64_t total = 0;
    for (Id clip : ids) {
        if (events::find_midi_sequence(s, clip) == nullptr)
            continue;
        total += transform(**events::midi_sequence_mut(s, clip));
    }
    return total;
}

// The reply of the bulk note commands: the notes of the clips visited.
template <class Transform>
CommandResult notes_total(Engine& engine, std::string_view id, const json::Value& params,
                          Transform transform) {
    VELMORA_TRY(const std::uint64_t notes, for_each_midi_clip(engine, id, params, transform));
    return json::Value{{"notes", notes}};
}

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

Ticks quantize_grid(const json::Value& params) {
    constexpr Ticks kDefault = 240;
    if (auto text = args::str(params, "grid")) {
        struct Entry {
            std::string_view text;
            Ticks ticks;
        };
        static constexpr Entry kGrids[] = {{"1", 3840},   {"1/1", 3840}, {"bar", 3840}, {"1/2", 1920},
                                           {"1/4", 960},  {"1/8", 480},  {"1/8t", 320}, {"1/16t", 160},
                                           {"1/32", 120}, {"1/64", 60}};
        const std::string_view wanted = trimmed(*text);
        for (const auto& e : kGrids)
            if (e.text == wanted)
                return e.ticks;
        return kDefault;
    }
    if (auto ticks = args::exact_integer(params, "grid"))
        return std::clamp<Ticks>(*ticks, 1, 15360);
    return kDefault;
}

// A percentage as a fraction 0..1, in 32-bit arithmetic.
float fraction(const json::Value& params, std::string_view key, float fallback_percent) {
    return std::clamp(args::f32_or(params, key, fallback_percent) / 100.0f, 0.0f, 1.0f);
}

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
    const std::int64_t semitones = args::clamped_integer(params, "semitones", 0, -127, 127);
    return notes_total(engine, "event.transpose", params, [&](model::Sequence& seq) {
        events::transpose(seq, semitones);
        return seq.notes.size();
    });
}

float f32_in(const json::Value& params, std::string_view key, float lo, float hi) {
    return std::clamp(args::f32_or(params, key, lo), lo, hi);
}

events::VelocityChange velocity_change(const json::Value& params) {
    if (auto set = args::index_at(params, "set"))
        return events::VelocitySet{static_cast<std::int64_t>(std::min<std::uint64_t>(*set, 127))};
    if (auto add = args::exact_integer(params, "add"))
        return events::VelocityAdd{std::clamp<std::int64_t>(*add, -127, 127)};
    if (args::f64(params, "scale"))
        return events::VelocityScale{f32_in(params, "scale", 0.0f, 10.0f)};
    return events::VelocityLimit{args::clamped_integer(params, "min", 1, 1, 127),
                                 args::clamped_integer(params, "max", 127, 1, 127)};
}

events::DurationChange duration_change(const json::Value& params) {
    if (auto set = args::exact_integer(params, "set"))
        return events::DurationSet{std::max<Ticks>(*set, 1)};
    if (auto add = args::exact_integer(params, "add"))
        return events::DurationAdd{*add};
    if (args::f64(params, "scale"))
        return events::DurationScale{f32_in(params, "scale", 0.01f, 100.0f)};
    return events::DurationLegato{args::clamped_integer(params, "legato", 0, 0, arith::kI64Max)};
}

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

CommandResult remove_duplicate_notes(Engine& engine, const json::Value& params) {
    VELMORA_TRY(const std::uint64_t removed, for_each_midi_clip(engine, "event.remove_duplicate_notes",
                                                                params, events::remove_duplicates));
    return json::Value{{"removed", removed}};
}

CommandResult midi_note(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "event.midi_note";
    VELMORA_TRY(const std::vector<Id> ids, args::clips(engine, id, params));
    if (ids.empty())
        return err(EngineError::bad_params(id, "`clip` required"));
    model::Note note;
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
    events::sort_sequence(**sequence);
    return json::Value{{"notes", (*sequence)->notes.size()}};
}

// ---------------------------------------------------------------- memory locations

Result<std::size_t, EngineError> find_location(const Engine& engine, std::string_view id,
                                               const json::Value& params) {
    events::LocationKey key;
    bool usable = true;
    if (auto number = args::index_at(params, "number"))
        key.number = number;
    else if (auto by_id = args::index_at(params, "id"))
        key.id = by_id;
    else if (args::get(params, "name") != nullptr)
        key.name = args::str(params, "name"); // a name that is not a text finds nothing
    else
        usable = false;
    if (usable && (key.number || key.id || key.name))
        if (auto found = events::find_memory_location(*engine.session, key))
            return *found;
    return err(EngineError::bad_params(id, "unknown memory location (give `number`, `id` or `name`)"));
}

// Reports where a command put the edit cursor, and asks the transport to follow.
void locate(Engine& engine, Session& s, Samples at) {
    s.edit.playhead = at;
    engine.transport_requests.push_back(TransportRequest{TransportRequestKind::Locate, at});
}

CommandResult markers_add(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "markers.add";
    auto at = args::position(engine, id, params, "at");
    if (!at)
        return err(std::move(at).error());
    auto start = args::position(engine, id, params, "start");
    if (!start)
        return err(std::move(start).error());
    auto end = args::position(engine, id, params, "end");
    if (!end)
        return err(std::move(end).error());
    const std::string_view kind_text = args::str(params, "kind").value_or("");
    const model::MarkerKind kind = kind_text == "selection" ? model::MarkerKind::Selection
                                   : kind_text == "none"    ? model::MarkerKind::None
                                                            : model::MarkerKind::Marker;

    const model::Range selection = engine.session->edit.selection;
    model::Range range;
    if (*at)
        range = {**at, **at};
    else if (*start)
        range = {**start, end->value_or(**start)};
    else if (*end)
        range = {**end, **end};
    else if (kind == model::MarkerKind::Selection)
        range = selection;
    else {
        const Samples here = engine.transport.playing ? engine.transport.position : selection.start;
        range = {here, here};
    }
    const std::uint8_t ruler = args::f64(params, "ruler")
                                   ? static_cast<std::uint8_t>(std::clamp<std::int64_t>(
                                         *args::rounded_integer(params, "ruler"), 1, 5))
                                   : std::uint8_t{1};

    Session& s = engine.begin_change();
    std::string name = args::str(params, "name") ? std::string(*args::str(params, "name"))
                                                 : fmt::format("Marker {}", s.markers.size() + 1);
    const Samples first = std::max<Samples>(range.start, 0);
    auto added = s.add_marker(std::move(name), kind, first, std::max(range.end, first));
    if (!added)
        return err(edit_failure(added.error()));
    std::uint32_t number = 0;
    s.markers.update_if([&](const model::MemoryLocation& m) { return m.id == *added; },
                        [&](model::MemoryLocation& m) {
                            m.ruler = ruler;
                            number = m.number;
                        });
    return json::Value{{"id", *added}, {"number", number}};
}

CommandResult markers_delete(Engine& engine, const json::Value& params) {
    auto found = find_location(engine, "markers.delete", params);
    if (!found)
        return err(std::move(found).error());
    Session& s = engine.begin_change();
    s.markers.erase(s.markers.cbegin() + static_cast<std::ptrdiff_t>(*found));
    return json::Value::object();
}

// `color`: nothing to change, a colour, or null for none.
Result<std::optional<std::optional<model::Color>>, EngineError> read_color(std::string_view id,
                                                                           const json::Value& params) {
    using Change = std::optional<std::optional<model::Color>>;
    const json::Value* v = args::get(params, "color");
    if (v == nullptr)
        return Change{};
    if (v->is_null())
        return Change{std::optional<model::Color>{}};
    if (!v->is_array() || v->size() != 3)
        return err(EngineError::bad_params(id, "`color` must be [r,g,b] or null"));
    model::Color color{};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto component = args::non_negative((*v)[i]);
        if (!component || *component > 255)
            return err(EngineError::bad_params(id, "`color` components must be integers 0..=255"));
        color[i] = static_cast<std::uint8_t>(*component);
    }
    return Change{color};
}

CommandResult markers_edit(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "markers.edit";
    auto found = find_location(engine, id, params);
    if (!found)
        return err(std::move(found).error());
    auto at = args::position(engine, id, params, "at");
    if (!at)
        return err(std::move(at).error());
    auto color = read_color(id, params);
    if (!color)
        return err(std::move(color).error());

    Session& s = engine.begin_change();
    model::MemoryLocation& m = s.markers[*found];
    if (*color)
        m.color = **color;
    if (auto rename = args::str(params, "rename"))
        m.name = *rename;
    else if (auto name = args::str(params, "name"))
        m.name = *name;
    model::text::truncate_chars(m.name, model::text::kNameChars);
    if (auto comments = args::str(params, "comments")) {
        m.comments = *comments;
        model::text::truncate_chars(m.comments, model::text::kCommentChars);
    }
    if (*at) {
        const Samples length = arith::sat_sub(m.end, m.start);
        m.start = std::max<Samples>(**at, 0);
        m.end = arith::sat_add(m.start, length);
    }
    events::sort_markers(s);
    return json::Value::object();
}

CommandResult markers_recall(Engine& engine, const json::Value& params) {
    auto found = find_location(engine, "markers.recall", params);
    if (!found)
        return err(std::move(found).error());
    Session& s = engine.begin_change();
    const model::MemoryLocation& m = std::as_const(s).markers[*found];
    const Samples start = m.start;
    if (m.kind == model::MarkerKind::Marker)
        s.edit.selection = {start, start};
    else if (m.kind == model::MarkerKind::Selection)
        s.edit.selection = {std::min(m.start, m.end), std::max(m.start, m.end)};
    locate(engine, s, start);
    return json::Value{{"at", start}};
}

template <std::optional<Samples> (*Find)(const Session&, Samples)>
CommandResult go_to_location(Engine& engine, const json::Value&) {
    const auto target = Find(*engine.session, engine.session->edit.selection.start);
    if (!target)
        return json::Value{{"moved", false}};
    Session& s = engine.begin_change();
    s.edit.selection = {*target, *target};
    locate(engine, s, *target);
    return json::Value{{"at", *target}};
}

} // namespace

std::vector<CommandSpec> commands() {
    const auto rows = std::vector<CommandSpec>{
        CommandSpec{.id = "event.tempo",
                    .label = "Tempo Change",
                    .params = "{bpm, at?: position (default session start)}",
                    .enabled = enabled::always,
                    .handler = tempo,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "event.tempo_remove",
                    .label = "Remove Tempo Change",
                    .params = "{at}",
                    .enabled = enabled::always,
                    .handler = tempo_remove,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "event.meter",
                    .label = "Change Meter...",
                    .menu = {"Event", "Time Operations"},
                    .params = "{numerator, denominator, at?: position}",
                    .enabled = enabled::always,
                    .handler = meter,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "event.tempo_scale",
                    .label = "Scale...",
                    .menu = {"Event", "Tempo Operations"},
                    .params = "{factor}",
                    .enabled = enabled::always,
                    .handler = tempo_scale,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "event.tempo_constant",
                    .label = "Constant...",
                    .menu = {"Event", "Tempo Operations"},
                    .params = "{bpm, start?, end?}",
                    .enabled = enabled::always,
                    .handler = tempo_constant,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "event.insert_time",
                    .label = "Insert Time...",
                    .menu = {"Event", "Time Operations"},
                    .params = "{start?, length | end}",
                    .enabled = enabled::has_tracks,
                    .handler = insert_time,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "event.cut_time",
                    .label = "Cut Time...",
                    .menu = {"Event", "Time Operations"},
                    .params = "{start?, end?}",
                    .enabled = enabled::has_tracks,
                    .handler = cut_time,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.shortcut = "Alt+0",
                    .id = "event.quantize",
                    .label = "Quantize...",
                    .menu = {"Event", "MIDI Operations"},
                    .params = "{grid?: 1/16 | ticks, strength?: 100, swing?: 0, clips?}",
                    .enabled = enabled::has_selection,
                    .handler = quantize,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.shortcut = "Alt+T",
                    .id = "event.transpose",
                    .label = "Transpose...",
                    .menu = {"Event", "MIDI Operations"},
                    .params = "{semitones, clips?}",
                    .enabled = enabled::has_selection,
                    .handler = transpose,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "event.change_velocity",
                    .label = "Change Velocity...",
                    .menu = {"Event", "MIDI Operations"},
                    .params = "{set?|add?|scale?|min?,max?, clips?}",
                    .enabled = enabled::has_selection,
                    .handler = change_velocity,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.shortcut = "Alt+P",
                    .id = "event.change_duration",
                    .label = "Change Duration...",
                    .menu = {"Event", "MIDI Operations"},
                    .params = "{set?|add?|scale?|legato?: gap, clips?}",
                    .enabled = enabled::has_selection,
                    .handler = change_duration,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "event.remove_duplicate_notes",
                    .label = "Remove Duplicate Notes",
                    .menu = {"Event"},
                    .params = "{clips?}",
                    .enabled = enabled::has_selection,
                    .handler = remove_duplicate_notes,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "event.add_key_change",
                    .label = "Add Key Change...",
                    .menu = {"Event"},
                    .params = "{key: 'C major', at?}",
                    .enabled = enabled::always,
                    .handler = add_key_change,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "event.renumber_bars",
                    .label = "Renumber Bars...",
                    .menu = {"Event"},
                    .params = "{}",
                    .enabled = enabled::always,
                    .handler = renumber_bars,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.shortcut = "Cmd+Shift+.",
                    .id = "event.all_notes_off",
                    .label = "All MIDI Notes Off",
                    .menu = {"Event"},
                    .params = "{}",
                    .enabled = enabled::always,
                    .handler = all_notes_off,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "event.midi_note",
                    .label = "Add MIDI Note",
                    .params = "{clip, pitch, start_ticks, length_ticks, velocity?: 100}",
                    .enabled = enabled::has_selection,
                    .handler = midi_note,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.shortcut = "Enter",
                    .id = "markers.add",
                    .label = "New Memory Location",
                    .params = "{name?, at?, start?, end?, kind?: marker|selection|none, ruler?: 1..5}",
                    .enabled = enabled::always,
                    .handler = markers_add,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "markers.delete",
                    .label = "Delete Memory Location",
                    .params = "{number | id}",
                    .enabled = enabled::always,
                    .handler = markers_delete,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "markers.edit",
                    .label = "Edit Memory Location",
                    .params = "{number | id, name?, comments?, at?, color?: [r,g,b] | null}",
                    .enabled = enabled::always,
                    .handler = markers_edit,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.shortcut = "Period + n + Period",
                    .id = "markers.recall",
                    .label = "Recall Memory Location",
                    .params = "{number}",
                    .enabled = enabled::always,
                    .handler = markers_recall,
                    .journaled = true},
        CommandSpec{.id = "markers.next",
                    .label = "Go to Next Marker",
                    .params = "{}",
                    .enabled = enabled::always,
                    .handler = go_to_location<events::next_location>,
                    .journaled = true},
        CommandSpec{.id = "markers.previous",
                    .label = "Go to Previous Marker",
                    .params = "{}",
                    .enabled = enabled::always,
                    .handler = go_to_location<events::previous_location>,
                    .journaled = true},
    };
    return rows;
}

} // namespace velmora::engine::cmd::event
