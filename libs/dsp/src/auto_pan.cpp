// Auto-pan: a constant-power stereo panner moved by an LFO or by the input
// envelope. The LFO runs free, once per trigger (playback start, envelope,
// switch) or locked to the transport's beats and bars.

#include <algorithm>
#include <cmath>
#include <numbers>

#include "builtin_makers.h"
#include "fx_common.h"
#include "velmora/dsp/builtin.h"
#include "velmora/dsp/catalogue.h"

namespace velmora::dsp {

namespace {

using namespace param_words;

using fx::clean;

// The values are the positions of the labels in the "trigger" choice below, because trigger()
// returns that choice's index; the two orders must change together.
enum Trigger : std::int64_t { Free = 0, Single = 1, BeatClock = 2, EnvelopeTrigger = 3, ManualTrigger = 4 };

// Position -1 (left) ... +1 (right) of each waveform at cycle fraction o.
float waveform_value(std::int64_t waveform, float o) {
    // o covers 0 to 1 with both ends included, since a finished sweep holds 1. The triangle is -1
    // at 0, +1 at 0.5 and back at -1 at 1.
    const float triangle = o < 0.5f ? 4.0f * o - 1.0f : 3.0f - 4.0f * o;
    switch (waveform) {
    case 1:
        return triangle;
    case 2:
        return o < 0.5f ? -1.0f : 1.0f;
    case 3:
        return 2.0f * o - 1.0f;
    case 4:
        return 1.0f - 2.0f * o;
    case 5:
        return 2.0f * std::sin(std::numbers::pi_v<float> * o) - 1.0f;
    case 6: // the triangle quantised to -1, -1/3, 1/3, 1
        // At o = 0.2 the triangle is -0.2, the floor of 1.6 is 1, and the result is -1/3. At
        // exactly 0.5 the floor gives 4, which the clamp brings back to the top step.
        return std::clamp(std::floor((triangle + 1.0f) * 2.0f), 0.0f, 3.0f) * 2.0f / 3.0f - 1.0f;
    default:
        return -std::cos(fx::kTwoPi * o);
    }
}

// Rounding down rather than towards zero keeps negative positions in the cycle: -0.25 gives 0.75.
double fraction(double x) {
    return x - std::floor(x);
}

// process() tells sources, paths, waveforms and durations apart by label position, so a label
// inserted in the middle shifts the meaning of those after it. The threshold's upper limit of -1
// matters too, because process() divides by it.
constexpr auto kAutoPanParams = param_table({
    param("output", "Output", -24, 12, 0, U::Db, Lin),
    param("width", "Width", 0, 100, 100, U::Percent, Lin),
    param("manual", "Manual", -100, 100, 0, U::Percent, Lin),
    choice("source", "Source", 0, "LFO|Envelope"),
    choice("path", "Path", 0, "Left to Right|Right to Left"),
    param("rate", "Rate (BPM)", 1, 960, 120, U::None, Log),
    choice("waveform", "Waveform", 0, "Sine|Triangle|Square|Saw Up|Saw Down|Half Sine|4 Step Triangle"),
    choice("trigger", "Trigger", 0, "Free|Single|Beat Clock|Envelope|Manual"),
    toggle("retrigger", "Manual Trigger", 0),
    toggle("link_tempo", "Link to Tempo", 0),
    choice("duration", "Duration", 4, "16th Note|8th Note|1 Beat|2 Beats|1 Bar|2 Bars|4 Bars"),
    param("threshold", "Threshold", -60, -1, -30, U::Db, Lin),
    param("attack", "Attack", 0.1f, 100, 5, U::Ms, Log),
    param("release", "Release", 5, 2000, 150, U::Ms, Log),
});

class AutoPan final : public BuiltinPlugin {
    static consteval std::size_t row(std::string_view id) { return param_index(kAutoPanParams, id); }

public:
    AutoPan() : info_(*builtin_info("auto_pan")), store_(info_.params) {
        // Both "seen" values start from the stored parameters, so that the first apply_params()
        // does not take the defaults for a change and start a sweep.
        trigger_seen_ = trigger();
        retrigger_seen_ = store_.value(row("retrigger")) >= 0.5f;
        update();
        restart();
    }

    const PluginInfo& info() const override { return info_; }

    void prepare(float rate, std::size_t, std::size_t channels) override {
        rate_ = clamp_rate(rate);
        channels_ = std::min(channels, kMaxBuiltinChannels);
        output_.coef = width_.coef = manual_.coef = fx::coef_for(0.02f, rate_);
        pan_.coef = fx::coef_for(0.002f, rate_);
        // The targets must be set before restart(), which snaps the smoothed values to them.
        apply_params();
        restart();
    }

    void reset() override { restart(); }

    bool set_param(std::string_view id, float value) override {
        if (!store_.set(id, value))
            return false;
        apply_params();
        return true;
    }

    std::optional<float> get_param(std::string_view id) override { return store_.get(id); }

    void set_transport(const PluginTransport& transport) override {
        transport_ = transport;
        frames_since_transport_ = 0;
        // Only the step from stopped to playing starts the sweep; further calls during playback
        // leave it running.
        if (transport.playing && !was_playing_ && trigger() == Single) {
            // The single sweep starts with playback.
            phase_ = 0.0;
            done_ = false;
            armed_ = true;
            rearm_count_ = 0;
        }
        was_playing_ = transport.playing;
    }

    void process(std::span<const std::span<float>> buffers, std::size_t frames) override {
        const std::size_t nc = std::min(buffers.size(), channels_);
        // With no usable channel this is still `frames`, so the loop runs and the envelope, phase
        // and smoothers keep moving.
        const std::size_t nf = frames_to_process(buffers, nc, frames);
        const double tempo = transport_.tempo;
        const bool tempo_usable = tempo > 0.0 && std::isfinite(tempo);
        // The host tempo is used only when linked and usable; otherwise the rate parameter stands
        // in for it.
        const double bpm = store_.value(row("link_tempo")) >= 0.5f && tempo_usable
                               ? tempo
                               : static_cast<double>(store_.value(row("rate")));
        // Bar length in quarter notes: 6/8 gives 6 * 4 / 8 = 3. A meter with a zero in it counts
        // as 4/4.
        const double bar =
            transport_.meter_numerator == 0 || transport_.meter_denominator == 0
                ? 4.0
                : std::clamp(transport_.meter_numerator * 4.0 / transport_.meter_denominator, 0.25, 64.0);
        const std::int64_t duration = fx::choice_index(store_.value(row("duration")));
        static constexpr double kQuarters[] = {0.25, 0.5, 1.0, 2.0};
        const double cycle = duration <= 3 ? kQuarters[duration]
                                           : bar * (duration == 4   ? 1
                                                    : duration == 5 ? 2
                                                                    : 4);
        // For example, 120 BPM with a one-bar cycle in 4/4 gives 120 / 60 / 4 = 0.5 Hz, or 1/96000
        // of a cycle per frame at 48 kHz.
        const double cycle_hz = bpm / 60.0 / cycle;
        double inc = cycle_hz / rate_;
        // At most half a cycle per frame, so a single subtraction of 1 is enough to wrap the phase
        // below.
        inc = std::isfinite(inc) ? std::clamp(inc, 0.0, 0.5) : 0.0;

        const std::int64_t waveform = fx::choice_index(store_.value(row("waveform")));
        const std::int64_t trig = trigger();
        const bool envelope_source = fx::choice_index(store_.value(row("source"))) == 1;
        const float path_sign = fx::choice_index(store_.value(row("path"))) == 1 ? -1.0f : 1.0f;
        const float threshold_db = store_.value(row("threshold"));
        const float threshold = db_to_gain(threshold_db);
        const float attack = one_pole_coef(store_.value(row("attack")) * 0.001f * rate_);
        const float release = one_pole_coef(store_.value(row("release")) * 0.001f * rate_);
        // The release time doubles as the quiet time needed before the envelope may trigger again;
        // 150 ms at 48 kHz is about 7200 frames.
        const std::uint64_t rearm_length = fx::samples_of(store_.value(row("release")) * 0.001 * rate_);
        // When this is false in Beat Clock mode, for instance with the transport stopped, the LFO
        // runs from phase_ as in Free mode.
        const bool clock_running =
            trig == BeatClock && transport_.playing && tempo_usable && std::isfinite(transport_.quarters);

        for (std::size_t i = 0; i < nf; ++i) {
            const float left = nc >= 1 ? clean(buffers[0][i]) : 0.0f;
            const float right = nc >= 2 ? clean(buffers[1][i]) : left;
            const float level = std::max(std::fabs(left), std::fabs(right));
            // The coefficient is the share of the old distance to the level that remains, so 0
            // follows at once. Attack applies while rising, release while falling.
            env_ = level + (env_ - level) * (env_ < level ? attack : release);
            if (env_ < 1e-12f)
                env_ = 0.0f;

            if (trig == EnvelopeTrigger) {
                // Firing disarms the trigger, so sound that stays above the threshold starts one
                // sweep and not one per frame.
                if (armed_ && env_ >= threshold) {
                    done_ = false;
                    armed_ = false;
                    phase_ = 0.0;
                    rearm_count_ = 0;
                } else if (!armed_) {
                    // The frames below the threshold must be consecutive: one frame at or above it
                    // sets the count back to 0. Re-arming does not wait for the sweep to end, so a
                    // new hit can restart a sweep that is still moving.
                    if (env_ < threshold) {
                        rearm_count_ = arith::sat_add_u(rearm_count_, 1);
                        if (rearm_count_ >= rearm_length)
                            armed_ = true;
                    } else {
                        rearm_count_ = 0;
                    }
                }
            }

            double p = 0.0;
            if (clock_running) {
                // The position is worked out from the transport for each frame instead of being
                // accumulated, so it follows jumps of the playhead and does not drift.
                const double q =
                    transport_.quarters +
                    static_cast<double>(arith::sat_add_u(frames_since_transport_, i)) * tempo / 60.0 / rate_;
                double phi = 0.0;
                if (duration <= 3) {
                    phi = q / cycle;
                } else {
                    const std::int64_t bars = duration == 4 ? 1 : duration == 5 ? 2 : 4;
                    const double start = std::isfinite(transport_.bar_start) ? transport_.bar_start : 0.0;
                    const auto within = static_cast<double>(arith::floor_mod(transport_.bar, bars));
                    // Position within the bar plus the bar's place in its group: in a 4-bar cycle
                    // in 4/4, bar 6 at two quarters in gives (0.5 + 2) / 4 = 0.625.
                    phi = ((q - start) / bar + within) / static_cast<double>(bars);
                }
                // With the tempo linked, the factor is 1. Unlinked, a rate of 240 against a tempo
                // of 120 fits two sweeps into each cycle, still aligned to its start.
                p = fraction(fraction(phi) * bpm / tempo);
            } else {
                // The phase is read before it advances, so a sweep triggered on this frame begins
                // exactly at 0.
                p = phase_;
                if (!done_) {
                    phase_ += inc;
                    if (phase_ >= 1.0) {
                        if (trig == Free || trig == BeatClock) {
                            phase_ -= 1.0;
                        } else {
                            phase_ = 1.0; // holds the end of the one cycle
                            done_ = true;
                        }
                    }
                }
            }

            float v = 0.0f;
            if (envelope_source) {
                float e_db = 20.0f * std::log10(env_);
                e_db = std::isnan(e_db) ? -144.0f : std::max(e_db, -144.0f);
                // The threshold maps to -1 and 0 dB to +1: with a threshold of -30 dB, an envelope
                // of -15 dB lands in the centre. Silence has been floored at -144 dB above and so
                // sits at -1.
                v = std::clamp((e_db - threshold_db) / -threshold_db, 0.0f, 1.0f) * 2.0f - 1.0f;
            } else {
                v = waveform_value(waveform, static_cast<float>(std::clamp(p, 0.0, 1.0)));
            }

            const float width = width_.step();
            const float manual = manual_.step();
            // Width blends between the moving position and the manual one: at 100% the manual
            // setting has no effect, at 0% it alone decides.
            const float target = v * path_sign * width + (1.0f - width) * manual;
            // A non-finite target is dropped and the pan keeps heading for the last good one.
            if (std::isfinite(target))
                pan_.target = target;
            // Despite the flag's name, only the first frame after a restart jumps; later frames
            // glide.
            if (first_block_) {
                pan_.snap();
                first_block_ = false;
            } else {
                pan_.step();
            }
            const float g = output_.step();

            // A single channel has no second side to pan to, so it gets the output gain only.
            if (nc == 1) {
                buffers[0][i] = left * g;
                continue;
            }
            if (nc == 0)
                continue;
            // Maps -1 ... +1 to 0 ... pi/2. The cosine of a rounded pi/2 can come out slightly
            // negative, hence the floor at 0 in the gains.
            const float theta =
                (std::clamp(pan_.current, -1.0f, 1.0f) + 1.0f) * std::numbers::pi_v<float> / 4.0f;
            // Unity at the centre, +3 dB at either end, silence on the far side.
            buffers[0][i] = left * std::max(std::cos(theta), 0.0f) * std::numbers::sqrt2_v<float> * g;
            buffers[1][i] = right * std::max(std::sin(theta), 0.0f) * std::numbers::sqrt2_v<float> * g;
            // Channels after the first two are not panned.
            for (std::size_t c = 2; c < nc; ++c)
                buffers[c][i] = clean(buffers[c][i]) * g;
        }
        // Keeps the beat clock moving when several blocks are processed between two
        // set_transport() calls.
        frames_since_transport_ = arith::sat_add_u(frames_since_transport_, nf);
    }

private:
    std::int64_t trigger() const { return fx::choice_index(store_.value(row("trigger"))); }

    // Sets targets only; the current values glide there in process() or jump in restart().
    void update() {
        fx::retarget(output_, db_to_gain(store_.value(row("output"))));
        fx::retarget(width_, store_.value(row("width")) / 100.0f);
        fx::retarget(manual_, store_.value(row("manual")) / 100.0f);
    }

    // Targets, then the trigger-mode and switch changes that start a sweep.
    void apply_params() {
        update();
        const std::int64_t mode = trigger();
        // Comparing with the last mode seen lets other parameters change without disturbing a
        // running sweep.
        if (mode != trigger_seen_) {
            trigger_seen_ = mode;
            phase_ = 0.0;
            done_ = waits_for_trigger(mode);
            armed_ = true;
            rearm_count_ = 0;
        }
        const bool r = store_.value(row("retrigger")) >= 0.5f;
        // The switch is tracked in every mode, so a flip made in another mode does not fire later
        // when Manual is selected.
        if (r != retrigger_seen_) {
            // Every change of the switch, on or off, starts one sweep.
            retrigger_seen_ = r;
            if (trigger_seen_ == ManualTrigger) {
                phase_ = 0.0;
                done_ = false;
            }
        }
    }

    // These modes rest at the start of the cycle, with done_ set, until their trigger comes.
    // Single is not among them: it sweeps right after a restart or when selected.
    static bool waits_for_trigger(std::int64_t mode) {
        return mode == EnvelopeTrigger || mode == ManualTrigger;
    }

    // Clears the sweep, envelope and smoothing but keeps the transport state, so a reset during
    // playback does not look like a new playback start.
    void restart() {
        phase_ = 0.0;
        done_ = waits_for_trigger(trigger());
        armed_ = true;
        rearm_count_ = 0;
        env_ = 0.0f;
        output_.snap();
        width_.snap();
        manual_.snap();
        first_block_ = true;
    }

    const PluginInfo& info_;
    // Keeps a pointer to info_.params, so info_ has to be declared, and thereby initialised,
    // first.
    ParamStore store_;
    PluginTransport transport_{};
    std::uint64_t frames_since_transport_ = 0;
    // Zero until prepare() has run, which makes process() leave the buffers untouched before then.
    std::size_t channels_ = 0;
    float rate_ = 48000.0f;
    // Cycle fraction in [0, 1); exactly 1 only when a one-shot sweep has ended.
    double phase_ = 0.0;
    float env_ = 0.0f;
    std::int64_t trigger_seen_ = 0;
    bool retrigger_seen_ = false;
    std::uint64_t rearm_count_ = 0; // frames the envelope has stayed below the threshold
    bool done_ = false;             // the one-shot cycle has ended; the position holds
    bool armed_ = true;             // an envelope trigger may fire
    bool first_block_ = true;       // the pan position jumps instead of gliding
    bool was_playing_ = false;
    Smoothed output_; // linear gain
    Smoothed width_;  // fraction
    Smoothed manual_; // -1 ... 1
    Smoothed pan_;    // -1 ... 1
};

} // namespace

namespace makers {

std::unique_ptr<Plugin> auto_pan() {
    return std::make_unique<AutoPan>();
}

} // namespace makers

} // namespace velmora::dsp

namespace velmora::dsp::tables {

// Without extern, a const at namespace scope would have internal linkage unless declared extern
// earlier.
extern const ParamTable auto_pan = kAutoPanParams;

} // namespace velmora::dsp::tables
