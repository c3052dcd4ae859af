// clip.inspect: its refusals, and a clip found on the active playlist only.

#include "fixtures.h"

#include <string>

namespace velmora::engine {
namespace {

using testing::J;
using testing::TwoTracks;

// Runs `clip.inspect` through Engine::execute on one session and checks each outcome against a
// table of parameters and expected errors. The session holds one clip added before the second
// playlist exists and one placed on that second playlist. A missing, quoted or negative id gets
// the same refusal, while the id on the second playlist is well formed and still reported as
// unknown.
TEST(QueryCommands, ClipInspectErrors) {
    TwoTracks f;
    const Id clip = testing::add_clip(f.session, f.vox, 0, 10);
    f.session.find_track(f.vox)->playlists.push_back(model::Playlist{"Vox.1", {}});
    const Id hidden = testing::add_clip(f.session, f.vox, 0, 10, 1);
    Engine engine(std::move(f.session));

    struct Case {
        const char* params;
        const char* error; // empty: succeeds
    };
    // Both strings must outlive the table, whose rows keep only their c_str() pointers.
    const std::string hidden_params = R"({"clip":)" + std::to_string(hidden) + "}";
    const std::string clip_params = R"({"clip":)" + std::to_string(clip) + "}";
    const Case cases[] = {
        {"{}", "bad parameters for `clip.inspect`: `clip` id required"},
        {R"({"clip":"12"})", "bad parameters for `clip.inspect`: `clip` id required"},
        {R"({"clip":-1})", "bad parameters for `clip.inspect`: `clip` id required"},
        {hidden_params.c_str(), "bad parameters for `clip.inspect`: no such clip"},
        {clip_params.c_str(), ""},
    };
    for (const auto& c : cases) {
        auto r = engine.execute("clip.inspect", J(c.params));
        if (*c.error == 0)
            EXPECT_TRUE(r.ok()) << c.params << ": " << r.error().display();
        else
            EXPECT_EQ(r.ok() ? std::string("ok") : r.error().display(), c.error) << c.params;
    }
}

} // namespace
} // namespace velmora::engine
