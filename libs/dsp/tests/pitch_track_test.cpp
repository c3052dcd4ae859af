/*
 * Checks the path from audio to notes at three levels: the pitch of one stretch of samples, the
 * joining of per-frame pitches into notes, and both together on whole buffers. The inputs are
 * synthetic sines and soft sawtooth tones, so the expected pitches, starts and ends follow from
 * arithmetic. The last test also compares its melody with an external pitch tracker, where that is
 * installed.
 */
#include "velmora/dsp/pitch_track.h"
#include "wav_fixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>

namespace velmora::dsp::offline {
namespace {

using Notes = std::vector<NoteSpan>;

std::vector<float> sine(double hz, double amplitude, std::size_t length, double rate) {
    std::vector<float> x(length);
    for (std::size_t i = 0; i < length; ++i) {
        x[i] = static_cast<float>(amplitude *
                                  std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate));
    }
    return x;
}

// A tone with its first three harmonics falling off as 1/h, like a soft sawtooth.
std::vector<float> tone(int midi, std::size_t length, double rate) {
    // MIDI note 69 is 440 Hz and 12 notes make an octave, so note 57 gives 220 Hz.
    const double hz = 440.0 * std::exp2((midi - 69) / 12.0);
    std::vector<float> x(length, 0.0f);
    // The partials have amplitudes 0.3, 0.15 and 0.1, so their sum stays below 0.55 and cannot
    // clip when written to a file.
    for (int h = 1; h <= 3; ++h) {
        const auto part = sine(hz * h, 0.3 / h, length, rate);
        for (std::size_t i = 0; i < length; ++i)
            x[i] += part[i];
    }
    return x;
}

using fixtures::write_wav;

// The lowest tone sets the length: 55 Hz at 48000 has a period of about 873 samples, so 4096
// samples hold more than four. The tolerance of 0.2 % is far finer than a semitone, which is about
// 6 %.
TEST(EstimatePitch, FindsTheFundamentalOfTonesInRange) {
    struct Case {
        double hz;
        float rate;
    };
    for (const Case c :
         {Case{55, 48000}, Case{220, 44100}, Case{440, 48000}, Case{1000, 48000}, Case{1500, 96000}}) {
        SCOPED_TRACE(c.hz);
        const auto x = sine(c.hz, 0.5, 4096, c.rate);
        const std::optional<double> hz = estimate_pitch(x, c.rate, 50, 1600, 0.15);
        ASSERT_TRUE(hz.has_value());
        EXPECT_NEAR(*hz, c.hz, c.hz * 0.002);
    }
}

TEST(EstimatePitch, GivesNothingWithoutAPeriodicSignalOrUsableArguments) {
    const auto tone440 = sine(440, 0.5, 2048, 48000);
    const std::vector<float> silence(2048, 0.0f);
    EXPECT_FALSE(estimate_pitch(silence, 48000, 50, 1600, 0.15));
    // 63 samples are less than one period of 440 Hz at 48000, which is about 109.
    EXPECT_FALSE(estimate_pitch(std::span(tone440).first(63), 48000, 50, 1600, 0.15));
    EXPECT_FALSE(estimate_pitch(tone440, 0.0f, 50, 1600, 0.15));
    // NaN compares false with everything, so a plain test for a rate at or below zero would let it
    // through.
    EXPECT_FALSE(estimate_pitch(tone440, NAN, 50, 1600, 0.15));
    EXPECT_FALSE(estimate_pitch(tone440, 48000, NAN, 1600, 0.15));
    // A search band above the tone: no lag drops below the threshold.
    EXPECT_FALSE(estimate_pitch(tone440, 48000, 1000, 1600, 0.15));
}

// The velocities fit 40 + 174 x rms, cut to a whole number and held at 127: amplitude 0.5 has an
// rms of 0.354 and gives 101. The buffer of 2207 samples is one short of the 2208-sample frame at
// 48000. At rate 4000 the same 46 ms would be only 184 samples, so the 255-sample case shows that
// a frame also has a least size.
TEST(AudioToNotes, SteadySineBecomesOneNoteAcrossTheBuffer) {
    struct Case {
        const char* name;
        std::vector<float> audio;
        float rate;
        Notes want;
    };
    const Case cases[] = {
        {"440 Hz at 0.5", sine(440, 0.5, 48000, 48000), 48000, {{0, 48000, 69, 101}}},
        {"loud enough for full velocity", sine(440, 0.75, 48000, 48000), 48000, {{0, 48000, 69, 127}}},
        {"rate 0 counts as 48000", sine(440, 0.5, 48000, 48000), 0.0f, {{0, 48000, 69, 101}}},
        {"too quiet", sine(440, 0.01, 48000, 48000), 48000, {}},
        {"shorter than a frame", sine(440, 0.5, 2207, 48000), 48000, {}},
        {"shorter than the smallest frame", sine(440, 0.5, 255, 4000), 4000, {}},
        {"empty", {}, 48000, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(audio_to_notes(c.audio, c.rate), c.want);
    }
}

// Frames are 2208 samples long and start every 552. The last one wholly inside the first tone
// starts at 21528, so the first note may end at a frame start from 22080 up to 23736. Frames
// across the join may belong to neither note, which is why a gap between the two is allowed.
TEST(AudioToNotes, ToneChangeEndsTheFirstNoteAtTheFirstFrameThatLeftIt) {
    std::vector<float> x = sine(440, 0.5, 24000, 48000);
    const auto second = sine(660, 0.5, 24000, 48000);
    x.insert(x.end(), second.begin(), second.end());
    const Notes notes = audio_to_notes(x, 48000);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].pitch, 69);
    // 660 Hz is 1.5 times 440 Hz, 7.02 semitones up, which rounds to 76.
    EXPECT_EQ(notes[1].pitch, 76);
    EXPECT_EQ(notes[0].start, 0u);
    EXPECT_EQ(notes[0].end % 552, 0u); // a frame start
    EXPECT_LE(notes[0].end, 24000u);
    EXPECT_GT(notes[0].end, 24000u - 2208);
    EXPECT_GE(notes[1].start, notes[0].end);
    EXPECT_LE(notes[1].start, 24288u); // the first frame wholly inside the second tone
    // The last note runs to the end of the buffer, not to the start of its last frame.
    EXPECT_EQ(notes[1].end, 48000u);
}

// Works on hand-made frames 10 samples apart, so no pitch estimate is involved. A note ends where
// the next frame after its run starts, or at the total if there is none. Its velocity comes from
// the loudest frame: rms values of 0.1, 0.3 and 0.2 give 92, while their mean of 0.2 would give
// 74.
TEST(NotesFromFrames, RunsOfThreeOrMoreEqualFramesBecomeNotes) {
    auto voiced = [](std::uint64_t start, std::uint8_t note, float rms) {
        return PitchFrame{start, true, note, rms};
    };
    auto quiet = [](std::uint64_t start) { return PitchFrame{start, false, 0, 0.001f}; };
    struct Case {
        const char* name;
        std::vector<PitchFrame> frames;
        std::uint64_t total;
        Notes want;
    };
    const Case cases[] = {
        {"two frames are dropped", {voiced(0, 60, 0.2f), voiced(10, 60, 0.2f), quiet(20)}, 100, {}},
        {"three frames make a note ending at the next frame",
         {voiced(0, 60, 0.1f), voiced(10, 60, 0.3f), voiced(20, 60, 0.2f), quiet(30)},
         100,
         {{0, 30, 60, 92}}},
        {"a run to the last frame ends at the buffer end",
         {quiet(0), voiced(10, 61, 0.5f), voiced(20, 61, 0.5f), voiced(30, 61, 0.5f)},
         95,
         {{10, 95, 61, 127}}},
        {"a short run is skipped and the walk goes on after it",
         {voiced(0, 60, 0.2f), voiced(10, 60, 0.2f), voiced(20, 64, 0.2f), voiced(30, 64, 0.2f),
          voiced(40, 64, 0.2f), voiced(50, 67, 0.2f)},
         60,
         {{20, 50, 64, 74}}},
        {"silent run keeps the velocity floor",
         {voiced(0, 0, 0.0f), voiced(10, 0, 0.0f), voiced(20, 0, 0.0f)},
         30,
         {{0, 30, 0, 40}}},
        {"no frames", {}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(notes_from_frames(c.frames, c.total), c.want);
    }
}

TEST(AudioToNotes, MelodyIsRecoveredAndAgreesWithAubioYin) {
    const double rate = 44100;
    // Neighbouring notes differ, because equal ones could run together into a single note and
    // upset the count.
    const std::vector<int> melody{60, 62, 64, 65, 67, 69, 71, 72, 55};
    const std::size_t note_length = 8820; // 200 ms
    std::vector<float> x;
    for (int m : melody) {
        const auto t = tone(m, note_length, rate);
        x.insert(x.end(), t.begin(), t.end());
    }
    const Notes notes = audio_to_notes(x, static_cast<float>(rate));
    ASSERT_EQ(notes.size(), melody.size());
    // The starts are subtracted as signed numbers: a note may be found slightly early, and an
    // unsigned difference would then wrap to a huge value.
    for (std::size_t i = 0; i < melody.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(notes[i].pitch, melody[i]);
        // Each note starts within one frame (46 ms) of where it was played.
        EXPECT_LT(
            std::llabs(static_cast<long long>(notes[i].start) - static_cast<long long>(i * note_length)),
            2028);
        EXPECT_GT(notes[i].end, notes[i].start);
        if (i > 0) {
            EXPECT_GE(notes[i].start, notes[i - 1].end);
        }
    }

    // Skipping leaves the test here, after the checks above, so those count on machines without
    // the tool too.
    if (std::system("command -v aubiopitch >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "aubiopitch is not installed";
    // The process id in the name keeps test programs running at the same time out of each other's
    // directory.
    const auto dir = std::filesystem::temp_directory_path() / ("velmora-pitch-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto wav = dir / "melody.wav";
    write_wav(wav, x, 44100);
    std::vector<std::pair<double, double>> theirs; // (seconds, MIDI note)
    if (FILE* p = popen(("aubiopitch -p yin -u midi -i '" + wav.string() + "' 2>/dev/null").c_str(), "r")) {
        double t = 0, m = 0;
        // Reading stops at the end of the output or at the first line that is not two numbers.
        while (std::fscanf(p, "%lf %lf", &t, &m) == 2)
            theirs.emplace_back(t, m);
        pclose(p);
    }
    // Removed before the assertion below, which would leave the test on failure and the directory
    // behind.
    std::filesystem::remove_all(dir);
    ASSERT_FALSE(theirs.empty());
    // Over the middle of each of our notes, aubio's estimates round to the same note.
    for (const NoteSpan& n : notes) {
        const double a = static_cast<double>(n.start) / rate, b = static_cast<double>(n.end) / rate;
        // Keeps the middle half of the note, 50 to 150 ms of a 200 ms one, since estimates near
        // its ends may take in the neighbouring note.
        const double lo = a + 0.25 * (b - a), hi = b - 0.25 * (b - a);
        std::vector<long> rounded;
        for (auto [t, m] : theirs) {
            if (t >= lo && t < hi)
                rounded.push_back(std::lround(m));
        }
        // The median below reads an element, so an empty list has to stop the test first.
        ASSERT_FALSE(rounded.empty());
        // A median lets a few stray estimates, such as octave errors, pass without changing the
        // result. For an even count it is the upper of the two middle values.
        std::nth_element(rounded.begin(), rounded.begin() + static_cast<long>(rounded.size() / 2),
                         rounded.end());
        EXPECT_EQ(rounded[rounded.size() / 2], n.pitch) << "note starting at " << n.start;
    }
}

} // namespace
} // namespace velmora::dsp::offline
