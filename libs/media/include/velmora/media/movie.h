#pragma once

// The movie reader's top level: the container scan and the movie probe.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "velmora/media/byte_source.h"
#include "velmora/media/metadata.h"
#include "velmora/media/track.h"

namespace velmora::media {

struct MovieContainer {
    FourCc major_brand;
    std::uint32_t minor_version = 0;
    std::vector<FourCc> compatible_brands;
    bool quicktime = true; // no 'ftyp', or major brand 'qt  '
    bool fragmented = false;
    std::uint32_t timescale = 0;
    std::uint64_t duration = 0; // movie timescale
    std::uint64_t moov_offset = 0;
    std::uint64_t fragment_count = 0;
    std::vector<MediaTrack> tracks;
    std::vector<MetadataItem> metadata;
};

struct VideoInfo {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double pixel_aspect = 1.0;
    double duration = 0.0;   // seconds
    double frame_rate = 0.0; // frames per second
    std::uint64_t frame_count = 0;
    std::string codec;
    std::string codec_detail;
    bool decodable = false;
    bool has_audio = false;
    bool quicktime = false;
};

enum class MovieErrorKind { NotReadable, NoVideoTrack, Unsupported, DecodeFailed, NoPicture };

struct MovieError {
    MovieErrorKind kind = MovieErrorKind::NotReadable;
    std::string detail;
    // "not a readable movie: ...", "the movie has no video track" ...
    std::string fmt() const;
    bool operator==(const MovieError&) const = default;
};

struct H264Decoder {
    Bytes avcc; // the 'avcC' payload written back from the track's configuration
};
struct ProResDecoder {};
struct MotionJpegDecoder {};
struct NoDecoder {
    std::string reason;
};
using DecoderSetup = std::variant<H264Decoder, ProResDecoder, MotionJpegDecoder, NoDecoder>;

struct ProbedMovie {
    VideoInfo info;
    MovieContainer container;
    std::size_t video_track = 0;
    DecoderSetup decoder;
    std::vector<std::uint32_t> presentation_order;
    std::vector<std::uint32_t> presentation_rank; // per sample index: its position in the order
    std::vector<double> presentation_times;       // per position, seconds
    SharedByteSource source;
};

namespace movie {

inline constexpr std::uint64_t kFtypLimit = 0x10000;
inline constexpr std::uint64_t kHeaderBoxLimit = 0x40000000;
inline constexpr std::uint64_t kMaxPixels = 0x4000000;

struct TopLevelBox {
    std::uint64_t offset = 0;
    std::uint32_t header_len = 8;
    std::uint64_t payload_len = 0;
};

Result<MovieContainer, MediaError> read_container(const ByteSource& source);
Result<Bytes, MediaError> read_range(const ByteSource& source, const TopLevelBox& box, std::uint64_t limit);
Result<ProbedMovie, MovieError> probe(SharedByteSource source);

} // namespace movie
} // namespace velmora::media
