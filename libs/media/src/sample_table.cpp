/*
 * Turns the boxes of a track's sample table into a flat list of samples with offset, size, times
 * and sync flag. read_stbl walks the child boxes and lets read_child collect them raw, because
 * they depend on each other and may come in varying order. It then joins sample groups with their
 * descriptions, checks the chunk map and passes the tables to group_pcm for PCM of constant size,
 * or else to expand. Both walk the run and chunk lists with forward-only cursors and draw on a
 * shared ReadBudget, which bounds what a claimed count can cost. build_sample_index needs the
 * finished sample list.
 */
#include <algorithm>
#include <map>
#include <new>
#include <numeric>

#include "velmora/media/track.h"
#include "velmora/model/arith.h"

namespace velmora::media::demux {

namespace {

using Pair = std::array<std::uint32_t, 2>;
using Triple = std::array<std::uint32_t, 3>;

constexpr std::uint64_t kPcmPieceBytes = 16777216;
constexpr std::uint64_t kU32Max = 0xFFFFFFFF;

// Raw contents of the child boxes, held until all are read. When constant_size is 0, sizes holds
// exactly sample_count values; otherwise sizes is not used.
struct Tables {
    std::vector<Pair> stts;
    std::vector<Pair> ctts;
    std::vector<Triple> stsc;
    std::uint64_t sample_count = 0;
    std::uint32_t constant_size = 0; // 0: the sizes are listed
    std::vector<std::uint32_t> sizes;
    std::vector<std::uint64_t> chunk_offsets;
    // Absent means every sample is a sync sample, present but empty means none is, so the two must
    // stay distinct.
    std::optional<std::vector<std::uint32_t>> stss;
    std::vector<SampleGroup> groups;                          // from 'sbgp', descriptions filled in later
    std::map<std::uint32_t, std::vector<Bytes>> descriptions; // 'sgpd' entries by grouping type
};

// Checks that `count` entries of `entry_size` bytes are present before any is read.
Result<void, MediaError> need_entries(const FieldReader& r, std::uint64_t count, std::uint64_t entry_size) {
    // Dividing the bytes left, not multiplying the count, cannot overflow: 10 bytes left and
    // 4-byte entries give 2, so a count of 3 is refused.
    if (r.remaining() / entry_size < count)
        return err(r.truncated());
    return {};
}

// Reads a 32-bit count, then that many rows of N 32-bit values. The count is checked before the
// vector is allocated, so a huge count in a short box costs no memory.
template <std::size_t N>
Result<std::vector<std::array<std::uint32_t, N>>, MediaError> read_entries(FieldReader& r) {
    VELMORA_TRY(std::uint32_t count, r.read_u32());
    VELMORA_CHECK(need_entries(r, count, 4 * N));
    std::vector<std::array<std::uint32_t, N>> out(count);
    for (auto& entry : out) {
        for (auto& v : entry) {
            VELMORA_TRY(v, r.read_u32());
        }
    }
    return out;
}

// Decodes one child box into the tables or straight into the track; other box types are ignored. A
// repeated size, offset or run box replaces the earlier one, while sample entries and groups add
// up. The 'stsd' branch passes on track.handler_type, so the handler must be known by then.
Result<void, MediaError> read_child(const BoxSlice& child, Tables& t, MediaTrack& track, bool quicktime,
                                    std::uint64_t source_len) {
    FieldReader r(child.payload, "stbl child");
    const FourCc type = child.box_type;
    if (type == FourCc("stsd")) {
        VELMORA_CHECK(r.skip(4));
        VELMORA_TRY(std::uint32_t count, r.read_u32());
        VELMORA_CHECK(need_entries(r, count, 8));
        BoxIter entries(r.rest());
        for (std::uint32_t i = 0; i < count; ++i) {
            VELMORA_TRY(auto entry_box, entries.next());
            // Fewer boxes than the count says is accepted; the entries found so far stay.
            if (!entry_box)
                break;
            VELMORA_TRY(auto entry, codec::parse_sample_entry(entry_box->box_type, entry_box->payload,
                                                              track.handler_type, quicktime));
            track.sample_entries.push_back(std::move(entry));
        }
    } else if (type == FourCc("stts")) {
        VELMORA_CHECK(r.skip(4));
        VELMORA_TRY(t.stts, read_entries<2>(r));
    } else if (type == FourCc("ctts")) {
        VELMORA_CHECK(r.skip(4));
        VELMORA_TRY(t.ctts, read_entries<2>(r));
    } else if (type == FourCc("stsc")) {
        VELMORA_CHECK(r.skip(4));
        VELMORA_TRY(t.stsc, read_entries<3>(r));
    } else if (type == FourCc("stsz")) {
        VELMORA_CHECK(r.skip(4));
        VELMORA_TRY(std::uint32_t size, r.read_u32());
        VELMORA_TRY(std::uint32_t count, r.read_u32());
        t.sizes.clear();
        t.constant_size = size;
        if (size != 0) {
            // No size list backs this count, so it is limited to what the source can hold: 1000
            // bytes and a size of 100 give at most 10 samples.
            t.sample_count = std::min<std::uint64_t>(count, source_len / size);
        } else {
            VELMORA_CHECK(need_entries(r, count, 4));
            t.sample_count = count;
            t.sizes.resize(count);
            for (auto& s : t.sizes) {
                VELMORA_TRY(s, r.read_u32());
            }
        }
    } else if (type == FourCc("stz2")) {
        VELMORA_CHECK(r.skip(4 + 3));
        VELMORA_TRY(std::uint8_t field_size, r.read_u8());
        VELMORA_TRY(std::uint32_t count, r.read_u32());
        if (field_size != 4 && field_size != 8 && field_size != 16) {
            return err(MediaError::invalid_data("stz2 field size " + std::to_string(field_size)));
        }
        // Rounds up to whole bytes: 3 sizes of 4 bits need (12 + 7) / 8 = 2 bytes. The indexing of
        // packed below relies on this check.
        if ((std::uint64_t(field_size) * count + 7) / 8 > r.remaining())
            return err(MediaError::truncated("stz2"));
        ByteView packed = r.rest();
        t.constant_size = 0;
        t.sample_count = count;
        t.sizes.resize(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            if (field_size == 4) {
                // Two sizes share a byte, high half first: 0x5A gives 5 for the even index and 10
                // for the odd one.
                const std::uint8_t b = packed[i / 2];
                t.sizes[i] = i % 2 == 0 ? b >> 4 : b & 0x0F;
            } else if (field_size == 8) {
                t.sizes[i] = packed[i];
            } else {
                t.sizes[i] = std::uint32_t(packed[2 * i]) << 8 | packed[2 * i + 1];
            }
        }
    } else if (type == FourCc("stco") || type == FourCc("co64")) {
        VELMORA_CHECK(r.skip(4));
        VELMORA_TRY(std::uint32_t count, r.read_u32());
        const bool wide = type == FourCc("co64");
        VELMORA_CHECK(need_entries(r, count, wide ? 8 : 4));
        t.chunk_offsets.resize(count);
        for (auto& o : t.chunk_offsets) {
            if (wide) {
                VELMORA_TRY(o, r.read_u64());
            } else {
                VELMORA_TRY(o, r.read_u32());
            }
        }
    } else if (type == FourCc("stss")) {
        VELMORA_CHECK(r.skip(4));
        VELMORA_TRY(auto entries, read_entries<1>(r));
        std::vector<std::uint32_t> numbers(entries.size());
        std::transform(entries.begin(), entries.end(), numbers.begin(), [](const auto& e) { return e[0]; });
        // expand goes through this list with a cursor that only moves forward, so unsorted numbers
        // would be missed.
        std::sort(numbers.begin(), numbers.end());
        t.stss = std::move(numbers);
    } else if (type == FourCc("sdtp")) {
        VELMORA_CHECK(r.skip(4));
        track.sample_dependencies.assign(r.rest().begin(), r.rest().end());
    } else if (type == FourCc("sbgp")) {
        VELMORA_TRY(auto vf, r.read_version_flags());
        SampleGroup group;
        VELMORA_TRY(group.grouping_type, r.read_fourcc());
        if (vf.version == 1)
            VELMORA_CHECK(r.skip(4));
        VELMORA_TRY(auto entries, read_entries<2>(r));
        group.entries = std::move(entries);
        t.groups.push_back(std::move(group));
    } else if (type == FourCc("sgpd")) {
        VELMORA_TRY(auto vf, r.read_version_flags());
        VELMORA_TRY(FourCc grouping, r.read_fourcc());
        std::uint32_t default_length = 0;
        if (vf.version >= 1) {
            VELMORA_TRY(default_length, r.read_u32());
        }
        if (vf.version >= 2)
            VELMORA_CHECK(r.skip(4));
        VELMORA_TRY(std::uint32_t count, r.read_u32());
        std::vector<Bytes> entries;
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint32_t len = 0;
            if (vf.version >= 1) {
                if (default_length != 0) {
                    len = default_length;
                } else {
                    VELMORA_TRY(len, r.read_u32());
                }
            }
            // Without a length the start of the next entry is unknown, so the rest of the box
            // becomes one entry and the loop ends. Version 0 entries always take this path.
            if (len == 0) {
                entries.emplace_back(r.rest().begin(), r.rest().end());
                break;
            }
            VELMORA_TRY(ByteView bytes, r.take(len));
            entries.emplace_back(bytes.begin(), bytes.end());
        }
        // A later box of the same grouping type replaces the earlier one.
        t.descriptions[grouping.value] = std::move(entries);
    }
    return {};
}

// Walks 'stts' or 'ctts' runs one sample, or many, at a time; runs of zero samples are passed over.
class RunCursor {
public:
    // Keeps a reference, so the run list must outlive the cursor.
    explicit RunCursor(const std::vector<Pair>& runs) : runs_(runs) {}

    std::optional<std::uint32_t> next() {
        settle();
        if (idx_ >= runs_.size())
            return std::nullopt;
        ++used_;
        return runs_[idx_][1];
    }

    // The sum of the next n values (saturating), the missing ones counting 0.
    std::uint64_t take_sum(std::uint64_t n) {
        std::uint64_t sum = 0;
        while (n > 0) {
            settle();
            if (idx_ >= runs_.size())
                break;
            // settle leaves at least one unused sample in the current run, so k is never 0 and the
            // loop moves on. With runs of 3 samples at 10 and 2 at 20, a sum over 4 is 3 * 10 + 1
            // * 20 = 50.
            const std::uint64_t k = std::min<std::uint64_t>(n, runs_[idx_][0] - used_);
            sum = arith::sat_add_u(sum, arith::sat_mul_u(k, runs_[idx_][1]));
            used_ += static_cast<std::uint32_t>(k);
            n -= k;
        }
        return sum;
    }

private:
    // Moves to the next run with samples left, or to the end. It loops because several empty runs
    // may follow each other, and must run before runs_[idx_] is read.
    void settle() {
        while (idx_ < runs_.size() && used_ >= runs_[idx_][0]) {
            ++idx_;
            used_ = 0;
        }
    }
    const std::vector<Pair>& runs_;
    std::size_t idx_ = 0;
    std::uint32_t used_ = 0;
};

// Finds the 'stsc' entry of each chunk, moving forward only.
class ChunkMap {
public:
    explicit ChunkMap(const std::vector<Triple>& stsc) : stsc_(stsc) {}
    // Needs a non-empty list and chunk numbers, counted from 1, that never decrease between calls,
    // since idx_ does not go back. With entries starting at chunks 1 and 5, chunks 1 to 4 get the
    // first entry and chunk 5 the second.
    const Triple& entry(std::uint64_t chunk_number) {
        while (idx_ + 1 < stsc_.size() && chunk_number >= stsc_[idx_ + 1][0])
            ++idx_;
        return stsc_[idx_];
    }

private:
    const std::vector<Triple>& stsc_;
    std::size_t idx_ = 0;
};

// Limits the unsigned step before the cast, as a value above the signed maximum would turn
// negative and move time backwards.
std::int64_t advance_time(std::int64_t time, std::uint64_t by) {
    return arith::sat_add(time, static_cast<std::int64_t>(std::min<std::uint64_t>(by, arith::kI64Max)));
}

// Builds one record per sample, taking from each chunk as many samples as its 'stsc' entry says.
// It ends when samples or chunks run out, so the result may be shorter than sample_count. Once the
// runs are used up, the duration is 0 and the composition time equals the decode time.
Result<std::vector<MediaSample>, MediaError> expand(const Tables& t, ReadBudget& budget) {
    std::uint64_t count = t.sample_count;
    // For constant sizes the byte budget also limits the count; this shortens the list instead of
    // failing.
    if (t.constant_size != 0)
        count = std::min<std::uint64_t>(count, budget.bytes_left / t.constant_size);
    if (count > budget.samples_left)
        return err(MediaError::size_limit("sample count"));

    // Adds up what the chunks hold, so that the smaller number is reserved: with 1000 samples
    // claimed but chunks for 300, space for 300.
    std::uint64_t capacity = 0;
    {
        ChunkMap map(t.stsc);
        for (std::uint64_t c = 0; c < t.chunk_offsets.size() && capacity < count; ++c) {
            capacity = arith::sat_add_u(capacity, map.entry(c + 1)[1]);
        }
    }
    std::vector<MediaSample> samples;
    try {
        samples.reserve(static_cast<std::size_t>(std::min(count, capacity)));
    } catch (const std::bad_alloc&) {
        return err(MediaError::size_limit("sample count"));
    }

    RunCursor durations(t.stts);
    RunCursor offsets(t.ctts);
    std::size_t sync_pos = 0;
    std::int64_t decode_time = 0;
    // A new map is needed, since the one above has already moved on to later chunks.
    ChunkMap map(t.stsc);
    for (std::uint64_t c = 0; c < t.chunk_offsets.size() && samples.size() < count; ++c) {
        const Triple& entry = map.entry(c + 1);
        std::uint64_t offset = t.chunk_offsets[c];
        for (std::uint32_t j = 0; j < entry[1] && samples.size() < count; ++j) {
            const std::uint64_t number = samples.size() + 1;
            MediaSample s;
            s.offset = offset;
            s.size = t.constant_size != 0 ? t.constant_size : t.sizes[samples.size()];
            s.duration = durations.next().value_or(0);
            s.decode_time = decode_time;
            auto ct = t.ctts.empty() ? std::nullopt : offsets.next();
            // The stored 32 bits are taken as signed, so 0xFFFFFFFF at decode time 100 gives 99.
            s.composition_time =
                ct ? arith::sat_add(decode_time, static_cast<std::int32_t>(*ct)) : decode_time;
            if (!t.stss) {
                s.sync = true;
            } else {
                const auto& stss = *t.stss;
                while (sync_pos < stss.size() && stss[sync_pos] < number)
                    ++sync_pos;
                s.sync = sync_pos < stss.size() && stss[sync_pos] == number;
            }
            s.description_index = entry[2];
            samples.push_back(s);
            // Samples lie back to back within a chunk, so each starts where the one before it
            // ends.
            offset = arith::sat_add_u(offset, s.size);
            decode_time = advance_time(decode_time, s.duration);
        }
    }
    if (t.constant_size != 0) {
        budget.bytes_left -= std::min(budget.bytes_left, samples.size() * std::uint64_t(t.constant_size));
    }
    return samples;
}

// PCM samples are single audio frames: one record per chunk, cut into pieces of at most 16 MiB.
Result<std::vector<MediaSample>, MediaError> group_pcm(const Tables& t, const codec::SampleEntry& first,
                                                       ReadBudget& budget) {
    // By default a packet is one frame of constant_size bytes. A version 1 sound entry with both
    // values set describes larger packets: with 64 samples in 34 bytes, 640 frames take 10 * 34 =
    // 340 bytes.
    std::uint64_t frames_per_packet = 1;
    std::uint64_t bytes_per_packet = t.constant_size;
    if (first.sound && first.sound->version == 1 && first.sound->samples_per_packet != 0 &&
        first.sound->bytes_per_frame != 0) {
        frames_per_packet = first.sound->samples_per_packet;
        bytes_per_packet = first.sound->bytes_per_frame;
    } else if (t.constant_size == 1) {
        // Relies on the caller having checked that the first entry holds a PcmFormat; std::get
        // throws on another codec.
        const auto& pcm = std::get<codec::PcmFormat>(first.codec);
        // Computes the frame size from the format instead: 16 bits and 2 channels give 2 * 2 = 4
        // bytes.
        const std::uint64_t bytes = (std::uint64_t(pcm.bits_per_sample) + 7) / 8;
        bytes_per_packet = std::min(bytes * std::max<std::uint64_t>(pcm.channel_count, 1), kU32Max);
    }
    // The whole packets that fit in one piece, counted in frames: 4194304 for 4-byte frames. Being
    // a multiple of frames_per_packet, it never cuts inside a packet; being at least one packet,
    // it keeps the loop below moving.
    const std::uint64_t largest_frames =
        std::max<std::uint64_t>(kPcmPieceBytes / std::max<std::uint64_t>(bytes_per_packet, 1), 1) *
        frames_per_packet;

    if (budget.samples_left < t.chunk_offsets.size())
        return err(MediaError::size_limit("chunk count"));
    std::vector<MediaSample> samples;
    samples.reserve(t.chunk_offsets.size());

    RunCursor durations(t.stts);
    std::int64_t time = 0;
    std::uint64_t placed = 0;
    ChunkMap map(t.stsc);
    for (std::uint64_t c = 0; c < t.chunk_offsets.size() && placed < t.sample_count; ++c) {
        const Triple& entry = map.entry(c + 1);
        std::uint64_t frames = std::min<std::uint64_t>(entry[1], t.sample_count - placed);
        std::uint64_t offset = t.chunk_offsets[c];
        while (frames > 0) {
            if (samples.size() >= budget.samples_left)
                return err(MediaError::size_limit("sample count"));
            // Bytes in the rest of the chunk, worked out anew for each piece. A chunk of 10000000
            // frames of 4 bytes gives two pieces of 4194304 frames, and the remaining 1611392 then
            // fit in one.
            const std::uint64_t chunk_bytes = arith::sat_mul_u(frames / frames_per_packet, bytes_per_packet);
            const std::uint64_t piece =
                chunk_bytes <= kPcmPieceBytes ? frames : std::min(largest_frames, frames);
            const std::uint64_t duration = durations.take_sum(piece);
            const std::uint64_t bytes = arith::sat_mul_u(piece / frames_per_packet, bytes_per_packet);
            if (chunk_bytes > kPcmPieceBytes) {
                if (budget.bytes_left < bytes)
                    return err(MediaError::size_limit("PCM chunk size"));
                budget.bytes_left -= bytes;
            }
            MediaSample s;
            s.offset = offset;
            s.decode_time = time;
            s.composition_time = time;
            s.size = static_cast<std::uint32_t>(std::min(bytes, kU32Max));
            s.duration = static_cast<std::uint32_t>(std::min(duration, kU32Max));
            s.description_index = entry[2];
            s.sync = true;
            samples.push_back(s);
            offset = arith::sat_add_u(offset, bytes);
            // Uses the full sum, not the clamped field, so later records keep their times even
            // when a duration was cut to 32 bits.
            time = advance_time(time, duration);
            frames -= piece;
            placed += piece;
        }
    }
    return samples;
}

} // namespace

// Takes n samples from the budget, or fails and leaves it unchanged.
Result<void, MediaError> consume_samples(ReadBudget& budget, std::uint64_t n) {
    if (budget.samples_left < n)
        return err(MediaError::size_limit("sample count"));
    budget.samples_left -= n;
    return {};
}

// Fills the track from one sample table. A failure may leave sample entries and other details
// already stored, but track.samples is set only at the very end.
Result<void, MediaError> read_stbl(ByteView payload, MediaTrack& track, bool quicktime,
                                   std::uint64_t source_len, ReadBudget& budget) {
    Tables t;
    BoxIter iter(payload);
    while (true) {
        VELMORA_TRY(auto child, iter.next());
        if (!child)
            break;
        VELMORA_CHECK(read_child(*child, t, track, quicktime, source_len));
    }

    // The descriptions of a grouping type go to its first sample-to-group box only.
    for (SampleGroup& group : t.groups) {
        // Matching waits until the walk is over because either box may come first; a group without
        // a match is left as it is.
        auto it = t.descriptions.find(group.grouping_type.value);
        if (it == t.descriptions.end())
            continue;
        group.descriptions = std::move(it->second);
        t.descriptions.erase(it);
    }
    track.sample_groups = std::move(t.groups);

    // A table without samples, chunks or chunk map is accepted and yields no samples. ChunkMap
    // depends on this check, as it reads an entry without testing for an empty list.
    if (t.sample_count == 0 || t.chunk_offsets.empty() || t.stsc.empty())
        return {};
    for (std::size_t i = 0; i < t.stsc.size(); ++i) {
        // The first number must not be 0 and each later one must exceed the one before: 1, 5, 5 is
        // refused. ChunkMap looks just one entry ahead and needs this order.
        if (i == 0 ? t.stsc[0][0] == 0 : t.stsc[i][0] <= t.stsc[i - 1][0]) {
            return err(MediaError::invalid_data("stsc first_chunk values are not increasing from 1"));
        }
    }

    // Only the first sample entry decides. PCM with listed sizes goes through expand, since
    // group_pcm works from one fixed size.
    const bool pcm = !track.sample_entries.empty() &&
                     std::holds_alternative<codec::PcmFormat>(track.sample_entries.front().codec) &&
                     t.constant_size != 0;
    std::vector<MediaSample> samples;
    if (pcm) {
        track.pcm_grouped = true;
        VELMORA_TRY(samples, group_pcm(t, track.sample_entries.front(), budget));
    } else {
        VELMORA_TRY(samples, expand(t, budget));
    }
    // Both builders stay within samples_left but do not lower it. Doing so here leaves only the
    // rest for the next table read with the same budget.
    VELMORA_CHECK(consume_samples(budget, samples.size()));
    track.samples = std::move(samples);
    return {};
}

// Derives two index lists from track.samples and must run again if the samples change. Both hold
// zero-based indexes, unlike the numbers in 'stss', which start at 1.
void build_sample_index(MediaTrack& track) {
    const auto& samples = track.samples;
    track.sync_samples.clear();
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (samples[i].sync)
            track.sync_samples.push_back(static_cast<std::uint32_t>(i));
    }
    track.presentation_order.resize(samples.size());
    std::iota(track.presentation_order.begin(), track.presentation_order.end(), 0u);
    // Sorts indexes, so the samples themselves stay in decode order. Composition times 0, 30, 10,
    // 20 give 0, 2, 3, 1; equal times keep their decode order.
    std::stable_sort(track.presentation_order.begin(), track.presentation_order.end(),
                     [&](std::uint32_t a, std::uint32_t b) {
                         return samples[a].composition_time < samples[b].composition_time;
                     });
}

} // namespace velmora::media::demux
