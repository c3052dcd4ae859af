#pragma once

// The two entry points by which the program reads audio files held whole in
// memory: `probe` describes, `decode` turns the file into planar floats. Plain
// PCM WAV/RF64/BW64 and AIFF/AIFC go through our own readers; everything else
// through FFmpeg (ffmpeg_decode.h).

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "velmora/audio_io/audio_info.h"
#include "velmora/audio_io/ffmpeg_decode.h"
#include "velmora/model/result.h"

namespace velmora::audio_io {

// At most this many samples over all channels (4 GiB of floats) per decode.
inline constexpr std::uint64_t kDecodeSampleLimit = 1073741824;

// `extension_hint` is the file name's extension (after its last dot), if any;
// it is consulted only when the magic numbers name no container.
Result<AudioInfo, AudioError> probe(std::span<const std::uint8_t> bytes,
                                    std::optional<std::string_view> extension_hint = std::nullopt);
Result<DecodedAudio, AudioError> decode(std::span<const std::uint8_t> bytes,
                                        std::optional<std::string_view> extension_hint = std::nullopt);

// The same for a caller that can also read the file in pieces (the bytes
// being that file's): a reader that goes through all of it does so in small
// pieces of its own instead of touching every page of the bytes.
Result<AudioInfo, AudioError> probe(std::span<const std::uint8_t> bytes,
                                    std::optional<std::string_view> extension_hint, const ReadAt& read_at);

// The same, telling `consumed` as it goes how far into the bytes it has read
// (in order, mostly), so that a caller holding a mapped file can give back
// what is behind.
Result<DecodedAudio, AudioError> decode(std::span<const std::uint8_t> bytes,
                                        std::optional<std::string_view> extension_hint,
                                        const std::function<void(std::uint64_t)>& consumed);

// A plain PCM file (WAV/RF64/BW64, AIFF/AIFC) read a block at a time, for
// converting a file without holding all of it as floats: the samples and the
// errors are those `decode` gives.
class PcmBlocks {
public:
    // Nothing when the file is not one the own readers convert (FFmpeg's);
    // an error where `decode` would fail before converting. `consumed` is
    // told how far recognising the file has read, as the readers tell it.
    static Result<std::optional<PcmBlocks>, AudioError>
    open(std::span<const std::uint8_t> bytes, std::optional<std::string_view> extension_hint = std::nullopt,
         const std::function<void(std::uint64_t)>& consumed = {});

    // info().frames is the number of whole frames present.
    const AudioInfo& info() const { return info_; }
    std::uint32_t sample_rate() const { return info_.sample_rate; }

    // Frames [at, at + n) of every channel (at + n <= info().frames), valid
    // until the next call. Tells `consumed` (when set) how far into the
    // file's bytes it has read.
    std::span<const std::span<const float>> read(std::uint64_t at, std::uint64_t n);

    // The largest magnitude among all the samples read() gives, over every
    // channel; integers are measured as integers, before any conversion.
    // Tells `consumed` how far it has read, as read() does.
    float peak();
    void on_consumed(std::function<void(std::uint64_t)> consumed) { consumed_ = std::move(consumed); }

private:
    std::span<const std::uint8_t> data_; // the sample bytes
    std::uint64_t data_offset_ = 0;      // of data_ in the file
    AudioInfo info_;
    PcmLayout layout_;
    std::vector<float> block_;
    std::vector<float> interleaved_;
    std::vector<float*> channel_ptrs_;
    std::vector<std::span<const float>> views_;
    std::function<void(std::uint64_t)> consumed_;
};

// A file that `decode` hands to FFmpeg (MP3, Ogg, AAC and ALAC, a WAV or
// AIFF the own readers do not take, ...) read a block at a time, with the
// samples, description, warnings and errors `decode` gives. Nothing for a
// file an own reader takes, FLAC included; an error where the own reader
// refuses the file.
Result<std::optional<decoder::Blocks>, AudioError>
library_blocks(std::span<const std::uint8_t> bytes, std::optional<std::string_view> extension_hint,
               std::function<void(std::uint64_t)> consumed = {});

namespace pcm {

// Interleaved PCM sample bytes to one list per channel; at most `max_frames`
// frames, trailing bytes that do not fill a frame ignored. Non-finite floats
// become 0; integers are scaled by their container width.
Result<std::vector<std::vector<float>>, AudioError>
to_planar(std::span<const std::uint8_t> data, const PcmLayout& layout, std::uint16_t channels,
          std::uint64_t max_frames, const std::function<void(std::uint64_t)>& consumed = {});

} // namespace pcm

} // namespace velmora::audio_io
