// The playlist commands driven through Engine::execute: new, duplicate, select,
// delete and promote, and the target and recent-playlist markers.

#include "command_cases.h"
#include "mixer_fixture.h"

#include <velmora/engine/track_ops.h>

#include <cmath>
#include <limits>
#include <string>

namespace velmora::engine {
namespace {

using model::ChannelFormat;
using model::TrackKind;
using testing::J;
using testing::reply_of;
using testing::run_cases;
using testing::run_setup;
using testing::view;
using testing::view_at;
using namespace testing::mixer_cmds;

// Checks how a track's playlists are made, chosen, deleted and copied from, and how the target and
// recent markers steer which one is active. Table rows run setup commands on a fresh session, then
// one command, and compare its reply or error text with a part of the session view. A new or
// duplicated playlist becomes active at once, and many later rows rely on that instead of
// selecting it. The markers are kept among the session's numeric values under the track's id, so
// the last test also writes them directly.
TEST(Playlists, NewDuplicateSelectAndDelete) {
    const std::string sel = "bad parameters for `track.playlist_select`: no such playlist";
    // Leaves four playlists, `Bass` to `Bass.04`, with index 2, `Bass.03`, active. Deleting the
    // unused ones therefore removes entries on both sides of the active one.
    const char* three_more = "track.playlist_new {\"track\":1}\ntrack.playlist_new "
                             "{\"track\":1}\ntrack.playlist_new {\"track\":1}\n"
                             "track.playlist_select {\"track\":1,\"index\":2}";
    // Duplicating copies the clips under new ids 10 and 11, while a new playlist starts empty.
    // `index` wins over `name`, and 1.0 is refused because it is not a whole-number type. Of two
    // playlists named `T` the first is chosen, so the active index goes from 2 to 1. After the
    // unused ones are deleted the survivor moves to index 0 and the active index must follow;
    // track 2's single playlist is active and stays. Duplicate reports a missing track under the
    // name `track.playlist_new`.
    run_cases(
        mixer_session, view_at,
        {
            {"", "track.playlist_new", R"({"track":1})", R"({"tracks":[1]})", "/tracks/0/playlists",
             R"([{"clips":["8:0+100","9:200+100"],"name":"Bass"},{"clips":[],"name":"Bass.02"}])"},
            {"track.playlist_new {\"track\":1}", "track.playlist_new", R"({"track":"Bass"})",
             R"({"tracks":[1]})", "/tracks/0/playlists/2/name", R"("Bass.03")"},
            {"", "track.playlist_new", R"({"tracks":[1,2],"name":"Take"})", R"({"tracks":[1,2]})",
             "/tracks/1/playlists", R"([{"clips":[],"name":"Vox"},{"clips":[],"name":"Take"}])"},
            {"", "track.playlist_duplicate", R"({"track":1})", R"({"tracks":[1]})", "/tracks/0/playlists",
             R"([{"clips":["8:0+100","9:200+100"],"name":"Bass"},{"clips":["10:0+100","11:200+100"],"name":"Bass.02"}])"},
            {"", "track.playlist_duplicate", R"({"tracks":[]})",
             ("bad parameters for `track.playlist_new`: " + kNoTracks).c_str(), "/tracks/0/active", "0"},
            {"track.playlist_new {\"track\":1}", "track.playlist_select",
             R"({"track":1,"index":0,"name":"Bass.02"})", "{}", "/tracks/0/active", "0"},
            {"track.playlist_new {\"track\":1}", "track.playlist_select", R"({"track":1,"index":1.0})",
             sel.c_str(), "/tracks/0/active", "1"},
            {"track.playlist_new {\"track\":1}", "track.playlist_select", R"({"track":1,"index":2})",
             sel.c_str(), "/tracks/0/active", "1"},
            {"track.playlist_new {\"track\":1,\"name\":\"T\"}\ntrack.playlist_new "
             "{\"track\":1,\"name\":\"T\"}",
             "track.playlist_select", R"({"track":1,"name":"T"})", "{}", "/tracks/0/active", "1"},
            // Names match byte for byte; a track without the name fails the whole command.
            {"track.playlist_new {\"track\":1}", "track.playlist_select",
             R"({"tracks":[1,2],"name":"Bass.02"})", sel.c_str(), "/tracks/0/active", "1"},
            {three_more, "track.playlist_delete_unused", R"({"tracks":[1,2]})", R"({"deleted":3})",
             "/tracks/0/playlists", R"([{"clips":[],"name":"Bass.03"}])"},
            {three_more, "track.playlist_delete_unused", R"({"track":1})", R"({"deleted":3})",
             "/tracks/0/active", "0"},
        });
}

// Promoting copies clips from another playlist and trims them to the range, leaving the source as
// it was.
TEST(Playlists, PromoteCopiesARangeIntoTheActivePlaylist) {
    const std::string e = "bad parameters for `track.playlist_promote`: ";
    // The new playlist is active and empty, so the original clips wait at index 0 as the source.
    const char* alternate = "track.playlist_new {\"track\":1}";
    // The range 50 to 250 cuts 0+100 to 50+50 and 200+100 to 200+50, and the copies get new ids 10
    // and 11. An empty source adds nothing and does not clear the active playlist's clips. An
    // empty range is refused with the same text as a missing one, and a playlist index given as a
    // string counts as absent.
    run_cases(
        mixer_session, view_at,
        {
            {alternate, "track.playlist_promote", R"({"track":1,"playlist":0,"start":50,"end":250})",
             R"({"clips":[10,11]})", "/tracks/0/playlists",
             R"([{"clips":["8:0+100","9:200+100"],"name":"Bass"},{"clips":["10:50+50","11:200+50"],"name":"Bass.02"}])"},
            {"track.playlist_new {\"track\":1}\ntrack.playlist_select {\"track\":1,\"index\":0}",
             "track.playlist_promote", R"({"track":1,"playlist":1,"start":0,"end":300})", R"({"clips":[]})",
             "/tracks/0/playlists/0/clips", R"(["8:0+100","9:200+100"])"},
            {alternate, "track.playlist_promote", R"({"track":1,"playlist":1,"start":0,"end":300})",
             (e + "that playlist is already active").c_str(), "/tracks/0/active", "1"},
            {alternate, "track.playlist_promote", R"({"track":1,"playlist":0,"start":50,"end":50})",
             (e + "give `start` and `end`").c_str(), "/tracks/0/active", "1"},
            {alternate, "track.playlist_promote", R"({"track":1,"playlist":5,"start":0,"end":50})",
             (e + "no such playlist").c_str(), "/tracks/0/active", "1"},
            {alternate, "track.playlist_promote", R"({"track":1,"playlist":"0","start":0,"end":50})",
             (e + "`playlist` index required").c_str(), "/tracks/0/active", "1"},
            {alternate, "track.playlist_promote", R"({"playlist":0,"start":0,"end":50})",
             (e + "`track` required").c_str(), "/tracks/0/active", "1"},
        });
}

// The target is a chosen playlist to jump to, and the recent marker remembers the one just left,
// so that toggling can go back and forth.
TEST(Playlists, TargetAndRecentMarkers) {
    const char* two = "track.playlist_new {\"track\":1}";
    const char* target0 =
        "track.playlist_new {\"track\":1}\ntrack.designate_target_playlist {\"track\":1,\"index\":0}";
    // Showing the target moves the track from playlist 1 to 0 and records 1 as recent, which gives
    // the toggle rows somewhere to return to.
    const char* shown = "track.playlist_new {\"track\":1}\ntrack.designate_target_playlist "
                        "{\"track\":1,\"index\":0}\ntrack.show_target_playlist {\"track\":1}";
    // Without `index` each track's own active playlist becomes its target, so tracks 1 and 2 get 1
    // and 0. If one track lacks the given index, no marker is stored for the other either. Showing
    // passes over tracks without a target and counts those that switched. Toggling stores the
    // playlist it leaves, so a second toggle returns from 1 to 0.
    run_cases(
        mixer_session, view_at,
        {
            {two, "track.designate_target_playlist", R"({"tracks":[1,2]})",
             R"({"tracks":[{"target":1,"track":1},{"target":0,"track":2}]})", "/values",
             R"({"playlist.target.1":1.0,"playlist.target.2":0.0})"},
            {two, "track.designate_target_playlist", R"({"tracks":[1,2],"index":1})",
             "bad parameters for `track.designate_target_playlist`: no such playlist", "/values", "{}"},
            // An index of another type is refused, not taken for the active playlist.
            {two, "track.designate_target_playlist", R"({"tracks":[1,2],"index":"1"})",
             "bad parameters for `track.designate_target_playlist`: `index` must be a whole number from 0",
             "/values", "{}"},
            {target0, "track.show_target_playlist", R"({"tracks":[1,2]})", R"({"shown":1})",
             "/tracks/0/active", "0"},
            {shown, "track.toggle_recent_playlist", R"({"track":1})", R"({"toggled":1})", "/tracks/0/active",
             "1"},
            {(std::string(shown) + "\ntrack.toggle_recent_playlist {\"track\":1}").c_str(),
             "track.toggle_recent_playlist", R"({"track":1})", R"({"toggled":1})", "/tracks/0/active", "0"},
            // Already showing the target: nothing to switch, but still a change.
            {two, "track.show_target_playlist", R"({"track":2})", R"({"shown":0})", "/values", "{}"},
        });
    // Markers count when finite, not negative and within the list; fractions are cut.
    const struct {
        // The list has three playlists and starts at 0, so an expected 0 means the marker was
        // ignored: -1 and infinity are out, and 3 is one past the last index. 1.9 is cut to 1.
        double value;
        std::uint64_t active;
    } markers[] = {{1.9, 1}, {-1.0, 0}, {std::numeric_limits<double>::infinity(), 0}, {3.0, 0}, {2.0, 2}};
    for (const auto& m : markers) {
        Session s = mixer_session();
        auto& t = *s.find_track(1);
        t.playlists.push_back(model::Playlist{"B", {}});
        t.playlists.push_back(model::Playlist{"C", {}});
        // Both markers get the same value because each command below reads its own.
        s.edit.values["playlist.recent.1"] = m.value;
        s.edit.values["playlist.target.1"] = m.value;
        for (const char* id : {"track.toggle_recent_playlist", "track.show_target_playlist"}) {
            // The engine gets a copy, so the second command starts from the untouched session and
            // not from the playlist the first one switched to.
            Engine e(s);
            // A marker that cannot be used is not an error: the command succeeds and the active
            // playlist stays.
            ASSERT_TRUE(e.execute(id, J(R"({"track":1})")).ok());
            EXPECT_EQ(e.session->find_track(1)->active_playlist, m.active) << id << " " << m.value;
        }
    }
}

} // namespace
} // namespace velmora::engine
