// The drum synthesizer: eight synthesized drum sounds on the General MIDI
// percussion notes 35 to 59, 24 self-ending voices, one mono output written
// into every prepared channel.

#include <algorithm>
#include <array>
#include <cmath>

#include "builtin_makers.h"
#include "fx_common.h"
#include "instrument_events.h"
#include "velmora/dsp/biquad.h"
#include "velmora/dsp/builtin.h"
#include "velmora/dsp/catalogue.h"

namespace velmora::dsp {

namespace {

using namespace param_words;

// Idle does double duty: it marks a free voice, and map_note returns it for notes without a sound.
// The other values pick the recipe in start_hit and the branch in render.
enum class DrumKind : std::int32_t {
    Idle = -1,
    Kick = 0,
    Snare = 1,
    HandClap = 2,
    ClosedHat = 3,
    OpenHat = 4,
    Tom = 5,
    Crash = 6,
    Ride = 7
};

// One hit from start to end: start_hit fills it, render advances it one sample per call and sets
// kind back to Idle when it is over. For a clap, a is the burst level and b the tail level.
struct DrumVoice {
    DrumKind kind = DrumKind::Idle;
    float tom_base = 0.0f; // Hz
    std::uint64_t elapsed = 0;
    std::array<float, 6> cymbal_phase{};
    std::uint64_t serial = 0;
    float velocity_gain = 0.0f;
    float a = 0.0f, a_coef = 0.0f; // main level
    float b = 0.0f, b_coef = 0.0f; // noise level (the fixed noise mix for cymbals)
    float pitch_env = 0.0f, pitch_coef = 0.0f;
    float start_hz = 0.0f, end_hz = 0.0f, phase = 0.0f;
    Biquad filter1, filter2;
    // Generator state, carried from hit to hit. It must not be zero, because xorshift maps zero to
    // zero.
    std::uint32_t noise = 0;
};

struct NoteMapping {
    DrumKind kind;
    float tom_base;
};

// General MIDI percussion notes 35 ... 59.
NoteMapping map_note(std::uint8_t note) {
    switch (note) {
    case 35:
    case 36:
        return {DrumKind::Kick, 0};
    case 37:
    case 39:
        return {DrumKind::HandClap, 0};
    case 38:
    case 40:
        return {DrumKind::Snare, 0};
    case 41:
    case 43:
        return {DrumKind::Tom, 82};
    case 42:
    case 44:
        return {DrumKind::ClosedHat, 0};
    case 45:
        return {DrumKind::Tom, 110};
    case 46:
        return {DrumKind::OpenHat, 0};
    case 47:
    case 48:
        return {DrumKind::Tom, 147};
    case 49:
    case 57:
        return {DrumKind::Crash, 0};
    case 50:
        return {DrumKind::Tom, 196};
    case 51:
    case 59:
        return {DrumKind::Ride, 0};
    default:
        // Notes 52 to 56 and 58 land here too. apply drops an Idle mapping, so such a note takes
        // no voice and chokes nothing.
        return {DrumKind::Idle, 0};
    }
}

constexpr auto kDrumSynthParams = param_table({
    param("level", "Level", -48, 6, -6, U::Db, Lin),
    param("kick_tune", "Kick Tune", -12, 12, 0, U::Semitones, Lin),
    param("kick_decay", "Kick Decay", 50, 2000, 450, U::Ms, Log),
    param("snare_tune", "Snare Tune", -12, 12, 0, U::Semitones, Lin),
    param("snare_snappy", "Snare Snappy", 0, 100, 60, U::Percent, Lin),
    param("snare_decay", "Snare Decay", 50, 1000, 220, U::Ms, Log),
    param("hat_decay", "Closed Hat Decay", 20, 500, 80, U::Ms, Log),
    param("open_hat_decay", "Open Hat Decay", 100, 3000, 600, U::Ms, Log),
    param("tom_tune", "Tom Tune", -12, 12, 0, U::Semitones, Lin),
    param("tom_decay", "Tom Decay", 50, 2000, 500, U::Ms, Log),
    param("cymbal_decay", "Cymbal Decay", 200, 6000, 2000, U::Ms, Log),
});

class DrumSynth final : public BuiltinPlugin {
    // Evaluated at compile time, so looking up a row by its id costs no string search while hits
    // are started.
    static consteval std::size_t row(std::string_view id) { return param_index(kDrumSynthParams, id); }
    static constexpr std::size_t kVoices = 24;

public:
    DrumSynth() : info_(*builtin_info("drum_synth")), store_(info_.params) {
        // Each voice gets its own seed (48879, 49856, ...), so hits that sound together do not
        // share one noise sequence.
        for (std::size_t k = 0; k < kVoices; ++k)
            voices_[k].noise = 48879u + 977u * static_cast<std::uint32_t>(k);
        level_.current = 0.5f;
        update_level();
    }

    const PluginInfo& info() const override { return info_; }

    // The rate comes first because the smoothing coefficient depends on it. Sounding voices are
    // dropped by reset, since their decay and filter coefficients were computed for the previous
    // rate.
    void prepare(float rate, std::size_t, std::size_t channels) override {
        rate_ = clamp_rate(rate);
        channels_ = std::min(channels, kMaxBuiltinChannels);
        level_.coef = one_pole_coef(0.02f * rate_);
        update_level();
        reset();
    }

    // Setting kind is enough to silence a voice: start_hit rewrites the other state a new hit
    // reads, apart from the noise generator, which simply runs on.
    void reset() override {
        for (auto& v : voices_)
            v.kind = DrumKind::Idle;
        queue_.clear();
        level_.snap();
    }

    // Only the level acts on voices already sounding. Tunes and decays are read from the store in
    // start_hit, so a change to them is heard from the next hit on.
    bool set_param(std::string_view id, float value) override {
        if (!store_.set(id, value))
            return false;
        update_level();
        return true;
    }

    std::optional<float> get_param(std::string_view id) override { return store_.get(id); }

    std::uint64_t tail() override {
        return fx::samples_of(std::max(store_.value(row("kick_decay")), store_.value(row("cymbal_decay"))) *
                              0.001 * rate_);
    }

    void note_on(std::uint32_t offset, std::uint8_t note, std::uint8_t velocity) override {
        queue_.note_on(offset, note, velocity);
    }
    void all_notes_off() override { queue_.all_notes_off(); }

    void process(std::span<const std::span<float>> buffers, std::size_t frames) override {
        // Channels beyond the prepared count are left unwritten.
        const std::size_t nc = std::min(buffers.size(), channels_);
        const std::size_t nf = frames_to_process(buffers, nc, frames);
        // At 48 kHz a burst is about 528 samples and the minimum life about 2400. A burst of zero
        // would make the modulo in render divide by zero, hence the lower bound of 1.
        const std::uint64_t burst = std::max<std::uint64_t>(1, fx::samples_of(0.011 * rate_));
        const std::uint64_t minimum = fx::samples_of(0.05 * rate_);
        run_block(
            queue_, nf, [&](const InstrumentEvent& e) { apply(e); },
            [&](std::size_t i) {
                float sum = 0.0f;
                for (auto& v : voices_) {
                    if (v.kind != DrumKind::Idle)
                        sum += render(v, burst, minimum) * v.velocity_gain;
                }
                // The smoothed level advances once per frame, outside the channel loop, so its
                // speed does not depend on the number of channels.
                const float value = sum * 0.5f * level_.step();
                for (std::size_t c = 0; c < nc; ++c)
                    buffers[c][i] = value;
            });
    }

private:
    // Per-sample coefficient of a level that falls 60 dB in `seconds`.
    float decay(float seconds) const {
        // At 48 kHz, 0.015 s is 720 samples and gives about 0.9904 per sample. Times shorter than
        // one sample count as one, which yields 0.001, the same value a non-finite length falls
        // back to.
        const float n = seconds * rate_;
        if (!std::isfinite(n))
            return 0.001f;
        return std::exp(kLn60dB / std::max(n, 1.0f));
    }

    BiquadCoefficients filter(BiquadKind kind, float hz, float q) const {
        return Biquad::design(kind, hz, q, 0.0f, rate_);
    }

    void update_level() {
        // Decibels to linear gain: the default of -6 dB becomes about 0.501. A non-finite result
        // leaves the previous target in place.
        const float target = std::pow(10.0f, store_.value(row("level")) / 20.0f);
        if (std::isfinite(target))
            level_.target = target;
    }

    void apply(const InstrumentEvent& e) {
        if (e.kind() == InstrumentEventKind::AllNotesOff) {
            // Voices fade rather than stop dead. Taking the smaller coefficient can only speed up
            // a decay, so a hit already dying faster than 30 ms per 60 dB keeps its own rate.
            const float damp = decay(0.03f);
            for (auto& v : voices_) {
                v.a_coef = std::min(v.a_coef, damp);
                v.b_coef = std::min(v.b_coef, damp);
            }
            return;
        }
        // Releases are ignored because the drums end by themselves, and a note-on with velocity 0
        // is MIDI's other way of writing a release.
        if (e.kind() != InstrumentEventKind::NoteOn || e.velocity() == 0)
            return;
        const NoteMapping m = map_note(e.note());
        if (m.kind != DrumKind::Idle)
            start_hit(m, e.velocity());
    }

    void start_hit(NoteMapping m, std::uint8_t velocity) {
        // A closed hat cuts off ringing open hats, as the pedal of a real hi-hat does. They fall
        // 60 dB in 15 ms and keep their voices until render ends them.
        if (m.kind == DrumKind::ClosedHat) {
            const float choke = decay(0.015f);
            for (auto& v : voices_) {
                if (v.kind == DrumKind::OpenHat) {
                    v.a_coef = std::min(v.a_coef, choke);
                    v.b_coef = std::min(v.b_coef, choke);
                }
            }
        }
        ++serial_;
        DrumVoice* voice = nullptr;
        for (auto& v : voices_) {
            if (v.kind == DrumKind::Idle) {
                voice = &v;
                break;
            }
        }
        // With all 24 voices busy, the oldest hit is replaced. Serials only grow, so the lowest
        // one belongs to the voice started first.
        if (!voice) {
            voice = &voices_[0];
            for (auto& v : voices_)
                if (v.serial < voice->serial)
                    voice = &v;
        }
        DrumVoice& v = *voice;
        fx::xorshift(v.noise);
        // Zero would lock the generator at zero and silence this voice's noise for good.
        if (v.noise == 0)
            v.noise = 2654435769u;
        v.elapsed = 0;
        v.cymbal_phase.fill(0.0f);
        v.phase = 0.0f;
        v.a_coef = v.b = v.b_coef = v.pitch_coef = 0.0f;
        // Fresh filters keep the ringing of the voice's previous hit out of this one. The cases
        // below then set the coefficients their kind uses.
        v.filter1 = Biquad{};
        v.filter2 = Biquad{};
        v.kind = m.kind;
        v.tom_base = m.tom_base;
        v.serial = serial_;
        // Linear in velocity: 127 gives 1.0 and 64 about 0.504. Byte values above 127 are held at
        // full gain.
        v.velocity_gain = static_cast<float>(std::min<std::uint8_t>(velocity, 127)) / 127.0f;
        v.a = 1.0f;
        v.pitch_env = 1.0f;

        // Semitones to a frequency ratio: +12 doubles, -12 halves. A kick tuned up by 12 therefore
        // sweeps from 340 down to 96 Hz instead of 170 to 48.
        const float k = std::exp2(store_.value(row("kick_tune")) / 12.0f);
        const float s = std::exp2(store_.value(row("snare_tune")) / 12.0f);
        const float t = std::exp2(store_.value(row("tom_tune")) / 12.0f);
        auto ms = [&](std::size_t at) { return store_.value(at) * 0.001f; };
        switch (m.kind) {
        case DrumKind::Kick:
            v.start_hz = 170.0f * k;
            v.end_hz = 48.0f * k;
            v.pitch_coef = decay(0.12f);
            v.a_coef = decay(ms(row("kick_decay")));
            v.b = 0.5f;
            v.b_coef = decay(0.006f);
            v.filter1.set(filter(BiquadKind::LowPass, 3000, 0.7f));
            break;
        case DrumKind::Snare:
            v.start_hz = 260.0f * s;
            v.end_hz = 185.0f * s;
            v.pitch_coef = decay(0.04f);
            // The drum tone dies before the rattle: with the default of 220 ms the tone falls 60
            // dB in 132 ms, the noise in the full 220.
            v.a_coef = decay(0.6f * ms(row("snare_decay")));
            // Snappy 0 to 100 maps to a noise level of 0.3 to 1.3, so some noise remains even at
            // 0; the default 60 gives 0.9.
            v.b = store_.value(row("snare_snappy")) / 100.0f + 0.3f;
            v.b_coef = decay(ms(row("snare_decay")));
            v.filter1.set(filter(BiquadKind::HighPass, 1200, 0.7f));
            v.filter2.set(filter(BiquadKind::LowPass, 9000, 0.7f));
            break;
        case DrumKind::Tom:
            v.start_hz = 1.6f * m.tom_base * t;
            v.end_hz = m.tom_base * t;
            v.pitch_coef = decay(0.18f);
            v.a_coef = decay(ms(row("tom_decay")));
            v.b = 0.15f;
            v.b_coef = decay(0.01f);
            v.filter1.set(filter(BiquadKind::LowPass, 4000, 0.7f));
            break;
        case DrumKind::HandClap:
            // The burst level may start at zero because render raises it to 1 on the first sample,
            // where elapsed is 0.
            v.a = 0.0f;
            v.a_coef = decay(0.025f);
            v.b = 1.0f;
            v.b_coef = decay(0.25f);
            v.filter1.set(filter(BiquadKind::BandPass, 1150, 1.6f));
            break;
        case DrumKind::ClosedHat:
            cymbal(v, decay(ms(row("hat_decay"))), 0.6f, decay(ms(row("hat_decay"))), 7000);
            break;
        case DrumKind::OpenHat:
            cymbal(v, decay(ms(row("open_hat_decay"))), 0.6f, decay(ms(row("open_hat_decay"))), 6500);
            break;
        case DrumKind::Crash:
            cymbal(v, decay(ms(row("cymbal_decay"))), 0.9f, decay(ms(row("cymbal_decay"))), 4500);
            break;
        case DrumKind::Ride:
            cymbal(v, decay(0.6f * ms(row("cymbal_decay"))), 0.25f, decay(0.6f * ms(row("cymbal_decay"))),
                   5500);
            break;
        case DrumKind::Idle:
            break;
        }
    }

    // Shared recipe of hats, crash and ride. Both filters get the same high-pass, which doubles
    // the slope. The staggered start phases, 0 to 0.65 of a cycle, keep the six square waves from
    // all beginning on their positive half.
    void cymbal(DrumVoice& v, float a_coef, float noise_mix, float b_coef, float highpass_hz) const {
        v.a_coef = a_coef;
        v.b = noise_mix;
        v.b_coef = b_coef;
        v.filter1.set(filter(BiquadKind::HighPass, highpass_hz, 0.7f));
        v.filter2.set(v.filter1.coefficients());
        for (std::size_t p = 0; p < 6; ++p)
            v.cymbal_phase[p] = 0.13f * static_cast<float>(p);
    }

    // One sample of a sounding voice; the voice ends once it has died away.
    float render(DrumVoice& v, std::uint64_t burst, std::uint64_t minimum) {
        float out = 0.0f;
        switch (v.kind) {
        case DrumKind::Kick:
        case DrumKind::Tom:
        case DrumKind::Snare: {
            // The envelope runs from 1 towards 0 and slides the pitch from start_hz to end_hz: for
            // an untuned kick, 0.5 gives 48 + 122 * 0.5 = 109 Hz.
            v.pitch_env *= v.pitch_coef;
            const float f = v.end_hz + (v.start_hz - v.end_hz) * v.pitch_env;
            v.phase += f / rate_;
            // Phase counts cycles and is kept in [0, 1), so it does not lose float precision as
            // the hit goes on.
            v.phase -= std::floor(v.phase);
            const float sine = std::sin(fx::kTwoPi * v.phase);
            if (v.kind == DrumKind::Snare)
                out = sine * v.a * 0.6f + v.filter2.tick(v.filter1.tick(fx::white(v.noise))) * v.b * 0.7f;
            else
                out = sine * v.a + v.filter1.tick(fx::white(v.noise)) * v.b;
            v.a *= v.a_coef;
            v.b *= v.b_coef;
            break;
        }
        case DrumKind::HandClap: {
            const std::uint64_t e = v.elapsed;
            float burst_level = 0.0f;
            // With 528-sample bursts the level jumps back to 1 at samples 0, 528 and 1056, falling
            // to about 0.05 before each new strike. From 1584 on, only the tail is heard.
            if (e < 3 * burst) {
                if (e % burst == 0)
                    v.a = 1.0f; // three bursts 11 ms apart
                burst_level = v.a;
            }
            // The tail begins together with the third burst and overlaps it. Its level stays
            // untouched until then, so it starts from its full value, and the louder of the two
            // sets the output.
            const bool tail = e >= 2 * burst;
            const float tail_level = tail ? 0.6f * v.b : 0.0f;
            const float y = v.filter1.tick(fx::white(v.noise));
            v.a *= v.a_coef;
            if (tail)
                v.b *= v.b_coef;
            out = std::max(burst_level, tail_level) * y * 2.0f;
            break;
        }
        default: { // the four cymbals: six detuned square partials plus noise
            // Hats use the same partials moved up by 1.9, so the lowest sounds near 500 Hz rather
            // than 263.
            const float r = (v.kind == DrumKind::ClosedHat || v.kind == DrumKind::OpenHat) ? 1.9f : 1.0f;
            static constexpr float kPartials[] = {263, 400, 421, 474, 587, 845};
            float q = 0.0f;
            for (std::size_t p = 0; p < 6; ++p) {
                float& ph = v.cymbal_phase[p];
                ph += r * kPartials[p] / rate_;
                ph -= std::floor(ph);
                q += ph < 0.5f ? 1.0f : -1.0f;
            }
            q /= 6.0f;
            // b is a constant mix here and is not decayed: a crash at 0.9 blends 0.9 noise with
            // 0.55 partials, a ride at 0.25 blends 0.25 with 0.875. Only a fades the sound.
            const float x = fx::white(v.noise) * v.b + (1.0f - 0.5f * v.b) * q;
            out = v.filter2.tick(v.filter1.tick(x)) * v.a;
            v.a *= v.a_coef;
            break;
        }
        }
        ++v.elapsed;
        // Levels must fall 80 dB, to 0.0001, so a voice outlasts its 60 dB decay time by a third:
        // a 450 ms kick runs about 600 ms. Since b stays fixed for cymbals, a very short hat is
        // normally held until the 50 ms minimum. A clap goes by b, because a is raised again at
        // each burst.
        const bool ended = v.kind == DrumKind::HandClap
                               ? v.elapsed >= 3 * burst && v.b <= 0.0001f
                               : v.a <= 0.0001f && (v.elapsed >= minimum || v.b * v.b_coef <= 0.0001f);
        if (ended)
            v.kind = DrumKind::Idle;
        return out;
    }

    // Must stay declared before store_, which the constructor builds from info_.params; members
    // are initialized in declaration order.
    const PluginInfo& info_;
    ParamStore store_;
    InstrumentEventQueue queue_;
    std::array<DrumVoice, kVoices> voices_{};
    std::size_t channels_ = 0;
    std::uint64_t serial_ = 0; // counts accepted hits
    float rate_ = 48000.0f;
    Smoothed level_; // linear output gain
};

} // namespace

namespace makers {

std::unique_ptr<Plugin> drum_synth() {
    return std::make_unique<DrumSynth>();
}

} // namespace makers

} // namespace velmora::dsp

namespace velmora::dsp::tables {

// A const at namespace scope has internal linkage by default; extern makes the table visible to
// other translation units.
extern const ParamTable drum_synth = kDrumSynthParams;

} // namespace velmora::dsp::tables
