// Copies and moves of the edit selection to other playlists of its tracks.

#include "edit_cmds_test.h"
#include "edit_sessions.h"

#include <velmora/mix/render.h>
#include <velmora/model/session.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace velmora::engine::testing {
namespace {

// Sends the selected range of a track to another of its playlists, first to a new one through the
// command table, then to new, duplicate and designated target playlists on an engine of its own.
// The tests watch both ends: what the source playlist keeps and what the receiving one gains. The
// second test is one long sequence in which each step builds on the playlists left by the one
// before, so its steps cannot be reordered.
TEST(EditRows, CopyToNewPlaylist) {
    const char* copy = R"(edit.copy_to_new_playlist {"tracks":[1],"start":1000,"end":2000})";
    run_cases({
        {"the copy becomes the active playlist", "1:10@0+3000", "", copy, R"({"tracks":1})", "playlists",
         "A[10:0-3000] *A.02[100:1000-2000]"},
        {"numbers count up", "1:10@0+3000", copy, copy, R"({"tracks":1})", "playlists",
         "A[10:0-3000] A.02[100:1000-2000] *A.03[101:1000-2000]"},
        {"ten playlists", "", "", copy, R"({"tracks":1})", "playlists",
         "A[] 2[] 3[] 4[] 5[] 6[] 7[] 8[] 9[] *A.10[]",
         [](Session& s) {
             // Eight more playlists besides the first make nine, so the copy is the tenth. Its
             // number comes out as 10 without a leading zero, though none of the added names has
             // the `A.` form.
             auto& t = *s.find_track(1);
             for (int i = 2; i <= 9; ++i)
                 t.playlists.push_back(model::Playlist{std::to_string(i), {}});
         }},
        {"an insertion point gives an empty playlist", "1:10@0+3000", "",
         R"(edit.copy_to_new_playlist {"tracks":[1,2],"start":1000})", R"({"tracks":2})", "playlists;clips",
         "A[10:0-3000] *A.02[] / "},
        {"undo brings the first playlist back", "1:10@0+3000", copy, "edit.undo {}", R"({"undone":true})",
         "playlists", "*A[10:0-3000]"},
    });
}

} // namespace
} // namespace velmora::engine::testing

namespace velmora::engine {
namespace {

using testing::J;
using namespace testing::edit_sessions;

// Follows one track through a chain of moves and copies, with playlists written as start+length.
TEST(EditPlaylists, SelectionGoesToOtherPlaylistsOfEachTrack) {
    testing::TwoTracks t;
    const model::ChannelFormat stereo(model::ChannelFormat::Kind::Stereo);
    const Id aux = *t.session.add_track(model::TrackKind::Aux, stereo, "Fx");
    const Id first = testing::add_clip(t.session, t.bass, 0, 1000);
    testing::add_clip(t.session, t.bass, 2000, 500);
    // The session moves into the engine, so from here on it is read through `e.session`; the track
    // ids taken earlier remain valid.
    Engine e(std::move(t.session));
    // The aux track is part of every request, so each successful reply, which lists the bass
    // alone, also shows that it is skipped.
    auto on_bass = [&](Samples start, Samples end) {
        return fmt::format(R"({{"tracks":[{},{}],"start":{},"end":{}}})", aux, t.bass, start, end);
    };
    auto reply = [](std::size_t index, Id track) {
        return fmt::format(R"({{"tracks":[{{"playlist":{},"track":{}}}]}})", index, track);
    };

    // Aux tracks are passed over; a move leaves a gap outside Shuffle.
    EXPECT_EQ(run(e, "edit.move_to_new_playlist", on_bass(200, 600)), reply(1, t.bass));
    // The range 200-600 is taken out of the clip 0+1000, leaving 0+200 and 600+400.
    EXPECT_EQ(playlist(*e.session, t.bass, 0), "Bass: 0+200 600+400 2000+500");
    EXPECT_EQ(playlist(*e.session, t.bass, 1), "Bass.02: 200+400");
    // Unlike `edit.copy_to_new_playlist`, a move leaves the main playlist active.
    EXPECT_EQ(e.session->find_track(t.bass)->active_playlist, 0u);

    // A duplicate holds the whole main playlist with the range as fresh copies.
    EXPECT_EQ(run(e, "edit.copy_to_duplicate_playlist", on_bass(0, 100)), reply(2, t.bass));
    // The copied range 0-100 splits the duplicate's 0+200 into two clips of 100.
    EXPECT_EQ(playlist(*e.session, t.bass, 2), "Bass.03: 0+100 100+100 600+400 2000+500");
    for (const Clip& c : e.session->find_track(t.bass)->playlists[2].clips)
        EXPECT_NE(c.id, first);

    // The target must be designated and must not be the main playlist.
    const auto before = e.session;
    EXPECT_EQ(run(e, "edit.copy_to_target_playlist", on_bass(0, 100)),
              "bad parameters for `edit.copy_to_target_playlist`: designate a target playlist first (Track › "
              "Designate as Target Playlist)");
    // Compares the references, not the contents: a refused command must not even replace the
    // session object.
    EXPECT_EQ(e.session, before);
    // The target is stored per track id as a playlist index, so 0 designates the main playlist.
    e.begin_change().edit.values[fmt::format("playlist.target.{}", t.bass)] = 0.0;
    const auto designated = e.session;
    EXPECT_EQ(run(e, "edit.move_to_target_playlist", on_bass(0, 100)),
              "bad parameters for `edit.move_to_target_playlist`: the target playlist is the main playlist");
    EXPECT_EQ(e.session, designated);
    // The target is still the main playlist here, so this reply also shows that the empty range is
    // checked first.
    EXPECT_EQ(run(e, "edit.copy_to_target_playlist", on_bass(0, 0)),
              "bad parameters for `edit.copy_to_target_playlist`: the selection is empty");

    // Copying twice over one range leaves one set of copies; a Shuffle move closes the gap.
    e.begin_change().edit.values[fmt::format("playlist.target.{}", t.bass)] = 1.0;
    EXPECT_EQ(run(e, "edit.copy_to_target_playlist", on_bass(2000, 2100)), reply(1, t.bass));
    EXPECT_EQ(run(e, "edit.copy_to_target_playlist", on_bass(2000, 2100)), reply(1, t.bass));
    EXPECT_EQ(playlist(*e.session, t.bass, 1), "Bass.02: 200+400 2000+100");
    e.begin_change().edit.edit_mode = model::EditMode::Shuffle;
    EXPECT_EQ(run(e, "edit.move_to_target_playlist", on_bass(0, 200)), reply(1, t.bass));
    // Taking out 0-200 shifts the later clips by 200: 600 becomes 400 and 2000 becomes 1800.
    EXPECT_EQ(playlist(*e.session, t.bass, 0), "Bass: 400+400 1800+500");
    // The receiving playlist is not shifted, even in Shuffle; the moved clip lands at its old
    // position, 0.
    EXPECT_EQ(playlist(*e.session, t.bass, 1), "Bass.02: 0+200 200+400 2000+100");
}

} // namespace
} // namespace velmora::engine
