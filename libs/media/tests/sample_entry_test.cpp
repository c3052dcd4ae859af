/*
 * Checks how parse_sample_entry turns the payload of one sample description entry into common,
 * visual or sound fields plus a codec variant. Each test builds a payload in memory with the mt
 * builders, sends it through parse, and compares either decoded fields or the exact error text.
 * The two extension helpers supply the extra sound fields that versions 1 and 2 place between the
 * fixed fields and the child boxes. Much of the table data pins down which damaged child boxes
 * fail the entry and which are merely dropped.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "builders.h"
#include "velmora/media/sample_entry.h"

using namespace velmora::media;
using namespace velmora::media::codec;
using mt::Bytes;
using mt::W;

namespace {

// Both type and handler must point at four readable characters, padded with spaces where needed,
// as in "raw ". The quicktime flag defaults to false, so a test that relies on version 1 sound
// fields has to pass true.
velmora::Result<SampleEntry, MediaError> parse(const char* type, const Bytes& payload, const char* handler,
                                               bool quicktime = false) {
    return parse_sample_entry(FourCc::from_bytes(reinterpret_cast<const std::uint8_t*>(type)), payload,
                              FourCc::from_bytes(reinterpret_cast<const std::uint8_t*>(handler)), quicktime);
}

// Success maps to "ok", so a test that expects a message gets a plain string mismatch when parsing
// unexpectedly succeeds, without error() being called on a good result.
std::string error_text(const velmora::Result<SampleEntry, MediaError>& r) {
    return r.ok() ? "ok" : r.error().text();
}

// Sixteen bytes in file order. The third value is the one that comes back as bytes_per_frame.
Bytes v1_extension(std::uint32_t spp, std::uint32_t bpp, std::uint32_t bpf, std::uint32_t bps) {
    return W{}.u32(spp).u32(bpp).u32(bpf).u32(bps);
}

// The double's bit pattern is copied with memcpy because the field stores the floating-point
// representation itself; a numeric cast would write 96000 as an integer instead. The extension is
// 36 bytes long, and its channel count, rate and bits replace what the fixed sound fields say.
Bytes v2_extension(std::uint32_t channels, double rate, std::uint32_t bits, std::uint32_t flags) {
    std::uint64_t rate_bits = 0;
    std::memcpy(&rate_bits, &rate, 8);
    return W{}.u32(72).u64(rate_bits).u32(channels).u32(0x7F000000).u32(bits).u32(flags).u32(0).u32(1);
}

} // namespace

// A recognised type settles the kind by itself, so "avc1" stays visual under a "tmcd" handler. The
// handler decides for a type such as "zzzz", and also for "raw ", which is visual here but PCM
// under "soun" in PcmDescriptions.
TEST(SampleEntry, KindFollowsTypeThenHandler) {
    struct Case {
        const char* type;
        const char* handler;
        bool visual, sound;
        const char* codec;
    };
    const Bytes visual = mt::visual_payload(640, 480);
    const Bytes sound = mt::sound_payload(0, 2, 16, 48000);
    // No payload here has a child box. Types that need a configuration record, such as "avc1" and
    // "mp4a", therefore end as "unknown", while "apcs", "mjpb" or "ac-3" are identified by type
    // alone.
    const std::vector<Case> cases = {
        {"mp4a", "vide", false, true, "unknown"}, // a sound type wins over the handler
        {"tmcd", "vide", false, false, "timecode"}, {"avc1", "tmcd", true, false, "unknown"}, // no 'avcC'
        {"zzzz", "tmcd", false, false, "timecode"}, {"raw ", "vide", true, false, "unknown"},
        {"zzzz", "vide", true, false, "unknown"},   {"zzzz", "soun", false, true, "unknown"},
        {"zzzz", "meta", false, false, "unknown"},  {"apcs", "vide", true, false, "prores"},
        {"mjpb", "vide", true, false, "mjpeg"},     {"AVdn", "vide", true, false, "dnxhd"},
        {"apv1", "vide", true, false, "apv"},       {".mp3", "soun", false, true, "mp3"},
        {"ac-3", "soun", false, true, "ac3"},
    };
    for (const Case& c : cases) {
        // Timecode rows reuse the sound payload just to have enough bytes after the common header;
        // their decoded numbers are not checked. The "meta" row gets the visual payload, which
        // must not make it visual.
        const bool sound_path = c.sound || std::string(c.codec) == "timecode";
        auto e = parse(c.type, sound_path ? sound : visual, c.handler);
        // The streamed error text is evaluated only when the assertion fails, so error() is not
        // called for an entry that parsed.
        ASSERT_TRUE(e.ok()) << c.type << " " << c.handler << ": " << e.error().text();
        EXPECT_EQ(e->visual.has_value(), c.visual) << c.type << " " << c.handler;
        EXPECT_EQ(e->sound.has_value(), c.sound) << c.type << " " << c.handler;
        EXPECT_STREQ(codec_name(e->codec), c.codec) << c.type << " " << c.handler;
    }
}

// Every sample entry starts with eight common bytes. Seven are too few for that header, and
// exactly eight leave nothing for the visual fields of "mp4v". An entry of no known kind needs
// only the header, and its stored payload still includes those eight bytes.
TEST(SampleEntry, ShortFixedFieldsFail) {
    EXPECT_EQ(error_text(parse("avc1", Bytes(7, 0), "vide")), "truncated data while reading sample entry");
    EXPECT_EQ(error_text(parse("mp4v", Bytes(8, 0), "vide")), "truncated data while reading sample entry");
    auto other = parse("zzzz", Bytes(8, 0), "meta");
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(std::get<UnknownCodec>(other->codec).payload.size(), 8u);
}

TEST(SampleEntry, VisualChildren) {
    // A minimal AVC record: version 1, profile 100, level 30, four-byte NAL lengths (low two bits
    // of 0xFF plus one) and no parameter sets, since 0xE0 has its low five bits clear. The second
    // record differs only in its profile, 77.
    Bytes avcc = {1, 100, 0, 30, 0xFF, 0xE0, 0};
    Bytes avcc2 = {1, 77, 0, 30, 0xFF, 0xE0, 0};
    auto two = parse(
        "avc1", mt::visual_payload(16, 16, mt::cat({mt::box("avcC", avcc), mt::box("avcC", avcc2)})), "vide");
    ASSERT_TRUE(two.ok());
    // A later 'avcC' replaces an earlier one, so the profile is 77 and not 100.
    EXPECT_EQ(std::get<AvcConfig>(two->codec).profile, 77);

    // An 'hvcC' inside "avc1" neither supplies the codec nor fails the entry, although three bytes
    // are far too few for such a record.
    auto wrong_record = parse("avc1", mt::visual_payload(16, 16, mt::box("hvcC", Bytes(3, 0))), "vide");
    EXPECT_STREQ(codec_name(wrong_record->codec), "unknown");
    auto vp8 = parse("vp08", mt::visual_payload(16, 16, mt::box("vpcC", Bytes(3, 0))), "vide");
    EXPECT_STREQ(codec_name(vp8->codec), "unknown");

    // A 'btrt' holds three 32-bit values, 12 bytes. Eight bytes fail a visual entry, whereas
    // SoundVersionsAndChildren expects a sound entry to ignore the same box.
    EXPECT_EQ(error_text(parse("avc1", mt::visual_payload(16, 16, mt::box("btrt", Bytes(8, 0))), "vide")),
              "truncated data while reading btrt");
    EXPECT_EQ(error_text(parse("avc1", mt::visual_payload(16, 16, mt::box("avcC", Bytes{1, 100})), "vide")),
              "truncated data while reading avcC");

    Bytes colr = mt::box("colr", W{}.cc("nclx").u16(1).u16(1).u16(1).u8(0));
    // The second 'colr' is too short to hold even its type. The entry still parses, but the valid
    // colour read just before is cleared, so the last box decides even when it is unusable.
    auto cleared =
        parse("avc1", mt::visual_payload(16, 16, mt::cat({colr, mt::box("colr", {1, 2})})), "vide");
    ASSERT_TRUE(cleared.ok());
    EXPECT_FALSE(cleared->visual->colour.has_value());

    Bytes children =
        mt::cat({mt::box("pasp", W{}.u32(4).u32(3)), mt::box("fiel", {2, 9}), colr,
                 mt::box("clli", W{}.u16(1000).u16(400)), mt::box("btrt", W{}.u32(1).u32(2).u32(3))});
    // The compressor name is a 32-byte field whose first byte is a length, which leaves room for
    // 31 of the 40 characters.
    auto rich = parse("apch", mt::visual_payload(1920, 1080, children, std::string(40, 'x')), "vide");
    ASSERT_TRUE(rich.ok());
    const VisualFields& v = *rich->visual;
    EXPECT_EQ(v.width, 1920);
    EXPECT_EQ(v.compressor_name, std::string(31, 'x'));
    EXPECT_EQ(*v.pixel_aspect, (std::array<std::uint32_t, 2>{4, 3}));
    EXPECT_EQ((*v.field_info)[1], 9);
    EXPECT_TRUE(v.colour.has_value());
    EXPECT_EQ((*v.content_light_level)[0], 1000);
    // The average rate is the last of the three 'btrt' values, hence 3.
    EXPECT_EQ(rich->bit_rate->avg_bitrate, 3u);
    EXPECT_EQ(std::get<ProResCodec>(rich->codec).type, FourCc("apch"));
}

TEST(SampleEntry, SoundVersionsAndChildren) {
    // Version 1 fields are read only in QuickTime files; children then start after byte 44.
    Bytes enda = mt::box("enda", {0, 1});
    Bytes v1 = mt::sound_payload(1, 2, 16, 44100, v1_extension(1, 2, 4, 2), enda);
    auto qt = parse("in24", v1, "soun", true);
    ASSERT_TRUE(qt.ok());
    EXPECT_EQ(qt->sound->bytes_per_frame, 4u);
    EXPECT_EQ(qt->sound->little_endian, true);
    // The same version number outside QuickTime: here 'enda' directly follows the fixed fields.
    // Skipping 16 extension bytes would jump past it, so little_endian proves the children were
    // found, and bytes_per_frame keeps its zero default.
    auto iso = parse("in24", mt::sound_payload(1, 2, 16, 44100, {}, enda), "soun", false);
    ASSERT_TRUE(iso.ok());
    EXPECT_EQ(iso->sound->version, 1);
    EXPECT_EQ(iso->sound->bytes_per_frame, 0u);
    EXPECT_EQ(iso->sound->little_endian, true);

    // The fixed fields claim 3 channels at rate 1, and both are overridden by the extension. Flags
    // 0x0E set bits 2, 4 and 8; 2 gives big-endian and 4 gives signed samples. 65535 channels is
    // still accepted, 70000 below is not.
    auto v2 =
        parse("lpcm", mt::sound_payload(2, 3, 16, 1, v2_extension(65535, 96000.0, 24, 0x0E)), "soun", true);
    ASSERT_TRUE(v2.ok());
    EXPECT_EQ(v2->sound->channel_count, 65535u);
    EXPECT_EQ(v2->sound->sample_rate, 96000.0);
    EXPECT_EQ(std::get<PcmFormat>(v2->codec), (PcmFormat{96000.0, 65535, 24, false, true, true}));
    EXPECT_EQ(error_text(parse("lpcm", mt::sound_payload(2, 3, 16, 1, v2_extension(70000, 48000.0, 24, 0)),
                               "soun", true)),
              "invalid data: QuickTime v2 sound entry with 70000 channels");
    EXPECT_EQ(error_text(parse("lpcm", mt::sound_payload(2, 3, 16, 1, v2_extension(2, 48000.0, 70000, 0)),
                               "soun", true)),
              "invalid data: lpcm with 70000 bits per channel");

    // 'enda' inside 'wave' counts; a short sound 'btrt' is ignored.
    Bytes wave = mt::box("wave", mt::cat({mt::box("frma", W{}.cc("fl32")), mt::box("enda", {1})}));
    auto fl32 =
        parse("fl32", mt::sound_payload(0, 2, 32, 48000, {}, mt::cat({wave, mt::box("btrt", Bytes(8, 0))})),
              "soun");
    ASSERT_TRUE(fl32.ok());
    EXPECT_FALSE(std::get<PcmFormat>(fl32->codec).big_endian);
    EXPECT_FALSE(fl32->bit_rate.has_value());
    // Without 'enda' the float type defaults to big-endian, which shows that the little-endian
    // result above came from the box inside 'wave'.
    auto fl32_be = parse("fl32", mt::sound_payload(0, 2, 32, 48000), "soun");
    EXPECT_TRUE(std::get<PcmFormat>(fl32_be->codec).big_endian);
}

TEST(SampleEntry, PcmDescriptions) {
    struct Case {
        const char* type;
        std::uint16_t sample_size;
        std::uint32_t lpcm_bits, lpcm_flags;
        Bytes children;
        PcmFormat want; // rate 48000, 2 channels
    };
    // The last three values of want are float, big-endian and signed. A sample size of 0 falls
    // back to the type's own width: 8 for "raw ", 16 for "twos". For "lpcm" the extension's bits
    // win unless they are 0, when the entry's 16 is used. Flags 0x0C have bit 4 set and bit 2
    // clear, so signed little-endian; flag 1 alone means float and still reports signed. In
    // 'pcmC', {1, 24} means little-endian and 24 bits, overriding the entry's 16.
    const std::vector<Case> cases = {
        {"raw ", 0, 0, 0, {}, {48000, 2, 8, false, true, false}},
        {"raw ", 16, 0, 0, {}, {48000, 2, 16, false, true, true}},
        {"twos", 0, 0, 0, {}, {48000, 2, 16, false, true, true}},
        {"sowt", 24, 0, 0, {}, {48000, 2, 24, false, false, true}},
        {"fl64", 0, 0, 0, {}, {48000, 2, 64, true, true, true}},
        {"lpcm", 16, 24, 0x0C, {}, {48000, 2, 24, false, false, true}},
        {"lpcm", 16, 0, 0, {}, {48000, 2, 16, false, false, false}},
        {"lpcm", 16, 32, 0x01, {}, {48000, 2, 32, true, false, true}},
        {"ipcm", 16, 0, 0, mt::full("pcmC", 0, 0, {1, 24}), {48000, 2, 24, false, false, true}},
        {"fpcm", 32, 0, 0, {}, {48000, 2, 32, true, true, true}},
    };
    for (const Case& c : cases) {
        const bool v2 = std::string(c.type) == "lpcm";
        Bytes payload =
            mt::sound_payload(v2 ? 2 : 0, 2, c.sample_size, 48000,
                              v2 ? v2_extension(2, 48000.0, c.lpcm_bits, c.lpcm_flags) : Bytes{}, c.children);
        auto e = parse(c.type, payload, "soun", true);
        ASSERT_TRUE(e.ok()) << c.type;
        EXPECT_EQ(std::get<PcmFormat>(e->codec), c.want)
            << c.type << " " << c.sample_size << " " << c.lpcm_flags;
    }
    // Four bytes of version and flags plus one format byte leave the sample size byte missing.
    EXPECT_EQ(error_text(parse(
                  "ipcm", mt::sound_payload(0, 2, 16, 48000, {}, mt::box("pcmC", {0, 0, 0, 0, 1})), "soun")),
              "truncated data while reading pcmC");
}

// What a missing or short record does depends on the codec. Without 'dac3' the entry is still
// AC-3, with an empty record; without 'esds' "mp4a" is unknown; a short 'dOps' fails the whole
// entry.
TEST(SampleEntry, SoundCodecRecords) {
    auto ac3 = parse("ac-3", mt::sound_payload(0, 2, 16, 48000), "soun");
    EXPECT_TRUE(std::get<Ac3Codec>(ac3->codec).dac3.empty());
    // The inner 'alac' box begins with four bytes of version and flags. Three bytes cannot hold
    // them, so the codec becomes unknown without an error; with six bytes the cookie is the last
    // two.
    auto short_alac =
        parse("alac", mt::sound_payload(0, 2, 16, 48000, {}, mt::box("alac", {0, 0, 0})), "soun");
    EXPECT_STREQ(codec_name(short_alac->codec), "unknown");
    auto alac =
        parse("alac", mt::sound_payload(0, 2, 16, 48000, {}, mt::box("alac", {0, 0, 0, 0, 7, 8})), "soun");
    EXPECT_EQ(std::get<AlacCookie>(alac->codec).cookie, (Bytes{7, 8}));
    auto bad_opus =
        parse("Opus", mt::sound_payload(0, 2, 16, 48000, {}, mt::box("dOps", Bytes(5, 0))), "soun");
    EXPECT_EQ(error_text(bad_opus), "truncated data while reading dOps");
    auto no_esds = parse("mp4a", mt::sound_payload(0, 2, 16, 48000), "soun");
    EXPECT_STREQ(codec_name(no_esds->codec), "unknown");
}

TEST(SampleEntry, TimecodeNames) {
    // After the common header come a reserved word, flags, timescale, frame duration, frame count
    // and a reserved byte: 2500 / 100 gives the 25 frames per second. The name boxes start right
    // behind.
    Bytes fixed = W{}.zeros(6).u16(1).u32(0).u32(0).u32(2500).u32(100).u8(25).u8(0);
    Bytes first = mt::box("name", W{}.u16(3).u16(0).str("one"));
    Bytes second = mt::box("name", W{}.u16(40).u16(0).str("two")); // length beyond the payload
    auto e = parse("tmcd", mt::cat({fixed, first, second}), "tmcd");
    ASSERT_TRUE(e.ok());
    const auto& tc = std::get<TimecodeConfig>(e->codec);
    EXPECT_EQ(tc.timescale, 2500u);
    EXPECT_EQ(tc.frame_duration, 100u);
    EXPECT_EQ(tc.number_of_frames, 25);
    // The later name wins, and its overlong length of 40 is cut to the three bytes that are there
    // instead of failing the entry.
    EXPECT_EQ(tc.name, "two");
    EXPECT_FALSE(tc.start_frame.has_value());
}
