#pragma once

// Sample entries: one per kind of coded data in a track's sample description.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "velmora/media/codec_config.h"

namespace velmora::media::codec {

struct VisualFields {
    FourCc vendor;
    std::uint32_t temporal_quality = 0;
    std::uint32_t spatial_quality = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint32_t horizontal_resolution = 0; // 16.16
    std::uint32_t vertical_resolution = 0;   // 16.16
    std::uint16_t frame_count = 0;
    std::string compressor_name;
    std::uint16_t depth = 0;
    std::optional<ColourInfo> colour;
    std::optional<std::array<std::uint32_t, 2>> pixel_aspect; // h_spacing, v_spacing
    // width N/D, height N/D, horizontal offset N/D, vertical offset N/D
    std::optional<std::array<std::uint32_t, 8>> clean_aperture;
    std::optional<std::array<std::uint8_t, 2>> field_info; // field count, field ordering
    std::optional<std::uint32_t> gamma;                    // 16.16
    std::optional<MasteringDisplay> mastering_display;
    std::optional<std::array<std::uint16_t, 2>> content_light_level;
    bool operator==(const VisualFields&) const = default;
};

struct SoundFields {
    std::uint16_t version = 0;
    std::uint32_t channel_count = 0;
    std::uint16_t sample_size = 0;
    std::uint16_t compression_id = 0;
    double sample_rate = 0.0; // Hz
    // QuickTime version 1 extension.
    std::uint32_t samples_per_packet = 0;
    std::uint32_t bytes_per_packet = 0;
    std::uint32_t bytes_per_frame = 0;
    std::uint32_t bytes_per_sample = 0;
    // QuickTime version 2 extension.
    std::uint32_t const_bits_per_channel = 0;
    std::uint32_t format_specific_flags = 0;
    std::uint32_t const_bytes_per_audio_packet = 0;
    std::uint32_t const_lpcm_frames_per_audio_packet = 0;
    std::optional<bool> little_endian; // from 'enda'
    bool operator==(const SoundFields&) const = default;
};

struct PcmFormat {
    double sample_rate = 0.0;
    std::uint32_t channel_count = 0;
    std::uint16_t bits_per_sample = 0;
    bool is_float = false;
    bool big_endian = false;
    bool is_signed = false;
    bool operator==(const PcmFormat&) const = default;
};

struct TimecodeConfig {
    std::uint32_t flags = 0;
    std::uint32_t timescale = 0;
    std::uint32_t frame_duration = 0;
    std::uint8_t number_of_frames = 0;
    std::optional<std::string> name;
    std::optional<std::uint32_t> start_frame; // set by the container reader from the first sample
    bool operator==(const TimecodeConfig&) const = default;
};

struct ProResCodec {
    FourCc type;
    bool operator==(const ProResCodec&) const = default;
};
struct JpegCodec {
    FourCc type;
    bool operator==(const JpegCodec&) const = default;
};
struct DnxHdCodec {
    FourCc type;
    bool operator==(const DnxHdCodec&) const = default;
};
struct AlacCookie {
    Bytes cookie;
    bool operator==(const AlacCookie&) const = default;
};
struct Ac3Codec {
    Bytes dac3;
    bool operator==(const Ac3Codec&) const = default;
};
struct Eac3Codec {
    Bytes dec3;
    bool operator==(const Eac3Codec&) const = default;
};
struct UnknownCodec {
    FourCc type;
    Bytes payload; // the whole entry payload
    bool operator==(const UnknownCodec&) const = default;
};

using CodecConfig = std::variant<AvcConfig, HevcConfig, Av1Config, VpcConfig, ProResCodec, JpegCodec,
                                 DnxHdCodec, ApvConfig, AacConfig, Mp3Config, PcmFormat, AlacCookie,
                                 OpusConfig, FlacConfig, Ac3Codec, Eac3Codec, TimecodeConfig, UnknownCodec>;

// The short lower-case name of a codec variant: "h264", "hevc", "prores", "pcm", "unknown" ...
const char* codec_name(const CodecConfig& codec);

struct BitRate {
    std::uint32_t buffer_size_db = 0;
    std::uint32_t max_bitrate = 0;
    std::uint32_t avg_bitrate = 0;
    bool operator==(const BitRate&) const = default;
};

struct SampleEntry {
    FourCc entry_type;
    std::uint16_t data_reference_index = 0;
    std::optional<VisualFields> visual;
    std::optional<SoundFields> sound;
    CodecConfig codec = UnknownCodec{};
    std::optional<BitRate> bit_rate;
};

Result<SampleEntry, MediaError> parse_sample_entry(FourCc entry_type, ByteView payload, FourCc handler_type,
                                                   bool quicktime);
bool is_video_type(FourCc type);
bool is_sound_type(FourCc type);
Result<PcmFormat, MediaError> pcm_format(FourCc entry_type, const SoundFields& sound);
CodecConfig unknown_codec(FourCc entry_type, ByteView payload);
// The next child box; an error in the child list ends the walk as if the list had ended.
std::optional<demux::BoxSlice> next_child(demux::BoxIter& iter);

} // namespace velmora::media::codec
