// Group and VCA commands, driven through Engine::execute: making, changing,
// switching and deleting groups, and assigning tracks to a VCA master and
// folding its level and automation into the members.

#include "commands/track/track_list_fixture.h"
#include "strip_fixture.h"

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace velmora::engine {
namespace {

using testing::J;
using testing::run_cases;
using testing::run_setup;
using testing::view_at;

using namespace testing::strip_fixture;
using namespace testing::track_list;

// Checks the life of edit and mix groups, then how a VCA master's level is passed to its members.
// Table rows run setup commands on a fresh session, execute one command and compare its reply or
// error with a view of the result. The group view lists id, letter, name, member ids, the active
// switches and the colour, so one string shows whether a refused change left the group alone.
// Lookups and automation need several steps on one session, so they use an engine directly.
TEST(Groups, CreateModifyToggleDelete) {
    const std::string gm = "bad parameters for `track.group_modify`: ";
    // Letters are reused but ids are not: once the group named `b` is gone, the next one gets
    // letter a and id 13. Its default name counts the two groups left, plus one, so a second
    // `Group 3` appears. Creation accepts an empty name, while modifying trims the name and
    // refuses an empty one or one held by another group. Switches of the wrong type are ignored:
    // `edit` as "no" stays on. Repeated tracks collapse, so [5,5,"Seq"] becomes [5,4]. An empty
    // track array is refused differently from an absent one with nothing selected.
    run_cases(
        strip_session, probe,
        {
            // The selected tracks; the colour counts the 8 tracks that are not masters.
            {"track.new {\"count\":2}", "track.group", "{}", R"({"group":12})", "groups",
             "12 a 'Group 1' [10,11] edit mix 214,82,110"},
            {"", "track.group", R"({"tracks":[2,1]})", R"({"group":10})", "groups",
             "10 a 'Group 1' [2,1] edit mix 230,152,62"},
            {"", "track.group", R"({"tracks":[1],"name":"","edit":"no","mix":false})", R"({"group":10})",
             "groups", "10 a '' [1] edit 230,152,62"},
            {"track.group {\"track\":1,\"name\":\"b\"}\ntrack.group {\"track\":2}\ntrack.group "
             "{\"track\":3}\n"
             "track.ungroup {\"group\":\"b\"}",
             "track.group", R"({"track":4})", R"({"group":13})", "groups",
             "11 b 'Group 2' [2] edit mix 230,152,62|12 c 'Group 3' [3] edit mix 230,152,62|13 a 'Group 3' "
             "[4] edit mix 230,152,62"},
            {"", "track.group", R"({"tracks":[1,77]})", "bad parameters for `track.group`: unknown track 77",
             "groups", ""},
            {"", "track.group", R"({"tracks":[]})",
             "bad parameters for `track.group`: no tracks: pass `track`/`tracks` or select tracks", "groups",
             ""},
            {"", "track.group", "{}", "`track.group` is not available: nothing is selected", "groups", ""},

            {"track.group {\"tracks\":[1,2]}", "track.group_modify",
             R"({"group":"a","tracks":[5,5,"Seq"],"name":"  Rhythm  ","edit":false,"mix":"x"})",
             R"({"edit":false,"group":10,"mix":true,"name":"Rhythm","tracks":[5,4]})", "groups",
             "10 a 'Rhythm' [5,4] mix 230,152,62"},
            {"track.group {\"tracks\":[1,2],\"name\":\"G\"}", "track.group_modify",
             R"({"group":10,"name":"G"})", R"({"edit":true,"group":10,"mix":true,"name":"G","tracks":[1,2]})",
             "groups", "10 a 'G' [1,2] edit mix 230,152,62"},
            {"track.group {\"tracks\":[1,2],\"name\":\"G\"}\ntrack.group {\"track\":3}", "track.group_modify",
             R"({"group":11,"name":"G "})", (gm + "a group named `G` already exists").c_str(), "groups",
             "10 a 'G' [1,2] edit mix 230,152,62|11 b 'Group 2' [3] edit mix 230,152,62"},
            {"track.group {\"track\":1}", "track.group_modify", R"({"group":10,"name":" "})",
             (gm + "`name` must not be empty").c_str(), "groups", "10 a 'Group 1' [1] edit mix 230,152,62"},
            {"track.group {\"track\":1}", "track.group_modify", R"({"group":10,"tracks":[]})",
             (gm + "a group needs at least one track").c_str(), "groups",
             "10 a 'Group 1' [1] edit mix 230,152,62"},
            {"track.group {\"track\":1}", "track.group_modify", R"({"group":10,"tracks":"Bass","name":""})",
             (gm + "`tracks` must be an array of track ids or names").c_str(), "groups",
             "10 a 'Group 1' [1] edit mix 230,152,62"},
            {"track.group {\"track\":1}", "track.group_modify", R"({"group":10,"tracks":[1,true]})",
             (gm + "unknown track true").c_str(), "groups", "10 a 'Group 1' [1] edit mix 230,152,62"},

            {"track.group {\"track\":1}", "track.group_toggle", R"({"group":"a"})", R"({"active":false})",
             "groups", "10 a 'Group 1' [1] edit mix off 230,152,62"},
            {"track.group {\"track\":1}\ntrack.group_toggle {\"group\":10}", "track.group_toggle",
             R"({"group":10})", R"({"active":true})", "groups", "10 a 'Group 1' [1] edit mix 230,152,62"},
        });
    // `group` lookups: ids only as unsigned integers; names before letters, in list order.
    Session s = strip_session();
    Engine e(std::move(s));
    // Group 10 gets letter a and the name `10`; group 11 gets letter b and the name `a`. The names
    // clash on purpose with an id and with the other group's letter.
    run_setup(e, "track.group {\"track\":1,\"name\":\"10\"}\ntrack.group {\"track\":2,\"name\":\"a\"}");
    // `group` is raw JSON text pasted into the parameters, so the number 10 and the string "10"
    // can be told apart.
    struct Lookup {
        const char* group;
        const char* reply;
    };
    // Kept in a named string because the table below stores pointers into it for as long as the
    // loop runs.
    const std::string unknown = "bad parameters for `track.group_toggle`: unknown `group`";
    // The rows share one engine, so their order matters. 11 switches group 11 off and "10"
    // switches group 10 off by name. "a" then reaches group 10, first in the list, by its letter,
    // and "b" turns group 11 back on. Had "a" reached group 11, "b" would have replied false.
    for (const Lookup& l : std::initializer_list<Lookup>{{"11", R"({"active":false})"},
                                                         {"\"10\"", R"({"active":false})"},
                                                         {"\"a\"", R"({"active":true})"},
                                                         {"\"b\"", R"({"active":true})"},
                                                         {"10.0", unknown.c_str()},
                                                         {"-1", unknown.c_str()},
                                                         {"true", unknown.c_str()},
                                                         {"\"11\"", unknown.c_str()},
                                                         {"99", unknown.c_str()}}) {
        EXPECT_EQ(run(e, "track.group_toggle", J(fmt::format(R"({{"group":{}}})", l.group))), l.reply)
            << l.group;
    }
    // A missing `group` gets the same refusal as one that matches nothing.
    EXPECT_EQ(run(e, "track.ungroup", J("{}")), "bad parameters for `track.ungroup`: unknown `group`");
}

// Neither limit is an error: groups past the 26th are still made, and an overlong name is
// shortened.
TEST(Groups, LettersRunOutAtZAndLongNamesAreCut) {
    Engine e(strip_session());
    // One track may belong to any number of groups, so track 1 is enough to make all 27; indexes
    // 25 and 26 are the 26th and 27th.
    for (int i = 0; i < 27; ++i)
        run_setup(e, "track.group {\"track\":1}");
    EXPECT_EQ(e.session->groups[25].letter, "z");
    EXPECT_EQ(e.session->groups[26].letter, "z");
    const std::string name(300, 'n');
    // Id 10 is the first group made by the loop, as ids up to 9 are taken by the session.
    auto r = e.execute("track.group_modify", J(fmt::format(R"({{"group":10,"name":"{}"}})", name)));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ((*r)["name"], std::string(256, 'n'));
}

// Coalescing adds the master's level to each member and then resets the master, so the resulting
// balance stays the same up to the fader's upper limit.
TEST(Vca, AssignAndCoalesce) {
    const std::string v = "bad parameters for `track.vca`: ";
    // View paths count from 0, so `/tracks/3` is track 4. A null `vca` and a missing one both take
    // the track off its master. Levels add in dB and stop at 12: a master at 6 over a member at 10
    // gives 12, not 16. A master without members still succeeds with an empty list, while a track
    // that is no master is refused.
    run_cases(folder_session, view_at,
              {
                  {"", "track.vca", R"({"tracks":[2,4],"vca":"VCA 1"})", R"({"vca":7})",
                   "/tracks/3/mixer/vca", "7"},
                  {"track.vca {\"tracks\":[2,4],\"vca\":7}", "track.vca", R"({"tracks":[4],"vca":null})",
                   R"({"vca":null})", "/tracks/3/mixer/vca", "null"},
                  {"track.vca {\"tracks\":[2,4],\"vca\":7}", "track.vca", R"({"tracks":[2]})",
                   R"({"vca":null})", "/tracks/1/mixer/vca", "null"},
                  {"", "track.vca", R"({"tracks":[2],"vca":"Bass"})",
                   (v + "`vca` must be a VCA Master track").c_str(), "/tracks/1/mixer/vca", "null"},
                  {"", "track.vca", R"({"tracks":[2],"vca":99})", (v + "no track with id 99").c_str(),
                   "/tracks/1/mixer/vca", "null"},

                  // -6 dB over -3 dB gives -9 dB on the member's fader; the master returns to 0 dB.
                  {"track.vca {\"tracks\":[2,4],\"vca\":7}\nmix.volume {\"track\":7,\"db\":-6}\nmix.volume "
                   "{\"track\":4,\"db\":-3}",
                   "track.coalesce_vca", R"({"tracks":[]})", R"({"coalesced":[{"members":[2,4],"vca":7}]})",
                   "/tracks/3/mixer/volume_db", "-9.0"},
                  {"track.vca {\"tracks\":[4],\"vca\":7}\nmix.volume {\"track\":7,\"db\":-6}",
                   "track.coalesce_vca", R"({"track":7})", R"({"coalesced":[{"members":[4],"vca":7}]})",
                   "/tracks/6/mixer/volume_db", "0.0"},
                  {"track.vca {\"tracks\":[4],\"vca\":7}\nmix.volume {\"track\":7,\"db\":6}\nmix.volume "
                   "{\"track\":4,\"db\":10}",
                   "track.coalesce_vca", R"({"track":7})", R"({"coalesced":[{"members":[4],"vca":7}]})",
                   "/tracks/3/mixer/volume_db", "12.0"},
                  {"", "track.coalesce_vca", R"({"tracks":[4]})",
                   "bad parameters for `track.coalesce_vca`: select a VCA master",
                   "/tracks/6/mixer/volume_db", "0.0"},
                  {"", "track.coalesce_vca", R"({"tracks":[7]})", R"({"coalesced":[{"members":[],"vca":7}]})",
                   "/tracks/6/mixer/volume_db", "0.0"},
              });
    // Automation: the master's lane and the member's own points are summed at every position.
    Session s = folder_session();
    // The member has no volume lane yet, so its fader of -6 dB stands in as a constant beneath the
    // master's points.
    s.find_track(4)->mixer.vca = 7;
    s.find_track(4)->mixer.volume_db = -6.0f;
    auto& master_lane = s.find_track(7)->lane_mut(model::AutoParam::volume());
    master_lane.set_point(0, -10.0f);
    master_lane.set_point(48000, 0.0f);
    // A second volume lane on the master: its -50 dB must not enter the sum, yet the lane has to
    // go along with the first.
    s.find_track(7)->automation.push_back(
        model::AutomationLane{model::AutoParam::volume(), {{0, -50.0f}}, true});
    // Nothing given and nothing selected: every VCA master of the session.
    s.edit.selected_tracks.clear();
    // Copied before the move below, so the second run starts from the same master lanes and the
    // same empty selection.
    Session with_own = s;
    Engine e(std::move(s));
    ASSERT_TRUE(e.execute("track.coalesce_vca", J("{}")).ok());
    // The master's -10 and 0 are each added to the fader's -6, giving -16 and -6.
    EXPECT_EQ(json::dump_compact(testing::automation_of(*e.session->find_track(4))),
              R"([{"param":"volume","points":["0=-16","48000=-6"]}])");
    // With automation the sum goes into the lane and the member's fader stays put, unlike the
    // table rows, where the fader takes it.
    EXPECT_EQ(e.session->find_track(4)->mixer.volume_db, -6.0f);
    EXPECT_TRUE(e.session->find_track(7)->automation.empty()) << "both volume lanes of the master go";

    // Now the member has a point of its own, so its -2 replaces the fader's -6 in the sum. It
    // holds on both sides of its position: -10 - 2 = -12 at 0 and 0 - 2 = -2 at 48000. At 24000
    // the master is halfway between its points, at -5, which gives -7.
    with_own.find_track(4)->lane_mut(model::AutoParam::volume()).set_point(24000, -2.0f);
    Engine o(std::move(with_own));
    ASSERT_TRUE(o.execute("track.coalesce_vca", J("{}")).ok());
    EXPECT_EQ(json::dump_compact(testing::automation_of(*o.session->find_track(4))),
              R"([{"param":"volume","points":["0=-12","24000=-7","48000=-2"]}])");
}

} // namespace
} // namespace velmora::engine
