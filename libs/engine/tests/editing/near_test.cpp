// The clip edits that find what lies near a place through the playlist's
// index, against a read of every clip.

#include "editing_fixture.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace velmora::engine::testing {
namespace {

namespace ed = editing;

// The edits that find the clips near a place by the playlist's index leave
// what a read of every clip leaves: the same session from the same edits on a
// copy whose index is unknown before each edit (clips of one start, ids held
// twice, fresh ids equal to those held, overlaps, long clips removed), and the
// index, where known, true of the clips it stands for.
TEST(EditingNear, EditsMatchAReadOfEveryClip) {
    std::mt19937 random(7);
    const auto pick = [&](Samples lo, Samples hi) {
        return std::uniform_int_distribution<Samples>(lo, hi)(random);
    };
    for (int round = 0; round < 60; ++round) {
        std::vector<Clip> clips;
        for (int k = 0; k < 40; ++k) {
            Clip c = audio_clip(static_cast<Id>(pick(95, 140)), pick(0, 40) * 50, pick(1, 8) * 50);
            if (k % 13 == 0)
                c.length = 1500;
            if (k % 5 == 0)
                c.auto_name = 7;
            clips.push_back(std::move(c));
        }
        EditFixture fast(clips);
        fast.s.auto_names[7] = model::AutoName{"Take", 1, 0, "", 7};
        EditFixture slow = fast;
        for (int step = 0; step < 12; ++step) {
            SCOPED_TRACE(::testing::Message() << "round " << round << " step " << step);
            // An undo step shares the fast side's records, as the engine's do.
            const Session held = fast.s;
            if (!slow.clips().empty()) {
                (void)slow.s.tracks[0].playlists[0].clips[0];
                ASSERT_FALSE(slow.clips().index().valid());
            }
            const Samples at = pick(-2, 44) * 50;
            const Samples end = at + pick(0, 8) * 50;
            std::string done_fast, done_slow;
            const auto note = [](const auto& r) {
                return r.ok() ? std::string("ok") : std::string(ed::edit_error_text(r.error()));
            };
            switch (step % 4) {
            case 0:
                done_fast = note(ed::split_clips_at(fast.s, fast.track, at));
                done_slow = note(ed::split_clips_at(slow.s, slow.track, at));
                break;
            case 1:
                done_fast = note(ed::clear_range(fast.s, fast.track, at, end, false));
                done_slow = note(ed::clear_range(slow.s, slow.track, at, end, false));
                break;
            default: {
                const std::vector<Clip> copies = ed::copy_range(fast.s, fast.track, at, end);
                ASSERT_EQ(copies, ed::copy_range(slow.s, slow.track, at, end));
                const Samples to = pick(0, 44) * 50;
                const bool insert = step % 4 == 3;
                done_fast = note(ed::paste_clips(fast.s, fast.track, to, copies, end - at, insert));
                done_slow = note(ed::paste_clips(slow.s, slow.track, to, copies, end - at, insert));
            }
            }
            EXPECT_EQ(done_fast, done_slow);
            ASSERT_EQ(fast.layout(), slow.layout());
            ASSERT_TRUE(fast.clips() == slow.clips());
            EXPECT_EQ(fast.s.next_id, slow.s.next_id);
            EXPECT_TRUE(fast.s.auto_names == slow.s.auto_names);
            const model::ClipIndex& index = fast.clips().index();
            if (index.valid()) {
                const auto& list = fast.clips();
                EXPECT_EQ(index.sorted(), std::is_sorted(list.begin(), list.end(), model::in_playlist_order));
                for (const Clip& c : list)
                    EXPECT_LE(c.end() - c.start, index.longest());
            }
        }
    }
}

} // namespace
} // namespace velmora::engine::testing
