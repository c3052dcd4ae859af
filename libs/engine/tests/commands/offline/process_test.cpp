// Offline processing, track commit and clip rendering: audio rendered into
// new sources inside the session.

#include "fixtures.h"
#include "render_support.h"

#include <velmora/engine/render_io.h>

namespace velmora::engine::testing {
namespace {

std::string error_of(Engine& e, std::string_view id, const json::Value& params) {
    auto r = e.execute(id, params);
    return r.ok() ? std::string("(no error)") : r.error().display();
}

const model::Clip& only_clip(const Engine& e, Id track) {
    return e.session->find_track(track)->active()->clips.at(0);
}

const model::SourceAudio& audio_of(const Engine& e, const model::Clip& c) {
    return *e.session->audio.at(std::get<model::AudioContent>(c.content).source);
}

TEST(OfflineProcess, Refusals) {
    ToneSession t(4800);
    Engine e(t.session);
    const std::string target = R"(, "track": "Tone")";
    struct Case {
        std::string params;
        std::string error;
    };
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
        {R"({"process": "signal_generator", "start": 5, "end": 5)" + target + "}", "select audio clips first"},
        {R"({"process": "signal_generator", "start": 0, "end": 5, "tracks": []})",
         "select an audio track to generate on"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of(e, "offline.process", J(c.params)), "bad parameters for `offline.process`: " + c.error)
            << c.params;
    EXPECT_EQ(e.revision, 1u);
}

TEST(OfflineProcess, LimitsCountEveryChannel) {
    struct Case {
        model::ChannelFormat format;
        Samples length;
        std::string params;
        std::string at_most; // empty: accepted by the length check
    };
    const auto stereo = model::ChannelFormat(model::ChannelFormat::Kind::Stereo);
    const auto sixteen = model::ChannelFormat::ambisonics(3);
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
        clip.content = model::AudioContent{999, 0};
        s.find_track(track)->active()->clips.push_back(clip);
        Engine e(s);
        EXPECT_EQ(error_of(e, "offline.process", J("{" + c.params + R"(, "clip": )" + std::to_string(clip.id) + "}")),
                  "bad parameters for `offline.process`: `long` is too long to process (at most " + c.at_most +
                      " s)")
            << c.params;
    }
}

TEST(OfflineProcess, GeneratorFillsTheRangeOnAudioTracks) {
    Session s;
    const auto stereo = model::ChannelFormat(model::ChannelFormat::Kind::Stereo);
    const Id a = *s.add_track(model::TrackKind::Audio, stereo, "Left");
    const Id m = *s.add_track(model::TrackKind::Midi, stereo, "Keys");
    const Id b = *s.add_track(model::TrackKind::Audio, model::ChannelFormat(model::ChannelFormat::Kind::Mono), "Right");
    Engine e(s);
    auto r = e.execute("offline.process", J(R"({"process": "signal_generator", "tracks": [)" + std::to_string(a) +
                                            "," + std::to_string(m) + "," + std::to_string(b) +
                                            R"(], "start": 100, "end": 4900, "params": {"level": -6, "x": "y"}})"));
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ((*r)["processed"], 2);
    EXPECT_EQ((*r)["process"], "signal_generator");
    ASSERT_EQ((*r)["clips"].size(), 2u);
    for (Id id : {a, b}) {
        const auto& c = only_clip(e, id);
        EXPECT_EQ(c.start, 100);
        EXPECT_EQ(c.length, 4800);
        EXPECT_EQ(c.name, e.session->find_track(id)->name + "-signgene");
        const auto& audio = audio_of(e, c);
        EXPECT_EQ(audio.channels.size(), id == a ? 2u : 1u);
        EXPECT_EQ(audio.frames(), 4800u);
        float peak = 0;
        for (float x : audio.channels[0])
            peak = std::max(peak, std::fabs(x));
        EXPECT_GT(peak, 0.1f);
    }
    const auto& src = e.session->sources.back();
    EXPECT_TRUE(src.unsaved);
    EXPECT_EQ(src.name, "Right-signgene");
    EXPECT_EQ(src.path, "Audio Files/Right-signgene.wav");
    EXPECT_TRUE(e.session->find_track(m)->active()->clips.empty());
    ASSERT_TRUE(e.undo());
    EXPECT_TRUE(e.session->find_track(a)->active()->clips.empty());
}

TEST(OfflineProcess, ClipsAreReplacedByTheirProcessedAudio) {
    ToneSession t(4800, 0.5f);
    {
        auto& c = t.session.find_track(t.track)->active()->clips[0];
        c.gain_db = -6.0f;
        c.gain_env = {{0, -3.0f}, {4000, 0.0f}};
        c.fade_out.len = 3000;
    }
    const std::string clip = std::to_string(t.clip);
    struct Case {
        std::string params;
        std::string name;
        Samples length;
        bool keeps_gain;
    };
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
        Engine e(t.session);
        auto r = e.execute("offline.process", J("{" + c.params + R"(, "clip": )" + clip + "}"));
        ASSERT_TRUE(r.ok()) << c.params << ": " << r.error().display();
        EXPECT_EQ((*r)["processed"], 1) << c.params;
        const auto& out = only_clip(e, t.track);
        EXPECT_EQ(out.id, t.clip);
        EXPECT_EQ(out.start, 0);
        EXPECT_EQ(out.name, c.name);
        EXPECT_EQ(out.length, c.length) << c.params;
        EXPECT_EQ(out.stretch, 1.0);
        EXPECT_LE(out.fade_out.len, out.length);
        EXPECT_EQ(out.gain_db, c.keeps_gain ? -6.0f : 0.0f) << c.params;
        EXPECT_EQ(out.gain_env.size(), c.keeps_gain ? 2u : 0u) << c.params;
        EXPECT_EQ(audio_of(e, out).frames(), static_cast<std::size_t>(c.length));
    }
}

TEST(OfflineProcess, TheInputIsTheClipAloneWithoutGainOrFades) {
    ToneSession t(4800, 0.5f);
    t.session.find_track(t.track)->active()->clips[0].gain_db = -20.0f;
    const auto& source = *t.session.audio.at(t.source);
    Engine e(t.session);
    ASSERT_TRUE(e.execute("offline.process", J(R"({"process": "reverse", "clip": )" + std::to_string(t.clip) + "}")).ok());
    const auto& out = audio_of(e, only_clip(e, t.track));
    ASSERT_EQ(out.channels.size(), 2u);
    for (std::size_t i = 0; i < 4800; i += 97)
        EXPECT_NEAR(out.channels[1][i], source.channels[1][4799 - i], 1e-6) << i;
}

TEST(ClipRender, GainIsBakedOnceAndTheClipPointsAtTheNewAudio) {
    ToneSession t(4800, 0.5f);
    {
        auto& c = t.session.find_track(t.track)->active()->clips[0];
        c.name = "Lead";
        c.gain_db = -6.0f;
        c.fade_in.len = 100;
    }
    const auto& source = *t.session.audio.at(t.source);
    Engine e(t.session);
    auto first = render::render_clips(e, "clip.gain_render", t.clip);
    ASSERT_TRUE(first.ok());
    EXPECT_TRUE(*first);
    const auto& clip = only_clip(e, t.track);
    EXPECT_EQ(clip.name, "Lead");
    EXPECT_EQ(clip.gain_db, 0.0f);
    EXPECT_EQ(clip.fade_in.len, 100); // fades stay on the clip, not in the audio
    const auto& baked = audio_of(e, clip);
    const float half = std::pow(10.0f, -6.0f / 20.0f);
    EXPECT_NEAR(baked.channels[0][50], source.channels[0][50] * half, 1e-4);
    EXPECT_EQ(e.session->sources.back().name, "Lead_gain");
    ASSERT_TRUE(render::render_clips(e, "clip.gain_render", t.clip).ok());
    EXPECT_NEAR(audio_of(e, only_clip(e, t.track)).channels[0][3000], source.channels[0][3000] * half, 1e-4);
    // No such clip, or not audio: nothing rendered.
    auto none = render::render_clips(e, "clip.gain_render", 9999);
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(*none);
}

TEST(TrackCommit, NothingToCommitChangesNothing) {
    ToneSession t(4800);
    const auto stereo = model::ChannelFormat(model::ChannelFormat::Kind::Stereo);
    const Id midi = *t.session.add_track(model::TrackKind::Midi, stereo, "Keys");
    const Id empty = *t.session.add_track(model::TrackKind::Audio, stereo, "Empty");
    const Id amb = *t.session.add_track(model::TrackKind::Audio, model::ChannelFormat::ambisonics(4), "Amb");
    t.place(amb, t.source, 0, 10);
    Engine e(t.session);
    auto r = e.execute("track.commit", J(R"({"tracks": [)" + std::to_string(midi) + "," + std::to_string(empty) + "]}"));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, J(R"({"tracks": []})"));
    EXPECT_EQ(e.revision, 1u);
    EXPECT_EQ(error_of(e, "track.commit", J(R"({"track": "Amb"})")),
              "bad parameters for `track.commit`: track commit supports at most 16 channels; cannot render 4th Order "
              "Ambisonics");
}

TEST(TrackCommit, MonoTrackKeepsItsLevelAndLandsAfterTheTrack) {
    Session s;
    s.name = "C";
    const auto mono = model::ChannelFormat(model::ChannelFormat::Kind::Mono);
    const Id first = *s.add_track(model::TrackKind::Audio, mono, "Dry");
    const Id after = *s.add_track(model::TrackKind::Audio, mono, "Next");
    auto audio = std::make_shared<model::SourceAudio>();
    audio->sample_rate = 48000;
    audio->channels.assign(1, std::vector<float>(1000, 0.25f));
    const Id src = *s.allocate_id();
    model::Source record;
    record.id = src;
    record.name = "dc";
    record.channels = 1;
    record.frames = 1000;
    record.sample_rate = 48000;
    s.sources.push_back(record);
    s.audio[src] = audio;
    model::Clip c;
    c.id = *s.allocate_id();
    c.length = 1000;
    c.content = model::AudioContent{src, 0};
    s.find_track(first)->active()->clips.push_back(c);
    s.find_track(first)->mixer.volume_db = -4.0f;
    Engine e(s);
    auto r = e.execute("track.bounce", J(R"({"track": "Dry"})"));
    ASSERT_TRUE(r.ok()) << r.error().display();
    const Id made = (*r)["tracks"][0].get<Id>();
    const Session& out = *e.session;
    ASSERT_EQ(out.tracks.size(), 3u);
    EXPECT_EQ(out.tracks[0].id, first);
    EXPECT_EQ(out.tracks[1].id, made);
    EXPECT_EQ(out.tracks[2].id, after);
    EXPECT_TRUE(out.tracks[0].hidden && out.tracks[0].inactive);
    const auto& committed = out.tracks[1];
    EXPECT_EQ(committed.name, "Dry.cm");
    EXPECT_EQ(committed.format, mono);
    EXPECT_EQ(committed.mixer.volume_db, -4.0f);
    const auto& clip = committed.active()->clips.at(0);
    EXPECT_EQ(clip.start, 0);
    EXPECT_EQ(clip.length, 1000 + 96000);
    const auto& rendered = audio_of(e, clip);
    ASSERT_EQ(rendered.channels.size(), 1u);
    // The fader is left to the new track; the pan law is undone exactly.
    EXPECT_NEAR(rendered.channels[0][500], 0.25f, 0.25f * 1e-6f);
    EXPECT_EQ(rendered.channels[0][5000], 0.0f);
}

} // namespace
} // namespace velmora::engine::testing
