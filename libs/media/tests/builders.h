/*
 * Assembles box bytes in memory for the tests. A chained writer appends big-endian fields, and the
 * free functions wrap its output in box headers, from a single box up to a complete 'trak'. Sizes
 * are taken from finished payloads, so nested boxes are built from the inside out. Nothing checks
 * that the values make sense together, which lets tests write false counts and sizes on purpose.
 */
#pragma once

// Byte builders for the boxes the reader tests feed in.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

namespace mt {

using Bytes = std::vector<std::uint8_t>;

// Each method returns the writer itself, so calls chain in byte order. Wider writers split the
// value and pass the high part on first: u24(0x020304) appends 02, 03, 04. Bits above the field's
// width are cut off silently.
struct W {
    Bytes b;
    W& u8(std::uint64_t v) {
        b.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    W& u16(std::uint64_t v) { return u8(v >> 8).u8(v); }
    W& u24(std::uint64_t v) { return u8(v >> 16).u16(v); }
    W& u32(std::uint64_t v) { return u16(v >> 16).u16(v); }
    W& u64(std::uint64_t v) { return u32(v >> 32).u32(v); }
    // Reads four characters without looking for a terminator, so a shorter string must not be
    // passed.
    W& cc(const char* s) { return u8(s[0]).u8(s[1]).u8(s[2]).u8(s[3]); }
    W& str(const std::string& s) {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    W& raw(const Bytes& v) {
        b.insert(b.end(), v.begin(), v.end());
        return *this;
    }
    W& zeros(std::size_t n) {
        b.insert(b.end(), n, 0);
        return *this;
    }
    // Copies the bytes, so the result outlives a temporary writer; this conversion is what lets a
    // chain be passed where Bytes is expected.
    operator Bytes() const { return b; }
    // Only valid for the full expression that built the writer.
    operator std::span<const std::uint8_t>() const { return b; }
};

// Takes its parts as Bytes, so writers in the list are converted, and an empty part adds nothing,
// which is how optional boxes are left out.
inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes box(const char* type, const Bytes& payload) {
    // The size field includes the 8 header bytes: a payload of 2 bytes gives size 10.
    return W{}.u32(payload.size() + 8).cc(type).raw(payload);
}

inline Bytes full(const char* type, std::uint8_t version, std::uint32_t flags, const Bytes& payload) {
    // Version and flags count as payload, so the box is 12 bytes larger than the payload given
    // here.
    return box(type, W{}.u8(version).u24(flags).raw(payload));
}

// A visual sample entry payload (after the box header).
inline Bytes visual_payload(std::uint16_t width, std::uint16_t height, const Bytes& children = {},
                            const std::string& compressor = "") {
    W w;
    // Together with the name, depth and last field, the fixed part comes to 78 bytes, and child
    // boxes start right after it.
    w.zeros(6).u16(1).zeros(16).u16(width).u16(height).u32(0x00480000).u32(0x00480000).u32(0).u16(1);
    // A fixed field of 32 bytes: one length byte, up to 31 characters, then zeros.
    Bytes name(32, 0);
    name[0] = static_cast<std::uint8_t>(compressor.size());
    for (std::size_t i = 0; i < compressor.size() && i < 31; ++i)
        name[1 + i] = compressor[i];
    w.raw(name).u16(24).u16(0xFFFF).raw(children);
    return w;
}

// A sound sample entry payload; `extension` follows the 28 fixed bytes.
inline Bytes sound_payload(std::uint16_t version, std::uint16_t channels, std::uint16_t sample_size,
                           std::uint32_t rate, const Bytes& extension = {}, const Bytes& children = {}) {
    // The rate is stored as 16.16 fixed point with a zero fraction, so it must stay below 65536;
    // 48000 still fits.
    return W{}
        .zeros(6)
        .u16(1)
        .u16(version)
        .u16(0)
        .u32(0)
        .u16(channels)
        .u16(sample_size)
        .u16(0)
        .u16(0)
        .u32(rate << 16)
        .raw(extension)
        .raw(children);
}

// Describes one track for trak(). The tables are written as given, so sample counts, sizes and
// chunk offsets must be made to agree by the test, unless it wants them not to. The defaults give
// a visible-size-free video track with one sample per chunk.
struct TrackSpec {
    const char* handler = "vide";
    std::uint32_t track_id = 1;
    std::uint32_t tkhd_flags = 3;
    std::uint32_t width = 0, height = 0; // 'tkhd', integer part
    std::uint32_t timescale = 1000;
    Bytes entry; // a whole sample entry box
    std::vector<std::pair<std::uint32_t, std::uint32_t>> stts;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ctts;
    std::vector<std::array<std::uint32_t, 3>> stsc = {{1, 1, 1}};
    std::uint32_t constant_size = 0;
    std::vector<std::uint32_t> sizes; // with constant_size 0
    std::uint32_t sample_count = 0;   // with constant_size != 0
    std::vector<std::uint32_t> chunk_offsets;
    Bytes edts;       // a whole 'edts' box, or empty
    Bytes extra_stbl; // boxes appended to 'stbl'
};

inline Bytes pairs_box(const char* type, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& v) {
    W w;
    // The entry count comes from the vector, so it matches the pairs that follow.
    w.u32(v.size());
    for (auto [a, b] : v)
        w.u32(a).u32(b);
    return full(type, 0, 0, w);
}

inline Bytes trak(const TrackSpec& s) {
    W tkhd;
    tkhd.zeros(8).u32(s.track_id).zeros(4).u32(0).zeros(8).u16(0).u16(0).u16(0).u16(0);
    // The identity matrix: 65536 is 1.0 in 16.16, and the last element is 1.0 in 2.30 fixed point.
    for (std::uint32_t m : {65536u, 0u, 0u, 0u, 65536u, 0u, 0u, 0u, 1073741824u})
        tkhd.u32(m);
    tkhd.u32(s.width << 16).u32(s.height << 16);
    Bytes mdhd = full("mdhd", 0, 0, W{}.zeros(8).u32(s.timescale).u32(0).u16(0x55C4).u16(0));
    Bytes hdlr = full("hdlr", 0, 0, W{}.u32(0).cc(s.handler).zeros(12).str("handler").u8(0));
    W stsc;
    stsc.u32(s.stsc.size());
    for (auto& e : s.stsc)
        stsc.u32(e[0]).u32(e[1]).u32(e[2]);
    W stsz;
    stsz.u32(s.constant_size);
    // A nonzero common size is followed by the count alone; with 0 the table lists one size per
    // sample, and sample_count is ignored.
    if (s.constant_size != 0) {
        stsz.u32(s.sample_count);
    } else {
        stsz.u32(s.sizes.size());
        for (auto v : s.sizes)
            stsz.u32(v);
    }
    W stco;
    stco.u32(s.chunk_offsets.size());
    for (auto v : s.chunk_offsets)
        stco.u32(v);
    // An empty entry gives an 'stsd' with count 0, and without ctts pairs that box is left out
    // altogether, whereas an empty 'stts' is still written.
    Bytes stbl =
        cat({full("stsd", 0, 0, W{}.u32(s.entry.empty() ? 0 : 1).raw(s.entry)), pairs_box("stts", s.stts),
             s.ctts.empty() ? Bytes{} : pairs_box("ctts", s.ctts), full("stsc", 0, 0, stsc),
             full("stsz", 0, 0, stsz), full("stco", 0, 0, stco), s.extra_stbl});
    Bytes minf = box("minf", box("stbl", stbl));
    return box("trak",
               cat({full("tkhd", 0, s.tkhd_flags, tkhd), s.edts, box("mdia", cat({mdhd, hdlr, minf}))}));
}

inline Bytes mvhd(std::uint32_t timescale, std::uint32_t duration) {
    return full("mvhd", 0, 0, W{}.zeros(8).u32(timescale).u32(duration).zeros(80));
}

inline Bytes ftyp(const char* major) {
    return box("ftyp", W{}.cc(major).u32(0x200).cc(major).cc("mp41"));
}

} // namespace mt
