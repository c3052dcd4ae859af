/*
 * Measures the pitch shifter from outside, as a processor made by name, for its delay, its output
 * pitch and its glide. A shift set before prepare is judged on settled output; one set afterwards
 * is judged while it is still moving. The signal is processed in place, so a test that needs its
 * input again copies it first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <span>

#include "fx_signals.h"

namespace velmora::dsp {
namespace {

using namespace fxtest;

// The dry part has to be delayed as much as the shifted part: at 50 % an undelayed dry half would
// sound in the first 1201 frames, which must be silent.
TEST(PitchShifter, NoShiftDelaysByTheReportedLatencyWhateverTheMix) {
    for (float mix : {0.0f, 50.0f, 100.0f}) {
        SCOPED_TRACE(mix);
        auto shifter = create_builtin("pitch_shifter");
        shifter->set_param("mix", mix);
        shifter->prepare(48000.0f, 1024, 1);
        ASSERT_EQ(shifter->latency(), 1201u);
        Planar audio{sine(1000, 48000, 6000)};
        const auto input = audio[0];
        run(*shifter, audio, 500);
        for (std::size_t i = 0; i < 6000; ++i)
            ASSERT_NEAR(audio[0][i], i < 1201 ? 0.0f : input[i - 1201], 1e-6) << i;
    }
}

// The figures fit a fortieth of the rate, rounded, plus one: 44100 / 40 = 1102.5 gives 1104. Rate
// 999 gets the 1201 of 48000, while 1000 gets its own 26.
TEST(PitchShifter, LatencyFollowsTheWindowAtEachRate) {
    struct Case {
        float rate;
        std::uint64_t latency;
    };
    for (const Case& c :
         {Case{44100, 1104}, Case{96000, 2401}, Case{999, 1201}, Case{1000, 26}, Case{2000, 51}}) {
        auto shifter = create_builtin("pitch_shifter");
        shifter->prepare(c.rate, 1024, 2);
        EXPECT_EQ(shifter->latency(), c.latency) << c.rate;
    }
}

TEST(PitchShifter, ShiftsASineToTheRequestedPitch) {
    struct Case {
        float semitones, cents;
        double out_hz;
    };
    for (const Case& c : {Case{12, 0, 880}, Case{-12, 0, 220}, Case{7, 0, 659.255}, Case{-24, 0, 110},
                          Case{4, 50, 440 * std::exp2(4.5 / 12)}}) {
        SCOPED_TRACE(c.semitones);
        auto shifter = create_builtin("pitch_shifter");
        shifter->set_param("semitones", c.semitones);
        shifter->set_param("cents", c.cents);
        shifter->prepare(48000.0f, 1024, 1);
        Planar audio{sine(440, 48000, 48000)};
        run(*shifter, audio);
        // Leaves out the first half second, so the start-up is not measured.
        std::span tail = std::span(audio[0]).subspan(24000);
        EXPECT_GT(tone_level(tail, c.out_hz, 48000), 0.6);
        EXPECT_LT(tone_level(tail, 440, 48000), 0.1);
    }
}

TEST(PitchShifter, ShiftChangesGlide) {
    auto shifter = create_builtin("pitch_shifter");
    shifter->prepare(48000.0f, 1024, 1);
    Planar first{sine(440, 48000, 4800)};
    run(*shifter, first);
    shifter->set_param("semitones", 12);
    // Right after the change the ratio has barely moved, so the delayed input still dominates.
    Planar second{sine(440, 48000, 4800)};
    run(*shifter, second);
    std::span early = std::span(second[0]).subspan(0, 480);
    EXPECT_GT(tone_level(early, 440, 48000), 0.5);
}

} // namespace
} // namespace velmora::dsp
