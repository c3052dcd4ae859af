// file.get_info and app.quit.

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

TEST(FileCmds, GetInfoLeavesNoTraceAndQuitIsJournaled) {
    Engine e(testing::TwoTracks().session);
    const auto info = run_ok(e, "file.get_info", J("{}"));
    EXPECT_EQ(info, inspect::inspect_session(e, inspect::Detail::Summary));
    EXPECT_TRUE(e.journal.empty());
    EXPECT_EQ(run_ok(e, "app.quit", J("{}")), J(R"({"quit": true})"));
    ASSERT_EQ(e.journal.size(), 1u);
    EXPECT_EQ(e.journal.back().id, "app.quit");
    EXPECT_TRUE(e.undo_stack.empty());
}

} // namespace
} // namespace velmora::engine
