// Track creation and track attributes, driven through Engine::execute: each
// case runs optional setup commands, then one command, and compares the reply
// (or the error text) and one probed field of the session afterwards.

#include "command_table.h"
#include "strip_fixture.h"

#include <velmora/engine/catalog.h>
#include <velmora/engine/resolve.h>
#include <velmora/model/arith.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace velmora::engine {
namespace {

using model::ChannelFormat;
using model::TrackKind;
using testing::J;
using testing::run_cases;
using testing::run_setup;
using namespace testing::strip_fixture;

// Checks track commands mostly through tables: a builder such as this one supplies the starting
// session, and a row gives the setup commands, the command with its parameters, the expected
// reply, and a probed field with its expected text. Ids in the expectations count from the
// builder's state, so changing what a builder creates shifts them. Tests that need the undo stack,
// the revision or a hand-made session drive an Engine directly, and there the order of the calls
// matters. The last test runs no command and reads the command catalogue instead.
Session empty_session() {
    return Session{};
}

// The two busses take ids 1 and 2, so the first track created on this session gets id 3. Their
// names collide with the default busses of the first two folders, one exactly and one only when
// case is ignored.
Session with_busses() {
    Session s;
    const ChannelFormat stereo(ChannelFormat::Kind::Stereo);
    (void)s.find_or_add_bus("Folder 1 Bus", stereo);
    (void)s.find_or_add_bus("folder 2 bus", stereo);
    return s;
}

// Parameters of the wrong type fall back to defaults instead of being refused: kind 5 gives an
// audio track and count "3" gives one track. A numeric count is rounded and raised to at least
// one, so 2.5 makes three tracks while 0 and -4 make one. Kinds match in any case, but "Ticks" is
// not taken as "ticks": it gives a MIDI track without the ticks mark it has by default. When rows
// are present they decide the kinds, and the outer "midi" has no effect.
TEST(TrackNew, CreatesTracksOfEveryKindAndSelectsThem) {
    run_cases(
        empty_session, probe,
        {
            {"", "track.new", "{}", R"({"tracks":[1]})", "tracks", "Audio 1/audio/Mono"},
            {"", "track.new", "null", R"({"tracks":[1]})", "tracks", "Audio 1/audio/Mono"},
            {"", "track.new", R"({"kind":"instrument"})", R"({"tracks":[1]})", "tracks",
             "Inst 1/instrument/Stereo ticks inst=subtractive_synth:<factory default>"},
            {"", "track.new", R"({"kind":"instrument","instrument":"not-a-plugin"})", R"({"tracks":[1]})",
             "tracks", "Inst 1/instrument/Stereo ticks inst=not-a-plugin:<factory default>"},
            {"", "track.new", R"({"kind":"audio","instrument":"sampler"})", R"({"tracks":[1]})", "tracks",
             "Audio 1/audio/Mono"},
            {"", "track.new", R"({"kind":"midi","format":"stereo"})", R"({"tracks":[1]})", "tracks",
             "MIDI 1/midi/Mono ticks"},
            {"", "track.new", R"({"kind":"aux"})", R"({"tracks":[1]})", "tracks", "Aux 1/aux/Stereo"},
            {"", "track.new", R"({"kind":"VCA"})", R"({"tracks":[1]})", "tracks", "VCA 1/vca/Mono"},
            {"", "track.new", R"({"kind":"video"})", R"({"tracks":[1]})", "tracks", "Video/video/Mono"},
            {"", "track.new", R"({"kind":"master","format":"5.1"})", R"({"tracks":[1]})", "tracks",
             "Master 1/master/5.1"},
            {"", "track.new", R"({"kind":"rOUTING fOLDER tRACK"})", R"({"tracks":[1]})", "tracks",
             "Folder 1/folder/Stereo in=Folder 1 Bus"},
            {"", "track.new", R"({"kind":5})", R"({"tracks":[1]})", "tracks", "Audio 1/audio/Mono"},
            {"", "track.new", R"({"count":2.5})", R"({"tracks":[1,2,3]})", "tracks",
             "Audio 1/audio/Mono|Audio 2/audio/Mono|Audio 3/audio/Mono"},
            {"", "track.new", R"({"count":0})", R"({"tracks":[1]})", "tracks", "Audio 1/audio/Mono"},
            {"", "track.new", R"({"count":-4})", R"({"tracks":[1]})", "tracks", "Audio 1/audio/Mono"},
            {"", "track.new", R"({"count":"3"})", R"({"tracks":[1]})", "tracks", "Audio 1/audio/Mono"},
            {"", "track.new", R"({"name":"Gtr","count":3})", R"({"tracks":[1,2,3]})", "tracks",
             "Gtr/audio/Mono|Gtr 1/audio/Mono|Gtr 2/audio/Mono"},
            {"", "track.new", R"({"name":""})", R"({"tracks":[1]})", "tracks", " 1/audio/Mono"},
            {"", "track.new", R"({"timebase":"ticks"})", R"({"tracks":[1]})", "tracks",
             "Audio 1/audio/Mono ticks"},
            {"", "track.new", R"({"kind":"midi","timebase":"Ticks"})", R"({"tracks":[1]})", "tracks",
             "MIDI 1/midi/Mono"},
            {"", "track.new", R"({"kind":"midi","timebase":true})", R"({"tracks":[1]})", "tracks",
             "MIDI 1/midi/Mono ticks"},
            // Each folder's bus takes the next id after the folder.
            {"", "track.new", R"({"kind":"folder","count":2})", R"({"tracks":[1,3]})", "busses",
             "2:Folder 1 Bus|4:Folder 2 Bus"},
            {"", "track.new", R"({"rows":[{"kind":"aux"},{"kind":"vca","count":2}],"kind":"midi"})",
             R"({"tracks":[1,2,3]})", "tracks", "Aux 1/aux/Stereo|VCA 1/vca/Mono|VCA 2/vca/Mono"},
            // New tracks go before the master fader.
            {"track.new {\"kind\":\"master\"}", "track.new", "{}", R"({"tracks":[2]})", "tracks",
             "Audio 1/audio/Mono|Master 1/master/Stereo"},
        });
}

// Folder and bus draw from the same id sequence. In the second case the setup folder takes 3 and
// its bus 4, so the folder under test gets 5. Its default bus name "Folder 2 Bus" meets the
// existing "folder 2 bus" and becomes "Folder 2 Bus 2".
TEST(TrackNew, FolderBussesAreNamedApartOrReusedIgnoringCase) {
    run_cases(
        with_busses, probe,
        {
            // "Folder 1 Bus" is taken exactly: the new bus is numbered from 2.
            {"", "track.new", R"({"kind":"folder"})", R"({"tracks":[3]})", "busses",
             "1:Folder 1 Bus|2:folder 2 bus|4:Folder 1 Bus 2"},
            // Names that differ only in case count as taken: each folder gets a bus of its own.
            {"track.new {\"kind\":\"folder\"}", "track.new", R"({"kind":"folder"})", R"({"tracks":[5]})",
             "tracks", "Folder 1/folder/Stereo in=Folder 1 Bus 2|Folder 2/folder/Stereo in=Folder 2 Bus 2"},
        });
}

// A bad row refuses the whole request, even when valid rows come before it. The limit applies to
// the sum over the rows: 100 + 29 is 129, and so is 128 plus a row whose count "x" falls back to
// one. With both a bad kind and a bad format, the kind is the one reported.
TEST(TrackNew, RefusalsLeaveNoTracksBehind) {
    // Starts with one empty row and appends 128 more, giving 129, the smallest number of rows over
    // the limit.
    std::string rows129 = "{\"rows\":[{}";
    for (int i = 1; i < 129; ++i)
        rows129 += ",{}";
    rows129 += "]}";
    // The strings joined inside the tables are temporaries. They live until the end of the
    // run_cases statement, so the c_str() pointers in the rows stay valid for the whole call;
    // moving a table into a variable of its own would leave them dangling.
    const std::string e = "bad parameters for `track.new`: ";
    const std::string limit = e + "a single creation is limited to 128 tracks";
    run_cases(
        empty_session, probe,
        {
            {"", "track.new", R"({"rows":null})", (e + "`rows` must be an array").c_str(), "tracks", ""},
            {"", "track.new", R"({"rows":[]})", (e + "`rows` must contain 1–128 rows").c_str(), "tracks", ""},
            {"", "track.new", rows129.c_str(), (e + "`rows` must contain 1–128 rows").c_str(), "tracks", ""},
            {"", "track.new", R"({"rows":[{},1]})",
             (e + "each row must be an object without nested rows").c_str(), "tracks", ""},
            {"", "track.new", R"({"rows":[{"rows":[{}]}]})",
             (e + "each row must be an object without nested rows").c_str(), "tracks", ""},
            {"", "track.new", R"({"rows":[{"count":100},{"count":29}]})", limit.c_str(), "tracks", ""},
            {"", "track.new", R"({"rows":[{"count":128},{"count":"x"}]})", limit.c_str(), "tracks", ""},
            {"", "track.new", R"({"rows":[{},{"kind":"bogus"}]})", (e + "unknown kind `bogus`").c_str(),
             "tracks", ""},
            {"", "track.new", R"({"kind":"bogus","format":"nope"})", (e + "unknown kind `bogus`").c_str(),
             "tracks", ""},
            {"", "track.new", R"({"format":"Nope"})", (e + "unknown format `Nope`").c_str(), "tracks", ""},
        });
    // A failed creation keeps the selection it found.
    run_cases(empty_session, probe,
              {{"track.new {}\ntrack.scroll_to {\"track\":1}", "track.new",
                R"({"rows":[{"count":3},{"format":"bad"}]})", (e + "unknown format `bad`").c_str(),
                "selection", "1"}});
}

// A single oversized count is cut to 128 instead of refused, also inside a row, unlike several
// rows whose sum passes the limit. The last two values test the number conversion: 1e300 is beyond
// any integer type, and the other is the largest unsigned 64-bit value.
TEST(TrackNew, CountsAreClampedTo128) {
    for (const char* params : {R"({"count":1000})", R"({"rows":[{"count":600}]})", R"({"count":1e300})",
                               R"({"count":18446744073709551615})"}) {
        // A fresh engine for each value keeps the track, selection and undo counts below from
        // adding up across the loop.
        Engine e(Session{});
        auto r = e.execute("track.new", J(params));
        // Must be an ASSERT, because the next line dereferences the result.
        ASSERT_TRUE(r.ok()) << params;
        EXPECT_EQ((*r)["tracks"].size(), 128u) << params;
        EXPECT_EQ(e.session->tracks.size(), 128u);
        EXPECT_EQ(e.session->edit.selected_tracks.size(), 128u);
        EXPECT_EQ(e.undo_stack.size(), 1u) << "one creation is one undo step";
    }
}

TEST(TrackNew, RunningOutOfIdsIsRefusedWithTheSessionsText) {
    Session s;
    // At most two ids are left, so a request for three tracks runs out partway. The session must
    // still end up without tracks, not with the ones that had an id.
    s.next_id = arith::kU64Max - 1;
    Engine e(std::move(s));
    EXPECT_EQ(run(e, "track.new", J(R"({"count":3})")), "the session id space is exhausted");
    EXPECT_TRUE(e.session->tracks.empty());
}

// The steps share one engine, so their order is part of the test. Tracks 1 and 2 both start as
// "Vox", and even keeping that name is refused while the other holds it. After track 1 becomes
// "Lead", track 2 is the sole holder and may keep "Vox", while "Lead" is now closed to track 3.
TEST(TrackAttributes, RenameSeesEveryOtherHolderOfTheName) {
    // Two tracks of one name, as a damaged file may hold: neither may take the
    // name again, and once one gives it up the other keeps it.
    Session s = Session::named("Twins", 48000);
    // The records are pushed straight into the session because track.rename refuses to create such
    // a pair of equal names.
    for (Id id : {1, 2, 3})
        s.tracks.push_back(model::Track::create(id, id == 3 ? "Pad" : "Vox", TrackKind::Audio,
                                                ChannelFormat(ChannelFormat::Kind::Mono), {}));
    // Ids 1 to 3 were given by hand, so the counter has to be moved past them.
    s.next_id = 4;
    Engine e(std::move(s));
    const std::string taken = "bad parameters for `track.rename`: a track named `Vox` already exists";
    // The reply is either the JSON of a success or the full error text, since run returns both as
    // a string.
    struct Step {
        const char* params;
        std::string reply;
    };
    for (const Step& step :
         {Step{R"({"track":1,"name":"Vox"})", taken}, Step{R"({"track":2,"name":"Vox"})", taken},
          Step{R"({"track":3,"name":"Vox"})", taken},
          Step{R"({"track":1,"name":"Lead"})", R"({"name":"Lead"})"},
          Step{R"({"track":2,"name":"Vox"})", R"({"name":"Vox"})"},
          Step{R"({"track":3,"name":"Lead"})", "bad parameters for `track.rename`: a track "
                                               "named `Lead` already exists"}})
        EXPECT_EQ(run(e, "track.rename", J(step.params)), step.reply) << step.params;
    EXPECT_EQ(e.session->tracks[0].name, "Lead");
    EXPECT_EQ(e.session->tracks[1].name, "Vox");
}

// The rename rows fix these rules: a track may be addressed by id or by name, surrounding blanks
// are trimmed, including the wide space U+3000, and a name that is blank after trimming counts as
// missing. The clash test respects case, so "vox" may stand beside "Vox". In the colour rows 17 is
// a palette index, while array channels are clamped, 300 to 255 and -5 to 0, and the fractional
// 12.5 becomes 0.
TEST(TrackAttributes, RenameCommentsColorHeightViewElastic) {
    const std::string rn = "bad parameters for `track.rename`: ";
    // Seventy characters, six over the 64 that a name keeps. The excess is cut without an error,
    // and the reply reports the shortened name.
    const std::string long_name(70, 'x');
    const std::string long_reply = R"({"name":")" + std::string(64, 'x') + R"("})";
    const std::string long_params = R"({"track":1,"name":")" + long_name + R"("})";
    const std::string long_state = std::string(64, 'x') + "|Vox|Pad|Seq|Drums|Wide|Main";
    run_cases(
        strip_session, probe,
        {
            {"", "track.rename", R"({"track":"Bass","name":"  Low End \u3000"})", R"({"name":"Low End"})",
             "name", "Low End|Vox|Pad|Seq|Drums|Wide|Main"},
            {"", "track.rename", R"({"track":1,"name":"vox"})", R"({"name":"vox"})", "name",
             "vox|Vox|Pad|Seq|Drums|Wide|Main"},
            {"", "track.rename", long_params.c_str(), long_reply.c_str(), "name", long_state.c_str()},
            {"", "track.rename", R"({"track":1,"name":"Vox"})",
             (rn + "a track named `Vox` already exists").c_str(), "name", "Bass|Vox|Pad|Seq|Drums|Wide|Main"},
            {"", "track.rename", R"({"track":1,"name":" "})", (rn + "`name` required").c_str(), "name",
             "Bass|Vox|Pad|Seq|Drums|Wide|Main"},
            {"", "track.rename", R"({"track":1,"name":5})", (rn + "`name` required").c_str(), "name",
             "Bass|Vox|Pad|Seq|Drums|Wide|Main"},
            {"", "track.rename", R"({"name":"X"})", (rn + "`track` required").c_str(), "name",
             "Bass|Vox|Pad|Seq|Drums|Wide|Main"},
            {"", "track.rename", R"({"track":99,"name":"X"})", (rn + "no track with id 99").c_str(), "name",
             "Bass|Vox|Pad|Seq|Drums|Wide|Main"},
            // A folder's bus follows its name, numbered apart from other busses.
            {"", "track.rename", R"({"track":"Drums","name":"Beats"})", R"({"name":"Beats"})", "busses",
             "6:Beats Bus|7:Keys Bus"},
            {"", "track.rename", R"({"track":"Drums","name":"Keys"})", R"({"name":"Keys"})", "busses",
             "6:Keys Bus 2|7:Keys Bus"},
            {"track.rename {\"track\":\"Drums\",\"name\":\"Keys\"}", "track.rename",
             R"({"track":"Keys","name":"Drums"})", R"({"name":"Drums"})", "busses", "6:Drums Bus|7:Keys Bus"},

            {"", "track.comments", R"({"track":2,"comments":"take 3"})", "{}", "comments", "|take 3|||||"},
            {"track.comments {\"track\":2,\"comments\":\"x\"}", "track.comments", R"({"track":2})", "{}",
             "comments", "||||||"},
            {"", "track.comments", R"({"comments":"x"})",
             "bad parameters for `track.comments`: `track` required", "comments", "||||||"},

            {"", "track.color", R"({"tracks":[1,2],"color":17})", R"({"color":[94,170,214]})", "color",
             "94,170,214|94,170,214|80,190,168|104,186,98|168,196,76|222,196,72|140,140,140"},
            {"", "track.color", R"({"track":1,"color":[300,-5,12.5]})", R"({"color":[255,0,0]})", "color",
             "255,0,0|94,170,214|80,190,168|104,186,98|168,196,76|222,196,72|140,140,140"},
        });
    // Renaming a folder to its own name gives a bus named by hand back the name that follows the folder.
    {
        Session s = strip_session();
        // Bus 0 belongs to the "Drums" folder. Writing to the record directly makes its name
        // differ from the "Drums Bus" that a rename would give.
        s.busses[0].name = "By Hand";
        Engine e(std::move(s));
        EXPECT_EQ(run(e, "track.rename", J(R"({"track":"Drums","name":"Drums"})")), R"({"name":"Drums"})");
        EXPECT_EQ(probe(*e.session, "busses"), "6:Drums Bus|7:Keys Bus");
        // The track name did not change but the bus name did, so this rename stores an undo step.
        // A rename that changes nothing at all stores none, as the menu command test shows.
        EXPECT_EQ(e.undo_stack.size(), 1u);
    }
    // The palette colours of the fixture do not matter below; only the refusals.
    for (const char* bad : {"-1", "2.0", "[1,2]", "[1,2,3,4]", "\"red\"", "null"}) {
        Engine e(strip_session());
        // A bare number must be a whole, non-negative index, so 2.0 is refused although fractions
        // are accepted inside an array. Arrays need exactly three channels.
        EXPECT_EQ(run(e, "track.color", J(fmt::format(R"({{"track":1,"color":{}}})", bad))),
                  "bad parameters for `track.color`: `color` must be [r,g,b] or a palette index")
            << bad;
    }
    // Heights of the six tracks after the first, which these rows leave alone. The inner quotes
    // are there because a height is probed as JSON: a preset is a string and a custom height an
    // object such as {"Custom":100}.
    const std::string tail = R"(|"Medium"|"Medium"|"Medium"|"Medium"|"Medium"|"Medium")";
    const std::string uh = "bad parameters for `track.height`: unknown height";
    // A numeric height may come back as a preset: 15.6 and 0 give Micro, 87.5 gives Medium and
    // 1000 gives Extreme, whereas 100 stays a custom value. Text must name a preset, in any case,
    // so "100" in quotes is refused, as is a missing height. Accepted view and algorithm names are
    // stored as they were sent, and leaving out the algorithm resets it to null.
    run_cases(
        strip_session, probe,
        {
            {"", "track.height", R"({"track":1,"height":15.6})", R"({"height":"Micro"})", "height",
             (R"("Micro")" + tail).c_str()},
            {"", "track.height", R"({"track":1,"height":0})", R"({"height":"Micro"})", "height",
             (R"("Micro")" + tail).c_str()},
            {"", "track.height", R"({"track":1,"height":87.5})", R"({"height":"Medium"})", "height",
             (R"("Medium")" + tail).c_str()},
            {"", "track.height", R"({"track":1,"height":100})", R"({"height":{"Custom":100}})", "height",
             (R"({"Custom":100})" + tail).c_str()},
            {"", "track.height", R"({"track":1,"height":1000})", R"({"height":"Extreme"})", "height",
             (R"("Extreme")" + tail).c_str()},
            {"", "track.height", R"({"track":1,"height":"MEDIUM"})", R"({"height":"Medium"})", "height",
             (R"("Medium")" + tail).c_str()},
            {"", "track.height", R"({"track":1,"height":"100"})", uh.c_str(), "height",
             (R"("Medium")" + tail).c_str()},
            {"", "track.height", R"({"track":1,"height":"fit"})", uh.c_str(), "height",
             (R"("Medium")" + tail).c_str()},
            {"", "track.height", R"({"track":1})", uh.c_str(), "height", (R"("Medium")" + tail).c_str()},

            {"", "track.view", R"({"track":1,"view":"Volume"})", R"({"view":"Volume"})", "view",
             "Volume|waveform|volume|notes|volume|waveform|volume"},
            {"", "track.view", R"({"track":1,"view":"playlists"})", R"({"view":"playlists"})", "view",
             "playlists|waveform|volume|notes|volume|waveform|volume"},
            {"", "track.view", R"({"track":1,"view":"Waveform"})",
             "bad parameters for `track.view`: unknown view `Waveform`", "view",
             "waveform|waveform|volume|notes|volume|waveform|volume"},
            {"", "track.view", R"({"track":1,"view":3})", "bad parameters for `track.view`: `view` required",
             "view", "waveform|waveform|volume|notes|volume|waveform|volume"},

            {"", "track.elastic", R"({"track":1,"algorithm":"polyphonic"})", R"({"algorithm":"polyphonic"})",
             "elastic", "polyphonic|null|null|null|null|null|null"},
            {"", "track.elastic", R"({"track":1,"algorithm":"None"})", R"({"algorithm":"None"})", "elastic",
             "None|null|null|null|null|null|null"},
            {"track.elastic {\"track\":1,\"algorithm\":\"rhythmic\"}", "track.elastic", R"({"track":1})",
             R"({"algorithm":null})", "elastic", "null|null|null|null|null|null|null"},
        });
}

// A custom height of 100 lies between two presets, so one step up gives Large and one step down
// gives Medium. The reply counts the tracks that moved: with track 1 already at Extreme, stepping
// tracks 1 and 2 up reports 1.
TEST(TrackAttributes, HeightStepsMoveOnePresetAndSkipTheEnds) {
    const std::string tail = R"(|"Medium"|"Medium"|"Medium"|"Medium"|"Medium"|"Medium")";
    run_cases(strip_session, probe,
              {
                  {"track.height {\"track\":1,\"height\":100}", "track.height_up", R"({"track":1})",
                   R"({"changed":1})", "height", (R"("Large")" + tail).c_str()},
                  {"track.height {\"track\":1,\"height\":100}", "track.height_down", R"({"track":1})",
                   R"({"changed":1})", "height", (R"("Medium")" + tail).c_str()},
                  {"track.height {\"track\":1,\"height\":\"extreme\"}", "track.height_up",
                   R"({"tracks":[1,2]})", R"({"changed":1})", "height",
                   R"("Extreme"|"Large"|"Medium"|"Medium"|"Medium"|"Medium"|"Medium")"},
                  {"track.height {\"track\":1,\"height\":\"micro\"}", "track.height_down", R"({"track":1})",
                   R"({"changed":0})", "height", (R"("Micro")" + tail).c_str()},
              });
    // A fitted height above the largest preset steps down to it; a step
    // that changes nothing leaves no undo entry.
    Session s = strip_session();
    // Set on the record because track.height does not accept "fit". The fitted 500 is above the
    // largest preset, so the step down lands on Extreme and the following step up has nowhere to
    // go.
    s.tracks[0].height = model::TrackHeight::fit(500);
    Engine e(std::move(s));
    EXPECT_EQ(run(e, "track.height_down", J(R"({"track":1})")), R"({"changed":1})");
    // Nine characters cover the word Extreme and its two quotes, which is the first track's entry.
    EXPECT_EQ(probe(*e.session, "height").substr(0, 9), R"("Extreme")");
    EXPECT_EQ(run(e, "track.height_up", J(R"({"track":1})")), R"({"changed":0})");
    // The one entry comes from the step down.
    EXPECT_EQ(e.undo_stack.size(), 1u);
}

// Without a value the command toggles the tracks as a group: if any of them is off, all are
// switched on, and they are switched off only when all were on. With track 1 pinned, pinning 2 and
// 1 pins both; repeating it on two pinned tracks unpins both. The value may arrive under a key
// named after another flag, as with "inactive" for track.hide. The reply lists the tracks in the
// order they were requested.
TEST(TrackAttributes, FlagsShareTheirValueKeysAndToggleTogether) {
    // The fixture's starting state, one group of five flags per track in session order. The lone t
    // is track 4, the MIDI track, which runs on ticks. The last group belongs to track 9, so ids
    // and positions do not coincide.
    const char* none = "-----|-----|-----|----t|-----|-----|-----";
    run_cases(strip_session, probe,
              {
                  {"", "track.make_inactive", R"({"tracks":[1,2]})", R"({"tracks":[1,2],"value":true})",
                   "flags", "i----|i----|-----|----t|-----|-----|-----"},
                  {"track.hide {\"tracks\":[1,2]}", "track.hide", R"({"tracks":[1,2],"inactive":false})",
                   R"({"tracks":[1,2],"value":false})", "flags", none},
                  {"track.pin {\"track\":1}", "track.pin", R"({"tracks":[2,1]})",
                   R"({"tracks":[2,1],"value":true})", "flags", "--p--|--p--|-----|----t|-----|-----|-----"},
                  {"track.pin {\"tracks\":[1,2]}", "track.pin", R"({"tracks":[1,2]})",
                   R"({"tracks":[1,2],"value":false})", "flags", none},
                  // A present key that is not a boolean toggles; later keys are not consulted.
                  {"", "track.freeze", R"({"track":1,"hidden":"yes","value":false})",
                   R"({"tracks":[1],"value":true})", "flags", "---f-|-----|-----|----t|-----|-----|-----"},
                  {"", "track.timebase", R"({"track":4,"ticks":false})", R"({"tracks":[4],"value":false})",
                   "flags", "-----|-----|-----|-----|-----|-----|-----"},
                  {"", "track.timebase", R"({"track":9})", R"({"tracks":[9],"value":true})", "flags",
                   "-----|-----|-----|----t|-----|-----|----t"},
                  {"", "track.hide", R"({"tracks":[]})",
                   "bad parameters for `track.hide`: no tracks: pass `track`/`tracks` or select tracks",
                   "flags", none},
              });
}

// The arming row expects the same switches on tracks 1 and 4, although input_monitor was run on
// track 1 alone, and its reply counts both. The click track takes the next free id, 10, and goes
// in front of the master. A second one is numbered "Click 1" rather than refused or merged with
// the first.
TEST(TrackAttributes, MenuCommandsScrollArmClearAndClick) {
    run_cases(strip_session, probe,
              {
                  {"", "track.scroll_to", R"({"track":"Vox"})", R"({"track":2})", "selection", "2"},
                  {"", "track.scroll_to", "{}", "bad parameters for `track.scroll_to`: `track` required",
                   "selection", ""},
                  {"mix.record_arm {\"tracks\":[1,4]}\nmix.input_monitor {\"track\":1}",
                   "track.set_record_to_input_only", "{}", R"({"tracks":2})", "switches",
                   "---ri-|------|------|---ri-|------|------|------"},
                  {"", "track.create_click", "{}", R"({"track":10})", "tracks",
                   "Bass/audio/Mono|Vox/audio/Mono|Pad/aux/Stereo|Seq/midi/Mono ticks|Drums/folder/Stereo "
                   "in=Drums Bus|Wide/audio/5.1|Click/aux/Mono #click|Main/master/Stereo"},
                  {"track.create_click", "track.create_click", "{}", R"({"track":11})", "name",
                   "Bass|Vox|Pad|Seq|Drums|Wide|Click|Click 1|Main"},
              });
    // One engine is kept for the rest of the test, because the undo counts below build on each
    // other.
    Engine e(strip_session());
    EXPECT_EQ(run(e, "track.create_click", J("{}")), R"({"track":10})");
    EXPECT_TRUE(e.session->edit.click);
    // The new click track is not selected, so a later command that works on the selection does not
    // pick it up.
    EXPECT_TRUE(e.session->edit.selected_tracks.empty());
    // Nothing stored: no undo entry, no revision.
    const auto revision = e.revision;
    EXPECT_EQ(run(e, "track.clear_clip_indicators", J("{}")), R"({"cleared":true})");
    EXPECT_EQ(e.revision, revision);
    // An unchanged rename leaves no undo entry; set_record_to_input_only
    // always does, even with nothing armed.
    EXPECT_EQ(run(e, "track.rename", J(R"({"track":1,"name":"Bass"})")), R"({"name":"Bass"})");
    // The single entry is the click track's creation; neither clearing the indicators nor the
    // unchanged rename added one.
    EXPECT_EQ(e.undo_stack.size(), 1u);
    EXPECT_EQ(run(e, "track.set_record_to_input_only", J("{}")), R"({"tracks":0})");
    EXPECT_EQ(e.undo_stack.size(), 2u);
}

// Pins the shape of the catalogue, so adding, moving or reclassifying a track or mix command means
// updating the numbers here.
TEST(CommandTables, RowsFlagsAndAvailability) {
    // Keeps pointers to the catalogue's rows under keys that view their ids, so the rows must
    // outlive the map. If an id occurred twice, emplace would keep the first row.
    std::map<std::string_view, const CommandSpec*> rows;
    for (const auto& row : catalog::all())
        rows.emplace(row.id, &row);
    // Copies a run of consecutive rows beginning at the given id. The two ends come from separate
    // calls of catalog::all(), which therefore has to return the same sequence each time.
    auto in_catalogue = [&](const char* first, std::size_t count) {
        auto it = std::find_if(catalog::all().begin(), catalog::all().end(),
                               [&](const CommandSpec& r) { return r.id == first; });
        EXPECT_NE(it, catalog::all().end()) << first;
        return std::vector<CommandSpec>(it, it + static_cast<std::ptrdiff_t>(count));
    };
    // The four modules in catalogue order: first id, count, last id.
    struct Module {
        // Both ends and the length are given, so a row inserted in or removed from the middle of a
        // module shifts its last id and fails the comparison.
        const char* first;
        std::size_t count;
        const char* last;
    };
    std::vector<CommandSpec> all;
    for (const Module& m :
         {Module{"track.new", 44, "track.elastic"}, Module{"mix.volume", 32, "automation.copy_to_send"},
          Module{"track.object", 21, "track.toggle_recent_playlist"},
          Module{"mix.surround_pan", 3, "setup.main_format"}}) {
        auto module = in_catalogue(m.first, m.count);
        EXPECT_EQ(module.back().id, m.last);
        all.insert(all.end(), module.begin(), module.end());
    }
    // These commands sit outside the four runs above and are fetched by id; at() throws if one is
    // absent from the catalogue.
    for (const char* single :
         {"engine.clap_plugins", "engine.vst3_plugins", "mix.insert_state", "mix.instrument",
          "mix.instrument_param", "mix.sampler_load", "mix.sampler_clear"})
        all.push_back(*rows.at(single));
    // The modules give 44 + 32 + 21 + 3 = 100 rows and the single commands seven more.
    ASSERT_EQ(all.size(), 107u);

    std::map<std::string, int> tally;
    for (const auto& r : all) {
        // A row that is undoable without being journaled would be counted under "neither", since
        // undoable() is consulted for journaled rows alone.
        tally[r.keeps.journaled() ? (r.keeps.undoable() ? "journaled+undoable" : "journaled") : "neither"]++;
        const auto rule = r.enabled;
        // Sorts a row by the identity of its availability rule, not by what the rule answers. An
        // unlisted rule is counted as "other", a key the expected map lacks, so a single such row
        // fails the comparison.
        tally[rule == enabled::always               ? "always"
              : rule == enabled::has_selection      ? "selection"
              : rule == enabled::has_tracks         ? "tracks"
              : rule == enabled::has_edit_selection ? "edit selection"
                                                    : "other"]++;
        EXPECT_NE(r.keeps, Keeps::view_only) << r.id;
        EXPECT_NE(r.handler, nullptr) << r.id;
    }
    // Both groupings cover the same 107 rows: 101 + 3 + 3 by what is kept, and 13 + 81 + 9 + 4 by
    // availability. A changed row therefore moves one count down and another up within its group.
    EXPECT_EQ(tally, (std::map<std::string, int>{{"journaled+undoable", 101},
                                                 {"journaled", 3},
                                                 {"neither", 3},
                                                 {"always", 13},
                                                 {"selection", 81},
                                                 {"tracks", 9},
                                                 {"edit selection", 4}}));

    // Labels repeat, menu paths tell the two "All" rows apart.
    EXPECT_EQ(rows.at("track.bypass_inserts")->label, "All");
    EXPECT_EQ(rows.at("track.mute_sends")->label, "All");
    EXPECT_EQ(rows.at("track.bypass_inserts")->menu,
              (std::vector<std::string_view>{"Track", "Bypass Inserts"}));
    EXPECT_EQ(rows.at("track.mute_sends")->menu, (std::vector<std::string_view>{"Track", "Mute Sends"}));
    EXPECT_EQ(rows.at("track.new")->shortcut, "Cmd+Shift+N");
    // The parameter help is compared character by character, including the ellipsis and the dash,
    // and has to be edited together with the accepted fields. Its 128 is the limit tested in the
    // creation cases.
    EXPECT_EQ(
        rows.at("track.new")->params,
        "{count?: 1, format?: mono|stereo|5.1…, kind?: audio|aux|master|midi|instrument|vca|folder, name?, "
        "timebase?: samples|ticks, instrument?: plugin id, rows?: [objects with the same fields] (1–128 "
        "tracks total)}");
}

} // namespace
} // namespace velmora::engine
