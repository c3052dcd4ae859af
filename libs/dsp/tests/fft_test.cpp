/*
 * Checks ComplexFft against a direct double-precision sum, and checks that alignment, in-place use
 * and threads do not change its result. Seeded noise supplies the signals; naive_dft turns one
 * into the reference, and expect_close allows an error that grows with the largest bin. The
 * alignment and thread tests instead compare one execute with another for exact equality, so they
 * hold the transform to the same rounding whatever array or thread it runs on. The last test
 * covers bad sizes and a moved plan.
 */
#include "velmora/dsp/fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <stdexcept>
#include <thread>

namespace velmora::dsp {
namespace {

std::vector<Complex> noise(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<Complex> x(n);
    for (auto& v : x)
        v = {u(rng), u(rng)};
    return x;
}

std::vector<std::complex<double>> naive_dft(const std::vector<Complex>& x, double sign) {
    const std::size_t n = x.size();
    std::vector<std::complex<double>> out(n);
    for (std::size_t k = 0; k < n; ++k) {
        std::complex<double> s = 0;
        for (std::size_t j = 0; j < n; ++j) {
            // The product j * k is reduced modulo n before it becomes an angle: whole turns change
            // nothing, and a small angle keeps sine and cosine accurate. With n = 64, j = 10 and k
            // = 13, 130 % 64 = 2, so the angle is 2/64 of a turn.
            const double a =
                sign * 2.0 * std::numbers::pi * static_cast<double>((j * k) % n) / static_cast<double>(n);
            s += std::complex<double>(x[j]) * std::complex<double>(std::cos(a), std::sin(a));
        }
        out[k] = s;
    }
    return out;
}

void expect_close(std::span<const Complex> got, const std::vector<std::complex<double>>& want) {
    ASSERT_EQ(got.size(), want.size());
    // Bins near zero are judged against the largest reference bin, not their own size. A largest
    // magnitude of 30 allows 3e-4; the floor of 1 keeps the tolerance above zero for a tiny
    // spectrum.
    double scale = 1.0;
    for (const auto& w : want)
        scale = std::max(scale, std::abs(w));
    for (std::size_t k = 0; k < want.size(); ++k) {
        ASSERT_NEAR(got[k].real(), want[k].real(), 1e-5 * scale) << "bin " << k;
        ASSERT_NEAR(got[k].imag(), want[k].imag(), 1e-5 * scale) << "bin " << k;
    }
}

TEST(ComplexFft, MatchesDirectTransformBothWaysUnnormalised) {
    for (std::size_t n : {1u, 64u, 100u, 1024u}) {
        SCOPED_TRACE(n);
        const auto x = noise(n, static_cast<unsigned>(n));
        ComplexFft fwd(n, FftDirection::forward);
        ComplexFft inv(n, FftDirection::inverse);
        FftBuffer in(x.begin(), x.end()), spec(n), back(n);
        fwd.execute(in, spec);
        expect_close(spec, naive_dft(x, -1.0));
        inv.execute(spec, back);
        for (std::size_t j = 0; j < n; ++j) {
            // Neither direction divides by n, so the round trip gives n times the input: at n =
            // 1024 a sample of 0.5 returns as about 512, within 0.1024.
            EXPECT_NEAR(back[j].real(), x[j].real() * static_cast<float>(n), 1e-4 * static_cast<double>(n));
            EXPECT_NEAR(back[j].imag(), x[j].imag() * static_cast<float>(n), 1e-4 * static_cast<double>(n));
        }
    }
}

TEST(ComplexFft, MisalignedAndInPlaceArraysGiveTheSameSpectrum) {
    const std::size_t n = 256;
    const auto x = noise(n, 7);
    ComplexFft fft(n);
    FftBuffer in(x.begin(), x.end()), want(n);
    fft.execute(in, want);

    // One element in from an aligned start breaks FFTW's SIMD alignment.
    FftBuffer shifted_in(n + 1), shifted_out(n + 1);
    std::copy(x.begin(), x.end(), shifted_in.begin() + 1);
    fft.execute(std::span(shifted_in).subspan(1), std::span(shifted_out).subspan(1));
    for (std::size_t k = 0; k < n; ++k)
        EXPECT_EQ(shifted_out[k + 1], want[k]);

    FftBuffer inplace(x.begin(), x.end());
    fft.execute(inplace, inplace);
    for (std::size_t k = 0; k < n; ++k)
        EXPECT_EQ(inplace[k], want[k]);

    // The input of an out-of-place transform is left as it was.
    for (std::size_t j = 0; j < n; ++j)
        EXPECT_EQ(in[j], x[j]);
}

TEST(ComplexFft, PlansMadeAndRunOnManyThreadsAgree) {
    const std::size_t n = 512;
    const auto x = noise(n, 11);
    FftBuffer want(n);
    {
        ComplexFft fft(n);
        FftBuffer in(x.begin(), x.end());
        fft.execute(in, want);
    }
    // Sized before the threads start, so the elements never move and each thread counts in its own
    // without a lock.
    std::vector<int> mismatches(8, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < mismatches.size(); ++t) {
        // The loop changes t, so it is captured by value; what is captured by reference outlives
        // the threads because they are joined below.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                ComplexFft fft(n);
                ComplexFft other(64 + t); // different sizes in flight at once
                FftBuffer in(x.begin(), x.end()), out(n);
                fft.execute(in, out);
                if (!std::equal(out.begin(), out.end(), want.begin()))
                    ++mismatches[t];
            }
        });
    }
    for (auto& th : threads)
        th.join();
    for (int m : mismatches)
        EXPECT_EQ(m, 0);
}

TEST(ComplexFft, RejectsEmptyLengthAndShortArrays) {
    EXPECT_THROW(ComplexFft(0), std::invalid_argument);
    ComplexFft fft(64);
    // One element short of the length, tried first as input and then as output.
    FftBuffer small(63), ok(64);
    EXPECT_THROW(fft.execute(small, ok), std::invalid_argument);
    EXPECT_THROW(fft.execute(ok, small), std::invalid_argument);

    ComplexFft moved = std::move(fft);
    EXPECT_EQ(moved.size(), 64u);
    moved.execute(ok, ok);
}

} // namespace
} // namespace velmora::dsp
