#pragma once

// Describing and decoding through FFmpeg every file the own PCM readers do not
// take: FLAC, MP3, Ogg Vorbis, AAC and ALAC in MP4/M4A, CAF, Matroska/WebM,
// ADPCM or A-law WAV, compressed AIFF-C. The bytes are checked first
// (mpeg_check.h) and handed to FFmpeg from memory, never by file name.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "velmora/audio_io/audio_info.h"
#include "velmora/model/result.h"

namespace velmora::audio_io::decoder {

// Decode limits.
inline constexpr std::uint64_t kMaxSamples = 1073741824;   // over all channels: 4 GiB of floats
inline constexpr std::uint64_t kMaxPacketFrames = 1048576; // frames one packet may declare
inline constexpr std::uint32_t kMaxCorruptPackets = 1000;  // before the first decoded frame

// `hint` is the container the caller believes the bytes hold.
Result<AudioInfo, AudioError> probe(std::span<const std::uint8_t> bytes, ContainerKind hint);
Result<DecodedAudio, AudioError> decode(std::span<const std::uint8_t> bytes, ContainerKind hint);

// Told, as a decode goes on, that the bytes before an offset have been read.
using ConsumedFn = std::function<void(std::uint64_t)>;
Result<DecodedAudio, AudioError> decode(std::span<const std::uint8_t> bytes, ContainerKind hint,
                                        const ConsumedFn& consumed);

// The packet loop of both; with `probe_only` the samples are counted, not kept.
Result<DecodedAudio, AudioError> decode_all(std::span<const std::uint8_t> bytes, ContainerKind hint,
                                            bool probe_only);

// decode() a block at a time, for a caller that need not hold the whole:
// the same samples in order, the same warnings and errors (each when the
// decode reaches it), with only a block and one decoded buffer in memory.
class Blocks {
public:
    // `consumed` as for decode().
    static Result<Blocks, AudioError> open(std::span<const std::uint8_t> bytes, ContainerKind hint,
                                           ConsumedFn consumed = {});
    Blocks(Blocks&&) noexcept;
    Blocks& operator=(Blocks&&) noexcept;
    ~Blocks();

    // What decode() describes. Its channels are settled by the first block
    // read; its frames are the frames given out so far, all of them once ended().
    const AudioInfo& info() const;

    // The next `n` frames of every channel, valid until the next call; fewer
    // only where the track ends, and none after that.
    Result<std::span<const std::span<const float>>, AudioError> read(std::uint64_t n);

    bool ended() const;

    // A buffer came with fewer channels than the first: decode() then gives
    // channels of different lengths, which blocks of one length cannot show.
    bool uneven() const;

    // The broadcast-wave fields that replace the description's (a WAV file's
    // own, when FFmpeg decodes its samples).
    void set_bwf(std::optional<BwfInfo> bwf);

private:
    struct State;
    explicit Blocks(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// An FFmpeg error code as the audio error of this library.
AudioError map_error(int av_error);

} // namespace velmora::audio_io::decoder
