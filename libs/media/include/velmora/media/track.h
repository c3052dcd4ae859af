#pragma once

// Tracks, their sample tables, movie fragments and the per-movie read budget.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "velmora/media/sample_entry.h"

namespace velmora::media {

enum class MediaKind { Video, Audio, Timecode, Text, Other };

MediaKind media_kind(FourCc handler_type);

struct EditEntry {
    std::uint64_t segment_duration = 0; // movie timescale
    std::int64_t media_time = 0;        // track timescale; -1 marks an empty edit
    std::uint32_t media_rate = 0;       // 16.16
    bool operator==(const EditEntry&) const = default;
};

struct TrackReference {
    FourCc reference_type;
    std::vector<std::uint32_t> track_ids;
};

struct MediaSample {
    std::uint64_t offset = 0;          // file position of the first byte
    std::int64_t decode_time = 0;      // track timescale
    std::int64_t composition_time = 0; // track timescale
    std::uint32_t size = 0;
    std::uint32_t duration = 0;          // track timescale
    std::uint32_t description_index = 0; // 1-based, as the file gives it
    bool sync = false;
    bool operator==(const MediaSample&) const = default;
};

struct SampleGroup {
    FourCc grouping_type;
    std::vector<std::array<std::uint32_t, 2>> entries; // sample_count, group_description_index
    std::vector<Bytes> descriptions;
};

// Shared by every track and fragment of one movie, so that a hostile file cannot make the
// reader allocate without bound.
struct ReadBudget {
    std::uint64_t samples_left = 0;
    std::uint64_t bytes_left = 0;
    static ReadBudget for_source_length(std::uint64_t len);
};

inline constexpr std::array<std::int32_t, 9> kIdentityMatrix = {65536, 0, 0, 0, 65536, 0, 0, 0, 1073741824};

struct MediaTrack {
    std::uint32_t track_id = 0;
    FourCc handler_type;
    MediaKind kind = MediaKind::Other;
    std::string handler_name;
    std::string language = "und";
    std::uint32_t timescale = 0;
    std::uint64_t media_duration = 0; // track timescale
    std::uint64_t track_duration = 0; // movie timescale
    bool enabled = true;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::array<std::int32_t, 9> matrix = kIdentityMatrix;
    std::int16_t alternate_group = 0;
    std::int16_t volume = 0; // 8.8
    std::vector<EditEntry> edits;
    std::int64_t edit_offset = 0; // track timescale; added to composition times
    std::vector<TrackReference> references;
    std::vector<codec::SampleEntry> sample_entries;
    std::vector<MediaSample> samples; // decode order
    Bytes sample_dependencies;
    std::vector<SampleGroup> sample_groups;
    bool pcm_grouped = false;
    std::vector<std::uint32_t> sync_samples;
    std::vector<std::uint32_t> presentation_order;
};

struct MovieContext {
    std::uint32_t timescale = 0; // movie timescale from 'mvhd'
    bool quicktime = false;
};

struct TrexDefaults {
    std::uint32_t default_sample_description_index = 0;
    std::uint32_t default_sample_duration = 0;
    std::uint32_t default_sample_size = 0;
    std::uint32_t default_sample_flags = 0;
};

struct FragmentState {
    std::map<std::uint32_t, std::size_t> track_index; // track_ID -> first track with it
    std::map<std::uint32_t, TrexDefaults> trex;
    std::vector<std::int64_t> decode_time; // running decode time per track
    // Sets up the maps and running times for the tracks read from 'moov'.
    static FragmentState for_tracks(const std::vector<MediaTrack>& tracks,
                                    std::map<std::uint32_t, TrexDefaults> trex);
};

namespace demux {

Result<MediaTrack, MediaError> read_trak(ByteView payload, const MovieContext& context,
                                         std::uint64_t source_len, ReadBudget& budget);
Result<void, MediaError> read_stbl(ByteView payload, MediaTrack& track, bool quicktime,
                                   std::uint64_t source_len, ReadBudget& budget);
Result<void, MediaError> consume_samples(ReadBudget& budget, std::uint64_t n);
void build_sample_index(MediaTrack& track);
Result<void, MediaError> read_moof(ByteView payload, std::uint64_t moof_offset,
                                   std::vector<MediaTrack>& tracks, FragmentState& state, ReadBudget& budget);
// The 'mdhd' language code as three letters.
std::string mdhd_language(std::uint16_t value);
// The edit list's shift of composition times, in the track timescale.
std::int64_t edit_offset(const std::vector<EditEntry>& edits, std::uint32_t movie_timescale,
                         std::uint32_t track_timescale);

} // namespace demux
} // namespace velmora::media
