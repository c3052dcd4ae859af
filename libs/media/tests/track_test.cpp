/*
 * Runs whole 'trak' payloads through read_trak and checks the headers, edits, names, references
 * and samples that end up in the MediaTrack, along with the separate edit_offset and mdhd_language
 * calculations. The helpers build a track header and the smallest media box that is accepted, so a
 * test adds only the box it is about. A recurring question is which damage fails the track and
 * which only ends a list early.
 */
#include <gtest/gtest.h>

#include "builders.h"
#include "velmora/media/track.h"

using namespace velmora::media;
using namespace velmora::media::demux;
using mt::Bytes;
using mt::W;

namespace {

struct Read {
    velmora::Result<MediaTrack, MediaError> track;
    std::string error() const { return track.ok() ? "ok" : track.error().text(); }
};

// The budget lives only for this call, so these tests cannot see what was charged to it. The movie
// timescale matters because edit durations are counted in it.
Read read(const Bytes& trak_payload, std::uint32_t movie_timescale = 1000) {
    ReadBudget budget = ReadBudget::for_source_length(1 << 20);
    return {read_trak(trak_payload, MovieContext{movie_timescale, false}, 1 << 20, budget)};
}

// Strips the 32-bit size and the type; a box with a 64-bit size would need 16 bytes removed.
Bytes payload_of(const Bytes& box) {
    return Bytes(box.begin() + 8, box.end());
}

// Version 1 widens both dates and the duration to 64 bits. Version 0 comes to 84 bytes, which is
// why dropping one byte gives the 83-byte case below.
Bytes tkhd_payload(std::uint8_t version, std::uint32_t flags, std::uint32_t width) {
    W w;
    w.u8(version).u24(flags).zeros(version == 1 ? 16 : 8).u32(7).zeros(4);
    if (version == 1) {
        w.u64(5000);
    } else {
        w.u32(5000);
    }
    w.zeros(8).u16(0).u16(2).u16(0x0100).u16(0);
    // Only the first matrix cell is set, to 2.0 in 16.16 fixed point, so that a matrix that was
    // read can be told from the identity default.
    for (int i = 0; i < 9; ++i)
        w.u32(i == 0 ? 0x20000 : 0);
    // Width and height are 16.16 fixed point: 0x01E00000 is 480, and the 0x02800000 passed by a
    // test is 640.
    w.u32(width).u32(0x01E00000);
    return w;
}

// Has no 'minf', so a track built from it has no samples. The media lasts 96000 units at 48000 per
// second.
Bytes minimal_mdia(const char* handler = "vide") {
    return mt::box("mdia",
                   mt::cat({mt::full("mdhd", 0, 0, W{}.zeros(8).u32(48000).u32(96000).u16(0x15C7).u16(0)),
                            mt::full("hdlr", 0, 0, W{}.u32(0).cc(handler).zeros(12).str("Video").u8(0))}));
}

} // namespace

TEST(Trak, ReadsHeadersAndDefaults) {
    auto r = read(mt::cat({mt::box("tkhd", tkhd_payload(0, 0, 0x02800000)), minimal_mdia("sbtl")}));
    ASSERT_TRUE(r.track.ok()) << r.error();
    const MediaTrack& t = *r.track;
    EXPECT_EQ(t.track_id, 7u);
    EXPECT_EQ(t.track_duration, 5000u);
    EXPECT_FALSE(t.enabled);
    EXPECT_EQ(t.width, 640u);
    EXPECT_EQ(t.height, 480u);
    EXPECT_EQ(t.alternate_group, 2);
    EXPECT_EQ(t.volume, 0x0100);
    EXPECT_EQ(t.matrix[0], 0x20000);
    EXPECT_EQ(t.kind, MediaKind::Text);
    EXPECT_EQ(t.timescale, 48000u);
    EXPECT_EQ(t.media_duration, 96000u);
    EXPECT_EQ(t.language, "eng");
    EXPECT_EQ(t.handler_name, "Video");
    EXPECT_TRUE(t.samples.empty());

    auto v1 = read(mt::cat({mt::box("tkhd", tkhd_payload(1, 1, 0)), minimal_mdia("meta")}));
    ASSERT_TRUE(v1.track.ok());
    EXPECT_TRUE(v1.track->enabled);
    EXPECT_EQ(v1.track->track_duration, 5000u);
    EXPECT_EQ(v1.track->kind, MediaKind::Other);

    // The track header may be absent. The track then counts as enabled and has the identity
    // matrix.
    auto bare = read(minimal_mdia());
    ASSERT_TRUE(bare.track.ok());
    EXPECT_EQ(bare.track->matrix, kIdentityMatrix);
    EXPECT_TRUE(bare.track->enabled);
}

TEST(Trak, RefusesShortOrMissingBoxes) {
    // One byte below the 84 that version 0 needs.
    Bytes tkhd83 = tkhd_payload(0, 1, 0);
    tkhd83.pop_back();
    // Two version 1 edits take 8 + 2 * 20 = 48 bytes, so this list is one byte short.
    Bytes elst47 = W{}.u8(1).u24(0).u32(2).zeros(39);
    struct Case {
        const char* name;
        Bytes payload;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"tkhd only", mt::box("tkhd", tkhd_payload(0, 1, 0)), "invalid data: trak without mdia"},
        {"tkhd 83", mt::cat({mt::box("tkhd", tkhd83), minimal_mdia()}), "truncated data while reading tkhd"},
        {"elst 47", mt::cat({mt::box("edts", mt::box("elst", elst47)), minimal_mdia()}),
         "truncated data while reading elst"},
        {"hdlr 23", mt::box("mdia", mt::box("hdlr", Bytes(23, 0))), "truncated data while reading hdlr"},
        {"mdhd 21", mt::box("mdia", mt::box("mdhd", Bytes(21, 0))), "truncated data while reading mdhd"},
        {"bad child", mt::cat({minimal_mdia(), W{}.u32(99).cc("free")}),
         "invalid data: box 'free' size 99 exceeds its container (8 bytes left)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(read(c.payload).error(), c.error) << c.name;

    // The media time ~0 is read as the signed value -1, which marks an empty edit.
    Bytes elst48 = W{}.u8(1).u24(0).u32(2).u64(1000).u64(~0ull).u32(0x10000).u64(500).u64(0).u32(0x10000);
    auto ok = read(mt::cat({mt::box("edts", mt::box("elst", elst48)), minimal_mdia()}));
    ASSERT_TRUE(ok.track.ok()) << ok.error();
    ASSERT_EQ(ok.track->edits.size(), 2u);
    EXPECT_EQ(ok.track->edits[0].media_time, -1);
    // Empty edit of 1000 movie units at 1000/s, track at 48000/s.
    EXPECT_EQ(ok.track->edit_offset, 48000);
}

// The offset is the empty time before the first media edit, rescaled to the track, minus that
// edit's media time: 1000 * 48000 / 1000 - 500 = 47500. A movie timescale of 0 cannot be divided
// by, so the empty edit then counts as nothing and -10 remains. Sums too large for 64 bits, and
// the negation of INT64_MIN, stop at INT64_MAX.
TEST(Trak, EditOffset) {
    EXPECT_EQ(edit_offset({{1000, -1, 0}, {500, 500, 0}}, 1000, 48000), 47500);
    EXPECT_EQ(edit_offset({{100, 1024, 0}}, 1000, 48000), -1024);
    EXPECT_EQ(edit_offset({{1000, -1, 0}, {500, 10, 0}}, 0, 48000), -10);
    EXPECT_EQ(edit_offset({{1000, -1, 0}}, 1000, 48000), 0); // no media edit
    EXPECT_EQ(edit_offset({{~0ull, -1, 0}, {~0ull, -1, 0}, {1, 0, 0}}, 1, 0xFFFFFFFF), INT64_MAX);
    EXPECT_EQ(edit_offset({{0, INT64_MIN, 0}}, 1, 1), INT64_MAX);
}

// The code packs three 5-bit letters, each offset by 0x60: 0x15C7 holds 5, 14, 7, which is "eng".
// The top bit is ignored, so 0x95C7 reads the same. Small values are Macintosh language codes,
// where 0 is English; 0x7FFF does not spell letters and gives "und".
TEST(Trak, MdhdLanguage) {
    const std::vector<std::pair<std::uint16_t, std::string>> cases = {
        {0x55C4, "und"}, {0x15C7, "eng"}, {0, "eng"}, {5, "und"}, {0x95C7, "eng"}, {0x7FFF, "und"}};
    for (auto [value, text] : cases)
        EXPECT_EQ(mdhd_language(value), text) << value;
}

TEST(Trak, HandlerNames) {
    // Returns the error text in place of the name, so a failed parse shows up in the comparison.
    auto name_of = [](const Bytes& hdlr_payload) {
        auto r = read(mt::box("mdia", mt::box("hdlr", hdlr_payload)));
        return r.track.ok() ? r.track->handler_name : r.error();
    };
    Bytes head = W{}.u32(0).u32(0).cc("vide").zeros(12);
    // The first byte, 12, equals the number of characters after it and is taken as a length, not
    // as part of the name. Names without such a prefix run to the first zero byte or the end of
    // the box, as the cases below show.
    EXPECT_EQ(name_of(mt::cat({head, W{}.u8(12).str("Apple Video!")})), "Apple Video!");
    EXPECT_EQ(name_of(mt::cat({head, Bytes{0}})), "");
    EXPECT_EQ(name_of(mt::cat({head, Bytes{'A'}})), "A");
    EXPECT_EQ(name_of(mt::cat({head, W{}.str("Sound").u8(0).str("junk")})), "Sound");
    // A byte that is not valid UTF-8 becomes U+FFFD, the three bytes EF BF BD.
    EXPECT_EQ(name_of(mt::cat({head, Bytes{'a', 0xFF}})), "a\xEF\xBF\xBD");
}

TEST(Trak, DamagedMinfListKeepsWhatCameFirst) {
    mt::TrackSpec spec;
    spec.entry = mt::box("avc1", mt::visual_payload(16, 16));
    spec.stts = {{2, 100}};
    spec.sizes = {10, 10};
    spec.stsc = {{1, 2, 1}};
    spec.chunk_offsets = {100};
    Bytes trak = mt::trak(spec);
    // Find the 'stbl' box inside the built track and rebuild 'minf' around it.
    Bytes full = payload_of(trak);
    auto pos = std::search(full.begin(), full.end(), std::begin("stbl"), std::begin("stbl") + 4) - 4;
    // Takes everything from the box's size field to the end of the track, so the box is copied
    // with its header.
    Bytes stbl(pos, full.end());
    // Claims 50 bytes but consists of its 8-byte header alone. Directly inside 'trak' such a child
    // is an error, as "bad child" above shows; inside 'minf' it only ends the list.
    Bytes damage = W{}.u32(50).cc("junk");
    Bytes mdia = mt::box("mdia", mt::cat({mt::full("hdlr", 0, 0, W{}.u32(0).cc("vide").zeros(12)),
                                          mt::box("minf", mt::cat({stbl, damage}))}));
    auto after = read(mdia);
    ASSERT_TRUE(after.track.ok()) << after.error();
    EXPECT_EQ(after.track->samples.size(), 2u);
    Bytes mdia_before = mt::box("mdia", mt::cat({mt::full("hdlr", 0, 0, W{}.u32(0).cc("vide").zeros(12)),
                                                 mt::box("minf", mt::cat({damage, stbl}))}));
    auto before = read(mdia_before);
    ASSERT_TRUE(before.track.ok()) << before.error();
    // The damage comes first here, so 'stbl' is never reached; the track is still accepted, just
    // without samples.
    EXPECT_TRUE(before.track->samples.empty());
}

TEST(Trak, TrackReferences) {
    // The 'chap' payload is two track numbers and one stray byte, which is ignored. The next child
    // claims a size of 3, less than its own header, and ends the list without failing the track.
    Bytes tref = mt::box("tref", mt::cat({mt::box("chap", W{}.u32(2).u32(3).u8(9)), W{}.u32(3).cc("bad!")}));
    auto r = read(mt::cat({tref, minimal_mdia()}));
    ASSERT_TRUE(r.track.ok()) << r.error();
    ASSERT_EQ(r.track->references.size(), 1u);
    EXPECT_EQ(r.track->references[0].reference_type, FourCc("chap"));
    EXPECT_EQ(r.track->references[0].track_ids, (std::vector<std::uint32_t>{2, 3}));
}
