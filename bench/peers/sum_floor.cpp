// The floor of a bounce: reads stereo 32-bit float WAV files with pread,
// sums them and writes the sum as 24-bit WAV, nothing else (no meter, no
// dither, no session). session_peers sets a bounce of the same media beside it.
//   velmora_peer_sum_floor OUT.wav IN.wav...

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// open_input fills this in once and the summing loop only reads it: each pread works out its own
// offset from data, so no file position is kept.
struct Input {
    int fd = -1;
    std::uint64_t data = 0;   // offset of the samples
    std::uint64_t frames = 0; // stereo frames
};

// Walks the chunks up to data. The fmt chunk is passed over like the others, so the caller must
// supply stereo 32-bit float.
bool open_input(const char* path, Input& in) {
    in.fd = ::open(path, O_RDONLY);
    if (in.fd < 0)
        return false;
    unsigned char head[12];
    if (::pread(in.fd, head, 12, 0) != 12 || std::memcmp(head, "RIFF", 4) != 0)
        return false;
    for (std::uint64_t at = 12;;) {
        unsigned char chunk[8];
        if (::pread(in.fd, chunk, 8, static_cast<off_t>(at)) != 8)
            return false;
        std::uint32_t size = 0;
        std::memcpy(&size, chunk + 4, 4);
        if (std::memcmp(chunk, "data", 4) == 0) {
            in.data = at + 8;
            // A frame is two 4-byte floats.
            in.frames = size / 8;
            return true;
        }
        // Steps over the chunk's 8-byte header, its body and the pad byte of an odd size: 25 bytes
        // move on by 34.
        at += 8 + size + (size & 1);
    }
}

// Sums can pass full scale, so they are clamped first. The low three bytes go out lowest first:
// -1.0 becomes -8388607, stored as 01 00 80 (hex).
void put24(unsigned char* p, float x) {
    const float c = std::clamp(x, -1.0f, 1.0f) * 8388607.0f;
    const auto v = static_cast<std::int32_t>(std::lrint(c));
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    std::vector<Input> inputs(static_cast<std::size_t>(argc - 2));
    std::uint64_t frames = 0;
    for (int i = 2; i < argc; ++i) {
        if (!open_input(argv[i], inputs[static_cast<std::size_t>(i - 2)]))
            return 1;
        // The output is as long as the longest input.
        frames = std::max(frames, inputs[static_cast<std::size_t>(i - 2)].frames);
    }
    // Opened only after every input has been accepted, so a bad input leaves an existing output
    // file untouched.
    FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr)
        return 1;
    const std::uint32_t bytes = static_cast<std::uint32_t>(frames * 6);
    // The zeros at offsets 4, 28 and 40 are filled in below with the RIFF size, byte rate and data
    // size; 0x80, 0xbb is 48000.
    unsigned char header[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                16,  0,   0,   0,   1, 0, 2, 0, 0x80, 0xbb, 0, 0, 0, 0, 0, 0,
                                6,   0,   24,  0,   'd', 'a', 't', 'a'};
    const std::uint32_t riff = 36 + bytes, rate_bytes = 48000 * 6;
    std::memcpy(header + 4, &riff, 4);
    std::memcpy(header + 28, &rate_bytes, 4);
    std::memcpy(header + 40, &bytes, 4);
    std::fwrite(header, 1, 44, out);
    constexpr std::size_t kFrames = 16384;
    std::vector<float> sum(2 * kFrames), part(2 * kFrames);
    std::vector<unsigned char> pcm(6 * kFrames);
    for (std::uint64_t at = 0; at < frames; at += kFrames) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kFrames, frames - at));
        std::fill_n(sum.begin(), 2 * n, 0.0f);
        for (const Input& in : inputs) {
            // Leaves out inputs that have ended, and keeps the unsigned subtraction below from
            // wrapping.
            if (at >= in.frames)
                continue;
            const std::size_t m = static_cast<std::size_t>(std::min<std::uint64_t>(n, in.frames - at));
            // A short read ends the program with status 1 instead of summing stale samples from
            // part.
            if (::pread(in.fd, part.data(), 8 * m, static_cast<off_t>(in.data + 8 * at)) !=
                static_cast<ssize_t>(8 * m))
                return 1;
            for (std::size_t i = 0; i < 2 * m; ++i)
                sum[i] += part[i];
        }
        for (std::size_t i = 0; i < 2 * n; ++i)
            put24(pcm.data() + 3 * i, sum[i]);
        std::fwrite(pcm.data(), 1, 6 * n, out);
    }
    // fclose writes out what is still buffered, so a failure at that point also reaches the exit
    // status.
    return std::fclose(out) == 0 ? 0 : 1;
}
