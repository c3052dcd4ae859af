/*
 * Turns the payloads of codec configuration boxes into plain structs, for video, audio, colour and
 * mastering metadata. The parsers keep no state between calls. Nested or variable layouts go
 * through FieldReader, with VELMORA_TRY and VELMORA_CHECK passing its errors up, while fixed
 * layouts check the size and then index bytes directly. Variable-length parts are copied, so a
 * result does not depend on the payload staying alive. write_avcc goes the other way, from struct
 * to bytes, and parse_esds fills its AAC summary through audio_specific_config.
 */
#include "velmora/media/codec_config.h"

#include <algorithm>

namespace velmora::media::codec {

using demux::BitReader;
using demux::FieldReader;

namespace {

Bytes copy(ByteView v) {
    return Bytes(v.begin(), v.end());
}

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
           std::uint32_t(p[3]);
}

// A 16-bit length and that many bytes.
Result<Bytes, MediaError> read_counted(FieldReader& r) {
    VELMORA_TRY(std::uint16_t len, r.read_u16());
    // A length beyond the remaining bytes fails rather than giving a short result: 00 03 must be
    // followed by at least three bytes.
    VELMORA_TRY(ByteView bytes, r.take(len));
    return copy(bytes);
}

void push_u16(Bytes& out, std::size_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

} // namespace

Result<AvcConfig, MediaError> parse_avcc(ByteView payload) {
    FieldReader r(payload, "avcC");
    AvcConfig c;
    // The leading version byte is stepped over without being checked.
    VELMORA_CHECK(r.skip(1));
    VELMORA_TRY(c.profile, r.read_u8());
    VELMORA_TRY(c.compatibility, r.read_u8());
    VELMORA_TRY(c.level, r.read_u8());
    VELMORA_TRY(std::uint8_t length_byte, r.read_u8());
    // The low two bits hold the length size minus one, so FF gives 3 + 1 = 4.
    c.nal_length_size = static_cast<std::uint8_t>((length_byte & 3) + 1);
    VELMORA_TRY(std::uint8_t sps_byte, r.read_u8());
    // Only the low five bits are the count, so E1 means one SPS. The PPS count below uses its
    // whole byte.
    for (int i = 0; i < (sps_byte & 0x1F); ++i) {
        VELMORA_TRY(Bytes sps, read_counted(r));
        c.sps.push_back(std::move(sps));
    }
    VELMORA_TRY(std::uint8_t pps_count, r.read_u8());
    for (int i = 0; i < pps_count; ++i) {
        VELMORA_TRY(Bytes pps, read_counted(r));
        c.pps.push_back(std::move(pps));
    }
    // Whatever follows the parameter sets is kept raw, so write_avcc can put it back unchanged. It
    // is empty when nothing follows.
    c.extension = copy(r.rest());
    return c;
}

Bytes write_avcc(const AvcConfig& c) {
    Bytes out{1, c.profile, c.compatibility, c.level};
    // Clamped so the stored value fits its two bits: 4 is written as FC | 3 = FF, and 0 is written
    // like 1.
    std::uint8_t nal = std::min<std::uint8_t>(c.nal_length_size, 4);
    out.push_back(static_cast<std::uint8_t>(0xFC | (nal == 0 ? 0 : nal - 1)));
    // The count has five bits, so sets past the 31st are left out. The top three bits are reserved
    // and written as ones.
    const std::size_t sps_count = std::min<std::size_t>(c.sps.size(), 31);
    out.push_back(static_cast<std::uint8_t>(0xE0 | sps_count));
    for (std::size_t i = 0; i < sps_count; ++i) {
        push_u16(out, c.sps[i].size() & 0xFFFF);
        out.insert(out.end(), c.sps[i].begin(), c.sps[i].end());
    }
    // The PPS count is a full byte, so at most 255 sets are written.
    const std::size_t pps_count = std::min<std::size_t>(c.pps.size(), 255);
    out.push_back(static_cast<std::uint8_t>(pps_count));
    for (std::size_t i = 0; i < pps_count; ++i) {
        push_u16(out, c.pps[i].size() & 0xFFFF);
        out.insert(out.end(), c.pps[i].begin(), c.pps[i].end());
    }
    out.insert(out.end(), c.extension.begin(), c.extension.end());
    return out;
}

Result<HevcConfig, MediaError> parse_hvcc(ByteView payload) {
    FieldReader r(payload, "hvcC");
    HevcConfig c;
    VELMORA_CHECK(r.skip(1));
    VELMORA_TRY(std::uint8_t b1, r.read_u8());
    // Two bits, one bit, five bits: 21 gives space 0, tier 1 and profile 1.
    c.profile_space = b1 >> 6;
    c.tier_flag = (b1 >> 5) & 1;
    c.profile_idc = b1 & 0x1F;
    VELMORA_TRY(c.profile_compatibility_flags, r.read_u32());
    VELMORA_TRY(std::uint16_t constraint_high, r.read_u16());
    VELMORA_TRY(std::uint32_t constraint_low, r.read_u32());
    // The flags are 48 bits wide, read as 16 high bits and 32 low bits.
    c.constraint_indicator_flags = std::uint64_t(constraint_high) << 32 | constraint_low;
    VELMORA_TRY(c.level_idc, r.read_u8());
    VELMORA_TRY(std::uint16_t segmentation, r.read_u16());
    // The top four bits are reserved and masked off.
    c.min_spatial_segmentation = segmentation & 0x0FFF;
    VELMORA_TRY(std::uint8_t parallelism, r.read_u8());
    c.parallelism_type = parallelism & 3;
    VELMORA_TRY(std::uint8_t chroma, r.read_u8());
    c.chroma_format_idc = chroma & 3;
    VELMORA_TRY(std::uint8_t luma_depth, r.read_u8());
    // Bit depths are stored minus 8, so a stored 2 means 10 bits.
    c.bit_depth_luma = static_cast<std::uint8_t>((luma_depth & 7) + 8);
    VELMORA_TRY(std::uint8_t chroma_depth, r.read_u8());
    c.bit_depth_chroma = static_cast<std::uint8_t>((chroma_depth & 7) + 8);
    VELMORA_TRY(c.avg_frame_rate, r.read_u16());
    VELMORA_TRY(std::uint8_t packed, r.read_u8());
    // For 0F this gives frame rate mode 0, one temporal layer, nesting on and a 4-byte NAL length.
    c.constant_frame_rate = packed >> 6;
    c.num_temporal_layers = (packed >> 3) & 7;
    c.temporal_id_nested = (packed >> 2) & 1;
    c.nal_length_size = static_cast<std::uint8_t>((packed & 3) + 1);
    VELMORA_TRY(std::uint8_t array_count, r.read_u8());
    for (int a = 0; a < array_count; ++a) {
        HevcNalArray array;
        VELMORA_TRY(std::uint8_t head, r.read_u8());
        array.array_completeness = head >> 7;
        array.nal_unit_type = head & 0x3F;
        VELMORA_TRY(std::uint16_t count, r.read_u16());
        // A false count must not make us reserve room for it.
        if (r.remaining() < 2u * count)
            return err(r.truncated());
        // Each NAL unit needs at least its two length bytes, so by now the count is backed by real
        // input: 500 units need 1000 bytes or more.
        array.nalus.reserve(count);
        for (int i = 0; i < count; ++i) {
            VELMORA_TRY(Bytes nalu, read_counted(r));
            array.nalus.push_back(std::move(nalu));
        }
        c.arrays.push_back(std::move(array));
    }
    return c;
}

// The marker bit is tested before the full length, so a single byte without it reports invalid
// data, not truncation.
Result<Av1Config, MediaError> parse_av1c(ByteView p) {
    if (p.empty())
        return err(MediaError::truncated("av1C"));
    if (!(p[0] & 0x80))
        return err(MediaError::invalid_data("av1C marker bit not set"));
    if (p.size() < 4)
        return err(MediaError::truncated("av1C"));
    Av1Config c;
    c.seq_profile = p[1] >> 5;
    c.seq_level_idx_0 = p[1] & 0x1F;
    // The flags run from the top bit down: 4C sets high_bitdepth and both subsampling bits, which
    // is 10-bit 4:2:0.
    c.seq_tier_0 = (p[2] >> 7) & 1;
    c.high_bitdepth = (p[2] >> 6) & 1;
    c.twelve_bit = (p[2] >> 5) & 1;
    c.monochrome = (p[2] >> 4) & 1;
    c.chroma_subsampling_x = (p[2] >> 3) & 1;
    c.chroma_subsampling_y = (p[2] >> 2) & 1;
    c.chroma_sample_position = p[2] & 3;
    c.initial_presentation_delay_present = (p[3] >> 4) & 1;
    // Filled in whatever the present flag says, so readers must look at the flag first.
    c.initial_presentation_delay_minus_one = p[3] & 0x0F;
    c.config_obus = copy(p.subspan(4));
    return c;
}

Result<VpcConfig, MediaError> parse_vpcc(ByteView payload) {
    FieldReader r(payload, "vpcC");
    VELMORA_TRY(auto vf, r.read_version_flags());
    VpcConfig c;
    VELMORA_TRY(c.profile, r.read_u8());
    VELMORA_TRY(c.level, r.read_u8());
    // Version 0 gives depth and chroma a byte each and ends there, leaving the colour fields and
    // init data at their defaults. Any other version is read with the packed layout below.
    if (vf.version == 0) {
        VELMORA_TRY(std::uint8_t depth_byte, r.read_u8());
        c.bit_depth = depth_byte >> 4;
        VELMORA_TRY(std::uint8_t chroma_byte, r.read_u8());
        c.chroma_subsampling = chroma_byte >> 4;
        c.full_range = chroma_byte & 1;
        return c;
    }
    VELMORA_TRY(std::uint8_t packed, r.read_u8());
    // Four, three and one bits: 82 gives depth 8, subsampling 1 and limited range.
    c.bit_depth = packed >> 4;
    c.chroma_subsampling = (packed >> 1) & 7;
    c.full_range = packed & 1;
    VELMORA_TRY(c.colour_primaries, r.read_u8());
    VELMORA_TRY(c.transfer_characteristics, r.read_u8());
    VELMORA_TRY(c.matrix_coefficients, r.read_u8());
    VELMORA_TRY(std::uint16_t init_size, r.read_u16());
    VELMORA_TRY(ByteView init, r.take(init_size));
    c.codec_init_data = copy(init);
    return c;
}

// The first bytes decide the form. Four zeros and a 1 are an empty version and flags word followed
// by a version 1 record; a leading 1 is a bare record. The two tests cannot both match, as they
// need different first bytes.
Result<ApvConfig, MediaError> parse_apvc(ByteView p) {
    // Files store the record bare or inside a full box.
    if (p.size() > 4 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0 && p[4] == 1) {
        return parse_apv_record(p.subspan(4));
    }
    if (!p.empty() && p[0] == 1)
        return parse_apv_record(p);
    if (p.size() < 4)
        return err(MediaError::truncated("apvC"));
    if (p[0] != 0)
        return err(MediaError::invalid_data("unsupported apvC FullBox version " + std::to_string(p[0])));
    // Reached when the flags are not zero or the record version is not 1; parse_apv_record reports
    // the latter. Exactly four bytes leave an empty record, which it reports as truncated.
    return parse_apv_record(p.subspan(4));
}

Result<ApvConfig, MediaError> parse_apv_record(ByteView rec) {
    if (rec.empty())
        return err(MediaError::truncated("apvC"));
    if (rec[0] != 1) {
        return err(MediaError::invalid_data("unsupported APVDecoderConfigurationRecord version " +
                                            std::to_string(rec[0])));
    }
    if (rec.size() == 1)
        return err(MediaError::truncated("apvC"));
    ApvConfig c;
    // The whole record is kept before any field is read, so the early returns below still deliver
    // it, with the summary fields at their defaults.
    c.record = copy(rec);
    if (rec[1] == 0 || rec.size() <= 3)
        return c;
    // The line above ensures at least four bytes, so the subtraction cannot wrap. Too few bytes
    // for the 14-byte block is not an error.
    if (rec[3] == 0 || rec.size() - 4 < 14)
        return c;
    const std::uint8_t* f = rec.data() + 4;
    c.colour_description_present = (f[0] >> 1) & 1;
    c.capture_time_distance_ignored = f[0] & 1;
    c.profile_idc = f[1];
    c.level_idc = f[2];
    c.band_idc = f[3];
    c.frame_width = be32(f + 4);
    c.frame_height = be32(f + 8);
    c.chroma_format_idc = f[12] >> 4;
    // Stored minus 8, as the name says: 22 gives chroma format 2 and a depth of 10 bits.
    c.bit_depth_minus8 = f[12] & 0x0F;
    c.capture_time_distance = f[13];
    // The colour values need four bytes past the block. If they are absent the flag stays set
    // while the values keep their defaults.
    if (c.colour_description_present && rec.size() - 4 - 14 >= 4) {
        c.colour_primaries = f[14];
        c.transfer_characteristics = f[15];
        c.matrix_coefficients = f[16];
        c.full_range = f[17] >> 7;
    }
    return c;
}

Result<DescriptorHeader, MediaError> read_descriptor_header(FieldReader& r) {
    DescriptorHeader h;
    VELMORA_TRY(h.tag, r.read_u8());
    // At most four size bytes; the fourth ends the size whatever its continuation bit.
    for (int i = 0; i < 4; ++i) {
        VELMORA_TRY(std::uint8_t b, r.read_u8());
        // Each byte adds seven bits, high part first: 81 00 gives 1 << 7 | 0 = 128. Four bytes
        // give at most 28 bits.
        h.size = h.size << 7 | (b & 0x7F);
        if (!(b & 0x80))
            break;
    }
    return h;
}

namespace {

// A descriptor header and its body, cut short at the end of the enclosing bytes.
Result<std::pair<DescriptorHeader, ByteView>, MediaError> read_descriptor(FieldReader& r) {
    VELMORA_TRY(DescriptorHeader h, read_descriptor_header(r));
    VELMORA_TRY(ByteView body, r.take(std::min<std::uint64_t>(h.size, r.remaining())));
    return std::pair{h, body};
}

} // namespace

// Descends through nested descriptors: tag 3 holds tag 4, which holds the decoder setup under tag
// 5. Each level gets its own FieldReader, so a read cannot leave the body of its descriptor.
Result<std::variant<AacConfig, Mp3Config>, MediaError> parse_esds(ByteView payload) {
    if (payload.size() <= 4)
        return err(MediaError::truncated("esds"));
    FieldReader r(payload, "esds");
    VELMORA_CHECK(r.skip(4));
    VELMORA_TRY(auto es_desc, read_descriptor(r));
    if (es_desc.first.tag != 3) {
        return err(MediaError::invalid_data("esds: expected ES_Descriptor, got tag " +
                                            std::to_string(es_desc.first.tag)));
    }
    FieldReader es(es_desc.second, "ES_Descriptor");
    VELMORA_CHECK(es.skip(2));
    VELMORA_TRY(std::uint8_t flags, es.read_u8());
    // Each flag bit announces an optional field, and the fields lie in this order, so the skips
    // must keep it for the descriptors after them to line up.
    if (flags & 0x80)
        VELMORA_CHECK(es.skip(2));
    if (flags & 0x40) {
        VELMORA_TRY(std::uint8_t url_len, es.read_u8());
        VELMORA_CHECK(es.skip(url_len));
    }
    if (flags & 0x20)
        VELMORA_CHECK(es.skip(2));
    std::optional<ByteView> dcd;
    // Other descriptors before tag 4 are passed over. The loop ends because each descriptor takes
    // at least two bytes.
    while (es.remaining() > 0) {
        VELMORA_TRY(auto sub, read_descriptor(es));
        if (sub.first.tag == 4) {
            dcd = sub.second;
            break;
        }
    }
    if (!dcd)
        return err(MediaError::invalid_data("esds without DecoderConfigDescriptor"));
    FieldReader d(*dcd, "DecoderConfigDescriptor");
    AacConfig c;
    VELMORA_TRY(std::uint8_t object_type, d.read_u8());
    VELMORA_CHECK(d.skip(1));
    VELMORA_TRY(c.buffer_size_db, d.read_u24());
    VELMORA_TRY(c.max_bitrate, d.read_u32());
    VELMORA_TRY(c.avg_bitrate, d.read_u32());
    // A missing tag 5 is accepted and leaves the info empty, which aac_summary turns into zeros.
    while (d.remaining() > 0) {
        VELMORA_TRY(auto sub, read_descriptor(d));
        if (sub.first.tag == 5) {
            c.decoder_specific_info = copy(sub.second);
            break;
        }
    }
    // 69 and 6B are the MPEG-2 and MPEG-1 audio object types. Every other type is returned as
    // AacConfig, so the caller must check it if that matters.
    if (object_type == 0x69 || object_type == 0x6B)
        return std::variant<AacConfig, Mp3Config>{Mp3Config{}};
    // Must follow the loop above, since it reads the copied decoder info.
    aac_summary(c);
    return std::variant<AacConfig, Mp3Config>{std::move(c)};
}

// Reads the leading bits of the AAC setup. For 12 10 the fields are 00010, 0100 and 0010: object
// type 2, rate index 4 for 44100 Hz, and 2 channels. Input that ends early gives nullopt.
std::optional<AudioSpecificConfig> audio_specific_config(ByteView info) {
    static constexpr std::uint32_t kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                                 22050, 16000, 12000, 11025, 8000,  7350};
    BitReader bits(info);
    AudioSpecificConfig a;
    auto object_type = bits.read_bits(5);
    if (!object_type)
        return std::nullopt;
    // 31 is an escape: six more bits follow, counted from 32.
    if (*object_type == 31) {
        auto ext = bits.read_bits(6);
        if (!ext)
            return std::nullopt;
        a.audio_object_type = static_cast<std::uint8_t>(32 + *ext);
    } else {
        a.audio_object_type = static_cast<std::uint8_t>(*object_type);
    }
    auto index = bits.read_bits(4);
    // 13 and 14 are reserved and 15 is handled next, so the table lookup stays within its 13
    // entries.
    if (!index || *index == 13 || *index == 14)
        return std::nullopt;
    // 15 means the rate itself follows as 24 bits.
    if (*index == 15) {
        auto rate = bits.read_bits(24);
        if (!rate)
            return std::nullopt;
        a.sampling_frequency = *rate;
    } else {
        a.sampling_frequency = kRates[*index];
    }
    auto channels = bits.read_bits(4);
    if (!channels)
        return std::nullopt;
    a.channel_configuration = static_cast<std::uint8_t>(*channels);
    return a;
}

// Overwrites all three fields, with zeros when the info cannot be read, so no values survive from
// earlier info.
void aac_summary(AacConfig& c) {
    auto a = audio_specific_config(c.decoder_specific_info);
    c.audio_object_type = a ? a->audio_object_type : 0;
    c.sampling_frequency = a ? a->sampling_frequency : 0;
    c.channel_configuration = a ? a->channel_configuration : 0;
}

Result<OpusConfig, MediaError> parse_dops(ByteView p) {
    if (p.size() < 11)
        return err(MediaError::truncated("dOps"));
    OpusConfig c;
    // Byte 0, the version, is not checked.
    c.output_channel_count = p[1];
    c.pre_skip = static_cast<std::uint16_t>(p[2] << 8 | p[3]);
    c.input_sample_rate = be32(p.data() + 4);
    c.output_gain = static_cast<std::uint16_t>(p[8] << 8 | p[9]);
    c.channel_mapping_family = p[10];
    // Taken raw and without a check against the mapping family; it is empty when the box is
    // exactly 11 bytes.
    c.channel_mapping = copy(p.subspan(11));
    return c;
}

Result<FlacConfig, MediaError> parse_dfla(ByteView p) {
    if (p.size() < 4)
        return err(MediaError::truncated("dfLa"));
    FlacConfig c;
    // The first four bytes are the version and flags; the metadata blocks follow.
    c.metadata_blocks = copy(p.subspan(4));
    if (p.size() < 8)
        return err(MediaError::truncated("dfLa"));
    // The top bit only marks the last block, so it is masked off before the type is compared.
    if ((p[4] & 0x7F) != 0)
        return c; // first block is not STREAMINFO
    const std::uint32_t length = std::uint32_t(p[5]) << 16 | std::uint32_t(p[6]) << 8 | p[7];
    // Asks for the 4-byte block header and at most 34 bytes of body, the size of STREAMINFO, even
    // if the stated length is larger.
    if (c.metadata_blocks.size() < std::min<std::uint32_t>(length, 34) + 4)
        return err(MediaError::truncated("dfLa"));
    // The packed fields start 10 bytes into the body and take 8, hence 18. A shorter block returns
    // with the raw blocks alone.
    if (length < 18)
        return c;
    BitReader bits(p.subspan(8 + 10, 8));
    // The reads take 20 + 3 + 5 + 36 = 64 bits, exactly the 8 bytes given, so none can come back
    // empty.
    c.sample_rate = *bits.read_bits(20);
    c.channels = static_cast<std::uint8_t>(*bits.read_bits(3) + 1);
    c.bits_per_sample = static_cast<std::uint8_t>(*bits.read_bits(5) + 1);
    c.total_samples = *bits.read(36);
    return c;
}

Result<ColourInfo, MediaError> parse_colr(ByteView payload) {
    FieldReader r(payload, "colr");
    ColourInfo c;
    VELMORA_TRY(c.colour_type, r.read_fourcc());
    if (c.colour_type == FourCc("nclx")) {
        ColourNclx n;
        VELMORA_TRY(n.colour_primaries, r.read_u16());
        VELMORA_TRY(n.transfer_characteristics, r.read_u16());
        VELMORA_TRY(n.matrix_coefficients, r.read_u16());
        // A missing range byte is tolerated and read as limited range, so this result is not
        // passed through VELMORA_TRY.
        auto range = r.read_u8();
        n.full_range = range.ok() && (*range >> 7);
        c.description = n;
    } else if (c.colour_type == FourCc("nclc")) {
        ColourNclc n;
        VELMORA_TRY(n.colour_primaries, r.read_u16());
        VELMORA_TRY(n.transfer_characteristics, r.read_u16());
        VELMORA_TRY(n.matrix_coefficients, r.read_u16());
        c.description = n;
    } else {
        // Other types, such as ICC profiles, are kept as raw bytes.
        c.description = ColourProfile{copy(r.rest())};
    }
    return c;
}

std::optional<MasteringDisplay> parse_mdcv(ByteView p) {
    // Six primaries values and two white point values of 2 bytes, then two luminances of 4: 12 + 4
    // + 8 = 24. Extra bytes are ignored.
    if (p.size() < 24)
        return std::nullopt;
    MasteringDisplay m;
    for (std::size_t i = 0; i < 6; ++i)
        m.display_primaries[i] = static_cast<std::uint16_t>(p[2 * i] << 8 | p[2 * i + 1]);
    for (std::size_t i = 0; i < 2; ++i)
        m.white_point[i] = static_cast<std::uint16_t>(p[12 + 2 * i] << 8 | p[13 + 2 * i]);
    m.max_luminance = be32(p.data() + 16);
    m.min_luminance = be32(p.data() + 20);
    return m;
}

} // namespace velmora::media::codec
