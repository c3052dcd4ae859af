// track.inspect: its refusal, and the report of a track with clips on two
// playlists (the active one only).

#include "fixtures.h"

#include <string>

namespace velmora::engine {
namespace {

using testing::J;
using testing::TwoTracks;

TEST(QueryCommands, TrackInspectErrors) {
    TwoTracks f;
    testing::add_clip(f.session, f.vox, 0, 10);
    f.session.find_track(f.vox)->playlists.push_back(model::Playlist{"Vox.1", {}});
    testing::add_clip(f.session, f.vox, 0, 10, 1);
    Engine engine(std::move(f.session));

    auto refused = engine.execute("track.inspect", J("{}"));
    EXPECT_EQ(refused.ok() ? std::string("ok") : refused.error().display(),
              "bad parameters for `track.inspect`: `track` required");
    auto t = engine.execute("track.inspect", J(R"({"track":"Vox"})"));
    ASSERT_TRUE(t.ok()) << t.error().display();
    EXPECT_EQ((*t)["id"], f.vox);
    EXPECT_EQ((*t)["clips"].size(), 1u);
}

} // namespace
} // namespace velmora::engine
