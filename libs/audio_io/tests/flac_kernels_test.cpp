#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "flac_signals.h"
#include "kernels.h"
#include "velmora/audio_io/flac.h"

namespace velmora::audio_io {
namespace {

// Two channels of n samples as frames of two little-endian 16-bit samples,
// the low two bytes of each, as a 16-bit stereo file holds them.
std::vector<std::uint8_t> frames16(const std::int32_t* a, const std::int32_t* b, std::size_t n) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < n; ++i)
        for (const std::int32_t v : {a[i], b[i]}) {
            out.push_back(static_cast<std::uint8_t>(v));
            out.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> 8));
        }
    return out;
}

// The encoder's choices and bit layout are fixed: these streams were written
// by the scalar encoder, and any faster form must write them byte for byte.
TEST(FlacEncoder, StreamsStayByteIdentical) {
    struct Want {
        const char* name;
        std::uint64_t fingerprint;
        std::size_t size;
    };
    const Want wants[] = {
        {"sine stereo 24", 0x776feee79943863bull, 8979},
        {"noise mono 16", 0x9d3f5704738d0cadull, 18075},
        {"quiet noise stereo 24", 0x6e0e3f0ff461b0e8ull, 25680},
        {"mixed six 24", 0x30c1b2d12fc6b0fdull, 95946},
        {"mixed six 16", 0x9c42a53e6c626ce2ull, 23397},
        {"sine stereo 32", 0x3429fb4ce7653836ull, 22604},
        {"noise stereo 32", 0x5b487c81f79eea1full, 32866},
        {"dithered sine 16", 0x68f36282573a68caull, 5000},
        {"one frame", 0xd9083e96dbee8c39ull, 58},
        {"five frames", 0x2319daff1d5cd55dull, 100},
        {"odd short block", 0xb6209aaaacff7e8aull, 3775},
    };
    const auto signals = test_signals::signals();
    ASSERT_EQ(signals.size(), std::size(wants));
    for (std::size_t i = 0; i < signals.size(); ++i) {
        const auto& s = signals[i];
        ASSERT_EQ(s.name, wants[i].name);
        auto r = flac::write(channel_views(s.channels), s.rate, s.encoding, s.dither);
        ASSERT_TRUE(r.ok()) << s.name << ": " << r.error().message();
        EXPECT_EQ(r->size(), wants[i].size) << s.name;
        EXPECT_EQ(test_signals::fingerprint(*r), wants[i].fingerprint) << s.name;
    }
}

// Rice codes against the plain bit writer, from every starting bit position,
// including quotients longer than a machine word.
TEST(FlacBitWriter, RiceRunsMatchSingleBitWrites) {
    test_signals::Noise noise;
    std::vector<std::uint32_t> values = {0, 1, 2, 31, 32, 33, 63, 64, 65, 200000, 12345};
    for (int i = 0; i < 300; ++i)
        values.push_back(static_cast<std::uint32_t>(std::fabs(noise.next()) * 4096.0f));
    for (unsigned k : {0u, 1u, 5u, 14u, 15u, 29u, 30u}) {
        for (unsigned lead = 0; lead < 8; ++lead) {
            flac::BitWriter fast;
            flac::BitWriter slow;
            fast.put(0x5A, lead);
            slow.put(0x5A, lead);
            fast.put_rice(values, k);
            for (std::uint32_t u : values) {
                slow.put_zeros(u >> k);
                slow.put(1, 1);
                slow.put(u & ((std::uint64_t{1} << k) - 1), k);
            }
            fast.put(3, 2); // the writer goes on from where the run ended
            slow.put(3, 2);
            fast.align();
            slow.align();
            EXPECT_EQ(fast.bytes(), slow.bytes()) << "k " << k << " lead " << lead;
        }
    }
}

// Every form of every kernel gives the plain form's results.
TEST(FlacKernels, ChosenFormsMatchThePlainOnes) {
    const auto& plain = kernels::plain_table();
    const auto& chosen = kernels::table();
    test_signals::Noise noise;

    // Residuals at the width limit, and lengths that leave every tail size.
    const std::int32_t limit = (1 << 26) - 1;
    for (std::size_t n : {1u, 5u, 8u, 13u, 17u, 4096u}) {
        std::vector<std::int32_t> x(n);
        for (std::size_t i = 0; i < n; ++i)
            x[i] = i % 3 == 0 ? (i % 2 ? limit : -limit)
                              : static_cast<std::int32_t>(noise.next() * static_cast<double>(limit));
        for (unsigned order = 0; order <= 4 && order < n; ++order) {
            std::vector<std::uint32_t> a(n - order), b(n - order);
            plain.fixed_residuals(x.data(), n, order, a.data());
            chosen.fixed_residuals(x.data(), n, order, b.data());
            EXPECT_EQ(a, b) << "n " << n << " order " << order;
            for (unsigned k = 0; k < 32; ++k)
                EXPECT_EQ(plain.sum_shifted(a.data(), a.size(), k),
                          chosen.sum_shifted(a.data(), a.size(), k));
        }
    }
    std::vector<std::uint32_t> top(37, 0xFFFFFFFFu);
    EXPECT_EQ(chosen.sum_shifted(top.data(), top.size(), 0), 37ull * 0xFFFFFFFFu);

    // Stereo 24-bit frames: the low three bytes of each sample, whatever is
    // above them, at every length around the vector's eight frames; nothing
    // written past the frames.
    for (std::size_t n : {0u, 1u, 7u, 8u, 9u, 16u, 17u, 4096u}) {
        std::vector<std::int32_t> x(n), y(n);
        for (std::size_t i = 0; i < n; ++i) {
            x[i] = static_cast<std::int32_t>(noise.next() * 8388607.0);
            y[i] = i % 5 == 0 ? static_cast<std::int32_t>(0x7F000000u | i) : -static_cast<std::int32_t>(i);
        }
        std::vector<std::uint8_t> a(6 * n + 16, 0xAA), b(6 * n + 16, 0xAA), want(6 * n + 16, 0xAA);
        for (std::size_t i = 0; i < n; ++i)
            for (unsigned k = 0; k < 3; ++k) {
                want[6 * i + k] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(x[i]) >> (8 * k));
                want[6 * i + 3 + k] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(y[i]) >> (8 * k));
            }
        plain.interleave24(x.data(), y.data(), n, a.data());
        chosen.interleave24(x.data(), y.data(), n, b.data());
        EXPECT_EQ(a, want) << "n " << n;
        EXPECT_EQ(b, want) << "n " << n;
    }

    // PCM bytes to floats, every tail length, against the double-precision formula.
    for (std::size_t n : {1u, 7u, 9u, 10u, 17u, 1001u}) {
        std::vector<std::uint8_t> bytes(3 * n);
        for (auto& b : bytes)
            b = static_cast<std::uint8_t>(static_cast<int>(noise.next() * 256.0f));
        bytes[0] = 0x00, bytes[1] = 0x00, bytes[2] = 0x80; // most negative
        for (unsigned width : {2u, 3u}) {
            const auto convert = width == 2 ? chosen.int16_to_float : chosen.int24_to_float;
            std::vector<float> a(n), b(n);
            (width == 2 ? plain.int16_to_float : plain.int24_to_float)(bytes.data(), n, a.data());
            convert(bytes.data(), n, b.data());
            EXPECT_EQ(a, b) << "n " << n << " width " << width;
            for (std::size_t i = 0; i < n; ++i) {
                std::uint32_t v = 0;
                for (unsigned j = 0; j < width; ++j)
                    v |= std::uint32_t{bytes[width * i + j]} << (8 * (4 - width + j));
                const float want = static_cast<float>(static_cast<std::int32_t>(v) * 0x1p-31);
                ASSERT_EQ(a[i], want) << i;
            }
        }
    }

    // Peaks: the most negative sample (whose magnitude is 2^31) first, last,
    // or nowhere, at every tail length.
    for (std::size_t n : {1u, 9u, 10u, 16u, 17u, 31u, 1001u}) {
        for (unsigned width : {2u, 3u}) {
            for (int where : {-1, 0, 1}) {
                std::vector<std::uint8_t> bytes(width * n);
                for (auto& b : bytes)
                    b = static_cast<std::uint8_t>(static_cast<int>(noise.next() * 100.0f));
                if (where >= 0) {
                    const std::size_t at = where == 0 ? 0 : n - 1;
                    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(width * at), width, 0);
                    bytes[width * at + width - 1] = 0x80;
                }
                std::uint32_t want = 0;
                for (std::size_t i = 0; i < n; ++i) {
                    std::uint32_t v = 0;
                    for (unsigned j = 0; j < width; ++j)
                        v |= std::uint32_t{bytes[width * i + j]} << (8 * (4 - width + j));
                    const std::int64_t s = static_cast<std::int32_t>(v);
                    want = std::max(want, static_cast<std::uint32_t>(s < 0 ? -s : s));
                }
                const auto peak = width == 2 ? plain.int16_peak : plain.int24_peak;
                const auto chosen_peak = width == 2 ? chosen.int16_peak : chosen.int24_peak;
                EXPECT_EQ(peak(bytes.data(), n), want) << "n " << n << " width " << width;
                EXPECT_EQ(chosen_peak(bytes.data(), n), want) << "n " << n << " width " << width;
            }
        }
    }

    // Quantising: specials, exact halves of a step, and values just inside
    // and outside full scale, at every width (25 bits: the widest whose
    // steps are exact in single precision).
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (std::uint32_t bits : {8u, 16u, 24u, 25u, 32u}) {
        const float step = std::ldexp(1.0f, 1 - static_cast<int>(bits));
        std::vector<float> in = {nan,         inf,         -inf,         1.0f,        -1.0f,
                                 -0.0f,       step * 0.5f, -step * 0.5f, step * 1.5f, -step * 2.5f,
                                 1.0f - step, 1e-40f,      1.5f,         -2.0f,       1.0f - step / 2,
                                 0.25f,       -0.75f};
        for (int i = 0; i < 100; ++i)
            in.push_back(noise.next() * 1.1f);
        std::vector<std::int32_t> a(in.size()), b(in.size());
        const double scale = std::ldexp(1.0, static_cast<int>(bits) - 1);
        plain.quantize(in.data(), in.size(), scale, a.data());
        chosen.quantize(in.data(), in.size(), scale, b.data());
        EXPECT_EQ(a, b) << bits;
        Quantizer q(bits, false, 1);
        for (std::size_t i = 0; i < in.size(); ++i)
            EXPECT_EQ(a[i], q.sample(in[i])) << bits << " " << in[i];

        // Dithered, one channel and two side by side, in runs short enough to
        // go one sample at a time and long enough to be split, odd and even:
        // the samples and the generators' states are those of sample() one
        // at a time.
        for (int i = 0; i < 1000; ++i)
            in.push_back(noise.next() * 1.1f);
        for (std::size_t n : {1u, 63u, 64u, 65u, 118u, 1117u}) {
            const std::vector<float> run(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(n));
            const std::vector<float> other(run.rbegin(), run.rend());
            Quantizer one_at_a_time[2] = {Quantizer(bits, true, 11), Quantizer(bits, true, 12)};
            std::vector<std::int32_t> want[2] = {std::vector<std::int32_t>(n), std::vector<std::int32_t>(n)};
            for (std::size_t i = 0; i < n; ++i) {
                want[0][i] = one_at_a_time[0].sample(run[i]);
                want[1][i] = one_at_a_time[1].sample(other[i]);
            }
            std::vector<std::int32_t> got(n), got_other(n);
            Quantizer single(bits, true, 11);
            kernels::quantize(single, run, got.data());
            EXPECT_EQ(got, want[0]) << bits << " n " << n;
            EXPECT_EQ(single.state(), one_at_a_time[0].state());
            Quantizer pair[2] = {Quantizer(bits, true, 11), Quantizer(bits, true, 12)};
            kernels::quantize_pair(pair[0], pair[1], run.data(), other.data(), n, got.data(),
                                   got_other.data());
            EXPECT_EQ(got, want[0]) << bits << " n " << n;
            EXPECT_EQ(got_other, want[1]) << bits << " n " << n;
            EXPECT_EQ(pair[0].state(), one_at_a_time[0].state());
            EXPECT_EQ(pair[1].state(), one_at_a_time[1].state());
        }
        // Both forms of eight runs side by side, at lengths that end inside
        // and on every group of eight; a generator at 0 stays there and adds
        // no noise, so its runs meet the exact halves of a step as they are.
        // The seventh run's first noise, on -0, lies 1.1e-7 of a step above
        // a half: noise off by the least bit of its high half rounds it down.
        for (const auto* form : {&plain, &chosen}) {
            for (std::size_t n : {0u, 5u, 8u, 16u, 23u, 24u, 250u}) {
                std::vector<std::int32_t> got(8 * n + 1);
                const std::size_t starts[8] = {0, 300, 600, 7, 0, 1, 5, 3};
                const std::uint64_t seeds[8] = {1, 2, 3, 0x9E3779B97F4A7C15ULL, 0, 0, 0x4DA9B116278D1B18ULL,
                                                0xFFFFFFFFFFFFFFFFULL};
                const float* ins[8];
                std::int32_t* outs[8];
                std::uint64_t states[8];
                for (std::size_t k = 0; k < 8; ++k) {
                    ins[k] = &in[starts[k]];
                    outs[k] = &got[k * n];
                    states[k] = seeds[k];
                }
                form->dither8(ins, outs, states, n, scale);
                for (std::size_t k = 0; k < 8; ++k) {
                    Quantizer q(bits, true, seeds[k]);
                    for (std::size_t i = 0; i < n; ++i)
                        ASSERT_EQ(outs[k][i], q.sample(ins[k][i])) << bits << " lane " << k << " at " << i;
                    EXPECT_EQ(states[k], q.state()) << bits << " n " << n;
                }
                // The same runs as frames of runs k and k + 4, each pair's
                // bytes ending where the next pair's begin: a store past a
                // run's end would overwrite the next run's first frame.
                std::vector<std::uint8_t> frames(4 * 6 * n), want(4 * 6 * n);
                std::uint8_t* frame_outs[4];
                const std::vector<std::uint64_t> after(states, states + 8);
                for (std::size_t k = 0; k < 4; ++k) {
                    frame_outs[k] = frames.data() + 6 * n * k;
                    plain.interleave24(outs[k], outs[k + 4], n, want.data() + 6 * n * k);
                    states[k] = seeds[k];
                    states[k + 4] = seeds[k + 4];
                }
                form->dither8_frames24(ins, frame_outs, states, n, scale);
                EXPECT_EQ(frames, want) << bits << " n " << n;
                EXPECT_EQ(std::vector<std::uint64_t>(states, states + 8), after) << bits << " n " << n;
                // And as frames of two 16-bit samples, laid out the same way.
                std::vector<std::uint8_t> frames_16(4 * 4 * n), want_16;
                for (std::size_t k = 0; k < 4; ++k) {
                    frame_outs[k] = frames_16.data() + 4 * n * k;
                    const auto run = frames16(outs[k], outs[k + 4], n);
                    want_16.insert(want_16.end(), run.begin(), run.end());
                    states[k] = seeds[k];
                    states[k + 4] = seeds[k + 4];
                }
                form->dither8_frames16(ins, frame_outs, states, n, scale);
                EXPECT_EQ(frames_16, want_16) << bits << " n " << n;
                EXPECT_EQ(std::vector<std::uint64_t>(states, states + 8), after) << bits << " n " << n;
            }
        }
    }
}

// A dithered channel, or a pair, at every width and at lengths around the
// points where a run is split and where its parts end, gives the samples and
// generator states of sample() one at a time, by the chosen kernels and by
// the plain ones (a processor without AVX2); consecutive calls go on from
// where the last left off.
TEST(FlacKernels, DitheredRunsMatchOneSampleAtATime) {
    test_signals::Noise noise;
    std::vector<float> in;
    for (int i = 0; i < 5000; ++i)
        in.push_back(noise.next() * (i % 3 == 0 ? 1.2f : 0.01f));
    in[17] = std::numeric_limits<float>::quiet_NaN();
    in[100] = -std::numeric_limits<float>::infinity();
    in[301] = 1e-30f;
    in[777] = -0.0f;
    // 1000 and 1117 come more than once running, so that their jumps are kept.
    const std::size_t lengths[] = {1,   63,   64,   65,   71,   127,  128,  129,  193,  255,
                                   256, 257,  1000, 1000, 1000, 1000, 1117, 1117, 1117, 1117, 4096};
    for (std::uint32_t bits : {2u, 8u, 16u, 20u, 24u, 30u, 31u, 32u}) {
        for (const auto* form : {&kernels::plain_table(), &kernels::table()}) {
            Quantizer one_at_a_time[2] = {Quantizer(bits, true, Quantizer::seed_for_channel(0)),
                                          Quantizer(bits, true, Quantizer::seed_for_channel(1))};
            Quantizer single(bits, true, Quantizer::seed_for_channel(0));
            Quantizer pair[2] = {one_at_a_time[0], one_at_a_time[1]};
            Quantizer framed[2] = {one_at_a_time[0], one_at_a_time[1]};
            Quantizer framed16[2] = {one_at_a_time[0], one_at_a_time[1]};
            std::size_t at = 0;
            for (std::size_t n : lengths) {
                const float* a = &in[at % 500];
                const float* b = &in[(at + 250) % 700];
                at += n;
                std::vector<std::int32_t> want_a(n), want_b(n), got(n), got_a(n), got_b(n);
                Quantizer single_b = one_at_a_time[1];
                for (std::size_t i = 0; i < n; ++i) {
                    want_a[i] = one_at_a_time[0].sample(a[i]);
                    want_b[i] = one_at_a_time[1].sample(b[i]);
                }
                kernels::quantize(single, std::span(a, n), got.data(), *form);
                EXPECT_EQ(got, want_a) << bits << " n " << n;
                EXPECT_EQ(single.state(), one_at_a_time[0].state()) << bits << " n " << n;
                kernels::quantize(single_b, std::span(b, n), got.data(), *form);
                EXPECT_EQ(got, want_b) << bits << " n " << n;
                kernels::quantize_pair(pair[0], pair[1], a, b, n, got_a.data(), got_b.data(), *form);
                EXPECT_EQ(got_a, want_a) << bits << " n " << n;
                EXPECT_EQ(got_b, want_b) << bits << " n " << n;
                EXPECT_EQ(pair[0].state(), one_at_a_time[0].state()) << bits << " n " << n;
                EXPECT_EQ(pair[1].state(), one_at_a_time[1].state()) << bits << " n " << n;
                // Straight to 24- and 16-bit frames, with a guard byte after them.
                std::vector<std::uint8_t> frames(6 * n + 1, 0xA5), want_frames(6 * n + 1, 0xA5);
                kernels::plain_table().interleave24(want_a.data(), want_b.data(), n, want_frames.data());
                kernels::dither_pair24(framed[0], framed[1], a, b, n, frames.data(), *form);
                EXPECT_EQ(frames, want_frames) << bits << " n " << n;
                EXPECT_EQ(framed[0].state(), one_at_a_time[0].state()) << bits << " n " << n;
                EXPECT_EQ(framed[1].state(), one_at_a_time[1].state()) << bits << " n " << n;
                std::vector<std::uint8_t> frames_16(4 * n + 1, 0xA5);
                auto want_16 = frames16(want_a.data(), want_b.data(), n);
                want_16.push_back(0xA5);
                kernels::dither_pair16(framed16[0], framed16[1], a, b, n, frames_16.data(), *form);
                EXPECT_EQ(frames_16, want_16) << bits << " n " << n;
                EXPECT_EQ(framed16[0].state(), one_at_a_time[0].state()) << bits << " n " << n;
                EXPECT_EQ(framed16[1].state(), one_at_a_time[1].state()) << bits << " n " << n;
            }
        }
    }
}

} // namespace
} // namespace velmora::audio_io
