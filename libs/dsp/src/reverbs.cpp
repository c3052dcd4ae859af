// The room and plate reverbs: one feedback delay network of eight modulated,
// damped lines mixed by an 8 x 8 Hadamard matrix, fed by a pre-delay and four
// all-pass diffusers per side, with a low cut and mid/side width on the wet
// signal. The two differ only in their voicing tables.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "builtin_makers.h"
#include "fx_common.h"
#include "velmora/dsp/biquad.h"
#include "velmora/dsp/builtin.h"
#include "velmora/dsp/catalogue.h"
#include "velmora/dsp/delay_line.h"

namespace velmora::dsp {

namespace {

using fx::clean;

struct ReverbVoicing {
    std::array<float, 8> lines_ms;
    std::array<float, 4> diffusers_ms;
    float mod_depth_ms;
    float mod_rate_hz;
};

constexpr ReverbVoicing kRoom{{23.13f, 27.71f, 31.87f, 36.29f, 41.33f, 45.67f, 51.09f, 56.93f},
                              {4.71f, 3.59f, 12.73f, 9.31f},
                              0.25f,
                              0.7f};
constexpr ReverbVoicing kPlate{{13.71f, 17.93f, 21.07f, 24.73f, 28.31f, 32.89f, 36.13f, 40.31f},
                               {3.13f, 4.27f, 7.93f, 11.29f},
                               0.4f,
                               1.1f};

// The right side's diffusers are this much longer than the left's.
constexpr float kRightDiffuserStretch = 1.071f;
// Lines are allocated for the largest size scale.
constexpr float kMaxSizeScale = 1.6f;

// A Schroeder all-pass on a plain buffer of n >= 1 samples.
struct Diffuser {
    std::vector<float> buffer;
    std::size_t pos = 0;

    float tick(float u, float g) {
        const float b = buffer[pos];
        const float v = u + g * b;
        buffer[pos] = flush(v);
        if (++pos == buffer.size())
            pos = 0;
        return b - g * v;
    }
    void clear() { std::fill(buffer.begin(), buffer.end(), 0.0f); }
};

// A tap between whole samples: tap(k) + (tap(k + 1) - tap(k)) x f, for d
// from 1 to the line's length (a signed conversion gives its whole part).
float linear_tap(const DelayLine& line, float d) {
    const auto whole = static_cast<std::int64_t>(d);
    const auto k = static_cast<std::size_t>(whole);
    const float f = d - static_cast<float>(whole);
    const float a = line.tap(k);
    return a + (line.tap(k + 1) - a) * f;
}

#ifdef __SSE2__
// Lanes whose value is finite (all ones), else zero.
__m128 finite_lanes(__m128 v) {
    const __m128i magnitude = _mm_and_si128(_mm_castps_si128(v), _mm_set1_epi32(0x7fffffff));
    return _mm_castsi128_ps(_mm_cmpgt_epi32(_mm_set1_epi32(0x7f800000), magnitude));
}

// flush() of each lane: not finite, or at most 1e-25 in size, gives 0.
__m128 flush_lanes(__m128 v) {
    const std::int32_t tiny = static_cast<std::int32_t>(std::bit_cast<std::uint32_t>(1e-25f));
    const __m128i shifted = _mm_add_epi32(_mm_and_si128(_mm_castps_si128(v), _mm_set1_epi32(0x7fffffff)),
                                          _mm_set1_epi32(0x00800000));
    return _mm_and_ps(v, _mm_castsi128_ps(_mm_cmpgt_epi32(shifted, _mm_set1_epi32(tiny + 0x00800000))));
}

// The two low-cut sections stepped together, the left in lane 0 and the
// right in lane 1, each lane taking Biquad::tick's operations in their order.
class LowCutPair {
public:
    explicit LowCutPair(const std::array<Biquad, 2>& f)
        : b0_(pair(f[0].b0, f[1].b0)), b1_(pair(f[0].b1, f[1].b1)), b2_(pair(f[0].b2, f[1].b2)),
          a1_(pair(f[0].a1, f[1].a1)), a2_(pair(f[0].a2, f[1].a2)), z1_(pair(f[0].z1, f[1].z1)),
          z2_(pair(f[0].z2, f[1].z2)) {}

    // The states back into the sections.
    void store(std::array<Biquad, 2>& f) const {
        f[0].z1 = lane0(z1_);
        f[1].z1 = lane1(z1_);
        f[0].z2 = lane0(z2_);
        f[1].z2 = lane1(z2_);
    }

    void tick(float& left, float& right) {
        const __m128 x = pair(left, right);
        const __m128 y = _mm_add_ps(_mm_mul_ps(b0_, x), z1_);
        const __m128 z1 = flush_lanes(_mm_add_ps(_mm_sub_ps(_mm_mul_ps(b1_, x), _mm_mul_ps(a1_, y)), z2_));
        const __m128 z2 = flush_lanes(_mm_sub_ps(_mm_mul_ps(b2_, x), _mm_mul_ps(a2_, y)));
        // A section whose output is not a number is cleared and gives 0.
        const __m128 number = finite_lanes(y);
        z1_ = _mm_and_ps(number, z1);
        z2_ = _mm_and_ps(number, z2);
        const __m128 out = _mm_and_ps(number, y);
        left = lane0(out);
        right = lane1(out);
    }

private:
    static __m128 pair(float a, float b) { return _mm_setr_ps(a, b, 0.0f, 0.0f); }
    static float lane0(__m128 v) { return _mm_cvtss_f32(v); }
    static float lane1(__m128 v) { return _mm_cvtss_f32(_mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1))); }

    __m128 b0_, b1_, b2_, a1_, a2_, z1_, z2_;
};
#else
// In-place Walsh-Hadamard transform of eight values, natural order.
void hadamard8(std::array<float, 8>& v) {
    for (std::size_t h = 1; h < 8; h <<= 1) {
        for (std::size_t i = 0; i < 8; i += h << 1) {
            for (std::size_t j = i; j < i + h; ++j) {
                const float a = v[j], b = v[j + h];
                v[j] = a + b;
                v[j + h] = a - b;
            }
        }
    }
}
#endif

class Reverb final : public BuiltinPlugin {
    enum Row : std::size_t { Mix, PreDelay, Decay, Size, Damping, Diffusion, Width, LowCut };

public:
    Reverb(const PluginInfo& info, const ReverbVoicing& voicing)
        : info_(info), voicing_(voicing), store_(info_.params) {
        update();
        for (Smoothed* s : smoothed())
            s->snap();
        update_line_gains();
    }

    const PluginInfo& info() const override { return info_; }

    void prepare(float rate, std::size_t, std::size_t channels) override {
        rate_ = clamp_rate(rate);
        channels_ = std::min(channels, kMaxBuiltinChannels);
        const auto pre_delay = static_cast<std::uint64_t>(0.25f * rate_) + 4;
        pre_delay_ = {DelayLine(pre_delay), DelayLine(pre_delay)};
        for (std::size_t k = 0; k < 4; ++k) {
            diffusers_[k].buffer.assign(diffuser_length(voicing_.diffusers_ms[k]), 0.0f);
            diffusers_[k + 4].buffer.assign(diffuser_length(voicing_.diffusers_ms[k] * kRightDiffuserStretch),
                                            0.0f);
            diffusers_[k].pos = diffusers_[k + 4].pos = 0;
        }
        const float m = mod_depth_samples();
        for (std::size_t l = 0; l < 8; ++l) {
            const double length =
                static_cast<double>(voicing_.lines_ms[l]) * kMaxSizeScale * 0.001 * rate_ + m + 4.0;
            lines_[l] = DelayLine(fx::samples_of(length));
        }
        mix_.coef = width_.coef = fx::coef_for(0.03f, rate_);
        size_.coef = fx::coef_for(0.2f, rate_);
        pre_delay_ms_.coef = fx::coef_for(0.1f, rate_);
        update();
        prepared_ = true;
        reset();
    }

    void reset() override {
        for (auto& line : pre_delay_)
            line.clear();
        for (auto& d : diffusers_)
            d.clear();
        for (auto& line : lines_)
            line.clear();
        damp_state_.fill(0.0f);
        for (auto& f : low_cut_)
            f.clear();
        for (Smoothed* s : smoothed())
            s->snap();
        update_line_gains();
        mod_phase_ = 0.0f;
    }

    bool set_param(std::string_view id, float value) override {
        if (!store_.set(id, value))
            return false;
        update();
        return true;
    }

    std::optional<float> get_param(std::string_view id) override { return store_.get(id); }

    std::uint64_t tail() override {
        return fx::samples_of((store_.value(PreDelay) / 1000.0 + 1.3 * store_.value(Decay) + 0.1) *
                              static_cast<double>(rate_));
    }

    void process(std::span<const std::span<float>> buffers, std::size_t frames) override {
        if (!prepared_)
            return;
        const std::size_t nc = std::min(buffers.size(), channels_);
        const std::size_t nf = frames_to_process(buffers, nc, frames);
        const float gd = store_.value(Diffusion) * 0.7f / 100.0f;
        const float m = mod_depth_samples();
        const float mod_inc = voicing_.mod_rate_hz / rate_;
        if (size_.current != size_.target) {
            // The size glides once per call: the whole block's worth of steps at once.
            const auto steps = static_cast<float>(std::min<std::size_t>(nf, 2147483647));
            size_.current = size_.target + (size_.current - size_.target) * std::pow(size_.coef, steps);
            if (std::fabs(size_.current - size_.target) <= (std::fabs(size_.target) + 1.0f) * 1e-6f)
                size_.current = size_.target;
            update_line_gains();
        }
        std::array<float, 8> base{};
        for (std::size_t l = 0; l < 8; ++l) {
            const float b = voicing_.lines_ms[l] * size_.current * 0.001f * rate_;
            base[l] = std::isfinite(b) ? std::max(b, 0.0f) : 0.0f;
        }

        // Both pre-delays have the one length.
        const float pre_top = std::max(static_cast<float>(pre_delay_[0].length()) - 3.0f, 1.0f);
        std::array<float, 8> tops{};
        for (std::size_t l = 0; l < 8; ++l)
            tops[l] = std::max(static_cast<float>(lines_[l].length()) - 3.0f, 1.0f);

#ifdef __SSE2__
        LowCutPair low_cut(low_cut_);
#endif
        for (std::size_t i = 0; i < nf; ++i) {
            const float x_left = nc >= 1 ? clean(buffers[0][i]) : 0.0f;
            const float x_right = nc >= 2 ? clean(buffers[1][i]) : x_left;
            float p = pre_delay_ms_.step() * 0.001f * rate_;
            p = std::isfinite(p) ? std::max(p, 0.0f) : 0.0f;
            float u_left = x_left;
            float u_right = x_right;
            pre_delayed(u_left, u_right, p, pre_top);
            diffuse_pair(u_left, u_right, gd);

            mod_phase_ += mod_inc;
            if (mod_phase_ >= 1.0f)
                mod_phase_ -= 1.0f;
            const float sn = std::sin(fx::kTwoPi * mod_phase_);
            const float cs = std::cos(fx::kTwoPi * mod_phase_);
            const float mod[8] = {0.0f, sn, 0.0f, cs, 0.0f, -sn, 0.0f, -cs};

            std::array<float, 8> y{};
#ifdef __SSE2__
            lines_step(mod, m, base, tops, u_left, u_right, y);
#else
            std::array<float, 8> v{};
            for (std::size_t l = 0; l < 8; ++l) {
                const DelayLine& line = lines_[l];
                float d = (mod[l] + 1.0f) * m + base[l];
                d = std::isfinite(d) ? std::clamp(d, 1.0f, tops[l]) : 1.0f;
                y[l] = linear_tap(line, d);
                damp_state_[l] = flush(y[l] + (damp_state_[l] - y[l]) * damping_);
                v[l] = gains_[l] * damp_state_[l];
            }
            hadamard8(v);
            for (std::size_t l = 0; l < 8; ++l)
                lines_[l].write(flush(0.5f * ((l & 1) == 0 ? u_left : u_right) + v[l] * 0.35355338f));
#endif

#ifdef __SSE2__
            float q_left = (y[0] - y[2] + y[4] - y[6]) * 0.4f;
            float q_right = (y[1] - y[3] + y[5] - y[7]) * 0.4f;
            low_cut.tick(q_left, q_right);
#else
            const float q_left = low_cut_[0].tick((y[0] - y[2] + y[4] - y[6]) * 0.4f);
            const float q_right = low_cut_[1].tick((y[1] - y[3] + y[5] - y[7]) * 0.4f);
#endif
            const float width = width_.step();
            const float mix = mix_.step();
            const float mid = (q_left + q_right) * 0.5f;
            const float side = (q_left - q_right) * 0.5f * width;
            if (nc == 1) {
                buffers[0][i] = mid * mix + x_left * (1.0f - mix);
                continue;
            }
            if (nc == 2) {
                // The pair's inputs, cleaned, are x_left and x_right.
                buffers[0][i] = (mid + side) * mix + x_left * (1.0f - mix);
                buffers[1][i] = (mid - side) * mix + x_right * (1.0f - mix);
                continue;
            }
            for (std::size_t c = 0; c < nc; ++c) {
                float& sample = buffers[c][i];
                const float wet = (c & 1) == 0 ? mid + side : mid - side;
                sample = wet * mix + clean(sample) * (1.0f - mix);
            }
        }
#ifdef __SSE2__
        low_cut.store(low_cut_);
#endif
    }

private:
#ifdef __SSE2__
    // One step of the eight lines, four at a time in the lanes of SSE
    // registers, each lane taking the loop's operations in their order: the
    // delay (clamped, or 1 where it is not a number), its linear tap, the
    // damping, the line's gain, the Walsh-Hadamard mix (the sums and
    // differences of the same pairs) and the write. The taps' outputs go to `y`.
    void lines_step(const float (&mod)[8], float m, const std::array<float, 8>& base,
                    const std::array<float, 8>& tops, float u_left, float u_right, std::array<float, 8>& y) {
        const auto select = [](__m128 mask, __m128 a, __m128 b) {
            return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
        };
        const __m128 one = _mm_set1_ps(1.0f);
        __m128 v[2];
        alignas(16) std::int32_t whole[8];
        alignas(16) float fractions[8];
        for (std::size_t h = 0; h < 2; ++h) {
            __m128 d = _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_loadu_ps(mod + 4 * h), one), _mm_set1_ps(m)),
                                  _mm_loadu_ps(base.data() + 4 * h));
            const __m128 top = _mm_loadu_ps(tops.data() + 4 * h);
            const __m128 number = finite_lanes(d);
            d = select(_mm_cmplt_ps(d, one), one, d);
            d = select(_mm_cmplt_ps(top, d), top, d);
            d = select(number, d, one);
            const __m128i k = _mm_cvttps_epi32(d);
            _mm_store_si128(reinterpret_cast<__m128i*>(whole + 4 * h), k);
            _mm_store_ps(fractions + 4 * h, _mm_sub_ps(d, _mm_cvtepi32_ps(k)));
        }
        alignas(16) float at[8];
        alignas(16) float next[8];
        for (std::size_t l = 0; l < 8; ++l) {
            const auto k = static_cast<std::size_t>(whole[l]);
            at[l] = lines_[l].tap(k);
            next[l] = lines_[l].tap(k + 1);
        }
        const __m128 damping = _mm_set1_ps(damping_);
        for (std::size_t h = 0; h < 2; ++h) {
            const __m128 a = _mm_load_ps(at + 4 * h);
            const __m128 out = _mm_add_ps(
                a, _mm_mul_ps(_mm_sub_ps(_mm_load_ps(next + 4 * h), a), _mm_load_ps(fractions + 4 * h)));
            _mm_storeu_ps(y.data() + 4 * h, out);
            const __m128 damped = flush_lanes(_mm_add_ps(
                out, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(damp_state_.data() + 4 * h), out), damping)));
            _mm_storeu_ps(damp_state_.data() + 4 * h, damped);
            v[h] = _mm_mul_ps(_mm_loadu_ps(gains_.data() + 4 * h), damped);
        }
        // The mix: pairs one apart, two apart, then four apart; the first of
        // a pair takes a + b, the second a - b.
        const __m128 odd = _mm_castsi128_ps(_mm_setr_epi32(0, -1, 0, -1));
        for (__m128& half : v) {
            const __m128 swapped = _mm_shuffle_ps(half, half, _MM_SHUFFLE(2, 3, 0, 1));
            half = select(odd, _mm_sub_ps(swapped, half), _mm_add_ps(half, swapped));
            const __m128 crossed = _mm_shuffle_ps(half, half, _MM_SHUFFLE(1, 0, 3, 2));
            half =
                _mm_shuffle_ps(_mm_add_ps(half, crossed), _mm_sub_ps(crossed, half), _MM_SHUFFLE(3, 2, 1, 0));
        }
        const __m128 low = _mm_add_ps(v[0], v[1]);
        const __m128 high = _mm_sub_ps(v[0], v[1]);
        const __m128 u = _mm_mul_ps(_mm_set1_ps(0.5f), _mm_setr_ps(u_left, u_right, u_left, u_right));
        const __m128 scale = _mm_set1_ps(0.35355338f);
        alignas(16) float written[8];
        _mm_store_ps(written, flush_lanes(_mm_add_ps(u, _mm_mul_ps(low, scale))));
        _mm_store_ps(written + 4, flush_lanes(_mm_add_ps(u, _mm_mul_ps(high, scale))));
        for (std::size_t l = 0; l < 8; ++l)
            lines_[l].write(written[l]);
    }
#endif

    std::size_t diffuser_length(float ms) const {
        const float n = ms * 0.001f * rate_;
        return std::isfinite(n) ? std::max<std::size_t>(fx::samples_of(n), 1) : 1;
    }

    float mod_depth_samples() const {
        const float m = voicing_.mod_depth_ms * 0.001f * rate_;
        return std::isfinite(m) ? std::max(m, 0.0f) : 0.0f;
    }

    // The two sides' pre-delays, of one length, with the same delay p (at
    // most `top`): p = 1 is the undelayed sample.
    void pre_delayed(float& left, float& right, float p, float top) {
        pre_delay_[0].write(left);
        pre_delay_[1].write(right);
        if (p >= 1.0f) {
            const float d = std::min(p, top);
            left = linear_tap(pre_delay_[0], d);
            right = linear_tap(pre_delay_[1], d);
        }
    }

    // The two sides' four diffusers. With SSE2 they step together, the left
    // in lane 0 and the right in lane 1, each lane taking Diffuser::tick's
    // operations in their order.
    void diffuse_pair(float& left, float& right, float gd) {
#ifdef __SSE2__
        const __m128 g = _mm_set1_ps(gd);
        __m128 u = _mm_setr_ps(left, right, 0.0f, 0.0f);
        for (std::size_t k = 0; k < 4; ++k) {
            Diffuser& l = diffusers_[k];
            Diffuser& r = diffusers_[k + 4];
            const __m128 b = _mm_setr_ps(l.buffer[l.pos], r.buffer[r.pos], 0.0f, 0.0f);
            const __m128 v = _mm_add_ps(u, _mm_mul_ps(g, b));
            const __m128 kept = flush_lanes(v);
            l.buffer[l.pos] = _mm_cvtss_f32(kept);
            r.buffer[r.pos] = _mm_cvtss_f32(_mm_shuffle_ps(kept, kept, _MM_SHUFFLE(1, 1, 1, 1)));
            if (++l.pos == l.buffer.size())
                l.pos = 0;
            if (++r.pos == r.buffer.size())
                r.pos = 0;
            u = _mm_sub_ps(b, _mm_mul_ps(g, v));
        }
        left = _mm_cvtss_f32(u);
        right = _mm_cvtss_f32(_mm_shuffle_ps(u, u, _MM_SHUFFLE(1, 1, 1, 1)));
#else
        for (std::size_t k = 0; k < 4; ++k) {
            left = diffusers_[k].tick(left, gd);
            right = diffusers_[k + 4].tick(right, gd);
        }
#endif
    }

    std::array<Smoothed*, 4> smoothed() {
        return {&mix_, &size_, &pre_delay_ms_, &width_};
    }

    void update() {
        fx::retarget(mix_, store_.value(Mix) / 100.0f);
        fx::retarget(pre_delay_ms_, store_.value(PreDelay));
        fx::retarget(size_, 0.35f + store_.value(Size) * 1.25f / 100.0f);
        fx::retarget(width_, store_.value(Width) / 100.0f);
        const auto cut = Biquad::design(BiquadKind::HighPass, store_.value(LowCut), 0.70710677f, 0.0f, rate_);
        for (auto& f : low_cut_)
            f.set(cut);
        damping_ = std::exp(-fx::kTwoPi * store_.value(Damping) / rate_);
        update_line_gains();
    }

    // A signal circulating in line l falls 60 dB in `decay` seconds at the current size.
    void update_line_gains() {
        const float t = std::max(store_.value(Decay), 0.05f);
        for (std::size_t l = 0; l < 8; ++l) {
            const float g = std::pow(10.0f, -3.0f * voicing_.lines_ms[l] * size_.current * 0.001f / t);
            gains_[l] = std::min(g, 0.9999f);
        }
    }

    const PluginInfo& info_;
    const ReverbVoicing& voicing_;
    ParamStore store_;
    bool prepared_ = false;
    std::array<DelayLine, 2> pre_delay_;
    std::array<Diffuser, 8> diffusers_; // four left, then four right
    std::array<DelayLine, 8> lines_;
    std::array<float, 8> damp_state_{};
    std::array<float, 8> gains_{};
    std::array<Biquad, 2> low_cut_{};
    float rate_ = 48000.0f;
    std::size_t channels_ = 0;
    float damping_ = 0.0f;
    float mod_phase_ = 0.0f;
    Smoothed mix_;          // fraction
    Smoothed size_;         // scale of the line lengths, 0.35 ... 1.6
    Smoothed pre_delay_ms_; // ms
    Smoothed width_;        // fraction
};

} // namespace

namespace makers {

std::unique_ptr<Plugin> room_reverb() {
    return std::make_unique<Reverb>(*builtin_info("room_reverb"), kRoom);
}
std::unique_ptr<Plugin> plate_reverb() {
    return std::make_unique<Reverb>(*builtin_info("plate_reverb"), kPlate);
}

} // namespace makers

} // namespace velmora::dsp
