// The renderer end to end: block shapes, channel counts, solo and mute,
// busses and sends, masters, latency compensation, and the guards against
// values that are not numbers.

#include "render_fixture.h"

#include <velmora/mix/block.h>
#include <velmora/mix/transport.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace velmora::mix {
namespace {

using namespace test;
using model::Route;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(Renderer, SplitsTheRangeIntoBlocksOfAtMostTheBlockSize) {
    struct Case {
        model::Samples start, end;
        std::size_t block;
        std::vector<std::size_t> frames;
    };
    const Case cases[] = {
        {0, 2048, 1024, {1024, 1024}},
        {0, 1000, 1024, {1000}},
        {500, 1500, 1024, {1000}},
        {0, 40, 8, {16, 16, 8}}, // a block below 16 is raised to 16
        {10, 10, 1024, {}},      // empty range
        {100, 0, 1024, {}},      // reversed range
    };
    Session s = new_session();
    add_audio_track(s, constant_source(s, 4096, 0.5f, 0.25f));
    for (const Case& c : cases) {
        const Rendered r = render(s, c.start, c.end, RenderSource::Main, 0, c.block);
        EXPECT_EQ(r.block_frames, c.frames) << c.start << ".." << c.end;
    }
    Renderer big(s, RenderRequest{RenderSource::Main, 0, 0, 10, 100000});
    EXPECT_EQ(big.engine().max_block, 16384u);
}

TEST(Renderer, ChannelCountFollowsTheFirstOutputPath) {
    struct Case {
        std::optional<ChannelFormat> format;
        std::size_t channels;
    };
    const Case cases[] = {
        {std::nullopt, 2},
        {ChannelFormat::Kind::Mono, 2},
        {ChannelFormat::Kind::Stereo, 2},
        {ChannelFormat::Kind::Surround51, 6},
        {ChannelFormat::ambisonics(3), 16},
        {ChannelFormat::ambisonics(4), 2},
    };
    for (const Case& c : cases) {
        Session s = new_session();
        s.outputs.clear();
        if (c.format)
            s.outputs.push_back(model::OutputPath{"Out", 0, *c.format});
        add_audio_track(s, constant_source(s, 100, 0.5f, 0.5f));
        const Rendered r = render(s, 0, 100);
        EXPECT_EQ(r.channels.size(), c.channels);
        EXPECT_EQ(output_channel_count(s, RenderSource::Main, 0), c.channels);
        for (const auto& ch : r.channels)
            EXPECT_EQ(ch.size(), 100u);
    }
}

TEST(Renderer, SessionRateZeroRunsAt48k) {
    Session s = new_session(0);
    Renderer r(s, RenderRequest{RenderSource::Main, 0, 0, 100});
    EXPECT_EQ(r.sample_rate(), 48000.0f);
}

TEST(Renderer, UnknownBusRendersNothing) {
    Session s = new_session();
    add_audio_track(s, constant_source(s, 100, 0.5f, 0.5f));
    Renderer r(s, RenderRequest{RenderSource::Bus, 999, 0, 100});
    EXPECT_EQ(r.channel_count(), 0u);
    EXPECT_FALSE(r.next_block(s).has_value());
}

// Four stereo tracks, hard left and right, carrying 1, 2, 4 and 8 on the
// left: the left sum tells exactly which tracks reach the mix.
TEST(Mix, SoloMuteSoloSafeAndInactiveTracks) {
    struct Case {
        const char* name;
        void (*apply)(Session&, const std::vector<Id>&);
        float left;
    };
    const Case cases[] = {
        {"all play", [](Session&, const std::vector<Id>&) {}, 15.0f},
        {"mute", [](Session& s, const std::vector<Id>& t) { s.find_track(t[1])->mixer.mute = true; }, 13.0f},
        {"solo", [](Session& s, const std::vector<Id>& t) { s.find_track(t[1])->mixer.solo = true; }, 2.0f},
        {"solo and solo safe",
         [](Session& s, const std::vector<Id>& t) {
             s.find_track(t[1])->mixer.solo = true;
             s.find_track(t[2])->mixer.solo_safe = true;
         },
         6.0f},
        {"muted solo",
         [](Session& s, const std::vector<Id>& t) {
             s.find_track(t[1])->mixer.solo = true;
             s.find_track(t[1])->mixer.mute = true;
         },
         0.0f},
        {"inactive solo changes nothing",
         [](Session& s, const std::vector<Id>& t) {
             s.find_track(t[0])->mixer.solo = true;
             s.find_track(t[0])->inactive = true;
         },
         14.0f},
        {"inactive", [](Session& s, const std::vector<Id>& t) { s.find_track(t[3])->inactive = true; }, 7.0f},
        {"muted VCA master",
         [](Session& s, const std::vector<Id>& t) {
             const Id vca = *s.add_track(TrackKind::Vca, ChannelFormat::Kind::Mono);
             s.find_track(vca)->mixer.mute = true;
             s.find_track(t[0])->mixer.vca = vca;
             s.find_track(t[2])->mixer.vca = vca;
         },
         10.0f},
        {"VCA level adds to the fader",
         [](Session& s, const std::vector<Id>& t) {
             const Id vca = *s.add_track(TrackKind::Vca, ChannelFormat::Kind::Mono);
             s.find_track(vca)->mixer.volume_db = -144.0f;
             s.find_track(t[3])->mixer.vca = vca;
         },
         7.0f},
    };
    for (const Case& c : cases) {
        Session s = new_session();
        std::vector<Id> tracks;
        for (float v : {1.0f, 2.0f, 4.0f, 8.0f})
            tracks.push_back(add_audio_track(s, constant_source(s, 3000, v, 0.0f)));
        c.apply(s, tracks);
        const Rendered r = render(s, 0, 3000);
        ASSERT_EQ(r.channels.size(), 2u);
        for (std::size_t i : {std::size_t{0}, std::size_t{1500}, std::size_t{2999}}) {
            EXPECT_FLOAT_EQ(r.channels[0][i], c.left) << c.name << " at " << i;
            EXPECT_EQ(r.channels[1][i], 0.0f) << c.name;
        }
    }
}

// A silenced track adds nothing, so a render may pass it by; where its
// signal would not be a number (a sample near the largest float made louder)
// or its latency moves the others, it still counts as it always did.
TEST(Mix, SilencedTracksCountOnlyThroughWhatTheyStillChange) {
    struct Case {
        const char* name;
        void (*apply)(Session&, Id);
        bool adds_nan; // the silenced track's signal times 0 is not a number
        std::uint64_t latency;
    };
    const Case cases[] = {
        {"muted", [](Session& s, Id t) { s.find_track(t)->mixer.mute = true; }, false, 0},
        {"muted, its clip made louder past the largest float",
         [](Session& s, Id t) {
             model::Track& track = *s.find_track(t);
             track.mixer.mute = true;
             track.active()->clips[0].gain_db = 6.0f;
         },
         true, 0},
        {"muted, its trim past the largest float",
         [](Session& s, Id t) {
             s.find_track(t)->mixer.mute = true;
             s.find_track(t)->mixer.trim_db = 6.0f;
         },
         true, 0},
        {"muted, with a compressor that looks ahead",
         [](Session& s, Id t) {
             s.find_track(t)->mixer.mute = true;
             s.find_track(t)->mixer.inserts[0] = insert("compressor", {{"lookahead", 10.0f}});
         },
         false, 480},
        {"silenced by a solo elsewhere",
         [](Session& s, Id) {
             s.tracks.write_now(s.tracks.size() - 2).mixer.solo = true;
         },
         false, 0},
    };
    // One track and a few: every render path of sessions that small.
    for (const Case& c : cases) {
        for (std::size_t others : {1, 2, 3, 6}) {
            Session s = new_session();
            s.edit.delay_compensation = true;
            for (std::size_t k = 0; k < others; ++k)
                add_audio_track(s, constant_source(s, 3000, 1.0f, 0.0f));
            const Id loud = add_audio_track(s, constant_source(s, 3000, 3.0e38f, 0.0f));
            c.apply(s, loud);
            const Rendered r = render(s, 0, 3000);
            ASSERT_EQ(r.channels.size(), 2u) << c.name;
            EXPECT_EQ(r.latency, c.latency) << c.name << ", " << others << " other tracks";
            const bool solo = std::string_view(c.name).starts_with("silenced");
            const float expected = c.adds_nan ? 0.0f : solo ? 1.0f : static_cast<float>(others);
            for (std::size_t i : {std::size_t{0}, std::size_t{1500}, std::size_t{2999}})
                EXPECT_EQ(r.channels[0][i], expected) << c.name << ", " << others << " other tracks, at " << i;
        }
    }
}

// A track feeds an aux through a send; the aux plays the bus into the mix.
struct SendRig {
    Session s = new_session();
    Id track = 0;
    Id bus = 0;
    Id aux = 0;

    explicit SendRig(TrackKind aux_kind = TrackKind::Aux) {
        track = add_audio_track(s, constant_source(s, 2048, 1.0f, 0.0f));
        bus = add_bus(s, "FX");
        aux = *s.add_track(aux_kind, ChannelFormat::Kind::Stereo);
        s.find_track(aux)->mixer.input = Route::bus(bus);
    }
    model::SendSlot& send(float level_db, bool pre) {
        auto& slot = s.find_track(track)->mixer.sends[0];
        slot = model::SendSlot{};
        slot->target = Route::bus(bus);
        slot->level_db = level_db;
        slot->pre_fader = pre;
        return *slot;
    }
    float left() const { return render(s, 0, 2048).channels[0][1000]; }
};

TEST(Mix, SendsFeedAuxReturnsBeforeAndAfterTheFader) {
    {
        SendRig rig;
        rig.s.find_track(rig.track)->mixer.volume_db = -6.0f;
        rig.send(0.0f, false);
        EXPECT_NEAR(rig.left(), 2.0f * db(-6.0f), 1e-6f) << "post-fader send follows the fader";
    }
    {
        SendRig rig;
        rig.s.find_track(rig.track)->mixer.volume_db = -144.0f;
        rig.send(0.0f, true);
        EXPECT_NEAR(rig.left(), 1.0f, 1e-6f) << "pre-fader send of a closed fader still carries";
    }
    {
        SendRig rig;
        rig.send(6.0f, false);
        EXPECT_NEAR(rig.left(), 1.0f + 1.9952623f, 1e-5f);
    }
    {
        SendRig rig;
        rig.send(0.0f, true).mute = true;
        EXPECT_NEAR(rig.left(), 1.0f, 1e-6f) << "a muted send adds nothing";
    }
    {
        SendRig rig;
        rig.send(0.0f, true);
        rig.s.find_track(rig.track)->mixer.mute = true;
        EXPECT_EQ(rig.left(), 0.0f) << "a muted track sends nothing, pre-fader included";
    }
    {
        SendRig rig;
        rig.send(kNaN, false);
        EXPECT_NEAR(rig.left(), 1.0f, 1e-6f) << "a send level that is not a number adds nothing";
    }
    {
        SendRig rig;
        rig.send(0.0f, false);
        rig.s.find_track(rig.track)->mixer.output = Route::none();
        EXPECT_NEAR(rig.left(), 1.0f, 1e-6f) << "an unrouted track still sends";
    }
    {
        // The soloed track keeps the aux it feeds alive.
        SendRig rig;
        rig.send(0.0f, false);
        rig.s.find_track(rig.track)->mixer.solo = true;
        add_audio_track(rig.s, constant_source(rig.s, 2048, 100.0f, 0.0f));
        EXPECT_NEAR(rig.left(), 2.0f, 1e-6f);
    }
}

TEST(Mix, BusRenderReadsOnlyTheBus) {
    SendRig rig;
    rig.send(-6.0f, false);
    const Rendered r = render(rig.s, 0, 2048, RenderSource::Bus, rig.bus);
    ASSERT_EQ(r.channels.size(), 2u);
    EXPECT_NEAR(r.channels[0][10], db(-6.0f), 1e-6f);
    EXPECT_EQ(r.channels[1][10], 0.0f);
}

TEST(Mix, FolderTracksPlayTheBusTheirTracksOutputTo) {
    SendRig rig(TrackKind::Folder);
    rig.s.find_track(rig.track)->mixer.output = Route::bus(rig.bus);
    rig.s.find_track(rig.aux)->mixer.volume_db = -6.0f;
    EXPECT_NEAR(rig.left(), db(-6.0f), 1e-6f);
}

TEST(Mix, AuxChainsAreProcessedAfterTheAuxesThatFeedThem) {
    // Session order: the last aux first, so only the processing order makes
    // the chain work within one block.
    Session s = new_session();
    const Id bus_a = add_bus(s, "A");
    const Id bus_b = add_bus(s, "B");
    const Id second = *s.add_track(TrackKind::Aux, ChannelFormat::Kind::Stereo);
    const Id first = *s.add_track(TrackKind::Aux, ChannelFormat::Kind::Stereo);
    const Id track = add_audio_track(s, constant_source(s, 2048, 1.0f, 0.0f));
    s.find_track(track)->mixer.output = Route::bus(bus_a);
    s.find_track(first)->mixer.input = Route::bus(bus_a);
    s.find_track(first)->mixer.output = Route::bus(bus_b);
    s.find_track(second)->mixer.input = Route::bus(bus_b);
    EXPECT_NEAR(render(s, 0, 2048).channels[0][0], 1.0f, 1e-6f);

    // A cycle still renders both.
    s.find_track(second)->mixer.output = Route::bus(bus_a);
    EXPECT_NO_FATAL_FAILURE(render(s, 0, 2048));
}

TEST(Mix, MasterInsertsAndFaderRunOverTheMainMix) {
    Session s = new_session();
    add_audio_track(s, constant_source(s, 48000, 1.0f, 0.5f));
    const Id master = *s.add_track(TrackKind::Master, ChannelFormat::Kind::Stereo);
    s.find_track(master)->mixer.volume_db = -6.0f;
    s.find_track(master)->mixer.inserts[0] = insert("gain", {{"gain", -6.0f}});
    // The gain plug-in glides to its new value; read well after it settled.
    const Rendered r = render(s, 0, 48000);
    EXPECT_NEAR(r.channels[0][40000], db(-12.0f), 1e-5f);
    EXPECT_NEAR(r.channels[1][40000], 0.5f * db(-12.0f), 1e-5f);

    s.find_track(master)->mixer.volume_db = -144.0f;
    const Rendered closed = render(s, 0, 2048);
    EXPECT_TRUE(
        std::all_of(closed.channels[0].begin(), closed.channels[0].end(), [](float x) { return x == 0.0f; }));

    s.find_track(master)->mixer.volume_db = 0.0f;
    model::AutomationLane& lane = s.find_track(master)->lane_mut(model::AutoParam::volume());
    lane.set_point(0, 0.0f);
    lane.set_point(1023, -6.0f);
    s.find_track(master)->mixer.inserts[0].reset();
    const Rendered ramp = render(s, 0, 1024);
    // A chord of the ramp is lowered by half its error: its first sample lies
    // within 0.05 dB of the lane's point; the last point is exact.
    EXPECT_NEAR(20.0f * std::log10(ramp.channels[0][0]), 0.0f, 0.05f);
    EXPECT_NEAR(ramp.channels[0][1023], db(-6.0f), 1e-5f);
    // The gain bends with the lane in dB, not along a straight line of gain.
    EXPECT_NEAR(20.0f * std::log10(ramp.channels[0][511]), -6.0f * 511.0f / 1023.0f, 0.1f);
}

// Every fader applies its lane's gain, the points joined by straight lines
// in dB, to within 0.1 dB at every sample, through steps, steep ramps that
// start and end inside blocks, long ramps and the bends at the +12 dB limit
// and at silence, whatever the block size; and a sample's gain, to the bit,
// depends neither on the block size nor on where the bounce starts.
TEST(Mix, FadersFollowTheirLanesToATenthOfADecibelWhereverTheBounceStarts) {
    // Steps at 300 and 2500, steep ramps over 1100..1300, 3001..3500 and
    // 60000..60500, and a long ramp over 3500..60000 in between.
    const Points lane = {{300, 0.0f},    {301, -12.0f},  {1100, -12.0f}, {1300, -3.0f}, {2500, -3.0f},
                         {2501, -20.0f}, {3001, -20.0f}, {3500, -3.0f},  {60000, 6.0f}, {60500, -10.0f}};
    constexpr model::Samples kEnd = 61000;
    struct Case {
        const char* name;
        float volume_db; // the track's static level
        Points volume;   // the track's volume lane
        Points trim;     // its trim lane
        Points vca;      // the volume lane of its VCA master
        Points master;   // the volume lane of a master track
    };
    const Case cases[] = {
        {"track volume", 0.0f, lane, {}, {}, {}},
        {"trim lane", 0.0f, {}, lane, {}, {}},
        {"VCA volume", 0.0f, {}, {}, lane, {}},
        {"master volume", 0.0f, {}, {}, {}, lane},
        // Static +10 dB with the lane on trim reaches the +12 dB limit
        // inside the ramps; the VCA's lane adds to the track's.
        {"trim past +12 dB", 10.0f, {}, lane, {}, {}},
        {"volume and VCA", 0.0f, lane, {}, {{0, 3.0f}, {1200, -20.0f}, {30000, -20.0f}, {60250, -9.0f}}, {}},
        // Two faders in series whose steep ramps overlap: their errors add,
        // and stay within 0.1 dB of the summed lanes only because each
        // straddles its curve.
        {"volume and master",
         0.0f,
         lane,
         {},
         {},
         {{0, 0.0f},
          {1150, 0.0f},
          {1250, -9.0f},
          {3100, -9.0f},
          {3400, 8.0f},
          {60100, 8.0f},
          {60400, -4.0f}}},
        // Static -140 dB with trim falls silent inside ramps.
        {"trim into silence", -140.0f, {}, lane, {}, {}},
    };
    for (const Case& c : cases) {
        Session s = new_session();
        const Id track = add_audio_track(s, constant_source(s, kEnd, 1.0f, 0.5f));
        s.find_track(track)->mixer.volume_db = c.volume_db;
        const auto set = [&](Id t, const model::AutoParam& param, const Points& pts) {
            model::AutomationLane& l = s.find_track(t)->lane_mut(param);
            for (auto [at, v] : pts)
                l.set_point(at, v);
        };
        set(track, model::AutoParam::volume(), c.volume);
        set(track, model::AutoParam::plugin(255, "trim"), c.trim);
        if (!c.vca.empty()) {
            const Id vca = *s.add_track(TrackKind::Vca, ChannelFormat::Kind::Mono);
            s.find_track(track)->mixer.vca = vca;
            set(vca, model::AutoParam::volume(), c.vca);
        }
        if (!c.master.empty())
            set(*s.add_track(TrackKind::Master, ChannelFormat::Kind::Stereo), model::AutoParam::volume(),
                c.master);
        // The gain in dB the session asks for at p; nothing for silence.
        const auto wanted = [&](model::Samples p) -> std::optional<double> {
            double track_db = level(c.volume, p, c.volume_db) + level(c.trim, p, 0.0) + level(c.vca, p, 0.0);
            if (track_db <= -144.0)
                return std::nullopt;
            return std::min(track_db, 12.0) + level(c.master, p, 0.0);
        };
        // Every sample is the same whatever the block size and the start:
        // before the ramps, inside the long one and inside two steep ones.
        std::vector<float> from0;
        for (const std::size_t block : {std::size_t{1024}, std::size_t{256}, std::size_t{4096}}) {
            for (const model::Samples start : {model::Samples{0}, model::Samples{700}, model::Samples{3200},
                                               model::Samples{30001}, model::Samples{60250}}) {
                const Rendered r = render(s, start, kEnd, RenderSource::Main, 0, block);
                ASSERT_EQ(r.channels.size(), 2u);
                const std::vector<float>& out = r.channels[0];
                ASSERT_EQ(out.size(), static_cast<std::size_t>(kEnd - start));
                if (from0.empty())
                    from0 = out;
                double worst = 0.0;
                model::Samples worst_at = 0;
                std::size_t differ = 0;
                for (model::Samples p = start; p < kEnd; ++p) {
                    const float x = out[static_cast<std::size_t>(p - start)];
                    const std::optional<double> want = wanted(p);
                    const double miss =
                        want ? std::fabs(20.0 * std::log10(double{x}) - *want) : (x == 0.0f ? 0.0 : HUGE_VAL);
                    if (!(miss <= worst)) {
                        worst = miss;
                        worst_at = p;
                    }
                    if (x != from0[static_cast<std::size_t>(p)])
                        ++differ;
                }
                EXPECT_LE(worst, 0.1)
                    << c.name << ", block " << block << ", from " << start << ": at " << worst_at;
                EXPECT_EQ(differ, 0u) << c.name << ", block " << block << ", from " << start;
            }
        }
        // The points themselves lie within half a chord's error: a chord
        // that starts at a point is lowered by 0.05 dB at most.
        if (c.volume_db == 0.0f && c.vca.empty() && (c.volume.empty() || c.master.empty())) {
            const Rendered r = render(s, 0, kEnd);
            for (auto [at, v] : lane)
                EXPECT_NEAR(20.0f * std::log10(r.channels[0][static_cast<std::size_t>(at)]), v, 0.05f)
                    << c.name << " at " << at;
        }
    }
}

// A level or pan that is not a number silences its own track; it never
// spreads into the mix.
TEST(Mix, NaNFaderOrPanSilencesOnlyThatTrack) {
    const std::pair<const char*, void (*)(model::Track&)> cases[] = {
        {"fader", [](model::Track& t) { t.mixer.volume_db = kNaN; }},
        {"pan",
         [](model::Track& t) {
             t.mixer.pan = {kNaN, 1.0f};
         }},
        {"right pan",
         [](model::Track& t) {
             t.mixer.pan = {-1.0f, kNaN};
         }},
        {"trim", [](model::Track& t) { t.mixer.trim_db = kNaN; }},
    };
    for (const auto& [name, apply] : cases) {
        Session s = new_session();
        const Id broken = add_audio_track(s, constant_source(s, 2048, 1.0f, 1.0f));
        add_audio_track(s, constant_source(s, 2048, 0.25f, 0.5f));
        apply(*s.find_track(broken));
        const Rendered r = render(s, 0, 2048);
        EXPECT_EQ(r.channels[0][700], 0.25f) << name;
        EXPECT_EQ(r.channels[1][700], 0.5f) << name;
    }
    // A mono track's NaN pan as well.
    Session s = new_session();
    const Id mono =
        add_audio_track(s, add_source(s, {std::vector<float>(2048, 1.0f)}), ChannelFormat::Kind::Mono);
    s.find_track(mono)->mixer.pan = {kNaN};
    const Rendered r = render(s, 0, 2048);
    EXPECT_TRUE(std::all_of(r.channels[0].begin(), r.channels[0].end(), [](float x) { return x == 0.0f; }));
}

// The compressor with a lookahead reports latency and, at ratio 1, only
// delays: delay compensation holds the other tracks back by as much and the
// renderer drops the latency again, so an impulse on both tracks lands once,
// at its own position.
TEST(Mix, PluginLatencyIsCompensatedOnEveryTrack) {
    auto build = [](bool compensate) {
        Session s = new_session();
        std::vector<float> impulse(6000, 0.0f);
        impulse[1000] = 0.5f;
        const Id src = add_source(s, {impulse, impulse});
        add_audio_track(s, src);
        const Id delayed = add_audio_track(s, src);
        s.find_track(delayed)->mixer.inserts[2] = insert(
            "compressor", {{"ratio", 1.0f}, {"threshold", 0.0f}, {"knee", 0.0f}, {"lookahead", 10.0f}});
        s.edit.delay_compensation = compensate;
        return s;
    };
    const Rendered on = render(build(true), 0, 4800);
    EXPECT_EQ(on.latency, 480u);
    ASSERT_EQ(on.channels[0].size(), 4800u);
    EXPECT_NEAR(on.channels[0][1000], 1.0f, 1e-5f);
    EXPECT_NEAR(on.channels[0][1480], 0.0f, 1e-6f);

    const Rendered off = render(build(false), 0, 4800);
    EXPECT_EQ(off.latency, 0u);
    EXPECT_NEAR(off.channels[0][1000], 0.5f, 1e-6f);
    EXPECT_NEAR(off.channels[0][1480], 0.5f, 1e-5f);

    // Behind an aux, the aux's latency holds back what reaches the main mix directly.
    Session s = build(true);
    const Id bus = add_bus(s, "Verb");
    const Id aux = *s.add_track(TrackKind::Aux, ChannelFormat::Kind::Stereo);
    s.find_track(aux)->mixer.input = Route::bus(bus);
    s.find_track(aux)->mixer.inserts[0] =
        insert("compressor", {{"ratio", 1.0f}, {"threshold", 0.0f}, {"knee", 0.0f}, {"lookahead", 5.0f}});
    auto& send = s.tracks.front().mixer.sends[0];
    send = model::SendSlot{};
    send->target = Route::bus(bus);
    const Rendered aux_on = render(s, 0, 4800);
    EXPECT_EQ(aux_on.latency, 480u + 240u);
    EXPECT_NEAR(aux_on.channels[0][1000], 1.5f, 1e-5f);
}

TEST(Mix, LatencyShiftReturnsExactlyTheRange) {
    // 1500 frames of latency over 2048: 0, 548, 1024, 476.
    Session s = new_session();
    add_audio_track(s, constant_source(s, 4096, 0.5f, 0.5f));
    const Id t = add_audio_track(s, constant_source(s, 4096, 0.5f, 0.5f));
    s.find_track(t)->mixer.inserts[0] =
        insert("compressor", {{"ratio", 1.0f}, {"threshold", 0.0f}, {"knee", 0.0f}, {"lookahead", 10.0f}});
    s.sample_rate = 150000; // 10 ms = 1500 frames
    const Rendered r = render(s, 0, 2048);
    EXPECT_EQ(r.latency, 1500u);
    EXPECT_EQ(r.block_frames, (std::vector<std::size_t>{0, 548, 1024, 476}));
}

TEST(Transport, PlacesTheBlockInTheTempoAndMeterMap) {
    struct Case {
        model::Samples position;
        double quarters;
        std::int64_t bar;
        double bar_start;
    };
    // 120 bpm and 4/4 at 48 kHz: a quarter note is 24000 samples.
    const Case cases[] = {
        {0, 0.0, 0, 0.0}, {36000, 1.5, 0, 0.0}, {96000, 4.0, 1, 4.0}, {204000, 8.5, 2, 8.0}};
    const Session s = new_session();
    for (const Case& c : cases) {
        const dsp::PluginTransport t = transport_at(s, c.position, true, false);
        EXPECT_DOUBLE_EQ(t.quarters, c.quarters) << c.position;
        EXPECT_EQ(t.bar, c.bar) << c.position;
        EXPECT_DOUBLE_EQ(t.bar_start, c.bar_start) << c.position;
        EXPECT_EQ(t.tempo, 120.0);
        EXPECT_EQ(t.meter_numerator, 4u);
        EXPECT_DOUBLE_EQ(t.seconds, static_cast<double>(c.position) / 48000.0);
        EXPECT_TRUE(t.playing);
        EXPECT_FALSE(t.recording);
    }
    Session slow = new_session();
    ASSERT_TRUE(slow.tempo.set_tempo(1920, 60.0).ok()); // from bar 1, beat 3: half speed
    const dsp::PluginTransport t = transport_at(slow, 48000 + 48000, true, false);
    EXPECT_DOUBLE_EQ(t.quarters, 3.0);
    EXPECT_EQ(t.tempo, 60.0);
}

// A mono MIDI track plays its stereo instrument as the mean of both sides;
// an instrument track plays it in stereo.
TEST(Mix, InstrumentsOnMonoAndStereoTracks) {
    auto build = [](TrackKind kind) {
        Session s = new_session();
        add_synth_track(s, kind, {model::Note{60, 100, 0, 0, 0, 1920}, model::Note{67, 90, 0, 0, 480, 960}},
                        48000);
        return s;
    };
    const Rendered stereo = render(build(TrackKind::Instrument), 0, 48000);
    const Rendered mono = render(build(TrackKind::Midi), 0, 48000);
    double energy = 0.0;
    for (std::size_t i = 0; i < 48000; ++i) {
        const float mean = (stereo.channels[0][i] + stereo.channels[1][i]) * 0.5f;
        ASSERT_NEAR(mono.channels[0][i], mean * 0.70794576f, 1e-5f) << i;
        ASSERT_NEAR(mono.channels[1][i], mean * 0.70794576f, 1e-5f) << i;
        energy += static_cast<double>(stereo.channels[0][i]) * stereo.channels[0][i];
    }
    EXPECT_GT(energy, 1.0);
}

} // namespace
} // namespace velmora::mix
