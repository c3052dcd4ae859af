// Offline processing: chosen clips run through a processor or generated audio
// filling a range, rendered into new sources inside the session.

#include "fixtures.h"
#include "render_support.h"

#include <velmora/engine/render_io.h>

namespace velmora::engine::testing {
namespace {

// Runs the command for real, so a call that succeeds changes the engine's session. Success returns
// a fixed text and not an empty string, which makes a missing refusal easy to read in a failed
// comparison.
std::string error_of(Engine& e, std::string_view id, const json::Value& params) {
    auto r = e.execute(id, params);
    return r.ok() ? std::string("(no error)") : r.error().display();
}

// Takes the first clip of the track's active playlist without checking that it is alone. The track
// must exist, and the reference points into the engine's session, so fetch it again after a
// command or an undo.
const model::Clip& only_clip(const Engine& e, Id track) {
    return e.session->find_track(track)->active()->clips.at(0);
}

// Follows a clip to its samples through the source id. The clip must hold audio content, since
// `std::get` throws for any other kind.
const model::SourceAudio& audio_of(const Engine& e, const model::Clip& c) {
    return *e.session->audio.at(std::get<model::AudioContent>(c.content).source);
}

// All cases share one engine, which works only because a refusal changes nothing. The revision
// check after the loop confirms that for the whole series.
TEST(OfflineProcess, Refusals) {
    ToneSession t(4800);
    Engine e(t.session);
    // It starts with a comma because it is pasted in after the first field of an open JSON object;
    // each case adds the closing brace itself.
    const std::string target = R"(, "track": "Tone")";
    struct Case {
        std::string params;
        std::string error;
    };
    // A `process` that is not a string is passed over in favour of `plugin`, so the second case
    // names `vst3:0123` and not 3. An explicit empty `clips` list is not replaced by the clips of
    // the given track. A generator needs a range that is not empty: with start and end both 5 it
    // is treated like a processor and asks for clips, while 0 to 5 gets past that and fails on the
    // empty track list.
    const Case cases[] = {
        {R"({"track": "Tone"})", "`process` required"},
        {R"({"process": 3, "plugin": "vst3:0123", "track": "Tone"})",
         "`vst3:0123` is a hosted plugin; offline processing runs built-in plugins only (engine.plugins)"},
        {R"({"process": "clap:x")" + target + "}",
         "`clap:x` is a hosted plugin; offline processing runs built-in plugins only (engine.plugins)"},
        {R"({"process": "au:aufx")" + target + "}",
         "`au:aufx` is a hosted plugin; offline processing runs built-in plugins only (engine.plugins)"},
        {R"({"process": "louder")" + target + "}", "unknown process `louder`"},
        {R"({"process": "reverse", "clips": [])" + target + "}", "select audio clips first"},
        {R"({"process": "signal_generator", "start": 5, "end": 5)" + target + "}",
         "select audio clips first"},
        {R"({"process": "signal_generator", "start": 0, "end": 5, "tracks": []})",
         "select an audio track to generate on"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of(e, "offline.process", J(c.params)),
                  "bad parameters for `offline.process`: " + c.error)
            << c.params;
    // No refused command was committed as a change, so the revision is still the engine's first.
    EXPECT_EQ(e.revision, 1u);
}

// The limit is 2^29 samples of result, counted over all channels, and the message turns it back
// into seconds of input at 48000 Hz. For stereo at ratio 2 that is 2^29 / 2 / 2 = 2^27 frames, or
// 2796 s.
TEST(OfflineProcess, LimitsCountEveryChannel) {
    struct Case {
        model::ChannelFormat format;
        Samples length;
        std::string params;
        std::string at_most; // empty: accepted by the length check
    };
    const auto stereo = model::ChannelFormat(model::ChannelFormat::Kind::Stereo);
    // Third-order ambisonics has (3 + 1) squared, so 16, channels.
    const auto sixteen = model::ChannelFormat::ambisonics(3);
    // The two sixteen-channel lengths are one frame over the limit: 2^29 / 16 / 4 = 2^23 frames,
    // about 174.8 s and shown as 175, and 2^29 / 16 = 2^25 frames, or 699 s. The 3728 s for the
    // speed ramp match a result counted as 1.5 times the input, 2^28 / 1.5 frames.
    const Case cases[] = {
        // 2^28 stereo frames stretched by 2 would be 2^29 frames of result.
        {stereo, Samples{1} << 28, R"("process": "time_stretch", "params": {"ratio": 2})", "2796"},
        // Sixteen channels at ratio 4: the result may hold 2^29 samples in all.
        {sixteen, (Samples{1} << 23) + 1, R"("process": "time_stretch", "params": {"ratio": 4})", "175"},
        {sixteen, (Samples{1} << 25) + 1, R"("process": "invert")", "699"},
        {stereo, (Samples{1} << 28) + 1, R"("process": "speed_ramp", "params": {"selection": 1})", "3728"},
    };
    for (const auto& c : cases) {
        Session s;
        const Id track = *s.add_track(model::TrackKind::Audio, c.format, "Wide");
        model::Clip clip;
        clip.id = *s.allocate_id();
        clip.name = "long";
        clip.length = c.length;
        // Source 999 is never added to the session. The length is refused before the audio is
        // needed, so the test can use clips of hours without allocating their samples.
        clip.content = model::AudioContent{999, 0};
        s.find_track(track)->active()->clips.push_back(clip);
        Engine e(s);
        // The clip is chosen by id, and its name `long` has to come back in the message, so the
        // user can tell which of several clips is at fault.
        EXPECT_EQ(error_of(e, "offline.process",
                           J("{" + c.params + R"(, "clip": )" + std::to_string(clip.id) + "}")),
                  "bad parameters for `offline.process`: `long` is too long to process (at most " +
                      c.at_most + " s)")
            << c.params;
    }
}

// The MIDI track sits between the two audio tracks in the request, so skipping it must not stop
// the work on the track after it. It is not an error either: the command succeeds and counts two
// tracks.
TEST(OfflineProcess, GeneratorFillsTheRangeOnAudioTracks) {
    Session s;
    const auto stereo = model::ChannelFormat(model::ChannelFormat::Kind::Stereo);
    const Id a = *s.add_track(model::TrackKind::Audio, stereo, "Left");
    const Id m = *s.add_track(model::TrackKind::Midi, stereo, "Keys");
    const Id b = *s.add_track(model::TrackKind::Audio, model::ChannelFormat(model::ChannelFormat::Kind::Mono),
                              "Right");
    Engine e(s);
    // The range runs from 100 to 4900, which gives clips of 4800 samples that do not start at 0.
    // The parameter `x` does not belong to the generator and is ignored here.
    auto r = e.execute("offline.process",
                       J(R"({"process": "signal_generator", "tracks": [)" + std::to_string(a) + "," +
                         std::to_string(m) + "," + std::to_string(b) +
                         R"(], "start": 100, "end": 4900, "params": {"level": -6, "x": "y"}})"));
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ((*r)["processed"], 2);
    EXPECT_EQ((*r)["process"], "signal_generator");
    ASSERT_EQ((*r)["clips"].size(), 2u);
    for (Id id : {a, b}) {
        const auto& c = only_clip(e, id);
        EXPECT_EQ(c.start, 100);
        EXPECT_EQ(c.length, 4800);
        // The suffix is made of the first four letters of each word of the process name, so
        // `signal_generator` gives `signgene`.
        EXPECT_EQ(c.name, e.session->find_track(id)->name + "-signgene");
        const auto& audio = audio_of(e, c);
        // The generated audio takes the channel count of its track, two for the stereo one and one
        // for the mono one.
        EXPECT_EQ(audio.channels.size(), id == a ? 2u : 1u);
        EXPECT_EQ(audio.frames(), 4800u);
        float peak = 0;
        for (float x : audio.channels[0])
            peak = std::max(peak, std::fabs(x));
        // A loose bound on purpose: it rules out silence without fixing the waveform or the exact
        // level.
        EXPECT_GT(peak, 0.1f);
    }
    // Tracks are handled in the order given, so the last source added belongs to the track named
    // Right.
    const auto& src = e.session->sources.back();
    // The audio exists only in the session so far, although the source already has the path it is
    // meant for.
    EXPECT_TRUE(src.unsaved);
    EXPECT_EQ(src.name, "Right-signgene");
    EXPECT_EQ(src.path, "Audio Files/Right-signgene.wav");
    EXPECT_TRUE(e.session->find_track(m)->active()->clips.empty());
    // One undo takes back the whole command, which leaves the generated clip's track empty again.
    ASSERT_TRUE(e.undo());
    EXPECT_TRUE(e.session->find_track(a)->active()->clips.empty());
}

// The clip keeps its id and start while its content, name and length change. Whether it keeps its
// gain settings depends on the process, so the clip first gets a gain, an envelope and a fade that
// can be told from the defaults.
TEST(OfflineProcess, ClipsAreReplacedByTheirProcessedAudio) {
    ToneSession t(4800, 0.5f);
    {
        auto& c = t.session.find_track(t.track)->active()->clips[0];
        c.gain_db = -6.0f;
        c.gain_env = {{0, -3.0f}, {4000, 0.0f}};
        // Longer than the 2400 samples left after varispeed at double speed, so that case needs
        // the fade shortened to fit the new clip.
        c.fade_out.len = 3000;
    }
    const std::string clip = std::to_string(t.clip);
    struct Case {
        std::string params;
        std::string name;
        Samples length;
        bool keeps_gain;
    };
    // Names take four letters of each word and stop at eight: dc, offs and remo are cut to
    // `dcoffsre`. A stretch ratio of 10 is held to 4, so 4800 samples become 19200. Pitch shift
    // leaves the length alone, and speed 2 halves it to 2400. A gain that is not a number does not
    // refuse the command. Only `duplicate` and `invert` keep the clip's gain and envelope.
    const Case cases[] = {
        {R"("process": "reverse")", "tone-reve", 4800, false},
        {R"("process": "duplicate")", "tone-dupl", 4800, true},
        {R"("process": "invert")", "tone-inve", 4800, true},
        {R"("process": "time_stretch", "params": {"ratio": 10})", "tone-timestre", 19200, false},
        {R"("process": "pitch_shift", "params": {"semitones": 30})", "tone-pitcshif", 4800, false},
        {R"("process": "varispeed", "params": {"speed": 2})", "tone-vari", 2400, false},
        {R"("process": "gain", "params": {"db": "loud"})", "tone-gain", 4800, false},
        {R"("process": "dc_offset_removal")", "tone-dcoffsre", 4800, false},
    };
    for (const auto& c : cases) {
        // A new engine for every case, started from the same session, so each process works on the
        // original tone and not on the result of the one before.
        Engine e(t.session);
        auto r = e.execute("offline.process", J("{" + c.params + R"(, "clip": )" + clip + "}"));
        ASSERT_TRUE(r.ok()) << c.params << ": " << r.error().display();
        EXPECT_EQ((*r)["processed"], 1) << c.params;
        const auto& out = only_clip(e, t.track);
        EXPECT_EQ(out.id, t.clip);
        EXPECT_EQ(out.start, 0);
        EXPECT_EQ(out.name, c.name);
        EXPECT_EQ(out.length, c.length) << c.params;
        // The new length is already in the rendered audio; a stretch left on the clip would be
        // applied on top of it.
        EXPECT_EQ(out.stretch, 1.0);
        EXPECT_LE(out.fade_out.len, out.length);
        EXPECT_EQ(out.gain_db, c.keeps_gain ? -6.0f : 0.0f) << c.params;
        // The envelope had two points, and it is either kept whole or dropped together with the
        // clip gain.
        EXPECT_EQ(out.gain_env.size(), c.keeps_gain ? 2u : 0u) << c.params;
        // The new source holds exactly the clip's samples, with no extra audio before or after.
        EXPECT_EQ(audio_of(e, out).frames(), static_cast<std::size_t>(c.length));
    }
}

// Reverse suits this check because every output sample has one known input sample, so any gain
// worked into the render would show directly.
TEST(OfflineProcess, TheInputIsTheClipAloneWithoutGainOrFades) {
    ToneSession t(4800, 0.5f);
    // At -20 dB the samples would be a tenth of their size, far beyond the tolerance used below.
    t.session.find_track(t.track)->active()->clips[0].gain_db = -20.0f;
    // Taken from the test's own session, which still holds the original audio after the engine has
    // replaced its clip.
    const auto& source = *t.session.audio.at(t.source);
    Engine e(t.session);
    ASSERT_TRUE(
        e.execute("offline.process", J(R"({"process": "reverse", "clip": )" + std::to_string(t.clip) + "}"))
            .ok());
    const auto& out = audio_of(e, only_clip(e, t.track));
    ASSERT_EQ(out.channels.size(), 2u);
    // Sample i of the output must equal sample 4799 - i of the source, so 0 is compared with 4799
    // and 97 with 4702. Every 97th sample is enough to catch a shift or a change of level, and the
    // second channel shows that not just the first is processed.
    for (std::size_t i = 0; i < 4800; i += 97)
        EXPECT_NEAR(out.channels[1][i], source.channels[1][4799 - i], 1e-6) << i;
}

} // namespace
} // namespace velmora::engine::testing
