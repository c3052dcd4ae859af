// The frame-by-frame FLAC reader on arbitrary bytes: it must either hand the
// stream back or read frames that add up to the declared total (or, in a
// 32-bit stream that leaves it unknown, the total its frames were counted
// to), every sample within full scale; and wherever it reads a stream whole,
// the count `info` takes from the frames' checksums must agree.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "flac_mutator.h"
#include "velmora/audio_io/flac_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using velmora::audio_io::flac::FrameReader;
    const std::span<const std::uint8_t> bytes(data, size);
    // The count without decoding takes every stream the whole read takes,
    // with the same length; it may take more (frames whose checksums hold
    // but whose content the reader hands back to FFmpeg).
    const auto counted = velmora::audio_io::flac::counted_info(bytes);
    auto reader = FrameReader::open(bytes);
    if (!reader)
        return 0;
    // 32-bit samples convert to at most 1.0 itself, as a 32-bit WAV's do.
    const float top = reader->info().sample_format == velmora::audio_io::SampleFormat::Int32 ? 1.0f : 0x1.fffffep-1f;
    std::uint64_t frames = 0;
    for (;;) {
        const auto step = reader->next();
        if (step == FrameReader::Step::Unhandled)
            return 0;
        if (step == FrameReader::Step::End)
            break;
        const auto frame = reader->frame();
        if (frame.size() != reader->info().channels)
            std::abort();
        for (const auto& ch : frame) {
            if (ch.size() != frame.front().size())
                std::abort();
            for (float x : ch)
                if (!(x >= -1.0f && x <= top))
                    std::abort();
        }
        frames += frame.front().size();
        if (reader->consumed() > size)
            std::abort();
    }
    if (frames != reader->info().frames || reader->consumed() != size || !counted ||
        counted->frames != frames)
        std::abort();
    return 0;
}
