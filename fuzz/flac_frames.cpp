// The frame-by-frame FLAC reader on arbitrary bytes: it must either hand the
// stream back or read frames that add up to the declared total, every sample
// within full scale.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "velmora/audio_io/flac_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using velmora::audio_io::flac::FrameReader;
    // The length read from the last frame, on any bytes: below 2^31 blocks of 2^16 samples.
    if (const auto end = velmora::audio_io::flac::frames_end(std::span<const std::uint8_t>(data, size)))
        if (*end > (std::uint64_t{1} << 47))
            std::abort();
    auto reader = FrameReader::open(std::span<const std::uint8_t>(data, size));
    if (!reader)
        return 0;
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
                if (!(x >= -1.0f && x < 1.0f))
                    std::abort();
        }
        frames += frame.front().size();
        if (reader->consumed() > size)
            std::abort();
    }
    if (frames != reader->info().frames || reader->consumed() != size)
        std::abort();
    return 0;
}
