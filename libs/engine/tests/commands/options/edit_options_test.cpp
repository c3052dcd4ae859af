// Options, session setup, transport and video commands, driven through
// Engine::execute.

#include "command_table.h"

#include <velmora/engine/catalog.h>
#include <velmora/engine/values.h>
#include <velmora/engine/view_state.h>

#include <velmora_test_paths.h>

#include <cmath>
#include <limits>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace velmora::engine {
namespace {

using testing::add_clip;
using testing::J;
using Kind = TransportRequestKind;

std::string run(Engine& e, std::string_view id, const json::Value& params) {
    auto r = e.execute(id, params);
    return r ? json::dump_compact(*r) : r.error().display();
}

// One field of the edit state as the session file writes it.
std::string edit_field(const Session& s, const char* field) {
    return json::dump_compact(values::to_value(s.edit)[field]);
}

TEST(Options, BooleanOptionsSetOrFlipTheirField) {
    const std::pair<const char*, bool> rows[] = {
        {"loop_record", false},
        {"instant_punch", false},
        {"pre_post_roll", false},
        {"loop_playback", false},
        {"link_timeline_edit", true},
        {"link_track_edit", false},
        {"insertion_follows_playback", false},
        {"tab_to_transient", false},
        {"mirrored_midi", false},
        {"automation_follows_edit", true},
        {"markers_follow_edit", false},
        {"layered_editing", false},
        {"click", false},
        {"countoff", false},
        {"midi_merge", false},
        {"pre_fader_metering", false},
        {"delay_compensation", true},
    };
    for (auto [field, initially] : rows) {
        const std::string id = fmt::format("options.{}", field);
        SCOPED_TRACE(id);
        Engine e{Session{}};
        EXPECT_EQ(edit_field(*e.session, field), initially ? "true" : "false");
        const std::pair<const char*, bool> steps[] = {
            {"{}", !initially},          {R"({"value":"x"})", initially}, {R"({"value":1})", !initially},
            {R"({"value":true})", true}, {R"({"value":true})", true},     {R"({"value":false})", false},
        };
        for (auto [params, on] : steps) {
            EXPECT_EQ(run(e, id, J(params)), fmt::format(R"({{"value":{}}})", on)) << params;
            EXPECT_EQ(edit_field(*e.session, field), on ? "true" : "false") << params;
        }
        EXPECT_EQ(e.journal.size(), std::size(steps));
        EXPECT_TRUE(e.undo_stack.empty());
    }
}

// An edit field, or "setup": the session's frame rate, bit depth, timecode start and name.
std::string probe(const Session& s, std::string_view field) {
    const std::string f(field);
    if (f == "setup")
        return fmt::format("{}/{}/{}/{}", model::frame_rate_info(s.frame_rate).display,
                           json::dump_compact(values::to_value(s.bit_depth)), s.timecode_start, s.name);
    return edit_field(s, f.c_str());
}

// Every case starts on a new session; a success is journaled once.
void run_cases(std::initializer_list<testing::CommandCase> cases) {
    testing::run_cases([] { return Session{}; }, probe, cases, testing::Success::journaled);
}

TEST(Options, ModesFocusAndRolls) {
    const std::string um = "bad parameters for `options.scrolling`: unknown mode";
    run_cases({
        {"", "options.selective_punch", "{}", R"({"record_mode":"selective_punch"})", "record_mode",
         R"("selective_punch")"},
        {"options.selective_punch {}", "options.selective_punch", "{}", R"({"record_mode":"normal"})",
         "record_mode", R"("normal")"},
        {"options.selective_punch {}", "options.destructive_record", "{}", R"({"record_mode":"destructive"})",
         "record_mode", R"("destructive")"},
        {"options.selective_punch {}", "options.destructive_record", R"({"value":false})",
         R"({"record_mode":"normal"})", "record_mode", R"("normal")"},
        {"", "options.destructive_record", R"({"value":true})", R"({"record_mode":"destructive"})",
         "record_mode", R"("destructive")"},
        {"", "options.scrolling", R"({"mode":"center"})", R"({"mode":"center"})", "scrolling", R"("center")"},
        {"", "options.scrolling", R"({"mode":"after_playback"})", R"({"mode":"after_playback"})", "scrolling",
         R"("after_playback")"},
        {"", "options.scrolling", R"({"mode":"Page"})", um.c_str(), "scrolling", R"("page")"},
        {"", "options.scrolling", "{}", um.c_str(), "scrolling", R"("page")"},
        {"", "options.solo_mode", R"({"mode":"afl","xor":true,"latch":true})", R"({"mode":"afl+xor"})",
         "solo_mode", R"("afl+xor")"},
        {"options.solo_mode {\"mode\":\"pfl\"}", "options.solo_mode", "{}", R"({"mode":"sip"})", "solo_mode",
         R"("sip")"},
        {"", "options.solo_mode", R"({"mode":"Solo In Front","xor":"yes"})", R"({"mode":"Solo In Front"})",
         "solo_mode", R"("Solo In Front")"},
        {"", "options.keyboard_focus", "{}", R"({"focus":"none"})", "keyboard_focus", R"("none")"},
        {"options.keyboard_focus {}", "options.keyboard_focus", "{}", R"({"focus":"commands"})",
         "keyboard_focus", R"("commands")"},
        {"", "options.keyboard_focus", R"({"focus":"groups"})", R"({"focus":"groups"})", "keyboard_focus",
         R"("groups")"},
        {"", "options.keyboard_focus", R"({"focus":"Clips"})",
         "bad parameters for `options.keyboard_focus`: unknown focus `Clips`", "keyboard_focus",
         R"("commands")"},
        {"", "options.pre_roll", "{}", R"({"pre_roll":0})", "pre_roll", "0"},
        {"", "options.pre_roll", R"({"length":-5})", R"({"pre_roll":0})", "pre_roll", "0"},
        {"", "options.pre_roll", R"({"length":{"seconds":1}})", R"({"pre_roll":48000})", "pre_roll", "48000"},
        {"", "options.post_roll", R"({"length":"samples:1000"})", R"({"post_roll":1000})", "post_roll",
         "1000"},
        {"", "options.post_roll", R"({"length":"never"})",
         "bad parameters for `options.post_roll`: cannot parse position `never`", "post_roll", "96000"},
        {"", "options.pre_roll", R"({"length":[1]})",
         "bad parameters for `options.pre_roll`: `length` must be samples, {seconds}, or a time string",
         "pre_roll", "96000"},
    });
}

TEST(Options, PreferencesAndReset) {
    Session s;
    s.edit.selection = {100, 200};
    s.edit.selected_tracks = {7};
    s.edit.selected_clips = {9};
    s.edit.playhead = 150;
    s.edit.flags = {"edit_view.io"};
    s.edit.values = {{"click.volume_db", -6.0}, {"feet_frames.start", 16.0}};
    s.edit.grid_lines = false;
    Engine e(std::move(s));

    // Numbers read back from the stored values are floats, as stored.
    auto prefs = e.execute("setup.preferences", J("{}"));
    ASSERT_TRUE(prefs.ok());
    EXPECT_EQ(json::dump_compact((*prefs)["edit"]["values"]),
              R"({"click.volume_db":-6.0,"feet_frames.start":16.0})");
    EXPECT_EQ((*prefs)["edit"].size(), 42u);
    EXPECT_EQ(e.revision, 1u);
    EXPECT_FALSE(e.dirty);

    EXPECT_EQ(run(e, "setup.reset_edit_state", J("{}")), "{}");
    const model::EditState& edit = e.session->edit;
    model::EditState expected;
    expected.selection = {100, 200};
    expected.selected_tracks = {7};
    EXPECT_EQ(edit, expected);
    EXPECT_EQ(edit.flags.size(), 5u);
    EXPECT_TRUE(e.undo_stack.empty());
}

TEST(SetupSession, ChecksEverythingBeforeChangingAnything) {
    const std::string e = "bad parameters for `setup.session`: ";
    const std::string ufr = e + "unknown frame rate";
    const std::string ubd = e + "bit_depth must be 16, 24 or 32f";
    const char* d = R"(30/"Int24"/0/Untitled)";
    auto reply = [](const char* rate, const char* depth) {
        return fmt::format(R"({{"bit_depth":"{}","frame_rate":"{}","sample_rate":48000}})", depth, rate);
    };
    run_cases({
        {"", "setup.session", "{}", reply("30", "Int24").c_str(), "setup", d},
        {"", "setup.session", R"({"frame_rate":"29.97 drop"})", reply("29.97 Drop", "Int24").c_str(), "setup",
         R"(29.97 Drop/"Int24"/0/Untitled)"},
        {"", "setup.session", R"({"frame_rate":"23.976","bit_depth":16})", reply("23.976", "Int16").c_str(),
         "setup", R"(23.976/"Int16"/0/Untitled)"},
        {"", "setup.session", R"({"frame_rate":25})", reply("30", "Int24").c_str(), "setup", d},
        {"", "setup.session", R"({"frame_rate":"29.97df"})", ufr.c_str(), "setup", d},
        {"", "setup.session", R"({"frame_rate":""})", ufr.c_str(), "setup", d},
        {"", "setup.session", R"({"frame_rate":"2","bit_depth":8})", ufr.c_str(), "setup", d},
        {"", "setup.session", R"({"bit_depth":"24"})", reply("30", "Int24").c_str(), "setup", d},
        {"", "setup.session", R"({"bit_depth":"32F"})", reply("30", "Float32").c_str(), "setup",
         R"(30/"Float32"/0/Untitled)"},
        {"", "setup.session", R"({"bit_depth":32})", reply("30", "Float32").c_str(), "setup",
         R"(30/"Float32"/0/Untitled)"},
        {"", "setup.session", R"({"bit_depth":"16"})", reply("30", "Int16").c_str(), "setup",
         R"(30/"Int16"/0/Untitled)"},
        // A bit depth is read exactly: neither "320" nor 32.5 is a 32-bit float.
        {"", "setup.session", R"({"bit_depth":"320"})", ubd.c_str(), "setup", d},
        {"", "setup.session", R"({"bit_depth":32.5})", ubd.c_str(), "setup", d},
        {"", "setup.session", R"({"bit_depth":"32bit"})", ubd.c_str(), "setup", d},
        {"", "setup.session", R"({"bit_depth":24.0})", ubd.c_str(), "setup", d},
        {"", "setup.session", R"({"bit_depth":null})", ubd.c_str(), "setup", d},
        {"", "setup.session", R"({"bit_depth":true})", ubd.c_str(), "setup", d},
        {"", "setup.session", R"({"bit_depth":""})", ubd.c_str(), "setup", d},
        {"", "setup.session", R"({"bit_depth":[24]})", ubd.c_str(), "setup", d},
        // The timecode is read at the frame rate the session had (30 fps).
        {"", "setup.session", R"({"frame_rate":"25","timecode_start":"timecode:00:00:00:15"})",
         reply("25", "Int24").c_str(), "setup", R"(25/"Int24"/24000/Untitled)"},
        {"", "setup.session", R"({"timecode_start":-480})", reply("30", "Int24").c_str(), "setup",
         R"(30/"Int24"/-480/Untitled)"},
        {"", "setup.session", R"({"timecode_start":"later","name":"X"})",
         (e + "cannot parse position `later`").c_str(), "setup", d},
        {"", "setup.session", R"({"name":""})", reply("30", "Int24").c_str(), "setup", R"(30/"Int24"/0/)"},
        {"", "setup.session", R"({"name":5})", reply("30", "Int24").c_str(), "setup", d},
        {"", "setup.session", "null", reply("30", "Int24").c_str(), "setup", d},
    });
    // Even without parameters the command is one undo step.
    Engine eng{Session{}};
    ASSERT_TRUE(eng.execute("setup.session", J("{}")).ok());
    EXPECT_EQ(eng.undo_stack.size(), 1u);
    EXPECT_EQ(eng.undo_stack.back().label, "Session");
}

std::vector<TransportRequest> requests(std::initializer_list<std::pair<Kind, Samples>> items) {
    std::vector<TransportRequest> out;
    for (auto [kind, at] : items)
        out.push_back({kind, at});
    return out;
}

TEST(Transport, QueueOnlyRowsLeaveTheSessionAlone) {
    Engine e{Session{}};
    const std::pair<const char*, Kind> rows[] = {
        {"transport.stop", Kind::Stop},
        {"transport.toggle", Kind::Toggle},
        {"transport.record", Kind::Record},
        {"transport.pause", Kind::Pause},
        {"transport.half_speed", Kind::HalfSpeed},
        {"transport.play_selection", Kind::PlaySelection},
    };
    for (auto [id, kind] : rows) {
        EXPECT_EQ(run(e, id, J(R"({"from":5})")), "{}") << id;
        EXPECT_EQ(e.transport_requests.back(), (TransportRequest{kind, 0})) << id;
    }
    EXPECT_EQ(run(e, "transport.play", J(R"({"from":-100})")), "{}");
    EXPECT_EQ(run(e, "transport.play", J("{}")), "{}");
    EXPECT_EQ(run(e, "transport.play", J(R"({"from":{"seconds":2}})")), "{}");
    EXPECT_EQ(run(e, "transport.play", J(R"({"from":"x"})")),
              "bad parameters for `transport.play`: cannot parse position `x`");
    EXPECT_EQ(std::vector(e.transport_requests.end() - 3, e.transport_requests.end()),
              requests({{Kind::PlayFrom, 0}, {Kind::Play, 0}, {Kind::PlayFrom, 96000}}));
    EXPECT_EQ(e.revision, 1u);
    EXPECT_FALSE(e.dirty);
    EXPECT_EQ(e.session->edit.playhead, 0);
    EXPECT_EQ(e.journal.size(), 9u);
    EXPECT_EQ(run(e, "transport.status", J("{}")), R"({"playing":false,"position":0,"recording":false})");
}

struct LocateCase {
    model::Range selection;
    const char* id;
    const char* params;
    const char* reply; // {"at":p}, or the error
    model::Range after;
};

TEST(Transport, LocateMovesThePlayheadAndCollapsesOutsideSelections) {
    const Samples day = 86400LL * 48000;
    const std::string day_reply = fmt::format(R"({{"at":{}}})", day + 1000);
    const LocateCase cases[] = {
        {{1000, 5000}, "transport.locate", R"({"at":2000})", R"({"at":2000})", {1000, 5000}},
        {{1000, 5000}, "transport.locate", R"({"at":1000})", R"({"at":1000})", {1000, 5000}},
        {{1000, 5000}, "transport.locate", R"({"at":5000})", R"({"at":5000})", {5000, 5000}},
        {{1000, 5000}, "transport.locate", R"({"at":6000})", R"({"at":6000})", {6000, 6000}},
        {{1000, 5000}, "transport.locate", R"({"at":500})", R"({"at":500})", {500, 500}},
        {{1000, 1000}, "transport.locate", R"({"at":1000})", R"({"at":1000})", {1000, 1000}},
        {{1000, 5000}, "transport.locate", R"({"at":-5})", R"({"at":0})", {0, 0}},
        {{1000, 5000},
         "transport.locate",
         "{}",
         "bad parameters for `transport.locate`: `at` required",
         {1000, 5000}},
        {{1000, 5000},
         "transport.locate",
         R"({"at":false})",
         "bad parameters for `transport.locate`: `at` must be samples, {seconds}, or a time string",
         {1000, 5000}},
        {{1000, 5000}, "transport.rtz", "{}", R"({"at":0})", {0, 0}},
        {{1000, 5000}, "transport.go_to_end", "{}", R"({"at":0})", {0, 0}},
        {{48000, 48000}, "transport.rewind", R"({"seconds":2})", R"({"at":0})", {0, 0}},
        {{96000, 96000}, "transport.rewind", R"({"seconds":"3"})", R"({"at":48000})", {48000, 48000}},
        {{96000, 96000}, "transport.rewind", R"({"seconds":0.5})", R"({"at":72000})", {72000, 72000}},
        {{1000, 5000}, "transport.rewind", R"({"seconds":-5})", R"({"at":1000})", {1000, 5000}},
        {{1000, 5000},
         "transport.fast_forward",
         R"({"seconds":100000})",
         day_reply.c_str(),
         {day + 1000, day + 1000}},
        {{1000, 50000}, "transport.fast_forward", "{}", R"({"at":49000})", {1000, 50000}},
    };
    for (const LocateCase& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", c.id, c.params));
        Session s;
        s.edit.selection = c.selection;
        s.edit.playhead = 123;
        Engine e(std::move(s));
        auto r = e.execute(c.id, J(c.params));
        EXPECT_EQ(r ? json::dump_compact(*r) : r.error().display(), c.reply);
        EXPECT_EQ(e.session->edit.selection, c.after);
        if (r) {
            const Samples at = (*r)["at"].get<Samples>();
            EXPECT_EQ(e.session->edit.playhead, at);
            EXPECT_EQ(e.transport_requests, requests({{Kind::Locate, at}}));
            EXPECT_EQ(e.revision, 2u);
        } else {
            EXPECT_EQ(e.session->edit.playhead, 123);
            EXPECT_TRUE(e.transport_requests.empty());
        }
    }
}

TEST(Transport, WindsStartFromTheSelectionOrAPlayingTransport) {
    Session s;
    const Id t =
        *s.add_track(model::TrackKind::Audio, model::ChannelFormat(model::ChannelFormat::Kind::Mono));
    add_clip(s, t, 1000, 9000);
    s.edit.selection = {48000, 480000};
    Engine e(std::move(s));
    EXPECT_EQ(run(e, "transport.locate", J(R"({"at":96000})")), R"({"at":96000})");
    // From the selection's start, not the playhead.
    EXPECT_EQ(run(e, "transport.rewind", J("{}")), R"({"at":0})");
    EXPECT_EQ(run(e, "transport.go_to_end", J("{}")), R"({"at":10000})");
    e.transport.playing = true;
    e.transport.position = 200000;
    EXPECT_EQ(run(e, "transport.fast_forward", J(R"({"seconds":1})")), R"({"at":248000})");
    EXPECT_EQ(run(e, "transport.status", J("{}")), R"({"playing":true,"position":200000,"recording":false})");
}

TEST(Transport, TheRequestQueueIsBounded) {
    Engine e{Session{}};
    e.replace_session(Session{});
    const std::size_t calls = transport::kRequestLimit + 500;
    for (std::size_t i = 0; i < calls; ++i)
        ASSERT_TRUE(e.execute("transport.locate", json::Value{{"at", i}}).ok());
    ASSERT_EQ(e.transport_requests.size(), transport::kRequestLimit);
    // The oldest went first; the newest are all there in order.
    EXPECT_EQ(e.transport_requests.front(), (TransportRequest{Kind::Locate, 500}));
    EXPECT_EQ(e.transport_requests.back(), (TransportRequest{Kind::Locate, static_cast<Samples>(calls - 1)}));
}

// A session with an audio track "Bass" and two Video tracks.
struct Movies {
    Session s;
    Id bass = 0, video1 = 0, video2 = 0, movie = 0;

    Movies() {
        const model::ChannelFormat mono(model::ChannelFormat::Kind::Mono);
        bass = *s.add_track(model::TrackKind::Audio, mono, "Bass");
        video1 = *s.add_track(model::TrackKind::Video, mono, "Picture");
        video2 = *s.add_track(model::TrackKind::Video, mono, "Picture B");
        movie = *s.allocate_id();
        model::VideoSource v;
        v.id = movie;
        v.name = "reel";
        v.path = "/nonexistent/reel.mov";
        v.width = 1920;
        v.height = 1080;
        v.frame_rate = 25.0;
        v.duration = std::numeric_limits<double>::quiet_NaN();
        v.codec = "avc1";
        s.videos.push_back(v);
    }
    Id clip(Id track, Samples start, bool video, std::size_t playlist = 0) {
        const Id id = add_clip(s, track, start, 1000, playlist);
        if (video) {
            auto& clips = s.find_track(track)->playlists.mut(playlist).clips;
            for (auto& c : clips)
                if (c.id == id)
                    c.content = model::VideoContent{movie, 0};
        }
        return id;
    }
};

std::string starts(const Session& s, Id track) {
    std::vector<std::string> out;
    for (const auto& c : s.find_track(track)->active()->clips)
        out.push_back(
            fmt::format("{}{}", c.start, std::holds_alternative<model::VideoContent>(c.content) ? "v" : ""));
    return fmt::format("{}", fmt::join(out, ","));
}

TEST(Video, OffsetMovesTheActivePlaylistOfTheVideoTrack) {
    const std::string e = "bad parameters for `video.offset`: ";
    struct VCase {
        const char* params;
        std::string reply;
        const char* picture; // starts on the first Video track afterwards
    };
    const VCase cases[] = {
        {R"({"at":48000})", R"({"moved_by":-48000,"start":48000,"track":2})", "2000,48000v,72000,102000v"},
        {R"({"at":196000,"track":"picture"})", R"({"moved_by":100000,"start":196000,"track":2})",
         "150000,196000v,220000,250000v"},
        // The shift would put a clip before 0: it stops there, the others keep the full shift.
        {R"({"at":-7})", R"({"moved_by":-96000,"start":0,"track":2})", "0v,0,24000,54000v"},
        {"{}", e + "`at` required", "50000,96000v,120000,150000v"},
        {R"({"at":0,"track":"Bass"})", e + "`Bass` is not a Video track", "50000,96000v,120000,150000v"},
        {R"({"at":0,"track":99})", e + "no track with id 99", "50000,96000v,120000,150000v"},
        {R"({"at":0,"track":3})", e + "the Video track has no clips", "50000,96000v,120000,150000v"},
    };
    for (const VCase& c : cases) {
        SCOPED_TRACE(c.params);
        Movies m;
        m.clip(m.video1, 96000, true);
        m.clip(m.video1, 150000, true);
        m.clip(m.video1, 120000, false);
        m.clip(m.video1, 50000, false);
        m.s.find_track(m.video1)->playlists.push_back(model::Playlist{"alt", {}});
        m.clip(m.video1, 7, true, 1);
        m.clip(m.video2, 0, false);
        Engine eng(std::move(m.s));
        const std::string before = eng.session->to_json();
        auto r = eng.execute("video.offset", J(c.params));
        EXPECT_EQ(r ? json::dump_compact(*r) : r.error().display(), c.reply);
        EXPECT_EQ(starts(*eng.session, 2), c.picture);
        // Other playlists and tracks stay where they were.
        EXPECT_EQ(eng.session->find_track(2)->playlists[1].clips[0].start, 7);
        EXPECT_EQ(starts(*eng.session, 3), "0");
        if (r) {
            EXPECT_EQ(eng.undo_stack.size(), 1u);
        } else {
            EXPECT_EQ(eng.session->to_json(), before);
        }
    }
    Engine none{Session{}};
    EXPECT_EQ(run(none, "video.offset", J(R"({"at":0})")), e + "the session has no Video track");
    Movies m;
    m.s.find_track(m.video1)->active_playlist = 5;
    Engine lost(std::move(m.s));
    EXPECT_EQ(run(lost, "video.offset", J(R"({"at":0})")), e + "the track has no playlist");
}

TEST(Video, OnlineAndList) {
    Engine e{Session{}};
    EXPECT_EQ(run(e, "video.list", J("{}")), R"({"online":true,"videos":[]})");
    EXPECT_EQ(run(e, "video.online", J("{}")), R"({"value":false})");
    EXPECT_TRUE(e.session->edit.has_flag("video.offline"));
    EXPECT_EQ(run(e, "video.online", J("{}")), R"({"value":true})");
    const auto revision = e.revision;
    EXPECT_EQ(run(e, "video.online", J(R"({"value":true})")), R"({"value":true})");
    EXPECT_EQ(e.revision, revision + 1);
    EXPECT_EQ(run(e, "video.online", J(R"({"value":false})")), R"({"value":false})");
    EXPECT_EQ(run(e, "video.list", J("{}")), R"({"online":false,"videos":[]})");

    Movies m;
    m.clip(m.video1, 0, true);
    m.clip(m.video2, 0, true);
    m.s.find_track(m.video2)->playlists.push_back(model::Playlist{"alt", {}});
    m.clip(m.video2, 10, true, 1); // on an inactive playlist: not counted
    model::VideoSource there = m.s.videos[0];
    there.id = 77;
    there.name = "here";
    there.path = std::string(VELMORA_SOURCE_DIR) + "/CMakeLists.txt";
    there.duration = 2.5;
    m.s.videos.push_back(there);
    model::VideoSource gone = there;
    gone.id = 78;
    gone.offline_note = "the link leaves the session folder";
    m.s.videos.push_back(gone);
    Engine l(std::move(m.s));
    auto r = l.execute("video.list", J("{}"));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(
        json::dump_compact((*r)["videos"][0]),
        R"({"clips":2,"codec":"avc1","duration":null,"file_found":false,"frame_rate":25.0,"height":1080,)"
        R"("id":4,"name":"reel","offline":null,"path":"/nonexistent/reel.mov","width":1920})");
    EXPECT_EQ((*r)["videos"][1]["file_found"], true);
    EXPECT_EQ((*r)["videos"][1]["duration"], 2.5);
    EXPECT_EQ((*r)["videos"][2]["file_found"], false);
    EXPECT_EQ((*r)["videos"][2]["offline"], "the link leaves the session folder");
    EXPECT_EQ(l.revision, 1u);
    EXPECT_TRUE(l.journal.empty());
}

} // namespace
} // namespace velmora::engine
