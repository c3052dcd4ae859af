// The session exports: the overwrite guard and selected tracks as a session.

#include "commands/file/file_commands.h"
#include "fixtures.h"
#include "render_support.h"

#include <velmora/engine/catalog.h>
#include <velmora/engine/file_ops.h>
#include <velmora/engine/inspect.h>
#include <velmora/midi/smf.h>
#include <velmora/model/group_file.h>
#include <velmora/model/session_file.h>

#include <fstream>
#include <sstream>
#include <tuple>

#include <fmt/format.h>

#include <gtest/gtest.h>

namespace velmora::engine {
namespace {

namespace fs = std::filesystem;
using testing::J;
using testing::Scratch;
using testing::ToneSession;
using testing::tool;
using namespace testing::file_commands;

// ---------------------------------------------------------------- overwrite guard

TEST(FileExports, TheOverwriteGuardAsksForReplaceWhereTheCommandSaysSo) {
    Scratch dir;
    MidiSession m;
    Engine e(m.s);
    const fs::path text = dir / "report.txt";
    // Known contents make it possible to tell a refused export from one that had already emptied
    // the file; the guard has to run before the target is opened for writing.
    spill(text, "keep me");
    EXPECT_EQ(error_of(e, "file.export_session_text", J(R"({"path": ")" + text.string() + R"("})")),
              "bad parameters for `file.export_session_text`: " + text.string() +
                  " already exists: pass `replace: true` to replace it");
    EXPECT_EQ(slurp(text), "keep me");
    // With `replace` the export goes through, and the reply carries the same text that went into
    // the file.
    const auto reply =
        run_ok(e, "file.export_session_text", J(R"({"path": ")" + text.string() + R"(", "replace": true})"));
    EXPECT_EQ(slurp(text), reply["text"].get<std::string>());
    // Without a path the text comes back in the reply alone, so there is no target to guard.
    EXPECT_TRUE(run_ok(e, "file.export_session_text", J("{}"))["text"].is_string());

    // MIDI export replaces without asking, through a temporary file beside the target.
    const fs::path mid = dir / "x.mid";
    spill(mid, "old");
    run_ok(e, "file.export_midi", J(R"({"path": ")" + mid.string() + R"("})"));
    // A standard MIDI file starts with the chunk name `MThd`, so these four bytes show that the
    // old contents are gone.
    EXPECT_EQ(slurp(mid).substr(0, 4), "MThd");
    // The full listing shows that no temporary file stays behind after the MIDI export.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"report.txt", "x.mid"}));
}

TEST(FileExports, SelectedTracksBecomeASessionOfTheirOwn) {
    Scratch dir;
    MidiSession m;
    // The fixture already has the track `Keys`, so finding just `Gtr` in the written file shows
    // that the other track was left out.
    const Id other = *m.s.add_track(model::TrackKind::Audio, model::ChannelFormat(), "Gtr");
    Engine e(m.s);
    // The engine's own path is set to a different file so that the check below can tell whether
    // exporting a part moves the open session to the new file. It must not.
    e.session_path = dir / "own.vmra";
    const fs::path path = dir / "part.vmra";
    // With neither a selection nor a `tracks` list the command counts as unavailable, not as badly
    // called. It must also write nothing, or the next call, which passes no `replace`, would be
    // refused.
    EXPECT_EQ(
        error_of(e, "file.export_selected_tracks_as_session", J(R"({"path": ")" + path.string() + R"("})")),
        "`file.export_selected_tracks_as_session` is not available: nothing is selected");
    run_ok(e, "file.export_selected_tracks_as_session",
           J(R"({"path": ")" + path.string() + R"(", "tracks": [)" + std::to_string(other) + "]}"));
    auto written = Session::from_json(slurp(path));
    ASSERT_TRUE(written.ok());
    ASSERT_EQ(written->tracks.size(), 1u);
    EXPECT_EQ(written->tracks[0].name, "Gtr");
    EXPECT_EQ(e.session_path, dir / "own.vmra");
    // The same call that worked before is now refused, because its own output is in the way.
    EXPECT_EQ(
        error_of(e, "file.export_selected_tracks_as_session",
                 J(R"({"path": ")" + path.string() + R"(", "tracks": [)" + std::to_string(other) + "]}")),
        "bad parameters for `file.export_selected_tracks_as_session`: " + path.string() +
            " already exists: pass `replace: true` to replace it");
}

} // namespace
} // namespace velmora::engine
