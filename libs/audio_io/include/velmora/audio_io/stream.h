#pragma once

// Writers that take planar audio block by block and patch their headers when
// they finish. Each writes a provisional header (0 frames) where its sink
// stands at creation; a writer dropped without finishing leaves that header.
//
// In a block, a channel missing from the list or shorter than the block's
// frame count contributes zeros. A size limit that a block would cross is
// reported before any of its bytes are written; a failed sink write puts the
// writer in the failed state, in which every later call fails.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "velmora/audio_io/audio_info.h"
#include "velmora/audio_io/pcm.h"
#include "velmora/audio_io/sink.h"
#include "velmora/audio_io/write.h"
#include "velmora/model/result.h"

namespace velmora::audio_io {

struct WavStreamOptions {
    std::optional<std::uint32_t> explicit_mask;
    std::optional<BwfInfo> bwf;
    bool force_rf64 = false;
};

class WavStream {
public:
    static Result<WavStream, AudioError> start(AudioSink sink, std::uint64_t channels,
                                               std::uint32_t sample_rate, PcmEncoding encoding, bool dither,
                                               WavStreamOptions options = {});

    Result<void, AudioError> write(std::span<const ChannelView> block, std::uint64_t frames);
    Result<void, AudioError> write(const std::vector<std::vector<float>>& block, std::uint64_t frames);

    // Pads odd data, rewrites the header for the final count (RIFF or RF64 by
    // the final size) and hands the sink back, positioned at its end.
    Result<AudioSink, AudioError> finish() &&;

    std::uint64_t frames_written() const { return frames_written_; }
    std::uint64_t header_position() const { return header_pos_; }

    // Whether `frames` more frames would still make a valid header.
    Result<void, AudioError> check_length(std::uint64_t frames) const;

private:
    friend struct WavStreamTestAccess;
    WavStream(AudioSink sink) : sink_(std::move(sink)) {}
    Result<std::vector<std::uint8_t>, AudioError> header_for(std::uint64_t frames) const;

    std::vector<Quantizer> quantizers_;
    std::vector<std::uint8_t> scratch_;
    AudioSink sink_;
    std::optional<BwfInfo> bwf_;
    std::optional<std::uint32_t> explicit_mask_;
    std::uint64_t header_pos_ = 0;
    std::uint64_t channels_ = 0;
    std::uint64_t frames_written_ = 0;
    std::uint16_t bits_ = 16;
    bool is_float_ = false;
    std::uint32_t sample_rate_ = 0;
    bool force_rf64_ = false;
    bool failed_ = false;
    std::uint64_t riff_limit_ = std::uint64_t{1} << 32;
};

inline Result<WavStream, AudioError> start_wav_stream(AudioSink sink, std::uint64_t channels,
                                                      std::uint32_t sample_rate, PcmEncoding encoding,
                                                      bool dither, WavStreamOptions options = {}) {
    return WavStream::start(std::move(sink), channels, sample_rate, encoding, dither, std::move(options));
}

class AiffStreamWriter {
public:
    static Result<AiffStreamWriter, AudioError> create(AudioSink sink, std::uint64_t channels,
                                                       std::uint32_t sample_rate, PcmEncoding encoding,
                                                       bool dither);

    Result<void, AudioError> write(std::span<const ChannelView> block, std::uint64_t frames);
    Result<void, AudioError> write(const std::vector<std::vector<float>>& block, std::uint64_t frames);
    Result<AudioSink, AudioError> finish() &&;

    std::uint64_t frames_written() const { return frames_written_; }

    // Whether `frames` more frames would still make a valid header.
    Result<void, AudioError> check_length(std::uint64_t frames) const;

private:
    AiffStreamWriter(AudioSink sink) : sink_(std::move(sink)) {}

    std::vector<Quantizer> quantizers_;
    std::vector<std::uint8_t> scratch_;
    AudioSink sink_;
    std::uint64_t header_pos_ = 0;
    std::uint64_t channels_ = 0;
    std::uint64_t frames_written_ = 0;
    std::uint32_t sample_rate_ = 0;
    bool failed_ = false;
    PcmEncoding encoding_ = PcmEncoding::Int16;
};

class FlacStreamWriter {
public:
    static constexpr std::uint32_t kBlockSize = 4096;
    static constexpr std::uint64_t kMaxFrames = (std::uint64_t{1} << 36) - 1;

    static Result<FlacStreamWriter, AudioError> create(AudioSink sink, std::uint64_t channels,
                                                       std::uint32_t sample_rate, PcmEncoding encoding,
                                                       bool dither);

    // Samples are quantised as they come; a FLAC frame is encoded and written
    // whenever a full block of 4096 is pending.
    Result<void, AudioError> write(std::span<const ChannelView> block, std::uint64_t frames);
    Result<void, AudioError> write(const std::vector<std::vector<float>>& block, std::uint64_t frames);

    // Encodes the pending samples as one (possibly short) frame; nothing when
    // none are pending.
    Result<void, AudioError> encode_frame();

    // Encodes what is pending and rewrites STREAMINFO with the total.
    Result<AudioSink, AudioError> finish() &&;

    std::uint64_t frames_written() const { return frames_in_; }
    std::uint64_t frame_number() const { return frame_number_; }

    // Whether `frames` more frames would still fit in the stream.
    Result<void, AudioError> check_length(std::uint64_t frames) const;

private:
    FlacStreamWriter(AudioSink sink) : sink_(std::move(sink)) {}

    std::vector<Quantizer> quantizers_;
    std::vector<std::vector<std::int64_t>> pending_; // kBlockSize each; the first pending_len_ are live
    std::size_t pending_len_ = 0;
    std::vector<std::uint8_t> frame_bytes_;
    AudioSink sink_;
    std::uint64_t streaminfo_pos_ = 0;
    std::uint64_t channels_ = 0;
    std::uint64_t frames_in_ = 0;
    std::uint64_t frame_number_ = 0;
    std::uint32_t sample_rate_ = 0;
    std::uint32_t bits_ = 16;
    bool failed_ = false;
};

// The text of every call on a writer that failed earlier.
inline constexpr const char* kFailedEarlier =
    "the stream encoder already failed on an earlier write; its output is incomplete";

} // namespace velmora::audio_io
