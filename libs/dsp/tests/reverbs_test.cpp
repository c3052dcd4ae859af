#include <gtest/gtest.h>

#include <cmath>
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

} // namespace
} // namespace velmora::dsp
