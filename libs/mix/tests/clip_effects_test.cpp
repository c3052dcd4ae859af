/*
 * Checks how the effect settings stored for a clip in a session reach that clip's running effects.
 * mix::clip_effects selects the entries of one clip id, or gives nothing when there are none or
 * the clip is bypassed. mix::sync_clip_effects then brings a ClipFxState in line with them: it
 * creates, keeps or drops the EQ and compressor, sends parameters and stores the output gain. The
 * state lives on between syncs, so several tests sync it repeatedly and look at what changed.
 */
#include "velmora/mix/clip_effects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "alloc_guard.h"
#include "spy_plugin.h"

namespace {

using namespace velmora;
using mix::ClipFxState;

// A clip without settings and a bypassed clip both come out as an empty list, so tests that care
// about a missing result call clip_effects directly.
std::vector<std::pair<std::string, double>> listed(const model::Session& s, model::Id clip) {
    std::vector<std::pair<std::string, double>> out;
    if (auto settings = mix::clip_effects(s, clip))
        for (const mix::ClipFxSetting setting : *settings)
            out.emplace_back(std::string(setting.key), setting.value);
    return out;
}

ClipFxState fresh_state() {
    ClipFxState state;
    state.channels = 2;
    state.sample_rate = 44100.0f;
    return state;
}

// A failed assertion here returns from this helper only; the calling test goes on with an unsynced
// state.
void sync(ClipFxState& state, const model::Session& s, model::Id clip) {
    const auto settings = mix::clip_effects(s, clip);
    ASSERT_TRUE(settings.has_value());
    mix::sync_clip_effects(state, *settings);
}

TEST(ClipEffects, SettingsOfOneClipInKeyOrder) {
    model::Session s;
    s.edit.values["clip_fx.1.gain"] = -3.0;
    s.edit.values["clip_fx.10.comp.ratio"] = 8.0;
    s.edit.values["clip_fx.10.eq.mid_gain"] = 2.0;
    s.edit.values["clip_fx.100.gain"] = 1.0;
    s.edit.values["clip_fx.10"] = 5.0; // no dot after the id
    // Clip 10 must not pick up the entries of 1 or 100, whose ids share its leading digits.
    EXPECT_EQ(listed(s, 10),
              (std::vector<std::pair<std::string, double>>{{"comp.ratio", 8.0}, {"eq.mid_gain", 2.0}}));
    EXPECT_EQ(listed(s, 1), (std::vector<std::pair<std::string, double>>{{"gain", -3.0}}));
    EXPECT_FALSE(mix::clip_effects(s, 2).has_value());
    s.edit.flags.insert("clip_fx.bypass.10");
    EXPECT_FALSE(mix::clip_effects(s, 10).has_value());
    EXPECT_TRUE(mix::clip_effects(s, 100).has_value());
}

TEST(ClipEffects, GainAloneMakesNoInstances) {
    // Values are limited to -144 to 24 dB, and NaN becomes 0 dB instead of spreading into the
    // audio.
    const std::vector<std::pair<double, float>> cases = {
        {-6.0, -6.0f}, {-200.0, -144.0f}, {30.0, 24.0f}, {NAN, 0.0f}, {24.0, 24.0f}};
    for (const auto& [value, want] : cases) {
        model::Session s;
        s.edit.values["clip_fx.7.gain"] = value;
        s.edit.values["clip_fx.7.unknown"] = 1.0;
        ClipFxState state = fresh_state();
        // Outside the allowed range, so a sync that failed to write the gain would show.
        state.output_gain_db = 99.0f;
        sync(state, s, 7);
        EXPECT_EQ(state.eq, nullptr);
        EXPECT_EQ(state.comp, nullptr);
        EXPECT_EQ(state.output_gain_db, want) << value;
    }
    EXPECT_EQ(mix::clip_fx_gain(0.0f), 1.0f);
    // The lowest level is exact silence, not the 6e-8 that the decibel formula would give.
    EXPECT_EQ(mix::clip_fx_gain(-144.0f), 0.0f);
    EXPECT_FLOAT_EQ(mix::clip_fx_gain(20.0f), 10.0f);
}

TEST(ClipEffects, InstancesFollowTheirSettings) {
    model::Session s;
    s.edit.values["clip_fx.7.eq.mid_gain"] = 6.0;
    s.edit.values["clip_fx.7.comp.threshold"] = -30.0;
    s.edit.values["clip_fx.7.comp.no_such_param"] = 1.0; // passed on and refused
    ClipFxState state = fresh_state();
    sync(state, s, 7);
    ASSERT_NE(state.eq, nullptr);
    ASSERT_NE(state.comp, nullptr);
    EXPECT_EQ(state.eq->info().id, "eq_7band");
    EXPECT_EQ(state.comp->info().id, "compressor");
    EXPECT_EQ(state.eq->get_param("mid_gain"), 6.0f);
    EXPECT_EQ(state.comp->get_param("threshold"), -30.0f);

    // The last "comp." setting goes: the compressor goes, the EQ stays as it is.
    const dsp::Plugin* eq = state.eq.get();
    s.edit.values.erase("clip_fx.7.comp.threshold");
    s.edit.values.erase("clip_fx.7.comp.no_such_param");
    sync(state, s, 7);
    EXPECT_EQ(state.comp, nullptr);
    // The same address shows that the EQ was kept, not rebuilt with equal settings.
    EXPECT_EQ(state.eq.get(), eq);
}

TEST(ClipEffects, OnlyChangedValuesAreSent) {
    model::Session s;
    s.edit.values["clip_fx.7.eq.mid_gain"] = 3.0;
    s.edit.values["clip_fx.7.eq.mid_q"] = 2.0;
    ClipFxState state = fresh_state();
    auto spy = std::make_unique<mix::test::SpyPlugin>();
    // The spy already reports mid_gain as 3, the stored value, so only mid_q may be sent.
    spy->params["mid_gain"] = 3.0f;
    // Moving the owning pointer does not move the plug-in, so this raw pointer stays valid while
    // the state holds it.
    auto* seen = spy.get();
    state.eq = std::move(spy);
    sync(state, s, 7);
    ASSERT_EQ(state.eq.get(), seen); // a wanted instance stays
    EXPECT_EQ(seen->calls, (std::vector<std::string>{"set mid_q 2"}));
    seen->calls.clear();
    sync(state, s, 7);
    EXPECT_TRUE(seen->calls.empty());
}

TEST(ClipEffects, SteadySyncNeitherAllocatesNorLocks) {
    model::Session s;
    // With this long id the key prefix is 18 characters, more than the 15 some standard libraries
    // keep inside a string, so building it as a temporary string could show up as an allocation.
    s.edit.values["clip_fx.123456789.eq.mid_gain"] = 3.0;
    s.edit.values["clip_fx.123456789.comp.ratio"] = 2.0;
    s.edit.values["clip_fx.123456789.gain"] = -1.0;
    s.edit.flags.insert("clip_fx.bypass.987654321");
    ClipFxState state = fresh_state();
    // The first sync creates the EQ and compressor and may allocate, so it runs before the guard
    // starts.
    sync(state, s, 123456789);
    velmora::test::AllocGuard guard;
    for (int block = 0; block < 4; ++block)
        sync(state, s, 123456789);
    // The guard is still counting here, so the lookup of a bypassed clip is covered as well.
    EXPECT_FALSE(mix::clip_effects(s, 987654321).has_value());
    EXPECT_EQ(guard.allocations(), 0u);
    EXPECT_EQ(guard.locks(), 0u);
}

} // namespace
