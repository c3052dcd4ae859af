/*
 * Writes WAV and AIFF files block by block, without knowing the length in advance. Opening a
 * stream writes a header for zero frames and remembers its offset; each write appends packed
 * samples and adds to the frame count; finishing pads the data, rewrites the header with the real
 * count and hands the sink back. Blocks must therefore arrive in order, and the sink must be able
 * to seek. A failure while packing sets failed_, after which writing and finishing are refused.
 */
#include "velmora/audio_io/stream.h"

#include "velmora/audio_io/aiff.h"
#include "velmora/audio_io/wav.h"
#include "velmora/model/arith.h"
#include "wav_header.h"

namespace velmora::audio_io {

namespace {

AudioError failed_earlier() {
    return AudioError::encode(kFailedEarlier);
}

// Writes `header` at `at` and leaves the sink at its end, flushed.
Result<void, AudioError> patch_header(AudioSink& sink, std::uint64_t at,
                                      std::span<const std::uint8_t> header) {
    if (auto r = sink.seek(at); !r)
        return r;
    if (auto r = sink.write_all(header); !r)
        return r;
    if (auto r = sink.seek_end(); !r)
        return err(r.error());
    return sink.flush();
}

} // namespace

// ---- WAV ----

Result<WavStream, AudioError> WavStream::start(AudioSink sink, std::uint64_t channels,
                                               std::uint32_t sample_rate, PcmEncoding encoding, bool dither,
                                               WavStreamOptions options) {
    if (auto r = pcm::check_layout(channels, sample_rate); !r)
        return err(r.error());
    WavStream s(std::move(sink));
    s.bwf_ = std::move(options.bwf);
    s.explicit_mask_ = options.explicit_mask;
    s.force_rf64_ = options.force_rf64;
    s.channels_ = channels;
    s.sample_rate_ = sample_rate;
    s.bits_ = static_cast<std::uint16_t>(container_bits(encoding));
    s.is_float_ = is_float(encoding);
    // The sink may already hold data: if it stands at byte 100, the final header is patched at 100
    // too. With a descriptor this calls lseek, so a target that cannot seek fails here, before the
    // header goes out.
    auto pos = s.sink_.position();
    if (!pos)
        return err(pos.error());
    s.header_pos_ = *pos;
    auto header = s.header_for(0);
    if (!header)
        return err(header.error());
    if (auto r = s.sink_.write_all(*header); !r)
        return err(r.error());
    s.quantizers_ = Quantizer::new_all(channels, s.bits_, dither);
    return s;
}

// The opening header, the length check and the final header share this one builder, so they differ
// in the frame count alone.
Result<std::vector<std::uint8_t>, AudioError> WavStream::header_for(std::uint64_t frames) const {
    return wav::detail::build_header(channels_, sample_rate_, bits_, is_float_, bwf_, explicit_mask_, frames,
                                     force_rf64_, riff_limit_);
}

// Builds a header for the total so far plus `frames` and drops it, keeping only whether the
// builder accepts that length.
Result<void, AudioError> WavStream::check_length(std::uint64_t frames) const {
    auto header = header_for(arith::sat_add_u(frames_written_, frames));
    if (!header)
        return err(header.error());
    return {};
}

Result<void, AudioError> WavStream::write(std::span<const ChannelView> block, std::uint64_t frames) {
    if (failed_)
        return err(failed_earlier());
    // Runs before any sample is packed, so a refused block leaves the file and the count as they
    // were, and failed_ stays clear.
    if (auto r = check_length(frames); !r)
        return r;
    if (auto r = pcm::pack_interleaved(sink_, scratch_, block, frames, quantizers_, bits_, is_float_, false);
        !r) {
        // Part of the block may have reached the sink by now, so the data may no longer match
        // frames_written_ and the stream cannot go on.
        failed_ = true;
        return r;
    }
    frames_written_ += frames;
    return {};
}

Result<void, AudioError> WavStream::write(const std::vector<std::vector<float>>& block,
                                          std::uint64_t frames) {
    // Kept in a local because the span passed on only points into it.
    auto views = channel_views(block);
    return write(std::span<const ChannelView>(views), frames);
}

Result<AudioSink, AudioError> WavStream::finish() && {
    if (failed_)
        return err(failed_earlier());
    // The chunk data must end on an even byte. Mono at 24 bits with 3 frames gives 1 * 3 * 3 = 9
    // bytes, so one zero byte follows; the header is still built from 3 frames. The pad has to go
    // out before patch_header moves the sink away from the end of the data.
    const std::uint64_t data_size = channels_ * (bits_ / 8) * frames_written_;
    if (data_size % 2 != 0) {
        static constexpr std::uint8_t kPad[1] = {0};
        if (auto r = sink_.write_all(kPad); !r)
            return err(r.error());
    }
    auto header = header_for(frames_written_);
    if (!header)
        return err(header.error());
    if (auto r = patch_header(sink_, header_pos_, *header); !r)
        return err(r.error());
    // The sink is returned open and standing at its end, so closing or committing it is left to
    // the caller.
    return std::move(sink_);
}

// ---- AIFF ----

Result<AiffStreamWriter, AudioError> AiffStreamWriter::create(AudioSink sink, std::uint64_t channels,
                                                              std::uint32_t sample_rate, PcmEncoding encoding,
                                                              bool dither) {
    if (auto r = pcm::check_layout(channels, sample_rate); !r)
        return err(r.error());
    AiffStreamWriter s(std::move(sink));
    s.channels_ = channels;
    s.sample_rate_ = sample_rate;
    s.encoding_ = encoding;
    auto pos = s.sink_.position();
    if (!pos)
        return err(pos.error());
    // Taken before the header is written, as finish seeks back to this offset.
    s.header_pos_ = *pos;
    auto header = aiff::build_header(channels, sample_rate, encoding, 0);
    if (!header)
        return err(header.error());
    if (auto r = s.sink_.write_all(*header); !r)
        return err(r.error());
    // Built once per stream and passed to each block's packing, rather than made anew for every
    // write.
    s.quantizers_ = Quantizer::new_all(channels, container_bits(encoding), dither);
    return s;
}

Result<void, AudioError> AiffStreamWriter::check_length(std::uint64_t frames) const {
    auto header =
        aiff::build_header(channels_, sample_rate_, encoding_, arith::sat_add_u(frames_written_, frames));
    if (!header)
        return err(header.error());
    return {};
}

Result<void, AudioError> AiffStreamWriter::write(std::span<const ChannelView> block, std::uint64_t frames) {
    if (failed_)
        return err(failed_earlier());
    // A length the header builder rejects is reported before packing starts, and the caller can
    // still finish the stream with the frames written so far.
    if (auto r = check_length(frames); !r)
        return r;
    if (auto r = pcm::pack_interleaved(sink_, scratch_, block, frames, quantizers_, container_bits(encoding_),
                                       is_float(encoding_), true);
        !r) {
        failed_ = true;
        return r;
    }
    // Counted only after the whole block is packed, since finish derives both the padding and the
    // final header from this number.
    frames_written_ += frames;
    return {};
}

Result<void, AudioError> AiffStreamWriter::write(const std::vector<std::vector<float>>& block,
                                                 std::uint64_t frames) {
    auto views = channel_views(block);
    return write(std::span<const ChannelView>(views), frames);
}

Result<AudioSink, AudioError> AiffStreamWriter::finish() && {
    if (failed_)
        return err(failed_earlier());
    // Same even-length rule as for WAV: one channel of 3-byte samples and 5 frames makes 15 bytes,
    // so a pad byte brings it to 16.
    const std::uint64_t data_size = channels_ * bytes_per_sample(encoding_) * frames_written_;
    if (data_size % 2 != 0) {
        static constexpr std::uint8_t kPad[1] = {0};
        if (auto r = sink_.write_all(kPad); !r)
            return err(r.error());
    }
    auto header = aiff::build_header(channels_, sample_rate_, encoding_, frames_written_);
    if (!header)
        return err(header.error());
    if (auto r = patch_header(sink_, header_pos_, *header); !r)
        return err(r.error());
    return std::move(sink_);
}

} // namespace velmora::audio_io
