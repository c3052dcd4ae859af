/*
 * Drives the built-in sampler with ramp samples whose values encode the frame number, so one
 * output value reveals where a voice is reading. ramp() builds such a sample on PlanarSample,
 * sampler() configures a plugin and hands it the sample, play() sends a note and renders it, and
 * at() gives the value to expect. The tests use these to check speed, looping, sample end, note
 * gating, ranges, sample replacement, tail length and allocation. play() does not reset the
 * plugin, so voices still sounding from an earlier note would mix into its result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <span>

#include "alloc_guard.h"
#include "fx_signals.h"

namespace velmora::dsp {
namespace {

using namespace fxtest;

// Owns its audio in memory; the spans from channel() point into it and stay valid only while the
// object lives.
class PlanarSample final : public SampleSource {
public:
    PlanarSample(Planar channels, float rate) : channels_(std::move(channels)), rate_(rate) {}
    float sample_rate() const override { return rate_; }
    std::size_t channel_count() const override { return channels_.size(); }
    std::optional<std::span<const float>> channel(std::size_t index) const override {
        if (index >= channels_.size())
            return std::nullopt;
        return std::span<const float>(channels_[index]);
    }
    // Reports the shortest channel, so an index below frames() is valid in each channel even when
    // lengths differ: 5 and 3 frames give 3.
    std::size_t frames() const override {
        std::size_t n = channels_.empty() ? 0 : channels_[0].size();
        for (const auto& c : channels_)
            n = std::min(n, c.size());
        return n;
    }

private:
    Planar channels_;
    float rate_;
};

// A ramp reads back exactly at any position, so the output shows where each
// voice is: value = 1 + frame / 1000.
std::shared_ptr<PlanarSample> ramp(std::size_t frames, float rate = 48000.0f, std::size_t channels = 1) {
    // Channel c is scaled by c + 1 to tell channels apart: frame 500 holds 1.5 in channel 0 and
    // 3.0 in channel 1. Starting at 1 keeps frame 0 distinct from silence.
    Planar data(channels, std::vector<float>(frames));
    for (std::size_t c = 0; c < channels; ++c)
        for (std::size_t i = 0; i < frames; ++i)
            data[c][i] = (1.0f + static_cast<float>(i) / 1000.0f) * static_cast<float>(c + 1);
    return std::make_shared<PlanarSample>(std::move(data), rate);
}

float at(double frame) {
    return 1.0f + static_cast<float>(frame) / 1000.0f;
}

// A sampler with a fast attack, no velocity scaling, the given sample and parameters.
std::unique_ptr<Plugin> sampler(std::shared_ptr<const SampleSource> sample,
                                std::initializer_list<std::pair<const char*, float>> params = {},
                                float rate = 48000.0f, std::size_t channels = 2) {
    auto s = create_builtin("sampler");
    // Set before the caller's params, so a test can override both. An attack of 0.1 ms lasts 4.8
    // frames at 48000 Hz.
    s->set_param("attack", 0.1f);
    s->set_param("velocity", 0);
    for (auto [id, v] : params)
        EXPECT_TRUE(s->set_param(id, v)) << id;
    s->prepare(rate, 1024, channels);
    s->set_sample(std::move(sample));
    return s;
}

Planar play(Plugin& s, int note, std::size_t frames, std::size_t channels = 2) {
    s.note_on(0, static_cast<std::uint8_t>(note), 100);
    Planar audio(channels, std::vector<float>(frames, 0.5f)); // overwritten
    run(s, audio, 256);
    return audio;
}

TEST(Sampler, PlaysAcrossTheKeyboard) {
    struct Case {
        int note;
        float rate;
        std::initializer_list<std::pair<const char*, float>> params;
        double step;
    };
    // The step is 2^(semitones from the root / 12) times sample rate over output rate, with 60 as
    // the default root. Note 72 gives 2^1 = 2. With key_track 0 only the transpose of 12 counts,
    // again 2. A fine tune of 100 cents cancels a transpose of -1. The last case asks for 127 + 48
    // = 175 semitones, a factor of about 24500, and is held at 256.
    const Case cases[] = {
        {60, 48000, {}, 1.0},
        {72, 48000, {}, 2.0},
        {48, 48000, {}, 0.5},
        {60, 96000, {}, 0.5}, // a 48000 Hz sample at twice the rate
        {30, 48000, {{"key_track", 0}, {"transpose", 12}}, 2.0},
        {60, 48000, {{"fine_tune", 100}, {"transpose", -1}}, 1.0},
        {127, 48000, {{"root_note", 0}, {"transpose", 48}}, 256.0}, // speed cap
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "note " << c.note << " @ " << c.rate);
        auto s = sampler(ramp(200000), c.params, c.rate);
        const auto out = play(*s, c.note, 700);
        // Starts at 16, past the attack even at 96000 Hz (9.6 frames). The last check, 695 at step
        // 256, reads frame 177920, still inside the 200000-frame ramp.
        for (std::size_t i = 16; i < 700; i += 97)
            ASSERT_NEAR(out[0][i], at(c.step * i), 2e-3) << i;
        EXPECT_EQ(out[0], out[1]); // a mono sample in every channel
    }
}

TEST(Sampler, StereoSampleFillsTheFirstTwoOfSixChannels) {
    auto s = sampler(ramp(1000, 48000, 2), {}, 48000, 6);
    const auto out = play(*s, 60, 100, 6);
    EXPECT_NEAR(out[0][50], at(50), 1e-4);
    EXPECT_NEAR(out[1][50], 2 * at(50), 1e-4);
    // play() fills the buffer with 0.5, so a 0 here means the sampler wrote silence to the
    // channel.
    for (std::size_t c = 2; c < 6; ++c)
        EXPECT_EQ(out[c][50], 0.0f) << c;
}

TEST(Sampler, LoopsForwardAndPingPong) {
    // 1000 frames, loop 200 ... 800 (the bounds given the wrong way round).
    struct Case {
        float mode;
        std::size_t frame;
        double expected_position;
    };
    // Forward, frame 850 is 50 past the end and wraps by the loop length of 600 to 250; 1450 wraps
    // twice to the same place. Ping-pong turns at 800, so 850 reads 750, reaches 200 at frame 1400
    // and is back up at 250 by 1450.
    for (const Case& c :
         {Case{1, 850, 250}, Case{1, 1450, 250}, Case{2, 800, 800}, Case{2, 850, 750}, Case{2, 1450, 250}}) {
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " frame " << c.frame);
        auto s = sampler(ramp(1000), {{"loop_mode", c.mode}, {"loop_start", 80}, {"loop_end", 20}});
        const auto out = play(*s, 60, 2000);
        EXPECT_NEAR(out[0][c.frame], at(c.expected_position), 1e-4);
    }
}

TEST(Sampler, EndsAtTheSampleEnd) {
    struct Case {
        std::initializer_list<std::pair<const char*, float>> params;
        std::size_t last_sounding;
    };
    const Case cases[] = {
        {{}, 999},
        {{{"loop_mode", 1}, {"loop_start", 50}, {"loop_end", 50}}, 999}, // a loop under one frame is not used
        {{{"start", 100}}, 0},                                           // starts at the last frame
    };
    for (const Case& c : cases) {
        auto s = sampler(ramp(1000), c.params);
        const auto out = play(*s, 60, 1200);
        EXPECT_NE(out[0][c.last_sounding], 0.0f);
        EXPECT_EQ(out[0][c.last_sounding + 1], 0.0f);
    }
    auto s = sampler(ramp(1000), {{"start", 100}});
    EXPECT_NEAR(play(*s, 60, 4)[0][0], at(999) / 4.8f, 1e-4); // one attack step of 4.8
}

TEST(Sampler, GateReleasesOnNoteOffAndOneShotIgnoresIt) {
    for (float mode : {0.0f, 1.0f}) {
        SCOPED_TRACE(mode);
        auto s = sampler(ramp(48000), {{"play_mode", mode}, {"release", 1}});
        s->note_on(0, 60, 100);
        // The 1 ms release lasts 48 frames, so a gated voice is silent long before frame 1999. The
        // sample is far longer than the buffer, so its end cannot be what silences it.
        s->note_off(100, 60);
        Planar audio = silence(1, 2000);
        run(*s, audio);
        if (mode == 0.0f)
            EXPECT_EQ(audio[0][1999], 0.0f);
        else
            EXPECT_NEAR(audio[0][1999], at(1999), 1e-4);
    }
    // One-shot with a loop plays until all notes off.
    auto s = sampler(ramp(1000), {{"play_mode", 1}, {"loop_mode", 1}, {"release", 1}});
    EXPECT_NE(play(*s, 60, 5000, 1)[0][4999], 0.0f);
    s->all_notes_off();
    Planar after = silence(1, 1000);
    run(*s, after);
    EXPECT_EQ(after[0][999], 0.0f);
}

TEST(Sampler, IgnoresNotesOutsideItsRangesAndWithoutASample) {
    auto s = sampler(ramp(1000), {{"key_low", 70}, {"key_high", 50}, {"vel_low", 90}});
    for (auto [note, velocity, sounds] :
         {std::tuple{49, 100, false}, {71, 100, false}, {60, 89, false}, {60, 90, true}, {50, 127, true}}) {
        // Without the reset, the voice from the passing note 60 would still sound and hide a
        // wrongly ignored note 50.
        s->reset();
        s->note_on(0, static_cast<std::uint8_t>(note), static_cast<std::uint8_t>(velocity));
        Planar audio = silence(1, 64);
        run(*s, audio);
        EXPECT_EQ(audio[0][63] != 0.0f, sounds) << note << " @ " << velocity;
    }
    auto empty = sampler(nullptr);
    EXPECT_EQ(rms(play(*empty, 60, 64)[0]), 0.0);
}

TEST(Sampler, SetSampleSilencesEveryVoice) {
    auto s = sampler(ramp(48000));
    // No note off is sent, so the voice is still held when the sample is replaced.
    play(*s, 60, 100);
    s->set_sample(ramp(48000));
    Planar audio(1, std::vector<float>(100, 0.5f));
    run(*s, audio);
    EXPECT_EQ(rms(audio[0]), 0.0);
}

TEST(Sampler, TailAddsTheWholeSampleInOneShot) {
    auto s = sampler(ramp(48000, 24000));
    EXPECT_EQ(s->tail(), 7200u); // 150 ms release
    s->set_param("play_mode", 1);
    // 48000 frames at 24000 Hz last 2 s, which is 96000 frames at the output rate.
    EXPECT_EQ(s->tail(), 7200u + 96000u);
}

TEST(Sampler, PlaysALoadedSampleWithoutAllocatingOrLocking) {
    auto s = sampler(ramp(48000, 44100, 2), {{"loop_mode", 2}, {"loop_start", 10}, {"loop_end", 20}});
    Planar audio = silence(2, 1024);
    // The buffers and views are built before the guard exists, so their own allocations are not
    // counted.
    std::vector<std::span<float>> views(audio.begin(), audio.end());
    for (int block = 0; block < 8; ++block) {
        velmora::test::AllocGuard guard;
        for (int k = 0; k < 40; ++k) // more notes than voices
            s->note_on(static_cast<std::uint32_t>(k), static_cast<std::uint8_t>(40 + k), 100);
        s->note_off(500, 45);
        s->process(views, 1024);
        EXPECT_EQ(guard.allocations(), 0u);
        EXPECT_EQ(guard.locks(), 0u);
    }
    // Proves that voices were really playing while the counts stayed at 0.
    EXPECT_GT(rms(audio[0]), 0.1);
}

} // namespace
} // namespace velmora::dsp
