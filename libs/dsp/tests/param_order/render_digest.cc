// Renders every built-in processor over a fixed signal, its parameters set by
// name to values that follow from their names alone, and prints a digest of
// the samples a processor: the library is built twice, once with every
// parameter table backwards (the test DspParamOrder.ReversedTablesRenderAlike),
// and both programs must print the same. With --order it prints each
// processor's parameters in its table's order instead, which must differ.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/dsp/catalogue.h"

namespace {

using velmora::dsp::ParamInfo;
using velmora::dsp::ParamValue;
using velmora::dsp::Plugin;
using velmora::dsp::PluginInfo;

std::uint64_t fnv(std::string_view bytes, std::uint64_t h = 14695981039346656037ull) {
    for (char c : bytes) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    return h;
}

// A point of the parameter's range chosen by its name and `round`.
float value_of(const ParamInfo& p, int round) {
    const double at = static_cast<double>(fnv(p.id, fnv(std::to_string(round))) % 1000) / 999.0;
    return p.clamp(static_cast<float>(p.min + (p.max - p.min) * at));
}

// The parameters by name, so that both builds set them in one order.
std::vector<const ParamInfo*> by_name(const PluginInfo& info) {
    std::vector<const ParamInfo*> rows;
    for (const ParamInfo& p : info.params)
        rows.push_back(&p);
    std::sort(rows.begin(), rows.end(), [](const ParamInfo* a, const ParamInfo* b) { return a->id < b->id; });
    return rows;
}

class Tone final : public velmora::dsp::SampleSource {
public:
    Tone() : samples_(24000) {
        for (std::size_t i = 0; i < samples_.size(); ++i)
            samples_[i] = static_cast<float>(0.5 * std::sin(0.03 * static_cast<double>(i)));
    }
    float sample_rate() const override { return 48000.0f; }
    std::size_t channel_count() const override { return 1; }
    std::optional<std::span<const float>> channel(std::size_t index) const override {
        if (index != 0)
            return std::nullopt;
        return std::span<const float>(samples_);
    }
    std::size_t frames() const override { return samples_.size(); }

private:
    std::vector<float> samples_;
};

std::uint64_t render(const PluginInfo& info) {
    constexpr std::size_t kBlock = 512;
    std::unique_ptr<Plugin> plugin = velmora::dsp::create_builtin(info.id);
    if (!plugin)
        return 0;
    plugin->set_sample(std::make_shared<Tone>());
    plugin->prepare(48000.0f, kBlock, 2);
    const std::vector<const ParamInfo*> rows = by_name(info);
    for (const ParamInfo* p : rows)
        plugin->set_param(p->id, value_of(*p, 1));
    std::vector<std::vector<float>> audio(2, std::vector<float>(kBlock));
    std::uint64_t h = fnv("");
    std::uint32_t seed = 1;
    for (int block = 0; block < 16; ++block) {
        if (block == 6) {
            // A batch as the mix hands it over: each value with its row.
            std::vector<ParamValue> batch;
            for (const ParamInfo* p : rows)
                batch.push_back({p->id, static_cast<std::size_t>(p - info.params.data()), value_of(*p, 2)});
            plugin->set_params(batch);
        }
        if (block == 10) {
            for (const ParamInfo* p : rows) {
                if (plugin->timed_param_room() == 0)
                    break;
                plugin->param_at(100, p->id, value_of(*p, 3));
            }
        }
        if (block == 0)
            plugin->note_on(10, 60, 100);
        if (block == 8)
            plugin->note_off(0, 60);
        for (std::size_t c = 0; c < audio.size(); ++c) {
            for (std::size_t i = 0; i < kBlock; ++i) {
                seed = seed * 1664525u + 1013904223u;
                const float noise = static_cast<float>(seed >> 8) * 0x1p-23f - 1.0f;
                const double t = static_cast<double>(block * kBlock + i);
                audio[c][i] =
                    static_cast<float>(0.4 * std::sin(0.05 * t + static_cast<double>(c))) + 0.1f * noise;
            }
        }
        std::vector<std::span<float>> buffers(audio.begin(), audio.end());
        plugin->process(buffers, kBlock);
        for (const std::vector<float>& channel : audio)
            h = fnv(std::string_view(reinterpret_cast<const char*>(channel.data()),
                                     channel.size() * sizeof(float)),
                    h);
    }
    for (const ParamInfo* p : rows)
        h = fnv(std::to_string(plugin->get_param(p->id).value_or(-1.0f)), h);
    return h ^ plugin->latency() ^ (plugin->tail() << 1);
}

} // namespace

int main(int argc, char** argv) {
    const bool order = argc > 1 && std::string_view(argv[1]) == "--order";
    for (const PluginInfo& info : velmora::dsp::builtin_catalogue()) {
        if (order) {
            std::printf("%s:", info.id.c_str());
            for (const ParamInfo& p : info.params)
                std::printf(" %s", p.id.c_str());
            std::printf("\n");
        } else {
            std::printf("%s %016llx\n", info.id.c_str(), static_cast<unsigned long long>(render(info)));
        }
    }
    return 0;
}
