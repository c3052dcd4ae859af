// The peer of cli_peers' loudness row: mixes plain PCM WAV files (16 or
// 24 bits, stereo) at unity gain a block at a time and measures the mix with
// libebur128 (integrated loudness and true peak), as a bounce measures its
// output. Prints the loudness in LUFS.
//   velmora_peer_ebur128_mix FILE...

#include <ebur128.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// One open file as open_wav leaves it: positioned at its first sample, with bytes 2 or 3. The
// mixing loop reads on from there and counts left down to zero.
struct Input {
    std::FILE* file = nullptr;
    unsigned bytes = 0;     // per sample
    std::uint64_t left = 0; // frames
};

// The top byte is widened to unsigned before the shift so that a set high bit does not land in an
// int's sign. Bytes 44 AC 00 00 (hex) give 44100.
std::uint32_t le32(const unsigned char* b) {
    return b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

bool open_wav(const char* path, Input& in) {
    in.file = std::fopen(path, "rb");
    if (in.file == nullptr)
        return false;
    unsigned char head[12];
    if (std::fread(head, 1, 12, in.file) != 12 || std::memcmp(head, "RIFF", 4) != 0)
        return false;
    unsigned channels = 0;
    for (;;) {
        unsigned char chunk[8];
        if (std::fread(chunk, 1, 8, in.file) != 8)
            return false;
        const std::uint32_t size = le32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            // RIFF chunks are padded to an even length, so an odd size has one more byte to read.
            std::vector<unsigned char> body(size + (size & 1));
            if (std::fread(body.data(), 1, body.size(), in.file) != body.size() || size < 16)
                return false;
            channels = body[2] | body[3] << 8;
            in.bytes = (body[14] | body[15] << 8) / 8u;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            // channels is still 0 if no fmt chunk has come yet, so data ahead of fmt is refused
            // here too.
            if (channels != 2 || (in.bytes != 2 && in.bytes != 3))
                return false;
            // Two samples per frame: 600 bytes at 24 bits are 100 frames.
            in.left = size / (2 * in.bytes);
            return true;
        } else {
            std::fseek(in.file, size + (size & 1), SEEK_CUR);
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    constexpr std::size_t kBlock = 4096;
    std::vector<Input> inputs(static_cast<std::size_t>(argc - 1));
    for (int i = 1; i < argc; ++i)
        if (!open_wav(argv[i], inputs[static_cast<std::size_t>(i - 1)])) {
            std::fprintf(stderr, "%s: not a 16- or 24-bit stereo WAV\n", argv[i]);
            return 1;
        }
    ebur128_state* meter = ebur128_init(2, 48000, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    std::vector<float> mix(2 * kBlock);
    std::vector<unsigned char> raw(2 * 3 * kBlock);
    for (;;) {
        std::size_t frames = 0;
        // The inputs are added onto this block, so it has to start from silence; an input that
        // ends early then simply adds nothing.
        std::fill(mix.begin(), mix.end(), 0.0f);
        for (auto& in : inputs) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, in.left));
            if (n == 0 || std::fread(raw.data(), 2 * in.bytes, n, in.file) != n)
                continue;
            in.left -= n;
            // The block handed to the meter is as long as the longest input's share of it.
            frames = std::max(frames, n);
            for (std::size_t s = 0; s < 2 * n; ++s) {
                const unsigned char* p = raw.data() + s * in.bytes;
                // Both widths are shifted to the top of a 32-bit word, which brings the sign along
                // and lets one scale serve both: 0x4000 and 0x400000 each become 0x40000000, or
                // 0.5.
                const std::int32_t v =
                    in.bytes == 2 ? static_cast<std::int32_t>(p[0] << 16 | p[1] << 24)
                                  : static_cast<std::int32_t>(p[0] << 8 | p[1] << 16 |
                                                              static_cast<std::uint32_t>(p[2]) << 24);
                mix[s] += static_cast<float>(v * 0x1p-31);
            }
        }
        if (frames == 0)
            break;
        ebur128_add_frames_float(meter, mix.data(), frames);
    }
    double lufs = 0;
    double peak_l = 0, peak_r = 0;
    // Integrated loudness covers all the blocks fed so far, so it is read only once the loop has
    // ended.
    ebur128_loudness_global(meter, &lufs);
    ebur128_true_peak(meter, 0, &peak_l);
    ebur128_true_peak(meter, 1, &peak_r);
    // The meter gives peaks as linear amplitude; the louder channel is converted, 0.5 printing as
    // -6.021 dB.
    std::printf("%.3f LUFS, true peak %.3f dB\n", lufs, 20 * std::log10(std::max(peak_l, peak_r)));
    ebur128_destroy(&meter);
    return 0;
}
