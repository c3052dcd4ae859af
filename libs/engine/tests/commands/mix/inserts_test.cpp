// Playlists, insert slots, sends, instruments, surround pans and the main
// output, driven through Engine::execute. Each case runs setup commands, then
// one command, and compares the reply (or the error text) and one part of a
// JSON view of the session; a refused command must leave the session as it was.

#include "command_cases.h"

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

// 1 Bass (mono audio: eq_7band in a, compressor in b, an Audio Unit in c,
// clips 8 at 0+100 and 9 at 200+100), 2 Vox (mono audio panned -0.5, sends:
// a to fx at -10 dB, g muted and i unmuted to Verb, i not following the main
// pan and panned 0.25), 3 Keys (stereo instrument: subtractive_synth),
// 4 Wide (5.1 audio), 5 Main (master); busses 6 fx, 7 Verb.
Session mixer_session() {
    Session s;
    const ChannelFormat mono(ChannelFormat::Kind::Mono);
    const ChannelFormat stereo(ChannelFormat::Kind::Stereo);
    const Id bass = *s.add_track(TrackKind::Audio, mono, "Bass");
    const Id vox = *s.add_track(TrackKind::Audio, mono, "Vox");
    const Id keys = *s.add_track(TrackKind::Instrument, stereo, "Keys");
    (void)s.add_track(TrackKind::Audio, *ChannelFormat::parse("5.1"), "Wide");
    (void)s.add_track(TrackKind::Master, stereo, "Main");
    const Id fx = *s.find_or_add_bus("fx", stereo);
    const Id verb = *s.find_or_add_bus("Verb", stereo);
    testing::add_clip(s, bass, 0, 100);
    testing::add_clip(s, bass, 200, 100);
    auto& b = s.find_track(bass)->mixer;
    b.inserts[0] = model::Insert::create("eq_7band");
    b.inserts[1] = model::Insert::create("compressor");
    b.inserts[2] = model::Insert::create("au:aufx:dely:appl");
    auto& v = s.find_track(vox)->mixer;
    v.pan = {-0.5f};
    v.sends[0] = track_ops::new_send(fx);
    v.sends[0]->level_db = -10.0f;
    v.sends[6] = track_ops::new_send(verb);
    v.sends[6]->mute = true;
    v.sends[8] = track_ops::new_send(verb);
    v.sends[8]->follow_main_pan = false;
    v.sends[8]->pan = 0.25f;
    s.find_track(keys)->instrument = model::Insert::create("subtractive_synth");
    return s;
}

const std::string kNoTracks = "no tracks: pass `track`/`tracks` or select tracks";

TEST(Playlists, NewDuplicateSelectAndDelete) {
    const std::string sel = "bad parameters for `track.playlist_select`: no such playlist";
    const char* three_more = "track.playlist_new {\"track\":1}\ntrack.playlist_new "
                             "{\"track\":1}\ntrack.playlist_new {\"track\":1}\n"
                             "track.playlist_select {\"track\":1,\"index\":2}";
    run_cases(
        mixer_session, view_at,
        {
            {"", "track.playlist_new", R"({"track":1})", R"({"tracks":[1]})", "/tracks/0/playlists",
             R"([{"clips":["8:0+100","9:200+100"],"name":"Bass"},{"clips":[],"name":"Bass.02"}])"},
            {"track.playlist_new {\"track\":1}", "track.playlist_new", R"({"track":"Bass"})",
             R"({"tracks":[1]})", "/tracks/0/playlists/2/name", R"("Bass.03")"},
            {"", "track.playlist_new", R"({"tracks":[1,2],"name":"Take"})", R"({"tracks":[1,2]})",
             "/tracks/1/playlists", R"([{"clips":[],"name":"Vox"},{"clips":[],"name":"Take"}])"},
            {"", "track.playlist_duplicate", R"({"track":1})", R"({"tracks":[1]})", "/tracks/0/playlists",
             R"([{"clips":["8:0+100","9:200+100"],"name":"Bass"},{"clips":["10:0+100","11:200+100"],"name":"Bass.02"}])"},
            {"", "track.playlist_duplicate", R"({"tracks":[]})",
             ("bad parameters for `track.playlist_new`: " + kNoTracks).c_str(), "/tracks/0/active", "0"},
            {"track.playlist_new {\"track\":1}", "track.playlist_select",
             R"({"track":1,"index":0,"name":"Bass.02"})", "{}", "/tracks/0/active", "0"},
            {"track.playlist_new {\"track\":1}", "track.playlist_select", R"({"track":1,"index":1.0})",
             sel.c_str(), "/tracks/0/active", "1"},
            {"track.playlist_new {\"track\":1}", "track.playlist_select", R"({"track":1,"index":2})",
             sel.c_str(), "/tracks/0/active", "1"},
            {"track.playlist_new {\"track\":1,\"name\":\"T\"}\ntrack.playlist_new "
             "{\"track\":1,\"name\":\"T\"}",
             "track.playlist_select", R"({"track":1,"name":"T"})", "{}", "/tracks/0/active", "1"},
            // Names match byte for byte; a track without the name fails the whole command.
            {"track.playlist_new {\"track\":1}", "track.playlist_select",
             R"({"tracks":[1,2],"name":"Bass.02"})", sel.c_str(), "/tracks/0/active", "1"},
            {three_more, "track.playlist_delete_unused", R"({"tracks":[1,2]})", R"({"deleted":3})",
             "/tracks/0/playlists", R"([{"clips":[],"name":"Bass.03"}])"},
            {three_more, "track.playlist_delete_unused", R"({"track":1})", R"({"deleted":3})",
             "/tracks/0/active", "0"},
        });
}

TEST(Playlists, PromoteCopiesARangeIntoTheActivePlaylist) {
    const std::string e = "bad parameters for `track.playlist_promote`: ";
    const char* alternate = "track.playlist_new {\"track\":1}";
    run_cases(
        mixer_session, view_at,
        {
            {alternate, "track.playlist_promote", R"({"track":1,"playlist":0,"start":50,"end":250})",
             R"({"clips":[10,11]})", "/tracks/0/playlists",
             R"([{"clips":["8:0+100","9:200+100"],"name":"Bass"},{"clips":["10:50+50","11:200+50"],"name":"Bass.02"}])"},
            {"track.playlist_new {\"track\":1}\ntrack.playlist_select {\"track\":1,\"index\":0}",
             "track.playlist_promote", R"({"track":1,"playlist":1,"start":0,"end":300})", R"({"clips":[]})",
             "/tracks/0/playlists/0/clips", R"(["8:0+100","9:200+100"])"},
            {alternate, "track.playlist_promote", R"({"track":1,"playlist":1,"start":0,"end":300})",
             (e + "that playlist is already active").c_str(), "/tracks/0/active", "1"},
            {alternate, "track.playlist_promote", R"({"track":1,"playlist":0,"start":50,"end":50})",
             (e + "give `start` and `end`").c_str(), "/tracks/0/active", "1"},
            {alternate, "track.playlist_promote", R"({"track":1,"playlist":5,"start":0,"end":50})",
             (e + "no such playlist").c_str(), "/tracks/0/active", "1"},
            {alternate, "track.playlist_promote", R"({"track":1,"playlist":"0","start":0,"end":50})",
             (e + "`playlist` index required").c_str(), "/tracks/0/active", "1"},
            {alternate, "track.playlist_promote", R"({"playlist":0,"start":0,"end":50})",
             (e + "`track` required").c_str(), "/tracks/0/active", "1"},
        });
}

TEST(Playlists, TargetAndRecentMarkers) {
    const char* two = "track.playlist_new {\"track\":1}";
    const char* target0 =
        "track.playlist_new {\"track\":1}\ntrack.designate_target_playlist {\"track\":1,\"index\":0}";
    const char* shown = "track.playlist_new {\"track\":1}\ntrack.designate_target_playlist "
                        "{\"track\":1,\"index\":0}\ntrack.show_target_playlist {\"track\":1}";
    run_cases(
        mixer_session, view_at,
        {
            {two, "track.designate_target_playlist", R"({"tracks":[1,2]})",
             R"({"tracks":[{"target":1,"track":1},{"target":0,"track":2}]})", "/values",
             R"({"playlist.target.1":1.0,"playlist.target.2":0.0})"},
            {two, "track.designate_target_playlist", R"({"tracks":[1,2],"index":1})",
             "bad parameters for `track.designate_target_playlist`: no such playlist", "/values", "{}"},
            // An index of another type is refused, not taken for the active playlist.
            {two, "track.designate_target_playlist", R"({"tracks":[1,2],"index":"1"})",
             "bad parameters for `track.designate_target_playlist`: `index` must be a whole number from 0",
             "/values", "{}"},
            {target0, "track.show_target_playlist", R"({"tracks":[1,2]})", R"({"shown":1})",
             "/tracks/0/active", "0"},
            {shown, "track.toggle_recent_playlist", R"({"track":1})", R"({"toggled":1})", "/tracks/0/active",
             "1"},
            {(std::string(shown) + "\ntrack.toggle_recent_playlist {\"track\":1}").c_str(),
             "track.toggle_recent_playlist", R"({"track":1})", R"({"toggled":1})", "/tracks/0/active", "0"},
            // Already showing the target: nothing to switch, but still a change.
            {two, "track.show_target_playlist", R"({"track":2})", R"({"shown":0})", "/values", "{}"},
        });
    // Markers count when finite, not negative and within the list; fractions are cut.
    const struct {
        double value;
        std::uint64_t active;
    } markers[] = {{1.9, 1}, {-1.0, 0}, {std::numeric_limits<double>::infinity(), 0}, {3.0, 0}, {2.0, 2}};
    for (const auto& m : markers) {
        Session s = mixer_session();
        auto& t = *s.find_track(1);
        t.playlists.push_back(model::Playlist{"B", {}});
        t.playlists.push_back(model::Playlist{"C", {}});
        s.edit.values["playlist.recent.1"] = m.value;
        s.edit.values["playlist.target.1"] = m.value;
        for (const char* id : {"track.toggle_recent_playlist", "track.show_target_playlist"}) {
            Engine e(s);
            ASSERT_TRUE(e.execute(id, J(R"({"track":1})")).ok());
            EXPECT_EQ(e.session->find_track(1)->active_playlist, m.active) << id << " " << m.value;
        }
    }
}

TEST(Inserts, AddReplaceRemoveAndMove) {
    const std::string e = "bad parameters for `mix.insert`: ";
    const std::string fill =
        "mix.insert {\"track\":1,\"plugin\":\"gain\"}\nmix.insert {\"track\":1,\"plugin\":\"gain\"}\n"
        "mix.insert {\"track\":1,\"plugin\":\"gain\"}\nmix.insert {\"track\":1,\"plugin\":\"gain\"}\n"
        "mix.insert {\"track\":1,\"plugin\":\"gain\"}\nmix.insert {\"track\":1,\"plugin\":\"gain\"}\n"
        "mix.insert {\"track\":1,\"plugin\":\"gain\"}";
    const char* bass_slots =
        R"(["eq_7band","compressor","au:aufx:dely:appl",null,null,null,null,null,null,null])";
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

TEST(Inserts, BypassAndParameters) {
    const std::string p = "bad parameters for `mix.insert_param`: ";
    const std::string ps = "bad parameters for `mix.insert_params`: ";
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

TEST(Inserts, StoredState) {
    const std::string bad = "bad parameters for `mix.insert_state`: ";
    const char* stored = "mix.insert_state {\"track\":1,\"slot\":0,\"state\":\"AAEC\"}";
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
    const auto revision = e.revision;
    EXPECT_EQ(reply_of(e, "mix.insert_state", J(R"({"track":1,"slot":0,"state":"AA EC"})")),
              R"({"bytes":3})");
    EXPECT_EQ(reply_of(e, "mix.insert_state", J(R"({"track":1,"slot":1,"state":""})")), R"({"bytes":0})");
    EXPECT_EQ(e.revision, revision);
}

// A stored state holds a hosted slot's values, so storing one drops the
// values stored before it; a built-in never takes a state and keeps them.
TEST(Inserts, AStoredStateDropsTheValuesAHostedSlotStoredBeforeIt) {
    Session s = mixer_session();
    s.find_track(1)->mixer.inserts[2]->params = {{"time", 0.25f}};
    Engine e(std::move(s));
    const auto params = [&](std::size_t slot) { return e.session->tracks[0].mixer.inserts[slot]->params; };
    run_setup(e, "mix.insert_param {\"track\":1,\"slot\":0,\"param\":\"input_gain\",\"value\":2}\n"
                 "mix.insert_state {\"track\":1,\"slot\":0,\"state\":\"AAEC\"}\n"
                 "mix.insert_state {\"track\":1,\"slot\":2,\"state\":\"AAEC\"}");
    EXPECT_EQ(params(0).at("input_gain"), 2.0f);
    EXPECT_TRUE(params(2).empty());
    run_setup(e, "mix.insert_state {\"track\":1,\"slot\":0,\"state\":null}");
    EXPECT_EQ(params(0).at("input_gain"), 2.0f);
}

TEST(Inserts, LimitsGuardAgainstBoundsOutOfOrderOrMissing) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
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
        EXPECT_EQ(track_ops::limit_param(p, r.value), r.stored) << r.min << ".." << r.max << " " << r.value;
    }
    dsp::ParamInfo choice;
    choice.min = 3;
    choice.max = 0;
    choice.unit = dsp::ParamUnit::Choice;
    EXPECT_EQ(track_ops::limit_stepped_param(choice, 1.6f), 2.0f);
    EXPECT_EQ(track_ops::limit_stepped_param(choice, 7.0f), 3.0f);
}

TEST(Instruments, SetAndChangeParameters) {
    const std::string e = "bad parameters for `mix.instrument`: ";
    const std::string p = "bad parameters for `mix.instrument_param`: ";
    run_cases(
        mixer_session, view_at,
        {
            {"", "mix.instrument", R"({"track":3,"plugin":"subtractive_synth","params":{"cutoff":50000}})",
             R"({"plugin":"subtractive_synth","track":3})", "/tracks/2/instrument/params/cutoff", "20000.0"},
            {"", "mix.instrument", R"({"track":3,"plugin":"subtractive_synth","params":{"cutoff":50000}})",
             R"({"plugin":"subtractive_synth","track":3})", "/tracks/2/instrument/params/level", "-6.0"},
            {"", "mix.instrument", R"({"track":3,"plugin":"subtractive_synth","params":{"osc1_wave":1.6}})",
             R"({"plugin":"subtractive_synth","track":3})", "/tracks/2/instrument/params/osc1_wave", "2.0"},
            {"mix.instrument_param {\"track\":3,\"param\":\"cutoff\",\"value\":100}", "mix.instrument",
             R"({"track":3,"plugin":"subtractive_synth"})", R"({"plugin":"subtractive_synth","track":3})",
             "/tracks/2/instrument/params/cutoff", "2000.0"},
            {"", "mix.instrument", R"({"track":3,"plugin":"drum_synth","gain":1})",
             (e + "unknown field `gain`: an instrument's parameters go in `params` ({id: value}), or one at "
                  "a time in "
                  "mix.instrument_param")
                 .c_str(),
             "/tracks/2/instrument/plugin", R"("subtractive_synth")"},
            {"", "mix.instrument", R"({"track":3,"plugin":"eq_7band"})",
             (e + "`eq_7band` is not an instrument").c_str(), "/tracks/2/instrument/plugin",
             R"("subtractive_synth")"},
            {"", "mix.instrument", R"({"track":99,"plugin":"au:aumu:abcd:efgh"})",
             (e + "unknown plugin `au:aumu:abcd:efgh`").c_str(), "/tracks/2/instrument/plugin",
             R"("subtractive_synth")"},
            {"", "mix.instrument", R"({"track":1,"plugin":"drum_synth"})",
             (e + "only instrument tracks have an instrument").c_str(), "/tracks/0/instrument", "null"},
            {"", "mix.instrument", R"({"track":3})", (e + "`plugin` required").c_str(),
             "/tracks/2/instrument/plugin", R"("subtractive_synth")"},
            {"", "mix.instrument", R"({"track":3,"plugin":"drum_synth","params":{"level":"x"}})",
             (e + "`level` must be a number").c_str(), "/tracks/2/instrument/plugin",
             R"("subtractive_synth")"},
            {"", "mix.instrument", R"({"track":3,"plugin":"drum_synth","params":{"zz":1}})",
             (e + "`drum_synth` has no parameter `zz`").c_str(), "/tracks/2/instrument/plugin",
             R"("subtractive_synth")"},
            {"", "mix.instrument", R"({"track":3,"plugin":"drum_synth","params":null})",
             (e + "`params` must be an object").c_str(), "/tracks/2/instrument/plugin",
             R"("subtractive_synth")"},

            {"mix.instrument {\"track\":3,\"plugin\":\"drum_synth\"}", "mix.instrument_param",
             R"({"track":3,"param":"level","value":100})", R"({"param":"level","track":3,"value":6.0})",
             "/tracks/2/instrument/params/level", "6.0"},
            {"", "mix.instrument_param", R"({"track":3,"param":"cutoff","value":0.1})",
             R"({"param":"cutoff","track":3,"value":20.0})", "/tracks/2/instrument/params/cutoff", "20.0"},
            {"", "mix.instrument_param", R"({"track":3,"param":"level","value":0.1})",
             R"({"param":"level","track":3,"value":0.10000000149011612})",
             "/tracks/2/instrument/params/level", "0.10000000149011612"},
            {"", "mix.instrument_param", R"({"track":1,"param":"level","value":1})",
             (p + "the track has no instrument").c_str(), "/tracks/0/instrument", "null"},
            {"", "mix.instrument_param", R"({"track":3,"param":"zz","value":1})",
             (p + "`subtractive_synth` has no parameter `zz`").c_str(), "/tracks/2/instrument/params", "{}"},
            {"", "mix.instrument_param", R"({"track":3,"value":1})", (p + "`param` required").c_str(),
             "/tracks/2/instrument/params", "{}"},
            {"", "mix.instrument_param", R"({"track":3,"param":"level","value":"1"})",
             (p + "`value` must be a number").c_str(), "/tracks/2/instrument/params", "{}"},
        });
    Session s = mixer_session();
    s.find_track(3)->instrument = model::Insert::create("clap:org.example.synth");
    Engine hosted(std::move(s));
    EXPECT_EQ(reply_of(hosted, "mix.instrument_param", J(R"({"track":3,"param":"level","value":1})")),
              p + "`clap:org.example.synth` is not a built-in instrument");
}

TEST(Sends, AssignLevelRemoveAndMute) {
    const std::string e = "bad parameters for `mix.send`: ";
    const std::string fill = "mix.send {\"track\":2,\"bus\":\"fx\"}\nmix.send {\"track\":2,\"bus\":\"fx\"}\n"
                             "mix.send {\"track\":2,\"bus\":\"fx\"}\nmix.send {\"track\":2,\"bus\":\"fx\"}\n"
                             "mix.send {\"track\":2,\"bus\":\"fx\"}\nmix.send {\"track\":2,\"bus\":\"fx\"}\n"
                             "mix.send {\"track\":2,\"bus\":\"fx\"}";
    const char* vox_a =
        R"({"follow_main_pan":true,"level_db":-10.0,"mute":false,"pan":0.0,"pre_fader":false,"surround":null,"target":{"Bus":6}})";
    run_cases(
        mixer_session, view_at,
        {
            {"", "mix.send", R"({"track":1,"bus":"FX"})", R"({"bus":6,"slot":0})", "/tracks/0/mixer/sends/0",
             R"({"follow_main_pan":true,"level_db":-144.0,"mute":false,"pan":0.0,"pre_fader":false,"surround":null,"target":{"Bus":6}})"},
            {"", "mix.send", R"({"track":1,"bus":"fx "})", (e + "no bus named \"fx \"").c_str(),
             "/tracks/0/mixer/sends/0", "null"},
            {"", "mix.send", R"({"track":1})", (e + "`bus` required").c_str(), "/tracks/0/mixer/sends/0",
             "null"},
            {"", "mix.send", R"({"tracks":[2,1],"bus":"verb","level_db":30})", R"({"bus":7,"slot":1})",
             "/tracks/1/mixer/sends/1/level_db", "12.0"},
            {"", "mix.send", R"({"track":2,"bus":"verb","level_db":"x"})", R"({"bus":7,"slot":1})",
             "/tracks/1/mixer/sends/1/level_db", "-144.0"},
            // Re-targeting keeps the level and the other settings.
            {"", "mix.send", R"({"track":2,"bus":"Verb","slot":"a","pre_fader":true})",
             R"({"bus":7,"slot":0})", "/tracks/1/mixer/sends/0",
             R"({"follow_main_pan":true,"level_db":-10.0,"mute":false,"pan":0.0,"pre_fader":true,"surround":null,"target":{"Bus":7}})"},
            {fill.c_str(), "mix.send", R"({"track":2,"bus":"fx"})", (e + "all send slots are in use").c_str(),
             "/tracks/1/mixer/sends/9/target", R"({"Bus":6})"},
            {"", "mix.send", R"({"track":2,"bus":"fx","slot":"x"})",
             (e + "`slot` must be 0..9 or a..j").c_str(), "/tracks/1/mixer/sends/0", vox_a},

            {"", "mix.send_remove", R"({"track":2,"slot":3})", "{}", "/tracks/1/mixer/sends/0", vox_a},
            {"", "mix.send_remove", R"({"track":2,"slot":0})", "{}", "/tracks/1/mixer/sends/0", "null"},

            {"", "mix.send_level", R"({"track":2,"slot":0,"db":-200,"pan":3,"mute":1})",
             R"({"send":{"follow_main_pan":true,"level_db":-144.0,"mute":false,"pan":1.0,"pre_fader":false,"surround":null,"target":{"Bus":6}}})",
             "/tracks/1/mixer/sends/0/level_db", "-144.0"},
            {"", "mix.send_level", R"({"track":2,"slot":0,"pan":0.3,"mute":true,"pre_fader":true})",
             R"({"send":{"follow_main_pan":true,"level_db":-10.0,"mute":true,"pan":0.30000001192092896,"pre_fader":true,"surround":null,"target":{"Bus":6}}})",
             "/tracks/1/mixer/sends/0/pan", "0.30000001192092896"},
            {"", "mix.send_level", R"({"track":2,"slot":1,"db":0})",
             "bad parameters for `mix.send_level`: empty send slot", "/tracks/1/mixer/sends/1", "null"},

            {"", "mix.new_bus", R"({"name":"   "})", "bad parameters for `mix.new_bus`: `name` required",
             "/busses", R"(["6:fx:Stereo","7:Verb:Stereo"])"},
            {"", "mix.new_bus", R"({"name":"VERB","format":"5.1"})", R"({"bus":7})", "/busses",
             R"(["6:fx:Stereo","7:Verb:Stereo"])"},
            {"", "mix.new_bus", R"({"name":" Keys ","format":"nope"})", R"({"bus":10})", "/busses",
             R"(["6:fx:Stereo","7:Verb:Stereo","10: Keys :Stereo"])"},
            {"", "mix.new_bus", R"({"name":"Sub","format":"5.1"})", R"({"bus":10})", "/busses/2",
             R"("10:Sub:5.1")"},

            {"", "track.mute_sends", R"({"tracks":[1,2]})", R"({"mute":true})",
             "/tracks/1/mixer/sends/8/mute", "true"},
            {"", "track.mute_sends", R"({"track":2,"mute":false})", R"({"mute":false})",
             "/tracks/1/mixer/sends/6/mute", "false"},
            {"", "track.mute_sends_fj", R"({"track":1})", R"({"mute":false,"sends":0})",
             "/tracks/0/mixer/sends/6", "null"},
            {"", "track.mute_sends_fj", R"({"track":2})", R"({"mute":true,"sends":2})",
             "/tracks/1/mixer/sends/6/mute", "true"},
            {"track.mute_sends_fj {\"track\":2}", "track.mute_sends_fj", R"({"track":2})",
             R"({"mute":false,"sends":2})", "/tracks/1/mixer/sends/8/mute", "false"},
            {"", "track.mute_sends_ae", R"({"track":2,"mute":"yes"})", R"({"mute":true,"sends":1})",
             "/tracks/1/mixer/sends/0/mute", "true"},
            {"", "track.mute_sends_ae", R"({"tracks":[]})",
             ("bad parameters for `track.mute_sends`: " + kNoTracks).c_str(), "/tracks/1/mixer/sends/0/mute",
             "false"},
        });
}

TEST(Surround, TrackAndSendPans) {
    const std::string e = "bad parameters for `mix.send_surround_pan`: ";
    const std::string bad_slot = e + "`slot` must be 0..9 or a..j";
    run_cases(
        mixer_session, view_at,
        {
            {"", "mix.surround_pan", R"({"track":1,"x":2,"y":-5,"z":0.5,"lfe_db":20})",
             R"({"tracks":[{"surround":{"center":100.0,"divergence":0.0,"lfe_db":12.0,"x":1.0,"y":-1.0,"z":0.5},"track":1}]})",
             "/tracks/0/mixer/surround/x", "1.0"},
            {"", "mix.surround_pan", R"({"tracks":[2,3,5]})",
             R"({"tracks":[{"surround":{"center":100.0,"divergence":0.0,"lfe_db":-144.0,"x":-0.5,"y":1.0,"z":0.0},"track":2},{"surround":{"center":100.0,"divergence":0.0,"lfe_db":-144.0,"x":0.0,"y":1.0,"z":0.0},"track":3}]})",
             "/tracks/4/mixer/surround", "null"},
            {"mix.surround_pan {\"track\":1,\"x\":0.25}", "mix.surround_pan",
             R"({"track":1,"z":1,"x":"a","y":null})",
             R"({"tracks":[{"surround":{"center":100.0,"divergence":0.0,"lfe_db":-144.0,"x":0.25,"y":1.0,"z":1.0},"track":1}]})",
             "/tracks/0/mixer/surround/z", "1.0"},
            {"", "mix.surround_pan", R"({"track":1,"x":1e39,"center":-4})",
             R"({"tracks":[{"surround":{"center":0.0,"divergence":0.0,"lfe_db":-144.0,"x":0.0,"y":1.0,"z":0.0},"track":1}]})",
             "/tracks/0/mixer/surround/x", "0.0"},
            {"mix.surround_pan {\"track\":1}", "mix.surround_pan", R"({"track":1,"clear":true,"x":1})",
             R"({"tracks":[{"surround":null,"track":1}]})", "/tracks/0/mixer/surround", "null"},
            {"mix.surround_pan {\"track\":1}", "mix.surround_pan", R"({"track":1,"clear":"yes"})",
             R"({"tracks":[{"surround":{"center":100.0,"divergence":0.0,"lfe_db":-144.0,"x":0.0,"y":1.0,"z":0.0},"track":1}]})",
             "/tracks/0/mixer/surround/y", "1.0"},
            {"", "mix.surround_pan", R"({"track":5})", R"({"tracks":[]})", "/tracks/4/mixer/surround",
             "null"},

            {"", "mix.send_surround_pan", R"({"tracks":[2,1],"slot":" A "})",
             R"({"slot":0,"surround":{"center":100.0,"divergence":0.0,"lfe_db":-144.0,"x":-0.5,"y":1.0,"z":0.0},"track":2})",
             "/tracks/0/mixer/sends/0", "null"},
            {"", "mix.send_surround_pan", R"({"track":2,"slot":"i"})",
             R"({"slot":8,"surround":{"center":100.0,"divergence":0.0,"lfe_db":-144.0,"x":0.25,"y":1.0,"z":0.0},"track":2})",
             "/tracks/1/mixer/sends/8/surround/x", "0.25"},
            {"mix.surround_pan {\"track\":2,\"x\":0.75}", "mix.send_surround_pan",
             R"({"track":2,"slot":0,"z":0.5})",
             R"({"slot":0,"surround":{"center":100.0,"divergence":0.0,"lfe_db":-144.0,"x":0.75,"y":1.0,"z":0.5},"track":2})",
             "/tracks/1/mixer/sends/0/surround/z", "0.5"},
            {"mix.send_surround_pan {\"track\":2,\"slot\":0}", "mix.send_surround_pan",
             R"({"track":2,"slot":0,"clear":true})", R"({"slot":0,"surround":null,"track":2})",
             "/tracks/1/mixer/sends/0/surround", "null"},
            {"", "mix.send_surround_pan", R"({"track":2,"slot":"+3"})", (e + "empty send slot").c_str(),
             "/tracks/1/mixer/sends/3", "null"},
            {"", "mix.send_surround_pan", R"({"track":2,"slot":"10"})", bad_slot.c_str(),
             "/tracks/1/mixer/sends/0/surround", "null"},
            {"", "mix.send_surround_pan", R"({"track":2,"slot":"-1"})", bad_slot.c_str(),
             "/tracks/1/mixer/sends/0/surround", "null"},
            {"", "mix.send_surround_pan", R"({"track":2,"slot":2.0})", bad_slot.c_str(),
             "/tracks/1/mixer/sends/0/surround", "null"},
            {"", "mix.send_surround_pan", R"({"track":2})", bad_slot.c_str(),
             "/tracks/1/mixer/sends/0/surround", "null"},
        });
}

// The master fader in stereo panned hard left and right; Bass outputs to the
// hardware port named like the first output.
Session output_session() {
    Session s = mixer_session();
    s.find_track(1)->mixer.output = model::Route::hardware("Out 1-2");
    s.find_track(2)->mixer.output = model::Route::hardware("Out 3-4");
    return s;
}

TEST(Surround, MainOutputFormat) {
    const std::string bad = "bad parameters for `setup.main_format`: ";
    run_cases(
        output_session, view_at,
        {
            {"", "setup.main_format", R"({"format":"5.1"})",
             R"({"channels":6,"format":"5.1","output":"Out 1-6"})", "/outputs",
             R"([{"first_channel":0,"format":"Surround51","name":"Out 1-6"}])"},
            {"", "setup.main_format", R"({"format":"5.1"})",
             R"({"channels":6,"format":"5.1","output":"Out 1-6"})", "/tracks/0/mixer/output",
             R"({"Hardware":"Out 1-6"})"},
            {"", "setup.main_format", R"({"format":"5.1"})",
             R"({"channels":6,"format":"5.1","output":"Out 1-6"})", "/tracks/1/mixer/output",
             R"({"Hardware":"Out 3-4"})"},
            {"", "setup.main_format", R"({"format":"5.1"})",
             R"({"channels":6,"format":"5.1","output":"Out 1-6"})", "/tracks/4/mixer/pan", "[]"},
            {"setup.main_format {\"format\":\"quad\"}", "setup.main_format", R"({"format":"  stereo "})",
             R"({"channels":2,"format":"Stereo","output":"Out 1-2"})", "/tracks/4/mixer/pan", "[-1.0,1.0]"},
            {"", "setup.main_format", R"({"format":"3rd order ambisonics"})",
             R"({"channels":16,"format":"3rd Order Ambisonics","output":"Out 1-16"})", "/tracks/4/format",
             R"("3rd Order Ambisonics")"},
            {"", "setup.main_format", R"({"format":"Mono"})",
             (bad + "the main output must have 2 to 16 channels (`Mono` has 1)").c_str(), "/tracks/4/format",
             R"("Stereo")"},
            {"", "setup.main_format", R"({"format":"4th Order Ambisonics"})",
             (bad + "the main output must have 2 to 16 channels (`4th Order Ambisonics` has 25)").c_str(),
             "/tracks/4/format", R"("Stereo")"},
            {"", "setup.main_format", R"({"format":"Bogus "})", (bad + "unknown format `Bogus `").c_str(),
             "/outputs/0/name", R"("Out 1-2")"},
            {"", "setup.main_format", R"({"format":6})", (bad + "`format` required").c_str(),
             "/outputs/0/name", R"("Out 1-2")"},
        });
    // A path named by hand keeps its name; a session without paths gets one.
    Session named = output_session();
    named.outputs[0].name = "Main Mix";
    Engine a(std::move(named));
    EXPECT_EQ(reply_of(a, "setup.main_format", J(R"({"format":"7.1"})")),
              R"({"channels":8,"format":"7.1","output":"Main Mix"})");
    EXPECT_EQ(a.session->find_track(1)->mixer.output, model::Route::hardware("Out 1-2"));
    Session bare = output_session();
    bare.outputs.clear();
    Engine b(std::move(bare));
    EXPECT_EQ(reply_of(b, "setup.main_format", J(R"({"format":"LCR"})")),
              R"({"channels":3,"format":"LCR","output":"Out 1-3"})");
    EXPECT_EQ(json::dump_compact(view(*b.session)["outputs"]),
              R"([{"first_channel":0,"format":"Lcr","name":"Out 1-3"}])");
}

TEST(StoredTexts, CommandsKeepWhatASessionKeepsWhenItIsRead) {
    const std::string long_text(5000, 'c');
    const std::string long_name(300, 'n');
    Engine e(mixer_session());
    run_setup(e, "track.comments " + json::dump_compact(json::Value{{"track", 1}, {"comments", long_text}}));
    run_setup(e, "track.playlist_new " + json::dump_compact(json::Value{{"track", 1}, {"name", long_name}}));
    run_setup(e, "mix.new_bus " + json::dump_compact(json::Value{{"name", long_name}}));
    run_setup(e, "track.new " + json::dump_compact(json::Value{{"name", long_name}, {"count", 2}}));
    const Session& s = *e.session;
    EXPECT_EQ(s.find_track(1)->comments.size(), track_ops::kCommentChars);
    EXPECT_EQ(s.find_track(1)->playlists[1].name.size(), track_ops::kNameChars);
    EXPECT_EQ(s.busses.back().name.size(), track_ops::kNameChars);
    // Two tracks of the cut name stay apart once the second is numbered.
    const auto& a = s.tracks[s.tracks.size() - 3];
    const auto& b = s.tracks[s.tracks.size() - 2];
    EXPECT_EQ(a.name, std::string(256, 'n'));
    EXPECT_EQ(b.name, std::string(254, 'n') + " 1");
    // What the commands stored survives a save and an open unchanged.
    auto reread = Session::from_json(s.to_json());
    ASSERT_TRUE(reread.ok());
    EXPECT_EQ(reread->to_json(), s.to_json());
}

} // namespace
} // namespace velmora::engine
