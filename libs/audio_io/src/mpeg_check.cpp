/*
 * Checks the size fields of WAV, FLAC, CAF and MP4 data against the bytes really present, reads
 * MPEG and ADTS frame headers, and finds where a container starts. Each size check walks its
 * format from a start offset and returns a malformed-audio error when one of the sizes it tests
 * cannot fit. Most other damage ends the walk quietly with an empty result, so success does not
 * mean the file is well formed. The scan reports a kind and an offset, the offset being what the
 * checks take as their start. Nothing is shared between calls: the functions read the same byte
 * view and keep their position in locals.
 */
#include "velmora/audio_io/mpeg_check.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "read_bytes.h"
#include "velmora/audio_io/flac.h"
#include "velmora/model/arith.h"

namespace velmora::audio_io {

namespace {

using rd::Bytes;

// Limits the offsets at which a marker may begin to the first 1 MiB from the start. The bytes of a
// marker found there may lie beyond it, since reads are bounded by the file and not by the window.
constexpr std::uint64_t kScanWindow = 1048576;
// The scan gives up without a hit at the 256th sync pattern whose header does not parse, even if a
// real marker would follow.
constexpr int kMaxRejectedSyncs = 256;

Err<AudioError> mp4_too_large(std::string_view piece) {
    return err(AudioError::malformed(fmt::format("MP4 {} is larger than the file", piece)));
}
Err<AudioError> caf_too_large(std::string_view piece) {
    return err(AudioError::malformed(fmt::format("CAF {} is larger than the file", piece)));
}

// Remaining bytes from `at` to `end` (0 when `at` is past it).
std::uint64_t rest(std::uint64_t at, std::uint64_t end) {
    return at < end ? end - at : 0;
}

} // namespace

// ---------------------------------------------------------------- WAV

namespace wav {

// Steps over the chunks after the 12-byte RIFF header and returns an error for the first INFO
// entry larger than what is left of the file. A chunk that runs past the end is not an error here:
// the next header no longer fits and the loop ends.
CheckResult check_info_sizes(Bytes b, std::uint64_t p) {
    const std::uint64_t n = b.size();
    std::uint64_t pos = arith::sat_add_u(p, 12);
    while (rd::fits(b, pos, 8)) {
        // The walk stops at the audio, so lists placed after it are not examined.
        if (rd::code_at(b, pos, "data"))
            break;
        std::uint64_t size = rd::le32(b, pos + 4);
        const std::uint64_t body = pos + 8;
        if (rd::code_at(b, pos, "fmt ") && rd::fits(b, body, 2)) {
            // Sizes as the decoding library's own fmt parser steps over them.
            const std::uint16_t tag = rd::le16(b, body);
            // These tags replace the chunk's own size field: tag 2 with 32 stored at offset 16
            // gives 18 + 32 = 50 bytes. The walk must land on the same next chunk as the library,
            // or it would check entries the library does not see.
            if (tag == 2 || tag == 6 || tag == 7 || tag == 17)
                size = 18 + (rd::fits(b, body + 16, 2) ? rd::le16(b, body + 16) : 0);
            else if (tag == 0xFFFE)
                size = 40;
        } else if (rd::code_at(b, pos, "LIST")) {
            // Fewer than four bytes leave no room for the list type read next.
            if (size < 4)
                break;
            if (rd::code_at(b, body, "INFO")) {
                // Clipped to the file, so that `entry + 8 <= end` below also keeps the subtraction
                // `n - (entry + 8)` from wrapping.
                const std::uint64_t end = std::min(body + size, n);
                std::uint64_t entry = body + 4;
                while (entry + 8 <= end) {
                    const std::uint64_t entry_size = rd::le32(b, entry + 4);
                    if (entry_size > n - (entry + 8))
                        return err(AudioError::malformed("a WAV INFO entry is larger than the file"));
                    // Entries are padded to even length: one of 5 bytes advances 8 + 5 + 1 = 14.
                    // An entry that overruns its list but not the file is no error; it merely ends
                    // this loop.
                    entry += 8 + entry_size + (entry_size & 1);
                }
            }
        }
        pos = body + size + (size & 1);
    }
    return {};
}

} // namespace wav

// ---------------------------------------------------------------- FLAC

namespace flac {

namespace {

Err<AudioError> field_too_large() {
    return err(AudioError::malformed("a FLAC metadata field is larger than its block"));
}

// Reads a 32-bit length at `at` and steps over it and its field; false when
// the field does not fit before `end`. A length that is itself cut off ends the
// check of the block quietly (`cut` is set).
bool skip_field(Bytes b, std::uint64_t& at, std::uint64_t end, bool little_endian, bool& cut) {
    // Callers must test the return value first and `cut` second, as a cut-off length also returns
    // true. `rest` gives 0 when an earlier fixed step has already moved `at` past `end`, so that
    // case lands here too.
    if (rest(at, end) < 4) {
        cut = true;
        return true;
    }
    const std::uint64_t len = little_endian ? rd::le32(b, at) : rd::be32(b, at);
    at += 4;
    // Compared after stepping over the length itself: with 10 bytes left and a length of 7, only 6
    // remain, so the field does not fit.
    if (len > rest(at, end))
        return false;
    at += len;
    return true;
}

// Follows the picture block's layout, whose lengths are big-endian, unlike those in a comment
// block. The fixed steps need no bounds test of their own because `skip_field` treats a position
// past `end` as cut off.
CheckResult check_picture(Bytes b, std::uint64_t at, std::uint64_t end) {
    bool cut = false;
    at += 4; // picture type
    if (!skip_field(b, at, end, false, cut))
        return field_too_large(); // MIME type
    if (cut)
        return {};
    if (!skip_field(b, at, end, false, cut))
        return field_too_large(); // description
    if (cut)
        return {};
    at += 16; // width, height, depth, colours
    if (!skip_field(b, at, end, false, cut))
        return field_too_large(); // picture data
    return {};
}

// Checks the vendor string, then as many comments as the block announces, all with little-endian
// lengths.
CheckResult check_comments(Bytes b, std::uint64_t at, std::uint64_t end) {
    bool cut = false;
    if (!skip_field(b, at, end, true, cut))
        return field_too_large(); // vendor
    if (cut || rest(at, end) < 4)
        return {};
    const std::uint32_t count = rd::le32(b, at);
    at += 4;
    // A huge count cannot make this loop run away: each pass uses up at least the four bytes of a
    // length, or returns.
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!skip_field(b, at, end, true, cut))
            return field_too_large();
        if (cut)
            return {};
    }
    return {};
}

} // namespace

// Visits the metadata blocks up to the one flagged last, looking inside pictures (type 6) and
// comments (type 4). `p` is the offset of the four-byte stream marker.
CheckResult check_metadata(Bytes b, std::uint64_t p) {
    const std::uint64_t n = b.size();
    std::uint64_t pos = arith::sat_add_u(p, 4);
    while (rd::fits(b, pos, 4)) {
        const bool last = (b[pos] & 0x80) != 0;
        const int type = b[pos] & 0x7F;
        const std::uint64_t len = rd::be24(b, pos + 1);
        const std::uint64_t body = pos + 4;
        // The fields are held to the part of the block that is in the file, while `pos` moves on
        // by the full length. A block running past the end is therefore checked as far as it goes,
        // and then the loop condition fails.
        const std::uint64_t end = std::min(body + len, n);
        if (type == 6) {
            if (auto r = check_picture(b, body, end); !r)
                return r;
        } else if (type == 4) {
            if (auto r = check_comments(b, body, end); !r)
                return r;
        }
        if (last)
            break;
        pos = body + len;
    }
    return {};
}

// Describes a FLAC stream that holds metadata and no audio at all, which has a valid format but
// zero frames. Any other stream gives an empty result.
std::optional<AudioInfo> empty_stream_info(Bytes b, std::uint64_t p) {
    const std::uint64_t first = arith::sat_add_u(p, 4);
    // The first block must be a stream info block (type 0) of exactly 34 bytes, wholly present,
    // because its body is read below without another bounds test.
    if (!rd::fits(b, first, 4 + 34) || (b[first] & 0x7F) != 0 || rd::be24(b, first + 1) != 34)
        return std::nullopt;
    // The metadata blocks must end exactly at the end: no audio frames follow.
    std::uint64_t pos = first;
    for (;;) {
        if (!rd::fits(b, pos, 4))
            return std::nullopt;
        const bool last = (b[pos] & 0x80) != 0;
        // The length is read at the old `pos` before the addition takes effect. Each pass advances
        // at least four bytes, so the loop ends even if no block is flagged last.
        pos += 4 + rd::be24(b, pos + 1);
        if (last)
            break;
    }
    // Greater means the last block is cut short, smaller means something follows the metadata.
    if (pos != b.size())
        return std::nullopt;
    const StreamInfoFields si = read_stream_info(b, first + 4);
    // In FLAC a total of 0 can also mean that the length is unknown; it is the end-of-file test
    // above that makes it mean empty here.
    if (si.total_samples != 0 || si.sample_rate == 0)
        return std::nullopt;
    AudioInfo info;
    info.frames = 0;
    info.sample_rate = si.sample_rate;
    info.channels = static_cast<std::uint16_t>(si.channels);
    info.sample_format = sample_format_for_bits(si.bits);
    info.format = ContainerKind::Flac;
    return info;
}

} // namespace flac

// ---------------------------------------------------------------- CAF

namespace caf {

namespace {

// One packet-table number: 7 bits a byte, most significant first, at most 9 bytes.
bool read_varint(Bytes b, std::uint64_t& at, std::uint64_t& value) {
    value = 0;
    for (int i = 0; i < 9; ++i) {
        if (at >= b.size())
            return false;
        const std::uint8_t byte = b[at++];
        // The bytes 0x81 0x00 give 1 << 7 | 0 = 128. Nine bytes carry 63 bits, so the shift cannot
        // push a set bit out of the value.
        value = value << 7 | (byte & 0x7F);
        if ((byte & 0x80) == 0)
            return true;
    }
    return false;
}

} // namespace

// Walks the chunks of a version 1 file and returns an error for an unusable sample rate, an
// oversized magic cookie or a packet table that cannot be right. Other oversized or odd chunks end
// the walk without an error.
CheckResult check_sizes(Bytes b, std::uint64_t p) {
    const std::uint64_t n = b.size();
    if (!rd::fits(b, p, 8) || rd::be16(b, p + 4) != 1)
        return {};
    bool have_desc = false, bytes_vary = false, frames_vary = false;
    std::uint64_t pos = p + 8;
    for (bool first = true; rd::fits(b, pos, 12); first = false) {
        // The description must be the first chunk: the packet table can be interpreted only once
        // `bytes_vary` and `frames_vary` are known.
        if (!first && !have_desc)
            break;
        const std::int64_t size = static_cast<std::int64_t>(rd::be64(b, pos + 4));
        const std::uint64_t body = pos + 12;
        std::uint64_t step = 0;
        if (rd::code_at(b, pos, "desc")) {
            if (size != 32 || !rd::fits(b, body, 32))
                break;
            // The library would clamp a rate past its integer range to the
            // largest one and report that.
            const double rate = std::bit_cast<double>(rd::be64(b, body));
            // The infinity test is there for negative infinity, which the comparison with the
            // largest integer would let through.
            if (std::isinf(rate) || rate > static_cast<double>(std::numeric_limits<std::int32_t>::max()))
                return err(
                    AudioError::malformed(fmt::format("the CAF sample rate {} is out of range", rate)));
            have_desc = true;
            // A zero here means the value differs from packet to packet and is listed in the
            // packet table instead.
            bytes_vary = rd::be32(b, body + 16) == 0;
            frames_vary = rd::be32(b, body + 20) == 0;
            step = 32;
        } else if (rd::code_at(b, pos, "kuki")) {
            // The sign is tested before the cast, since a negative size would turn into a huge
            // unsigned one.
            if (size < 0 || static_cast<std::uint64_t>(size) > n - body)
                return caf_too_large("magic cookie");
            step = static_cast<std::uint64_t>(size);
        } else if (rd::code_at(b, pos, "chan")) {
            if (size < 12 || !rd::fits(b, body, 12))
                break;
            // 12 fixed bytes and 20 for each channel description: two descriptions give 52. The
            // count in the body sets the step, not the chunk's size, and an excessive one is
            // stopped by the common test at the end of the loop.
            step = arith::sat_add_u(12, arith::sat_mul_u(20, rd::be32(b, body + 8)));
        } else if (rd::code_at(b, pos, "data") && size == -1) {
            step = 4;
        } else if (rd::code_at(b, pos, "pakt") && have_desc) {
            if (size < 24 || !rd::fits(b, body, 24))
                break;
            const auto packets = static_cast<std::int64_t>(rd::be64(b, body));
            const auto valid = static_cast<std::int64_t>(rd::be64(b, body + 8));
            if (packets < 0 || valid < 0)
                break;
            // Where sizes vary, each packet takes at least one byte of the table, so a larger
            // count cannot fit. This also bounds the loop below by the file size.
            if (static_cast<std::uint64_t>(packets) > n - (body + 24))
                return caf_too_large("packet table");
            if (!bytes_vary && !frames_vary) {
                if (packets != 0)
                    return err(AudioError::malformed("a constant bit rate CAF lists packets"));
                step = static_cast<std::uint64_t>(size);
            } else {
                std::uint64_t at = body + 24;
                for (std::int64_t i = 0; i < packets; ++i) {
                    std::uint64_t v = 0;
                    // When both vary, a packet's byte count comes before its frame count. The size
                    // must be compared before the second read, which overwrites `v`.
                    if (bytes_vary) {
                        if (!read_varint(b, at, v))
                            return caf_too_large("packet table");
                        if (v > n)
                            return caf_too_large("packet");
                    }
                    if (frames_vary && !read_varint(b, at, v))
                        return caf_too_large("packet table");
                }
                // The step comes from where the numbers really ended, not from the declared chunk
                // size.
                step = at - body;
            }
        } else {
            if (size < 0)
                break;
            step = static_cast<std::uint64_t>(size);
        }
        // `body` is within the file because the 12-byte chunk header fitted, so the subtraction
        // cannot wrap. The test also keeps `pos` from overflowing.
        if (step > n - body)
            break;
        pos = body + step;
    }
    return {};
}

// Finds the first data chunk and, if it declares more than the file holds, reports both amounts:
// 1000 declared with 600 left gives {1000, 600}. A complete chunk, one of unknown size, or a walk
// that fails before reaching the data gives an empty result.
std::optional<DataShortfall> data_shortfall(Bytes b, std::uint64_t p) {
    const std::uint64_t n = b.size();
    if (!rd::fits(b, p, 8) || rd::be16(b, p + 4) != 1)
        return std::nullopt;
    for (std::uint64_t pos = p + 8; rd::fits(b, pos, 12);) {
        const std::int64_t size = static_cast<std::int64_t>(rd::be64(b, pos + 4));
        const std::uint64_t body = pos + 12;
        if (size < 0)
            return std::nullopt; // "data" of unknown size runs to the end
        const auto declared = static_cast<std::uint64_t>(size);
        if (rd::code_at(b, pos, "data"))
            return declared > n - body ? std::optional<DataShortfall>(DataShortfall{declared, n - body})
                                       : std::nullopt;
        if (declared > n - body)
            return std::nullopt;
        pos = body + declared;
    }
    return std::nullopt;
}

} // namespace caf

namespace ogg {

// Steps from page to page and returns true when a page is cut off, or when the last whole page
// lacks the end-of-stream flag. Bytes that do not begin a page end the walk with false, whatever
// the flags so far.
bool ends_early(Bytes b, std::uint64_t p, const std::function<void(std::uint64_t)>& passed) {
    constexpr std::uint8_t kEndOfStream = 0x04;
    const std::uint64_t n = b.size();
    // Starting with the flag set makes an empty range, where no page is read, count as not ending
    // early.
    std::uint8_t flags = kEndOfStream;
    std::uint64_t told = p;
    while (p < n) {
        // Reports progress at page starts, at least 4 MiB apart, so the callback is not run for
        // every page.
        if (passed && p - told >= (std::uint64_t{4} << 20)) {
            told = p;
            passed(p);
        }
        if (!rd::code_at(b, p, "OggS"))
            return false;
        // The order matters: byte 26, the number of segments, may be read only once the 27-byte
        // header is known to fit.
        if (!rd::fits(b, p, 27) || !rd::fits(b, p + 27, b[p + 26]))
            return true;
        std::uint64_t body = 0;
        // The body length is the sum of the segment table: two segments of 255 and 10 give 265,
        // and the next page starts 27 + 2 + 265 = 294 bytes on.
        for (std::uint64_t i = 0; i < b[p + 26]; ++i)
            body += b[p + 27 + i];
        const std::uint64_t next = p + 27 + b[p + 26] + body;
        if (next > n)
            return true;
        flags = b[p + 5];
        p = next;
    }
    return (flags & kEndOfStream) == 0;
}

} // namespace ogg

// ---------------------------------------------------------------- MP4

namespace mp4 {

namespace {

// The container whose children are being walked. The same box type is treated differently by
// place, so `visit` decides from level and type together; boxes not expected at a level are
// stepped over.
enum class Level { Top, Moov, Trak, Mdia, Minf, Stbl, Udta, Meta, Ilst, Item };

// Declared ahead because `walk` and `visit` call each other: one steps through siblings, the other
// goes down into a child.
CheckResult walk(Bytes b, std::uint64_t start, std::uint64_t end, Level level, int depth);

CheckResult visit(Bytes b, const char* type, std::uint64_t box, std::uint64_t body, std::uint64_t box_end,
                  std::uint64_t size, Level level, int depth) {
    const std::uint64_t n = b.size();
    auto is = [&](const char(&code)[5]) { return std::memcmp(type, code, 4) == 0; };
    // Clipped to the file, so a container whose size runs past it is still searched as far as its
    // bytes go.
    const std::uint64_t end = std::min(box_end, n);
    const bool atom_checked = (level == Level::Mdia && is("hdlr")) ||
                              (level == Level::Item && (is("data") || is("mean") || is("name")));
    // `size` counts from the start of the box, header included, hence the comparison with what is
    // left from `box`.
    if (atom_checked && size > n - box)
        return mp4_too_large(fmt::format("`{}` atom", std::string_view(type, 4)));
    switch (level) {
    case Level::Top:
        if (is("moov"))
            return walk(b, body, end, Level::Moov, depth + 1);
        // Four bytes of version and flags come before the children of this box. If they do not
        // fit, the start lies past `end` and `walk` does nothing.
        if (is("meta"))
            return walk(b, body + 4, end, Level::Meta, depth + 1);
        break;
    case Level::Moov:
        if (is("trak"))
            return walk(b, body, end, Level::Trak, depth + 1);
        if (is("udta"))
            return walk(b, body, end, Level::Udta, depth + 1);
        break;
    case Level::Trak:
        if (is("mdia"))
            return walk(b, body, end, Level::Mdia, depth + 1);
        break;
    case Level::Mdia:
        if (is("minf"))
            return walk(b, body, end, Level::Minf, depth + 1);
        break;
    case Level::Minf:
        if (is("stbl"))
            return walk(b, body, end, Level::Stbl, depth + 1);
        break;
    case Level::Stbl:
        // These tables share one layout, a count followed by fixed-size entries, so one function
        // checks them all given the entry size.
        if (is("stts"))
            return check_stsc(b, body, end, 8);
        if (is("stsc"))
            return check_stsc(b, body, end, 12);
        if (is("stco"))
            return check_stsc(b, body, end, 4);
        if (is("co64"))
            return check_stsc(b, body, end, 8);
        if (is("stsz"))
            return check_stsz(b, body, end);
        break;
    case Level::Udta:
        if (is("meta"))
            return walk(b, body + 4, end, Level::Meta, depth + 1);
        break;
    case Level::Meta:
        if (is("ilst"))
            return walk(b, body, end, Level::Ilst, depth + 1);
        break;
    case Level::Ilst:
        // Each child of the list is an item whatever its type, since the type is the tag's own
        // name.
        return walk(b, body, end, Level::Item, depth + 1);
    case Level::Item:
        break;
    }
    return {};
}

CheckResult walk(Bytes b, std::uint64_t start, std::uint64_t end, Level level, int depth) {
    // A backstop against runaway recursion. With the present levels the deepest walk has depth 5,
    // so it matters only if a level that can contain itself is added.
    if (depth > 16)
        return {};
    std::uint64_t pos = start;
    while (pos < end && rest(pos, end) >= 8) {
        std::uint64_t size = rd::be32(b, pos);
        std::uint64_t header = 8;
        // A size of 1 means the real one follows the type as 64 bits, making the header 16 bytes;
        // 0 means the box fills the rest of its container.
        if (size == 1) {
            if (rest(pos, end) < 16)
                return {};
            size = rd::be64(b, pos + 8);
            header = 16;
        } else if (size == 0) {
            size = end - pos;
        }
        // A box smaller than its own header would let the walk stall or step into that header.
        if (size < header)
            return {};
        char type[4];
        std::memcpy(type, b.data() + pos + 4, 4);
        // Saturating, because a 64-bit size close to the maximum would otherwise wrap and send the
        // walk backwards.
        const std::uint64_t box_end = arith::sat_add_u(pos, size);
        if (auto r = visit(b, type, pos, pos + header, box_end, size, level, depth); !r)
            return r;
        if (box_end >= end)
            break;
        pos = box_end;
    }
    return {};
}

} // namespace

CheckResult check_stsc(Bytes b, std::uint64_t body, std::uint64_t end, std::uint64_t entry_size) {
    (void)end;
    if (!rd::fits(b, body, 8))
        return {};
    const std::uint64_t count = rd::be32(b, body + 4);
    // The entries start after four bytes of version and flags and the four-byte count. A count of
    // 1000 with 12-byte entries needs 12000 bytes from there to the end of the file; the box's own
    // end plays no part.
    if (arith::sat_mul_u(count, entry_size) > b.size() - (body + 8))
        return mp4_too_large("sample table");
    return {};
}

CheckResult check_stsz(Bytes b, std::uint64_t body, std::uint64_t end) {
    (void)end;
    const std::uint64_t n = b.size();
    if (!rd::fits(b, body, 12))
        return {};
    const std::uint64_t sample_size = rd::be32(b, body + 4);
    const std::uint64_t count = rd::be32(b, body + 8);
    if (sample_size > n)
        return mp4_too_large("sample");
    // A nonzero size applies to every sample and no table follows. With 0, each sample has a
    // four-byte size of its own.
    if (sample_size == 0) {
        const std::uint64_t table = body + 12;
        // This must come before the loop, which reads the entries without further bounds tests.
        if (count * 4 > n - table)
            return mp4_too_large("sample table");
        for (std::uint64_t i = 0; i < count; ++i)
            if (rd::be32(b, table + 4 * i) > n)
                return mp4_too_large("sample");
    }
    return {};
}

CheckResult check_boxes(Bytes b, std::uint64_t p) {
    if (p >= b.size())
        return {};
    return walk(b, p, b.size(), Level::Top, 0);
}

} // namespace mp4

// ---------------------------------------------------------------- MPEG audio and ADTS

namespace mpeg {

// Decodes the four-byte header of an MPEG audio frame at `p`, or gives an empty result if the
// bytes cannot be one. The frame length includes the header.
std::optional<FrameHeader> read_frame_header(Bytes b, std::uint64_t p) {
    if (!rd::fits(b, p, 4) || b[p] != 0xFF || (b[p + 1] & 0xE0) != 0xE0)
        return std::nullopt;
    const int version = (b[p + 1] >> 3) & 3; // 0 MPEG-2.5, 1 reserved, 2 MPEG-2, 3 MPEG-1
    const int layer = (b[p + 1] >> 1) & 3;   // 1 III, 2 II, 3 I
    const int bitrate_index = b[p + 2] >> 4;
    const int rate_index = (b[p + 2] >> 2) & 3;
    const int padding = (b[p + 2] >> 1) & 1;
    const int mode = b[p + 3] >> 6;
    const int emphasis = b[p + 3] & 3;
    // Refusing these values also keeps the table lookups below in range: rate index 3, bit rate
    // index 15 and layer 0 would each fall outside. Bit rate index 0 leaves the rate unstated, so
    // no length could be worked out.
    if (version == 1 || layer == 0 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3 ||
        emphasis == 2)
        return std::nullopt;
    static constexpr int kRates[3] = {44100, 48000, 32000};
    static constexpr int kBitrates[2][3][15] = {
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
    const bool mpeg1 = version == 3;
    const int layer_number = 4 - layer; // 1, 2 or 3
    // The lower versions halve and quarter the MPEG-1 rates: 44100 becomes 22050 for MPEG-2 and
    // 11025 for MPEG-2.5.
    const int rate = kRates[rate_index] >> (mpeg1 ? 0 : (version == 2 ? 1 : 2));
    const int kbps = kBitrates[mpeg1 ? 0 : 1][layer_number - 1][bitrate_index];
    FrameHeader h;
    h.sample_rate = static_cast<std::uint32_t>(rate);
    h.channels = mode == 3 ? 1 : 2;
    if (layer_number == 1)
        h.frame_length = static_cast<std::uint32_t>((12 * kbps * 1000 / rate + padding) * 4);
    else if (layer_number == 3 && !mpeg1)
        h.frame_length = static_cast<std::uint32_t>(72 * kbps * 1000 / rate + padding);
    else
        h.frame_length = static_cast<std::uint32_t>(144 * kbps * 1000 / rate + padding);
    return h;
}

std::optional<FrameHeader> read_adts_header(Bytes b, std::uint64_t p) {
    // The mask requires the 12 sync bits and two zero layer bits, and leaves the version and
    // checksum bits free.
    if (!rd::fits(b, p, 7) || b[p] != 0xFF || (b[p + 1] & 0xF6) != 0xF0)
        return std::nullopt;
    static constexpr std::uint32_t kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                                 22050, 16000, 12000, 11025, 8000,  7350};
    const int rate_index = (b[p + 2] >> 2) & 0x0F;
    if (rate_index >= 13)
        return std::nullopt;
    const std::uint32_t channels = (b[p + 2] & 1u) << 2 | b[p + 3] >> 6;
    // The length is 13 bits spread over three bytes: low bits 0, then 0x2E and 0x60, give 46 * 8 +
    // 3 = 371.
    const std::uint32_t length = (b[p + 3] & 3u) << 11 | std::uint32_t{b[p + 4]} << 3 | b[p + 5] >> 5;
    // A clear low bit means a two-byte checksum extends the header. The length covers the header,
    // so a smaller one is impossible.
    const std::uint32_t header = (b[p + 1] & 1) != 0 ? 7 : 9;
    if (length < header)
        return std::nullopt;
    return FrameHeader{kRates[rate_index], channels, length};
}

} // namespace mpeg

// ---------------------------------------------------------------- the scan

namespace decoder {

// Returns the first offset in the window at which a known container or a plausible audio frame
// begins. The earliest offset wins, and at one offset the tests run in the order written.
std::optional<ScanHit> scan_container(Bytes b, std::uint64_t start) {
    const std::uint64_t n = b.size();
    if (start >= n)
        return std::nullopt;
    const std::uint64_t end = std::min(n, arith::sat_add_u(start, kScanWindow));
    int rejected = 0;
    for (std::uint64_t i = start; i < end; ++i) {
        if (rd::code_at(b, i, "fLaC"))
            return ScanHit{CheckKind::Flac, i};
        if (rd::code_at(b, i, "caff"))
            return ScanHit{CheckKind::Caf, i};
        // Kind `None` is still a hit. Stopping here keeps a marker embedded further on from being
        // taken for the start of the file.
        if (rd::code_at(b, i, "OggS") || (rd::fits(b, i, 4) && rd::be32(b, i) == 0x1A45DFA3) ||
            (rd::code_at(b, i, "FORM") && (rd::code_at(b, i + 8, "AIFF") || rd::code_at(b, i + 8, "AIFC"))))
            return ScanHit{CheckKind::None, i};
        if ((rd::code_at(b, i, "RIFF") || rd::code_at(b, i, "RF64") || rd::code_at(b, i, "BW64")) &&
            rd::code_at(b, i + 8, "WAVE"))
            return ScanHit{CheckKind::Wav, i};
        if (b[i] == 0xFF && i + 1 < n && b[i + 1] >= 0xE0 && rejected < kMaxRejectedSyncs) {
            // Zero layer bits mark ADTS and are invalid in an MPEG audio header, so they decide
            // which reader is tried.
            const bool adts = (b[i + 1] & 0x06) == 0;
            const bool accepted =
                adts ? mpeg::read_adts_header(b, i).has_value() : mpeg::read_frame_header(b, i).has_value();
            if (accepted)
                return ScanHit{CheckKind::None, i};
            if (++rejected == kMaxRejectedSyncs)
                return std::nullopt;
        }
        // The type follows the box's four-byte size, so the hit is at the size, where the walk
        // over boxes has to start.
        if (rd::code_at(b, i + 4, "ftyp"))
            return ScanHit{CheckKind::Mp4, i};
    }
    return std::nullopt;
}

} // namespace decoder

} // namespace velmora::audio_io
