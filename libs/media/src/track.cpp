/*
 * Reads one 'trak' box into a MediaTrack: header, references, edit list, handler, time scale and
 * finally the sample table. read_trak drives the small box readers and puts off the nested 'mdia'
 * and 'minf' boxes, because later steps need values from earlier ones whatever the box order.
 * Damage in optional parts such as references is passed over, while a broken header or sample
 * table fails the track. The ReadBudget made here from the source length is handed through to
 * read_stbl.
 */
#include <algorithm>

#include "velmora/media/track.h"
#include "velmora/model/arith.h"

namespace velmora::media {

MediaKind media_kind(FourCc h) {
    if (h == FourCc("vide"))
        return MediaKind::Video;
    if (h == FourCc("soun"))
        return MediaKind::Audio;
    if (h == FourCc("tmcd"))
        return MediaKind::Timecode;
    if (h == FourCc("text") || h == FourCc("sbtl") || h == FourCc("subt") || h == FourCc("clcp")) {
        return MediaKind::Text;
    }
    return MediaKind::Other;
}

// The first limit is a quarter of the length, kept between 1048576 and 67108864; the second is the
// length itself. A source of 40000000 bytes gets 10000000, one of 1000 bytes gets 1048576.
ReadBudget ReadBudget::for_source_length(std::uint64_t len) {
    return {std::min<std::uint64_t>(std::max<std::uint64_t>(len / 4, 0x100000), 0x4000000), len};
}

namespace demux {

namespace {

// Version 1 stores its two skipped times and the duration in 64 bits, not 32. That adds 3 * 4
// bytes, hence a minimum of 96 instead of 84.
Result<void, MediaError> read_tkhd(ByteView payload, MediaTrack& track) {
    FieldReader r(payload, "tkhd");
    VELMORA_TRY(auto vf, r.read_version_flags());
    // Everything up to the height must be there.
    if (payload.size() < (vf.version == 1 ? 96u : 84u))
        return err(r.truncated());
    track.enabled = vf.flags & 1;
    if (vf.version == 1) {
        VELMORA_CHECK(r.skip(16));
        VELMORA_TRY(track.track_id, r.read_u32());
        VELMORA_CHECK(r.skip(4));
        VELMORA_TRY(track.track_duration, r.read_u64());
    } else {
        VELMORA_CHECK(r.skip(8));
        VELMORA_TRY(track.track_id, r.read_u32());
        VELMORA_CHECK(r.skip(4));
        VELMORA_TRY(std::uint32_t duration, r.read_u32());
        track.track_duration = duration;
    }
    VELMORA_CHECK(r.skip(8 + 2)); // reserved, layer
    VELMORA_TRY(std::uint16_t group, r.read_u16());
    track.alternate_group = static_cast<std::int16_t>(group);
    VELMORA_TRY(std::uint16_t volume, r.read_u16());
    track.volume = static_cast<std::int16_t>(volume);
    VELMORA_CHECK(r.skip(2));
    for (auto& m : track.matrix) {
        VELMORA_TRY(std::uint32_t v, r.read_u32());
        m = static_cast<std::int32_t>(v);
    }
    VELMORA_TRY(std::uint32_t width, r.read_u32());
    VELMORA_TRY(std::uint32_t height, r.read_u32());
    // Both are 16.16 fixed point and the fraction is dropped: 0x07800000 gives 1920.
    track.width = width >> 16;
    track.height = height >> 16;
    return {};
}

// Collects the track references and cannot fail: a damaged list ends the walk and keeps what was
// read before. One to three bytes left over after the last 4-byte id are ignored.
void read_tref(ByteView payload, MediaTrack& track) {
    BoxIter iter(payload);
    while (true) {
        auto next = iter.next();
        if (!next || !*next)
            return;
        TrackReference ref;
        ref.reference_type = (*next)->box_type;
        ByteView p = (*next)->payload;
        for (std::size_t i = 0; i + 4 <= p.size(); i += 4) {
            ref.track_ids.push_back(std::uint32_t(p[i]) << 24 | std::uint32_t(p[i + 1]) << 16 |
                                    std::uint32_t(p[i + 2]) << 8 | p[i + 3]);
        }
        track.references.push_back(std::move(ref));
    }
}

Result<void, MediaError> read_elst(ByteView payload, MediaTrack& track) {
    FieldReader r(payload, "elst");
    VELMORA_TRY(auto vf, r.read_version_flags());
    VELMORA_TRY(std::uint32_t count, r.read_u32());
    // Two times and a rate: 8 + 8 + 4 bytes in version 1, 4 + 4 + 4 otherwise. The check below
    // must come before the reserve, which trusts the count.
    const std::uint64_t entry_size = vf.version == 1 ? 20 : 12;
    if (r.remaining() < count * entry_size)
        return err(r.truncated());
    track.edits.reserve(track.edits.size() + count);
    for (std::uint32_t i = 0; i < count; ++i) {
        EditEntry e;
        if (vf.version == 1) {
            VELMORA_TRY(e.segment_duration, r.read_u64());
            VELMORA_TRY(std::uint64_t media_time, r.read_u64());
            e.media_time = static_cast<std::int64_t>(media_time);
        } else {
            VELMORA_TRY(std::uint32_t segment, r.read_u32());
            e.segment_duration = segment;
            VELMORA_TRY(std::uint32_t media_time, r.read_u32());
            // The signed 32-bit cast turns 0xFFFFFFFF into -1, the mark of an empty edit that
            // edit_offset tests for; widening it unsigned would lose that mark.
            e.media_time = static_cast<std::int32_t>(media_time);
        }
        VELMORA_TRY(e.media_rate, r.read_u32());
        track.edits.push_back(e);
    }
    return {};
}

// Uses the first 'elst' only. Errors inside that box are returned, unlike damage in the list
// around it.
Result<void, MediaError> read_edts(ByteView payload, MediaTrack& track) {
    BoxIter iter(payload);
    while (true) {
        auto next = iter.next();
        if (!next || !*next)
            return {}; // a damaged list or no 'elst' skips the edit list
        if ((*next)->box_type == FourCc("elst"))
            return read_elst((*next)->payload, track);
    }
}

Result<void, MediaError> read_hdlr(ByteView p, MediaTrack& track) {
    if (p.size() < 24)
        return err(MediaError::truncated("hdlr"));
    track.handler_type = FourCc::from_bytes(p.data() + 8);
    ByteView name = p.subspan(24);
    // QuickTime writes a counted (Pascal) string, ISO files a zero-terminated one.
    if (p.size() > 24 && p.size() != 25 && p[24] == p.size() - 25) {
        // The count byte must match the rest of the payload exactly: with 30 bytes in all, p[24]
        // has to be 5.
        name = p.subspan(25);
    } else {
        // If there is no zero byte, find returns the end and the whole rest becomes the name.
        name = name.subspan(0, std::find(name.begin(), name.end(), 0) - name.begin());
    }
    track.handler_name = utf8_lossy(name);
    return {};
}

Result<void, MediaError> read_mdhd(ByteView payload, MediaTrack& track) {
    FieldReader r(payload, "mdhd");
    VELMORA_TRY(auto vf, r.read_version_flags());
    std::uint16_t language = 0;
    if (vf.version == 1) {
        VELMORA_CHECK(r.skip(16));
        VELMORA_TRY(track.timescale, r.read_u32());
        VELMORA_TRY(track.media_duration, r.read_u64());
        VELMORA_TRY(language, r.read_u16());
    } else {
        VELMORA_CHECK(r.skip(8));
        VELMORA_TRY(track.timescale, r.read_u32());
        VELMORA_TRY(std::uint32_t duration, r.read_u32());
        track.media_duration = duration;
        VELMORA_TRY(language, r.read_u16());
    }
    track.language = mdhd_language(language);
    return {};
}

} // namespace

// Unpacks three letters of 5 bits each, where 1 stands for 'a'; the top bit is ignored. 0x15C7
// holds 5, 14 and 7, which gives "eng". Below 0x400 the first letter would be 0, so no valid
// packed code is lost to the numeric range. A value outside 'a' to 'z' makes the whole result
// "und".
std::string mdhd_language(std::uint16_t v) {
    // Values below 0x400 are QuickTime's numeric language codes.
    if (v < 0x400)
        return v == 0 ? "eng" : "und";
    std::string out;
    for (int shift : {10, 5, 0}) {
        const char c = static_cast<char>(((v >> shift) & 0x1F) + 0x60);
        if (c < 'a' || c > 'z')
            return "und";
        out.push_back(c);
    }
    return out;
}

// Returns the shift from media time to presentation time, in track time units. Empty edits before
// the first real one delay the track, and that edit's media_time is subtracted; later edits have
// no effect. Without a real edit the result is 0.
std::int64_t edit_offset(const std::vector<EditEntry>& edits, std::uint32_t movie_timescale,
                         std::uint32_t track_timescale) {
    unsigned __int128 empty = 0; // movie timescale; a sum of 64-bit values cannot overflow 128 bits here
    for (const EditEntry& e : edits) {
        if (e.media_time == -1) {
            empty += e.segment_duration;
            continue;
        }
        std::int64_t scaled = 0;
        if (movie_timescale != 0) {
            // Multiplies before dividing to keep precision. With 300 empty units at movie scale
            // 600 and track scale 48000, q is 24000; a media_time of 1024 then gives 22976.
            unsigned __int128 q = empty * track_timescale / movie_timescale;
            scaled = q > static_cast<unsigned __int128>(arith::kI64Max) ? arith::kI64Max
                                                                        : static_cast<std::int64_t>(q);
        }
        return arith::sat_sub(scaled, e.media_time);
    }
    return 0;
}

// Builds the track in three passes: the boxes of 'trak', those of 'mdia', then the first 'stbl' in
// 'minf'. A missing 'mdia' is an error, while a missing 'minf' or 'stbl' gives a track without
// samples.
Result<MediaTrack, MediaError> read_trak(ByteView payload, const MovieContext& context,
                                         std::uint64_t source_len, ReadBudget& budget) {
    MediaTrack track;
    std::optional<ByteView> mdia;
    BoxIter iter(payload);
    while (true) {
        VELMORA_TRY(auto child, iter.next());
        if (!child)
            break;
        const FourCc t = child->box_type;
        if (t == FourCc("tkhd")) {
            VELMORA_CHECK(read_tkhd(child->payload, track));
        } else if (t == FourCc("tref")) {
            read_tref(child->payload, track);
        } else if (t == FourCc("edts")) {
            VELMORA_CHECK(read_edts(child->payload, track));
        } else if (t == FourCc("mdia")) {
            // Only remembered here, so 'tkhd' or 'edts' may also follow it; if the box is
            // repeated, the last one counts.
            mdia = child->payload;
        }
    }
    if (!mdia)
        return err(MediaError::invalid_data("trak without mdia"));

    std::optional<ByteView> minf;
    BoxIter mdia_iter(*mdia);
    while (true) {
        VELMORA_TRY(auto child, mdia_iter.next());
        if (!child)
            break;
        const FourCc t = child->box_type;
        if (t == FourCc("hdlr")) {
            VELMORA_CHECK(read_hdlr(child->payload, track));
        } else if (t == FourCc("mdhd")) {
            VELMORA_CHECK(read_mdhd(child->payload, track));
        } else if (t == FourCc("minf")) {
            minf = child->payload;
        }
    }
    track.kind = media_kind(track.handler_type);
    // Has to wait for both loops, as the edits come from 'edts' and the track time scale from
    // 'mdhd'.
    track.edit_offset = edit_offset(track.edits, context.timescale, track.timescale);

    if (minf) {
        BoxIter minf_iter(*minf);
        while (true) {
            auto child = minf_iter.next();
            if (!child || !*child)
                break; // a damaged list ends the search quietly
            if ((*child)->box_type == FourCc("stbl")) {
                // Must come after the 'mdia' loop, because parsing the sample entries uses the
                // handler type read there.
                VELMORA_CHECK(read_stbl((*child)->payload, track, context.quicktime, source_len, budget));
                break;
            }
        }
    }
    return track;
}

} // namespace demux
} // namespace velmora::media
