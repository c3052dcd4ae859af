// Compressor/limiter, expander/gate and de-esser. Each runs one detector
// linked across all channels, so every channel gets the same gain, and
// reports the deepest gain reduction of the last block in dB.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#include <smmintrin.h>
#endif

#include "builtin_makers.h"
#include "reduction_gain.h"
#include "velmora/dsp/biquad.h"
#include "velmora/dsp/builtin.h"
#include "velmora/dsp/catalogue.h"
#include "velmora/dsp/delay_line.h"
#include "velmora/model/arith.h"

namespace velmora::dsp {

namespace {

using namespace param_words;

// dBFS of a linear peak, never below -144.
float level_db(float peak) {
    if (!(peak > 0.0f))
        return -144.0f;
    return std::max(20.0f * std::log10(peak), -144.0f);
}

// Reductions of 2e-7 dB or less give a gain of exactly 1 (the power rounds
// to 1 up to 2.5886e-7 dB; every float up to there was checked), so they
// need no power.
constexpr float kUnityReduction = 2e-7f;

// Linear gain of a reduction in dB (0 or more).
float reduction_gain(float db) {
    if (db >= 144.0f)
        return 0.0f;
    return std::pow(10.0f, std::min(-db, 200.0f) / 20.0f);
}

// One attack/release step of an envelope towards `target`; flushed, so an
// envelope released towards 0 never turns denormal.
float follow(float env, float target, float coef) {
    return flush((env - target) * coef + target);
}

float time_coef(float ms, float rate) {
    return one_pole_coef(ms * 0.001f * rate);
}

// `a` when `take`, else `b`, chosen by the bits rather than by a branch:
// where the choice follows the signal from frame to frame, a branch guesses
// wrong half the time.
float pick(bool take, float a, float b) {
    const std::uint32_t m = 0u - static_cast<std::uint32_t>(take);
    return std::bit_cast<float>((std::bit_cast<std::uint32_t>(a) & m) |
                                (std::bit_cast<std::uint32_t>(b) & ~m));
}

// Largest finite magnitude; 0 when there is none.
float peak_of(float x, float peak) {
    const float a = std::fabs(x);
    return (std::isfinite(a) && a > peak) ? a : peak;
}

#ifdef __SSE2__
// The compressor's envelope steps, follow(e, u, pick(u > e, attack,
// release)), without the flush. Between finite values the envelope rises
// exactly where its difference from the target is negative, so both
// products of that difference are taken and the one of its sign kept; and
// the flush leaves a step as it is where it is +0 or finite and above 1e-25
// in magnitude. Each run stores its steps and gives true, having moved
// `envelope` and `meter` (the largest step) on; or false, leaving them,
// where a step was one the flush would change.
struct EnvelopeRun {
    float attack, release;

    static __m128 kept_by_flush(__m128 e) {
        const __m128 a = _mm_and_ps(e, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)));
        const __m128 zero = _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_castps_si128(e), _mm_setzero_si128()));
        return _mm_or_ps(zero,
                         _mm_and_ps(_mm_cmpgt_ss(a, _mm_set_ss(1e-25f)),
                                    _mm_cmplt_ss(a, _mm_set_ss(std::numeric_limits<float>::infinity()))));
    }

    // The kept product chosen by a blend on the sign (SSE4.1; elsewhere the
    // chunk is taken step by step).
    __attribute__((target("sse4.1"))) bool blended(float& envelope, float& meter, const float* wanted,
                                                   float* out, std::size_t n) const {
        __m128 e = _mm_set_ss(envelope);
        __m128 m = _mm_set_ss(meter);
        const __m128 a = _mm_set_ss(attack);
        const __m128 r = _mm_set_ss(release);
        __m128 kept = _mm_castsi128_ps(_mm_set1_epi32(-1));
        for (std::size_t i = 0; i < n; ++i) {
            const __m128 u = _mm_load_ss(wanted + i);
            if (wanted[i] == 0.0f) {
                // A target of 0 (a reduction is +0 or more): the envelope,
                // never negative, releases, and taking 0 off it and adding
                // 0 back change nothing.
                e = _mm_mul_ss(e, r);
            } else {
                const __m128 d = _mm_sub_ss(e, u);
                e = _mm_add_ss(_mm_blendv_ps(_mm_mul_ss(d, r), _mm_mul_ss(d, a), d), u);
            }
            kept = _mm_and_ps(kept, kept_by_flush(e));
            m = _mm_max_ss(e, m);
            _mm_store_ss(out + i, e);
        }
        if ((_mm_movemask_ps(kept) & 1) == 0)
            return false;
        envelope = _mm_cvtss_f32(e);
        meter = _mm_cvtss_f32(m);
        return true;
    }
};

bool has_sse41() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse4.1");
}
const bool kBlend = has_sse41();
#endif

constexpr auto kCompressorParams = param_table({
    param("threshold", "Threshold", -60, 0, -20, U::Db, Lin),
    param("ratio", "Ratio", 1, 100, 4, U::Ratio, Log),
    param("attack", "Attack", 0.01f, 300, 10, U::Ms, Log),
    param("release", "Release", 5, 3000, 100, U::Ms, Log),
    param("knee", "Knee", 0, 24, 6, U::Db, Lin),
    param("makeup", "Makeup", 0, 40, 0, U::Db, Lin),
    toggle("sc_hpf_on", "SC HPF", 0),
    param("sc_hpf_freq", "SC HPF Freq", 20, 500, 100, U::Hz, Log),
    toggle("limiter", "Limit", 0),
    param("lookahead", "Lookahead", 0, 10, 0, U::Ms, Lin),
    param("mix", "Mix", 0, 100, 100, U::Percent, Lin),
});

class Compressor final : public BuiltinPlugin {
    static consteval std::size_t row(std::string_view id) { return param_index(kCompressorParams, id); }

public:
    Compressor() : info_(*builtin_info("compressor")), store_(info_.params) { update(); }

    const PluginInfo& info() const override { return info_; }

    void prepare(float rate, std::size_t, std::size_t channels) override {
        rate_ = clamp_rate(rate);
        const std::size_t nc = std::min(channels, kMaxBuiltinChannels);
        sidechain_.assign(nc, Biquad{});
        const auto max_delay = arith::ceil_i64(std::max(0.010000001f * rate_, 0.0f)) + 2;
        lines_ = DelayLine::lines(nc, static_cast<std::uint64_t>(max_delay));
        makeup_.coef = mix_.coef = smoothing_coef_20ms(rate_);
        update();
        reset();
    }

    void reset() override {
        for (auto& s : sidechain_)
            s.clear();
        for (auto& line : lines_)
            line.clear();
        envelope_ = 0.0f;
        meter_ = 0.0f;
        makeup_.snap();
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

    std::uint64_t latency() override { return lookahead_; }
    double gain_reduction_db() override { return meter_; }

    void process(std::span<const std::span<float>> buffers, std::size_t frames) override {
        const std::size_t nc = std::min(buffers.size(), lines_.size());
        const std::size_t nf = frames_to_process(buffers, nc, frames);
        const bool sc_filter = store_.value(row("sc_hpf_on")) >= 0.5f;
        meter_ = 0.0f;
        // A chunk at a time, in passes that keep each frame's arithmetic:
        // the detector's peaks, the reductions they ask for, the envelope
        // (the one serial step) with its gains (in place of the wet gains),
        // and then each channel by the same products and sum. The logarithms
        // of different frames so no longer wait for each other, and a
        // frame's power runs beside the envelope's next steps.
        constexpr std::size_t kChunk = 256;
        std::array<float, kChunk> peaks;
        std::array<float, kChunk> levels; // then the envelope's steps
        std::array<float, kChunk> wanted;
        std::array<float, kChunk> dry;
        std::array<float, kChunk> wets;
        std::array<std::uint16_t, kChunk> loud_frames;
        for (std::size_t start = 0; start < nf; start += kChunk) {
            const std::size_t n = std::min(kChunk, nf - start);
            peaks.fill(0.0f);
            for (std::size_t c = 0; c < nc; ++c) {
                const float* x = buffers[c].data() + start;
                if (sc_filter) {
                    Biquad& s = sidechain_[c];
                    for (std::size_t i = 0; i < n; ++i)
                        peaks[i] = peak_of(s.tick(x[i]), peaks[i]);
                } else {
                    for (std::size_t i = 0; i < n; ++i)
                        peaks[i] = peak_of(x[i], peaks[i]);
                }
            }
            // The levels of the peaks that may ask for a reduction, then
            // the reductions of the chunk side by side. The frames that take
            // a logarithm are listed first, without a branch: whether a peak
            // lies below `quiet_` changes with the waveform from frame to
            // frame, and a branch on it guesses wrong every few frames.
            std::size_t loud = 0;
            for (std::size_t i = 0; i < n; ++i) {
                levels[i] = 0.0f;
                loud_frames[loud] = static_cast<std::uint16_t>(i);
                loud += peaks[i] < quiet_ ? 0 : 1;
            }
            for (std::size_t j = 0; j < loud; ++j)
                levels[loud_frames[j]] = level_db(peaks[loud_frames[j]]);
            reductions(peaks.data(), levels.data(), wanted.data(), n);
            // The envelope alone, then the gains of its steps: a power waits
            // for no step, and no step for a power.
            follow_chunk(wanted.data(), levels.data(), n);
            gains(levels.data(), wets.data(), n);
            if (makeup_.current == makeup_.target && mix_.current == mix_.target) {
                // Settled: every step gives the target.
                const float makeup = makeup_.target;
                const float mix = mix_.target;
                for (std::size_t i = 0; i < n; ++i) {
                    wets[i] = wets[i] * makeup * mix;
                    dry[i] = 1.0f - mix;
                }
            } else {
                for (std::size_t i = 0; i < n; ++i) {
                    const float makeup = makeup_.step();
                    const float mix = mix_.step();
                    wets[i] = wets[i] * makeup * mix;
                    dry[i] = 1.0f - mix;
                }
            }
            for (std::size_t c = 0; c < nc; ++c) {
                float* samples = buffers[c].data() + start;
                DelayLine& line = lines_[c];
                if (lookahead_ == 0) {
                    // The tap reads back the sample just written.
                    line.write(samples, n);
                    for (std::size_t i = 0; i < n; ++i) {
                        const float e = samples[i];
                        samples[i] = e * dry[i] + e * wets[i];
                    }
                    continue;
                }
                for (std::size_t i = 0; i < n; ++i) {
                    line.write(samples[i]);
                    const float e = line.tap(1 + lookahead_);
                    samples[i] = e * dry[i] + e * wets[i];
                }
            }
        }
    }

private:
    // The reduction in dB a peak of level `level` asks for.
    float reduction_of(float level) const {
        const float over = level - threshold_;
        const float in_knee = slope_ * (over + half_knee_) * (over + half_knee_) / twice_knee_;
        const float above = pick(over > 0.0f, over * slope_, 0.0f);
        return pick(knee_ > 0.001f && knee_ >= 2.0f * std::fabs(over), in_knee, above);
    }

    // The envelope's steps towards the reductions `wanted`, into `out`, with
    // the deepest of them in `meter_`.
    void follow_chunk(const float* wanted, float* out, std::size_t n) {
#ifdef __SSE2__
        // See EnvelopeRun: a chunk with a step the flush would change, or
        // any chunk without SSE4.1, is taken step by step.
        const EnvelopeRun run{attack_coef_, release_coef_};
        if (kBlend && run.blended(envelope_, meter_, wanted, out, n))
            return;
#endif
        float envelope = envelope_;
        float meter = meter_;
        for (std::size_t i = 0; i < n; ++i) {
            const float u = wanted[i];
            envelope = follow(envelope, u, pick(u > envelope, attack_coef_, release_coef_));
            meter = std::max(meter, envelope);
            out[i] = envelope;
        }
        envelope_ = envelope;
        meter_ = meter;
    }

    // The gains of the envelope's steps `e`: 1 up to kUnityReduction, none
    // from 144 dB, the power between, all of them side by side.
    static void gains(const float* e, float* out, std::size_t n) {
        static_assert(kUnityReduction == detail::kLeastReduction);
        static_assert(detail::kMostReduction == 144.0f);
        if (std::all_of(e, e + n, [](float v) { return v <= kUnityReduction; })) {
            std::fill_n(out, n, 1.0f);
            return;
        }
        detail::reduction_gains(e, out, n);
        for (std::size_t i = 0; i < n; ++i)
            out[i] = e[i] <= kUnityReduction ? 1.0f : e[i] >= 144.0f ? 0.0f : out[i];
    }

    // The reductions the peaks `p` of levels `level` ask for: none for a
    // peak below `quiet_`.
    void reductions(const float* p, const float* level, float* out, std::size_t n) const {
        std::size_t i = 0;
#ifdef __SSE2__
        // The same operations in the same order, four frames a step.
        const __m128 threshold = _mm_set1_ps(threshold_);
        const __m128 half_knee = _mm_set1_ps(half_knee_);
        const __m128 twice_knee = _mm_set1_ps(twice_knee_);
        const __m128 slope = _mm_set1_ps(slope_);
        const __m128 knee = _mm_set1_ps(knee_);
        const __m128 quiet = _mm_set1_ps(quiet_);
        const __m128 two = _mm_set1_ps(2.0f);
        const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
        const __m128 has_knee = knee_ > 0.001f ? _mm_castsi128_ps(_mm_set1_epi32(-1)) : _mm_setzero_ps();
        for (; i + 4 <= n; i += 4) {
            const __m128 over = _mm_sub_ps(_mm_loadu_ps(level + i), threshold);
            const __m128 k = _mm_add_ps(over, half_knee);
            const __m128 in_knee = _mm_div_ps(_mm_mul_ps(_mm_mul_ps(slope, k), k), twice_knee);
            const __m128 above = _mm_and_ps(_mm_cmpgt_ps(over, _mm_setzero_ps()), _mm_mul_ps(over, slope));
            const __m128 kneed =
                _mm_and_ps(has_knee, _mm_cmpge_ps(knee, _mm_mul_ps(two, _mm_and_ps(over, magnitude))));
            const __m128 r = _mm_or_ps(_mm_and_ps(kneed, in_knee), _mm_andnot_ps(kneed, above));
            _mm_storeu_ps(out + i, _mm_andnot_ps(_mm_cmplt_ps(_mm_loadu_ps(p + i), quiet), r));
        }
#endif
        for (; i < n; ++i)
            out[i] = p[i] < quiet_ ? 0.0f : reduction_of(level[i]);
    }

    void update() {
        attack_coef_ = time_coef(store_.value(row("attack")), rate_);
        release_coef_ = time_coef(store_.value(row("release")), rate_);
        threshold_ = store_.value(row("threshold"));
        knee_ = store_.value(row("knee"));
        half_knee_ = knee_ / 2.0f;
        // The knee's reduction counts only where the knee is above 0.001.
        twice_knee_ = 2.0f * std::max(knee_, 0.001f);
        const float ratio =
            store_.value(row("limiter")) >= 0.5f ? 1000.0f : std::max(store_.value(row("ratio")), 1.0f);
        slope_ = 1.0f - 1.0f / ratio;
        // Peaks whose level lies below the knee's start, by a margin far
        // wider than the rounding of the level, ask for no reduction at all
        // and are known so without the logarithm; with a ratio of 1 none does.
        const double start =
            static_cast<double>(threshold_) - std::max(static_cast<double>(knee_), 0.0) / 2.0;
        quiet_ = slope_ == 0.0f ? std::numeric_limits<float>::infinity()
                                : static_cast<float>(std::pow(10.0, (start - 0.05) / 20.0));
        const float makeup = db_to_gain(store_.value(row("makeup")));
        if (std::isfinite(makeup))
            makeup_.target = makeup;
        const float mix = store_.value(row("mix")) / 100.0f;
        if (std::isfinite(mix))
            mix_.target = mix;
        const auto hpf =
            Biquad::design(BiquadKind::HighPass, store_.value(row("sc_hpf_freq")), 0.70710677f, 0.0f, rate_);
        for (auto& s : sidechain_)
            s.set(hpf);
        const double wanted =
            std::max(static_cast<double>(store_.value(row("lookahead")) * 0.001f * rate_), 0.0);
        const std::uint64_t limit = lines_.empty() ? 0 : lines_.front().length() - 3;
        lookahead_ = std::min(arith::round_u64(wanted), limit);
    }

    const PluginInfo& info_;
    ParamStore store_;
    std::vector<Biquad> sidechain_;
    std::vector<DelayLine> lines_;
    std::uint64_t lookahead_ = 0;
    float rate_ = 48000.0f;
    float threshold_ = 0.0f;
    float knee_ = 0.0f;
    float half_knee_ = 0.0f;
    float twice_knee_ = 1.0f;
    float slope_ = 0.0f; // 1 - 1/ratio
    float quiet_ = 0.0f; // peaks below it ask for no reduction
    float envelope_ = 0.0f;
    float attack_coef_ = 0.0f;
    float release_coef_ = 0.0f;
    Smoothed makeup_{1.0f, 1.0f, 0.0f};
    Smoothed mix_{1.0f, 1.0f, 0.0f};
    float meter_ = 0.0f;
};

constexpr auto kExpanderGateParams = param_table({
    param("threshold", "Threshold", -80, 0, -40, U::Db, Lin),
    param("ratio", "Ratio", 1, 100, 100, U::Ratio, Log),
    param("range", "Range", 0, 80, 80, U::Db, Lin),
    param("attack", "Attack", 0.01f, 100, 0.5f, U::Ms, Log),
    param("hold", "Hold", 0, 2000, 50, U::Ms, Lin),
    param("release", "Release", 1, 4000, 100, U::Ms, Log),
});

class ExpanderGate final : public BuiltinPlugin {
    static consteval std::size_t row(std::string_view id) { return param_index(kExpanderGateParams, id); }

public:
    ExpanderGate() : info_(*builtin_info("expander_gate")), store_(info_.params) { update(); }

    const PluginInfo& info() const override { return info_; }

    void prepare(float rate, std::size_t, std::size_t channels) override {
        rate_ = clamp_rate(rate);
        channels_ = std::min(channels, kMaxBuiltinChannels);
        update();
        reset();
    }

    void reset() override {
        detector_ = 0.0f;
        attenuation_ = 0.0f;
        hold_counter_ = 0;
        meter_ = 0.0f;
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

    double gain_reduction_db() override { return meter_; }

    void process(std::span<const std::span<float>> buffers, std::size_t frames) override {
        const std::size_t nc = std::min(buffers.size(), channels_);
        const std::size_t nf = frames_to_process(buffers, nc, frames);
        const float threshold = store_.value(row("threshold"));
        const float ratio = store_.value(row("ratio"));
        const float range = store_.value(row("range"));
        meter_ = 0.0f;
        for (std::size_t i = 0; i < nf; ++i) {
            float p = 0.0f;
            for (std::size_t c = 0; c < nc; ++c)
                p = peak_of(buffers[c][i], p);
            detector_ = flush(std::max(p, detector_ * detector_coef_));
            float u = 0.0f;
            if (detector_ >= open_) {
                // Known to be at or above the threshold without the logarithm.
                hold_counter_ = hold_samples_;
            } else if (const float level = level_db(detector_); level < threshold) {
                u = std::min((threshold - level) * (ratio - 1.0f), range);
                if (u <= 0.0f) {
                    hold_counter_ = hold_samples_;
                } else if (u > attenuation_ && hold_counter_ > 0) {
                    --hold_counter_;
                    u = attenuation_;
                }
            } else {
                hold_counter_ = hold_samples_;
            }
            attenuation_ = follow(attenuation_, u, u < attenuation_ ? attack_coef_ : release_coef_);
            meter_ = std::max(meter_, attenuation_);
            // The gain of an attenuation that holds still (an open gate's 0)
            // is the gain before.
            if (std::bit_cast<std::uint32_t>(attenuation_) != std::bit_cast<std::uint32_t>(gain_of_))
                gain_ = (gain_of_ = attenuation_) <= kUnityReduction ? 1.0f : reduction_gain(attenuation_);
            const float g = gain_;
            for (std::size_t c = 0; c < nc; ++c)
                buffers[c][i] *= g;
        }
    }

private:
    void update() {
        attack_coef_ = time_coef(store_.value(row("attack")), rate_);
        release_coef_ = time_coef(store_.value(row("release")), rate_);
        hold_samples_ = sample_count(static_cast<double>(store_.value(row("hold")) * 0.001f * rate_));
        detector_coef_ = one_pole_coef(0.0050000004f * rate_);
        // Detector levels more than a margin far wider than the level's
        // rounding above the threshold are known to lie at or above it; with
        // a ratio of 1 every level acts so (it asks for no attenuation and
        // resets the hold, as a level above the threshold does).
        open_ = store_.value(row("ratio")) == 1.0f
                    ? 0.0f
                    : static_cast<float>(std::pow(
                          10.0, (static_cast<double>(store_.value(row("threshold"))) + 0.05) / 20.0));
    }

    const PluginInfo& info_;
    ParamStore store_;
    std::size_t channels_ = 0;
    std::uint64_t hold_samples_ = 0;
    std::uint64_t hold_counter_ = 0;
    float rate_ = 48000.0f;
    float detector_ = 0.0f;
    float detector_coef_ = 0.0f;
    float attenuation_ = 0.0f; // dB, 0 or more
    float open_ = 0.0f;        // detector levels known to be at or above the threshold
    float gain_of_ = 0.0f;     // the attenuation whose gain `gain_` holds
    float gain_ = 1.0f;
    float attack_coef_ = 0.0f;
    float release_coef_ = 0.0f;
    float meter_ = 0.0f;
};

constexpr auto kDeEsserParams = param_table({
    param("freq", "Freq", 2000, 16000, 6000, U::Hz, Log),
    param("range", "Range", 0, 40, 10, U::Db, Lin),
    param("threshold", "Threshold", -60, 0, -30, U::Db, Lin),
    toggle("listen", "Listen", 0),
});

class DeEsser final : public BuiltinPlugin {
    static consteval std::size_t row(std::string_view id) { return param_index(kDeEsserParams, id); }
    static constexpr std::size_t kChunk = 16;

public:
    DeEsser() : info_(*builtin_info("de_esser")), store_(info_.params) { update(); }

    const PluginInfo& info() const override { return info_; }

    void prepare(float rate, std::size_t, std::size_t channels) override {
        rate_ = clamp_rate(rate);
        const std::size_t nc = std::min(channels, kMaxBuiltinChannels);
        detectors_.assign(nc, Biquad{});
        shelves_.assign(nc, Biquad{});
        update();
        reset();
    }

    void reset() override {
        for (auto& d : detectors_)
            d.clear();
        for (auto& s : shelves_)
            s = Biquad{};
        envelope_ = 0.0f;
        reduction_ = 0.0f;
        meter_ = 0.0f;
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

    double gain_reduction_db() override { return meter_; }

    void process(std::span<const std::span<float>> buffers, std::size_t frames) override {
        const std::size_t nc = std::min(buffers.size(), detectors_.size());
        const std::size_t nf = frames_to_process(buffers, nc, frames);
        const bool listen = store_.value(row("listen")) >= 0.5f;
        const float threshold = store_.value(row("threshold"));
        const float range = store_.value(row("range"));
        meter_ = 0.0f;
        for (std::size_t start = 0; start < nf; start += kChunk) {
            const std::size_t n = std::min(kChunk, nf - start);
            for (std::size_t i = start; i < start + n; ++i) {
                float w = 0.0f;
                for (std::size_t c = 0; c < nc; ++c) {
                    const float y = detectors_[c].tick(buffers[c][i]);
                    if (listen)
                        buffers[c][i] = y;
                    w = peak_of(y, w);
                }
                envelope_ = follow(envelope_, w, w > envelope_ ? attack_coef_ : release_coef_);
            }
            const float r = std::min(std::max(level_db(envelope_) - threshold, 0.0f), range);
            if (std::fabs(r - reduction_) > 0.05f || (reduction_ != 0.0f && r == 0.0f)) {
                reduction_ = r;
                design_shelves();
            }
            if (!listen) {
                for (std::size_t c = 0; c < nc; ++c) {
                    float* samples = buffers[c].data();
                    for (std::size_t i = start; i < start + n; ++i)
                        samples[i] = shelves_[c].tick(samples[i]);
                }
            }
            meter_ = std::max(meter_, reduction_);
        }
    }

private:
    void update() {
        attack_coef_ = one_pole_coef(0.0005f * rate_);
        release_coef_ = one_pole_coef(0.060000002f * rate_);
        const auto hpf =
            Biquad::design(BiquadKind::HighPass, store_.value(row("freq")), 0.70710677f, 0.0f, rate_);
        for (auto& d : detectors_)
            d.set(hpf);
        design_shelves();
    }

    void design_shelves() {
        BiquadCoefficients cut{};
        if (reduction_ >= 0.01f)
            cut = Biquad::design(BiquadKind::HighShelf, 0.8f * store_.value(row("freq")), 0.8f, -reduction_,
                                 rate_);
        for (auto& s : shelves_)
            s.set(cut);
    }

    const PluginInfo& info_;
    ParamStore store_;
    std::vector<Biquad> detectors_; // high-pass feeding the detector
    std::vector<Biquad> shelves_;   // the cut
    float rate_ = 48000.0f;
    float envelope_ = 0.0f;
    float attack_coef_ = 0.0f;
    float release_coef_ = 0.0f;
    float reduction_ = 0.0f; // dB now applied
    float meter_ = 0.0f;
};

} // namespace

namespace makers {

std::unique_ptr<Plugin> compressor() {
    return std::make_unique<Compressor>();
}
std::unique_ptr<Plugin> expander_gate() {
    return std::make_unique<ExpanderGate>();
}
std::unique_ptr<Plugin> de_esser() {
    return std::make_unique<DeEsser>();
}

} // namespace makers

} // namespace velmora::dsp

namespace velmora::dsp::tables {

extern const ParamTable compressor = kCompressorParams;
extern const ParamTable expander_gate = kExpanderGateParams;
extern const ParamTable de_esser = kDeEsserParams;

} // namespace velmora::dsp::tables
