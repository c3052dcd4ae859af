/*
 * Checks peak measurement, in-place gain normalization and offline plugin rendering on small
 * channel lists whose results can be worked out by hand. Several cases fix what happens to
 * channels that are empty, silent or of unequal length, or that hold NaN or infinity. The
 * rendering tests use a probe plugin that is a plain delay, so once its latency is removed the
 * output must equal the input, except in a frame it is told to spoil.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <vector>

#include "velmora/dsp/builtin.h"
#include "velmora/dsp/normalize.h"

namespace velmora::dsp {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

float peak_of(const std::vector<std::vector<float>>& chs) {
    float p = 0;
    for (const auto& c : chs)
        p = std::max(p, offline::peak(c));
    return p;
}

TEST(Peak, SkipsNonFiniteSamples) {
    EXPECT_EQ(offline::peak(std::vector<float>{0.5f, kNaN, -0.75f, kInf}), 0.75f);
    EXPECT_EQ(offline::peak(std::vector<float>{-kInf, kNaN}), 0.0f);
    EXPECT_EQ(offline::peak({}), 0.0f);
    // The extremes of the finite range count; a NaN with its sign bit set does not.
    constexpr float kMax = std::numeric_limits<float>::max();
    constexpr float kTiny = std::numeric_limits<float>::denorm_min();
    EXPECT_EQ(offline::peak(std::vector<float>{0.25f, -kMax, kInf}), kMax);
    EXPECT_EQ(offline::peak(std::vector<float>{-kTiny, -0.0f, -kNaN}), kTiny);
    // Compared by bits because -0.0f == 0.0f: the result must be positive zero.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(offline::peak(std::vector<float>{-0.0f})), 0u);
    // Runs long enough for the vector loops, the largest magnitude in every lane and in the tail.
    for (std::size_t at : {0, 5, 8, 13, 990, 998}) {
        // No tested position is 3 or 500, so the NaN and the infinity stay in place in each run.
        // Position 998 is the last sample of an odd length, which leaves a remainder after pairs,
        // fours or eights.
        std::vector<float> run(999, 0.125f);
        run[3] = kNaN;
        run[500] = -kInf;
        run[at] = -0.875f;
        EXPECT_EQ(offline::peak(run), 0.875f) << at;
    }
}

TEST(Normalize, JointTargets) {
    struct Case {
        float target_db;
        // 10^(-0.1/20) is 0.98855. NaN counts as 0 dB, 30 is held to 24 dB (10^(24/20) is
        // 15.8489), and both -144 and -200 give silence.
        float expect_peak;
    } cases[] = {{-0.1f, 0.98855309f}, {kNaN, 1.0f}, {30.0f, 15.848932f}, {-200.0f, 0.0f}, {-144.0f, 0.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target_db);
        std::vector<std::vector<float>> chs{{0.5f, -0.25f, 0.1f}, {0.25f, kNaN}};
        offline::normalize(chs, c.target_db, false);
        // The tolerance scales with the expected peak, so the rows expecting 0 demand exact
        // silence.
        EXPECT_NEAR(peak_of(chs), c.expect_peak, 1e-5f * c.expect_peak);
        EXPECT_FLOAT_EQ(chs[1][0] * 2.0f, chs[0][0]); // one gain for all: balance kept
        EXPECT_TRUE(std::isnan(chs[1][1]));
    }
}

TEST(Normalize, PerChannelAndSilence) {
    // Separate peaks of 0.5, 0 and 0.01 call for gains of 2, none and 100. The last peak is a
    // negative sample and keeps its sign.
    std::vector<std::vector<float>> chs{{0.5f, -0.1f}, {0.0f, 0.0f}, {-0.01f}};
    offline::normalize(chs, 0.0f, true);
    EXPECT_FLOAT_EQ(chs[0][0], 1.0f);
    EXPECT_EQ(chs[1], (std::vector<float>{0.0f, 0.0f}));
    EXPECT_FLOAT_EQ(chs[2][0], -1.0f);

    std::vector<std::vector<float>> silent{{0.0f, -0.0f}, {}};
    auto before = silent;
    offline::normalize(silent, -0.1f, false);
    EXPECT_EQ(silent, before);

    // A denormal peak overflows the single-precision gain; the wide path still lands on target.
    std::vector<std::vector<float>> tiny{{1e-45f, -1e-45f}};
    // 1e-45f is stored as about 1.4e-45, so the gain is about 7e44, above the float limit of about
    // 3.4e38.
    offline::normalize(tiny, 0.0f, false);
    EXPECT_FLOAT_EQ(tiny[0][0], 1.0f);
    EXPECT_FLOAT_EQ(tiny[0][1], -1.0f);
}

// Delays its input by `latency` frames and reports that latency; optionally
// poisons one output frame.
class DelayProbe : public BuiltinPlugin {
public:
    explicit DelayProbe(std::uint64_t latency, long nan_at = -1) : latency_(latency), nan_at_(nan_at) {}
    const PluginInfo& info() const override { return info_; }
    void prepare(float rate, std::size_t block, std::size_t channels) override {
        rate_ = rate;
        max_block_ = block;
        // Each line starts with latency_ zeros, which come out first. Before this call there are
        // no lines, and process leaves the samples alone.
        lines_.assign(channels, std::deque<float>(latency_, 0.0f));
    }
    void reset() override { ++resets_; }
    bool set_param(std::string_view, float) override { return false; }
    std::optional<float> get_param(std::string_view) override { return std::nullopt; }
    void process(std::span<const std::span<float>> buffers, std::size_t frames) override {
        EXPECT_LE(frames, max_block_);
        for (std::size_t c = 0; c < buffers.size() && c < lines_.size(); ++c) {
            for (std::size_t i = 0; i < frames; ++i) {
                // Pushing before reading the front keeps the deque non-empty, so a latency of 0
                // returns the same sample. It also saves the input before its slot is overwritten.
                lines_[c].push_back(buffers[c][i]);
                buffers[c][i] = lines_[c].front();
                lines_[c].pop_front();
                // Frames are counted across blocks from the first process call; the default of -1
                // never matches.
                if (static_cast<long>(processed_ + i) == nan_at_)
                    buffers[c][i] = kNaN;
            }
        }
        processed_ += frames;
    }
    std::uint64_t latency() override { return latency_; }

    float rate_ = 0;
    int resets_ = 0;

private:
    PluginInfo info_;
    std::uint64_t latency_;
    long nan_at_;
    std::size_t max_block_ = 0;
    std::size_t processed_ = 0;
    std::vector<std::deque<float>> lines_;
};

TEST(RunPlugin, RemovesLatencyAndKeepsLengths) {
    std::vector<std::vector<float>> chs(2);
    chs[0].assign(3000, 0.0f);
    chs[1].assign(2000, 0.0f);
    chs[0][0] = 1.0f;
    // With 100 frames of latency this marker leaves the probe at frame 3099, so it returns only if
    // the run continues past the end of the input.
    chs[0][2999] = 0.5f;
    chs[1][1999] = -0.25f;
    DelayProbe probe(100);
    offline::run_plugin(chs, probe, 44100.0f);
    EXPECT_EQ(probe.rate_, 44100.0f);
    EXPECT_EQ(probe.resets_, 1);
    ASSERT_EQ(chs[0].size(), 3000u);
    ASSERT_EQ(chs[1].size(), 2000u);
    EXPECT_EQ(chs[0][0], 1.0f);
    EXPECT_EQ(chs[0][2999], 0.5f);
    EXPECT_EQ(chs[1][1999], -0.25f);
    EXPECT_EQ(offline::peak(std::span(chs[0]).subspan(1, 2998)), 0.0f);

    // Every sample comes back where it was, over many blocks and with a
    // latency longer than one, though the output goes into the channels it reads.
    for (std::uint64_t latency : {std::uint64_t{1}, std::uint64_t{1500}}) {
        std::vector<std::vector<float>> ramp(2);
        for (std::size_t i = 0; i < 5000; ++i)
            ramp[0].push_back(static_cast<float>(i + 1));
        ramp[1].assign(ramp[0].begin(), ramp[0].begin() + 3333);
        const auto before = ramp;
        DelayProbe delayed(latency);
        offline::run_plugin(ramp, delayed, 48000.0f);
        EXPECT_EQ(ramp, before) << latency;
    }
}

TEST(RunPlugin, RatesAndNonFiniteOutput) {
    struct Case {
        // A rate of 0 or NaN falls back to 48000, and one that is too high is held to 1536000.
        float in, prepared;
    } cases[] = {{0, 48000}, {kNaN, 48000}, {2000000, 1536000}};
    for (const Case& c : cases) {
        std::vector<std::vector<float>> chs{std::vector<float>(10, 0.25f)};
        DelayProbe probe(0, 4);
        offline::run_plugin(chs, probe, c.in);
        EXPECT_EQ(probe.rate_, c.prepared);
        EXPECT_EQ(chs[0][4], 0.0f);
        EXPECT_EQ(chs[0][5], 0.25f);
    }
}

} // namespace
} // namespace velmora::dsp
