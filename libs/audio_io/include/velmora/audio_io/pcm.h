#pragma once

// Float-to-integer sample conversion with TPDF dither, and interleaved packing.

#include <cstdint>
#include <span>
#include <vector>

#include "velmora/audio_io/audio_info.h"
#include "velmora/audio_io/sink.h"
#include "velmora/model/arith.h"
#include "velmora/model/result.h"

namespace velmora::audio_io {

// One channel of planar audio as writers take it.
using ChannelView = std::span<const float>;

// Views over owned channels.
std::vector<ChannelView> channel_views(const std::vector<std::vector<float>>& channels);

// Turns floats of one channel into integer samples of `bits` container bits.
// Each channel has its own noise generator, seeded from its index, so a write
// of the same audio with the same channel count is reproducible.
class Quantizer {
public:
    Quantizer(std::uint32_t bits, bool dither, std::uint64_t state);

    static std::vector<Quantizer> new_all(std::size_t channels, std::uint32_t bits, bool dither);
    static std::uint64_t seed_for_channel(std::uint64_t index);

    // Clamps to -1..1 (NaN is 0), scales by 2^(bits-1), adds triangular noise of
    // +-1 step when dithering, clamps to the integer range and rounds halves
    // away from zero. Full scale with dither stays full scale.
    std::int32_t sample(float x) {
        double v = arith::clamp_finite(static_cast<double>(x), -1.0, 1.0, 0.0) * scale_;
        if (dither_) {
            const double u1 = next_uniform();
            const double u2 = next_uniform();
            v += u1 - u2;
        }
        return arith::round_in_range_i32(arith::clamp(v, -scale_, scale_ - 1.0));
    }

    // One uniform draw in [0, 1); advances the generator (xorshift64*, the
    // upper 53 bits of the scrambled state).
    double next_uniform() {
        std::uint64_t s = state_;
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        state_ = s;
        return static_cast<double>((s * 0x2545F4914F6CDD1DULL) >> 11) * 0x1p-53;
    }

    std::uint64_t state() const { return state_; }
    std::uint32_t bits() const { return bits_; }
    bool dither() const { return dither_; }

private:
    std::uint64_t state_;
    std::uint32_t bits_;
    bool dither_;
    double scale_;
};

namespace pcm {

// The first check of every writer.
Result<void, AudioError> check_layout(std::uint64_t channels, std::uint32_t sample_rate);

// A 32-bit float sample as written: NaN is 0, infinities are +-1, finite
// values pass unchanged (also beyond +-1).
float float_sample(float x);

// Writes `frames` frames interleaved in channel order, in chunks of 4096
// frames through `scratch`. The output has one channel per quantizer; a
// channel that is missing or shorter than a frame position contributes 0.
// Integers take their lowest bits/8 bytes; floats their 4 bytes.
Result<void, AudioError> pack_interleaved(AudioSink& sink, std::vector<std::uint8_t>& scratch,
                                          std::span<const ChannelView> channels, std::uint64_t frames,
                                          std::span<Quantizer> quantizers, std::uint32_t bits, bool is_float,
                                          bool big_endian);

} // namespace pcm

} // namespace velmora::audio_io
