// The phaser (an LFO-swept chain of first-order all-passes with feedback) and
// the ring modulator (ring, vibrato or tuned comb around a modulated carrier).

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "builtin_makers.h"
#include "fx_common.h"
#include "velmora/dsp/builtin.h"
#include "velmora/dsp/catalogue.h"
#include "velmora/dsp/delay_line.h"

namespace velmora::dsp {

namespace {

using namespace param_words;

using fx::clean;

// A choice's default is an index into its list, so 2 here selects "6". The order of these choices
// must stay in step with kStageCounts in process().
constexpr auto kPhaserParams = param_table({
    param("rate", "Rate", 0.02f, 5, 0.5f, U::Hz, Log),
    param("depth", "Depth", 0, 100, 70, U::Percent, Lin),
    choice("stages", "Stages", 2, "2|4|6|8|12"),
    param("feedback", "Feedback", -95, 95, 40, U::Percent, Lin),
    param("center", "Center", 100, 4000, 800, U::Hz, Log),
    param("mix", "Mix", 0, 100, 50, U::Percent, Lin),
});

// For each channel, the input plus the fed-back chain output runs through the chosen number of
// all-passes, all tuned to one swept frequency. Mixing the result with the dry signal cancels the
// frequencies where the two arrive in opposite phase.
class Phaser final : public BuiltinPlugin {
    // The index is found in kPhaserParams but used on store_, which is built from the catalogue's
    // rows, so both must hold the same rows in the same order.
    static consteval std::size_t row(std::string_view id) { return param_index(kPhaserParams, id); }
    // Must be at least the largest entry of kStageCounts, as process() indexes z up to the chosen
    // count.
    static constexpr std::size_t kMaxStages = 12;

    struct Channel {
        std::array<float, kMaxStages> z{};
        float w = 0.0f; // last chain output, fed back into its input
    };

public:
    // The catalogue must hold an entry named "phaser", since the look-up is dereferenced
    // unchecked. update() sets the targets before snap() settles the smoothers on them.
    Phaser() : info_(*builtin_info("phaser")), store_(info_.params) {
        update();
        snap();
    }

    const PluginInfo& info() const override { return info_; }

    // The block size is ignored because nothing here is sized by it. Channels are allocated here,
    // so process() handles no more of them than this call asked for.
    void prepare(float rate, std::size_t, std::size_t channels) override {
        rate_ = clamp_rate(rate);
        channels_.assign(std::min(channels, kMaxBuiltinChannels), Channel{});
        depth_.coef = feedback_.coef = center_.coef = mix_.coef = fx::coef_for(0.03f, rate_);
        update();
        phase_ = 0.0f;
        snap();
    }

    // Clears the sound's history but keeps the parameters, so the next block starts at the current
    // settings without a glide.
    void reset() override {
        std::fill(channels_.begin(), channels_.end(), Channel{});
        phase_ = 0.0f;
        snap();
    }

    // A refused value leaves the targets as they were. Rate and stages have no smoother; process()
    // reads them from the store.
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

    std::uint64_t tail() override { return fx::samples_of(0.1 * rate_); }

    void process(std::span<const std::span<float>> buffers, std::size_t frames) override {
        // Buffers beyond the prepared channels are left untouched; before prepare() there are none
        // to process.
        const std::size_t nc = std::min(buffers.size(), channels_.size());
        const std::size_t nf = frames_to_process(buffers, nc, frames);
        static constexpr std::size_t kStageCounts[] = {2, 4, 6, 8, 12};
        // Index 2 gives 6 stages, for example. The cap at 4 keeps a larger index inside the five
        // entries.
        const std::size_t stages =
            kStageCounts[std::min<std::int64_t>(fx::choice_index(store_.value(row("stages"))), 4)];
        // Read once a call, so a new rate takes effect at the next block; the phase carries on
        // from where it was and does not jump.
        const float inc = fx::lfo_increment(store_.value(row("rate")), rate_);
        // Below half the sample rate, so the tangent's argument stays under pi/2, where the
        // tangent would blow up. At 48 kHz this is 21600 Hz.
        const float top = 0.45f * rate_;
        for (std::size_t i = 0; i < nf; ++i) {
            // The smoothers step once a frame, outside the channel loop; stepping them per channel
            // would make glides run faster with more channels.
            const float depth = depth_.step();
            const float feedback = feedback_.step();
            const float center = center_.step();
            const float mix = mix_.step();
            phase_ = fx::advance_phase(phase_, inc);
            for (std::size_t c = 0; c < nc; ++c) {
                Channel& ch = channels_[c];
                float& sample = buffers[c][i];
                const float x = clean(sample);
                // Full depth sweeps two octaves either side of the centre.
                const float f = std::clamp(center * std::exp2(2.0f * depth * fx::lfo_value(phase_, c, 0.25f)),
                                           20.0f, top);
                const float t = std::tan(std::numbers::pi_v<float> * f / rate_);
                // Each all-pass turns the phase by 90 degrees at f. A frequency of a quarter of
                // the sample rate gives t = 1 and a = 0; lower ones move a towards -1. As t is
                // positive, a stays between -1 and 1, which keeps the filter stable.
                const float a = (t - 1.0f) / (t + 1.0f);
                // The fed-back output is the previous frame's, as this frame's is not known yet.
                // All-passes have unit gain, so a feedback of at most 0.95 either way keeps the
                // loop gain below 1.
                float s = ch.w * feedback + x;
                for (std::size_t k = 0; k < stages; ++k) {
                    const float y = a * s + ch.z[k];
                    ch.z[k] = flush(s - a * y);
                    s = y;
                }
                ch.w = flush(s);
                // The notches are deepest at a mix of 50 %, where dry and wet have equal weight.
                sample = x * (1.0f - mix) + s * mix;
            }
        }
    }

private:
    // Turns the stored percentages into the fractions process() works with: a feedback of 40
    // becomes 0.4.
    void update() {
        fx::retarget(depth_, store_.value(row("depth")) / 100.0f);
        fx::retarget(feedback_, store_.value(row("feedback")) / 100.0f);
        fx::retarget(center_, store_.value(row("center")));
        fx::retarget(mix_, store_.value(row("mix")) / 100.0f);
    }
    void snap() {
        depth_.snap();
        feedback_.snap();
        center_.snap();
        mix_.snap();
    }

    // Declared before store_, because members are initialised in this order and store_ is built
    // from info_.params.
    const PluginInfo& info_;
    ParamStore store_;
    std::vector<Channel> channels_;
    float rate_ = 48000.0f;
    float phase_ = 0.0f;
    Smoothed depth_, feedback_, center_, mix_;
};

// How many passes round a feedback loop of gain `g` take to fall by 60 dB,
// plus the first.
double repeats(float g) {
    // Written as a negation so that a NaN also ends here. A gain below 0.001 has already fallen by
    // 60 dB after one pass.
    if (!(g >= 0.001f))
        return 1.0;
    // A gain of 0.5 loses 6.02 dB a pass, so 60 dB take 9.97 passes, and the result is 10.97. The
    // gain must stay below 1, where the logarithm is zero; tail() limits it to 0.99, for which the
    // cap of 500 applies.
    return std::min(-60.0 / (20.0 * std::log10(static_cast<double>(g))), 500.0) + 1.0;
}

// The order of the effects must match Mode, and that of the sources the numbers compared with
// `source` in process().
constexpr auto kRingModParams = param_table({
    choice("effect", "Effect", 0, "Ring|Frequency Mod|Resonator +|Resonator -"),
    param("frequency", "Frequency", 20, 5000, 440, U::Hz, Log),
    param("resonance", "Resonance", 0, 95, 50, U::Percent, Lin),
    choice("mod_source", "Mod Source", 0, "LFO|Envelope|Sample & Hold"),
    param("mod_rate", "Mod Rate", 0.05f, 20, 1, U::Hz, Log),
    param("mod_depth", "Mod Depth", 0, 100, 0, U::Percent, Lin),
    param("mix", "Mix", 0, 100, 100, U::Percent, Lin),
});

// One modulator and one carrier serve all channels, while each channel has its own delay line. The
// vibrato and the resonators use the lines; the ring effect leaves them alone.
class RingMod final : public BuiltinPlugin {
    static consteval std::size_t row(std::string_view id) { return param_index(kRingModParams, id); }
    enum Mode : std::int64_t { Ring = 0, FrequencyMod = 1, ResonatorPlus = 2, ResonatorMinus = 3 };
    // reset() returns to this fixed seed, so sample-and-hold draws the same sequence after each
    // reset.
    static constexpr std::uint32_t kSeed = 0x5EED1234;

public:
    RingMod() : info_(*builtin_info("ring_mod")), store_(info_.params) {
        update();
        snap();
        mode_ = fx::choice_index(store_.value(row("effect")));
    }

    const PluginInfo& info() const override { return info_; }

    // update() has to come before reset(), whose snap() settles on the targets. At 48 kHz the
    // lines get 9600 + 8 frames: 20 Hz lowered by two octaves is 5 Hz, a period of 9600 frames.
    void prepare(float rate, std::size_t, std::size_t channels) override {
        rate_ = clamp_rate(rate);
        // 200 ms: room for the comb at its lowest carrier frequency.
        lines_ = DelayLine::lines(std::min(channels, kMaxBuiltinChannels),
                                  static_cast<std::uint64_t>(rate_ / 5.0f) + 8);
        attack_ = fx::coef_for(0.005f, rate_);
        release_ = fx::coef_for(0.1f, rate_);
        frequency_.coef = resonance_.coef = depth_.coef = mix_.coef = fx::coef_for(0.02f, rate_);
        update();
        reset();
    }

    void reset() override {
        for (auto& line : lines_)
            line.clear();
        lfo_phase_ = carrier_phase_ = env_ = held_ = 0.0f;
        counter_ = 0;
        random_ = kSeed;
        mode_ = fx::choice_index(store_.value(row("effect")));
        snap();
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

    std::uint64_t tail() override {
        switch (fx::choice_index(store_.value(row("effect")))) {
        case Ring:
            // The ring effect multiplies frame by frame and holds no sound back.
            return 0;
        case FrequencyMod:
            return arith::sat_add_u(fx::samples_of(0.002 * rate_), 4);
        default: {
            // Kept below 1, as repeats() requires.
            const float g = std::clamp(store_.value(row("resonance")) / 100.0f, 0.0f, 0.99f);
            // The longest loop comes from the lowest carrier, up to two octaves down. With 440 Hz,
            // full depth and a resonance of 50 %, that is 110 Hz, so 10.97 passes of 436 frames
            // make about 4785 frames at 48 kHz.
            const double lowest = std::max(static_cast<double>(store_.value(row("frequency"))) *
                                               std::exp2(-2.0 * store_.value(row("mod_depth")) / 100.0),
                                           1.0);
            return fx::samples_of(repeats(g) * rate_ / lowest);
        }
        }
    }

    void process(std::span<const std::span<float>> buffers, std::size_t frames) override {
        const std::size_t nc = std::min(buffers.size(), lines_.size());
        const std::size_t nf = frames_to_process(buffers, nc, frames);
        const std::int64_t mode = fx::choice_index(store_.value(row("effect")));
        // Each effect stores a different signal in the lines, or none, so what the last one left
        // there would sound in the new one.
        if (mode != mode_) {
            for (auto& line : lines_)
                line.clear();
            mode_ = mode;
        }
        const std::int64_t source = fx::choice_index(store_.value(row("mod_source")));
        const float mod_rate = store_.value(row("mod_rate"));
        // Frames between two draws: 2400 for 20 Hz at 48 kHz. At least 1, since counter_ is
        // unsigned and is decremented right after it is set.
        const std::uint64_t hold = std::max<std::uint64_t>(
            fx::samples_of(static_cast<double>(rate_) / std::max(mod_rate, 0.05f)), 1);
        const float inc = fx::lfo_increment(mod_rate, rate_);
        const float top = 0.45f * rate_;
        for (std::size_t i = 0; i < nf; ++i) {
            // The peak over all channels, taken before the channel loop overwrites the buffers.
            // Non-finite samples are skipped so that they cannot lodge in env_.
            float level = 0.0f;
            for (std::size_t c = 0; c < nc; ++c) {
                const float v = buffers[c][i];
                if (std::isfinite(v))
                    level = std::max(level, std::fabs(v));
            }
            // Moves towards the level with the attack coefficient when rising and the release
            // coefficient when falling.
            env_ = flush(level + (env_ - level) * (level > env_ ? attack_ : release_));

            lfo_phase_ = fx::advance_phase(lfo_phase_, inc);
            const float lfo = std::sin(fx::kTwoPi * lfo_phase_);
            float u = lfo;
            if (source == 1) {
                // The envelope lies between 0 and 1, so it can only raise the carrier, whereas the
                // LFO swings it both ways.
                u = std::min(env_, 1.0f);
            } else if (source == 2) {
                if (counter_ == 0) {
                    held_ = fx::white(random_);
                    counter_ = hold;
                }
                --counter_;
                u = held_;
            }

            const float frequency = frequency_.step();
            const float depth = depth_.step();
            // Full depth spans two octaves each way: u = 1 multiplies the frequency by 4, u = -1
            // by a quarter.
            const float g2 = std::exp2(2.0f * depth * u);
            const float resonance = resonance_.step();
            const float mix = mix_.step();

            const float f = std::clamp(frequency * g2, 1.0f, top);
            carrier_phase_ += f / rate_;
            // One subtraction is enough, because f is at most 0.45 of the rate and the phase grows
            // by less than 1 a frame.
            if (carrier_phase_ >= 1.0f)
                carrier_phase_ -= 1.0f;
            const float carrier = std::sin(fx::kTwoPi * carrier_phase_);

            for (std::size_t c = 0; c < nc; ++c) {
                DelayLine& line = lines_[c];
                // The lower bound of 2 keeps the limits of the clamps below in order, even for a
                // very short line.
                const float max_d = std::max(static_cast<float>(line.length()) - 4.0f, 2.0f);
                float& sample = buffers[c][i];
                const float x = clean(sample);
                float wet = 0.0f;
                if (mode == Ring) {
                    // The product holds the sums and differences of the frequencies: 1000 Hz with
                    // a 440 Hz carrier gives 560 and 1440 Hz.
                    wet = carrier * x;
                } else if (mode == FrequencyMod) {
                    // A vibrato whose delay swings over 2 ms at the carrier frequency.
                    line.write(x);
                    // The carrier's -1 to 1 becomes 2 to 98 frames at 48 kHz.
                    float d = (carrier + 1.0f) * 0.001f * rate_ + 2.0f;
                    // std::clamp would let a NaN through, so it is caught first.
                    if (!std::isfinite(d))
                        d = 2.0f;
                    wet = line.read_cubic(std::clamp(d, 2.0f, max_d));
                } else if (mode == ResonatorPlus || mode == ResonatorMinus) {
                    // A feedback comb tuned to the carrier frequency.
                    const float g = mode == ResonatorPlus ? resonance : -resonance;
                    float d = rate_ / f;
                    if (!std::isfinite(d))
                        d = 2.0f;
                    // Read before the write, since the value written contains this one. At 48 kHz,
                    // 440 Hz gives a delay of 109.09 frames, hence the interpolated read.
                    const float y = line.read_cubic(std::clamp(d, 2.0f, max_d));
                    // Positive feedback resonates near the multiples of f, negative feedback near
                    // the odd multiples of f / 2.
                    const float v = flush(g * y + x);
                    line.write(v);
                    // A comb's peaks reach 1 / (1 - resonance), so this factor brings them back to
                    // about unity. It uses resonance rather than g, which is negative for the
                    // minus variant.
                    wet = (1.0f - resonance) * v;
                }
                sample = x * (1.0f - mix) + wet * mix;
            }
        }
    }

private:
    void update() {
        fx::retarget(frequency_, store_.value(row("frequency")));
        fx::retarget(resonance_, store_.value(row("resonance")) / 100.0f);
        fx::retarget(depth_, store_.value(row("mod_depth")) / 100.0f);
        fx::retarget(mix_, store_.value(row("mix")) / 100.0f);
    }
    void snap() {
        frequency_.snap();
        resonance_.snap();
        depth_.snap();
        mix_.snap();
    }

    const PluginInfo& info_;
    ParamStore store_;
    std::vector<DelayLine> lines_;
    std::int64_t mode_ = 0;     // the effect the lines were last cleared for
    // Counts down only while sample-and-hold is the chosen source.
    std::uint64_t counter_ = 0; // frames left before sample-and-hold draws again
    float held_ = 0.0f;
    std::uint32_t random_ = kSeed;
    float rate_ = 48000.0f;
    float lfo_phase_ = 0.0f;
    float carrier_phase_ = 0.0f;
    float env_ = 0.0f;
    float attack_ = 0.0f;
    float release_ = 0.0f;
    Smoothed frequency_; // Hz
    Smoothed resonance_; // fraction
    Smoothed depth_;     // fraction
    Smoothed mix_;       // fraction
};

} // namespace

namespace makers {

std::unique_ptr<Plugin> phaser() {
    return std::make_unique<Phaser>();
}
std::unique_ptr<Plugin> ring_mod() {
    return std::make_unique<RingMod>();
}

} // namespace makers

} // namespace velmora::dsp

namespace velmora::dsp::tables {

// A namespace-scope const is local to its file by default; extern makes it visible to others. The
// span points at a constant with static storage, so it stays valid.
extern const ParamTable phaser = kPhaserParams;
extern const ParamTable ring_mod = kRingModParams;

} // namespace velmora::dsp::tables
