/*
 * Walks the size-prefixed boxes of a media file held in memory and reads the big-endian and
 * bit-packed fields inside them. BoxIter::next gets a header from read_box_header, checks it
 * against the bytes left in the container and hands out a payload slice, which can feed another
 * BoxIter or a FieldReader. FieldReader reads all pass through one bounds check in bytes(), and
 * positions only move forward. Slices are views into the given bytes, not copies.
 */
#include "velmora/media/box.h"

#include <algorithm>

namespace velmora::media {

std::string utf8_lossy(ByteView s) {
    static constexpr char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    // Only a starting capacity: one bad input byte grows to the three bytes of U+FFFD.
    out.reserve(s.size());
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        std::uint8_t b = s[i];
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        std::size_t need = 0;
        std::uint8_t lo = 0x80, hi = 0xBF; // bounds of the first continuation byte
        // C0 and C1 could only start overlong forms, so they fall through to the last branch along
        // with stray continuation bytes and F5 to FF.
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
        } else if (b == 0xE0) {
            // A second byte below A0 would be an overlong form of a code point under U+0800.
            need = 2, lo = 0xA0;
        } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
            need = 2;
        } else if (b == 0xED) {
            // ED followed by A0 or more would encode a surrogate, U+D800 to U+DFFF.
            need = 2, hi = 0x9F;
        } else if (b == 0xF0) {
            // A second byte below 90 would be an overlong form of a code point under U+10000.
            need = 3, lo = 0x90;
        } else if (b >= 0xF1 && b <= 0xF3) {
            need = 3;
        } else if (b == 0xF4) {
            // Caps the result at U+10FFFF.
            need = 3, hi = 0x8F;
        } else {
            out += kReplacement;
            ++i;
            continue;
        }
        // Replace the longest valid prefix of a broken sequence with one U+FFFD.
        std::size_t k = 1;
        // For E2 82 41, need is 2: 82 passes at k = 1, 41 fails at k = 2, so two bytes become one
        // U+FFFD and 41 is then decoded afresh as 'A'.
        for (; k <= need; ++k) {
            if (i + k >= n)
                break;
            std::uint8_t c = s[i + k];
            std::uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
            if (c < l || c > h)
                break;
        }
        if (k > need) {
            out.append(reinterpret_cast<const char*>(s.data() + i), need + 1);
            i += need + 1;
        } else {
            out += kReplacement;
            i += k;
        }
    }
    return out;
}

namespace demux {

std::string fourcc_text(FourCc code) {
    std::string out;
    for (std::uint8_t b : code.bytes()) {
        if (b == 0xA9) {
            out += "\xC2\xA9";
        } else if (b >= 0x20 && b <= 0x7E) {
            out.push_back(static_cast<char>(b));
        } else {
            out.push_back('?');
        }
    }
    return out;
}

namespace {

std::uint32_t be32(const std::uint8_t* p) {
    // Widen before shifting: a plain byte promotes to signed int, and 0x80 or more shifted by 24
    // would not fit in it.
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
           std::uint32_t(p[3]);
}

std::uint64_t be64(const std::uint8_t* p) {
    return std::uint64_t(be32(p)) << 32 | be32(p + 4);
}

} // namespace

// A 32-bit size of 1 means a 64-bit size follows, and 0 leaves h.size empty, meaning the box runs
// to the end of its container. The header is 8 or 16 bytes, plus 16 for a uuid box.
Result<BoxHeader, MediaError> read_box_header(ByteView bytes) {
    if (bytes.size() < 8)
        return err(MediaError::truncated("box header"));
    BoxHeader h;
    std::uint32_t size32 = be32(bytes.data());
    h.box_type = FourCc::from_bytes(bytes.data() + 4);
    h.header_len = 8;
    if (size32 == 1) {
        if (bytes.size() < 16)
            return err(MediaError::truncated("box header"));
        h.size = be64(bytes.data() + 8);
        h.header_len = 16;
    } else if (size32 != 0) {
        h.size = size32;
    }
    if (h.box_type == FourCc("uuid")) {
        if (bytes.size() < std::size_t(h.header_len) + 16)
            return err(MediaError::truncated("box header"));
        std::array<std::uint8_t, 16> user{};
        std::copy_n(bytes.data() + h.header_len, 16, user.begin());
        h.user_type = user;
        h.header_len += 16;
    }
    // Keeps the payload length in BoxIter::next from wrapping below zero, and makes each sized box
    // advance the iterator by at least 8 bytes.
    if (h.size && *h.size < h.header_len) {
        return err(MediaError::invalid_data("box '" + fourcc_text(h.box_type) + "' size " +
                                            std::to_string(*h.size) + " smaller than its header"));
    }
    return h;
}

// An empty optional marks the end. An error also sets finished_, so a caller that goes on after
// one gets the end, not the same error again.
Result<std::optional<BoxSlice>, MediaError> BoxIter::next() {
    if (finished_ || pos_ >= end_ || end_ > data_.size()) {
        finished_ = true;
        return std::optional<BoxSlice>{};
    }
    const std::uint64_t remaining = end_ - pos_;
    ByteView rest = data_.subspan(pos_, remaining);
    if (remaining < 8) {
        finished_ = true;
        // Trailing zero padding ends a list cleanly.
        if (std::all_of(rest.begin(), rest.end(), [](std::uint8_t b) { return b == 0; })) {
            return std::optional<BoxSlice>{};
        }
        return err(MediaError::truncated("box header"));
    }
    auto header = read_box_header(rest);
    if (!header) {
        finished_ = true;
        return err(std::move(header).error());
    }
    const BoxHeader& h = *header;
    if (h.size && *h.size > remaining) {
        finished_ = true;
        return err(MediaError::invalid_data("box '" + fourcc_text(h.box_type) + "' size " +
                                            std::to_string(*h.size) + " exceeds its container (" +
                                            std::to_string(remaining) + " bytes left)"));
    }
    // An open-ended box takes all the remaining bytes, so the following call finds pos_ at end_.
    const std::uint64_t len = h.size ? *h.size : remaining;
    BoxSlice slice;
    slice.payload = rest.subspan(h.header_len, len - h.header_len);
    // Counted from the start of data_, and points at the box header, not the payload.
    slice.offset = pos_;
    slice.header_len = h.header_len;
    slice.box_type = h.box_type;
    slice.user_type = h.user_type;
    slice.to_end = !h.size.has_value();
    pos_ += len;
    return std::optional<BoxSlice>{slice};
}

// pos_ moves only on success, so a failed read consumes nothing.
Result<ByteView, MediaError> FieldReader::bytes(std::uint64_t n) {
    std::uint64_t end = 0;
    // The sum is checked for overflow first: pos_ 4 with n of 2^64 - 1 would wrap to 3 and pass
    // the size test.
    if (__builtin_add_overflow(pos_, n, &end) || end > data_.size())
        return err(truncated());
    ByteView v = data_.subspan(pos_, n);
    pos_ = end;
    return v;
}

Result<std::uint8_t, MediaError> FieldReader::read_u8() {
    auto b = bytes(1);
    if (!b)
        return err(std::move(b).error());
    return (*b)[0];
}

Result<std::uint16_t, MediaError> FieldReader::read_u16() {
    auto b = bytes(2);
    if (!b)
        return err(std::move(b).error());
    return static_cast<std::uint16_t>((*b)[0] << 8 | (*b)[1]);
}

Result<std::uint32_t, MediaError> FieldReader::read_u24() {
    auto b = bytes(3);
    if (!b)
        return err(std::move(b).error());
    return std::uint32_t((*b)[0]) << 16 | std::uint32_t((*b)[1]) << 8 | (*b)[2];
}

Result<std::uint32_t, MediaError> FieldReader::read_u32() {
    auto b = bytes(4);
    if (!b)
        return err(std::move(b).error());
    return be32(b->data());
}

Result<std::uint64_t, MediaError> FieldReader::read_u64() {
    auto b = bytes(8);
    if (!b)
        return err(std::move(b).error());
    return be64(b->data());
}

Result<FourCc, MediaError> FieldReader::read_fourcc() {
    auto b = bytes(4);
    if (!b)
        return err(std::move(b).error());
    return FourCc::from_bytes(b->data());
}

Result<FieldReader::VersionFlags, MediaError> FieldReader::read_version_flags() {
    auto b = bytes(4);
    if (!b)
        return err(std::move(b).error());
    // One version byte, then 24 bits of flags: 01 00 00 05 gives version 1 and flags 5.
    return VersionFlags{(*b)[0], std::uint32_t((*b)[1]) << 16 | std::uint32_t((*b)[2]) << 8 | (*b)[3]};
}

Result<void, MediaError> FieldReader::skip(std::uint64_t n) {
    auto b = bytes(n);
    if (!b)
        return err(std::move(b).error());
    return {};
}

Result<ByteView, MediaError> FieldReader::take(std::uint64_t n) {
    return bytes(n);
}

std::optional<std::uint32_t> BitReader::read_bits(unsigned n) {
    if (n == 0)
        return 0u;
    if (bits_left() < n)
        return std::nullopt;
    // Only the low 32 bits can be returned, so the leading n - 32 bits are stepped over.
    if (n > 32) {
        pos_ += n - 32;
        n = 32;
    }
    std::uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i) {
        std::uint64_t bit = pos_ + i;
        // Bits are taken from the top of each byte down: bit 10 is in byte 1, shifted right by 5.
        v = v << 1 | ((data_[bit / 8] >> (7 - bit % 8)) & 1u);
    }
    pos_ += n;
    return static_cast<std::uint32_t>(v);
}

std::optional<std::uint64_t> BitReader::read(unsigned n) {
    if (n <= 32) {
        auto v = read_bits(n);
        if (!v)
            return std::nullopt;
        return std::uint64_t(*v);
    }
    // The high part comes first in the stream: read(36) takes 4 bits, then 32, and joins them.
    auto high = read_bits(n - 32);
    if (!high)
        return std::nullopt;
    auto low = read_bits(32);
    if (!low)
        return std::nullopt;
    return std::uint64_t(*high) << 32 | *low;
}

} // namespace demux
} // namespace velmora::media
