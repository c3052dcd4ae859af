/*
 * Builds small sessions with hand-picked ids and turns a session into one line of text, so that a
 * case can compare the state after a command with a plain string. clip_session() puts the base
 * together from add_source(), make_clip() and add_track(); the other session functions call it and
 * change the edit mode, the selection, the clips of one track or the audio in memory. probe()
 * reads any of them back, going through clip_field() for per-clip fields. Expected strings rely on
 * these ids and positions, so changing the base affects the cases of each variant.
 */
#pragma once

// The session the clip command tests start from, and the probe that shows
// the part of it a case looks at.

#include "command_table.h"

#include <velmora/engine/clip_ops.h>
#include <velmora/model/arith.h>

#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace velmora::engine::testing::clip_cmds {

using model::ChannelFormat;
using model::Clip;
using model::TrackKind;

// Starts each result with the clip id, so the text still tells clips apart after a command moves
// or reorders them.
inline std::string clip_field(const Clip& c, std::string_view field) {
    if (field == "layout")
        return fmt::format("{}@{}+{}", c.id, c.start, c.length);
    if (field == "order")
        return std::to_string(c.id);
    // Two fixed places, E for the edit lock and T for the time lock, with a dash where a lock is
    // off: 20=E- is locked for editing only.
    if (field == "locks")
        return fmt::format("{}={}{}", c.id, c.edit_locked ? 'E' : '-', c.time_locked ? 'T' : '-');
    if (field == "rating")
        return fmt::format("{}={}", c.id, c.rating);
    if (field == "name")
        return fmt::format("{}='{}'", c.id, c.name);
    if (field == "color")
        return c.color ? fmt::format("{}={},{},{}", c.id, (*c.color)[0], (*c.color)[1], (*c.color)[2])
                       : fmt::format("{}=none", c.id);
    // The envelope appears only as its number of points, so clip 21 of clip_session() ends in /2.
    if (field == "gain")
        return fmt::format("{}={}/{}", c.id, c.gain_db, c.gain_env.size());
    if (field == "group")
        return c.group ? fmt::format("{}={}", c.id, *c.group) : fmt::format("{}=-", c.id);
    if (field == "loop")
        return c.loop_id ? fmt::format("{}={}", c.id, *c.loop_id) : fmt::format("{}=-", c.id);
    if (field == "edges")
        return fmt::format("{}@{}+{} s{} f{}/{}", c.id, c.start, c.length, c.sync_point, c.fade_in.len,
                           c.fade_out.len);
    if (field == "sync")
        return fmt::format("{}={}", c.id, c.sync_point);
    if (field == "content") {
        // get_if gives null for a clip that holds no audio, which selects the MIDI form without
        // source and offset.
        const auto* a = std::get_if<model::AudioContent>(&c.content);
        return a ? fmt::format("{}@{}+{}:{}/{} x{}", c.id, c.start, c.length, a->source, a->offset, c.stretch)
                 : fmt::format("{}@{}+{} midi x{}", c.id, c.start, c.length, c.stretch);
    }
    // ADD_FAILURE records the failure and carries on; FAIL() would not compile here, because it
    // returns without a value.
    ADD_FAILURE() << "unknown probe " << field;
    return "";
}

// A view of the session: a clip field for every clip of every playlist
// ("A: ..." per track, inactive playlists in brackets), or one of the other records.
inline std::string probe(const Session& s, std::string_view field) {
    std::vector<std::string> out;
    if (field == "tracks") {
        for (const auto& t : s.tracks)
            out.push_back(fmt::format("{}:{}/{}/{}", t.id, t.name, model::track_kind_key(t.kind),
                                      t.format.display_name()));
        return fmt::format("{}", fmt::join(out, " | "));
    }
    if (field == "sources") {
        for (const auto& src : s.sources)
            out.push_back(std::to_string(src.id));
        std::vector<Id> audio;
        for (const auto& entry : s.audio)
            audio.push_back(entry.first);
        return fmt::format("{} audio[{}] sel[{}] clips[{}]", fmt::join(out, ","), fmt::join(audio, ","),
                           fmt::join(s.edit.selected_sources, ","), fmt::join(s.edit.selected_clips, ","));
    }
    if (field == "values") {
        for (const auto& [k, v] : s.edit.values)
            out.push_back(fmt::format("{}={}", k, v));
        // Only flags whose names start with "clip" are shown, so other flags do not disturb the
        // expected text.
        for (const auto& f : s.edit.flags)
            if (f.starts_with("clip"))
                out.push_back(f);
        return fmt::format("{}", fmt::join(out, " "));
    }
    // For "layout", clip_session() gives A: 20@0+1000 21@4300+1000 | B: 22@0+10 23@2000+500
    // [24@0+500], followed by track M.
    for (const auto& t : s.tracks) {
        std::vector<std::string> lists;
        for (std::size_t i = 0; i < t.playlists.size(); ++i) {
            std::vector<std::string> clips;
            for (const Clip& c : t.playlists[i].clips)
                clips.push_back(clip_field(c, field));
            // Empty playlists leave no trace. If clips 22 and 23 were deleted, track B would show
            // only its bracketed list, and a track with no clips at all drops out of the line.
            if (clips.empty())
                continue;
            const std::string text = fmt::format("{}", fmt::join(clips, " "));
            lists.push_back(i == t.active_playlist ? text : "[" + text + "]");
        }
        if (!lists.empty())
            out.push_back(fmt::format("{}: {}", t.name, fmt::join(lists, " ")));
    }
    return fmt::format("{}", fmt::join(out, " | "));
}

// The clip plays its source from offset 0. Nothing here checks that the source exists, so the
// session has to get it through add_source().
inline Clip make_clip(Id id, const char* name, Samples start, Samples length, Id source) {
    Clip c;
    c.id = id;
    c.name = name;
    c.start = start;
    c.length = length;
    c.content = model::AudioContent{source, 0};
    return c;
}

inline void add_source(Session& s, Id id, const char* name, std::uint16_t channels, std::uint64_t frames) {
    model::Source src;
    src.id = id;
    src.name = name;
    src.channels = channels;
    src.frames = frames;
    src.sample_rate = s.sample_rate;
    s.sources.push_back(src);
}

// Takes the id as given and leaves next_id alone. Use the returned reference before adding another
// track, since growing the list may move its elements.
inline model::Track& add_track(Session& s, Id id, const char* name, TrackKind kind,
                               ChannelFormat::Kind format, std::vector<Clip> clips) {
    model::Track t = model::Track::create(id, name, kind, ChannelFormat(format), {});
    // Leaves exactly one playlist, whatever create() set up, so that playlists[0] exists.
    t.playlists.resize(1);
    t.playlists[0].clips = std::move(clips);
    t.playlists[0].sort_clips();
    s.tracks.push_back(std::move(t));
    return s.tracks.back();
}

// A: audio mono, clips 20 "kick" (0+1000, fades 700) and 21 "snare" (4300+1000,
//    sync 100, a two-point gain envelope), both on source 10 "kick";
// B: audio stereo, clips 22 "tick" (0+10, source 12) and 23 "pad" (2000+500,
//    source 11); an inactive playlist holds 24 (group 7, source 11);
// M: MIDI, clip 25.
// Sources: 10 "kick" mono, 11 "pad" stereo, 12 "six" 6 channels, 13 "empty" 0 frames.
// Slip mode, the insertion point at 4400, the id counter at 100.
inline Session clip_session() {
    Session s;
    s.sample_rate = 48000;
    add_source(s, 10, "kick", 1, 48000);
    add_source(s, 11, "pad", 2, 48000);
    add_source(s, 12, "six", 6, 1000);
    add_source(s, 13, "empty", 1, 0);
    Clip kick = make_clip(20, "kick", 0, 1000, 10);
    // The two fades add up to 1400 on a clip of 1000, so they overlap by 400.
    kick.fade_in.len = 700;
    kick.fade_out.len = 700;
    Clip snare = make_clip(21, "snare", 4300, 1000, 10);
    snare.sync_point = 100;
    snare.gain_env = {{0, -3.0f}, {500, 0.0f}};
    add_track(s, 1, "A", TrackKind::Audio, ChannelFormat::Kind::Mono, {kick, snare});
    model::Track& b = add_track(s, 2, "B", TrackKind::Audio, ChannelFormat::Kind::Stereo,
                                {make_clip(22, "tick", 0, 10, 12), make_clip(23, "pad", 2000, 500, 11)});
    // Covers the same time as clip 22, but in a playlist that is not active, so a case can show
    // whether a command reaches hidden clips.
    Clip hidden = make_clip(24, "old", 0, 500, 11);
    hidden.group = 7;
    b.playlists.push_back(model::Playlist{"B.1", {hidden}});
    // Filled in by hand because make_clip() produces audio content.
    Clip midi;
    midi.id = 25;
    midi.name = "notes";
    midi.length = 960;
    midi.content = model::MidiContent{};
    add_track(s, 3, "M", TrackKind::Midi, ChannelFormat::Kind::Mono, {midi});
    s.edit.edit_mode = model::EditMode::Slip;
    // An empty range at 4400, inside clip 21 (4300 to 5300) and 100 past its start, the same
    // distance as its sync point.
    s.edit.selection = {4400, 4400};
    // Above the ids used in this header, the highest being 32 in butted_session(), so newly
    // allocated ids cannot clash with them.
    s.next_id = 100;
    return s;
}

inline Session shuffle_session() {
    Session s = clip_session();
    s.edit.edit_mode = model::EditMode::Shuffle;
    return s;
}

inline Session selected_session() {
    Session s = clip_session();
    // Clips from both tracks, listed out of track order; the sources include 13, which has no
    // frames.
    s.edit.selected_clips = {23, 20, 21};
    s.edit.selected_sources = {13, 11};
    return s;
}

// Butted clips on A: 30 and 31 play the same audio, 32 another file.
inline Session butted_session() {
    Session s = clip_session();
    model::Playlist& p = s.tracks[0].playlists[0];
    // Each clip ends where the next begins: 0+500 = 500 and 500+500 = 1000. Clips 30 and 31 both
    // start at offset 0, so the second repeats the audio instead of continuing it. The list is
    // written in start order because it is not sorted here.
    p.clips = {make_clip(30, "a", 0, 500, 10), make_clip(31, "a", 500, 500, 10),
               make_clip(32, "b", 1000, 500, 11)};
    return s;
}

// clip_session with source 10 in memory: one second of a steady 0.25.
inline Session audio_session() {
    Session s = clip_session();
    auto audio = std::make_shared<model::SourceAudio>();
    // 48000 samples in one channel match the frames and channel count recorded for source 10.
    audio->channels = {std::vector<float>(48000, 0.25f)};
    audio->sample_rate = 48000;
    s.audio[10] = audio;
    return s;
}

} // namespace velmora::engine::testing::clip_cmds
