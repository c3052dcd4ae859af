// Gain, trim, polarity, DC blocking, the test-signal generator and dither.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "builtin_makers.h"
#include "velmora/dsp/builtin.h"
#include "velmora/dsp/catalogue.h"
#include "velmora/dsp/oscillator.h"

namespace velmora::dsp {

namespace {

using namespace param_words;

// The utilities treat -96 dB, their lowest setting, as silence.
float level_gain(float db) {
    // NaN is tested on its own because it fails every comparison, so `db <= -96` would let it
    // through to pow. The lowest setting gives an exact 0 rather than about 0.000016.
    if (std::isnan(db) || db <= -96.0f)
        return 0.0f;
    // -6 dB gives about 0.501. The cap at 200 dB bounds the factor at 1e10, so even an infinite
    // level yields a finite gain.
    return std::pow(10.0f, std::min(db, 200.0f) / 20.0f);
}

// A value that is not finite leaves the old target standing, since one NaN target would carry over
// into every later smoothed step.
void retarget(Smoothed& s, float value) {
    if (std::isfinite(value))
        s.target = value;
}

// The result bounds the channel loops in process, so buffers past the limit are left untouched.
std::size_t prepared_channels(std::size_t channels) {
    return std::min(channels, kMaxBuiltinChannels);
}

constexpr auto kGainParams = param_table({param("gain", "Gain", -96, 24, 0, U::Db, Lin)});

// The range stops at +12 dB where `gain` reaches +24. Both bottom out at the -96 dB that
// level_gain turns into silence.
constexpr auto kTrimParams = param_table({
    param("gain", "Trim", -96, 12, 0, U::Db, Lin),
    toggle("invert", "Phase Invert", 0),
});

// `gain` and `trim`: a smoothed level, trim with a polarity switch.
class GainProcessor final : public BuiltinPlugin {
public:
    // `invert` is kNoParamRow where the table has no polarity switch.
    GainProcessor(const PluginInfo& info, float time_constant, std::size_t gain, std::size_t invert)
        : info_(info), store_(info.params), time_constant_(time_constant), gain_row_(gain),
          invert_row_(invert) {}

    const PluginInfo& info() const override { return info_; }

    // The order matters: snap comes after the new target is set, so the first block starts at the
    // stored level instead of gliding up or down to it. At 48 kHz a time constant of 0.02 s is 960
    // frames.
    void prepare(float rate, std::size_t, std::size_t channels) override {
        channels_ = prepared_channels(channels);
        gain_.coef = one_pole_coef(time_constant_ * clamp_rate(rate));
        retarget(gain_, target());
        gain_.snap();
    }

    void reset() override { gain_.snap(); }

    bool set_param(std::string_view id, float value) override {
        if (!store_.set(id, value))
            return false;
        // There is no snap here, so the change is spread over the coming frames in process.
        retarget(gain_, target());
        return true;
    }

    std::optional<float> get_param(std::string_view id) override { return store_.get(id); }

    void process(std::span<const std::span<float>> buffers, std::size_t frames) override {
        // channels_ is 0 until prepare has run, so an earlier call changes nothing.
        const std::size_t nc = std::min(buffers.size(), channels_);
        const std::size_t nf = frames_to_process(buffers, nc, frames);
        if (gain_.current != gain_.target) {
            for (std::size_t i = 0; i < nf; ++i) {
                // One step per frame, outside the channel loop: stepping per channel would speed
                // up the glide and give the channels of one frame different gains.
                const float g = gain_.step();
                for (std::size_t c = 0; c < nc; ++c)
                    buffers[c][i] *= g;
            }
        } else if (gain_.current != 1.0f) {
            // A settled level needs no stepping. At exactly 1 neither branch runs and the samples
            // pass through bit for bit.
            const float g = gain_.current;
            for (std::size_t c = 0; c < nc; ++c)
                for (float& s : buffers[c].first(nf))
                    s *= g;
        }
    }

private:
    // The polarity is folded into the smoothed gain, so flipping it at 0.5 glides through 0 to
    // -0.5 instead of jumping. A toggle value of 0.5 or more counts as on.
    float target() const {
        const float sign = invert_row_ != kNoParamRow && store_.value(invert_row_) >= 0.5f ? -1.0f : 1.0f;
        return sign * level_gain(store_.value(gain_row_));
    }

    // Held by reference, not copied, because callers may compare the address of info() with the
    // catalogue row. It is declared before store_, which is built from it.
    const PluginInfo& info_;
    ParamStore store_;
    float time_constant_; // seconds
    std::size_t gain_row_;
    std::size_t invert_row_;
    std::size_t channels_ = 0;
    Smoothed gain_{1.0f, 1.0f, 0.0f};
};

constexpr std::array<ParamSpec, 0> kInvertParams{};

// Has no parameters and no signal history; the channel count is all that prepare has to set.
class InvertProcessor final : public BuiltinPlugin {
public:
    InvertProcessor() : info_(*builtin_info("invert")) {}

    const PluginInfo& info() const override { return info_; }
    void prepare(float, std::size_t, std::size_t channels) override {
        channels_ = prepared_channels(channels);
    }
    void reset() override {}
    bool set_param(std::string_view, float) override { return false; }
    std::optional<float> get_param(std::string_view) override { return std::nullopt; }
    // Holds only as long as process does nothing but flip signs; a gain or filter added there
    // would make this answer wrong.
    Passes passes() const override { return Passes::inverted; }

    // Flipping the top bit turns 0.5 (0x3F000000) into -0.5 (0xBF000000), and a second pass
    // restores the input exactly.
    void process(std::span<const std::span<float>> buffers, std::size_t frames) override {
        const std::size_t nc = std::min(buffers.size(), channels_);
        const std::size_t nf = frames_to_process(buffers, nc, frames);
        // The sign bit itself: 0 becomes -0 and NaN keeps its payload.
        for (std::size_t c = 0; c < nc; ++c)
            for (float& s : buffers[c].first(nf))
                s = std::bit_cast<float>(std::bit_cast<std::uint32_t>(s) ^ 0x80000000u);
    }

private:
    const PluginInfo& info_;
    std::size_t channels_ = 0;
};

constexpr auto kDcOffsetRemovalParams = param_table({param("cutoff", "Cutoff", 1, 40, 5, U::Hz, Log)});

// Computes y = r * previous y + (x - previous x) per channel. A constant input has a difference of
// 0, so what it left in the output shrinks by the factor r each sample.
class DcBlocker final : public BuiltinPlugin {
    // Evaluated at compile time, so reading a parameter while processing needs no string search.
    static consteval std::size_t row(std::string_view id) { return param_index(kDcOffsetRemovalParams, id); }

    // The pole is repeated in each channel's state so that process can work on one local copy
    // holding everything the loop reads.
    struct State {
        float r = 0.0f;
        float previous_in = 0.0f;
        float previous_out = 0.0f;
    };

public:
    DcBlocker() : info_(*builtin_info("dc_offset_removal")), store_(info_.params) {}

    const PluginInfo& info() const override { return info_; }

    void prepare(float rate, std::size_t, std::size_t channels) override {
        rate_ = clamp_rate(rate);
        // rate_ has to be set first because pole() divides by it. Assigning sizes the vector and
        // clears old history at once, so process never has to allocate.
        states_.assign(prepared_channels(channels), State{pole(), 0.0f, 0.0f});
    }

    // Clears the history only; r still matches the stored cutoff and stays.
    void reset() override {
        for (auto& s : states_)
            s.previous_in = s.previous_out = 0.0f;
    }

    bool set_param(std::string_view id, float value) override {
        if (!store_.set(id, value))
            return false;
        // The histories are kept, so a cutoff change carries on from the current output rather
        // than restarting the filter.
        const float r = pole();
        for (auto& s : states_)
            s.r = r;
        return true;
    }

    std::optional<float> get_param(std::string_view id) override { return store_.get(id); }

    void process(std::span<const std::span<float>> buffers, std::size_t frames) override {
        const std::size_t nc = std::min(buffers.size(), states_.size());
        const std::size_t nf = frames_to_process(buffers, nc, frames);
        for (std::size_t c = 0; c < nc; ++c) {
            State s = states_[c];
            for (float& sample : buffers[c].first(nf)) {
                // Through the feedback, a single NaN or infinity would otherwise spoil every later
                // output of the channel.
                const float x = std::isfinite(sample) ? sample : 0.0f;
                // The input difference first: added to 0.5 first, a small output would
                // lose its low bits and the blocker would stall short of removing the offset.
                const float y = flush(s.r * s.previous_out + (x - s.previous_in));
                s.previous_in = x;
                s.previous_out = y;
                sample = y;
            }
            // Without this write-back the next block would start from stale history and click at
            // the boundary.
            states_[c] = s;
        }
    }

private:
    // The default 5 Hz at 48 kHz gives exp(-0.000654), about 0.99935; 40 Hz gives about 0.99478
    // and settles faster. The result must stay below 1 for the filter to decay.
    float pole() const {
        float cutoff = store_.value(row("cutoff"));
        // std::clamp hands a NaN back unchanged, so it has to be replaced before the clamp below.
        if (!std::isfinite(cutoff))
            cutoff = 5.0f;
        return std::exp(-2.0f * std::numbers::pi_v<float> * std::clamp(cutoff, 0.1f, 1000.0f) / rate_);
    }

    const PluginInfo& info_;
    ParamStore store_;
    std::vector<State> states_;
    float rate_ = 48000.0f;
};

// The order of the waveform names is part of the contract: process casts the chosen index straight
// to OscillatorWave.
constexpr auto kSignalGeneratorParams = param_table({
    choice("waveform", "Waveform", 0, "Sine|Square|Saw|Triangle|White Noise|Pink Noise"),
    param("freq", "Frequency", 20, 20000, 1000, U::Hz, Log),
    param("level", "Level", -96, 0, -20, U::Db, Lin),
});

// Replaces its input with one generated signal, the same on all prepared channels, with level and
// frequency smoothed per frame.
class SignalGenerator final : public BuiltinPlugin {
    static consteval std::size_t row(std::string_view id) { return param_index(kSignalGeneratorParams, id); }

public:
    SignalGenerator() : info_(*builtin_info("signal_generator")), store_(info_.params) {
        // A fixed seed, so new instances begin their noise from the same state.
        oscillator_.noise = 12648430;
    }

    const PluginInfo& info() const override { return info_; }

    void prepare(float rate, std::size_t, std::size_t channels) override {
        rate_ = clamp_rate(rate);
        channels_ = prepared_channels(channels);
        level_.coef = freq_.coef = one_pole_coef(0.02f * rate_);
        // Targets first, then reset, which snaps both smoothers to them; the other way round the
        // first block would glide from old values.
        update();
        reset();
    }

    void reset() override {
        oscillator_.restart();
        level_.snap();
        freq_.snap();
    }

    bool set_param(std::string_view id, float value) override {
        if (!store_.set(id, value))
            return false;
        // Refreshes both targets whichever id was set. The waveform needs no target, as process
        // reads it from the store at the start of a block.
        update();
        return true;
    }

    std::optional<float> get_param(std::string_view id) override { return store_.get(id); }

    void process(std::span<const std::span<float>> buffers, std::size_t frames) override {
        const std::size_t nc = std::min(buffers.size(), channels_);
        const std::size_t nf = frames_to_process(buffers, nc, frames);
        const float code = std::round(store_.value(row("waveform")));
        // The range is checked before the cast, and a NaN fails both comparisons and falls back to
        // Sine.
        const auto wave = code >= 0.0f && code <= 5.0f ? static_cast<OscillatorWave>(static_cast<int>(code))
                                                       : OscillatorWave::Sine;
        for (std::size_t i = 0; i < nf; ++i) {
            const float level = level_.step();
            const float freq = freq_.step();
            // The oscillator takes its frequency in cycles per frame: 1000 Hz at 48 kHz is about
            // 0.0208.
            const float v = level * oscillator_.next_sample(wave, freq / rate_);
            for (std::size_t c = 0; c < nc; ++c)
                buffers[c][i] = v;
        }
    }

private:
    void update() {
        retarget(level_, level_gain(store_.value(row("level"))));
        retarget(freq_, store_.value(row("freq")));
    }

    const PluginInfo& info_;
    ParamStore store_;
    std::size_t channels_ = 0;
    float rate_ = 48000.0f;
    Oscillator oscillator_;
    // Matches the table's default of -20 dB, a factor of 0.1.
    Smoothed level_{0.1f, 0.1f, 0.0f};
    Smoothed freq_{1000.0f, 1000.0f, 0.0f};
};

constexpr auto kDitherParams = param_table({
    choice("bits", "Bit Depth", 0, "16|20|24"),
    toggle("noise_shaping", "Noise Shaping", 0),
});

// TPDF dither to 16, 20 or 24 bits, with optional first-order error feedback.

class Ditherer final : public BuiltinPlugin {
    static consteval std::size_t row(std::string_view id) { return param_index(kDitherParams, id); }

public:
    Ditherer() : info_(*builtin_info("dither")), store_(info_.params) {}

    const PluginInfo& info() const override { return info_; }

    void prepare(float, std::size_t, std::size_t channels) override {
        errors_.assign(prepared_channels(channels), 0.0f);
    }

    // Only the error feedback is cleared. The noise generator runs on, so a reset instance does
    // not repeat its earlier output.
    void reset() override { std::fill(errors_.begin(), errors_.end(), 0.0f); }

    bool set_param(std::string_view id, float value) override { return store_.set(id, value).has_value(); }

    std::optional<float> get_param(std::string_view id) override { return store_.get(id); }

    void process(std::span<const std::span<float>> buffers, std::size_t frames) override {
        const std::size_t nc = std::min(buffers.size(), errors_.size());
        const std::size_t nf = frames_to_process(buffers, nc, frames);
        const float choice = std::round(store_.value(row("bits")));
        // Maps the choice index to a depth; whatever is not 1 or 2 means 16 bits.
        const int bits = choice == 1.0f ? 20 : choice == 2.0f ? 24 : 16;
        // For 16 bits this is 2^-15, or 1/32768.
        const float q = std::ldexp(1.0f, 1 - bits); // one step of a signed bits-bit sample
        const bool shaping = store_.value(row("noise_shaping")) >= 0.5f;
        for (std::size_t c = 0; c < nc; ++c) {
            float& error = errors_[c];
            for (float& sample : buffers[c].first(nf)) {
                float x = sample;
                // Exact silence stays silent instead of turning into dither noise. It also drops
                // the carried error and draws no random numbers.
                if (x == 0.0f || !std::isfinite(x)) {
                    sample = 0.0f;
                    error = 0.0f;
                    continue;
                }
                // Taking off the previous sample's error leaves the difference of successive
                // errors in the output, which moves the noise towards high frequencies.
                if (shaping)
                    x -= error;
                const float w1 = uniform();
                const float w2 = uniform();
                // The sum of two uniform values has a triangular distribution; halved and scaled,
                // it spans one step either way, from -q up to q.
                const float d = (w1 + w2) / 2.0f * q;
                const float y = std::round((x + d) / q) * q;
                // Measured before the clamp, so clipping never enters the feedback. With x = 0.3q
                // and d = 0.4q, y rounds to q and the next shaped sample is lowered by 0.7q.
                error = y - x;
                // The signed range is uneven: 16 bits reach down to -1 but only up to 32767/32768.
                sample = std::clamp(y, -1.0f, 1.0f - q);
            }
        }
    }

private:
    // One xorshift step as a value in [-1, 1).
    float uniform() {
        std::uint32_t x = noise_;
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        noise_ = x;
        // The top 24 bits fit a float exactly. Scaling gives [0, 2), so the largest result stays
        // just below 1.
        return static_cast<float>(x >> 8) * 0x1p-23f - 1.0f;
    }

    const PluginInfo& info_;
    ParamStore store_;
    std::vector<float> errors_; // per channel
    // Must not be 0, which xorshift maps to itself. All channels draw from this one sequence in
    // turn, so with several channels the noise depends on how the audio is split into blocks.
    std::uint32_t noise_ = 53630;
};

} // namespace

namespace makers {

std::unique_ptr<Plugin> gain() {
    return std::make_unique<GainProcessor>(*builtin_info("gain"), 0.02f, param_index(kGainParams, "gain"),
                                           kNoParamRow);
}
// Shares the class with `gain` but glides in half the time and names a polarity row.
std::unique_ptr<Plugin> trim() {
    return std::make_unique<GainProcessor>(*builtin_info("trim"), 0.01f, param_index(kTrimParams, "gain"),
                                           param_index(kTrimParams, "invert"));
}
std::unique_ptr<Plugin> invert() {
    return std::make_unique<InvertProcessor>();
}
std::unique_ptr<Plugin> dc_offset_removal() {
    return std::make_unique<DcBlocker>();
}
std::unique_ptr<Plugin> signal_generator() {
    return std::make_unique<SignalGenerator>();
}
std::unique_ptr<Plugin> dither() {
    return std::make_unique<Ditherer>();
}

} // namespace makers

} // namespace velmora::dsp

namespace velmora::dsp::tables {

// A const at namespace scope is private to its source file by default; `extern` makes these tables
// visible to others.
extern const ParamTable gain = kGainParams;
extern const ParamTable trim = kTrimParams;
extern const ParamTable invert = kInvertParams;
extern const ParamTable dc_offset_removal = kDcOffsetRemovalParams;
extern const ParamTable signal_generator = kSignalGeneratorParams;
extern const ParamTable dither = kDitherParams;

} // namespace velmora::dsp::tables
