/*
 * Feeds sample tables built in memory to read_stbl, then to build_sample_index, and compares the
 * resulting samples, sync and presentation order, sample groups and remaining budget. The helpers
 * at the top write well-formed boxes, taking most entry counts from the vectors they are given;
 * tests that need a false count or a cut-off table write the box by hand. All tables go through
 * read, which keeps the track, the error text and the budget together so that one call can be
 * checked from all three sides.
 */
#include <gtest/gtest.h>

#include "builders.h"
#include "velmora/media/track.h"

using namespace velmora::media;
using namespace velmora::media::demux;
using mt::Bytes;
using mt::W;

namespace {

// Each triple is the first chunk it applies to, the samples per chunk and the sample description
// index. Chunk numbers and description indexes count from 1.
Bytes stsc(std::vector<std::array<std::uint32_t, 3>> entries) {
    W w;
    w.u32(entries.size());
    for (auto& e : entries)
        w.u32(e[0]).u32(e[1]).u32(e[2]);
    return mt::full("stsc", 0, 0, w);
}

// A nonzero constant gives every sample that size and no list follows. With constant 0 the caller
// must pass exactly count sizes for a well-formed box, as nothing here compares the two.
Bytes stsz(std::uint32_t constant, std::uint32_t count, std::vector<std::uint32_t> sizes = {}) {
    W w;
    w.u32(constant).u32(count);
    for (auto s : sizes)
        w.u32(s);
    return mt::full("stsz", 0, 0, w);
}

Bytes stco(std::vector<std::uint32_t> offsets) {
    W w;
    w.u32(offsets.size());
    for (auto o : offsets)
        w.u32(o);
    return mt::full("stco", 0, 0, w);
}

// Sample numbers count from 1 and are written in the order given, so a test can supply them
// unsorted.
Bytes stss(std::vector<std::uint32_t> numbers) {
    W w;
    w.u32(numbers.size());
    for (auto n : numbers)
        w.u32(n);
    return mt::full("stss", 0, 0, w);
}

Bytes stsd(const Bytes& entry) {
    return mt::full("stsd", 0, 0, W{}.u32(1).raw(entry));
}

// The state after one read. The budget is what remains once the samples have been charged to it.
struct Read {
    MediaTrack track;
    std::string error; // "" on success
    ReadBudget budget;
};

// The handler reaches read_stbl only through the track, so it has to be set before the call. The
// source length serves both as the file size and as the basis of the budget.
Read read(const Bytes& stbl, std::uint64_t source_len = 1 << 20, const char* handler = "vide") {
    Read r;
    r.track.handler_type = FourCc::from_bytes(reinterpret_cast<const std::uint8_t*>(handler));
    r.budget = ReadBudget::for_source_length(source_len);
    auto res = read_stbl(stbl, r.track, true, source_len, r.budget);
    if (!res)
        r.error = res.error().text();
    // Runs after a failed read as well, on whatever the track holds by then; tests that expect an
    // error compare only the text.
    build_sample_index(r.track);
    return r;
}

} // namespace

TEST(SampleTable, ExpandsChunksTimesAndSync) {
    // Three chunks of two samples, five samples: the last chunk gives one.
    Bytes stbl = mt::cat({stsc({{1, 2, 1}}), stsz(0, 5, {10, 20, 30, 40, 50}), stco({1000, 2000, 3000}),
                          mt::pairs_box("stts", {{0, 7}, {3, 100}, {1, 50}}),
                          mt::pairs_box("ctts", {{1, 0xFFFFFC00}, {1, 200}}), stss({5, 1, 3})});
    Read r = read(stbl);
    ASSERT_EQ(r.error, "");
    const auto& s = r.track.samples;
    ASSERT_EQ(s.size(), 5u);
    // Offsets restart at each chunk and grow by the preceding sizes within it: 1000 and 1000 + 10,
    // then 2000 and 2000 + 30, then 3000.
    const std::vector<std::uint64_t> offsets = {1000, 1010, 2000, 2030, 3000};
    // The zero-count 'stts' entry adds nothing. The others cover four samples, so times run 0,
    // 100, 200, 300, 350 and the fifth sample is left with duration 0.
    const std::vector<std::int64_t> decode = {0, 100, 200, 300, 350};
    // 0xFFFFFC00 is read as the signed offset -1024, and the second sample gets 100 + 200 = 300.
    // The remaining samples present at their decode time.
    const std::vector<std::int64_t> composition = {-1024, 300, 200, 300, 350}; // ctts runs out after two
    const std::vector<std::uint32_t> durations = {100, 100, 100, 50, 0};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(s[i].offset, offsets[i]) << i;
        EXPECT_EQ(s[i].decode_time, decode[i]) << i;
        EXPECT_EQ(s[i].composition_time, composition[i]) << i;
        EXPECT_EQ(s[i].duration, durations[i]) << i;
        EXPECT_EQ(s[i].description_index, 1u);
    }
    // The numbers 5, 1, 3 come back sorted and counted from 0.
    EXPECT_EQ(r.track.sync_samples, (std::vector<std::uint32_t>{0, 2, 4}));
    // Equal composition times keep decode order.
    EXPECT_EQ(r.track.presentation_order, (std::vector<std::uint32_t>{0, 2, 1, 3, 4}));
    EXPECT_EQ(r.budget.samples_left, 0x100000u - 5);
}

TEST(SampleTable, StscRules) {
    // Four one-byte samples over three chunks, shared by the cases below so that only the 'stsc'
    // entries vary.
    Bytes rest = mt::cat({stsz(0, 4, {1, 1, 1, 1}), stco({10, 20, 30}), mt::pairs_box("stts", {{4, 1}})});
    const std::string not_increasing = "invalid data: stsc first_chunk values are not increasing from 1";
    EXPECT_EQ(read(mt::cat({stsc({{1, 1, 1}, {3, 1, 1}, {3, 1, 1}}), rest})).error, not_increasing);
    EXPECT_EQ(read(mt::cat({stsc({{0, 1, 1}}), rest})).error, not_increasing);
    // A first entry that starts at chunk 2 is accepted, unlike one that starts at 0. Three chunks
    // of one sample each use three of the four sizes.
    Read late = read(mt::cat({stsc({{2, 1, 1}}), rest}));
    ASSERT_EQ(late.error, "");
    EXPECT_EQ(late.track.samples.size(), 3u); // chunk 1 uses the first entry too
    // Chunk 1 gives one sample and chunks 2 and 3 would give two each, but only four sizes exist,
    // so chunk 3 stops after the sample at offset 30.
    Read two = read(mt::cat({stsc({{1, 1, 1}, {2, 2, 2}}), rest}));
    ASSERT_EQ(two.error, "");
    ASSERT_EQ(two.track.samples.size(), 4u);
    EXPECT_EQ(two.track.samples[3].offset, 30u);
    EXPECT_EQ(two.track.samples[3].description_index, 2u);
    // Without chunk offsets the track simply has no samples.
    EXPECT_TRUE(read(mt::cat({stsc({{1, 1, 1}}), stsz(0, 1, {1})})).track.samples.empty());
}

TEST(SampleTable, SizeTables) {
    // Fifty samples of 1000 bytes are declared for a 10000-byte source. The list ends after ten,
    // which use up the byte budget exactly, and this is not an error.
    Read constant = read(mt::cat({stsc({{1, 50, 1}}), stsz(1000, 50), stco({0})}), 10000);
    ASSERT_EQ(constant.error, "");
    EXPECT_EQ(constant.track.samples.size(), 10u);
    EXPECT_EQ(constant.budget.bytes_left, 0u);

    // Four-bit sizes are packed high half first: 0x12 0x30 gives 1, 2, 3, and the last half byte
    // is padding.
    Bytes stz2_4 = mt::full("stz2", 0, 0, W{}.u24(0).u8(4).u32(3).u8(0x12).u8(0x30));
    Read nibbles = read(mt::cat({stsc({{1, 3, 1}}), stz2_4, stco({0})}));
    ASSERT_EQ(nibbles.error, "");
    ASSERT_EQ(nibbles.track.samples.size(), 3u);
    EXPECT_EQ(nibbles.track.samples[1].size, 2u);
    EXPECT_EQ(nibbles.track.samples[2].size, 3u);
    Bytes stz2_16 = mt::full("stz2", 0, 0, W{}.u24(0).u8(16).u32(2).u16(0x0102).u16(7));
    Read wide = read(mt::cat({stsc({{1, 2, 1}}), stz2_16, stco({0})}));
    ASSERT_EQ(wide.error, "");
    EXPECT_EQ(wide.track.samples[0].size, 0x0102u);

    // The compact size table allows fields of 4, 8 or 16 bits. A width of 12 is refused as
    // invalid, while a valid width with too few bytes, as in the next check, is reported as
    // truncated.
    EXPECT_EQ(read(mt::full("stz2", 0, 0, W{}.u24(0).u8(12).u32(1).u16(0))).error,
              "invalid data: stz2 field size 12");
    EXPECT_EQ(read(mt::full("stz2", 0, 0, W{}.u24(0).u8(8).u32(3).u16(0))).error,
              "truncated data while reading stz2");
}

TEST(SampleTable, TablesAreCheckedBeforeTheyAreRead) {
    const std::string truncated = "truncated data while reading stbl child";
    // The count claims 0x10000000 entries of 8 bytes, 2 GiB, with a single entry present. It has
    // to be compared with the box size before anything is sized from it.
    EXPECT_EQ(read(mt::full("stts", 0, 0, W{}.u32(0x10000000).u32(1).u32(1))).error, truncated);
    EXPECT_EQ(read(mt::full("stsz", 0, 0, W{}.u32(0).u32(3).u32(1).u32(1))).error, truncated);
    EXPECT_EQ(read(mt::full("co64", 0, 0, W{}.u32(2).u64(1))).error, truncated);
    EXPECT_EQ(read(mt::full("stsd", 0, 0, W{}.u32(5))).error, truncated);
    EXPECT_EQ(read(mt::box("sdtp", {0, 0})).error, truncated);
    // An entry error ends the read.
    EXPECT_EQ(read(stsd(mt::box("avc1", Bytes(7, 0)))).error, "truncated data while reading sample entry");
}

// In the file format a missing 'stss' makes every sample a sync sample, whereas an empty one makes
// none so. Here the box is present with zero entries.
TEST(SampleTable, StssEmptyMeansNoSync) {
    Read r = read(mt::cat({stsc({{1, 2, 1}}), stsz(0, 2, {1, 1}), stco({0}), stss({})}));
    ASSERT_EQ(r.error, "");
    EXPECT_TRUE(r.track.sync_samples.empty());
}

TEST(SampleTable, SampleGroups) {
    Bytes sbgp = mt::full("sbgp", 0, 0, W{}.cc("roll").u32(1).u32(5).u32(1));
    // Version 1 has an extra 32-bit parameter, 9 here, ahead of the entry count. Reading it as the
    // count would misplace everything after it.
    Bytes sbgp2 = mt::full("sbgp", 1, 0, W{}.cc("roll").u32(9).u32(1).u32(2).u32(1));
    Bytes sgpd = mt::full("sgpd", 1, 0, W{}.cc("roll").u32(2).u32(2).u16(0xFFFF).u16(1));
    Bytes orphan = mt::full("sgpd", 0, 0, W{}.cc("sync").u32(1).u8(5));
    // A default length of 0 means each description has its own 32-bit length in front: 1 for {7},
    // then 0 for the last one.
    Bytes own_lengths = mt::full("sgpd", 1, 0, W{}.cc("seig").u32(0).u32(2).u32(1).u8(7).u32(0).u8(8).u8(9));
    Bytes sbgp_seig = mt::full("sbgp", 0, 0, W{}.cc("seig").u32(0));
    Read r = read(mt::cat({sbgp, sgpd, sbgp2, orphan, own_lengths, sbgp_seig}));
    ASSERT_EQ(r.error, "");
    const auto& g = r.track.sample_groups;
    // The 'sync' descriptions have no matching 'sbgp' and make no group. The 'seig' group exists
    // although it has no entries, and it finds its descriptions even though they came earlier in
    // the table.
    ASSERT_EQ(g.size(), 3u);
    EXPECT_EQ(g[0].entries, (std::vector<std::array<std::uint32_t, 2>>{{5, 1}}));
    EXPECT_EQ(g[0].descriptions, (std::vector<Bytes>{{0xFF, 0xFF}, {0, 1}}));
    EXPECT_TRUE(g[1].descriptions.empty()); // only the first group of a type gets them
    EXPECT_EQ(g[2].descriptions, (std::vector<Bytes>{{7}, {8, 9}})); // length 0 takes the rest
}

namespace {

Bytes pcm_entry(std::uint16_t channels, std::uint16_t bits) {
    return mt::box("twos", mt::sound_payload(0, channels, bits, 48000));
}

} // namespace

TEST(SampleTable, PcmChunksBecomePieces) {
    // The entry describes 2 channels of 16 bits, 4 bytes per frame, while 'stsz' says 1. The piece
    // is sized from the entry, 48000 * 4 = 192000 bytes, and its duration is the sum of the 48000
    // frames.
    Read one = read(mt::cat({stsd(pcm_entry(2, 16)), stsc({{1, 48000, 1}}), stsz(1, 48000), stco({100}),
                             mt::pairs_box("stts", {{48000, 1}})}),
                    1 << 20, "soun");
    ASSERT_EQ(one.error, "");
    EXPECT_TRUE(one.track.pcm_grouped);
    ASSERT_EQ(one.track.samples.size(), 1u);
    EXPECT_EQ(one.track.samples[0].size, 192000u);
    EXPECT_EQ(one.track.samples[0].duration, 48000u);

    // 10,000,000 frames of 4 bytes: pieces of 16 MiB.
    const std::uint64_t big = 64ull << 20;
    Read split = read(mt::cat({stsd(pcm_entry(2, 16)), stsc({{1, 10000000, 1}}), stsz(4, 10000000), stco({0}),
                               mt::pairs_box("stts", {{10000000, 1}})}),
                      big, "soun");
    ASSERT_EQ(split.error, "");
    const auto& s = split.track.samples;
    // 16777216 / 4 = 4194304 frames fill a piece. Two full pieces cover 8388608 frames and the
    // third takes the remaining 1611392.
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].size, 16777216u);
    EXPECT_EQ(s[0].duration, 4194304u);
    EXPECT_EQ(s[1].offset, 16777216u);
    EXPECT_EQ(s[1].decode_time, 4194304);
    EXPECT_EQ(s[2].duration, 10000000u - 2 * 4194304u);
    EXPECT_EQ(split.budget.bytes_left, big - 2 * 16777216ull); // the last piece fits whole

    // Frames of one byte each by 'stsz', four by the entry: the chunk claims more than the file holds.
    Read too_big =
        read(mt::cat({stsd(pcm_entry(2, 16)), stsc({{1, 10000000, 1}}), stsz(1, 10000000), stco({0})}),
             20000000, "soun");
    EXPECT_EQ(too_big.error, "size limit exceeded: PCM chunk size");
}

TEST(SampleTable, BudgetRefusesTooManySamples) {
    // Constant-size samples beyond the sample allowance of a small file.
    Bytes stbl = mt::cat({stsc({{1, 0xFFFFFFFF, 1}}), stsz(1, 0xFFFFFFFF), stco({0})});
    Read r = read(stbl, 64ull << 20);
    EXPECT_EQ(r.error, "size limit exceeded: sample count");
    ReadBudget budget{10, 100};
    // A refused request must leave the budget as it was, so asking for exactly the ten that remain
    // still succeeds.
    EXPECT_FALSE(consume_samples(budget, 11).ok());
    EXPECT_EQ(budget.samples_left, 10u);
    EXPECT_TRUE(consume_samples(budget, 10).ok());
    // The sample allowance has a floor of 0x100000 and a ceiling of 0x4000000. Between them 8 MiB
    // yields 0x200000, one sample for every four bytes.
    EXPECT_EQ(ReadBudget::for_source_length(100).samples_left, 0x100000u);
    EXPECT_EQ(ReadBudget::for_source_length(1ull << 40).samples_left, 0x4000000u);
    EXPECT_EQ(ReadBudget::for_source_length(0x800000).samples_left, 0x200000u);
}
