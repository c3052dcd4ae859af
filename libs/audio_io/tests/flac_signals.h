/*
 * Builds a fixed list of planar float signals, each with the rate, encoding and dither flag to
 * encode it with, and hashes encoded bytes so that tests can hold them against stored values. One
 * noise generator runs on through the whole list, so an entry's noise depends on the noisy entries
 * before it. Adding, resizing or reordering entries can therefore change later signals and their
 * stored fingerprints.
 */
#pragma once

// Deterministic test signals for the encoder: every kind of block the
// subframe choice distinguishes, at the lengths and widths that reach the
// different paths of the residual and Rice loops.

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "velmora/audio_io/write.h"

namespace velmora::audio_io::test_signals {

struct Signal {
    std::string name;
    std::vector<std::vector<float>> channels;
    std::uint32_t rate = 48000;
    PcmEncoding encoding = PcmEncoding::Int24;
    bool dither = false;
};

// xorshift64: the same noise on every machine.
struct Noise {
    // Must not start at 0: shifts and xors of 0 give 0, so the noise would stay silent.
    std::uint64_t s = 0x9E3779B97F4A7C15ull;
    float next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return static_cast<float>(static_cast<double>(static_cast<std::int64_t>(s)) * 0x1p-63);
    }
};

inline std::vector<Signal> signals() {
    // Fills each channel to its end before the next begins; swapping the loops would deal the
    // shared noise out differently and change the multichannel noise signals.
    auto make = [](std::size_t channels, std::size_t frames, auto sample) {
        std::vector<std::vector<float>> out(channels, std::vector<float>(frames));
        for (std::size_t c = 0; c < channels; ++c)
            for (std::size_t i = 0; i < frames; ++i)
                out[c][i] = sample(c, i);
        return out;
    };
    Noise noise;
    auto sine = [](std::size_t c, std::size_t i) {
        return static_cast<float>(0.7 * std::sin(0.01 * static_cast<double>(i) * static_cast<double>(c + 1)));
    };
    auto full_noise = [&](std::size_t, std::size_t) { return noise.next(); };
    auto quiet_noise = [&](std::size_t, std::size_t) { return noise.next() * 0x1p-12f; };
    auto mixed = [&](std::size_t c, std::size_t i) {
        switch (c) {
        case 0:
            return 0.0f; // silence
        case 1:
            return static_cast<float>(i % 4096) / 4096.0f - 0.5f; // ramp
        case 2:
            return (i / 100) % 2 ? 1.0f : -1.0f; // full-scale square
        case 3:
            // At 24 bits this reaches 2^23 * 2^-20 = 8 steps either way; at 16 bits it is at most
            // 1/32 of a step and rounds to zero.
            return noise.next() * 0x1p-20f; // a few low bits
        case 4:
            return noise.next() * 1.5f; // clipped noise
        default:
            return sine(c, i) + noise.next() * 0.01f;
        }
    };
    std::vector<Signal> all;
    all.push_back({"sine stereo 24", make(2, 10000, sine), 48000, PcmEncoding::Int24});
    all.push_back({"noise mono 16", make(1, 9000, full_noise), 44100, PcmEncoding::Int16});
    all.push_back({"quiet noise stereo 24", make(2, 8192, quiet_noise), 96000, PcmEncoding::Int24});
    // 12289 is 3 * 4096 + 1, so the last block holds a single sample per channel.
    all.push_back({"mixed six 24", make(6, 12289, mixed), 48000, PcmEncoding::Int24});
    all.push_back({"mixed six 16", make(6, 5000, mixed), 44100, PcmEncoding::Int16});
    all.push_back({"sine stereo 32", make(2, 9000, sine), 48000, PcmEncoding::Int32});
    all.push_back({"noise stereo 32", make(2, 4100, full_noise), 48000, PcmEncoding::Int32});
    all.push_back({"dithered sine 16", make(2, 6000, sine), 44100, PcmEncoding::Int16, true});
    all.push_back({"one frame", make(2, 1, sine), 22050, PcmEncoding::Int16});
    all.push_back({"five frames", make(3, 5, full_noise), 8000, PcmEncoding::Int24});
    all.push_back({"odd short block", make(2, 4096 + 37, sine), 11025, PcmEncoding::Int24});
    return all;
}

// FNV-1a over the bytes.
inline std::uint64_t fingerprint(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (std::uint8_t b : bytes)
        h = (h ^ b) * 0x100000001b3ull;
    return h;
}

} // namespace velmora::audio_io::test_signals
