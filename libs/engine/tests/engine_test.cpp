/*
 * Exercises the engine's own state directly, without running a command: copy-on-write sessions,
 * undo and redo, the modified test, notices, naming records on the clipboard, the decoded-audio
 * cache and the journal's parameter text. Each test builds its own Engine, so no state passes
 * between tests. An undoable change follows one order: keep a reference to the session, write
 * through begin_change, then give the old reference to push_undo. Many expectations compare
 * session pointers or exact revision numbers, so an extra copy or an extra begin_change breaks
 * them even when the values agree.
 */
#include "fixtures.h"

#include <velmora/engine/engine.h>

#include <velmora/model/arith.h>

#include <set>

#include <gtest/gtest.h>

namespace velmora::engine {
namespace {

using testing::add_clip;
using testing::TwoTracks;

// What a handler does for one undoable change.
void rename_undoably(Engine& e, const std::string& name) {
    // Holding this second reference makes the session shared, so begin_change writes to a copy and
    // the old state survives for undo. Without it a solely owned session would be changed in
    // place.
    SessionRef before = e.session;
    e.begin_change().name = name;
    // Has to follow the change: push_undo records nothing while the session it is given is still
    // the current one.
    e.push_undo("Rename", std::move(before));
}

TEST(Engine, StartsClean) {
    Engine e{Session{}};
    EXPECT_EQ(e.revision, 1u);
    EXPECT_FALSE(e.dirty);
    EXPECT_FALSE(e.is_modified());
    EXPECT_FALSE(e.undo());
    EXPECT_FALSE(e.redo());
    // Both references name one session object, which is why the first change after construction
    // has to copy.
    EXPECT_EQ(e.session, e.saved_session);
    EXPECT_EQ(e.clipboard, Clipboard{});
    EXPECT_TRUE(e.transport_requests.empty());
}

TEST(Engine, ChangesGoToAPrivateCopyOnlyWhenShared) {
    Engine e{Session{}};
    const Session* original = e.session.get();
    e.begin_change().name = "A"; // shared with saved_session: copied
    EXPECT_NE(e.session.get(), original);
    EXPECT_EQ(e.saved_session->name, "Untitled");
    // A raw pointer adds no owner. A SessionRef here would make the session shared again and the
    // next change would copy it.
    const Session* copy = e.session.get();
    e.begin_change().name = "B"; // sole owner now: changed in place
    EXPECT_EQ(e.session.get(), copy);
    // Starts at 1 and rises once for each begin_change, whether or not that call copied: 1 + 2 =
    // 3.
    EXPECT_EQ(e.revision, 3u);
    EXPECT_TRUE(e.dirty);
}

TEST(Engine, UndoKeepsTheNewestTwoHundredSteps) {
    Engine e{Session{}};
    // One change more than the history holds. The entry that drops out is the oldest, which held
    // "Untitled", so undoing everything stops at "v1".
    for (int i = 1; i <= 201; ++i)
        rename_undoably(e, "v" + std::to_string(i));
    EXPECT_EQ(e.undo_stack.size(), 200u);
    int undone = 0;
    while (e.undo())
        ++undone;
    EXPECT_EQ(undone, 200);
    EXPECT_EQ(e.session->name, "v1"); // the first change can no longer be undone
    // Each undo moved one entry across, so the redo side now holds all 200.
    EXPECT_EQ(e.redo_stack.size(), 200u);
    EXPECT_EQ(e.redo_stack.back().label, "Rename");
}

TEST(Engine, UndoRedoAndANewChangeEmptiesRedo) {
    Engine e{Session{}};
    rename_undoably(e, "A");
    rename_undoably(e, "B");
    const auto rev = e.revision;
    ASSERT_TRUE(e.undo());
    EXPECT_EQ(e.session->name, "A");
    ASSERT_TRUE(e.redo());
    EXPECT_EQ(e.session->name, "B");
    // Undo and redo each count as a new revision instead of going back to an old number, so the
    // pair adds two.
    EXPECT_EQ(e.revision, rev + 2);
    ASSERT_TRUE(e.undo());
    rename_undoably(e, "C");
    EXPECT_TRUE(e.redo_stack.empty());

    // A change that made no new session records nothing and keeps redo.
    ASSERT_TRUE(e.undo());
    e.push_undo("Nothing", e.session);
    // The one entry is the change to "C", put there by the undo just above.
    EXPECT_EQ(e.redo_stack.size(), 1u);
}

TEST(Engine, UndoCarriesTheWayOfEditing) {
    Engine e{Session{}};
    rename_undoably(e, "A");
    // A journaled but not undoable change of the edit mode and flags.
    auto& edit = e.begin_change().edit;
    edit.edit_mode = model::EditMode::Grid;
    edit.flags.insert("edit.snap_to_grid");
    edit.flags.insert("view.other");
    // The undo goes back to the session from before the rename, yet the later edit mode and snap
    // flag have to come along with it.
    ASSERT_TRUE(e.undo());
    EXPECT_EQ(e.session->name, "Untitled");
    EXPECT_EQ(e.session->edit.edit_mode, model::EditMode::Grid);
    EXPECT_TRUE(e.session->edit.has_flag("edit.snap_to_grid"));
    EXPECT_FALSE(e.session->edit.has_flag("view.other")); // only the three flags travel
    // The session the undo entry held is untouched.
    EXPECT_EQ(e.saved_session->edit.edit_mode, model::EditMode::Slip);

    // Nothing differs: the restored session is used as it is, without a copy.
    ASSERT_TRUE(e.redo());
    const Session* restored = e.session.get();
    // The source is the current session itself, so no setting can differ and the pointer has to
    // stay the same.
    e.carry_edit_settings(*e.session);
    EXPECT_EQ(e.session.get(), restored);
}

TEST(Engine, ModifiedComparesValuesButNotSelectionOrZoom) {
    Engine e{Session{}};
    rename_undoably(e, "A");
    EXPECT_TRUE(e.is_modified());
    ASSERT_TRUE(e.undo());
    // The flag stays set after the undo, while is_modified compares values with the saved session
    // and finds them equal again.
    EXPECT_TRUE(e.dirty);
    EXPECT_FALSE(e.is_modified());

    auto& edit = e.begin_change().edit;
    edit.playhead = 5000;
    edit.zoom.samples_per_px = 3.0;
    edit.selection = {10, 20};
    edit.selected_tracks = {7};
    EXPECT_FALSE(e.is_modified());

    e.begin_change().edit.selected_sources = {3}; // compared, unlike selected clips
    EXPECT_TRUE(e.is_modified());
    // The last answer is stored together with the revision it was worked out for.
    EXPECT_EQ(e.modified_cache, std::make_pair(e.revision, true));
}

TEST(Engine, ReplaceSessionResetsHistoryButKeepsClipboardAndJournal) {
    Engine e{Session{}};
    rename_undoably(e, "A");
    e.clipboard.length = 5;
    e.journal.push_back({"x", "{}"});
    e.notice("hello");
    e.previous_selection = PreviousSelection{};
    e.transport_requests.push_back({TransportRequestKind::Play, 0});
    const auto rev = e.revision;

    // The transport goes to the start of the new session's selection, but not below zero: -500
    // gives 0, 1200 gives 1200.
    for (auto [start, position] : {std::pair<Samples, Samples>{-500, 0}, {1200, 1200}}) {
        Session next;
        next.edit.selection = {start, start + 10};
        e.replace_session(std::move(next));
        EXPECT_EQ(e.transport.position, position);
    }
    // The pending Play is gone, and two replacements leave a single Reset, not one for each.
    EXPECT_EQ(e.transport_requests, (std::vector<TransportRequest>{{TransportRequestKind::Reset, 0}}));
    EXPECT_TRUE(e.undo_stack.empty());
    EXPECT_FALSE(e.previous_selection);
    EXPECT_EQ(e.session, e.saved_session);
    EXPECT_FALSE(e.dirty);
    EXPECT_EQ(e.revision, rev + 2);
    EXPECT_EQ(e.clipboard.length, 5);
    // Still the entry pushed by hand above; begin_change and push_undo write none themselves.
    EXPECT_EQ(e.journal.size(), 1u);
    EXPECT_EQ(e.notices.size(), 1u);
}

TEST(Engine, MarkSavedMakesTheCurrentSessionTheSavedOne) {
    Engine e{Session{}};
    e.begin_change().name = "Changed";
    ASSERT_TRUE(e.is_modified());
    const auto revision = e.revision;
    e.mark_saved("/tmp/song.vmra");
    EXPECT_EQ(e.saved_session, e.session);
    EXPECT_EQ(e.session_path, std::filesystem::path("/tmp/song.vmra"));
    EXPECT_FALSE(e.dirty);
    EXPECT_FALSE(e.is_modified());
    EXPECT_EQ(e.revision, revision); // the session itself did not change
    // The saved reference shares the current session, so this change copies and leaves the saved
    // name at "Changed".
    e.begin_change().name = "Again";
    EXPECT_TRUE(e.is_modified());
}

TEST(Engine, NoticesKeepTheNewestHundred) {
    Engine e{Session{}};
    // Writes n0 to n100, one more than is kept, so n0 is dropped from the front.
    for (int i = 0; i < 101; ++i)
        e.notice("n" + std::to_string(i));
    ASSERT_EQ(e.notices.size(), 100u);
    EXPECT_EQ(e.notices.front(), "n1");
    EXPECT_EQ(e.notices.back(), "n100");
}

TEST(Engine, RemembersTheSelectionACommandChanged) {
    TwoTracks f;
    f.session.edit.selection = {100, 200};
    f.session.edit.selected_tracks = {f.bass};
    Engine e{f.session};
    // Keeps the old selection readable: with this reference held, the changes below go to a copy.
    SessionRef before = e.session;

    e.begin_change().edit.playhead = 9; // no selection change
    e.remember_selection(*before);
    EXPECT_FALSE(e.previous_selection);

    e.begin_change().edit.selected_tracks = {f.vox};
    e.remember_selection(*before);
    ASSERT_TRUE(e.previous_selection);
    // The remembered value is the old state as a whole, range included, although only the selected
    // tracks differ.
    EXPECT_EQ(*e.previous_selection, (PreviousSelection{100, 200, {f.bass}}));
}

TEST(Engine, ClipboardCloneRebasesNamingRecords) {
    TwoTracks f;
    // The record the clipboard's record 1 has to be matched with; their numbers, 7 and 99, must
    // not count as a difference.
    f.session.auto_names[50] = model::AutoName{"Take", 7, 2, "x", 3};
    Engine e{f.session};
    model::Clip same, differs, dangling, plain;
    same.auto_name = 1;     // equal to the session's record 50 but for `number`
    differs.auto_name = 2;  // differs in suffix
    dangling.auto_name = 9; // names no record of the clipboard
    e.clipboard.clips = {{same, differs}, {dangling, plain}};
    e.clipboard.auto_names[1] = model::AutoName{"Take", 99, 2, "x", 3};
    e.clipboard.auto_names[2] = model::AutoName{"Take", 7, 2, "y", 3};
    const Id next = e.session->next_id;
    const auto rev = e.revision;

    auto copy = e.clipboard_clone();
    ASSERT_TRUE(copy.ok());
    EXPECT_EQ(copy->clips[0][0].auto_name, Id{50});
    EXPECT_EQ(copy->clips[0][1].auto_name, next);
    EXPECT_FALSE(copy->clips[1][0].auto_name);
    EXPECT_FALSE(copy->clips[1][1].auto_name);
    // The copy's records are keyed by session ids: 50, which was reused, and the new one. The
    // clipboard's own keys 1 and 2 are gone.
    EXPECT_EQ(copy->auto_names.size(), 2u);
    EXPECT_EQ(copy->auto_names.at(next).suffix, "y");
    EXPECT_EQ(e.session->auto_names.size(), 2u);
    EXPECT_EQ(e.session->auto_names.at(next).suffix, "y");
    // Adding the missing record to the session is one change, however many clips were looked at.
    EXPECT_EQ(e.revision, rev + 1);
    EXPECT_EQ(e.clipboard.clips[0][0].auto_name, Id{1}); // the engine's own clipboard stays

    // Without naming references the copy is the clipboard and nothing changes.
    e.clipboard.clips = {{plain}};
    const auto rev2 = e.revision;
    auto again = e.clipboard_clone();
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, e.clipboard);
    EXPECT_EQ(e.revision, rev2);
}

TEST(Engine, ClipboardCloneFailsWhenNoIdsAreLeft) {
    Session s;
    // The session has no equal record to reuse, so the clone needs a new id, and with the counter
    // at its maximum it has to fail.
    s.next_id = arith::kU64Max;
    Engine e{s};
    model::Clip c;
    c.auto_name = 1;
    e.clipboard.clips = {{c}};
    e.clipboard.auto_names[1] = model::AutoName{"Take", 1, 0, "", 0};
    auto copy = e.clipboard_clone();
    ASSERT_FALSE(copy.ok());
    EXPECT_EQ(copy.error().display(), "the session id space is exhausted");
}

TEST(Engine, TakeDecodedMatchesPathAndSessionRate) {
    Engine e{Session{}};
    const std::filesystem::path path = "/no/such/dir/a.wav"; // cannot be made canonical: kept as is
    // Right path but wrong rate, then right rate but wrong path, then both right: only the third
    // entry may be taken.
    e.decoded_cache.push_back({path, {}, 44100});
    e.decoded_cache.push_back({"/no/such/dir/b.wav", {}, 48000});
    e.decoded_cache.push_back({path, {}, 48000});
    EXPECT_FALSE(e.take_decoded("/no/such/dir/c.wav"));
    auto taken = e.take_decoded("/no/such/dir/./a.wav");
    ASSERT_FALSE(taken); // a different spelling is a different path when it cannot be resolved
    taken = e.take_decoded(path);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->sample_rate, 48000u);
    // Taking an entry removes it from the cache; the two that did not match stay in their order.
    ASSERT_EQ(e.decoded_cache.size(), 2u);
    EXPECT_EQ(e.decoded_cache[1].path, "/no/such/dir/b.wav");
}

TEST(Engine, AutoNameIdsAreFreshAndNonZero) {
    Session s;
    std::set<Id> seen;
    for (int i = 0; i < 1000; ++i) {
        Id id = new_auto_name_id(s);
        EXPECT_NE(id, 0u);
        EXPECT_EQ(s.auto_names.count(id), 0u);
        // The id is not in the map when it is returned, so the caller has to store a record under
        // it to claim it.
        s.auto_names[id] = {};
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

// The size test must agree with the compact writer byte for byte, escapes and
// number texts included: padded to exactly the limit a value is kept whole,
// one byte more and it is truncated.
TEST(Engine, JournalKeepsCompactTextAndTruncatesLargeParameters) {
    const char* values[] = {
        R"("plain")",
        R"("quote \" backslash \\ tab \t newline \n bell \u0007 nul \u0000 é")",
        R"([1, -2, 18446744073709551615, -9223372036854775808, 0.1, 1e300, -0.0, 5e-7, 100.0])",
        R"({"b": [true, false, null, {}, []], "a": {"x\ny": 1}})",
        R"([[[[[]]]], {"": ""}])",
    };
    for (const char* text : values) {
        json::Value params{{"pad", ""}, {"v", testing::J(text)}};
        // Measured with an empty pad, so the key and its quotes are already counted and each 'x'
        // adds exactly one byte.
        const std::size_t base = json::dump_compact(params).size();
        // The subtraction below is unsigned; a base above the limit would wrap round to an
        // enormous pad length.
        ASSERT_LT(base, kJournalParamsLimit);
        params["pad"] = std::string(kJournalParamsLimit - base, 'x');
        EXPECT_EQ(journal_params_text(params), json::dump_compact(params)) << text;
        params["pad"] = std::string(kJournalParamsLimit - base + 1, 'x');
        // An oversized value is replaced as a whole by this marker, not cut short, so the text
        // remains valid JSON.
        EXPECT_EQ(journal_params_text(params), R"({"__truncated__":true})") << text;
    }
    // The text is written anew, not copied from the input: spaces go, and "a" comes before "b"
    // although it was given second.
    EXPECT_EQ(journal_params_text(testing::J(R"({ "b": 1.5, "a": [1, -2] })")), R"({"a":[1,-2],"b":1.5})");
}

} // namespace
} // namespace velmora::engine
