// The video commands, driven through Engine::execute: the picture's offset,
// going online and the movie list.

#include "commands/options/option_cases.h"

#include <velmora/engine/catalog.h>
#include <velmora/engine/values.h>
#include <velmora/engine/view_state.h>

#include <velmora_test_paths.h>

#include <cmath>
#include <limits>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace velmora::engine {
namespace {

using testing::add_clip;
using testing::J;
using Kind = TransportRequestKind;
using testing::option_cases::run;

// A session with an audio track "Bass" and two Video tracks.
struct Movies {
    Session s;
    // The ids follow the order of allocation in the constructor, and the tests spell them out as
    // numbers: the Video tracks are 2 and 3, the movie is 4. Allocating anything earlier or in
    // another order breaks those expectations.
    Id bass = 0, video1 = 0, video2 = 0, movie = 0;

    Movies() {
        const model::ChannelFormat mono(model::ChannelFormat::Kind::Mono);
        bass = *s.add_track(model::TrackKind::Audio, mono, "Bass");
        video1 = *s.add_track(model::TrackKind::Video, mono, "Picture");
        video2 = *s.add_track(model::TrackKind::Video, mono, "Picture B");
        // The movie takes its id from the same counter as the tracks.
        movie = *s.allocate_id();
        model::VideoSource v;
        v.id = movie;
        v.name = "reel";
        v.path = "/nonexistent/reel.mov";
        v.width = 1920;
        v.height = 1080;
        v.frame_rate = 25.0;
        // JSON has no NaN, so the movie list has to show this duration as null.
        v.duration = std::numeric_limits<double>::quiet_NaN();
        v.codec = "avc1";
        s.videos.push_back(v);
    }
    // Adds a clip of 1000 samples to the playlist with the given index, which must exist already,
    // and returns its id. With `video` set, the clip's content is then replaced by a reference to
    // the movie.
    Id clip(Id track, Samples start, bool video, std::size_t playlist = 0) {
        const Id id = add_clip(s, track, start, 1000, playlist);
        if (video) {
            auto& clips = s.find_track(track)->playlists.mut(playlist).clips;
            // Found by id, because clips are kept in start order and the new one need not be last.
            for (auto& c : clips)
                if (c.id == id)
                    c.content = model::VideoContent{movie, 0};
        }
        return id;
    }
};

// Renders the active playlist as text such as "50000,96000v", where "v" marks video content. It
// dereferences `active()`, so the track needs a valid active playlist.
std::string starts(const Session& s, Id track) {
    std::vector<std::string> out;
    for (const auto& c : s.find_track(track)->active()->clips)
        out.push_back(
            fmt::format("{}{}", c.start, std::holds_alternative<model::VideoContent>(c.content) ? "v" : ""));
    return fmt::format("{}", fmt::join(out, ","));
}

// The earliest video clip of the active playlist is the anchor, here 96000, and the shift is `at`
// minus the anchor. For 48000 that is -48000, which takes 50000 to 2000 and 150000 to 102000;
// clips without video content move along. Without `track` the first Video track is used, and names
// match regardless of case.
TEST(Video, OffsetMovesTheActivePlaylistOfTheVideoTrack) {
    const std::string e = "bad parameters for `video.offset`: ";
    struct VCase {
        const char* params;
        std::string reply;
        const char* picture; // starts on the first Video track afterwards
    };
    const VCase cases[] = {
        {R"({"at":48000})", R"({"moved_by":-48000,"start":48000,"track":2})", "2000,48000v,72000,102000v"},
        {R"({"at":196000,"track":"picture"})", R"({"moved_by":100000,"start":196000,"track":2})",
         "150000,196000v,220000,250000v"},
        // The shift would put a clip before 0: it stops there, the others keep the full shift.
        {R"({"at":-7})", R"({"moved_by":-96000,"start":0,"track":2})", "0v,0,24000,54000v"},
        {"{}", e + "`at` required", "50000,96000v,120000,150000v"},
        {R"({"at":0,"track":"Bass"})", e + "`Bass` is not a Video track", "50000,96000v,120000,150000v"},
        {R"({"at":0,"track":99})", e + "no track with id 99", "50000,96000v,120000,150000v"},
        {R"({"at":0,"track":3})", e + "the Video track has no clips", "50000,96000v,120000,150000v"},
    };
    for (const VCase& c : cases) {
        SCOPED_TRACE(c.params);
        // Built anew for each row, because the engine takes the session over.
        Movies m;
        // Added out of order and mixed on purpose: the first clip in time, at 50000, holds no
        // video and must not become the anchor.
        m.clip(m.video1, 96000, true);
        m.clip(m.video1, 150000, true);
        m.clip(m.video1, 120000, false);
        m.clip(m.video1, 50000, false);
        // The second playlist has to exist before a clip can go to index 1. Its clip at 7 lies
        // before the anchor, so counting it would change the shift.
        m.s.find_track(m.video1)->playlists.push_back(model::Playlist{"alt", {}});
        m.clip(m.video1, 7, true, 1);
        // A clip without video content: the row for track 3 is still refused as having no clips.
        m.clip(m.video2, 0, false);
        Engine eng(std::move(m.s));
        const std::string before = eng.session->to_json();
        auto r = eng.execute("video.offset", J(c.params));
        EXPECT_EQ(r ? json::dump_compact(*r) : r.error().display(), c.reply);
        EXPECT_EQ(starts(*eng.session, 2), c.picture);
        // Other playlists and tracks stay where they were.
        EXPECT_EQ(eng.session->find_track(2)->playlists[1].clips[0].start, 7);
        EXPECT_EQ(starts(*eng.session, 3), "0");
        if (r) {
            // However many clips moved, the command leaves a single undo step.
            EXPECT_EQ(eng.undo_stack.size(), 1u);
        } else {
            EXPECT_EQ(eng.session->to_json(), before);
        }
    }
    Engine none{Session{}};
    EXPECT_EQ(run(none, "video.offset", J(R"({"at":0})")), e + "the session has no Video track");
    Movies m;
    // Index 5 is past the end of the track's playlists, so the track is found but has nothing to
    // move.
    m.s.find_track(m.video1)->active_playlist = 5;
    Engine lost(std::move(m.s));
    EXPECT_EQ(run(lost, "video.offset", J(R"({"at":0})")), e + "the track has no playlist");
}

TEST(Video, OnlineAndList) {
    Engine e{Session{}};
    EXPECT_EQ(run(e, "video.list", J("{}")), R"({"online":true,"videos":[]})");
    // Without a value the state flips. It is stored inverted, as the flag `video.offline`, so a
    // session without the flag is online.
    EXPECT_EQ(run(e, "video.online", J("{}")), R"({"value":false})");
    EXPECT_TRUE(e.session->edit.has_flag("video.offline"));
    EXPECT_EQ(run(e, "video.online", J("{}")), R"({"value":true})");
    // Asking for the state already in force still counts as a change and advances the revision by
    // one.
    const auto revision = e.revision;
    EXPECT_EQ(run(e, "video.online", J(R"({"value":true})")), R"({"value":true})");
    EXPECT_EQ(e.revision, revision + 1);
    EXPECT_EQ(run(e, "video.online", J(R"({"value":false})")), R"({"value":false})");
    EXPECT_EQ(run(e, "video.list", J("{}")), R"({"online":false,"videos":[]})");

    Movies m;
    // One clip on the active playlist of each Video track gives the movie the count of 2 expected
    // below.
    m.clip(m.video1, 0, true);
    m.clip(m.video2, 0, true);
    m.s.find_track(m.video2)->playlists.push_back(model::Playlist{"alt", {}});
    m.clip(m.video2, 10, true, 1); // on an inactive playlist: not counted
    model::VideoSource there = m.s.videos[0];
    there.id = 77;
    there.name = "here";
    // Any existing file will do, since the list reports whether the path is found; this one is not
    // a movie.
    there.path = std::string(VELMORA_SOURCE_DIR) + "/CMakeLists.txt";
    there.duration = 2.5;
    m.s.videos.push_back(there);
    // Shares the existing path with `there`, so `file_found` turning false can only come from the
    // offline note.
    model::VideoSource gone = there;
    gone.id = 78;
    gone.offline_note = "the link leaves the session folder";
    m.s.videos.push_back(gone);
    Engine l(std::move(m.s));
    auto r = l.execute("video.list", J("{}"));
    ASSERT_TRUE(r.ok());
    // Keys come out in alphabetical order. The NaN duration reads null, and the missing note reads
    // null under `offline`.
    EXPECT_EQ(
        json::dump_compact((*r)["videos"][0]),
        R"({"clips":2,"codec":"avc1","duration":null,"file_found":false,"frame_rate":25.0,"height":1080,)"
        R"("id":4,"name":"reel","offline":null,"path":"/nonexistent/reel.mov","width":1920})");
    EXPECT_EQ((*r)["videos"][1]["file_found"], true);
    EXPECT_EQ((*r)["videos"][1]["duration"], 2.5);
    EXPECT_EQ((*r)["videos"][2]["file_found"], false);
    EXPECT_EQ((*r)["videos"][2]["offline"], "the link leaves the session folder");
    // Listing is a pure read: the revision stays at its starting value and nothing is journaled.
    EXPECT_EQ(l.revision, 1u);
    EXPECT_TRUE(l.journal.empty());
}

} // namespace
} // namespace velmora::engine
