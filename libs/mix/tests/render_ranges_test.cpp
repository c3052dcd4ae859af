// Where a bounce starts or ends changes no sample: everything that
// automation or an envelope moves is drawn on points fixed on the timeline,
// and sends and faders in series follow their summed lanes.

#include "render_fixture.h"

#include <velmora/dsp/builtin.h>
#include <velmora/mix/transport.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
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

void set_lane(Session& s, Id track, const AutoParam& param, const Points& points) {
    model::AutomationLane& lane = s.find_track(track)->lane_mut(param);
    for (auto [at, v] : points)
        lane.set_point(at, v);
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

// A processor that multiplies its input by the product of its parameters
// "x" and "y", each from the frame it is given on, without a glide. Given
// room, it takes timed changes.
class StepGain final : public dsp::BuiltinPlugin {
public:
    std::size_t room = 0;
    std::size_t calls = 0;

    const dsp::PluginInfo& info() const override {
        static const dsp::PluginInfo info{
            "step_gain",
            "Step Gain",
            "Step",
            {{"x", "X", {}, 0.0f, 4.0f, 1.0f}, {"y", "Y", {}, 0.0f, 4.0f, 1.0f}}};
        return info;
    }
    void prepare(float, std::size_t, std::size_t) override {}
    void reset() override {}
    bool set_param(std::string_view id, float value) override {
        float* p = param(id);
        if (p != nullptr)
            *p = value;
        return p != nullptr;
    }
    std::optional<float> get_param(std::string_view id) override {
        const float* p = param(id);
        return p != nullptr ? std::optional<float>(*p) : std::nullopt;
    }
    std::size_t timed_param_room() const override { return room - pending_.size(); }
    bool param_at(std::uint32_t offset, std::string_view id, float value) override {
        if (param(id) == nullptr || pending_.size() == room)
            return false;
        pending_.push_back({offset, param(id), value});
        return true;
    }
    void process(std::span<const std::span<float>> buffers, std::size_t frames) override {
        ++calls;
        std::size_t next = 0;
        for (std::size_t k = 0; k < frames; ++k) {
            for (; next < pending_.size() && pending_[next].offset == k; ++next)
                *pending_[next].param = pending_[next].value;
            for (const std::span<float>& b : buffers)
                b[k] *= x_ * y_;
        }
        pending_.clear();
    }

private:
    struct Change {
        std::uint32_t offset;
        float* param;
        float value;
    };
    float* param(std::string_view id) { return id == "x" ? &x_ : id == "y" ? &y_ : nullptr; }
    float x_ = 1.0f;
    float y_ = 1.0f;
    std::vector<Change> pending_;
};

// An instance that applies its values at once plays, at every sample, the
// values of its lanes at the multiple of 64 at or before that sample: a
// ramp, and a step off the grid that is heard from the next multiple. So a
// sample's level is the same however blocks cut the timeline and whether
// the instance takes the block in parts or in one call with timed changes
// (one call per block, as long as it has room for them).
TEST(RenderAutomation, PluginParametersHoldFromTheMultiplesOf64WhereverBlocksStart) {
    const Points x = {{1000, 0.5f}, {3000, 2.0f}};
    const Points y = {{1100, 1.0f}, {1101, 0.25f}, {4000, 0.25f}, {4100, 3.0f}};
    model::Track track;
    track.kind = TrackKind::Audio;
    for (const auto& [id, points] : {std::pair{"x", &x}, std::pair{"y", &y}}) {
        model::AutomationLane& lane = track.lane_mut(AutoParam::plugin(0, id));
        for (auto [at, v] : *points)
            lane.set_point(at, v);
    }
    const model::Insert ins = insert("step_gain", {{"x", 1.0f}, {"y", 1.0f}});
    const Session session = new_session();
    constexpr model::Samples kEnd = 6000;
    // The level at p, worked out from the points.
    const auto wanted = [&](model::Samples p) {
        const model::Samples g = p / 64 * 64;
        return level(x, g, 1.0) * level(y, g, 1.0);
    };
    struct Case {
        const char* name;
        model::Samples start;
        std::size_t block;
        std::size_t room;
    };
    const Case cases[] = {
        {"blocks of 1024 in parts", 0, 1024, 0},
        {"blocks of 1024 with timed changes", 0, 1024, 64},
        {"blocks of 300 from 900 in parts", 900, 300, 0},
        {"blocks of 300 from 900 with timed changes", 900, 300, 64},
        {"blocks of 77 from 1090 with too little room", 1090, 77, 1},
        {"one block from 1 with timed changes", 1, static_cast<std::size_t>(kEnd - 1), 64},
    };
    std::vector<float> first;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstanceSlot slot;
        auto made = std::make_unique<StepGain>();
        StepGain& gain = *made;
        gain.room = c.room;
        slot.instance = std::move(made);
        std::vector<float> out(static_cast<std::size_t>(kEnd), 0.0f);
        std::size_t blocks = 0;
        for (model::Samples at = c.start; at < kEnd; at += static_cast<model::Samples>(c.block)) {
            const std::size_t n = std::min<std::size_t>(c.block, static_cast<std::size_t>(kEnd - at));
            std::vector<std::vector<float>> buffers(2, std::vector<float>(n, 1.0f));
            std::vector<std::span<float>> views;
            process_insert(slot, ins, track, 0, session, at, n, buffers, views,
                           transport_at(session, at, true, false));
            std::copy(buffers[1].begin(), buffers[1].end(), out.begin() + at);
            ++blocks;
        }
        std::size_t off = 0;
        model::Samples first_off = -1;
        for (model::Samples p = c.start; p < kEnd; ++p)
            if (std::fabs(out[static_cast<std::size_t>(p)] - wanted(p)) > 1e-6 * wanted(p)) {
                first_off = off == 0 ? p : first_off;
                ++off;
            }
        EXPECT_EQ(off, 0u) << "first at " << first_off;
        if (c.room >= 64)
            EXPECT_EQ(gain.calls, blocks);
        if (first.empty())
            first = out;
        std::size_t differ = 0;
        for (model::Samples p = c.start; p < kEnd; ++p)
            differ += std::bit_cast<std::uint32_t>(out[static_cast<std::size_t>(p)]) !=
                      std::bit_cast<std::uint32_t>(first[static_cast<std::size_t>(p)]);
        EXPECT_EQ(differ, 0u);
    }
}

} // namespace
} // namespace velmora::mix
