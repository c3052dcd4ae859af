// Counter, grid, nudge and ruler commands, driven through Engine::execute.
// Each table row runs on a fresh engine whose session a setup function
// prepares; the reply (or error text) and a probe of the view state
// afterwards are compared.

#include "commands/view/view_cases.h"

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace velmora::engine {
namespace {

using testing::J;
using namespace testing::view_cases;

// Journaled rows of the view module: each success advances the revision and
// is journaled without an undo step; each refusal leaves the session, its
// revision and dirty flag as they were.
struct JCase {
    // Changes the session before the engine takes it over; `nothing` keeps the defaults.
    Setup setup;
    const char* id;
    const char* params;
    // The compact JSON of a success or the display text of an error, whichever the command gives.
    const char* reply;
    // Expected output of `view_probe` after the command. For a refusal it is the state that
    // `setup` left.
    const char* state;
};

// Puts the counters, grid, nudge and rulers on one line, so a row also catches a change to a
// setting it was not meant to touch. The wording and order must match `vstate` below.
std::string view_probe(const Session& s) {
    const auto& e = s.edit;
    return fmt::format("main={} sub={} grid={} lines={} nudge={} rulers={}",
                       model::time_format_name(e.main_counter),
                       e.sub_counter ? model::time_format_name(*e.sub_counter) : "none", e.grid.label(),
                       e.grid_lines, e.nudge.label(), fmt::join(e.rulers, ","));
}

// Runs each row from setup to checks on its own engine, so rows can be added or moved without
// affecting one another.
void run_journaled(std::initializer_list<JCase> cases) {
    for (const JCase& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", c.id, c.params));
        Session s;
        // Has to run before the session moves into the engine: changes made here are then part of
        // the starting state and count neither as a revision nor as dirty.
        c.setup(s);
        Engine e(std::move(s));
        const auto revision = e.revision;
        // The probe covers a handful of fields; the full JSON lets a refusal prove that nothing
        // else in the session moved either.
        const std::string before = e.session->to_json();
        auto r = e.execute(c.id, J(c.params));
        EXPECT_EQ(r ? json::dump_compact(*r) : r.error().display(), c.reply);
        EXPECT_EQ(view_probe(*e.session), c.state);
        // Holds for successes as well as refusals: view changes are journaled but cannot be
        // undone.
        EXPECT_TRUE(e.undo_stack.empty());
        if (r) {
            // Exactly one revision per success, also for rows that ask for what is already set,
            // such as grid lines on when they are on.
            EXPECT_EQ(e.revision, revision + 1);
            EXPECT_EQ(e.journal.size(), 1u);
        } else {
            EXPECT_EQ(e.session->to_json(), before);
            EXPECT_FALSE(e.dirty);
            EXPECT_TRUE(e.journal.empty());
        }
    }
}

// The rulers a new session shows, in their order on screen.
constexpr const char* kRulersDefault = "bars_beats,min_secs,tempo,meter,markers";

// The defaults describe a new session, so `vstate()` alone means "unchanged". To alter a later
// argument a caller must repeat the earlier ones, as the counter rows do to reach `main`.
std::string vstate(const char* grid = "1/16 note", bool lines = true, const char* nudge = "1.000 sec",
                   const char* rulers = kRulersDefault, const char* main = "MinSecs",
                   const char* sub = "Samples") {
    return fmt::format("main={} sub={} grid={} lines={} nudge={} rulers={}", main, sub, grid, lines, nudge,
                       rulers);
}

// The coarsest note value. Three steps down go through 1/2 and 1/4 to 1/8.
void bar_grid(Session& s) {
    s.edit.grid = model::GridValue::note(model::NoteValue::Bar);
}
// Puts the grid in seconds and the nudge in frames, to show that a step stays within its unit: two
// steps up from 0.500 sec give 10.000 sec, and one step up from 5 frames gives 10 frames.
void half_second_grid(Session& s) {
    s.edit.grid = model::GridValue::seconds(0.5);
    s.edit.nudge = model::GridValue::frames(5);
}
// The minimal ruler set follows the main counter, so this makes it "timecode" plus the markers.
void timecode_counter(Session& s) {
    s.edit.main_counter = model::TimeFormat::Timecode;
}
// `markers2` is a name that the order used by `view.ruler` does not rank.
void with_markers2(Session& s) {
    s.edit.rulers = {"bars_beats", "markers2", "min_secs"};
}
// Repeated names, both known and unknown, in a jumbled order. Sorted with `markers3` added, the
// two "tempo" and the first two "odd" end up side by side and merge, while the "odd" after "zzz"
// stays.
void ranked_twice(Session& s) {
    s.edit.rulers = {"tempo", "odd", "bars_beats", "tempo", "odd", "zzz", "odd"};
}

// Numbers are clamped rather than refused: 1e9 seconds become 3600, 0 samples become 1, and
// 99999999999 samples become 4294967295. Samples and frames must be JSON integers, so 1e12 is
// refused and `frames` 2.0 is passed over in favour of `samples`. In a note text, "T" means
// triplet and "." dotted. The word "dotted" counts only after a mark has ended the note part: "1/4
// dotted" is cut at its first "t" and refused.
TEST(ViewCountersGridNudge, ParameterTextsAndSteps) {
    // A refused grid value also drops the `lines` sent with it: "1/7" with lines false leaves the
    // lines on.
    const std::string ug = "bad parameters for `view.grid`: unknown grid value";
    const std::string un = "bad parameters for `view.nudge`: unknown nudge value";
    // Format names match without regard to case or separators, so "Bars|Beats" and "FEET_FRAMES"
    // are known. An unknown name is an error for the main counter, while the sub counter is
    // switched off by it and replies null.
    const std::string uf = "bad parameters for `view.main_counter`: unknown format";
    // Expected by the refusals, and by two successes that end where they began: a step of 0 and
    // grid lines set to true.
    const std::string d = vstate();
    // An integer `step` wins over `value`, even when it is 0; 1.0 is not an integer, so `value` is
    // used if there is one. Positive steps go coarser, from 1/16 to 1/8, and stop at 1 bar. The
    // `c_str()` pointers refer to temporaries that live until this call returns, so the rows
    // cannot be moved into a named array as they are.
    run_journaled({
        {nothing, "view.main_counter", R"({"format":"TIMECODE"})", R"({"format":"Timecode"})",
         vstate("1/16 note", true, "1.000 sec", kRulersDefault, "Timecode").c_str()},
        {nothing, "view.main_counter", R"({"format":"Bars|Beats"})", R"({"format":"BarsBeats"})",
         vstate("1/16 note", true, "1.000 sec", kRulersDefault, "BarsBeats").c_str()},
        {nothing, "view.main_counter", R"({"format":"FEET_FRAMES"})", R"({"format":"FeetFrames"})",
         vstate("1/16 note", true, "1.000 sec", kRulersDefault, "FeetFrames").c_str()},
        {nothing, "view.main_counter", R"({"format":"frames"})", uf.c_str(), d.c_str()},
        {nothing, "view.main_counter", R"({"format":3})", uf.c_str(), d.c_str()},
        {nothing, "view.sub_counter", R"({"format":"min:secs"})", R"({"format":"MinSecs"})",
         vstate("1/16 note", true, "1.000 sec", kRulersDefault, "MinSecs", "MinSecs").c_str()},
        {nothing, "view.sub_counter", R"({"format":"nope"})", R"({"format":null})",
         vstate("1/16 note", true, "1.000 sec", kRulersDefault, "MinSecs", "none").c_str()},
        {nothing, "view.sub_counter", "null", R"({"format":null})",
         vstate("1/16 note", true, "1.000 sec", kRulersDefault, "MinSecs", "none").c_str()},

        {nothing, "view.grid", R"({"value":"1/8T"})", R"({"grid":"1/8 note triplet"})",
         vstate("1/8 note triplet").c_str()},
        {nothing, "view.grid", R"({"value":" 1/4. "})", R"({"grid":"1/4 note dotted"})",
         vstate("1/4 note dotted").c_str()},
        {nothing, "view.grid", R"({"value":"1 Bar"})", R"({"grid":"1 bar"})", vstate("1 bar").c_str()},
        {nothing, "view.grid", R"({"value":"1/8 triplet"})", R"({"grid":"1/8 note triplet"})",
         vstate("1/8 note triplet").c_str()},
        {nothing, "view.grid", R"({"value":"1/16 triplet dotted"})", R"({"grid":"1/16 note dotted triplet"})",
         vstate("1/16 note dotted triplet").c_str()},
        {nothing, "view.grid", R"({"value":"1/2.dottedT"})", R"({"grid":"1/2 note dotted triplet"})",
         vstate("1/2 note dotted triplet").c_str()},
        // The note part stops at the first "t", inside "dotted".
        {nothing, "view.grid", R"({"value":"1/16 dotted triplet"})", ug.c_str(), d.c_str()},
        {nothing, "view.grid", R"({"value":{"seconds":0}})", R"({"grid":"0.000 sec"})",
         vstate("0.000 sec").c_str()},
        {nothing, "view.grid", R"({"value":{"seconds":1e9}})", R"({"grid":"3600.000 sec"})",
         vstate("3600.000 sec").c_str()},
        {nothing, "view.grid", R"({"value":{"frames":1}})", R"({"grid":"1 frame"})",
         vstate("1 frame").c_str()},
        {nothing, "view.grid", R"({"value":{"frames":24}})", R"({"grid":"24 frames"})",
         vstate("24 frames").c_str()},
        {nothing, "view.grid", R"({"value":{"frames":2.0,"samples":9}})", R"({"grid":"9 samples"})",
         vstate("9 samples").c_str()},
        {nothing, "view.grid", R"({"value":{"samples":0}})", R"({"grid":"1 samples"})",
         vstate("1 samples").c_str()},
        {nothing, "view.grid", R"({"value":{"samples":1e12}})", ug.c_str(), d.c_str()},
        {nothing, "view.grid", R"({"value":{"samples":99999999999}})", R"({"grid":"4294967295 samples"})",
         vstate("4294967295 samples").c_str()},
        {nothing, "view.grid", R"({"step":1})", R"({"grid":"1/8 note"})", vstate("1/8 note").c_str()},
        {bar_grid, "view.grid", R"({"step":-3})", R"({"grid":"1/8 note"})", vstate("1/8 note").c_str()},
        {nothing, "view.grid", R"({"step":100})", R"({"grid":"1 bar"})", vstate("1 bar").c_str()},
        {nothing, "view.grid", R"({"step":0,"value":"1/2"})", R"({"grid":"1/16 note"})", d.c_str()},
        {half_second_grid, "view.grid", R"({"step":2})", R"({"grid":"10.000 sec"})",
         vstate("10.000 sec", true, "5 frames").c_str()},
        {nothing, "view.grid", R"({"step":1.0})", ug.c_str(), d.c_str()},
        {nothing, "view.grid", R"({"step":1.0,"value":"1/2"})", R"({"grid":"1/2 note"})",
         vstate("1/2 note").c_str()},
        {nothing, "view.grid", R"({"value":"1/3"})", ug.c_str(), d.c_str()},
        {nothing, "view.grid", R"({"value":"quarter"})", ug.c_str(), d.c_str()},
        {nothing, "view.grid", R"({"value":"1/4 dotted"})", ug.c_str(), d.c_str()},
        {nothing, "view.grid", R"({"value":16})", ug.c_str(), d.c_str()},
        {nothing, "view.grid", R"({"value":"1/8","lines":false})", R"({"grid":"1/8 note"})",
         vstate("1/8 note", false).c_str()},
        {nothing, "view.grid", R"({"value":"1/7","lines":false})", ug.c_str(), d.c_str()},
        {nothing, "view.grid_lines", "{}", R"({"value":false})", vstate("1/16 note", false).c_str()},
        {nothing, "view.grid_lines", R"({"value":true})", R"({"value":true})", d.c_str()},
        {nothing, "view.nudge", R"({"value":"1/64"})", R"({"nudge":"1/64 note"})",
         vstate("1/16 note", true, "1/64 note").c_str()},
        {nothing, "view.nudge", R"({"step":-1})", R"({"nudge":"0.100 sec"})",
         vstate("1/16 note", true, "0.100 sec").c_str()},
        {half_second_grid, "view.nudge", R"({"step":1})", R"({"nudge":"10 frames"})",
         vstate("0.500 sec", true, "10 frames").c_str()},
        {nothing, "view.nudge", R"({"value":"1/3"})", un.c_str(), d.c_str()},
        {nothing, "view.nudge", R"({"value":"quarter"})", un.c_str(), d.c_str()},
    });
}

// `view.ruler` and the `view.ruler_*` rows sort differently. The first puts "key" after "markers"
// and names it does not rank at the front; the others put "key" before "markers" and unranked
// names at the end.
TEST(ViewRulers, ShowHideAndTheTwoOrders) {
    // `view.ruler` takes exact lower-case names from its own list: "Tempo" is refused, and so is
    // "markers2", which has a command of its own.
    const std::string ur = "bad parameters for `view.ruler`: unknown ruler";
    const std::string d = vstate();
    // Expected state with just the ruler list changed. It returns a string by value, which the
    // rows below use through `c_str()` within the same call.
    auto rulers = [](const char* list) { return vstate("1/16 note", true, "1.000 sec", list); };
    // All fifteen rulers in the order of the `view.ruler_*` commands; the reply of
    // `view.ruler_all` lists them the same way.
    const std::string all =
        "bars_beats,min_secs,timecode,timecode2,feet_frames,samples,tempo,meter,key,chords,markers,markers2,"
        "markers3,markers4,markers5";
    // Without a boolean `visible` a ruler flips, so "yes" shows the hidden `timecode2` simply
    // because it was hidden. Hiding a hidden ruler or showing a shown one succeeds and leaves the
    // list alone.
    run_journaled({
        {nothing, "view.ruler", R"({"ruler":"timecode"})", R"({"ruler":"timecode","visible":true})",
         rulers("bars_beats,min_secs,timecode,tempo,meter,markers").c_str()},
        {nothing, "view.ruler", R"({"ruler":"min_secs"})", R"({"ruler":"min_secs","visible":false})",
         rulers("bars_beats,tempo,meter,markers").c_str()},
        {nothing, "view.ruler", R"({"ruler":"key"})", R"({"ruler":"key","visible":true})",
         rulers("bars_beats,min_secs,tempo,meter,markers,key").c_str()},
        {nothing, "view.ruler", R"({"ruler":"samples","visible":false})",
         R"({"ruler":"samples","visible":false})", d.c_str()},
        {nothing, "view.ruler", R"({"ruler":"tempo","visible":true})", R"({"ruler":"tempo","visible":true})",
         d.c_str()},
        // Names without a rank in this order go first.
        {with_markers2, "view.ruler", R"({"ruler":"tempo"})", R"({"ruler":"tempo","visible":true})",
         rulers("markers2,bars_beats,min_secs,tempo").c_str()},
        {nothing, "view.ruler", R"({"ruler":"Tempo"})", ur.c_str(), d.c_str()},
        {nothing, "view.ruler", R"({"ruler":"markers2"})", ur.c_str(), d.c_str()},
        {nothing, "view.ruler", "{}", ur.c_str(), d.c_str()},
        {nothing, "view.ruler_markers2", "{}", R"({"ruler":"markers2","visible":true})",
         rulers("bars_beats,min_secs,tempo,meter,markers,markers2").c_str()},
        {nothing, "view.ruler_timecode2", R"({"visible":"yes"})", R"({"ruler":"timecode2","visible":true})",
         rulers("bars_beats,min_secs,timecode2,tempo,meter,markers").c_str()},
        {nothing, "view.ruler_markers5", R"({"visible":false})", R"({"ruler":"markers5","visible":false})",
         d.c_str()},
        // A ranked name listed twice ends up once; unranked copies apart stay.
        {ranked_twice, "view.ruler_markers3", "{}", R"({"ruler":"markers3","visible":true})",
         rulers("bars_beats,tempo,markers3,odd,zzz,odd").c_str()},
        {nothing, "view.ruler_all_markers", "{}",
         R"({"rulers":["bars_beats","min_secs","tempo","meter","markers","markers2","markers3","markers4","markers5"]})",
         rulers("bars_beats,min_secs,tempo,meter,markers,markers2,markers3,markers4,markers5").c_str()},
        {nothing, "view.ruler_all_markers", R"({"visible":false})",
         R"({"rulers":["bars_beats","min_secs","tempo","meter"]})",
         rulers("bars_beats,min_secs,tempo,meter").c_str()},
        {nothing, "view.ruler_all", "{}",
         fmt::format(
             R"({{"rulers":["{}"]}})",
             fmt::join(std::vector<std::string>{"bars_beats", "min_secs", "timecode", "timecode2",
                                                "feet_frames", "samples", "tempo", "meter", "key", "chords",
                                                "markers", "markers2", "markers3", "markers4", "markers5"},
                       "\",\""))
             .c_str(),
         rulers(all.c_str()).c_str()},
        {timecode_counter, "view.ruler_minimal", "{}", R"({"rulers":["timecode","markers"]})",
         vstate("1/16 note", true, "1.000 sec", "timecode,markers", "Timecode").c_str()},
    });
    // Shown when only "markers" is, then all five hidden again.
    Session s;
    s.edit.rulers = {"markers"};
    // Both calls share this engine, unlike the table rows, because the second depends on the state
    // left by the first.
    Engine e(std::move(s));
    // The group counts as shown only when all five are: with just "markers" visible the command
    // adds the other four instead of hiding it.
    EXPECT_EQ(run(e, "view.ruler_all_markers", json::Value::object()),
              R"({"rulers":["markers","markers2","markers3","markers4","markers5"]})");
    // Now all five are visible, so the same call removes them, and no ruler is left in the list.
    EXPECT_EQ(run(e, "view.ruler_all_markers", json::Value::object()), R"({"rulers":[]})");
}

} // namespace
} // namespace velmora::engine
