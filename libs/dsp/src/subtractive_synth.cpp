// The subtractive synthesizer: sixteen voices of two band-limited
// oscillators through a resonant state-variable low-pass, with amplitude and
// filter envelopes, glide, velocity, pitch bend and the sustain pedal. One
// mono signal is written into every prepared channel.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <type_traits>

#include "builtin_makers.h"
#include "fx_common.h"
#include "instrument_events.h"
#include "lanes.h"
#include "velmora/dsp/builtin.h"
#include "velmora/dsp/catalogue.h"
#include "velmora/dsp/oscillator.h"

namespace velmora::dsp {

namespace {

using namespace param_words;

struct SynthVoice {
    float ic1 = 0.0f, ic2 = 0.0f; // filter integrator states
    Envelope amp;
    Envelope filter;
    float velocity_gain = 0.0f;
    float frequency = 440.0f; // Hz, gliding towards target
    float target = 440.0f;
    Oscillator osc1, osc2;
    std::uint8_t note = 0;
    bool held = false;      // the key is down
    bool sustained = false; // the key is up but the pedal keeps the note
    // The last shift of the filter's cutoff (in octaves, and its gain) and
    // the last cutoff (Hz, at damping `tuned_k`) and its warped frequency:
    // reused while they hold still (a settled envelope). Not a number: none.
    float shift_octaves = std::numeric_limits<float>::quiet_NaN(), shift_gain = 1.0f;
    float tuned_fc = std::numeric_limits<float>::quiet_NaN(), tuned_k = 0.0f, tuned_g = 0.0f;

    bool sounding() const { return !amp.idle(); }
    void release() {
        amp.release();
        filter.release();
    }
};

// One sample of the low-pass with coefficients a1, a2, a3 and integrators
// ic1, ic2.
float svf_lowpass(float& ic1, float& ic2, float a1, float a2, float a3, float x) {
    const float z3 = x - ic2;
    const float z1 = a1 * ic1 + a2 * z3;
    const float z2 = ic2 + a2 * ic1 + a3 * z3;
    if (!std::isfinite(z2)) {
        ic1 = ic2 = 0.0f;
        return 0.0f;
    }
    ic1 = flush(2.0f * z1 - ic1);
    ic2 = flush(2.0f * z2 - ic2);
    return z2;
}

OscillatorWave wave_for(float choice) {
    switch (arith::round_i64(choice)) {
    case 1:
        return OscillatorWave::Square;
    case 2:
        return OscillatorWave::Sine;
    case 3:
        return OscillatorWave::Triangle;
    default:
        return OscillatorWave::Sawtooth;
    }
}

constexpr std::string_view kSynthWaves = "Saw|Square|Sine|Triangle";

constexpr auto kSubtractiveSynthParams = param_table({
    choice("osc1_wave", "Osc 1", 0, kSynthWaves),
    choice("osc2_wave", "Osc 2", 0, kSynthWaves),
    param("osc2_semitones", "Osc 2 Pitch", -24, 24, 0, U::Semitones, Lin),
    param("osc2_detune", "Osc 2 Detune", -100, 100, 7, U::Cents, Lin),
    param("osc_mix", "Osc Mix", 0, 100, 50, U::Percent, Lin),
    param("cutoff", "Cutoff", 20, 20000, 2000, U::Hz, Log),
    param("resonance", "Resonance", 0, 100, 20, U::Percent, Lin),
    param("filter_env_amount", "Filter Env", -100, 100, 30, U::Percent, Lin),
    param("amp_attack", "Amp Attack", 0.5f, 5000, 5, U::Ms, Log),
    param("amp_decay", "Amp Decay", 1, 5000, 200, U::Ms, Log),
    param("amp_sustain", "Amp Sustain", 0, 100, 70, U::Percent, Lin),
    param("amp_release", "Amp Release", 1, 10000, 300, U::Ms, Log),
    param("filter_attack", "Filter Attack", 0.5f, 5000, 5, U::Ms, Log),
    param("filter_decay", "Filter Decay", 1, 5000, 300, U::Ms, Log),
    param("filter_sustain", "Filter Sustain", 0, 100, 30, U::Percent, Lin),
    param("filter_release", "Filter Release", 1, 10000, 300, U::Ms, Log),
    param("glide", "Glide", 0, 1000, 0, U::Ms, Lin),
    param("velocity", "Velocity Sens", 0, 100, 70, U::Percent, Lin),
    param("level", "Level", -48, 6, -6, U::Db, Lin),
});

class SubtractiveSynth final : public BuiltinPlugin {
    static consteval std::size_t row(std::string_view id) { return param_index(kSubtractiveSynthParams, id); }
    static constexpr std::size_t kVoices = 16;
    static constexpr std::size_t kSegment = 256; // frames rendered at a time, at most
    static constexpr std::size_t kLanes = 4;     // voices whose filters run side by side

public:
    SubtractiveSynth() : info_(*builtin_info("subtractive_synth")), store_(info_.params) {
        cutoff_.current = cutoff_.target = 2000.0f;
        update_coefficients();
        level_.snap();
        restart_voices();
    }

    const PluginInfo& info() const override { return info_; }

    void prepare(float rate, std::size_t, std::size_t channels) override {
        rate_ = clamp_rate(rate);
        channels_ = std::min(channels, kMaxBuiltinChannels);
        level_.coef = cutoff_.coef = one_pole_coef(0.02f * rate_);
        update_coefficients();
        reset();
    }

    void reset() override {
        restart_voices();
        queue_.clear();
        has_last_note_ = false;
        last_frequency_ = 0.0f;
        level_.snap();
        cutoff_.snap();
        pedal_ = false;
        bend_ = 1.0f;
    }

    bool set_param(std::string_view id, float value) override {
        if (!store_.set(id, value))
            return false;
        update_coefficients();
        return true;
    }

    std::optional<float> get_param(std::string_view id) override { return store_.get(id); }

    std::uint64_t tail() override { return fx::samples_of(store_.value(row("amp_release")) * 0.001 * rate_); }

    void note_on(std::uint32_t offset, std::uint8_t note, std::uint8_t velocity) override {
        queue_.note_on(offset, note, velocity);
    }
    void note_off(std::uint32_t offset, std::uint8_t note) override { queue_.note_off(offset, note); }
    void midi_event(std::uint32_t offset, std::uint32_t message) override {
        queue_.midi_event(offset, message);
    }
    void all_notes_off() override { queue_.all_notes_off(); }

    void process(std::span<const std::span<float>> buffers, std::size_t frames) override {
        const std::size_t nc = std::min(buffers.size(), channels_);
        const std::size_t nf = frames_to_process(buffers, nc, frames);
        if (queue_.size() == 0 &&
            std::none_of(voices_.begin(), voices_.end(), [](const SynthVoice& v) { return v.sounding(); })) {
            // No voice sounds and none starts: silence, while the glides run on.
            for (std::size_t i = 0; i < nf; ++i) {
                cutoff_.step();
                const float value = 0.0f * level_.step();
                for (std::size_t c = 0; c < nc; ++c)
                    buffers[c][i] = value;
            }
            return;
        }
        // Events apply before the frame at their offset (all that remain
        // before the last frame); between them the voices sounding stay
        // the same, and each runs through those frames on its own.
        const FrameSettings settings = frame_settings();
        const std::span<const InstrumentEvent> events = queue_.take_sorted();
        const std::size_t count = events.size();
        std::size_t next = 0;
        for (std::size_t i = 0; i < nf;) {
            const bool last = i + 1 == nf;
            while (next < count && (events[next].offset <= i || last))
                apply(events[next++]);
            list_sounding();
            std::size_t end = nf;
            if (next < count)
                end = std::min<std::size_t>(events[next].offset, nf - 1);
            end = std::min(end, i + kSegment);
            render_segment(end - i, settings);
            for (std::size_t j = i; j < end; ++j)
                for (std::size_t c = 0; c < nc; ++c)
                    buffers[c][j] = values_[j - i];
            i = end;
        }
        while (next < count)
            apply(events[next++]);
    }

private:
    void restart_voices() {
        for (std::size_t k = 0; k < kVoices; ++k) {
            SynthVoice& v = voices_[k];
            v = SynthVoice{};
            v.osc1.noise = 4096u + 31u * static_cast<std::uint32_t>(k);
            v.osc2.noise = 32436224u + 245489u * static_cast<std::uint32_t>(k);
        }
    }

    void update_coefficients() {
        amp_shape_.set(store_.value(row("amp_attack")), store_.value(row("amp_decay")),
                       store_.value(row("amp_sustain")), store_.value(row("amp_release")), rate_);
        filter_shape_.set(store_.value(row("filter_attack")), store_.value(row("filter_decay")),
                          store_.value(row("filter_sustain")), store_.value(row("filter_release")), rate_);
        const float glide = store_.value(row("glide"));
        float coef = 0.0f;
        if (glide >= 0.5f) {
            const float t = glide / 3.0f * 0.001f * rate_;
            coef = t < 0.001f ? 0.0f : std::exp(-1.0f / t);
        }
        if (std::isfinite(coef))
            glide_coef_ = coef;
        fx::retarget(level_, std::pow(10.0f, store_.value(row("level")) / 20.0f));
        fx::retarget(cutoff_, store_.value(row("cutoff")));
    }

    void apply(const InstrumentEvent& e) {
        switch (e.kind()) {
        case InstrumentEventKind::NoteOn:
            if (e.velocity() > 0) {
                start_note(e.note(), e.velocity());
                break;
            }
            [[fallthrough]];
        case InstrumentEventKind::NoteOff:
            for (auto& v : voices_) {
                if (!v.held || v.note != e.note())
                    continue;
                v.held = false;
                if (pedal_)
                    v.sustained = true;
                else
                    v.release();
            }
            break;
        case InstrumentEventKind::AllNotesOff:
            for (auto& v : voices_) {
                v.held = v.sustained = false;
                v.release();
            }
            break;
        case InstrumentEventKind::Sustain:
            pedal_ = e.pedal_down();
            if (!pedal_)
                release_sustained();
            break;
        case InstrumentEventKind::PitchBend:
            bend_ = e.bend_ratio();
            break;
        case InstrumentEventKind::ResetControllers:
            pedal_ = false;
            release_sustained();
            bend_ = 1.0f;
            break;
        }
    }

    void release_sustained() {
        for (auto& v : voices_) {
            if (v.sustained) {
                v.sustained = false;
                v.release();
            }
        }
    }

    void start_note(std::uint8_t note, std::uint8_t velocity) {
        const float f =
            440.0f * std::exp2((static_cast<float>(std::min<std::uint8_t>(note, 127)) - 69.0f) / 12.0f);
        SynthVoice* voice = nullptr;
        for (auto& v : voices_) { // a repeated note reuses its voice
            if (v.sounding() && v.note == note) {
                voice = &v;
                break;
            }
        }
        if (!voice) {
            for (auto& v : voices_) {
                if (!v.sounding()) {
                    voice = &v;
                    break;
                }
            }
        }
        if (!voice) {
            // Keys already up go first, the quietest among them; lower number on a tie.
            voice = &voices_[0];
            for (auto& v : voices_) {
                if (std::pair(v.held, v.amp.level) < std::pair(voice->held, voice->amp.level))
                    voice = &v;
            }
        }
        SynthVoice& v = *voice;
        const float s = store_.value(row("velocity")) / 100.0f;
        const bool was_idle = !v.sounding();
        v.note = note;
        v.velocity_gain = static_cast<float>(std::min<std::uint8_t>(velocity, 127)) * s / 127.0f + (1.0f - s);
        v.target = f;
        if (was_idle) {
            v.frequency = glide_coef_ > 0.0f && has_last_note_ ? last_frequency_ : f;
            v.osc1.restart();
            v.osc2.phase = 0.37f;
            v.ic1 = v.ic2 = 0.0f;
        } else if (glide_coef_ <= 0.0f) {
            v.frequency = f;
        }
        // Both envelopes climb again from where they are.
        v.amp.stage = EnvelopeStage::Attack;
        v.filter.stage = EnvelopeStage::Attack;
        v.held = true;
        v.sustained = false;
        last_frequency_ = f;
        has_last_note_ = true;
    }

    // What the parameters make of each frame; no parameter changes while a block renders.
    struct FrameSettings {
        OscillatorWave wave1, wave2;
        float interval, mix, damping, depth_octaves, top;
    };

    FrameSettings frame_settings() const {
        return {wave_for(store_.value(row("osc1_wave"))),
                wave_for(store_.value(row("osc2_wave"))),
                std::exp2((store_.value(row("osc2_semitones")) + store_.value(row("osc2_detune")) / 100.0f) /
                          12.0f),
                store_.value(row("osc_mix")) / 100.0f,
                2.0f - 1.95f * store_.value(row("resonance")) / 100.0f,
                store_.value(row("filter_env_amount")) / 100.0f * 6.0f,
                0.45f * rate_};
    }

    // The voices that sound, in their order; only an event starts one, so the
    // list holds until the next event (a voice that falls silent is passed).
    void list_sounding() {
        sounding_count_ = 0;
        for (std::size_t k = 0; k < kVoices; ++k)
            if (voices_[k].sounding())
                sounding_[sounding_count_++] = static_cast<std::uint8_t>(k);
    }

    // The next `n` frames (at most kSegment), with no event among them, into
    // values_: the sounding voices one after another, each adding its frames
    // into the sums in the voices' order, as frame by frame they would.
    void render_segment(std::size_t n, const FrameSettings& settings) {
        for (std::size_t j = 0; j < n; ++j) {
            cutoffs_[j] = cutoff_.step();
            values_[j] = 0.0f;
            shared_octaves_[j] = shared_cutoffs_[j] = std::numeric_limits<float>::quiet_NaN();
        }
        course_.valid = false;
        // The voices a group of lanes at a time: each one's passes up to its
        // filter, in their order, then the group's filters side by side.
        for (std::size_t s = 0; s < sounding_count_; s += kLanes) {
            const std::size_t count = std::min(kLanes, sounding_count_ - s);
            std::array<SynthVoice*, kLanes> group{};
            std::array<std::size_t, kLanes> frames{};
            for (std::size_t g = 0; g < count; ++g) {
                group[g] = &voices_[sounding_[s + g]];
                frames[g] = prepare_voice(*group[g], n, settings, g);
            }
            filter_voices(group, frames, count, settings.damping);
        }
        for (std::size_t j = 0; j < n; ++j) {
            float sum = values_[j];
            sum *= 0.3f;
            values_[j] = sum * level_.step();
        }
    }

    // A sounding voice's next frames, up to `n`, until it falls silent, up
    // to its filter, into the lane `g`'s input, gains and tunings; returns
    // how many frames it sounds. Each part of a frame depends only on the
    // same part of the frames before it and on the parts before it in the
    // same frame, so the voice runs in passes over the frames, one part at
    // a time: the glide and envelopes (which tell how many frames it
    // sounds), each oscillator, and the cutoff's shift and prewarping. The
    // latest shift and prewarping of each frame are shared by its voices.
    //
    // A voice whose envelopes start the segment where those of the voice
    // prepared before it did (the notes of a chord) has the same levels,
    // shifts and prewarped frequencies in every frame: it takes them over.
    std::size_t prepare_voice(SynthVoice& v, std::size_t n, const FrameSettings& settings, std::size_t g) {
        const auto& [wave1, wave2, interval, mix, damping, depth_octaves, top] = settings;
        const bool same_course = course_.valid && same_state(v.amp, course_.amp_before) &&
                                 same_state(v.filter, course_.filter_before);
        std::size_t m = 0;
        if (same_course) {
            // amps_ still holds the levels of the voice before.
            m = course_.frames;
            v.amp = course_.amp_after;
            v.filter = course_.filter_after;
        } else {
            course_.valid = true;
            course_.amp_before = v.amp;
            course_.filter_before = v.filter;
            m = run_envelope<true>(v.amp, amp_shape_, n, amps_.data());
            run_envelope<false>(v.filter, filter_shape_, m, envs_.data());
            course_.frames = m;
            course_.amp_after = v.amp;
            course_.filter_after = v.filter;
        }
        for (std::size_t j = 0; j < m; ++j)
            lanes_.amps[j][g] = amps_[j];
        if (glide_coef_ > 0.0f) {
            float frequency = v.frequency;
            for (std::size_t j = 0; j < m; ++j) {
                frequency = v.target + glide_coef_ * (frequency - v.target);
                frequencies_[j] = frequency;
            }
            v.frequency = frequency;
        } else {
            std::fill_n(frequencies_.begin(), m, v.target);
            if (m > 0)
                v.frequency = v.target;
        }
        for (std::size_t j = 0; j < m; ++j)
            steps_[j] = frequencies_[j] * bend_ / rate_;
        for (std::size_t j = 0; j < m; ++j)
            steps2_[j] = frequencies_[j] * bend_ * interval / rate_;
        if (by_passes(wave1) && by_passes(wave2)) {
            // The phases first, both chains side by side; then the waves
            // from the phases, four samples a step.
            phase_steps(v.osc1.phase, steps_, phases_, dts_, v.osc2.phase, steps2_, phases2_, dts2_, m);
            wave_from_phases(wave1, phases_, dts_, osc1_, m);
            wave_from_phases(wave2, phases2_, dts2_, osc2_, m);
        } else if (wave1 == wave2) {
            run_oscillators(v.osc1, v.osc2, wave1, m);
        } else {
            run_oscillator(v.osc1, wave1, m, steps_, osc1_);
            run_oscillator(v.osc2, wave2, m, steps2_, osc2_);
        }
        for (std::size_t j = 0; j < m; ++j)
            lanes_.inputs[j][g] = osc1_[j] * (1.0f - mix) + osc2_[j] * mix;
        if (same_course) {
            for (std::size_t j = 0; j < m; ++j)
                lanes_.warped[j][g] = warped_[j];
            if (m > 0) {
                v.shift_octaves = course_.shift_octaves;
                v.shift_gain = course_.shift_gain;
                v.tuned_fc = course_.tuned_fc;
                v.tuned_k = damping;
                v.tuned_g = course_.tuned_g;
            }
            return m;
        }
        // The cutoff's shift, worked out again only where it moves: a
        // frame's first voice to need a shift leaves it for the others.
        float octaves_now = v.shift_octaves, gain = v.shift_gain;
        for (std::size_t j = 0; j < m; ++j) {
            const float octaves = envs_[j] * depth_octaves;
            if (!(octaves == octaves_now)) {
                if (octaves == shared_octaves_[j]) {
                    gain = shared_gains_[j];
                } else {
                    gain = std::exp2(octaves);
                    shared_octaves_[j] = octaves;
                    shared_gains_[j] = gain;
                }
                octaves_now = octaves;
            }
            cutoffs_here_[j] = std::clamp(cutoffs_[j] * gain, 20.0f, top);
        }
        v.shift_octaves = octaves_now;
        v.shift_gain = gain;
        // The cutoff's prewarped frequency likewise; the lanes' filters make
        // their coefficients of it.
        float fc_now = v.tuned_k == damping ? v.tuned_fc : std::numeric_limits<float>::quiet_NaN();
        float warped = v.tuned_g;
        for (std::size_t j = 0; j < m; ++j) {
            const float fc = cutoffs_here_[j];
            if (!(fc == fc_now)) {
                if (fc == shared_cutoffs_[j]) {
                    warped = shared_warped_[j];
                } else {
                    warped = std::tan(std::numbers::pi_v<float> * fc / rate_);
                    shared_cutoffs_[j] = fc;
                    shared_warped_[j] = warped;
                }
                fc_now = fc;
            }
            warped_[j] = warped;
            lanes_.warped[j][g] = warped;
        }
        v.tuned_fc = fc_now;
        v.tuned_k = damping;
        v.tuned_g = warped;
        course_.shift_octaves = v.shift_octaves;
        course_.shift_gain = v.shift_gain;
        course_.tuned_fc = fc_now;
        course_.tuned_g = warped;
        return m;
    }

    // The same level, to the bit, at the same stage.
    static bool same_state(const Envelope& a, const Envelope& b) {
        return std::bit_cast<std::uint32_t>(a.level) == std::bit_cast<std::uint32_t>(b.level) &&
               a.stage == b.stage;
    }

    // `n` steps of an envelope, each one's level into `out` (0 where it is
    // idle), its stages one run at a time; with StopWhenIdle, only until it
    // falls idle, the step that makes it idle the last. Returns the steps.
    template <bool StopWhenIdle>
    static std::size_t run_envelope(Envelope& envelope, const EnvelopeShape& shape, std::size_t n,
                                    float* out) {
        float level = envelope.level;
        EnvelopeStage stage = envelope.stage;
        std::size_t j = 0;
        while (j < n) {
            switch (stage) {
            case EnvelopeStage::Attack:
                while (j < n) {
                    level += shape.attack_step;
                    if (level >= 1.0f) {
                        level = 1.0f;
                        stage = EnvelopeStage::Decay;
                        out[j++] = level;
                        break;
                    }
                    out[j++] = level;
                }
                break;
            case EnvelopeStage::Decay:
                while (j < n) {
                    level = shape.sustain + (level - shape.sustain) * shape.decay_coef;
                    out[j++] = level;
                    if (std::fabs(level - shape.sustain) < 0.0001f) {
                        stage = EnvelopeStage::Sustain;
                        break;
                    }
                }
                break;
            case EnvelopeStage::Sustain:
                level = shape.sustain;
                std::fill(out + j, out + n, level);
                j = n;
                break;
            case EnvelopeStage::Release:
                while (j < n) {
                    level *= shape.release_coef;
                    if (level < 0.00001f) {
                        level = 0.0f;
                        stage = EnvelopeStage::Idle;
                        out[j++] = level;
                        break;
                    }
                    out[j++] = level;
                }
                break;
            case EnvelopeStage::Idle:
            default:
                if (StopWhenIdle) {
                    envelope.level = level;
                    envelope.stage = stage;
                    return j;
                }
                std::fill(out + j, out + n, 0.0f);
                j = n;
                break;
            }
            if (StopWhenIdle && stage == EnvelopeStage::Idle)
                break;
        }
        envelope.level = level;
        envelope.stage = stage;
        return j;
    }

    // The filters of a group of `count` prepared voices, added into values_
    // in the voices' order. Through the frames all of them sound, each
    // voice's filter runs in a lane of its own (a filter's steps wait on
    // each other, those of different voices do not); then each voice's
    // frames past those, in their order.
    void filter_voices(const std::array<SynthVoice*, kLanes>& group,
                       const std::array<std::size_t, kLanes>& frames, std::size_t count, float damping) {
        using lanes::F4;
        std::size_t common = frames[0];
        F4 ic1{}, ic2{}, velocity_gain{};
        for (std::size_t g = 0; g < count; ++g) {
            common = std::min(common, frames[g]);
            ic1[g] = group[g]->ic1;
            ic2[g] = group[g]->ic2;
            velocity_gain[g] = group[g]->velocity_gain;
        }
        if (count > 1) {
            for (std::size_t j = 0; j < common; ++j) {
                const F4 x = lanes_.inputs[j], g = lanes_.warped[j];
                // The low-pass's coefficients in each lane.
                const F4 a1 = 1.0f / (g * (g + damping) + 1.0f);
                const F4 a2 = g * a1;
                const F4 a3 = g * a2;
                const F4 amp = lanes_.amps[j];
                // svf_lowpass() in each lane.
                const F4 z3 = x - ic2;
                const F4 z1 = a1 * ic1 + a2 * z3;
                const F4 z2 = ic2 + a2 * ic1 + a3 * z3;
                const lanes::I4 finite = lanes::finite(z2);
                ic1 = lanes::select(finite, lanes::flush(2.0f * z1 - ic1), F4{});
                ic2 = lanes::select(finite, lanes::flush(2.0f * z2 - ic2), F4{});
                const F4 y = lanes::select(finite, z2, F4{});
                const F4 add = amp * y * velocity_gain;
                float sum = values_[j];
                for (std::size_t g = 0; g < count; ++g)
                    sum += add[g];
                values_[j] = sum;
            }
        } else {
            common = 0;
        }
        for (std::size_t g = 0; g < count; ++g) {
            float c1 = ic1[g], c2 = ic2[g];
            const float gain = velocity_gain[g];
            for (std::size_t j = common; j < frames[g]; ++j) {
                const float w = lanes_.warped[j][g];
                const float a1 = 1.0f / (w * (w + damping) + 1.0f);
                const float a2 = w * a1;
                const float y = svf_lowpass(c1, c2, a1, a2, w * a2, lanes_.inputs[j][g]);
                values_[j] += lanes_.amps[j][g] * y * gain;
            }
            group[g]->ic1 = c1;
            group[g]->ic2 = c2;
        }
    }

    // The waves whose samples depend on nothing but the phase and the step.
    static bool by_passes(OscillatorWave wave) {
        return wave == OscillatorWave::Sawtooth || wave == OscillatorWave::Square ||
               wave == OscillatorWave::Triangle;
    }

    // Two oscillators' phases before each of `m` steps, and the steps as
    // Oscillator::next_sample takes them (clamped, 0 where not finite); the
    // phases are left after the last step.
    static void phase_steps(float& phase, const std::array<float, kSegment>& steps,
                            std::array<float, kSegment>& phases, std::array<float, kSegment>& dts,
                            float& phase2, const std::array<float, kSegment>& steps2,
                            std::array<float, kSegment>& phases2, std::array<float, kSegment>& dts2,
                            std::size_t m) {
        for (std::size_t j = 0; j < m; ++j) {
            dts[j] = std::isfinite(steps[j]) ? std::clamp(steps[j], 0.0f, 0.49f) : 0.0f;
            dts2[j] = std::isfinite(steps2[j]) ? std::clamp(steps2[j], 0.0f, 0.49f) : 0.0f;
        }
        float p = phase, p2 = phase2;
        for (std::size_t j = 0; j < m; ++j) {
            phases[j] = p;
            phases2[j] = p2;
            float next = p + dts[j];
            next = next >= 1.0f ? next - 1.0f : next;
            float next2 = p2 + dts2[j];
            next2 = next2 >= 1.0f ? next2 - 1.0f : next2;
            p = next;
            p2 = next2;
        }
        phase = p;
        phase2 = p2;
    }

    // oscillator_detail::blep() of each lane.
    static lanes::F4 blep4(lanes::F4 t, lanes::F4 dt) {
        using lanes::F4;
        const F4 u = t / dt;
        const F4 rising = 2.0f * u - u * u - 1.0f;
        const F4 w = (t - 1.0f) / dt;
        const F4 falling = w * w + 2.0f * w + 1.0f;
        const lanes::I4 some = dt > 0.0f;
        return lanes::select(some & (t < dt), rising, lanes::select(some & (t > 1.0f - dt), falling, F4{}));
    }

    // Oscillator::next_sample()'s samples of a wave that by_passes() takes,
    // from the phases and steps of `m` samples, four at a time (the lanes
    // past the m-th read and write what is there, unused).
    static void wave_from_phases(OscillatorWave wave, const std::array<float, kSegment>& phases,
                                 const std::array<float, kSegment>& dts, std::array<float, kSegment>& out,
                                 std::size_t m) {
        using lanes::F4;
        const auto at = [](const std::array<float, kSegment>& a, std::size_t j) {
            F4 v;
            std::memcpy(&v, a.data() + j, sizeof v);
            return v;
        };
        const auto put = [&](std::size_t j, F4 v) { std::memcpy(out.data() + j, &v, sizeof v); };
        for (std::size_t j = 0; j < m; j += 4) {
            const F4 p = at(phases, j), dt = at(dts, j);
            switch (wave) {
            case OscillatorWave::Square: {
                F4 q = p + 0.5f;
                q = lanes::select(q >= 1.0f, q - 1.0f, q);
                const F4 level = lanes::select(p < 0.5f, F4{} + 1.0f, F4{} - 1.0f);
                put(j, level + blep4(p, dt) - blep4(q, dt));
                break;
            }
            case OscillatorWave::Triangle: {
                F4 r = p + 0.25f;
                r = lanes::select(r >= 1.0f, r - 1.0f, r);
                put(j, 1.0f - 4.0f * lanes::magnitude(r - 0.5f));
                break;
            }
            default:
                put(j, 2.0f * p - 1.0f - blep4(p, dt));
                break;
            }
        }
    }

    // `m` samples of both oscillators of a wave, at the steps in steps_ and
    // steps2_, into osc1_ and osc2_, side by side in one loop: each
    // oscillator's phase waits on its own last step only, so the two
    // chains of steps overlap.
    void run_oscillators(Oscillator& osc1, Oscillator& osc2, OscillatorWave wave, std::size_t m) {
        // Copies, whose phases the loop keeps in registers.
        Oscillator o1 = osc1, o2 = osc2;
        const auto run = [&](auto w) {
            for (std::size_t j = 0; j < m; ++j) {
                osc1_[j] = o1.next_sample(decltype(w)::value, steps_[j]);
                osc2_[j] = o2.next_sample(decltype(w)::value, steps2_[j]);
            }
        };
        switch (wave) {
        case OscillatorWave::Square:
            run(std::integral_constant<OscillatorWave, OscillatorWave::Square>{});
            break;
        case OscillatorWave::Sawtooth:
            run(std::integral_constant<OscillatorWave, OscillatorWave::Sawtooth>{});
            break;
        case OscillatorWave::Triangle:
            run(std::integral_constant<OscillatorWave, OscillatorWave::Triangle>{});
            break;
        case OscillatorWave::Sine:
            run(std::integral_constant<OscillatorWave, OscillatorWave::Sine>{});
            break;
        default:
            for (std::size_t j = 0; j < m; ++j) {
                osc1_[j] = o1.next_sample(wave, steps_[j]);
                osc2_[j] = o2.next_sample(wave, steps2_[j]);
            }
        }
        osc1 = o1;
        osc2 = o2;
    }

    // `m` samples of an oscillator at `steps`, into `out`; one loop for each
    // wave.
    void run_oscillator(Oscillator& osc, OscillatorWave wave, std::size_t m,
                        const std::array<float, kSegment>& steps, std::array<float, kSegment>& out) {
        // A copy, whose phase the loop keeps in a register.
        Oscillator o = osc;
        const auto run = [&](auto w) {
            for (std::size_t j = 0; j < m; ++j)
                out[j] = o.next_sample(decltype(w)::value, steps[j]);
        };
        switch (wave) {
        case OscillatorWave::Square:
            run(std::integral_constant<OscillatorWave, OscillatorWave::Square>{});
            break;
        case OscillatorWave::Sawtooth:
            run(std::integral_constant<OscillatorWave, OscillatorWave::Sawtooth>{});
            break;
        case OscillatorWave::Triangle:
            run(std::integral_constant<OscillatorWave, OscillatorWave::Triangle>{});
            break;
        case OscillatorWave::Sine:
            run(std::integral_constant<OscillatorWave, OscillatorWave::Sine>{});
            break;
        default:
            for (std::size_t j = 0; j < m; ++j)
                out[j] = o.next_sample(wave, steps[j]);
        }
        osc = o;
    }

    const PluginInfo& info_;
    ParamStore store_;
    InstrumentEventQueue queue_;
    bool has_last_note_ = false;
    float last_frequency_ = 0.0f;
    std::array<SynthVoice, kVoices> voices_{};
    std::array<std::uint8_t, kVoices> sounding_{};
    std::size_t sounding_count_ = 0;
    // A segment's frames: the cutoff's glide, the sums and then the values.
    std::array<float, kSegment> cutoffs_{};
    std::array<float, kSegment> values_{};
    // A voice's frames in the segment: its frequencies, each oscillator's
    // steps, the filter and amplitude envelopes and the two oscillators.
    std::array<float, kSegment> frequencies_{};
    std::array<float, kSegment> steps_{};
    std::array<float, kSegment> steps2_{};
    std::array<float, kSegment> envs_{};
    std::array<float, kSegment> amps_{};
    // Each oscillator's phase before each step, and the step it takes.
    std::array<float, kSegment> phases_{}, phases2_{}, dts_{}, dts2_{};
    std::array<float, kSegment> osc1_{};
    std::array<float, kSegment> osc2_{};
    // What the voices of a group give their filters' lanes, frame by frame
    // (lane g for the group's voice g): the filter's input, the amplitude
    // envelope and the cutoff's prewarped frequency.
    struct Lanes {
        std::array<lanes::F4, kSegment> inputs{}, amps{}, warped{};
    };
    Lanes lanes_{};
    // A voice's cutoffs, and the shift and prewarped frequency last worked
    // out in each frame of the segment (not a number: none yet).
    std::array<float, kSegment> cutoffs_here_{};
    std::array<float, kSegment> shared_octaves_{}, shared_gains_{};
    std::array<float, kSegment> shared_cutoffs_{}, shared_warped_{};
    // The prewarped frequencies of the voice prepared last, frame by frame,
    // and what its envelopes and its cutoff's shift and tuning were before
    // and after the segment (valid: a voice was prepared in this segment).
    std::array<float, kSegment> warped_{};
    struct Course {
        bool valid = false;
        std::size_t frames = 0;
        Envelope amp_before, filter_before, amp_after, filter_after;
        float shift_octaves = 0.0f, shift_gain = 1.0f, tuned_fc = 0.0f, tuned_g = 0.0f;
    };
    Course course_;
    std::size_t channels_ = 0;
    EnvelopeShape amp_shape_;
    EnvelopeShape filter_shape_;
    float rate_ = 48000.0f;
    float glide_coef_ = 0.0f;
    Smoothed level_;  // linear output gain
    Smoothed cutoff_; // Hz
    float bend_ = 1.0f;
    bool pedal_ = false;
};

} // namespace

namespace makers {

std::unique_ptr<Plugin> subtractive_synth() {
    return std::make_unique<SubtractiveSynth>();
}

} // namespace makers

} // namespace velmora::dsp

namespace velmora::dsp::tables {

extern const ParamTable subtractive_synth = kSubtractiveSynthParams;

} // namespace velmora::dsp::tables
