// The two equalisers: a cascade of biquad sections per channel whose
// coefficients follow smoothed parameter values, then a smoothed overall gain.
// `eq_7band` is also the equaliser inside the channel strip.

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "builtin_makers.h"
#include "velmora/dsp/biquad.h"
#include "velmora/dsp/builtin.h"
#include "velmora/dsp/catalogue.h"

namespace velmora::dsp {

namespace {

constexpr std::size_t kMaxSections = 9;
// Coefficients are redesigned at most once per chunk while a value glides.
constexpr std::size_t kChunk = 32;

using Sections = std::array<BiquadCoefficients, kMaxSections>;

bool is_on(float v) {
    return v >= 0.5f;
}

// Choice and toggle values are whole numbers after clamping; this also copes
// with the values a glide never produces.
int whole(float v) {
    return v < 0.0f ? 0 : static_cast<int>(std::lround(v));
}

void design_one_band(const std::vector<float>& v, float rate, Sections& out) {
    const float freq = v[1], gain = v[2], q = v[3];
    BiquadCoefficients c{};
    switch (whole(v[0])) {
    case 1:
        c = Biquad::design(BiquadKind::LowShelf, freq, q, gain, rate);
        break;
    case 2:
        c = Biquad::design(BiquadKind::HighShelf, freq, q, gain, rate);
        break;
    case 3:
        c = Biquad::design(BiquadKind::HighPass, freq, q, 0.0f, rate);
        break;
    case 4:
        c = Biquad::design(BiquadKind::LowPass, freq, q, 0.0f, rate);
        break;
    case 5:
        c = Biquad::design(BiquadKind::Notch, freq, q, 0.0f, rate);
        break;
    case 6:
        c = Biquad::design(BiquadKind::BandPass, freq, q, 0.0f, rate);
        break;
    default:
        if (std::fabs(gain) >= 0.0001f)
            c = Biquad::design(BiquadKind::Peak, freq, q, gain, rate);
        break;
    }
    out[0] = c;
}

// Two sections giving a 6, 12, 18 or 24 dB/oct Butterworth slope.
void slope_pair(BiquadKind kind, BiquadKind first_order, float freq, float slope, float rate,
                BiquadCoefficients& a, BiquadCoefficients& b) {
    a = b = BiquadCoefficients{};
    switch (whole(slope)) {
    case 0:
        a = Biquad::design(first_order, freq, 0.70710677f, 0.0f, rate);
        break;
    case 2:
        a = Biquad::design(first_order, freq, 0.70710677f, 0.0f, rate);
        b = Biquad::design(kind, freq, 1.0f, 0.0f, rate);
        break;
    case 3:
        a = Biquad::design(kind, freq, 0.5411961f, 0.0f, rate);
        b = Biquad::design(kind, freq, 1.306563f, 0.0f, rate);
        break;
    default:
        a = Biquad::design(kind, freq, 0.70710677f, 0.0f, rate);
        break;
    }
}

// Rows of eq_7band, in table order.
enum Seven : std::size_t {
    InputGain,
    HpfOn,
    HpfFreq,
    HpfSlope,
    LowShelfFreq,
    LowShelfGain,
    LowShelfQ,
    LowMidFreq,
    LowMidGain,
    LowMidQ,
    MidFreq,
    MidGain,
    MidQ,
    HighMidFreq,
    HighMidGain,
    HighMidQ,
    HighShelfFreq,
    HighShelfGain,
    HighShelfQ,
    LpfOn,
    LpfFreq,
    LpfSlope,
    OutputGain,
};

void design_seven_band(const std::vector<float>& v, float rate, Sections& out) {
    out.fill(BiquadCoefficients{});
    if (is_on(v[HpfOn]))
        slope_pair(BiquadKind::HighPass, BiquadKind::FirstOrderHighPass, v[HpfFreq], v[HpfSlope], rate,
                   out[0], out[1]);
    if (std::fabs(v[LowShelfGain]) > 0.0001f)
        out[2] = Biquad::design(BiquadKind::LowShelf, v[LowShelfFreq], v[LowShelfQ], v[LowShelfGain], rate);
    const std::array<std::size_t, 3> bands{LowMidFreq, MidFreq, HighMidFreq};
    for (std::size_t b = 0; b < bands.size(); ++b) {
        const std::size_t f = bands[b];
        if (std::fabs(v[f + 1]) > 0.0001f)
            out[3 + b] = Biquad::design(BiquadKind::Peak, v[f], v[f + 2], v[f + 1], rate);
    }
    if (std::fabs(v[HighShelfGain]) > 0.0001f)
        out[6] =
            Biquad::design(BiquadKind::HighShelf, v[HighShelfFreq], v[HighShelfQ], v[HighShelfGain], rate);
    if (is_on(v[LpfOn]))
        slope_pair(BiquadKind::LowPass, BiquadKind::FirstOrderLowPass, v[LpfFreq], v[LpfSlope], rate, out[7],
                   out[8]);
}

using DesignFn = void (*)(const std::vector<float>&, float, Sections&);

class BiquadBank final : public BuiltinPlugin {
public:
    BiquadBank(const PluginInfo& info, std::size_t sections, DesignFn design,
               std::vector<std::size_t> gain_rows)
        : info_(info), store_(info.params), sections_(sections), design_(design),
          gain_rows_(std::move(gain_rows)) {
        smoothers_.resize(store_.size());
        applied_.resize(store_.size());
        for (std::size_t i = 0; i < store_.size(); ++i) {
            smoothers_[i] = {store_.value(i), store_.value(i), 0.0f};
            applied_[i] = store_.value(i);
        }
        design_(applied_, rate_, coefficients_);
        gain_ = {1.0f, 1.0f, 0.0f};
    }

    const PluginInfo& info() const override { return info_; }

    void prepare(float rate, std::size_t, std::size_t channels) override {
        rate_ = clamp_rate(rate);
        const float coef = smoothing_coef_20ms(rate_);
        for (auto& s : smoothers_)
            s.coef = coef;
        gain_.coef = coef;
        channels_.assign(std::min(channels, kMaxBuiltinChannels) * sections_, Biquad{});
        update_targets();
        settle();
    }

    void reset() override {
        for (auto& section : channels_)
            section.clear();
        settle();
    }

    bool set_param(std::string_view id, float value) override {
        if (!store_.set(id, value))
            return false;
        update_targets();
        return true;
    }

    // The coefficients follow from every value: the targets are set once
    // all are stored.
    void set_params(std::span<const ParamValue> values) override {
        if (store_.set(values))
            update_targets();
    }

    std::optional<float> get_param(std::string_view id) override { return store_.get(id); }

    void process(std::span<const std::span<float>> buffers, std::size_t frames) override {
        const std::size_t nc = std::min(buffers.size(), channels_.size() / sections_);
        const std::size_t nf = frames_to_process(buffers, nc, frames);
        std::array<float, kChunk> gains{};
        for (std::size_t start = 0; start < nf; start += kChunk) {
            const std::size_t n = std::min(kChunk, nf - start);
            glide_chunk(n);
            for (std::size_t i = 0; i < n; ++i)
                gains[i] = gain_.step();
            for (std::size_t c = 0; c < nc; ++c) {
                float* samples = buffers[c].data() + start;
                Biquad* chain = &channels_[c * sections_];
                for (std::size_t i = 0; i < n; ++i) {
                    float x = samples[i];
                    for (std::size_t s = 0; s < sections_; ++s)
                        x = chain[s].tick(x);
                    samples[i] = x * gains[i];
                }
            }
        }
    }

private:
    void redesign() {
        for (std::size_t i = 0; i < smoothers_.size(); ++i)
            applied_[i] = smoothers_[i].current;
        design_(applied_, rate_, coefficients_);
        for (std::size_t c = 0; c < channels_.size(); c += sections_)
            for (std::size_t s = 0; s < sections_; ++s)
                channels_[c + s].set(coefficients_[s]);
    }

    void update_targets() {
        bool changed = false;
        const auto& rows = info_.params;
        for (std::size_t i = 0; i < smoothers_.size(); ++i) {
            const float v = store_.value(i);
            if (std::isfinite(v))
                smoothers_[i].target = v;
            if (rows[i].stepped()) {
                smoothers_[i].current = smoothers_[i].target;
                changed = changed || smoothers_[i].current != applied_[i];
            }
        }
        if (changed)
            redesign();
        float db = 0.0f;
        for (std::size_t row : gain_rows_)
            db += store_.value(row);
        const float g = db_to_gain(db);
        if (std::isfinite(g))
            gain_.target = g;
    }

    // Every smoothed value at its target, coefficients designed for it.
    void settle() {
        for (auto& s : smoothers_)
            s.current = s.target;
        gain_.current = gain_.target;
        redesign();
    }

    void glide_chunk(std::size_t n) {
        bool moving = false;
        for (auto& s : smoothers_) {
            if (s.current == s.target)
                continue;
            moving = true;
            const float next = s.target + (s.current - s.target) * std::pow(s.coef, static_cast<float>(n));
            // Lands on the target when close, or when rounding stops the glide short of it.
            if (next == s.current || std::fabs(next - s.target) <= (std::fabs(s.target) + 1.0f) * 0.000001f)
                s.current = s.target;
            else
                s.current = next;
        }
        if (moving)
            redesign();
    }

    const PluginInfo& info_;
    ParamStore store_;
    std::vector<Smoothed> smoothers_;
    std::vector<float> applied_;
    std::vector<Biquad> channels_; // `sections_` per channel, channel after channel
    std::size_t sections_;
    DesignFn design_;
    std::vector<std::size_t> gain_rows_;
    Sections coefficients_{};
    Smoothed gain_;
    float rate_ = 48000.0f;
};

} // namespace

namespace makers {

std::unique_ptr<Plugin> eq_1band() {
    return std::make_unique<BiquadBank>(*builtin_info("eq_1band"), 1, design_one_band,
                                        std::vector<std::size_t>{4});
}

std::unique_ptr<Plugin> eq_7band() {
    return std::make_unique<BiquadBank>(*builtin_info("eq_7band"), kMaxSections, design_seven_band,
                                        std::vector<std::size_t>{InputGain, OutputGain});
}

} // namespace makers

} // namespace velmora::dsp
