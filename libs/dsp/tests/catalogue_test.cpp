/*
 * Pins the plugin catalogue and the small numeric helpers the processors share. One walk over the
 * rows checks the table against itself, the lookup tests require ids to match character for
 * character, and the later tests fix what a parameter keeps when it is given out-of-range,
 * fractional or non-finite input. ParamStore builds on the same parameter rows, so its expected
 * values follow from their ranges and their order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>

#include "velmora/dsp/builtin.h"
#include "velmora/dsp/catalogue.h"

namespace velmora::dsp {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(Catalogue, RowsHoldTheirInvariants) {
    auto rows = builtin_catalogue();
    ASSERT_EQ(rows.size(), 30u);
    EXPECT_EQ(rows.front().id, "eq_1band");
    EXPECT_EQ(rows.back().id, "sampler");

    // Parameter counts in catalogue order, from 5 for eq_1band to 19 for sampler. Adding, removing
    // or moving a row, or changing its parameters, means editing the entry at the same position.
    const std::size_t expected_counts[30] = {5, 23, 11, 6,  4, 3, 22, 8, 8, 6, 14, 6, 5,  6,  7,
                                             5, 4,  3,  17, 3, 2, 1,  2, 0, 1, 3,  2, 19, 11, 19};
    std::set<std::string> ids;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const PluginInfo& info = rows[i];
        SCOPED_TRACE(info.id);
        // The second member is false when the id was already in the set, so a duplicate id fails
        // here.
        EXPECT_TRUE(ids.insert(info.id).second);
        EXPECT_EQ(info.params.size(), expected_counts[i]);
        EXPECT_EQ(info.instrument, info.category == PluginCategory::Instrument);
        // time_shift is the one row that is neither an instrument nor an effect.
        EXPECT_EQ(info.effect, !info.instrument && info.id != "time_shift");
        // Compares addresses: the lookup must return the catalogue's own row, not an equal copy.
        EXPECT_EQ(builtin_info(info.id), &info);
        std::set<std::string> param_ids;
        for (const ParamInfo& param : info.params) {
            SCOPED_TRACE(param.id);
            EXPECT_TRUE(param_ids.insert(param.id).second);
            EXPECT_LE(param.min, param.default_value);
            EXPECT_LE(param.default_value, param.max);
            EXPECT_EQ(info.param(param.id), &param);
            if (param.unit == ParamUnit::Choice) {
                EXPECT_EQ(param.min, 0.0f);
                // A choice value is an index into the list, so four choices run from 0 to 3. With
                // an empty list the unsigned subtraction wraps to a huge number, and the
                // comparison fails.
                EXPECT_EQ(param.max, static_cast<float>(param.choices.size() - 1));
            } else {
                EXPECT_TRUE(param.choices.empty());
            }
            // Clamping rounds a stepped value, so a fractional default would differ from what the
            // parameter can store.
            if (param.stepped()) {
                EXPECT_EQ(param.default_value, std::round(param.default_value));
            }
        }
    }
}

TEST(Catalogue, LookupIsExact) {
    // Near misses in case, surrounding spaces, length and prefix must all fail, both for the row
    // lookup and for creating a processor.
    for (const char* id : {"EQ_7band", "eq_7Band", "eq_7band ", " eq_7band", "", "eq", "clap:eq_7band"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(builtin_info(id), nullptr);
        EXPECT_EQ(create_builtin(id), nullptr);
    }
    const PluginInfo* eq = builtin_info("eq_7band");
    ASSERT_NE(eq, nullptr);
    EXPECT_EQ(eq->param("Output_gain"), nullptr);
    EXPECT_EQ(eq->param("output_gain"), &eq->params.back());
}

TEST(Catalogue, NamesOfCodes) {
    EXPECT_EQ(category_name(PluginCategory::PitchShift), "PitchShift");
    EXPECT_EQ(category_name(PluginCategory::Other), "Other");
    EXPECT_EQ(unit_name(ParamUnit::None), "None");
    EXPECT_EQ(unit_name(ParamUnit::Choice), "Choice");
    EXPECT_EQ(taper_name(Taper::Log), "Log");
}

TEST(ParamClamp, StoresTheKeptValue) {
    const ParamInfo& toggle = *builtin_info("eq_7band")->param("hpf_on");
    const ParamInfo& four = *builtin_info("eq_7band")->param("hpf_slope"); // 4 choices, default 1
    const ParamInfo& freq = *builtin_info("eq_7band")->param("hpf_freq");  // 10 .. 2000, default 80
    struct Case {
        const ParamInfo* param;
        float in;
        float out;
    } cases[] = {
        {&toggle, 0.49f, 0}, {&toggle, 0.5f, 1}, {&toggle, -3, 0},  {&toggle, 7, 1},
        {&four, 2.5f, 3},    {&four, 9, 3},      {&four, kNaN, 1},  {&four, -0.5f, 0},
        {&freq, kInf, 2000}, {&freq, -kInf, 10}, {&freq, kNaN, 80}, {&freq, 123.4f, 123.4f},
    };
    // Stepped values round before they are stored, with 2.5 going up to 3. Infinities go to the
    // nearer bound, but NaN has no nearer bound and takes the default, which is 1 for the slope
    // and 80 for the frequency.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.param->id + " <- " + std::to_string(c.in));
        EXPECT_EQ(c.param->clamp(c.in), c.out);
    }
}

TEST(ParamStore, SetsByExactIdAndClamps) {
    const PluginInfo& info = *builtin_info("compressor");
    ParamStore store(info.params);
    EXPECT_EQ(store.get("ratio"), 4.0f);
    // A successful set returns the parameter's row index, here 1, and stores the clamped value, so
    // 1000 is read back as 100.
    EXPECT_EQ(store.set("ratio", 1000.0f), std::optional<std::size_t>(1));
    EXPECT_EQ(store.get("ratio"), 100.0f);
    EXPECT_EQ(store.set("limiter", 0.5f), std::optional<std::size_t>(8));
    EXPECT_EQ(store.value(8), 1.0f);
    // An unknown id is refused without touching the store; the ratio is still 100 afterwards.
    EXPECT_EQ(store.set("Ratio", 2.0f), std::nullopt);
    EXPECT_EQ(store.get("nope"), std::nullopt);
    EXPECT_EQ(store.get("ratio"), 100.0f);
}

TEST(SharedHelpers, RatesGainsAndLags) {
    struct RateCase {
        float in;
        float out;
    } rates[] = {{kNaN, 48000}, {0, 48000},     {999.9f, 48000},   {kInf, 48000},
                 {1000, 1000},  {44100, 44100}, {2000000, 1536000}};
    // A rate below 1000 or not finite falls back to 48000, not to the nearest bound, while a
    // finite rate that is too high stops at 1536000.
    for (auto c : rates)
        EXPECT_EQ(clamp_rate(c.in), c.out) << c.in;

    EXPECT_EQ(db_to_gain(kNaN), 0.0f);
    EXPECT_EQ(db_to_gain(-144.0f), 0.0f);
    EXPECT_GT(db_to_gain(-143.9f), 0.0f);
    EXPECT_FLOAT_EQ(db_to_gain(-6.0f), 0.50118723f);
    // 1e10 is the gain of 200 dB, since 10^(200/20) = 1e10. Without a ceiling, 1000 dB would be
    // 1e50, which a float cannot hold.
    EXPECT_FLOAT_EQ(db_to_gain(1000.0f), 1e10f);

    EXPECT_EQ(one_pole_coef(kNaN), 0.0f);
    EXPECT_EQ(one_pole_coef(-5.0f), 0.0f);
    EXPECT_EQ(one_pole_coef(0.0009f), 0.0f);
    EXPECT_FLOAT_EQ(one_pole_coef(960.0f), std::exp(-1.0f / 960.0f));

    EXPECT_EQ(sample_count(kNaN), 0u);
    EXPECT_EQ(sample_count(-3.5), 0u);
    EXPECT_EQ(sample_count(99.99), 99u);

    Smoothed s{0.0f, 1.0f, one_pole_coef(10.0f)};
    int steps = 0;
    // The comparison is exact, so the glide has to land on its target rather than only approach
    // it. The limit of 1000 steps keeps a glide that stalls from hanging the test.
    while (s.current != s.target && steps < 1000)
        s.step(), ++steps;
    EXPECT_EQ(s.current, 1.0f);
    EXPECT_LT(steps, 200);
}

} // namespace
} // namespace velmora::dsp
