/*
 * Checks offline::detect_transients, which takes planar audio, a rate and a sensitivity and
 * returns onset positions in samples, against signals whose hits are placed by hand. Single clicks
 * pin the exact sample reported and the treatment of odd input, while decaying bursts from a
 * seeded generator stand for real hits and must be found within 10 ms. Frame length and filterbank
 * edges are tested on their own, and the results are compared with the aubioonset command where it
 * is installed.
 */
#include "velmora/dsp/transient.h"
#include "wav_fixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>
#include <string>

namespace velmora::dsp {
namespace {

using Onsets = std::vector<std::uint64_t>;
using Planar = std::vector<std::vector<float>>;

// One full-scale sample in silence; at must be less than length.
std::vector<float> click_at(std::size_t length, std::size_t at) {
    std::vector<float> x(length, 0.0f);
    x[at] = 1.0f;
    return x;
}

// Percussive hits in silence: a broadband burst with a 30 ms decay at each start
// sample, from a fixed-seed generator.
std::vector<float> hits(std::size_t length, float rate, const std::vector<std::size_t>& starts,
                        std::uint32_t seed = 12345) {
    std::vector<float> x(length, 0.0f);
    std::uint32_t state = seed;
    auto noise = [&] {
        // The state wraps modulo 2^32. Its top 24 bits divided by 2^23, less 1, give a value from
        // -1 up to but not including 1, and a float holds each such value exactly.
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
    };
    // The generator runs on from one hit to the next, so the bursts do not repeat each other's
    // noise.
    for (std::size_t s : starts) {
        // A burst is cut after 0.25 s, where exp(-0.25 / 0.03) has brought it down to about
        // 0.00024, or at the end of the buffer. Bursts are added, so they may overlap.
        for (std::size_t i = s; i < length && i < s + static_cast<std::size_t>(0.25f * rate); ++i) {
            const float t = static_cast<float>(i - s) / rate;
            x[i] += 0.6f * std::exp(-t / 0.03f) *
                    (0.5f * noise() + 0.5f * std::sin(2.0f * std::numbers::pi_v<float> * 180.0f * t));
        }
    }
    return x;
}

using fixtures::write_wav;

bool have_tool(const char* name) {
    // The shell's command -v exits with 0 when it finds the name, and its output is discarded to
    // keep the test log readable.
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a command and returns the numbers of the first column of its output.
std::vector<double> first_column(const std::string& command) {
    std::vector<double> out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr)
        return out;
    char line[256];
    while (std::fgets(line, sizeof line, p) != nullptr) {
        char* end = nullptr;
        const double v = std::strtod(line, &end);
        // When a line starts with no number, strtod leaves end at line, so such a line is skipped
        // instead of counting as 0.
        if (end != line)
            out.push_back(v);
    }
    pclose(p);
    return out;
}

void expect_near_starts(const Onsets& found, const std::vector<std::size_t>& starts, std::size_t tolerance) {
    // The counts must match before the loop indexes both lists. A failed ASSERT returns from this
    // helper only, so the calling test goes on.
    ASSERT_EQ(found.size(), starts.size()) << ::testing::PrintToString(found);
    for (std::size_t i = 0; i < starts.size(); ++i) {
        // The positions are made signed first, because an onset found before its start would wrap
        // round in an unsigned subtraction.
        EXPECT_LE(std::llabs(static_cast<long long>(found[i]) - static_cast<long long>(starts[i])),
                  static_cast<long long>(tolerance))
            << "onset " << i;
    }
}

TEST(DetectTransients, SingleClickLandsAtTheStartOfItsFirstHalfMillisecondWindow) {
    // Half a millisecond at 48 kHz is 24 samples, and the first window of that length to hold
    // sample 24000 runs from 23977 to 24000.
    EXPECT_EQ(offline::detect_transients(Planar{click_at(48000, 24000)}, 48000.0f, 0.5f), Onsets{23977});
    // The same click in two channels, and with NaN and infinity scattered in the
    // silence, which count as 0.
    std::vector<float> dirty = click_at(48000, 24000);
    // The bad samples fall at 1000, 8919, 16838 and so on, with infinity at even positions and NaN
    // at odd ones. The condition keeps the click itself intact whatever the step.
    for (std::size_t i = 1000; i < 48000; i += 7919) {
        if (i != 24000)
            dirty[i] = i % 2 ? std::numeric_limits<float>::quiet_NaN() : INFINITY;
    }
    EXPECT_EQ(offline::detect_transients(Planar{dirty, click_at(48000, 24000)}, 48000.0f, 0.5f),
              Onsets{23977});
}

TEST(DetectTransients, QuietSteadyOrShortAudioHasNoOnsets) {
    struct Case {
        const char* name;
        Planar audio;
    };
    // The constant must not count its own beginning as an onset, and 1023 samples are one short of
    // the 1024-sample frame used at 48 kHz.
    const Case cases[] = {
        {"no channels", {}},
        {"silence", {std::vector<float>(48000, 0.0f)}},
        {"constant", {std::vector<float>(48000, 0.5f)}},
        {"shorter than a frame", {click_at(1023, 500)}},
        {"empty channel", {std::vector<float>{}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(offline::detect_transients(c.audio, 48000.0f, 1.0f), Onsets{});
    }
}

TEST(DetectTransients, AnalysesOnlyTheFirst64Channels) {
    Planar audio(65, std::vector<float>(48000, 0.0f));
    // Index 64 is the 65th channel, so its click must be ignored. Index 63 is the last one
    // analysed, and its click must be found although the channels before it are silent.
    audio[64][24000] = 1.0f;
    EXPECT_EQ(offline::detect_transients(audio, 48000.0f, 0.5f), Onsets{});
    audio[63][24000] = 1.0f;
    EXPECT_EQ(offline::detect_transients(audio, 48000.0f, 0.5f), Onsets{23977});
}

TEST(DetectTransients, OnsetsCloserThanTheSpacingAreMerged) {
    std::vector<float> x(48000, 0.0f);
    x[12000] = 1.0f;
    x[12480] = 1.0f; // 10 ms later: inside 5 frames of the first
    x[36000] = 1.0f; // 250 ms later: its own onset
    const Onsets found = offline::detect_transients(Planar{x}, 48000.0f, 0.5f);
    ASSERT_EQ(found.size(), 2u);
    // The merged onset may belong to either click: 11977 is 23 samples before the first, as for a
    // single click, and 12480 is the second click itself.
    EXPECT_GE(found[0], 11977u);
    EXPECT_LE(found[0], 12480u);
    EXPECT_EQ(found[1], 35977u);
}

TEST(DetectTransients, FrameLengthAndFilterbankFollowTheRate) {
    struct Case {
        float rate;
        std::size_t frame;
    };
    // The lengths are powers of two that last about as long at each ordinary rate: 1024 at 48 kHz
    // and 2048 at 96 kHz are both 21.3 ms. They stay within 64 and 8192, and a rate of 500 or NaN
    // falls back on 1024.
    for (const Case c : {Case{44100, 1024}, Case{48000, 1024}, Case{96000, 2048}, Case{8000, 128},
                         Case{1000, 64}, Case{500, 1024}, Case{NAN, 1024}, Case{1e9f, 8192}}) {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(detail::onset_frame_length(c.rate), c.frame);
    }
    const auto edges = detail::onset_band_edges(48000.0f, 1024);
    // A triangular band spans three neighbouring edges, so 121 edges make 121 - 2 = 119 bands.
    EXPECT_EQ(edges.size(), 121u); // 119 triangular bands
    EXPECT_EQ(edges.front(), 1u);
    EXPECT_TRUE(std::is_sorted(edges.begin(), edges.end()));
    // Sorted and without equal neighbours means strictly rising, so no band has a side of zero
    // width.
    EXPECT_EQ(std::adjacent_find(edges.begin(), edges.end()), edges.end());
}

TEST(DetectTransients, SynthesisedHitsAreFoundWhereTheyStartAndAgreeWithAubio) {
    const float rate = 44100.0f;
    // The last two hits are 8820 samples, or 0.2 s, apart. A burst lasts 0.25 s, so the fifth hit
    // must be found on top of the fourth one's tail.
    const std::vector<std::size_t> starts{11025, 30870, 48510, 70560, 79380}; // 0.25 to 1.8 s
    const std::vector<float> x = hits(92610, rate, starts);
    const Onsets found = offline::detect_transients(Planar{x}, rate, 0.5f);
    ASSERT_EQ(found.size(), starts.size());
    for (std::size_t i = 0; i < starts.size(); ++i) {
        EXPECT_LE(std::llabs(static_cast<long long>(found[i]) - static_cast<long long>(starts[i])), 441)
            << "hit " << i; // within 10 ms
    }

    // The skip comes after the checks against the known starts, so those still count where the
    // tool is absent.
    if (!have_tool("aubioonset"))
        GTEST_SKIP() << "aubioonset is not installed";
    // The process id gives test runs going on at the same time separate directories.
    const auto dir = std::filesystem::temp_directory_path() / ("velmora-onset-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto wav = dir / "hits.wav";
    write_wav(wav, x, 44100);
    const std::vector<double> theirs = first_column("aubioonset -i '" + wav.string() + "' 2>/dev/null");
    // Removed before the assertion below, which returns on failure and would leave the files
    // behind.
    std::filesystem::remove_all(dir);
    ASSERT_EQ(theirs.size(), found.size()) << ::testing::PrintToString(theirs);
    for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_NEAR(static_cast<double>(found[i]) / rate, theirs[i], 0.010) << "hit " << i;
    }
}

TEST(DetectTransients, HigherSensitivityFindsSofterHits) {
    const float rate = 48000.0f;
    // Two loud hits, two hits 34 dB softer between them, and a faint noise floor.
    std::vector<float> x = hits(96000, rate, {12000, 60000}, 1);
    // A gain of 0.02 is about -34 dB and the floor's 0.003 about -50 dB, so the soft hits still
    // stand out from the noise. Another seed gives them noise of their own.
    const std::vector<float> soft = hits(96000, rate, {36000, 84000}, 2);
    std::uint32_t state = 99;
    for (std::size_t i = 0; i < x.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        x[i] += 0.02f * soft[i] + 0.003f * (static_cast<float>(state >> 8) / 8388608.0f - 1.0f);
    }
    // Sensitivity 0 finds the loud pair alone and 0.5 adds the soft pair, each within 480 samples,
    // or 10 ms.
    expect_near_starts(offline::detect_transients(Planar{x}, rate, 0.0f), {12000, 60000}, 480);
    expect_near_starts(offline::detect_transients(Planar{x}, rate, 0.5f), {12000, 36000, 60000, 84000}, 480);
    // A sensitivity that is NaN must act as 0.5.
    EXPECT_EQ(offline::detect_transients(Planar{x}, rate, NAN),
              offline::detect_transients(Planar{x}, rate, 0.5f));
    EXPECT_GT(offline::detect_transients(Planar{x}, rate, 1.0f).size(), 4u); // the floor's bumps as well
}

} // namespace
} // namespace velmora::dsp
