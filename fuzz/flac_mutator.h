#pragma once

// A libFuzzer mutator for FLAC streams: half the mutations are followed by
// rewriting every frame's checksums, so that a change inside a frame reaches
// the subframe decoder instead of stopping at the header's CRC-8 or the
// frame's CRC-16; the other half still try the checks themselves. Inputs stay
// plain FLAC streams either way.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#include "velmora/audio_io/flac.h"

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

namespace flac_fuzz {

// A frame starts with the sync code of a fixed-size block, the only kind the
// reader takes.
inline bool frame_start(const std::uint8_t* data, std::size_t size, std::size_t at) {
    return at + 1 < size && data[at] == 0xFF && data[at + 1] == 0xF8;
}

// The frame header's length before its CRC-8: four fixed bytes, the coded
// frame number, then the block size and sample rate where the codes say they
// follow.
inline std::size_t header_length(const std::uint8_t* data, std::size_t size, std::size_t at) {
    if (at + 4 >= size)
        return size;
    const unsigned block_code = data[at + 2] >> 4;
    const unsigned rate_code = data[at + 2] & 0x0F;
    const auto ones = static_cast<unsigned>(std::countl_one(data[at + 4]));
    std::size_t n = 4 + (ones == 0 ? 1 : ones);
    n += block_code == 6 ? 1 : block_code == 7 ? 2 : 0;
    n += rate_code == 12 ? 1 : rate_code == 13 || rate_code == 14 ? 2 : 0;
    return n;
}

// Rewrites each frame's header CRC-8 and frame CRC-16 in place. A frame is
// taken to run to the next sync code, or to the end of the bytes.
inline void fix_checksums(std::uint8_t* data, std::size_t size) {
    using velmora::audio_io::flac::crc16;
    using velmora::audio_io::flac::crc8;
    if (size < 4 || data[0] != 'f' || data[1] != 'L' || data[2] != 'a' || data[3] != 'C')
        return;
    std::size_t at = 4;
    for (bool last = false; !last;) {
        if (at + 4 > size)
            return;
        last = (data[at] & 0x80) != 0;
        at += 4 + (std::size_t{data[at + 1]} << 16 | std::size_t{data[at + 2]} << 8 | data[at + 3]);
    }
    while (frame_start(data, size, at)) {
        const std::size_t crc8_at = at + header_length(data, size, at);
        if (crc8_at >= size)
            return;
        data[crc8_at] = crc8(std::span<const std::uint8_t>(data + at, crc8_at - at));
        std::size_t end = crc8_at + 1;
        while (end < size && !frame_start(data, size, end))
            ++end;
        if (end >= crc8_at + 3) {
            const std::uint16_t crc = crc16(std::span<const std::uint8_t>(data + at, end - 2 - at));
            data[end - 2] = static_cast<std::uint8_t>(crc >> 8);
            data[end - 1] = static_cast<std::uint8_t>(crc);
        }
        at = end;
    }
}

} // namespace flac_fuzz

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                               unsigned int seed) {
    size = LLVMFuzzerMutate(data, size, max_size);
    if (seed % 2 == 0)
        flac_fuzz::fix_checksums(data, size);
    return size;
}
