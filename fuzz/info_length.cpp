// What `info` answers against what decoding gives, on FLAC-shaped bytes (and
// whatever the mutations make of them): the same length, channels and rate
// whenever both succeed, whichever reader, our own or FFmpeg's, takes them.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "flac_mutator.h"
#include "velmora/audio_io/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmora::audio_io;
    const std::span<const std::uint8_t> bytes(data, size);
    auto info = probe(bytes, "flac");
    auto audio = decode(bytes, "flac");
    if (!info.ok() || !audio.ok())
        return 0;
    if (info->frames != audio->frames() || info->frames != audio->info.frames ||
        info->channels != audio->info.channels || info->sample_rate != audio->sample_rate)
        std::abort();
    return 0;
}
