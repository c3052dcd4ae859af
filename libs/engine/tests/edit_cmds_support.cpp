/*
 * Runs tables of edit commands against a small fixed session and compares the outcome as text. A
 * case starts from a freshly built session, gets its clips placed and optionally tweaked, then
 * moves into an engine where setup commands run before the command under test. State is recorded
 * between setup and that command, so setup changes never count as effects of the command.
 * Afterwards the reply or error text is compared, and probes turn parts of the engine into short
 * strings for the expected value.
 */
#include "command_table.h"
#include "edit_cmds_test.h"

#include <velmora/engine/resolve.h>

#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace velmora::engine::testing {
namespace {

std::string join_ids(const std::vector<Id>& ids) {
    return fmt::format("{}", fmt::join(ids, ","));
}

// A clip with id 10, start 0 and length 3000 reads "10:0-3000", so the second number is the end
// position, not the length.
std::string clip_text(const model::Clip& c) {
    return fmt::format("{}:{}-{}", c.id, c.start, c.end());
}

// Reads the active playlist only. Tracks without one, or with no clips on it, are left out, so
// expected text names just the tracks that hold clips. Hidden tracks and tracks in closed folders
// are still listed.
std::string clips_of(const Session& s) {
    std::vector<std::string> out;
    for (const auto& t : s.tracks) {
        const model::Playlist* p = t.active();
        if (!p || p->clips.empty())
            continue;
        std::vector<std::string> clips;
        for (const auto& c : p->clips)
            clips.push_back(clip_text(c));
        out.push_back(fmt::format("{}[{}]", t.name, fmt::join(clips, " ")));
    }
    return fmt::format("{}", fmt::join(out, " "));
}

// Lanes are joined without a separator and an empty lane still prints "[]", so the number of lanes
// stays visible. Automation is reduced to a total count of points over all tracks and lanes.
std::string board_of(const Clipboard& b) {
    std::vector<std::string> lanes;
    for (const auto& lane : b.clips) {
        std::vector<std::string> clips;
        for (const auto& c : lane)
            clips.push_back(clip_text(c));
        lanes.push_back(fmt::format("[{}]", fmt::join(clips, " ")));
    }
    std::size_t points = 0;
    for (const auto& track : b.automation)
        for (const auto& lane : track)
            points += lane.points.size();
    std::vector<std::string> markers;
    for (const auto& m : b.markers)
        markers.push_back(fmt::format("{}-{}", m.start, m.end));
    return fmt::format("len={} off={} {} points={} markers=[{}]", b.length, b.grid_offset,
                       fmt::join(lanes, ""), points, fmt::join(markers, " "));
}

// Plug-in lanes share one word, so two of them on a track can only be told apart by their points.
std::string lane_name(const model::AutoParam& p) {
    switch (p.kind()) {
    case model::AutoParam::Kind::Volume:
        return "vol";
    case model::AutoParam::Kind::Pan:
        return "pan";
    case model::AutoParam::Kind::Plugin:
        return "plug";
    default:
        return "other";
    }
}

// Reads the state after the command, except for "changed", which also needs the state before it.
// Track 1 must still exist afterwards, because it is looked up and dereferenced before the probe
// name is examined.
std::string probe_one(const Engine& before, const Engine& after, std::string_view what) {
    const Session& s = *after.session;
    const model::Track& a = *s.find_track(1);
    if (what == "clips")
        return clips_of(s);
    if (what == "sel")
        return fmt::format("{}-{} t[{}] c[{}] s[{}]", s.edit.selection.start, s.edit.selection.end,
                           join_ids(s.edit.selected_tracks), join_ids(s.edit.selected_clips),
                           join_ids(s.edit.selected_sources));
    if (what == "timeline")
        return fmt::format("{}-{}", s.edit.timeline_selection.start, s.edit.timeline_selection.end);
    if (what == "board")
        return board_of(after.clipboard);
    if (what == "mode") {
        // The words are appended in a fixed order: mode, then snap, relative and lock for the
        // flags that are set, then the tool. With only snap and lock set the text is mode, "snap
        // lock", tool.
        std::string out(model::edit_mode_name(s.edit.edit_mode));
        for (auto [flag, word] :
             {std::pair{"edit.snap_to_grid", " snap"}, std::pair{"edit.relative_grid", " relative"},
              std::pair{"edit.shuffle_lock", " lock"}})
            if (s.edit.has_flag(flag))
                out += word;
        return out + " " + std::string(model::tool_name(s.edit.tool));
    }
    if (what == "auto") {
        std::vector<std::string> lanes;
        for (const auto& lane : a.automation) {
            std::vector<std::string> points;
            for (const auto& p : lane.points)
                points.push_back(fmt::format("{}={}", p.at, p.value));
            lanes.push_back(fmt::format("{}:{}", lane_name(lane.param), fmt::join(points, ",")));
        }
        return fmt::format("{}", fmt::join(lanes, " "));
    }
    std::vector<std::string> out;
    if (what == "playlists") {
        // Unlike "clips", this lists inactive and empty playlists too. The star goes in front of
        // the active one.
        for (std::size_t i = 0; i < a.playlists.size(); ++i) {
            std::vector<std::string> clips;
            for (const auto& c : a.playlists[i].clips)
                clips.push_back(clip_text(c));
            out.push_back(fmt::format("{}{}[{}]", i == a.active_playlist ? "*" : "", a.playlists[i].name,
                                      fmt::join(clips, " ")));
        }
        return fmt::format("{}", fmt::join(out, " "));
    }
    // "no" needs both the same session reference and the same revision, so a bumped revision alone
    // counts as a change.
    if (what == "changed")
        return before.session == after.session && before.revision == after.revision ? "no" : "yes";
    for (const auto& c : a.active()->clips) {
        if (what == "names")
            out.push_back(fmt::format("{}:{}", c.id, c.name));
        else if (what == "fades")
            out.push_back(
                fmt::format("{}:{}-{} in{} out{}", c.id, c.start, c.end(), c.fade_in.len, c.fade_out.len));
        else if (what == "gain")
            out.push_back(fmt::format("{}:{}/{}", c.id, c.gain_db, c.gain_env.size()));
        else if (what == "trims") {
            // Stays 0 for clips whose content is not audio, such as MIDI.
            Samples offset = 0;
            if (auto* audio = std::get_if<model::AudioContent>(&c.content))
                offset = audio->offset;
            out.push_back(fmt::format("{}:{}-{} off{} sync{}", c.id, c.start, c.end(), offset, c.sync_point));
        } else
            return "unknown probe";
    }
    return fmt::format("{}", fmt::join(out, " "));
}

// Adds clips straight to the first playlist of their tracks, without going through a command, so
// no history or id allocation is involved. The tracks named must exist.
void place(Session& s, std::string_view spec) {
    std::istringstream in{std::string(spec)};
    std::string entry;
    while (in >> entry) {
        unsigned long long track = 0, id = 0;
        long long start = 0, length = 0;
        char lock = 0;
        // The count tells whether the optional letter was there: "1:10@0+3000" converts four
        // fields and "1:10@0+3000L" five. Fewer than four is a malformed entry, and the assertion
        // then leaves this function with the remaining entries unplaced.
        const int n =
            std::sscanf(entry.c_str(), "%llu:%llu@%lld+%lld%c", &track, &id, &start, &length, &lock);
        ASSERT_GE(n, 4) << entry;
        model::Clip c;
        c.id = id;
        c.name = "c" + std::to_string(id);
        c.start = start;
        c.length = length;
        // Source 8 is the one edit_session registers. Offset 0 means a placed clip has no source
        // material before its start.
        c.content = model::AudioContent{8, 0};
        c.edit_locked = n == 5 && lock == 'L';
        auto& p = s.find_track(track)->playlists[0];
        p.clips.push_back(std::move(c));
        // Entries may come in any order, so the playlist is sorted again after each one.
        p.sort_clips();
    }
}

} // namespace

Session edit_session() {
    Session s = Session::named("Edit", 48000);
    const model::ChannelFormat mono(model::ChannelFormat::Kind::Mono);
    for (const char* name : {"A", "B", "C", "Hid", "In", "Fold", "Last"})
        (void)s.add_track(model::TrackKind::Audio, mono, name);
    // The ids used from here on follow the order of the names above: "A" is 1, "Hid" is 4 and
    // "Fold" is 6.
    s.find_track(4)->hidden = true;
    s.find_track(5)->folder = 6;
    s.find_track(6)->folder_open = false;
    model::Source src;
    src.id = 8;
    src.name = "tone";
    src.channels = 1;
    src.frames = 1'000'000;
    src.sample_rate = 48000;
    s.sources.push_back(src);
    model::Track& a = *s.find_track(1);
    auto& volume = model::lane_mut(a.automation, model::AutoParam::volume());
    // Only the first element spells out std::pair; the type of the list is deduced from it and the
    // other braces convert to it.
    for (auto [at, db] : {std::pair{500, -1.0f}, {1000, -2.0f}, {1500, -3.0f}, {2000, -4.0f}})
        volume.set_point(at, db);
    model::lane_mut(a.automation, model::AutoParam::pan(0)).set_point(1000, 0.5f);
    model::lane_mut(a.automation, model::AutoParam::plugin(0, "cutoff")).set_point(1200, 0.25f);
    (void)s.add_marker("verse", model::MarkerKind::Marker, 1500, 9000);
    (void)s.add_marker("sel", model::MarkerKind::Selection, 1200, 1300);
    model::Group g;
    g.id = 9;
    g.name = "linked";
    g.members = {1, 3};
    s.groups.push_back(g);
    // Set last, so that ids drawn by a command are predictable in expected text and stay clear of
    // the low ids assigned here.
    s.next_id = 100;
    return s;
}

std::string probe(const Engine& before, const Engine& after, std::string_view what) {
    std::vector<std::string> parts;
    std::string list(what);
    std::size_t from = 0;
    // With "clips;sel" the first round takes 0 to 5 and the second 6 to 9, then from becomes 10
    // and the loop ends. An empty string would still give one empty probe name, which is why
    // run_cases skips empty probes itself.
    while (from <= list.size()) {
        const std::size_t to = std::min(list.find(';', from), list.size());
        parts.push_back(probe_one(before, after, std::string_view(list).substr(from, to - from)));
        from = to + 1;
    }
    return fmt::format("{}", fmt::join(parts, " / "));
}

void run_cases(const std::vector<EditCase>& cases) {
    for (const EditCase& c : cases) {
        // Names the case in failure messages, since the cases share the same assertions.
        SCOPED_TRACE(c.what);
        Session s = edit_session();
        place(s, c.clips);
        if (c.tweak)
            c.tweak(s);
        Engine engine(std::move(s));
        run_setup(engine, c.setup);
        const SessionRef session_before = engine.session;
        const bool dirty_before = engine.dirty;
        const Clipboard clipboard_before = engine.clipboard;
        // The constructor is given a copy of the session, so the engine's own reference and
        // revision are put in afterwards. Otherwise "changed" would compare against a different
        // session object.
        Engine snapshot(*engine.session);
        snapshot.session = engine.session;
        snapshot.revision = engine.revision;

        const std::string command(c.command);
        // Splits at the first space only, so the JSON after it may contain spaces. A command
        // without parameters gets an empty object, and substr with npos then yields the whole text
        // as the id.
        const auto space = command.find(' ');
        const json::Value params =
            space == std::string::npos ? json::Value::object() : J(command.substr(space + 1));
        auto r = engine.execute(command.substr(0, space), params);
        EXPECT_EQ(r.ok() ? json::dump_compact(*r) : r.error().display(), c.reply);
        // Checked for any refused command, whether or not the case has a probe, so a partial edit
        // before the error is caught.
        if (!r.ok()) {
            EXPECT_EQ(engine.session, session_before) << "a refused command changed the session";
            EXPECT_EQ(engine.dirty, dirty_before);
            EXPECT_EQ(engine.clipboard, clipboard_before);
        }
        if (*c.probe != '\0') {
            EXPECT_EQ(probe(snapshot, engine, c.probe), c.expect);
        }
    }
}

} // namespace velmora::engine::testing
