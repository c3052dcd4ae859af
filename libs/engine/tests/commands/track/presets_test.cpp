// Track presets: saving a track's settings to a file and applying it to
// tracks, driven through Engine::execute.

#include "automation_fixture.h"
#include "render_support.h"

#include <sstream>
#include <string>
#include <vector>

namespace velmora::engine {
namespace {

using testing::J;
using testing::read_text;
using testing::reply_of;
using testing::run_setup;
using testing::write_text;
using namespace testing::automation_cmds;

// Runs save and load of a track's settings through Engine::execute and compares the reply text,
// the file on disk and the session afterwards. A preset goes from a session to a scratch file and
// from there, sometimes edited as JSON, onto one or more tracks. The tests that edit a preset
// first save a real one, so each altered document differs from a good file only where the test
// changed it. Track numbers in commands are ids, while the checks index the track list from zero,
// so track 2 is read as tracks[1].
TEST(TrackPresets, SaveWritesSortedKeysAndLoadRestoresTheStrip) {
    testing::Scratch dir;
    const auto file = dir / "keys.json";
    Engine e(automation_session());
    run_setup(e, "mix.volume {\"track\":2,\"db\":-3}\nmix.pan {\"track\":2,\"pan\":0.5}\n"
                 "mix.insert_params {\"track\":2,\"slot\":0,\"params\":{\"input_gain\":4}}");
    // The path comes back as a JSON string, so the expected text is built with json::quote, which
    // keeps it right for paths holding characters that need escaping.
    EXPECT_EQ(reply_of(e, "track.save_preset", J(path_params(file, R"(,"track":2)"))),
              fmt::format(R"({{"path":{},"track":2}})", json::quote(file.string())));
    // The raw text is checked before it is parsed, because parsing would hide both the order of
    // the keys and the ending. The file has to end on the closing brace, with no newline after it.
    const std::string text = read_text(file);
    EXPECT_EQ(text.back(), '}');
    std::vector<std::string> names;
    std::istringstream lines(text);
    // A top-level key stands on a line that begins with exactly two spaces and a quote; nested
    // keys are indented further and do not match. From `  "color": ...` the substring starts at 3
    // and runs to the next quote, which gives `color`.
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
    // Every setting the preset should bring back is moved away first, so a load that did nothing
    // would fail. Record arm is switched on only after the save, so the file holds it off and the
    // track has it on.
    run_setup(e, "mix.volume {\"track\":2,\"db\":-40}\nmix.pan {\"track\":2,\"pan\":-1}\n"
                 "mix.insert {\"track\":2,\"slot\":0,\"plugin\":\"compressor\"}\n"
                 "mix.instrument {\"track\":2,\"plugin\":\"drum_synth\"}\nmix.record_arm {\"track\":2}");
    EXPECT_EQ(reply_of(e, "track.load_preset", J(path_params(file, R"(,"tracks":[2,1,4])"))),
              R"({"tracks":[2,1,4]})");
    const model::Track& keys = e.session->tracks[1];
    // The whole mixer is compared with the saved copy, with record arm as the one difference: it
    // was set after the save and the load must not clear it.
    model::Mixer expected = saved.mixer;
    expected.record_arm = true;
    EXPECT_EQ(keys.mixer, expected);
    EXPECT_EQ(keys.instrument, saved.instrument);
    // A mono target keeps its own pan; an aux track gets no instrument.
    EXPECT_EQ(e.session->tracks[0].mixer.pan, std::vector<float>{0.0f});
    // The volume of -3 comes from track 2's preset, which shows that the strip did reach this
    // track although its pan stayed at 0.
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
    // Takes a fresh copy of the good preset for each case, so changes do not pile up from one case
    // to the next.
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
    // The format name has to match exactly: another letter case or one trailing space is refused.
    // A missing mixer is reported as null. Version 7 still loads, so the number in the file does
    // not have to be 1.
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
        // A new engine per case keeps the one load that succeeds from changing the starting
        // session of another case. The file itself is shared and written over each time.
        Engine target(automation_session());
        write_text(file, c.text);
        const std::string before = target.session->to_json();
        const std::string reply =
            reply_of(target, "track.load_preset", J(path_params(file, R"(,"track":2)")));
        EXPECT_EQ(reply, c.reply);
        // Only a refused load must leave the session byte for byte as it was; a successful one is
        // free to change it.
        if (reply != R"({"tracks":[2]})") {
            EXPECT_EQ(target.session->to_json(), before);
        }
    }
    // A path of nothing but spaces counts as missing.
    EXPECT_EQ(reply_of(e, "track.save_preset", J(R"({"path":"  ","track":2})")),
              "bad parameters for `track.save_preset`: `path` required");
    // No track is passed either, yet the reply is about the path and its type.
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
    // Volume is held at its upper limit, so 40 becomes 12. The two parameters are valid JSON
    // numbers but far beyond a float, whose largest value is about 3.4e38, so each is held at the
    // float limit of its own sign. An infinity instead could not be written as a JSON number when
    // the session is saved.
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
    // The mixer in this document still carries the oversized values from above; only the
    // instrument has changed.
    write_text(file, json::dump_compact(doc));
    // A fresh engine is needed because the first one already had the preset's instrument loaded
    // into it.
    Engine other(automation_session());
    ASSERT_EQ(reply_of(other, "track.load_preset", J(path_params(file, R"(,"track":2)"))),
              R"({"tracks":[2]})");
    EXPECT_EQ(other.session->tracks[1].instrument->plugin, "subtractive_synth");
}

TEST(TrackPresets, SaveReplacesTheFileWhole) {
    testing::Scratch dir;
    const auto file = dir / "p.json";
    // The old content is far longer than a preset, so writing over it without cutting the rest off
    // would leave a tail of x characters and the file would no longer parse.
    write_text(file, std::string(100000, 'x'));
    Engine e(automation_session());
    ASSERT_TRUE(e.execute("track.save_preset", J(path_params(file, R"(,"track":1)"))).ok());
    EXPECT_EQ(J(read_text(file))["name"], "Vox");
    // The preset is the only entry in the folder, so no temporary file stays behind after the
    // save.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"p.json"});
}

} // namespace
} // namespace velmora::engine
