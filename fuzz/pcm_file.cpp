// WAV files read in place from their headers: whatever the bytes, the probe
// either leaves the file to the whole decode, fails as the whole decode fails,
// or gives in blocks exactly the samples the whole decode gives.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "velmora/audio_io/decode.h"
#include "velmora/audio_io/pcm_file.h"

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
    return 0;
}
