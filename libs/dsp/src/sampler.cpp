// The sampler: one shared sample played by 32 voices at the speed set by each
// note's distance from the root note, with Catmull-Rom reads, an ADSR
// envelope, forward or ping-pong loops and gate or one-shot playing.

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "builtin_makers.h"
#include "fx_common.h"
#include "instrument_events.h"
#include "velmora/dsp/builtin.h"
#include "velmora/dsp/catalogue.h"

namespace velmora::dsp {

namespace {

using namespace param_words;

// A default-constructed voice is a free one; reset, set_sample and the end of a note all return a
// voice to this state, and start_note looks for idle voices first.
struct SamplerVoice {
    double position = 0.0; // sample frames
    double step = 1.0;     // frames per output frame
    Envelope env;
    float velocity_gain = 0.0f;
    std::uint8_t note = 0;
    bool held = false; // never set in one-shot mode
    bool forward = true;
    bool looping = false; // decided when the note starts

    bool idle() const { return env.idle(); }
};

// Four-point Catmull-Rom read at position p; outside the data reads 0.
float interpolate(std::span<const float> d, double p) {
    const auto length = static_cast<std::int64_t>(d.size());
    auto at = [&](std::int64_t k) { return k >= 0 && k < length ? d[static_cast<std::size_t>(k)] : 0.0f; };
    // The whole part picks the frame and the rest is the blend: p = 2.25 gives i = 2 and f = 0.25,
    // reading frames 1 to 4.
    const std::int64_t i = p < 0.0 ? 0 : static_cast<std::int64_t>(p);
    const auto f = static_cast<float>(p - static_cast<double>(i));
    float value = 0.0f;
    // On a whole position the stored frame comes back unchanged, without touching its neighbours.
    if (f == 0.0f) {
        value = at(i);
    } else {
        // Frame 0 has no left neighbour, so it stands in for its own; past the right end at()
        // supplies zeros.
        const float xm1 = i == 0 ? at(0) : at(i - 1);
        const float x0 = at(i), x1 = at(i + 1), x2 = at(i + 2);
        const float c1 = (x1 - xm1) * 0.5f;
        const float c2 = xm1 - 2.5f * x0 + 2.0f * x1 - x2 * 0.5f;
        const float c3 = 1.5f * (x0 - x1) + (x2 - xm1) * 0.5f;
        value = x0 + f * (c1 + f * (c2 + f * c3));
    }
    // Voices are summed into the output, so one NaN or infinity in the sample data would spoil the
    // whole mix for that frame.
    return std::isfinite(value) ? value : 0.0f;
}

// row() turns ids into indices of this table, and those indices are used on store_, which is built
// from info_.params, so both must keep the same order. The order of the words in a choice matters
// too: update_coefficients compares play_mode with 1 and loop_mode with 1 and 2.
constexpr auto kSamplerParams = param_table({
    param("root_note", "Root Note", 0, 127, 60, U::None, Lin),
    param("transpose", "Transpose", -48, 48, 0, U::Semitones, Lin),
    param("fine_tune", "Fine Tune", -100, 100, 0, U::Cents, Lin),
    toggle("key_track", "Key Tracking", 1),
    param("key_low", "Lowest Key", 0, 127, 0, U::None, Lin),
    param("key_high", "Highest Key", 0, 127, 127, U::None, Lin),
    param("vel_low", "Lowest Velocity", 1, 127, 1, U::None, Lin),
    param("vel_high", "Highest Velocity", 1, 127, 127, U::None, Lin),
    param("velocity", "Velocity Sens", 0, 100, 70, U::Percent, Lin),
    param("attack", "Attack", 0.1f, 5000, 1, U::Ms, Log),
    param("decay", "Decay", 1, 10000, 300, U::Ms, Log),
    param("sustain", "Sustain", 0, 100, 100, U::Percent, Lin),
    param("release", "Release", 1, 10000, 150, U::Ms, Log),
    choice("play_mode", "Play Mode", 0, "Gate|One Shot"),
    param("start", "Sample Start", 0, 100, 0, U::Percent, Lin),
    choice("loop_mode", "Loop", 0, "Off|Forward|Ping-Pong"),
    param("loop_start", "Loop Start", 0, 100, 0, U::Percent, Lin),
    param("loop_end", "Loop End", 0, 100, 100, U::Percent, Lin),
    param("level", "Level", -48, 12, 0, U::Db, Lin),
});

class Sampler final : public BuiltinPlugin {
    static consteval std::size_t row(std::string_view id) { return param_index(kSamplerParams, id); }
    static constexpr std::size_t kVoices = 32;
    enum LoopKind : std::uint8_t { LoopOff = 0, LoopForward = 1, LoopPingPong = 2 };

public:
    Sampler() : info_(*builtin_info("sampler")), store_(info_.params) {
        level_.current = level_.target = 1.0f;
        update_coefficients();
    }

    const PluginInfo& info() const override { return info_; }

    void prepare(float rate, std::size_t, std::size_t channels) override {
        rate_ = clamp_rate(rate);
        channels_ = std::min(channels, kMaxBuiltinChannels);
        // The glide time is 20 ms counted in frames, 960 at 48000 Hz.
        level_.coef = one_pole_coef(0.02f * rate_);
        // The envelope shape depends on rate_, so it has to be worked out again once the new rate
        // is stored.
        update_coefficients();
        reset();
    }

    void reset() override {
        for (auto& v : voices_)
            v = SamplerVoice{};
        queue_.clear();
        level_.snap();
    }

    bool set_param(std::string_view id, float value) override {
        if (!store_.set(id, value))
            return false;
        update_coefficients();
        return true;
    }

    std::optional<float> get_param(std::string_view id) override { return store_.get(id); }

    std::uint64_t tail() override {
        double t = static_cast<double>(store_.value(row("release"))) * 0.001 * rate_;
        if (!std::isfinite(t) || t < 0.0)
            t = 0.0;
        // One-shot voices ignore note-off and can run through the sample, so its length at its own
        // pitch is added in output frames: 44100 frames recorded at 44100 Hz count as 48000 at a
        // 48000 Hz output.
        if (one_shot_)
            t += static_cast<double>(rate_) * static_cast<double>(frames_) / sample_rate_;
        return fx::samples_of(std::min(t, 1e9));
    }

    // Notes are only queued here; process hands them to apply, so no voice changes until the next
    // block runs.
    void note_on(std::uint32_t offset, std::uint8_t note, std::uint8_t velocity) override {
        queue_.note_on(offset, note, velocity);
    }
    void note_off(std::uint32_t offset, std::uint8_t note) override { queue_.note_off(offset, note); }
    void all_notes_off() override { queue_.all_notes_off(); }

    void set_sample(std::shared_ptr<const SampleSource> sample) override {
        // Running voices hold positions and loop decisions that belong to the old sample, so they
        // are dropped before the swap.
        for (auto& v : voices_)
            v = SamplerVoice{};
        if (sample) {
            // A sample without channels counts as empty, which makes start_note refuse every note.
            frames_ = sample->channel_count() > 0 ? sample->frames() : 0;
            const float sr = sample->sample_rate();
            // A zero, negative, subnormal or non-finite rate falls back to the output rate, so the
            // sample plays one frame per output frame at the root note.
            sample_rate_ = sr > 0.0f && std::isnormal(sr) ? std::min(sr, 1536000.0f) : rate_;
        } else {
            frames_ = 0;
        }
        sample_ = std::move(sample);
    }

    void process(std::span<const std::span<float>> buffers, std::size_t frames) override {
        const std::size_t nc = std::min(buffers.size(), channels_);
        const std::size_t nf = frames_to_process(buffers, nc, frames);
        // render adds each voice to what is already in the buffers, so they must start from
        // silence.
        for (std::size_t c = 0; c < nc; ++c)
            std::fill_n(buffers[c].begin(), nf, 0.0f);
        run_block(
            queue_, nf, [&](const InstrumentEvent& e) { apply(e); },
            [&](std::size_t i) { render(buffers, nc, i); });
    }

private:
    // Runs after every accepted parameter change. Root, tuning, ranges, velocity sensitivity and
    // start point are read when a note starts, while envelope shape, loop points, loop mode and
    // level also act on notes already sounding.
    void update_coefficients() {
        auto rounded = [&](std::size_t at, std::int64_t lo, std::int64_t hi, std::int64_t fallback) {
            const float v = store_.value(at);
            return std::isfinite(v) ? std::clamp(arith::round_i64(v), lo, hi) : fallback;
        };
        root_ = static_cast<double>(rounded(row("root_note"), 0, 127, 0));
        // Cents become fractions of a semitone: transpose -12 with fine tune 50 gives -11.5.
        offset_ =
            static_cast<double>(store_.value(row("transpose"))) + store_.value(row("fine_tune")) / 100.0;
        const std::int64_t ka = rounded(row("key_low"), 0, 127, 0), kb = rounded(row("key_high"), 0, 127, 0);
        // Bounds entered the wrong way round are swapped, so 72 and 48 still mean keys 48 to 72;
        // velocities and loop points get the same treatment.
        key_low_ = std::min(ka, kb);
        key_high_ = std::max(ka, kb);
        const std::int64_t va = rounded(row("vel_low"), 1, 127, 1), vb = rounded(row("vel_high"), 1, 127, 1);
        vel_low_ = std::min(va, vb);
        vel_high_ = std::max(va, vb);
        sensitivity_ = std::clamp(store_.value(row("velocity")) / 100.0f, 0.0f, 1.0f);
        const double s = std::clamp(store_.value(row("loop_start")) / 100.0, 0.0, 1.0);
        const double e = std::clamp(store_.value(row("loop_end")) / 100.0, 0.0, 1.0);
        loop_start_ = std::min(s, e);
        loop_end_ = std::max(s, e);
        start_ = std::clamp(store_.value(row("start")) / 100.0, 0.0, 1.0);
        const std::int64_t mode = arith::round_i64(store_.value(row("loop_mode")));
        loop_mode_ = mode == 1 ? LoopForward : mode == 2 ? LoopPingPong : LoopOff;
        key_track_ = store_.value(row("key_track")) >= 0.5f;
        one_shot_ = arith::round_i64(store_.value(row("play_mode"))) == 1;
        shape_.set(store_.value(row("attack")), store_.value(row("decay")), store_.value(row("sustain")),
                   store_.value(row("release")), rate_);
        const float level = std::pow(10.0f, store_.value(row("level")) / 20.0f);
        // Just the target moves, so a level change glides in through render; a non-finite result
        // leaves the old target in place.
        if (std::isfinite(level))
            level_.target = level;
    }

    void release_voice(SamplerVoice& v) {
        // Clearing held keeps later note-offs from matching this voice and puts it ahead of held
        // ones when a voice must be taken over.
        v.held = false;
        v.env.release();
    }

    void apply(const InstrumentEvent& e) {
        switch (e.kind()) {
        case InstrumentEventKind::NoteOn:
            if (e.velocity() > 0) {
                start_note(e.note(), e.velocity());
                break;
            }
            // A note-on with velocity 0 acts as a note-off, as MIDI defines it.
            [[fallthrough]];
        case InstrumentEventKind::NoteOff:
            for (auto& v : voices_)
                if (v.held && v.note == e.note())
                    release_voice(v);
            break;
        case InstrumentEventKind::AllNotesOff:
            // There is no held test here, so this releases one-shot voices as well.
            for (auto& v : voices_)
                release_voice(v);
            break;
        default:
            break;
        }
    }

    void start_note(std::uint8_t note, std::uint8_t velocity) {
        const std::int64_t vel = std::min<std::int64_t>(velocity, 127);
        const std::int64_t n = std::min<std::int64_t>(note, 127);
        if (vel < vel_low_ || vel > vel_high_ || n < key_low_ || n > key_high_ || !sample_ || frames_ == 0)
            return;
        const double semis = (key_track_ ? static_cast<double>(n) - root_ : 0.0) + offset_;
        // With root 60 and no offset, note 72 is 12 semitones up, a factor of 2; a 44100 Hz sample
        // at 48000 Hz output then advances 1.8375 frames per output frame.
        const double ratio = std::exp2(semis / 12.0) * static_cast<double>(sample_rate_) / rate_;
        // The negated comparison also catches NaN, and isnormal turns away infinity and subnormal
        // values.
        if (!(ratio > 0.0) || !std::isnormal(ratio))
            return;
        // In gate mode a repeated note releases its earlier voice, leaving one held voice per
        // note; one-shot repeats overlap instead.
        if (!one_shot_) {
            for (auto& v : voices_)
                if (v.held && v.note == n)
                    release_voice(v);
        }
        SamplerVoice* voice = nullptr;
        for (auto& v : voices_) {
            if (v.idle()) {
                voice = &v;
                break;
            }
        }
        if (!voice) {
            // Released voices go first, the quietest among them; lower number on a tie.
            voice = &voices_[0];
            for (auto& v : voices_) {
                // False sorts before true, so a released voice at level 0.9 is taken before a held
                // one at 0.1. One-shot voices count as released here.
                if (std::pair(v.held, v.env.level) < std::pair(voice->held, voice->env.level))
                    voice = &v;
            }
        }
        SamplerVoice& v = *voice;
        const auto frames = static_cast<double>(frames_);
        // Scaling by frames - 1 keeps a start of 100% on the last frame instead of past the end.
        v.position = start_ * (frames - 1.0);
        v.step = std::min(ratio, 256.0);
        v.env.level = 0.0f;
        v.env.stage = EnvelopeStage::Attack;
        // Sensitivity blends between full gain and gain proportional to velocity: at 0.7, velocity
        // 64 gives about 0.353 + 0.3 = 0.653, and velocity 127 gives 1.
        v.velocity_gain = static_cast<float>(vel) * sensitivity_ / 127.0f + (1.0f - sensitivity_);
        v.note = static_cast<std::uint8_t>(n);
        v.held = !one_shot_;
        v.forward = true;
        // Looping needs a loop of at least one frame and a start before the loop end; otherwise
        // the note plays straight through. Starting ahead of the loop is fine, as playback runs
        // into it.
        v.looping = loop_mode_ != LoopOff && loop_end_ * frames - loop_start_ * frames >= 1.0 &&
                    loop_end_ * frames > v.position;
    }

    void render(std::span<const std::span<float>> buffers, std::size_t nc, std::size_t i) {
        // Stepped once per frame, outside the voice loop and before the early return, so the glide
        // keeps its speed whatever the number of voices and goes on without a sample.
        const float level = level_.step();
        if (!sample_)
            return;
        const std::size_t k = sample_->channel_count();
        const auto frames = static_cast<double>(frames_);
        const double lo = loop_start_ * frames;
        const double hi = loop_end_ * frames;
        const double len = hi - lo;
        // Checked again each frame because the loop settings can change while a note sounds;
        // v.looping alone reflects just the moment the note started.
        const bool usable = loop_mode_ != LoopOff && len >= 1.0;
        for (auto& v : voices_) {
            if (v.idle())
                continue;
            v.env.step(shape_);
            const float g = v.env.level * v.velocity_gain * level;
            for (std::size_t l = 0; l < nc; ++l) {
                // A mono sample feeds every output channel; otherwise outputs and sample channels
                // pair by index, and an output whose channel yields nothing gets no sound.
                if (const auto data = sample_->channel(k == 1 ? 0 : l))
                    buffers[l][i] += interpolate(*data, v.position) * g;
            }
            // The move comes after the read, so the first output frame plays the start position
            // itself.
            advance(v, lo, hi, len, usable, frames);
            if (v.idle())
                v = SamplerVoice{};
        }
    }

    void advance(SamplerVoice& v, double lo, double hi, double len, bool usable, double frames) const {
        v.position += v.forward ? v.step : -v.step;
        if (v.looping && usable && loop_mode_ == LoopForward) {
            if (v.position >= hi)
                v.position = lo + std::fmod(v.position - lo, len);
        } else if (v.looping && usable && loop_mode_ == LoopPingPong) {
            // Distance is measured from the end the voice is moving away from, so both directions
            // share the folding below.
            const bool out_forward = v.forward && v.position - lo >= len;
            const bool out_backward = !v.forward && hi - v.position >= len;
            if (out_forward || out_backward) {
                const double d = out_forward ? v.position - lo : hi - v.position;
                const double q = std::floor(d / len);
                const double r = d - q * len;
                // Each whole loop length is one bounce, and an odd number reverses direction. With
                // lo 100 and hi 200, going forward to 203 gives q = 1, r = 3, so the voice moves
                // to 197 and turns back; reaching 320 gives q = 2 and lands on 120, still forward.
                const bool odd = std::fmod(q, 2.0) == 1.0;
                if (v.forward) {
                    v.position = odd ? hi - r : lo + r;
                    v.forward = !odd;
                } else {
                    v.position = odd ? lo + r : hi - r;
                    v.forward = odd;
                }
            }
        } else if (v.position >= frames || !std::isfinite(v.position)) {
            // Without an active loop the end of the sample ends the voice, whatever stage its
            // envelope is in.
            v.env = Envelope{};
        }
        // A voice caught moving backward when its loop is switched off runs down to the start of
        // the sample and ends here.
        if (v.position < 0.0 || !std::isfinite(v.position))
            v.env = Envelope{};
    }

    // Must be declared before store_, because members are initialised in declaration order and
    // store_ is built from info_.params.
    const PluginInfo& info_;
    ParamStore store_;
    InstrumentEventQueue queue_;
    std::array<SamplerVoice, kVoices> voices_{};
    double loop_start_ = 0.0, loop_end_ = 1.0; // fractions of the sample
    double root_ = 60.0;
    double offset_ = 0.0; // semitones
    double start_ = 0.0;  // fraction of the sample
    float sensitivity_ = 0.7f;
    std::int64_t key_low_ = 0, key_high_ = 127;
    std::int64_t vel_low_ = 1, vel_high_ = 127;
    LoopKind loop_mode_ = LoopOff;
    bool key_track_ = true;
    bool one_shot_ = false;
    // Zero until prepare runs, so process writes to no channel before that.
    std::size_t channels_ = 0;
    std::shared_ptr<const SampleSource> sample_;
    std::uint64_t frames_ = 0;
    float sample_rate_ = 48000.0f;
    EnvelopeShape shape_;
    float rate_ = 48000.0f;
    Smoothed level_; // linear output gain
};

} // namespace

namespace makers {

std::unique_ptr<Plugin> sampler() {
    return std::make_unique<Sampler>();
}

} // namespace makers

} // namespace velmora::dsp

namespace velmora::dsp::tables {

// A const at namespace scope has internal linkage by default; extern makes this table visible to
// other translation units.
extern const ParamTable sampler = kSamplerParams;

} // namespace velmora::dsp::tables
