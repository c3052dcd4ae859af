// Real-time pitch shifting with two crossfaded taps sweeping a 50 ms window
// of a delay line (the rotating-head method). The dry signal is delayed by
// half a window so dry and wet stay aligned and the latency can be reported.

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "builtin_makers.h"
#include "fx_common.h"
#include "velmora/dsp/builtin.h"
#include "velmora/dsp/catalogue.h"
#include "velmora/dsp/delay_line.h"

namespace velmora::dsp {

namespace {

using namespace param_words;

constexpr auto kPitchShifterParams = param_table({
    param("semitones", "Semitones", -24, 24, 0, U::Semitones, Lin),
    param("cents", "Fine", -100, 100, 0, U::Cents, Lin),
    param("mix", "Mix", 0, 100, 100, U::Percent, Lin),
});

class PitchShifter final : public BuiltinPlugin {
    static consteval std::size_t row(std::string_view id) { return param_index(kPitchShifterParams, id); }

public:
    PitchShifter() : info_(*builtin_info("pitch_shifter")), store_(info_.params) {
        update();
        shift_.snap();
        mix_.snap();
    }

    const PluginInfo& info() const override { return info_; }

    void prepare(float rate, std::size_t, std::size_t channels) override {
        rate_ = clamp_rate(rate);
        window_ = std::max(0.05f * rate_, 16.0f);
        lines_ = DelayLine::lines(std::min(channels, kMaxBuiltinChannels),
                                  static_cast<std::uint64_t>(window_) + 8);
        shift_.coef = fx::coef_for(0.03f, rate_);
        mix_.coef = fx::coef_for(0.02f, rate_);
        update();
        reset();
    }

    void reset() override {
        for (auto& line : lines_)
            line.clear();
        phase_ = 0.0f;
        shift_.snap();
        mix_.snap();
    }

    bool set_param(std::string_view id, float value) override {
        if (!store_.set(id, value))
            return false;
        update();
        return true;
    }

    void set_params(std::span<const ParamValue> values) override {
        if (store_.set(values))
            update();
    }

    std::optional<float> get_param(std::string_view id) override { return store_.get(id); }

    // Half a window plus the one sample every tap lies behind the write.
    std::uint64_t latency() override { return arith::round_u64(window_ * 0.5 + 1.0); }

    void process(std::span<const std::span<float>> buffers, std::size_t frames) override {
        const std::size_t nc = std::min(buffers.size(), lines_.size());
        const std::size_t nf = frames_to_process(buffers, nc, frames);
        const float w = window_;
        const float d0 = std::max(0.5f * w + 2.0f, 1.0f);
        for (std::size_t i = 0; i < nf; ++i) {
            const float ratio = std::exp2(shift_.step() / 12.0f);
            const float mix = mix_.step();
            // Shifting up makes the phase fall, so the taps close in on the write position.
            float phase = phase_ + (1.0f - ratio) / w;
            phase -= std::floor(phase);
            phase_ = std::isfinite(phase) ? phase : 0.0f;
            const float sn = std::sin(std::numbers::pi_v<float> * phase_);
            // Each tap is silent exactly when it jumps by a window at the wrap.
            const float w1 = sn * sn;
            const float w2 = 1.0f - sn * sn;
            const float d1 = std::max(w * phase_ + 2.0f, 1.0f);
            const float d2 = std::max(w * (phase_ < 0.5f ? phase_ + 0.5f : phase_ - 0.5f) + 2.0f, 1.0f);
            for (std::size_t c = 0; c < nc; ++c) {
                DelayLine& line = lines_[c];
                float& sample = buffers[c][i];
                line.write(fx::clean(sample));
                const float top = std::max(static_cast<float>(line.length()) - 3.0f, 1.0f);
                sample = (tap(line, d1, top) * w1 + tap(line, d2, top) * w2) * mix +
                         tap(line, d0, top) * (1.0f - mix);
            }
        }
    }

private:
    static float tap(const DelayLine& line, float d, float top) {
        d = std::isfinite(d) ? std::min(d, top) : 1.0f;
        const auto k = static_cast<std::size_t>(d);
        const float f = d - static_cast<float>(k);
        const float a = line.tap(k);
        return a + (line.tap(k + 1) - a) * f;
    }

    void update() {
        fx::retarget(shift_, store_.value(row("semitones")) + store_.value(row("cents")) / 100.0f);
        fx::retarget(mix_, store_.value(row("mix")) / 100.0f);
    }

    const PluginInfo& info_;
    ParamStore store_;
    std::vector<DelayLine> lines_;
    float rate_ = 48000.0f;
    float window_ = 2400.0f; // samples
    float phase_ = 0.0f;     // sweep phase, 0 ... 1
    Smoothed shift_;         // semitones
    Smoothed mix_;           // fraction
};

} // namespace

namespace makers {

std::unique_ptr<Plugin> pitch_shifter() {
    return std::make_unique<PitchShifter>();
}

} // namespace makers

} // namespace velmora::dsp

namespace velmora::dsp::tables {

extern const ParamTable pitch_shifter = kPitchShifterParams;

} // namespace velmora::dsp::tables
