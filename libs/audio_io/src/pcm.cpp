#include "velmora/audio_io/pcm.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "velmora/model/arith.h"

namespace velmora::audio_io {

namespace {

constexpr std::uint64_t kFramesPerChunk = 4096;

template <unsigned Bytes, bool BigEndian> inline void store(std::uint8_t* p, std::uint32_t v) {
    for (unsigned i = 0; i < Bytes; ++i) {
        unsigned shift = BigEndian ? 8 * (Bytes - 1 - i) : 8 * i;
        p[i] = static_cast<std::uint8_t>(v >> shift);
    }
}

inline std::uint32_t float_bits(float x) {
    float f = pcm::float_sample(x);
    std::uint32_t u = 0;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

template <unsigned Bytes, bool BigEndian, bool Float>
Result<void, AudioError> pack(AudioSink& sink, std::vector<std::uint8_t>& scratch,
                              std::span<const ChannelView> channels, std::uint64_t frames,
                              std::span<Quantizer> quantizers) {
    const std::size_t nch = quantizers.size();
    const std::size_t stride = nch * Bytes;
    for (std::uint64_t start = 0; start < frames; start += kFramesPerChunk) {
        const std::size_t k = static_cast<std::size_t>(std::min(kFramesPerChunk, frames - start));
        scratch.resize(k * stride);
        if constexpr (!Float) {
            // Stereo, both channels full: the two channels' generators are
            // independent chains, so working them side by side lets one run
            // while the other waits. Each channel still draws in frame order.
            if (nch == 2 && channels.size() >= 2 && channels[0].size() >= start + k &&
                channels[1].size() >= start + k) {
                Quantizer q0 = quantizers[0], q1 = quantizers[1];
                const float* s0 = channels[0].data() + start;
                const float* s1 = channels[1].data() + start;
                std::uint8_t* out = scratch.data();
                for (std::size_t f = 0; f < k; ++f, out += stride) {
                    store<Bytes, BigEndian>(out, static_cast<std::uint32_t>(q0.sample(s0[f])));
                    store<Bytes, BigEndian>(out + Bytes, static_cast<std::uint32_t>(q1.sample(s1[f])));
                }
                quantizers[0] = q0;
                quantizers[1] = q1;
                if (auto r = sink.write_all(scratch); !r)
                    return r;
                continue;
            }
        }
        for (std::size_t c = 0; c < nch; ++c) {
            std::size_t avail = 0;
            const float* src = nullptr;
            if (c < channels.size() && channels[c].size() > start) {
                avail = static_cast<std::size_t>(std::min<std::uint64_t>(k, channels[c].size() - start));
                src = channels[c].data() + start;
            }
            std::uint8_t* out = scratch.data() + c * Bytes;
            // A copy of the channel's quantizer, so its generator state stays in
            // registers: the byte stores below could otherwise alias it.
            Quantizer q = quantizers[c];
            for (std::size_t f = 0; f < avail; ++f, out += stride) {
                std::uint32_t v;
                if constexpr (Float) {
                    v = float_bits(src[f]);
                } else {
                    v = static_cast<std::uint32_t>(q.sample(src[f]));
                }
                store<Bytes, BigEndian>(out, v);
            }
            quantizers[c] = q;
            for (std::size_t f = avail; f < k; ++f, out += stride)
                store<Bytes, BigEndian>(out, 0);
        }
        if (auto r = sink.write_all(scratch); !r)
            return r;
    }
    return {};
}

template <bool BigEndian>
Result<void, AudioError> pack_endian(AudioSink& sink, std::vector<std::uint8_t>& scratch,
                                     std::span<const ChannelView> channels, std::uint64_t frames,
                                     std::span<Quantizer> quantizers, std::uint32_t bits, bool is_float) {
    if (is_float)
        return pack<4, BigEndian, true>(sink, scratch, channels, frames, quantizers);
    switch (bits / 8) {
    case 1:
        return pack<1, BigEndian, false>(sink, scratch, channels, frames, quantizers);
    case 2:
        return pack<2, BigEndian, false>(sink, scratch, channels, frames, quantizers);
    case 3:
        return pack<3, BigEndian, false>(sink, scratch, channels, frames, quantizers);
    default:
        return pack<4, BigEndian, false>(sink, scratch, channels, frames, quantizers);
    }
}

} // namespace

std::vector<ChannelView> channel_views(const std::vector<std::vector<float>>& channels) {
    std::vector<ChannelView> views;
    views.reserve(channels.size());
    for (const auto& ch : channels)
        views.emplace_back(ch);
    return views;
}

Quantizer::Quantizer(std::uint32_t bits, bool dither, std::uint64_t state)
    : state_(state), bits_(arith::clamp<std::uint32_t>(bits, 2, 32)), dither_(dither),
      scale_(std::ldexp(1.0, static_cast<int>(bits_) - 1)) {}

std::uint64_t Quantizer::seed_for_channel(std::uint64_t index) {
    std::uint64_t s = ((index + 1) * 0xD1B54A32D192ED03ULL) ^ 0x9E3779B97F4A7C15ULL;
    return s == 0 ? 1 : s;
}

std::vector<Quantizer> Quantizer::new_all(std::size_t channels, std::uint32_t bits, bool dither) {
    std::vector<Quantizer> all;
    all.reserve(channels);
    for (std::size_t i = 0; i < channels; ++i)
        all.emplace_back(bits, dither, seed_for_channel(i));
    return all;
}

namespace pcm {

Result<void, AudioError> check_layout(std::uint64_t channels, std::uint32_t sample_rate) {
    if (channels == 0)
        return err(AudioError::encode("buffer has no channels"));
    if (channels < 65536 && sample_rate == 0)
        return err(AudioError::encode("sample rate is 0"));
    if (channels >= 65536)
        return err(AudioError::encode("too many channels"));
    return {};
}

float float_sample(float x) {
    if (std::isnan(x))
        return 0.0f;
    if (std::isinf(x))
        return x > 0 ? 1.0f : -1.0f;
    return x;
}

Result<void, AudioError> pack_interleaved(AudioSink& sink, std::vector<std::uint8_t>& scratch,
                                          std::span<const ChannelView> channels, std::uint64_t frames,
                                          std::span<Quantizer> quantizers, std::uint32_t bits, bool is_float,
                                          bool big_endian) {
    if (big_endian)
        return pack_endian<true>(sink, scratch, channels, frames, quantizers, bits, is_float);
    return pack_endian<false>(sink, scratch, channels, frames, quantizers, bits, is_float);
}

} // namespace pcm

} // namespace velmora::audio_io
