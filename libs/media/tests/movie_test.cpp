/*
 * Builds small movies in memory, box by box, and checks what movie::read_container and
 * movie::probe make of them, down to the error texts. A test usually starts from the track
 * description that video() or audio() returns, changes a few fields, turns it into a box with
 * mt::trak and wraps it with make_movie. The bytes then go through probe() or container(), which
 * put them behind a MemoryByteSource. The sample tables describe pictures that are mostly absent
 * from the file, since these checks need the headers and not the picture data. Tests share no
 * state, so each can run alone.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "builders.h"
#include "velmora/media/movie.h"

using namespace velmora::media;
using mt::Bytes;
using mt::W;

namespace {

// The profile is written twice, as the second byte of the payload and again after 0x67, so that
// both places agree.
Bytes avcc(std::uint8_t profile) {
    return mt::box("avcC", Bytes{1, profile, 0, 30, 0xFF, 0xE1, 0, 2, 0x67, profile, 1, 0, 1, 0x68});
}

// Boxes passed in more follow the 'avcC' box inside the sample entry.
Bytes avc1(std::uint16_t w = 64, std::uint16_t h = 48, std::uint8_t profile = 100, const Bytes& more = {}) {
    return mt::box("avc1", mt::visual_payload(w, h, mt::cat({avcc(profile), more})));
}

// Puts all samples, one byte each, into a single chunk at offset 0. The defaults give 3 samples of
// 40 ticks at 1000 ticks a second, which is 0.12 s at 25 frames a second.
mt::TrackSpec video(const Bytes& entry, std::uint32_t samples = 3, std::uint32_t duration = 40,
                    std::uint32_t timescale = 1000) {
    mt::TrackSpec s;
    s.entry = entry;
    s.timescale = timescale;
    s.stts = {{samples, duration}};
    s.sizes.assign(samples, 1);
    s.stsc = {{1, samples, 1}};
    s.chunk_offsets = {0};
    return s;
}

// Uses the same tables as a picture track, with 1024 ticks a sample at 48000 a second, and then
// changes the handler that marks the track as sound.
mt::TrackSpec audio(std::uint32_t track_id, std::uint32_t samples = 2) {
    mt::TrackSpec s = video(mt::box("mp4a", mt::sound_payload(0, 2, 16, 48000)), samples, 1024, 48000);
    s.handler = "soun";
    s.track_id = track_id;
    return s;
}

// A null major leaves out the 'ftyp' box. extra_moov goes inside 'moov' after the tracks, while
// tail follows it at the top level. The header states a duration of 0, so a longer one has to come
// from the tracks.
Bytes make_movie(const char* major, std::initializer_list<Bytes> traks, const Bytes& extra_moov = {},
                 const Bytes& tail = {}, std::uint32_t movie_timescale = 1000) {
    Bytes moov = mt::box("moov", mt::cat({mt::mvhd(movie_timescale, 0), mt::cat(traks), extra_moov}));
    return mt::cat({major ? mt::ftyp(major) : Bytes{}, moov, tail});
}

velmora::Result<ProbedMovie, MovieError> probe(const Bytes& file) {
    return movie::probe(std::make_shared<MemoryByteSource>(file));
}

// Returning "ok" lets an unexpected success show up as a text mismatch, without asking a good
// result for its error.
std::string probe_error(const Bytes& file) {
    auto r = probe(file);
    return r.ok() ? "ok" : r.error().fmt();
}

velmora::Result<MovieContainer, MediaError> container(const Bytes& file) {
    return movie::read_container(MemoryByteSource(file));
}

// A source of zeros, as long as it says, with a movie header at its start.
class HugeSource final : public ByteSource {
public:
    // Only the head is stored, so a test can present a file of more than a gigabyte without
    // allocating it.
    HugeSource(std::uint64_t len, Bytes head) : len_(len), head_(std::move(head)) {}
    std::uint64_t len() const override { return len_; }
    velmora::Result<void, IoError> read_at(std::uint64_t offset,
                                           std::span<std::uint8_t> buffer) const override {
        if (offset + buffer.size() > len_)
            return velmora::err(IoError{IoErrorKind::UnexpectedEof, "past end"});
        for (std::size_t i = 0; i < buffer.size(); ++i) {
            // Bytes past the head read as zero.
            buffer[i] = offset + i < head_.size() ? head_[offset + i] : 0;
        }
        return {};
    }

private:
    std::uint64_t len_;
    Bytes head_;
};

} // namespace

TEST(Container, MissingOrUnreadableHeaders) {
    const std::string no_moov = "not a readable movie: no moov box found";
    EXPECT_EQ(probe_error(mt::cat({mt::ftyp("isom"), mt::box("mdat", Bytes(20, 1))})), no_moov);
    // Seven bytes cannot hold an eight-byte box header. Such a rest ends the scan quietly, so the
    // error is the missing 'moov' and not truncated data.
    EXPECT_EQ(probe_error(Bytes{0, 0, 0, 8, 'm', 'o', 'o'}), no_moov);
    EXPECT_EQ(probe_error(make_movie("isom", {}, mt::box("cmov", {}))),
              "not a readable movie: unsupported: compressed movie header (cmov)");
    // The container is readable here; it is the probe that refuses a movie without tracks.
    EXPECT_EQ(probe_error(make_movie("isom", {})), "the movie has no video track");
    EXPECT_EQ(probe_error(mt::cat({mt::box("ftyp", {1, 2}), mt::box("moov", {})})),
              "not a readable movie: truncated data while reading ftyp");
    EXPECT_EQ(probe_error(mt::box("moov", mt::full("mvhd", 0, 0, Bytes(10, 0)))),
              "not a readable movie: truncated data while reading mvhd");
    // The five 32-bit fields of 'trex' need 20 bytes, and this one is a single byte short.
    EXPECT_EQ(probe_error(mt::box("moov", mt::box("mvex", mt::full("trex", 0, 0, Bytes(19, 0))))),
              "not a readable movie: truncated data while reading trex");
    // A size below the eight header bytes is an error at once, even though a 'moov' follows.
    EXPECT_EQ(probe_error(mt::cat({W{}.u32(7).cc("free"), mt::box("moov", {})})),
              "not a readable movie: invalid data: box 'free' size 7 smaller than its header");
}

TEST(Container, HeaderBoxLimits) {
    Bytes moov = mt::box("moov", mt::mvhd(1000, 0));
    auto ftyp_of = [](std::size_t payload) {
        // The brand counts towards the payload, so four fewer zeros are added.
        return mt::box("ftyp", mt::cat({W{}.cc("isom"), Bytes(payload - 4, 0)}));
    };
    // The limit is inclusive: 65536 bytes pass and 65537 do not.
    EXPECT_TRUE(container(mt::cat({ftyp_of(65536), moov})).ok());
    auto over = container(mt::cat({ftyp_of(65537), moov}));
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().text(), "size limit exceeded: header box");

    const std::uint64_t huge = 0x40000000ull + 9; // one byte more than the limit allows
    // Size 0 means that the box runs to the end of the file. Less its eight-byte header that
    // leaves 0x40000001 bytes, and the size must be refused before the content is read.
    auto big = movie::read_container(HugeSource(huge, W{}.u32(0).cc("moov")));
    ASSERT_FALSE(big.ok());
    EXPECT_EQ(big.error().text(), "size limit exceeded: header box");
}

TEST(Container, ScanStopsOnCraftedSizes) {
    // A 64-bit size that would wrap the scan position back to the start.
    Bytes wrap = W{}.u32(1).cc("free").u64(~0ull - 7);
    auto c = container(mt::cat({mt::box("moov", mt::mvhd(600, 1200)), wrap, Bytes(32, 0)}));
    ASSERT_TRUE(c.ok()) << c.error().text();
    EXPECT_EQ(c->timescale, 600u);
    // A 'moov' whose size runs past the end of the file is read up to the end.
    Bytes cut = mt::box("moov", mt::cat({mt::mvhd(600, 1200), mt::box("free", Bytes(10, 0))}));
    // Byte 3 is the lowest byte of the big-endian box size. The addition does not carry, so the
    // box must stay small enough for the sum to fit in one byte.
    cut[3] += 100;
    auto clipped = container(cut);
    ASSERT_TRUE(clipped.ok()) << clipped.error().text();
    EXPECT_EQ(clipped->duration, 1200u);
    // Boxes after a size-0 box are never looked at.
    auto to_end = container(mt::cat({W{}.u32(0).cc("mdat").u32(1), mt::box("moov", {})}));
    ASSERT_FALSE(to_end.ok());
    EXPECT_EQ(to_end.error().kind, MediaErrorKind::NoMoov);
}

TEST(Container, QuickTimeFlagDecidesSoundFields) {
    mt::TrackSpec s = audio(1);
    // Version 1 of the QuickTime sound entry adds four 32-bit fields; the third, 4 here, is the
    // bytes per frame.
    s.entry = mt::box("twos", mt::sound_payload(1, 2, 16, 48000, W{}.u32(1).u32(2).u32(4).u32(2)));
    // A file without 'ftyp' counts as QuickTime, just like one with the brand "qt  ". The two
    // spaces are part of the four-character code.
    for (const char* major : {static_cast<const char*>(nullptr), "isom", "qt  "}) {
        auto c = container(make_movie(major, {mt::trak(s)}));
        ASSERT_TRUE(c.ok()) << c.error().text();
        const bool qt = major == nullptr || std::string(major) == "qt  ";
        EXPECT_EQ(c->quicktime, qt);
        const auto& sound = *c->tracks[0].sample_entries[0].sound;
        EXPECT_EQ(sound.version, 1);
        // Outside QuickTime the extra fields are not taken over and the value stays 0, although
        // the version is still reported as 1.
        EXPECT_EQ(sound.bytes_per_frame, qt ? 4u : 0u);
    }
    auto brands = container(make_movie("isom", {}));
    EXPECT_EQ(brands->major_brand, FourCc("isom"));
    EXPECT_EQ(brands->minor_version, 0x200u);
    EXPECT_EQ(brands->compatible_brands, (std::vector<FourCc>{FourCc("isom"), FourCc("mp41")}));
}

namespace {

// A fragment with one track run. The 'trun' flags 0x300 announce a duration and a size for each
// sample, which are the pairs the loop writes, so the two must change together.
Bytes moof(std::uint32_t track_id, std::uint32_t samples, std::uint32_t duration) {
    W run;
    run.u32(samples);
    for (std::uint32_t i = 0; i < samples; ++i)
        run.u32(duration).u32(1);
    Bytes traf = mt::box("traf", mt::cat({mt::full("tfhd", 0, 0x020000, W{}.u32(track_id)),
                                          mt::full("trun", 0, 0x000300, run)}));
    return mt::box("moof", mt::cat({mt::full("mfhd", 0, 0, W{}.u32(1)), traf}));
}

} // namespace

TEST(Container, FragmentsBeforeAndAfterTheMovieHeader) {
    mt::TrackSpec s = video(avc1(), 0);
    // With its tables emptied the track has no samples of its own, and all of them must come from
    // the fragments.
    s.sizes.clear();
    s.stts.clear();
    s.chunk_offsets.clear();
    Bytes mvex = mt::box("mvex", mt::full("trex", 0, 0, W{}.u32(1).u32(1).u32(0).u32(0).u32(0)));
    // The first fragment precedes the track it belongs to, so the reader cannot attach its samples
    // until 'moov' is read. The null major avoids a second 'ftyp'.
    Bytes file = mt::cat({mt::ftyp("iso6"), moof(1, 2, 500),
                          make_movie(nullptr, {mt::trak(s)}, mvex, mt::cat({moof(1, 3, 500), moof(7, 1, 1)})),
                          mt::box("moov", mt::mvhd(1, 1))});
    auto c = container(file);
    ASSERT_TRUE(c.ok()) << c.error().text();
    EXPECT_TRUE(c->fragmented);
    // The fragment for track 7, which does not exist, is counted too, but its sample goes nowhere:
    // 2 + 3 samples remain.
    EXPECT_EQ(c->fragment_count, 3u);
    EXPECT_EQ(c->timescale, 1000u); // the second 'moov' is ignored
    ASSERT_EQ(c->tracks[0].samples.size(), 5u);
    // Five samples of 500 ticks start at 0, 500, 1000, 1500 and 2000, so the track ends at 2500.
    // The second fragment continues where the first one stopped.
    EXPECT_EQ(c->tracks[0].samples[4].decode_time, 2000);
    EXPECT_EQ(c->tracks[0].media_duration, 2500u);
    EXPECT_EQ(c->duration, 2500u); // 'mvhd' says 0: raised from the samples

    auto p = probe(file);
    ASSERT_TRUE(p.ok()) << p.error().fmt();
    EXPECT_EQ(p->info.frame_count, 5u);
    EXPECT_DOUBLE_EQ(p->info.duration, 2.5);
    EXPECT_DOUBLE_EQ(p->info.frame_rate, 2.0);
}

TEST(Probe, ChoosesTheVideoTrack) {
    mt::TrackSpec disabled = video(avc1(64, 48), 3);
    // Clearing the flags marks the track as disabled.
    disabled.tkhd_flags = 0;
    mt::TrackSpec second = video(avc1(32, 16), 4);
    second.track_id = 2;
    auto p = probe(make_movie("isom", {mt::trak(disabled), mt::trak(second)}));
    ASSERT_TRUE(p.ok());
    // video_track is an index into the tracks, not a track id: the chosen track has id 2 and index
    // 1. The enabled track wins although it comes later.
    EXPECT_EQ(p->video_track, 1u);
    EXPECT_EQ(p->info.width, 32u);
    EXPECT_FALSE(p->info.has_audio);

    mt::TrackSpec empty = video(avc1(32, 16), 0);
    empty.sizes.clear();
    auto fallback = probe(make_movie("isom", {mt::trak(disabled), mt::trak(empty)}));
    ASSERT_TRUE(fallback.ok());
    // An enabled track without samples loses to a disabled one that has some.
    EXPECT_EQ(fallback->video_track, 0u);

    mt::TrackSpec quiet = audio(3);
    quiet.tkhd_flags = 0;
    auto with_audio = probe(make_movie("isom", {mt::trak(quiet), mt::trak(second)}));
    ASSERT_TRUE(with_audio.ok());
    // Sound is reported even when its track is disabled.
    EXPECT_TRUE(with_audio->info.has_audio);
    EXPECT_EQ(probe_error(make_movie("isom", {mt::trak(audio(1))})), "the movie has no video track");
}

TEST(Probe, RateAndDuration) {
    auto info = [](const mt::TrackSpec& s) {
        auto p = probe(make_movie("isom", {mt::trak(s)}));
        EXPECT_TRUE(p.ok()) << p.error().fmt();
        return p.ok() ? p->info : VideoInfo{};
    };
    // 12800 / 512 gives 25 frames a second, and 10 * 512 / 12800 gives 0.4 s.
    VideoInfo pal = info(video(avc1(), 10, 512, 12800));
    EXPECT_DOUBLE_EQ(pal.frame_rate, 25.0);
    EXPECT_DOUBLE_EQ(pal.duration, 0.4);

    mt::TrackSpec ntsc = video(avc1(), 4, 0, 30000);
    // The rate follows the most frequent duration, 1001. The average of the four, 1001.5, would
    // give a slightly different rate and fail the comparison.
    ntsc.stts = {{1, 1002}, {2, 1001}, {1, 1002}};
    EXPECT_DOUBLE_EQ(info(ntsc).frame_rate, 30000.0 / 1001);

    // Starts at -1 s by its edit list, ends at 9 s.
    mt::TrackSpec early = video(avc1(), 10, 1000, 1000);
    // The edit starts at media time 1000, which moves the first picture to -1 s. The duration
    // counts from there, so it is 10 s and not 9.
    early.edts = mt::box("edts", mt::full("elst", 0, 0, W{}.u32(1).u32(10000).u32(1000).u32(0x10000)));
    VideoInfo e = info(early);
    EXPECT_DOUBLE_EQ(e.duration, 10.0);

    // Without sample durations the rate has to come from the gaps between presentation times.
    // Those are 40 ticks except the last, from 1920 to 2000; averaging all 49 gaps would give 24.5
    // instead of 25.
    mt::TrackSpec still = video(avc1(), 50, 0, 1000);
    for (std::uint32_t i = 0; i < 50; ++i)
        still.ctts.push_back({1, i * 40});
    still.ctts.back().second = 2000; // the last one at 2 s
    EXPECT_DOUBLE_EQ(info(still).frame_rate, 25.0);

    // A single picture without a duration offers no gap to measure, so the rate is 0 and not a
    // division by zero.
    VideoInfo single = info(video(avc1(), 1, 0, 1000));
    EXPECT_DOUBLE_EQ(single.duration, 0.0);
    EXPECT_DOUBLE_EQ(single.frame_rate, 0.0);
}

TEST(Probe, CodecTable) {
    struct Case {
        Bytes entry;
        const char* codec;
        const char* detail;
        bool decodable;
        const char* reason;
    };
    // Profile 118 shows that an H.264 profile without a known name is still accepted and is
    // described with a question mark.
    const std::vector<Case> cases = {
        {avc1(64, 48, 100), "h264", "H.264 High", true, ""},
        {avc1(64, 48, 66), "h264", "H.264 Baseline", true, ""},
        {avc1(64, 48, 110), "h264", "H.264 High 10", false,
         "H.264 High 10 (only 8-bit 4:2:0 H.264 is supported)"},
        {avc1(64, 48, 118), "h264", "H.264 ?", true, ""},
        {mt::box("apcs", mt::visual_payload(64, 48)), "prores", "Apple ProRes 422 LT", true, ""},
        {mt::box("ap4x", mt::visual_payload(64, 48)), "prores", "Apple ProRes 4444 XQ", true, ""},
        {mt::box("jpeg", mt::visual_payload(64, 48)), "mjpeg", "Motion JPEG", true, ""},
        {mt::box("mjpb", mt::visual_payload(64, 48)), "mjpeg", "MJPEG", false,
         "mjpeg pictures are not supported yet (H.264, ProRes and Motion JPEG are)"},
        {mt::box("hvc1", mt::visual_payload(64, 48, mt::box("hvcC", Bytes(23, 0)))), "hevc", "HEVC", false,
         "hevc pictures are not supported yet (H.264, ProRes and Motion JPEG are)"},
        {mt::box("mp4v", mt::visual_payload(64, 48)), "unknown", "UNKNOWN", false,
         "unknown pictures are not supported yet (H.264, ProRes and Motion JPEG are)"},
    };
    for (const Case& c : cases) {
        auto p = probe(make_movie("isom", {mt::trak(video(c.entry))}));
        ASSERT_TRUE(p.ok()) << c.detail << ": " << p.error().fmt();
        EXPECT_EQ(p->info.codec, c.codec);
        EXPECT_EQ(p->info.codec_detail, c.detail);
        EXPECT_EQ(p->info.decodable, c.decodable) << c.detail;
        // The reason is compared only when no decoder was chosen; the decodable rows leave it
        // empty.
        if (const auto* none = std::get_if<NoDecoder>(&p->decoder)) {
            EXPECT_EQ(none->reason, c.reason);
        }
    }
    // The decoder gets the configuration written back.
    auto h264 = probe(make_movie("isom", {mt::trak(video(avc1()))}));
    Bytes expected = avcc(100);
    // The first eight bytes are the size and type of the 'avcC' box; the decoder gets the payload
    // alone.
    EXPECT_EQ(std::get<H264Decoder>(h264->decoder).avcc, Bytes(expected.begin() + 8, expected.end()));

    // A track without a sample entry still probes. Its size comes from the track header, and the
    // missing entry becomes the reason for having no decoder.
    mt::TrackSpec bare = video(Bytes{}, 2);
    bare.width = 320;
    bare.height = 240;
    auto none = probe(make_movie("isom", {mt::trak(bare)}));
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(none->info.codec, "unknown");
    EXPECT_EQ(none->info.codec_detail, "unknown");
    EXPECT_EQ(std::get<NoDecoder>(none->decoder).reason, "the video track has no sample description");
    EXPECT_EQ(none->info.width, 320u);
}

TEST(Probe, PictureSizeAndAspect) {
    auto sized = [](std::uint16_t w, std::uint16_t h, const Bytes& more = {}) {
        mt::TrackSpec s = video(mt::box("hvc1", mt::visual_payload(w, h, more)));
        // The track header gives a size unlike the sample entry's, so the results show which of
        // the two was used.
        s.width = 1920;
        s.height = 1080;
        return probe(make_movie("isom", {mt::trak(s)}));
    };
    EXPECT_TRUE(sized(8192, 8192).ok());
    // One more row is too large. The limit applies even though this codec has no decoder, so it
    // comes as an error and not as a NoDecoder reason.
    auto over = sized(8192, 8193);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().fmt(), "unsupported: 8192x8193 is larger than Velmora decodes");
    // A sample entry of 0x0 falls back to the size in the track header.
    auto from_tkhd = sized(0, 0, mt::box("pasp", W{}.u32(4).u32(3)));
    ASSERT_TRUE(from_tkhd.ok());
    EXPECT_EQ(from_tkhd->info.width, 1920u);
    EXPECT_EQ(from_tkhd->info.height, 1080u);
    EXPECT_DOUBLE_EQ(from_tkhd->info.pixel_aspect, 4.0 / 3.0);
    // An aspect of 0:3 is meaningless and is replaced by square pixels.
    EXPECT_DOUBLE_EQ(sized(64, 48, mt::box("pasp", W{}.u32(0).u32(3)))->info.pixel_aspect, 1.0);
}

TEST(Probe, PresentationOrderAndRank) {
    mt::TrackSpec s = video(avc1(), 4, 100, 1000);
    s.ctts = {{1, 100}, {1, 300}, {2, 0}}; // decode order I P B B -> times 100, 400, 200, 300
    auto p = probe(make_movie("isom", {mt::trak(s)}));
    ASSERT_TRUE(p.ok());
    // The order lists decode indices by time: sample 1, due at 0.4 s, comes last. The rank is the
    // inverse, so rank[order[i]] is i and sample 1 has rank 3.
    EXPECT_EQ(p->presentation_order, (std::vector<std::uint32_t>{0, 2, 3, 1}));
    EXPECT_EQ(p->presentation_rank, (std::vector<std::uint32_t>{0, 3, 1, 2}));
    EXPECT_EQ(p->presentation_times, (std::vector<double>{0.1, 0.2, 0.3, 0.4}));
}

TEST(Container, TimecodeStartFrameAndMetadata) {
    Bytes tmcd_entry = mt::box("tmcd", W{}.zeros(6).u16(1).u32(0).u32(0).u32(25).u32(1).u8(25).u8(0));
    mt::TrackSpec tc = video(tmcd_entry, 1);
    tc.handler = "tmcd";
    // The sample is a single 32-bit frame number, hence four bytes.
    tc.sizes = {4};
    Bytes head = make_movie("qt  ", {mt::trak(tc)},
                            mt::box("udta", mt::box("\xA9nam", W{}.u16(4).u16(0).str("Demo"))));
    // The one sample sits in the 'mdat' after the header.
    const std::uint32_t sample_at = static_cast<std::uint32_t>(head.size() + 8);
    tc.chunk_offsets = {sample_at};
    Bytes file = mt::cat({make_movie("qt  ", {mt::trak(tc)},
                                     mt::box("udta", mt::box("\xA9nam", W{}.u16(4).u16(0).str("Demo")))),
                          mt::box("mdat", W{}.u32(90125))});
    auto c = container(file);
    ASSERT_TRUE(c.ok()) << c.error().text();
    EXPECT_EQ(std::get<codec::TimecodeConfig>(c->tracks[0].sample_entries[0].codec).start_frame, 90125u);
    EXPECT_EQ(c->metadata, (std::vector<MetadataItem>{{"\xC2\xA9nam", "Demo"}}));
    EXPECT_EQ(c->tracks[0].kind, MediaKind::Timecode);
}

TEST(Probe, ReadsThroughAFileSource) {
    Bytes file =
        mt::cat({make_movie("isom", {mt::trak(video(avc1(320, 240)))}), mt::box("mdat", Bytes(64, 0))});
    const std::string path = testing::TempDir() + "media_probe_file.mp4";
    // The temporary stream is closed at the end of this statement, so all bytes are written before
    // the file is opened for reading.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
    auto source = FileByteSource::open(path);
    ASSERT_TRUE(source.ok());
    auto p = movie::probe(*source);
    // Removing the file before the assertion leaves nothing behind when the probe fails.
    std::remove(path.c_str());
    ASSERT_TRUE(p.ok()) << p.error().fmt();
    EXPECT_EQ(p->info.width, 320u);
    // The result carries the source with it, so the movie's data can still be reached through it.
    EXPECT_EQ(p->source->len(), file.size());
}
