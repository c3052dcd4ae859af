// The clip gain and clip effect commands driven through Engine::execute: each
// case runs optional setup commands, then one command, and compares the reply
// (or the error text) and one probed view of the session afterwards.

#include "clip_fixture.h"
#include "command_table.h"

#include <velmora/engine/catalog.h>
#include <velmora/engine/clip_ops.h>
#include <velmora/model/arith.h>

#include <sstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace velmora::engine {
namespace {

using model::ChannelFormat;
using model::Clip;
using model::TrackKind;
using testing::J;
using testing::run_cases;
using testing::run_setup;
using namespace testing::clip_cmds;

// Gain is held to -144..36 dB, and 1e40, too large for a float, also ends at 36. A numeric `db`
// wins over `delta_db`, so 3 with 6 gives 3 and not 9. A `db` that isn't a number is treated as
// absent, which lets the delta apply: 1 + 2 = 3. With neither usable the command is refused, even
// for an empty clip list; with a valid `db` an empty list succeeds and changes 0 clips.
TEST(ClipCommands, GainSetNudgeAndBypass) {
    // The figure after the slash, 2 for clip 21, isn't touched by setting or nudging the gain;
    // bypass clears it together with the gain. Nudges obey the same limits, so 35.5 stops at 36
    // and -144 stays put. Rendering skips MIDI clip 25 without an error and reports 1. Clip 20
    // gets new audio, source 100, even though its gain is 0 dB, while 21 goes on playing source
    // 10.
    run_cases(clip_session, probe,
              {
                  {"", "clip.gain", R"({"clips":[20,21],"db":3})", R"({"clips":2})", "gain",
                   "A: 20=3/0 21=3/2 | B: 22=0/0 23=0/0 [24=0/0] | M: 25=0/0"},
                  {"", "clip.gain", R"({"clip":20,"db":40})", R"({"clips":1})", "gain",
                   "A: 20=36/0 21=0/2 | B: 22=0/0 23=0/0 [24=0/0] | M: 25=0/0"},
                  {"", "clip.gain", R"({"clip":20,"db":-200})", R"({"clips":1})", "gain",
                   "A: 20=-144/0 21=0/2 | B: 22=0/0 23=0/0 [24=0/0] | M: 25=0/0"},
                  {"", "clip.gain", R"({"clip":20,"db":1e40})", R"({"clips":1})", "gain",
                   "A: 20=36/0 21=0/2 | B: 22=0/0 23=0/0 [24=0/0] | M: 25=0/0"},
                  {"", "clip.gain", R"({"clip":20,"db":3,"delta_db":6})", R"({"clips":1})", "gain",
                   "A: 20=3/0 21=0/2 | B: 22=0/0 23=0/0 [24=0/0] | M: 25=0/0"},
                  {"clip.gain {\"clip\":20,\"db\":1}", "clip.gain", R"({"clip":20,"db":"x","delta_db":2})",
                   R"({"clips":1})", "gain", "A: 20=3/0 21=0/2 | B: 22=0/0 23=0/0 [24=0/0] | M: 25=0/0"},
                  {"", "clip.gain", R"({"clip":20,"db":"x"})",
                   "bad parameters for `clip.gain`: `db` or `delta_db` required", "gain",
                   "A: 20=0/0 21=0/2 | B: 22=0/0 23=0/0 [24=0/0] | M: 25=0/0"},
                  {"", "clip.gain", R"({"clips":[]})",
                   "bad parameters for `clip.gain`: `db` or `delta_db` required", "gain",
                   "A: 20=0/0 21=0/2 | B: 22=0/0 23=0/0 [24=0/0] | M: 25=0/0"},
                  {"", "clip.gain", R"({"clips":[],"db":5})", R"({"clips":0})", "gain",
                   "A: 20=0/0 21=0/2 | B: 22=0/0 23=0/0 [24=0/0] | M: 25=0/0"},
                  {"clip.gain {\"clips\":[20,21],\"db\":35.5}", "clip.gain_nudge_up", R"({"clips":[20,21]})",
                   R"({"clips":2})", "gain", "A: 20=36/0 21=36/2 | B: 22=0/0 23=0/0 [24=0/0] | M: 25=0/0"},
                  {"clip.gain {\"clip\":20,\"db\":-144}", "clip.gain_nudge_down", R"({"clip":20})",
                   R"({"clips":1})", "gain", "A: 20=-144/0 21=0/2 | B: 22=0/0 23=0/0 [24=0/0] | M: 25=0/0"},
                  {"clip.gain {\"clip\":21,\"db\":4}", "clip.gain_bypass", R"({"clip":21})", "{}", "gain",
                   "A: 20=0/0 21=0/0 | B: 22=0/0 23=0/0 [24=0/0] | M: 25=0/0"},
                  {"", "clip.gain_render", R"({"clips":[20,25]})", R"({"rendered":1})", "content",
                   "A: 20@0+1000:100/0 x1 21@4300+1000:10/0 x1 | B: 22@0+10:12/0 x1 23@2000+500:11/0 x1 "
                   "[24@0+500:11/0 x1] | "
                   "M: 25@0+960 midi x1"},
                  {"", "clip.gain_render", R"({"clips":[998,999]})",
                   "bad parameters for `clip.gain_render`: unknown clip 998", "gain",
                   "A: 20=0/0 21=0/2 | B: 22=0/0 23=0/0 [24=0/0] | M: 25=0/0"},
              });
}

// Settings live in the session's values under `clip_fx.<clip>.<name>`. A known parameter is held
// to its range, so `gain` 40 becomes 24, but names are case-sensitive: `Gain` is stored as it
// came, at 40. An overlong name is cut short and still counted. Entries that aren't numbers, such
// as "note", are skipped and left out of the `params` count.
TEST(ClipCommands, ClipEffectSettings) {
    // Bypass toggles the selection as a whole: with 20 bypassed and 21 not, both end up bypassed,
    // and a second call removes both entries instead of storing false. Unlike the lock commands it
    // refuses an empty selection. Rendering MIDI clip 25 reports 0 and succeeds; no entry for 25
    // is left afterwards, while the settings of 24, which wasn't named, stay.
    run_cases(
        clip_session, probe,
        {
            {"", "clip.effects_set", R"({"clips":[21],"params":{"gain":40,"mix":0.5,"note":"x"}})",
             R"({"clips":1,"params":2})", "values", "clip_fx.21.gain=24 clip_fx.21.mix=0.5"},
            {"", "clip.effects_set",
             R"({"clip":21,"params":{"Gain":40,"eq.band_1_gain_db_______________________________________________________":1}})",
             R"({"clips":1,"params":2})", "values",
             "clip_fx.21.Gain=40 "
             "clip_fx.21.eq.band_1_gain_db_______________________________________________=1"},
            {"", "clip.effects_set", R"({"clip":21,"params":[1]})",
             "bad parameters for `clip.effects_set`: `params` must be an object of numbers", "values", ""},
            {"clip.effects_bypass {\"clip\":20}", "clip.effects_bypass", R"({"clips":[20,21]})",
             R"({"bypass":true,"clips":2})", "values", "clip_fx.bypass.20 clip_fx.bypass.21"},
            {"clip.effects_bypass {\"clips\":[20,21]}", "clip.effects_bypass", R"({"clips":[20,21]})",
             R"({"bypass":false,"clips":2})", "values", ""},
            {"", "clip.effects_bypass", R"({"clips":[]})",
             "bad parameters for `clip.effects_bypass`: select a clip", "values", ""},
            {"clip.effects_set {\"clips\":[25,24],\"params\":{\"mix\":1}}\nclip.effects_bypass {\"clip\":25}",
             "clip.effects_render", R"({"clip":25})", R"({"rendered":0})", "values", "clip_fx.24.mix=1"},
        });
}

// Reads one sample of the first channel. A missing source, a source without channels or a frame
// past the end gives -1, which lies outside every expected range below, so the comparison fails
// instead of reading out of bounds.
float level_at(const Session& s, Id source, std::size_t frame) {
    auto it = s.audio.find(source);
    if (it == s.audio.end() || it->second->channels.empty() || frame >= it->second->channels[0].size())
        return -1.0f;
    return it->second->channels[0][frame];
}

// Renders bake the clip's gain, envelope and clip effects (not its fades) into
// a new source; the clip then plays it at 0 dB with nothing left to apply.
TEST(ClipCommands, GainAndEffectsRenderIntoNewAudio) {
    struct Render {
        const char* setup;
        const char* id;
        float expected; // the level near the clip's end
        float tolerance;
    };
    // A change of 6.0206 dB is a factor of 2, so the levels 0.5 and 0.125 both fit a level of 0.25
    // before the change. The compressor row accepts 0 to 0.06; going from 0.25 to 0.06 is about
    // 12.4 dB.
    for (const Render& c : {
             Render{"clip.gain {\"clip\":20,\"db\":6.0206}", "clip.gain_render", 0.5f, 1e-3f},
             Render{"clip.effects_set {\"clip\":20,\"params\":{\"gain\":-6.0206}}", "clip.effects_render",
                    0.125f, 1e-3f},
             Render{"clip.effects_set {\"clip\":20,\"params\":{\"eq.input_gain\":-6.0206}}",
                    "clip.effects_render", 0.125f, 1e-3f},
             // A hard compressor far below the level takes it down by more than 12 dB.
             Render{"clip.effects_set {\"clip\":20,\"params\":{\"comp.threshold\":-50,\"comp.ratio\":100,"
                    "\"comp.attack\":0.01}}",
                    "clip.effects_render", 0.03f, 0.03f},
         }) {
        SCOPED_TRACE(c.setup);
        // Half a second, long enough for the effects' parameter smoothing to settle.
        Session start = audio_session();
        // The clip has to be longer than frame 20000, which is sampled below; with a shorter
        // render level_at would return -1. The edit comes before the session is moved into the
        // engine.
        start.tracks[0].playlists[0].clips[0].length = 24000;
        Engine e(std::move(start));
        run_setup(e, c.setup);
        auto r = e.execute(c.id, J(R"({"clip":20})"));
        ASSERT_TRUE(r.ok()) << r.error().display();
        EXPECT_EQ(json::dump_compact(*r), R"({"rendered":1})");
        const Session& s = *e.session;
        const Clip* clip = s.find_clip(20);
        const auto& content = std::get<model::AudioContent>(clip->content);
        // 100 is the first id this session hands out. The offset is 0 because the new audio starts
        // where the clip starts.
        EXPECT_EQ(content.source, 100u);
        EXPECT_EQ(content.offset, 0);
        // The suffix is `_gain` for both commands, the effects render included.
        EXPECT_EQ(s.sources.back().name, "kick_gain");
        EXPECT_EQ(clip->gain_db, 0.0f);
        EXPECT_TRUE(clip->gain_env.empty());
        EXPECT_EQ(clip->fade_in.len, 700);
        EXPECT_NEAR(level_at(s, 100, 20000), c.expected, c.tolerance);
        // The effect settings have to be gone after the render, or they would be applied a second
        // time to audio that already contains them.
        EXPECT_EQ(probe(s, "values"), "");
    }
}

} // namespace
} // namespace velmora::engine
