// The processors made of little more than a delay line: the modulated delay,
// chorus and flanger (one type), and the whole-sample time shift.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include "builtin_makers.h"
#include "lanes.h"
#include "velmora/dsp/builtin.h"
#include "velmora/dsp/catalogue.h"
#include "velmora/dsp/delay_line.h"
#include "velmora/model/arith.h"

namespace velmora::dsp {

namespace {

using namespace param_words;

// DelayLine::read_cubic() of lane 0 from `line0` and lane 1 from `line1`.
[[gnu::always_inline]] inline lanes::F4 read_cubic_pair(const DelayLine& line0, const DelayLine& line1,
                                                        lanes::F4 d) {
    using lanes::F4;
    using lanes::I4;
    // The conversion truncates, which is the floor here because delays are positive: 2.25 splits
    // into 2 whole samples and a fraction of 0.25. The callers keep the delay at 2 or more, so the
    // newest sample read is tap 1 and the index below stays positive.
    const I4 whole = __builtin_convertvector(d, I4);
    const F4 f = d - __builtin_convertvector(whole, F4);
    const auto n0 = static_cast<std::size_t>(whole[0]);
    const auto n1 = static_cast<std::size_t>(whole[1]);
    // Four neighbours per lane, from the newest, xm1, to the oldest, x2. Lanes 2 and 3 are unused
    // and filled with zeros.
    const F4 xm1 = {line0.tap(n0 - 1), line1.tap(n1 - 1), 0.0f, 0.0f};
    const F4 x0 = {line0.tap(n0), line1.tap(n1), 0.0f, 0.0f};
    const F4 x1 = {line0.tap(n0 + 1), line1.tap(n1 + 1), 0.0f, 0.0f};
    const F4 x2 = {line0.tap(n0 + 2), line1.tap(n1 + 2), 0.0f, 0.0f};
    // Coefficients of a Catmull-Rom cubic. At a fraction of 0 it gives x0, and near 1 it
    // approaches x1, so the curve stays continuous when the delay crosses a whole sample.
    const F4 c1 = (x1 - xm1) * 0.5f;
    const F4 c2 = xm1 - 2.5f * x0 + 2.0f * x1 - x2 * 0.5f;
    const F4 c3 = 1.5f * (x0 - x1) + (x2 - xm1) * 0.5f;
    return x0 + f * (c1 + f * (c2 + f * c3));
}

// Starts at rest, with current and target equal. The coefficient stays 0 until prepare() sets one
// for the rate.
Smoothed smoothed(float value) {
    return Smoothed{value, value, 0.0f};
}

// Sets a new goal for the glide without jumping. A value that is not finite is dropped, because it
// would otherwise stay in the smoothed value and spread to the audio.
void retarget(Smoothed& s, float value) {
    if (std::isfinite(value))
        s.target = value;
}

// Phase increment of an LFO: cycles per sample, 0 ... 0.5.
float lfo_increment(float hz, float rate) {
    // For example, 0.5 Hz at 48000 gives about 0.0000104 cycles per sample. The cap of 0.5 lets
    // advance_phase() wrap with a single subtraction, and a result that is not finite holds the
    // LFO still.
    const float inc = hz / rate;
    return std::isfinite(inc) ? std::clamp(inc, 0.0f, 0.5f) : 0.0f;
}

// Keeps the phase in 0 ... 1, with 1 left out. One subtraction is enough because the increment is
// at most 0.5: 0.75 + 0.5 = 1.25 becomes 0.25.
float advance_phase(float phase, float inc) {
    phase += inc;
    return phase >= 1.0f ? phase - 1.0f : phase;
}

// Odd channels run `offset` cycles ahead of even ones.
float lfo_value(float phase, std::size_t channel, float offset) {
    // The callers pass offsets up to 0.25, so one subtraction wraps this too: 0.9 + 0.25 becomes
    // 0.15. The stored phase is untouched and stays shared by the channels.
    float p = phase + ((channel & 1) != 0 ? offset : 0.0f);
    if (p >= 1.0f)
        p -= 1.0f;
    return std::sin(2.0f * std::numbers::pi_v<float> * p);
}

// How many echoes a feedback of `feedback_percent` takes to fall by 60 dB,
// plus the first: 1 without feedback, at most 501.
float repeats(float feedback_percent) {
    // The sign of the feedback does not alter the decay, hence the absolute value. At 30 percent
    // an echo loses about 10.46 dB, so 60 dB take 5.74 echoes and the result is 6.74. At 99
    // percent the 687 echoes are capped to 500, which gives 501.
    const float g = std::min(std::fabs(feedback_percent) / 100.0f, 0.99f);
    // Written as a negation so that NaN also takes this branch. It keeps the logarithm away from
    // zero as well.
    if (!(g >= 0.001f))
        return 1.0f;
    return std::min(-60.0f / (20.0f * std::log10(g)), 500.0f) + 1.0f;
}

// Turns a length into a sample count, with 0 for a length that is not finite.
std::uint64_t tail_samples(double samples) {
    return std::isfinite(samples) ? sample_count(samples) : 0;
}

// Makes one line per channel, up to the built-in maximum. The 8 extra samples leave room for the
// neighbours an interpolated read takes around the delay.
std::vector<DelayLine> make_lines(std::size_t channels, double max_delay) {
    return DelayLine::lines(std::min(channels, kMaxBuiltinChannels),
                            static_cast<std::uint64_t>(arith::trunc_i64(max_delay)) + 8);
}

constexpr auto kModDelayParams = param_table({
    param("time", "Time", 1, 2000, 250, U::Ms, Log),
    param("feedback", "Feedback", -99, 99, 30, U::Percent, Lin),
    param("mix", "Mix", 0, 100, 30, U::Percent, Lin),
    param("mod_rate", "Mod Rate", 0.01f, 10, 0.5f, U::Hz, Log),
    param("mod_depth", "Mod Depth", 0, 100, 0, U::Percent, Lin),
    param("lpf", "LPF", 500, 20000, 12000, U::Hz, Log),
});

// A feedback delay with a low-pass inside the loop, so each echo comes back duller than the one
// before. An LFO can lengthen the delay by up to 5 ms.
class ModDelay final : public BuiltinPlugin {
    static consteval std::size_t row(std::string_view id) { return param_index(kModDelayParams, id); }

public:
    // Sets the smoothers and the filter from the defaults. The lines stay empty until prepare(),
    // and process() then handles no channel.
    ModDelay() : info_(*builtin_info("mod_delay")), store_(info_.params) {
        time_ = smoothed(store_.value(row("time")));
        feedback_.target = store_.value(row("feedback")) / 100.0f;
        mix_.target = store_.value(row("mix")) / 100.0f;
        // A depth of 100 percent stands for 5 ms, so the smoother holds milliseconds, not a
        // fraction.
        depth_ = smoothed(store_.value(row("mod_depth")) / 100.0f * 5.0f);
        lowpass_ = std::exp(-2.0f * std::numbers::pi_v<float> * store_.value(row("lpf")) / rate_);
    }

    const PluginInfo& info() const override { return info_; }

    // The new rate must be in place before update(), whose filter coefficient depends on it. The
    // reset then snaps the smoothers to the targets update() has set.
    void prepare(float rate, std::size_t, std::size_t channels) override {
        rate_ = clamp_rate(rate);
        // Just over two seconds: the longest delay is 2000 ms plus 5 ms of modulation, which fits
        // within 2.01 s.
        lines_ = make_lines(channels, static_cast<double>(rate_) * 2.01);
        wet_.assign(lines_.size(), 0.0f);
        // The delay time glides with a longer constant, 0.12 s against 0.02 s, because moving the
        // read point bends the pitch of what is heard.
        time_.coef = one_pole_coef(0.12f * rate_);
        feedback_.coef = mix_.coef = depth_.coef = one_pole_coef(0.02f * rate_);
        update();
        reset();
    }

    // Empties the lines and the wet samples together. If one of them kept its content, old sound
    // would come back through the feedback.
    void reset() override {
        for (auto& line : lines_)
            line.clear();
        std::fill(wet_.begin(), wet_.end(), 0.0f);
        phase_ = 0.0f;
        time_.snap();
        feedback_.snap();
        mix_.snap();
        depth_.snap();
    }

    bool set_param(std::string_view id, float value) override {
        if (!store_.set(id, value))
            return false;
        update();
        return true;
    }

    // Stores a whole batch first and then updates once, instead of once per value.
    void set_params(std::span<const ParamValue> values) override {
        if (store_.set(values))
            update();
    }

    std::optional<float> get_param(std::string_view id) override { return store_.get(id); }

    // The number of echoes times the delay. With the defaults at 48000 that is 6.74 times 250 ms,
    // or about 80850 samples.
    std::uint64_t tail() override {
        return tail_samples(static_cast<double>(repeats(store_.value(row("feedback")))) *
                            store_.value(row("time")) * 0.001 * rate_);
    }

    // Per frame the glides and the phase move once, then each channel reads its line, filters,
    // writes the feedback and mixes. The read comes before the write, so tap 1 is the sample
    // written in the previous frame.
    void process(std::span<const std::span<float>> buffers, std::size_t frames) override {
        const std::size_t nc = std::min(buffers.size(), lines_.size());
        const std::size_t nf = frames_to_process(buffers, nc, frames);
        const float inc = lfo_increment(store_.value(row("mod_rate")), rate_);
        const float a = lowpass_;
        for (std::size_t i = 0; i < nf; ++i) {
            const float time = time_.step();
            const float feedback = feedback_.step();
            const float mix = mix_.step();
            const float depth = depth_.step();
            phase_ = advance_phase(phase_, inc);
            for (std::size_t c = 0; c < nc; ++c) {
                DelayLine& line = lines_[c];
                float& sample = buffers[c][i];
                // A sample that is not finite is taken as silence. Inside the feedback loop it
                // would otherwise circulate long after the input had recovered.
                const float x = std::isfinite(sample) ? sample : 0.0f;
                const float lfo = lfo_value(phase_, c, 0.25f);
                // The LFO is shifted from -1 ... 1 to 0 ... 1, so modulation only lengthens the
                // delay. With 250 ms and a depth of 2.5 ms the read point moves between 12000 and
                // 12120 samples at 48000.
                const float d = line.safe_delay((time + (lfo + 1.0f) * depth / 2.0f) * 0.001f * rate_);
                const float y = line.read_cubic(d);
                // One-pole low-pass: the larger the coefficient, the more of the previous value
                // stays. A cutoff of 12000 Hz at 48000 gives about 0.208.
                wet_[c] = flush(y + a * (wet_[c] - y));
                // The filtered sample is fed back, which is why the damping builds up from echo to
                // echo.
                line.write(flush(wet_[c] * feedback + x));
                sample = wet_[c] * mix + x * (1.0f - mix);
            }
        }
    }

private:
    // Turns the stored percentages into fractions and milliseconds for the smoothers. The filter
    // coefficient has no glide and changes at once.
    void update() {
        retarget(time_, store_.value(row("time")));
        retarget(feedback_, store_.value(row("feedback")) / 100.0f);
        retarget(mix_, store_.value(row("mix")) / 100.0f);
        retarget(depth_, store_.value(row("mod_depth")) / 100.0f * 5.0f);
        lowpass_ = std::exp(-2.0f * std::numbers::pi_v<float> * store_.value(row("lpf")) / rate_);
    }

    const PluginInfo& info_;
    ParamStore store_;
    std::vector<DelayLine> lines_;
    std::vector<float> wet_; // low-passed delayed sample per channel, also the feedback
    float rate_ = 48000.0f;
    float phase_ = 0.0f;
    Smoothed time_;     // ms
    Smoothed feedback_; // fraction
    Smoothed mix_;      // fraction
    Smoothed depth_;    // ms
    float lowpass_ = 0.0f;
};

constexpr auto kChorusParams = param_table({
    param("rate", "Rate", 0.05f, 5, 0.8f, U::Hz, Log),
    param("depth", "Depth", 0, 100, 50, U::Percent, Lin),
    param("delay", "Delay", 5, 30, 12, U::Ms, Lin),
    param("feedback", "Feedback", 0, 90, 0, U::Percent, Lin),
    param("mix", "Mix", 0, 100, 50, U::Percent, Lin),
    param("spread", "Spread", 0, 100, 100, U::Percent, Lin),
});

constexpr auto kFlangerParams = param_table({
    param("rate", "Rate", 0.02f, 5, 0.25f, U::Hz, Log),
    param("depth", "Depth", 0, 100, 70, U::Percent, Lin),
    param("delay", "Delay", 0.1f, 10, 2, U::Ms, Lin),
    param("feedback", "Feedback", -95, 95, 50, U::Percent, Lin),
    param("mix", "Mix", 0, 100, 50, U::Percent, Lin),
});

// Where the chorus's or the flanger's table holds each value the processor
// reads; the flanger has no spread.
struct ChorusRows {
    std::size_t rate;
    std::size_t depth;
    std::size_t delay;
    std::size_t feedback;
    std::size_t mix;
    // Meaningful for the chorus alone. Code must test flanger_ before it uses this index.
    std::size_t spread;
};

// Resolves the ids while compiling, so one class can serve two tables whose rows stand in
// different places. The spread uses the lookup that allows a missing id.
consteval ChorusRows chorus_rows(ParamTable table) {
    return {param_index(table, "rate"),     param_index(table, "depth"), param_index(table, "delay"),
            param_index(table, "feedback"), param_index(table, "mix"),   param_index_if(table, "spread")};
}

// One processor for both effects, which differ in how the LFO moves the delay. The chorus
// lengthens it by up to 6 ms: 12 ms at half depth sweeps 12 ... 15 ms. The flanger shortens it in
// proportion: 2 ms at 70 percent sweeps 0.6 ... 2 ms.
class ChorusFlanger final : public BuiltinPlugin {
public:
    // The flag and the rows must describe the same effect, since the flag selects the store's
    // parameters and the rows index into them.
    ChorusFlanger(bool flanger, const ChorusRows& rows)
        : flanger_(flanger), rows_(rows), info_(*builtin_info(flanger ? "flanger" : "chorus")),
          store_(info_.params) {
        update();
        reset();
    }

    const PluginInfo& info() const override { return info_; }

    void prepare(float rate, std::size_t, std::size_t channels) override {
        rate_ = clamp_rate(rate);
        // The chorus needs the most, 30 ms plus 6 ms of sweep, so 45 ms covers both effects.
        lines_ = make_lines(channels, static_cast<double>(rate_) * 0.045);
        wet_.assign(lines_.size(), 0.0f);
        delay_.coef = depth_.coef = feedback_.coef = mix_.coef = one_pole_coef(0.03f * rate_);
        update();
        reset();
    }

    void reset() override {
        for (auto& line : lines_)
            line.clear();
        std::fill(wet_.begin(), wet_.end(), 0.0f);
        phase_ = 0.0f;
        delay_.snap();
        depth_.snap();
        feedback_.snap();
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

    std::uint64_t tail() override {
        // The chorus's longest delay includes the sweep. The flanger's does not, as its sweep only
        // shortens the delay.
        double span = store_.value(rows_.delay);
        if (!flanger_)
            span += store_.value(rows_.depth) / 100.0 * 6.0;
        if (std::fabs(store_.value(rows_.feedback)) / 100.0f >= 0.001f)
            span *= repeats(store_.value(rows_.feedback));
        // Reports at least 200 ms. The chorus defaults give 15 ms without feedback, so they end up
        // at about 9600 samples at 48000.
        return tail_samples(std::max(span, 200.0) * 0.001 * rate_);
    }

    // Works in place. The glides and the phase are shared by the channels and computed once per
    // chunk; the lines and wet samples belong to one channel each.
    void process(std::span<const std::span<float>> buffers, std::size_t frames) override {
        const std::size_t nc = std::min(buffers.size(), lines_.size());
        const std::size_t nf = frames_to_process(buffers, nc, frames);
        const float inc = lfo_increment(store_.value(rows_.rate), rate_);
        // The flanger is fixed at a quarter cycle between even and odd channels. The chorus
        // reaches the same offset at a spread of 100.
        const float offset = flanger_ ? 0.25f : store_.value(rows_.spread) / 100.0f * 0.25f;
        // A chunk at a time: the glides and the phase frame by frame, then
        // each channel's LFO (the sines, one after another, with nothing else
        // waiting on them), then each channel's line through the chunk. Every
        // frame of a channel keeps its own arithmetic; an odd channel whose
        // LFO runs no offset ahead takes the even one's values.
        Frames delays, depths, feedbacks, mixes, phases;
        std::array<Frames, 2> lfos;
        for (std::size_t start = 0; start < nf; start += kChunk) {
            // The last chunk takes what is left: 600 frames run as 256, 256 and 88.
            const std::size_t n = std::min(kChunk, nf - start);
            if (delay_.current == delay_.target && depth_.current == depth_.target &&
                feedback_.current == feedback_.target && mix_.current == mix_.target) {
                // Settled: every step gives the value it holds.
                std::fill_n(delays.begin(), n, delay_.current);
                std::fill_n(depths.begin(), n, depth_.current);
                std::fill_n(feedbacks.begin(), n, feedback_.current);
                std::fill_n(mixes.begin(), n, mix_.current);
                for (std::size_t i = 0; i < n; ++i) {
                    // The phase has to move on even when the glides are settled, or the LFO would
                    // stand still.
                    phase_ = advance_phase(phase_, inc);
                    phases[i] = phase_;
                }
            } else {
                for (std::size_t i = 0; i < n; ++i) {
                    delays[i] = delay_.step();
                    depths[i] = depth_.step();
                    feedbacks[i] = feedback_.step();
                    mixes[i] = mix_.step();
                    phase_ = advance_phase(phase_, inc);
                    phases[i] = phase_;
                }
            }
            // Channels differ only by being even or odd, so two LFO curves are enough for any
            // channel count. A mono block computes just the first.
            for (std::size_t parity = 0; parity < std::min<std::size_t>(nc, 2); ++parity) {
                if (parity == 1 && offset == 0.0f) {
                    lfos[1] = lfos[0];
                    break;
                }
                for (std::size_t i = 0; i < n; ++i)
                    lfos[parity][i] = lfo_value(phases[i], parity, offset);
            }
            if (flanger_)
                run_chunk<true>(buffers, start, n, nc, lfos, delays, depths, feedbacks, mixes);
            else
                run_chunk<false>(buffers, start, n, nc, lfos, delays, depths, feedbacks, mixes);
        }
    }

private:
    // Has to stay a multiple of four, because run_line_ahead() pads its delays to a whole vector
    // inside arrays of this size.
    static constexpr std::size_t kChunk = 256;
    using Frames = std::array<float, kChunk>;

    // The chunk's `n` frames from `start` through every channel's line: a
    // channel whose every read lies before the chunk's writes runs four
    // frames at a time; the others as a pair, or one by one.
    template <bool Flanger>
    void run_chunk(std::span<const std::span<float>> buffers, std::size_t start, std::size_t n,
                   std::size_t nc, const std::array<Frames, 2>& lfos, const Frames& delays,
                   const Frames& depths, const Frames& feedbacks, const Frames& mixes) {
        // Marks the channels the fast path has finished. Channels can differ, since their LFO
        // curves may bring one closer to its write point than the other.
        std::array<bool, kMaxBuiltinChannels> done{};
        for (std::size_t c = 0; c < nc; ++c)
            done[c] = run_line_ahead<Flanger>(c, buffers[c].data() + start, n, lfos[c & 1], delays, depths,
                                              feedbacks, mixes);
        // The pair path needs both channels still undone. If one has finished, the other goes
        // through run_line(), as running the finished one again would write its input twice.
        if (nc == 2 && !done[0] && !done[1]) {
            run_pair<Flanger>(buffers[0].data() + start, buffers[1].data() + start, n, lfos, delays, depths,
                              feedbacks, mixes);
            return;
        }
        for (std::size_t c = 0; c < nc; ++c)
            if (!done[c])
                run_line<Flanger>(c, buffers[c].data() + start, n, lfos[c & 1], delays, depths, feedbacks,
                                  mixes);
    }

    // run_line() of channel `c` when each frame's read lies before the
    // chunk's first write (every whole delay at least n + 3 samples): the
    // reads are taken first, four frames in the lanes of a vector, then the
    // writes. Each frame reads the samples and keeps the arithmetic it has
    // in run_line(); a frame's whole delay differs from its neighbours' by
    // one sample at most (the glides and the LFO move it far slower), so
    // four frames read one window of the line. Returns false, having
    // changed nothing, when some delay is shorter.
    template <bool Flanger>
    bool run_line_ahead(std::size_t c, float* samples, std::size_t n, const Frames& lfos,
                        const Frames& delays, const Frames& depths, const Frames& feedbacks,
                        const Frames& mixes) {
        using lanes::F4;
        using lanes::I4;
        DelayLine& line = lines_[c];
        // Each frame's delay as run_line() works it out, four frames in the
        // lanes (the selects of run_pair()); the frames past the last up to
        // a whole vector repeat it.
        alignas(16) std::array<float, kChunk> delay;
        // The upper bound of the delay, with a floor of 2. It leaves room in the ring for the two
        // older neighbours of the cubic read.
        const float upper = std::max(static_cast<float>(line.length()) - 4.0f, 2.0f);
        // Starts at the largest integer, so the first delays replace it whatever they are.
        I4 shortest = {};
        shortest += std::numeric_limits<std::int32_t>::max();
        const auto load = [](const Frames& from, std::size_t j) {
            F4 v;
            __builtin_memcpy(&v, from.data() + j, sizeof v);
            return v;
        };
        // The frames that fill whole vectors: 90 frames give 88 here and leave 2 for the scalar
        // loop.
        const std::size_t whole_frames = n - n % 4;
        for (std::size_t j = 0; j < whole_frames; j += 4) {
            const F4 lfo = load(lfos, j), delays4 = load(delays, j), depths4 = load(depths, j);
            F4 ms;
            if constexpr (Flanger) {
                const F4 t = delays4 * (1.0f - (1.0f - lfo) * depths4 / 2.0f);
                ms = lanes::select(t < 0.05f, F4{} + 0.05f, t);
            } else {
                ms = delays4 + (lfo + 1.0f) * 3.0f * depths4;
            }
            F4 d = ms * 0.001f * rate_;
            // A delay that is not finite becomes 2 first. The next three selects then apply the
            // limits, in the same order as the scalar path.
            d = lanes::select(lanes::finite(d), d, F4{} + 2.0f);
            d = lanes::select(lanes::finite(d) & (d > 0.0f), d, F4{});
            d = lanes::select(d < 2.0f, F4{} + 2.0f, d);
            d = lanes::select(upper < d, F4{} + upper, d);
            __builtin_memcpy(delay.data() + j, &d, sizeof d);
            const I4 whole = __builtin_convertvector(d, I4);
            // The comparison gives all ones in the lanes where it holds, so the masks below pick
            // the smaller whole delay per lane.
            const I4 nearer = whole < shortest;
            shortest = (nearer & whole) | (~nearer & shortest);
        }
        // Folds the four lanes into the one smallest delay. With fewer than four frames this is
        // still the starting maximum, and the scalar loop below supplies the real value.
        std::size_t nearest = static_cast<std::size_t>(
            std::min(std::min(shortest[0], shortest[1]), std::min(shortest[2], shortest[3])));
        for (std::size_t i = whole_frames; i < n; ++i) {
            const float lfo = lfos[i];
            const float ms = Flanger ? std::max(delays[i] * (1.0f - (1.0f - lfo) * depths[i] / 2.0f), 0.05f)
                                     : delays[i] + (lfo + 1.0f) * 3.0f * depths[i];
            float d = ms * 0.001f * rate_;
            if (!std::isfinite(d))
                d = 2.0f;
            delay[i] = line.safe_delay(d);
            nearest = std::min(nearest, static_cast<std::size_t>(static_cast<std::int64_t>(delay[i])));
        }
        // With 256 frames a whole delay of 259 is needed, about 5.4 ms at 48000. The last frame's
        // newest read is then tap 258, at first + 256 - 258, two samples before the first write.
        // The chorus default of 12 ms passes, while the flanger default of 2 ms does not for a
        // full chunk. So far just local arrays were written, so the caller can still use another
        // path.
        if (n == 0 || nearest < n + 3)
            return false;
        // Gives the unused lanes of the last vector a valid delay, so their reads stay inside the
        // ring. Their results are not used.
        for (std::size_t i = n; i % 4 != 0; ++i)
            delay[i] = delay[n - 1];

        const float* ring = line.data();
        // Wrapping by mask relies on a line length that is a power of two.
        const std::size_t mask = line.length() - 1;
        // Where the chunk's first sample will be written. The line does not move until the block
        // write at the end, so the reads count from here.
        const std::size_t first = line.position();
        alignas(16) std::array<float, kChunk> wet_of;
        for (std::size_t j = 0; j < n; j += 4) {
            const F4 d = {delay[j], delay[j + 1], delay[j + 2], delay[j + 3]};
            const I4 whole = __builtin_convertvector(d, I4);
            const F4 f = d - __builtin_convertvector(whole, F4);
            const std::int32_t most = std::max(std::max(whole[0], whole[1]), std::max(whole[2], whole[3]));
            const std::int32_t least = std::min(std::min(whole[0], whole[1]), std::min(whole[2], whole[3]));
            F4 xm1, x0, x1, x2;
            if (most - least <= 1) {
                // After frame j + l's write, tap(k) is at first + j + l + 1 - k:
                // for lane l with whole delay k = most - s (s = 0 or 1), tap(k + t)
                // for t = -1 ... 2 is window[l + s - t + 2], the window starting
                // at first + j - most - 1.
                const std::size_t from = (first + j - static_cast<std::size_t>(most) - 1) & mask;
                alignas(16) std::array<float, 8> copy;
                const float* window = ring + from;
                // The vector loads need eight samples in a row. In a ring of 4096 a window from
                // 4090 would run past the end, so it is copied as 4090 ... 4095 followed by 0 and
                // 1.
                if (from + 8 > line.length()) {
                    for (std::size_t k = 0; k < 8; ++k)
                        copy[k] = ring[(from + k) & mask];
                    window = copy.data();
                }
                const auto at = [&](std::size_t k) {
                    F4 v;
                    __builtin_memcpy(&v, window + k, sizeof v);
                    return v;
                };
                // Marks the lanes whose whole delay is one shorter, which read one place later.
                // With whole delays 600, 600, 599 and 599, lane 2 takes its x0 from w3, that is
                // window[5], where tap 599 lies for that frame.
                const I4 nearer = whole != most;
                const F4 w0 = at(0), w1 = at(1), w2 = at(2), w3 = at(3), w4 = at(4);
                xm1 = lanes::select(nearer, w4, w3);
                x0 = lanes::select(nearer, w3, w2);
                x1 = lanes::select(nearer, w2, w1);
                x2 = lanes::select(nearer, w1, w0);
            } else {
                // When the whole delays are further apart, one window does not cover them, so each
                // lane looks up its four neighbours separately.
                for (std::size_t l = 0; l < 4; ++l) {
                    // Position of the lane's tap at its whole delay. Newer samples lie after it
                    // and older ones before it, which is why xm1 adds one and x2 takes two away.
                    const std::size_t back = first + j + l + 1 - static_cast<std::size_t>(whole[l]);
                    xm1[l] = ring[(back + 1) & mask];
                    x0[l] = ring[back & mask];
                    x1[l] = ring[(back - 1) & mask];
                    x2[l] = ring[(back - 2) & mask];
                }
            }
            // DelayLine::read_cubic() of each lane.
            const F4 c1 = (x1 - xm1) * 0.5f;
            const F4 c2 = xm1 - 2.5f * x0 + 2.0f * x1 - x2 * 0.5f;
            const F4 c3 = 1.5f * (x0 - x1) + (x2 - xm1) * 0.5f;
            const F4 y = x0 + f * (c1 + f * (c2 + f * c3));
            __builtin_memcpy(wet_of.data() + j, &y, sizeof y);
        }

        // The wet samples are known for the whole chunk by now, as no read depended on a write of
        // this chunk. What remains is the feedback, which links a frame to the one before.
        float wet = wet_[c];
        alignas(16) std::array<float, kChunk> written;
        // Each frame writes what the wet sample before it feeds back: four
        // frames at a time, the wet samples moved on by a lane.
        F4 wets = {0.0f, 0.0f, 0.0f, wet};
        for (std::size_t j = 0; j < whole_frames; j += 4) {
            F4 in;
            __builtin_memcpy(&in, samples + j, sizeof in);
            const F4 x = lanes::select(lanes::finite(in), in, F4{});
            const F4 y = load(wet_of, j);
            const F4 mix = load(mixes, j);
            const F4 next = lanes::flush(y);
            // Takes the last lane of the previous vector and the first three of this one, so each
            // lane holds the wet sample of the frame before it.
            const F4 before = __builtin_shufflevector(wets, next, 3, 4, 5, 6);
            const F4 w = lanes::flush(before * load(feedbacks, j) + x);
            // The mix uses the sample as read, while the feedback uses the flushed one, as in
            // run_line().
            const F4 out = x * (1.0f - mix) + y * mix;
            __builtin_memcpy(written.data() + j, &w, sizeof w);
            __builtin_memcpy(samples + j, &out, sizeof out);
            wets = next;
        }
        // The last lane is the newest wet sample. If no whole vector ran, it still holds the value
        // the chunk started with.
        wet = wets[3];
        for (std::size_t i = whole_frames; i < n; ++i) {
            const float sample = samples[i];
            const float x = std::isfinite(sample) ? sample : 0.0f;
            const float mix = mixes[i];
            written[i] = flush(wet * feedbacks[i] + x);
            const float y = wet_of[i];
            wet = flush(y);
            samples[i] = x * (1.0f - mix) + y * mix;
        }
        // Stores the chunk only after the reads are done, and moves the line on by n frames, as n
        // single writes would.
        line.write(written.data(), n);
        wet_[c] = wet;
        return true;
    }

    // One channel's `n` frames through its line, with the chunk's LFO and glides.
    template <bool Flanger, std::size_t N>
    void run_line(std::size_t c, float* samples, std::size_t n, const std::array<float, N>& lfos,
                  const std::array<float, N>& delays, const std::array<float, N>& depths,
                  const std::array<float, N>& feedbacks, const std::array<float, N>& mixes) {
        // The path for delays of any length: a short delay can read samples this chunk has just
        // written, so the frames must run strictly one after another.
        DelayLine& line = lines_[c];
        float wet = wet_[c];
        for (std::size_t i = 0; i < n; ++i) {
            const float sample = samples[i];
            const float x = std::isfinite(sample) ? sample : 0.0f;
            const float lfo = lfos[i];
            const float delay = delays[i];
            const float depth = depths[i];
            const float mix = mixes[i];
            // The flanger's lower limit of 0.05 ms matters at full depth, where the sweep would
            // reach zero. At 48000 it comes to 2.4 samples, just above the least delay that can be
            // read.
            const float ms = Flanger ? std::max(delay * (1.0f - (1.0f - lfo) * depth / 2.0f), 0.05f)
                                     : delay + (lfo + 1.0f) * 3.0f * depth;
            // Writes before reading, so tap 1 is this frame's own sample. The value fed back is
            // the wet sample of the previous frame.
            line.write(flush(wet * feedbacks[i] + x));
            float d = ms * 0.001f * rate_;
            if (!std::isfinite(d))
                d = 2.0f;
            const float y = line.read_cubic(line.safe_delay(d));
            wet = flush(y);
            samples[i] = x * (1.0f - mix) + y * mix;
        }
        wet_[c] = wet;
    }

    // run_line() of both channels of a pair at once, each in a lane of its
    // own that does what run_line() does, operation for operation.
    template <bool Flanger, std::size_t N>
    void run_pair(float* left, float* right, std::size_t n, const std::array<std::array<float, N>, 2>& lfos,
                  const std::array<float, N>& delays, const std::array<float, N>& depths,
                  const std::array<float, N>& feedbacks, const std::array<float, N>& mixes) {
        using lanes::F4;
        DelayLine& line0 = lines_[0];
        DelayLine& line1 = lines_[1];
        // One bound serves both lanes because make_lines() creates the lines with the same length.
        const float upper = std::max(static_cast<float>(line0.length()) - 4.0f, 2.0f);
        F4 wet = {wet_[0], wet_[1], 0.0f, 0.0f};
        for (std::size_t i = 0; i < n; ++i) {
            const F4 sample = {left[i], right[i], 0.0f, 0.0f};
            const F4 x = lanes::select(lanes::finite(sample), sample, F4{});
            const F4 lfo = {lfos[0][i], lfos[1][i], 0.0f, 0.0f};
            const float delay = delays[i];
            const float depth = depths[i];
            const float mix = mixes[i];
            F4 ms;
            if constexpr (Flanger) {
                const F4 t = delay * (1.0f - (1.0f - lfo) * depth / 2.0f);
                // std::max(t, 0.05f): 0.05 where t < 0.05.
                ms = lanes::select(t < 0.05f, F4{} + 0.05f, t);
            } else {
                ms = delay + (lfo + 1.0f) * 3.0f * depth;
            }
            const F4 written = lanes::flush(wet * feedbacks[i] + x);
            // Both writes come before the paired read, which keeps the order of run_line() and
            // lets a short delay reach the sample just written.
            line0.write(written[0]);
            line1.write(written[1]);
            F4 d = ms * 0.001f * rate_;
            d = lanes::select(lanes::finite(d), d, F4{} + 2.0f);
            // safe_delay(): 0 unless finite and above 0, then clamped into 2 ... upper.
            d = lanes::select(lanes::finite(d) & (d > 0.0f), d, F4{});
            d = lanes::select(d < 2.0f, F4{} + 2.0f, d);
            d = lanes::select(upper < d, F4{} + upper, d);
            const F4 y = read_cubic_pair(line0, line1, d);
            wet = lanes::flush(y);
            const F4 out = x * (1.0f - mix) + y * mix;
            left[i] = out[0];
            right[i] = out[1];
        }
        wet_[0] = wet[0];
        wet_[1] = wet[1];
    }

    // Moves the targets only, and the glides follow in process(). The constructor and prepare()
    // call reset() afterwards, so playback begins without a glide.
    void update() {
        retarget(delay_, store_.value(rows_.delay));
        retarget(depth_, store_.value(rows_.depth) / 100.0f);
        retarget(feedback_, store_.value(rows_.feedback) / 100.0f);
        retarget(mix_, store_.value(rows_.mix) / 100.0f);
    }

    bool flanger_;
    ChorusRows rows_;
    const PluginInfo& info_;
    ParamStore store_;
    std::vector<DelayLine> lines_;
    std::vector<float> wet_; // last delayed sample per channel, fed back
    float rate_ = 48000.0f;
    float phase_ = 0.0f;
    Smoothed delay_;    // ms
    Smoothed depth_;    // fraction
    Smoothed feedback_; // fraction
    Smoothed mix_;      // fraction
};

constexpr auto kTimeShiftParams = param_table({
    param("delay_ms", "Delay", 0, 1000, 0, U::Ms, Lin),
    param("delay_samples", "Samples", 0, 10000, 0, U::None, Lin),
});

// Delays by a whole number of samples, the sum of a time and a sample count. A change fades from
// the old tap to the new one, since jumping between them would click.
class TimeShift final : public BuiltinPlugin {
    static consteval std::size_t row(std::string_view id) { return param_index(kTimeShiftParams, id); }
    static constexpr std::uint64_t kCrossfade = 256; // frames

public:
    // The line length must be known before delay() is called. While it is 0, the limit in delay()
    // is 0 too and would force the delay to nothing.
    TimeShift() : info_(*builtin_info("time_shift")), store_(info_.params) {
        line_length_ = DelayLine::length_for(max_delay());
        current_ = target_ = delay();
    }

    const PluginInfo& info() const override { return info_; }

    void prepare(float rate, std::size_t, std::size_t channels) override {
        rate_ = clamp_rate(rate);
        // Room for both parameters at their maximum: 1000 ms is one second of samples, plus 10000.
        // max_delay() repeats this sum with the margin of make_lines(), so the two must be changed
        // together.
        lines_ = make_lines(channels, static_cast<double>(rate_) + 10000.0);
        line_length_ = DelayLine::length_for(max_delay());
        reset();
    }

    // Drops a running crossfade and starts from the stored delay. Fading out of a line that was
    // just cleared would only mix in silence.
    void reset() override {
        for (auto& line : lines_)
            line.clear();
        current_ = target_ = delay();
        counter_ = 0;
    }

    bool set_param(std::string_view id, float value) override {
        if (!store_.set(id, value))
            return false;
        // Compares in whole samples, so a change too small to move the delay by a sample starts no
        // fade.
        const std::uint64_t k = delay();
        if (k != target_) {
            // A running crossfade goes on from where it is towards the new delay.
            if (counter_ == 0)
                counter_ = kCrossfade;
            target_ = k;
        }
        return true;
    }

    std::optional<float> get_param(std::string_view id) override { return store_.get(id); }

    // There is no feedback, so the sound ends one delay after the input.
    std::uint64_t tail() override { return target_; }

    void process(std::span<const std::span<float>> buffers, std::size_t frames) override {
        const std::size_t nc = std::min(buffers.size(), lines_.size());
        const std::size_t nf = frames_to_process(buffers, nc, frames);
        for (std::size_t i = 0; i < nf; ++i) {
            // The share of the old tap: 1 at a count of 256, a half at 128 and 1/256 in the last
            // frame. It is taken once per frame, so the channels fade together.
            const float fade = static_cast<float>(counter_) / static_cast<float>(kCrossfade);
            for (std::size_t c = 0; c < nc; ++c) {
                DelayLine& line = lines_[c];
                float& sample = buffers[c][i];
                line.write(std::isfinite(sample) ? sample : 0.0f);
                // The sample just written is tap 1, so a delay of 0 returns the input of the same
                // frame.
                const float fresh = line.tap(1 + target_);
                sample = counter_ > 0 ? line.tap(1 + current_) * fade + fresh * (1.0f - fade) : fresh;
            }
            // Counts down once per frame, after the channels. The first test keeps the unsigned
            // counter from wrapping below 0, and when it reaches 0 the new delay becomes the old
            // one for the next fade.
            if (counter_ > 0 && --counter_ == 0)
                current_ = target_;
        }
    }

private:
    std::uint64_t max_delay() const {
        return static_cast<std::uint64_t>(arith::trunc_i64(static_cast<double>(rate_) + 10000.0)) + 8;
    }

    // Whole samples of delay, never past what the line holds.
    std::uint64_t delay() const {
        // Both parameters add up: 10 ms and 100 samples at 48000 give 580. A part that is negative
        // or not finite counts as 0.
        const double ms = static_cast<double>(store_.value(row("delay_ms")) * 0.001f * rate_);
        const double samples = store_.value(row("delay_samples"));
        const double k = (std::isfinite(ms) ? std::max(ms, 0.0) : 0.0) +
                         (std::isfinite(samples) ? std::max(samples, 0.0) : 0.0);
        // Reads go to tap 1 + delay, so the limit stops them four short of the line's length. The
        // test avoids an unsigned underflow for a very short line.
        const std::uint64_t limit = line_length_ < 5 ? 0 : line_length_ - 5;
        return std::min(arith::round_u64(k), limit);
    }

    const PluginInfo& info_;
    ParamStore store_;
    std::vector<DelayLine> lines_;
    std::uint64_t line_length_ = 0;
    std::uint64_t current_ = 0; // samples
    std::uint64_t target_ = 0;  // samples
    std::uint64_t counter_ = 0; // crossfade frames left; 0 when none runs
    float rate_ = 48000.0f;
};

} // namespace

namespace makers {

std::unique_ptr<Plugin> mod_delay() {
    return std::make_unique<ModDelay>();
}
std::unique_ptr<Plugin> chorus() {
    // The flag and the table must name the same effect, here and in the maker below.
    return std::make_unique<ChorusFlanger>(false, chorus_rows(kChorusParams));
}
std::unique_ptr<Plugin> flanger() {
    return std::make_unique<ChorusFlanger>(true, chorus_rows(kFlangerParams));
}
std::unique_ptr<Plugin> time_shift() {
    return std::make_unique<TimeShift>();
}

} // namespace makers

} // namespace velmora::dsp

namespace velmora::dsp::tables {

// Makes the tables visible to the catalogue, which reads the parameters from them and not from the
// classes.
extern const ParamTable mod_delay = kModDelayParams;
extern const ParamTable chorus = kChorusParams;
extern const ParamTable flanger = kFlangerParams;
extern const ParamTable time_shift = kTimeShiftParams;

} // namespace velmora::dsp::tables
