/*
 * Appends integers and four-character codes to a byte vector, least or most significant byte
 * first; n is a byte count of at most 8, and higher bytes of v are dropped.
 */
#pragma once

#include <cstdint>
#include <vector>

namespace velmora::audio_io::bytes {

inline void put_le(std::vector<std::uint8_t>& out, std::uint64_t v, unsigned n) {
    for (unsigned i = 0; i < n; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

inline void put_be(std::vector<std::uint8_t>& out, std::uint64_t v, unsigned n) {
    for (unsigned i = 0; i < n; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * (n - 1 - i))));
}

inline void put_code(std::vector<std::uint8_t>& out, const char (&code)[5]) {
    out.insert(out.end(), code, code + 4);
}

} // namespace velmora::audio_io::bytes
