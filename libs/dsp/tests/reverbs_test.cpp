#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <span>

#include "fx_signals.h"

namespace velmora::dsp {
namespace {

using namespace fxtest;

std::unique_ptr<Plugin> reverb(const char* id, std::initializer_list<std::pair<const char*, float>> params,
                               std::size_t channels = 2) {
    auto r = create_builtin(id);
    for (auto [pid, v] : params)
        EXPECT_TRUE(r->set_param(pid, v)) << pid;
    r->prepare(48000.0f, 1024, channels);
    return r;
}

Planar impulse(std::size_t channels, std::size_t frames) {
    Planar audio = silence(channels, frames);
    for (auto& ch : audio)
        ch[0] = 1.0f;
    return audio;
}

std::size_t first_nonzero(const std::vector<float>& x) {
    for (std::size_t i = 0; i < x.size(); ++i)
        if (x[i] != 0.0f)
            return i;
    return x.size();
}

TEST(Reverb, TailsDecayToSilenceWithoutDenormals) {
    for (const char* id : {"room_reverb", "plate_reverb"}) {
        SCOPED_TRACE(id);
        auto r = reverb(id, {{"mix", 100}, {"decay", 1}});
        Planar audio = impulse(2, 48000 * 14);
        run(*r, audio, 1024);
        for (const auto& ch : audio) {
            const double early = rms(std::span(ch).subspan(4800, 4800));  // 0.1 ... 0.2 s
            const double later = rms(std::span(ch).subspan(52800, 4800)); // 1 s on
            EXPECT_GT(early, 1e-3);
            EXPECT_LT(later, early * 1e-2); // well past 40 dB down after a second
            for (float v : ch)
                ASSERT_NE(std::fpclassify(v), FP_SUBNORMAL) << v;
            EXPECT_EQ(rms(std::span(ch).subspan(48000 * 13)), 0.0); // flushed to exact silence
        }
    }
}

TEST(Reverb, ReportsItsTail) {
    EXPECT_EQ(reverb("room_reverb", {})->tail(), 80160u); // (0.01 + 1.56 + 0.1) x 48000
    EXPECT_EQ(reverb("plate_reverb", {})->tail(),
              static_cast<std::uint64_t>((0.02 + 1.3 * 2.5 + 0.1) * 48000));
    EXPECT_EQ(reverb("room_reverb", {{"pre_delay", 250}, {"decay", 20}})->tail(),
              static_cast<std::uint64_t>((0.25 + 26.0 + 0.1) * 48000));
}

TEST(Reverb, FirstArrivalIsTheShortestLinePlusModulationDepthAndPreDelay) {
    // Room line 0 at size 50 (scale 0.975): 1082.5 samples, plus 12 of
    // modulation depth; its modulation value is always 0.
    auto undelayed = reverb("room_reverb", {{"mix", 100}, {"pre_delay", 0}});
    Planar a = impulse(2, 4000);
    run(*undelayed, a);
    EXPECT_EQ(first_nonzero(a[0]), 1094u);

    // 250 ms at 48000 Hz delays by 11999 samples.
    auto delayed = reverb("room_reverb", {{"mix", 100}, {"pre_delay", 250}});
    Planar b = impulse(2, 16000);
    run(*delayed, b);
    EXPECT_EQ(first_nonzero(b[0]), 1094u + 11999u);
}

TEST(Reverb, NoBuffersIsNothingToDo) {
    auto r = reverb("plate_reverb", {});
    r->process({}, 4096);
    Planar audio = impulse(2, 4000);
    run(*r, audio);
    EXPECT_EQ(first_nonzero(audio[0]), 0u);
}

TEST(Reverb, MixWidthAndChannelLayout) {
    Planar input = {sine(300, 48000, 9600), sine(500, 48000, 9600), sine(700, 48000, 9600),
                    sine(900, 48000, 9600)};

    auto dry = reverb("plate_reverb", {{"mix", 0}}, 2);
    Planar a(input.begin(), input.begin() + 2);
    run(*dry, a);
    EXPECT_EQ(a[0], input[0]);
    EXPECT_EQ(a[1], input[1]);

    auto narrow = reverb("plate_reverb", {{"mix", 100}, {"width", 0}}, 2);
    Planar b(input.begin(), input.begin() + 2);
    run(*narrow, b);
    EXPECT_EQ(b[0], b[1]);

    // Four channels: mid + side on the even ones, mid - side on the odd ones.
    auto quad = reverb("room_reverb", {{"mix", 100}}, 4);
    Planar c = input;
    run(*quad, c);
    EXPECT_EQ(c[0], c[2]);
    EXPECT_EQ(c[1], c[3]);
    EXPECT_NE(c[0], c[1]);

    // A mono buffer gets the mid of what a stereo one fed the same on both sides would.
    auto mono = reverb("room_reverb", {{"mix", 100}}, 1);
    auto stereo = reverb("room_reverb", {{"mix", 100}, {"width", 0}}, 2);
    Planar m{input[0]};
    Planar s{input[0], input[0]};
    run(*mono, m);
    run(*stereo, s);
    EXPECT_EQ(m[0], s[0]);
}

// Runs `input` through a fresh reverb in blocks of `block` frames up to
// frame `at` and from there on, its settings changed (`change`) in between.
Planar blockwise(const char* id, float rate, const Planar& input, std::size_t block,
                 std::initializer_list<std::pair<const char*, float>> params,
                 std::initializer_list<std::pair<const char*, float>> change, std::size_t at) {
    auto r = create_builtin(id);
    for (auto [pid, v] : params)
        EXPECT_TRUE(r->set_param(pid, v)) << pid;
    r->prepare(rate, 1024, input.size());
    Planar audio = input;
    const auto stretch = [&](std::size_t from, std::size_t to) {
        for (std::size_t start = from; start < to; start += block) {
            const std::size_t n = std::min(block, to - start);
            std::vector<std::span<float>> views;
            for (auto& ch : audio)
                views.emplace_back(ch.data() + start, n);
            r->process(views, n);
        }
    };
    stretch(0, at);
    for (auto [pid, v] : change)
        EXPECT_TRUE(r->set_param(pid, v)) << pid;
    stretch(at, audio[0].size());
    return audio;
}

TEST(Reverb, OutputDoesNotDependOnTheBlocks) {
    // The network takes frames in chunks shorter than its shortest delays;
    // one frame a call is the frame-by-frame reverb. A gliding pre-delay, a
    // short one (below a sample at 1000 Hz), the smallest size, the lowest
    // rate (chunks of a few frames) and values that are not numbers.
    struct Case {
        const char* id;
        float rate;
        std::size_t channels;
        std::initializer_list<std::pair<const char*, float>> params;
        std::initializer_list<std::pair<const char*, float>> change;
    };
    const Case cases[] = {
        {"plate_reverb", 48000.0f, 2, {{"mix", 60}}, {{"pre_delay", 180}}},
        {"room_reverb", 48000.0f, 2, {{"pre_delay", 0}, {"size", 0}}, {{"mix", 100}, {"width", 30}}},
        {"plate_reverb", 44100.0f, 1, {{"pre_delay", 250}, {"diffusion", 100}}, {{"pre_delay", 3}}},
        {"room_reverb", 96000.0f, 3, {{"size", 100}, {"decay", 20}}, {{"damping", 1000}}},
        {"plate_reverb", 1000.0f, 2, {{"size", 0}, {"pre_delay", 0.5f}}, {{"pre_delay", 250}}},
        {"room_reverb", 1000.0f, 2, {{"size", 0}, {"pre_delay", 12}}, {{"low_cut", 1000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << " at " << c.rate << " Hz, " << c.channels << " channels");
        const auto frames = static_cast<std::size_t>(c.rate * 1.5f);
        Planar input;
        for (std::size_t ch = 0; ch < c.channels; ++ch)
            input.push_back(sine(220.0 * (ch + 1), c.rate, frames, 0.5f));
        input[0][frames / 3] = std::nanf("");
        input[c.channels - 1][frames / 2] = INFINITY;
        const std::size_t at = frames / 2 + 1;
        const Planar one = blockwise(c.id, c.rate, input, 1, c.params, c.change, at);
        EXPECT_NE(one[0][at], input[0][at]);
        for (std::size_t block : {3, 64, 1000, 4096}) {
            SCOPED_TRACE(block);
            const Planar many = blockwise(c.id, c.rate, input, block, c.params, c.change, at);
            for (std::size_t ch = 0; ch < c.channels; ++ch)
                for (std::size_t i = 0; i < frames; ++i)
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(many[ch][i]),
                              std::bit_cast<std::uint32_t>(one[ch][i]))
                        << "channel " << ch << ", frame " << i;
        }
    }
}

TEST(Reverb, AResetPlaysAsAFreshReverb) {
    // A reset straight after prepare (nothing yet to clear) and one after a
    // tail has built up both give what a fresh reverb gives, to the bit.
    for (const char* id : {"room_reverb", "plate_reverb"}) {
        SCOPED_TRACE(id);
        const Planar input{sine(220.0, 48000.0, 9000, 0.5f), sine(330.0, 48000.0, 9000, 0.5f)};
        const auto play = [&](Plugin& r) {
            Planar audio = input;
            run(r, audio, 1000);
            return audio;
        };
        const auto same_bits = [&](const Planar& a, const Planar& b) {
            for (std::size_t ch = 0; ch < 2; ++ch)
                for (std::size_t i = 0; i < input[ch].size(); ++i)
                    if (std::bit_cast<std::uint32_t>(a[ch][i]) != std::bit_cast<std::uint32_t>(b[ch][i]))
                        return false;
            return true;
        };
        auto fresh = reverb(id, {{"mix", 100}});
        const Planar expected = play(*fresh);
        auto used = reverb(id, {{"mix", 100}});
        used->reset();
        EXPECT_TRUE(same_bits(play(*used), expected));
        used->reset();
        EXPECT_TRUE(same_bits(play(*used), expected));
    }
}

TEST(Reverb, ATailDiesAwayThroughTheFlushInAnyBlocks) {
    // The low cut's states are flushed once they are tiny, so the wet tail of
    // a burst steps from values above 1e-25 (give or take the mix of the two
    // sides) straight to 0, never through the values below; and that holds
    // alike when each frame comes alone and when the frames come in chunks.
    const float rate = 1000.0f;
    const std::size_t frames = 20000;
    Planar input = silence(2, frames);
    const Planar burst{sine(130.0, rate, 200, 0.5f), sine(170.0, rate, 200, 0.5f)};
    for (std::size_t ch = 0; ch < 2; ++ch)
        std::copy(burst[ch].begin(), burst[ch].end(), input[ch].begin());
    const std::initializer_list<std::pair<const char*, float>> params = {
        {"mix", 100}, {"decay", 0.1f}, {"low_cut", 200}};
    const Planar one = blockwise("plate_reverb", rate, input, 1, params, {}, frames);
    for (std::size_t ch = 0; ch < 2; ++ch) {
        SCOPED_TRACE(ch);
        EXPECT_EQ(one[ch].back(), 0.0f);
        for (std::size_t i = 0; i < frames; ++i)
            ASSERT_FALSE(one[ch][i] != 0.0f && std::abs(one[ch][i]) < 1e-32f) << "frame " << i;
    }
    for (std::size_t block : {7, 4096}) {
        SCOPED_TRACE(block);
        const Planar many = blockwise("plate_reverb", rate, input, block, params, {}, frames);
        for (std::size_t ch = 0; ch < 2; ++ch)
            for (std::size_t i = 0; i < frames; ++i)
                ASSERT_EQ(std::bit_cast<std::uint32_t>(many[ch][i]), std::bit_cast<std::uint32_t>(one[ch][i]))
                    << "channel " << ch << ", frame " << i;
    }
}

} // namespace
} // namespace velmora::dsp
