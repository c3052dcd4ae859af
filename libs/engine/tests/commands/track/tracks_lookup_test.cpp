// A long script of track commands, undo and redo through Engine::execute: the
// session's track lookups must answer as plain scans of the records after
// every command, for the session and for every undo step it can return to.
// (Test builds also compare the lookups with the records inside execute.)

#include "fixtures.h"

#include <velmora/model/text.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace velmora::engine {
namespace {

using testing::J;

// Runs 400 random commands from a fixed seed on one engine and recomputes the expected track
// lookups by linear scan after each of them, then repeats the check on the states kept by the undo
// stack. The names repeat and include pairs that differ only in case, such as "Bass" and "BASS",
// so creation and renaming keep producing sessions where an exact and a case-blind match are
// different tracks.
const std::vector<std::string> kNames = {"Audio", "Audio 1", "Audio 2", "audio 2", "Audio 02", "Bass", "BASS", "Bass 1"};

void expect_lookups_match(const Session& s, const std::string& where) {
    SCOPED_TRACE(where);
    EXPECT_EQ(s.tracks.index().check(s.tracks), "");
    for (std::size_t i = 0; i < s.tracks.size(); ++i) {
        const model::Track& t = s.tracks[i];
        const model::Track* first = nullptr;
        for (const model::Track& u : s.tracks)
            if (u.id == t.id && first == nullptr)
                first = &u;
        EXPECT_EQ(s.find_track(t.id), first);
    }
    // Far above any id the script can reach: a step creates at most four tracks, so 400 steps stay
    // in the low thousands.
    EXPECT_EQ(s.find_track(987654), nullptr);
    for (const std::string& name : kNames) {
        // An exact match wins even when a case-blind match stands earlier: with "BASS" before
        // "Bass", looking up "Bass" must give the second track. Within each kind of match the
        // first record wins.
        const model::Track* exact = nullptr;
        const model::Track* folded = nullptr;
        for (const model::Track& u : s.tracks) {
            if (exact == nullptr && u.name == name)
                exact = &u;
            if (folded == nullptr && model::text::ascii_iequal(u.name, name))
                folded = &u;
        }
        EXPECT_EQ(s.find_track_by_name(name), exact != nullptr ? exact : folded) << name;
    }
}

TEST(TrackIndexCommands, LookupsHoldThroughAScriptOfTrackCommands) {
    Engine e(Session::named("Script", 48000));
    std::mt19937 rng(3);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    auto some_track = [&]() -> Id {
        const auto& tracks = e.session->tracks;
        // Id 0 stands in when there are no tracks, which also keeps pick from taking a remainder
        // by zero.
        return tracks.empty() ? Id{0} : tracks[pick(tracks.size())].id;
    };
    const char* kinds[] = {"audio", "aux", "master", "midi", "instrument", "folder"};
    for (int step = 0; step < 400; ++step) {
        std::string id;
        json::Value params;
        // Three of the nine outcomes create tracks, so the session tends to grow despite the
        // deletions.
        switch (rng() % 9) {
        case 0:
        case 1:
            id = "track.new";
            params = J(fmt::format(R"({{"kind":"{}","count":{}}})", kinds[pick(6)], 1 + pick(3)));
            if (rng() % 2 == 0)
                params["name"] = kNames[pick(kNames.size())];
            break;
        case 2:
            id = "track.new";
            params = J(R"({"rows":[{"name":"Bass","count":2},{"kind":"master"},{}]})");
            break;
        case 3:
            id = "track.rename";
            params = J(fmt::format(R"({{"track":{}}})", some_track()));
            params["name"] = rng() % 5 == 0 ? std::string() : kNames[pick(kNames.size())];
            break;
        case 4:
            id = "track.delete";
            // Both picks may be the same track, so a repeated id in one request is exercised too.
            params = J(fmt::format(R"({{"tracks":[{},{}]}})", some_track(), some_track()));
            break;
        case 5:
            id = "track.move";
            // The target runs from 0 to size + 1, so it can lie past the last track.
            params = J(fmt::format(R"({{"track":{},"to":{}}})", some_track(), pick(e.session->tracks.size() + 2)));
            break;
        case 6:
            id = "track.duplicate";
            params = J(fmt::format(R"({{"tracks":[{}]}})", some_track()));
            break;
        case 7:
            id = "edit.undo";
            params = json::Value::object();
            break;
        case 8:
            id = "edit.redo";
            params = json::Value::object();
            break;
        }
        const std::string line = fmt::format("step {}: {} {}", step, id, json::dump_compact(params));
        (void)e.execute(id, params); // refusals are part of the script
        expect_lookups_match(*e.session, line);
        // Stops at the first bad step, whose command is in the trace; later mismatches would
        // mostly be its consequences.
        if (HasFailure())
            return;
    }
    // Guards against a script that passes because nearly everything was refused.
    EXPECT_GT(e.session->tracks.size(), 10u);
    for (std::size_t i = 0; i < e.undo_stack.size(); ++i)
        expect_lookups_match(*e.undo_stack.state(i), fmt::format("undo step {}", i));
}

} // namespace
} // namespace velmora::engine
