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

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "velmora/audio_io/audio_info.h"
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
    friend std::optional<AudioInfo> header_info(std::span<const std::uint8_t> bytes);
    bool decode_frame(std::uint64_t& frame_end);

    std::span<const std::uint8_t> bytes_;
    AudioInfo info_;
    std::uint32_t bits_ = 0;
    std::uint32_t max_block_ = 0;
    std::uint64_t pos_ = 0;         // the next frame's first byte
    std::uint64_t frames_read_ = 0; // samples per channel so far
    std::uint64_t frame_number_ = 0;
    std::vector<std::int32_t> ints_; // max_block_ per channel
    std::vector<float> floats_;      // max_block_ per channel
    std::vector<std::int64_t> wide_; // one subframe's samples before they are checked
    std::vector<ChannelView> views_;
};

// The number of samples per channel the stream's frames really hold: where
// its last frame ends, that frame being the one whose CRC-16 closes at the
// end of the bytes ("fLaC" first, STREAMINFO first). Read from the headers of
// the first and the last frame, whatever STREAMINFO declares; nothing when
// the bytes do not end with a whole frame (cut short, or followed by
// something else).
std::optional<std::uint64_t> frames_end(std::span<const std::uint8_t> bytes);

// The stream's description from its own headers, without decoding more than
// its first frame: a stream whose headers the reader takes, whose first frame
// it decodes, and whose last frame, found from the end, is the one the
// declared total ends with, a whole frame ending the bytes. Nothing otherwise
// (the general path describes such a stream).
std::optional<AudioInfo> header_info(std::span<const std::uint8_t> bytes);

// The whole stream as planar floats, or nothing when the reader does not take
// it (see above). `consumed` (when set) hears how far reading has come.
std::optional<DecodedAudio> decode_whole(std::span<const std::uint8_t> bytes,
                                         const std::function<void(std::uint64_t)>* consumed = nullptr);

} // namespace velmora::audio_io::flac
