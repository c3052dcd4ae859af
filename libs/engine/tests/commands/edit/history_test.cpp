// Undo and redo: the history's patch steps against whole copies of the
// session, and the undo and redo commands.

#include "edit_cmds_test.h"
#include "fixtures.h"

#include <velmora/engine/catalog.h>
#include <velmora/engine/engine.h>

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace velmora::engine {
namespace {

using testing::J;

// Seventy tracks (two chunks of the track list) with a clip each, one of
// them with a plug-in, a send and a volume lane, and one group.
Session seventy_tracks() {
    // The session is built directly, outside an engine, so none of this setup ends up in the undo
    // history under test.
    Session s = Session::named("History", 48000);
    const model::ChannelFormat stereo(model::ChannelFormat::Kind::Stereo);
    for (int i = 0; i < 70; ++i) {
        const Id t = *s.add_track(model::TrackKind::Audio, stereo, "T" + std::to_string(i));
        // Clips start 1000 apart and last 4000, so no two tracks hold the same material: the clip
        // of T5 covers 5000-9000. A track restored to the wrong position would therefore differ.
        testing::add_clip(s, t, 1000 * i, 4000);
    }
    const Id bus = *s.find_or_add_bus("Verb", stereo);
    // The track with the plug-in, send and lane is also the one that a later case renames as `$5`,
    // so a patch of its name is compared against a track with more than default contents.
    model::Track& t = s.tracks[5];
    t.mixer.inserts[0] = model::Insert::create("eq_7band");
    model::SendSlot send;
    send.target = model::Route::bus(bus);
    send.level_db = -6.0f;
    t.mixer.sends[2] = send;
    t.lane_mut(model::AutoParam::volume()).set_point(0, -2.0f);
    model::Group g;
    g.id = *s.allocate_id();
    g.name = "Pair";
    g.letter = "a";
    g.members = {s.tracks[8].id, s.tracks[9].id};
    // The attributes match what the `mix.volume`, `mix.mute` and `mix.solo` steps change, so those
    // steps also run with a group present.
    g.attributes = {"volume", "mute", "solo"};
    s.groups.push_back(g);
    s.tracks.settle();
    return s;
}

// One step of a sequence: a command with its parameters ("$n" stands for the
// id of the track at position n when the step runs), or one of
//   "undo", "redo"          the engine's own calls;
//   "undo shared"           undo while something else holds the session;
//   "edit.undo" ...         the commands, through execute;
//   "repeat n"              the step after it, n times.
struct Step {
    std::string what;
    // The default lets steps without parameters, such as `undo` or `edit.select_all`, be written
    // with the name alone.
    std::string params = "{}";
};

// Runs the steps on an engine while keeping a whole copy of every state the
// history should hold. Compares the session with the copy after every undo and
// redo (and after a failed command, with the session before it), and the
// sessions the entries restore with theirs: after each step of a short
// history, and at the end.
class Reference {
public:
    // The engine takes over the session, and both reference lists start empty, matching an engine
    // on which no command has run yet.
    explicit Reference(Session s) : e_(std::move(s)) {}

    void run(const std::vector<Step>& steps) {
        for (std::size_t i = 0; i < steps.size(); ++i) {
            if (steps[i].what.starts_with("repeat ")) {
                // Skips the seven characters of `repeat `, so `repeat 205` gives 205. A repeat
                // needs a step after it in the list.
                const int n = std::stoi(steps[i].what.substr(7));
                for (int k = 0; k < n; ++k)
                    one(steps[i + 1], i + 1);
                // Passes over the repeated step, which has just been run; without this the loop
                // would run it once more.
                ++i;
                continue;
            }
            one(steps[i], i);
            // A failed ASSERT leaves just the helper it stands in, so the loop has to look for it
            // here; going on with lists that no longer match the engine would bury the first
            // failure under others.
            if (::testing::Test::HasFatalFailure())
                return;
        }
        // Long histories are not compared entry by entry while stepping, so this is where their
        // entries are checked.
        expect_history("at the end");
    }

private:
    // Sends undo and redo to `back` and treats anything else as a command, whose effect on the
    // history is mirrored in `undo_` and `redo_`. `at` serves just the failure message.
    void one(const Step& step, std::size_t at) {
        SCOPED_TRACE(fmt::format("step {}: {} {}", at, step.what, step.params));
        if (step.what == "undo" || step.what == "edit.undo" || step.what == "undo shared")
            return back(undo_, redo_, step, [&] {
                // The command and the direct call are expected to have the same effect on the
                // session and the history, so both go through the same checks.
                if (step.what == "edit.undo")
                    return e_.execute("edit.undo", J("{}")).ok();
                // The extra reference lives until the lambda returns, that is through the whole
                // undo, so the engine is not the sole holder of the session while it steps back.
                // The result must be the same as without it.
                SessionRef held = step.what == "undo shared" ? e_.session : nullptr;
                return e_.undo();
            });
        // The mirror of undo: the lists swap roles, so the state being left goes onto `undo_`.
        if (step.what == "redo" || step.what == "edit.redo")
            return back(redo_, undo_, step, [&] {
                if (step.what == "edit.redo")
                    return e_.execute("edit.redo", J("{}")).ok();
                return e_.redo();
            });

        // Works on a copy, because a repeated step must have its placeholders resolved afresh each
        // time it runs.
        std::string params = step.params;
        // Ends because each pass replaces one `$` with plain digits, so no new placeholder can
        // appear.
        for (std::size_t p; (p = params.find('$')) != std::string::npos;) {
            std::size_t end = p + 1;
            while (end < params.size() && std::isdigit(static_cast<unsigned char>(params[end])))
                ++end;
            const auto pos = std::stoul(params.substr(p + 1, end - p - 1));
            // Looks up the position in the current session, not the first one: after `track.move`
            // or `track.delete`, `$10` means the track that is tenth from zero at that moment.
            params.replace(p, end - p, std::to_string(e_.session->tracks[pos].id));
        }
        // A full copy by value, taken before the command, so later changes to the engine's session
        // cannot reach the reference.
        const Session before = *e_.session;
        // Just the address, for telling later whether the command put another session object in
        // place. Keeping a real reference here would make the session shared and so alter the
        // conditions under test.
        const void* before_object = e_.session.get();
        const bool ok = e_.execute(step.what, J(params)).ok();
        const CommandSpec* row = catalog::find(step.what);
        ASSERT_NE(row, nullptr);
        if (!ok) {
            EXPECT_TRUE(*e_.session == before) << "a failed command changed the session";
        } else if (row->keeps.undoable() && e_.session.get() != before_object) {
            // An entry is due when the command is of an undoable kind and the session object was
            // replaced. `edit.select_all` succeeds but leaves no entry, and the reference must not
            // count one either. What is kept is the state before the command, which is what undo
            // returns to.
            undo_.push_back(before);
            // A new change cuts off the states that had been undone, so a redo right after it has
            // to fail.
            redo_.clear();
            // Drops the oldest state once the limit is passed, so that index 0 in the reference
            // stays level with index 0 in the engine's stack.
            if (undo_.size() > kUndoDepth)
                undo_.erase(undo_.begin());
        }
        check_sizes();
    }

    // Steps once from one list to the other. `from` ends with the state expected next, and `to`
    // receives the state being left; undo and redo differ just in which list is which. The call
    // must report success exactly when `from` has an entry.
    template <class Call>
    void back(std::vector<Session>& from, std::vector<Session>& to, const Step&, Call call) {
        // Copied before the call, since afterwards the engine holds the other state.
        const Session left = *e_.session;
        const bool stepped = call();
        EXPECT_EQ(stepped, !from.empty());
        // The second test matters when the engine steps although the reference has nothing left:
        // that is already reported above, and `from.back()` on an empty list would be undefined. A
        // refused step must leave the session equal to what it was.
        if (!stepped || from.empty()) {
            EXPECT_TRUE(*e_.session == left);
            return;
        }
        to.push_back(left);
        EXPECT_TRUE(*e_.session == from.back()) << "the restored session differs";
        from.pop_back();
        check_sizes();
        // Comparing the entries restores and compares a whole session for each one, so after a
        // step it is done just while undo and redo hold 12 entries or fewer together.
        if (from.size() + to.size() <= 12)
            expect_history("after stepping");
    }

    void check_sizes() {
        ASSERT_EQ(e_.undo_stack.size(), undo_.size());
        ASSERT_EQ(e_.redo_stack.size(), redo_.size());
    }

    // Asks the engine's stacks for the session behind each entry without stepping to it, which
    // tests patches deep in the history and not just the next one. Entries run from oldest at 0 to
    // the next step at the end, in the same order as the reference.
    void expect_history(const char* when) {
        for (std::size_t i = 0; i < undo_.size(); ++i)
            EXPECT_TRUE(*e_.undo_stack.state(i) == undo_[i]) << when << ": undo entry " << i;
        for (std::size_t i = 0; i < redo_.size(); ++i)
            EXPECT_TRUE(*e_.redo_stack.state(i) == redo_[i]) << when << ": redo entry " << i;
    }

    Engine e_;
    std::vector<Session> undo_;
    std::vector<Session> redo_;
};

// Undo and redo through steps that keep only the changed track fields give
// exactly the sessions that whole copies of every state give.
TEST(UndoHistory, PatchStepsRestoreWhatWholeCopiesWould) {
    const Step all{"edit.select_all"};
    // A relative change, so that repeating it can keep altering the session; a fixed level would
    // change nothing the second time.
    const Step volume{"mix.volume", R"({"delta_db":-0.5})"};
    const Step mute{"mix.mute"};
    const Step solo{"mix.solo"};
    const Step colour{"track.color", R"({"color":[10,200,30]})"};
    const Step undo{"undo"};
    const Step redo{"redo"};
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // The sequences deliberately step past the ends. In the first, four changes follow the
    // selection; two undos, a redo and three more undos bring the history to its start, and of the
    // five redos after that the fifth must be refused. In the second, the redo after `colour`
    // finds nothing, as the new change has emptied the list. The last makes 206 changes in a row,
    // so the oldest entries fall out if the limit is below that.
    const std::vector<Case> cases = {
        {"every track, undone and redone",
         {all, volume, mute, solo, colour, undo, undo, redo, undo, undo, undo, redo, redo, redo, redo, redo}},
        {"a new change after undo empties redo",
         {all, volume, mute, undo, colour, redo, undo, undo, redo, redo}},
        {"single tracks and the selection between steps",
         {{"mix.volume", R"({"tracks":[$3],"db":-3})"},
          {"edit.select", R"({"tracks":[$1,$66]})"},
          {"track.color", R"({"color":[1,2,3]})"},
          {"mix.pan", R"({"tracks":[$66],"pan":0.25})"},
          {"edit.select", R"({"tracks":[$4]})"},
          undo,
          {"edit.select_all"},
          undo,
          redo,
          {"edit.select", R"({"tracks":[$2]})"},
          undo,
          undo,
          redo,
          redo,
          redo}},
        {"renames and structural changes between patch steps",
         {all,
          volume,
          {"track.rename", R"({"track":$5,"name":"Lead"})"},
          mute,
          {"track.new", R"({"kind":"audio"})"},
          {"edit.select_all"},
          solo,
          {"track.move", R"({"track":$0,"to":68})"},
          colour,
          {"track.delete", R"({"tracks":[$10]})"},
          volume,
          undo,
          undo,
          undo,
          undo,
          undo,
          undo,
          redo,
          redo,
          redo,
          undo,
          undo,
          redo,
          redo,
          redo,
          redo,
          redo,
          redo}},
        {"renames, and names passed from track to track",
         {{"track.rename", R"({"track":$1,"name":"Audio 1"})"},
          {"track.new", R"({"kind":"audio"})"},
          {"track.rename", R"({"track":$2,"name":"Lead"})"},
          undo,
          {"track.rename", R"({"track":$3,"name":"Audio 1"})"},
          undo,
          undo,
          {"track.rename", R"({"track":$3,"name":"Audio 1"})"},
          {"track.new", R"({"kind":"audio"})"},
          {"undo shared"},
          {"track.rename", R"({"track":$3,"name":"T1"})"},
          {"edit.undo"},
          redo,
          {"track.rename", R"({"track":$1,"name":"T3"})"},
          {"track.rename", R"({"track":$1,"name":"Audio 1"})"},
          {"track.new", R"({"kind":"audio"})"},
          all,
          volume,
          undo,
          undo,
          undo,
          {"edit.redo"},
          {"track.new", R"({"kind":"audio"})"}}},
        {"failed commands leave no step",
         {all,
          volume,
          {"mix.volume", R"({"tracks":[999999],"db":1})"},
          mute,
          {"track.color", R"({"color":"red"})"},
          undo,
          {"mix.volume", R"({"tracks":[999999],"db":1})"},
          redo,
          undo,
          undo,
          redo}},
        {"through the commands, and while the session is shared",
         {all,
          volume,
          mute,
          solo,
          {"edit.undo"},
          {"undo shared"},
          {"edit.redo"},
          redo,
          {"undo shared"},
          undo,
          {"edit.redo"},
          {"edit.redo"}}},
        {"past the depth of the history",
         {all,
          {"repeat 205"},
          volume,
          mute,
          {"repeat 201"},
          undo,
          {"repeat 3"},
          redo,
          colour,
          {"repeat 120"},
          undo,
          {"repeat 121"},
          redo}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new session and engine for each case, so neither history nor ids carry over.
        Reference ref(seventy_tracks());
        ref.run(c.steps);
    }
}

// A command over every track, or a rename, keeps a patch, not a session; one
// that changes clips or the track list keeps the session whole.
TEST(UndoHistory, OnlySmallChangesInPlaceBecomePatches) {
    Engine e(seventy_tracks());
    // Gives the mute and volume commands below the tracks to act on. It leaves no undo entry,
    // which is why five commands end in four entries.
    ASSERT_TRUE(e.execute("edit.select_all", J("{}")).ok());
    ASSERT_TRUE(e.execute("mix.mute", J("{}")).ok());
    ASSERT_TRUE(e.execute("track.new", J("{}")).ok());
    ASSERT_TRUE(e.execute("mix.volume", J(R"({"delta_db":1})")).ok());
    ASSERT_TRUE(
        e.execute("track.rename", J(fmt::format(R"({{"track":{},"name":"X"}})", e.session->tracks[0].id)))
            .ok());
    // Has to stop the test on failure, as the lines below index entries 0 to 3, oldest first.
    ASSERT_EQ(e.undo_stack.size(), 4u);
    EXPECT_TRUE(e.undo_stack[0].patch && !e.undo_stack[0].snapshot) << "mute";
    EXPECT_TRUE(e.undo_stack[1].snapshot && !e.undo_stack[1].patch) << "new track";
    EXPECT_TRUE(e.undo_stack[2].patch) << "volume";
    EXPECT_TRUE(e.undo_stack[3].patch && !e.undo_stack[3].snapshot) << "rename";
}

} // namespace
} // namespace velmora::engine

namespace velmora::engine::testing {
namespace {

// Checks the undo and redo commands for their replies and for which parts of the state they bring
// back.
TEST(EditCommands, UndoAndRedo) {
// No newline at the end, unlike a full setup list, so rows that add another command put `\n` in
// front of it.
#define CUT "edit.cut {\"tracks\":[1],\"start\":1000,\"end\":2000}"
    // The mode change comes after the cut, yet one undo reaches the cut: a mode change is no step
    // of its own, and Shuffle stays on. The clipboard survives too, so the cut material can still
    // be pasted. That paste gets id 100 although the cut had already handed out 101, so the id
    // counter goes back with the session.
    run_cases({
        {"nothing to undo", "1:10@0+3000", "", "edit.undo {}",
         "`edit.undo` is not available: nothing to undo", "", ""},
        {"nothing to redo", "1:10@0+3000", "", "edit.redo {}",
         "`edit.redo` is not available: nothing to redo", "", ""},
        {"an explicit target skips the rule", "1:10@0+3000", "", R"(edit.undo {"tracks":[1]})",
         R"({"undone":false})", "changed", "no"},
        {"undo brings the cut back, keeps the mode and the clipboard", "1:10@0+3000",
         CUT "\nedit.mode {\"mode\":\"shuffle\"}", "edit.undo {}", R"({"undone":true})", "clips;mode;board",
         "A[10:0-3000] / Shuffle Smart / len=1000 off=1000 [10:0-1000] points=4 markers=[500-8000]"},
        {"redo repeats it", "1:10@0+3000", CUT "\nedit.undo {}", "edit.redo {}", R"({"redone":true})",
         "clips;sel", "A[10:0-1000 101:2000-3000] / 1000-1000 t[] c[] s[]"},
        {"a paste after undo pastes what was cut", "1:10@0+3000", CUT "\nedit.undo {}",
         R"(edit.paste {"tracks":[1],"at":5000})", R"({"pasted":1})", "clips", "A[10:0-3000 100:5000-6000]"},
    });
}

} // namespace
} // namespace velmora::engine::testing
