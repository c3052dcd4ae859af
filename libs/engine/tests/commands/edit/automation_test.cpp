// Automation edits through the engine: automation alone on the clipboard,
// trim and glide, pastes to the current automation type, and coalescing
// volume automation with clip gain.

#include "edit_sessions.h"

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

using testing::J;
using namespace testing::edit_sessions;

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

TEST(AutomationEdits, AutomationGoesToTheClipboardAloneWithItsEdgeValues) {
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

TEST(AutomationEdits, AutomationTrimAndGlideToTheCurrentValues) {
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

TEST(AutomationEdits, PasteToCurrentAutomationCarriesValuesBetweenRanges) {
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

TEST(AutomationEdits, CoalescingMovesGainBetweenClipsAndVolume) {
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

// Folding the fader's curve into the clip's gain and the clip's gain back
// onto the fader leaves the mix as it sounded. The fader follows its lane
// through every point, cutting its block there and ramping in a straight line
// between; the clip's gain does the same over chunks of 32 samples. Steps on
// block edges or on those chunks' edges therefore null to the last bits. A
// bend into a ramp nulls as closely as the two straight lines agree, the
// fader's drawn over a longer piece than the clip's: ramps of a few dB keep
// that near -60 dB.
TEST(AutomationEdits, CoalescingGainEitherWayNullsAgainstTheMixBefore) {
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

} // namespace
} // namespace velmora::engine
