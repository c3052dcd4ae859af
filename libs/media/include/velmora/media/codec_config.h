/*
 * Defines plain value types for codec set-up and colour data, and declares the functions that fill
 * them from box payloads. Most parsers return either a complete record or a MediaError, while
 * parse_mdcv and audio_specific_config can only say that there is no value. The records keep
 * variable-length parts in their own vectors, so they do not depend on the parsed payload staying
 * alive. Equality is defaulted throughout the configuration and colour records, which lets
 * variants of them be compared as well.
 */
#pragma once

// Decoder configuration records carried by sample entries, and the picture description
// boxes 'colr' and 'mdcv'.

#include <array>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "velmora/media/box.h"

namespace velmora::media::codec {

struct AvcConfig {
    std::uint8_t profile = 0;
    std::uint8_t compatibility = 0;
    std::uint8_t level = 0;
    // Counts the bytes of the length prefix before each NAL unit in a sample. The 'avcC' box codes
    // it minus one, so a 4-byte prefix is written there as 3.
    std::uint8_t nal_length_size = 0;
    std::vector<Bytes> sps;
    std::vector<Bytes> pps;
    Bytes extension; // high profiles: chroma format, bit depths, SPS extensions
    bool operator==(const AvcConfig&) const = default;
};

struct HevcNalArray {
    // When set, the stream itself carries no further NAL units of this type: the array holds them
    // all.
    bool array_completeness = false;
    std::uint8_t nal_unit_type = 0;
    std::vector<Bytes> nalus;
    bool operator==(const HevcNalArray&) const = default;
};

struct HevcConfig {
    std::uint8_t profile_space = 0;
    bool tier_flag = false;
    std::uint8_t profile_idc = 0;
    std::uint32_t profile_compatibility_flags = 0;
    std::uint64_t constraint_indicator_flags = 0; // 48 bits
    std::uint8_t level_idc = 0;
    std::uint16_t min_spatial_segmentation = 0;
    std::uint8_t parallelism_type = 0;
    std::uint8_t chroma_format_idc = 0;
    std::uint8_t bit_depth_luma = 0;
    std::uint8_t bit_depth_chroma = 0;
    // In 'hvcC' this counts frames per 256 seconds, so 25 frames per second is 6400; 0 leaves the
    // rate unspecified.
    std::uint16_t avg_frame_rate = 0;
    std::uint8_t constant_frame_rate = 0;
    std::uint8_t num_temporal_layers = 0;
    bool temporal_id_nested = false;
    std::uint8_t nal_length_size = 0;
    std::vector<HevcNalArray> arrays;
    bool operator==(const HevcConfig&) const = default;
};

struct Av1Config {
    std::uint8_t seq_profile = 0;
    std::uint8_t seq_level_idx_0 = 0;
    bool seq_tier_0 = false;
    // Read together with twelve_bit: clear means 8 bits, set alone 10 bits, and both set 12 bits.
    bool high_bitdepth = false;
    bool twelve_bit = false;
    bool monochrome = false;
    // Both subsampling flags set mean 4:2:0, only the horizontal one 4:2:2, and neither 4:4:4.
    bool chroma_subsampling_x = false;
    bool chroma_subsampling_y = false;
    std::uint8_t chroma_sample_position = 0;
    // Needed because 0 in the next field is a real value, a delay of one, and cannot mark absence.
    bool initial_presentation_delay_present = false;
    std::uint8_t initial_presentation_delay_minus_one = 0;
    Bytes config_obus;
    bool operator==(const Av1Config&) const = default;
};

struct VpcConfig {
    std::uint8_t profile = 0;
    std::uint8_t level = 0;
    std::uint8_t bit_depth = 0;
    std::uint8_t chroma_subsampling = 0;
    bool full_range = false;
    std::uint8_t colour_primaries = 0;
    std::uint8_t transfer_characteristics = 0;
    std::uint8_t matrix_coefficients = 0;
    Bytes codec_init_data;
    bool operator==(const VpcConfig&) const = default;
};

struct ApvConfig {
    Bytes record;
    std::uint32_t frame_width = 0;
    std::uint32_t frame_height = 0;
    std::uint8_t profile_idc = 0;
    std::uint8_t level_idc = 0;
    std::uint8_t band_idc = 0;
    std::uint8_t chroma_format_idc = 0;
    // Offset by 8, so 10-bit pictures have 2 here.
    std::uint8_t bit_depth_minus8 = 0;
    std::uint8_t capture_time_distance = 0;
    bool capture_time_distance_ignored = false;
    // Without this flag the range and the three colour codes below carry no information, and their
    // zeros must not be taken for coded values.
    bool colour_description_present = false;
    bool full_range = false;
    std::uint8_t colour_primaries = 0;
    std::uint8_t transfer_characteristics = 0;
    std::uint8_t matrix_coefficients = 0;
    bool operator==(const ApvConfig&) const = default;
};

struct AacConfig {
    Bytes decoder_specific_info;
    std::uint32_t buffer_size_db = 0; // 24 bits
    std::uint32_t max_bitrate = 0;
    std::uint32_t avg_bitrate = 0;
    std::uint8_t audio_object_type = 0;
    std::uint32_t sampling_frequency = 0; // Hz
    std::uint8_t channel_configuration = 0;
    bool operator==(const AacConfig&) const = default;
};

// MPEG-1/2 audio; nothing of its description is kept.
struct Mp3Config {
    // With no members to compare, two of these are equal whatever streams they came from.
    bool operator==(const Mp3Config&) const = default;
};

struct OpusConfig {
    std::uint8_t output_channel_count = 0;
    // Samples at 48 kHz to drop from the start of decoding, whatever input_sample_rate says: 312
    // is 6.5 ms.
    std::uint16_t pre_skip = 0;
    std::uint32_t input_sample_rate = 0;
    // Holds the raw bits of a signed 8.8 value in dB, so -1 dB, coded as FF00, reads as 65280
    // here.
    std::uint16_t output_gain = 0;
    std::uint8_t channel_mapping_family = 0;
    Bytes channel_mapping; // StreamCount, CoupledCount and the mapping, unparsed
    bool operator==(const OpusConfig&) const = default;
};

struct FlacConfig {
    Bytes metadata_blocks;
    std::uint32_t sample_rate = 0;
    std::uint8_t channels = 0;
    std::uint8_t bits_per_sample = 0;
    // FLAC codes this in 36 bits, too wide for a 32-bit field, and uses 0 for an unknown length.
    std::uint64_t total_samples = 0;
    bool operator==(const FlacConfig&) const = default;
};

struct ColourNclx {
    std::uint16_t colour_primaries = 0;
    std::uint16_t transfer_characteristics = 0;
    std::uint16_t matrix_coefficients = 0;
    bool full_range = false;
    bool operator==(const ColourNclx&) const = default;
};

// The form without a range flag. As a type of its own it never equals a ColourNclx inside
// ColourInfo, even when the three codes match.
struct ColourNclc {
    std::uint16_t colour_primaries = 0;
    std::uint16_t transfer_characteristics = 0;
    std::uint16_t matrix_coefficients = 0;
    bool operator==(const ColourNclc&) const = default;
};

struct ColourProfile {
    Bytes bytes; // such as an ICC profile
    bool operator==(const ColourProfile&) const = default;
};

struct ColourInfo {
    // Kept beside the variant because ColourProfile holds only bytes and cannot tell which type
    // code introduced them.
    FourCc colour_type;
    std::variant<ColourNclx, ColourNclc, ColourProfile> description;
    bool operator==(const ColourInfo&) const = default;
};

// Values stay in the box's integer units: 0.00002 for chromaticity and 0.0001 cd/m2 for luminance.
// A white point x of 0.3127 is thus 15635, and 1000 cd/m2 is 10000000.
struct MasteringDisplay {
    std::array<std::uint16_t, 6> display_primaries{}; // x then y of each primary, as stored
    std::array<std::uint16_t, 2> white_point{};
    std::uint32_t max_luminance = 0;
    std::uint32_t min_luminance = 0;
    bool operator==(const MasteringDisplay&) const = default;
};

struct DescriptorHeader {
    std::uint8_t tag = 0;
    // MPEG-4 codes this seven bits per byte, with the top bit set while more bytes follow: 81 05
    // gives 1 * 128 + 5 = 133.
    std::uint32_t size = 0;
};

// What the decoder-specific bytes alone can tell; the bit rates in AacConfig come from the
// descriptor around them.
struct AudioSpecificConfig {
    std::uint8_t audio_object_type = 0;
    std::uint32_t sampling_frequency = 0;
    std::uint8_t channel_configuration = 0;
};

Result<AvcConfig, MediaError> parse_avcc(ByteView payload);
Result<HevcConfig, MediaError> parse_hvcc(ByteView payload);
Result<Av1Config, MediaError> parse_av1c(ByteView payload);
Result<VpcConfig, MediaError> parse_vpcc(ByteView payload);
Result<ApvConfig, MediaError> parse_apvc(ByteView payload);
// Takes the bare record, where parse_apvc takes the box payload.
Result<ApvConfig, MediaError> parse_apv_record(ByteView record);
// Gives `Aac` or `Mp3`.
Result<std::variant<AacConfig, Mp3Config>, MediaError> parse_esds(ByteView payload);
Result<OpusConfig, MediaError> parse_dops(ByteView payload);
Result<FlacConfig, MediaError> parse_dfla(ByteView payload);
Result<ColourInfo, MediaError> parse_colr(ByteView payload);
std::optional<MasteringDisplay> parse_mdcv(ByteView payload);
// Gives the payload without a box header, the form that H264Decoder holds.
Bytes write_avcc(const AvcConfig& config);

// The reader is shared with the caller, which continues from wherever this call leaves it.
Result<DescriptorHeader, MediaError> read_descriptor_header(demux::FieldReader& reader);
// Nothing when the config cannot be read.
std::optional<AudioSpecificConfig> audio_specific_config(ByteView info);
// Changes the config in place and has no way to report a failure.
void aac_summary(AacConfig& config);

} // namespace velmora::media::codec
