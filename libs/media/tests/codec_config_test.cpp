/*
 * Checks the parsers that turn codec configuration payloads into structs, for video, audio and
 * colour information, along with the avcC writer. Most inputs are bytes written out by hand with
 * several fields packed into one byte, and the expected values follow from splitting those bits.
 * Broken records are compared by exact error text, which also shows which check comes first.
 * Records without optional trailing parts are expected to parse with defaults.
 */
#include <gtest/gtest.h>

#include "builders.h"
#include "velmora/media/codec_config.h"

using namespace velmora::media;
using namespace velmora::media::codec;
using mt::Bytes;
using mt::W;

namespace {

// Gives "ok" for a success, so a parse that should have failed shows up as a readable text
// mismatch.
template <class T> std::string error_text(const velmora::Result<T, MediaError>& r) {
    return r.ok() ? "ok" : r.error().text();
}

} // namespace

TEST(Avcc, ReadsParameterSetsAndExtension) {
    // The low two bits of 0xFF hold the length size minus one, giving 4, and the low five bits of
    // 0xE0 give zero sequence parameter sets. A record without parameter sets is valid.
    auto empty = parse_avcc(Bytes{1, 66, 0xC0, 30, 0xFF, 0xE0, 0});
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->sps.empty() && empty->pps.empty() && empty->extension.empty());
    EXPECT_EQ(empty->nal_length_size, 4);

    // The picture parameter set claims 10 bytes, but 9 follow.
    Bytes short_pps =
        W{}.u8(1).u8(100).u8(0).u8(31).u8(0xFF).u8(0xE1).u16(2).u8(0x67).u8(0x64).u8(1).u16(10).zeros(9);
    EXPECT_EQ(error_text(parse_avcc(short_pps)), "truncated data while reading avcC");

    // High 10: chroma format and bit depths follow the picture parameter sets.
    Bytes high10 = W{}.u8(1)
                       .u8(110)
                       .u8(0)
                       .u8(30)
                       .u8(0xFF)
                       .u8(0xE1)
                       .u16(3)
                       .u8(0x67)
                       .u8(0x6E)
                       .u8(0)
                       .u8(1)
                       .u16(2)
                       .u8(0x68)
                       .u8(0xEE)
                       .u8(0xFD)
                       .u8(0xFA)
                       .u8(0xFA)
                       .u8(0);
    auto config = parse_avcc(high10);
    ASSERT_TRUE(config.ok());
    EXPECT_EQ(config->profile, 110);
    EXPECT_EQ(config->sps.size(), 1u);
    EXPECT_EQ(config->pps.size(), 1u);
    // The four bytes after the parameter sets are kept raw, which is what lets the writer
    // reproduce the input byte for byte.
    EXPECT_EQ(config->extension, (Bytes{0xFD, 0xFA, 0xFA, 0}));
    EXPECT_EQ(write_avcc(*config), high10);
}

TEST(Avcc, WriterCapsCounts) {
    AvcConfig c;
    c.profile = 100;
    // A length size of 0 would underflow when one is subtracted; the writer stores 0 in the low
    // two bits instead, hence 0xFC below.
    c.nal_length_size = 0;
    // The count field has five bits, so 31 of the 40 sets are kept. Merely masking 40 would give a
    // count of 8 that disagrees with the data.
    c.sps.assign(40, Bytes{0x67});
    Bytes out = write_avcc(c);
    EXPECT_EQ(out[4], 0xFC);
    EXPECT_EQ(out[5], 0xFF);
    // 6 leading bytes, 31 sets of a 2-byte length and 1 data byte, and the zero picture parameter
    // set count.
    EXPECT_EQ(out.size(), 6u + 31 * 3 + 1);
    auto back = parse_avcc(out);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->sps.size(), 31u);
}

TEST(Hvcc, ReadsFieldsAndRefusesFalseNaluCounts) {
    // The 23 bytes up to and including the array count, shared by both inputs below. The second
    // byte splits into profile space 1, tier 1 and profile 2; 0x0F near the end holds 1 temporal
    // layer, the nesting flag and length size minus one of 3.
    W w;
    w.u8(1)
        .u8(0b01100010)
        .u32(0x60000000)
        .u16(0x9000)
        .u32(0)
        .u8(93)
        .u16(0xF000)
        .u8(0xFC)
        .u8(0xFD)
        .u8(0xFA)
        .u8(0xFA)
        .u16(0)
        .u8(0b00001111)
        .u8(1);
    // Copies the common head, then adds one array: completeness bit and type 33, one unit, length
    // 2.
    Bytes good = W{w}.u8(0x80 | 33).u16(1).u16(2).u8(0x42).u8(1);
    auto c = parse_hvcc(good);
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(c->profile_space, 1);
    EXPECT_TRUE(c->tier_flag);
    EXPECT_EQ(c->profile_idc, 2);
    // The 48 flag bits are the 16-bit 0x9000 followed by four zero bytes.
    EXPECT_EQ(c->constraint_indicator_flags, 0x900000000000ull);
    EXPECT_EQ(c->level_idc, 93);
    EXPECT_EQ(c->chroma_format_idc, 1);
    EXPECT_EQ(c->bit_depth_luma, 10);
    EXPECT_EQ(c->num_temporal_layers, 1);
    EXPECT_TRUE(c->temporal_id_nested);
    EXPECT_EQ(c->nal_length_size, 4);
    ASSERT_EQ(c->arrays.size(), 1u);
    EXPECT_TRUE(c->arrays[0].array_completeness);
    EXPECT_EQ(c->arrays[0].nal_unit_type, 33);
    EXPECT_EQ(c->arrays[0].nalus[0], (Bytes{0x42, 1}));

    // Even empty units need a 2-byte length each, so 100 zero bytes can hold at most 50 of the
    // claimed 1000.
    Bytes lying = W{w}.u8(33).u16(1000).zeros(100);
    EXPECT_EQ(error_text(parse_hvcc(lying)), "truncated data while reading hvcC");
}

TEST(Av1c, ChecksMarkerBeforeLength) {
    EXPECT_EQ(error_text(parse_av1c(Bytes{})), "truncated data while reading av1C");
    // Two bytes are too short as well, but the cleared top bit is reported first. With the marker
    // set, three bytes fail on length, as four are needed.
    EXPECT_EQ(error_text(parse_av1c(Bytes{0x01, 0x00})), "invalid data: av1C marker bit not set");
    EXPECT_EQ(error_text(parse_av1c(Bytes{0x81, 0, 0})), "truncated data while reading av1C");
    // 0x28 is profile 1 and level 8. The third byte reads, from the top: tier 1, high bit depth 0,
    // four set flags and sample position 1. 0x1A is the delay flag with the value 10, and the rest
    // is kept as OBU bytes.
    auto c = parse_av1c(Bytes{0x81, 0x28, 0b10111101, 0x1A, 0x0A});
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(c->seq_profile, 1);
    EXPECT_EQ(c->seq_level_idx_0, 8);
    EXPECT_TRUE(c->seq_tier_0);
    EXPECT_FALSE(c->high_bitdepth);
    EXPECT_TRUE(c->twelve_bit && c->monochrome && c->chroma_subsampling_x && c->chroma_subsampling_y);
    EXPECT_EQ(c->chroma_sample_position, 1);
    EXPECT_TRUE(c->initial_presentation_delay_present);
    EXPECT_EQ(c->initial_presentation_delay_minus_one, 10);
    EXPECT_EQ(c->config_obus, Bytes{0x0A});
}

TEST(Vpcc, ReadsBothLayouts) {
    // In version 0, 0x8F starts with bit depth 8, and 0x11 holds subsampling 1 in its upper half
    // and the range flag in its lowest bit. The record may end there, without a size for
    // initialization data.
    auto v0 = parse_vpcc(Bytes{0, 0, 0, 0, 2, 31, 0x8F, 0x11});
    ASSERT_TRUE(v0.ok());
    EXPECT_EQ(v0->profile, 2);
    EXPECT_EQ(v0->bit_depth, 8);
    EXPECT_EQ(v0->chroma_subsampling, 1);
    EXPECT_TRUE(v0->full_range);
    // Version 1 packs depth 10, subsampling 1 and the range flag into 0xA3, gives the colour
    // values a byte each, and ends with a 16-bit length and that many data bytes.
    auto v1 = parse_vpcc(W{}.u32(0x01000000).u8(0).u8(10).u8(0xA3).u8(1).u8(16).u8(9).u16(1).u8(7));
    ASSERT_TRUE(v1.ok());
    EXPECT_EQ(v1->bit_depth, 10);
    EXPECT_EQ(v1->chroma_subsampling, 1);
    EXPECT_TRUE(v1->full_range);
    EXPECT_EQ(v1->transfer_characteristics, 16);
    EXPECT_EQ(v1->codec_init_data, Bytes{7});
    EXPECT_EQ(error_text(parse_vpcc(Bytes{1, 0, 0})), "truncated data while reading vpcC");
}

TEST(Apvc, ReadsBareAndBoxedRecords) {
    // The first byte tells the two forms apart: 1 starts a bare record, while 0 is the version of
    // a 4-byte FullBox header in front of it. Both must give equal results.
    Bytes record =
        W{}.u8(1).u8(1).u8(1).u8(1).u8(0b10).u8(33).u8(60).u8(2).u32(1920).u32(1080).u8(0x22).u8(5);
    auto bare = parse_apvc(record);
    auto boxed = parse_apvc(mt::cat({Bytes{0, 0, 0, 0}, record}));
    ASSERT_TRUE(bare.ok() && boxed.ok());
    EXPECT_EQ(*bare, *boxed);
    EXPECT_EQ(bare->frame_width, 1920u);
    // 0x22 carries the chroma format in its upper half and the bit depth minus 8 in its lower
    // half.
    EXPECT_EQ(bare->chroma_format_idc, 2);
    EXPECT_EQ(bare->bit_depth_minus8, 2);
    EXPECT_TRUE(bare->colour_description_present); // flag set, no colour bytes follow
    EXPECT_EQ(bare->colour_primaries, 0);
    // A first byte of 2 fits neither form and is reported as a FullBox version; behind a valid
    // header the record's own version is checked instead.
    EXPECT_EQ(error_text(parse_apvc(Bytes{2, 0, 0, 0})), "invalid data: unsupported apvC FullBox version 2");
    EXPECT_EQ(error_text(parse_apvc(Bytes{0, 0, 0, 0, 3})),
              "invalid data: unsupported APVDecoderConfigurationRecord version 3");
    EXPECT_EQ(error_text(parse_apvc(Bytes{1})), "truncated data while reading apvC");
}

namespace {

// Nests three descriptors: tag first_tag holds tag 4, which holds tag 5 with the decoder bytes. 13
// is the fixed part of tag 4, 2 the tag and length of tag 5, and 3 the id and flags of the outer
// one. With two decoder bytes the sizes are 2, 17 and 22. Lengths take one byte, so they must stay
// below 128.
Bytes esds(std::uint8_t object_type, const Bytes& dsi, std::uint8_t first_tag = 3) {
    Bytes dcd = W{}.u8(4)
                    .u8(13 + 2 + dsi.size())
                    .u8(object_type)
                    .u8(0x15)
                    .u24(0)
                    .u32(128000)
                    .u32(128000)
                    .u8(5)
                    .u8(dsi.size())
                    .raw(dsi);
    Bytes es = W{}.u8(first_tag).u8(3 + dcd.size()).u16(1).u8(0).raw(dcd);
    return mt::cat({Bytes{0, 0, 0, 0}, es});
}

} // namespace

TEST(Esds, ReadsAacAndMp3) {
    // 0x12 0x10 splits into 00010, 0100 and 0010: object type 2, rate index 4 for 44100 Hz, and 2
    // channels.
    auto aac = parse_esds(esds(0x40, {0x12, 0x10}));
    ASSERT_TRUE(aac.ok());
    const auto& c = std::get<AacConfig>(*aac);
    EXPECT_EQ(c.audio_object_type, 2);
    EXPECT_EQ(c.sampling_frequency, 44100u);
    EXPECT_EQ(c.channel_configuration, 2);
    EXPECT_EQ(c.max_bitrate, 128000u);
    // This object type selects MP3, which needs no decoder bytes, so the empty tag 5 is accepted.
    auto mp3 = parse_esds(esds(0x6B, {}));
    ASSERT_TRUE(mp3.ok());
    EXPECT_TRUE(std::holds_alternative<Mp3Config>(*mp3));
    EXPECT_EQ(error_text(parse_esds(esds(0x40, {}, 4))),
              "invalid data: esds: expected ES_Descriptor, got tag 4");
    EXPECT_EQ(error_text(parse_esds(Bytes{0, 0, 0, 0})), "truncated data while reading esds");
    // The outer descriptor ends after its id and flags, so it is complete but has nothing inside.
    Bytes no_dcd = W{}.u32(0).u8(3).u8(3).u16(1).u8(0);
    EXPECT_EQ(error_text(parse_esds(no_dcd)), "invalid data: esds without DecoderConfigDescriptor");
}

TEST(Esds, DescriptorSizeStopsAfterFourBytes) {
    // Each size byte gives 7 bits, and the top bit announces another. The fourth, 0x85, still has
    // that bit set, but reading stops there with size 5. Tag plus four size bytes leave the
    // position at 5, before the last 0x80.
    Bytes b = {3, 0x80, 0x80, 0x80, 0x85, 0x80};
    demux::FieldReader r(b, "esds");
    auto h = read_descriptor_header(r);
    ASSERT_TRUE(h.ok());
    EXPECT_EQ(h->size, 5u);
    EXPECT_EQ(r.position(), 5u);
}

TEST(AudioSpecificConfig, EscapesAndUnreadableRates) {
    auto escaped = audio_specific_config(Bytes{0xF8, 0x06, 0x40}); // 31, then 6 bits of 0 -> 32; index 3
    ASSERT_TRUE(escaped.has_value());
    EXPECT_EQ(escaped->audio_object_type, 32);
    EXPECT_EQ(escaped->sampling_frequency, 48000u);
    // The bits after object type 2 are 1101, an index without a rate, so the whole result is
    // empty.
    EXPECT_FALSE(audio_specific_config(Bytes{0x16, 0x90}).has_value()); // index 13
    AacConfig c;
    c.decoder_specific_info = {0x16, 0x90};
    // The summary has no error to return: when the bytes can't be read, the fields stay 0.
    aac_summary(c);
    EXPECT_EQ(c.audio_object_type, 0);
    EXPECT_EQ(c.sampling_frequency, 0u);
    // Index 15 means that a 24-bit rate follows directly, here 0x00BB80, before the 4 channel
    // bits.
    auto explicit_rate = audio_specific_config(Bytes{0x17, 0x80, 0x5D, 0xC0, 0x10}); // index 15, 48000
    ASSERT_TRUE(explicit_rate.has_value());
    EXPECT_EQ(explicit_rate->sampling_frequency, 48000u);
    EXPECT_EQ(explicit_rate->channel_configuration, 2);
}

TEST(Dops, ReadsFields) {
    // The fixed part is 11 bytes, which is why 10 zero bytes fail below. Mapping family 0 brings
    // no mapping table.
    auto c = parse_dops(W{}.u8(0).u8(2).u16(312).u32(48000).u16(0).u8(0));
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(c->output_channel_count, 2);
    EXPECT_EQ(c->pre_skip, 312);
    EXPECT_EQ(c->input_sample_rate, 48000u);
    EXPECT_TRUE(c->channel_mapping.empty());
    EXPECT_EQ(error_text(parse_dops(Bytes(10, 0))), "truncated data while reading dOps");
}

TEST(Dfla, ReadsStreamInfo) {
    // 44100 Hz, 2 channels, 16 bits, 1000 samples.
    Bytes info =
        W{}.u16(4096).u16(4096).u24(0).u24(0).u8(0x0A).u8(0xC4).u8(0x42).u8(0xF0).u32(1000).zeros(16);
    // The rate takes 20 bits, 0x0AC44. The next 3 bits hold channels minus one (1) and 5 more hold
    // bits per sample minus one (15), both crossing into neighbouring nibbles, and 36 bits are
    // left for the sample count.
    auto c = parse_dfla(mt::cat({Bytes{0, 0, 0, 0}, W{}.u8(0x80).u24(34).raw(info)}));
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(c->sample_rate, 44100u);
    EXPECT_EQ(c->channels, 2);
    EXPECT_EQ(c->bits_per_sample, 16);
    EXPECT_EQ(c->total_samples, 1000u);

    // A padding block alone is accepted: its 4 header and 4 body bytes are kept, and the stream
    // fields stay 0.
    auto padding = parse_dfla(W{}.u32(0).u8(0x81).u24(4).u32(0));
    ASSERT_TRUE(padding.ok());
    EXPECT_EQ(padding->metadata_blocks.size(), 8u);
    EXPECT_EQ(padding->sample_rate, 0u);

    // The block header promises 34 bytes, but 30 are there.
    Bytes cut(info.begin(), info.begin() + 30);
    EXPECT_EQ(error_text(parse_dfla(mt::cat({Bytes{0, 0, 0, 0}, W{}.u8(0).u24(34).raw(cut)}))),
              "truncated data while reading dfLa");
}

TEST(Colr, ReadsEachKind) {
    // Without the byte for the range flag, full range is false; with it, the top bit decides, as
    // 0x80 shows below.
    auto nclx = parse_colr(W{}.cc("nclx").u16(1).u16(1).u16(1));
    ASSERT_TRUE(nclx.ok());
    EXPECT_FALSE(std::get<ColourNclx>(nclx->description).full_range);
    auto full = parse_colr(W{}.cc("nclx").u16(9).u16(16).u16(9).u8(0x80));
    EXPECT_TRUE(std::get<ColourNclx>(full->description).full_range);
    auto prof = parse_colr(W{}.cc("prof").u8(1).u8(2));
    EXPECT_EQ(std::get<ColourProfile>(prof->description).bytes, (Bytes{1, 2}));
    EXPECT_EQ(error_text(parse_colr(Bytes{'n', 'c', 'l'})), "truncated data while reading colr");
    // The 'nclc' kind needs three 16-bit values, and one is given.
    EXPECT_EQ(error_text(parse_colr(W{}.cc("nclc").u16(1))), "truncated data while reading colr");
    // Eight 16-bit coordinates and two 32-bit luminances make 24 bytes; with 23 the result is
    // empty rather than an error.
    EXPECT_FALSE(parse_mdcv(Bytes(23, 0)).has_value());
    auto mdcv = parse_mdcv(W{}.u16(1).u16(2).u16(3).u16(4).u16(5).u16(6).u16(7).u16(8).u32(10000000).u32(50));
    ASSERT_TRUE(mdcv.has_value());
    EXPECT_EQ(mdcv->white_point[1], 8);
    EXPECT_EQ(mdcv->min_luminance, 50u);
}
