#pragma once

// Small sessions and JSON helpers shared by the engine tests.

#include <velmora/engine/engine.h>
#include <velmora/model/json_text.h>
#include <velmora/model/session.h>

#include <string_view>

#include <gtest/gtest.h>

namespace velmora::engine::testing {

// Parses JSON text the way callers hand parameters in: numbers keep their kind.
inline json::Value J(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v.ok()) << text;
    return v.ok() ? *v : json::Value();
}

inline Id add_clip(Session& s, Id track, Samples start, Samples length, std::size_t playlist = 0) {
    model::Clip c;
    c.id = *s.allocate_id();
    c.name = "clip";
    c.start = start;
    c.length = length;
    auto& p = s.find_track(track)->playlists.at(playlist);
    p.clips.push_back(c);
    p.sort_clips();
    return c.id;
}

// A session with the audio tracks "Bass" and "Vox", in that order.
struct TwoTracks {
    Session session;
    Id bass = 0;
    Id vox = 0;

    TwoTracks() {
        const model::ChannelFormat mono(model::ChannelFormat::Kind::Mono);
        bass = *session.add_track(model::TrackKind::Audio, mono, "Bass");
        vox = *session.add_track(model::TrackKind::Audio, mono, "Vox");
    }
};

} // namespace velmora::engine::testing
