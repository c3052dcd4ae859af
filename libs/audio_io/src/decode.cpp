#include "velmora/audio_io/decode.h"

#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "huge_pages.h"
#include "read_bytes.h"
#include "velmora/audio_io/aiff_read.h"
#include "velmora/audio_io/ffmpeg_decode.h"
#include "velmora/audio_io/wav_read.h"
#include "velmora/model/arith.h"

namespace velmora::audio_io {

namespace pcm {

namespace {

// Integer samples: the value's top bit moved to bit 31 of a signed 32-bit
// integer, then scaled by 2^-31, so full scale is the container width's.
template <unsigned Bytes, bool BigEndian, bool Offset>
void convert_int(const std::uint8_t* src, std::uint64_t frames, std::size_t channels, float* const* dst) {
    for (std::uint64_t f = 0; f < frames; ++f) {
        for (std::size_t c = 0; c < channels; ++c, src += Bytes) {
            std::uint32_t v = 0;
            for (unsigned i = 0; i < Bytes; ++i)
                v |= std::uint32_t{src[BigEndian ? i : Bytes - 1 - i]} << (8 * (Bytes - 1 - i));
            if constexpr (Offset)
                v ^= 1u << (8 * Bytes - 1);
            const auto s = static_cast<std::int32_t>(v << (32 - 8 * Bytes));
            dst[c][f] = static_cast<float>(static_cast<double>(s) * 0x1p-31);
        }
    }
}

template <class Float, bool BigEndian>
void convert_float(const std::uint8_t* src, std::uint64_t frames, std::size_t channels, float* const* dst) {
    using Bits = std::conditional_t<sizeof(Float) == 4, std::uint32_t, std::uint64_t>;
    for (std::uint64_t f = 0; f < frames; ++f) {
        for (std::size_t c = 0; c < channels; ++c, src += sizeof(Float)) {
            Bits bits = 0;
            for (unsigned i = 0; i < sizeof(Float); ++i)
                bits |= Bits{src[BigEndian ? i : sizeof(Float) - 1 - i]} << (8 * (sizeof(Float) - 1 - i));
            const auto v = static_cast<float>(std::bit_cast<Float>(bits));
            dst[c][f] = std::isfinite(v) ? v : 0.0f;
        }
    }
}

template <bool BigEndian>
void convert(const std::uint8_t* src, std::uint64_t frames, std::size_t channels, const PcmLayout& layout,
             float* const* out) {
    if (layout.is_float) {
        if (layout.bytes_per_sample == 4)
            convert_float<float, BigEndian>(src, frames, channels, out);
        else if (layout.bytes_per_sample == 8)
            convert_float<double, BigEndian>(src, frames, channels, out);
        return; // other float widths stay 0
    }
    const bool off = layout.unsigned_offset;
    switch (layout.bytes_per_sample) {
    case 1:
        off ? convert_int<1, BigEndian, true>(src, frames, channels, out)
            : convert_int<1, BigEndian, false>(src, frames, channels, out);
        break;
    case 2:
        off ? convert_int<2, BigEndian, true>(src, frames, channels, out)
            : convert_int<2, BigEndian, false>(src, frames, channels, out);
        break;
    case 3:
        off ? convert_int<3, BigEndian, true>(src, frames, channels, out)
            : convert_int<3, BigEndian, false>(src, frames, channels, out);
        break;
    case 4:
        off ? convert_int<4, BigEndian, true>(src, frames, channels, out)
            : convert_int<4, BigEndian, false>(src, frames, channels, out);
        break;
    default:
        break; // wider integers stay 0
    }
}

} // namespace

Result<std::vector<std::vector<float>>, AudioError>
to_planar(std::span<const std::uint8_t> data, const PcmLayout& layout, std::uint16_t channels,
          std::uint64_t max_frames, const std::function<void(std::uint64_t)>& consumed) {
    const std::uint64_t frame_size = arith::sat_mul_u(channels, layout.bytes_per_sample);
    if (frame_size == 0 || frame_size == std::numeric_limits<std::uint64_t>::max())
        return err(AudioError::malformed("zero-sized sample frame"));
    const std::uint64_t frames = std::min<std::uint64_t>(data.size() / frame_size, max_frames);
    const std::uint64_t samples = frames * channels; // frames <= size, channels < 2^16: no overflow
    if (samples > kDecodeSampleLimit)
        return err(AudioError::too_large(
            fmt::format("{} samples exceeds the {}-sample decode limit", samples, kDecodeSampleLimit)));
    std::vector<std::vector<float>> out(channels);
    for (auto& c : out) {
        c.reserve(static_cast<std::size_t>(frames));
        advise_huge_pages(c.data(), c.capacity() * sizeof(float));
    }
    // Samples are converted a few thousand at a time into a small planar
    // buffer and appended from there, so the large lists are written once
    // (never zero-filled first). Widths no converter takes stay 0.
    const std::size_t sub = std::max<std::size_t>(1, 8192 / channels);
    std::vector<float> staging(sub * channels, 0.0f);
    std::vector<float*> dst(channels);
    for (std::size_t c = 0; c < channels; ++c)
        dst[c] = staging.data() + c * sub;
    // In runs of about a megabyte of input, so that the caller hears of the progress.
    const std::uint64_t run = std::max<std::uint64_t>(1, (std::uint64_t{1} << 20) / frame_size);
    for (std::uint64_t at = 0; at < frames; at += run) {
        const std::uint64_t n = std::min(run, frames - at);
        for (std::uint64_t done = 0; done < n; done += sub) {
            const std::size_t m = static_cast<std::size_t>(std::min<std::uint64_t>(sub, n - done));
            const std::uint8_t* src = data.data() + (at + done) * frame_size;
            if (layout.big_endian)
                convert<true>(src, m, channels, layout, dst.data());
            else
                convert<false>(src, m, channels, layout, dst.data());
            for (std::size_t c = 0; c < channels; ++c)
                out[c].insert(out[c].end(), dst[c], dst[c] + m);
        }
        if (consumed)
            consumed((at + n) * frame_size);
    }
    return out;
}

} // namespace pcm

namespace {

ContainerKind route_kind(std::span<const std::uint8_t> bytes, std::optional<std::string_view> hint) {
    if (auto kind = sniff(bytes))
        return *kind;
    if (hint)
        if (auto kind = container_kind_from_extension(*hint))
            return *kind;
    return ContainerKind::Other;
}

bool starts_as_wav(std::span<const std::uint8_t> b) {
    return (rd::code_at(b, 0, "RIFF") || rd::code_at(b, 0, "RF64") || rd::code_at(b, 0, "BW64")) &&
           rd::code_at(b, 8, "WAVE");
}

bool starts_as_aiff(std::span<const std::uint8_t> b) {
    return rd::code_at(b, 0, "FORM") && (rd::code_at(b, 8, "AIFF") || rd::code_at(b, 8, "AIFC"));
}

Result<DecodedAudio, AudioError> convert_own(std::span<const std::uint8_t> bytes, const PcmData& data,
                                             const std::function<void(std::uint64_t)>* consumed = nullptr) {
    const std::uint64_t n = bytes.size();
    const std::uint64_t from = std::min(data.data_offset, n);
    const std::uint64_t len = std::min(data.data_len, n - from);
    std::function<void(std::uint64_t)> within;
    if (consumed != nullptr && *consumed)
        within = [&](std::uint64_t upto) { (*consumed)(from + upto); };
    auto channels =
        pcm::to_planar(bytes.subspan(from, len), data.layout, data.info.channels, data.info.frames, within);
    if (!channels)
        return err(std::move(channels).error());
    DecodedAudio out;
    out.info = data.info;
    out.channels = std::move(*channels);
    out.info.frames = out.frames();
    out.sample_rate = data.info.sample_rate;
    return out;
}

// Own reader first for a WAV or AIFF that really is one; FFmpeg otherwise.
template <class OnPcm, class OnLibrary>
auto route(std::span<const std::uint8_t> bytes, std::optional<std::string_view> hint, OnPcm on_pcm,
           OnLibrary on_library) -> decltype(on_library(ContainerKind::Other)) {
    const ContainerKind kind = route_kind(bytes, hint);
    Result<PcmReadOutcome, AudioError> own = err(AudioError::malformed(""));
    if (kind == ContainerKind::Wav && starts_as_wav(bytes))
        own = wav::read(bytes);
    else if (kind == ContainerKind::Aiff && starts_as_aiff(bytes))
        own = aiff::read(bytes);
    else
        return on_library(kind);
    if (!own)
        return err(std::move(own).error());
    if (auto* pcm = std::get_if<PcmData>(&*own))
        return on_pcm(*pcm);
    auto result = on_library(kind);
    if (result && kind == ContainerKind::Wav) {
        // The WAV reader's bext fields, present or absent, replace FFmpeg's.
        auto& bwf = std::get<HandOn>(*own).bwf;
        if constexpr (std::is_same_v<std::decay_t<decltype(*result)>, AudioInfo>)
            result->bwf = bwf;
        else
            result->info.bwf = bwf;
    }
    return result;
}

} // namespace

Result<AudioInfo, AudioError> probe(std::span<const std::uint8_t> bytes,
                                    std::optional<std::string_view> hint) {
    return route(
        bytes, hint, [](const PcmData& data) -> Result<AudioInfo, AudioError> { return data.info; },
        [&](ContainerKind kind) { return decoder::probe(bytes, kind); });
}

Result<DecodedAudio, AudioError> decode(std::span<const std::uint8_t> bytes,
                                        std::optional<std::string_view> hint) {
    return route(
        bytes, hint, [&](const PcmData& data) { return convert_own(bytes, data); },
        [&](ContainerKind kind) { return decoder::decode(bytes, kind); });
}

Result<DecodedAudio, AudioError> decode(std::span<const std::uint8_t> bytes,
                                        std::optional<std::string_view> hint,
                                        const std::function<void(std::uint64_t)>& consumed) {
    return route(
        bytes, hint, [&](const PcmData& data) { return convert_own(bytes, data, &consumed); },
        [&](ContainerKind kind) { return decoder::decode(bytes, kind, consumed); });
}

} // namespace velmora::audio_io
