// The session commands: a new, opened or closed session, the four ways of
// saving and reverting to the saved file, driven through Engine::execute.

#include "fixtures.h"
#include "render_support.h"

#include <velmora/model/session_file.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace velmora::engine {
namespace {

namespace fs = std::filesystem;
using testing::J;

// Follows one engine through the life of a session: creating it with good and bad parameters,
// saving it, copying it, writing a template, reverting, reopening and closing. The steps build on
// each other, because the engine remembers its path, dirty flag and undo history between commands.
// The refusals that need a session without a path therefore come before the first save, and the
// revert works on the copy written earlier. Results are checked in the replies, in the engine's
// state and on disk.
TEST(SessionFiles, NewSaveCopyTemplateRevertAndClose) {
    testing::Scratch scratch;
    // Symbolic links are resolved first, so that paths built from dir can be compared as text with
    // those in the replies.
    const fs::path dir = fs::canonical(scratch.path());
    Engine engine(Session{});
    struct NewCase {
        const char* params;
        const char* error; // empty: success
        std::uint32_t rate;
        model::BitDepthSetting depth;
    };
    using B = model::BitDepthSetting;
    // Rates from 8000 to 768000 are accepted, and the limits are tested from both sides or at the
    // edge. A rate of -5 is read as 0 and refused, 44100.5 is rounded to 44101, and a rate given
    // as text is ignored in favour of 48000. Bit depth does accept text, and the unknown depth 20
    // becomes Int24. A template does not bypass the rate check.
    const NewCase news[] = {
        {R"({"sample_rate": 7999})", "bad parameters for `session.new`: invalid sample rate 7999", 0,
         B::Int24},
        {R"({"sample_rate": -5})", "bad parameters for `session.new`: invalid sample rate 0", 0, B::Int24},
        {R"({"sample_rate": 8000, "bit_depth": 16})", "", 8000, B::Int16},
        {R"({"sample_rate": 768000, "bit_depth": "16"})", "", 768000, B::Int16},
        {R"({"sample_rate": 44100.5, "bit_depth": 32})", "", 44101, B::Float32},
        {R"({"sample_rate": "44100", "bit_depth": "32f"})", "", 48000, B::Float32},
        {R"({"bit_depth": 20})", "", 48000, B::Int24},
        {R"({"template": "demo", "sample_rate": 1000})",
         "bad parameters for `session.new`: invalid sample rate 1000", 0, B::Int24},
    };
    for (const auto& c : news) {
        auto r = engine.execute("session.new", J(c.params));
        // An empty error text marks a success. For the failing rows the rate and depth are never
        // read.
        if (*c.error) {
            ASSERT_FALSE(r.ok()) << c.params;
            EXPECT_EQ(r.error().display(), c.error);
            continue;
        }
        ASSERT_TRUE(r.ok()) << c.params << r.error().display();
        EXPECT_EQ(engine.session->sample_rate, c.rate) << c.params;
        EXPECT_EQ(engine.session->bit_depth, c.depth) << c.params;
        EXPECT_EQ((*r)["name"], "Untitled");
    }

    // A session made by session.new has no path, so a plain save has nowhere to write.
    auto no_path = engine.execute("session.save", J("{}"));
    ASSERT_FALSE(no_path.ok());
    EXPECT_EQ(no_path.error().display(),
              "bad parameters for `session.save`: no path yet: pass `path` (Save As)");
    EXPECT_EQ(engine.execute("session.revert", J("{}")).error().display(),
              "`session.revert` is not available: the session has not been saved");
    // The same refusal as above, but reported as bad parameters once any parameter is passed.
    EXPECT_EQ(engine.execute("session.revert", J(R"({"track": 1})")).error().display(),
              "bad parameters for `session.revert`: the session has not been saved");

    // Neither the extension nor the folder "songs" is supplied by the test: the save has to add
    // .vmra and create the folder.
    const std::string songs = (dir / "songs" / "mix").string();
    auto saved = engine.execute("session.save", json::Value{{"path", songs}});
    ASSERT_TRUE(saved.ok()) << saved.error().display();
    EXPECT_EQ(*saved, J(R"({"audio_files_written": 0, "path": ")" + songs + ".vmra\"}"));
    EXPECT_TRUE(fs::exists(songs + ".vmra"));
    // Succeeds without a path because the save before it set the engine's path.
    EXPECT_TRUE(engine.execute("session.save", J("{}")).ok());

    // Deliberately not a session, so that any overwriting would show in the text read back.
    testing::write_text(dir / "other.vmra", "keep me");
    auto guarded = engine.execute("session.save_as", json::Value{{"path", (dir / "other.vmra").string()}});
    ASSERT_FALSE(guarded.ok());
    EXPECT_EQ(guarded.error().display(),
              "bad parameters for `session.save_as`: " + (dir / "other.vmra").string() +
                  " already exists: pass `replace: true` to replace it");
    EXPECT_EQ(testing::read_text(dir / "other.vmra"), "keep me");
    // Only a real boolean permits replacing; the text "true" counts as not given.
    auto string_true = engine.execute(
        "session.save_as", json::Value{{"path", (dir / "other.vmra").string()}, {"replace", "true"}});
    EXPECT_FALSE(string_true.ok());

    // A copy leaves the engine's path, dirty flag and unsaved audio alone.
    ASSERT_TRUE(engine.execute("session.new", J(R"({"template": "demo", "name": "Groove"})")).ok());
    EXPECT_EQ(engine.session->name, "Groove");
    EXPECT_EQ(engine.session->tracks.size(), 9u);
    // Called for its side effect on the dirty flag, which the copy must then leave set.
    engine.begin_change();
    auto copy =
        engine.execute("session.save_copy", json::Value{{"path", (dir / "copy" / "c.vmra").string()}});
    ASSERT_TRUE(copy.ok()) << copy.error().display();
    EXPECT_EQ((*copy)["audio_files_written"], 5);
    // The new session dropped the path of the earlier save, and writing a copy must not set one.
    EXPECT_FALSE(engine.session_path.has_value());
    EXPECT_TRUE(engine.dirty);
    EXPECT_TRUE(engine.session->sources[0].unsaved);

    auto tmpl = engine.execute("session.save_template", json::Value{{"path", (dir / "t").string()}});
    ASSERT_TRUE(tmpl.ok());
    EXPECT_EQ((*tmpl)["path"], (dir / "t.vmra").string());
    // Read back from disk to show what a template keeps: all 9 tracks, but neither sources nor
    // clips.
    auto read = Session::from_json(testing::read_text(dir / "t.vmra"));
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read->tracks.size(), 9u);
    EXPECT_TRUE(read->sources.empty());
    EXPECT_TRUE(read->tracks[0].playlists[0].clips.empty());
    // The template lies directly in dir, so audio written with it would have created this folder.
    EXPECT_FALSE(fs::exists(dir / "Audio Files"));

    // Revert restores the saved file; the edits cannot be undone afterwards.
    ASSERT_TRUE(
        engine.execute("session.open", json::Value{{"path", (dir / "copy" / "c.vmra").string()}}).ok());
    // Changes the session in memory only; the copy on disk still has empty comments.
    engine.begin_change().comments = "edited";
    auto reverted = engine.execute("session.revert", J("{}"));
    ASSERT_TRUE(reverted.ok());
    EXPECT_EQ(engine.session->comments, "");
    EXPECT_TRUE(engine.undo_stack.empty());
    auto opened = engine.execute("session.open", json::Value{{"path", (dir / "copy" / "c.vmra").string()}});
    // The name comes from the file c.vmra, not from "Groove", which the session was given when it
    // was created.
    EXPECT_EQ(*opened, J(R"({"missing": [], "name": "c", "tracks": 9})"));
    ASSERT_TRUE(engine.execute("session.close", J("{}")).ok());
    EXPECT_FALSE(engine.session_path.has_value());
}

} // namespace
} // namespace velmora::engine
