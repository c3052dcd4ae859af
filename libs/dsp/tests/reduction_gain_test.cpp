#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "reduction_gain.h"

namespace velmora::dsp {
namespace {

// The gains of reductions taken side by side are the power of each, to the
// bit: for a spread of every reduction in the range (each float checked
// once showed it for all), the ends of the range, and runs of any length.
// A standard library whose power rounds otherwise than the one checked
// shows here.
TEST(ReductionGains, AreThePowerOfEachToTheBit) {
    std::vector<float> db;
    const auto least = std::bit_cast<std::uint32_t>(detail::kLeastReduction);
    const auto most = std::bit_cast<std::uint32_t>(detail::kMostReduction);
    for (std::uint32_t u = least + 1; u < most; u += 997)
        db.push_back(std::bit_cast<float>(u));
    for (std::uint32_t u : {least + 1, least + 2, most - 2, most - 1})
        db.push_back(std::bit_cast<float>(u));
    // Reductions whose powers lie near halfway between two floats.
    for (float v : {0.5f, 1.0f, 3.0f, 6.0206f, 20.0f, 60.0f, 100.0f, 143.99f})
        for (int k = -300; k <= 300; ++k)
            db.push_back(
                std::bit_cast<float>(std::bit_cast<std::uint32_t>(v) + static_cast<std::uint32_t>(k)));
    for (std::size_t n : {db.size(), std::size_t{1}, std::size_t{3}, std::size_t{7}}) {
        std::vector<float> out(n);
        detail::reduction_gains(db.data(), out.data(), n);
        for (std::size_t i = 0; i < n; ++i) {
            const float want = std::pow(10.0f, std::min(-db[i], 200.0f) / 20.0f);
            ASSERT_EQ(std::bit_cast<std::uint32_t>(out[i]), std::bit_cast<std::uint32_t>(want))
                << "reduction " << db[i] << " dB";
        }
    }
}

} // namespace
} // namespace velmora::dsp
