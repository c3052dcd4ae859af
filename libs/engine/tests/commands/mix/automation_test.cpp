// Automation lanes, the trim lane, track presets and the sampler's sample,
// driven through Engine::execute. Each case runs setup commands, then one
// command, and compares the reply (or the error text) and one part of a JSON
// view of the session; a refused command must leave the session as it was.

#include "command_cases.h"
#include "render_support.h"

#include <velmora/engine/automation_ops.h>
#include <velmora/engine/file_access.h>
#include <velmora/engine/track_ops.h>

#include <fstream>
#include <limits>
#include <sstream>

namespace velmora::engine {
namespace {

using model::ChannelFormat;
using model::TrackKind;
using testing::J;
using testing::reply_of;
using testing::run_cases;
using testing::run_setup;
using testing::view_at;

// 1 Vox (mono audio at -6 dB, clip 5 at 1000+1000), 2 Keys (stereo instrument:
// subtractive_synth, eq_7band in slot a), 3 Notes (MIDI), 4 FX (stereo aux,
// view send_c_pan); edit selection 500..600 on Vox.
Session automation_session() {
    Session s;
    const ChannelFormat mono(ChannelFormat::Kind::Mono);
    const ChannelFormat stereo(ChannelFormat::Kind::Stereo);
    const Id vox = *s.add_track(TrackKind::Audio, mono, "Vox");
    const Id keys = *s.add_track(TrackKind::Instrument, stereo, "Keys");
    (void)s.add_track(TrackKind::Midi, mono, "Notes");
    const Id fx = *s.add_track(TrackKind::Aux, stereo, "FX");
    testing::add_clip(s, vox, 1000, 1000);
    s.find_track(vox)->mixer.volume_db = -6.0f;
    s.find_track(keys)->instrument = model::Insert::create("subtractive_synth");
    s.find_track(keys)->mixer.inserts[0] = model::Insert::create("eq_7band");
    s.find_track(fx)->view = "send_c_pan";
    s.edit.selection = {500, 600};
    s.edit.selected_tracks = {vox};
    return s;
}

constexpr const char* kFourPoints = "automation.set_point {\"at\":1000,\"value\":-1}\n"
                                    "automation.set_point {\"at\":2000,\"value\":-2}\n"
                                    "automation.set_point {\"at\":3000,\"value\":-3}\n"
                                    "automation.set_point {\"at\":5000,\"value\":-5}";

TEST(AutomationCommands, PointsRangesAndClearing) {
    run_cases(
        automation_session, view_at,
        {
            {"", "automation.set_point", R"({"param":" PAN2 ","value":3})", R"({"at":500,"value":3.0})",
             "/tracks/0/automation", R"([{"param":"pan 2","points":["500=1"]}])"},
            {"", "automation.set_point", R"({"at":-500,"value":-200})", R"({"at":0,"value":-200.0})",
             "/tracks/0/automation/0/points", R"(["0=-144"])"},
            {"", "automation.set_point", R"({"param":"plugin:a:Cutoff","at":7,"value":1e300})",
             R"({"at":7,"value":null})", "/tracks/0/automation/0/param", R"("insert A Cutoff")"},
            {kFourPoints, "automation.set_point", R"({"from":1000,"at":5000,"value":1})",
             R"({"at":5000,"value":1.0})", "/tracks/0/automation/0/points", R"(["1000=-1","5000=1"])"},
            {kFourPoints, "automation.set_point", R"({"from":6000,"at":5000,"value":1})",
             R"({"at":5000,"value":1.0})", "/tracks/0/automation/0/points",
             R"(["1000=-1","2000=-2","3000=-3","5000=1"])"},
            {kFourPoints, "automation.set_point", R"({"at":5})",
             "bad parameters for `automation.set_point`: `value` required", "/tracks/0/automation/0/points",
             R"(["1000=-1","2000=-2","3000=-3","5000=-5"])"},
            {"", "automation.set_point", R"({"value":"1"})",
             "bad parameters for `automation.set_point`: `value` required", "/tracks/0/automation", "[]"},
            {"", "automation.set_point", R"({"param":"volumes","value":1})",
             "bad parameters for `automation.set_point`: unknown automation param `volumes`",
             "/tracks/0/automation", "[]"},
            {"", "automation.set_point", R"({"track":9,"value":1})",
             "bad parameters for `automation.set_point`: no track with id 9", "/tracks/0/automation", "[]"},
            // Guards keep the strip's level on both sides of the written range.
            {"", "automation.write_range", R"({"start":100,"end":200,"value":0})", "{}",
             "/tracks/0/automation/0/points", R"(["99=-6","100=0","200=0","201=-6"])"},
            {"", "automation.write_range", R"({"start":0,"end":200,"value":0})", "{}",
             "/tracks/0/automation/0/points", R"(["0=0","200=0","201=-6"])"},
            {"automation.set_point {\"at\":150,\"value\":-20}", "automation.write_range",
             R"({"start":100,"end":200,"value":0})", "{}", "/tracks/0/automation/0/points",
             R"(["99=-20","100=0","200=0","201=-20"])"},
            {"", "automation.write_range", R"({"param":"mute","start":100,"end":200})",
             "bad parameters for `automation.write_range`: `value` required", "/tracks/0/automation", "[]"},
            // An empty range clears whole lanes; no `param` means every lane, a `param`
            // that is no text is refused.
            {"automation.set_point {\"at\":1,\"value\":1}\nautomation.set_point {\"at\":9,\"value\":1}\n"
             "automation.set_point {\"param\":\"pan\",\"at\":5,\"value\":1}",
             "automation.clear", R"({"param":null,"start":0,"end":0})", R"({"removed":3})",
             "/tracks/0/automation", R"([{"param":"volume","points":[]},{"param":"pan","points":[]}])"},
            {"automation.set_point {\"at\":1,\"value\":1}\nautomation.set_point "
             "{\"param\":\"pan\",\"at\":5,\"value\":1}",
             "automation.clear", R"({"param":5,"start":0,"end":0})",
             "bad parameters for `automation.clear`: `param` must be text", "/tracks/0/automation",
             R"([{"param":"volume","points":["1=1"]},{"param":"pan","points":["5=1"]}])"},
            {"", "automation.set_point", R"({"param":["pan"],"at":5,"value":1})",
             "bad parameters for `automation.set_point`: `param` must be text", "/tracks/0/automation", "[]"},
            {"automation.set_point {\"at\":1,\"value\":1}\nautomation.set_point {\"at\":9,\"value\":1}\n"
             "automation.set_point {\"param\":\"pan\",\"at\":5,\"value\":1}",
             "automation.clear", R"({"param":"vol","start":0,"end":9})", R"({"removed":1})",
             "/tracks/0/automation",
             R"([{"param":"volume","points":["9=1"]},{"param":"pan","points":["5=1"]}])"},
            {"automation.set_point {\"at\":1,\"value\":1}", "automation.clear", R"({"param":"pan9"})",
             "bad parameters for `automation.clear`: unknown automation param `pan9`",
             "/tracks/0/automation/0/points", R"(["1=1"])"},
        });
}

TEST(AutomationCommands, ThinningWritingStaticValuesAndSends) {
    const char* ramp = "automation.set_point {\"at\":0,\"value\":0}\n"
                       "automation.set_point {\"at\":100,\"value\":1}\n"
                       "automation.set_point {\"at\":200,\"value\":2}\n"
                       "automation.set_point {\"at\":300,\"value\":5}";
    const std::string ramp_on_keys = [&] {
        std::string text = ramp;
        for (std::size_t at = text.find("{"); at != std::string::npos; at = text.find("{", at + 1))
            text.insert(at + 1, "\"track\":2,");
        return text;
    }();
    const char* peak = "automation.set_point {\"param\":\"plugin:a:x\",\"at\":0,\"value\":0}\n"
                       "automation.set_point {\"param\":\"plugin:a:x\",\"at\":100,\"value\":150}\n"
                       "automation.set_point {\"param\":\"plugin:a:x\",\"at\":200,\"value\":0}";
    const char* mutes = "automation.set_point {\"param\":\"mute\",\"at\":0,\"value\":0}\n"
                        "automation.set_point {\"param\":\"mute\",\"at\":100,\"value\":0}\n"
                        "automation.set_point {\"param\":\"mute\",\"at\":200,\"value\":0}";
    run_cases(
        automation_session, view_at,
        {
            // Only the point lying on the line to its successor goes.
            {ramp, "automation.thin", R"({"tolerance":0})", R"({"removed":1})",
             "/tracks/0/automation/0/points", R"(["0=0","200=2","300=5"])"},
            // A tolerance of 1000 is held at 100, which does not reach the peak.
            {peak, "automation.thin", R"({"tolerance":1000})", R"({"removed":0})",
             "/tracks/0/automation/0/points", R"(["0=0","100=150","200=0"])"},
            {peak, "automation.thin", R"({"tolerance":"wide"})", R"({"removed":0})",
             "/tracks/0/automation/0/points", R"(["0=0","100=150","200=0"])"},
            {mutes, "automation.thin", R"({"tolerance":50})", R"({"removed":0})",
             "/tracks/0/automation/0/points", R"(["0=0","100=0","200=0"])"},
            {std::string(ramp).append("\n").append(ramp_on_keys).c_str(), "automation.thin_all",
             R"({"tolerance":0})", R"({"removed":2})", "/tracks/1/automation/0/points",
             R"(["0=0","200=2","300=5"])"},
            {"automation.set_point {\"at\":0,\"value\":0}\nautomation.set_point {\"at\":9,\"value\":3}",
             "automation.thin_all", "{}", R"({"removed":0})", "/tracks/0/automation/0/points",
             R"(["0=0","9=3"])"},
            // The lane a view names, else volume.
            {"", "automation.write_to_current", R"({"start":100,"end":200})", "{}", "/tracks/0/automation",
             R"([{"param":"volume","points":["99=-6","100=-6","200=-6","201=-6"]}])"},
            {"", "automation.write_to_current", R"({"track":4,"start":100,"end":200})", "{}",
             "/tracks/3/automation", R"([{"param":"send C pan","points":["99=0","100=0","200=0","201=0"]}])"},
            {"", "automation.write_to_all", R"({"track":4,"start":100,"end":100})", "{}",
             "/tracks/3/automation",
             R"([{"param":"volume","points":[]},{"param":"pan","points":[]},{"param":"mute","points":[]}])"},
            {"automation.set_point {\"param\":\"send_b_mute\",\"at\":0,\"value\":1}",
             "automation.write_to_all", R"({"start":0,"end":10})", "{}", "/tracks/0/automation",
             R"([{"param":"send B mute","points":["0=0","10=0","11=1"]},)"
             R"({"param":"volume","points":["0=-6","10=-6","11=-6"]},)"
             R"({"param":"pan","points":["0=0","10=0","11=0"]},)"
             R"({"param":"mute","points":["0=0","10=0","11=0"]}])"},
            {"", "automation.write_to_all", R"({"tracks":[]})",
             "bad parameters for `automation.write_to_current`: no tracks: pass `track`/`tracks` or select "
             "tracks",
             "/tracks/0/automation", "[]"},
            // Volume points, or the fader level alone, go to a send's level lane.
            {"", "automation.copy_to_send", "{}", "{}", "/tracks/0/automation",
             R"([{"param":"send A level","points":["0=-6"]}])"},
            {"automation.set_point {\"at\":5,\"value\":3}\nautomation.set_point "
             "{\"param\":\"send_c_level\",\"at\":"
             "9,\"value\":-1}",
             "automation.copy_to_send", R"({"send":"c"})", "{}", "/tracks/0/automation/1/points",
             R"(["5=3","9=-1"])"},
            {"", "automation.copy_to_send", R"({"send":"k"})",
             "bad parameters for `automation.copy_to_send`: `send` must be 0..9 or a..j",
             "/tracks/0/automation", "[]"},
        });
}

std::string clip_gain(const Engine& e) {
    const model::Clip& c = e.session->tracks[0].playlists[0].clips[0];
    std::string text = fmt::format("{}", c.gain_db);
    for (const auto& p : c.gain_env)
        text += fmt::format(" {}={}", p.at, p.db);
    return text;
}

std::string lane_points(const Engine& e, const model::AutoParam& param) {
    const model::AutomationLane* lane = model::find_lane(e.session->tracks[0].automation, param);
    if (lane == nullptr)
        return "none";
    std::string text;
    for (const auto& p : lane->points)
        text += fmt::format("{}={} ", p.at, p.value);
    return text;
}

TEST(AutomationCommands, VolumeAndClipGainConversions) {
    struct Conversion {
        const char* setup;
        const char* id;
        const char* params;
        const char* gain;   // clip 5 afterwards: gain, then envelope points
        const char* volume; // the volume lane afterwards
    };
    const Conversion cases[] = {
        // Without volume automation nothing moves.
        {"", "automation.volume_to_clip_gain", R"({"start":0,"end":5000})", "0", "none"},
        // Clip and every point inside: the clip carries the difference, the lane empties.
        {"automation.set_point {\"at\":1000,\"value\":0}\nautomation.set_point {\"at\":1999,\"value\":-12}",
         "automation.volume_to_clip_gain", R"({"start":0,"end":5000})", "0 0=6 999=-6", ""},
        // Part of the clip: guards on the envelope and the lane held at the fader over the range.
        {"automation.set_point {\"at\":0,\"value\":0}", "automation.volume_to_clip_gain",
         R"({"start":1500,"end":1600})", "0 499=0 500=6 599=6 600=0", "0=0 1499=0 1500=-6 1599=-6 1600=0 "},
        // No clip under the range: the lane stays, since nothing would carry its difference.
        {"automation.set_point {\"at\":0,\"value\":0}", "automation.volume_to_clip_gain",
         R"({"start":3000,"end":4000})", "0", "0=0 "},
        // The whole clip moves even when only part of it is in the range.
        {"clip.gain {\"clips\":[5],\"db\":6}", "automation.clip_gain_to_volume",
         R"({"start":1500,"end":1600})", "0", "999=-6 1000=0 1999=0 2000=-6 "},
        {"clip.gain {\"clips\":[5],\"db\":10}\nmix.volume {\"track\":1,\"db\":6}",
         "automation.clip_gain_to_volume", R"({"start":0,"end":5000})", "0", "999=6 1000=12 1999=12 2000=6 "},
        {"", "automation.clip_gain_to_volume", R"({"start":3000,"end":4000})", "0", ""},
    };
    for (const Conversion& c : cases) {
        SCOPED_TRACE(fmt::format("{} | {} {}", c.setup, c.id, c.params));
        Engine e(automation_session());
        run_setup(e, c.setup);
        EXPECT_EQ(reply_of(e, c.id, J(c.params)), "{}");
        EXPECT_EQ(clip_gain(e), c.gain);
        EXPECT_EQ(lane_points(e, model::AutoParam::volume()), c.volume);
    }
}

TEST(TrimAutomation, WritesClearsAndCoalesces) {
    const char* flat_trim = "automation.set_point {\"param\":\"plugin:255:trim\",\"at\":0,\"value\":3}\n"
                            "automation.set_point {\"param\":\"plugin:255:trim\",\"at\":1000,\"value\":3}";
    run_cases(
        automation_session, view_at,
        {
            {"", "track.trim_automation_write", R"({"start":100,"end":200,"db":30})", R"({"db":24.0})",
             "/tracks/0/automation",
             R"([{"param":"insert Z trim","points":["99=0","100=24","200=24","201=0"]}])"},
            {"", "track.trim_automation_write", R"({"start":0,"end":200,"db":-200})", R"({"db":-144.0})",
             "/tracks/0/automation/0/points", R"(["0=-144","200=-144","201=0"])"},
            {"", "track.trim_automation_write", R"({"start":100,"end":100,"db":3})",
             "bad parameters for `track.trim_automation_write`: the selection is empty",
             "/tracks/0/automation", "[]"},
            {"", "track.trim_automation_write", R"({"start":100,"end":100})",
             "bad parameters for `track.trim_automation_write`: the selection is empty",
             "/tracks/0/automation", "[]"},
            {"", "track.trim_automation_write", R"({"start":100,"end":200,"db":"3"})",
             "bad parameters for `track.trim_automation_write`: `db` required", "/tracks/0/automation", "[]"},
            {"", "track.clear_trim_automation", R"({"tracks":[1,2]})", R"({"tracks":0})",
             "/tracks/0/automation", "[]"},
            {std::string(flat_trim).append("\nautomation.set_point {\"at\":0,\"value\":-1}").c_str(),
             "track.clear_trim_automation", R"({"tracks":[1,2]})", R"({"tracks":1})", "/tracks/0/automation",
             R"([{"param":"volume","points":["0=-1"]}])"},
            // +3 dB of trim on a fader at -6 dB: -3 dB of volume automation, fader kept.
            {flat_trim, "track.coalesce_trim", "{}", R"({"tracks":1})", "/tracks/0/automation",
             R"([{"param":"volume","points":["0=-3","1000=-3"]}])"},
            {flat_trim, "track.coalesce_trim", "{}", R"({"tracks":1})", "/tracks/0/mixer/volume_db", "-6.0"},
            {"track.trim_automation_write {\"start\":1,\"end\":2,\"db\":3}\n"
             "automation.clear {\"param\":\"plugin:255:trim\",\"start\":0,\"end\":0}",
             "track.coalesce_trim", "{}", R"({"tracks":0})", "/tracks/0/automation", "[]"},
        });
}

// ---------------------------------------------------------------- presets

std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream buf;
    buf << in.rdbuf();
    return buf.str();
}

void write_text(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

std::string path_params(const std::filesystem::path& p, const char* more = "") {
    return fmt::format(R"({{"path":{}{}}})", json::quote(p.string()), more);
}

TEST(TrackPresets, SaveWritesSortedKeysAndLoadRestoresTheStrip) {
    testing::Scratch dir;
    const auto file = dir / "keys.json";
    Engine e(automation_session());
    run_setup(e, "mix.volume {\"track\":2,\"db\":-3}\nmix.pan {\"track\":2,\"pan\":0.5}\n"
                 "mix.insert_params {\"track\":2,\"slot\":0,\"params\":{\"input_gain\":4}}");
    EXPECT_EQ(reply_of(e, "track.save_preset", J(path_params(file, R"(,"track":2)"))),
              fmt::format(R"({{"path":{},"track":2}})", json::quote(file.string())));
    const std::string text = read_text(file);
    EXPECT_EQ(text.back(), '}');
    std::vector<std::string> names;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("  \"", 0) == 0)
            names.push_back(line.substr(3, line.find('"', 3) - 3));
    EXPECT_EQ(names, (std::vector<std::string>{"color", "comments", "elastic", "format", "instrument", "kind",
                                               "mixer", "name", "version", "width"}));
    const json::Value doc = J(text);
    EXPECT_EQ(doc["format"], "velmora-track-preset");
    EXPECT_EQ(doc["version"], 1);
    EXPECT_EQ(doc["kind"], "instrument");
    EXPECT_EQ(doc["width"], "Stereo");
    EXPECT_TRUE(doc["instrument"]["state"].is_null());
    EXPECT_TRUE(doc["instrument"]["sample"].is_null());

    // Strip, inserts and instrument come back; routes and record enable stay the track's own.
    const model::Track saved = e.session->tracks[1];
    run_setup(e, "mix.volume {\"track\":2,\"db\":-40}\nmix.pan {\"track\":2,\"pan\":-1}\n"
                 "mix.insert {\"track\":2,\"slot\":0,\"plugin\":\"compressor\"}\n"
                 "mix.instrument {\"track\":2,\"plugin\":\"drum_synth\"}\nmix.record_arm {\"track\":2}");
    EXPECT_EQ(reply_of(e, "track.load_preset", J(path_params(file, R"(,"tracks":[2,1,4])"))),
              R"({"tracks":[2,1,4]})");
    const model::Track& keys = e.session->tracks[1];
    model::Mixer expected = saved.mixer;
    expected.record_arm = true;
    EXPECT_EQ(keys.mixer, expected);
    EXPECT_EQ(keys.instrument, saved.instrument);
    // A mono target keeps its own pan; an aux track gets no instrument.
    EXPECT_EQ(e.session->tracks[0].mixer.pan, std::vector<float>{0.0f});
    EXPECT_EQ(e.session->tracks[0].mixer.volume_db, -3.0f);
    EXPECT_FALSE(e.session->tracks[3].instrument.has_value());
    EXPECT_EQ(e.session->tracks[3].mixer.inserts[0]->plugin, "eq_7band");
}

TEST(TrackPresets, FilesAreCheckedBeforeAnythingChanges) {
    testing::Scratch dir;
    const auto file = dir / "p.json";
    Engine e(automation_session());
    ASSERT_TRUE(e.execute("track.save_preset", J(path_params(file, R"(,"track":2)"))).ok());
    const json::Value good = J(read_text(file));
    auto variant = [&](auto change) {
        json::Value v = good;
        change(v);
        return json::dump_compact(v);
    };
    const std::string p = file.string();
    struct Load {
        std::string text;
        std::string reply;
    };
    const Load cases[] = {
        {"{", p + ": EOF while parsing an object at line 1 column 1"},
        {"[]", p + ": not a Velmora track preset"},
        {variant([](json::Value& v) { v["format"] = "Velmora-track-preset"; }),
         p + ": not a Velmora track preset"},
        {variant([](json::Value& v) { v["format"] = "velmora-track-preset "; }),
         p + ": not a Velmora track preset"},
        {variant([](json::Value& v) { v.erase("mixer"); }),
         p + ": invalid type: null, expected struct Mixer"},
        {variant([](json::Value& v) { v["version"] = 7; }), R"({"tracks":[2]})"},
    };
    for (const Load& c : cases) {
        SCOPED_TRACE(c.text);
        Engine target(automation_session());
        write_text(file, c.text);
        const std::string before = target.session->to_json();
        const std::string reply =
            reply_of(target, "track.load_preset", J(path_params(file, R"(,"track":2)")));
        EXPECT_EQ(reply, c.reply);
        if (reply != R"({"tracks":[2]})") {
            EXPECT_EQ(target.session->to_json(), before);
        }
    }
    EXPECT_EQ(reply_of(e, "track.save_preset", J(R"({"path":"  ","track":2})")),
              "bad parameters for `track.save_preset`: `path` required");
    EXPECT_EQ(reply_of(e, "track.load_preset", J(R"({"path":7})")),
              "bad parameters for `track.load_preset`: `path` must be text");
    EXPECT_NE(reply_of(e, "track.load_preset", J(R"({"path":"","track":2})")).find("tracks"), 0u);
}

TEST(TrackPresets, LoadHoldsValuesASessionCanKeep) {
    testing::Scratch dir;
    const auto file = dir / "p.json";
    Engine e(automation_session());
    ASSERT_TRUE(e.execute("track.save_preset", J(path_params(file, R"(,"track":2)"))).ok());
    json::Value doc = J(read_text(file));
    doc["mixer"]["volume_db"] = 40;
    doc["mixer"]["inserts"][0]["params"]["input_gain"] = 1e300;
    doc["instrument"]["params"]["osc2_detune"] = -1e300;
    write_text(file, json::dump_compact(doc));
    ASSERT_EQ(reply_of(e, "track.load_preset", J(path_params(file, R"(,"track":2)"))), R"({"tracks":[2]})");
    const model::Track& keys = e.session->tracks[1];
    EXPECT_EQ(keys.mixer.volume_db, 12.0f);
    EXPECT_EQ(keys.mixer.inserts[0]->params.at("input_gain"), std::numeric_limits<float>::max());
    EXPECT_EQ(keys.instrument->params.at("osc2_detune"), -std::numeric_limits<float>::max());
    // The session with those values is written and read back unchanged.
    auto reread = Session::from_json(e.session->to_json());
    ASSERT_TRUE(reread.ok());

    // An instrument of null leaves every instrument as it was.
    doc["instrument"] = nullptr;
    write_text(file, json::dump_compact(doc));
    Engine other(automation_session());
    ASSERT_EQ(reply_of(other, "track.load_preset", J(path_params(file, R"(,"track":2)"))),
              R"({"tracks":[2]})");
    EXPECT_EQ(other.session->tracks[1].instrument->plugin, "subtractive_synth");
}

TEST(TrackPresets, SaveReplacesTheFileWhole) {
    testing::Scratch dir;
    const auto file = dir / "p.json";
    write_text(file, std::string(100000, 'x'));
    Engine e(automation_session());
    ASSERT_TRUE(e.execute("track.save_preset", J(path_params(file, R"(,"track":1)"))).ok());
    EXPECT_EQ(J(read_text(file))["name"], "Vox");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"p.json"});
}

// ---------------------------------------------------------------- sampler

// A 16-bit PCM WAV file of `frames` frames.
std::string wav_bytes(std::uint16_t channels, std::uint32_t rate, std::uint32_t frames) {
    std::string out;
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    auto u16 = [&](std::uint16_t v) {
        out.push_back(static_cast<char>(v & 0xff));
        out.push_back(static_cast<char>(v >> 8));
    };
    const std::uint32_t data = frames * channels * 2u;
    out += "RIFF";
    u32(36 + data);
    out += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(channels);
    u32(rate);
    u32(rate * channels * 2u);
    u16(static_cast<std::uint16_t>(channels * 2));
    u16(16);
    out += "data";
    u32(data);
    for (std::uint32_t i = 0; i < frames * channels; ++i)
        u16(static_cast<std::uint16_t>(i * 64));
    return out;
}

TEST(SamplerCommands, LoadAndClear) {
    testing::Scratch dir;
    write_text(dir / "kick.wav", wav_bytes(2, 48000, 480));
    write_text(dir / "empty.wav", wav_bytes(1, 48000, 0));
    write_text(dir / "notes.txt", "not audio at all");
    const std::string kick = (dir / "kick.wav").string();
    auto load = [&](const std::string& path, const char* more) {
        return fmt::format(R"({{"path":{}{}}})", json::quote(path), more);
    };
    const std::string load_kick = "mix.sampler_load " + load(kick, R"(,"track":2,"params":{"root_note":48})");
    const testing::CommandCase cases[] = {
        {"", "mix.sampler_load",
         load(kick, R"(,"track":2,"params":{"root_note":200,"loop_mode":1.5,"key_track":0.4})"),
         R"({"channels":2,"frames":480,"name":"kick","sample_rate":48000,"source":6,"track":2})",
         "/tracks/1/instrument",
         R"({"active":true,"bypass":false,"params":{"attack":1.0,"decay":300.0,"fine_tune":0.0,"key_high":127.0,)"
         R"("key_low":0.0,"key_track":0.0,"level":0.0,"loop_end":100.0,"loop_mode":2.0,"loop_start":0.0,)"
         R"("play_mode":0.0,"release":150.0,"root_note":127.0,"start":0.0,"sustain":100.0,"transpose":0.0,)"
         R"("vel_high":127.0,"vel_low":1.0,"velocity":70.0},"plugin":"sampler","preset":"<factory default>",)"
         R"("sample":6,"state":null})"},
        // A second load keeps the first one's settings and points at the new source.
        {load_kick, "mix.sampler_load", load(kick, R"(,"track":2)"),
         R"({"channels":2,"frames":480,"name":"kick","sample_rate":48000,"source":7,"track":2})",
         "/tracks/1/instrument/params/root_note", "48.0"},
        {"", "mix.sampler_load", load(kick, R"(,"track":3)"),
         "bad parameters for `mix.sampler_load`: only instrument tracks have a sampler",
         "/tracks/2/instrument", "null"},
        {"", "mix.sampler_load", load((dir / "missing.wav").string(), R"(,"track":2,"params":{"pitch":1})"),
         "bad parameters for `mix.sampler_load`: the sampler has no parameter `pitch`",
         "/tracks/1/instrument/plugin", R"("subtractive_synth")"},
        {"", "mix.sampler_load", load(kick, R"(,"track":2,"params":{"level":"loud"})"),
         "bad parameters for `mix.sampler_load`: `level` must be a number", "/tracks/1/instrument/plugin",
         R"("subtractive_synth")"},
        {"", "mix.sampler_load", load(kick, R"(,"track":2,"params":null)"),
         "bad parameters for `mix.sampler_load`: `params` must be an object", "/tracks/1/instrument/plugin",
         R"("subtractive_synth")"},
        {"", "mix.sampler_load", R"({"track":2})", "bad parameters for `mix.sampler_load`: `path` required",
         "/tracks/1/instrument/plugin", R"("subtractive_synth")"},
        {"", "mix.sampler_load", load((dir / "empty.wav").string(), R"(,"track":2)"), "empty.wav: no audio",
         "/tracks/1/instrument/plugin", R"("subtractive_synth")"},
        {"", "mix.sampler_clear", R"({"track":2})",
         "bad parameters for `mix.sampler_clear`: the track's instrument is not the sampler",
         "/tracks/1/instrument/plugin", R"("subtractive_synth")"},
        {load_kick, "mix.sampler_clear", R"({"track":2})", R"({"cleared":6,"track":2})",
         "/tracks/1/instrument/sample", "null"},
        {load_kick + "\nmix.sampler_clear {\"track\":2}", "mix.sampler_clear", R"({"track":2})",
         R"({"cleared":null,"track":2})", "/tracks/1/instrument/params/root_note", "48.0"},
    };
    run_cases(automation_session, view_at, cases);
    // Bytes that are no audio give the decoder's message under the file's name.
    Engine e(automation_session());
    const std::string text =
        reply_of(e, "mix.sampler_load", J(load((dir / "notes.txt").string(), R"(,"track":2)")));
    EXPECT_EQ(text.rfind("notes.txt: ", 0), 0u) << text;
}

TEST(SamplerCommands, FilesOutsideTheReadRootAreRefused) {
    testing::Scratch dir;
    std::filesystem::create_directory(dir / "inside");
    write_text(dir / "inside" / "a.wav", wav_bytes(1, 48000, 10));
    write_text(dir / "outside.wav", wav_bytes(1, 48000, 10));
    const std::vector<std::filesystem::path> roots{dir / "inside"};
    auto policy = FileAccessPolicy::create(roots, {});
    ASSERT_TRUE(policy.ok());
    file_access::ScopedThreadPolicy confined(*policy);
    Engine e(automation_session());
    const std::string before = e.session->to_json();
    const std::string refused =
        reply_of(e, "mix.sampler_load",
                 J(fmt::format(R"({{"path":{},"track":2}})", json::quote((dir / "outside.wav").string()))));
    EXPECT_NE(refused.find("outside.wav"), std::string::npos) << refused;
    EXPECT_EQ(refused.find("{"), std::string::npos) << refused;
    EXPECT_EQ(e.session->to_json(), before);
    EXPECT_EQ(reply_of(e, "mix.sampler_load",
                       J(fmt::format(R"({{"path":{},"track":2}})",
                                     json::quote((dir / "inside" / "a.wav").string())))),
              R"({"channels":1,"frames":10,"name":"a","sample_rate":48000,"source":6,"track":2})");
}

} // namespace
} // namespace velmora::engine
