/*
 * Turns separate float channels into interleaved PCM bytes and hands them to a sink in chunks of
 * up to 4096 frames. Run-time choices of byte order, width and sample kind select one
 * instantiation of the packing template. Integer output goes through one quantizer per channel
 * into a planar buffer, then into interleaved scratch bytes. Float output skips quantizing and has
 * only its non-finite values replaced. The number of quantizers, not of channel views, sets how
 * many channels are written, so a missing or short channel is padded with zeros.
 */
#include "velmora/audio_io/pcm.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kernels.h"
#include "velmora/model/arith.h"

namespace velmora::audio_io {

namespace {

constexpr std::uint64_t kFramesPerChunk = 4096;

// Shifts pick the bytes, so the result doesn't depend on the host's byte order: 0x3F800000 with
// four big-endian bytes is stored as 3F 80 00 00.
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

// Integer samples, stored frame by frame in address order. Three-byte samples
// are stored as four bytes, the fourth overwritten by the next sample (the
// last lands in a spare byte past the chunk).
template <unsigned Bytes, bool BigEndian> inline void store_int(std::uint8_t* p, std::uint32_t v) {
    if constexpr (Bytes == 1) {
        *p = static_cast<std::uint8_t>(v);
    } else if constexpr (Bytes == 3) {
        // The shift drops the sign-extension byte before the swap. On a little-endian host
        // 0x00123456 becomes 0x12345600, then 0x00563412, which lies in memory as 12 34 56 00.
        const std::uint32_t word = BigEndian ? __builtin_bswap32(v << 8) : v;
        std::memcpy(p, &word, 4);
    } else if constexpr (Bytes == 2) {
        const auto half = static_cast<std::uint16_t>(v);
        const std::uint16_t word = BigEndian ? __builtin_bswap16(half) : half;
        std::memcpy(p, &word, 2);
    } else {
        const std::uint32_t word = BigEndian ? __builtin_bswap32(v) : v;
        std::memcpy(p, &word, 4);
    }
}

// The first failed write ends the loop and its error is returned; chunks written before it stay in
// the sink. With zero frames nothing is written and the call succeeds.
template <unsigned Bytes, bool BigEndian, bool Float>
Result<void, AudioError> pack(AudioSink& sink, std::vector<std::uint8_t>& scratch,
                              std::span<const ChannelView> channels, std::uint64_t frames,
                              std::span<Quantizer> quantizers) {
    const std::size_t nch = quantizers.size();
    const std::size_t stride = nch * Bytes;
    std::vector<std::int32_t> quantized;
    // Sized once for the largest chunk. A shorter last chunk uses only the front of it.
    if constexpr (!Float)
        quantized.resize(static_cast<std::size_t>(std::min(kFramesPerChunk, frames)) * nch);
    for (std::uint64_t start = 0; start < frames; start += kFramesPerChunk) {
        // 10000 frames go out as chunks of 4096, 4096 and 1808.
        const std::size_t k = static_cast<std::size_t>(std::min(kFramesPerChunk, frames - start));
        // The extra byte takes the overhang of the last three-byte sample. Writes to the sink pass
        // k * stride bytes and so leave it out.
        scratch.resize(k * stride + 1);
        // Gives the channel's samples from this chunk's start and how many there are, at most k. A
        // channel of 5000 samples gives 904 in the chunk starting at 4096; one that is missing or
        // has ended gives null and 0.
        auto source = [&](std::size_t c, std::size_t& avail) -> const float* {
            avail = 0;
            if (c < channels.size() && channels[c].size() > start) {
                avail = static_cast<std::size_t>(std::min<std::uint64_t>(k, channels[c].size() - start));
                return channels[c].data() + start;
            }
            return nullptr;
        };
        if constexpr ((Bytes == 3 || Bytes == 2) && !BigEndian && !Float) {
            // A dithered stereo pair in full goes to its frames in one pass.
            std::size_t avail[2] = {};
            const float* a = nch == 2 ? source(0, avail[0]) : nullptr;
            const float* b = nch == 2 ? source(1, avail[1]) : nullptr;
            // k is at least 1 here, and both counts stay 0 unless there are two channels. The
            // count tests must come first, since they keep quantizers[1] from being indexed when
            // it doesn't exist.
            if (avail[0] == k && avail[1] == k && quantizers[0].dither() && quantizers[1].dither() &&
                quantizers[0].bits() == quantizers[1].bits()) {
                if constexpr (Bytes == 3)
                    kernels::dither_pair24(quantizers[0], quantizers[1], a, b, k, scratch.data());
                else
                    kernels::dither_pair16(quantizers[0], quantizers[1], a, b, k, scratch.data());
                if (auto r = sink.write_all(std::span(scratch.data(), k * stride)); !r)
                    return r;
                // The chunk is already written; going on would quantize and write it a second
                // time.
                continue;
            }
        }
        for (std::size_t c = 0; c < nch; ++c) {
            std::size_t avail = 0;
            const float* src = source(c, avail);
            if constexpr (Float) {
                std::uint8_t* out = scratch.data() + c * Bytes;
                for (std::size_t f = 0; f < avail; ++f, out += stride)
                    store<Bytes, BigEndian>(out, float_bits(src[f]));
                for (std::size_t f = avail; f < k; ++f, out += stride)
                    store<Bytes, BigEndian>(out, 0);
            } else {
                // Channels lie k apart, not kFramesPerChunk apart, so the interleaving below must
                // use the same k.
                std::int32_t* q = quantized.data() + c * k;
                std::size_t next_avail = 0;
                const float* next = c + 1 < nch ? source(c + 1, next_avail) : nullptr;
                // For the last channel next_avail stays 0, so quantizers[c + 1] is never out of
                // range.
                if (avail == k && next_avail == k) {
                    kernels::quantize_pair(quantizers[c], quantizers[c + 1], src, next, k, q, q + k);
                    // Skips the partner just done: of three full channels, 0 and 1 go as a pair
                    // and 2 alone.
                    ++c;
                    continue;
                }
                if (avail != 0)
                    kernels::quantize(quantizers[c], std::span(src, avail), q);
                // Frames past the channel's end become plain zeros without passing through the
                // quantizer.
                std::fill(q + avail, q + k, 0);
            }
        }
        if constexpr (!Float) {
            std::uint8_t* out = scratch.data();
            if (nch == 2 && Bytes == 3 && !BigEndian) {
                kernels::table().interleave24(quantized.data(), quantized.data() + k, k, out);
            } else if (nch == 2) {
                const std::int32_t* a = quantized.data();
                const std::int32_t* b = a + k;
                for (std::size_t f = 0; f < k; ++f, out += 2 * Bytes) {
                    store_int<Bytes, BigEndian>(out, static_cast<std::uint32_t>(a[f]));
                    store_int<Bytes, BigEndian>(out + Bytes, static_cast<std::uint32_t>(b[f]));
                }
            } else {
                for (std::size_t f = 0; f < k; ++f)
                    for (std::size_t c = 0; c < nch; ++c, out += Bytes)
                        store_int<Bytes, BigEndian>(out, static_cast<std::uint32_t>(quantized[c * k + f]));
            }
        }
        if (auto r = sink.write_all(std::span(scratch.data(), k * stride)); !r)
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
    // Integer division gives the byte width: 24 / 8 is 3, and 32 / 8 falls to the default.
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

// The scale is 2^(bits - 1), so 16 bits give 32768. It is computed from the clamped bits_, which
// must therefore be declared before scale_ in the class.
Quantizer::Quantizer(std::uint32_t bits, bool dither, std::uint64_t state)
    : state_(state), bits_(arith::clamp<std::uint32_t>(bits, 2, 32)), dither_(dither),
      scale_(std::ldexp(1.0, static_cast<int>(bits_) - 1)) {}

// Depends on the index alone, so a channel gets the same seed in every run. The multiplier is odd,
// so different indexes give different values before the zero case is replaced by 1.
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
    // The rate is judged only when the channel count is in range: 70000 channels at rate 0 report
    // too many channels.
    if (channels < 65536 && sample_rate == 0)
        return err(AudioError::encode("sample rate is 0"));
    if (channels >= 65536)
        return err(AudioError::encode("too many channels"));
    return {};
}

// Finite values pass unchanged even beyond full scale: 1.5 stays 1.5, while infinity becomes 1.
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
