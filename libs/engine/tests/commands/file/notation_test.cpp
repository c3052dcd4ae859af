// The score commands: the MusicXML and SVG exports with their track list, and
// the score's setup, driven through Engine::execute.

#include "render_support.h"
#include "score_fixture.h"

#include <velmora/engine/score_export.h>

#include <string>

#include <gtest/gtest.h>

namespace velmora::engine::testing {
namespace {

// The file rows call the score operations: replies, the track list and the setup.
TEST(ScoreExportFiles, TheFileRowsExportAndSetUpTheScore) {
    Scratch dir;
    ScoreSession f;
    Engine engine(f.s);
    auto r = engine.execute("file.print_score", json::Value{{"path", (dir / "p.svg").string()}});
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(*r, (json::Value{{"measures", 3}, {"parts", 3}, {"path", (dir / "p.svg").string()}}));
    r = engine.execute("file.export_notation", json::Value{{"path", (dir / "k.musicxml").string()},
                                                           {"tracks", json::Value::array({"Keys"})}});
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ((*r)["parts"], 1);
    EXPECT_TRUE(read_text(dir / "k.musicxml").starts_with("<?xml"));
    r = engine.execute("file.send_to_notation", json::Value{{"path", (dir / "d.musicxml").string()},
                                                            {"tracks", json::Value::array({"Drums"})}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(),
              "bad parameters for `file.send_to_notation`: no MIDI or instrument tracks to notate");

    r = engine.execute("file.score_setup",
                       json::Value{{"title", "Suite"}, {"bars_per_system", 2.7}, {"composer", 5}});
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(*r,
              (json::Value{
                  {"bars_per_system", 2}, {"composer", ""}, {"show_track_names", true}, {"title", "Suite"}}));
    ASSERT_TRUE(engine.undo());
    EXPECT_EQ(score::settings(*engine.session).title, "Tune");
}

} // namespace
} // namespace velmora::engine::testing
