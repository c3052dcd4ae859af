#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include "processor_rig.h"
#include "velmora/dsp/biquad.h"

namespace velmora::dsp {
namespace {

using test::Audio;
using test::gain_db_at;
using test::Rig;

TEST(Equalisers, DefaultsPassAudioUnchangedAndLeaveUnpreparedBuffersAlone) {
    for (const char* id : {"eq_1band", "eq_7band"}) {
        SCOPED_TRACE(id);
        Rig rig(id, 48000.0f, 2);
        Audio audio{test::noise(3000, 0.9f, 1), test::noise(3000, 0.9f, 2), test::noise(3000, 0.9f, 3)};
        const Audio original = audio;
        audio[2][5] = 7.0f; // a third buffer beyond the prepared two stays exactly as given
        Audio expected = original;
        expected[2][5] = 7.0f;
        rig.run(audio, 700);
        EXPECT_EQ(audio, expected);
    }
}

// A flat equaliser gives each sample plus 0 (a -0 comes out +0) and 0 for
// one that is not finite, bit for bit, in blocks that hold such samples and
// in blocks that hold none; so does one made flat while it played, once its
// sections have rung out.
TEST(Equalisers, FlatSettingsGiveEachSamplePlusZero) {
    struct Case {
        const char* name;
        const char* id;
        const char* flatten; // a parameter set to 0 after the first second, or none
        std::size_t channels;
    };
    const Case cases[] = {
        {"one band at rest", "eq_1band", nullptr, 2},
        {"seven bands at rest", "eq_7band", nullptr, 2},
        {"seven bands at rest, three channels", "eq_7band", nullptr, 3},
        {"a band made flat", "eq_7band", "mid_gain", 2},
        {"one band made flat", "eq_1band", "gain", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.id, 48000.0f, c.channels,
                {{c.flatten ? c.flatten : "output_gain", c.flatten ? 6.0f : 0.0f}});
        if (c.flatten) {
            Audio ringing(c.channels, test::noise(48000, 0.5f, 8));
            rig.run(ringing, 512);
            rig->set_param(c.flatten, 0.0f);
            Audio tail(c.channels, test::noise(48000, 0.5f, 9));
            rig.run(tail, 512);
        }
        Audio audio;
        for (std::size_t k = 0; k < c.channels; ++k)
            audio.push_back(test::noise(8192, 0.5f, static_cast<std::uint32_t>(10 + k)));
        // Blocks 0, 2, 4 and 6 of 1024 frames are plain; each odd one holds
        // one kind of sample that a section at rest changes or could.
        const float odd[] = {-0.0f, std::nanf("7"), -INFINITY, 1e-40f};
        for (std::size_t b = 0; b < 4; ++b)
            for (std::size_t i = (2 * b + 1) * 1024 + b; i < (2 * b + 2) * 1024; i += 97)
                audio[i % c.channels][i] = odd[b];
        for (std::size_t i = 0; i < 8192; i += 131)
            audio[0][i] = 0.0f;
        Audio expected = audio;
        for (auto& ch : expected)
            for (float& x : ch)
                x = std::isfinite(x) ? x + 0.0f : 0.0f;
        rig.run(audio, 1024);
        for (std::size_t k = 0; k < c.channels; ++k)
            for (std::size_t i = 0; i < 8192; ++i)
                ASSERT_EQ(std::bit_cast<std::uint32_t>(audio[k][i]),
                          std::bit_cast<std::uint32_t>(expected[k][i]))
                    << "channel " << k << " frame " << i;
    }
}

struct BandCase {
    const char* id;
    std::initializer_list<std::pair<std::string_view, float>> params;
    double probe_hz;
    double expected_db;
    double tolerance_db;
};

TEST(Equalisers, GainAtProbeFrequency) {
    const BandCase cases[] = {
        {"eq_1band", {{"gain", 6}}, 1000, 6.0, 0.05},
        {"eq_1band", {{"gain", -12}, {"freq", 250}}, 250, -12.0, 0.05},
        {"eq_1band", {{"gain", 6}}, 100, 0.0, 0.3},
        {"eq_1band", {{"type", 1}, {"gain", 9}, {"freq", 200}, {"q", 0.707f}}, 20, 9.0, 0.3},
        {"eq_1band", {{"type", 2.4f}, {"gain", 6}, {"q", 0.707f}}, 15000, 6.0, 0.2},
        {"eq_1band", {{"type", 3}, {"q", 0.70710677f}}, 1000, -3.01, 0.05},
        {"eq_1band", {{"type", 4}, {"freq", 4000}, {"q", 0.70710677f}}, 4000, -3.01, 0.05},
        {"eq_1band", {{"type", 5}, {"freq", 3000}}, 3000, -40.0, 100.0}, // deep notch: anything below -40
        {"eq_1band", {{"type", 6}}, 1000, 0.0, 0.05},
        {"eq_1band", {{"output_gain", -6}}, 440, -6.0, 0.01},
        {"eq_7band", {{"mid_gain", 10}, {"mid_freq", 2000}}, 2000, 10.0, 0.05},
        {"eq_7band", {{"low_mid_gain", -6}, {"low_mid_freq", 300}, {"low_mid_q", 2}}, 300, -6.0, 0.05},
        {"eq_7band", {{"high_mid_gain", 4}}, 4000, 4.0, 0.05},
        {"eq_7band", {{"low_shelf_gain", 6}}, 20, 6.0, 0.3},
        {"eq_7band", {{"high_shelf_gain", -6}}, 20000, -6.0, 0.3},
        {"eq_7band", {{"input_gain", 3}, {"output_gain", 2}}, 1000, 5.0, 0.01},
        {"eq_7band", {{"hpf_on", 1}, {"hpf_slope", 1}, {"hpf_freq", 200}}, 200, -3.01, 0.05},
        {"eq_7band", {{"lpf_on", 1}, {"lpf_slope", 2}, {"lpf_freq", 5000}}, 5000, -3.01, 0.05},
    };
    for (const BandCase& c : cases) {
        Rig rig(c.id, 48000.0f, 1, c.params);
        const double got = gain_db_at(rig, c.probe_hz);
        SCOPED_TRACE(testing::Message() << c.id << " at " << c.probe_hz << " Hz");
        if (c.tolerance_db >= 100.0)
            EXPECT_LT(got, c.expected_db);
        else
            EXPECT_NEAR(got, c.expected_db, c.tolerance_db);
    }
}

TEST(Equalisers, SteppedValuesAreStoredWhole) {
    Rig rig("eq_1band");
    EXPECT_TRUE(rig->set_param("type", 2.4f));
    EXPECT_EQ(rig->get_param("type"), 2.0f);
    // A peak this small is no filter at all.
    Rig tiny("eq_1band", 48000.0f, 1, {{"gain", 0.00005f}});
    auto in = test::noise(2000, 0.5f);
    EXPECT_EQ(tiny.run_mono(in), in);
}

// Slopes of the filters: -3 dB at the corner and the named dB per octave below it.
TEST(Equalisers, FilterSlopes) {
    struct SlopeCase {
        const char* on;
        const char* freq_id;
        const char* slope_id;
        float slope;
        double corner;
        double octave_down; // probe one octave further from the pass band than `far`
        double far;
        double db_per_octave;
    };
    const SlopeCase cases[] = {
        {"hpf_on", "hpf_freq", "hpf_slope", 0, 1000, 62.5, 125, 6},
        {"hpf_on", "hpf_freq", "hpf_slope", 1, 1000, 62.5, 125, 12},
        {"hpf_on", "hpf_freq", "hpf_slope", 2, 1000, 62.5, 125, 18},
        {"hpf_on", "hpf_freq", "hpf_slope", 3, 1000, 62.5, 125, 24},
        {"lpf_on", "lpf_freq", "lpf_slope", 3, 1000, 4000, 2000, 24},
    };
    for (const SlopeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.on << " slope " << c.slope);
        auto make = [&] {
            return Rig("eq_7band", 48000.0f, 1,
                       {{c.on, 1}, {c.freq_id, static_cast<float>(c.corner)}, {c.slope_id, c.slope}});
        };
        Rig corner = make(), far = make(), further = make();
        const double step = gain_db_at(far, c.far) - gain_db_at(further, c.octave_down);
        EXPECT_NEAR(step, c.db_per_octave, 1.0); // the bilinear design steepens near Nyquist
        EXPECT_NEAR(gain_db_at(corner, c.corner), -3.01, 0.05);
    }
}

TEST(Equalisers, FrequenciesAboveTheDesignLimitAreDesignedAtIt) {
    // lpf_freq 20000 at 32000 Hz is designed at 0.49 x 32000 = 15680 Hz, where a
    // Butterworth section is 3 dB down.
    Rig rig("eq_7band", 32000.0f, 1, {{"lpf_on", 1}, {"lpf_freq", 20000}});
    EXPECT_NEAR(gain_db_at(rig, 15680, 32000), -3.01, 0.1);
}

TEST(Equalisers, OppositeInputAndOutputGainsCancelExactly) {
    Rig rig("eq_7band", 48000.0f, 1, {{"input_gain", -24}, {"output_gain", 24}});
    auto in = test::noise(2048, 0.7f);
    EXPECT_EQ(rig.run_mono(in), in);
}

// A frequency change glides in 32-frame chunks: the first chunk after the change
// already runs at 1000 + 1000 x (1 - e^(-32/960)) Hz, with the filter state kept.
TEST(Equalisers, ContinuousChangeGlidesChunkByChunk) {
    Rig rig("eq_1band", 48000.0f, 1, {{"gain", 12}});
    auto in = test::noise(512, 0.5f);
    Biquad reference;
    reference.set(Biquad::design(BiquadKind::Peak, 1000, 1, 12, 48000));
    std::vector<float> expected(in.size());
    for (std::size_t i = 0; i < 480; ++i)
        expected[i] = reference.tick(in[i]);
    const float step = std::pow(std::exp(-1.0f / (48000.0f * 0.020000001f)), 32.0f);
    reference.set(Biquad::design(BiquadKind::Peak, 2000.0f + (1000.0f - 2000.0f) * step, 1, 12, 48000));
    for (std::size_t i = 480; i < 512; ++i)
        expected[i] = reference.tick(in[i]);

    std::vector<float> first(in.begin(), in.begin() + 480), second(in.begin() + 480, in.end());
    first = rig.run_mono(first);
    rig->set_param("freq", 2000);
    second = rig.run_mono(second);
    first.insert(first.end(), second.begin(), second.end());
    for (std::size_t i = 0; i < in.size(); ++i)
        ASSERT_NEAR(first[i], expected[i], 1e-5) << i;

    // Some 300 ms later the band sits at 2000 Hz.
    rig.run_mono(test::noise(14400, 0.1f));
    EXPECT_NEAR(gain_db_at(rig, 2000), 12.0, 0.05);
}

// A long silence after a burst: the states ring down through the flush's
// threshold, where a pair that missed a flush would go on in denormals
// while each channel alone goes to 0. A section of one pole decays with
// one sign: after a step up it falls as a positive number, after a step
// down as a negative one, here of sizes that take the channels through the
// threshold at different times.
TEST(Equalisers, PairRingsDownAsEachChannelAlone) {
    struct Case {
        const char* name;
        std::initializer_list<std::pair<std::string_view, float>> params;
        bool steps; // a step up from -0.5 and one down from 5e-10 instead of noise
    };
    const Case cases[] = {
        {"peaks, shelves and filters",
         {{"hpf_on", 1},
          {"low_shelf_gain", 3},
          {"low_mid_gain", -2},
          {"mid_gain", 2.5f},
          {"high_mid_gain", -1.5f},
          {"high_shelf_gain", 2},
          {"lpf_on", 1}},
         false},
        {"a high-pass of one pole", {{"hpf_on", 1}, {"hpf_slope", 0}}, true},
    };
    constexpr std::size_t kFrames = 60000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Audio stereo{test::noise(kFrames, 0.5f, 7), test::noise(kFrames, 0.5f, 8)};
        if (c.steps) {
            std::fill(stereo[0].begin(), stereo[0].end(), -0.5f);
            std::fill(stereo[1].begin(), stereo[1].end(), 5e-10f);
        }
        for (auto& ch : stereo) {
            std::fill(ch.begin() + 2000, ch.begin() + 58000, 0.0f);
            ch[30000] = -0.0f;
        }
        // Blocks of 5 frames are shorter than the sections' wave is deep.
        for (const std::size_t block : {std::size_t{1024}, std::size_t{5}}) {
            SCOPED_TRACE(block);
            Audio together = stereo;
            Rig pair("eq_7band", 48000.0f, 2, c.params);
            pair.run(together, block);
            bool rang_down = false; // to 0 (a channel may settle in a cycle just above the flush)
            for (std::size_t k = 0; k < 2; ++k) {
                Audio alone{stereo[k]};
                Rig each("eq_7band", 48000.0f, 1, c.params);
                each.run(alone, 1024);
                for (std::size_t i = 0; i < kFrames; ++i)
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(together[k][i]),
                              std::bit_cast<std::uint32_t>(alone[0][i]))
                        << "channel " << k << " frame " << i;
                rang_down = rang_down || std::bit_cast<std::uint32_t>(together[k][57999]) == 0;
            }
            EXPECT_TRUE(rang_down);
        }
    }
}

} // namespace
} // namespace velmora::dsp

namespace velmora::dsp {
namespace {

// Channels filtered side by side (in pairs, as a wave, with checks left for
// a second pass) give what each channel filtered alone gives, to the bit:
// with sections at rest, every section playing, values that glide, and
// samples that are not numbers, tiny or near the largest float.
TEST(Equalisers, ChannelsTogetherMatchEachChannelAlone) {
    struct Case {
        const char* name;
        const char* id;
        std::initializer_list<std::pair<std::string_view, float>> params;
        const char* glide; // the value moved part-way through, if any
        bool wild;         // not-a-number, infinite, tiny and huge samples
    };
    const Case cases[] = {
        {"peaks, shelves and a high-pass",
         "eq_7band",
         {{"hpf_on", 1},
          {"low_shelf_gain", 3},
          {"low_mid_gain", -2},
          {"mid_gain", 4},
          {"high_mid_gain", -1},
          {"high_shelf_gain", 2}},
         nullptr,
         false},
        {"every section",
         "eq_7band",
         {{"hpf_on", 1},
          {"hpf_slope", 3},
          {"lpf_on", 1},
          {"lpf_slope", 3},
          {"low_shelf_gain", 3},
          {"low_mid_gain", -2},
          {"mid_gain", 4},
          {"high_mid_gain", -1},
          {"high_shelf_gain", 2}},
         nullptr,
         true},
        {"one band, gliding", "eq_7band", {{"mid_gain", 6}}, "mid_gain", false},
        {"the overall gain gliding", "eq_7band", {{"hpf_on", 1}, {"mid_gain", 3}}, "output_gain", false},
        {"the low bands alone", "eq_7band", {{"low_shelf_gain", 3}, {"low_mid_gain", -2}}, nullptr, true},
        {"a low-pass ending eight sections",
         "eq_7band",
         {{"hpf_on", 1}, {"lpf_on", 1}, {"mid_gain", 3}},
         nullptr,
         true},
        {"wild samples", "eq_7band", {{"hpf_on", 1}, {"mid_gain", -6}}, nullptr, true},
        {"all at rest", "eq_7band", {}, nullptr, true},
        {"one-band", "eq_1band", {{"gain", 5}}, "gain", true},
    };
    // Two channels are one pair alone; three, a pair and one channel.
    for (const std::size_t channels : {std::size_t{2}, std::size_t{3}}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(channels);
            Audio stereo{test::noise(9000, 0.5f, 4), test::noise(9000, 0.5f, 5), test::noise(9000, 0.5f, 6)};
            for (std::size_t i = 0; i < 9000; i += 731) {
                stereo[0][i] = -0.0f;
                stereo[2][i + 1] = 0.0f;
            }
            if (c.wild)
                for (std::size_t i = 100; i < 9000; i += 997) {
                    stereo[i % 3][i] = std::nanf("");
                    stereo[(i + 1) % 3][i + 3] = -INFINITY;
                    stereo[(i + 2) % 3][i + 5] = 3.0e38f;
                    stereo[i % 3][i + 7] = 1e-30f;
                }
            for (std::size_t i = 6000; i < 7500; ++i) // silence
                for (auto& ch : stereo)
                    ch[i] = 0.0f;
            Audio alone = stereo;
            Rig together(c.id, 48000.0f, channels, c.params);
            std::vector<Rig> each;
            for (std::size_t k = 0; k < channels; ++k)
                each.emplace_back(c.id, 48000.0f, 1, c.params);
            for (std::size_t start = 0; start < 9000; start += 1000) {
                if (c.glide && start == 3000) {
                    together->set_param(c.glide, -7.0f);
                    for (Rig& r : each)
                        r->set_param(c.glide, -7.0f);
                }
                Audio part(channels), single(1);
                for (std::size_t k = 0; k < channels; ++k)
                    part[k].assign(stereo[k].begin() + static_cast<std::ptrdiff_t>(start),
                                   stereo[k].begin() + static_cast<std::ptrdiff_t>(start + 1000));
                together.run(part, 1000);
                for (std::size_t k = 0; k < channels; ++k) {
                    std::copy(part[k].begin(), part[k].end(),
                              stereo[k].begin() + static_cast<std::ptrdiff_t>(start));
                    single[0].assign(alone[k].begin() + static_cast<std::ptrdiff_t>(start),
                                     alone[k].begin() + static_cast<std::ptrdiff_t>(start + 1000));
                    each[k].run(single, 1000);
                    std::copy(single[0].begin(), single[0].end(),
                              alone[k].begin() + static_cast<std::ptrdiff_t>(start));
                }
            }
            for (std::size_t k = 0; k < channels; ++k)
                for (std::size_t i = 0; i < 9000; ++i)
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(stereo[k][i]),
                              std::bit_cast<std::uint32_t>(alone[k][i]))
                        << "channel " << k << " frame " << i;
        }
    }
}

} // namespace
} // namespace velmora::dsp
