#pragma once

// Sessions for the clip-editing tests, built directly, and a compact text of a
// playlist ("5:0-100 7:200-1000") for tables of expected layouts.

#include <velmora/engine/editing.h>
#include <velmora/model/session.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velmora::engine::testing {

using model::Clip;
using model::Id;
using model::Samples;
using model::Session;

inline Clip audio_clip(Id id, Samples start, Samples length, Samples offset = 0, Id source = 0) {
    Clip c;
    c.id = id;
    c.name = "c" + std::to_string(id);
    c.start = start;
    c.length = length;
    c.content = model::AudioContent{source, offset};
    return c;
}

inline Clip locked(Clip c) {
    c.time_locked = true;
    return c;
}

// One audio track (id 1) holding the clips as given; the id counter starts at 100
// and the session has an audio source (id 2) of `source_frames` frames.
struct EditFixture {
    Session s;
    Id track = 1;
    Id source = 2;

    explicit EditFixture(std::vector<Clip> clips = {}, std::uint64_t source_frames = 1'000'000) {
        s.sample_rate = 48000;
        model::Track t = model::Track::create(1, "A", model::TrackKind::Audio,
                                              model::ChannelFormat(model::ChannelFormat::Kind::Mono), {});
        t.playlists.resize(1);
        t.active_playlist = 0;
        for (Clip& c : clips) {
            if (auto* a = std::get_if<model::AudioContent>(&c.content); a && a->source == 0)
                a->source = source;
            t.playlists[0].clips.push_back(std::move(c));
        }
        t.playlists[0].sort_clips();
        s.tracks.push_back(std::move(t));
        model::Source src;
        src.id = source;
        src.name = "src";
        src.channels = 1;
        src.frames = source_frames;
        src.sample_rate = 48000;
        s.sources.push_back(src);
        s.next_id = 100;
    }

    // Appends a track of the kind, id as given.
    model::Track& add_track(Id id, model::TrackKind kind = model::TrackKind::Audio) {
        model::Track t = model::Track::create(id, "T" + std::to_string(id), kind,
                                              model::ChannelFormat(model::ChannelFormat::Kind::Mono), {});
        t.playlists.resize(1);
        s.tracks.push_back(std::move(t));
        return s.tracks.back();
    }

    const model::ClipList& clips(Id on = 1) const { return s.find_track(on)->active()->clips; }
    const Clip* clip(Id id) const { return s.find_clip(id); }
    std::string layout(Id on = 1) const {
        std::string out;
        for (const Clip& c : clips(on)) {
            if (!out.empty())
                out += ' ';
            out += std::to_string(c.id) + ":" + std::to_string(c.start) + "-" + std::to_string(c.end());
        }
        return out;
    }
};

} // namespace velmora::engine::testing
