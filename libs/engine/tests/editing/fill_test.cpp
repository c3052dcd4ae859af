// Repeat to Fill places every copy in one pass; the session it leaves is the
// one that pasting the repeats one after the other leaves: the same clips,
// pieces, ids, names and order.

#include "editing_fixture.h"

#include <velmora/engine/clipboard_ops.h>
#include <velmora/model/arith.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>

namespace velmora::engine::editing {
namespace {

using testing::audio_clip;

// The fill as single pastes make it: each repeat's copies that start within the
// range, the last ones cut at its end, pasted without making room.
std::size_t fill_by_single_pastes(Session& s, const Clipboard& board, const std::vector<Id>& tracks,
                                  model::Range range) {
    const Samples step = std::max<Samples>(board.length, 1);
    const std::size_t n = board.clips.size();
    std::size_t repeats = 0;
    for (Samples pos = range.start; pos < range.end && repeats < 10000; ++repeats) {
        const Samples left = arith::sat_sub(range.end, pos);
        for (std::size_t i = 0; n > 0 && i < tracks.size(); ++i) {
            std::vector<Clip> fitting;
            for (const Clip& c : board.clips[i % n]) {
                if (arith::sat_add(pos, c.start) >= range.end)
                    continue;
                Clip copy = c;
                if (arith::sat_add(c.end(), pos) > range.end)
                    copy.set_end(left);
                fitting.push_back(std::move(copy));
            }
            (void)paste_clips(s, tracks[i], pos, fitting, std::min(step, left), false);
        }
        pos = arith::sat_add(pos, step);
    }
    return repeats;
}

struct Made {
    Session session;
    Clipboard board;
    std::vector<Id> tracks;
    model::Range range;
};

// Three tracks of clips that may overlap, some MIDI and some named by a naming
// record; a clipboard copied from a random range of them, and a random fill.
Made random_fill(std::mt19937& rng) {
    Made m;
    Session& s = m.session;
    const model::ChannelFormat mono(model::ChannelFormat::Kind::Mono);
    for (int t = 0; t < 3; ++t)
        (void)s.add_track(model::TrackKind::Audio, mono);
    const Id naming = *s.allocate_id();
    s.auto_names.emplace(naming, model::AutoName{"Take", 1, 0, "", naming});
    auto pick = [&](int lo, int hi) {
        return lo + static_cast<int>(rng() % static_cast<unsigned>(hi - lo + 1));
    };
    for (int t = 1; t <= 3; ++t) {
        auto& clips = s.find_track(static_cast<Id>(t))->playlists[0].clips;
        for (int k = pick(0, 6); k > 0; --k) {
            Clip c = audio_clip(*s.allocate_id(), pick(-2000, 20000), pick(1, 9000), pick(0, 500));
            if (rng() % 4 == 0) {
                model::Sequence seq;
                for (int n = 0; n < 6; ++n)
                    seq.notes.push_back(model::Note{60, 100, 64, 0, n * 400, 300});
                c.content = model::MidiContent{seq};
            }
            if (rng() % 3 == 0)
                c.auto_name = naming;
            c.fade_in.len = std::min<Samples>(pick(0, 300), c.length);
            c.fade_out.len = std::min<Samples>(pick(0, 300), c.length);
            clips.push_back(std::move(c));
        }
        s.find_track(static_cast<Id>(t))->playlists[0].sort_clips();
    }
    const Samples from = pick(-1000, 15000);
    const std::vector<Id> copied = rng() % 2 ? std::vector<Id>{1} : std::vector<Id>{1, 2};
    m.board = copy_for_clipboard(s, copied, {from, from + pick(1, 4000)});
    m.tracks = rng() % 3 == 0 ? std::vector<Id>{3, 1} : std::vector<Id>{static_cast<Id>(pick(1, 3))};
    if (rng() % 8 == 0)
        m.tracks.push_back(m.tracks.front()); // a track twice
    const Samples start = pick(-3000, 12000);
    m.range = {start, start + pick(0, 25000)};
    return m;
}

TEST(RepeatToFill, EqualsPastingTheRepeatsOneByOne) {
    std::mt19937 rng(17);
    for (int round = 0; round < 300; ++round) {
        Made m = random_fill(rng);
        Session single = m.session;
        const std::size_t expected = fill_by_single_pastes(single, m.board, m.tracks, m.range);
        EXPECT_EQ(repeat_to_fill(m.session, m.board, m.tracks, m.range), expected) << "round " << round;
        ASSERT_EQ(m.session.to_json(), single.to_json()) << "round " << round;
    }
}

TEST(RepeatToFill, TenThousandRepeatsOfOneSample) {
    Session s;
    const Id track =
        *s.add_track(model::TrackKind::Audio, model::ChannelFormat(model::ChannelFormat::Kind::Mono));
    s.find_track(track)->playlists[0].clips.push_back(audio_clip(*s.allocate_id(), 0, 20000));
    Clipboard board;
    board.length = 1;
    board.clips.push_back(copy_range(s, track, 500, 501));
    EXPECT_EQ(repeat_to_fill(s, board, {track}, {1000, 40000}), 10000u);
    const auto& clips = s.find_track(track)->playlists[0].clips;
    ASSERT_EQ(clips.size(), 10002u);
    // The piece before the range, the copies in id order, then the rest of the
    // clip, cut after the last copy with the id drawn after it.
    EXPECT_EQ(fmt::format("{}:{}-{} {}:{}-{} {}:{}-{}", clips[0].id, clips[0].start, clips[0].end(),
                          clips[1].id, clips[1].start, clips[1].end(), clips.back().id, clips.back().start,
                          clips.back().end()),
              "2:0-1000 3:1000-1001 20003:11000-20000");
}

} // namespace
} // namespace velmora::engine::editing
