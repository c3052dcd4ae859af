// What `info` answers against what decoding gives, on FLAC-shaped bytes (and
// whatever the mutations make of them): the same length, channels and rate
// whenever both succeed, whichever reader, our own or FFmpeg's, takes them.
//
// One kind of stream is left out: `info` counts a stream whose frames all
// bear correct checksums from those alone, so a frame whose CRC-8 and CRC-16
// hold but whose subframes FFmpeg refuses (which no encoder writes: only a
// stream forged with its checksums set anew, as this target's mutator does)
// is counted though decoding drops it. Such a stream is one that our own
// reader hands to FFmpeg although the count settled it; for it the count may
// only be the larger.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "flac_mutator.h"
#include "velmora/audio_io/decode.h"
#include "velmora/audio_io/flac_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmora::audio_io;
    const std::span<const std::uint8_t> bytes(data, size);
    auto info = probe(bytes, "flac");
    auto audio = decode(bytes, "flac");
    if (!info.ok() || !audio.ok())
        return 0;
    if (info->channels != audio->info.channels || info->sample_rate != audio->sample_rate)
        std::abort();
    // Forged checksums can only make the count larger than what FFmpeg keeps.
    if (flac::counted_info(bytes) && !flac::decode_whole(bytes)) {
        if (info->frames < audio->frames())
            std::abort();
        return 0;
    }
    if (info->frames != audio->frames() || info->frames != audio->info.frames ||
        info->channels != audio->info.channels || info->sample_rate != audio->sample_rate)
        std::abort();
    return 0;
}
