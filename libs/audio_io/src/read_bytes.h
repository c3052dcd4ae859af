#pragma once

// Bounds-checked field reads for the header parsers. Every read takes the
// whole file and an absolute offset; the caller has checked that the field fits.

#include <cstdint>
#include <cstring>
#include <span>

namespace velmora::audio_io::rd {

using Bytes = std::span<const std::uint8_t>;

inline bool fits(Bytes b, std::uint64_t at, std::uint64_t len) {
    return at <= b.size() && len <= b.size() - at;
}

inline std::uint16_t le16(Bytes b, std::uint64_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
inline std::uint32_t le32(Bytes b, std::uint64_t at) {
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
}
inline std::uint64_t le64(Bytes b, std::uint64_t at) {
    return le32(b, at) | std::uint64_t{le32(b, at + 4)} << 32;
}
inline std::uint16_t be16(Bytes b, std::uint64_t at) {
    return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}
inline std::uint32_t be24(Bytes b, std::uint64_t at) {
    return std::uint32_t{b[at]} << 16 | std::uint32_t{b[at + 1]} << 8 | b[at + 2];
}
inline std::uint32_t be32(Bytes b, std::uint64_t at) {
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 |
           std::uint32_t{b[at + 3]};
}
inline std::uint64_t be64(Bytes b, std::uint64_t at) {
    return std::uint64_t{be32(b, at)} << 32 | be32(b, at + 4);
}

// Whether the four bytes at `at` exist and spell `code`.
inline bool code_at(Bytes b, std::uint64_t at, const char (&code)[5]) {
    return fits(b, at, 4) && std::memcmp(b.data() + at, code, 4) == 0;
}

// ID3v2 tag length: 10 header bytes, the synchsafe size, and 10 more for a
// version-4 footer. The caller has checked that 10 bytes are present.
inline std::uint64_t id3_length(Bytes b, std::uint64_t at) {
    std::uint64_t size = 0;
    for (int i = 6; i < 10; ++i)
        size = size << 7 | (b[at + i] & 0x7F);
    std::uint64_t len = 10 + size;
    if (b[at + 3] == 4 && (b[at + 5] & 0x10) != 0)
        len += 10;
    return len;
}

} // namespace velmora::audio_io::rd
