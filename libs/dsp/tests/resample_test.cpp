/*
 * Checks sample rate conversion from the filter kernel up to streaming. Quality is judged against
 * sines computed directly at the output rate. The remaining routes, which are cached or direct
 * weights, pieces, streamed blocks and the four-at-once product, are compared with a simpler route
 * to the same result. Most of those comparisons are exact, so a change in the order of the float
 * additions on one route can fail them.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "resample_detail.h"
#include "velmora/dsp/resample.h"

namespace velmora::dsp {
namespace {

using Planar = std::vector<std::vector<float>>;

// Frequency in Hz, peak amplitude, and phase in radians at sample 0.
struct Tone {
    double freq, amp, phase;
};

// Each sample is computed from its index, not from a running phase, so the same tones can be made
// at two rates and still line up in time.
std::vector<float> tones(const std::vector<Tone>& parts, double rate, std::size_t n) {
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        double v = 0;
        for (const Tone& t : parts)
            v += t.amp * std::sin(2 * std::numbers::pi * t.freq * i / rate + t.phase);
        out[i] = static_cast<float>(v);
    }
    return out;
}

// The half width is 32 / 0.97 = 32.9897 input samples, so a smaller argument makes a wider kernel,
// and the same argument is the height at the centre.
TEST(SincKernel, TableGeometry) {
    SincKernel k(0.97);
    EXPECT_EQ(k.table().size(), 16893u);
    EXPECT_NEAR(k.half_width(), 32.9897, 1e-4);
    EXPECT_NEAR(k.at(0.0), 0.97f, 1e-6f);
    EXPECT_EQ(k.at(k.half_width() + 1.0), 0.0f);
    EXPECT_NEAR(SincKernel::bessel_i0(0.0), 1.0, 1e-15);
    EXPECT_NEAR(SincKernel::bessel_i0(9.0), 1093.588354511375, 1e-9);
    // Sampled at whole input samples the kernel sums to about one.
    double sum = 0;
    // The kernel is read by distance, hence the absolute value. The 0.3 puts the point between
    // input samples, and 67 terms span the full width on both sides.
    for (int d = -33; d <= 33; ++d)
        sum += k.at(std::fabs(d + 0.3));
    EXPECT_NEAR(sum, 1.0, 1e-3);
}

// The length is frames x to / from, rounded: 3 x 48000 / 44100 = 3.27 gives 3. A rate of 0 on
// either side means an unchanged copy. At the cap, 2^27 frames from 1 to 4 would make 2^29 and are
// held to 2^28.
TEST(Resample, LengthsAndUnchangedCopies) {
    struct Case {
        std::size_t frames;
        std::uint32_t from, to;
        std::size_t expect;
    } cases[] = {
        {44100, 44100, 48000, 48000},
        {48000, 48000, 44100, 44100},
        {3, 44100, 48000, 3},
        {0, 44100, 48000, 0},
        {10, 1, 3, 30},
        {1000, 48000, 48000, 1000},
        {7, 0, 48000, 7},
        {7, 48000, 0, 7},
        {5, 2, 1, 3}, // 2.5 rounds away from zero
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
        EXPECT_EQ(offline::resampled_length(c.frames, c.from, c.to), c.expect);
        // The second channel is half as long, which shows that each channel gets its own output
        // length. With a source rate of 0 the tone is made at 48000, since its formula divides by
        // the rate.
        Planar in{tones({{440, 0.5, 0}}, c.from ? c.from : 48000, c.frames),
                  std::vector<float>(c.frames / 2, 0.25f)};
        Planar out = offline::resample(in, c.from, c.to);
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[0].size(), c.expect);
        EXPECT_EQ(out[1].size(), offline::resampled_length(c.frames / 2, c.from, c.to));
        if (c.from == c.to || c.from == 0 || c.to == 0) {
            EXPECT_EQ(out, in);
        }
    }
    EXPECT_TRUE(offline::resample({}, 44100, 48000).empty());
    // The cap: 2^28 frames per channel at most.
    EXPECT_EQ(offline::resampled_length(std::size_t{1} << 27, 1, 4), std::size_t{1} << 28);
}

TEST(Resample, ConstantStaysConstantAwayFromTheEnds) {
    Planar in{std::vector<float>(4000, 0.5f)};
    auto out = offline::resample(in, 44100, 48000)[0];
    // Near the ends the filter reaches past the input. Its half width of 32.99 input samples is
    // 35.9 output samples here, so leaving out 40 clears it. Adding 40 to the index, not taking it
    // from the size, avoids an unsigned wrap on short output.
    for (std::size_t i = 40; i + 40 < out.size(); ++i)
        ASSERT_NEAR(out[i], 0.5f, 5e-4f) << i;
}

// Residual against the analytic signal at the output rate, over the interior.
double residual_db(const std::vector<float>& got, const std::vector<Tone>& expect, double rate) {
    // The comparison is sample by sample, so a delay or a gain error counts as residual just as
    // noise does.
    const auto ideal = tones(expect, rate, got.size());
    double err = 0, sig = 0;
    for (std::size_t i = 100; i + 100 < got.size(); ++i) {
        err += (got[i] - ideal[i]) * (got[i] - ideal[i]);
        sig += ideal[i] * ideal[i];
    }
    // A ratio of energies, hence the factor 10: -90 dB means that the error holds a
    // thousand-millionth of the signal's energy.
    return 10 * std::log10(err / sig);
}

// The tones in `pass` lie below half of every rate used, so they must survive. The extra ones go
// into the input but not into the expected signal: at 44100 a leaked 23000 Hz would fold to 21100
// Hz and count as error.
TEST(Resample, MultiToneQuality) {
    const std::vector<Tone> pass{{97, 0.3, 0.1}, {1003, 0.25, 1.0}, {6007, 0.2, 2.0}, {15013, 0.15, 0.5}};
    struct Case {
        std::uint32_t from, to;
        std::vector<Tone> in_extra; // tones the conversion must remove
        double max_db;
    } cases[] = {
        {44100, 48000, {}, -90}, {48000, 44100, {{23000, 0.2, 0}}, -90}, // above the new Nyquist: stop band
        {48000, 96000, {}, -90}, {96000, 44100, {{30000, 0.3, 0}, {45000, 0.2, 1}}, -90},
        {44100, 48001, {}, -90}, // too fine a ratio for cached weights: direct form
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
        auto all = pass;
        all.insert(all.end(), c.in_extra.begin(), c.in_extra.end());
        Planar in{tones(all, c.from, c.from / 2)};
        auto out = offline::resample(in, c.from, c.to)[0];
        EXPECT_LT(residual_db(out, pass, c.to), c.max_db);
    }
}

// The last argument chooses between cached weights and the direct form. The second channel has
// just 5 samples, fewer than the filter spans, so each of its outputs reaches past an end. A small
// tolerance is allowed, as the two forms may round differently.
TEST(Resample, DirectFormMatchesCachedWeights) {
    Planar in{tones({{440, 0.4, 0}, {9000, 0.3, 1}}, 44100, 3000), std::vector<float>(5, 1.0f)};
    for (auto [from, to] : {std::pair{44100u, 48000u}, std::pair{48000u, 44100u}, std::pair{8000u, 48000u}}) {
        auto fast = detail::resample(in, from, to, true);
        auto slow = detail::resample(in, from, to, false);
        ASSERT_EQ(fast.size(), slow.size());
        for (std::size_t c = 0; c < fast.size(); ++c) {
            ASSERT_EQ(fast[c].size(), slow[c].size());
            for (std::size_t i = 0; i < fast[c].size(); ++i)
                ASSERT_NEAR(fast[c][i], slow[c][i], 2e-6f) << i;
        }
    }
}

// Converting a channel in uneven pieces gives the same bits as converting it
// whole, for the cached weights and the direct form, at both ends included.
TEST(Resample, PiecesMatchTheWholeBitForBit) {
    const auto x = tones({{440, 0.4, 0}, {9000, 0.3, 1}}, 48000, 5000);
    for (auto [from, to] :
         {std::pair{48000u, 44100u}, std::pair{44100u, 48000u}, std::pair{44100u, 48001u}}) {
        SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to));
        const auto whole = offline::resample(Planar{x}, from, to)[0];
        const offline::Resampler r(from, to);
        std::vector<float> pieces(whole.size());
        // The pieces are 1, 4, 13, 40 and so on samples long, starting at 0, 1, 5 and 18. `at` has
        // to advance by the old step before the step grows, or samples would be left out.
        for (std::size_t at = 0, step = 1; at < pieces.size(); at += step, step = step * 3 + 1) {
            const std::size_t n = std::min(step, pieces.size() - at);
            // Each call gets the whole input and the output position to start from, and the
            // resampler is const, so a piece does not depend on the one before it.
            r.run(x, at, std::span<float>(pieces).subspan(at, n));
        }
        EXPECT_EQ(pieces, whole);
    }
}

// Input pushed and output pulled in uneven blocks gives every channel the
// bits of converting it whole, whether the input's length is known from the
// start or only at its end: cached weights both ways, the direct form,
// inputs shorter than the filter, and none at all.
TEST(Resample, StreamedBlocksMatchTheWholeBitForBit) {
    struct Case {
        std::uint32_t from, to;
        std::size_t frames, push, pull;
    } cases[] = {
        {48000, 44100, 20000, 777, 4096}, {44100, 48000, 9000, 5000, 333}, {8000, 48000, 3000, 1, 10000},
        {44100, 48001, 6000, 1024, 1000}, {96000, 22050, 5, 2, 3},         {48000, 44100, 0, 64, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to) + ", " +
                     std::to_string(c.frames));
        const Planar in{tones({{440, 0.4, 0}, {9000, 0.3, 1}}, c.from, c.frames),
                        tones({{3000, 0.5, 2}}, c.from, c.frames)};
        const Planar whole = offline::resample(in, c.from, c.to);
        offline::StreamResampler stream(c.from, c.to, in.size(), c.frames);
        ASSERT_EQ(stream.output_frames(), whole[0].size());
        Planar got(in.size());
        std::size_t pushed = 0;
        for (std::size_t at = 0; at < stream.output_frames();) {
            const std::size_t n = std::min(c.pull, stream.output_frames() - at);
            // Pushes until the next n outputs can be made. The assertion fails if more is asked
            // for after the last input frame, which would otherwise push empty blocks for ever.
            while (stream.input_wanted(n) > 0) {
                ASSERT_LT(pushed, c.frames);
                const std::size_t k = std::min(c.push, c.frames - pushed);
                const std::span<const float> block[] = {std::span(in[0]).subspan(pushed, k),
                                                        std::span(in[1]).subspan(pushed, k)};
                stream.push(block);
                pushed += k;
            }
            // The output is copied out at once, before the next push or pull.
            const auto out = stream.pull(n);
            for (std::size_t ch = 0; ch < in.size(); ++ch)
                got[ch].insert(got[ch].end(), out[ch].begin(), out[ch].end());
            at += n;
        }
        EXPECT_EQ(got, whole);

        // The same input whose length is told only when it has all come.
        offline::StreamResampler open(c.from, c.to, in.size());
        Planar open_got(in.size());
        auto take = [&](std::uint64_t n) {
            const auto out = open.pull(n);
            for (std::size_t ch = 0; ch < in.size(); ++ch)
                open_got[ch].insert(open_got[ch].end(), out[ch].begin(), out[ch].end());
        };
        for (std::size_t at = 0; at < c.frames; at += c.push) {
            const std::size_t k = std::min(c.push, c.frames - at);
            const std::span<const float> block[] = {std::span(in[0]).subspan(at, k),
                                                    std::span(in[1]).subspan(at, k)};
            open.push(block);
            // Drains whatever is ready after each push, at most `pull` frames at a time, so the
            // output is cut at other places than in the run above.
            while (open.ready() > 0)
                take(std::min<std::uint64_t>(c.pull, open.ready()));
        }
        // The last outputs need input from beyond the end, so they can be made only once the end
        // is known; the loop below collects them. With 0 frames this call is all the stream gets.
        open.end_input();
        EXPECT_EQ(open.output_frames(), whole[0].size());
        while (open.ready() > 0)
            take(std::min<std::uint64_t>(c.pull, open.ready()));
        EXPECT_EQ(open_got, whole);
    }
}

// Every variant of the four-at-once product, whichever this processor runs,
// gives the single product's bits, for lengths with and without a tail.
TEST(Resample, FourAtOnceMatchesOneAtATimeBitForBit) {
    std::uint32_t state = 12345;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        // Read as signed and scaled by 2^-31, the state gives values from -1 to 1.
        return static_cast<float>(static_cast<std::int32_t>(state)) * 0x1p-31f;
    };
    std::vector<float> w(4 * 90), x(4 * 90);
    for (auto& v : w)
        v = next() * 0.05f;
    for (auto& v : x)
        v = next();
    const auto variants = detail::dot4_variants();
    ASSERT_FALSE(variants.empty());
    // 0 and 3 fall short of one group of eight, 8 and 64 are whole groups, and 15, 78 and 90 leave
    // a remainder.
    for (std::size_t n : {0u, 3u, 8u, 15u, 64u, 78u, 90u}) {
        const float* ws[4] = {&w[0], &w[90], &w[180], &w[270]};
        // The uneven starts give the variants data that is not aligned for vector loads. The
        // furthest read ends at 266 + 90 = 356, inside the 360 values.
        const float* xs[4] = {&x[5], &x[90], &x[181], &x[266]};
        for (std::size_t v = 0; v < variants.size(); ++v) {
            // Starts at -1 so that an output left unwritten shows, for n = 0 as well.
            float out[4] = {-1, -1, -1, -1};
            variants[v](ws, xs, n, out);
            for (int k = 0; k < 4; ++k)
                EXPECT_EQ(std::bit_cast<std::uint32_t>(out[k]),
                          std::bit_cast<std::uint32_t>(detail::dot(ws[k], xs[k], n)))
                    << "variant " << v << " n " << n << " output " << k;
        }
    }
}

} // namespace
} // namespace velmora::dsp
