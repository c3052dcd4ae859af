// The further edit commands, run through the engine: clip gain curves,
// clip-effect settings and markers through the clipboard, fitting a clip to
// the timeline selection, and the refusals that leave the session as it was.

#include "fixtures.h"

#include <velmora/mix/render.h>
#include <velmora/model/session.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace velmora::engine {
namespace {

using model::ChannelFormat;
using model::Clip;
using model::TrackKind;
using testing::J;

constexpr std::uint32_t kRate = 48000;

Clip audio_clip(Id id, Samples start, Samples length, Id source) {
    Clip c;
    c.id = id;
    c.name = "tone";
    c.start = start;
    c.length = length;
    c.content = model::AudioContent{source, 0};
    return c;
}

// Track 1 holds audio clip 20 (one second of source 10, whose audio is
// loaded) and audio clip 23 on source 11, which has no audio in memory;
// track 2 holds MIDI clip 22.
Session fit_session() {
    Session s;
    s.sample_rate = kRate;
    for (Id id : {Id{10}, Id{11}}) {
        model::Source src;
        src.id = id;
        src.name = "tone";
        src.channels = 1;
        src.frames = kRate;
        src.sample_rate = kRate;
        s.sources.push_back(src);
    }
    auto audio = std::make_shared<model::SourceAudio>();
    audio->channels.assign(1, std::vector<float>(kRate));
    for (std::size_t i = 0; i < kRate; ++i)
        audio->channels[0][i] =
            0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 * i / kRate));
    audio->sample_rate = kRate;
    s.audio[10] = std::move(audio);

    const ChannelFormat mono(ChannelFormat::Kind::Mono);
    model::Track t = model::Track::create(1, "A", TrackKind::Audio, mono, {});
    t.playlists.resize(1);
    Clip fitted = audio_clip(20, 0, kRate, 10);
    fitted.fade_in.len = 480;
    t.playlists[0].clips = {fitted, audio_clip(23, 2 * kRate, kRate, 11)};
    s.tracks.push_back(std::move(t));
    model::Track m = model::Track::create(2, "M", TrackKind::Midi, mono, {});
    m.playlists.resize(1);
    Clip midi = audio_clip(22, 0, 960, 0);
    midi.content.emplace<model::MidiContent>();
    m.playlists[0].clips = {midi};
    s.tracks.push_back(std::move(m));
    s.next_id = 100;
    return s;
}

std::string run(Engine& e, std::string_view id, std::string_view params) {
    auto r = e.execute(id, J(params));
    return r ? json::dump_compact(*r) : r.error().display();
}

std::string curve(const std::vector<ClipGainPoint>& points) {
    std::vector<std::string> out;
    for (const auto& p : points)
        out.push_back(fmt::format("{}:{}", p.at, p.db));
    return fmt::format("{}", fmt::join(out, " "));
}

std::string gain(const Session& s, Id clip) {
    const Clip* c = s.find_clip(clip);
    std::vector<ClipGainPoint> env;
    for (const auto& p : c->gain_env)
        env.push_back({p.at, p.db});
    return fmt::format("{} [{}]", c->gain_db, curve(env));
}

// Bass: clip 20 at 100..200 (-3 dB), clip 21 at 300..400 (0 dB, envelope
// 0 dB at 0 falling to -10 dB at 50). Vox: clip 30 at 1000..2000 (+2 dB).
Session gain_session(Id& bass, Id& vox) {
    testing::TwoTracks t;
    bass = t.bass;
    vox = t.vox;
    auto place = [&](Id track, Id id, Samples start, Samples length, float db,
                     std::vector<model::GainPoint> env) {
        Clip c;
        c.id = id;
        c.start = start;
        c.length = length;
        c.gain_db = db;
        c.gain_env = std::move(env);
        t.session.find_track(track)->playlists[0].clips.push_back(c);
    };
    place(bass, 20, 100, 100, -3.0f, {});
    place(bass, 21, 300, 100, 0.0f, {{0, 0.0f}, {50, -10.0f}});
    place(vox, 30, 1000, 1000, 2.0f, {});
    t.session.next_id = 100;
    return t.session;
}

TEST(EditMore, ClipGainCopiesCurvesAndPastesThemIntoTheSpan) {
    Id bass = 0, vox = 0;
    Engine e(gain_session(bass, vox));
    // Each clip part gives its first and last sample; the gap between has no point.
    EXPECT_EQ(run(e, "edit.copy_clip_gain", fmt::format(R"({{"track":{},"start":150,"end":350}})", bass)),
              R"({"length":200,"points":4})");
    ASSERT_EQ(e.clipboard.clip_gain.size(), 1u);
    EXPECT_EQ(curve(e.clipboard.clip_gain[0]), "0:-3 49:-3 150:0 199:-9.8");
    EXPECT_TRUE(e.clipboard.clips.empty());

    // Into the middle of a clip: pinned at P - 1 and O, its own gain kept outside.
    EXPECT_EQ(run(e, "edit.paste_clip_gain", fmt::format(R"({{"track":{},"at":1100}})", vox)),
              R"({"clips":1})");
    EXPECT_EQ(gain(*e.session, 30), "0 [0:2 99:2 100:-3 149:-3 250:0 299:-9.8 300:2 1000:2]");
    // The clipboard stays for another paste.
    EXPECT_EQ(e.clipboard.clip_gain.size(), 1u);

    // A flat curve over a whole clip becomes its plain gain.
    EXPECT_EQ(run(e, "edit.copy_clip_gain", R"({"track":"Bass","start":100,"end":200})"),
              R"({"length":100,"points":2})");
    EXPECT_EQ(run(e, "edit.paste_clip_gain", fmt::format(R"({{"tracks":[{}],"at":300}})", bass)),
              R"({"clips":1})");
    EXPECT_EQ(gain(*e.session, 21), "-3 []");

    // An empty copied list over whole clips leaves them at a flat 0 dB; the
    // lists repeat over more tracks than were copied.
    EXPECT_EQ(run(e, "edit.copy_clip_gain", fmt::format(R"({{"track":{},"start":0,"end":500}})", vox)),
              R"({"length":500,"points":0})");
    EXPECT_EQ(run(e, "edit.paste_clip_gain", fmt::format(R"({{"tracks":[{},{}],"at":0}})", vox, bass)),
              R"({"clips":2})");
    EXPECT_EQ(gain(*e.session, 20), "0 []");
    EXPECT_EQ(gain(*e.session, 21), "0 []");
}

TEST(EditMore, ClipGainValuesAreClampedAndEmptyRangesRefused) {
    Id bass = 0, vox = 0;
    Session s = gain_session(bass, vox);
    s.find_track(vox)->playlists[0].clips[0].gain_env = {{0, 50.0f}, {999, -200.0f}};
    Engine e(std::move(s));
    EXPECT_EQ(run(e, "edit.copy_clip_gain", fmt::format(R"({{"track":{},"start":1000,"end":2000}})", vox)),
              R"({"length":1000,"points":2})");
    EXPECT_EQ(run(e, "edit.paste_clip_gain", fmt::format(R"({{"track":{},"at":1000}})", vox)),
              R"({"clips":1})");
    EXPECT_EQ(gain(*e.session, 30), "0 [0:36 999:-144]");

    const Clipboard board = e.clipboard;
    const auto before = e.session;
    EXPECT_EQ(run(e, "edit.copy_clip_gain", fmt::format(R"({{"track":{},"start":300,"end":300}})", bass)),
              "bad parameters for `edit.copy_clip_gain`: the selection is empty");
    EXPECT_EQ(run(e, "edit.paste_clip_gain", R"({"track":"Nobody"})").substr(0, 15), "bad parameters ");
    EXPECT_EQ(e.clipboard, board);
    EXPECT_EQ(e.session, before);
}

std::string lanes(const std::vector<model::AutomationLane>& list) {
    std::vector<std::string> out;
    for (const auto& lane : list) {
        std::vector<std::string> points;
        for (const auto& p : lane.points)
            points.push_back(fmt::format("{}:{}", p.at, p.value));
        out.push_back(fmt::format("{}", fmt::join(points, " ")));
    }
    return fmt::format("{}", fmt::join(out, " | "));
}

TEST(EditMore, AutomationGoesToTheClipboardAloneWithItsEdgeValues) {
    testing::TwoTracks t;
    auto set = [&](Id track, const model::AutoParam& param, std::vector<std::pair<Samples, float>> points) {
        auto& lane = t.session.find_track(track)->lane_mut(param);
        for (auto [at, v] : points)
            lane.set_point(at, v);
    };
    set(t.bass, model::AutoParam::volume(), {{0, -10.0f}, {100, -20.0f}, {300, -40.0f}});
    set(t.bass, model::AutoParam::pan(0), {{120, 0.5f}});
    set(t.bass, model::AutoParam::send_pan(0), {{50, 0.25f}});
    set(t.bass, model::AutoParam::plugin(1, "cutoff"), {{500, 0.75f}});
    t.session.find_track(t.bass)->lane_mut(model::AutoParam::mute()); // no points: never copied
    set(t.vox, model::AutoParam::volume(), {{0, -6.0f}});
    Engine e(std::move(t.session));
    const std::string both = fmt::format(R"("tracks":[{},{}],"start":100,"end":151)", t.bass, t.vox);

    // A point at the start is the value there; the last point is the value at end - 1.
    EXPECT_EQ(run(e, "edit.copy_all_automation", "{" + both + "}"), R"({"lanes":5,"length":51})");
    ASSERT_EQ(e.clipboard.automation.size(), 2u);
    EXPECT_EQ(lanes(e.clipboard.automation[0]),
              "0:-20 50:-25 | 0:0.5 20:0.5 50:0.5 | 0:0.25 50:0.25 | 0:0.75 50:0.75");
    EXPECT_EQ(lanes(e.clipboard.automation[1]), "0:-6 50:-6");
    EXPECT_EQ(e.clipboard.clips, (std::vector<std::vector<Clip>>{{}, {}}));
    EXPECT_TRUE(e.clipboard.automation_only);
    EXPECT_EQ(e.clipboard.length, 51);

    EXPECT_EQ(run(e, "edit.copy_plugin_automation", "{" + both + "}"), R"({"lanes":1,"length":51})");
    // A pan cut takes no send pan; the track without pan keeps its empty list.
    EXPECT_EQ(run(e, "edit.cut_pan_automation", "{" + both + "}"), R"({"lanes":1,"length":51})");
    EXPECT_EQ(lanes(e.clipboard.automation[0]), "0:0.5 20:0.5 50:0.5");
    EXPECT_TRUE(e.clipboard.automation[1].empty());
    EXPECT_EQ(lanes(e.session->find_track(t.bass)->automation.to_vector()),
              "0:-10 100:-20 300:-40 |  | 50:0.25 | 500:0.75 | ");
    // Undo brings the points back; the clipboard keeps the cut.
    run(e, "edit.undo", "{}");
    EXPECT_EQ(e.session->find_track(t.bass)->automation[1].points.size(), 1u);
    EXPECT_EQ(e.clipboard.automation[0].size(), 1u);

    // A reversed range is ordered.
    EXPECT_EQ(
        run(e, "edit.cut_plugin_automation", fmt::format(R"({{"track":{},"start":151,"end":100}})", t.bass)),
        R"({"lanes":1,"length":51})");
    const auto before = e.session;
    const Clipboard board = e.clipboard;
    EXPECT_EQ(
        run(e, "edit.cut_plugin_automation", fmt::format(R"({{"track":{},"start":100,"end":100}})", t.bass)),
        "bad parameters for `edit.cut_plugin_automation`: the selection is empty");
    EXPECT_EQ(run(e, "edit.copy_all_automation", R"({"tracks":[],"start":0,"end":10})").substr(0, 15),
              "bad parameters ");
    EXPECT_EQ(e.session, before);
    EXPECT_EQ(e.clipboard, board);
}

// The two cut rows of the edit module run the same copies, then clear.
TEST(EditMore, CutClipGainAndCutAllAutomationCopyThenClear) {
    Id bass = 0, vox = 0;
    Session s = gain_session(bass, vox);
    s.find_track(bass)->lane_mut(model::AutoParam::volume()).set_point(120, -6.0f);
    Engine e(std::move(s));
    // A failing copy answers under the copy's id and clears nothing.
    const auto before = e.session;
    EXPECT_EQ(run(e, "edit.cut_clip_gain", fmt::format(R"({{"track":{},"start":300,"end":300}})", bass)),
              "bad parameters for `edit.copy_clip_gain`: the selection is empty");
    EXPECT_EQ(e.session, before);

    EXPECT_EQ(run(e, "edit.cut_clip_gain",
                  fmt::format(R"({{"track":{},"start":150,"end":350,"clips":[20,21]}})", bass)),
              R"({"clips":2})");
    EXPECT_EQ(curve(e.clipboard.clip_gain[0]), "0:-3 49:-3 150:0 199:-9.8");
    EXPECT_EQ(gain(*e.session, 20), "0 []");
    EXPECT_EQ(gain(*e.session, 21), "0 []");

    EXPECT_EQ(run(e, "edit.cut_all_automation", fmt::format(R"({{"track":{},"start":100,"end":151}})", bass)),
              R"({"lanes":1,"length":51})");
    EXPECT_TRUE(e.clipboard.automation_only);
    EXPECT_TRUE(e.session->find_track(bass)->automation[0].points.empty());
}

std::string starts(const Session& s, Id track) {
    std::vector<std::string> out;
    for (const Clip& c : s.find_track(track)->active()->clips)
        out.push_back(fmt::format("{}+{}", c.start, c.length));
    return fmt::format("{}", fmt::join(out, " "));
}

TEST(EditMore, DuplicateExtendRepeatsTheRangeAndDoublesTheSelection) {
    testing::TwoTracks t;
    testing::add_clip(t.session, t.bass, 0, 1000);
    testing::add_clip(t.session, t.vox, 1000, 500);
    t.session.find_track(t.bass)->lane_mut(model::AutoParam::volume()).set_point(100, -5.0f);
    Engine e(std::move(t.session));
    const std::string bass = fmt::format(R"("track":{})", t.bass);

    // The clip crossing the end is copied up to the end and lands there.
    auto r = e.execute("edit.duplicate_extend", J("{" + bass + R"(,"start":0,"end":600})"));
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(*r, J(R"({"clips":1,"selection":{"start":0,"end":1200}})"));
    EXPECT_EQ(starts(*e.session, t.bass), "0+600 600+600");
    EXPECT_EQ(lanes({e.session->find_track(t.bass)->automation[0]}), "100:-5 700:-5");
    EXPECT_EQ(e.session->edit.timeline_selection, (model::Range{0, 1200}));
    r = e.execute("edit.duplicate_extend", J("{" + bass + R"(,"start":0,"end":1200})"));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, J(R"({"clips":2,"selection":{"start":0,"end":2400}})"));

    // Shuffle inserts even empty time; automation stays when it does not follow edits.
    {
        Session& s = e.begin_change();
        s.edit.edit_mode = model::EditMode::Shuffle;
        s.edit.automation_follows_edit = false;
        s.edit.link_timeline_edit = false;
    }
    r = e.execute("edit.duplicate_extend", J(fmt::format(R"({{"track":{},"start":0,"end":500}})", t.vox)));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, J(R"({"clips":0,"selection":{"start":0,"end":1000}})"));
    EXPECT_EQ(starts(*e.session, t.vox), "1500+500");
    EXPECT_EQ(lanes({e.session->find_track(t.bass)->automation[0]}), "100:-5 700:-5 1300:-5 1900:-5");
    EXPECT_EQ(e.session->edit.timeline_selection, (model::Range{0, 2400}));

    const auto before = e.session;
    EXPECT_EQ(run(e, "edit.duplicate_extend", "{" + bass + R"(,"start":500,"end":500})"),
              "bad parameters for `edit.duplicate_extend`: the selection is empty");
    EXPECT_EQ(e.session, before);
}

TEST(EditMore, SpaceClipsLaysChosenClipsOutPerTrack) {
    testing::TwoTracks t;
    const Id a = testing::add_clip(t.session, t.bass, 100, 100);
    const Id b = testing::add_clip(t.session, t.bass, 500, 150);
    testing::add_clip(t.session, t.bass, 900, 100); // not chosen
    const Id d = testing::add_clip(t.session, t.bass, 2000, 100);
    const Id v = testing::add_clip(t.session, t.vox, 300, 100); // alone on its track
    Engine e(std::move(t.session));
    EXPECT_EQ(run(e, "edit.space_clips", fmt::format(R"({{"clips":[{},{},{},{}],"gap":10}})", d, a, b, v)),
              R"({"clips":3,"gap":10})");
    EXPECT_EQ(starts(*e.session, t.bass), "100+100 210+150 370+100 900+100");
    EXPECT_EQ(starts(*e.session, t.vox), "300+100");
    // Positions below zero start at zero.
    EXPECT_EQ(run(e, "edit.space_clips",
                  fmt::format(R"({{"clips":[{},{}],"gap":-1000,"mode":"start_to_start"}})", b, d)),
              R"({"clips":2,"gap":-1000})");
    EXPECT_EQ(e.session->find_clip(b)->start, 210);
    EXPECT_EQ(e.session->find_clip(d)->start, 0);

    const auto before = e.session;
    for (const auto& [params, text] : std::vector<std::pair<std::string, std::string>>{
             {fmt::format(R"({{"clip":{},"mode":"sideways"}})", a), "unknown mode `sideways`"},
             {fmt::format(R"({{"clip":{}}})", a), "select two or more clips"},
         })
        EXPECT_EQ(run(e, "edit.space_clips", params), "bad parameters for `edit.space_clips`: " + text);
    EXPECT_EQ(
        run(e, "edit.space_clips", fmt::format(R"({{"clips":[{},{}],"gap":"soon"}})", a, b)).substr(0, 15),
        "bad parameters ");
    EXPECT_EQ(e.session, before);
}

TEST(EditMore, SnapClosesRunsOfClipsUpAgainstTheirNeighbours) {
    for (const bool next : {false, true}) {
        testing::TwoTracks t;
        const Id a = testing::add_clip(t.session, t.bass, 0, 100);
        const Id b = testing::add_clip(t.session, t.bass, 300, 100);
        const Id c = testing::add_clip(t.session, t.bass, 700, 100);
        Engine e(std::move(t.session));
        const std::string id = next ? "edit.snap_next" : "edit.snap_previous";
        const std::string chosen = next ? fmt::format("[{},{}]", a, b) : fmt::format("[{},{}]", b, c);
        EXPECT_EQ(run(e, id, R"({"clips":)" + chosen + "}"), R"({"moved":2})");
        EXPECT_EQ(starts(*e.session, t.bass), next ? "500+100 600+100 700+100" : "0+100 100+100 200+100");
        // Clips already touching do not count as moved.
        EXPECT_EQ(run(e, id, R"({"clips":)" + chosen + "}"), R"({"moved":0})");
    }
}

std::string playlist(const Session& s, Id track, std::size_t index) {
    const model::Playlist& p = s.find_track(track)->playlists[index];
    std::vector<std::string> out;
    for (const Clip& c : p.clips)
        out.push_back(fmt::format("{}+{}", c.start, c.length));
    return fmt::format("{}: {}", p.name, fmt::join(out, " "));
}

TEST(EditMore, SelectionGoesToOtherPlaylistsOfEachTrack) {
    testing::TwoTracks t;
    const model::ChannelFormat stereo(model::ChannelFormat::Kind::Stereo);
    const Id aux = *t.session.add_track(model::TrackKind::Aux, stereo, "Fx");
    const Id first = testing::add_clip(t.session, t.bass, 0, 1000);
    testing::add_clip(t.session, t.bass, 2000, 500);
    Engine e(std::move(t.session));
    auto on_bass = [&](Samples start, Samples end) {
        return fmt::format(R"({{"tracks":[{},{}],"start":{},"end":{}}})", aux, t.bass, start, end);
    };
    auto reply = [](std::size_t index, Id track) {
        return fmt::format(R"({{"tracks":[{{"playlist":{},"track":{}}}]}})", index, track);
    };

    // Aux tracks are passed over; a move leaves a gap outside Shuffle.
    EXPECT_EQ(run(e, "edit.move_to_new_playlist", on_bass(200, 600)), reply(1, t.bass));
    EXPECT_EQ(playlist(*e.session, t.bass, 0), "Bass: 0+200 600+400 2000+500");
    EXPECT_EQ(playlist(*e.session, t.bass, 1), "Bass.02: 200+400");
    EXPECT_EQ(e.session->find_track(t.bass)->active_playlist, 0u);

    // A duplicate holds the whole main playlist with the range as fresh copies.
    EXPECT_EQ(run(e, "edit.copy_to_duplicate_playlist", on_bass(0, 100)), reply(2, t.bass));
    EXPECT_EQ(playlist(*e.session, t.bass, 2), "Bass.03: 0+100 100+100 600+400 2000+500");
    for (const Clip& c : e.session->find_track(t.bass)->playlists[2].clips)
        EXPECT_NE(c.id, first);

    // The target must be designated and must not be the main playlist.
    const auto before = e.session;
    EXPECT_EQ(run(e, "edit.copy_to_target_playlist", on_bass(0, 100)),
              "bad parameters for `edit.copy_to_target_playlist`: designate a target playlist first (Track › "
              "Designate as Target Playlist)");
    EXPECT_EQ(e.session, before);
    e.begin_change().edit.values[fmt::format("playlist.target.{}", t.bass)] = 0.0;
    const auto designated = e.session;
    EXPECT_EQ(run(e, "edit.move_to_target_playlist", on_bass(0, 100)),
              "bad parameters for `edit.move_to_target_playlist`: the target playlist is the main playlist");
    EXPECT_EQ(e.session, designated);
    EXPECT_EQ(run(e, "edit.copy_to_target_playlist", on_bass(0, 0)),
              "bad parameters for `edit.copy_to_target_playlist`: the selection is empty");

    // Copying twice over one range leaves one set of copies; a Shuffle move closes the gap.
    e.begin_change().edit.values[fmt::format("playlist.target.{}", t.bass)] = 1.0;
    EXPECT_EQ(run(e, "edit.copy_to_target_playlist", on_bass(2000, 2100)), reply(1, t.bass));
    EXPECT_EQ(run(e, "edit.copy_to_target_playlist", on_bass(2000, 2100)), reply(1, t.bass));
    EXPECT_EQ(playlist(*e.session, t.bass, 1), "Bass.02: 200+400 2000+100");
    e.begin_change().edit.edit_mode = model::EditMode::Shuffle;
    EXPECT_EQ(run(e, "edit.move_to_target_playlist", on_bass(0, 200)), reply(1, t.bass));
    EXPECT_EQ(playlist(*e.session, t.bass, 0), "Bass: 400+400 1800+500");
    EXPECT_EQ(playlist(*e.session, t.bass, 1), "Bass.02: 0+200 200+400 2000+100");
}

TEST(EditMore, MarkerLaneBandMovesAndWidens) {
    struct Case {
        std::optional<double> top, bottom;
        const char* command;
        const char* reply;
    };
    for (const Case& c : {
             Case{{}, {}, "edit.marker_lane_move_up", R"({"lanes":[1,1],"markers":[1]})"},
             Case{{}, {}, "edit.marker_lane_move_down", R"({"lanes":[2,2],"markers":[2]})"},
             Case{2.0, 4.0, "edit.marker_lane_move_down", R"({"lanes":[5,5],"markers":[4]})"},
             Case{2.0, 4.0, "edit.marker_lane_move_up", R"({"lanes":[1,1],"markers":[1]})"},
             Case{5.0, 5.0, "edit.marker_lane_move_down", R"({"lanes":[5,5],"markers":[4]})"},
             Case{0.0, 9.0, "edit.marker_lane_extend_up", R"({"lanes":[1,5],"markers":[1,4,2]})"},
             Case{3.0, 1.0, "edit.marker_lane_extend_down", R"({"lanes":[3,4],"markers":[]})"},
             Case{2.0, std::nan(""), "edit.marker_lane_extend_up", R"({"lanes":[1,2],"markers":[1,2]})"},
         }) {
        SCOPED_TRACE(c.command);
        Session s;
        // Lanes 1, 2, 1 (at the selection's end: outside) and 5.
        for (auto [at, ruler] : {std::pair<Samples, int>{100, 1}, {150, 2}, {200, 1}, {120, 5}}) {
            auto id = s.add_marker(fmt::format("m{}", at), model::MarkerKind::Marker, at, at);
            ASSERT_TRUE(id);
            for (std::size_t i = 0; i < s.markers.size(); ++i)
                if (std::as_const(s).markers[i].id == *id)
                    s.markers[i].ruler = static_cast<std::uint8_t>(ruler);
        }
        s.edit.selection = {100, 200};
        if (c.top)
            s.edit.values["selection.marker_lane.top"] = *c.top;
        if (c.bottom)
            s.edit.values["selection.marker_lane.bottom"] = *c.bottom;
        Engine e(std::move(s));
        auto r = e.execute(c.command, J("{}"));
        ASSERT_TRUE(r) << r.error().display();
        EXPECT_EQ(*r, J(c.reply));
        const auto lanes = J(c.reply)["lanes"];
        EXPECT_EQ(e.session->edit.values.at("selection.marker_lane.top"), lanes[0].get<double>());
        EXPECT_EQ(e.session->edit.values.at("selection.marker_lane.bottom"), lanes[1].get<double>());
    }
}

TEST(EditMore, ExtendToMembersWalksNestedFolders) {
    Session s;
    const model::ChannelFormat mono(model::ChannelFormat::Kind::Mono);
    auto add = [&](model::TrackKind kind, const char* name, std::optional<Id> folder) {
        Id id = *s.add_track(kind, mono, name);
        s.find_track(id)->folder = folder;
        return id;
    };
    const Id f1 = add(model::TrackKind::Folder, "F1", {});
    const Id a = add(model::TrackKind::Audio, "A", f1);
    const Id f2 = add(model::TrackKind::Folder, "F2", f1);
    const Id b = add(model::TrackKind::Audio, "B", f2);
    const Id f3 = add(model::TrackKind::Folder, "F3", f2);
    const Id c = add(model::TrackKind::Audio, "C", f3);
    const Id d = add(model::TrackKind::Audio, "D", {});
    struct Case {
        const char* command;
        std::vector<Id> selected, after;
    };
    for (const Case& k : {
             Case{"edit.extend_up_to_members", {a}, {f1, a, f2, b, f3, c}},
             Case{"edit.extend_up_to_members", {d}, {d}},
             Case{"edit.extend_down_to_members", {d, f2}, {f2, b, f3, c, d}},
             Case{"edit.extend_down_to_members", {a}, {a}},
         }) {
        SCOPED_TRACE(k.command);
        Session copy = s;
        copy.edit.selected_tracks = k.selected;
        Engine e(std::move(copy));
        auto r = e.execute(k.command, J("{}"));
        ASSERT_TRUE(r) << r.error().display();
        EXPECT_EQ(e.session->edit.selected_tracks, k.after);
        EXPECT_EQ((*r)["tracks"].get<std::vector<Id>>(), k.after);
    }
}

TEST(EditMore, PlayTimelineQueuesALocateAndAPlay) {
    for (const bool timeline : {false, true}) {
        Session s;
        s.edit.selection = {100, 200};
        if (timeline)
            s.edit.timeline_selection = {300, 400};
        Engine e(std::move(s));
        const auto before = e.session;
        auto r = e.execute("edit.play_timeline", J("{}"));
        ASSERT_TRUE(r);
        const Samples start = timeline ? 300 : 100;
        EXPECT_EQ(*r, (json::Value{{"start", start}, {"end", start + 100}}));
        ASSERT_EQ(e.transport_requests.size(), 2u);
        EXPECT_EQ(e.transport_requests[0], (TransportRequest{TransportRequestKind::Locate, start}));
        EXPECT_EQ(e.transport_requests[1], (TransportRequest{TransportRequestKind::Play, 0}));
        EXPECT_EQ(e.session, before);
    }
}

TEST(EditMore, MergeMidiPasteGrowsTheTargetButNeverShortensIt) {
    struct Case {
        Samples next_start; // the clip after the target (it overlaps the target below 48000)
        Samples at;
        const char* reply;
        Samples target_length;
        std::size_t notes;
    };
    for (const Case& c : {
             // Merged; the target grows up to the next clip.
             Case{60000, 36000, R"({"merged":1,"placed":0})", 60000, 3},
             // The target already reaches past the next clip: its end stays.
             Case{30000, 40000, R"({"merged":1,"placed":0})", 48000, 3},
             // Landing exactly on the target's end places a new clip.
             Case{60000, 48000, R"({"merged":0,"placed":1})", 48000, 1},
         }) {
        SCOPED_TRACE(c.at);
        Session s;
        s.sample_rate = kRate;
        const Id keys = *s.add_track(TrackKind::Midi, ChannelFormat(ChannelFormat::Kind::Mono), "Keys");
        const Id target = testing::add_clip(s, keys, 0, 48000);
        testing::add_clip(s, keys, c.next_start, 1000);
        model::MidiContent own;
        own.sequence.notes = {model::Note{60, 100, 0, 0, 0, 240}};
        for (Clip& clip : s.find_track(keys)->playlists[0].clips)
            if (clip.id == target)
                clip.content = own;
        Clip copied;
        copied.start = 0;
        copied.length = 24000;
        model::MidiContent pasted;
        pasted.sequence.notes = {model::Note{62, 90, 10, 1, 0, 120}, model::Note{64, 80, 0, 0, 480, 120}};
        pasted.sequence.ctrls = {model::CtrlEvent{10, 0, model::CtrlKind::cc(7), 100}};
        copied.content = pasted;
        const model::Ticks offset = s.tempo.sample_to_tick(c.at, kRate);
        Engine e(std::move(s));
        e.clipboard.clips = {{copied}};
        const Clipboard board = e.clipboard;

        EXPECT_EQ(run(e, "edit.paste_merge_midi", fmt::format(R"({{"track":{},"at":{}}})", keys, c.at)),
                  c.reply);
        const Clip* merged = e.session->find_clip(target);
        ASSERT_NE(merged, nullptr);
        EXPECT_EQ(merged->length, c.target_length);
        const auto& seq = std::get<model::MidiContent>(merged->content).sequence;
        ASSERT_EQ(seq.notes.size(), c.notes);
        if (c.notes == 3) {
            // Only the starts move, by the offset in ticks.
            EXPECT_EQ(seq.notes[1], (model::Note{62, 90, 10, 1, offset, 120}));
            EXPECT_EQ(seq.notes[2].start, offset + 480);
            ASSERT_EQ(seq.ctrls.size(), 1u);
            EXPECT_EQ(seq.ctrls[0].tick, offset + 10);
        }
        EXPECT_EQ(e.clipboard, board);
    }
}

TEST(EditMore, AutomationTrimAndGlideToTheCurrentValues) {
    testing::TwoTracks t;
    model::Track& bass = *t.session.find_track(t.bass);
    bass.mixer.volume_db = -6.0f;
    bass.mixer.pan = {0.5f};
    for (auto [at, v] : {std::pair<Samples, float>{0, -10.0f}, {100, -10.0f}, {300, -30.0f}})
        bass.lane_mut(model::AutoParam::volume()).set_point(at, v);
    bass.lane_mut(model::AutoParam::mute()).set_point(150, 1.0f);
    Engine e(t.session);
    const std::string range = fmt::format(R"({{"track":{},"start":100,"end":200}})", t.bass);
    auto lane = [&](const model::AutoParam& param) {
        const auto* found = model::find_lane(e.session->find_track(t.bass)->automation, param);
        return found == nullptr ? std::string("none") : lanes({*found});
    };

    // A glide ramps to the current value at the end and drops back on the next sample.
    EXPECT_EQ(run(e, "edit.automation_glide_to_all", range), R"({"lanes":1})");
    EXPECT_EQ(lane(model::AutoParam::volume()), "0:-10 99:-10 100:-10 200:-6 201:-20 300:-30");
    EXPECT_EQ(lane(model::AutoParam::mute()), "150:1");
    // Glide pan creates the missing pan lane of the mono strip's one channel.
    EXPECT_EQ(run(e, "edit.automation_glide_pan", range), R"({"lanes":1})");
    EXPECT_EQ(lane(model::AutoParam::pan(0)), "99:0.5 100:0.5 200:0.5 201:0.5");

    // A trim shifts the shape inside the range to start at the current value, clamped.
    model::Track& fresh = *t.session.find_track(t.bass);
    fresh.mixer.volume_db = 12.0f;
    fresh.automation = {};
    for (auto [at, v] : {std::pair<Samples, float>{0, -5.0f}, {50, -2.0f}, {100, -10.0f}, {200, -10.0f}})
        fresh.lane_mut(model::AutoParam::volume()).set_point(at, v);
    Engine trim(t.session);
    EXPECT_EQ(run(trim, "edit.automation_trim_to_all",
                  fmt::format(R"({{"track":{},"start":0,"end":101}})", t.bass)),
              R"({"lanes":1})");
    EXPECT_EQ(lanes({trim.session->find_track(t.bass)->automation[0]}), "0:12 50:12 100:7 101:-10 200:-10");

    const auto before = trim.session;
    EXPECT_EQ(
        run(trim, "edit.automation_trim_to_all", fmt::format(R"({{"track":{},"start":5,"end":5}})", t.bass)),
        "bad parameters for `edit.automation_trim_to_all`: the selection is empty");
    EXPECT_EQ(trim.session, before);
}

TEST(EditMore, PasteToCurrentAutomationCarriesValuesBetweenRanges) {
    testing::TwoTracks t;
    for (auto [at, v] : {std::pair<Samples, float>{90, 0.25f}, {110, 0.75f}, {200, 0.125f}})
        t.session.find_track(t.vox)->lane_mut(model::AutoParam::pan(0)).set_point(at, v);
    Engine e(std::move(t.session));
    model::AutomationLane volume, pan;
    volume.param = model::AutoParam::volume();
    pan.param = model::AutoParam::pan(1);
    for (auto [at, db, p] :
         {std::tuple<Samples, float, float>{0, -144.0f, -1.0f}, {10, 12.0f, 1.0f}, {20, -66.0f, 0.0f}}) {
        volume.set_point(at, db);
        pan.set_point(at, p);
    }
    e.clipboard.automation = {{volume}};
    e.clipboard.length = 30;
    auto lane = [&](Id track, const model::AutoParam& param) {
        return lanes({*model::find_lane(e.session->find_track(track)->automation, param)});
    };

    // Volume onto pan: the range [at, at + length) is replaced, values rescaled.
    EXPECT_EQ(run(e, "edit.paste_to_current_automation",
                  fmt::format(R"({{"track":{},"at":100,"param":"pan"}})", t.vox)),
              R"({"points":3})");
    EXPECT_EQ(lane(t.vox, model::AutoParam::pan(0)), "90:0.25 100:-1 110:1 120:0 200:0.125");
    // Without `param` the shown lane (volume for a waveform view) takes it as it is.
    EXPECT_EQ(run(e, "edit.paste_to_current_automation", fmt::format(R"({{"track":{},"at":-5}})", t.bass)),
              R"({"points":3})");
    EXPECT_EQ(lane(t.bass, model::AutoParam::volume()), "0:-144 10:12 20:-66");
    // Of lanes with equally many points the last is pasted.
    e.clipboard.automation = {{volume, pan}};
    EXPECT_EQ(run(e, "edit.paste_to_current_automation",
                  fmt::format(R"({{"track":{},"at":1000,"param":"volume"}})", t.vox)),
              R"({"points":3})");
    EXPECT_EQ(lane(t.vox, model::AutoParam::volume()), "1000:-144 1010:12 1020:-66");

    const auto before = e.session;
    EXPECT_EQ(
        run(e, "edit.paste_to_current_automation", fmt::format(R"({{"track":{},"param":"wobble"}})", t.vox)),
        "bad parameters for `edit.paste_to_current_automation`: unknown automation param `wobble`");
    EXPECT_EQ(run(e, "edit.paste_to_current_automation", fmt::format(R"({{"track":{},"param":1}})", t.vox)),
              "bad parameters for `edit.paste_to_current_automation`: `param` must be text");
    EXPECT_EQ(e.session, before);
}

TEST(EditMore, CoalescingMovesGainBetweenClipsAndVolume) {
    Id bass = 0, vox = 0;
    Session s = gain_session(bass, vox);
    s.find_track(bass)->mixer.volume_db = -6.0f;
    testing::add_clip(s, bass, 500, 100); // no clip gain: left alone
    model::Track& v = *s.find_track(vox);
    v.mixer.volume_db = 4.0f;
    v.playlists[0].clips[0].gain_db = 1.0f;
    v.playlists[0].clips[0].length = 100;
    for (auto [at, db] : {std::pair<Samples, float>{1050, -2.0f}, {1080, -4.0f}})
        v.lane_mut(model::AutoParam::volume()).set_point(at, db);
    Engine e(std::move(s));

    // Clip gain onto the fader's level at the clips' edges and envelope points.
    EXPECT_EQ(run(e, "edit.automation_coalesce_clip_gain_to_volume", fmt::format(R"({{"track":{}}})", bass)),
              R"({"clips":2})");
    EXPECT_EQ(lanes({*model::find_lane(e.session->find_track(bass)->automation, model::AutoParam::volume())}),
              "100:-9 199:-9 300:-6 350:-16 399:-16");
    EXPECT_EQ(gain(*e.session, 20), "0 []");
    EXPECT_EQ(gain(*e.session, 21), "0 []");
    EXPECT_EQ(e.session->find_track(bass)->mixer.volume_db, -6.0f);

    // The volume curve into the clip's envelope; the lane goes and the fader is 0 dB.
    EXPECT_EQ(run(e, "edit.automation_coalesce_volume_to_clip_gain", fmt::format(R"({{"track":{}}})", vox)),
              R"({"clips":1})");
    EXPECT_EQ(gain(*e.session, 30), "0 [0:-1 50:-1 80:-3 100:-3]");
    EXPECT_EQ(model::find_lane(e.session->find_track(vox)->automation, model::AutoParam::volume()), nullptr);
    EXPECT_EQ(e.session->find_track(vox)->mixer.volume_db, 0.0f);
}

// The main output of the whole session, channel after channel.
std::vector<std::vector<float>> render_main(const Session& s, Samples end) {
    mix::Renderer r(s, {.start = 0, .end = end});
    std::vector<std::vector<float>> out(r.channel_count());
    while (auto block = r.next_block(s))
        for (std::size_t c = 0; c < out.size(); ++c)
            out[c].insert(out[c].end(), block->channels[c].begin(),
                          block->channels[c].begin() + static_cast<std::ptrdiff_t>(block->frames));
    return out;
}

// The largest difference between two renders, in dB below full scale.
double null_depth_db(const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b) {
    EXPECT_EQ(a.size(), b.size());
    float peak = 0.0f;
    for (std::size_t c = 0; c < std::min(a.size(), b.size()); ++c) {
        EXPECT_EQ(a[c].size(), b[c].size());
        for (std::size_t i = 0; i < std::min(a[c].size(), b[c].size()); ++i)
            peak = std::max(peak, std::fabs(a[c][i] - b[c][i]));
    }
    return peak > 0.0f ? 20.0 * std::log10(peak) : -400.0;
}

// Folding the fader's curve into the clip's gain and the clip's gain back
// onto the fader leaves the mix as it sounded. The fader follows its lane
// through every point, cutting its block there and ramping in a straight line
// between; the clip's gain does the same over chunks of 32 samples. Steps on
// block edges or on those chunks' edges therefore null to the last bits. A
// bend into a ramp nulls as closely as the two straight lines agree, the
// fader's drawn over a longer piece than the clip's: ramps of a few dB keep
// that near -60 dB.
TEST(EditMore, CoalescingGainEitherWayNullsAgainstTheMixBefore) {
    constexpr Samples B = mix::kRenderBlock;
    struct Case {
        const char* name;
        std::vector<model::GainPoint> envelope;
        std::vector<std::pair<Samples, float>> volume;
        double depth_db;
    };
    const Case cases[] = {
        {"steps on block edges",
         {{0, 0.0f}, {4 * B - 1, 0.0f}, {4 * B, -6.0f}, {20 * B - 1, -6.0f}, {20 * B, 1.5f}},
         {{B - 1, -3.0f}, {B, -9.0f}, {8 * B - 1, -9.0f}, {8 * B, 2.0f}},
         -100.0},
        {"steps inside blocks",
         {{0, 0.0f}, {4 * B + 319, 0.0f}, {4 * B + 320, -6.0f}, {20 * B + 703, -6.0f}, {20 * B + 704, 1.5f}},
         {{B + 95, -3.0f}, {B + 96, -9.0f}, {8 * B + 479, -9.0f}, {8 * B + 480, 2.0f}},
         -100.0},
        {"bends and steps inside blocks",
         {{0, 0.0f}, {4 * B + 200, 0.0f}, {4 * B + 900, -2.0f}, {20 * B + 703, -2.0f}, {20 * B + 704, 1.5f}},
         {{B + 95, -3.0f}, {B + 96, -9.0f}, {8 * B + 130, -9.0f}, {8 * B + 610, -7.0f}, {12 * B + 7, -4.5f}},
         -55.0},
    };
    for (const Case& c : cases) {
        Session s = fit_session();
        model::Track& a = *s.find_track(1);
        a.playlists[0].clips.resize(1); // clip 20: the loaded tone, fading in
        Clip& tone = a.playlists[0].clips[0];
        tone.length = 46 * B;
        tone.gain_db = 2.0f;
        tone.gain_env = c.envelope;
        a.mixer.volume_db = 4.0f; // under a curve the fader's own level is not heard
        for (auto [at, db] : c.volume)
            a.lane_mut(model::AutoParam::volume()).set_point(at, db);
        Engine e(std::move(s));
        const Samples end = 50 * B;
        const auto mix_before = render_main(*e.session, end);
        ASSERT_EQ(mix_before.size(), 2u);
        ASSERT_GT(*std::max_element(mix_before[0].begin(), mix_before[0].end()), 0.1f); // the tone is heard

        EXPECT_EQ(run(e, "edit.automation_coalesce_volume_to_clip_gain", R"({"track":1})"), R"({"clips":1})");
        EXPECT_EQ(model::find_lane(e.session->find_track(1)->automation, model::AutoParam::volume()),
                  nullptr);
        EXPECT_LT(null_depth_db(mix_before, render_main(*e.session, end)), c.depth_db) << c.name;

        EXPECT_EQ(run(e, "edit.automation_coalesce_clip_gain_to_volume", R"({"track":1})"), R"({"clips":1})");
        EXPECT_EQ(gain(*e.session, 20), "0 []");
        EXPECT_LT(null_depth_db(mix_before, render_main(*e.session, end)), c.depth_db) << c.name;
    }
}

TEST(EditMore, ClipEffectsCopyCutClearAndPaste) {
    // Clip effects belong to clips the session holds, on any playlist.
    Session s;
    const Id track =
        *s.add_track(model::TrackKind::Audio, model::ChannelFormat(model::ChannelFormat::Kind::Mono), "A");
    s.find_track(track)->playlists.push_back({"alt", {}});
    for (Id id : {10, 5, 7, 12}) {
        model::Clip c;
        c.id = id;
        c.start = static_cast<Samples>(id) * 1000;
        c.length = 100;
        s.find_track(track)->playlists[id == 12 ? 1 : 0].clips.push_back(c);
    }
    s.find_track(track)->playlists[0].sort_clips();
    auto& values = s.edit.values;
    values["clip_fx.10.gain"] = -6.0;
    values["clip_fx.10.x.y"] = 2.0;
    values["clip_fx.12.gain"] = 3.0;
    s.edit.flags.insert("clip_fx.bypass.10");
    s.edit.flags.insert("clip_fx.bypass.5");
    s.edit.flags.insert("clip_fx.bypass.7");
    Engine e(std::move(s));
    auto keys = [&] {
        std::vector<std::string> out;
        for (const auto& [k, v] : e.session->edit.values)
            if (k.starts_with("clip_fx."))
                out.push_back(fmt::format("{}={}", k, v));
        for (const auto& f : e.session->edit.flags)
            if (f.starts_with("clip_fx."))
                out.push_back(f);
        return fmt::format("{}", fmt::join(out, " "));
    };
    // The copy takes the first clip's settings only; dotted names keep their dots.
    EXPECT_EQ(run(e, "edit.copy_clip_effects", R"({"clips":[10,12]})"),
              R"({"clips":2,"copied":2,"removed":0})");
    EXPECT_EQ(e.clipboard.clip_effects,
              (std::vector<std::pair<std::string, double>>{{"gain", -6.0}, {"x.y", 2.0}}));
    // Pasting replaces every earlier setting of the clip; its bypass switch stays.
    EXPECT_EQ(run(e, "edit.paste_clip_effects", R"({"clips":[12,7]})"), R"({"clips":2})");
    EXPECT_EQ(keys(),
              "clip_fx.10.gain=-6 clip_fx.10.x.y=2 clip_fx.12.gain=-6 clip_fx.12.x.y=2 clip_fx.7.gain=-6 "
              "clip_fx.7.x.y=2 clip_fx.bypass.10 clip_fx.bypass.5 clip_fx.bypass.7");
    // Clearing leaves the clipboard and takes the bypass switch even without settings.
    EXPECT_EQ(run(e, "edit.clear_clip_effects", R"({"clips":[5,7]})"),
              R"({"clips":2,"copied":2,"removed":2})");
    EXPECT_EQ(run(e, "edit.cut_clip_effects", R"({"clips":[12,10]})"),
              R"({"clips":2,"copied":2,"removed":4})");
    EXPECT_EQ(keys(), "");

    // Refusals change neither the clipboard nor the session.
    const auto before = e.session;
    const Clipboard board = e.clipboard;
    for (const auto& [id, params, text] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"edit.copy_clip_effects", R"({"clip":12})", "the clip has no clip effects"},
             {"edit.cut_clip_effects", R"({"clips":[10,12]})", "the clip has no clip effects"},
             {"edit.clear_clip_effects", R"({"clips":[]})", "select a clip"},
             {"edit.paste_clip_effects", R"({"clips":[]})", "select a clip"},
             {"edit.paste_clip_effects", R"({"clips":[7,99]})", "unknown clip 99"},
         }) {
        EXPECT_EQ(run(e, id, params), fmt::format("bad parameters for `{}`: {}", id, text));
        EXPECT_EQ(e.session, before);
        EXPECT_EQ(e.clipboard, board);
    }
}

// Explicit targets let a special paste past its availability rule; with its
// part of the clipboard empty it is refused all the same, with the rule's
// reason, and writes nothing over the clips and lanes it names.
TEST(EditMore, SpecialPastesOfNothingChangeNothing) {
    Session s;
    const Id track =
        *s.add_track(model::TrackKind::Audio, model::ChannelFormat(model::ChannelFormat::Kind::Mono), "A");
    model::Clip c = audio_clip(10, 0, 1000, 0);
    c.gain_db = -3.0f;
    s.find_track(track)->playlists[0].clips.push_back(c);
    s.find_track(track)->lane_mut(model::AutoParam::volume()).set_point(500, -6.0f);
    s.edit.values["clip_fx.10.gain"] = -6.0;
    s.edit.selected_clips = {10};
    s.next_id = 100;
    Engine e(std::move(s));
    // Something is copied, but none of what these pastes take: markers, and a
    // lane without points.
    e.clipboard.markers.emplace_back();
    e.clipboard.automation = {{model::AutomationLane{}}};
    const Clipboard board = e.clipboard;
    const auto before = e.session;
    const std::string on_track = fmt::format(R"({{"tracks":[{}],"at":0}})", track);
    for (const auto& [id, params, reason] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"edit.paste_clip_effects", R"({"tracks":null})", "no clip effects have been copied"},
             {"edit.paste_clip_effects", R"({"clips":[10]})", "no clip effects have been copied"},
             {"edit.paste_clip_gain", on_track, "no clip gain has been copied"},
             {"edit.paste_to_current_automation", on_track, "no automation has been copied"},
             {"edit.paste_merge_midi", on_track, "the clipboard is empty"},
         }) {
        SCOPED_TRACE(id + " " + params);
        EXPECT_EQ(run(e, id, params), fmt::format("bad parameters for `{}`: {}", id, reason));
        EXPECT_EQ(e.session, before);
        EXPECT_FALSE(e.dirty);
        EXPECT_TRUE(e.undo_stack.empty());
        EXPECT_EQ(e.clipboard, board);
    }
}

TEST(EditMore, MergeMarkersSkipsThoseAlreadyThere) {
    Session s;
    ASSERT_TRUE(s.add_marker("B", model::MarkerKind::Marker, 100, 100));
    ASSERT_TRUE(s.add_marker("A", model::MarkerKind::Marker, 110, 110)); // another lane: no block
    Engine e(std::move(s));
    const auto before = e.session;
    EXPECT_EQ(run(e, "edit.paste_merge_markers", R"({"at":100})"),
              "bad parameters for `edit.paste_merge_markers`: no markers on the clipboard (copy a range that "
              "contains markers)");
    EXPECT_EQ(e.session, before);

    model::MemoryLocation a;
    a.name = "A";
    a.start = 10;
    a.end = 30;
    a.ruler = 2;
    a.comments = "take";
    a.color = model::Color{1, 2, 3};
    a.track = 5;
    model::MemoryLocation b;
    b.name = "B";
    e.clipboard.markers = {a, a, b};
    EXPECT_EQ(run(e, "edit.paste_merge_markers", R"({"at":100})"), R"({"added":1})");
    ASSERT_EQ(e.session->markers.size(), 3u);
    const model::MemoryLocation* added = nullptr;
    for (const auto& m : e.session->markers)
        if (m.ruler == 2)
            added = &m;
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->start, 110);
    EXPECT_EQ(added->end, 130);
    EXPECT_EQ(added->comments, "take");
    EXPECT_EQ(added->color, (model::Color{1, 2, 3}));
    EXPECT_FALSE(added->track.has_value());
    EXPECT_EQ(added->number, 3u);
    // A second paste at the same place adds nothing; a negative point counts as 0.
    EXPECT_EQ(run(e, "edit.paste_merge_markers", R"({"at":100})"), R"({"added":0})");
    EXPECT_EQ(run(e, "edit.paste_merge_markers", R"({"at":-50})"), R"({"added":2})");
    EXPECT_EQ(e.session->markers.size(), 5u);
}

TEST(EditMore, TceFitsTheClipToTheRange) {
    struct Case {
        const char* params;
        model::Range timeline;
        const char* reply;
        Samples start, length;
    };
    for (const Case& c : {
             // Explicit bounds are ordered; the timeline selection is not used.
             Case{R"({"clip":20,"start":25000,"end":1000})",
                  {0, 0},
                  R"({"clip":20,"ratio":0.5,"source":100})",
                  1000,
                  24000},
             // A lone bound is ignored in favour of the timeline selection.
             Case{R"({"clip":20,"start":5})",
                  {4800, 4800 + 2 * kRate},
                  R"({"clip":20,"ratio":2.0,"source":100})",
                  4800,
                  2 * kRate},
             // MIDI clips are passed over.
             Case{R"({"clips":[22,20],"start":0,"end":12000})",
                  {0, 0},
                  R"({"clip":20,"ratio":0.25,"source":100})",
                  0,
                  12000},
         }) {
        SCOPED_TRACE(c.params);
        Session s = fit_session();
        s.edit.timeline_selection = c.timeline;
        Engine e(std::move(s));
        EXPECT_EQ(run(e, "edit.tce_to_timeline", c.params), c.reply);
        const Clip* fitted = e.session->find_clip(20);
        ASSERT_NE(fitted, nullptr);
        EXPECT_EQ(fitted->start, c.start);
        EXPECT_EQ(fitted->length, c.length);
        EXPECT_EQ(std::get<model::AudioContent>(fitted->content).source, 100u);
        EXPECT_EQ(fitted->fade_in.len, std::lround(480.0 * static_cast<double>(c.length) / kRate));
        EXPECT_EQ(e.session->edit.selected_clips, std::vector<Id>{20});
        EXPECT_EQ(e.session->audio.count(100), 1u);
        // One undo step takes the fit and its new source away.
        EXPECT_EQ(run(e, "edit.undo", "{}").substr(0, 1), "{");
        EXPECT_EQ(e.session->find_clip(20)->length, kRate);
        EXPECT_EQ(e.session->audio.count(100), 0u);
    }
}

TEST(EditMore, TceRefusalsLeaveTheSessionAsItWas) {
    struct Case {
        const char* params;
        bool lock;
        const char* text;
    };
    for (const Case& c : {
             Case{R"({"clip":20})", false, "make a timeline selection first"},
             Case{R"({"clip":20,"start":-10,"end":100})", false, "make a timeline selection first"},
             Case{R"({"clip":20,"start":100,"end":100})", false, "make a timeline selection first"},
             Case{R"({"clips":[22],"start":0,"end":100})", false, "select an audio clip"},
             Case{R"({"clips":[22,999],"start":0,"end":100})", false, "unknown clip 999"},
             Case{R"({"clips":[20,23],"start":0,"end":100})", true, "the clip is locked"},
             Case{R"({"clip":23,"start":0,"end":100})", false, "the clip's audio is not loaded"},
             Case{R"({"clip":20,"start":"nonsense","end":100})", false, nullptr},
         }) {
        SCOPED_TRACE(c.params);
        Session s = fit_session();
        s.tracks[0].playlists[0].clips[0].time_locked = c.lock;
        Engine e(std::move(s));
        const auto before = e.session;
        const std::string reply = run(e, "edit.tce_to_timeline", c.params);
        if (c.text != nullptr)
            EXPECT_EQ(reply, fmt::format("bad parameters for `edit.tce_to_timeline`: {}", c.text));
        else
            EXPECT_NE(reply.substr(0, 1), "{");
        EXPECT_EQ(e.session, before);
        EXPECT_FALSE(e.dirty);
        EXPECT_EQ(e.session->audio.size(), 1u);
    }
}

} // namespace
} // namespace velmora::engine
