#pragma once

// Edits that listen to a track's audio before they change it: finding the
// stretches worth keeping (strip silence) and cutting or naming clips along
// them, and rendering a range of a track into one new clip (consolidation).
// The audio is always the track's clip audio without the mixer.

#include <velmora/engine/engine.h>
#include <velmora/engine/error.h>
#include <velmora/model/session.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace velmora::engine::analysis {

using model::Id;
using model::Range;
using model::Samples;
using model::Session;

// What both strip-silence commands read from their parameters.
struct StripSettings {
    std::vector<Id> tracks;
    Samples start = 0;
    Samples end = 0;
    Samples min_length = 0;      // shortest silence that separates two kept ranges
    float threshold_db = -48.0f; // within -96..0
    Samples pad_before = 0;
    Samples pad_after = 0;
};

// Tracks and range through the usual resolvers (errors under `id`); the four
// numbers fall back to their defaults when missing, not numbers or not finite.
Result<StripSettings, EngineError> parse_strip_settings(const Engine& engine, std::string_view id,
                                                        const json::Value& params);

// The part of [start, end) that an analysis of the track covers: from 0 at the
// earliest to one second past its last clip end at the latest, never reversed.
Range analysis_range(const Session& session, Id track, Samples start, Samples end);

// The kept ranges of a track over the range clamped by analysis_range.
Result<std::vector<Range>, EngineError> strip_silence_ranges(const Session& session, Id track, Samples start,
                                                             Samples end, const StripSettings& settings);
// The kept ranges over [start, end) exactly: ascending absolute positions that
// neither overlap nor touch. Only unmuted audio clips are rendered; the rest is
// silence. Fails when the clips to scan add up to more than a day.
Result<std::vector<Range>, EngineError> strip_silence_scan(const Session& session, Id track, Samples start,
                                                           Samples end, const StripSettings& settings);

enum class StripMode : std::uint8_t { Strip, Extract, Separate };

// Cuts the track's clips at the edges of the kept ranges and removes the
// silences (Strip) or the sound (Extract) or nothing (Separate); new pieces are
// named through their automatic names, except the audio pieces inside the
// analysed range when `naming` says a template will name them. Returns the
// kept ranges (Strip, Separate) or the silences still holding a clip (Extract).
Result<std::size_t, EngineError> strip_silence_apply(Session& session, Id track, Samples start, Samples end,
                                                     const StripSettings& settings, StripMode mode,
                                                     bool naming);

// Names the audio clips inside the analysed range in timeline order from the
// template, numbers counting on from `offset`. Returns how many were named.
std::size_t name_pieces(Session& session, Id track, Samples start, Samples end, const model::AutoName& templ,
                        std::uint64_t offset);

// Renders the track's clip audio over the range into a new source and puts one
// clip playing it in place of what was there. False (nothing changed) for a
// missing track, a track that plays no audio clips, an empty range, or a range
// that holds video clips, which are left alone.
Result<bool, EngineError> consolidate_audio(Engine& engine, std::string_view id, Id track, Samples start,
                                            Samples end);

// Onsets of the track's clip audio over [start, end) clamped by
// analysis_range, as absolute positions, strictly ascending. An empty or
// reversed range means the whole session.
std::vector<Samples> detect_transients(const Session& session, Id track, Samples start, Samples end,
                                       float sensitivity);

// The next (or, with `back`, the previous) stop from `position` on the selected
// tracks: clip edges and sync points, and with tab to transient on, MIDI note
// edges and audio onsets more than 10 ms away from every edge. Onset searches
// are cached for the life of the process.
std::optional<Samples> find_tab_stop(const Session& session, bool back, Samples position);

// The track's audio over the range clamped by analysis_range, pitch-tracked
// into one MIDI clip "Audio as MIDI" on a clipboard of that range, as a copy
// from one track. Fails (under `id`) on an empty range or a track that is not
// an audio track. Reads the session only.
struct AudioAsMidi {
    Clipboard clipboard;
    Samples length = 0;
    std::size_t notes = 0;
};
Result<AudioAsMidi, EngineError> audio_as_midi(const Session& session, std::string_view id, Id track,
                                               Samples start, Samples end);

// How many onset searches the process-wide cache has answered by detecting
// (rather than from a stored entry) since the process started.
std::uint64_t transient_detections();

} // namespace velmora::engine::analysis
