/*
 * Appends the samples described by movie fragments to tracks that already exist.
 * FragmentState::for_tracks prepares the state once; read_moof is then called for each fragment in
 * file order, because decode times carry over from one to the next. read_moof settles the defaults
 * and data position of each track fragment, and read_trun turns its runs into samples, charging a
 * shared budget. The state holds indexes into the track list, so that list must keep its order. An
 * error can leave samples of earlier runs in place.
 */
#include <algorithm>

#include "velmora/media/track.h"
#include "velmora/model/arith.h"

namespace velmora::media {

FragmentState FragmentState::for_tracks(const std::vector<MediaTrack>& tracks,
                                        std::map<std::uint32_t, TrexDefaults> trex) {
    FragmentState state;
    state.trex = std::move(trex);
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        state.track_index.emplace(tracks[i].track_id, i); // the first track with an ID keeps it
        std::int64_t time = 0;
        if (!tracks[i].samples.empty()) {
            const MediaSample& last = tracks[i].samples.back();
            // Fragments continue where the existing samples stop: a last sample at 9000 lasting
            // 1000 gives 10000. An empty track starts at 0.
            time = arith::sat_add(last.decode_time, last.duration);
        }
        state.decode_time.push_back(time);
    }
    return state;
}

namespace demux {
namespace {

// Flag bits of tfhd. The next group belongs to trun, where the same bit can mean something else,
// as 0x000001 does.
constexpr std::uint32_t kBaseDataOffset = 0x000001;
constexpr std::uint32_t kDescriptionIndex = 0x000002;
constexpr std::uint32_t kDefaultDuration = 0x000008;
constexpr std::uint32_t kDefaultSize = 0x000010;
constexpr std::uint32_t kDefaultFlags = 0x000020;
constexpr std::uint32_t kDefaultBaseIsMoof = 0x020000;

constexpr std::uint32_t kDataOffset = 0x000001;
constexpr std::uint32_t kFirstSampleFlags = 0x000004;
constexpr std::uint32_t kSampleDuration = 0x000100;
constexpr std::uint32_t kSampleSize = 0x000200;
constexpr std::uint32_t kSampleFlags = 0x000400;
constexpr std::uint32_t kCompositionOffset = 0x000800;
// Tested in a sample's own flags word, not in the trun flags.
constexpr std::uint32_t kNonSync = 0x10000;

// Settings in force for one traf: defaults start from trex and are then overridden by tfhd.
struct TrafState {
    std::size_t track = 0;
    TrexDefaults defaults;
    std::uint64_t base = 0;
};

// data_pos and decode_time are updated in place, so the following run goes on where this one
// stops.
Result<void, MediaError> read_trun(ByteView payload, TrafState& traf, std::uint64_t& data_pos,
                                   MediaTrack& track, std::int64_t& decode_time, ReadBudget& budget) {
    FieldReader r(payload, "trun");
    VELMORA_TRY(auto vf, r.read_version_flags());
    VELMORA_TRY(std::uint32_t count, r.read_u32());
    const std::uint32_t flags = vf.flags;
    // Counts the 32-bit fields stored per sample, from 0 to 4; flags 0x000301 give 2.
    const unsigned fields = !!(flags & kSampleDuration) + !!(flags & kSampleSize) + !!(flags & kSampleFlags) +
                            !!(flags & kCompositionOffset);
    if (fields == 0) {
        // Nothing on disk grows with the count: charge the bytes such samples would take.
        const std::uint64_t bytes =
            arith::sat_mul_u(count, std::max<std::uint32_t>(traf.defaults.default_sample_size, 1));
        if (budget.bytes_left < bytes)
            return err(MediaError::size_limit("trun sample count"));
        budget.bytes_left -= bytes;
    } else if (payload.size() - 8 < std::uint64_t(fields) * 4 * count) {
        // Version, flags and count were already read, so payload.size() - 8 cannot wrap. Two
        // fields for 100 samples need 800 bytes.
        return err(r.truncated());
    }
    // Done before the list grows, so a count over the budget costs no memory.
    VELMORA_CHECK(consume_samples(budget, count));
    if (flags & kDataOffset) {
        VELMORA_TRY(std::uint32_t offset, r.read_u32());
        // The offset is signed: FFFFFFF8 widens to -8 and the unsigned sum gives base - 8. Without
        // this field the data follows the previous run.
        data_pos = traf.base +
                   static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(offset)));
    }
    std::optional<std::uint32_t> first_flags;
    if (flags & kFirstSampleFlags) {
        VELMORA_TRY(first_flags, r.read_u32());
    }
    // Grow geometrically: a file of many small runs must not cost a copy of the list per run.
    const std::size_t needed = track.samples.size() + count;
    if (track.samples.capacity() < needed)
        track.samples.reserve(std::max(needed, 2 * track.samples.capacity()));
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t duration = traf.defaults.default_sample_duration;
        std::uint32_t size = traf.defaults.default_sample_size;
        std::uint32_t sample_flags = traf.defaults.default_sample_flags;
        std::int64_t composition_offset = 0;
        // The fields of a sample are stored in the order tested here, so the reads cannot be
        // swapped.
        if (flags & kSampleDuration) {
            VELMORA_TRY(duration, r.read_u32());
        }
        if (flags & kSampleSize) {
            VELMORA_TRY(size, r.read_u32());
        }
        if (flags & kSampleFlags) {
            VELMORA_TRY(sample_flags, r.read_u32());
        }
        if (flags & kCompositionOffset) {
            VELMORA_TRY(std::uint32_t v, r.read_u32());
            // Version 0 offsets are unsigned, later ones signed: FFFFFFFF is 4294967295 in version
            // 0 and -1 in version 1.
            composition_offset =
                vf.version != 0 ? std::int64_t(static_cast<std::int32_t>(v)) : std::int64_t(v);
        }
        // The first-sample flags override both the stored and the default flags, for sample 0
        // only.
        const std::uint32_t sync_flags = (i == 0 && first_flags) ? *first_flags : sample_flags;
        MediaSample s;
        s.offset = data_pos;
        s.decode_time = decode_time;
        s.composition_time = arith::sat_add(decode_time, composition_offset);
        s.size = size;
        s.duration = duration;
        s.description_index = traf.defaults.default_sample_description_index;
        s.sync = !(sync_flags & kNonSync);
        track.samples.push_back(s);
        decode_time = arith::sat_add(decode_time, duration);
        data_pos = arith::sat_add_u(data_pos, size);
    }
    return {};
}

} // namespace

// moof_offset must be in the same coordinates as the sample offsets, since it becomes the data
// base when tfhd gives none.
Result<void, MediaError> read_moof(ByteView payload, std::uint64_t moof_offset,
                                   std::vector<MediaTrack>& tracks, FragmentState& state,
                                   ReadBudget& budget) {
    std::uint64_t data_pos = moof_offset;
    BoxIter moof(payload);
    while (true) {
        VELMORA_TRY(auto traf_box, moof.next());
        if (!traf_box)
            break;
        if (traf_box->box_type != FourCc("traf"))
            continue;

        // Children are gathered first, so tfhd and tfdt apply to the runs wherever they stand in
        // the traf. If one of these two repeats, the last wins; runs keep their order.
        std::optional<ByteView> tfhd, tfdt;
        std::vector<ByteView> truns;
        BoxIter children(traf_box->payload);
        while (true) {
            VELMORA_TRY(auto child, children.next());
            if (!child)
                break;
            if (child->box_type == FourCc("tfhd"))
                tfhd = child->payload;
            else if (child->box_type == FourCc("tfdt"))
                tfdt = child->payload;
            else if (child->box_type == FourCc("trun"))
                truns.push_back(child->payload);
        }
        if (!tfhd)
            return err(MediaError::invalid_data("traf without tfhd"));

        FieldReader h(*tfhd, "tfhd");
        VELMORA_TRY(auto vf, h.read_version_flags());
        VELMORA_TRY(std::uint32_t track_id, h.read_u32());
        auto found = state.track_index.find(track_id);
        // A fragment for an unknown track is skipped, not an error.
        if (found == state.track_index.end())
            continue;
        TrafState traf;
        traf.track = found->second;
        if (auto trex = state.trex.find(track_id); trex != state.trex.end())
            traf.defaults = trex->second;
        std::optional<std::uint64_t> base;
        // The optional fields are stored in the order of these tests, and each shifts the ones
        // after it.
        if (vf.flags & kBaseDataOffset) {
            VELMORA_TRY(base, h.read_u64());
        }
        if (vf.flags & kDescriptionIndex) {
            VELMORA_TRY(traf.defaults.default_sample_description_index, h.read_u32());
        }
        if (vf.flags & kDefaultDuration) {
            VELMORA_TRY(traf.defaults.default_sample_duration, h.read_u32());
        }
        if (vf.flags & kDefaultSize) {
            VELMORA_TRY(traf.defaults.default_sample_size, h.read_u32());
        }
        if (vf.flags & kDefaultFlags) {
            VELMORA_TRY(traf.defaults.default_sample_flags, h.read_u32());
        }
        // An explicit offset wins, then the moof start if flagged. Otherwise the data follows that
        // of the previous traf read, or starts at moof_offset for the first.
        traf.base = base ? *base : ((vf.flags & kDefaultBaseIsMoof) ? moof_offset : data_pos);

        // A reference, so what read_trun adds is still there for the next fragment.
        std::int64_t& decode_time = state.decode_time[traf.track];
        // Without tfdt the time simply runs on from the track's earlier samples.
        if (tfdt) {
            FieldReader d(*tfdt, "tfdt");
            VELMORA_TRY(auto dvf, d.read_version_flags());
            if (dvf.version == 1) {
                VELMORA_TRY(std::uint64_t t, d.read_u64());
                // Clamped so that a value above the signed maximum does not turn negative.
                decode_time = static_cast<std::int64_t>(std::min<std::uint64_t>(t, arith::kI64Max));
            } else {
                VELMORA_TRY(std::uint32_t t, d.read_u32());
                decode_time = t;
            }
        }
        // A first run without its own offset starts at the base; later ones follow on.
        data_pos = traf.base;
        for (ByteView trun : truns) {
            VELMORA_CHECK(read_trun(trun, traf, data_pos, tracks[traf.track], decode_time, budget));
        }
    }
    return {};
}

} // namespace demux
} // namespace velmora::media
