// Feeds arbitrary bytes to the movie probe, which walks every reader of the movie library.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "velmora/media/movie.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmora::media;
    auto source = std::make_shared<MemoryByteSource>(std::vector<std::uint8_t>(data, data + size));
    auto probed = movie::probe(source);
    if (!probed.ok()) {
        volatile std::size_t n = probed.error().fmt().size();
        (void)n;
        return 0;
    }
    // Touch what import would keep, and the decoder set-up.
    volatile double d = probed->info.duration + probed->info.frame_rate + probed->info.pixel_aspect;
    (void)d;
    if (const auto* h264 = std::get_if<H264Decoder>(&probed->decoder)) {
        volatile std::size_t n = h264->avcc.size();
        (void)n;
    }
    return 0;
}
