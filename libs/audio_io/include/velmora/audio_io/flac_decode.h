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
    friend std::optional<AudioInfo> counted_info(std::span<const std::uint8_t> bytes);
    bool decode_frame(std::uint64_t& frame_end);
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
    std::vector<float> floats_;      // max_block_ per channel
    std::vector<std::int64_t> wide_; // one subframe's samples before they are checked
    std::vector<ChannelView> views_;
    bool convert_ = true; // off: frames are checked and counted, not converted
};

// The stream's description as decode_whole() gives it, its length counted by
// reading every frame as decoding does (without converting the samples);
// nothing when the reader does not take the stream (the general path
// describes it then, as it decodes it).
std::optional<AudioInfo> counted_info(std::span<const std::uint8_t> bytes);

// The whole stream as planar floats, or nothing when the reader does not take
// it (see above). `consumed` (when set) hears how far reading has come.
std::optional<DecodedAudio> decode_whole(std::span<const std::uint8_t> bytes,
                                         const std::function<void(std::uint64_t)>* consumed = nullptr);

} // namespace velmora::audio_io::flac
