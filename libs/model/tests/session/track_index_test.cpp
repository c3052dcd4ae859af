// The persistent maps behind the track lookups, and the lookups themselves
// against plain scans of the records while a session is changed in every way
// the track list allows (including through references held across lookups).

#include <velmora/model/persistent_map.h>
#include <velmora/model/session.h>
#include <velmora/model/session_file.h>
#include <velmora/model/text.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velmora::model {
namespace {

// Random changes are applied in step to a container and to a plain standard or scanned
// counterpart, and the two are compared as they go or at the end. Copies are set aside along the
// way and compared last, so a change that leaks from one copy into another shows up. For sessions,
// the scan functions read the records directly and serve as the reference; expect_lookups_match
// sets them against the index, and the index's own check must then return an empty text. The
// random script calls both after each step, and the long-list test does so after each change.
const ChannelFormat kMono(ChannelFormat::Kind::Mono);

// Every key lands on the same path: buckets fill down to the last level.
struct Colliding {
    std::size_t operator()(std::uint64_t) const { return 0; }
};

// Values are step numbers, so an overwritten key that kept its old value would be noticed. A copy
// is kept at steps 0, 101, 202 and so on, 30 in all.
template <class Hash> void check_against_std_map(unsigned seed, std::uint64_t key_range) {
    using Map = PersistentMap<std::uint64_t, int, Hash>;
    std::mt19937 rng(seed);
    Map map;
    std::map<std::uint64_t, int> plain;
    std::vector<std::pair<Map, std::map<std::uint64_t, int>>> snapshots;
    auto same = [&](const Map& m, const std::map<std::uint64_t, int>& p) {
        if (m.size() != p.size())
            return false;
        for (const auto& [k, v] : p)
            if (const int* found = m.find(k); found == nullptr || *found != v)
                return false;
        std::size_t seen = 0;
        bool known = true;
        // The walk is tested apart from find: an entry that the plain map lacks, or holds with
        // another value, turns known false for good, and the count must come out at the plain
        // size.
        m.for_each([&](std::uint64_t k, int v) {
            ++seen;
            auto it = p.find(k);
            known = known && it != p.end() && it->second == v;
        });
        // Keys are drawn modulo key_range, so key_range + 1 was never put and has to be reported
        // missing.
        return known && seen == p.size() && m.find(key_range + 1) == nullptr;
    };
    for (int i = 0; i < 3000; ++i) {
        const std::uint64_t key = rng() % key_range;
        // About a third of the steps remove. The key may well be absent, nearly so each time when
        // the range is 1 << 30, and such a removal must change neither the entries nor the size.
        if (rng() % 3 == 0) {
            map.put(key, std::nullopt);
            plain.erase(key);
        } else {
            map.put(key, i);
            plain[key] = i;
        }
        if (i % 101 == 0)
            snapshots.emplace_back(map, plain);
    }
    EXPECT_TRUE(same(map, plain));
    for (const auto& [m, p] : snapshots)
        EXPECT_TRUE(same(m, p));
    // Emptying the older copies key by key must bring each to a size of zero, and must leave the
    // live map, compared once more afterwards, with its entries.
    for (auto& [m, p] : snapshots) {
        for (const auto& entry : std::map(p))
            m.put(entry.first, std::nullopt);
        EXPECT_TRUE(m.empty());
    }
    EXPECT_TRUE(same(map, plain));
}

// With 700 keys over 3000 steps, overwrites and real removals are frequent; with 1 << 30 keys
// nearly all puts are new entries; 40 colliding keys put the whole load on telling equal hashes
// apart.
TEST(PersistentMap, MatchesAMapAndCopiesKeepTheirEntries) {
    check_against_std_map<std::hash<std::uint64_t>>(1, 700);
    check_against_std_map<std::hash<std::uint64_t>>(2, 1u << 30);
    check_against_std_map<Colliding>(3, 40);
}

TEST(FreeNumbers, FirstFreeMatchesAPlainSet) {
    std::mt19937 rng(5);
    FreeNumbers numbers;
    std::set<std::uint64_t> plain;
    std::vector<std::pair<FreeNumbers, std::set<std::uint64_t>>> snapshots;
    // Gives the smallest number not below from that is absent: with 0, 1 and 3 held, 0 leads to 2
    // and 3 leads to 4.
    auto first_free = [](const std::set<std::uint64_t>& p, std::uint64_t from) {
        while (p.count(from) != 0)
            ++from;
        return from;
    };
    auto same = [&](const FreeNumbers& n, const std::set<std::uint64_t>& p) {
        // Inserted numbers stay below 300, so 1000 must come back unchanged, while the low
        // starting points run into dense stretches.
        for (std::uint64_t from : {0, 1, 2, 5, 63, 64, 65, 200, 257, 1000})
            if (n.first_free(from) != first_free(p, from))
                return false;
        // A std::set iterates in ascending order, so values() must be sorted and free of
        // duplicates too.
        return n.values() == std::vector<std::uint64_t>(p.begin(), p.end());
    };
    for (int i = 0; i < 4000; ++i) {
        // Mostly dense low numbers, as track names are.
        const std::uint64_t v = rng() % 4 == 0 ? rng() % 300 : rng() % 70;
        if (rng() % 3 == 0) {
            numbers.erase(v);
            plain.erase(v);
        } else {
            numbers.insert(v);
            plain.insert(v);
        }
        if (i % 211 == 0)
            snapshots.emplace_back(numbers, plain);
    }
    EXPECT_TRUE(same(numbers, plain));
    for (const auto& [n, p] : snapshots)
        EXPECT_TRUE(same(n, p));

    // Numbers past the kept range are never asked about and are not kept.
    FreeNumbers big;
    big.insert(std::uint64_t{1} << 50);
    EXPECT_TRUE(big.empty());
    big.insert(0);
    big.insert(1);
    EXPECT_EQ(big.first_free(0), 2u);
    EXPECT_EQ(big.first_free(7), 7u);
}

// The lookups as plain scans of the records.
const Track* scan_id(const Session& s, Id id) {
    // The first match wins, which matters once two tracks share an id.
    for (const Track& t : s.tracks)
        if (t.id == id)
            return &t;
    return nullptr;
}

// An exact match anywhere in the list beats an earlier one that differs in case: with "Audio 2"
// before "audio 2", asking for "audio 2" gives the second record.
const Track* scan_name(const Session& s, std::string_view name) {
    for (const Track& t : s.tracks)
        if (t.name == name)
            return &t;
    for (const Track& t : s.tracks)
        if (text::ascii_iequal(t.name, name))
            return &t;
    return nullptr;
}

std::uint64_t scan_first_free(const Session& s, const std::string& base) {
    std::set<std::uint64_t> taken;
    for (const Track& t : s.tracks) {
        std::string_view n = t.name;
        // At least one character must follow the space. The prefix is compared with case, so
        // "audio 2" takes no number from the base "Audio".
        if (n.size() <= base.size() + 1 || n.substr(0, base.size() + 1) != base + " ")
            continue;
        std::string_view rest = n.substr(base.size() + 1);
        std::uint64_t v = 0;
        auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), v);
        // The rest must be a number to its last character, without a leading zero and within 64
        // bits. For the base "Audio", "Audio 02" and "Audio 2 1" take nothing, but the latter
        // takes 1 for the base "Audio 2".
        if (ec == std::errc() && ptr == rest.data() + rest.size() && (rest.size() == 1 || rest[0] != '0'))
            taken.insert(v);
    }
    // Counting starts at 1, so a track numbered 0 has no effect on the answer.
    std::uint64_t k = 1;
    while (taken.count(k) != 0)
        ++k;
    return k;
}

// The same names serve as track names, lookup keys and number bases, so near misses in case,
// leading zeros, an empty base and nested numbers meet often.
const std::vector<std::string> kNames = {"Audio", "Audio 1", "Audio 2", "audio 2", "Audio 02", "Audio 3",
                                         "Bass",  "BASS",    "Bass 1",  "",        " 1",       "Audio 2 1",
                                         "Master 1"};

// Every lookup the session answers from its index, against the scans.
void expect_lookups_match(const Session& s, std::uint64_t step) {
    SCOPED_TRACE(::testing::Message() << "step " << step);
    // Two ids that need not belong to a track, so that misses are compared as well.
    std::set<Id> ids = {0, 999999};
    for (const Track& t : s.tracks)
        ids.insert(t.id);
    for (Id id : ids)
        EXPECT_EQ(s.find_track(id), scan_id(s, id)) << "id " << id;
    for (const std::string& name : kNames) {
        // Pointers are compared, not names: among tracks of equal name the index must pick the
        // same record as the scan.
        EXPECT_EQ(s.find_track_by_name(name), scan_name(s, name)) << "name '" << name << "'";
        EXPECT_EQ(s.tracks.index().first_free_number(s.tracks, name), scan_first_free(s, name))
            << "base '" << name << "'";
    }
    std::size_t masters = 0;
    std::optional<std::size_t> first;
    for (std::size_t i = 0; i < s.tracks.size(); ++i) {
        if (s.tracks[i].kind == TrackKind::Master) {
            ++masters;
            // Keeps the earliest position: with masters at 2 and 5 it stays 2, and with none it
            // stays empty, as first_master must then be.
            first = first.value_or(i);
        }
    }
    EXPECT_EQ(s.tracks.index().master_count(s.tracks), masters);
    EXPECT_EQ(s.tracks.index().first_master(s.tracks), first);
}

// The parameter seeds the generator, so within one build a failing seed repeats the same steps.
class TrackIndexScript : public ::testing::TestWithParam<unsigned> {};

TEST_P(TrackIndexScript, LookupsFollowEveryKindOfChange) {
    std::mt19937 rng(GetParam());
    Session s;
    std::vector<Session> copies;
    // n must not be zero, as it is a divisor; an empty list is therefore sent to case 0 below.
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    auto any_name = [&] { return kNames[pick(kNames.size())]; };
    for (std::uint64_t step = 0; step < 600; ++step) {
        const std::size_t n = s.tracks.size();
        switch (n == 0 ? 0 : rng() % 14) {
        // Half of the added tracks are given no name. The temporary string behind a given name
        // lives until the call ends, so the view holds for that long.
        case 0:
        case 1:
            (void)s.add_track(rng() % 5 == 0 ? TrackKind::Master : TrackKind::Audio, kMono,
                              rng() % 2 == 0 ? std::optional<std::string_view>() : std::string_view(any_name()));
            break;
        case 2: // a rename through the id lookup's writable record
            // The id comes from a present track, so the lookup finds one, though with duplicate
            // ids it may be another record than the one picked.
            s.find_track(s.tracks[pick(n)].id)->name = any_name();
            break;
        case 3: { // a reference held across lookups, written after them
            Track& t = s.tracks[pick(n)];
            // These lookups answer for the old name and kind, so an index that took them as final
            // would fail the comparison after the switch.
            expect_lookups_match(s, step);
            t.name = any_name();
            t.kind = rng() % 2 == 0 ? TrackKind::Master : TrackKind::Aux;
            break;
        }
        case 4:
            s.tracks.erase(s.tracks.begin() + static_cast<std::ptrdiff_t>(pick(n)));
            break;
        case 5:
            // Drawing from n + 1 positions includes the end of the list.
            s.tracks.insert(s.tracks.cbegin() + static_cast<std::ptrdiff_t>(pick(n + 1)),
                            Track::create(*s.allocate_id(), any_name(), TrackKind::Audio, kMono, {}));
            break;
        case 6:
            s.tracks.move_element(pick(n), pick(n));
            break;
        case 7:
            // Tracks of equal name keep their order, and lookups by name depend on which of them
            // comes first.
            s.tracks.stable_sort([](const Track& a, const Track& b) { return a.name < b.name; });
            break;
        case 8: {
            const std::string gone = any_name();
            s.tracks.remove_if([&](const Track& t) { return t.name == gone; });
            break;
        }
        case 9: // a duplicate id, as a damaged file might hold
            s.tracks[pick(n)].id = s.tracks[pick(n)].id;
            break;
        case 10:
            if (rng() % 3 == 0)
                s.tracks.pop_back();
            else
                s.tracks.settle();
            break;
        case 11: // go on with a copy; the original must keep answering for itself
            copies.push_back(s);
            // Swapping half of the time lets either the original or the copy be the one that is
            // changed further.
            if (rng() % 2 == 0)
                std::swap(s, copies.back());
            break;
        case 12: { // a record written at once, through a reference that lookups outlive
            Track& t = s.tracks.write_now(pick(n));
            expect_lookups_match(s, step);
            t.name = any_name();
            t.kind = rng() % 2 == 0 ? TrackKind::Master : TrackKind::Audio;
            // A second write without a lookup in between, at times to the same record.
            if (rng() % 2 == 0)
                s.tracks.write_now(pick(n)).name = any_name();
            break;
        }
        case 13: { // every track of one name renamed, as a command over many tracks does
            const std::string from = any_name();
            const std::string to = any_name();
            s.tracks.update_if([&](const Track& t) { return t.name == from; },
                               [&](Track& t) {
                                   t.name = to;
                                   // Asked in the middle of the update, when some tracks are
                                   // renamed and others not: after the first of three "Bass"
                                   // tracks becomes "Audio", the answer for "Bass" must be the
                                   // second.
                                   EXPECT_EQ(s.find_track_by_name(from), scan_name(s, from))
                                       << "step " << step;
                               });
            break;
        }
        }
        expect_lookups_match(s, step);
        // Stops at the first bad step, as later ones would start from an index already wrong.
        ASSERT_EQ(s.tracks.index().check(s.tracks), "") << "step " << step;
    }
    for (const Session& c : copies) {
        expect_lookups_match(c, 0);
        EXPECT_EQ(c.tracks.index().check(c.tracks), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, TrackIndexScript, ::testing::Values(11u, 12u, 13u));

TEST(TrackIndex, LongListsKeepTheirLookupsAcrossChanges) {
    // Positions and tags are kept in chunks of a few hundred: changes on both
    // sides of their edges, each on a copy that the one before must survive.
    Session s;
    for (int i = 0; i < 700; ++i)
        (void)s.add_track(TrackKind::Audio, kMono);
    s.tracks.settle();
    auto make = [&](const char* name) {
        return Track::create(*s.allocate_id(), name, TrackKind::Audio, kMono, {});
    };
    // The changes build on each other, so their order matters: four insertions and three removals
    // leave one track more than at the start, and position 600 still exists for the move.
    const std::vector<std::function<void(TrackList&)>> changes = {
        [&](TrackList& l) { l.insert(l.cbegin(), make("First")); },
        [&](TrackList& l) { l.insert(l.cbegin() + 256, make("Edge")); },
        [&](TrackList& l) { l.insert(l.cbegin() + 511, make("Edge 2")); },
        [&](TrackList& l) { l.push_back(make("Last")); },
        [&](TrackList& l) { l.erase(l.cbegin() + 255); },
        [&](TrackList& l) { l.erase(l.cbegin()); },
        [&](TrackList& l) { l.pop_back(); },
        [&](TrackList& l) { l.move_element(0, l.size() - 1); },
        [&](TrackList& l) { l.move_element(l.size() - 1, 3); },
        [&](TrackList& l) { l.move_element(600, 200); },
        [&](TrackList& l) { l.remove_if([](const Track& t) { return t.id % 7 == 0; }); },
        [&](TrackList& l) { l.write_now(300).name = "Audio 1"; },
        [&](TrackList& l) { l.stable_sort([](const Track& a, const Track& b) { return a.name > b.name; }); },
        [&](TrackList& l) { l.resize(260); },
    };
    std::vector<Session> kept;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        // Copied before the change, so each change works on a list that has a live copy.
        kept.push_back(s);
        changes[i](s.tracks);
        expect_lookups_match(s, i);
        ASSERT_EQ(s.tracks.index().check(s.tracks), "") << "change " << i;
    }
    for (const Session& k : kept)
        EXPECT_EQ(k.tracks.index().check(k.tracks), "");
}

TEST(TrackIndex, SessionFilesAreTheSameWithAndWithoutLookups) {
    Session s = Session::named("Index", 48000);
    for (int i = 0; i < 70; ++i)
        (void)s.add_track(i % 9 == 0 ? TrackKind::Master : TrackKind::Audio, kMono);
    s.find_track(s.tracks[3].id)->name = "Renamed";
    const std::string text = s.to_json();
    auto back = Session::from_json(text);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->to_json(), text);
    EXPECT_EQ(back->tracks.index().check(back->tracks), "");
    // No track is named "renamed" exactly, so this goes through the match that ignores case, and
    // it also shows that the track kept its position through the file.
    EXPECT_EQ(back->find_track_by_name("renamed"), &back->tracks[3]);
}

} // namespace
} // namespace velmora::model
