// WAV files read in place from their headers: whatever the bytes, the probe
// either leaves the file to the whole decode, fails as the whole decode fails,
// or gives in blocks exactly the samples the whole decode gives, as a copy
// and, for two channels of floats, handed over through its chunks.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "velmora/audio_io/decode.h"
#include "velmora/audio_io/pcm_file.h"

namespace {

// Checks each frame handed over against the whole decode's.
struct Compare final : velmora::model::StereoFloatSink {
    const std::vector<std::vector<float>>* whole = nullptr;
    std::uint64_t from = 0;
    std::size_t seen = 0;
    void take(std::size_t at, std::size_t frames, const std::uint8_t* data, bool zero_non_finite) override {
        if (at != seen)
            __builtin_trap();
        for (std::size_t i = 0; i < 2 * frames; ++i) {
            std::uint32_t bits = 0;
            std::memcpy(&bits, data + 4 * i, 4);
            if (zero_non_finite && (bits & 0x7F800000u) == 0x7F800000u)
                bits = 0;
            if (bits != std::bit_cast<std::uint32_t>((*whole)[i % 2][from + at + i / 2]))
                __builtin_trap();
        }
        seen += frames;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmora::audio_io;
    const int fd = ::memfd_create("pcm_file", MFD_CLOEXEC);
    if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size)) {
        if (fd >= 0)
            ::close(fd);
        return 0;
    }
    const std::span<const std::uint8_t> bytes(data, size);
    auto probed = probe_pcm_file(fd, size);
    auto whole = decode(bytes, std::string_view("wav"));
    if (!probed) {
        if (whole.ok() || whole.error().message() != probed.error().message())
            __builtin_trap();
        ::close(fd);
        return 0;
    }
    if (!*probed) {
        ::close(fd);
        return 0;
    }
    if (!whole.ok() || whole->info.frames != (*probed)->info.frames ||
        whole->channels.size() != (*probed)->info.channels || whole->info.bwf != (*probed)->info.bwf)
        __builtin_trap();
    auto file = PcmFile::adopt(fd, "fuzz.wav", **probed);
    if (!file)
        __builtin_trap();
    const std::size_t channels = (*file)->channels();
    constexpr std::size_t kBlock = 1000;
    std::vector<float> block(kBlock * channels);
    std::vector<float*> dst(channels);
    for (std::size_t c = 0; c < channels; ++c)
        dst[c] = block.data() + c * kBlock;
    const std::uint64_t frames = (*probed)->info.frames;
    for (std::uint64_t at = 0; at < frames; at += kBlock) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, frames - at));
        if (!(*file)->read(at, n, dst.data()))
            __builtin_trap();
        for (std::size_t c = 0; c < channels; ++c)
            for (std::size_t i = 0; i < n; ++i)
                if (std::bit_cast<std::uint32_t>(dst[c][i]) !=
                    std::bit_cast<std::uint32_t>(whole->channels[c][at + i]))
                    __builtin_trap();
    }
    // Runs of odd lengths, so that they start and end inside the chunks.
    constexpr std::size_t kRun = 777;
    for (std::uint64_t at = 0; at < frames; at += kRun) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kRun, frames - at));
        Compare compare;
        compare.whole = &whole->channels;
        compare.from = at;
        const auto read = (*file)->read_stereo_chunks(at, n, compare);
        if (read == velmora::model::StereoRead::failed ||
            (read == velmora::model::StereoRead::done && compare.seen != n))
            __builtin_trap();
    }
    return 0;
}
