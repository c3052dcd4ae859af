// The file commands' catalogue rows, file.get_info and app.quit.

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

// ---------------------------------------------------------------- catalogue

TEST(FileCatalog, TwentyFiveRowsFirstWithTheirFlags) {
    // id, menu empty, journaled, undoable
    struct Row {
        std::string_view id;
        // no_menu is compared with menu.empty(), so true means the command has no menu entry. The
        // other two flags are compared with what the row's `keeps` answers.
        bool no_menu, journaled, undoable;
    };
    // The order is part of the expectation: row k is compared with all[k], so a command inserted
    // among these shifts all the later ones. Five rows are undoable: the four imports other than
    // none of the exports, and file.score_setup.
    const Row rows[] = {
        {"session.new", false, true, false},
        {"session.open", false, true, false},
        {"session.close", false, true, false},
        {"session.save", false, true, false},
        {"session.save_as", false, true, false},
        {"session.save_copy", false, true, false},
        {"session.save_template", false, true, false},
        {"session.revert", false, true, false},
        {"file.import_audio", false, true, true},
        {"file.import_midi", false, true, true},
        {"file.import_video", false, true, true},
        {"file.bounce_mix", false, true, false},
        {"file.bounce_stems", true, true, false},
        {"file.export_midi", false, true, false},
        {"file.export_session_text", false, true, false},
        {"file.export_clips", true, true, false},
        {"file.export_selected_tracks_as_session", false, true, false},
        {"file.export_notation", false, true, false},
        {"file.send_to_notation", false, true, false},
        {"file.print_score", false, true, false},
        {"file.score_setup", false, true, true},
        {"file.export_clip_groups", true, true, false},
        {"file.import_clip_groups", false, true, true},
        {"file.get_info", false, false, false},
        {"app.quit", true, true, false},
    };
    auto all = catalog::all();
    // Checked with ASSERT because the loop indexes all[k] up to this size. The catalogue may be
    // longer, since commands after these rows are not looked at.
    ASSERT_GE(all.size(), std::size(rows));
    for (std::size_t k = 0; k < std::size(rows); ++k) {
        EXPECT_EQ(all[k].id, rows[k].id);
        EXPECT_EQ(all[k].menu.empty(), rows[k].no_menu) << rows[k].id;
        EXPECT_EQ(all[k].keeps.journaled(), rows[k].journaled) << rows[k].id;
        EXPECT_EQ(all[k].keeps.undoable(), rows[k].undoable) << rows[k].id;
        // This covers file.get_info too: it is neither journaled nor undoable, yet its `keeps`
        // must still differ from view_only.
        EXPECT_NE(all[k].keeps, Keeps::view_only) << rows[k].id;
    }
    // The predicates are compared by address, so another function that gives the same answers
    // would fail here.
    EXPECT_EQ(catalog::find("file.export_selected_tracks_as_session")->enabled, &enabled::has_selection);
    EXPECT_EQ(catalog::find("file.bounce_stems")->enabled, &enabled::has_tracks);
}

TEST(FileCmds, GetInfoLeavesNoTraceAndQuitIsJournaled) {
    Engine e(testing::TwoTracks().session);
    const auto info = run_ok(e, "file.get_info", J("{}"));
    // The expected value is computed from the same engine after the command, so the reply must
    // equal a Summary inspection exactly.
    EXPECT_EQ(info, inspect::inspect_session(e, inspect::Detail::Summary));
    EXPECT_TRUE(e.journal.empty());
    EXPECT_EQ(run_ok(e, "app.quit", J("{}")), J(R"({"quit": true})"));
    // The count of one also confirms that file.get_info added nothing earlier, and the ASSERT
    // keeps back() from being called on an empty journal.
    ASSERT_EQ(e.journal.size(), 1u);
    EXPECT_EQ(e.journal.back().id, "app.quit");
    EXPECT_TRUE(e.undo_stack.empty());
}

} // namespace
} // namespace velmora::engine
