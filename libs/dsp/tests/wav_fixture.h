/*
 * Streams a float buffer to disk in one forward pass, header first, so the sizes come from the
 * sample count.
 */
#pragma once

// Mono 16-bit PCM WAV, enough for the outside tools (aubio) that judge the
// analysis tests to read.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

namespace velmora::dsp::fixtures {

inline void write_wav(const std::filesystem::path& path, const std::vector<float>& x, std::uint32_t rate) {
    std::ofstream f(path, std::ios::binary);
    // Copies host byte order, so the little-endian format needs a little-endian host.
    auto u32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    const auto bytes = static_cast<std::uint32_t>(x.size() * 2);
    f.write("RIFF", 4);
    // Counts the bytes after this field: 4 + 24 + 8 of header plus the data, so 3 samples give 42.
    u32(36 + bytes);
    f.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    f.write("data", 4);
    u32(bytes);
    for (float v : x) {
        // Clamping first keeps the result within int16 range: 2.0 becomes 32767, -1.0 becomes
        // -32767.
        const float c = std::clamp(v, -1.0f, 1.0f) * 32767.0f;
        u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(c))));
    }
}

} // namespace velmora::dsp::fixtures
