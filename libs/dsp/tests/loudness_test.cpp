/*
 * Checks the integrated loudness, true peak, channel weights and argument limits of LoudnessMeter.
 * Audio reaches a meter through process(), mostly by way of feed, or in batches: begin_batch, then
 * measure_channel or measure_pair for the channels, then end_batch. Both ways, and both sets of
 * kernels, must give the same bits. Expected figures come from sines of known level, from other
 * meters fed simpler signals, and from libebur128 where it is built in. The choice of kernels
 * outlives a meter, so the test that changes it sets it back to wide.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

#include "alloc_guard.h"
#include "loudness_kernels.h"
#include "velmora/dsp/loudness.h"

#if VELMORA_HAVE_EBUR128
#include <ebur128.h>
#endif

namespace velmora::dsp {
namespace {

using Planar = std::vector<std::vector<float>>;

// The length is cut to whole frames. Phase is worked out in double and rounded to float at the
// end, so high tones stay exact over long signals.
std::vector<float> sine(double freq, double amp, double seconds, double rate, double phase = 0.0) {
    std::vector<float> out(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<float>(amp * std::sin(2.0 * std::numbers::pi * freq * i / rate + phase));
    return out;
}

// Feeds in blocks of at most 1024 frames, as a bounce does.
void feed(LoudnessMeter& meter, const Planar& audio) {
    // The first channel sets the length for all, so the others must be at least as long. Without
    // channels, process() is not called.
    const std::size_t n = audio.empty() ? 0 : audio[0].size();
    for (std::size_t p = 0; p < n; p += 1024) {
        std::vector<std::span<const float>> views;
        const std::size_t len = std::min<std::size_t>(1024, n - p);
        for (const auto& ch : audio)
            views.emplace_back(ch.data() + p, len);
        meter.process(std::span<const std::span<const float>>(views), len);
    }
}

// A new meter each time, so no filter state, gating block or peak carries over between
// measurements.
float measure(float rate, std::size_t channels, const Planar& audio) {
    LoudnessMeter meter(rate, channels);
    feed(meter, audio);
    return meter.integrated();
}

TEST(LoudnessMeter, SineLevelsAndChannelWeights) {
    // 997 Hz does not divide the rate, so the samples drift through the phases of the sine and
    // come close to its crest. A full-scale sine has a mean square of 0.5, which is -3.01 dB, and
    // the meter is expected to read that figure in mono.
    const auto s = sine(997, 1.0, 2.0, 48000);
    const std::vector<float> silent(s.size(), 0.0f);

    LoudnessMeter mono(48000, 1);
    feed(mono, {s});
    EXPECT_NEAR(mono.integrated(), -3.01f, 0.02f);
    EXPECT_NEAR(mono.true_peak(), 1.0f, 0.01f);

    EXPECT_EQ(measure(48000, 6, {silent, silent, silent, s, silent, silent}), -144.0f); // LFE weighs 0
    const float first = measure(48000, 6, {s, silent, silent, silent, silent, silent});
    const float fifth = measure(48000, 6, {silent, silent, silent, silent, s, silent});
    // The fifth channel weighs 1.41 against 1 for the first, and 10 log10(1.41) = 1.49 dB.
    EXPECT_NEAR(fifth - first, 1.49f, 0.01f);
}

TEST(LoudnessMeter, WeightsFollowSpeakerRoles) {
    // 6.0 has six channels but no LFE: its back-centre must still be heard.
    const std::uint8_t six_oh[] = {0, 1, 2, 4, 5, 8};
    // This constructor takes a role for each channel instead of a count. With a bare count of six,
    // index 3 is the LFE and weighs 0, as the test above shows; here index 3 has role 4 and weighs
    // 1.41, and index 5 has role 8 and weighs 1.
    LoudnessMeter by_role(48000, six_oh);
    EXPECT_EQ(by_role.weight(5), 1.0f);
    EXPECT_EQ(by_role.weight(3), 1.41f);
    const std::uint8_t seven_one[] = {0, 1, 2, 3, 11, 12, 9, 10};
    LoudnessMeter seven(48000, seven_one);
    // Weights follow the role numbers, not the position: role 3 gets 0, roles 11 and 12 get 1, and
    // roles 9 and 10, though last, get 1.41.
    const float expect[] = {1, 1, 1, 0, 1, 1, 1.41f, 1.41f};
    for (std::size_t c = 0; c < 8; ++c)
        EXPECT_EQ(seven.weight(c), expect[c]) << c;
}

TEST(LoudnessMeter, GatesAndShortInput) {
    // Under 400 ms no gating block closes.
    EXPECT_EQ(measure(48000, 1, {sine(997, 1.0, 0.39, 48000)}), -144.0f);
    // A quiet programme below the absolute gate reads as silence, not as its own level.
    EXPECT_EQ(measure(48000, 1, {sine(997, 0.0002, 3.0, 48000)}), -144.0f);
    // Louder than +19.95 LUFS: every block in the last bin, still measured exactly.
    EXPECT_NEAR(measure(48000, 1, {sine(997, 20.0, 3.0, 48000)}), -3.01f + 26.02f, 0.02f);
    // Loud then a quiet tail 20 dB down: the tail falls under the relative gate
    // (ungated it would read -6.7; blocks straddling the step still count).
    auto loud = sine(997, 1.0, 3.0, 48000);
    auto quiet = sine(997, 0.1, 3.0, 48000);
    loud.insert(loud.end(), quiet.begin(), quiet.end());
    EXPECT_NEAR(measure(48000, 1, {loud}), -3.01f, 0.3f);
}

TEST(LoudnessMeter, TruePeakBetweenSamples) {
    // A quarter-rate sine whose samples fall at +-0.7071 peaks between them.
    LoudnessMeter meter(48000, 1);
    feed(meter, {sine(12000, 1.0, 0.5, 48000, std::numbers::pi / 4)});
    // A meter that looked at the samples alone would read 0.707 here.
    EXPECT_NEAR(meter.true_peak(), 0.991f, 0.003f);
}

// Stretches apart by more than the true-peak filter's reach each give their
// own candidates, so the peak of the whole is the largest of the stretches'
// peaks, each measured alone from silence, to the bit: also where a later,
// quieter stretch peaks higher between its samples than an earlier one does,
// and where stretches lie just above and below the earlier peak.
TEST(LoudnessMeter, TruePeakOfStretchesIsTheLargestOfTheirs) {
    struct Stretch {
        double freq, amp, phase;
    };
    const std::vector<std::vector<Stretch>> programmes = {
        // Samples of the quarter-rate sine stay at 0.67 below the first
        // stretch's 0.8; between them it peaks near 0.95.
        {{440, 0.8, 0}, {12000, 0.95, std::numbers::pi / 4}, {300, 0.5, 0}},
        {{997, 0.9, 0}, {997, 0.8999, 1}, {11000, 0.9, 0.3}, {997, 0.85, 0}, {5000, 0.9, 2}},
        {{100, 0.3, 0}, {12000, 0.25, std::numbers::pi / 4}, {200, 0.31, 0}, {12000, 0.2, 0.1}},
    };
    for (std::size_t k = 0; k < programmes.size(); ++k) {
        SCOPED_TRACE(k);
        // One channel exercises measure_channel in the batches below, two exercise measure_pair.
        for (std::size_t channels : {1u, 2u}) {
            Planar whole(channels);
            float largest = 0.0f;
            for (const Stretch& s : programmes[k]) {
                Planar one(channels, sine(s.freq, s.amp, 0.4, 48000, s.phase));
                for (std::size_t c = 0; c < channels; ++c) {
                    // The zeros are added before the stretch is copied into whole, so it has the
                    // same silence behind it there as when measured alone. Without them the filter
                    // would mix the end of one stretch with the start of the next, and the bits
                    // could differ.
                    one[c].resize(one[c].size() + 100); // silence past the reach
                    whole[c].insert(whole[c].end(), one[c].begin(), one[c].end());
                }
                LoudnessMeter alone(48000, channels);
                feed(alone, one);
                largest = std::max(largest, alone.true_peak());
            }
            LoudnessMeter serial(48000, channels);
            feed(serial, whole);
            EXPECT_EQ(std::bit_cast<std::uint32_t>(serial.true_peak()),
                      std::bit_cast<std::uint32_t>(largest));
            LoudnessMeter batched(48000, channels);
            const std::size_t n = whole[0].size();
            // A stretch is 19200 frames plus 100 of silence, so batches of 5000 end inside
            // stretches and the peak search has to carry its state across those edges.
            for (std::size_t p = 0; p < n; p += 5000) {
                const std::size_t len = std::min<std::size_t>(5000, n - p);
                batched.begin_batch(len);
                if (channels == 2)
                    batched.measure_pair(0, {whole[0].data() + p, len}, {whole[1].data() + p, len});
                else
                    batched.measure_channel(0, {whole[0].data() + p, len});
                batched.end_batch();
            }
            EXPECT_EQ(std::bit_cast<std::uint32_t>(batched.true_peak()),
                      std::bit_cast<std::uint32_t>(largest));
        }
    }
}

TEST(LoudnessMeter, NonFiniteSamplesAreSilence) {
    auto s = sine(997, 0.5, 3.0, 48000);
    // The two signals differ at two frames only. A NaN that got into a recursive filter would stay
    // in its state and spoil everything after it, so equal figures show that such samples are
    // replaced before filtering.
    auto poisoned = s;
    poisoned[1000] = std::numeric_limits<float>::quiet_NaN();
    poisoned[50000] = std::numeric_limits<float>::infinity();
    auto clean = s;
    clean[1000] = 0.0f;
    clean[50000] = 0.0f;
    LoudnessMeter a(48000, 1), b(48000, 1);
    feed(a, {poisoned});
    feed(b, {clean});
    EXPECT_EQ(a.integrated(), b.integrated());
    EXPECT_EQ(a.true_peak(), b.true_peak());
    // Half amplitude is 6.02 dB below full scale: -3.01 - 6.02 = -9.03. This also rules out that
    // both meters agree by reading silence.
    EXPECT_NEAR(a.integrated(), -9.03f, 0.05f);
}

TEST(LoudnessMeter, ClampsRateAndChannels) {
    // A rate of zero, NaN or infinity becomes 48000, while a finite rate that is too high is held
    // at 1536000, so infinity does not land on the upper limit. The channel count is kept from 1
    // to 64.
    struct Case {
        float rate;
        std::size_t channels;
        float expect_rate;
        std::size_t expect_channels;
    } cases[] = {{0, 0, 48000, 1},
                 {std::numeric_limits<float>::quiet_NaN(), 2, 48000, 2},
                 {std::numeric_limits<float>::infinity(), 100, 48000, 64},
                 {2000000, 1, 1536000, 1},
                 {44100, 64, 44100, 64}};
    for (const Case& c : cases) {
        LoudnessMeter m(c.rate, c.channels);
        EXPECT_EQ(m.sample_rate(), c.expect_rate);
        EXPECT_EQ(m.channels(), c.expect_channels);
    }
    // A call with fewer channels than the meter: the rest count as silence.
    LoudnessMeter stereo(48000, 2);
    feed(stereo, {sine(997, 1.0, 2.0, 48000)});
    EXPECT_NEAR(stereo.integrated(), -3.01f, 0.02f);
}

// Channels measured batch by batch, each on a thread of its own, give the
// figures of process() to the bit, whatever the batch length against the
// 100 ms sub-blocks, with channels left out and with process() calls between.
TEST(LoudnessMeter, BatchesMeasuredChannelByChannelMatchProcessBitForBit) {
    // A fixed seed makes the cases repeatable, but they share the generator, so adding or
    // reordering cases changes the noise of those that follow.
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    auto programme = [&](std::size_t channels, float rate, double seconds) {
        Planar audio(channels, std::vector<float>(static_cast<std::size_t>(seconds * rate)));
        for (std::size_t c = 0; c < channels; ++c) {
            for (std::size_t i = 0; i < audio[c].size(); ++i) {
                const double t = static_cast<double>(i) / rate;
                // Loud and quiet stretches so that both gates decide, and a sine near a quarter
                // of the rate for peaks between the samples.
                const double level = std::fmod(t, 1.3) < 0.9 ? 0.5 : 0.002;
                audio[c][i] = static_cast<float>(
                    level * std::sin(2 * std::numbers::pi * rate * 0.24 * t + c) + 0.05 * level * noise(rng));
            }
        }
        // The bad samples sit in the first and the last channel. The shortest case has 14400
        // frames, so both positions exist in every case; in the 5.1 case with four channels given,
        // the last channel is not measured and its infinity plays no part.
        audio[0][777] = std::numeric_limits<float>::quiet_NaN();
        audio.back()[1234] = -std::numeric_limits<float>::infinity();
        return audio;
    };
    // The lengths are chosen against the sub-blocks: 16384 frames span more than three of 4800,
    // 1000 frames are less than one of 4410, and 1 << 20 exceeds the 120000 frames of its signal.
    // At 22050.5 Hz, 100 ms is 2205.05 frames, not a whole number.
    struct Case {
        const char* what;
        std::size_t channels;
        float rate;
        double seconds;
        std::size_t batch;
        std::size_t given; // channels measured in a batch; the rest are silence
        bool interleave;   // every third stretch goes through process() instead
    } cases[] = {
        {"stereo, batches of 16 render blocks", 2, 48000, 3.0, 16384, 2, false},
        {"stereo, batches shorter than a sub-block", 2, 44100, 2.0, 1000, 2, false},
        {"5.1 in one batch", 6, 48000, 2.5, 1 << 20, 6, false},
        {"5.1, the surrounds left out", 6, 48000, 2.5, 9000, 4, false},
        {"mono at an odd rate, mixed with process()", 1, 22050.5f, 3.0, 4096, 1, true},
        {"stereo shorter than a gating block", 2, 48000, 0.3, 5000, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Planar audio = programme(c.channels, c.rate, c.seconds);
        // Only the given channels are passed on, so process() sees fewer than the meter has and
        // counts the rest as silence, which is what a batch must do for channels nobody measures.
        Planar fed(audio.begin(), audio.begin() + static_cast<std::ptrdiff_t>(c.given));
        LoudnessMeter serial(c.rate, c.channels);
        feed(serial, fed);

        // Channel by channel, each on a thread, and in pairs filtered side by side.
        for (bool pairs : {false, true}) {
            SCOPED_TRACE(pairs ? "in pairs" : "channel by channel");
            LoudnessMeter batched(c.rate, c.channels);
            const std::size_t n = audio[0].size();
            std::size_t stretch = 0;
            for (std::size_t p = 0; p < n; p += c.batch, ++stretch) {
                const std::size_t len = std::min(c.batch, n - p);
                // Stretches 1, 4, 7 and so on take this path, so filter state and part-filled
                // sub-blocks must pass from batches to process() and back without a seam.
                if (c.interleave && stretch % 3 == 1) {
                    std::vector<std::span<const float>> views;
                    for (const auto& ch : fed)
                        views.emplace_back(ch.data() + p, len);
                    batched.process(std::span<const std::span<const float>>(views), len);
                    continue;
                }
                // The order matters: begin_batch runs before any thread starts, and end_batch
                // after all have been joined. In between, each thread works on a channel or pair
                // that no other thread touches.
                batched.begin_batch(len);
                std::vector<std::thread> threads;
                for (std::size_t ch = 0; ch < c.given; ch += pairs ? 2 : 1)
                    threads.emplace_back([&, ch] {
                        // In pairs ch goes 0, 2, 4, so an odd count leaves the last channel
                        // without a partner; it is then passed with an empty second span. The mono
                        // case takes that branch.
                        if (!pairs)
                            batched.measure_channel(ch, {fed[ch].data() + p, len});
                        else if (ch + 1 < c.given)
                            batched.measure_pair(ch, {fed[ch].data() + p, len},
                                                 {fed[ch + 1].data() + p, len});
                        else
                            batched.measure_pair(ch, {fed[ch].data() + p, len}, {});
                    });
                for (auto& t : threads)
                    t.join();
                batched.end_batch();
            }
            EXPECT_EQ(std::bit_cast<std::uint32_t>(batched.integrated()),
                      std::bit_cast<std::uint32_t>(serial.integrated()))
                << batched.integrated() << " vs " << serial.integrated();
            EXPECT_EQ(std::bit_cast<std::uint32_t>(batched.true_peak()),
                      std::bit_cast<std::uint32_t>(serial.true_peak()))
                << batched.true_peak() << " vs " << serial.true_peak();
        }
    }
}

// The widest kernels and the plain ones give the same figures to the bit,
// fed by process() and in batches, on signals that take the filters through
// their flushes and resets and the true peak through its every branch.
TEST(LoudnessMeter, WideAndPlainKernelsAgreeBitForBit) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::mt19937 rng(11);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    const double pi = std::numbers::pi;
    using Signal = std::function<float(std::size_t c, double t, std::size_t i)>;
    // The function at gives the sample for a channel, a time in seconds and a frame index. Cases
    // tied to exact frames use the index, the others mostly the time.
    struct Case {
        const char* what;
        float rate;
        std::size_t channels;
        double seconds;
        Signal at;
    } cases[] = {
        {"silence", 48000, 2, 1.0, [](std::size_t, double, std::size_t) { return 0.0f; }},
        {"a tone, then silence the filters ring down into", 48000, 2, 2.5,
         [&](std::size_t c, double t, std::size_t) {
             // After 0.6 s the input is exactly zero, which leaves nearly two seconds for the
             // filter states to decay.
             return t < 0.6 ? static_cast<float>(0.5 * std::sin(2 * pi * (997 + 300 * c) * t)) : 0.0f;
         }},
        {"one channel silent, the other ringing down", 48000, 2, 2.0,
         [&](std::size_t c, double t, std::size_t) {
             return c == 0 || t > 0.3 ? 0.0f : static_cast<float>(0.8 * std::sin(2 * pi * 60 * t));
         }},
        {"denormal and tiny samples", 48000, 2, 1.0,
         [&](std::size_t c, double, std::size_t i) {
             // Runs of 700 frames alternate between the two sizes. Around 1e-40 a float is already
             // subnormal, while 1e-30 is a normal float whose square is too small for one.
             return (i / 700) % 2 ? 1e-40f * gauss(rng) : 1e-30f * gauss(rng) * static_cast<float>(c + 1);
         }},
        {"NaN and infinities among a tone", 44100, 2, 1.5,
         [&](std::size_t c, double t, std::size_t i) {
             // Channel 0 gets infinities and channel 1 NaNs at the same frames, so both lanes of a
             // pair meet a bad sample at once but of different kinds.
             if (i % 1013 == 7)
                 return c ? nan : inf;
             if (i % 2029 == 5)
                 return -inf;
             return static_cast<float>(0.3 * std::sin(2 * pi * 440 * t));
         }},
        {"clipped squares and samples beyond full scale", 48000, 2, 1.0,
         [&](std::size_t c, double t, std::size_t i) {
             // The second half flips sign every two frames, a square wave at a quarter of the rate
             // and eight times full scale. Before that, channel 1 flips on every frame and channel
             // 0 follows the sign of an 11 kHz sine.
             if (t > 0.5)
                 return (i / 2) % 2 ? 8.0f : -8.0f;
             return c ? ((i % 2) ? 1.0f : -1.0f) : std::sin(2 * pi * 11000 * t) > 0 ? 1.0f : -1.0f;
         }},
        {"samples the shelf overflows on", 48000, 2, 1.0,
         [&](std::size_t c, double t, std::size_t) {
             // 3e38 lies just under the largest float, about 3.4e38, so a filter gain slightly
             // above 1 is enough to overflow. The ordinary level after 0.4 s shows whether both
             // kernels recover alike.
             return static_cast<float>((t < 0.4 ? 3e38 : 0.25) * std::sin(2 * pi * (100 + 50 * c) * t));
         }},
        {"5.1, a tone in each channel", 48000, 6, 1.5,
         [&](std::size_t c, double t, std::size_t) {
             return static_cast<float>(0.2 * std::sin(2 * pi * (100 + 700 * c) * t) + 0.01 * gauss(rng));
         }},
        {"mono sweep", 44100, 1, 2.0,
         [&](std::size_t, double t, std::size_t) {
             // The frequency is the derivative of the phase, 20 + 5000 t, so the sweep runs from
             // 20 Hz to 10020 Hz in its two seconds.
             return static_cast<float>(0.7 * std::sin(2 * pi * (20 * t + 2500 * t * t)));
         }},
        {"bursts of noise at 96 kHz", 96000, 2, 2.0,
         [&](std::size_t, double t, std::size_t) {
             return std::fmod(t, 0.1) < 0.01 ? 0.9f * gauss(rng) : 0.0f;
         }},
        {"a tone near the top of the band swelling, its peaks between samples", 48000, 2, 3.0,
         [&](std::size_t c, double t, std::size_t) {
             // Close to a quarter of the rate, the samples shift slowly against the crests, and
             // the amplitude grows to 0.9, so new peaks keep turning up between samples.
             return static_cast<float>(0.3 * t * std::sin(2 * pi * (11990 + 7 * c) * t + 0.5));
         }},
        {"signs matched to the taps of a phase, so that the outer taps raise its peak, slowly growing", 44100,
         2, 1.0,
         [&](std::size_t c, double, std::size_t i) {
             // Twelve signs and four zeros repeat every 16 frames, each repeat louder by 0.0005 of
             // the starting level, so the peak keeps rising in small steps. Channel 1 runs five
             // frames ahead, so the two lanes do not peak together.
             static const int sign[16] = {-1, 1, -1, 1, -1, 1, 1, -1, 1, -1, 1, -1, 0, 0, 0, 0};
             return static_cast<float>(0.3 * (1.0 + 0.0005 * static_cast<double>(i / 16)) *
                                       sign[(i + 5 * c) % 16]);
         }},
        {"a stereo sweep near the top of the band", 44100, 2, 1.5,
         [&](std::size_t c, double t, std::size_t) {
             // The frequency is 15000 + 4000 t, which reaches 21000 Hz at the end, still under
             // half the rate.
             return static_cast<float>(0.95 * std::sin(2 * pi * (15000 * t + 2000 * t * t) + c));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t n = static_cast<std::size_t>(c.seconds * c.rate);
        Planar audio(c.channels, std::vector<float>(n));
        // The signal is built once and kept for both kernels. Some cases draw noise from the
        // shared generator, so asking for the samples again would give other values and the
        // figures could not match.
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t ch = 0; ch < c.channels; ++ch)
                audio[ch][i] = c.at(ch, static_cast<double>(i) / c.rate, i);
        std::vector<std::uint32_t> figures;
        for (bool wide : {true, false}) {
            // Chosen before the meters are built, so both meters of this round are made and fed
            // under the same setting.
            detail::use_wide_meter_kernels(wide);
            LoudnessMeter fed(c.rate, c.channels);
            feed(fed, audio);
            // Batches of an odd length, the channels in pairs.
            LoudnessMeter batched(c.rate, c.channels);
            // 3001 is odd, so batches end at positions that do not line up with the width of a
            // vector or with a 100 ms sub-block.
            for (std::size_t p = 0; p < n; p += 3001) {
                const std::size_t len = std::min<std::size_t>(3001, n - p);
                batched.begin_batch(len);
                for (std::size_t ch = 0; ch < c.channels; ch += 2) {
                    if (ch + 1 < c.channels)
                        batched.measure_pair(ch, {audio[ch].data() + p, len},
                                             {audio[ch + 1].data() + p, len});
                    else
                        batched.measure_channel(ch, {audio[ch].data() + p, len});
                }
                batched.end_batch();
            }
            for (const LoudnessMeter* m : {&fed, &batched}) {
                // Each round adds loudness and peak of the fed meter, then of the batched one, so
                // even places hold loudness and odd places peaks, eight figures in all.
                figures.push_back(std::bit_cast<std::uint32_t>(m->integrated()));
                figures.push_back(std::bit_cast<std::uint32_t>(m->true_peak()));
            }
        }
        // The setting is shared beyond this loop; without this line later tests would run on the
        // plain kernels.
        detail::use_wide_meter_kernels(true);
        // The first two figures, from the wide kernels through process(), are the reference, and k
        // % 2 picks the one of the same kind: figure 5 is a peak and is compared with figure 1.
        for (std::size_t k = 2; k < figures.size(); ++k)
            EXPECT_EQ(figures[k], figures[k % 2]) << "figure " << k;
    }
}

TEST(LoudnessMeter, ProcessNeitherAllocatesNorLocks) {
    LoudnessMeter meter(48000, 2);
    const auto s = sine(440, 0.5, 1.0, 48000);
    const Planar audio{s, s};
    // Created after the meter and the signal, whose own allocations must not be counted.
    velmora::test::AllocGuard guard;
    meter.process(audio, s.size());
    EXPECT_EQ(guard.allocations(), 0u);
    EXPECT_EQ(guard.locks(), 0u);
}

#if VELMORA_HAVE_EBUR128

struct Reference {
    double lufs;
    double true_peak; // linear, largest over the channels
};

// Measures the buffers with libebur128. The map holds that library's constant for each channel, in
// the order of audio, which must have at least one channel because the first gives the length.
Reference reference(const Planar& audio, unsigned rate, const std::vector<int>& map) {
    ebur128_state* st =
        ebur128_init(static_cast<unsigned>(audio.size()), rate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    for (std::size_t c = 0; c < map.size(); ++c)
        ebur128_set_channel(st, static_cast<unsigned>(c), map[c]);
    const std::size_t n = audio[0].size();
    // The library takes frames with the channels interleaved: with two channels, sample 3 of
    // channel 1 lands at index 7.
    std::vector<float> interleaved(n * audio.size());
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t c = 0; c < audio.size(); ++c)
            interleaved[i * audio.size() + c] = audio[c][i];
    ebur128_add_frames_float(st, interleaved.data(), n);
    Reference r{};
    ebur128_loudness_global(st, &r.lufs);
    for (unsigned c = 0; c < audio.size(); ++c) {
        double tp = 0;
        ebur128_true_peak(st, c, &tp);
        r.true_peak = std::max(r.true_peak, tp);
    }
    // Frees the state, so it has to come after the last figure has been read.
    ebur128_destroy(&st);
    return r;
}

// Independent measurements of the same buffers: multi-tone music-like
// material with level changes, noise bursts and intersample peaks.
TEST(LoudnessMeter, AgreesWithLibebur128) {
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    // The roles and the map must name the same speakers in the same order, or the two meters would
    // weigh different channels. EBUR128_UNUSED stands where the meter has role 3, so both leave
    // that channel out of the loudness.
    struct Case {
        const char* what;
        unsigned rate;
        std::vector<std::uint8_t> roles;
        std::vector<int> map;
        double seconds;
    } cases[] = {
        {"mono 48k", 48000, {2}, {EBUR128_CENTER}, 3.0},
        {"stereo 44.1k", 44100, {0, 1}, {EBUR128_LEFT, EBUR128_RIGHT}, 5.0},
        {"5.1 48k",
         48000,
         {0, 1, 2, 3, 4, 5},
         {EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER, EBUR128_UNUSED, EBUR128_LEFT_SURROUND,
          EBUR128_RIGHT_SURROUND},
         4.0},
        {"7.1 96k",
         96000,
         {0, 1, 2, 3, 11, 12, 9, 10},
         {EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER, EBUR128_UNUSED, EBUR128_Mp135, EBUR128_Mm135,
          EBUR128_Mp090, EBUR128_Mm090},
         3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t n = static_cast<std::size_t>(c.seconds * c.rate);
        Planar audio(c.roles.size(), std::vector<float>(n));
        for (std::size_t ch = 0; ch < audio.size(); ++ch) {
            // The tones differ from channel to channel, so swapped weights would show. The third
            // lies near a quarter of the rate, where crests tend to fall between samples.
            const double f1 = 110.0 * (ch + 1), f2 = 2700.0 + 300.0 * ch, f3 = c.rate * 0.2371;
            for (std::size_t i = 0; i < n; ++i) {
                const double t = static_cast<double>(i) / c.rate;
                // A slow level swell of 30 dB so both gates have work to do.
                const double env = std::pow(10.0, (-30.0 + 30.0 * std::fmod(t, 1.7) / 1.7) / 20.0);
                double v = 0.5 * std::sin(2 * std::numbers::pi * f1 * t) +
                           0.3 * std::sin(2 * std::numbers::pi * f2 * t) +
                           0.15 * std::sin(2 * std::numbers::pi * f3 * t + ch);
                v = v * env + 0.02 * noise(rng);
                audio[ch][i] = static_cast<float>(v);
            }
        }
        LoudnessMeter meter(static_cast<float>(c.rate), c.roles);
        feed(meter, audio);
        const Reference ref = reference(audio, c.rate, c.map);
        EXPECT_NEAR(meter.integrated(), ref.lufs, 0.05);
        // Peaks are compared as decibels, so the tolerance is a ratio: 0.3 dB is about 3.5 percent
        // at any level.
        EXPECT_NEAR(20 * std::log10(meter.true_peak()), 20 * std::log10(ref.true_peak), 0.3);
    }
}

#endif

} // namespace
} // namespace velmora::dsp
