/*
 * Builds small sessions by hand with fixed ids and renders engine results and session contents as
 * compact strings, so that a test can compare a whole state with one literal. The builders return
 * sessions by value for a test to edit or hand to an engine; the text helpers then read the
 * session back without changing it. The lookups are dereferenced directly, so the ids passed in
 * must exist.
 */
#pragma once

// Sessions and probes shared by the tests of the edit commands that run
// through the engine: clips with gain and envelopes, a session of audio and
// MIDI clips to fit, and replies and gain curves as text.

#include "fixtures.h"

#include <velmora/model/session.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace velmora::engine::testing::edit_sessions {

using model::ChannelFormat;
using model::Clip;
using model::TrackKind;

inline constexpr std::uint32_t kRate = 48000;

// The clip reads its source from offset 0. Nothing checks that the source id exists.
inline Clip audio_clip(Id id, Samples start, Samples length, Id source) {
    Clip c;
    c.id = id;
    c.name = "tone";
    c.start = start;
    c.length = length;
    c.content = model::AudioContent{source, 0};
    return c;
}

// Track 1 holds audio clip 20 (one second of source 10, whose audio is
// loaded) and audio clip 23 on source 11, which has no audio in memory;
// track 2 holds MIDI clip 22.
inline Session fit_session() {
    Session s;
    s.sample_rate = kRate;
    // Both sources are described identically; only the audio stored further down tells them apart.
    for (Id id : {Id{10}, Id{11}}) {
        model::Source src;
        src.id = id;
        src.name = "tone";
        src.channels = 1;
        src.frames = kRate;
        src.sample_rate = kRate;
        s.sources.push_back(src);
    }
    auto audio = std::make_shared<model::SourceAudio>();
    audio->channels.assign(1, std::vector<float>(kRate));
    // A 440 Hz sine at half of full scale, so its peak is about 0.5.
    for (std::size_t i = 0; i < kRate; ++i)
        audio->channels[0][i] =
            0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 * i / kRate));
    audio->sample_rate = kRate;
    s.audio[10] = std::move(audio);

    const ChannelFormat mono(ChannelFormat::Kind::Mono);
    model::Track t = model::Track::create(1, "A", TrackKind::Audio, mono, {});
    // Ensures there is exactly one playlist before index 0 is used.
    t.playlists.resize(1);
    Clip fitted = audio_clip(20, 0, kRate, 10);
    fitted.fade_in.len = 480;
    // Clip 20 ends at 48000 and clip 23 starts at 96000, which leaves one second of empty timeline
    // between them.
    t.playlists[0].clips = {fitted, audio_clip(23, 2 * kRate, kRate, 11)};
    s.tracks.push_back(std::move(t));
    model::Track m = model::Track::create(2, "M", TrackKind::Midi, mono, {});
    m.playlists.resize(1);
    // The audio helper only supplies the id, position and length here; source 0 is discarded when
    // the content is replaced by MIDI on the next line.
    Clip midi = audio_clip(22, 0, 960, 0);
    midi.content.emplace<model::MidiContent>();
    m.playlists[0].clips = {midi};
    s.tracks.push_back(std::move(m));
    // The ids above were written by hand, so the counter must be moved past the highest of them,
    // 23, before a command draws new ones.
    s.next_id = 100;
    return s;
}

// Success gives the reply as compact JSON and failure gives the error text, so one string
// comparison covers both outcomes.
inline std::string run(Engine& e, std::string_view id, std::string_view params) {
    auto r = e.execute(id, J(params));
    return r ? json::dump_compact(*r) : r.error().display();
}

inline std::string curve(const std::vector<ClipGainPoint>& points) {
    std::vector<std::string> out;
    for (const auto& p : points)
        out.push_back(fmt::format("{}:{}", p.at, p.db));
    return fmt::format("{}", fmt::join(out, " "));
}

// Copies the envelope into the point type that curve takes. Clip 21 of gain_session reads "0 [0:0
// 50:-10]", and a clip without an envelope ends in "[]".
inline std::string gain(const Session& s, Id clip) {
    const Clip* c = s.find_clip(clip);
    std::vector<ClipGainPoint> env;
    for (const auto& p : c->gain_env)
        env.push_back({p.at, p.db});
    return fmt::format("{} [{}]", c->gain_db, curve(env));
}

// Bass: clip 20 at 100..200 (-3 dB), clip 21 at 300..400 (0 dB, envelope
// 0 dB at 0 falling to -10 dB at 50). Vox: clip 30 at 1000..2000 (+2 dB).
inline Session gain_session(Id& bass, Id& vox) {
    testing::TwoTracks t;
    bass = t.bass;
    vox = t.vox;
    // Clips are appended without sorting, so the calls for one track must come in order of start.
    auto place = [&](Id track, Id id, Samples start, Samples length, float db,
                     std::vector<model::GainPoint> env) {
        Clip c;
        c.id = id;
        c.start = start;
        c.length = length;
        c.gain_db = db;
        c.gain_env = std::move(env);
        t.session.find_track(track)->playlists[0].clips.push_back(c);
    };
    place(bass, 20, 100, 100, -3.0f, {});
    place(bass, 21, 300, 100, 0.0f, {{0, 0.0f}, {50, -10.0f}});
    place(vox, 30, 1000, 1000, 2.0f, {});
    t.session.next_id = 100;
    return t.session;
}

// A lane without points still takes its place between the bars, so lanes keep their positions in
// the text.
inline std::string lanes(const std::vector<model::AutomationLane>& list) {
    std::vector<std::string> out;
    for (const auto& lane : list) {
        std::vector<std::string> points;
        for (const auto& p : lane.points)
            points.push_back(fmt::format("{}:{}", p.at, p.value));
        out.push_back(fmt::format("{}", fmt::join(points, " ")));
    }
    return fmt::format("{}", fmt::join(out, " | "));
}

// Prints start and length, not the end, and leaves out ids, so layouts compare equal whatever ids
// a command drew. The track needs an active playlist.
inline std::string starts(const Session& s, Id track) {
    std::vector<std::string> out;
    for (const Clip& c : s.find_track(track)->active()->clips)
        out.push_back(fmt::format("{}+{}", c.start, c.length));
    return fmt::format("{}", fmt::join(out, " "));
}

// Takes an index so that playlists other than the active one can be read; it must be in range.
inline std::string playlist(const Session& s, Id track, std::size_t index) {
    const model::Playlist& p = s.find_track(track)->playlists[index];
    std::vector<std::string> out;
    for (const Clip& c : p.clips)
        out.push_back(fmt::format("{}+{}", c.start, c.length));
    return fmt::format("{}: {}", p.name, fmt::join(out, " "));
}

} // namespace velmora::engine::testing::edit_sessions
