#pragma once

// Our own reader of plain FLAC streams, frame by frame into a small reusable
// buffer, so a file can be converted without holding all of it as floats and
// without loading FFmpeg.
//
// It only vouches for streams it reads exactly as FFmpeg's decoder (the
// general path, decode.h) would: "fLaC" at the first byte, STREAMINFO first
// and declaring the total, fixed-size frames in sequence with valid CRCs whose
// parameters match STREAMINFO, 8 to 24 bits, every sample within its width,
// and nothing after the last frame. On anything else it answers `Unhandled`
// and the caller starts over on the general path, which gives that file its
// samples, or its error, as before.
//
// 32-bit streams, which FFmpeg cannot decode, it reads as the reference
// decoder does, also when STREAMINFO leaves the total unknown (0): their
// frames are then counted first.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "velmora/audio_io/audio_info.h"
#include "velmora/audio_io/decode.h"
#include "velmora/audio_io/pcm.h"

namespace velmora::audio_io::flac {

class FrameReader {
public:
    // Nothing when the bytes are not a stream this reader takes.
    static std::optional<FrameReader> open(std::span<const std::uint8_t> bytes);

    // As decode() describes the stream: frames is STREAMINFO's total, which
    // the frames must add up to.
    const AudioInfo& info() const { return info_; }

    enum class Step : std::uint8_t { Frame, End, Unhandled };

    // Decodes the next frame into frame(); End once every frame is read and
    // the bytes end with the last one.
    Step next();

    // The last frame's samples per channel, nominal full scale; valid until
    // the next call.
    std::span<const ChannelView> frame() const { return views_; }

    // How far into the bytes reading has come.
    std::uint64_t consumed() const { return pos_; }

private:
    friend std::optional<AudioInfo> counted_info(std::span<const std::uint8_t> bytes, const ReadAt* read_at);
    // Reading from `pos`, with buffers for blocks of up to `max_block`.
    FrameReader(std::span<const std::uint8_t> bytes, std::uint64_t pos, std::uint32_t bits, std::uint32_t max_block,
                const AudioInfo& info);
    bool decode_frame(std::uint64_t& frame_end);
    // On 32-bit samples, or on 64-bit ones for a 32-bit stream.
    template <class T> bool decode_frame_as(std::vector<T>& ints, std::uint64_t& frame_end);
    // Reads the frames from here on in parts, one thread a part; true when
    // the parts join up into the read next() would make, to its end.
    bool read_in_parts() const;

    std::span<const std::uint8_t> bytes_;
    AudioInfo info_;
    std::uint32_t bits_ = 0;
    std::uint32_t max_block_ = 0;
    std::uint64_t pos_ = 0;         // the next frame's first byte
    std::uint64_t frames_read_ = 0; // samples per channel so far
    std::uint64_t frame_number_ = 0;
    std::vector<std::int32_t> ints_; // max_block_ per channel
    std::vector<std::int64_t> longs_; // the same for a 32-bit stream
    std::vector<float> floats_;      // max_block_ per channel
    std::vector<std::int64_t> wide_; // one subframe's samples before they are checked
    std::vector<ChannelView> views_;
    bool convert_ = true; // off: frames are checked and counted, not converted
};

// The stream's description as decode_whole() gives it, its length counted by
// finding every frame from its header's CRC-8 and its own CRC-16, in order,
// without decoding; where that does not settle it, by reading every frame as
// decoding does (without converting the samples). Nothing when the reader
// does not take the stream (the general path describes it then, as it
// decodes it). The walk reads the file in small pieces through `read_at`
// when given (the bytes must be the same file's), else copies them from the
// bytes.
std::optional<AudioInfo> counted_info(std::span<const std::uint8_t> bytes, const ReadAt* read_at = nullptr);

// A 32-bit stream: where this reader does not take it, no other reader can
// give its samples (FFmpeg finds none), so the caller refuses it with
// wide_stream_error() rather than take an empty answer for it.
bool wide_stream(std::span<const std::uint8_t> bytes);
AudioError wide_stream_error();

// The whole stream as planar floats, or nothing when the reader does not take
// it (see above). `consumed` (when set) hears how far reading has come.
std::optional<DecodedAudio> decode_whole(std::span<const std::uint8_t> bytes,
                                         const std::function<void(std::uint64_t)>* consumed = nullptr);

} // namespace velmora::audio_io::flac
