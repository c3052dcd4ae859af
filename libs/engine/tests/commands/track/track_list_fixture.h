#pragma once

// The sessions the track list command tables start from (a routing folder with
// members, busses, a VCA and a group; four plain tracks) and the check that a
// rebuilt track list still holds together.

#include "command_cases.h"

#include <velmora/engine/session_io.h>
#include <velmora/engine/track_ops.h>

#include <set>

#include <gtest/gtest.h>

namespace velmora::engine::testing::track_list {

using model::ChannelFormat;
using model::Route;
using model::TrackKind;

inline const ChannelFormat kMono(ChannelFormat::Kind::Mono);
inline const ChannelFormat kStereo(ChannelFormat::Kind::Stereo);

// 1 Drums (folder fed by bus 9 "Drums Bus") holding 2 Kick and 3 Snare, both
// out to bus 9; 4 Bass; 5 Verb (aux fed by bus 10 "FX"); 6 Lead out to bus
// 10; 7 VCA 1; 8 Main (master). Group 11 holds Kick and Bass; Kick is selected.
inline Session folder_session() {
    Session s;
    const Id drums = *s.add_track(TrackKind::Folder, kStereo, "Drums");
    const Id kick = *s.add_track(TrackKind::Audio, kMono, "Kick");
    const Id snare = *s.add_track(TrackKind::Audio, kMono, "Snare");
    const Id bass = *s.add_track(TrackKind::Audio, kMono, "Bass");
    const Id verb = *s.add_track(TrackKind::Aux, kStereo, "Verb");
    const Id lead = *s.add_track(TrackKind::Audio, kMono, "Lead");
    (void)s.add_track(TrackKind::Vca, kMono, "VCA 1");
    (void)s.add_track(TrackKind::Master, kStereo, "Main");
    const Id drum_bus = *s.find_or_add_bus("Drums Bus", kStereo);
    const Id fx = *s.find_or_add_bus("FX", kStereo);
    s.find_track(drums)->mixer.input = Route::bus(drum_bus);
    for (Id member : {kick, snare}) {
        s.find_track(member)->folder = drums;
        s.find_track(member)->mixer.output = Route::bus(drum_bus);
    }
    s.find_track(verb)->mixer.input = Route::bus(fx);
    s.find_track(lead)->mixer.output = Route::bus(fx);
    model::Group g;
    g.id = *s.allocate_id();
    g.name = "Rhythm";
    g.letter = "a";
    g.members = {kick, bass};
    s.groups.push_back(g);
    s.edit.selected_tracks = {kick};
    return s;
}

// Four mono audio tracks 1..4.
inline Session plain_session() {
    Session s;
    for (int i = 0; i < 4; ++i)
        (void)s.add_track(TrackKind::Audio, kMono);
    return s;
}

inline constexpr const char* kOrder =
    R"(["1:Drums<b9","2:Kick/1>b9","3:Snare/1>b9","4:Bass","5:Verb<b10","6:Lead>b10","7:VCA 1","8:Main"])";

// Folder links name folders that exist, busses and groups name what exists,
// and the session reads back as it was written.
inline void expect_consistent(const Session& s) {
    std::set<Id> tracks;
    std::set<Id> busses;
    for (const auto& t : s.tracks)
        tracks.insert(t.id);
    for (const auto& b : s.busses)
        busses.insert(b.id);
    auto bus_ok = [&](const Route& r) {
        return r.kind() != Route::Kind::Bus || busses.count(r.bus_id()) != 0;
    };
    for (const auto& t : s.tracks) {
        if (t.folder) {
            const model::Track* f = s.find_track(*t.folder);
            ASSERT_NE(f, nullptr) << t.name;
            EXPECT_EQ(f->kind, TrackKind::Folder) << t.name;
            EXPECT_FALSE(track_ops::lies_inside(s, *t.folder, t.id)) << t.name << " holds its own folder";
        }
        EXPECT_TRUE(bus_ok(t.mixer.input) && bus_ok(t.mixer.output)) << t.name;
        for (const auto& send : t.mixer.sends)
            EXPECT_TRUE(!send || bus_ok(send->target)) << t.name;
    }
    for (const auto& g : s.groups)
        for (Id m : g.members)
            EXPECT_EQ(tracks.count(m), 1u) << g.name;
    for (Id sel : s.edit.selected_tracks)
        EXPECT_EQ(tracks.count(sel), 1u);
    auto reread = Session::from_json(s.to_json());
    ASSERT_TRUE(reread.ok()) << reread.error().message();
    EXPECT_EQ(reread->to_json(), s.to_json());
}

} // namespace velmora::engine::testing::track_list
