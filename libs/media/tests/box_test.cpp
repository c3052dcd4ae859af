/*
 * Pins down the lowest reading layer: splitting a container into boxes, turning four-character
 * codes and raw bytes into text, reading big-endian fields and single bits, and fetching byte
 * ranges from memory or a file. The tests build their input with the mt helpers and compare values
 * as well as exact error texts. A theme shared by the readers is that a refused read leaves the
 * position or the caller's buffer as it was, so several tests read on after a failure to prove it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "builders.h"
#include "velmora/media/box.h"
#include "velmora/media/byte_source.h"

using namespace velmora::media;
using namespace velmora::media::demux;
using mt::Bytes;
using mt::W;

namespace {

// Walks a container and returns the box types seen, then the error text ("" at a clean end).
std::pair<std::vector<std::string>, std::string> walk(const Bytes& container) {
    // next() has three outcomes: an error, an empty optional at the end, or a box. Types gathered
    // before an error are returned too, so a case can check how far the walk came.
    BoxIter it(container);
    std::vector<std::string> types;
    while (true) {
        auto next = it.next();
        if (!next)
            return {types, next.error().text()};
        if (!*next)
            return {types, ""};
        types.push_back(fourcc_text((*next)->box_type));
    }
}

} // namespace

TEST(BoxIter, WalksChildrenAndRefusesBadSizes) {
    struct Case {
        const char* name;
        Bytes container;
        std::vector<std::string> types;
        std::string error;
    };
    // Sizes count the header: 8 bytes normally, 16 when the size field is 1 and a 64-bit size
    // follows, 24 for 'uuid' with its user type. Hence 7, 12 and 20 are each too small for their
    // own form. Seven zero bytes are too short for a header but pass as padding, while four bytes
    // with a nonzero one are an error. In "child too large" the container has 8 + 24 + 8 = 40
    // bytes against a claimed 100, and the 'free' box behind it is not reached.
    const std::vector<Case> cases = {
        {"size 0 takes the rest",
         mt::cat({mt::box("free", {1, 2}), W{}.u32(0).cc("mdat").u8(9).u8(9)}),
         {"free", "mdat"},
         ""},
        {"trailing zeros", mt::cat({mt::box("free", {}), Bytes(7, 0)}), {"free"}, ""},
        {"nonzero tail",
         mt::cat({mt::box("free", {}), Bytes{0, 0, 0, 1}}),
         {"free"},
         "truncated data while reading box header"},
        {"size 7",
         W{}.u32(7).cc("abcd").zeros(4),
         {},
         "invalid data: box 'abcd' size 7 smaller than its header"},
        {"64-bit size 12",
         W{}.u32(1).cc("abcd").u64(12).zeros(4),
         {},
         "invalid data: box 'abcd' size 12 smaller than its header"},
        {"uuid size 20",
         W{}.u32(20).cc("uuid").zeros(16),
         {},
         "invalid data: box 'uuid' size 20 smaller than its header"},
        {"child too large",
         mt::cat({W{}.u32(100).cc("trak").zeros(24), mt::box("free", {})}),
         {},
         "invalid data: box 'trak' size 100 exceeds its container (40 bytes left)"},
        {"64-bit short header",
         W{}.u32(1).cc("abcd").zeros(4),
         {},
         "truncated data while reading box header"},
    };
    for (const Case& c : cases) {
        auto [types, error] = walk(c.container);
        EXPECT_EQ(types, c.types) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
}

TEST(BoxIter, GivesPayloadOffsetsAndUserType) {
    // The first box is 8 + 16 + 4 = 28 bytes, so the second starts at offset 28. That one has a
    // 16-byte header and 2 payload bytes, which gives its 64-bit size of 18.
    Bytes uuid = W{}.u32(28).cc("uuid").raw(Bytes(16, 0xAB)).u32(0xDEADBEEF);
    Bytes large = W{}.u32(1).cc("mdat").u64(18).u16(0x0102);
    Bytes container = mt::cat({uuid, large});
    BoxIter it(container);
    auto a = it.next();
    ASSERT_TRUE(a.ok() && a->has_value());
    EXPECT_EQ((*a)->header_len, 24u);
    ASSERT_TRUE((*a)->user_type.has_value());
    EXPECT_EQ((*(*a)->user_type)[0], 0xAB);
    EXPECT_EQ((*a)->payload.size(), 4u);
    auto b = it.next();
    ASSERT_TRUE(b.ok() && b->has_value());
    EXPECT_EQ((*b)->offset, 28u);
    EXPECT_EQ((*b)->header_len, 16u);
    EXPECT_EQ((*b)->payload.size(), 2u);
    // An explicit size that happens to reach the container's end is not the same as size 0.
    EXPECT_FALSE((*b)->to_end);
    auto end = it.next();
    ASSERT_TRUE(end.ok());
    EXPECT_FALSE(end->has_value());
}

TEST(BoxIter, YieldsNothingAfterAnError) {
    // Size 3 makes the first box invalid, so there is no telling where the next one starts. The
    // iterator then reports a plain end instead of repeating the error or finding 'free', which
    // lets loops over next() finish.
    Bytes container = mt::cat({W{}.u32(3).cc("bad!"), mt::box("free", {})});
    BoxIter it(container);
    EXPECT_FALSE(it.next().ok());
    auto again = it.next();
    ASSERT_TRUE(again.ok());
    EXPECT_FALSE(again->has_value());
}

TEST(FourCcText, MapsBytes) {
    EXPECT_EQ(fourcc_text(FourCc("\xA9nam")), "\xC2\xA9nam");
    EXPECT_EQ(fourcc_text(FourCc(0x00010203)), "????");
    EXPECT_EQ(fourcc_text(FourCc("qt  ")), "qt  ");
}

TEST(Utf8Lossy, ReplacesEachInvalidSequence) {
    // The expected literal is split because 'b' is a hex digit and would otherwise be taken into
    // the \xBD escape.
    EXPECT_EQ(utf8_lossy(Bytes{'a', 0xFF, 'b'}), "a\xEF\xBF\xBD"
                                                 "b");
    EXPECT_EQ(utf8_lossy(Bytes{0xE2, 0x82, 'x'}), "\xEF\xBF\xBDx"); // cut-off sequence: one U+FFFD
    // 0xED may not be followed by 0xA0 in UTF-8, so no byte here continues a valid prefix and
    // three replacements result, unlike the cut-off sequence above.
    EXPECT_EQ(utf8_lossy(Bytes{0xED, 0xA0, 0x80}), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"); // surrogate
    EXPECT_EQ(utf8_lossy(Bytes{0xC3, 0xA9}), "\xC3\xA9");
}

TEST(FieldReader, ReadsBigEndianAndKeepsPositionOnFailure) {
    // 18 bytes: 4 for version and flags, then fields that are deliberately read back with other
    // widths than they were written, since the reader sees plain big-endian bytes.
    Bytes p = W{}.u8(1).u24(0x020304).u16(0x0506).u32(0x0708090A).u64(0x0102030405060708ull);
    FieldReader r(p, "tkhd");
    auto vf = r.read_version_flags();
    ASSERT_TRUE(vf.ok());
    EXPECT_EQ(vf->version, 1);
    EXPECT_EQ(vf->flags, 0x020304u);
    EXPECT_EQ(*r.read_u16(), 0x0506);
    EXPECT_EQ(*r.read_u24(), 0x070809u);
    EXPECT_EQ(*r.read_u8(), 0x0A);
    // 10 bytes are consumed and 8 remain, so skipping 9 fails. The u64 read below succeeds only if
    // the failed skip did not move the position.
    auto too_far = r.skip(9);
    ASSERT_FALSE(too_far.ok());
    EXPECT_EQ(too_far.error().text(), "truncated data while reading tkhd");
    EXPECT_EQ(*r.read_u64(), 0x0102030405060708ull);
    // At position 18 the sum would wrap to 17, which looks as if it were inside the buffer.
    EXPECT_FALSE(r.take(~0ull).ok()); // position + n overflows
}

TEST(BitReader, ReadsAcrossBytesAndRefusesShortReads) {
    Bytes p = {0b10110011, 0b01010101, 0xFF, 0x00, 0x12, 0x34, 0x56, 0x78, 0x9A};
    BitReader bits(p);
    EXPECT_EQ(bits.read_bits(0), 0u);
    EXPECT_EQ(bits.read_bits(3), 0b101u);
    EXPECT_EQ(bits.read_bits(7), 0b1001101u);
    // 3 + 7 bits are used, so this read takes the last 6 bits of the second byte and the next four
    // bytes.
    EXPECT_EQ(bits.read(38), 0b010101'11111111'00000000'00010010'00110100ull);
    // 48 of 72 bits are gone and 24 are left; the refused read of 25 must leave them for the next
    // line.
    EXPECT_FALSE(bits.read_bits(25).has_value());
    EXPECT_EQ(bits.read_bits(24), 0x56789Au);

    BitReader wide(p);
    EXPECT_EQ(wide.read_bits(40), 0x55FF0012u); // above 32: the last 32 bits
}

TEST(ByteSource, ReadsWholeBuffersOrFails) {
    const Bytes data = {1, 2, 3, 4, 5};
    const std::string path = testing::TempDir() + "media_byte_source.bin";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is opened for reading.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
    auto file = FileByteSource::open(path);
    ASSERT_TRUE(file.ok());
    MemoryByteSource memory(data);
    // Both sources go through the same checks by way of the base class, so they must agree on
    // error kind and text too.
    for (const ByteSource* src :
         {static_cast<const ByteSource*>(&memory), static_cast<const ByteSource*>(file->get())}) {
        EXPECT_EQ(src->len(), 5u);
        EXPECT_FALSE(src->is_empty());
        std::uint8_t buf[2] = {0xEE, 0xEE};
        EXPECT_TRUE(src->read_at(3, buf).ok());
        EXPECT_EQ(buf[1], 5);
        // An empty read exactly at the end is allowed, while one byte from the same place is past
        // the end and leaves the buffer untouched.
        EXPECT_TRUE(src->read_at(5, std::span<std::uint8_t>()).ok());
        std::uint8_t one[1] = {0xEE};
        auto past = src->read_at(5, one);
        ASSERT_FALSE(past.ok());
        EXPECT_EQ(past.error().kind, IoErrorKind::UnexpectedEof);
        EXPECT_EQ(past.error().text, "read past end of byte source");
        EXPECT_EQ(one[0], 0xEE);
        // Offset plus length would wrap to 0 here, so a bare comparison of the sum with the length
        // would let it through.
        EXPECT_FALSE(src->read_at(~0ull, one).ok());
    }
    std::remove(path.c_str());
    EXPECT_FALSE(FileByteSource::open(path).ok());
    EXPECT_TRUE(MemoryByteSource({}).is_empty());
}
