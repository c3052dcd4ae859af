/*
 * Drives the built-in subtractive_synth plugin through its parameter, note and MIDI calls, then
 * measures the audio it writes. A synth gets its parameters before prepare, then events with a
 * frame offset counted from the start of the next block, and is rendered to check the level of a
 * partial, the RMS of a tail or the exact samples. Voices, pedal and bend live on in the plugin
 * between renders, so a second render goes on where the first stopped and the order of events and
 * renders is part of each scenario.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <span>

#include "fx_signals.h"

namespace velmora::dsp {
namespace {

using namespace fxtest;

// One sine oscillator, an open filter and no velocity scaling, so each note is one
// clean partial at its own frequency.
std::unique_ptr<Plugin> sine_synth(std::initializer_list<std::pair<const char*, float>> params = {},
                                   std::size_t channels = 1) {
    auto synth = create_builtin("subtractive_synth");
    // These go in first, so a pair in params with the same id overrides them. Full sustain keeps a
    // held note at one steady level that can be measured.
    for (auto [id, v] : std::initializer_list<std::pair<const char*, float>>{{"osc1_wave", 2},
                                                                             {"osc2_wave", 2},
                                                                             {"osc_mix", 0},
                                                                             {"cutoff", 20000},
                                                                             {"resonance", 0},
                                                                             {"filter_env_amount", 0},
                                                                             {"velocity", 0},
                                                                             {"amp_sustain", 100}})
        synth->set_param(id, v);
    // The caller's ids are checked, so a misspelt one fails here instead of quietly leaving a
    // default in place.
    for (auto [id, v] : params)
        EXPECT_TRUE(synth->set_param(id, v)) << id;
    synth->prepare(48000.0f, 1024, channels);
    return synth;
}

// Renders the next frames of one channel, on from where the last call stopped. The buffer starts
// at 0.5 rather than 0, so a synth that added to it or left it alone would show up in the
// measurements.
std::vector<float> render(Plugin& synth, std::size_t frames) {
    Planar audio(1, std::vector<float>(frames, 0.5f));
    run(synth, audio);
    return audio[0];
}

// Skips the frames before from, where an attack or release is still under way; from must not
// exceed the length of x.
double rms_from(const std::vector<float>& x, std::size_t from) {
    return rms(std::span(x).subspan(from));
}

// Equal temperament around note 69 at 440 Hz: note 57 lies twelve semitones below, so it gives 440
// / 2 = 220.
double note_hz(int note) {
    return 440.0 * std::exp2((note - 69) / 12.0);
}

TEST(SubtractiveSynth, WritesSilenceWithoutNotesAndLeavesExtraBuffersAlone) {
    auto synth = sine_synth({}, 2);
    // The third buffer lies beyond the two channels prepared, so it must keep its 0.5, while the
    // first two must be overwritten with exact zeros.
    Planar audio(3, std::vector<float>(256, 0.5f));
    run(*synth, audio);
    for (std::size_t c = 0; c < 2; ++c)
        for (float v : audio[c])
            ASSERT_EQ(v, 0.0f);
    for (float v : audio[2])
        ASSERT_EQ(v, 0.5f);
}

TEST(SubtractiveSynth, PlaysTheNotesItIsGivenWithBend) {
    // A message packs the status and two data bytes from the low byte up. The bend is second * 128
    // + first - 8192, so 64 and 0 give 0, while 127 and 127 give 8191. At 4096 steps a semitone
    // that is just under 2 semitones, and 440 Hz becomes about 493.9 Hz.
    struct Case {
        int note;
        std::uint32_t bend_message; // 0 for none
        double hz;
    };
    const Case cases[] = {
        {69, 0, 440},
        {57, 0, 220},
        {81, 0, 880},
        {69, 0xE0 | 0u << 8 | 64u << 16, 440},                                      // centre: ratio exactly 1
        {69, 0xE3 | 0x7Fu << 8 | 0x7Fu << 16, 440 * std::exp2(8191.0 / 4096 / 12)}, // full up, channel 4
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note);
        auto synth = sine_synth();
        if (c.bend_message != 0)
            synth->midi_event(0, c.bend_message);
        // The bend is sent before the note, so a new voice has to pick up a bend that is already
        // in force.
        synth->note_on(0, static_cast<std::uint8_t>(c.note), 127);
        const auto out = render(*synth, 24000);
        // The first quarter of a second is left out so that the attack does not lower the measured
        // level.
        std::span tail = std::span(out).subspan(12000);
        // A unit sine times 0.3 and the -6 dB level.
        EXPECT_NEAR(tone_level(tail, c.hz, 48000), 0.3 * std::pow(10.0, -6.0 / 20.0), 0.01);
        // A tenth above the pitch there must be almost nothing, so a loud but smeared or mistuned
        // note fails as well.
        EXPECT_LT(tone_level(tail, c.hz * 1.1, 48000), 0.01);
    }
}

// Two note-ons for one key at one frame must render bit for bit like a single one. A second voice
// at the same pitch would add to the first and raise the level.
TEST(SubtractiveSynth, RepeatedNoteReusesItsVoice) {
    auto once = sine_synth();
    once->note_on(0, 60, 127);
    const auto single = render(*once, 9600);
    auto twice = sine_synth();
    twice->note_on(0, 60, 127);
    twice->note_on(0, 60, 127);
    EXPECT_EQ(render(*twice, 9600), single);
}

TEST(SubtractiveSynth, SeventeenthNoteStealsAReleasedVoiceFirst) {
    auto synth = sine_synth({{"amp_release", 5000}});
    // Fills sixteen voices with notes 36, 40 and so on up to 96, spaced so that single partials
    // can be told apart. Note 56 is the sixth of them, and 99 is not among them.
    for (int k = 0; k < 16; ++k)
        synth->note_on(0, static_cast<std::uint8_t>(36 + 4 * k), 127);
    synth->note_off(10, 56); // released but still ringing
    render(*synth, 4800);
    // With sixteen voices in use, this note has to take one over. The release of 5000 ms has
    // hardly begun to fade note 56 after 4800 frames, so its absence later shows that its voice
    // was taken.
    synth->note_on(0, 99, 127);
    const auto out = render(*synth, 9600);
    std::span tail = std::span(out).subspan(4800);
    EXPECT_LT(tone_level(tail, note_hz(56), 48000),
              0.04); // its voice went to the new note (still ringing it would be about 0.1)
    EXPECT_GT(tone_level(tail, note_hz(60), 48000), 0.1); // held notes keep theirs
    EXPECT_GT(tone_level(tail, note_hz(99), 48000), 0.1);
}

TEST(SubtractiveSynth, PedalHoldsReleasedNotes) {
    struct Case {
        const char* name;
        std::uint32_t lift; // the message that lets the note go
    };
    // Controller 64 at value 0 lifts the pedal and controller 121 resets the controllers. Either
    // must release a note whose key is already up.
    for (const Case& c :
         {Case{"pedal up", 0xB0 | 64u << 8 | 0u << 16}, Case{"reset controllers", 0xB0 | 121u << 8}}) {
        SCOPED_TRACE(c.name);
        auto synth = sine_synth({{"amp_release", 10}});
        synth->midi_event(0, 0xB0 | 64u << 8 | 127u << 16);
        synth->note_on(0, 69, 127);
        synth->note_off(100, 69);
        // The key went up at frame 100 and the release lasts 10 ms, or 480 frames, so sound after
        // frame 20000 means that the pedal is holding the note.
        EXPECT_GT(rms_from(render(*synth, 24000), 20000), 0.05);
        synth->midi_event(0, c.lift);
        // The result must be exactly 0, not merely quiet: the voice has to end, and 4800 frames
        // leave ample room for a release of 480.
        EXPECT_EQ(rms_from(render(*synth, 9600), 4800), 0.0);
    }

    // All notes off releases every voice but leaves the pedal down.
    auto synth = sine_synth({{"amp_release", 10}});
    synth->midi_event(0, 0xB0 | 64u << 8 | 127u << 16);
    synth->note_on(0, 69, 127);
    synth->all_notes_off();
    EXPECT_EQ(rms_from(render(*synth, 9600), 4800), 0.0);
    // This key is up again after 10 frames, so sound after frame 4800 shows that the pedal is
    // still down.
    synth->note_on(0, 69, 127);
    synth->note_off(10, 69);
    EXPECT_GT(rms_from(render(*synth, 9600), 4800), 0.05);
}

TEST(SubtractiveSynth, GlideStartsFromThePreviousNote) {
    // The short glide has reached the new pitch before the measurement starts, while the long one
    // has barely left the old pitch when it ends.
    for (float glide : {0.4f, 1000.0f}) {
        SCOPED_TRACE(glide);
        auto synth = sine_synth({{"glide", glide}, {"amp_release", 1}});
        synth->note_on(0, 57, 127);
        synth->note_off(100, 57);
        // With a release of 1 ms the first note has died away by the end of this render, so the
        // glide must start from a remembered pitch and not from a voice that still sounds.
        render(*synth, 4800);
        synth->note_on(0, 69, 127);
        const auto out = render(*synth, 4800);
        // Frames 480 to 2880 are 10 to 60 ms after the second note starts.
        std::span start = std::span(out).subspan(480, 2400);
        if (glide < 0.5f)
            EXPECT_GT(tone_level(start, 440, 48000), 0.1);
        else
            EXPECT_LT(tone_level(start, 440, 48000), 0.05); // still near 220 Hz
    }
}

// Where a render's blocks begin and end changes no sample: notes given at
// their frames inside whichever block holds them, chords whose voices share
// their filter's tunings, releases and a voice that falls silent mid-block,
// with each pair of waves.
TEST(SubtractiveSynth, AnyBlocksGiveTheSameSamples) {
    struct Event {
        std::size_t at;
        std::uint8_t note;
        std::uint8_t velocity; // 0: note off
    };
    // The list must stay in order of frame, because the loop below walks it once. A release at
    // 3000 with a new note at 3001, and a note only 50 frames long at 9100, let block edges fall
    // between closely spaced events.
    const std::vector<Event> events = {{0, 57, 90},   {0, 60, 90},    {0, 64, 90},   {700, 76, 120},
                                       {3000, 57, 0}, {3000, 60, 0},  {3000, 64, 0}, {3001, 55, 70},
                                       {5000, 76, 0}, {9000, 55, 0},  {9100, 67, 100}, {9150, 67, 0}};
    constexpr std::size_t kFrames = 20000;
    for (const auto& waves : {std::pair{0.0f, 1.0f}, std::pair{2.0f, 3.0f}}) {
        const float wave1 = waves.first, wave2 = waves.second;
        auto render = [&](std::size_t block) {
            auto synth = create_builtin("subtractive_synth");
            for (auto [id, v] : std::initializer_list<std::pair<const char*, float>>{{"osc1_wave", wave1},
                                                                                     {"osc2_wave", wave2},
                                                                                     {"resonance", 70},
                                                                                     {"filter_env_amount", -60},
                                                                                     {"filter_decay", 40},
                                                                                     {"amp_release", 30},
                                                                                     {"glide", 20}})
                EXPECT_TRUE(synth->set_param(id, v)) << id;
            synth->prepare(48000.0f, 1024, 2);
            Planar audio = silence(2, kFrames);
            std::size_t next = 0;
            for (std::size_t start = 0; start < kFrames; start += block) {
                // The last block is cut to what is left: blocks of 300 reach 19800 and end with
                // one of 200 frames.
                const std::size_t n = std::min(block, kFrames - start);
                for (; next < events.size() && events[next].at < start + n; ++next) {
                    // Offsets count from the start of the block: with blocks of 256, the note at
                    // 700 falls in the block starting at 512 and gets offset 188.
                    const auto offset = static_cast<std::uint32_t>(events[next].at - start);
                    if (events[next].velocity > 0)
                        synth->note_on(offset, events[next].note, events[next].velocity);
                    else
                        synth->note_off(offset, events[next].note);
                }
                std::span<float> views[] = {std::span(audio[0]).subspan(start, n),
                                            std::span(audio[1]).subspan(start, n)};
                synth->process(views, n);
            }
            return audio;
        };
        // The reference is a single process call for the 20000 frames, so no block edge falls
        // inside it.
        const Planar whole = render(kFrames);
        // Without this, a synth that wrote only silence would pass the comparisons below.
        EXPECT_GT(rms(whole[0]), 0.01);
        EXPECT_EQ(whole[0], whole[1]);
        for (std::size_t block : {1u, 7u, 256u, 300u, 1024u})
            EXPECT_EQ(render(block), whole) << "waves " << wave1 << ", " << wave2 << " in blocks of " << block;
    }
}

// With the mix all on one oscillator, what the other plays changes no
// sample: both of one wave give what that wave gives beside another.
TEST(SubtractiveSynth, TheOscillatorMixedOutChangesNothing) {
    // The second oscillator sits 7 semitones up, so the two differ even when they share a wave,
    // and taking one for the other would change the samples.
    auto render = [](float wave1, float wave2, float mix) {
        auto synth = create_builtin("subtractive_synth");
        for (auto [id, v] : std::initializer_list<std::pair<const char*, float>>{{"osc1_wave", wave1},
                                                                                 {"osc2_wave", wave2},
                                                                                 {"osc_mix", mix},
                                                                                 {"osc2_semitones", 7},
                                                                                 {"glide", 30}})
            EXPECT_TRUE(synth->set_param(id, v)) << id;
        synth->prepare(48000.0f, 1024, 1);
        Planar audio = silence(1, 6000);
        synth->note_on(0, 57, 100);
        synth->note_on(0, 64, 80);
        synth->note_on(2000, 69, 110);
        synth->note_off(4000, 57);
        std::span<float> views[] = {std::span(audio[0])};
        synth->process(views, 6000);
        return audio[0];
    };
    for (float wave : {0.0f, 1.0f, 2.0f, 3.0f}) {
        // Picks a wave that differs from the one under test: 1 beside 0, and 0 beside the others.
        const float other = wave == 0.0f ? 1.0f : 0.0f;
        const auto first = render(wave, wave, 0);
        EXPECT_GT(rms(first), 0.01) << wave;
        // At mix 0 the second oscillator is the one mixed out, so its wave is swapped. At mix 100
        // it is the first, so the swap moves to the first argument.
        EXPECT_EQ(first, render(wave, other, 0)) << wave;
        EXPECT_EQ(render(wave, wave, 100), render(other, wave, 100)) << wave;
    }
}

// Two synths that differ in cutoff alone play note 45, which is 110 Hz. The filter envelope amount
// is 0, so the cutoff is not swept while the level is measured.
TEST(SubtractiveSynth, ResonantFilterAndEnvelopesShapeTheSound) {
    // A sawtooth through a low cutoff loses its upper partials.
    auto open = create_builtin("subtractive_synth");
    open->set_param("cutoff", 20000);
    open->set_param("filter_env_amount", 0);
    open->prepare(48000.0f, 1024, 1);
    auto closed = create_builtin("subtractive_synth");
    closed->set_param("cutoff", 200);
    closed->set_param("filter_env_amount", 0);
    closed->prepare(48000.0f, 1024, 1);
    open->note_on(0, 45, 127);
    closed->note_on(0, 45, 127);
    const auto bright = render(*open, 24000);
    const auto dark = render(*closed, 24000);
    // 1100 Hz is the tenth partial. Dividing by the level at 110 Hz cancels any difference in
    // overall loudness and leaves the balance between the partials.
    const double ratio_bright = tone_level(std::span(bright).subspan(12000), 1100, 48000) /
                                tone_level(std::span(bright).subspan(12000), 110, 48000);
    const double ratio_dark = tone_level(std::span(dark).subspan(12000), 1100, 48000) /
                              tone_level(std::span(dark).subspan(12000), 110, 48000);
    EXPECT_LT(ratio_dark, ratio_bright * 0.05);
    // 0.3 s at 48000 Hz is 14400 frames. No release was set here, so this also pins the default.
    EXPECT_EQ(open->tail(), 14400u); // 300 ms release
}

} // namespace
} // namespace velmora::dsp
