/*
 * Runs engine commands on prepared sessions and compares the memory addresses of tracks and clips
 * in the undo step with those in the live session, since equal addresses mean one shared record.
 * The first test does this for whole tracks over a table of mixer and track commands, the second
 * for single clips on a track of ten thousand. Both take the session's JSON text before the edit
 * and expect undo to bring back the same text. Reads go through const references, because mutable
 * access to a copy-on-write container may itself copy and spoil the comparison.
 */
#include "fixtures.h"

#include <velmora/engine/engine.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace velmora::engine {
namespace {

using testing::J;

// Eight audio tracks with a clip and a volume lane each, two in a mix group.
Session eight_tracks() {
    Session s = Session::named("Shared", 48000);
    const model::ChannelFormat mono(model::ChannelFormat::Kind::Mono);
    for (int i = 0; i < 8; ++i) {
        const Id t = *s.add_track(model::TrackKind::Audio, mono, "T" + std::to_string(i));
        testing::add_clip(s, t, 0, 1000);
        s.find_track(t)->lane_mut(model::AutoParam::volume()).set_point(0, -1.0f);
    }
    model::Group g;
    // The group's id comes from the session's own counter, so it cannot clash with a track id.
    g.id = *s.allocate_id();
    g.name = "Pair";
    g.letter = "a";
    // Tracks 6 and 7 are linked on volume, so a volume change aimed at 6 must also copy 7. That is
    // the {6, 7} row of the table below.
    g.members = {s.tracks[6].id, s.tracks[7].id};
    g.attributes = {"volume", "mute", "solo", "record"};
    s.groups.push_back(g);
    // A solo on 3 and a mute on 4 give the clear commands and the exclusive solo something to
    // undo: soloing 1 exclusively changes 1 and also 3.
    s.tracks[3].mixer.solo = true;
    s.tracks[4].mixer.mute = true;
    return s;
}

// A command copies the tracks it changes and shares the others with the undo
// step it leaves behind, which stays as the session was before.
TEST(Sharing, CommandsCopyOnlyTheTracksTheyChange) {
    struct Case {
        const char* command;
        const char* params; // "$1" stands for the id of track 1
        // Zero-based positions in the track list, not ids. An empty list means that no existing
        // track may be copied.
        std::vector<std::size_t> changed;
    };
    const std::vector<Case> cases = {
        {"mix.volume", R"({"tracks": [$1], "db": -3})", {1}},
        {"mix.volume", R"({"tracks": [$6], "db": -3})", {6, 7}},
        {"mix.pan", R"({"tracks": [$1], "pan": 0.5})", {1}},
        {"mix.mute", R"({"tracks": [$1]})", {1}},
        {"mix.solo", R"({"tracks": [$1], "exclusive": true})", {1, 3}},
        {"mix.clear_solos", R"({})", {3}},
        {"mix.clear_mutes", R"({})", {4}},
        {"mix.trim", R"({"tracks": [$1], "db": 2})", {1}},
        {"track.rename", R"({"track": $1, "name": "Lead"})", {1}},
        {"track.color", R"({"tracks": [$1], "color": 3})", {1}},
        {"track.comments", R"({"track": $1, "comments": "x"})", {1}},
        {"track.height", R"({"tracks": [$1], "height": "large"})", {1}},
        {"track.hide", R"({"tracks": [$1]})", {1}},
        {"track.new", R"({})", {}},
        {"track.group", R"({"tracks": [$1]})", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.params);
        // Each row gets a fresh engine, so exactly one undo step is expected after its command.
        Engine e(eight_tracks());
        std::string params = c.params;
        // Replaces the first "$1" alone, which is enough because no row holds it twice.
        if (auto at = params.find("$1"); at != std::string::npos)
            params.replace(at, 2, std::to_string(e.session->tracks[1].id));
        if (auto at = params.find("$6"); at != std::string::npos)
            params.replace(at, 2, std::to_string(e.session->tracks[6].id));
        const std::string before_text = e.session->to_json();

        auto r = e.execute(c.command, J(params));
        ASSERT_TRUE(r.ok()) << r.error().display();
        ASSERT_EQ(e.undo_stack.size(), 1u);
        const SessionRef undone = e.undo_stack.state(0);
        const Session& before = *undone;
        const Session& after = *e.session;
        EXPECT_EQ(before.to_json(), before_text);

        // Walks the old tracks, so a track the command adds is not compared.
        for (std::size_t i = 0; i < before.tracks.size(); ++i) {
            const model::Track& old_track = before.tracks[i];
            // Looked up by id, since a command may put a new track anywhere in the list.
            const model::Track* now = after.find_track(old_track.id);
            ASSERT_NE(now, nullptr);
            const bool changed = std::find(c.changed.begin(), c.changed.end(), i) != c.changed.end();
            // Checks both directions: a track listed as changed must have a new address, and one
            // not listed must keep the old. For {1}, track 1 differs and the other seven match.
            EXPECT_EQ(now == &old_track, !changed) << "track " << i;
            // Playlists, lanes and slots of a track a mixer command copies stay shared.
            EXPECT_EQ(now->playlists.address(0), old_track.playlists.address(0)) << "track " << i;
            EXPECT_EQ(now->automation.address(0), old_track.automation.address(0)) << "track " << i;
            EXPECT_EQ(now->mixer.inserts.address(0), old_track.mixer.inserts.address(0)) << "track " << i;
            EXPECT_EQ(now->mixer.sends.address(9), old_track.mixer.sends.address(9)) << "track " << i;
        }
        ASSERT_TRUE(e.undo());
        EXPECT_EQ(e.session->to_json(), before_text);
    }
}

// Pasting and duplicating on a track of many clips copies the records the
// edit lands on, whatever the track holds: the undo step shares every other
// clip, and undoing gives the session back.
TEST(Sharing, PastesAndDuplicatesCopyOnlyWhatTheyLandOn) {
    struct Case {
        const char* command;
        const char* params;
        std::size_t shift; // places the clips after the edit moved by
    };
    // The copied range holds the clips at 500, 600 and 700, each 50 long. Pasted at 150020 they
    // start at 150020, 150120 and 150220, each covering the last 30 samples of an old clip, so
    // three are trimmed, none vanishes and three are added. Pasting at 3000000 lands past the last
    // clip and moves nothing.
    const std::vector<Case> cases = {
        {"edit.paste", R"({"tracks": [1], "at": 3000000})", 0},
        {"edit.paste", R"({"tracks": [1], "at": 150020})", 3}, // over clips, cutting three
        {"edit.duplicate", R"({"tracks": [1], "start": 100000, "end": 100250})", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.params);
        Session s = Session::named("Long", 48000);
        const Id track =
            *s.add_track(model::TrackKind::Audio, model::ChannelFormat(model::ChannelFormat::Kind::Mono));
        // The parameters above name track 1 literally, so the first id must be 1.
        ASSERT_EQ(track, 1u);
        // Makes 10000 clips with gaps of 50 samples; clip i starts at i * 100.
        for (Samples at = 0; at < 1000000; at += 100)
            testing::add_clip(s, track, at, 50);
        Engine e(std::move(s));
        ASSERT_TRUE(e.execute("edit.copy", J(R"({"tracks": [1], "start": 500, "end": 800})")).ok());
        const std::string before_text = e.session->to_json();
        // The counter is a running total, so it is read after the copy command and the difference
        // taken, which leaves out copies made during setup.
        const auto copies = model::cow_copy_count();
        auto r = e.execute(c.command, J(c.params));
        ASSERT_TRUE(r.ok()) << r.error().display();
        // A small fixed limit against 10000 clips: copying the whole list clip by clip would far
        // exceed it.
        EXPECT_LE(model::cow_copy_count() - copies, 8u);
        const auto& before = std::as_const(*e.undo_stack.state(0)).tracks[0].playlists[0].clips;
        const auto& after = std::as_const(*e.session).tracks[0].playlists[0].clips;
        EXPECT_EQ(after.size(), before.size() + 3);
        // Clips 0 and 700 start at samples 0 and 70000, before every edit in the table, so their
        // positions do not move.
        for (std::size_t i : {std::size_t{0}, std::size_t{700}})
            EXPECT_EQ(after.address(i), before.address(i)) << i;
        // Clip 9000 starts at 900000, after the two edits in the middle, where three inserted
        // clips push it to position 9003. The paste at the end leaves it at 9000.
        EXPECT_EQ(after.address(9000 + c.shift), before.address(9000));
        ASSERT_TRUE(e.undo());
        EXPECT_EQ(e.session->to_json(), before_text);
    }
}

} // namespace
} // namespace velmora::engine
