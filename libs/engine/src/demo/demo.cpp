#include <velmora/engine/demo.h>

#include "session_io/placement.h"

#include <velmora/dsp/catalogue.h>
#include <velmora/engine/session_io.h>
#include <velmora/model/channel_samples.h>
#include <velmora/model/source_audio.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <vector>

namespace velmora::engine::demo {
namespace {

using model::ChannelFormat;
using model::Id;
using model::Samples;
using model::Session;

constexpr std::uint32_t kRate = 48000;
constexpr double kRateF = 48000.0;
constexpr Samples kBeat = 27692; // 48000 x 60 / 104, cut to an integer
constexpr Samples kEighth = 13846;
constexpr Samples kBar = 110768;
constexpr int kBars = 24;
constexpr Samples kLength = kBars * kBar + 96000; // two seconds of tail
constexpr double kTwoPi = 2.0 * std::numbers::pi;

constexpr std::array<std::array<int, 4>, 4> kChords = {{
    {57, 60, 64, 69},
    {53, 57, 60, 65},
    {48, 52, 55, 60},
    {55, 59, 62, 67},
}};

// Memory that is silence as it comes: its pages are zeroed once, by the
// kernel, when first touched.
using Buffer = model::ZeroedSamples;

// Values worked out sample by sample, each written once: grown without a fill.
using Curve = std::vector<double, model::ZeroedAllocator<double>>;

// The one noise source of the build: a 64-bit xorshift whose top 24 bits map to -1..1.
class Noise {
public:
    float next() {
        x_ ^= x_ << 13;
        x_ ^= x_ >> 7;
        x_ ^= x_ << 17;
        return static_cast<float>(2.0 * static_cast<double>(x_ >> 40) / 16777216.0 - 1.0);
    }

private:
    std::uint64_t x_ = 0x9e3779b97f4a7c15ULL;
};

// Samples of a channel that sound from `at` on, kept in a store from `from` on.
struct Run {
    Samples at = 0;
    std::size_t from = 0;
    std::size_t size = 0;
};

// A channel of the demo's length held as its runs of sound: the silence
// between them (a drum's gaps between hits) is not held, and a run that
// plays again (the kick's bar, the pad's four bars) plays from the samples
// held once. Runs lie apart, in order.
struct Channel {
    Buffer store;
    std::vector<Run> runs;

    // The runs so far played `times` more times, each `period` after the
    // last; they must lie within one period.
    void repeat(Samples period, int times) {
        const std::size_t n = runs.size();
        if (n != 0 && runs.back().at + static_cast<Samples>(runs.back().size) - runs.front().at > period)
            throw std::logic_error("the demo repeats runs longer than their period");
        for (int k = 1; k <= times; ++k)
            for (std::size_t i = 0; i < n; ++i) {
                Run r = runs[i];
                r.at += k * period;
                runs.push_back(r);
            }
    }
};

// A part's channel, added to in the order its hits and notes start: from
// `fresh` on nothing has been written, so a sample there is stored rather
// than added to (0.0f + v is what += gives over silence, -0 included), and
// one written past it starts a run of its own. A hit starts at or after the
// one before it, so it only ever adds to the last run.
struct Part {
    Channel channel;
    Samples fresh = 0;

    Part() { channel.store.reserve(static_cast<std::size_t>(kLength)); }

    void add(Samples at, double value) {
        if (at < 0 || at >= kLength)
            return;
        auto& runs = channel.runs;
        if (runs.empty() || at > fresh) {
            runs.push_back(Run{at, channel.store.size(), 0});
            fresh = at;
        }
        Run& run = runs.back();
        if (at < run.at)
            throw std::logic_error("the demo adds to a part out of order");
        if (at == fresh) {
            channel.store.push_back(0.0f + static_cast<float>(value));
            ++run.size;
            ++fresh;
        } else {
            channel.store[run.from + static_cast<std::size_t>(at - run.at)] += static_cast<float>(value);
        }
    }
};

// The demo's channels as a source: each read fills the silence between runs
// and copies the runs' samples, as the whole channel would read.
class RunBlocks final : public model::SourceBlocks {
public:
    explicit RunBlocks(std::vector<Channel> channels) : channels_(std::move(channels)) {}

    std::size_t channels() const override { return channels_.size(); }
    std::uint64_t channel_frames(std::size_t) const override { return static_cast<std::uint64_t>(kLength); }
    const std::filesystem::path& path() const override {
        static const std::filesystem::path none;
        return none;
    }
    bool read(std::uint64_t from, std::size_t n, float* const* dst) const override {
        const auto first = static_cast<Samples>(from);
        const Samples end = first + static_cast<Samples>(n);
        for (std::size_t c = 0; c < channels_.size(); ++c) {
            const Channel& ch = channels_[c];
            float* out = dst[c];
            auto run = std::upper_bound(ch.runs.begin(), ch.runs.end(), first, [](Samples at, const Run& r) {
                return at < r.at + static_cast<Samples>(r.size);
            });
            Samples at = first;
            for (; run != ch.runs.end() && run->at < end; ++run) {
                const Samples start = std::max(at, run->at);
                std::fill(out + (at - first), out + (start - first), 0.0f);
                const Samples stop = std::min(end, run->at + static_cast<Samples>(run->size));
                std::copy_n(ch.store.data() + run->from + static_cast<std::size_t>(start - run->at),
                            static_cast<std::size_t>(stop - start), out + (start - first));
                at = stop;
            }
            std::fill(out + (at - first), out + n, 0.0f);
        }
        return true;
    }

private:
    std::vector<Channel> channels_;
};

// Every hit of a drum starts from the same state, so what does not depend on
// the noise or the hit's gain is worked out once, sample by sample, for all
// of them.

// exp(-rate x t) at t = j / 48000 s, j = 0 ... length - 1.
Curve decay_curve(double rate, int length) {
    Curve curve(static_cast<std::size_t>(length));
    for (int j = 0; j < length; ++j) {
        const double t = j / kRateF;
        curve[static_cast<std::size_t>(j)] = std::exp(-rate * t);
    }
    return curve;
}

class Drums {
public:
    Drums() : kick_(21600), snare_tone_(14400) {
        double phase = 0.0;
        for (int j = 0; j < 21600; ++j) {
            const double t = j / kRateF;
            const double f = 48.0 + 110.0 * std::exp(-28.0 * t);
            phase += kTwoPi * f / kRateF;
            const double click = j < 64 ? 0.3 * (64 - j) / 64.0 : 0.0;
            kick_[static_cast<std::size_t>(j)] = std::sin(phase) * std::exp(-7.5 * t) + click;
        }
        for (int j = 0; j < 14400; ++j) {
            const double t = j / kRateF;
            snare_tone_[static_cast<std::size_t>(j)] =
                std::sin(kTwoPi * 185.0 * t) * std::exp(-22.0 * t) * 0.5;
        }
    }

    void kick_hit(Part& out, Samples at, double gain) const {
        for (int j = 0; j < 21600; ++j)
            out.add(at + j, kick_[static_cast<std::size_t>(j)] * gain * 0.9);
    }

    void snare_hit(Part& out, Noise& noise, Samples at, double gain) const {
        double low = 0.0;
        for (int j = 0; j < 14400; ++j) {
            const auto k = static_cast<std::size_t>(j);
            const double n = noise.next();
            low = low + (n - low) * 0.55;
            out.add(at + j, ((n - low) * snare_noise_[k] * 0.8 + snare_tone_[k]) * 0.7 * gain);
        }
    }

    void hat_hit(Part& out, Noise& noise, Samples at, bool open, double gain) const {
        const Curve& curve = open ? open_hat_ : closed_hat_;
        const int length = static_cast<int>(curve.size());
        double previous = 0.0;
        for (int j = 0; j < length; ++j) {
            const double n = noise.next();
            out.add(at + j, (n - previous) * curve[static_cast<std::size_t>(j)] * gain * 0.25);
            previous = n;
        }
    }

private:
    Curve kick_;       // the sine sweep under its decay, and the click
    Curve snare_tone_; // the 185 Hz tone under its decay, halved
    Curve snare_noise_ = decay_curve(14.0, 14400);
    Curve open_hat_ = decay_curve(9.0, 16800);
    Curve closed_hat_ = decay_curve(70.0, 2880);
};

// The phase of a cycle of 1 advanced by 0 <= step < 1: what fmod(phase + step, 1)
// gives, since phase + step - 1 is exact when phase + step lies in [1, 2).
double advance_phase(double phase, double step) {
    const double next = phase + step;
    return next >= 1.0 ? next - 1.0 : next;
}

// Two phases or values side by side; each lane's arithmetic is its own,
// the same as it would be alone.
using Pair = double __attribute__((vector_size(16)));
using PairBits = std::int64_t __attribute__((vector_size(16)));
using FloatPair = float __attribute__((vector_size(8)));

// advance_phase() of each lane.
Pair advance_phases(Pair phase, Pair step) {
    const Pair next = phase + step;
    // A lane that reached 1 takes 1 off, the other 0, which leaves it as it is.
    const PairBits wrapped = (next >= 1.0) & std::bit_cast<std::int64_t>(1.0);
    return next - __builtin_bit_cast(Pair, wrapped);
}

// The pad's 1 - 4 |phase - 0.5| of each lane, times `envelope` and 0.07, as
// a float, as the voice alone works it out (std::abs clears the sign bit).
FloatPair triangles(Pair phase, double envelope) {
    const PairBits magnitude =
        __builtin_bit_cast(PairBits, phase - 0.5) & std::numeric_limits<std::int64_t>::max();
    const Pair triangle = 1.0 - 4.0 * __builtin_bit_cast(Pair, magnitude);
    return __builtin_convertvector(triangle * envelope * 0.07, FloatPair);
}

double note_frequency(double note) {
    return 440.0 * std::pow(2.0, (note - 69.0) / 12.0);
}

// The bars the kick plays, the first of them made and the rest its repeats:
// a bar's hits end inside it, and each bar starts over silence.
constexpr int kFirstKickBar = 4;
static_assert(83076 + 21600 <= kBar);

// The pad's chords come round every four bars, each bar made afresh from
// its chord alone, so the first four bars are the pad's phrase and the rest
// its repeats.
constexpr int kPadBars = 4;
static_assert(kBars % kPadBars == 0);

struct Audio {
    Part kick, snare, hats, bass;
    Channel pad_left, pad_right;
};

Audio synthesize() {
    Audio a;
    Noise noise;
    const Drums drums;
    for (int d = 0; d < kBars; ++d) {
        const Samples bar = d * kBar;
        if (d == kFirstKickBar) {
            drums.kick_hit(a.kick, bar, 1.0);
            drums.kick_hit(a.kick, bar + 69230, 0.8);
            drums.kick_hit(a.kick, bar + 83076, 0.6);
        }
        if (d >= 4) {
            drums.snare_hit(a.snare, noise, bar + 27692, 1.0);
            drums.snare_hit(a.snare, noise, bar + 83076, 1.0);
            if (d % 4 == 3) {
                drums.snare_hit(a.snare, noise, bar + 96922, 0.5);
                drums.snare_hit(a.snare, noise, bar + 103845, 0.7);
            }
        }
        for (int i = 0; i < 8; ++i)
            drums.hat_hit(a.hats, noise, bar + i * kEighth, i == 7 && d >= 4, i % 2 == 0 ? 1.0 : 0.6);
    }
    a.kick.channel.repeat(kBar, kBars - kFirstKickBar - 1);

    struct BassNote {
        int eighths, interval;
        double beats;
    };
    constexpr std::array<BassNote, 5> kBassBar = {
        {{0, 0, 1.5}, {2, 0, 0.5}, {3, 12, 0.5}, {5, 0, 0.5}, {6, 7, 1.0}}};
    const auto longest = static_cast<int>(1.5 * static_cast<double>(kBeat));
    const Curve bass_filter = decay_curve(9.0, longest);
    const Curve bass_attack = decay_curve(200.0, longest);
    double low = 0.0;
    for (int d = 4; d < kBars; ++d) {
        const int root = kChords[static_cast<std::size_t>(d % 4)][0] - 24;
        for (const auto& note : kBassBar) {
            const Samples start = d * kBar + note.eighths * kEighth;
            const auto n = static_cast<Samples>(note.beats * static_cast<double>(kBeat));
            const double step = note_frequency(root + note.interval) / kRateF;
            double phase = 0.0;
            for (Samples j = 0; j < n && start + j < kLength; ++j) {
                const auto k = static_cast<std::size_t>(j);
                phase = advance_phase(phase, step);
                const double saw = 2.0 * phase - 1.0;
                low = low + (saw - low) * (0.02 + 0.12 * bass_filter[k]);
                const double release = j + 400 <= n ? 1.0 : static_cast<double>(n - j) / 400.0;
                a.bass.add(start + j, low * (1.0 - bass_attack[k]) * release * 0.55);
            }
        }
    }

    // Every chord of the pad swells and fades alike over its bar.
    Curve swell(static_cast<std::size_t>(kBar));
    for (Samples j = 0; j < kBar; ++j) {
        const double u = static_cast<double>(j) / static_cast<double>(kBar);
        swell[static_cast<std::size_t>(j)] = std::min(8.0 * u, 1.0) * std::min(6.0 * (1.0 - u), 1.0);
    }
    // The four voices of each side run side by side, two to a vector whose
    // lanes each do the arithmetic their voice would alone; each sample adds
    // the voices in their order, as one voice after another would.
    for (Channel* side : {&a.pad_left, &a.pad_right}) {
        side->store = Buffer(static_cast<std::size_t>(kPadBars * kBar));
        side->runs = {Run{0, 0, side->store.size()}};
    }
    for (int d = 0; d < kPadBars; ++d) {
        const Samples bar = d * kBar;
        std::array<std::array<Pair, 2>, 2> phase{}, step{};
        for (int k = 0; k < 4; ++k) {
            const auto v = static_cast<std::size_t>(k);
            const double f = note_frequency(kChords[static_cast<std::size_t>(d % 4)][v] + 12);
            const double spread = (k + 1) * 0.0035;
            step[0][v / 2][v % 2] = f * (1.0 - spread) / kRateF;
            step[1][v / 2][v % 2] = f * (1.0 + spread) / kRateF;
            phase[0][v / 2][v % 2] = phase[1][v / 2][v % 2] = k * 0.17;
        }
        for (Samples j = 0; j < kBar; ++j) {
            const double envelope = swell[static_cast<std::size_t>(j)];
            for (std::size_t side = 0; side < 2; ++side) {
                // Each sample of the pad lies in one bar alone: summed here, stored once.
                float out = 0.0f;
                for (std::size_t half = 0; half < 2; ++half) {
                    Pair& p = phase[side][half];
                    p = advance_phases(p, step[side][half]);
                    const FloatPair adds = triangles(p, envelope);
                    out += adds[0];
                    out += adds[1];
                }
                (side == 0 ? a.pad_left : a.pad_right).store[static_cast<std::size_t>(bar + j)] = out;
            }
        }
    }
    for (Channel* side : {&a.pad_left, &a.pad_right})
        side->repeat(kPadBars * kBar, kBars / kPadBars - 1);
    return a;
}

// The demo cannot run out of ids: it starts from a fresh counter.
template <class T, class E> T must(Result<T, E> r) {
    if (!r)
        throw std::logic_error("the demo session ran out of ids");
    return std::move(*r);
}

Samples bar_start(const Session& s, std::int64_t bar) {
    return s.tempo.bbt_to_sample(model::BarsBeats{bar, 1, 0}, s.sample_rate);
}

model::Track& track(Session& s, Id id) {
    return *s.find_track(id);
}

// The channels of a track, moved in: a braced list would copy each of them,
// since the elements of an initializer list are const.
template <class... C> std::vector<Channel> channels(C... list) {
    std::vector<Channel> out;
    out.reserve(sizeof...(list));
    (out.push_back(std::move(list)), ...);
    return out;
}

Id add_audio_track(Session& s, std::string_view name, std::vector<Channel> channels, int bar_index,
                   std::size_t palette) {
    const std::size_t count = channels.size();
    // Made at the session's rate: read as made.
    auto audio = std::make_shared<model::SourceAudio>();
    audio->blocks = std::make_shared<const RunBlocks>(std::move(channels));
    audio->sample_rate = kRate;
    const Id source = must(io::add_source(s, name, std::move(audio), std::nullopt, model::FileFormat::Wav));
    const Id id = must(s.add_track(model::TrackKind::Audio, ChannelFormat::from_channel_count(count), name));
    track(s, id).color = model::track_palette()[palette];
    const Samples start = bar_start(s, bar_index + 1);
    model::Clip clip;
    clip.id = must(s.allocate_id());
    clip.name = std::string(name);
    clip.start = start;
    clip.length = std::max<Samples>(kLength - start - 72000, 1);
    clip.content = model::AudioContent{source, start};
    clip.fade_out = model::Fade{24000, model::FadeShape::SCurve, 0.0f};
    // placement
    io::detail::place_clip(s, id, std::move(clip));
    return id;
}

model::Sequence sorted(std::vector<model::Note> notes) {
    std::sort(notes.begin(), notes.end(), [](const model::Note& a, const model::Note& b) {
        return std::tie(a.start, a.pitch, a.channel, a.length, a.velocity) <
               std::tie(b.start, b.pitch, b.channel, b.length, b.velocity);
    });
    return model::Sequence{std::move(notes), {}};
}

model::Note note(model::Ticks start, model::Ticks length, int pitch, int velocity) {
    return model::Note{
        static_cast<std::uint8_t>(pitch), static_cast<std::uint8_t>(velocity), 64, 0, start, length};
}

model::SendSlot verb_send(Id bus, float level_db) {
    model::SendSlot send;
    send.target = model::Route::bus(bus);
    send.level_db = level_db;
    return send;
}

} // namespace

model::Insert builtin_insert(std::string_view plugin_id) {
    model::Insert insert = model::Insert::create(std::string(plugin_id));
    if (const auto* info = dsp::builtin_info(plugin_id))
        for (const auto& param : info->params)
            insert.params[param.id] = param.default_value;
    return insert;
}

Session build_session() {
    Session s = Session::named("Midnight Groove", kRate);
    auto& tempos = s.tempo.tempos;
    auto at_zero = std::find_if(tempos.begin(), tempos.end(), [](const auto& e) { return e.tick == 0; });
    if (at_zero != tempos.end())
        at_zero->bpm = 104.0;
    else
        tempos.insert(std::upper_bound(tempos.begin(), tempos.end(), model::Ticks{0},
                                       [](model::Ticks t, const auto& e) { return t < e.tick; }),
                      model::TempoEvent{0, 104.0});
    s.tempo.rebuild_cache();

    Audio audio = synthesize();
    const Id verb_bus = must(s.find_or_add_bus("Verb", ChannelFormat(ChannelFormat::Kind::Stereo)));

    const Id kick = add_audio_track(s, "Kick", channels(std::move(audio.kick.channel)), 4, 7);
    const Id snare = add_audio_track(s, "Snare", channels(std::move(audio.snare.channel)), 4, 6);
    const Id hats = add_audio_track(s, "Hats", channels(std::move(audio.hats.channel)), 0, 5);
    const Id bass = add_audio_track(s, "Bass", channels(std::move(audio.bass.channel)), 4, 10);
    const Id pad =
        add_audio_track(s, "Pad", channels(std::move(audio.pad_left), std::move(audio.pad_right)), 0, 1);

    // placement
    for (std::int64_t bar : {13, 21})
        for (Id id : {snare, kick})
            io::detail::split_audio_clips_at(s, id, bar_start(s, bar));
    for (std::int64_t bar : {9, 17})
        io::detail::split_audio_clips_at(s, bass, bar_start(s, bar));

    const ChannelFormat stereo(ChannelFormat::Kind::Stereo);
    const Id keys = must(s.add_track(model::TrackKind::Instrument, stereo, "Keys"));
    const Id lead = must(s.add_track(model::TrackKind::Instrument, stereo, "Lead"));

    std::vector<model::Note> keys_notes;
    for (int d = 0; d < 20; ++d)
        for (int i = 0; i < 3; ++i)
            for (int k = 1; k < 4; ++k)
                keys_notes.push_back(
                    note(d * 3840 + i * 1440, 920,
                         kChords[static_cast<std::size_t>(d % 4)][static_cast<std::size_t>(k)], 92));
    struct Phrase {
        int eighths, pitch, length;
    };
    constexpr std::array<Phrase, 10> kPhrase = {{{0, 76, 3},
                                                 {3, 74, 1},
                                                 {4, 72, 2},
                                                 {6, 74, 2},
                                                 {8, 76, 4},
                                                 {12, 79, 2},
                                                 {14, 77, 2},
                                                 {16, 76, 6},
                                                 {22, 72, 2},
                                                 {24, 74, 8}}};
    std::vector<model::Note> lead_notes;
    for (model::Ticks phrase : {0, 15360})
        for (const auto& p : kPhrase)
            lead_notes.push_back(note(phrase + p.eighths * 480, p.length * 480 - 30, p.pitch, 100));

    struct MidiPart {
        Id track;
        int bar_index, bars;
        std::size_t palette;
        float volume;
        model::Sequence notes;
    };
    MidiPart parts[] = {{keys, 4, 20, 2, -9.0f, sorted(std::move(keys_notes))},
                        {lead, 12, 8, 9, -12.0f, sorted(std::move(lead_notes))}};
    for (auto& part : parts) {
        const Samples start = bar_start(s, part.bar_index + 1);
        const Samples end = bar_start(s, part.bar_index + part.bars + 1);
        model::Clip clip;
        clip.id = must(s.allocate_id());
        clip.name = track(s, part.track).name;
        clip.start = start;
        clip.length = std::max<Samples>(end - start, 1);
        clip.content = model::MidiContent{std::move(part.notes)};
        // placement
        io::detail::place_clip(s, part.track, std::move(clip));
        model::Track& t = track(s, part.track);
        t.instrument = builtin_insert("subtractive_synth");
        t.color = model::track_palette()[part.palette];
        t.mixer.volume_db = part.volume;
    }

    const Id verb = must(s.add_track(model::TrackKind::Aux, stereo, "Verb"));
    {
        model::Track& t = track(s, verb);
        t.mixer.input = model::Route::bus(verb_bus);
        t.mixer.inserts[0] = builtin_insert("plate_reverb");
        t.mixer.volume_db = -4.0f;
        t.color = {130, 150, 170};
    }
    const std::pair<Id, float> sends[] = {{snare, -10.0f}, {pad, -8.0f}, {keys, -12.0f}, {lead, -6.0f}};
    for (auto [id, level] : sends)
        track(s, id).mixer.sends[0] = verb_send(verb_bus, level);

    const std::tuple<Id, float, std::optional<float>> strips[] = {{kick, -3.0f, 0.0f},
                                                                  {snare, -4.0f, 0.0f},
                                                                  {hats, -10.0f, 0.35f},
                                                                  {bass, -5.0f, 0.0f},
                                                                  {pad, -8.0f, std::nullopt}};
    for (const auto& [id, volume, pan] : strips) {
        model::Mixer& m = track(s, id).mixer;
        m.volume_db = volume;
        if (pan && m.pan.size() == 1)
            m.pan = {*pan};
    }
    track(s, kick).mixer.inserts[0] = builtin_insert("eq_7band");
    track(s, kick).mixer.inserts[1] = builtin_insert("compressor");
    track(s, bass).mixer.inserts[0] = builtin_insert("compressor");
    track(s, bass).mixer.inserts[1] = builtin_insert("saturator");
    track(s, pad).mixer.inserts[0] = builtin_insert("chorus");

    model::AutomationLane& lane = track(s, pad).lane_mut(model::AutoParam::volume());
    lane.set_point(0, -30.0f);
    lane.set_point(443072, -8.0f);
    lane.set_point(2215360, -8.0f);
    lane.set_point(2658432, -24.0f);

    const Id master = must(s.add_track(model::TrackKind::Master, stereo, "Master"));
    // The model keeps "Master" back for its own naming; the demo's master is named so all the same.
    track(s, master).name = "Master";
    track(s, master).mixer.inserts[0] = builtin_insert("maximizer");

    const std::pair<const char*, std::int64_t> markers[] = {
        {"Intro", 1}, {"Verse", 5}, {"Chorus", 13}, {"Outro", 21}};
    for (auto [name, bar] : markers) {
        const Samples at = bar_start(s, bar);
        must(s.add_marker(name, model::MarkerKind::Marker, at, at));
    }

    s.edit.selected_tracks = {kick};
    s.edit.selection = model::Range{443072, 443072};
    s.edit.zoom.samples_per_px = std::max(static_cast<double>(kLength) / 1400.0, 1.0);
    s.edit.main_counter = model::TimeFormat::BarsBeats;
    return s;
}

const Session& shared_session() {
    static const Session demo = build_session();
    return demo;
}

} // namespace velmora::engine::demo
