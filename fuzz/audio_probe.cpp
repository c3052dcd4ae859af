// Probing and decoding arbitrary bytes: container recognition, our own WAV and
// AIFF readers (whole and block by block), the header size checks and FFmpeg
// behind them.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "velmora/audio_io/aiff_read.h"
#include "velmora/audio_io/decode.h"
#include "velmora/audio_io/mpeg_check.h"
#include "velmora/audio_io/wav_read.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmora::audio_io;
    if (size == 0)
        return 0;
    // The first byte picks the extension hint, so that headerless bytes reach
    // each search of the FFmpeg route too.
    static constexpr std::string_view kHints[] = {"",    "wav", "aiff", "flac", "mp3",
                                                  "ogg", "m4a", "caf",  "mkv"};
    const std::string_view hint = kHints[data[0] % std::size(kHints)];
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);

    (void)wav::read(bytes);
    (void)aiff::read(bytes);
    (void)decoder::scan_container(bytes, 0);
    (void)flac::check_metadata(bytes, 0);
    (void)caf::check_sizes(bytes, 0);
    (void)mp4::check_boxes(bytes, 0);
    (void)wav::check_info_sizes(bytes, 0);

    auto info = probe(bytes, hint);
    auto audio = decode(bytes, hint);
    if (audio.ok()) {
        std::uint64_t samples = 0;
        for (const auto& c : audio->channels)
            samples += c.size();
        if (samples > kDecodeSampleLimit || audio->info.frames != audio->frames())
            __builtin_trap();
    }
    // `info` answers what decoding gives.
    if (info.ok() && audio.ok() && info->frames != audio->info.frames)
        __builtin_trap();

    // The block reader gives what the whole decode gives, block by block.
    auto blocks = PcmBlocks::open(bytes, hint);
    if (blocks.ok() && *blocks) {
        PcmBlocks& b = **blocks;
        if (!audio.ok() || audio->info.frames != b.info().frames)
            __builtin_trap();
        constexpr std::uint64_t kBlock = 1000;
        for (std::uint64_t at = 0; at < b.info().frames; at += kBlock) {
            const std::uint64_t n = std::min(kBlock, b.info().frames - at);
            const auto views = b.read(at, n);
            for (std::size_t c = 0; c < views.size(); ++c)
                for (std::uint64_t i = 0; i < n; ++i)
                    if (std::bit_cast<std::uint32_t>(views[c][i]) !=
                        std::bit_cast<std::uint32_t>(audio->channels[c][at + i]))
                        __builtin_trap();
        }
    }
    return 0;
}
