/*
 * Checks what a session does when its lists are read and changed: default values, naming,
 * numbering, ordering, lookups and limits. The tests call the session's own methods, or write its
 * records directly to set up states those methods must cope with, such as markers out of order or
 * an id counter near its end. Several tests work out the expected result the slow way, with a
 * stable sort or a full walk, and hold the indexed lists against it. The tests with long lanes and
 * playlists also copy the session first, then check that a single addition shares the rest and
 * that the bounds check against the earlier session finds it.
 */
#include <velmora/model/arith.h>
#include <velmora/model/session.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace velmora::model {
namespace {

const ChannelFormat kStereo(ChannelFormat::Kind::Stereo);
const ChannelFormat kMono(ChannelFormat::Kind::Mono);

TEST(Session, Defaults) {
    Session s;
    ASSERT_EQ(s.outputs.size(), 1u);
    EXPECT_EQ(s.outputs[0].name, "Out 1-2");
    EXPECT_EQ(s.outputs[0].first_channel, 0);
    EXPECT_EQ(s.outputs[0].format, kStereo);
    // Ids are handed out from 1, so 0 is left free.
    EXPECT_EQ(s.next_id, 1u);
    EXPECT_TRUE(s.tracks.empty());
    EXPECT_EQ(s.name, "Untitled");
    EXPECT_EQ(s.sample_rate, 48000u);
    // The pre-roll and post-roll are two seconds, counted in samples of the session's own rate:
    // 96000 at 48000 Hz, and 88200 at 44100 Hz as checked below.
    EXPECT_EQ(s.edit.pre_roll, 96000);
    EXPECT_EQ(s.edit.post_roll, 96000);
    EXPECT_EQ(s.edit.tool, Tool::Smart);
    EXPECT_EQ(s.edit.edit_mode, EditMode::Slip);
    EXPECT_EQ(s.edit.main_counter, TimeFormat::MinSecs);
    EXPECT_EQ(s.edit.sub_counter, TimeFormat::Samples);
    EXPECT_EQ(s.edit.flags.size(), 5u);

    EXPECT_EQ(Session::named("x", 44100).edit.pre_roll, 88200);
    EXPECT_EQ(Session::named("x", 96000).edit.post_roll, 192000);
}

// The kind of a track can override what was asked for. A MIDI track becomes mono although stereo
// was requested, while an instrument track keeps its format; both count in ticks. The kind also
// selects the first view.
TEST(Session, TrackCreation) {
    Track midi = Track::create(1, "M", TrackKind::Midi, kStereo, {1, 2, 3});
    EXPECT_EQ(midi.format, kMono);
    EXPECT_TRUE(midi.ticks_timebase);
    EXPECT_EQ(midi.view, "notes");
    Track inst = Track::create(2, "I", TrackKind::Instrument, kStereo, {1, 2, 3});
    EXPECT_EQ(inst.format, kStereo);
    EXPECT_TRUE(inst.ticks_timebase);
    EXPECT_EQ(Track::create(3, "V", TrackKind::Video, kMono, {}).view, "waveform");
    EXPECT_EQ(Track::create(4, "C", TrackKind::Vca, kMono, {}).view, "volume");
    Track a = Track::create(5, "Lead", TrackKind::Audio, kMono, {});
    // A new track comes with one playlist that carries the track's name and is the active one.
    ASSERT_EQ(a.playlists.size(), 1u);
    EXPECT_EQ(a.playlists[0].name, "Lead");
    EXPECT_EQ(a.active_playlist, 0u);
    EXPECT_TRUE(a.folder_open);
}

// Case is ignored by these readers. The word "track" after the kind is optional for MIDI, audio
// and instrument tracks, but "Routing Folder" without it is refused. Abbreviations such as "Inst"
// are not completed, and text that is not recognised gives nullopt instead of a default.
TEST(Session, TextReaders) {
    EXPECT_EQ(parse_track_kind("MIDI Track"), TrackKind::Midi);
    EXPECT_EQ(parse_track_kind("instrument"), TrackKind::Instrument);
    EXPECT_EQ(parse_track_kind("AUDIO"), TrackKind::Audio);
    EXPECT_EQ(parse_track_kind("routing folder TRACK"), TrackKind::Folder);
    EXPECT_EQ(parse_track_kind("Routing Folder"), std::nullopt);
    EXPECT_EQ(parse_track_kind("Inst"), std::nullopt);
    EXPECT_EQ(parse_track_kind(""), std::nullopt);
    EXPECT_EQ(parse_edit_mode("GRID_RELATIVE"), EditMode::GridRelative);
    // Plain grid mode can be read from this longer name, whereas "relative" alone is not enough
    // for the relative one.
    EXPECT_EQ(parse_edit_mode("absolute_grid"), EditMode::Grid);
    EXPECT_EQ(parse_edit_mode("relative"), std::nullopt);
    EXPECT_EQ(parse_tool("SMART"), Tool::Smart);
    EXPECT_EQ(TrackHeight::parse("Jumbo")->kind, TrackHeight::Kind::Jumbo);
    EXPECT_EQ(TrackHeight::parse("fit"), std::nullopt);
}

TEST(Session, SortClips) {
    Playlist p;
    // Two clips share a start, so the id decides between them: the order by id becomes 5, 3, 9.
    for (auto [start, id] : {std::pair<Samples, Id>{100, 9}, {100, 3}, {0, 5}}) {
        Clip c;
        c.start = start;
        c.id = id;
        p.clips.push_back(c);
    }
    p.sort_clips();
    EXPECT_EQ(p.clips[0].id, 5u);
    EXPECT_EQ(p.clips[1].id, 3u);
    EXPECT_EQ(p.clips[2].id, 9u);

    // Many clips, of few starts and ids so that many compare equal (told
    // apart by their names): in the order a stable sort gives, whether
    // already sorted, reversed or shuffled.
    std::mt19937 random(7);
    for (int round = 0; round < 3; ++round) {
        Playlist many;
        for (int k = 0; k < 2000; ++k) {
            Clip c;
            // In the first two rounds seven neighbouring clips share a start, rising or falling.
            // In the third, starts run from -25 to 24; the remainder is unsigned, so it is
            // converted to Samples before 25 is taken away, or small values would wrap round to
            // huge ones.
            c.start = round == 0   ? k / 7
                      : round == 1 ? (2000 - k) / 7
                                   : static_cast<Samples>(random() % 50) - 25;
            c.id = round == 2 ? random() % 4 : 1;
            // The name records the position before sorting, so a swap of two clips with equal
            // start and id shows up in the comparison.
            c.name = std::to_string(k);
            many.clips.push_back(c);
        }
        std::vector<Clip> want = many.clips.to_vector();
        std::stable_sort(want.begin(), want.end(), [](const Clip& a, const Clip& b) {
            return a.start != b.start ? a.start < b.start : a.id < b.id;
        });
        many.sort_clips();
        EXPECT_EQ(many.clips, want) << "round " << round;
    }
}

TEST(Session, IdCounter) {
    Session s;
    // A counter of 0 is treated as 1, so that 0 does not become an id.
    s.next_id = 0;
    EXPECT_EQ(*s.allocate_id(), 1u);
    EXPECT_EQ(s.next_id, 2u);
    // The largest value is never handed out: it would be handed out twice.
    s.next_id = arith::kU64Max - 1;
    // The value just below the maximum is the last one given out. The counter then rests at the
    // maximum, and a further request fails without moving it.
    EXPECT_EQ(*s.allocate_id(), arith::kU64Max - 1);
    auto second = s.allocate_id();
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(session_error_text(second.error()), "the session id space is exhausted");
    EXPECT_EQ(s.next_id, arith::kU64Max);
    const auto before = s.tracks.size();
    // A track needs an id, so adding one fails as well, and it must fail before the list has been
    // touched.
    EXPECT_FALSE(s.add_track(TrackKind::Audio, kMono).ok());
    EXPECT_EQ(s.tracks.size(), before);
}

TEST(Session, AddTracksNamesColoursAndOrder) {
    Session s;
    Id a = *s.add_track(TrackKind::Audio, kMono);
    Id m = *s.add_track(TrackKind::Midi, kMono);
    Id x = *s.add_track(TrackKind::Aux, kStereo);
    Id master = *s.add_track(TrackKind::Master, kStereo);
    // Added after the master on purpose, to show that a new track goes in front of it and not at
    // the end.
    Id a2 = *s.add_track(TrackKind::Audio, kMono);
    ASSERT_EQ(s.tracks.size(), 5u);
    EXPECT_EQ(s.find_track(a)->name, "Audio 1");
    EXPECT_EQ(s.find_track(m)->name, "MIDI 1");
    EXPECT_EQ(s.find_track(x)->name, "Aux 1");
    EXPECT_EQ(s.find_track(master)->name, "Master 1");
    // The master has a fixed colour and uses up no entry of the palette, so the track added after
    // it gets entry 3 and not 4.
    EXPECT_EQ(s.find_track(master)->color, kMasterColor);
    EXPECT_EQ(s.find_track(master)->mixer.input, Route::main());
    EXPECT_EQ(s.find_track(a)->color, track_palette()[0]);
    EXPECT_EQ(s.find_track(m)->color, track_palette()[1]);
    EXPECT_EQ(s.find_track(x)->color, track_palette()[2]);
    EXPECT_EQ(s.find_track(a2)->color, track_palette()[3]);
    EXPECT_EQ(s.tracks[3].id, a2); // inserted before the master
    EXPECT_EQ(s.tracks[4].id, master);
}

TEST(Session, UniqueTrackNames) {
    struct Case {
        std::vector<std::string> existing;
        std::string wanted;
        std::string expected;
    };
    // Default names such as Audio and Master get a number even when nothing else has the name,
    // while others, Video among them, get one only once the name is taken. The lowest free number
    // is used, so Audio 1 and Audio 3 give Audio 2. Names are compared exactly: "Audio 01" does
    // not occupy number 1, "Audio +2" does not occupy 2, and "drums" does not block "Drums".
    const Case cases[] = {
        {{"Audio 1", "Audio 3"}, "Audio", "Audio 2"},
        {{"Audio 01"}, "Audio", "Audio 1"},
        {{}, "Master", "Master 1"},
        {{}, "Drums", "Drums"},
        {{"Drums"}, "Drums", "Drums 1"},
        {{"Drums", "Drums 1"}, "Drums", "Drums 2"},
        {{"Audio 1"}, "Audio 1", "Audio 1 1"},
        {{}, "Video", "Video"},
        {{"Video"}, "Video", "Video 1"},
        {{}, "", " 1"},
        {{" 1"}, "", " 2"},
        {{"drums"}, "Drums", "Drums"},
        {{"Audio +2", "Audio 1"}, "Audio", "Audio 2"},
    };
    for (const auto& c : cases) {
        Session s;
        for (const auto& n : c.existing)
            s.tracks.push_back(Track::create(0, n, TrackKind::Audio, kMono, {}));
        EXPECT_EQ(s.unique_track_name(c.wanted), c.expected) << c.wanted;
    }
}

TEST(Session, Markers) {
    Session s;
    // The end given lies before the start, so it is raised to the start: 10, not 5.
    Id first = *s.add_marker("a", MarkerKind::Marker, 10, 5);
    EXPECT_EQ(s.markers[0].number, 1u);
    EXPECT_EQ(s.markers[0].end, 10);
    EXPECT_EQ(s.markers[0].ruler, 1);
    // Raises the highest number by hand. The next marker must then be 6, one above it, not the 2
    // that counting markers would give.
    s.markers[0].number = 5;
    *s.add_marker("b", MarkerKind::Selection, 20, 30);
    EXPECT_EQ(s.markers[1].number, 6u);
    Id zero = *s.add_marker("c", MarkerKind::None, 0, 0);
    EXPECT_EQ(s.markers[0].id, zero);
    EXPECT_EQ(s.markers[1].id, first);
    // Order is now c at 0, a at 10, b at 20. Another marker at 10 goes behind a, so it lands at
    // index 2.
    Id same = *s.add_marker("d", MarkerKind::Marker, 10, 10);
    EXPECT_EQ(s.markers[2].id, same); // after the earlier marker at the same start
}

// A new marker is numbered one above the highest and placed after the markers
// that start where it starts or earlier, whatever changed the list before it:
// each case's changes are made, then markers are added and held against a
// walk of the list (or, for a list out of order, the sort of it all).
TEST(Session, MarkersAddedAfterAnyChangeOfTheList) {
    struct Case {
        const char* name;
        std::function<void(Session&)> change;
    };
    const auto add = [](Session& s, Samples at) { (void)s.add_marker("m", MarkerKind::Marker, at, at); };
    // Each change acts on markers numbered 1, 2 and 3 at 1000, 2000 and 3000. The next number
    // follows from what is left: 3 once the highest is removed, 1 once all are gone, 41 after the
    // renumbering, and 3 again after the highest is lowered to 0.
    const Case cases[] = {
        {"nothing", [](Session&) {}},
        {"the highest removed", [](Session& s) { s.markers.erase(s.markers.cbegin() + 2); }},
        {"another removed", [](Session& s) { s.markers.erase(s.markers.cbegin()); }},
        {"all removed", [](Session& s) { s.markers.clear(); }},
        {"renumbered in place", [](Session& s) { s.markers[1].number = 40; }},
        {"the highest lowered", [](Session& s) { s.markers.write_now(2).number = 0; }},
        {"moved out of order", [](Session& s) { s.markers[0].start = 9000; }},
        {"appended out of order",
         [](Session& s) {
             MemoryLocation m;
             m.number = 7;
             m.start = 5;
             s.markers.push_back(m);
         }},
        {"read from a file out of order",
         [](Session& s) {
             // Reading through a const view leaves the records as they are; the new list is then
             // built from a plain vector, with nothing carried over from the old one.
             const auto& list = std::as_const(s.markers);
             std::vector<MemoryLocation> read(list.begin(), list.end());
             std::reverse(read.begin(), read.end());
             s.markers = CowVec<MemoryLocation, MarkerIndex>(std::move(read));
         }},
        {"copied for undo, then changed",
         [](Session& s) {
             // The local copy shares the records while the removal runs, so the removal acts on a
             // list with a second owner. The copy goes away when the function returns.
             const Session before = s;
             s.markers.remove_if([](const MemoryLocation& m) { return m.start == 3000; });
         }},
    };
    for (const Case& c : cases) {
        Session s;
        for (Samples at : {1000, 2000, 3000})
            add(s, at);
        c.change(s);
        // The places cover a start that is already taken, the front, the end, the taken start once
        // more, and a place just behind the front.
        for (Samples at : {2000, 0, 9000, 2000, 1}) {
            const auto& list = std::as_const(s.markers);
            std::vector<MemoryLocation> expected(list.begin(), list.end());
            // Starting from 0 makes the first marker in an empty list number 1.
            std::uint32_t highest = 0;
            for (const auto& m : expected)
                highest = std::max(highest, m.number);
            add(s, at);
            // The marker just added holds the last id drawn from the counter, one below next_id.
            MemoryLocation made = *std::find_if(
                list.begin(), list.end(), [&](const MemoryLocation& m) { return m.id == s.next_id - 1; });
            EXPECT_EQ(made.number, highest + 1) << c.name;
            expected.push_back(made);
            // The new marker was appended last, so a stable sort puts it behind those with an
            // equal start. For a list that was out of order, this also describes the sort of the
            // whole list that the addition has to bring about.
            std::stable_sort(
                expected.begin(), expected.end(),
                [](const MemoryLocation& a, const MemoryLocation& b) { return a.start < b.start; });
            EXPECT_EQ(list, expected) << c.name << " at " << at;
        }
    }
}

// A point set on a long lane copies the track and the lane's record but shares
// the lane's points, and the check after the change finds a point beyond the
// bounds among them, or on a lane the track did not have before.
TEST(Session, APointSetOnALongLaneSharesTheRestAndIsChecked) {
    Session s;
    Track t = Track::create(1, "A", TrackKind::Audio, kMono, {});
    // The reference is used up before the track is moved into the session below, and is not
    // touched again after that.
    AutomationLane& lane = lane_mut(t.automation, AutoParam::volume());
    // Makes 10000 points, ten samples apart, from 0 to 99990.
    for (Samples at = 0; at < 100000; at += 10)
        lane.set_point(at, -1.0f);
    s.tracks.push_back(std::move(t));
    struct Case {
        const char* name;
        AutoParam param;
        Samples at;
        bool beyond;
    };
    // 5005 falls between two points and 5000 on an existing one, which is set again instead of
    // doubled. The limits are passed by one sample on either side, and the mute row does so on a
    // lane that setting the point creates.
    const Case cases[] = {
        {"after the last", AutoParam::volume(), 2000000, false},
        {"among them", AutoParam::volume(), 5005, false},
        {"on one of them", AutoParam::volume(), 5000, false},
        {"past the limit", AutoParam::volume(), kPositionLimit + 1, true},
        {"before the first, past the limit", AutoParam::volume(), -kPositionLimit - 1, true},
        {"past the limit on a new lane", AutoParam::mute(), kPositionLimit + 1, true},
    };
    for (const Case& c : cases) {
        Session changed = s;
        const auto copies = cow_copy_count();
        lane_mut(changed.tracks[0].automation, c.param).set_point(c.at, 0.0f);
        EXPECT_LE(cow_copy_count() - copies, 3u) << c.name; // the track, the lane, a point set again
        const auto& before = std::as_const(s).tracks[0].automation[0].points;
        const auto& after = std::as_const(changed).tracks[0].automation[0].points;
        // Finds the first point at or after a time and returns its address. Searching by time is
        // needed because a point inserted earlier shifts the index of all those behind it.
        const auto held = [](const CowVec<AutomationPoint>& points, Samples at) {
            const auto it = std::lower_bound(points.begin(), points.end(), at,
                                             [](const AutomationPoint& p, Samples t) { return p.at < t; });
            return points.address(static_cast<std::size_t>(it - points.begin()));
        };
        EXPECT_EQ(held(after, 90000), held(before, 90000)) << c.name;
        // The check is given the session from before the change, so it has both versions to
        // compare.
        EXPECT_EQ(changed.positions_beyond_bounds(s), c.beyond) << c.name;
    }
}

// A clip added to a long playlist copies the track and the playlist's record
// but shares the clips, finds its neighbours by the playlist's index, and the
// check after the change finds it beyond the bounds among them.
TEST(Session, AClipAddedToALongPlaylistSharesTheRestAndIsChecked) {
    Session s;
    Track t = Track::create(1, "A", TrackKind::Audio, kMono, {});
    t.playlists.resize(1);
    // Makes 10000 clips of 50 samples, one every 100 samples. Their ids are 1, 101, 201 and so on,
    // which leaves id 7 free for the clip added below.
    for (Samples at = 0; at < 1000000; at += 100) {
        Clip c;
        c.id = static_cast<Id>(at + 1);
        c.start = at;
        c.length = 50;
        t.playlists[0].clips.push_back(c);
    }
    s.tracks.push_back(std::move(t));
    struct Case {
        const char* name;
        Samples at;
        Samples length;
        bool beyond;
    };
    const Case cases[] = {
        {"after the last", 2000000, 50, false},
        {"among them", 5020, 10, false},
        {"on one of them", 5000, 50, false},
        {"past the limit", kPositionLimit + 1, 50, true},
        {"before the first, past the limit", -kPositionLimit - 1, 50, true},
        {"among them, too long", 5020, kPositionLimit + 1, true},
    };
    for (const Case& c : cases) {
        Session changed = s;
        const auto copies = cow_copy_count();
        // Asking for the active playlist of a session that may be written copies the track and the
        // playlist's record, the two copies allowed below.
        Playlist& p = *changed.tracks[0].active();
        Clip added;
        added.id = 7;
        added.start = c.at;
        added.length = c.length;
        // The search runs over a const view, so that comparing clips does not count as writing
        // them.
        const ClipList& read = p.clips;
        p.clips.insert(std::upper_bound(read.begin(), read.end(), added, in_playlist_order), added);
        EXPECT_LE(cow_copy_count() - copies, 2u) << c.name;
        const auto& before = std::as_const(s).tracks[0].playlists[0].clips;
        const auto held = [](const ClipList& clips, Samples at) {
            const auto it =
                std::partition_point(clips.begin(), clips.end(), [&](const Clip& k) { return k.start < at; });
            return clips.address(it.index());
        };
        EXPECT_EQ(held(read, 900000), held(before, 900000)) << c.name;
        // The insertion took place in order, so the index can take in the new clip without losing
        // what it knows about the others.
        EXPECT_TRUE(read.index().valid() && read.index().sorted()) << c.name;
        // Clips of at most 50 samples: those near a place are the few that start there.
        const ClipSpan near = p.near(5030, 5030);
        // With a longest clip of 50, those that could reach 5030 start between 4980 and 5030: the
        // one at 5000 and, in some rows, the added one. A very long clip raises that bound, and
        // then the span may take in the whole list.
        EXPECT_LE(near.last - near.first, c.length > 50 ? read.size() : 2u) << c.name;
        EXPECT_EQ(changed.positions_beyond_bounds(s), c.beyond) << c.name;
    }
}

// What a playlist's index says through the changes of its clips: known after
// insertions, replacements and removals, unknown after a write in place until
// a copy reads the clips again, and the longest clip tight again once settled.
TEST(Session, APlaylistIndexFollowsItsClips) {
    const auto clip = [](Id id, Samples start, Samples length) {
        Clip c;
        c.id = id;
        c.start = start;
        c.length = length;
        return c;
    };
    Playlist p;
    p.clips = ClipList(std::vector<Clip>{clip(1, 0, 100), clip(2, 200, 1000), clip(3, 300, 50)});
    // A reference to the list's own index, so the checks below see it change along with the clips.
    const ClipIndex& index = p.clips.index();
    EXPECT_TRUE(index.valid() && index.sorted());
    EXPECT_EQ(index.longest(), 1000);
    const auto span = [&](Samples from, Samples to) {
        const ClipSpan near = p.near(from, to);
        return std::make_pair(near.first, near.last);
    };
    // The longest clip lasts 1000, so anything starting from 100 to 1100 might reach 1100. That
    // covers places 1 and 2, given as a range whose end is not included. The clip at 300 ends at
    // 350 and is in it all the same: the span holds candidates, not exact hits.
    EXPECT_EQ(span(1100, 1100), std::make_pair(std::size_t{1}, std::size_t{3}));

    p.clips.erase(p.clips.begin() + 1);
    EXPECT_TRUE(index.valid());
    EXPECT_EQ(index.longest(), 1000); // still a bound, made tight by a settle
    p.clips.settle();
    EXPECT_EQ(index.longest(), 100);
    // With the longest back at 100, a clip would have to start at 1000 or later. None does, so the
    // span is empty and sits at the end of the list.
    EXPECT_EQ(span(1100, 1100), std::make_pair(std::size_t{2}, std::size_t{2}));

    // The replacement starts at 500, in front of a clip that starts at 300. The index knows both
    // clips, but they are no longer in order.
    p.clips.replace(0, clip(1, 500, 400));
    EXPECT_TRUE(index.valid());
    EXPECT_FALSE(index.sorted());
    // Without order there is nothing to search by, so the span falls back to the whole list.
    EXPECT_EQ(span(0, 0), std::make_pair(std::size_t{0}, std::size_t{2}));
    p.sort_clips();
    EXPECT_EQ(p.clips.to_vector(), (std::vector<Clip>{clip(3, 300, 50), clip(1, 500, 400)}));
    EXPECT_TRUE(index.valid() && index.sorted());
    // Now the first clip starts at 300, after the place asked for, so the span is empty at the
    // front.
    EXPECT_EQ(span(0, 0), std::make_pair(std::size_t{0}, std::size_t{0}));

    // Writing through the list changes a length without the index being told, so it has to stop
    // vouching for its contents. Asking for a span then gives the whole list, which cannot miss
    // the clip that is now 5000 long.
    p.clips[0].length = 5000;
    EXPECT_FALSE(index.valid());
    EXPECT_EQ(span(9000, 9000), std::make_pair(std::size_t{0}, std::size_t{2}));
    const Playlist copy = p;
    EXPECT_TRUE(copy.clips.index().valid() && copy.clips.index().sorted());
    EXPECT_EQ(copy.clips.index().longest(), 5000);
}

TEST(Session, BussesAndLookups) {
    Session s;
    s.busses.push_back(Bus{7, "Reverb", kStereo});
    // The name matches regardless of case, and the existing bus is returned with its own format;
    // the mono that was asked for applies only when a bus has to be made.
    EXPECT_EQ(*s.find_or_add_bus("reverb", kMono), 7u);
    EXPECT_EQ(s.busses[0].format, kStereo);
    Id fresh = *s.find_or_add_bus("Delay", kMono);
    // The bus with id 7 was put in directly, so the session's counter has not moved and still
    // starts at 1.
    EXPECT_EQ(fresh, 1u);
    EXPECT_EQ(s.busses.size(), 2u);

    s.tracks.push_back(Track::create(1, "Bass", TrackKind::Audio, kMono, {}));
    s.tracks.push_back(Track::create(2, "bass", TrackKind::Audio, kMono, {}));
    // An exact match wins over an earlier track that differs in case. If there is no exact match,
    // as for "BASS", the first that matches without regard to case is taken.
    EXPECT_EQ(s.find_track_by_name("bass")->id, 2u);
    EXPECT_EQ(s.find_track_by_name("BASS")->id, 1u);
    EXPECT_EQ(s.find_track_by_name("none"), nullptr);

    Clip c;
    c.id = 50;
    c.start = 100;
    c.length = 20;
    s.tracks[0].playlists.push_back(Playlist{"alt", {c}});
    EXPECT_EQ(s.find_clip(50), nullptr); // not on the active playlist
    s.tracks[0].active_playlist = 1;
    ASSERT_NE(s.find_clip(50), nullptr);
    // The result names the track by its id, 1, and not by its index, 0.
    EXPECT_EQ(s.find_clip_with_track(50)->track, 1u);
    s.tracks[0].active_playlist = 9; // out of range: skipped
    EXPECT_EQ(s.find_clip(50), nullptr);
}

TEST(Session, EndPosition) {
    Session s;
    EXPECT_EQ(s.end_position(), 0);
    s.tracks.push_back(Track::create(1, "A", TrackKind::Audio, kMono, {}));
    EXPECT_EQ(s.end_position(), 0);
    Clip c;
    c.start = -100;
    c.length = 10;
    s.tracks[0].playlists[0].clips.push_back(c);
    // The end is the furthest clip end, -100 + 10, and is not raised to 0. Zero is the answer only
    // when there are no clips at all.
    EXPECT_EQ(s.end_position(), -90);
    // Adding the length of 100 would pass the largest 64-bit value, so the end stops at that value
    // instead of wrapping to a negative one.
    c.start = arith::kI64Max - 5;
    c.length = 100;
    s.tracks[0].playlists[0].clips.push_back(c);
    EXPECT_EQ(s.end_position(), arith::kI64Max);
}

TEST(Session, TruncateChars) {
    std::string ascii(256, 'a');
    truncate_chars(ascii, 256);
    EXPECT_EQ(ascii.size(), 256u);
    std::string wide;
    for (int k = 0; k < 300; ++k)
        wide += "\xc3\xa9";
    // The limit counts characters, not bytes. Each one here takes two bytes in UTF-8, so 256 of
    // the 300 remain and fill 512 bytes; a cut by bytes would have kept only 128.
    truncate_chars(wide, 256);
    EXPECT_EQ(wide.size(), 512u);
}

} // namespace
} // namespace velmora::model
