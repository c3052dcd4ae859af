#pragma once

// Box headers, the iterator over a container's children, and the two cursors that every
// box reader uses.

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velmora/media/media_error.h"
#include "velmora/model/result.h"

namespace velmora::media {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// A box or sample entry type. The value holds the four bytes big-endian, so the first byte
// of the file is the most significant.
struct FourCc {
    std::uint32_t value = 0;

    constexpr FourCc() = default;
    constexpr explicit FourCc(std::uint32_t v) : value(v) {}
    // From a four-character literal such as "avc1" or "\xA9nam".
    constexpr FourCc(const char (&s)[5])
        : value(std::uint32_t(std::uint8_t(s[0])) << 24 | std::uint32_t(std::uint8_t(s[1])) << 16 |
                std::uint32_t(std::uint8_t(s[2])) << 8 | std::uint32_t(std::uint8_t(s[3]))) {}
    static constexpr FourCc from_bytes(const std::uint8_t* p) {
        return FourCc(std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
                      std::uint32_t(p[3]));
    }
    constexpr std::array<std::uint8_t, 4> bytes() const {
        return {std::uint8_t(value >> 24), std::uint8_t(value >> 16), std::uint8_t(value >> 8),
                std::uint8_t(value)};
    }
    constexpr auto operator<=>(const FourCc&) const = default;
};

// Decodes bytes as UTF-8, each invalid sequence becoming U+FFFD.
std::string utf8_lossy(ByteView bytes);

namespace demux {

// Four characters: 0xA9 becomes U+00A9, printable ASCII stays, every other byte is "?".
std::string fourcc_text(FourCc code);

struct BoxHeader {
    std::optional<std::uint64_t> size; // absent: the box reaches to its container's end
    std::uint32_t header_len = 8;
    FourCc box_type;
    std::optional<std::array<std::uint8_t, 16>> user_type;
};

Result<BoxHeader, MediaError> read_box_header(ByteView bytes);

struct BoxSlice {
    ByteView payload;
    std::uint64_t offset = 0; // from the start of the container's payload
    std::uint32_t header_len = 8;
    FourCc box_type;
    std::optional<std::array<std::uint8_t, 16>> user_type;
    bool to_end = false;
};

class BoxIter {
public:
    explicit BoxIter(ByteView container) : data_(container), end_(container.size()) {}
    // The next child, nothing at the end of the list, or an error after which the
    // iterator yields nothing more.
    Result<std::optional<BoxSlice>, MediaError> next();

private:
    ByteView data_;
    std::uint64_t pos_ = 0;
    std::uint64_t end_ = 0;
    bool finished_ = false;
};

// Big-endian cursor over a payload. A failed read leaves the position where it was.
class FieldReader {
public:
    FieldReader(ByteView bytes, const char* name) : data_(bytes), name_(name) {}

    Result<std::uint8_t, MediaError> read_u8();
    Result<std::uint16_t, MediaError> read_u16();
    Result<std::uint32_t, MediaError> read_u24();
    Result<std::uint32_t, MediaError> read_u32();
    Result<std::uint64_t, MediaError> read_u64();
    Result<FourCc, MediaError> read_fourcc();
    struct VersionFlags {
        std::uint8_t version = 0;
        std::uint32_t flags = 0;
    };
    Result<VersionFlags, MediaError> read_version_flags();
    Result<void, MediaError> skip(std::uint64_t n);
    Result<ByteView, MediaError> take(std::uint64_t n);

    std::uint64_t position() const { return pos_; }
    std::uint64_t remaining() const { return data_.size() - pos_; }
    ByteView rest() const { return data_.subspan(pos_); }
    const char* name() const { return name_; }
    MediaError truncated() const { return MediaError::truncated(name_); }

private:
    Result<ByteView, MediaError> bytes(std::uint64_t n);
    ByteView data_;
    const char* name_;
    std::uint64_t pos_ = 0;
};

// Bit cursor, most significant bit first. A failed read carries no detail.
class BitReader {
public:
    explicit BitReader(ByteView bytes) : data_(bytes) {}
    std::optional<std::uint32_t> read_bits(unsigned n);
    std::optional<std::uint64_t> read(unsigned n);
    std::uint64_t bits_left() const { return std::uint64_t(data_.size()) * 8 - pos_; }

private:
    ByteView data_;
    std::uint64_t pos_ = 0;
};

} // namespace demux
} // namespace velmora::media
