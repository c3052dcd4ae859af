// The Edit menu from the command line: each command's reply on its own line,
// and the first refusal stops the run with the command's own text.

#include "run_cli.h"

#include <gtest/gtest.h>

namespace velmora::cli {
namespace {

using testing::call;

TEST(EditFromTheCommandLine, RepliesAndRefusals) {
    struct Case {
        std::vector<std::string> args;
        // Both streams are compared whole, so out also shows how far a run came before its
        // refusal: in the Shuffle case the reply of edit.mode stays and edit.shuffle_lock adds
        // none.
        std::string out, err;
    };
    // In the first case the selection 0 to 100 moves right by its own length to 100 to 200, and
    // the silence inserted is again 100 long. After the undo and redo, restoring the last
    // selection gives back 0 to 100, the one before the move.
    const Case cases[] = {
        {{"--cmd", "track.new", "--cmd", R"(edit.select={"tracks":[1],"start":0,"end":100})", "--cmd",
          "edit.move_selection_right", "--cmd", "edit.insert_silence", "--cmd", "edit.undo", "--cmd",
          "edit.redo", "--cmd", "edit.restore_last_selection"},
         "track.new: {\"tracks\":[1]}\n"
         "edit.select: {\"clips\":[],\"selection\":{\"end\":100,\"start\":0},\"sources\":[],\"tracks\":[1]}\n"
         "edit.move_selection_right: {\"selection\":{\"end\":200,\"start\":100}}\n"
         "edit.insert_silence: {\"inserted\":100}\n"
         "edit.undo: {\"undone\":true}\n"
         "edit.redo: {\"redone\":true}\n"
         "edit.restore_last_selection: {\"selection\":{\"end\":100,\"start\":0}}\n",
         ""},
        {{"--cmd", R"(edit.mode={"mode":"Shuffle"})", "--cmd", R"(edit.shuffle_lock={"value":true})"},
         "edit.mode: {\"mode\":\"Shuffle\",\"snap_to_grid\":false}\n",
         "error: edit.shuffle_lock: bad parameters for `edit.shuffle_lock`: leave Shuffle mode before "
         "locking it\n"},
        {{"--cmd", "edit.undo"}, "", "error: edit.undo: `edit.undo` is not available: nothing to undo\n"},
        {{"--cmd", R"(edit.mode={"mode":3})"},
         "",
         "error: edit.mode: bad parameters for `edit.mode`: mode must be "
         "shuffle|slip|spot|grid|relative_grid\n"},
    };
    for (const Case& c : cases) {
        // The cases list only what follows the subcommand, so each gets its own fresh `run` in
        // front.
        std::vector<std::string> args = {"run"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto o = call(args);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, c.err);
        // An empty err stands for success here: a case that expects error text must exit with 1,
        // the others with 0.
        EXPECT_EQ(o.code, c.err.empty() ? 0 : 1);
    }
}

} // namespace
} // namespace velmora::cli
