// Lookahead peak limiter: raises the signal by the threshold's distance below
// 0 dB and keeps every output sample within the ceiling. The gain for a frame
// is the smallest gain any frame of a 1.5 ms window needs, released over time,
// averaged over the window and applied to the signal delayed by the window.

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "builtin_makers.h"
#include "velmora/dsp/builtin.h"
#include "velmora/dsp/catalogue.h"
#include "velmora/dsp/delay_line.h"
#include "velmora/model/arith.h"

namespace velmora::dsp {

namespace {

using namespace param_words;

constexpr auto kMaximizerParams = param_table({
    param("threshold", "Threshold", -30, 0, 0, U::Db, Lin),
    param("ceiling", "Ceiling", -30, 0, -0.3f, U::Db, Lin),
    param("release", "Release", 1, 1000, 50, U::Ms, Log),
});

class Maximizer final : public BuiltinPlugin {
    static consteval std::size_t row(std::string_view id) { return param_index(kMaximizerParams, id); }

    struct Candidate {
        std::uint64_t time = 0;
        float gain = 1.0f;
    };

public:
    Maximizer() : info_(*builtin_info("maximizer")), store_(info_.params) {
        window_.assign(1, Candidate{});
        gains_.assign(1, 1.0f);
        update();
        drive_.snap();
    }

    const PluginInfo& info() const override { return info_; }

    void prepare(float rate, std::size_t, std::size_t channels) override {
        rate_ = clamp_rate(rate);
        window_len_ = std::max<std::uint64_t>(arith::round_u64(std::max(rate_ * 0.0015f, 0.0f)), 1);
        const std::uint64_t line_len = std::min<std::uint64_t>(window_len_ + 6, DelayLine::kMaxLength);
        lines_ = DelayLine::lines(std::min(channels, kMaxBuiltinChannels), line_len - 4);
        window_.assign(window_len_, Candidate{});
        gains_.assign(window_len_, 1.0f);
        drive_.coef = smoothing_coef_20ms(rate_);
        update();
        reset();
    }

    void reset() override {
        for (auto& line : lines_)
            line.clear();
        head_ = count_ = 0;
        time_ = 0;
        std::fill(gains_.begin(), gains_.end(), 1.0f);
        gains_sum_ = static_cast<double>(window_len_);
        gains_index_ = 0;
        released_ = 1.0f;
        drive_.snap();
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

    std::uint64_t latency() override { return window_len_ - 1; }
    double gain_reduction_db() override { return meter_; }

    void process(std::span<const std::span<float>> buffers, std::size_t frames) override {
        const std::size_t nc = std::min(buffers.size(), lines_.size());
        const std::size_t nf = frames_to_process(buffers, nc, frames);
        const std::size_t w = window_len_;
        const float cg = ceiling_gain_;
        float smallest = 1.0f;
        // The queue's places below 2 W wrapped into the window, without a division.
        const auto at = [w](std::size_t place) { return place >= w ? place - w : place; };
        // A chunk at a time, in passes that keep each frame's arithmetic: the
        // drive and the gain each frame's peak needs; the window's smallest
        // gain, its release and the running sum (the one serial step); and
        // then each frame's gain and each channel's delayed samples. The
        // divisions so no longer wait on the steps before them.
        constexpr std::size_t kChunk = 256;
        std::array<float, kChunk> drives, needs;
        std::array<double, kChunk> sums;
        for (std::size_t start = 0; start < nf; start += kChunk) {
            const std::size_t n = std::min(kChunk, nf - start);
            for (std::size_t i = 0; i < n; ++i) {
                const float drive = drive_.step();
                float peak = 0.0f;
                for (std::size_t c = 0; c < nc; ++c) {
                    const float in = buffers[c][start + i];
                    const float x = std::isfinite(in) ? in * drive : 0.0f;
                    const float a = std::fabs(x);
                    if (a > peak)
                        peak = a;
                }
                drives[i] = drive;
                needs[i] = cg < peak ? cg / peak : 1.0f;
            }

            std::size_t head = head_, count = count_, gains_index = gains_index_;
            std::uint64_t time = time_;
            float released = released_;
            double gains_sum = gains_sum_;
            for (std::size_t i = 0; i < n; ++i) {
                const float needed = needs[i];
                // Monotonic queue: the front holds the smallest gain of the last W frames.
                while (count > 0 && window_[head].time + w <= time) {
                    head = at(head + 1);
                    --count;
                }
                while (count > 0 && window_[at(head + count - 1)].gain >= needed)
                    --count;
                window_[at(head + count)] = Candidate{time, needed};
                ++count;
                const float floor = std::min(window_[head].gain, 1.0f);

                if (floor < released) {
                    released = floor;
                } else {
                    // Rounding would hold a slow release a few ulps under its goal for
                    // good, leaving a permanent hair of gain reduction: land on it.
                    const float next = floor + (released - floor) * release_coef_;
                    released = next == released ? floor : next;
                }

                gains_sum += static_cast<double>(released) - static_cast<double>(gains_[gains_index]);
                gains_[gains_index] = released;
                if (++gains_index == w) {
                    // The running sum drifts by rounding; start it afresh once per window.
                    gains_index = 0;
                    gains_sum = 0.0;
                    for (float g : gains_)
                        gains_sum += g;
                }
                sums[i] = gains_sum;
                time = arith::sat_add_u(time, 1);
            }
            head_ = head;
            count_ = count;
            gains_index_ = gains_index;
            time_ = time;
            released_ = released;
            gains_sum_ = gains_sum;

            std::array<float, kChunk>& gains = needs; // each frame's need is taken
            for (std::size_t i = 0; i < n; ++i) {
                const float g = static_cast<float>(std::clamp(sums[i] / static_cast<double>(w), 0.0, 1.0));
                smallest = std::min(smallest, g);
                gains[i] = g;
            }
            for (std::size_t c = 0; c < nc; ++c) {
                DelayLine& line = lines_[c];
                float* samples = buffers[c].data() + start;
                for (std::size_t i = 0; i < n; ++i) {
                    const float in = samples[i];
                    line.write(std::isfinite(in) ? in * drives[i] : 0.0f);
                    const float y = line.tap(w);
                    samples[i] = std::clamp(y * gains[i], -cg, cg);
                }
            }
        }
        if (nf == 0)
            meter_ = 0.0f;
        else
            meter_ = smallest > 0.0f ? std::min(-20.0f * std::log10(smallest), 144.0f) : 144.0f;
    }

private:
    void update() {
        const float threshold = store_.value(row("threshold"));
        float drive = 0.0f;
        if (!std::isnan(threshold) && threshold < 144.0f)
            drive = std::pow(10.0f, -threshold / 20.0f);
        if (std::isfinite(drive))
            drive_.target = drive;
        const float ceiling = db_to_gain(store_.value(row("ceiling")));
        if (std::isfinite(ceiling))
            ceiling_gain_ = ceiling;
        release_coef_ = one_pole_coef(store_.value(row("release")) * 0.001f * rate_);
    }

    const PluginInfo& info_;
    ParamStore store_;
    std::vector<DelayLine> lines_;
    std::vector<Candidate> window_; // ring used as a double-ended queue
    std::size_t head_ = 0;
    std::size_t count_ = 0;
    std::vector<float> gains_; // the last W released gains
    std::size_t gains_index_ = 0;
    double gains_sum_ = 1.0;
    std::uint64_t window_len_ = 1;
    std::uint64_t time_ = 0;
    float rate_ = 48000.0f;
    float released_ = 1.0f;
    float release_coef_ = 0.0f;
    Smoothed drive_{1.0f, 1.0f, 0.0f};
    float ceiling_gain_ = 1.0f;
    float meter_ = 0.0f;
};

} // namespace

namespace makers {

std::unique_ptr<Plugin> maximizer() {
    return std::make_unique<Maximizer>();
}

} // namespace makers

} // namespace velmora::dsp

namespace velmora::dsp::tables {

extern const ParamTable maximizer = kMaximizerParams;

} // namespace velmora::dsp::tables
