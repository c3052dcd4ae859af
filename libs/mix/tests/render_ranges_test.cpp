// Where a bounce starts or ends changes no sample: everything that
// automation or an envelope moves is drawn on points fixed on the timeline,
// and sends and faders in series follow their summed lanes.

#include "render_fixture.h"
#include "spy_plugin.h"

#include <velmora/mix/transport.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>

namespace velmora::mix {
namespace {

using namespace test;
using model::AutoParam;
using model::Route;
using Points = std::vector<std::pair<model::Samples, float>>;

void set_lane(Session& s, Id track, const AutoParam& param, const Points& points) {
    model::AutomationLane& lane = s.find_track(track)->lane_mut(param);
    for (auto [at, v] : points)
        lane.set_point(at, v);
}

// A lane's level at p: its points joined by straight lines, held before the
// first and after the last; computed apart from the renderer.
double level(const Points& points, model::Samples p, double fallback) {
    if (points.empty())
        return fallback;
    if (p <= points.front().first)
        return double{points.front().second};
    for (std::size_t i = 1; i < points.size(); ++i)
        if (p < points[i].first) {
            const auto [a, va] = points[i - 1];
            const auto [b, vb] = points[i];
            return va + (double{vb} - va) * static_cast<double>(p - a) / static_cast<double>(b - a);
        }
    return double{points.back().second};
}

constexpr model::Samples kLength = 192000; // 4 s

// The lanes of the busy session, and where each moves.
const Points kVolume = {{20000, 0.0f}, {24800, -40.0f}, {26000, -40.0f}, {26001, -3.0f}, {150000, -8.0f}};
const Points kTrim = {{0, 0.0f}, {kLength, -4.0f}};
const Points kVca = {{40000, 0.0f}, {48000, -12.0f}};
const Points kPan = {{0, -1.0f}, {96000, 1.0f}};
const Points kSend = {{70000, 0.0f}, {74800, -40.0f}, {100000, -40.0f}, {148000, -20.0f}};
const Points kMaster = {{0, -6.0f}, {21000, -6.0f}, {25000, -15.0f}, {60000, 0.0f}};
// The built-in gain falls by 20 dB over 100 ms; it glides after its value
// (a 20 ms lag), so until it has settled its state is history that a bounce
// starting there cannot have.
const Points kPluginGain = {{120000, 0.0f}, {124800, -20.0f}};
constexpr model::Samples kGlideFrom = 120000 - kParamStep;
constexpr model::Samples kGlideSettled = 124800 + 24000;

// Steep and slow ramps of faders, send and pan, steps, a clip with fades
// and a gain envelope starting off every grid, a VCA, a bus and its aux, a
// master, and a built-in whose gain is automated.
Session busy_session() {
    Session s = new_session();
    std::vector<float> left(kLength);
    std::vector<float> right(kLength);
    std::uint32_t seed = 1;
    for (std::size_t i = 0; i < left.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        left[i] = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
        right[i] = 0.25f * std::sin(static_cast<float>(i) * 0.01f);
    }
    const Id track = add_audio_track(s, add_source(s, {left, right}));
    model::Clip& clip = s.find_track(track)->active()->clips.front();
    clip.start = 1001;
    clip.length = kLength - 2000;
    clip.gain_db = -2.0f;
    clip.fade_in = {20011, model::FadeShape::SCurve, 0.3f};
    clip.fade_out = {30007, model::FadeShape::EqualPower, 0.0f};
    clip.gain_env = {{0, 0.0f}, {50000, -6.0f}, {50100, 3.0f}, {90000, -10.0f}};

    set_lane(s, track, AutoParam::volume(), kVolume);
    set_lane(s, track, AutoParam::plugin(255, "trim"), kTrim);
    set_lane(s, track, AutoParam::pan(0), kPan);
    const Id vca = *s.add_track(TrackKind::Vca, ChannelFormat::Kind::Mono);
    s.find_track(track)->mixer.vca = vca;
    set_lane(s, vca, AutoParam::volume(), kVca);

    const Id bus = add_bus(s, "FX");
    auto& send = s.find_track(track)->mixer.sends[0];
    send = model::SendSlot{};
    send->target = Route::bus(bus);
    set_lane(s, track, AutoParam::send_level(0), kSend);
    const Id aux = *s.add_track(TrackKind::Aux, ChannelFormat::Kind::Stereo);
    s.find_track(aux)->mixer.input = Route::bus(bus);

    s.find_track(track)->mixer.inserts[0] = insert("gain", {{"gain", 0.0f}});
    set_lane(s, track, AutoParam::plugin(0, "gain"), kPluginGain);

    set_lane(s, *s.add_track(TrackKind::Master, ChannelFormat::Kind::Stereo), AutoParam::volume(), kMaster);
    return s;
}

// Twenty ranges drawn at random (fixed seed), 32-bit float samples as a
// bounce writes them: every range that starts where the built-in has settled
// equals the same samples of the bounce from 0 to the bit, inside the ramps
// of the lanes too; and bounces that end at different places agree on the
// samples they share.
TEST(RenderRanges, EveryRangeIsTheSameSamplesAsTheBounceFromZero) {
    const Session s = busy_session();
    const Rendered whole = render(s, 0, kLength);
    ASSERT_EQ(whole.channels.size(), 2u);
    ASSERT_EQ(whole.channels[0].size(), static_cast<std::size_t>(kLength));

    const auto ramps_at = [](model::Samples p) {
        for (const Points* lane : {&kVolume, &kVca, &kSend, &kMaster})
            for (std::size_t i = 1; i < lane->size(); ++i)
                if (p > (*lane)[i - 1].first && p < (*lane)[i].first &&
                    (*lane)[i - 1].second != (*lane)[i].second)
                    return true;
        return false;
    };
    std::mt19937 rng(20261217);
    std::size_t checked = 0;
    std::size_t in_ramps = 0;
    for (int k = 0; k < 20; ++k) {
        const model::Samples start = std::uniform_int_distribution<model::Samples>(0, kLength - 2)(rng);
        const model::Samples end = std::uniform_int_distribution<model::Samples>(start + 1, kLength)(rng);
        if (start >= kGlideFrom && start < kGlideSettled)
            continue;
        const Rendered part = render(s, start, end);
        ASSERT_EQ(part.channels.size(), 2u);
        ASSERT_EQ(part.channels[0].size(), static_cast<std::size_t>(end - start));
        EXPECT_EQ(differing(whole, part, start), 0u) << "range " << start << ".." << end;
        ++checked;
        in_ramps += ramps_at(start) ? 1 : 0;
    }
    EXPECT_GE(checked, 14u);
    EXPECT_GE(in_ramps, 5u) << "ranges that start inside a lane's ramp";

    // Ends inside the steep fader, send and plug-in ramps and inside the
    // clip's fade-out.
    for (const model::Samples end : {model::Samples{22222}, model::Samples{72001}, model::Samples{123457},
                                     model::Samples{kLength - 4321}}) {
        EXPECT_EQ(differing(whole, render(s, 0, end), 0), 0u) << "bounce ending at " << end;
        EXPECT_EQ(differing(whole, render(s, 1000, end), 1000), 0u) << "bounce from 1000 ending at " << end;
    }
}

// A send's level follows its lane to 0.1 dB like a fader's; a post-fader
// send after a moving fader, and a send into an aux under a moving master,
// follow the sum of both lanes to 0.1 dB, since each chord's error straddles
// the curve instead of lying above it. Renders from inside the ramps give
// the same samples.
TEST(Sends, FollowTheirLanesAndAddToFadersInSeriesWithinATenthOfADecibel) {
    // 0 to -40 dB over 100 ms, -40 to -20 dB over 1 s.
    const Points send = {{1000, 0.0f}, {5800, -40.0f}, {10000, -40.0f}, {58000, -20.0f}};
    // A steep fall across the send's, then a slow rise.
    const Points fader = {{0, 0.0f}, {3000, -6.0f}, {4000, -30.0f}, {50000, 0.0f}};
    constexpr model::Samples kEnd = 60000;
    struct Case {
        const char* name;
        Points volume; // the track's volume lane
        bool pre_fader;
        Points master;   // a master's volume lane; the bus is rendered when empty
        Points aux = {}; // the aux's volume lane
    };
    // Ramps over the send's, for a chain of four moving gains.
    const Points aux_fader = {{0, -3.0f}, {1500, 0.0f}, {6000, -24.0f}, {40000, 6.0f}};
    const Points master_fader = {{0, -10.0f}, {2500, 0.0f}, {7000, -18.0f}, {30000, -2.0f}};
    const Case cases[] = {
        {"send alone", {}, false, {}},
        {"post-fader send after a moving fader", fader, false, {}},
        {"pre-fader send before a moving fader", fader, true, {}},
        {"send into a moving master", {}, false, fader},
        {"fader, send, aux and master all moving", fader, false, master_fader, aux_fader},
    };
    for (const Case& c : cases) {
        Session s = new_session();
        const Id track = add_audio_track(s, constant_source(s, kEnd, 1.0f, 1.0f));
        s.find_track(track)->mixer.output = Route::none();
        const Id bus = add_bus(s, "FX");
        auto& slot = s.find_track(track)->mixer.sends[0];
        slot = model::SendSlot{};
        slot->target = Route::bus(bus);
        slot->pre_fader = c.pre_fader;
        set_lane(s, track, AutoParam::send_level(0), send);
        set_lane(s, track, AutoParam::volume(), c.volume);
        const Id aux = *s.add_track(TrackKind::Aux, ChannelFormat::Kind::Stereo);
        s.find_track(aux)->mixer.input = Route::bus(bus);
        set_lane(s, aux, AutoParam::volume(), c.aux);
        const bool main = !c.master.empty();
        if (main)
            set_lane(s, *s.add_track(TrackKind::Master, ChannelFormat::Kind::Stereo), AutoParam::volume(),
                     c.master);
        const auto wanted = [&](model::Samples p) {
            return level(send, p, 0.0) + (c.pre_fader ? 0.0 : level(c.volume, p, 0.0)) +
                   level(c.master, p, 0.0) + level(c.aux, p, 0.0);
        };
        std::vector<float> from0;
        for (const model::Samples start : {model::Samples{0}, model::Samples{2999}, model::Samples{4500}}) {
            const Rendered r = main ? render(s, start, kEnd) : render(s, start, kEnd, RenderSource::Bus, bus);
            ASSERT_EQ(r.channels.size(), 2u) << c.name;
            const std::vector<float>& out = r.channels[0];
            ASSERT_EQ(out.size(), static_cast<std::size_t>(kEnd - start)) << c.name;
            if (start == 0)
                from0 = out;
            double worst = 0.0;
            model::Samples worst_at = 0;
            std::size_t differ = 0;
            for (model::Samples p = start; p < kEnd; ++p) {
                const float x = out[static_cast<std::size_t>(p - start)];
                const double miss = std::fabs(20.0 * std::log10(double{x}) - wanted(p));
                if (!(miss <= worst)) {
                    worst = miss;
                    worst_at = p;
                }
                differ += x != from0[static_cast<std::size_t>(p)];
            }
            EXPECT_LE(worst, 0.1) << c.name << ", from " << start << ": at " << worst_at;
            EXPECT_EQ(differ, 0u) << c.name << ", from " << start;
        }
    }
}

// What a spy instance of `ins`, taking `room` timed changes, is told while
// one block of `frames` at `position` is processed.
std::vector<std::string> spy_calls(const model::Insert& ins, const model::Track& track,
                                   const Session& session, model::Samples position, std::size_t frames,
                                   std::size_t room = 0) {
    InstanceSlot slot;
    auto spy = std::make_unique<SpyPlugin>();
    SpyPlugin& seen = *spy;
    seen.timed_room = room;
    slot.instance = std::move(spy);
    slot.primed = true;
    std::vector<std::vector<float>> buffers(2, std::vector<float>(frames, 0.0f));
    std::vector<std::span<float>> views;
    process_insert(slot, ins, track, 0, session, position, frames, buffers, views,
                   transport_at(session, position, true, false));
    return seen.calls;
}

// Where a lane of an insert's parameters moves, the instance hears of it at
// every multiple of 64 samples of the timeline, each part of the block
// processed after the value at the multiple at or before its start; where
// the lanes hold still the block is processed in one call.
TEST(RenderAutomation, PluginParametersReachTheInstanceAtFixedPointsEvery64Samples) {
    model::Track track;
    track.kind = TrackKind::Audio;
    model::AutomationLane& lane = track.lane_mut(AutoParam::plugin(0, "x"));
    lane.set_point(1000, 0.0f);
    lane.set_point(2000, 100.0f);
    const model::Insert ins = insert("spy", {{"x", 5.0f}});
    const Session session = new_session();
    const auto set = [&](model::Samples p) { return fmt::format("set x {}", lane.value_at(p, 5.0f)); };
    struct Case {
        const char* name;
        model::Samples position;
        std::size_t frames;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"before the first point", 0, 512, {set(0), "process 512"}},
        {"a block starting off the grid across the first point",
         900,
         300,
         {set(896), "process 60", "process 64", set(1024), "process 64", set(1088), "process 64", set(1152),
          "process 48"}},
        {"a block inside the ramp", 1536, 128, {set(1536), "process 64", set(1600), "process 64"}},
        {"after the last point", 2100, 500, {set(2100), "process 500"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(spy_calls(ins, track, session, c.position, c.frames), c.calls) << c.name;
}

// An instance that takes timed changes processes such a block in one call:
// the values at the multiple at or before the block's start from its first
// frame, then each value that changes at a later multiple inside the block
// from that multiple's frame. One that has too little room for them gets
// the parts as an instance that takes none.
TEST(RenderAutomation, TimedInstancesGetTheSameValuesAtTheSameSamplesInOneCall) {
    model::Track track;
    track.kind = TrackKind::Audio;
    model::AutomationLane& x = track.lane_mut(AutoParam::plugin(0, "x"));
    x.set_point(1000, 0.0f);
    x.set_point(2000, 100.0f);
    // A step: "y" holds still but at one multiple.
    model::AutomationLane& y = track.lane_mut(AutoParam::plugin(0, "y"));
    y.set_point(1100, 1.0f);
    y.set_point(1101, 2.0f);
    const model::Insert ins = insert("spy", {{"x", 5.0f}, {"y", 0.0f}});
    const Session session = new_session();
    const auto val = [](const model::AutomationLane& lane, model::Samples p) {
        return lane.value_at(p, 0.0f);
    };
    const auto set = [&](const char* id, model::Samples p) {
        return fmt::format("set {} {}", id, val(*id == 'x' ? x : y, p));
    };
    const auto at = [&](const char* id, model::Samples p, model::Samples start) {
        return fmt::format("at {} {} {}", p - start, id, val(*id == 'x' ? x : y, p));
    };
    struct Case {
        const char* name;
        model::Samples position;
        std::size_t frames;
        std::size_t room;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"a block starting off the grid across the first point",
         900,
         300,
         16,
         {set("x", 896), set("y", 896), at("x", 1024, 900), at("x", 1088, 900), at("x", 1152, 900),
          at("y", 1152, 900), "process 300"}},
        {"a block starting on the grid inside the ramp",
         1536,
         128,
         16,
         {set("x", 1536), set("y", 1536), at("x", 1600, 1536), "process 128"}},
        {"a block ending one frame past a multiple",
         1920,
         65,
         16,
         {set("x", 1920), set("y", 1920), at("x", 1984, 1920), "process 65"}},
        {"too little room",
         1536,
         192,
         1,
         {set("x", 1536), set("y", 1536), "process 64", set("x", 1600), "process 64", set("x", 1664),
          "process 64"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(spy_calls(ins, track, session, c.position, c.frames, c.room), c.calls) << c.name;
}

} // namespace
} // namespace velmora::mix
