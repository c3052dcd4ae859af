// The inspection of one clip and of one track: their refusals and replies.

#include "fixtures.h"

#include <velmora/dsp/catalogue.h>
#include <velmora/engine/catalog.h>
#include <velmora/engine/command_info.h>
#include <velmora/engine/parity.h>
#include <velmora/model/text.h>

#include <algorithm>
#include <map>
#include <set>

namespace velmora::engine {
namespace {

using testing::J;
using testing::TwoTracks;

TEST(QueryCommands, TrackAndClipInspectErrors) {
    TwoTracks f;
    const Id clip = testing::add_clip(f.session, f.vox, 0, 10);
    f.session.find_track(f.vox)->playlists.push_back(model::Playlist{"Vox.1", {}});
    const Id hidden = testing::add_clip(f.session, f.vox, 0, 10, 1);
    Engine engine(std::move(f.session));

    struct Case {
        const char* id;
        const char* params;
        const char* error; // empty: succeeds
    };
    const std::string hidden_params = R"({"clip":)" + std::to_string(hidden) + "}";
    const std::string clip_params = R"({"clip":)" + std::to_string(clip) + "}";
    const Case cases[] = {
        {"track.inspect", "{}", "bad parameters for `track.inspect`: `track` required"},
        {"track.inspect", R"({"track":"Vox"})", ""},
        {"clip.inspect", "{}", "bad parameters for `clip.inspect`: `clip` id required"},
        {"clip.inspect", R"({"clip":"12"})", "bad parameters for `clip.inspect`: `clip` id required"},
        {"clip.inspect", R"({"clip":-1})", "bad parameters for `clip.inspect`: `clip` id required"},
        {"clip.inspect", hidden_params.c_str(), "bad parameters for `clip.inspect`: no such clip"},
        {"clip.inspect", clip_params.c_str(), ""},
    };
    for (const auto& c : cases) {
        auto r = engine.execute(c.id, J(c.params));
        if (*c.error == 0)
            EXPECT_TRUE(r.ok()) << c.id << " " << c.params << ": " << r.error().display();
        else
            EXPECT_EQ(r.ok() ? std::string("ok") : r.error().display(), c.error) << c.params;
    }
    auto t = engine.execute("track.inspect", J(R"({"track":"Vox"})"));
    EXPECT_EQ((*t)["id"], f.vox);
    EXPECT_EQ((*t)["clips"].size(), 1u);
}

} // namespace
} // namespace velmora::engine
