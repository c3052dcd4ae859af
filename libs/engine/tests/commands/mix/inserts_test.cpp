// A track's insert slots driven through Engine::execute (and the texts the
// mixer commands store). Each case runs setup commands, then
// one command, and compares the reply (or the error text) and one part of a
// JSON view of the session; a refused command must leave the session as it was.

#include "command_cases.h"
#include "mixer_fixture.h"

#include <velmora/engine/track_ops.h>

#include <cmath>
#include <limits>
#include <string>

namespace velmora::engine {
namespace {

using model::ChannelFormat;
using model::TrackKind;
using testing::J;
using testing::reply_of;
using testing::run_cases;
using testing::run_setup;
using testing::view;
using testing::view_at;
using namespace testing::mixer_cmds;

// Covers how a slot is chosen and what happens to its neighbours. Without a slot, or with null, an
// insert takes the first free one, which is 3 here. Moving slot 0 to "d" leaves null behind and
// does not shift the slots between them. Removing from an empty slot succeeds and changes nothing.
TEST(Inserts, AddReplaceRemoveAndMove) {
    // Error prefix for the `mix.insert` rows. The remove and move rows spell out their own, since
    // the prefix names the command that refused.
    const std::string e = "bad parameters for `mix.insert`: ";
    // Seven inserts without a slot fill 3 to 9, because the fixture already uses 0 to 2. An eighth
    // must then be refused, while an insert that names slot 4 still replaces what is there.
    const std::string fill =
        "mix.insert {\"track\":1,\"plugin\":\"gain\"}\nmix.insert {\"track\":1,\"plugin\":\"gain\"}\n"
        "mix.insert {\"track\":1,\"plugin\":\"gain\"}\nmix.insert {\"track\":1,\"plugin\":\"gain\"}\n"
        "mix.insert {\"track\":1,\"plugin\":\"gain\"}\nmix.insert {\"track\":1,\"plugin\":\"gain\"}\n"
        "mix.insert {\"track\":1,\"plugin\":\"gain\"}";
    // The slots of track 1 as the fixture leaves them: three in use and seven null. Most refused
    // rows compare the whole list with it, so a change in the wrong slot shows up too.
    const char* bass_slots =
        R"(["eq_7band","compressor","au:aufx:dely:appl",null,null,null,null,null,null,null])";
    // Slots can be written as numbers, letters or number texts: "B" is 1 and " +07 " is 7. The
    // number 3.0 is refused although it is whole, and so are 10 and "k", which lie just past the
    // last slot. The two rows with track 99 fix the order of the checks: an unknown plugin is
    // reported before a missing track, so only the row with a known plugin complains about the
    // track.
    run_cases(
        mixer_session, view_at,
        {
            {"", "mix.insert", R"({"track":1,"plugin":"eq_7band"})",
             R"({"plugin":"eq_7band","slot":3,"track":1})", "/tracks/0/mixer/inserts/3/params/mid_freq",
             "1000.0"},
            {"", "mix.insert", R"({"track":1,"plugin":"eq_7band","slot":null})",
             R"({"plugin":"eq_7band","slot":3,"track":1})", "/tracks/0/mixer/inserts/3/preset",
             R"("<factory default>")"},
            {"", "mix.insert", R"({"track":1,"slot":"B","plugin":"chorus"})",
             R"({"plugin":"chorus","slot":1,"track":1})", "/tracks/0/plugins/1", R"("chorus")"},
            {"", "mix.insert", R"({"track":1,"slot":" +07 ","plugin":"chorus"})",
             R"({"plugin":"chorus","slot":7,"track":1})", "/tracks/0/plugins/7", R"("chorus")"},
            // A number far above the maximum stores the maximum; a non-number the default.
            {"", "mix.insert",
             R"({"track":1,"plugin":"eq_7band","params":{"mid_freq":1e300,"mid_gain":"x"}})",
             R"({"plugin":"eq_7band","slot":3,"track":1})", "/tracks/0/mixer/inserts/3/params/mid_freq",
             "8000.0"},
            {"", "mix.insert",
             R"({"track":1,"plugin":"eq_7band","params":{"mid_freq":1e300,"mid_gain":"x"}})",
             R"({"plugin":"eq_7band","slot":3,"track":1})", "/tracks/0/mixer/inserts/3/params/mid_gain",
             "0.0"},
            // On/off values are not rounded in slots.
            {"", "mix.insert", R"({"track":1,"plugin":"eq_7band","params":{"hpf_on":0.4}})",
             R"({"plugin":"eq_7band","slot":3,"track":1})", "/tracks/0/mixer/inserts/3/params/hpf_on",
             "0.4000000059604645"},
            {"", "mix.insert", R"({"track":1,"plugin":"eq_7band","params":{"zzz":1}})",
             (e + "`eq_7band` has no parameter `zzz`").c_str(), "/tracks/0/plugins", bass_slots},
            {"", "mix.insert", R"({"track":1,"plugin":5})", (e + "`plugin` required").c_str(),
             "/tracks/0/plugins", bass_slots},
            {"", "mix.insert", R"({"track":99,"plugin":"au:aufx:dely:appl"})",
             (e + "unknown plugin `au:aufx:dely:appl`").c_str(), "/tracks/0/plugins", bass_slots},
            {"", "mix.insert", R"({"track":99,"plugin":"eq_7band"})", (e + "no track with id 99").c_str(),
             "/tracks/0/plugins", bass_slots},
            {"", "mix.insert", R"({"track":1,"slot":10,"plugin":"chorus"})",
             (e + "`slot` must be 0..9 or a..j").c_str(), "/tracks/0/plugins", bass_slots},
            {"", "mix.insert", R"({"track":1,"slot":"k","plugin":"chorus"})",
             (e + "`slot` must be 0..9 or a..j").c_str(), "/tracks/0/plugins", bass_slots},
            {"", "mix.insert", R"({"track":1,"slot":3.0,"plugin":"chorus"})",
             (e + "`slot` must be 0..9 or a..j").c_str(), "/tracks/0/plugins", bass_slots},
            {fill.c_str(), "mix.insert", R"({"track":1,"plugin":"chorus"})",
             (e + "all insert slots are in use").c_str(), "/tracks/0/plugins/9", R"("gain")"},
            {fill.c_str(), "mix.insert", R"({"track":1,"plugin":"chorus","slot":4})",
             R"({"plugin":"chorus","slot":4,"track":1})", "/tracks/0/plugins/4", R"("chorus")"},

            {"", "mix.insert_remove", R"({"track":1,"slot":"e"})", "{}", "/tracks/0/plugins", bass_slots},
            {"", "mix.insert_remove", R"({"track":1,"slot":0})", "{}", "/tracks/0/plugins/0", "null"},
            {"", "mix.insert_remove", R"({"track":1})",
             "bad parameters for `mix.insert_remove`: `slot` must be 0..9 or a..j", "/tracks/0/plugins",
             bass_slots},

            {"", "mix.insert_move", R"({"track":1,"from":0,"to":"d"})", "{}", "/tracks/0/plugins",
             R"([null,"compressor","au:aufx:dely:appl","eq_7band",null,null,null,null,null,null])"},
            {"", "mix.insert_move", R"({"track":1,"from":12,"to":0})",
             "bad parameters for `mix.insert_move`: `from` slot", "/tracks/0/plugins", bass_slots},
            {"", "mix.insert_move", R"({"track":1,"from":1,"to":"z"})",
             "bad parameters for `mix.insert_move`: `to` slot", "/tracks/0/plugins", bass_slots},
        });
}

// Without `value` the bypass command flips the present setting, and with it the setting is stored
// as given. Parameter values pass through a float, which is why 0.4 comes back as
// 0.4000000059604645 and the lower limit of `mid_q` as 0.10000000149011612.
TEST(Inserts, BypassAndParameters) {
    // The single and the plural command report under their own ids, so the rows need two prefixes
    // that differ by one letter.
    const std::string p = "bad parameters for `mix.insert_param`: ";
    const std::string ps = "bad parameters for `mix.insert_params`: ";
    // The view of slot 0 starts with empty `params`, so it lists only what a command has stored.
    // `mix.insert_params` sets all its values or none: one bad name keeps the valid `mid_gain`
    // out. Unknown names are looked for before bad values, so "aaa" with a text value is reported
    // as unknown. Both error lists are sorted, and true does not count as a number. An empty
    // `params` can still carry a new preset, and the reply then says 0 were set.
    run_cases(
        mixer_session, view_at,
        {
            {"", "mix.insert_bypass", R"({"track":1,"slot":0})", R"({"bypass":true})",
             "/tracks/0/mixer/inserts/0/bypass", "true"},
            {"mix.insert_bypass {\"track\":1,\"slot\":0}", "mix.insert_bypass", R"({"track":1,"slot":0})",
             R"({"bypass":false})", "/tracks/0/mixer/inserts/0/bypass", "false"},
            {"", "mix.insert_bypass", R"({"track":1,"slot":0,"value":false})", R"({"bypass":false})",
             "/tracks/0/mixer/inserts/0/bypass", "false"},
            {"", "mix.insert_bypass", R"({"track":1,"slot":5})",
             "bad parameters for `mix.insert_bypass`: empty slot", "/tracks/0/mixer/inserts/5", "null"},

            {"", "mix.insert_param", R"({"track":1,"slot":0,"param":"hpf_on","value":0.4})",
             R"({"value":0.4000000059604645})", "/tracks/0/mixer/inserts/0/params",
             R"({"hpf_on":0.4000000059604645})"},
            {"", "mix.insert_param", R"({"track":1,"slot":0,"param":"mid_q","value":-3})",
             R"({"value":0.10000000149011612})", "/tracks/0/mixer/inserts/0/params",
             R"({"mid_q":0.10000000149011612})"},
            {"", "mix.insert_param", R"({"track":1,"slot":0,"param":"hpf_on","value":"1"})",
             (p + "`value` must be a number").c_str(), "/tracks/0/mixer/inserts/0/params", "{}"},
            {"", "mix.insert_param", R"({"track":1,"slot":0,"value":1})", (p + "`param` required").c_str(),
             "/tracks/0/mixer/inserts/0/params", "{}"},
            {"", "mix.insert_param", R"({"track":1,"slot":0,"param":"zzz","value":1})",
             (p + "`eq_7band` has no parameter `zzz`").c_str(), "/tracks/0/mixer/inserts/0/params", "{}"},
            {"", "mix.insert_param", R"({"track":1,"slot":2,"param":"x","value":1})",
             (p + "unknown plugin").c_str(), "/tracks/0/mixer/inserts/2/params", "{}"},
            {"", "mix.insert_param", R"({"track":1,"slot":4,"param":"x","value":1})",
             (p + "empty slot").c_str(), "/tracks/0/mixer/inserts/4", "null"},

            {"", "mix.insert_params", R"({"track":1,"slot":0,"params":{"mid_gain":30,"low_mid_q":2}})",
             R"({"set":2})", "/tracks/0/mixer/inserts/0/params", R"({"low_mid_q":2.0,"mid_gain":24.0})"},
            {"", "mix.insert_params", R"({"track":1,"slot":0,"params":{"mid_gain":3,"zzz":1,"aaa":"x"}})",
             (ps + "`eq_7band` has no parameter(s): aaa, zzz").c_str(), "/tracks/0/mixer/inserts/0/params",
             "{}"},
            {"", "mix.insert_params",
             R"({"track":1,"slot":0,"params":{"mid_q":"a","hpf_on":true,"mid_gain":1}})",
             (ps + "parameter(s) need a numeric value: hpf_on, mid_q").c_str(),
             "/tracks/0/mixer/inserts/0/params", "{}"},
            {"", "mix.insert_params", R"({"track":1,"slot":0,"params":{},"preset":"Warm"})", R"({"set":0})",
             "/tracks/0/mixer/inserts/0/preset", R"("Warm")"},
            {"", "mix.insert_params", R"({"track":1,"slot":0,"params":[]})",
             (ps + "`params` must be an object").c_str(), "/tracks/0/mixer/inserts/0/params", "{}"},
            {"", "mix.insert_params", R"({"track":1,"slot":2,"params":{}})", (ps + "unknown plugin").c_str(),
             "/tracks/0/mixer/inserts/2/params", "{}"},
        });
}

// A state travels as base64 text and the reply counts the decoded bytes, so four characters
// without padding make 3. Null or a missing `state` removes what is stored and answers 0 bytes.
TEST(Inserts, StoredState) {
    const std::string bad = "bad parameters for `mix.insert_state`: ";
    // Setup for the two rows that clear a state; without a stored one, the null they expect would
    // prove nothing.
    const char* stored = "mix.insert_state {\"track\":1,\"slot\":0,\"state\":\"AAEC\"}";
    // This command reads slots by its own rules: "instrument" in upper or lower case means the
    // track's instrument, and a slot that holds nothing is refused rather than filled. The
    // messages tell a form that cannot be a slot, such as -1 or 2.0, from one that is well formed
    // but too large, such as 12 or "k". Line breaks inside the text are dropped before it is
    // stored. A `tracks` list does not stand in for `track`.
    run_cases(mixer_session, view_at,
              {
                  {"", "mix.insert_state", R"({"track":3,"slot":"INSTRUMENT","state":"AAEC"})",
                   R"({"bytes":3})", "/tracks/2/instrument/state", R"("AAEC")"},
                  {"", "mix.insert_state", R"({"track":"Bass","slot":" a ","state":"AA\nE\r\nC"})",
                   R"({"bytes":3})", "/tracks/0/mixer/inserts/0/state", R"("AAEC")"},
                  {stored, "mix.insert_state", R"({"track":1,"slot":0,"state":null})", R"({"bytes":0})",
                   "/tracks/0/mixer/inserts/0/state", "null"},
                  {stored, "mix.insert_state", R"({"track":1,"slot":"+0"})", R"({"bytes":0})",
                   "/tracks/0/mixer/inserts/0/state", "null"},
                  {"", "mix.insert_state", R"({"track":1,"slot":"instrument","state":"AAEC"})",
                   (bad + "empty slot").c_str(), "/tracks/0/instrument", "null"},
                  {"", "mix.insert_state", R"({"track":1,"slot":5,"state":"AAEC"})",
                   (bad + "empty slot").c_str(), "/tracks/0/mixer/inserts/5", "null"},
                  {"", "mix.insert_state", R"({"track":1,"slot":-1})",
                   (bad + "`slot` must be a number or a letter").c_str(), "/tracks/0/mixer/inserts/0/state",
                   "null"},
                  {"", "mix.insert_state", R"({"track":1,"slot":2.0})",
                   (bad + "`slot` must be a number or a letter").c_str(), "/tracks/0/mixer/inserts/0/state",
                   "null"},
                  {"", "mix.insert_state", R"({"track":1,"slot":12})", (bad + "slot out of range").c_str(),
                   "/tracks/0/mixer/inserts/0/state", "null"},
                  {"", "mix.insert_state", R"({"track":1,"slot":"k"})", (bad + "slot out of range").c_str(),
                   "/tracks/0/mixer/inserts/0/state", "null"},
                  {"", "mix.insert_state", R"({"track":1})", (bad + "`slot` required").c_str(),
                   "/tracks/0/mixer/inserts/0/state", "null"},
                  {"", "mix.insert_state", R"({"tracks":[1],"slot":0})", (bad + "`track` required").c_str(),
                   "/tracks/0/mixer/inserts/0/state", "null"},
                  {"", "mix.insert_state", R"({"track":1,"slot":0,"state":5})",
                   (bad + "`state` must be a base64 string or null").c_str(),
                   "/tracks/0/mixer/inserts/0/state", "null"},
                  {"", "mix.insert_state", R"({"track":1,"slot":0,"state":"!!"})",
                   (bad + "`state` is not valid base64 (or is too large)").c_str(),
                   "/tracks/0/mixer/inserts/0/state", "null"},
              });
    // Storing the state a slot already holds is no change at all.
    Engine e(mixer_session());
    run_setup(e, "mix.insert_state {\"track\":1,\"slot\":0,\"state\":\"AAEC\"}");
    // Read after the setup, so that the first storing of the state is not counted and only the two
    // commands below could move it.
    const auto revision = e.revision;
    // The space is dropped before the comparison with the stored text, so this counts as the same
    // state although the parameter is spelled differently.
    EXPECT_EQ(reply_of(e, "mix.insert_state", J(R"({"track":1,"slot":0,"state":"AA EC"})")),
              R"({"bytes":3})");
    EXPECT_EQ(reply_of(e, "mix.insert_state", J(R"({"track":1,"slot":1,"state":""})")), R"({"bytes":0})");
    EXPECT_EQ(e.revision, revision);
}

// A stored state holds a hosted slot's values, so storing one drops the
// values stored before it; a built-in never takes a state and keeps them.
TEST(Inserts, AStoredStateDropsTheValuesAHostedSlotStoredBeforeIt) {
    // The session is prepared by hand before the engine takes it over, because `mix.insert_param`
    // refuses slot 2 with "unknown plugin" and so cannot put a value there.
    Session s = mixer_session();
    s.find_track(1)->mixer.inserts[2]->params = {{"time", 0.25f}};
    Engine e(std::move(s));
    // Returns a copy read from the session at the time of the call, so a later command cannot
    // change a result already taken, and each check sees the present state.
    const auto params = [&](std::size_t slot) { return e.session->tracks[0].mixer.inserts[slot]->params; };
    // Both slots must hold a value before their states are stored; slot 0 gets its own here and
    // slot 2 had one from the start. In the other order nothing would be left to drop.
    run_setup(e, "mix.insert_param {\"track\":1,\"slot\":0,\"param\":\"input_gain\",\"value\":2}\n"
                 "mix.insert_state {\"track\":1,\"slot\":0,\"state\":\"AAEC\"}\n"
                 "mix.insert_state {\"track\":1,\"slot\":2,\"state\":\"AAEC\"}");
    EXPECT_EQ(params(0).at("input_gain"), 2.0f);
    EXPECT_TRUE(params(2).empty());
    // Taking the state away again must not touch the built-in's values either.
    run_setup(e, "mix.insert_state {\"track\":1,\"slot\":0,\"state\":null}");
    EXPECT_EQ(params(0).at("input_gain"), 2.0f);
}

// Checks the limiting functions directly, with bounds the commands above do not produce. Bounds in
// the wrong order are swapped, so 4..0 limits like 0..4. A NaN bound does not limit its side: with
// min NaN, -50 stays -50 while 9 is still cut to 4.
TEST(Inserts, LimitsGuardAgainstBoundsOutOfOrderOrMissing) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    // A value that is not finite stores the default, or 0 if the default is NaN too. The default
    // is not limited in turn: with bounds -inf..0 and a default of 2, the value -inf stores 2. No
    // row expects NaN, which would fail any equality check.
    const struct {
        float min, max, def, value, stored;
    } rows[] = {
        {0, 4, 1, 9, 4},     {0, 4, 1, -1, 0},      {0, 4, 1, 2.5f, 2.5f},   {4, 0, 1, 9, 4},
        {4, 0, 1, -1, 0},    {nan, 4, 1, -50, -50}, {nan, 4, 1, 9, 4},       {0, nan, 1, 99, 99},
        {nan, nan, 1, 3, 3}, {0, inf, 1, inf, 1},   {nan, nan, nan, inf, 0}, {-inf, 0, 2, -inf, 2},
    };
    for (const auto& r : rows) {
        dsp::ParamInfo p;
        p.min = r.min;
        p.max = r.max;
        p.default_value = r.def;
        // Exact float comparison works here because the result is one of the row's own numbers or
        // 0, with no arithmetic in between. The message adds the bounds and the value, as the loop
        // gives a failure no other sign of its row.
        EXPECT_EQ(track_ops::limit_param(p, r.value), r.stored) << r.min << ".." << r.max << " " << r.value;
    }
    // A choice is also rounded to a whole step, which `limit_param` does not do: 1.6 becomes 2.
    // The reversed bounds 3..0 still give 3 as the upper limit, so 7 becomes 3.
    dsp::ParamInfo choice;
    choice.min = 3;
    choice.max = 0;
    choice.unit = dsp::ParamUnit::Choice;
    EXPECT_EQ(track_ops::limit_stepped_param(choice, 1.6f), 2.0f);
    EXPECT_EQ(track_ops::limit_stepped_param(choice, 7.0f), 3.0f);
}

// Texts that are too long are cut when a command stores them, not refused. If the commands cut at
// another length than the reader does, a session would change by being saved and opened.
TEST(StoredTexts, CommandsKeepWhatASessionKeepsWhenItIsRead) {
    // Both texts are longer than their limits and use one-byte letters only, so `size()` counts
    // characters and bytes alike.
    const std::string long_text(5000, 'c');
    const std::string long_name(300, 'n');
    Engine e(mixer_session());
    // The parameters are built as JSON values and dumped in compact form, which keeps the command
    // on a single line; setup texts separate commands by line breaks.
    run_setup(e, "track.comments " + json::dump_compact(json::Value{{"track", 1}, {"comments", long_text}}));
    run_setup(e, "track.playlist_new " + json::dump_compact(json::Value{{"track", 1}, {"name", long_name}}));
    run_setup(e, "mix.new_bus " + json::dump_compact(json::Value{{"name", long_name}}));
    // A count of 2 creates two tracks from one name, which forces the numbering to deal with a
    // name already at its full length.
    run_setup(e, "track.new " + json::dump_compact(json::Value{{"name", long_name}, {"count", 2}}));
    // Taken after the last command, so the checks below read the final session.
    const Session& s = *e.session;
    EXPECT_EQ(s.find_track(1)->comments.size(), track_ops::kCommentChars);
    EXPECT_EQ(s.find_track(1)->playlists[1].name.size(), track_ops::kNameChars);
    EXPECT_EQ(s.busses.back().name.size(), track_ops::kNameChars);
    // Two tracks of the cut name stay apart once the second is numbered.
    const auto& a = s.tracks[s.tracks.size() - 3];
    // The new tracks are third and second from the end, as one other track still follows them.
    const auto& b = s.tracks[s.tracks.size() - 2];
    EXPECT_EQ(a.name, std::string(256, 'n'));
    // The number has to fit inside the limit: 254 letters and the two characters of " 1" make 256.
    // Appending to the cut name without shortening it would give 258, which the reader would cut
    // back to a duplicate.
    EXPECT_EQ(b.name, std::string(254, 'n') + " 1");
    // What the commands stored survives a save and an open unchanged.
    auto reread = Session::from_json(s.to_json());
    // An assertion that stops the test, since the next line uses the result and there is none if
    // reading failed.
    ASSERT_TRUE(reread.ok());
    EXPECT_EQ(reread->to_json(), s.to_json());
}

} // namespace
} // namespace velmora::engine
