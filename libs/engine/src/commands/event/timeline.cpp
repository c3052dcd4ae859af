// The timeline range, note values and MIDI track that the Event commands read.

#include "commands/event/timeline.h"

#include <velmora/engine/resolve.h>
#include <velmora/model/arith.h>

#include <algorithm>

namespace velmora::engine::cmd::event {

// Turns the JSON parameters of an Event command into checked inputs: a sample range with its tick
// equivalents, a note length in ticks, and the id of a track that can take MIDI. The range and
// track readers fail with an error that carries the command's `id`, while the note value reader
// has no error path and answers with a fallback. None of them changes the session or needs another
// to run first.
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
    // A range with samples in it can still land on one tick at both ends, so the order is tested
    // again after conversion; callers can rely on start_tick < end_tick.
    if (out.start_tick >= out.end_tick)
        return err(EngineError::bad_params(id, "the selection is too short"));
    return out;
}

// The 1..kMax clamp covers JSON numbers only. A missing value, an unknown text or another JSON
// type returns `fallback` exactly as given.
model::Ticks note_value_ticks(const json::Value* value, model::Ticks fallback) {
    constexpr model::Ticks kMax = 61440;
    if (value == nullptr)
        return fallback;
    if (value->is_string()) {
        struct Entry {
            std::string_view text;
            model::Ticks ticks;
        };
        // A quarter is 960 ticks and a "t" entry is two thirds of its plain value, so "1/4t" is
        // 640. The match is exact, including case.
        static constexpr Entry kValues[] = {{"1", 3840},  {"1/1", 3840}, {"bar", 3840}, {"1/2", 1920},
                                            {"1/4", 960}, {"1/8", 480},  {"1/16", 240}, {"1/32", 120},
                                            {"1/64", 60}, {"1/4t", 640}, {"1/8t", 320}, {"1/16t", 160}};
        constexpr std::string_view blanks = " \t\n\r\f\v";
        std::string_view text = value->get_ref<const std::string&>();
        // Blank text has no first character to find, and substr would throw on npos, so it becomes
        // an empty view that matches no entry. For " 1/8 " first is 1 and last is 3, which keeps
        // three characters.
        const auto first = text.find_first_not_of(blanks);
        text = first == std::string_view::npos
                   ? std::string_view{}
                   : text.substr(first, text.find_last_not_of(blanks) - first + 1);
        for (const auto& e : kValues)
            if (e.text == text)
                return e.ticks;
        return fallback;
    }
    // Tested before the signed case, because a value above the signed 64-bit maximum would turn
    // negative in the cast and clamp to 1. Here 100000 gives 61440 and 0 gives 1.
    if (value->is_number_unsigned()) {
        const auto u = value->get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(arith::kI64Max))
            return std::clamp<model::Ticks>(static_cast<model::Ticks>(u), 1, kMax);
        return std::clamp<model::Ticks>(fallback, 1, kMax);
    }
    if (value->is_number_integer())
        return std::clamp<model::Ticks>(value->get<std::int64_t>(), 1, kMax);
    // What is left is a fractional number, which is not rounded: it gives the fallback, clamped.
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
    // A named track of the wrong kind is an error and does not fall through to the selection.
    if (*named) {
        if (!is_midi(s.find_track(**named)))
            return err(EngineError::bad_params(id, "`track` is not a MIDI or instrument track"));
        return **named;
    }
    // Selected ids that resolve to no track, or to one of another kind, are passed over.
    for (Id t : s.edit.selected_tracks)
        if (is_midi(s.find_track(t)))
            return t;
    return err(EngineError::bad_params(id, "select a MIDI or instrument track"));
}

} // namespace velmora::engine::cmd::event
