/*
 * Opens a movie from a byte source and works out what is needed to show its video.
 * `read_container` scans the top-level boxes, parses the movie header, then adds the fragments to
 * the tracks and finishes durations and sample indexes. `probe` runs it, picks one video track,
 * derives timing, frame rate and size from that track, and chooses a decoder. Box sizes are
 * checked against limits and the source length before their payloads are loaded, and one read
 * budget is shared by all tracks and fragments.
 */
#include "velmora/media/movie.h"

#include <algorithm>
#include <map>

#include "velmora/model/arith.h"

namespace velmora::media {

std::string MovieError::fmt() const {
    switch (kind) {
    case MovieErrorKind::NotReadable:
        return "not a readable movie: " + detail;
    case MovieErrorKind::NoVideoTrack:
        return "the movie has no video track";
    case MovieErrorKind::Unsupported:
        return "unsupported: " + detail;
    case MovieErrorKind::DecodeFailed:
        return "could not decode the picture: " + detail;
    case MovieErrorKind::NoPicture:
        return "no picture at that time";
    }
    return detail;
}

namespace movie {

using demux::BoxIter;
using demux::FieldReader;

// Loads a box payload into memory. The limit and the source length are both checked before the
// buffer is allocated, so a false size costs no memory.
Result<Bytes, MediaError> read_range(const ByteSource& source, const TopLevelBox& box, std::uint64_t limit) {
    const std::uint64_t n = box.payload_len;
    if (n > limit)
        return err(MediaError::size_limit("header box"));
    std::uint64_t start = 0, end = 0;
    // Offset and lengths come from the file, so both sums are checked; a wrapped `end` would pass
    // the comparison with the source length.
    if (__builtin_add_overflow(box.offset, box.header_len, &start) ||
        __builtin_add_overflow(start, n, &end)) {
        return err(MediaError::truncated("sample"));
    }
    if (end > source.len())
        return err(MediaError::truncated("sample data"));
    Bytes bytes(static_cast<std::size_t>(n));
    auto read = source.read_at(start, bytes);
    if (!read)
        return err(MediaError::io(read.error()));
    return bytes;
}

namespace {

Result<void, MediaError> read_mvhd(ByteView payload, MovieContainer& c) {
    FieldReader r(payload, "mvhd");
    VELMORA_TRY(auto vf, r.read_version_flags());
    // Version 1 stores two 64-bit times before the timescale and a 64-bit duration; otherwise the
    // times and the duration are 32-bit, hence skips of 16 and 8 bytes.
    if (vf.version == 1) {
        VELMORA_CHECK(r.skip(16));
        VELMORA_TRY(c.timescale, r.read_u32());
        VELMORA_TRY(c.duration, r.read_u64());
    } else {
        VELMORA_CHECK(r.skip(8));
        VELMORA_TRY(c.timescale, r.read_u32());
        VELMORA_TRY(std::uint32_t duration, r.read_u32());
        c.duration = duration;
    }
    return {};
}

Result<void, MediaError> read_mvex(ByteView payload, std::map<std::uint32_t, TrexDefaults>& trex) {
    BoxIter iter(payload);
    while (true) {
        auto next = iter.next();
        if (!next || !*next)
            return {}; // a damaged list only ends this walk
        if ((*next)->box_type != FourCc("trex"))
            continue;
        FieldReader r((*next)->payload, "trex");
        // The fixed part is 24 bytes: version and flags, then five 32-bit values. Checking it up
        // front reports a short box before any field is read.
        if ((*next)->payload.size() < 24)
            return err(r.truncated());
        VELMORA_CHECK(r.skip(4));
        VELMORA_TRY(std::uint32_t track_id, r.read_u32());
        TrexDefaults d;
        VELMORA_TRY(d.default_sample_description_index, r.read_u32());
        VELMORA_TRY(d.default_sample_duration, r.read_u32());
        VELMORA_TRY(d.default_sample_size, r.read_u32());
        VELMORA_TRY(d.default_sample_flags, r.read_u32());
        // A repeated track id replaces the earlier defaults.
        trex[track_id] = d;
    }
}

Result<void, MediaError> read_ftyp(ByteView p, MovieContainer& c) {
    if (p.size() < 4)
        return err(MediaError::truncated("ftyp"));
    c.major_brand = FourCc::from_bytes(p.data());
    if (p.size() >= 8) {
        c.minor_version =
            std::uint32_t(p[4]) << 24 | std::uint32_t(p[5]) << 16 | std::uint32_t(p[6]) << 8 | p[7];
        // Brands start after the major brand and minor version. A leftover of fewer than 4 bytes
        // is ignored: 18 bytes give two brands, at 8 and 12.
        for (std::size_t i = 8; i + 4 <= p.size(); i += 4)
            c.compatible_brands.push_back(FourCc::from_bytes(p.data() + i));
    }
    c.quicktime = c.major_brand == FourCc("qt  ");
    return {};
}

} // namespace

// Works in passes because boxes may come in any order: locate the top-level boxes, walk the movie
// header, read its tracks, apply the fragments, then finish each track. A file without 'moov' is
// an error, while a missing 'ftyp' just leaves the brand fields at their defaults.
Result<MovieContainer, MediaError> read_container(const ByteSource& source) {
    const std::uint64_t len = source.len();
    std::optional<Bytes> ftyp, moov;
    std::uint64_t moov_offset = 0;
    // Fragments are only located here and read one at a time later, so that memory holds
    // at most one of them besides the movie header.
    std::vector<TopLevelBox> moofs;

    std::uint64_t offset = 0;
    // `offset` is never above `len`, because `end` is clipped to it, so the subtraction cannot
    // wrap. A tail shorter than a box header is ignored.
    while (len - offset >= 8) {
        std::array<std::uint8_t, 32> buf{};
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(32, len - offset));
        auto read = source.read_at(offset, std::span(buf.data(), n));
        if (!read)
            return err(MediaError::io(read.error()));
        VELMORA_TRY(demux::BoxHeader h, demux::read_box_header(ByteView(buf.data(), n)));
        // Saturating, and clipped to the file: a crafted size can neither wrap the scan back
        // nor keep it from reaching the end.
        const std::uint64_t end = std::min(h.size ? arith::sat_add_u(offset, *h.size) : len, len);
        // In a 1000-byte file, a box at 900 with an 8-byte header and a stated size of 500 ends at
        // 1000 and has a payload of 92.
        const TopLevelBox box{offset, h.header_len, end - (offset + h.header_len)};
        // The first 'ftyp' and the first 'moov' count and later ones are passed over, but each
        // 'moof' is recorded in file order.
        if (h.box_type == FourCc("ftyp") && !ftyp) {
            VELMORA_TRY(ftyp, read_range(source, box, kFtypLimit));
        } else if (h.box_type == FourCc("moov") && !moov) {
            VELMORA_TRY(moov, read_range(source, box, kHeaderBoxLimit));
            moov_offset = offset;
        } else if (h.box_type == FourCc("moof")) {
            if (box.payload_len > kHeaderBoxLimit)
                return err(MediaError::size_limit("header box"));
            moofs.push_back(box);
        }
        // A box without a size runs to the end of the file, so nothing can follow it.
        if (!h.size)
            break;
        offset = end;
    }
    if (!moov)
        return err(MediaError::no_moov());

    MovieContainer c;
    c.moov_offset = moov_offset;
    c.fragment_count = moofs.size();
    if (ftyp)
        VELMORA_CHECK(read_ftyp(*ftyp, c));

    std::map<std::uint32_t, TrexDefaults> trex;
    // Tracks are only collected here, since 'mvhd' may come after a 'trak' and its timescale is
    // needed to read one. The views point into `moov`, which must stay alive and unchanged until
    // the tracks are read.
    std::vector<ByteView> traks;
    MetadataBudget metadata_budget;
    BoxIter iter(*moov);
    while (true) {
        // A damaged child list fails the whole read here, unlike in the 'mvex' and metadata walks.
        VELMORA_TRY(auto child, iter.next());
        if (!child)
            break;
        const FourCc t = child->box_type;
        if (t == FourCc("cmov")) {
            return err(MediaError::unsupported("compressed movie header (cmov)"));
        } else if (t == FourCc("mvhd")) {
            VELMORA_CHECK(read_mvhd(child->payload, c));
        } else if (t == FourCc("mvex")) {
            c.fragmented = true;
            VELMORA_CHECK(read_mvex(child->payload, trex));
        } else if (t == FourCc("trak")) {
            traks.push_back(child->payload);
        } else if (t == FourCc("meta")) {
            demux::read_meta(child->payload, c.metadata, metadata_budget);
        } else if (t == FourCc("udta")) {
            demux::read_udta(child->payload, c.metadata, metadata_budget);
        }
    }

    // The same budget goes to every track and fragment, so the work they cause is limited in total
    // rather than one by one.
    ReadBudget budget = ReadBudget::for_source_length(len);
    const MovieContext context{c.timescale, c.quicktime};
    for (ByteView trak : traks) {
        VELMORA_TRY(MediaTrack track, demux::read_trak(trak, context, len, budget));
        c.tracks.push_back(std::move(track));
    }

    // Needs the finished track list, and takes over the 'trex' defaults. The one state is passed
    // to every fragment in file order, so it must be created outside the loop.
    FragmentState state = FragmentState::for_tracks(c.tracks, std::move(trex));
    for (const TopLevelBox& box : moofs) {
        VELMORA_TRY(Bytes moof, read_range(source, box, kHeaderBoxLimit));
        VELMORA_CHECK(demux::read_moof(moof, box.offset, c.tracks, state, budget));
    }

    for (MediaTrack& track : c.tracks) {
        // With fragments the header durations may cover only part of the samples, so the sum of
        // sample durations can raise them but never lower them.
        if (c.fragmented && !moofs.empty()) {
            std::uint64_t sum = 0;
            for (const MediaSample& s : track.samples)
                sum += s.duration;
            track.media_duration = std::max(track.media_duration, sum);
            if (track.timescale != 0 && c.timescale != 0) {
                // Converts media units to movie units in 128 bits, since the product can exceed
                // 64. A duration of 900000 at timescale 90000 becomes 10000 at movie timescale
                // 1000; a result too large for 64 bits is capped.
                const unsigned __int128 scaled =
                    static_cast<unsigned __int128>(track.media_duration) * c.timescale / track.timescale;
                const std::uint64_t movie_units =
                    scaled > arith::kU64Max ? arith::kU64Max : static_cast<std::uint64_t>(scaled);
                c.duration = std::max(c.duration, movie_units);
            }
        }
        // Must follow the fragment loop, which may still change the tracks' samples.
        demux::build_sample_index(track);
        if (track.sample_entries.empty() || track.samples.empty())
            continue;
        auto* timecode = std::get_if<codec::TimecodeConfig>(&track.sample_entries.front().codec);
        // The first sample of a timecode track holds its starting frame number as a big-endian
        // 32-bit value. If the read fails, `start_frame` keeps its earlier value and the movie
        // still opens.
        if (timecode && track.samples.front().size >= 4) {
            std::array<std::uint8_t, 4> b{};
            if (source.read_at(track.samples.front().offset, b)) {
                timecode->start_frame =
                    std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3];
            }
        }
    }
    return c;
}

namespace {

// What `choose_codec` hands to `probe`: the short codec name, a text for display, and the decoder
// setup, which is a NoDecoder with a reason when the pictures cannot be decoded.
struct CodecChoice {
    std::string codec;
    std::string detail;
    DecoderSetup decoder;
};

std::string upper(std::string s) {
    for (char& ch : s) {
        // Changes ASCII letters only, so the result does not depend on the locale.
        if (ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 'a' + 'A');
    }
    return s;
}

const char* h264_profile_name(std::uint8_t profile) {
    switch (profile) {
    case 66:
        return "Baseline";
    case 77:
        return "Main";
    case 88:
        return "Extended";
    case 100:
        return "High";
    case 110:
        return "High 10";
    case 122:
        return "High 4:2:2";
    case 244:
        return "High 4:4:4";
    default:
        return "?";
    }
}

const char* prores_variant_name(FourCc type) {
    if (type == FourCc("apco"))
        return "422 Proxy";
    if (type == FourCc("apcs"))
        return "422 LT";
    if (type == FourCc("apcn"))
        return "422";
    if (type == FourCc("apch"))
        return "422 HQ";
    if (type == FourCc("ap4h"))
        return "4444";
    if (type == FourCc("ap4x"))
        return "4444 XQ";
    return "?";
}

// Looks at the first sample entry alone; any further entries of the track have no influence on the
// decoder.
CodecChoice choose_codec(const MediaTrack& track) {
    if (track.sample_entries.empty()) {
        return {"unknown", "unknown", NoDecoder{"the video track has no sample description"}};
    }
    const codec::CodecConfig& config = track.sample_entries.front().codec;
    const std::string name = codec::codec_name(config);
    if (const auto* avc = std::get_if<codec::AvcConfig>(&config)) {
        std::string detail = std::string("H.264 ") + h264_profile_name(avc->profile);
        // These profiles allow more than 8-bit 4:2:0 and are turned away by number. A profile
        // without a name shows as "?" but still goes to the H.264 decoder.
        if (avc->profile == 110 || avc->profile == 122 || avc->profile == 244) {
            return {name, detail, NoDecoder{detail + " (only 8-bit 4:2:0 H.264 is supported)"}};
        }
        return {name, detail, H264Decoder{codec::write_avcc(*avc)}};
    }
    if (const auto* prores = std::get_if<codec::ProResCodec>(&config)) {
        return {name, std::string("Apple ProRes ") + prores_variant_name(prores->type), ProResDecoder{}};
    }
    // 'mjpb' is left out on purpose of this condition and falls through to the unsupported answer
    // below.
    if (const auto* jpeg = std::get_if<codec::JpegCodec>(&config); jpeg && jpeg->type != FourCc("mjpb")) {
        return {name, "Motion JPEG", MotionJpegDecoder{}};
    }
    return {name, upper(name),
            NoDecoder{name + " pictures are not supported yet (H.264, ProRes and Motion JPEG are)"}};
}

} // namespace

// Fails if the container cannot be read, has no video track with samples, or has a picture above
// the pixel limit. An undecodable codec is not a failure: the movie is returned with `decodable`
// false and a NoDecoder holding the reason.
Result<ProbedMovie, MovieError> probe(SharedByteSource source) {
    auto container = read_container(*source);
    if (!container)
        return err(MovieError{MovieErrorKind::NotReadable, container.error().text()});
    MovieContainer& c = *container;

    std::optional<std::size_t> chosen;
    // Two passes: the first enabled video track with samples wins, and only if there is none does
    // a disabled one qualify.
    for (std::size_t i = 0; i < c.tracks.size() && !chosen; ++i) {
        const MediaTrack& t = c.tracks[i];
        if (t.kind == MediaKind::Video && t.enabled && !t.samples.empty())
            chosen = i;
    }
    for (std::size_t i = 0; i < c.tracks.size() && !chosen; ++i) {
        const MediaTrack& t = c.tracks[i];
        if (t.kind == MediaKind::Video && !t.samples.empty())
            chosen = i;
    }
    if (!chosen)
        return err(MovieError{MovieErrorKind::NoVideoTrack, {}});
    const MediaTrack& track = c.tracks[*chosen];

    ProbedMovie out;
    VideoInfo& info = out.info;
    info.has_audio = std::any_of(c.tracks.begin(), c.tracks.end(), [](const MediaTrack& t) {
        return t.kind == MediaKind::Audio && !t.samples.empty();
    });
    info.quicktime = c.quicktime;
    // A zero timescale is replaced by 1 so that the divisions below stay finite.
    const double t = track.timescale ? track.timescale : 1.0;
    const auto& samples = track.samples;
    info.frame_count = samples.size();

    out.presentation_order = track.presentation_order;
    out.presentation_rank.assign(samples.size(), 0);
    out.presentation_times.reserve(samples.size());
    for (std::size_t pos = 0; pos < out.presentation_order.size(); ++pos) {
        const std::uint32_t idx = out.presentation_order[pos];
        // The rank is the inverse of the order: order {0, 3, 1, 2} gives rank {0, 2, 3, 1}, so
        // sample 3 is shown second. Times are stored by position, not by sample index.
        out.presentation_rank[idx] = static_cast<std::uint32_t>(pos);
        out.presentation_times.push_back(
            static_cast<double>(arith::sat_add(samples[idx].composition_time, track.edit_offset)) / t);
    }
    // Only a negative first time moves the start; a late first picture still counts from zero.
    const double start = out.presentation_times.front() < 0 ? out.presentation_times.front() : 0.0;

    std::int64_t last_end = arith::kI64Min;
    for (const MediaSample& s : samples) {
        last_end = std::max(
            last_end, arith::sat_add(arith::sat_add(s.composition_time, track.edit_offset), s.duration));
    }
    // With a first time of -0.5 s and a last end of 9.5 s the duration is 10 s. The last end is
    // the maximum over all samples, as the final one in decode order need not be shown last.
    info.duration = std::max(static_cast<double>(last_end) / t - start, 0.0);

    std::map<std::uint32_t, std::uint64_t> counts;
    for (const MediaSample& s : samples) {
        // Zero durations are left out, because the winning duration becomes a divisor.
        if (s.duration != 0)
            ++counts[s.duration];
    }
    std::uint32_t common = 0;
    std::uint64_t best = 0;
    for (const auto& [duration, count] : counts) { // ascending, so ties keep the smallest
        if (count > best)
            common = duration, best = count;
    }
    if (common != 0) {
        // The most frequent duration sets the rate, so one odd sample does not shift it: 1001 at
        // timescale 30000 gives about 29.97. The average is used only when all durations are zero.
        info.frame_rate = t / common;
    } else {
        info.frame_rate = info.duration > 0 ? static_cast<double>(samples.size()) / info.duration : 0.0;
    }

    const codec::SampleEntry* first = track.sample_entries.empty() ? nullptr : &track.sample_entries.front();
    // The size in the sample entry is preferred; if either side is zero, both come from the track
    // instead, so the two sources are never mixed.
    if (first && first->visual && first->visual->width != 0 && first->visual->height != 0) {
        info.width = first->visual->width;
        info.height = first->visual->height;
    } else {
        info.width = track.width;
        info.height = track.height;
    }
    // Both parts must be nonzero for the ratio to be used: 4 and 3 give about 1.33. Otherwise
    // `pixel_aspect` keeps its default.
    if (first && first->visual && first->visual->pixel_aspect && (*first->visual->pixel_aspect)[0] != 0 &&
        (*first->visual->pixel_aspect)[1] != 0) {
        info.pixel_aspect =
            static_cast<double>((*first->visual->pixel_aspect)[0]) / (*first->visual->pixel_aspect)[1];
    }

    CodecChoice choice = choose_codec(track);
    info.codec = std::move(choice.codec);
    info.codec_detail = std::move(choice.detail);
    info.decodable = !std::holds_alternative<NoDecoder>(choice.decoder);
    out.decoder = std::move(choice.decoder);

    // Widened to 64 bits before multiplying, so that a huge size cannot wrap to a small product
    // and pass the limit.
    if (std::uint64_t(info.width) * info.height > kMaxPixels) {
        return err(MovieError{MovieErrorKind::Unsupported, std::to_string(info.width) + "x" +
                                                               std::to_string(info.height) +
                                                               " is larger than Velmora decodes"});
    }
    out.video_track = *chosen;
    // Moved last, because `track`, `samples` and `first` all refer into the container.
    out.container = std::move(c);
    out.source = std::move(source);
    return out;
}

} // namespace movie
} // namespace velmora::media
