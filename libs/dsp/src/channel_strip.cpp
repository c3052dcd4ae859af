// Input gain, expander/gate, compressor, 7-band equaliser and output gain in
// a fixed chain. The strip exposes a reduced set of the inner processors'
// parameters under its own ids and forwards each change at once.

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "builtin_makers.h"
#include "velmora/dsp/builtin.h"
#include "velmora/dsp/catalogue.h"

namespace velmora::dsp {

namespace {

using namespace param_words;

// Of these 22 rows, 17 are passed on to an inner processor. The strip handles the other five
// itself: the three stage switches in process() and the two gains through their smoothers.
constexpr auto kChannelStripParams = param_table({
    param("input_gain", "Input", -24, 24, 0, U::Db, Lin),
    toggle("gate_on", "Gate", 0),
    param("gate_threshold", "Gate Thresh", -80, 0, -50, U::Db, Lin),
    param("gate_range", "Gate Range", 0, 80, 40, U::Db, Lin),
    param("gate_release", "Gate Release", 1, 4000, 150, U::Ms, Log),
    toggle("comp_on", "Comp", 0),
    param("comp_threshold", "Comp Thresh", -60, 0, -18, U::Db, Lin),
    param("comp_ratio", "Comp Ratio", 1, 100, 3, U::Ratio, Log),
    param("comp_attack", "Comp Attack", 0.01f, 300, 10, U::Ms, Log),
    param("comp_release", "Comp Release", 5, 3000, 120, U::Ms, Log),
    param("comp_makeup", "Comp Makeup", 0, 40, 0, U::Db, Lin),
    toggle("eq_on", "EQ", 1),
    toggle("hpf_on", "HPF", 0),
    param("hpf_freq", "HPF Freq", 10, 2000, 80, U::Hz, Log),
    param("low_gain", "Low Gain", -24, 24, 0, U::Db, Lin),
    param("low_freq", "Low Freq", 20, 1000, 100, U::Hz, Log),
    param("mid_gain", "Mid Gain", -24, 24, 0, U::Db, Lin),
    param("mid_freq", "Mid Freq", 100, 8000, 1000, U::Hz, Log),
    param("mid_q", "Mid Q", 0.1f, 10, 1, U::None, Log),
    param("high_gain", "High Gain", -24, 24, 0, U::Db, Lin),
    param("high_freq", "High Freq", 1000, 20000, 8000, U::Hz, Log),
    param("output_gain", "Output", -24, 24, 0, U::Db, Lin),
});

// Names the inner processor that a forwarded parameter belongs to.
enum class Stage { Gate, Comp, Eq };

// Ties a strip id to the stage and to the id that stage knows it by: "low_gain" reaches the
// equaliser as "low_shelf_gain".
struct Forward {
    std::string_view strip_id;
    Stage stage;
    std::string_view inner_id;
};

// The inner ranges equal the strip's, so values arrive unchanged.
constexpr std::array<Forward, 17> kStripForwards{{
    {"gate_threshold", Stage::Gate, "threshold"},
    {"gate_range", Stage::Gate, "range"},
    {"gate_release", Stage::Gate, "release"},
    {"comp_threshold", Stage::Comp, "threshold"},
    {"comp_ratio", Stage::Comp, "ratio"},
    {"comp_attack", Stage::Comp, "attack"},
    {"comp_release", Stage::Comp, "release"},
    {"comp_makeup", Stage::Comp, "makeup"},
    {"hpf_on", Stage::Eq, "hpf_on"},
    {"hpf_freq", Stage::Eq, "hpf_freq"},
    {"low_gain", Stage::Eq, "low_shelf_gain"},
    {"low_freq", Stage::Eq, "low_shelf_freq"},
    {"mid_gain", Stage::Eq, "mid_gain"},
    {"mid_freq", Stage::Eq, "mid_freq"},
    {"mid_q", Stage::Eq, "mid_q"},
    {"high_gain", Stage::Eq, "high_shelf_gain"},
    {"high_freq", Stage::Eq, "high_shelf_freq"},
}};

class ChannelStrip final : public BuiltinPlugin {
    // Finds a row while compiling, so process() reads its switches by index without comparing
    // strings.
    static consteval std::size_t row(std::string_view id) { return param_index(kChannelStripParams, id); }

public:
    // Members are initialised in the order of their declaration, so info_ is bound before the
    // store takes its parameters from it.
    ChannelStrip()
        : info_(*builtin_info("channel_strip")), store_(info_.params), gate_(makers::expander_gate()),
          comp_(makers::compressor()), eq_(makers::eq_7band()) {
        // The strip has no knee parameter of its own, so the compressor's knee is set once here.
        comp_->set_param("knee", 6.0f);
        // Gives the inner processors the strip's defaults in place of their own. Without this,
        // get_param() would report values the stages do not use until the first change.
        for (const Forward& f : kStripForwards)
            forward(f, *store_.get(f.strip_id));
    }

    const PluginInfo& info() const override { return info_; }

    // The rate is clamped once and shared, so the three stages and the gain smoothers run at the
    // same rate. The reset comes last, when the coefficients and the inner processors are ready.
    void prepare(float rate, std::size_t max_block, std::size_t channels) override {
        channels_ = std::min(channels, kMaxBuiltinChannels);
        const float r = clamp_rate(rate);
        gate_->prepare(r, max_block, channels_);
        comp_->prepare(r, max_block, channels_);
        eq_->prepare(r, max_block, channels_);
        input_.coef = output_.coef = smoothing_coef_20ms(r);
        reset();
    }

    void reset() override {
        gate_->reset();
        comp_->reset();
        eq_->reset();
        input_.snap();
        output_.snap();
    }

    // Stores the value, then passes on what the store holds, not the raw argument. An unknown id
    // returns false before anything changes.
    bool set_param(std::string_view id, float value) override {
        if (!store_.set(id, value))
            return false;
        const float v = *store_.get(id);
        // The strip ids in the list are unique, so at most one row matches. A switch such as
        // "comp_on" matches none and takes effect in the next process() call.
        for (const Forward& f : kStripForwards)
            if (f.strip_id == id)
                forward(f, v);
        // Both gain targets are worked out again after a change to any parameter. For 24 dB the
        // target is about 15.85, and a result that is not finite leaves the earlier target in
        // place.
        const float in = db_to_gain(store_.value(row("input_gain")));
        if (std::isfinite(in))
            input_.target = in;
        const float out = db_to_gain(store_.value(row("output_gain")));
        if (std::isfinite(out))
            output_.target = out;
        return true;
    }

    std::optional<float> get_param(std::string_view id) override { return store_.get(id); }

    // Adds the reductions in dB, which matches multiplying the gains of stages in series: 6 and 3
    // give 9. A stage that is off is left out, because its last reading no longer acts on the
    // sound.
    double gain_reduction_db() override {
        double db = 0.0;
        if (on(row("gate_on")))
            db += gate_->gain_reduction_db();
        if (on(row("comp_on")))
            db += comp_->gain_reduction_db();
        return db;
    }

    // Works in place, in the order input gain, gate, compressor, equaliser, output gain, so each
    // stage hears the result of the one before.
    void process(std::span<const std::span<float>> buffers, std::size_t frames) override {
        const std::size_t nc = std::min(buffers.size(), channels_);
        const std::size_t nf = frames_to_process(buffers, nc, frames);
        apply_gain(input_, buffers, nc, nf);
        // A stage that is off is not run: its envelopes and memories wait
        // frozen until it is switched on again.
        if (on(row("gate_on")))
            gate_->process(buffers, nf);
        if (on(row("comp_on")))
            comp_->process(buffers, nf);
        if (on(row("eq_on")))
            eq_->process(buffers, nf);
        apply_gain(output_, buffers, nc, nf);
    }

private:
    // A switch is stored as a float, and 0.5 or more counts as on.
    bool on(std::size_t at) const { return store_.value(at) >= 0.5f; }

    // Stages other than Gate and Comp fall through to the equaliser, so a new stage needs a branch
    // of its own here.
    void forward(const Forward& f, float v) {
        Plugin& inner = f.stage == Stage::Gate ? *gate_ : f.stage == Stage::Comp ? *comp_ : *eq_;
        inner.set_param(f.inner_id, v);
    }

    // Multiplies the block by a gliding gain. The step is taken once per frame, outside the
    // channel loop, so the channels share one gain and the glide does not speed up with more of
    // them.
    static void apply_gain(Smoothed& gain, std::span<const std::span<float>> buffers, std::size_t nc,
                           std::size_t nf) {
        // Leaves early just for a gain settled at exactly 1. A glide passing through 1 still has a
        // different target and must go on stepping.
        if (gain.current == gain.target && gain.current == 1.0f)
            return;
        for (std::size_t i = 0; i < nf; ++i) {
            const float g = gain.step();
            for (std::size_t c = 0; c < nc; ++c)
                buffers[c][i] *= g;
        }
    }

    // Refers into the static catalogue, which outlives the processor.
    const PluginInfo& info_;
    ParamStore store_;
    std::unique_ptr<Plugin> gate_;
    std::unique_ptr<Plugin> comp_;
    std::unique_ptr<Plugin> eq_;
    // Stays 0 until prepare(), so apply_gain() scales no channel before then.
    std::size_t channels_ = 0;
    Smoothed input_{1.0f, 1.0f, 0.0f};
    Smoothed output_{1.0f, 1.0f, 0.0f};
};

} // namespace

namespace makers {

std::unique_ptr<Plugin> channel_strip() {
    return std::make_unique<ChannelStrip>();
}

} // namespace makers

} // namespace velmora::dsp

namespace velmora::dsp::tables {

// Publishes the table of the unnamed namespace under an external name, so the catalogue can reach
// it.
extern const ParamTable channel_strip = kChannelStripParams;

} // namespace velmora::dsp::tables
