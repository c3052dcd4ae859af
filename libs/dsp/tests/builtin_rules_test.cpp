#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "velmora/dsp/catalogue.h"

// Rules every built-in this build carries must keep, whoever wrote it: its
// catalogue row, exact parameter ids with clamped stores, the shared answers
// of the operations it does not own, and the channel limit of prepare.

namespace velmora::dsp {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

std::vector<const PluginInfo*> built() {
    std::vector<const PluginInfo*> out;
    for (const PluginInfo& info : builtin_catalogue()) {
        if (create_builtin(info.id))
            out.push_back(&info);
    }
    return out;
}

TEST(BuiltinRules, AnswersItsOwnRowAndClampsStores) {
    for (const PluginInfo* info : built()) {
        SCOPED_TRACE(info->id);
        auto plugin = create_builtin(info->id);
        EXPECT_EQ(&plugin->info(), info);
        EXPECT_FALSE(plugin->set_param("no_such_param", 1.0f));
        EXPECT_EQ(plugin->get_param("no_such_param"), std::nullopt);
        for (const ParamInfo& param : info->params) {
            SCOPED_TRACE(param.id);
            EXPECT_EQ(plugin->get_param(param.id), param.default_value);
            ASSERT_TRUE(plugin->set_param(param.id, std::numeric_limits<float>::infinity()));
            EXPECT_EQ(plugin->get_param(param.id), param.max);
            ASSERT_TRUE(plugin->set_param(param.id, kNaN));
            EXPECT_EQ(plugin->get_param(param.id), param.default_value);
            std::string upper = param.id;
            upper[0] = static_cast<char>(std::toupper(upper[0]));
            EXPECT_FALSE(plugin->set_param(upper, param.min));
        }
        EXPECT_FALSE(plugin->load_state(std::vector<std::uint8_t>{1, 2, 3}));
        EXPECT_EQ(plugin->save_state(), std::nullopt);
        auto editor = plugin->open_editor();
        ASSERT_FALSE(editor.ok());
        EXPECT_EQ(editor.error().message(), "no editor");
        EXPECT_EQ(plugin->editor_handle(), nullptr);
        EXPECT_EQ(plugin->state_handle(), nullptr);
    }
}

TEST(BuiltinRules, PreparesAtMostSixtyFourChannels) {
    constexpr std::size_t kBuffers = 100, kFrames = 256;
    for (const PluginInfo* info : built()) {
        SCOPED_TRACE(info->id);
        // A rate that is not a number works at 48000 Hz; very high rates are
        // left out here because delay lines sized for them take gigabytes at 64 channels.
        for (float rate : {kNaN}) {
            auto plugin = create_builtin(info->id);
            plugin->prepare(rate, 1024, kBuffers);
            std::vector<std::vector<float>> storage(kBuffers, std::vector<float>(kFrames));
            for (std::size_t c = 0; c < kBuffers; ++c)
                for (std::size_t i = 0; i < kFrames; ++i)
                    storage[c][i] = 0.25f * std::sin(0.01f * (i + 7 * c));
            const auto before = storage;
            std::vector<std::span<float>> buffers(storage.begin(), storage.end());
            plugin->note_on(0, 60, 100);
            plugin->process(buffers, kFrames);
            for (std::size_t c = 64; c < kBuffers; ++c)
                ASSERT_EQ(storage[c], before[c]) << "buffer " << c;
            for (std::size_t c = 0; c < 64; ++c)
                for (float x : storage[c])
                    ASSERT_TRUE(std::isfinite(x)) << "buffer " << c;
        }
        // No channels at all, and buffers shorter than the frame count.
        auto plugin = create_builtin(info->id);
        plugin->prepare(48000.0f, 1024, 0);
        plugin->process({}, 512);
        plugin->prepare(48000.0f, 1024, 2);
        std::vector<float> a(512, 0.1f), b(100, 0.1f);
        std::vector<std::span<float>> uneven{a, b};
        plugin->process(uneven, 512);
        plugin->reset();
        plugin->process(uneven, 0);
    }
}

// Values handed over together play the same samples as the same values
// handed over one by one in that order, whichever way a processor takes
// them: every parameter moved at once, found by its row or by its id, with
// an unknown id among them.
TEST(BuiltinRules, ValuesSetTogetherPlayAsValuesSetOneByOne) {
    for (const PluginInfo* info : built()) {
        SCOPED_TRACE(info->id);
        auto together = create_builtin(info->id);
        auto one_by_one = create_builtin(info->id);
        for (Plugin* p : {together.get(), one_by_one.get()}) {
            p->prepare(48000.0f, 64, 2);
            p->reset();
        }
        std::uint32_t seed = 7;
        std::size_t differ = 0;
        for (std::size_t piece = 0; piece < 24; ++piece) {
            if (piece % 3 == 0) {
                std::vector<ParamValue> values{{"no_such_param", kNoParamRow, 1.0f}};
                for (std::size_t row = 0; row < info->params.size(); ++row) {
                    const ParamInfo& param = info->params[row];
                    const float share = static_cast<float>((row * 5 + piece) % 8) / 7.0f;
                    const float v = param.min + share * (param.max - param.min);
                    values.push_back({param.id, row % 2 == 0 ? row : kNoParamRow, v});
                    one_by_one->set_param(param.id, v);
                }
                together->set_params(values);
            }
            std::vector<std::vector<float>> a(2, std::vector<float>(64));
            for (auto& channel : a)
                for (float& x : channel) {
                    seed = seed * 1664525u + 1013904223u;
                    x = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
                }
            std::vector<std::vector<float>> b = a;
            std::vector<std::span<float>> va{a[0], a[1]};
            std::vector<std::span<float>> vb{b[0], b[1]};
            together->process(va, 64);
            one_by_one->process(vb, 64);
            for (std::size_t c = 0; c < 2; ++c)
                for (std::size_t k = 0; k < 64; ++k)
                    differ += std::bit_cast<std::uint32_t>(a[c][k]) != std::bit_cast<std::uint32_t>(b[c][k]);
        }
        EXPECT_EQ(differ, 0u);
        for (const ParamInfo& param : info->params)
            EXPECT_EQ(together->get_param(param.id), one_by_one->get_param(param.id)) << param.id;
    }
}

// A reset instance plays what a freshly prepared one plays, to the bit: every
// line, filter and voice it ran is silenced again. Each built-in is set away
// from its defaults (the same values for both), has a note played where it
// takes notes, and runs long enough to fill its lines before the reset.
TEST(BuiltinRules, ResetAfterRunningPlaysAsAFreshInstance) {
    constexpr std::size_t kRun = 8 * 4096 + 100; // longer than every delay it sets
    const auto signal = [](std::uint32_t seed) {
        std::vector<std::vector<float>> audio(2, std::vector<float>(kRun));
        for (std::size_t c = 0; c < 2; ++c)
            for (std::size_t i = 0; i < kRun; ++i) {
                seed = seed * 1664525u + 1013904223u;
                const float noise = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
                audio[c][i] = 0.4f * std::sin(0.003f * static_cast<float>(i * (c + 2))) + 0.2f * noise;
            }
        return audio;
    };
    const auto play = [&](Plugin& plugin, std::uint32_t seed) {
        auto audio = signal(seed);
        plugin.note_on(0, 60, 100);
        plugin.note_on(700, 67, 90);
        for (std::size_t start = 0; start < kRun; start += 1000) {
            const std::size_t n = std::min<std::size_t>(1000, kRun - start);
            if (start == 5000)
                plugin.note_off(10, 60);
            std::vector<std::span<float>> views{{audio[0].data() + start, n}, {audio[1].data() + start, n}};
            plugin.process(views, n);
        }
        return audio;
    };
    for (const PluginInfo* info : built()) {
        SCOPED_TRACE(info->id);
        // The dither's noise runs on across resets, by design, and it adds it to every sample.
        if (info->id == "dither")
            continue;
        const auto made = [&] {
            auto plugin = create_builtin(info->id);
            for (std::size_t row = 0; row < info->params.size(); ++row) {
                const ParamInfo& param = info->params[row];
                const float share = static_cast<float>(row * 3 % 5 + 1) / 6.0f;
                plugin->set_param(param.id, param.min + share * (param.max - param.min));
            }
            if (info->id == "lofi")
                plugin->set_param("noise", 0.0f); // its noise, too, runs on
            plugin->prepare(48000.0f, 1000, 2);
            return plugin;
        };
        auto used = made();
        play(*used, 11);
        used->reset();
        const auto again = play(*used, 23);
        auto fresh = made();
        const auto first = play(*fresh, 23);
        std::size_t differ = 0;
        for (std::size_t c = 0; c < 2; ++c)
            for (std::size_t i = 0; i < kRun; ++i)
                differ +=
                    std::bit_cast<std::uint32_t>(again[c][i]) != std::bit_cast<std::uint32_t>(first[c][i]);
        EXPECT_EQ(differ, 0u);
    }
}

} // namespace
} // namespace velmora::dsp
