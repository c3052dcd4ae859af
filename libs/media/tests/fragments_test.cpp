/*
 * Feeds hand-built movie fragments to read_moof and checks the samples it appends to the tracks. A
 * fixture supplies what would come from 'moov': the tracks, the per-track defaults and a read
 * budget, and small helpers build the fragment boxes. Sample times and data positions carry over
 * from one traf to the next through the shared state, so the order of boxes in a test matters. The
 * remaining tests cover exact error texts and the limits on sample counts.
 */
#include <gtest/gtest.h>

#include "builders.h"
#include "velmora/media/track.h"

using namespace velmora::media;
using namespace velmora::media::demux;
using mt::Bytes;
using mt::W;

namespace {

// Not zero, so that positions relative to the fragment can be told from absolute ones.
constexpr std::uint64_t kMoofOffset = 1000;

// Track 1 starts with two samples of 512 ticks, so its fragments continue at time 1024; track 2 is
// empty. The trex defaults are description 1, duration 512, size 100 and flags 0, and are set for
// track 1.
struct Frags {
    std::vector<MediaTrack> tracks;
    FragmentState state;
    ReadBudget budget = ReadBudget::for_source_length(1 << 20);

    explicit Frags(TrexDefaults trex = {1, 512, 100, 0}) {
        MediaTrack a;
        a.track_id = 1;
        a.samples.push_back({0, 0, 0, 10, 512, 1, true});
        a.samples.push_back({10, 512, 512, 10, 512, 1, true});
        tracks.push_back(a);
        MediaTrack b;
        b.track_id = 2;
        tracks.push_back(b);
        // Must come after the tracks are filled, because the state is derived from them.
        state = FragmentState::for_tracks(tracks, {{1, trex}});
    }

    std::string read(const Bytes& moof_payload) {
        auto r = read_moof(moof_payload, kMoofOffset, tracks, state, budget);
        return r.ok() ? "" : r.error().text();
    }
    std::vector<MediaSample> fragment_samples(std::size_t track = 0) const {
        // Drops the two samples that the constructor put into the first track, leaving what the
        // fragments added.
        return {tracks[track].samples.begin() + (track == 0 ? 2 : 0), tracks[track].samples.end()};
    }
};

// The flags tell which optional fields follow the track id, and the caller must supply them in the
// same order; some error cases break this on purpose.
Bytes tfhd(std::uint32_t flags, std::uint32_t track_id, const Bytes& fields = {}) {
    return mt::full("tfhd", 0, flags, W{}.u32(track_id).raw(fields));
}

Bytes trun(std::uint8_t version, std::uint32_t flags, std::uint32_t count, const Bytes& fields) {
    return mt::full("trun", version, flags, W{}.u32(count).raw(fields));
}

Bytes traf(std::initializer_list<Bytes> children) {
    return mt::box("traf", mt::cat(children));
}

} // namespace

TEST(Fragments, ContinuesTimeAndDataPositions) {
    // The first run starts at 1000 + 50 and holds 7 + 9 bytes, so it ends at 1066, where the last
    // traf goes on. The skipped traf in between must move neither the position nor the time.
    Frags s;
    // Two trafs without base offsets: the second starts where the first one's last run ended.
    Bytes moof = mt::cat({mt::full("mfhd", 0, 0, W{}.u32(1)),
                          traf({tfhd(0, 1), trun(0, 0x000201, 2, W{}.u32(50).u32(7).u32(9))}),
                          traf({tfhd(0, 9), trun(0, 0, 5, {})}), // no such track: skipped
                          traf({tfhd(0, 1), trun(0, 0x000200, 1, W{}.u32(4))})});
    ASSERT_EQ(s.read(moof), "");
    auto f = s.fragment_samples();
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[0].offset, kMoofOffset + 50);
    EXPECT_EQ(f[0].decode_time, 1024); // the last 'moov' sample ends there
    EXPECT_EQ(f[0].duration, 512u);
    EXPECT_EQ(f[1].offset, kMoofOffset + 57);
    EXPECT_EQ(f[2].offset, kMoofOffset + 66);
    EXPECT_EQ(f[2].decode_time, 2048);
    EXPECT_EQ(f[2].size, 4u);
    EXPECT_EQ(s.budget.samples_left, 0x100000u - 3); // the skipped traf costs nothing
}

TEST(Fragments, BaseIsMoofDecodeTimeAndOverrides) {
    Frags s;
    // Flags 0x02003A bring, in order, description 3, duration 40, size 6 and sample flags, all
    // overriding the trex values for this traf. 0x01010000 contains the non-sync bit. The second
    // traf sets none of them and must not inherit them.
    Bytes moof = mt::cat({traf({tfhd(0x02003A, 1, W{}.u32(3).u32(40).u32(6).u32(0x01010000)),
                                mt::full("tfdt", 1, 0, W{}.u64(~0ull)), trun(0, 0x000001, 1, W{}.u32(8))}),
                          traf({tfhd(0x020000, 1), mt::full("tfdt", 0, 0, W{}.u32(90000)),
                                trun(0, 0x000005, 3, W{}.u32(20).u32(0x02000000))})});
    ASSERT_EQ(s.read(moof), "");
    auto f = s.fragment_samples();
    ASSERT_EQ(f.size(), 4u);
    EXPECT_EQ(f[0].offset, kMoofOffset + 8);
    // The unsigned 64-bit time doesn't fit the signed field, so it is capped instead of turning
    // negative.
    EXPECT_EQ(f[0].decode_time, INT64_MAX); // saturated 64-bit 'tfdt'
    EXPECT_EQ(f[0].duration, 40u);
    EXPECT_EQ(f[0].size, 6u);
    EXPECT_EQ(f[0].description_index, 3u);
    EXPECT_FALSE(f[0].sync);
    // Second traf: trex defaults again, first sample flags make only the first a sync sample.
    EXPECT_EQ(f[1].offset, kMoofOffset + 20);
    EXPECT_EQ(f[1].decode_time, 90000);
    EXPECT_TRUE(f[1].sync);
    // Size and duration fall back to the trex values, so the second sample lies 100 bytes and 512
    // ticks after the first.
    EXPECT_EQ(f[2].offset, kMoofOffset + 120);
    EXPECT_EQ(f[2].decode_time, 90512);
    EXPECT_EQ(f[1].description_index, 1u);
}

TEST(Fragments, CompositionOffsetsBySign) {
    Frags s;
    // The same 32 bits, all ones, are -1 in a version 1 run and 4294967295 in version 0.
    Bytes moof = mt::cat(
        {traf({tfhd(0, 1), mt::full("tfdt", 0, 0, W{}.u32(100)), trun(1, 0x000800, 1, W{}.u32(~0u))}),
         traf({tfhd(0, 1), mt::full("tfdt", 0, 0, W{}.u32(100)), trun(0, 0x000800, 1, W{}.u32(~0u))})});
    ASSERT_EQ(s.read(moof), "");
    auto f = s.fragment_samples();
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].composition_time, 99);
    EXPECT_EQ(f[1].composition_time, 100 + 4294967295ll);
}

TEST(Fragments, Errors) {
    struct Case {
        const char* name;
        Bytes moof;
        std::string error;
    };
    // Flags 0x301 mean a data offset and 8 bytes per sample. Three samples need 4 + 4 + 4 + 24 =
    // 36 bytes, so the 35-byte payload is one short; the same run with 24 bytes is accepted after
    // the loop.
    const std::vector<Case> cases = {
        {"traf without tfhd", traf({trun(0, 0, 1, {})}), "invalid data: traf without tfhd"},
        {"short tfhd", traf({mt::full("tfhd", 0, 0, W{}.u16(1))}), "truncated data while reading tfhd"},
        {"tfhd flag without field", traf({tfhd(0x000008, 1)}), "truncated data while reading tfhd"},
        {"short tfdt", traf({tfhd(0, 1), mt::full("tfdt", 1, 0, W{}.u32(1))}),
         "truncated data while reading tfdt"},
        {"trun 35 bytes", traf({tfhd(0, 1), trun(0, 0x000301, 3, W{}.u32(0).zeros(23))}),
         "truncated data while reading trun"},
        {"trun fields missing", traf({tfhd(0, 1), trun(0, 0x000300, 3, W{}.zeros(20))}),
         "truncated data while reading trun"},
        {"bad child list", traf({tfhd(0, 1), W{}.u32(2).cc("trun")}),
         "invalid data: box 'trun' size 2 smaller than its header"},
    };
    for (const Case& c : cases) {
        // A fresh fixture per case keeps samples, positions and budget from leaking into the next.
        Frags s;
        EXPECT_EQ(s.read(c.moof), c.error) << c.name;
    }
    Frags ok;
    EXPECT_EQ(ok.read(traf({tfhd(0, 1), trun(0, 0x000301, 3, W{}.u32(0).zeros(24))})), "");
}

TEST(Fragments, RunsWithoutFieldsAreChargedAtTheirSize) {
    // Sample size 0 and a run without fields mean that the count alone creates samples: an 8-byte
    // payload could ask for a million entries. The limit therefore has to depend on the count, not
    // on the bytes read.
    Frags s(TrexDefaults{1, 1, 0, 0});
    s.budget = ReadBudget::for_source_length(100000);
    EXPECT_EQ(s.read(traf({tfhd(0, 1), trun(0, 0, 1000000, {})})), "size limit exceeded: trun sample count");
    Frags t(TrexDefaults{1, 1, 0, 0});
    // One sample more than the 10 that remain in the budget is refused, with a different text than
    // the oversized run above.
    t.budget = ReadBudget{10, 1000};
    EXPECT_EQ(t.read(traf({tfhd(0, 1), trun(0, 0, 11, {})})), "size limit exceeded: sample count");
}

TEST(Fragments, DuplicateTrackIdsGoToTheFirstTrack) {
    std::vector<MediaTrack> tracks(2);
    tracks[0].track_id = tracks[1].track_id = 4;
    // No trex entries are given, so the duration has to come from the run itself.
    FragmentState state = FragmentState::for_tracks(tracks, {});
    ReadBudget budget = ReadBudget::for_source_length(1000);
    ASSERT_TRUE(read_moof(traf({tfhd(0, 4), trun(0, 0x100, 1, W{}.u32(5))}), 0, tracks, state, budget).ok());
    EXPECT_EQ(tracks[0].samples.size(), 1u);
    EXPECT_TRUE(tracks[1].samples.empty());
}
