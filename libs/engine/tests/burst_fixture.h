#pragma once

// The session the analysis edit tests start from, one mono audio clip of
// 0.5 s of zeros, 0.5 s of a 440 Hz sine at -6 dBFS, 1 s of zeros, the same
// burst, 0.5 s of zeros (48 kHz), and what they read of the results.

#include "fixtures.h"

#include <velmora/engine/engine.h>

#include <cmath>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace velmora::engine::testing::bursts {

constexpr Samples kRate = 48000;
constexpr Samples kHalf = kRate / 2;

inline std::vector<float> two_bursts() {
    std::vector<float> x(static_cast<std::size_t>(6 * kHalf), 0.0f);
    const float peak = std::pow(10.0f, -6.0f / 20.0f);
    for (Samples at : {kHalf, 4 * kHalf})
        for (Samples i = 0; i < kHalf; ++i)
            x[static_cast<std::size_t>(at + i)] =
                peak * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / kRate));
    return x;
}

struct BurstSession {
    Session s;
    Id track = 0;
    Id source = 0;
    Id clip = 0;
    std::vector<float> signal = two_bursts();

    BurstSession() {
        s = Session::named("Bursts", static_cast<std::uint32_t>(kRate));
        track = *s.add_track(model::TrackKind::Audio, model::ChannelFormat(model::ChannelFormat::Kind::Mono),
                             "A");
        auto audio = std::make_shared<model::SourceAudio>();
        audio->sample_rate = static_cast<std::uint32_t>(kRate);
        audio->channels = {signal};
        source = *s.allocate_id();
        model::Source src;
        src.id = source;
        src.name = "bursts";
        src.channels = 1;
        src.frames = signal.size();
        src.sample_rate = static_cast<std::uint32_t>(kRate);
        src.unsaved = true;
        s.sources.push_back(src);
        s.audio[source] = std::move(audio);
        clip = add_clip(s, track, 0, static_cast<Samples>(signal.size()));
        std::get<model::AudioContent>(s.find_track(track)->playlists[0].clips[0].content).source = source;
        s.edit.selected_tracks = {track};
        s.edit.selection = {0, static_cast<Samples>(signal.size())};
    }
};

inline std::string layout(const Engine& e, Id track) {
    std::string out;
    for (const auto& c : e.session->find_track(track)->active()->clips)
        out +=
            (out.empty() ? "" : " ") + c.name + ":" + std::to_string(c.start) + "-" + std::to_string(c.end());
    return out;
}

inline std::string text(const CommandResult& r) {
    return r.ok() ? r->dump() : r.error().display();
}

// A refused command leaves the session, its revision and the dirty flag alone.
inline void expect_refused(Engine& e, std::string_view id, const json::Value& params,
                           const std::string& message) {
    const auto before = e.session;
    const auto revision = e.revision;
    const bool dirty = e.dirty;
    EXPECT_EQ(text(e.execute(id, params)), message) << id << " " << params.dump();
    EXPECT_EQ(e.session->to_json(), before->to_json());
    EXPECT_EQ(e.revision, revision);
    EXPECT_EQ(e.dirty, dirty);
}

} // namespace velmora::engine::testing::bursts
