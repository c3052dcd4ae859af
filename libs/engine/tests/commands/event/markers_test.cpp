// Memory locations: created, edited, recalled, stepped through and deleted.

#include "event_fixture.h"

namespace velmora::engine {
namespace {

using testing::CommandCase;
using testing::joined;
using testing::run_command_cases;

// Intro (marker, number 1, id 50) at 1000, Verse (selection, 2, id 51) over
// 3000-9000, Bridge (no kind, 3, id 52) at 5000. The edit selection is
// 48000-60000 and the playhead at 0.
Session three_locations() {
    Session s;
    // Ids start at 50 to keep them apart from the numbers 1 to 3, so a lookup by id cannot pass by
    // accident as one by number. The next location gets id 53.
    s.next_id = 50;
    (void)s.add_marker("Intro", model::MarkerKind::Marker, 1000, 1000);
    (void)s.add_marker("Verse", model::MarkerKind::Selection, 3000, 9000);
    (void)s.add_marker("Bridge", model::MarkerKind::None, 5000, 5000);
    s.edit.selection = {48000, 60000};
    return s;
}

// Writes the locations in the session's own order, so the expected texts check the sorting too.
// Colour and comments are added just when they are set, which is why plain locations have a short
// form.
std::string locations(const Engine& e) {
    const Session& s = *e.session;
    std::vector<std::string> out;
    for (const auto& m : s.markers) {
        std::string text = fmt::format("{}#{} {} {} {}-{} r{}", m.number, m.id, m.name,
                                       model::marker_kind_name(m.kind), m.start, m.end, m.ruler);
        if (m.color)
            text += fmt::format(" rgb({},{},{})", (*m.color)[0], (*m.color)[1], (*m.color)[2]);
        if (!m.comments.empty())
            text += " '" + m.comments + "'";
        out.push_back(text);
    }
    return joined(out, ", ");
}

// Shows the edit selection, the playhead and the transport requests as kind:value, so one text
// tells whether a command moved something and what it asked of the transport.
std::string cursor(const Engine& e) {
    const auto& edit = e.session->edit;
    std::vector<std::string> requests;
    for (const auto& r : e.transport_requests)
        requests.push_back(fmt::format("{}:{}", static_cast<int>(r.kind), r.value));
    return fmt::format("sel {}-{} play {} req[{}]", edit.selection.start, edit.selection.end, edit.playhead,
                       joined(requests));
}

// The untouched state, expected after a refused command and used as the base for texts with a
// location added.
const char* kThree =
    "1#50 Intro Marker 1000-1000 r1, 2#51 Verse Selection 3000-9000 r1, 3#52 Bridge None 5000-5000 r1";

TEST(MarkersAdd, ChoosesTheRangeKindAndRuler) {
    const std::string base = kThree;
    // The text returned is a temporary. Its `c_str()` in a row below stays valid until the whole
    // `run_command_cases` call has ended, but must not be kept longer.
    auto plus = [&](const char* added) { return base + ", " + added; };
    // Without parameters the location goes to the start of the edit selection, 48000, and takes
    // the kind Marker and ruler 1.
    const std::string at_cursor = plus("4#53 Marker 4 Marker 48000-48000 r1");
    // A row holds an optional command to run first, the command, its parameters, the expected
    // answer or error, and the expected state; the rows start from a fresh session. A selection
    // without a position takes the edit selection, 48000-60000, while `at` alone gives an empty
    // range. `end` alone puts both edges there. The kind is matched in lower case, so "Selection"
    // falls back to Marker. Position -10 becomes 0, and rulers are held to 1 to 5: 9 gives 5, -3
    // gives 1, and 2.5 gives 3. A ruler given as text counts as not given.
    run_command_cases(
        three_locations, locations,
        {
            {"", "markers.add", "{}", R"({"id":53,"number":4})", at_cursor.c_str()},
            {"", "markers.add", R"({"kind":"selection"})", R"({"id":53,"number":4})",
             plus("4#53 Marker 4 Selection 48000-60000 r1").c_str()},
            {"", "markers.add", R"({"kind":"selection","at":7000,"name":"Solo"})", R"({"id":53,"number":4})",
             "1#50 Intro Marker 1000-1000 r1, 2#51 Verse Selection 3000-9000 r1, 3#52 Bridge None 5000-5000 "
             "r1, "
             "4#53 Solo Selection 7000-7000 r1"},
            // An end before the start is raised to it; the new location sorts after an equal start.
            {"", "markers.add", R"({"start":1000,"end":500,"kind":"none"})", R"({"id":53,"number":4})",
             "1#50 Intro Marker 1000-1000 r1, 4#53 Marker 4 None 1000-1000 r1, 2#51 Verse Selection "
             "3000-9000 r1, "
             "3#52 Bridge None 5000-5000 r1"},
            {"", "markers.add", R"({"at":-10,"kind":"Selection","ruler":9})", R"({"id":53,"number":4})",
             "4#53 Marker 4 Marker 0-0 r5, 1#50 Intro Marker 1000-1000 r1, 2#51 Verse Selection 3000-9000 "
             "r1, "
             "3#52 Bridge None 5000-5000 r1"},
            {"", "markers.add", R"({"end":20000,"ruler":2.5})", R"({"id":53,"number":4})",
             plus("4#53 Marker 4 Marker 20000-20000 r3").c_str()},
            {"", "markers.add", R"({"ruler":-3,"name":7})", R"({"id":53,"number":4})", at_cursor.c_str()},
            {"", "markers.add", R"({"ruler":"2"})", R"({"id":53,"number":4})", at_cursor.c_str()},
            // Numbers go on from the highest in use; the default name counts the locations.
            {"markers.delete {\"number\":2}", "markers.add", "{}", R"({"id":53,"number":4})",
             "1#50 Intro Marker 1000-1000 r1, 3#52 Bridge None 5000-5000 r1, 4#53 Marker 3 Marker "
             "48000-48000 r1"},
            {"", "markers.add", R"({"at":"nope"})",
             "bad parameters for `markers.add`: cannot parse position `nope`", kThree},
        });
}

TEST(MarkersAdd, PlaysFromTheTransportPositionWhilePlaying) {
    Engine e(three_locations());
    // The transport is set by hand. While it plays, its position is used instead of the selection
    // start, 48000.
    e.transport.playing = true;
    e.transport.position = 12345;
    ASSERT_TRUE(e.execute("markers.add", json::Value::object()).ok());
    // The list is sorted by start, and 12345 lies after Bridge at 5000, so the new location is the
    // last one.
    EXPECT_EQ(e.session->markers.back().start, 12345);
    ASSERT_EQ(e.undo_stack.size(), 1u);
    EXPECT_EQ(e.undo_stack.back().label, "New Memory Location");
}

TEST(MarkersDeleteAndEdit, FindByNumberThenIdThenName) {
    const char* unknown = "unknown memory location (give `number`, `id` or `name`)";
    auto refused = [&](const char* id) { return fmt::format("bad parameters for `{}`: {}", id, unknown); };
    // The two texts are named variables so that the `c_str()` pointers in the table stay valid.
    const std::string del = refused("markers.delete"), edit = refused("markers.edit");
    // Deleting Verse leaves the numbers of the others alone: Bridge remains 3, and the gap at 2 is
    // not closed.
    const char* no_verse = "1#50 Intro Marker 1000-1000 r1, 3#52 Bridge None 5000-5000 r1";
    // A number wins over an id: number 2 with id 52 removes Verse, not Bridge. A number that finds
    // nothing is refused, even when a name that exists is given too. In an edit, `name` finds the
    // location when no number or id is given and `rename` changes it, but beside a number `name`
    // is the new name. The location is looked up first, then the position is read, then the
    // colour, so the last two rows report the earlier fault. Moving Verse to -50 gives 0-6000: the
    // start is held at 0 and the length of 6000 stays.
    run_command_cases(
        three_locations, locations,
        {
            {"", "markers.delete", R"({"number":2})", "{}", no_verse},
            {"", "markers.delete", R"({"id":51})", "{}", no_verse},
            {"", "markers.delete", R"({"number":2,"id":52})", "{}", no_verse},
            // A number given as text is passed over for the name.
            {"", "markers.delete", R"({"number":"3","name":"Verse"})", "{}", no_verse},
            {"", "markers.delete", R"({"number":7,"name":"Verse"})", del.c_str(), kThree},
            {"", "markers.delete", R"({"name":5})", del.c_str(), kThree},
            {"", "markers.delete", "{}", del.c_str(), kThree},
            {"", "markers.delete", "null", del.c_str(), kThree},

            {"", "markers.edit", R"({"name":"Verse","rename":"Chorus"})", "{}",
             "1#50 Intro Marker 1000-1000 r1, 2#51 Chorus Selection 3000-9000 r1, 3#52 Bridge None 5000-5000 "
             "r1"},
            {"", "markers.edit", R"({"number":1,"name":"Opening","comments":"count in"})", "{}",
             "1#50 Opening Marker 1000-1000 r1 'count in', 2#51 Verse Selection 3000-9000 r1, "
             "3#52 Bridge None 5000-5000 r1"},
            {"", "markers.edit", R"({"number":1,"color":[255,0,0]})", "{}",
             "1#50 Intro Marker 1000-1000 r1 rgb(255,0,0), 2#51 Verse Selection 3000-9000 r1, "
             "3#52 Bridge None 5000-5000 r1"},
            {"markers.edit {\"number\":1,\"color\":[1,2,3]}", "markers.edit", R"({"number":1,"color":null})",
             "{}", kThree},
            {"", "markers.edit", R"({"number":1,"color":[256,0,0]})",
             "bad parameters for `markers.edit`: `color` components must be integers 0..=255", kThree},
            {"", "markers.edit", R"({"number":1,"color":[1.5,0,0]})",
             "bad parameters for `markers.edit`: `color` components must be integers 0..=255", kThree},
            {"", "markers.edit", R"({"number":1,"color":[1,2]})",
             "bad parameters for `markers.edit`: `color` must be [r,g,b] or null", kThree},
            {"", "markers.edit", R"({"number":1,"color":"red"})",
             "bad parameters for `markers.edit`: `color` must be [r,g,b] or null", kThree},
            // Moving keeps the length and sorts the list again.
            {"", "markers.edit", R"({"number":2,"at":6000})", "{}",
             "1#50 Intro Marker 1000-1000 r1, 3#52 Bridge None 5000-5000 r1, 2#51 Verse Selection 6000-12000 "
             "r1"},
            {"", "markers.edit", R"({"number":2,"at":-50})", "{}",
             "2#51 Verse Selection 0-6000 r1, 1#50 Intro Marker 1000-1000 r1, 3#52 Bridge None 5000-5000 r1"},
            {"", "markers.edit", R"({"number":9,"color":"red"})", edit.c_str(), kThree},
            {"", "markers.edit", R"({"number":1,"at":"bad","color":"red"})",
             "bad parameters for `markers.edit`: cannot parse position `bad`", kThree},
        });
}

TEST(MarkersRecall, SelectsByKindAndLocates) {
    // Intro and Verse replace the edit selection with their own range, but Bridge has no kind and
    // leaves 48000-60000 in place. In these cases the playhead and the transport request go to the
    // start. An unknown number changes neither.
    run_command_cases(
        three_locations, cursor,
        {
            {"", "markers.recall", R"({"number":2})", R"({"at":3000})",
             "sel 3000-9000 play 3000 req[6:3000]"},
            {"", "markers.recall", R"({"id":50})", R"({"at":1000})", "sel 1000-1000 play 1000 req[6:1000]"},
            {"", "markers.recall", R"({"name":"Bridge"})", R"({"at":5000})",
             "sel 48000-60000 play 5000 req[6:5000]"},
            {"", "markers.recall", R"({"number":4})",
             "bad parameters for `markers.recall`: unknown memory location (give `number`, `id` or `name`)",
             "sel 48000-60000 play 0 req[]"},
        });
}

TEST(MarkersNextPrevious, StepByStartFromTheSelection) {
    // The selection begins exactly on Verse. Neither direction may stop there again, or stepping
    // would stay on the same location.
    const auto at_verse = [] {
        Session s = three_locations();
        s.edit.selection = {3000, 4000};
        return s;
    };
    // In the last row the first step reaches Bridge at 5000 and the second finds nothing later.
    // The request list still has one entry, so the second step asked nothing of the transport.
    run_command_cases(
        at_verse, cursor,
        {
            {"", "markers.next", "{}", R"({"at":5000})", "sel 5000-5000 play 5000 req[6:5000]"},
            {"", "markers.previous", "{}", R"({"at":1000})", "sel 1000-1000 play 1000 req[6:1000]"},
            {"markers.next {}", "markers.next", "{}", R"({"moved":false})",
             "sel 5000-5000 play 5000 req[6:5000]"},
        });

    // Nothing after the selection: nothing changes at all.
    Engine e(three_locations());
    // The selection here starts at 48000, beyond the three locations, so there is nowhere to step
    // to. The revision is kept to show that such a step does not count as a change.
    const auto revision = e.revision;
    auto r = e.execute("markers.next", json::Value::object());
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(json::dump_compact(*r), R"({"moved":false})");
    EXPECT_EQ(e.revision, revision);
    EXPECT_FALSE(e.dirty);
    EXPECT_TRUE(e.undo_stack.empty());
    // Recalls are journaled without an undo step.
    ASSERT_TRUE(e.execute("markers.previous", json::Value::object()).ok());
    EXPECT_TRUE(e.undo_stack.empty());
    // Two commands have run on this engine, one of which moved nothing, and the journal holds two
    // entries.
    EXPECT_EQ(e.journal.size(), 2u);
}

} // namespace
} // namespace velmora::engine
