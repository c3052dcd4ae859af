// The frame-by-frame FLAC reader on arbitrary bytes: it must either hand the
// stream back or read frames that add up to the declared total, every sample
// within full scale; and the count `info` takes from it must agree.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "flac_mutator.h"
#include "velmora/audio_io/flac_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using velmora::audio_io::flac::FrameReader;
    const std::span<const std::uint8_t> bytes(data, size);
    // The count without converting samples takes a stream exactly when the
    // whole read does, with the same length.
    const auto counted = velmora::audio_io::flac::counted_info(bytes);
    auto reader = FrameReader::open(bytes);
    if (!reader) {
        if (counted)
            std::abort();
        return 0;
    }
    std::uint64_t frames = 0;
    for (;;) {
        const auto step = reader->next();
        if (step == FrameReader::Step::Unhandled) {
            if (counted)
                std::abort();
            return 0;
        }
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
    if (frames != reader->info().frames || reader->consumed() != size || !counted ||
        counted->frames != frames)
        std::abort();
    return 0;
}
