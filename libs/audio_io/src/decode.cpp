/*
 * Turns a whole audio file in memory into planar floats, or reports its properties. route() works
 * out the kind, lets the WAV or AIFF reader look first and gives the rest to callbacks that try
 * the FLAC reader and then FFmpeg; probe() and decode() differ mainly in those callbacks.
 * PcmBlocks::open() and library_blocks() split the same decision between them for reading in
 * blocks: one takes plain PCM, the other what FFmpeg decodes, and neither takes FLAC. The pcm
 * namespace holds the sample conversion, shared by block reads and whole decodes so that both give
 * the same values.
 */
#include "velmora/audio_io/decode.h"

#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "kernels.h"
#include "pcm_convert.h"
#include "read_bytes.h"
#include "velmora/audio_io/aiff_read.h"
#include "velmora/audio_io/ffmpeg_decode.h"
#include "velmora/audio_io/flac_decode.h"
#include "velmora/audio_io/huge_pages.h"
#include "velmora/audio_io/wav_read.h"
#include "velmora/model/arith.h"

namespace velmora::audio_io {

namespace pcm {

namespace {

// Integer samples: the value's top bit moved to bit 31 of a signed 32-bit
// integer, then scaled by 2^-31, so full scale is the container width's.
template <unsigned Bytes, bool BigEndian, bool Offset>
void convert_int(const std::uint8_t* src, std::uint64_t frames, std::size_t channels, float* const* dst) {
    // Bytes are joined top byte first, whatever their order in the file. Little-endian 16-bit 00
    // C0 gives v = 0xC000, shifted to 0xC0000000, which is -2^30 as a signed number and -0.5 after
    // scaling.
    for (std::uint64_t f = 0; f < frames; ++f) {
        for (std::size_t c = 0; c < channels; ++c, src += Bytes) {
            std::uint32_t v = 0;
            for (unsigned i = 0; i < Bytes; ++i)
                v |= std::uint32_t{src[BigEndian ? i : Bytes - 1 - i]} << (8 * (Bytes - 1 - i));
            // Flipping the top bit turns unsigned samples around a midpoint into signed ones: for
            // 8 bits 0x80 becomes 0, 0x00 ends as -1.0 and 0xFF becomes 0x7F.
            if constexpr (Offset)
                v ^= 1u << (8 * Bytes - 1);
            const auto s = static_cast<std::int32_t>(v << (32 - 8 * Bytes));
            // A double holds every 32-bit integer exactly, so the only rounding is the cast to
            // float.
            dst[c][f] = static_cast<float>(static_cast<double>(s) * 0x1p-31);
        }
    }
}

// Builds each value from single bytes, so neither the alignment of src nor the byte order of the
// machine matters.
template <class Float, bool BigEndian>
void convert_float(const std::uint8_t* src, std::uint64_t frames, std::size_t channels, float* const* dst) {
    using Bits = std::conditional_t<sizeof(Float) == 4, std::uint32_t, std::uint64_t>;
    for (std::uint64_t f = 0; f < frames; ++f) {
        for (std::size_t c = 0; c < channels; ++c, src += sizeof(Float)) {
            Bits bits = 0;
            for (unsigned i = 0; i < sizeof(Float); ++i)
                bits |= Bits{src[BigEndian ? i : sizeof(Float) - 1 - i]} << (8 * (sizeof(Float) - 1 - i));
            const auto v = static_cast<float>(std::bit_cast<Float>(bits));
            // Checked after narrowing, so that a double too large for float, such as 1e300, is
            // silenced along with NaN and infinity.
            dst[c][f] = std::isfinite(v) ? v : 0.0f;
        }
    }
}

// Little-endian 16- and 24-bit samples, the common case: the whole run is
// converted in file order, then dealt out to the channels.
void convert_le(const std::uint8_t* src, std::size_t frames, std::size_t channels, unsigned bytes,
                float* interleaved, float* const* out) {
    const auto& k = kernels::table();
    const std::size_t n = frames * channels;
    // A mono run goes straight to its channel and needs no scratch; otherwise interleaved must
    // hold n floats.
    float* flat = channels == 1 ? out[0] : interleaved;
    (bytes == 2 ? k.int16_to_float : k.int24_to_float)(src, n, flat);
    if (channels == 1)
        return;
    if (channels == 2) {
        float* a = out[0];
        float* b = out[1];
        for (std::size_t f = 0; f < frames; ++f) {
            a[f] = flat[2 * f];
            b[f] = flat[2 * f + 1];
        }
        return;
    }
    for (std::size_t f = 0; f < frames; ++f)
        for (std::size_t c = 0; c < channels; ++c)
            out[c][f] = flat[f * channels + c];
}

// Turns the layout's run-time width and offset flag into template arguments, so that the inner
// loops carry no branches on them. For a width without a converter nothing is written, so the
// caller's buffer must already be zero.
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

// The layouts the 16- and 24-bit kernels take. The places that size the interleaved buffer ask the
// same question, so a layout added here needs both convert_le() and the buffer to suit it.
bool fast_le(const PcmLayout& layout) {
    return !layout.is_float && !layout.big_endian && !layout.unsigned_offset &&
           (layout.bytes_per_sample == 2 || layout.bytes_per_sample == 3);
}

// The largest |s| of `samples` integer samples, s as convert_int() makes it
// (top bit at bit 31), whatever the channel.
template <unsigned Bytes, bool BigEndian, bool Offset>
std::uint32_t int_peak(const std::uint8_t* src, std::uint64_t samples) {
    std::uint32_t m = 0;
    for (std::uint64_t i = 0; i < samples; ++i, src += Bytes) {
        std::uint32_t v = 0;
        for (unsigned b = 0; b < Bytes; ++b)
            v |= std::uint32_t{src[BigEndian ? b : Bytes - 1 - b]} << (8 * (Bytes - 1 - b));
        if constexpr (Offset)
            v ^= 1u << (8 * Bytes - 1);
        v <<= 32 - 8 * Bytes;
        // sign is all ones for a negative value and 0 otherwise, which makes the next line a
        // magnitude without a branch. The lowest value 0x80000000 stays 2^31, as an unsigned
        // number can hold it.
        const std::uint32_t sign = static_cast<std::uint32_t>(static_cast<std::int32_t>(v) >> 31);
        m = std::max(m, (v ^ sign) - sign);
    }
    return m;
}

// Picks the offset variant, so that integer_peak() has to choose only width and byte order.
template <unsigned Bytes, bool BigEndian>
std::uint32_t int_peak_of(const std::uint8_t* src, std::uint64_t samples, bool offset) {
    return offset ? int_peak<Bytes, BigEndian, true>(src, samples)
                  : int_peak<Bytes, BigEndian, false>(src, samples);
}

// Nothing for a layout whose samples are not integers that convert_int()
// reads (floats, and wider integers, which stay 0).
std::optional<std::uint32_t> integer_peak(const std::uint8_t* src, std::uint64_t samples,
                                          const PcmLayout& layout) {
    if (layout.is_float)
        return std::nullopt;
    const auto& k = kernels::table();
    const bool off = layout.unsigned_offset;
    // The kernels must answer on int_peak()'s scale, top bit at bit 31, since PcmBlocks::peak()
    // treats all results alike.
    if (!layout.big_endian && !off && layout.bytes_per_sample == 2)
        return k.int16_peak(src, static_cast<std::size_t>(samples));
    if (!layout.big_endian && !off && layout.bytes_per_sample == 3)
        return k.int24_peak(src, static_cast<std::size_t>(samples));
    const bool be = layout.big_endian;
    switch (layout.bytes_per_sample) {
    case 1:
        return be ? int_peak_of<1, true>(src, samples, off) : int_peak_of<1, false>(src, samples, off);
    case 2:
        return be ? int_peak_of<2, true>(src, samples, off) : int_peak_of<2, false>(src, samples, off);
    case 3:
        return be ? int_peak_of<3, true>(src, samples, off) : int_peak_of<3, false>(src, samples, off);
    case 4:
        return be ? int_peak_of<4, true>(src, samples, off) : int_peak_of<4, false>(src, samples, off);
    default:
        return std::nullopt;
    }
}

// Frames to convert at once through the interleaved scratch.
std::size_t sub_frames(std::size_t channels) {
    // channels must not be 0. Stereo gets 4096 frames, and beyond 8192 channels it stays at one
    // frame.
    return std::max<std::size_t>(1, 8192 / channels);
}

// `frames` frames (at most sub_frames) into dst[c][0..frames); `interleaved`
// holds sub_frames * channels floats when the layout is fast_le.
void convert_frames(const std::uint8_t* src, std::size_t frames, std::size_t channels,
                    const PcmLayout& layout, float* interleaved, float* const* dst) {
    if (fast_le(layout))
        convert_le(src, frames, channels, static_cast<unsigned>(layout.bytes_per_sample), interleaved, dst);
    else if (layout.big_endian)
        convert<true>(src, frames, channels, layout, dst);
    else
        convert<false>(src, frames, channels, layout, dst);
}

// The frame size, or the error of a layout without one.
Result<std::uint64_t, AudioError> frame_size_of(const PcmLayout& layout, std::uint16_t channels) {
    // Refuses zero channels, a zero sample width and a product that saturated. Callers divide by
    // the result and by the channel count, so this check has to come first.
    const std::uint64_t frame_size = arith::sat_mul_u(channels, layout.bytes_per_sample);
    if (frame_size == 0 || frame_size == std::numeric_limits<std::uint64_t>::max())
        return err(AudioError::malformed("zero-sized sample frame"));
    return frame_size;
}

// The limit counts samples over all channels, so more channels allow fewer frames.
Result<std::uint64_t, AudioError> frames_within_limit(std::uint64_t frames, std::uint16_t channels) {
    const std::uint64_t samples = frames * channels; // frames <= size, channels < 2^16: no overflow
    if (samples > kDecodeSampleLimit)
        return err(AudioError::too_large(
            fmt::format("{} samples exceeds the {}-sample decode limit", samples, kDecodeSampleLimit)));
    return frames;
}

} // namespace

// Converts any number of frames in steps of sub_frames(). Each dst[c] needs room for all frames;
// scratch belongs to the caller and only grows, so repeated calls reuse it. Widths without a
// converter leave dst as it was.
void convert_run(const std::uint8_t* src, std::size_t frames, std::size_t channels, const PcmLayout& layout,
                 float* const* dst, std::vector<float>& scratch) {
    const std::size_t sub = sub_frames(channels);
    if (fast_le(layout) && scratch.size() < sub * channels)
        scratch.resize(sub * channels);
    // A copy of the pointers, moved on for each step while dst keeps the starts.
    std::vector<float*> at(dst, dst + channels);
    const std::uint64_t frame_size = channels * layout.bytes_per_sample;
    for (std::size_t done = 0; done < frames; done += sub) {
        const std::size_t m = std::min(sub, frames - done);
        for (std::size_t c = 0; c < channels; ++c)
            at[c] = dst[c] + done;
        convert_frames(src + done * frame_size, m, channels, layout, scratch.data(), at.data());
    }
}

// Converts whole frames only: 1003 bytes of 16-bit stereo give 250 frames and the last 3 bytes are
// ignored. max_frames can lower that further. consumed is told byte counts from the start of data,
// not of the file.
Result<std::vector<std::vector<float>>, AudioError>
to_planar(std::span<const std::uint8_t> data, const PcmLayout& layout, std::uint16_t channels,
          std::uint64_t max_frames, const std::function<void(std::uint64_t)>& consumed) {
    VELMORA_TRY(const std::uint64_t frame_size, frame_size_of(layout, channels));
    VELMORA_TRY(const std::uint64_t frames,
                frames_within_limit(std::min<std::uint64_t>(data.size() / frame_size, max_frames), channels));
    std::vector<std::vector<float>> out(channels);
    for (auto& c : out) {
        // Reserving the full length first keeps the inserts below from reallocating, and lets the
        // advice on pages be given before the memory is first written.
        c.reserve(static_cast<std::size_t>(frames));
        advise_huge_pages(c.data(), c.capacity() * sizeof(float));
    }
    // Samples are converted a few thousand at a time into a small planar
    // buffer and appended from there, so the large lists are written once
    // (never zero-filled first). Widths no converter takes stay 0.
    const std::size_t sub = sub_frames(channels);
    std::vector<float> staging(sub * channels, 0.0f);
    std::vector<float*> dst(channels);
    for (std::size_t c = 0; c < channels; ++c)
        dst[c] = staging.data() + c * sub;
    std::vector<float> interleaved(fast_le(layout) ? sub * channels : 0);
    // In runs of about a megabyte of input, so that the caller hears of the progress.
    const std::uint64_t run = std::max<std::uint64_t>(1, (std::uint64_t{1} << 20) / frame_size);
    for (std::uint64_t at = 0; at < frames; at += run) {
        const std::uint64_t n = std::min(run, frames - at);
        for (std::uint64_t done = 0; done < n; done += sub) {
            // A run need not be a multiple of sub, so its last step may be shorter.
            const std::size_t m = static_cast<std::size_t>(std::min<std::uint64_t>(sub, n - done));
            const std::uint8_t* src = data.data() + (at + done) * frame_size;
            convert_frames(src, m, channels, layout, interleaved.data(), dst.data());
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

// `how`, when given, is how the caller would have a long file searched.
ContainerKind route_kind(std::span<const std::uint8_t> bytes, std::optional<std::string_view> hint,
                         const SniffPieces* how = nullptr) {
    // Content decides before the extension: a FLAC file named .wav is taken as FLAC, and the hint
    // counts only when sniffing finds nothing.
    if (auto kind = how != nullptr ? sniff(bytes, *how) : sniff(bytes))
        return *kind;
    if (hint)
        if (auto kind = container_kind_from_extension(*hint))
            return *kind;
    return ContainerKind::Other;
}

// Guards the WAV reader: the kind may come from the extension alone, without a WAV header in the
// bytes.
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
    // The reader's range is clamped to the bytes at hand, so an offset and length from a header
    // cannot lead outside them.
    const std::uint64_t from = std::min(data.data_offset, n);
    const std::uint64_t len = std::min(data.data_len, n - from);
    std::function<void(std::uint64_t)> within;
    // Shifts positions in the sample data to positions in the file. It captures locals by
    // reference, so it must not be kept beyond this function.
    if (consumed != nullptr && *consumed)
        within = [&](std::uint64_t upto) { (*consumed)(from + upto); };
    auto channels =
        pcm::to_planar(bytes.subspan(from, len), data.layout, data.info.channels, data.info.frames, within);
    if (!channels)
        return err(std::move(channels).error());
    DecodedAudio out;
    out.info = data.info;
    out.channels = std::move(*channels);
    // Replaces the declared count by what was really converted.
    out.info.frames = out.frames();
    out.sample_rate = data.info.sample_rate;
    return out;
}

// Own reader first for a WAV or AIFF that really is one; FFmpeg otherwise.
template <class OnPcm, class OnLibrary>
auto route(std::span<const std::uint8_t> bytes, std::optional<std::string_view> hint, OnPcm on_pcm,
           OnLibrary on_library, const SniffPieces* how = nullptr)
    -> decltype(on_library(ContainerKind::Other)) {
    // Both callbacks return the same type of result; on_library also gets the hand-ons. A file
    // that the WAV or AIFF reader finds malformed ends here with that error and is not tried with
    // FFmpeg.
    const ContainerKind kind = route_kind(bytes, hint, how);
    // A placeholder, replaced by either reader before it is looked at.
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
        // AudioInfo carries the field itself; other result types must have an info member.
        if constexpr (std::is_same_v<std::decay_t<decltype(*result)>, AudioInfo>)
            result->bwf = bwf;
        else
            result->info.bwf = bwf;
    }
    return result;
}

} // namespace

// Opens a file for block reading if its samples are plain PCM that the WAV or AIFF reader takes;
// an empty optional sends the caller elsewhere. No sample is converted yet. The blocks keep a span
// into bytes, which must outlive them. In here consumed hears only of a search through MP4 data.
Result<std::optional<PcmBlocks>, AudioError>
PcmBlocks::open(std::span<const std::uint8_t> bytes, std::optional<std::string_view> hint,
                const std::function<void(std::uint64_t)>& consumed) {
    SniffPieces how;
    how.passed = &consumed;
    // What route() hands back: only whether an own reader took the file.
    struct Routed {
        // Needed because route() stores the bext fields in result->info.
        AudioInfo info;
    };
    std::optional<PcmData> pcm;
    auto routed = route(
        bytes, hint,
        [&](const PcmData& data) -> Result<Routed, AudioError> {
            pcm = data;
            return Routed{};
        },
        [](ContainerKind) -> Result<Routed, AudioError> { return Routed{}; }, &how);
    if (!routed)
        return err(std::move(routed).error());
    if (!pcm)
        return std::optional<PcmBlocks>();
    // The checks and the clamping of decode's own conversion.
    const std::uint64_t n = bytes.size();
    const std::uint64_t from = std::min(pcm->data_offset, n);
    const std::uint64_t len = std::min(pcm->data_len, n - from);
    const std::uint16_t channels = pcm->info.channels;
    // Also keeps the division by frame_size below from a zero divisor.
    VELMORA_TRY(const std::uint64_t frame_size, pcm::frame_size_of(pcm->layout, channels));
    VELMORA_TRY(
        const std::uint64_t frames,
        pcm::frames_within_limit(std::min<std::uint64_t>(len / frame_size, pcm->info.frames), channels));
    PcmBlocks blocks;
    blocks.data_ = bytes.subspan(from, len);
    blocks.data_offset_ = from;
    blocks.info_ = pcm->info;
    blocks.info_.frames = channels == 0 ? 0 : frames;
    blocks.layout_ = pcm->layout;
    return std::optional<PcmBlocks>(std::move(blocks));
}

// Converts frames [at, at + n), a range that must lie within info_.frames, as it is not checked.
// The views point into block_ and hold until the next read() or, for non-integer samples, peak().
std::span<const std::span<const float>> PcmBlocks::read(std::uint64_t at, std::uint64_t n) {
    const std::size_t channels = info_.channels;
    const std::size_t frames = static_cast<std::size_t>(n);
    // Grows but never shrinks. New elements start at 0, which is what widths without a converter
    // are left with.
    if (block_.size() < frames * channels)
        block_.resize(frames * channels);
    const std::size_t sub = pcm::sub_frames(channels);
    if (pcm::fast_le(layout_) && interleaved_.size() < sub * channels)
        interleaved_.resize(sub * channels);
    channel_ptrs_.resize(channels);
    views_.resize(channels);
    const std::uint64_t frame_size = channels * layout_.bytes_per_sample;
    for (std::size_t done = 0; done < frames; done += sub) {
        const std::size_t m = std::min(sub, frames - done);
        // Channels lie one after another with a stride of frames: for n = 1000 in stereo the
        // second begins at 1000, however large block_ is.
        for (std::size_t c = 0; c < channels; ++c)
            channel_ptrs_[c] = block_.data() + c * frames + done;
        pcm::convert_frames(data_.data() + (at + done) * frame_size, m, channels, layout_,
                            interleaved_.data(), channel_ptrs_.data());
    }
    for (std::size_t c = 0; c < channels; ++c)
        views_[c] = std::span<const float>(block_.data() + c * frames, frames);
    // Reports the end of this block as a position in the file.
    if (consumed_)
        consumed_(data_offset_ + (at + n) * frame_size);
    return views_;
}

// Finds the largest magnitude over all frames without converting integer samples to float one by
// one. The layout decides for every block alike, so only one of top and measured ever leaves 0.
float PcmBlocks::peak() {
    constexpr std::uint64_t kBlock = 65536;
    const std::uint64_t frames = info_.frames;
    const std::uint64_t frame_size = info_.channels * layout_.bytes_per_sample;
    std::uint32_t top = 0;
    float measured = 0.0f;
    for (std::uint64_t at = 0; at < frames; at += kBlock) {
        const std::uint64_t n = std::min(kBlock, frames - at);
        const std::uint8_t* src = data_.data() + at * frame_size;
        if (auto m = pcm::integer_peak(src, n * info_.channels, layout_)) {
            top = std::max(top, *m);
            // read() reports its own progress; this path does not go through it.
            if (consumed_)
                consumed_(data_offset_ + (at + n) * frame_size);
            continue;
        }
        // Floats are measured as read() gives them, non-finite ones already 0.
        for (const auto& ch : read(at, n))
            for (float x : ch)
                measured = std::max(measured, std::fabs(x));
    }
    // Converting is monotonic and odd, so the largest converted magnitude is
    // the conversion of the largest one.
    return std::max(measured, static_cast<float>(static_cast<double>(top) * 0x1p-31));
}

// The counterpart of PcmBlocks::open(): an empty optional means that the file is plain PCM or
// FLAC, which is left to the other readers. Otherwise FFmpeg decodes it in blocks.
Result<std::optional<decoder::Blocks>, AudioError>
library_blocks(std::span<const std::uint8_t> bytes, std::optional<std::string_view> hint,
               std::function<void(std::uint64_t)> consumed) {
    // As route() sends the file.
    SniffPieces how;
    how.passed = &consumed;
    const ContainerKind kind = route_kind(bytes, hint, &how);
    Result<PcmReadOutcome, AudioError> own = err(AudioError::malformed(""));
    const bool wav = kind == ContainerKind::Wav && starts_as_wav(bytes);
    const bool aiff = kind == ContainerKind::Aiff && starts_as_aiff(bytes);
    if (wav)
        own = wav::read(bytes);
    else if (aiff)
        own = aiff::read(bytes);
    else if (kind == ContainerKind::Flac)
        return std::optional<decoder::Blocks>();
    // Of the WAV and AIFF outcomes only a HandOn gets past this block, which the std::get further
    // down relies on.
    if (wav || aiff) {
        if (!own)
            return err(std::move(own).error());
        if (std::holds_alternative<PcmData>(*own))
            return std::optional<decoder::Blocks>();
    }
    // consumed is moved only now: how points at it during the sniffing above.
    auto blocks = decoder::Blocks::open(bytes, kind, std::move(consumed));
    if (!blocks)
        return err(std::move(blocks).error());
    if (wav) // the WAV reader's bext fields, present or absent, replace FFmpeg's
        blocks->set_bwf(std::get<HandOn>(*own).bwf);
    return std::optional<decoder::Blocks>(std::move(*blocks));
}

namespace {

// Reads properties without converting PCM samples. With read_at, an MP4 search fetches its pieces
// through it; without, the bytes are searched in place.
Result<AudioInfo, AudioError> probe_with(std::span<const std::uint8_t> bytes,
                                         std::optional<std::string_view> hint, const ReadAt* read_at) {
    SniffPieces how;
    how.read_at = read_at;
    return route(
        bytes, hint, [](const PcmData& data) -> Result<AudioInfo, AudioError> { return data.info; },
        [&](ContainerKind kind) -> Result<AudioInfo, AudioError> {
            // A FLAC stream our own reader takes is counted as that reader
            // would decode it, without loading the decoding library.
            if (kind == ContainerKind::Flac)
                if (auto own = flac::counted_info(bytes, read_at))
                    return *own;
            // Asked after the FLAC reader has declined and before FFmpeg: a wide stream is an
            // error, not a case for the library.
            if (kind == ContainerKind::Flac && flac::wide_stream(bytes))
                return err(flac::wide_stream_error());
            return decoder::probe(bytes, kind);
        },
        read_at != nullptr ? &how : nullptr);
}

} // namespace

Result<AudioInfo, AudioError> probe(std::span<const std::uint8_t> bytes,
                                    std::optional<std::string_view> hint) {
    return probe_with(bytes, hint, nullptr);
}

Result<AudioInfo, AudioError> probe(std::span<const std::uint8_t> bytes, std::optional<std::string_view> hint,
                                    const ReadAt& read_at) {
    return probe_with(bytes, hint, &read_at);
}

Result<DecodedAudio, AudioError> decode(std::span<const std::uint8_t> bytes,
                                        std::optional<std::string_view> hint) {
    return route(
        bytes, hint, [&](const PcmData& data) { return convert_own(bytes, data); },
        [&](ContainerKind kind) -> Result<DecodedAudio, AudioError> {
            // The order matters: the FLAC reader first, then the refusal of wide streams, then
            // FFmpeg for the rest.
            if (kind == ContainerKind::Flac)
                if (auto own = flac::decode_whole(bytes))
                    return std::move(*own);
            if (kind == ContainerKind::Flac && flac::wide_stream(bytes))
                return err(flac::wide_stream_error());
            return decoder::decode(bytes, kind);
        });
}

// Decodes as the overload above does, but reports progress: consumed hears of an MP4 search
// through how, and is also handed to whichever reader then converts or decodes the samples.
Result<DecodedAudio, AudioError> decode(std::span<const std::uint8_t> bytes,
                                        std::optional<std::string_view> hint,
                                        const std::function<void(std::uint64_t)>& consumed) {
    SniffPieces how;
    how.passed = &consumed;
    return route(
        bytes, hint, [&](const PcmData& data) { return convert_own(bytes, data, &consumed); },
        [&](ContainerKind kind) -> Result<DecodedAudio, AudioError> {
            if (kind == ContainerKind::Flac)
                if (auto own = flac::decode_whole(bytes, &consumed))
                    return std::move(*own);
            if (kind == ContainerKind::Flac && flac::wide_stream(bytes))
                return err(flac::wide_stream_error());
            return decoder::decode(bytes, kind, consumed);
        },
        &how);
}

} // namespace velmora::audio_io
