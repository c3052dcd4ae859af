/*
 * Checks that sessions and their containers share records after a copy and duplicate only what is
 * then written. The session tests fill a small session, copy it as a snapshot, change the first
 * one, and compare record addresses, the running copy count and the JSON text of both. The
 * container tests below them work on CowVec and Cow directly, holding long random runs of changes
 * against a plain std::vector or a map of addresses. Sharing is judged by address and contents by
 * value, so most checks come in such pairs. Since the copy count is a running total, each test
 * reads it just before the step it measures.
 */
#include <velmora/model/cow.h>
#include <velmora/model/session.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>

namespace velmora::model {
namespace {

const ChannelFormat kMono(ChannelFormat::Kind::Mono);

// Three of every kind of record, each with a clip list, lanes and naming records.
Session small_session() {
    // Ids come from the session's own counter, so no two records share one.
    Session s = Session::named("Cow", 48000);
    for (int t = 0; t < 3; ++t) {
        // The reference stays usable for the whole pass because nothing further is added to
        // s.tracks until the next one, and no copy of the session exists yet that would make a
        // write move the track.
        Track& track = *s.find_track(*s.add_track(TrackKind::Audio, kMono));
        // The order matters to the tests below: the volume lane ends up at index 0 of the
        // automation list and the pan lane at index 1.
        track.lane_mut(AutoParam::volume()).set_point(0, -3.0f);
        track.lane_mut(AutoParam::pan(0)).set_point(0, 0.5f);
        // This second playlist stays empty. It is there so that a change in the first can be shown
        // to leave a neighbour shared.
        track.playlists.push_back(Playlist{track.name + ".1", {}});
        for (int c = 0; c < 3; ++c) {
            Clip clip;
            clip.id = *s.allocate_id();
            // Clips start at 0, 1000 and 2000 and last 900 samples, so the session ends at 2900.
            clip.start = c * 1000;
            clip.length = 900;
            clip.auto_name = clip.id;
            // Each clip gets an entry in both maps, keyed by its id, so the tests that change or
            // erase the first entry have one to work on.
            s.auto_names.emplace(clip.id, AutoName{"Take", 1, 0, "", clip.id});
            s.midi_originals.emplace(clip.id, Sequence{});
            track.playlists[0].clips.push_back(clip);
        }
        s.sources.push_back(Source{*s.allocate_id(), "s.wav", "s.wav", 1, 10, 48000});
        s.videos.push_back(
            VideoSource{*s.allocate_id(), "v.mov", "v.mov", 1, 1, 24.0, 1.0, "h264", std::nullopt});
        Group group;
        group.id = *s.allocate_id();
        group.name = "G";
        group.letter = "a";
        group.members = {track.id};
        s.groups.push_back(std::move(group));
        (void)s.add_marker("M", MarkerKind::Marker, t * 10, t * 10);
    }
    return s;
}

// Compares identity, not value, and looks at the same index in both lists. Where a change shifts
// the records, the cases below compare addresses at two different indices instead.
template <class T, class I> bool same_object(const CowVec<T, I>& a, const CowVec<T, I>& b, std::size_t i) {
    return a.address(i) == b.address(i);
}

TEST(SessionCow, ReadingCopiesNothing) {
    Session s = small_session();
    const Session snapshot = s;
    const auto copies = cow_copy_count();
    // Reading through a const reference selects the const overloads, which hand out records
    // without preparing them for a write.
    const Session& read = s;
    std::size_t clips = 0;
    for (const Track& t : read.tracks)
        for (const Playlist& p : t.playlists)
            clips += p.clips.size();
    EXPECT_EQ(clips, 9u);
    EXPECT_NE(read.find_track(read.tracks[1].id), nullptr);
    EXPECT_NE(read.find_clip(read.tracks[2].playlists[0].clips[1].id), nullptr);
    EXPECT_EQ(read.end_position(), 2900);
    // The fixture's tracks took the names Audio 1 to Audio 3, so 4 is the lowest free number.
    EXPECT_EQ(read.unique_track_name("Audio"), "Audio 4");
    // Writing out the whole session visits every kind of record, and it too must leave the count
    // alone.
    EXPECT_EQ(read.to_json(), snapshot.to_json());
    EXPECT_EQ(cow_copy_count(), copies);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_TRUE(same_object(s.tracks, snapshot.tracks, i));
}

// Each kind of record: a change made after a snapshot leaves the snapshot as
// it was, and the records the change did not touch stay shared.
TEST(SessionCow, ChangeAfterSnapshotCopiesOnlyTheTouchedRecord) {
    // One row per kind of change. In the shares function the first argument is the untouched
    // snapshot and the second the changed session.
    struct Case {
        const char* what;
        std::function<void(Session&)> change;
        // Whether the records of the snapshot and the changed session are still shared.
        std::function<void(const Session& before, const Session& after)> shares;
        // The records copied: the touched one and those that hold it.
        std::uint64_t copied = 2;
    };
    // The default bound of two copies covers a record and the one that holds it. Rows that change
    // a top-level record need less, and the clip row raises the bound to three.
    const std::vector<Case> cases = {
        {"track attribute", [](Session& s) { s.find_track(s.tracks[1].id)->mixer.volume_db = -6.0f; },
         [](const Session& a, const Session& b) {
             EXPECT_TRUE(same_object(a.tracks, b.tracks, 0));
             EXPECT_FALSE(same_object(a.tracks, b.tracks, 1));
             EXPECT_TRUE(same_object(a.tracks, b.tracks, 2));
             // The copied track still shares its playlists and lanes.
             EXPECT_TRUE(same_object(a.tracks[1].playlists, b.tracks[1].playlists, 0));
             EXPECT_TRUE(same_object(a.tracks[1].automation, b.tracks[1].automation, 0));
         }},
        {"clip in a playlist", [](Session& s) { s.tracks[2].active()->clips[1].gain_db = 3.0f; },
         [](const Session& a, const Session& b) {
             // A write to a clip copies along the path that leads to it: track 2, its playlist 0,
             // and clip 1. That makes three copies, while the other playlist, the lanes and the
             // clip beside it stay shared.
             EXPECT_TRUE(same_object(a.tracks, b.tracks, 0));
             EXPECT_TRUE(same_object(a.tracks, b.tracks, 1));
             EXPECT_FALSE(same_object(a.tracks[2].playlists, b.tracks[2].playlists, 0));
             EXPECT_TRUE(same_object(a.tracks[2].playlists, b.tracks[2].playlists, 1));
             EXPECT_TRUE(same_object(a.tracks[2].automation, b.tracks[2].automation, 0));
             EXPECT_TRUE(same_object(a.tracks[2].playlists[0].clips, b.tracks[2].playlists[0].clips, 0));
             EXPECT_FALSE(same_object(a.tracks[2].playlists[0].clips, b.tracks[2].playlists[0].clips, 1));
         },
         3},
        {"automation lane", [](Session& s) { s.tracks[0].lane_mut(AutoParam::pan(0)).set_point(5, 1.0f); },
         [](const Session& a, const Session& b) {
             // The lane is reached through its track, so both are copied; the volume lane and the
             // playlists of that same track are not.
             EXPECT_TRUE(same_object(a.tracks[0].automation, b.tracks[0].automation, 0));
             EXPECT_FALSE(same_object(a.tracks[0].automation, b.tracks[0].automation, 1));
             EXPECT_TRUE(same_object(a.tracks[0].playlists, b.tracks[0].playlists, 0));
             EXPECT_TRUE(same_object(a.tracks, b.tracks, 1));
         }},
        {"track removed", [](Session& s) { s.tracks.erase(s.tracks.cbegin()); },
         [](const Session& a, const Session& b) {
             // Erasing the first track moves the others down one place without copying them, so
             // the snapshot's track 1 is the same object as track 0 here.
             EXPECT_EQ(a.tracks.address(1), b.tracks.address(0));
             EXPECT_EQ(a.tracks.address(2), b.tracks.address(1));
         }},
        {"source", [](Session& s) { s.sources[1].name = "renamed.wav"; },
         [](const Session& a, const Session& b) {
             EXPECT_TRUE(same_object(a.sources, b.sources, 0));
             EXPECT_FALSE(same_object(a.sources, b.sources, 1));
         }},
        {"video", [](Session& s) { s.videos.back().name = "cut.mov"; },
         [](const Session& a, const Session& b) {
             EXPECT_TRUE(same_object(a.videos, b.videos, 0));
             EXPECT_FALSE(same_object(a.videos, b.videos, 2));
         }},
        {"marker", [](Session& s) { s.markers[0].name = "Intro"; },
         [](const Session& a, const Session& b) {
             EXPECT_FALSE(same_object(a.markers, b.markers, 0));
             EXPECT_TRUE(same_object(a.markers, b.markers, 1));
         }},
        {"marker added", [](Session& s) { (void)s.add_marker("N", MarkerKind::Marker, 5, 5); },
         [](const Session& a, const Session& b) {
             // The new marker starts at 5, between those at 0 and 10, so the snapshot's marker 1
             // is found at index 2 afterwards.
             EXPECT_EQ(a.markers.address(0), b.markers.address(0));
             EXPECT_EQ(a.markers.address(1), b.markers.address(2));
         }},
        {"group", [](Session& s) { s.groups[2].active = false; },
         [](const Session& a, const Session& b) {
             EXPECT_TRUE(same_object(a.groups, b.groups, 0));
             EXPECT_FALSE(same_object(a.groups, b.groups, 2));
         }},
        {"naming record", [](Session& s) { s.auto_names.mut().begin()->second.number = 9; },
         [](const Session& a, const Session& b) {
             // A map sits in a single holder and is copied as a whole, so a change to one entry
             // gives the map a new address. The other map has its own holder and stays shared.
             EXPECT_NE(a.auto_names.address(), b.auto_names.address());
             EXPECT_EQ(a.midi_originals.address(), b.midi_originals.address());
         }},
        {"original MIDI", [](Session& s) { s.midi_originals.erase(s.midi_originals.begin()); },
         [](const Session& a, const Session& b) {
             EXPECT_NE(a.midi_originals.address(), b.midi_originals.address());
             EXPECT_EQ(a.auto_names.address(), b.auto_names.address());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row starts from a new session, so copies made by one row cannot hide those another
        // should have made.
        Session s = small_session();
        const std::string text_before = s.to_json();
        const Session snapshot = s;
        // Read after the snapshot is taken, so that just the change itself is counted.
        const auto copies = cow_copy_count();
        c.change(s);
        // This is an upper bound because some changes, such as removing a track, have no need to
        // copy a record.
        EXPECT_LE(cow_copy_count() - copies, c.copied);
        EXPECT_EQ(snapshot.to_json(), text_before);
        EXPECT_NE(s.to_json(), text_before);
        // Equality has to notice the change as well. Shared records make a quick answer possible,
        // but a differing one in any of these lists must still make the whole comparison false.
        EXPECT_FALSE(s.tracks == snapshot.tracks && s.sources == snapshot.sources &&
                     s.videos == snapshot.videos && s.markers == snapshot.markers &&
                     s.groups == snapshot.groups && s.auto_names == snapshot.auto_names &&
                     s.midi_originals == snapshot.midi_originals);
        c.shares(snapshot, s);
    }
}

// With no snapshot there is no second owner, so writes to the track and to its clips go straight
// into the existing objects: same address, no copies.
TEST(SessionCow, UnsharedRecordsAreChangedInPlace) {
    Session s = small_session();
    const Track* before = s.tracks.address(1);
    const auto copies = cow_copy_count();
    s.find_track(s.tracks[1].id)->name = "Bass";
    s.tracks[1].active()->clips.clear();
    EXPECT_EQ(s.tracks.address(1), before);
    EXPECT_EQ(cow_copy_count(), copies);
}

// Changing a source's record copies the record but not its samples, which both sessions reach
// through a shared pointer.
TEST(SessionCow, SourceAudioIsSharedByReference) {
    Session s = small_session();
    auto audio = std::make_shared<SourceAudio>();
    audio->channels = {std::vector<float>(1000, 0.5f)};
    s.audio.emplace(s.sources[0].id, audio);
    Session copy = s;
    copy.sources[0].name = "changed";
    EXPECT_EQ(copy.audio.at(s.sources[0].id).get(), audio.get());
    // The three owners are the local variable, the first session and its copy.
    EXPECT_EQ(audio.use_count(), 3);
}

TEST(CowVec, VectorOperations) {
    CowVec<std::string> v = {"a", "b", "c"};
    const CowVec<std::string> kept = v;
    // Step by step: a x b c after the insert, a x b after the erase, then d and e at the end. The
    // copy taken before keeps a b c.
    v.insert(v.cbegin() + 1, "x");
    v.erase(v.cend() - 1);
    v.emplace_back("d");
    v.push_back("e");
    EXPECT_EQ(v, (std::vector<std::string>{"a", "x", "b", "d", "e"}));
    EXPECT_EQ(kept, (std::vector<std::string>{"a", "b", "c"}));
    // The insert and erase happened beside the first element, so it is still the object the
    // earlier copy holds.
    EXPECT_EQ(v.address(0), kept.address(0));

    // Sorting and removing move pointers: no element is copied.
    const auto copies = cow_copy_count();
    v.stable_sort([](const std::string& a, const std::string& b) { return a > b; });
    EXPECT_EQ(v, (std::vector<std::string>{"x", "e", "d", "b", "a"}));
    EXPECT_EQ(v.remove_if([](const std::string& e) { return e == "d"; }), 1u);
    // After d is removed the list is x e b a; taking the element at 0 and placing it at 3 gives e
    // b a x.
    v.move_element(0, 3);
    EXPECT_EQ(v, (std::vector<std::string>{"e", "b", "a", "x"}));
    EXPECT_EQ(cow_copy_count(), copies);
    // The string "a" has travelled from the front to index 2 and is still the very object the
    // earlier copy holds.
    EXPECT_EQ(v.address(2), kept.address(0));

    // Writing through an iterator copies the shared element it reaches, only.
    for (auto it = v.begin(); it != v.end(); ++it)
        if (it - v.begin() == 2)
            *it += "!";
    EXPECT_EQ(v[2], "a!");
    EXPECT_EQ(kept[0], "a");
    // One copy for the whole loop shows that stepping the iterator and measuring its distance
    // leave the other elements shared.
    EXPECT_EQ(cow_copy_count(), copies + 1);

    // Equal by value, whether shared or not.
    CowVec<std::string> other = {"e", "b", "a!", "x"};
    EXPECT_TRUE(other == v);
    other[3] = "y";
    EXPECT_FALSE(other == v);
}

// Lists long enough to span several blocks of chunks: every operation, with
// copies taken along the way that must keep their own contents.
TEST(CowVec, LongListsMatchVectorsAndCopiesKeepTheirs) {
    // The seed is fixed and the numbers are cut down with a plain remainder, so the same changes
    // happen on every run and a failure can be repeated.
    std::mt19937 rng(9);
    std::vector<int> plain(9000);
    for (std::size_t i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<int>(i);
    CowVec<int> v(plain);
    // Each entry pairs a shared copy with an independent vector of the same contents, which later
    // writes to v cannot reach.
    std::vector<std::pair<CowVec<int>, std::vector<int>>> copies;
    // With extra = 1 the result may also be the end position, which is valid for an insert. With
    // extra = 0 it names an existing element, which requires a list that is not empty.
    auto at = [&](std::size_t extra) { return static_cast<std::size_t>(rng() % (plain.size() + extra)); };
    for (int step = 0; step < 400; ++step) {
        switch (rng() % 7) {
        case 0:
            v.push_back(step);
            plain.push_back(step);
            break;
        case 1:
            // Checks for an empty list at each step, because pop_back on an empty std::vector is
            // undefined.
            for (int k = 0; k < 70 && !plain.empty(); ++k) {
                v.pop_back();
                plain.pop_back();
            }
            break;
        case 2: {
            const std::size_t i = at(1);
            v.insert(v.cbegin() + static_cast<std::ptrdiff_t>(i), -step);
            plain.insert(plain.begin() + static_cast<std::ptrdiff_t>(i), -step);
            break;
        }
        case 3: {
            const std::size_t i = at(0);
            // The length is cut to what is left after i, so the range cannot run past the end. It
            // may be zero, which must erase nothing.
            const std::size_t n = std::min<std::size_t>(plain.size() - i, rng() % 5000);
            v.erase(v.cbegin() + static_cast<std::ptrdiff_t>(i),
                    v.cbegin() + static_cast<std::ptrdiff_t>(i + n));
            plain.erase(plain.begin() + static_cast<std::ptrdiff_t>(i),
                        plain.begin() + static_cast<std::ptrdiff_t>(i + n));
            break;
        }
        case 4: {
            const std::size_t i = at(0);
            // If a copy taken earlier still holds this element, the write has to give v its own
            // and leave the copy's number as it was.
            v[i] += 1;
            plain[i] += 1;
            break;
        }
        case 5:
            // The new elements must be zero, as in the vector that is resized beside it.
            v.resize(plain.size() + 4100);
            plain.resize(plain.size() + 4100);
            break;
        case 6:
            copies.emplace_back(v, plain);
            break;
        }
        // Comparing sizes at every step stops the run at the first operation that goes wrong,
        // before later indices lose their meaning.
        ASSERT_EQ(v.size(), plain.size());
    }
    EXPECT_EQ(v, plain);
    for (const auto& [c, p] : copies) {
        EXPECT_EQ(c, p);
        // Whether a copy equals the final list must match what the plain vectors say, whichever
        // blocks the two still share.
        EXPECT_EQ(c == v, p == plain);
    }
}

// for_each_not_in names exactly the elements of a changed copy that the
// earlier list holds nowhere, after any mix of changes and across block sizes.
TEST(CowVec, ElementsNotInAnEarlierCopy) {
    std::mt19937 rng(5);
    // All 5000 values are zero, so elements can be told apart by address alone.
    std::vector<int> plain(5000);
    CowVec<int> v(plain);
    for (int round = 0; round < 60; ++round) {
        const CowVec<int> earlier = v;
        ASSERT_TRUE(v.shares_all(earlier));
        // Because the comparison includes n, a round makes between one and four changes.
        for (int change = 0, n = static_cast<int>(rng() % 4); change <= n; ++change) {
            const std::size_t i = rng() % v.size();
            switch (rng() % 5) {
            case 0:
                v.push_back(round);
                break;
            case 1:
                v.insert(v.cbegin() + static_cast<std::ptrdiff_t>(i), round);
                break;
            case 2:
                v.erase(v.cbegin() + static_cast<std::ptrdiff_t>(i),
                        v.cbegin() + static_cast<std::ptrdiff_t>(std::min(v.size(), i + rng() % 200)));
                break;
            case 3:
                // The first write to a shared element gives it a new address, so it should be
                // named below even though its place did not change.
                v[i] += 1;
                break;
            case 4:
                // A move keeps the object, so the element is still held by the earlier list and
                // should not be named.
                v.move_element(i, rng() % v.size());
                break;
            }
        }
        // Maps each address in the earlier list to its place, the slow but plain way to find the
        // answer the list has to give.
        std::map<const int*, std::size_t> held;
        for (std::size_t k = 0; k < earlier.size(); ++k)
            held.emplace(earlier.address(k), k);
        std::vector<std::size_t> expected, named, named_by;
        for (std::size_t k = 0; k < v.size(); ++k)
            if (!held.contains(v.address(k)))
                expected.push_back(k);
        v.for_each_not_in(earlier, [&](std::size_t k) { named.push_back(k); });
        ASSERT_EQ(named, expected) << "round " << round;
        // Sharing every block means holding every element at its place.
        if (v.shares_all(earlier))
            ASSERT_TRUE(expected.empty() && v.size() == earlier.size()) << "round " << round;
        // An empty result does not imply sharing every block: erasing or moving elements also
        // leaves nothing new to name.
        if (!expected.empty())
            ASSERT_FALSE(v.shares_all(earlier)) << "round " << round;
        // The same with the places given by an index of the caller's.
        v.for_each_not_in_by(
            earlier, [&](std::size_t k) { named_by.push_back(k); },
            [&](const int& e) -> std::optional<std::size_t> {
                // The lookup works by address, so it depends on the callback being given the
                // element itself and not a copy of it.
                const auto it = held.find(&e);
                return it == held.end() ? std::nullopt : std::optional(it->second);
            });
        ASSERT_EQ(named_by, expected) << "round " << round;
        // A list of the same length: what the earlier one holds at neither
        // the same place nor a place either side.
        if (v.size() == earlier.size()) {
            std::vector<std::size_t> near_expected, near_named;
            for (std::size_t k = 0; k < v.size(); ++k) {
                const int* mine = v.address(k);
                // The k > 0 and k + 1 tests keep both neighbours inside the earlier list, whose
                // length is the same. An element moved from place 10 to 15 counts as unshared
                // here, although the earlier list does hold it.
                const bool near = earlier.address(k) == mine || (k > 0 && earlier.address(k - 1) == mine) ||
                                  (k + 1 < v.size() && earlier.address(k + 1) == mine);
                if (!near)
                    near_expected.push_back(k);
            }
            v.for_each_unshared_near(earlier, [&](std::size_t k) { near_named.push_back(k); });
            ASSERT_EQ(near_named, near_expected) << "round " << round;
        }
    }
}

TEST(Cow, MapReadsShareAndWritesCopy) {
    Cow<std::map<int, std::string>> m = {{1, "one"}, {2, "two"}};
    const auto kept = m;
    EXPECT_EQ(m.address(), kept.address());
    // The holder is not const here, and still find and count leave it shared; the copy waits for
    // the erase below.
    EXPECT_EQ(m.find(2)->second, "two");
    EXPECT_EQ(m.count(3), 0u);
    EXPECT_EQ(m.address(), kept.address());
    // An erase by a position found while shared removes that entry from the private copy.
    m.erase(m.find(1));
    EXPECT_EQ(m.size(), 1u);
    EXPECT_EQ(kept.size(), 2u);
    EXPECT_NE(m.address(), kept.address());
    // The holder already has its own map by now, so this adds the entry there and the earlier copy
    // does not see it.
    m[3] = "three";
    EXPECT_EQ(m.get(), (std::map<int, std::string>{{2, "two"}, {3, "three"}}));
    Cow<std::map<int, std::string>> moved = std::move(m);
    EXPECT_TRUE(m.empty()); // NOLINT: a moved-from holder is empty, not null
    EXPECT_EQ(moved.size(), 2u);
    // After an erase, an insertion and a move, the first copy still has both of its entries.
    EXPECT_TRUE(kept == (std::map<int, std::string>{{1, "one"}, {2, "two"}}));
}

} // namespace
} // namespace velmora::model
