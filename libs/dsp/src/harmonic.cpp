// Harmonic effects: the tanh saturator, the lo-fi sample-and-hold quantiser,
// the rectifier and the octave-down subharmonic generator.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "builtin_makers.h"
#include "fx_common.h"
#include "velmora/dsp/biquad.h"
#include "velmora/dsp/builtin.h"
#include "velmora/dsp/catalogue.h"

namespace velmora::dsp {

namespace {

using namespace param_words;

using fx::clean;

constexpr auto kSaturatorParams = param_table({
    param("drive", "Drive", 0, 36, 6, U::Db, Lin),
    param("bias", "Asymmetry", 0, 100, 0, U::Percent, Lin),
    param("tone", "Tone", 1000, 20000, 20000, U::Hz, Log),
    param("mix", "Mix", 0, 100, 100, U::Percent, Lin),
    param("output", "Output", -24, 12, 0, U::Db, Lin),
});

// Tanh waveshaper. Each sample goes through the curve, then the DC blocker if there is bias, then
// the tone low-pass, and is finally blended with the dry input and scaled by the output gain.
class Saturator final : public BuiltinPlugin {
    static consteval std::size_t row(std::string_view id) { return param_index(kSaturatorParams, id); }

public:
    // update() must come first, since snap() moves the smoothed values onto the targets it sets.
    // Until prepare() sizes dc_, process() finds no channels to work on and leaves the audio as it
    // is.
    Saturator() : info_(*builtin_info("saturator")), store_(info_.params) {
        update();
        snap();
    }

    const PluginInfo& info() const override { return info_; }

    // Channels above kMaxBuiltinChannels get no state, and process() passes them through
    // unchanged. rate_ has to be stored before update(), which derives the tone coefficient from
    // it.
    void prepare(float rate, std::size_t, std::size_t channels) override {
        rate_ = clamp_rate(rate);
        const std::size_t n = std::min(channels, kMaxBuiltinChannels);
        dc_.assign(n, fx::DcBlocker{});
        for (auto& dc : dc_)
            dc.setup(10.0f, rate_);
        tone_state_.assign(n, 0.0f);
        drive_.coef = bias_.coef = mix_.coef = output_.coef = smoothing_coef_20ms(rate_);
        update();
        snap();
    }

    void reset() override {
        for (auto& dc : dc_)
            dc.clear();
        std::fill(tone_state_.begin(), tone_state_.end(), 0.0f);
        snap();
    }

    bool set_param(std::string_view id, float value) override {
        if (!store_.set(id, value))
            return false;
        // Drive, bias, mix and output glide to their new targets, while the tone coefficient
        // changes at once.
        update();
        return true;
    }

    void set_params(std::span<const ParamValue> values) override {
        // One update() serves the whole batch, so the derived values are worked out once, after
        // the values are stored.
        if (store_.set(values))
            update();
    }

    std::optional<float> get_param(std::string_view id) override { return store_.get(id); }

    // Has two routes with the same arithmetic, one for settled parameters and one for moving ones.
    // A change to the sound must be made in both, or the tone will shift when a parameter starts
    // or stops gliding.
    void process(std::span<const std::span<float>> buffers, std::size_t frames) override {
        const std::size_t nc = std::min(buffers.size(), dc_.size());
        const std::size_t nf = frames_to_process(buffers, nc, frames);
        const float tc = tone_coef_;
        if (drive_.current == drive_.target && bias_.current == bias_.target && mix_.current == mix_.target &&
            output_.current == output_.target) {
            // Settled: every step gives the same values, so each channel runs
            // through the frames on its own with one curve.
            const float a = drive_.current, b = bias_.current, mix = mix_.current, g = output_.current;
            const float t0 = std::tanh(b);
            // Subtracting t0 keeps silence at 0, and k brings an input of 1 back to 1. With a = 2
            // and b = 0, k is about 1.037, and an input of 0.5 becomes 0.762 * 1.037 = 0.79. The
            // floor of 0.001 keeps the division finite if the curve goes flat, as it would with a
            // = 0.
            const float k = 1.0f / std::max(std::tanh(a + b) - t0, 0.001f);
            for (std::size_t c = 0; c < nc; ++c) {
                float* samples = buffers[c].data();
                fx::DcBlocker& dc = dc_[c];
                float tone = tone_state_[c];
                for (std::size_t i = 0; i < nf; ++i) {
                    const float x = clean(samples[i]);
                    float y = (std::tanh(a * x + b) - t0) * k;
                    // Without bias the curve is odd and adds no offset of its own, so the blocker
                    // is needed only when b is above 0.
                    if (b > 0.0f)
                        y = dc.tick(y);
                    if (tc > 0.0f) {
                        // One-pole low-pass: the larger tc is, the more of the previous output
                        // remains and the darker the sound. A tone of 1000 Hz at a rate of 48000
                        // gives tc of about 0.877.
                        tone = flush(y + (tone - y) * tc);
                        y = tone;
                    }
                    samples[i] = (y * mix + x * (1.0f - mix)) * g;
                }
                tone_state_[c] = tone;
            }
            return;
        }
        // The curve's offset and scale, worked out again only when the drive
        // or the bias moves (the same bits give the same values).
        std::optional<std::pair<std::uint32_t, std::uint32_t>> curve_of;
        float t0 = 0.0f, k = 1.0f;
        for (std::size_t i = 0; i < nf; ++i) {
            // The smoothed values advance once per frame, outside the channel loop, so that all
            // channels share the same gains and the glide time does not depend on the channel
            // count.
            const float a = drive_.step();
            const float b = bias_.step();
            const float mix = mix_.step();
            const float g = output_.step();
            const std::pair bits{std::bit_cast<std::uint32_t>(a), std::bit_cast<std::uint32_t>(b)};
            // curve_of starts empty, which compares unequal to any pair, so the first frame always
            // computes the curve.
            if (curve_of != bits) {
                t0 = std::tanh(b);
                // Scales the curve so that an input of 1 still gives 1.
                k = 1.0f / std::max(std::tanh(a + b) - t0, 0.001f);
                curve_of = bits;
            }
            for (std::size_t c = 0; c < nc; ++c) {
                float& sample = buffers[c][i];
                const float x = clean(sample);
                float y = (std::tanh(a * x + b) - t0) * k;
                if (b > 0.0f)
                    y = dc_[c].tick(y);
                if (tc > 0.0f) {
                    tone_state_[c] = flush(y + (tone_state_[c] - y) * tc);
                    y = tone_state_[c];
                }
                sample = (y * mix + x * (1.0f - mix)) * g;
            }
        }
    }

private:
    // Turns stored parameter values into smoothing targets and the tone coefficient. It leaves the
    // current values alone, so callers that want an immediate jump follow it with snap().
    void update() {
        fx::retarget(drive_, db_to_gain(store_.value(row("drive"))));
        // 100 percent becomes an offset of 0.5 at the input of the curve.
        fx::retarget(bias_, store_.value(row("bias")) / 100.0f * 0.5f);
        fx::retarget(mix_, store_.value(row("mix")) / 100.0f);
        fx::retarget(output_, db_to_gain(store_.value(row("output"))));
        const float tone = store_.value(row("tone"));
        // The top of the tone range switches the low-pass off rather than placing it at 20 kHz.
        // The threshold sits 1 Hz below the maximum, so a value that comes back slightly under
        // 20000 still counts as off.
        tone_coef_ = tone >= 19999.0f ? 0.0f : std::exp(-fx::kTwoPi * tone / rate_);
    }
    void snap() {
        drive_.snap();
        bias_.snap();
        mix_.snap();
        output_.snap();
    }

    // Must stay declared before store_, which is constructed from info_.params.
    const PluginInfo& info_;
    ParamStore store_;
    // One per prepared channel; its size also limits how many channels process() handles.
    std::vector<fx::DcBlocker> dc_;
    std::vector<float> tone_state_;
    float rate_ = 48000.0f;
    Smoothed drive_;         // linear gain before the curve
    Smoothed bias_;          // 0 ... 0.5
    Smoothed mix_;           // fraction
    Smoothed output_;        // linear gain
    float tone_coef_ = 0.0f; // 0 keeps the tone low-pass out of the path
};

constexpr auto kLofiParams = param_table({
    param("bits", "Bit Depth", 1, 24, 8, U::None, Lin),
    param("sample_rate", "Sample Rate", 500, 48000, 11025, U::Hz, Log),
    param("noise", "Noise", 0, 100, 0, U::Percent, Lin),
    param("mix", "Mix", 0, 100, 100, U::Percent, Lin),
});

// Lowers the sample rate by holding each captured value over several frames, and the bit depth by
// rounding that value to a coarse step. Bit depth and sample rate are read once per block and take
// effect without a glide; only mix and noise are smoothed.
class LoFi final : public BuiltinPlugin {
    static consteval std::size_t row(std::string_view id) { return param_index(kLofiParams, id); }

public:
    LoFi() : info_(*builtin_info("lofi")), store_(info_.params) {
        update();
        mix_.snap();
        noise_.snap();
    }

    const PluginInfo& info() const override { return info_; }

    void prepare(float rate, std::size_t, std::size_t channels) override {
        rate_ = clamp_rate(rate);
        held_.assign(std::min(channels, kMaxBuiltinChannels), 0.0f);
        mix_.coef = noise_.coef = smoothing_coef_20ms(rate_);
        update();
        reset();
    }

    void reset() override {
        std::fill(held_.begin(), held_.end(), 0.0f);
        // Starting at 1 makes the very first frame capture a sample instead of playing the cleared
        // hold value.
        hold_phase_ = 1.0f;
        mix_.snap();
        noise_.snap();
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

    void process(std::span<const std::span<float>> buffers, std::size_t frames) override {
        const std::size_t nc = std::min(buffers.size(), held_.size());
        const std::size_t nf = frames_to_process(buffers, nc, frames);
        // 2^bits steps across -1 ... 1; `bits` is continuous.
        const float q = std::exp2(1.0f - store_.value(row("bits")));
        // Fraction of a held sample that passes per frame. A setting of 11025 at a rate of 44100
        // gives 0.25, so a new value is taken every fourth frame once running. The cap at 1 means
        // a setting above the real rate simply captures every frame.
        const float h = std::min(store_.value(row("sample_rate")) / rate_, 1.0f);
        for (std::size_t i = 0; i < nf; ++i) {
            const float mix = mix_.step();
            const float a = noise_.step();
            hold_phase_ += h;
            // Decided once per frame, before the channel loop, so all channels capture on the same
            // frame and stay aligned.
            const bool sample_now = hold_phase_ >= 1.0f;
            for (std::size_t c = 0; c < nc; ++c) {
                float& sample = buffers[c][i];
                const float x = clean(sample);
                if (sample_now) {
                    // Each channel draws its own noise value. It is added before rounding, so it
                    // can push a sample to a neighbouring step. At zero noise the generator does
                    // not advance.
                    const float r = a > 0.0f ? fx::white(random_) * a : 0.0f;
                    // With 8 bits q is 2^-7 = 0.0078125, so an input of 0.3 is 38.4 steps, rounds
                    // to 38 and is held as 0.296875.
                    held_[c] = std::round((x + r) / q) * q;
                }
                sample = held_[c] * mix + x * (1.0f - mix);
            }
            // Subtracting 1 instead of clearing keeps the fractional remainder, which holds the
            // average capture rate right when the rates do not divide evenly.
            if (sample_now)
                hold_phase_ -= 1.0f;
        }
    }

private:
    void update() {
        fx::retarget(mix_, store_.value(row("mix")) / 100.0f);
        const float noise = store_.value(row("noise")) / 100.0f;
        // Squaring gives finer control at the low end: 50 percent yields an amplitude of 0.025 and
        // 100 percent yields 0.1.
        fx::retarget(noise_, noise * noise * 0.1f);
    }

    const PluginInfo& info_;
    ParamStore store_;
    std::vector<float> held_;
    float rate_ = 48000.0f;
    float hold_phase_ = 1.0f;   // reaching 1 takes a new sample
    // Must start at a nonzero value, because from zero the generator never moves and white() would
    // return -1 each time.
    std::uint32_t random_ = 77; // runs on across resets
    Smoothed mix_;
    Smoothed noise_; // amplitude
};

constexpr auto kRectifierParams = param_table({
    choice("mode", "Mode", 1, "Half Wave|Full Wave"),
    param("mix", "Mix", 0, 100, 100, U::Percent, Lin),
    param("output", "Output", -24, 12, 0, U::Db, Lin),
});

// Replaces the wave with its positive half or its absolute value. Either result leans to the
// positive side, so a DC blocker follows on each channel before the blend with the dry input.
class Rectifier final : public BuiltinPlugin {
    static consteval std::size_t row(std::string_view id) { return param_index(kRectifierParams, id); }

public:
    Rectifier() : info_(*builtin_info("rectifier")), store_(info_.params) {
        update();
        mix_.snap();
        output_.snap();
    }

    const PluginInfo& info() const override { return info_; }

    void prepare(float rate, std::size_t, std::size_t channels) override {
        rate_ = clamp_rate(rate);
        dc_.assign(std::min(channels, kMaxBuiltinChannels), fx::DcBlocker{});
        for (auto& dc : dc_)
            dc.setup(10.0f, rate_);
        mix_.coef = output_.coef = smoothing_coef_20ms(rate_);
        // The targets are refreshed before reset(), which snaps mix and output onto them and so
        // starts the stream without a glide.
        update();
        reset();
    }

    void reset() override {
        for (auto& dc : dc_)
            dc.clear();
        mix_.snap();
        output_.snap();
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

    void process(std::span<const std::span<float>> buffers, std::size_t frames) override {
        const std::size_t nc = std::min(buffers.size(), dc_.size());
        const std::size_t nf = frames_to_process(buffers, nc, frames);
        // Read once per block, so a mode change applies from the next process() call without a
        // crossfade. Only index 1 means full wave; any other falls back to half wave.
        const bool full_wave = fx::choice_index(store_.value(row("mode"))) == 1;
        for (std::size_t i = 0; i < nf; ++i) {
            const float mix = mix_.step();
            const float g = output_.step();
            for (std::size_t c = 0; c < nc; ++c) {
                float& sample = buffers[c][i];
                const float x = clean(sample);
                // An input of -0.4 becomes 0.4 in full wave and 0 in half wave; positive input is
                // the same in both.
                const float r = full_wave ? std::fabs(x) : std::max(x, 0.0f);
                // Runs even when mix is 0, so the filter history is up to date when the effect is
                // faded in.
                const float y = dc_[c].tick(r);
                sample = (y * mix + x * (1.0f - mix)) * g;
            }
        }
    }

private:
    void update() {
        fx::retarget(mix_, store_.value(row("mix")) / 100.0f);
        fx::retarget(output_, db_to_gain(store_.value(row("output"))));
    }

    const PluginInfo& info_;
    ParamStore store_;
    std::vector<fx::DcBlocker> dc_;
    float rate_ = 48000.0f;
    Smoothed mix_;
    Smoothed output_;
};

// Band gains of the subharmonic bottom out at -120 dB instead of -144.
float band_gain(float db) {
    // The bottom of the range, and NaN, give a true zero, so a band turned fully down is silent.
    // The cap at 200 dB keeps pow() finite; -6 dB gives about 0.501.
    if (std::isnan(db) || db <= -120.0f)
        return 0.0f;
    return std::pow(10.0f, std::min(db, 200.0f) / 20.0f);
}

constexpr auto kSubharmonicParams = param_table({
    param("input", "Input", -18, 18, 0, U::Db, Lin),
    choice("range", "Range", 2, "120-180 Hz|80-120 Hz|60-90 Hz|40-60 Hz"),
    param("lower_gain", "Lower Gain", -120, 24, 0, U::Db, Lin),
    param("upper_gain", "Upper Gain", -120, 24, -6, U::Db, Lin),
    param("direct_gain", "Direct Gain", -120, 24, -120, U::Db, Lin),
    toggle("lower_solo", "Lower Solo", 0),
    toggle("upper_solo", "Upper Solo", 0),
    toggle("direct_solo", "Direct Solo", 0),
    param("drive", "Drive", -18, 18, 0, U::Db, Lin),
    choice("character", "Character", 0, "Clean I|Clean II|Resonant I|Resonant II|Distort I|Distort II"),
    param("hp_freq", "HP Freq", 5, 1000, 20, U::Hz, Log),
    param("hp_q", "HP Q", 0.1f, 5, 0.707f, U::None, Log),
    param("lp_freq", "LP Freq", 5, 1000, 200, U::Hz, Log),
    param("lp_q", "LP Q", 0.1f, 5, 0.707f, U::None, Log),
    param("mix", "Mix", 0, 100, 50, U::Percent, Lin),
    toggle("wet_solo", "Wet Solo", 0),
    param("output", "Output", -18, 18, 0, U::Db, Lin),
});

// Adds tones an octave below the input. Two band-passes pick out a lower and an upper band, each
// is halved in frequency and low-passed, and both are summed with a low-passed direct path. The
// sum is driven through the chosen character curve, then the output high-pass and low-pass, and
// mixed with the dry signal.
class Subharmonic final : public BuiltinPlugin {
    static consteval std::size_t row(std::string_view id) { return param_index(kSubharmonicParams, id); }
    static constexpr float kButterworthQ = 0.70710677f;

    // One frequency band halved in frequency by flipping its sign once a cycle.
    struct Band {
        // Polarity now applied to the band, either 1 or -1.
        float sign = 1.0f;
        // Peak level of the band, which scales the crossing thresholds so that detection works
        // alike for quiet and loud input.
        float env = 0.0f;
        // Set once the wave has gone clearly negative. A flip needs it and clears it, so ripple
        // around zero cannot cause several flips in one cycle.
        bool armed = false;
    };
    struct Channel {
        // F1 lower band-pass, F2 lower low-pass, F3 upper band-pass, F4 upper
        // low-pass, F5 direct low-pass, F6 output high-pass, F7 output low-pass.
        std::array<Biquad, 7> f{};
        Band lower, upper;
        fx::DcBlocker dc;
    };

public:
    Subharmonic() : info_(*builtin_info("subharmonic")), store_(info_.params) {
        update();
        for (Smoothed* s : smoothed())
            s->snap();
    }

    const PluginInfo& info() const override { return info_; }

    void prepare(float rate, std::size_t, std::size_t channels) override {
        rate_ = clamp_rate(rate);
        // Has to come before update(), which writes the filter coefficients into the channels that
        // exist at that moment.
        channels_.assign(std::min(channels, kMaxBuiltinChannels), Channel{});
        for (auto& ch : channels_)
            ch.dc.setup(5.0f, rate_);
        for (Smoothed* s : smoothed())
            s->coef = smoothing_coef_20ms(rate_);
        update();
        reset();
    }

    void reset() override {
        for (auto& ch : channels_) {
            for (auto& f : ch.f)
                f.clear();
            // A fresh Band puts the sign back to 1, so playback after a reset starts with the same
            // polarity each time.
            ch.lower = ch.upper = Band{};
            ch.dc.clear();
        }
        for (Smoothed* s : smoothed())
            s->snap();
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

    // Time for the sharpest resonance at the lowest filter frequency to fall by 60 dB.
    std::uint64_t tail() override {
        // The floor of 2 stands for the two band-pass filters, which are designed with a Q of 2
        // whatever the parameters say.
        const float q_max =
            std::max({store_.value(row("hp_q")), store_.value(row("lp_q")), character_q(), 2.0f});
        const float f_min = std::max(
            std::min({store_.value(row("hp_freq")), store_.value(row("lp_freq")), 0.75f * bands().first}),
            1.0f);
        // A resonance decays as exp(-pi f t / Q), and 6.9 is about ln(1000), the 60 dB drop. With
        // the default parameters Q is 2 and the lowest frequency 20 Hz, which gives about 0.22 s,
        // or some 10540 samples at 48000.
        return fx::samples_of(static_cast<double>(q_max) * 6.9 / (std::numbers::pi * f_min) * rate_);
    }

    void process(std::span<const std::span<float>> buffers, std::size_t frames) override {
        const std::size_t nc = std::min(buffers.size(), channels_.size());
        const std::size_t nf = frames_to_process(buffers, nc, frames);
        const std::int64_t character = fx::choice_index(store_.value(row("character")));
        const float tanh_quarter = std::tanh(0.25f);
        for (std::size_t i = 0; i < nf; ++i) {
            const float in = input_.step();
            const float lg = lower_.step();
            const float ug = upper_.step();
            const float dg = direct_.step();
            const float drive = drive_.step();
            const float dry = dry_.step();
            const float wet = wet_.step();
            const float out = output_.step();
            for (std::size_t c = 0; c < nc; ++c) {
                Channel& ch = channels_[c];
                float& sample = buffers[c][i];
                // The input gain is applied here, ahead of the split, so it changes the dry signal
                // as well as the drive into the bands.
                const float u = clean(sample) * in;
                const float d = ch.f[4].tick(u);
                // Flipping the sign leaves sharp-edged harmonics along with the halved tone; the
                // low-pass after it takes most of them away. The upper band below works the same
                // way.
                const float lo = ch.f[1].tick(half_frequency(ch.lower, ch.f[0].tick(u)));
                const float hi = ch.f[3].tick(half_frequency(ch.upper, ch.f[2].tick(u)));
                float w = (hi * ug + lo * lg + d * dg) * drive;
                // Characters 2 and 3 share the default tanh curve and differ from character 0 only
                // in the Q that character_q() gives the band low-passes.
                switch (character) {
                case 1:
                    // A softer knee than tanh: an input of 1 gives 0.707 here against 0.762.
                    w = w / std::sqrt(w * w + 1.0f);
                    break;
                case 4:
                    // The shift of 0.25 makes the curve lopsided. Subtracting tanh_quarter keeps
                    // silence at 0, and the division keeps the shaped value between -1 and about
                    // 0.607. The uneven halves create an offset, hence the DC blocker in this case
                    // alone.
                    w = ch.dc.tick((std::tanh(w + 0.25f) - tanh_quarter) / (1.0f + tanh_quarter));
                    break;
                case 5:
                    w = std::clamp(w, -1.0f, 1.0f);
                    break;
                default:
                    w = std::tanh(w);
                    break;
                }
                // The output filters come after the curve, so they also shape the harmonics it
                // creates, and they leave the dry signal untouched.
                const float o = ch.f[6].tick(ch.f[5].tick(w));
                sample = (o * wet + u * dry) * out;
            }
        }
    }

private:
    // Follows the band's envelope and flips the sign on every rising crossing
    // past a tenth of it, so k x sign runs at half the band's frequency.
    float half_frequency(Band& band, float k) {
        const float mag = std::fabs(k);
        // Rises at once to a new peak and otherwise decays exponentially, so the thresholds follow
        // a fading note down.
        band.env = band.env < mag ? mag : flush(band.env * env_decay_);
        // With an envelope of 0.5 the band arms below -0.05 and flips above 0.05. One flip per
        // cycle makes the pattern repeat every two cycles, so 60 Hz comes out as 30 Hz. In silence
        // both comparisons are strict against 0, so nothing flips.
        if (k < -0.1f * band.env) {
            band.armed = true;
        } else if (k > 0.1f * band.env && band.armed) {
            band.armed = false;
            band.sign = -band.sign;
        }
        return k * band.sign;
    }

    std::pair<float, float> bands() const {
        const float v = store_.value(row("range"));
        // Centre frequencies of the lower and upper band. Values that are negative or not finite
        // select the first range; 2 and anything above 3 end at 60 and 90 Hz.
        const std::int64_t idx = std::isfinite(v) ? arith::round_i64(v) : -1;
        if (idx < 0 || idx == 0)
            return {120.0f, 180.0f};
        if (idx == 1)
            return {80.0f, 120.0f};
        if (idx == 3)
            return {40.0f, 60.0f};
        return {60.0f, 90.0f};
    }

    float character_q() const {
        // Q of the low-passes behind the halved bands. tail() uses it as well, so a more resonant
        // character added here lengthens the reported tail by itself.
        switch (fx::choice_index(store_.value(row("character")))) {
        case 2:
            return 2.0f;
        case 3:
            return 4.0f;
        default:
            return kButterworthQ;
        }
    }

    std::array<Smoothed*, 8> smoothed() {
        // The constructor, prepare() and reset() reach the smoothed values only through this list.
        // A new Smoothed member must be added here, or it will never be snapped or get its
        // coefficient.
        return {&input_, &lower_, &upper_, &direct_, &drive_, &dry_, &wet_, &output_};
    }

    void update() {
        const bool lower_solo = store_.value(row("lower_solo")) >= 0.5f;
        const bool upper_solo = store_.value(row("upper_solo")) >= 0.5f;
        const bool direct_solo = store_.value(row("direct_solo")) >= 0.5f;
        // Once any solo is on, only soloed paths keep their gain, and several solos add up. The
        // dry signal is muted too, through no_dry below.
        const bool any_solo = lower_solo || upper_solo || direct_solo;
        fx::retarget(lower_, !any_solo || lower_solo ? band_gain(store_.value(row("lower_gain"))) : 0.0f);
        fx::retarget(upper_, !any_solo || upper_solo ? band_gain(store_.value(row("upper_gain"))) : 0.0f);
        fx::retarget(direct_, !any_solo || direct_solo ? band_gain(store_.value(row("direct_gain"))) : 0.0f);
        fx::retarget(input_, db_to_gain(store_.value(row("input"))));
        fx::retarget(drive_, db_to_gain(store_.value(row("drive"))));
        fx::retarget(output_, db_to_gain(store_.value(row("output"))));
        const float mix = store_.value(row("mix")) / 100.0f;
        // Wet and dry are both at full level at 50 percent, and only one fades on either side: a
        // mix of 25 percent gives wet 0.5 and dry 1.
        fx::retarget(wet_, std::min(mix * 2.0f, 1.0f));
        const bool no_dry = any_solo || store_.value(row("wet_solo")) >= 0.5f;
        fx::retarget(dry_, no_dry ? 0.0f : std::min((1.0f - mix) * 2.0f, 1.0f));
        // Envelope decay per sample for a time constant of 50 ms, about 0.99958 at 48000.
        env_decay_ = std::exp(-1.0f / (0.05f * rate_));

        const auto [f_lo, f_hi] = bands();
        const float cq = character_q();
        // The order must match the indices process() uses on Channel::f. The band low-passes sit
        // at 0.75 of the band centre, above the halved tone: a 60 Hz band gives 30 Hz under a 45
        // Hz cutoff.
        const BiquadCoefficients c[7] = {
            Biquad::design(BiquadKind::BandPass, f_lo, 2.0f, 0.0f, rate_),
            Biquad::design(BiquadKind::LowPass, 0.75f * f_lo, cq, 0.0f, rate_),
            Biquad::design(BiquadKind::BandPass, f_hi, 2.0f, 0.0f, rate_),
            Biquad::design(BiquadKind::LowPass, 0.75f * f_hi, cq, 0.0f, rate_),
            Biquad::design(BiquadKind::LowPass, f_hi, kButterworthQ, 0.0f, rate_),
            Biquad::design(BiquadKind::HighPass, store_.value(row("hp_freq")), store_.value(row("hp_q")),
                           0.0f, rate_),
            Biquad::design(BiquadKind::LowPass, store_.value(row("lp_freq")), store_.value(row("lp_q")), 0.0f,
                           rate_),
        };
        // New coefficients apply at once, without smoothing. Before prepare() there are no
        // channels and the loop does nothing, which is why prepare() calls update() again.
        for (auto& ch : channels_)
            for (std::size_t k = 0; k < 7; ++k)
                ch.f[k].set(c[k]);
    }

    const PluginInfo& info_;
    ParamStore store_;
    std::vector<Channel> channels_;
    float rate_ = 48000.0f;
    float env_decay_ = 0.0f;
    Smoothed input_, lower_, upper_, direct_, drive_, dry_, wet_, output_;
};

} // namespace

namespace makers {

// This maker and the three after it return a processor that still needs prepare() before it
// changes any audio.
std::unique_ptr<Plugin> saturator() {
    return std::make_unique<Saturator>();
}
std::unique_ptr<Plugin> lofi() {
    return std::make_unique<LoFi>();
}
std::unique_ptr<Plugin> rectifier() {
    return std::make_unique<Rectifier>();
}
std::unique_ptr<Plugin> subharmonic() {
    return std::make_unique<Subharmonic>();
}

} // namespace makers

} // namespace velmora::dsp

namespace velmora::dsp::tables {

// A const at namespace scope is normally private to its source file; extern gives these four
// tables external linkage so that other sources can refer to them.
extern const ParamTable saturator = kSaturatorParams;
extern const ParamTable lofi = kLofiParams;
extern const ParamTable rectifier = kRectifierParams;
extern const ParamTable subharmonic = kSubharmonicParams;

} // namespace velmora::dsp::tables
