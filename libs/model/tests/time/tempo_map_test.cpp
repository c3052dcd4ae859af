#include <velmora/model/tempo_map.h>

#include <velmora/model/arith.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velmora::model {
namespace {

constexpr std::int64_t kMax = arith::kI64Max;
constexpr std::int64_t kMin = arith::kI64Min;

TempoMap two_tempos() {
    TempoMap m;
    EXPECT_TRUE(m.set_tempo(1920, 60.0));
    return m;
}

TEST(TempoMap, DefaultMapConvertsBothWays) {
    const TempoMap m;
    EXPECT_EQ(m.cache, std::vector<double>{0.0});
    struct Case {
        Ticks tick;
        std::uint32_t rate;
        Samples sample;
    };
    // tick -> sample
    const Case forward[] = {
        {960, 48000, 24000},
        {1, 48000, 25},
        {0, 48000, 0},
        {-960, 48000, -24000},
        {3840, 48000, 96000},
        // at 960 Hz a tick is half a sample: halves round away from zero
        {1, 960, 1},
        {-1, 960, -1},
        {3, 960, 2},
        {2, 960, 1},
    };
    for (const auto& c : forward)
        EXPECT_EQ(m.tick_to_sample(c.tick, c.rate), c.sample) << c.tick << " @" << c.rate;
    // sample -> tick
    const Case backward[] = {
        {960, 48000, 24000}, {0, 48000, 1},    {0, 48000, 12}, {1, 48000, 13},
        {0, 48000, -1},      {-1, 48000, -13}, {1, 48000, 25},
    };
    for (const auto& c : backward)
        EXPECT_EQ(m.sample_to_tick(c.sample, c.rate), c.tick) << c.sample << " @" << c.rate;
}

TEST(TempoMap, TempoChangeUsesCachedEventTimes) {
    const TempoMap m = two_tempos();
    ASSERT_EQ(m.cache.size(), 2u);
    EXPECT_DOUBLE_EQ(m.cache[1], 16.0);
    struct Case {
        Ticks tick;
        Samples sample;
    };
    const Case cases[] = {{1920, 48000}, {2880, 96000}, {960, 24000}, {1921, 48050}, {-960, -24000}};
    for (const auto& c : cases) {
        EXPECT_EQ(m.tick_to_sample(c.tick, 48000), c.sample) << c.tick;
        EXPECT_EQ(m.sample_to_tick(c.sample, 48000), c.tick) << c.sample;
    }
    // A first event at a later tick still counts from tick 0.
    TempoMap late(TempoMapData{{{100, 120.0}, {1060, 60.0}}, {{0, 4, 4}}});
    EXPECT_DOUBLE_EQ(late.cache[1], 1060.0 / 120.0);
    EXPECT_EQ(late.tick_to_sample(1060, 48000), 26500);
}

TEST(TempoMap, TicksToBarsAndBeats) {
    TempoMap m;
    struct Case {
        Ticks tick;
        BarsBeats bbt;
    };
    const Case in_four[] = {
        {0, {1, 1, 0}},    {1000, {1, 2, 40}}, {3840, {2, 1, 0}},
        {-1, {0, 4, 959}}, {-3840, {0, 1, 0}}, {-3841, {-1, 4, 959}},
    };
    for (const auto& c : in_four)
        EXPECT_EQ(m.tick_to_bbt(c.tick), c.bbt) << c.tick;

    // 4/4 for one bar, then 3/8 from tick 3840, then 7/8 placed mid-bar: the
    // partial bar before it still counts as a bar.
    TempoMap mixed(TempoMapData{{{0, 120.0}}, {{0, 4, 4}, {3840, 3, 8}, {3840 + 1440 + 480, 7, 8}}});
    const Case in_mixed[] = {
        {3840, {2, 1, 0}}, {3840 + 1440, {3, 1, 0}},    {3840 + 1440 + 479, {3, 1, 479}},
        {5760, {4, 1, 0}}, {5760 + 7 * 480, {5, 1, 0}},
    };
    for (const auto& c : in_mixed)
        EXPECT_EQ(mixed.tick_to_bbt(c.tick), c.bbt) << c.tick;
    for (std::int64_t bar : {-2, 0, 1, 2, 3, 4, 5, 9}) {
        const Ticks start = mixed.bar_start_tick(bar);
        EXPECT_EQ(mixed.tick_to_bbt(start), (BarsBeats{bar, 1, 0})) << bar;
    }
}

TEST(TempoMap, BarsAndBeatsToSamples) {
    TempoMap m;
    struct Case {
        BarsBeats bbt;
        Samples sample;
    };
    const Case cases[] = {
        {{1, 1, 0}, 0},       {{5, 1, 0}, 384000},   {{1, 5, 0}, 96000}, // beat 5 is the next bar
        {{0, 4, 959}, -25},   {{2, 2, 480}, 132000}, {{1, 0, 0}, 0},     // beat below 1 adds nothing
        {{kMax, 1, 0}, kMax}, {{kMin, 1, 0}, kMin},  {{1, kMax, kMax}, kMax},
    };
    for (const auto& c : cases)
        EXPECT_EQ(m.bbt_to_sample(c.bbt, 48000), c.sample)
            << c.bbt.bar << "|" << c.bbt.beat << "|" << c.bbt.tick;
}

TEST(TempoMap, RefusesTempoAndMeterOutOfRange) {
    struct TempoCase {
        double bpm;
        const char* message; // null: accepted
    };
    const TempoCase tempos[] = {
        {5.0, nullptr},
        {1000.0, nullptr},
        {4.99, "invalid tempo 4.99"},
        {1000.01, "invalid tempo 1000.01"},
        {std::nan(""), "invalid tempo NaN"},
        {std::numeric_limits<double>::infinity(), "invalid tempo inf"},
    };
    for (const auto& c : tempos) {
        TempoMap m;
        const auto r = m.set_tempo(960, c.bpm);
        if (!c.message) {
            EXPECT_TRUE(r) << c.bpm;
            continue;
        }
        ASSERT_FALSE(r) << c.bpm;
        EXPECT_EQ(r.error().message(), c.message);
        EXPECT_EQ(m, TempoMap{});
    }

    struct MeterCase {
        std::uint32_t n, d;
        bool ok;
    };
    const MeterCase meters[] = {{7, 8, true},   {64, 64, true}, {1, 1, true},    {0, 4, false},
                                {65, 4, false}, {3, 3, false},  {4, 128, false}, {4, 0, false}};
    for (const auto& c : meters) {
        TempoMap m;
        const auto r = m.set_meter(0, c.n, c.d);
        EXPECT_EQ(r.ok(), c.ok) << c.n << "/" << c.d;
        if (!c.ok) {
            EXPECT_EQ(r.error().message(),
                      "invalid meter " + std::to_string(c.n) + "/" + std::to_string(c.d));
            EXPECT_EQ(m, TempoMap{});
        }
        const auto made = TempoMap::with_tempo_and_meter(90.0, c.n, c.d);
        EXPECT_EQ(made.ok(), c.ok);
    }
    EXPECT_EQ(TempoMap::with_tempo_and_meter(2000.0, 0, 4).error().message(), "invalid tempo 2000");
}

TEST(TempoMap, SetTempoPlacesAndReplaces) {
    TempoMap m;
    ASSERT_TRUE(m.set_tempo(-50, 90.0)); // before the start: tick 0
    ASSERT_TRUE(m.set_tempo(3840, 60.0));
    ASSERT_TRUE(m.set_tempo(1920, 240.0));
    ASSERT_TRUE(m.set_tempo(3840, 100.0));
    EXPECT_EQ(m.tempos, (std::vector<TempoEvent>{{0, 90.0}, {1920, 240.0}, {3840, 100.0}}));
    ASSERT_EQ(m.cache.size(), 3u);
    EXPECT_DOUBLE_EQ(m.cache[2], 1920.0 / 90.0 + 1920.0 / 240.0);
}

TEST(TempoMap, MeterChangesKeepLaterBarNumbers) {
    TempoMap m;
    ASSERT_TRUE(m.set_meter(4 * 3840, 4, 4)); // a change at bar 5, tick 15360
    ASSERT_TRUE(m.set_meter(5000, 3, 4));     // lands on the start of bar 2
    EXPECT_EQ(m.meters, (std::vector<MeterEvent>{{0, 4, 4}, {3840, 3, 4}, {12480, 4, 4}}));
    EXPECT_EQ(m.tick_to_bbt(12480), (BarsBeats{5, 1, 0}));

    // Changing the first meter moves both later changes, each to its old bar.
    ASSERT_TRUE(m.set_meter(0, 7, 8));
    EXPECT_EQ(m.meters, (std::vector<MeterEvent>{{0, 7, 8}, {3360, 3, 4}, {3360 + 3 * 2880, 4, 4}}));
    EXPECT_EQ(m.tick_to_bbt(3360 + 3 * 2880).bar, 5);

    // A meter set again at its own bar replaces it; tempos and cache are untouched.
    const auto tempos = m.tempos;
    ASSERT_TRUE(m.set_meter(3361, 3, 4));
    EXPECT_EQ(m.meters.size(), 3u);
    EXPECT_EQ(m.tempos, tempos);
}

TEST(TempoMap, ScaleTemposIsAllOrNothing) {
    TempoMap m;
    ASSERT_TRUE(m.set_tempo(960, 600.0));
    const TempoMap before = m;
    const auto r = m.scale_tempos(2.0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "invalid tempo 1200");
    EXPECT_EQ(m, before);
    EXPECT_FALSE(m.scale_tempos(std::nan("")));

    ASSERT_TRUE(m.scale_tempos(0.5));
    EXPECT_EQ(m.tempos, (std::vector<TempoEvent>{{0, 60.0}, {960, 300.0}}));
    EXPECT_DOUBLE_EQ(m.cache[1], 16.0);
}

TEST(TempoMap, NormalizeRepairsReadMaps) {
    struct Case {
        TempoMapData in;
        TempoMapData out;
    };
    const double nan = std::nan("");
    const Case cases[] = {
        // a lone late tempo gets a copy at tick 0
        {{{{960, 90.0}}, {{0, 4, 4}}}, {{{0, 90.0}, {960, 90.0}}, {{0, 4, 4}}}},
        // first of each tick wins; bad values and ticks beyond 2^40 go
        {{{{1920, 60.0}, {0, 120.0}, {1920, 80.0}, {480, nan}, {240, 0.0}, {kMaxEventTick + 1, 100.0}},
          {{3840, 3, 4}, {3840, 5, 4}, {0, 4, 4}, {100, 4, 3}, {200, 0, 4}, {kMaxEventTick + 1, 2, 4}}},
         {{{0, 120.0}, {1920, 60.0}}, {{0, 4, 4}, {3840, 3, 4}}}},
        // empty lists read as 120 bpm and 4/4; negative ticks stay
        {{{}, {}}, {{{0, 120.0}}, {{0, 4, 4}}}},
        {{{{-100, 70.0}}, {{-3840, 6, 8}, {960, 2, 4}}}, {{{-100, 70.0}}, {{-3840, 6, 8}, {960, 2, 4}}}},
        // a late first meter is copied to tick 0
        {{{{0, 120.0}}, {{7680, 3, 4}}}, {{{0, 120.0}}, {{0, 3, 4}, {7680, 3, 4}}}},
    };
    for (const auto& c : cases) {
        TempoMap m(c.in);
        m.normalize();
        EXPECT_EQ(m.tempos, c.out.tempos);
        EXPECT_EQ(m.meters, c.out.meters);
        EXPECT_EQ(m.cache.size(), m.tempos.size());
    }
}

TEST(TempoMap, ExtremePositionsSaturate) {
    const TempoMap m = two_tempos();
    EXPECT_EQ(m.bar_start_tick(kMax), kMax);
    EXPECT_EQ(m.bar_start_tick(kMin), kMin);
    EXPECT_EQ(m.tick_to_sample(kMax, 48000), kMax);
    EXPECT_EQ(m.tick_to_sample(kMin, 48000), kMin);
    // At 960 Hz and 120 bpm a sample is two ticks.
    EXPECT_EQ(TempoMap{}.sample_to_tick(kMax, 960), kMax);
    EXPECT_EQ(TempoMap{}.sample_to_tick(kMin, 960), kMin);
    // 2^63 = 2401919801264264 bars of 3840 ticks and 2048 ticks more.
    EXPECT_EQ(m.tick_to_bbt(kMin), (BarsBeats{-2401919801264264, 2, 832}));
    EXPECT_EQ(m.tick_to_bbt(kMax).bar, kMax / 3840 + 1);
    // With no sample rate every sample lies infinitely far: no undefined behaviour.
    EXPECT_EQ(m.sample_to_tick(0, 0), 0);
    EXPECT_EQ(m.sample_to_tick(5, 0), kMax);
    EXPECT_EQ(m.tick_to_sample(5, 0), 0);

    // A map emptied by direct editing still converts.
    TempoMap bare(TempoMapData{});
    EXPECT_EQ(bare.tick_to_sample(960, 48000), 24000);
    EXPECT_EQ(bare.sample_to_tick(24000, 48000), 960);
    EXPECT_EQ(bare.tick_to_bbt(3840), (BarsBeats{2, 1, 0}));
}

} // namespace
} // namespace velmora::model
