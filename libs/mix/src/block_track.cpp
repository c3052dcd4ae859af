// One track's signal for one block.

#include <velmora/mix/block.h>
#include <velmora/mix/channel_map.h>
#include <velmora/mix/clip_effects.h>
#include <velmora/mix/clip_render.h>
#include <velmora/mix/midi_playback.h>
#include <velmora/mix/routing.h>
#include <velmora/mix/transport.h>
#include <velmora/model/arith.h>

#include "direct_mix.h"
#include "fader_pieces.h"
#include "stereo_write.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace velmora::mix {

namespace {

using model::AutomationMode;
using model::AutoParam;
using model::Route;
using model::TrackKind;

void zero(std::vector<float>& b, std::size_t frames) {
    std::fill_n(b.begin(), std::min(frames, b.size()), 0.0f);
}

// Views over the first `frames` samples of each buffer, kept in the state so
// that a block allocates nothing.
std::span<const std::span<float>> views_of(std::vector<std::span<float>>& views,
                                           std::vector<std::vector<float>>& buffers) {
    views.clear();
    for (auto& b : buffers)
        views.emplace_back(b);
    return views;
}

bool all_finite(const std::vector<std::vector<float>>& buffers, std::size_t frames) {
    for (const auto& b : buffers) {
        const std::size_t n = std::min(frames, b.size());
        const float* d = b.data();
        // Summing the flags keeps the loop free of branches and vectorisable.
        unsigned bad = 0;
        for (std::size_t i = 0; i < n; ++i)
            bad |= static_cast<unsigned>(!std::isfinite(d[i]));
        if (bad != 0)
            return false;
    }
    return true;
}

void scale(std::vector<float>& b, std::size_t frames, float g) {
    const std::size_t n = std::min(frames, b.size());
    float* d = b.data();
    for (std::size_t i = 0; i < n; ++i)
        d[i] *= g;
}

// A fader gain from a level in dB after the +12 dB limit.
float fader_gain(float db) {
    if (std::isnan(db) || db <= -144.0f)
        return 0.0f;
    if (db == 0.0f)
        return 1.0f; // what the power gives, without computing it per track and block
    return std::pow(10.0f, std::min(db, 12.0f) / 20.0f);
}

// The gain ramp from `g0` at the first frame to `g1` at the last.
void ramp(std::vector<float>& b, std::size_t frames, float g0, float g1) {
    const std::size_t n = std::min(frames, b.size());
    float* d = b.data();
    if (frames == 1) {
        if (n == 1)
            d[0] *= g0;
        return;
    }
    if (g0 == g1) {
        for (std::size_t k = 0; k < n; ++k)
            d[k] *= g0;
        return;
    }
    const float step = (g1 - g0);
    const float denom = static_cast<float>(frames - 1);
    for (std::size_t k = 0; k < n; ++k)
        d[k] *= g0 + step * static_cast<float>(k) / denom;
}

// Frames k0 up to k1 (exclusive) of a ramp from `g0` to `g1` over `span`
// samples, frame k0 lying `offset` samples into it, with the arithmetic of ramp().
void ramp_piece(std::vector<float>& b, std::size_t k0, std::size_t k1, std::uint64_t offset,
                std::uint64_t span, float g0, float g1) {
    const std::size_t n = std::min(k1, b.size());
    float* d = b.data();
    if (g0 == g1) {
        // A unity gain leaves every sample as it is: no pass over the block.
        if (g0 == 1.0f)
            return;
        for (std::size_t k = k0; k < n; ++k)
            d[k] *= g0;
        return;
    }
    const float step = (g1 - g0);
    const float denom = static_cast<float>(span);
    for (std::size_t k = k0; k < n; ++k)
        d[k] *= g0 + step * static_cast<float>(offset + (k - k0)) / denom;
}

// The volume lane a fader follows: none under Off and Write, which take the
// static level, nor when the lane holds no point.
const model::AutomationLane* volume_lane(const model::Track& t) {
    const AutomationMode mode = t.mixer.automation_mode;
    if (mode == AutomationMode::Off || mode == AutomationMode::Write)
        return nullptr;
    const model::AutomationLane* lane = model::find_lane(t.automation, AutoParam::volume());
    return lane == nullptr || lane->points.empty() ? nullptr : lane;
}

// What a track's fader level is made of: its volume, the trim lane (the
// plug-in parameter "trim" of slot 255, followed in every mode) and the
// volume of the VCA master that controls it.
struct Fader {
    const model::AutomationLane* volume = nullptr;
    const model::AutomationLane* trim = nullptr;
    const model::Track* vca = nullptr;
    const model::AutomationLane* vca_volume = nullptr;

    float db_at(const model::Track& t, model::Samples p) const {
        float db = volume != nullptr ? volume->value_at(p, t.mixer.volume_db) : t.mixer.volume_db;
        if (trim != nullptr)
            db += trim->value_at(p, 0.0f);
        if (vca != nullptr)
            db +=
                vca_volume != nullptr ? vca_volume->value_at(p, vca->mixer.volume_db) : vca->mixer.volume_db;
        return db;
    }
};

Fader fader_of(const model::Session& session, const model::Track& t) {
    Fader f;
    f.volume = volume_lane(t);
    for (const model::AutomationLane& lane : t.automation) {
        const AutoParam& p = lane.param;
        if (p.kind() == AutoParam::Kind::Plugin && p.index() == 255 && p.param_id() == "trim") {
            if (!lane.points.empty())
                f.trim = &lane;
            break;
        }
    }
    if (t.mixer.vca) {
        for (const model::Track& vca : session.tracks) {
            if (vca.id != *t.mixer.vca)
                continue;
            if (vca.kind == TrackKind::Vca) {
                f.vca = &vca;
                f.vca_volume = volume_lane(vca);
            }
            break;
        }
    }
    return f;
}

// The live input channel offset of a hardware route "In 3-4": 2.
std::size_t input_offset(const Route& route) {
    if (route.kind() != Route::Kind::Hardware)
        return 0;
    std::string_view name = route.hardware_name();
    if (name.starts_with("In "))
        name.remove_prefix(3);
    const std::size_t cut = name.find_first_of("- ");
    name = name.substr(0, cut);
    if (name.starts_with("+"))
        name.remove_prefix(1);
    if (name.empty())
        return 0;
    std::uint64_t v = 0;
    for (char c : name) {
        if (c < '0' || c > '9')
            return 0;
        if (v > (arith::kU64Max - 9) / 10)
            return 0;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return v == 0 ? 0 : static_cast<std::size_t>(v - 1);
}

bool uses_pre_fader(const model::Mixer& m) {
    return std::any_of(m.sends.begin(), m.sends.end(), [](const auto& s) { return s && s->pre_fader; });
}

// Does any soloed, active track feed `bus` through its output or a used send?
bool bus_fed_by_solo(const model::Session& session, model::Id bus) {
    for (const model::Track& t : session.tracks) {
        if (!t.mixer.solo || t.inactive)
            continue;
        if (t.mixer.output.kind() == Route::Kind::Bus && t.mixer.output.bus_id() == bus)
            return true;
        for (const auto& s : t.mixer.sends)
            if (s && s->target.kind() == Route::Kind::Bus && s->target.bus_id() == bus)
                return true;
    }
    return false;
}

// The buffers come in holding what they last did: they are silenced here, or
// written whole by a first clip that covers the block (which gives what
// adding it to silence would).
void audio_input(const model::Session& session, const model::Track& track, TrackRenderState& state,
                 const LiveInput& input, const BlockInfo& block) {
    const std::size_t frames = block.frames;
    const model::Mixer& m = track.mixer;
    const auto silence = [&] {
        for (auto& b : state.buffers)
            zero(b, frames);
    };
    if (!input.channels.empty() &&
        (m.input_monitor || (m.record_arm && (input.stopped || input.recording)))) {
        silence();
        const std::size_t offset = input_offset(m.input);
        const std::size_t count = input.channels.size();
        for (std::size_t k = 0; k < state.buffers.size(); ++k) {
            const std::vector<float>& src = input.channels[(offset + k) % count];
            std::vector<float>& dst = state.buffers[k];
            const std::size_t n = std::min({frames, src.size(), dst.size()});
            std::copy_n(src.begin(), n, dst.begin());
        }
        return;
    }
    const model::Playlist* playlist = input.stopped ? nullptr : track.active();
    if (playlist == nullptr) {
        silence();
        return;
    }
    const model::Samples block_end = arith::sat_add(block.position, static_cast<model::Samples>(frames));
    bool started = false; // the buffers hold silence or the first clip
    for (const model::Clip& clip : playlist->clips) {
        if (clip.muted || !std::holds_alternative<model::AudioContent>(clip.content))
            continue;
        if (clip.start >= block_end || arith::sat_add(clip.start, clip.length) <= block.position)
            continue;
        auto settings = clip_effects(session, clip.id);
        if (!started) {
            started = true;
            if (!settings && write_clip_audio(session, clip, block.position, frames, state.buffers))
                continue;
            silence();
        }
        if (!settings) {
            add_clip_audio(session, clip, block.position, frames, state.buffers);
            continue;
        }
        const bool match = state.scratch.size() == state.buffers.size() &&
                           std::all_of(state.scratch.begin(), state.scratch.end(),
                                       [&](const std::vector<float>& b) { return b.size() >= frames; });
        if (!match)
            state.scratch.assign(state.buffers.size(),
                                 std::vector<float>(std::max(frames, state.spare.size()), 0.0f));
        for (auto& b : state.scratch)
            zero(b, frames);
        add_clip_audio(session, clip, block.position, frames, state.scratch);
        auto [it, added] = state.clip_fx.try_emplace(clip.id);
        ClipFxState& fx = it->second;
        if (added) {
            fx.channels = state.buffers.size();
            fx.output_gain_db = 0.0f;
            fx.sample_rate = static_cast<float>(session.sample_rate);
        }
        sync_clip_effects(fx, *settings);
        auto views = views_of(state.views, state.scratch);
        if (fx.eq)
            fx.eq->process(views, frames);
        if (fx.comp)
            fx.comp->process(views, frames);
        if (std::fabs(fx.output_gain_db) > 1e-6f) {
            const float g = clip_fx_gain(fx.output_gain_db);
            for (auto& b : state.scratch)
                scale(b, frames, g);
        }
        for (std::size_t c = 0; c < state.buffers.size(); ++c) {
            const std::size_t n = std::min({frames, state.buffers[c].size(), state.scratch[c].size()});
            for (std::size_t i = 0; i < n; ++i)
                state.buffers[c][i] += state.scratch[c][i];
        }
    }
    if (!started)
        silence();
}

void bus_input(const model::Track& track, TrackRenderState& state, const BusMap& busses, std::size_t frames) {
    const Route& in = track.mixer.input;
    if (in.kind() != Route::Kind::Bus)
        return;
    const auto it = busses.find(in.bus_id());
    if (it == busses.end())
        return;
    const BusAccumulator& bus = it->second;
    const std::size_t s = bus.buffers.size();
    const std::size_t d = state.buffers.size();
    const model::ChannelFormat dst = source_layout(track, d);
    ChannelMatrix matrix;
    if (bus.format == dst && s == d) {
        matrix = ChannelMatrix::identity(s);
    } else if (s == 1 && d == 2) {
        matrix = ChannelMatrix::identity(0);
        matrix.gains[0][0] = 1.0f;
        matrix.gains[0][1] = 1.0f;
    } else {
        PanSpec pan;
        pan.first = s == 1 ? 0.0f : -1.0f;
        pan.second = s == 1 ? 0.0f : 1.0f;
        matrix = ChannelMatrix::build(bus.format, s, dst, d, pan);
    }
    matrix.mix_into(bus.buffers, s, 0, frames, state.buffers, d, 1.0f);
}

void instrument_input(const model::Session& session, const model::Track& track, TrackRenderState& state,
                      const LiveInput& input, const BlockInfo& block, const dsp::PluginTransport& transport) {
    InstanceSlot& slot = state.instrument;
    if (input.stopped || !slot.instance || slot.failed)
        return;
    if (track.instrument)
        sync_params(slot, *track.instrument, track, -1, block.position);
    slot.instance->set_transport(transport);
    if (state.jumped) {
        state.jumped = false;
        chase_midi(session, track, block.position, *slot.instance);
    }
    schedule_midi(session, track, block.position, block.frames, *slot.instance, state.held);
    const std::size_t frames = block.frames;
    if (state.buffers.size() >= 2) {
        slot.instance->process(views_of(state.views, state.buffers), frames);
    } else if (state.buffers.size() == 1) {
        state.views.clear();
        state.views.emplace_back(state.buffers[0]);
        state.views.emplace_back(state.spare);
        slot.instance->process(state.views, frames);
        std::vector<float>& mono = state.buffers[0];
        const std::size_t n = std::min({frames, mono.size(), state.spare.size()});
        for (std::size_t i = 0; i < n; ++i)
            mono[i] = (mono[i] + state.spare[i]) * 0.5f;
    }
    if (!all_finite(state.buffers, frames)) {
        for (auto& b : state.buffers)
            zero(b, frames);
        slot.failed = true;
    }
}

// One sample of a plain block's track signal: the clip's add into silence
// (0 + g x), then the fader, skipped at unity as the fader skips it.
template <bool Unity> float plain_signal(float x, float gain, float level) {
    const float v = 0.0f + gain * x;
    return Unity ? v : v * level;
}

// The matrix mix of one input, and of two, into a main channel: the
// expressions of ChannelMatrix::mix_into at a gain of 1. Frames past an
// input's valid ones are 0 in the track's signal. Kept out of line, so that
// they vectorise without checks of overlap.
template <bool Unity>
__attribute__((noinline)) void add_one(float* __restrict o, const float* __restrict x, std::size_t n,
                                       float gain, float level, float ga) {
    for (std::size_t t = 0; t < n; ++t)
        o[t] += 0.0f + (plain_signal<Unity>(x[t], gain, level) * 1.0f) * ga;
}

template <bool Unity>
__attribute__((noinline)) void add_two(float* __restrict o, const float* __restrict xa, std::size_t na,
                                       const float* __restrict xb, std::size_t nb, float gain, float level,
                                       float ga, float gb) {
    const std::size_t both = std::min(na, nb);
    for (std::size_t t = 0; t < both; ++t)
        o[t] += (0.0f + (plain_signal<Unity>(xa[t], gain, level) * 1.0f) * ga) +
                (plain_signal<Unity>(xb[t], gain, level) * 1.0f) * gb;
    const float silent = plain_signal<Unity>(0.0f, gain, level) * 1.0f;
    for (std::size_t t = both; t < na; ++t)
        o[t] += (0.0f + (plain_signal<Unity>(xa[t], gain, level) * 1.0f) * ga) + silent * gb;
    for (std::size_t t = both; t < nb; ++t)
        o[t] += (0.0f + silent * ga) + (plain_signal<Unity>(xb[t], gain, level) * 1.0f) * gb;
}

#if defined(__x86_64__) || defined(__i386__)
// Eight frames at a time, each lane the same operations in the same order as
// add_one and add_two; the frames left over go to those.
template <bool Unity>
__attribute__((target("avx2"))) __m256 plain_signal8(__m256 x, __m256 gain, __m256 level) {
    const __m256 v = _mm256_add_ps(_mm256_setzero_ps(), _mm256_mul_ps(gain, x));
    return Unity ? v : _mm256_mul_ps(v, level);
}

template <bool Unity>
__attribute__((noinline, target("avx2"))) void add_one_avx2(float* __restrict o, const float* __restrict x,
                                                            std::size_t n, float gain, float level,
                                                            float ga) {
    const __m256 g = _mm256_set1_ps(gain);
    const __m256 l = _mm256_set1_ps(level);
    const __m256 a = _mm256_set1_ps(ga);
    const __m256 zero = _mm256_setzero_ps();
    std::size_t t = 0;
    for (; t + 8 <= n; t += 8) {
        const __m256 s = plain_signal8<Unity>(_mm256_loadu_ps(x + t), g, l);
        _mm256_storeu_ps(o + t,
                         _mm256_add_ps(_mm256_loadu_ps(o + t), _mm256_add_ps(zero, _mm256_mul_ps(s, a))));
    }
    _mm256_zeroupper(); // the rest runs in SSE
    add_one<Unity>(o + t, x + t, n - t, gain, level, ga);
}

template <bool Unity>
__attribute__((noinline, target("avx2"))) void
add_two_avx2(float* __restrict o, const float* __restrict xa, std::size_t na, const float* __restrict xb,
             std::size_t nb, float gain, float level, float ga, float gb) {
    const __m256 g = _mm256_set1_ps(gain);
    const __m256 l = _mm256_set1_ps(level);
    const __m256 a = _mm256_set1_ps(ga);
    const __m256 b = _mm256_set1_ps(gb);
    const __m256 zero = _mm256_setzero_ps();
    const std::size_t both = std::min(na, nb);
    std::size_t t = 0;
    for (; t + 8 <= both; t += 8) {
        const __m256 sa = plain_signal8<Unity>(_mm256_loadu_ps(xa + t), g, l);
        const __m256 sb = plain_signal8<Unity>(_mm256_loadu_ps(xb + t), g, l);
        const __m256 sum = _mm256_add_ps(_mm256_add_ps(zero, _mm256_mul_ps(sa, a)), _mm256_mul_ps(sb, b));
        _mm256_storeu_ps(o + t, _mm256_add_ps(_mm256_loadu_ps(o + t), sum));
    }
    _mm256_zeroupper(); // the rest runs in SSE
    add_two<Unity>(o + t, xa + t, na - t, xb + t, nb - t, gain, level, ga, gb);
}

// A main channel's share of a stereo source: channel `a` alone, or both.
struct StereoShare {
    bool both = false;
    std::size_t a = 0;
    float ga = 0.0f, gb = 0.0f;
};

template <bool Unity>
__attribute__((target("avx2"), always_inline)) inline __m256 share8(const StereoShare& share, __m256 s0,
                                                                    __m256 s1, __m256 ga, __m256 gb) {
    const __m256 zero = _mm256_setzero_ps();
    if (share.both)
        return _mm256_add_ps(_mm256_add_ps(zero, _mm256_mul_ps(s0, ga)), _mm256_mul_ps(s1, gb));
    return _mm256_add_ps(zero, _mm256_mul_ps(share.a == 0 ? s0 : s1, ga));
}

// Eight samples of a send's share added into its bus: 0 + (s x gain) x ga.
__attribute__((target("avx2"), always_inline)) inline void send8(float* b, __m256 s, __m256 gain, __m256 ga) {
    const __m256 share = _mm256_add_ps(_mm256_setzero_ps(), _mm256_mul_ps(_mm256_mul_ps(s, gain), ga));
    _mm256_storeu_ps(b, _mm256_add_ps(_mm256_loadu_ps(b), share));
}

// A post-fader send of a plain block straight into a stereo bus: each bus
// channel takes one channel of the track's signal, as ChannelMatrix::mix_into
// adds it at the send's gain.
struct DirectSend {
    float* o0 = nullptr;
    float* o1 = nullptr;
    float gain = 0.0f;
    float ga0 = 0.0f, ga1 = 0.0f;
};
constexpr std::size_t kMostDirectSends = 4;
// add_stereo_avx2's count of sends: `count` of them, not one fixed here.
constexpr int kSendsCounted = -1;

// Interleaved stereo floats of a file added straight into two main channels,
// each sample dealt out (its non-finite values made 0 when `Clean`, as the
// file's reader makes them) and then taken through the operations of
// add_one_avx2 and add_two_avx2, eight frames at a time; the frames left over
// through those of add_one and add_two. Each send adds its share of the same
// signal into its bus in the same pass, by the expressions of add_one_loop:
// `Sends` of them (0 or 1, its gains then held in registers), or `count`.
template <bool Unity, bool Clean, int Sends>
__attribute__((noinline, target("avx2"))) void
add_stereo_avx2(float* __restrict o0, float* __restrict o1, const std::uint8_t* __restrict src, std::size_t n,
                float gain, float level, const StereoShare& first, const StereoShare& second,
                const DirectSend* sends = nullptr, std::size_t count = 0) {
    const std::size_t used = Sends == kSendsCounted ? count : static_cast<std::size_t>(Sends);
    const __m256 g = _mm256_set1_ps(gain);
    const __m256 l = _mm256_set1_ps(level);
    const __m256 ga0 = _mm256_set1_ps(first.ga), gb0 = _mm256_set1_ps(first.gb);
    const __m256 ga1 = _mm256_set1_ps(second.ga), gb1 = _mm256_set1_ps(second.gb);
    const DirectSend one = Sends == 1 ? sends[0] : DirectSend{};
    const __m256 sg = _mm256_set1_ps(one.gain);
    const __m256 sa0 = _mm256_set1_ps(one.ga0), sa1 = _mm256_set1_ps(one.ga1);
    std::size_t t = 0;
    for (; t + 8 <= n; t += 8) {
        __m256 x0, x1;
        deal8<Clean>(src + 8 * t, x0, x1);
        const __m256 s0 = plain_signal8<Unity>(x0, g, l);
        const __m256 s1 = plain_signal8<Unity>(x1, g, l);
        _mm256_storeu_ps(o0 + t,
                         _mm256_add_ps(_mm256_loadu_ps(o0 + t), share8<Unity>(first, s0, s1, ga0, gb0)));
        _mm256_storeu_ps(o1 + t,
                         _mm256_add_ps(_mm256_loadu_ps(o1 + t), share8<Unity>(second, s0, s1, ga1, gb1)));
        if constexpr (Sends == 1) {
            send8(one.o0 + t, s0, sg, sa0);
            send8(one.o1 + t, s1, sg, sa1);
        } else if constexpr (Sends == kSendsCounted) {
            for (std::size_t k = 0; k < count; ++k) {
                const __m256 each = _mm256_set1_ps(sends[k].gain);
                send8(sends[k].o0 + t, s0, each, _mm256_set1_ps(sends[k].ga0));
                send8(sends[k].o1 + t, s1, each, _mm256_set1_ps(sends[k].ga1));
            }
        }
    }
    _mm256_zeroupper(); // the rest runs in SSE
    for (; t < n; ++t) {
        std::uint32_t bits[2];
        std::memcpy(bits, src + 8 * t, 8);
        float s[2];
        for (std::size_t c = 0; c < 2; ++c)
            s[c] = plain_signal<Unity>(
                std::bit_cast<float>(Clean && (bits[c] & 0x7F800000u) == 0x7F800000u ? 0u : bits[c]), gain,
                level);
        float* const outs[2] = {o0, o1};
        const StereoShare* shares[2] = {&first, &second};
        for (std::size_t j = 0; j < 2; ++j) {
            const StereoShare& sh = *shares[j];
            if (sh.both)
                outs[j][t] += (0.0f + (s[0] * 1.0f) * sh.ga) + (s[1] * 1.0f) * sh.gb;
            else
                outs[j][t] += 0.0f + (s[sh.a] * 1.0f) * sh.ga;
        }
        for (std::size_t k = 0; k < used; ++k) {
            sends[k].o0[t] += 0.0f + (s[0] * sends[k].gain) * sends[k].ga0;
            sends[k].o1[t] += 0.0f + (s[1] * sends[k].gain) * sends[k].ga1;
        }
    }
}

// Hands the pieces of a stereo file's run to add_stereo_avx2, with the
// block's sends.
struct StereoAdd final : model::StereoFloatSink {
    float* o0;
    float* o1;
    float gain, level;
    StereoShare first, second;
    std::array<DirectSend, kMostDirectSends> sends{};
    std::size_t count = 0;

    template <int Sends>
    void add(std::size_t at, std::size_t frames, const std::uint8_t* data, bool zero_non_finite) const {
        std::array<DirectSend, kMostDirectSends> here = sends;
        for (std::size_t k = 0; k < count; ++k) {
            here[k].o0 += at;
            here[k].o1 += at;
        }
        const auto run = [&]<bool Unity, bool Clean>() {
            add_stereo_avx2<Unity, Clean, Sends>(o0 + at, o1 + at, data, frames, gain, level, first, second,
                                                 here.data(), count);
        };
        const bool unity = level == 1.0f;
        if (unity && zero_non_finite)
            run.template operator()<true, true>();
        else if (unity)
            run.template operator()<true, false>();
        else if (zero_non_finite)
            run.template operator()<false, true>();
        else
            run.template operator()<false, false>();
    }

    void take(std::size_t at, std::size_t frames, const std::uint8_t* data, bool zero_non_finite) override {
        if (count == 0)
            add<0>(at, frames, data, zero_non_finite);
        else if (count == 1)
            add<1>(at, frames, data, zero_non_finite);
        else
            add<kSendsCounted>(at, frames, data, zero_non_finite);
    }
};

const bool kAddAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();

template <bool Unity>
void add_one_widest(float* o, const float* x, std::size_t n, float gain, float level, float ga) {
    if (kAddAvx2)
        add_one_avx2<Unity>(o, x, n, gain, level, ga);
    else
        add_one<Unity>(o, x, n, gain, level, ga);
}

template <bool Unity>
void add_two_widest(float* o, const float* xa, std::size_t na, const float* xb, std::size_t nb, float gain,
                    float level, float ga, float gb) {
    if (kAddAvx2)
        add_two_avx2<Unity>(o, xa, na, xb, nb, gain, level, ga, gb);
    else
        add_two<Unity>(o, xa, na, xb, nb, gain, level, ga, gb);
}
#else
template <bool Unity>
void add_one_widest(float* o, const float* x, std::size_t n, float gain, float level, float ga) {
    add_one<Unity>(o, x, n, gain, level, ga);
}

template <bool Unity>
void add_two_widest(float* o, const float* xa, std::size_t na, const float* xb, std::size_t nb, float gain,
                    float level, float ga, float gb) {
    add_two<Unity>(o, xa, na, xb, nb, gain, level, ga, gb);
}
#endif

// The source frames a plain block reads, one thread's scratch.
std::vector<float>& direct_scratch() {
    thread_local std::vector<float> scratch;
    return scratch;
}

// The gain of a strip's trim with its phase: -1 for an inverted phase at 0 dB.
float trim_gain(const model::Mixer& m) {
    const float trim = m.trim_db == 0.0f ? 1.0f
                       : (std::isnan(m.trim_db) || m.trim_db <= -144.0f)
                           ? 0.0f
                           : std::pow(10.0f, std::min(m.trim_db, 200.0f) / 20.0f);
    return m.phase_invert ? -trim : trim;
}

// A trim this near unity leaves the signal as it is.
bool trim_is_unity(float trim) {
    return !(std::fabs(trim - 1.0f) > 1.1920929e-7f);
}

} // namespace

bool add_to_main_directly(const model::Session& session, const model::Track& track, const BlockInfo& block,
                          std::size_t channels, std::vector<std::vector<float>>& main,
                          model::ChannelFormat main_format, std::size_t after, bool inverted,
                          BusMap* busses, bool interleaved) {
    const model::Mixer& m = track.mixer;
    const model::Samples pos = block.position;
    const std::size_t frames = block.frames;
    if (track.kind != TrackKind::Audio || frames == 0 || channels == 0 || channels > kMatrixChannels)
        return false;
    // Trim and phase leave the signal alone.
    if (!trim_is_unity(trim_gain(m)))
        return false;
    // Heard, at a fader and a pan that hold still, with no mute lane.
    if (m.mute || (block.any_solo && !m.solo && !m.solo_safe))
        return false;
    const Fader fader = fader_of(session, track);
    if (fader.volume != nullptr || fader.trim != nullptr || fader.vca_volume != nullptr ||
        (fader.vca != nullptr && fader.vca->mixer.mute))
        return false;
    if (m.automation_mode != AutomationMode::Off)
        for (const model::AutomationLane& lane : track.automation) {
            const AutoParam::Kind kind = lane.param.kind();
            if (!lane.points.empty() && (kind == AutoParam::Kind::Pan || lane.param == AutoParam::mute()))
                return false;
        }
    const float level = fader_gain(fader.db_at(track, pos));

    // The sends that add anything, as the routing finds them.
    std::array<DirectSend, kMostDirectSends> sends{};
    std::size_t send_count = 0;
    if (busses != nullptr) {
        if (m.output.kind() != Route::Kind::Main)
            return false;
        for (std::size_t i = 0; i < m.sends.size(); ++i) {
            const auto& send = m.sends[i];
            if (!send || send->mute)
                continue;
            if (send->pre_fader || send_lane(track, i) != nullptr)
                return false;
            const float gain = db_to_gain(send_level_at(track, i, send->level_db, pos));
            if (send->target.kind() != Route::Kind::Bus || gain == 0.0f)
                continue;
            const auto it = busses->find(send->target.bus_id());
            if (it == busses->end())
                continue;
            BusAccumulator& bus = it->second;
            const PanSpec pan = send_pan(m, *send, channels);
            if (std::isnan(pan.first))
                continue;
            // Each channel of a stereo bus takes its own channel of the track.
            if (channels != 2 || bus.buffers.size() != 2 || send_count == kMostDirectSends ||
                bus.buffers[0].size() < frames || bus.buffers[1].size() < frames)
                return false;
            const ChannelMatrix& matrix = ChannelMatrix::built(source_layout(track, channels), channels,
                                                               bus.format, bus.buffers.size(), pan);
            const float g00 = matrix.gains[0][0], g11 = matrix.gains[1][1];
            if (matrix.gains[0][1] != 0.0f || matrix.gains[1][0] != 0.0f || g00 == 0.0f || g11 == 0.0f ||
                !std::isfinite(g00) || !std::isfinite(g11))
                return false;
            for (std::size_t k = 0; k < send_count; ++k)
                if (sends[k].o0 == bus.buffers[0].data())
                    return false;
            sends[send_count++] = DirectSend{bus.buffers[0].data(), bus.buffers[1].data(), gain, g00, g11};
        }
    }

    // The pan matrix, as the routing builds it for the whole block.
    PanSpec pan;
    pan.first = pan_at(track, 0, pos);
    pan.second = pan_at(track, 1, pos);
    if (m.surround)
        pan.surround = &*m.surround;
    if (std::isnan(pan.first) || (channels > 1 && std::isnan(pan.second)))
        return send_count == 0; // a pan that is not a number silences the track, not its sends
    const std::size_t d = std::min(main.size(), kMatrixChannels);
    const ChannelMatrix& matrix =
        ChannelMatrix::built(source_layout(track, channels), channels, main_format, main.size(), pan);
    for (std::size_t j = 0; j < d; ++j) {
        std::size_t count = 0;
        for (std::size_t i = 0; i < channels; ++i)
            count += matrix.gains[i][j] != 0.0f ? 1 : 0;
        if (count > 2 || main[j].size() < frames)
            return false;
    }
    // Where the track is silent it adds 0 times the matrix: nothing, when every gain is a number.
    for (std::size_t i = 0; i < channels; ++i)
        for (std::size_t j = 0; j < d; ++j)
            if (!std::isfinite(matrix.gains[i][j]))
                return false;

    // One audio clip in the block, unstretched, its gain still over the
    // chunks of it that the block holds.
    const model::Playlist* playlist = track.active();
    const model::Clip* clip = nullptr;
    const model::Samples block_end = arith::sat_add(pos, static_cast<model::Samples>(frames));
    if (playlist != nullptr)
        for (const model::Clip& c : playlist->clips) {
            if (c.muted || !std::holds_alternative<model::AudioContent>(c.content))
                continue;
            if (c.start >= block_end || arith::sat_add(c.start, c.length) <= pos)
                continue;
            if (clip != nullptr)
                return false;
            clip = &c;
        }
    if (clip == nullptr)
        return true; // the track adds silence
    const auto& audio = std::get<model::AudioContent>(clip->content);
    const double stretch = std::isfinite(clip->stretch) && clip->stretch > 0.0 ? clip->stretch : 1.0;
    if (!(std::fabs(stretch - 1.0) < 1e-9) || !clip->gain_env.empty())
        return false;
    const model::Samples first = std::max(clip->start, pos);
    const model::Samples last = std::min(block_end, arith::sat_add(clip->start, clip->length));
    const model::Samples r0 = first - clip->start;
    const model::Samples r1 = last - 1 - clip->start;
    constexpr model::Samples kChunk = 32; // the clip gain's chunks
    const model::Samples rc0 = r0 - r0 % kChunk;
    const model::Samples re1 = std::min(r1 - r1 % kChunk + kChunk - 1, clip->length - 1);
    const model::Samples flat_begin = clip->fade_in.len > 0 ? clip->fade_in.len : 0;
    const model::Samples flat_until =
        clip->fade_out.len > 0 ? arith::sat_sub(clip->length, clip->fade_out.len) : clip->length;
    if (rc0 < flat_begin || re1 >= flat_until)
        return false;
    const auto found = session.audio.find(audio.source);
    if (found == session.audio.end() || !found->second || found->second->channel_count() == 0)
        return true; // silence
    const model::SourceAudio& source = *found->second;
    // An inverted track's products come out with their signs flipped, zeros
    // aside, and every zero adds +0 to the mix either way.
    const float gain = (clip->gain_at(rc0, clip->fade_in, clip->fade_out) + 0.0f) * (inverted ? -1.0f : 1.0f);

    // The source frames the clip plays in the block, those inside the source.
    const model::Samples from = arith::sat_add(r0, audio.offset);
    const std::size_t sc = source.channel_count();
    const auto source_frames = [&](std::size_t c) {
        return static_cast<model::Samples>(std::min<std::uint64_t>(source.channel_frames(c), arith::kI64Max));
    };
    model::Samples longest = 0;
    for (std::size_t c = 0; c < sc; ++c)
        longest = std::max(longest, source_frames(c));
    const model::Samples lo = std::clamp<model::Samples>(from, 0, longest);
    const model::Samples hi = std::clamp<model::Samples>(arith::sat_add(from, last - first), lo, longest);
    if (lo >= hi)
        return true; // silence
    const std::size_t n = static_cast<std::size_t>(hi - lo);
    // Set for the track's channels before they are read.
    std::array<const float*, kMatrixChannels> inputs;
    std::array<std::size_t, kMatrixChannels> valid;
    // Output index of source frame lo.
    const std::size_t at = static_cast<std::size_t>(first - pos + (lo - from));
    model::StereoRead stereo = model::StereoRead::unsupported;
    if (send_count != 0 && !source.blocks)
        return false;
    if (source.blocks) {
        // A stereo file of floats into a stereo main mix, both channels
        // sounding through the block: added from the file's own bytes.
#if defined(__x86_64__) || defined(__i386__)
        if (kAddAvx2 && sc == 2 && channels == 2 && d == 2 &&
            std::min(source_frames(0), source_frames(1)) - lo >= static_cast<model::Samples>(n)) {
            StereoAdd add;
            add.o0 = main[0].data() + at;
            add.o1 = main[1].data() + at;
            add.gain = gain;
            add.level = level;
            bool every = true;
            for (std::size_t j = 0; j < 2; ++j) {
                StereoShare& share = j == 0 ? add.first : add.second;
                const float g0 = matrix.gains[0][j], g1 = matrix.gains[1][j];
                share.both = g0 != 0.0f && g1 != 0.0f;
                share.a = g0 != 0.0f ? 0 : 1;
                share.ga = share.both || g0 != 0.0f ? g0 : g1;
                share.gb = g1;
                every = every && (g0 != 0.0f || g1 != 0.0f);
            }
            // The clip's frames in the blocks after this one come in the same read.
            const model::Samples clip_after =
                std::max<model::Samples>(0, arith::sat_add(clip->start, clip->length) - block_end);
            const auto ahead = static_cast<std::size_t>(
                std::min<std::uint64_t>(static_cast<std::uint64_t>(clip_after), after));
            add.sends = sends;
            add.count = send_count;
            for (std::size_t k = 0; k < send_count; ++k) {
                add.sends[k].o0 += at;
                add.sends[k].o1 += at;
            }
            if (every)
                stereo = interleaved ? source.blocks->read_stereo_chunks(static_cast<std::uint64_t>(lo), n, add)
                                     : source.blocks->read_stereo_floats(static_cast<std::uint64_t>(lo), n, add,
                                                                         ahead);
            if (stereo == model::StereoRead::done)
                return true;
        }
#endif
        // A read that failed gives silence, of which the sends add nothing;
        // any other way of reading leaves them out.
        if (send_count != 0 && stereo != model::StereoRead::failed)
            return false;
        std::vector<float>& scratch = direct_scratch();
        if (scratch.size() < n * sc)
            scratch.resize(n * sc);
        std::array<float*, 64> dst{};
        if (sc > dst.size())
            return false;
        for (std::size_t c = 0; c < sc; ++c)
            dst[c] = scratch.data() + c * n;
        if (stereo == model::StereoRead::failed) {
            // The failed read gave nothing: the track plays silence, as read() leaves it.
            std::fill_n(scratch.begin(), n * sc, 0.0f);
        } else {
            source.read(static_cast<std::uint64_t>(lo), n, dst.data());
        }
        for (std::size_t k = 0; k < channels; ++k)
            inputs[k] = dst[k % sc];
    } else {
        for (std::size_t k = 0; k < channels; ++k)
            inputs[k] = source.channels[k % sc].data() + lo;
    }
    // A channel shorter than the longest plays silence past its end.
    for (std::size_t k = 0; k < channels; ++k)
        valid[k] =
            static_cast<std::size_t>(std::clamp<model::Samples>(source_frames(k % sc) - lo, 0, hi - lo));
    for (std::size_t j = 0; j < d; ++j) {
        std::array<std::size_t, 2> from_input{};
        std::size_t count = 0;
        for (std::size_t i = 0; i < channels; ++i)
            if (matrix.gains[i][j] != 0.0f)
                from_input[count++] = i;
        float* o = main[j].data() + at;
        if (count == 1) {
            const std::size_t a = from_input[0];
            if (level == 1.0f)
                add_one_widest<true>(o, inputs[a], valid[a], gain, level, matrix.gains[a][j]);
            else
                add_one_widest<false>(o, inputs[a], valid[a], gain, level, matrix.gains[a][j]);
        } else if (count == 2) {
            const std::size_t a = from_input[0];
            const std::size_t b = from_input[1];
            if (level == 1.0f)
                add_two_widest<true>(o, inputs[a], valid[a], inputs[b], valid[b], gain, level,
                                     matrix.gains[a][j], matrix.gains[b][j]);
            else
                add_two_widest<false>(o, inputs[a], valid[a], inputs[b], valid[b], gain, level,
                                      matrix.gains[a][j], matrix.gains[b][j]);
        }
    }
    return true;
}

namespace {

// Whether an insert that plays on a silenced track keeps a latency of 0 and
// its output a number through the whole render, from its saved values: a
// built-in whose latency never moves from 0 at the values it holds.
bool latency_free_builtin(const model::Track& track, std::size_t slot, const model::Insert& insert) {
    if (insert.takes_state())
        return false;
    if (insert.plugin == "maximizer" || insert.plugin == "pitch_shifter")
        return false;
    if (insert.plugin != "compressor")
        return true;
    // The compressor looks ahead by its "lookahead" value.
    const auto it = insert.params.find("lookahead");
    if (it != insert.params.end() && !(it->second <= 0.0f))
        return false;
    const AutoParam lookahead = AutoParam::plugin(static_cast<std::uint8_t>(slot), "lookahead");
    return std::none_of(
        track.automation.begin(), track.automation.end(),
        [&](const model::AutomationLane& lane) { return lane.param == lookahead && !lane.points.empty(); });
}

} // namespace

bool silent_for_render(const model::Session& session, const model::Track& track, bool any_solo) {
    const model::Mixer& m = track.mixer;
    if (track.kind != TrackKind::Audio && track.kind != TrackKind::Midi &&
        track.kind != TrackKind::Instrument)
        return false;
    // Silenced as process_track silences it, in every block.
    bool silenced = m.mute;
    if (!silenced && any_solo && !m.solo && !m.solo_safe)
        silenced = !(m.input.kind() == Route::Kind::Bus && bus_fed_by_solo(session, m.input.bus_id()));
    if (!silenced) {
        const Fader fader = fader_of(session, track);
        silenced = fader.vca != nullptr && fader.vca->mixer.mute;
    }
    if (!silenced)
        return false;
    // A silenced track sends nothing and adds its signal times 0 to its
    // output: nothing, as long as that signal is a number and the pan
    // matrix's gains are. Its signal before the fader stays a number when
    // it does before the inserts and every insert's output is checked, as
    // an instrument's is. Its latency stays 0.
    if (m.surround)
        return false;
    for (std::size_t i = 0; i < m.inserts.size(); ++i)
        if (m.inserts[i] && !latency_free_builtin(track, i, *m.inserts[i]))
            return false;
    if (track.kind != TrackKind::Audio)
        return std::fabs(trim_gain(m)) <= 1.0f && (!track.instrument || !track.instrument->takes_state());
    return numbers_before_inserts(session, track);
}

bool numbers_before_inserts(const model::Session& session, const model::Track& track) {
    // Its media (numbers, as read) added one clip at a time at a gain of at
    // most 1, a trim of at most 1 after.
    if (!(std::fabs(trim_gain(track.mixer)) <= 1.0f))
        return false;
    const model::Playlist* playlist = track.active();
    if (playlist == nullptr)
        return true;
    std::vector<std::pair<model::Samples, model::Samples>> spans;
    for (const model::Clip& clip : playlist->clips) {
        if (clip.muted || !std::holds_alternative<model::AudioContent>(clip.content))
            continue;
        const double stretch = std::isfinite(clip.stretch) && clip.stretch > 0.0 ? clip.stretch : 1.0;
        if (!(std::fabs(stretch - 1.0) < 1e-9) || !(clip.gain_db <= 0.0f) || clip_effects(session, clip.id))
            return false;
        for (const model::GainPoint& point : clip.gain_env)
            if (!(point.db <= 0.0f))
                return false;
        spans.emplace_back(clip.start, arith::sat_add(clip.start, clip.length));
    }
    std::sort(spans.begin(), spans.end());
    for (std::size_t i = 1; i < spans.size(); ++i)
        if (spans[i].first < spans[i - 1].second)
            return false;
    return true;
}

float db_to_gain(float db) {
    if (std::isnan(db) || db <= -144.0f)
        return 0.0f;
    return std::pow(10.0f, std::min(db, 200.0f) / 20.0f);
}

void process_track(const model::Session& session, const model::Track& track, TrackRenderState& state,
                   const BusMap& busses, const LiveInput& input, const BlockInfo& block) {
    const std::size_t frames = block.frames;
    const model::Samples pos = block.position;
    const model::Mixer& m = track.mixer;
    // An audio track's input silences its buffers itself, where no clip
    // writes them whole.
    if (track.kind != TrackKind::Audio)
        for (auto& b : state.buffers)
            zero(b, frames);

    // Only plug-ins are told where the transport is: found when one is about to play.
    std::optional<dsp::PluginTransport> found_transport;
    const auto transport = [&]() -> const dsp::PluginTransport& {
        if (!found_transport)
            found_transport = transport_at(session, pos, !input.stopped, input.recording);
        return *found_transport;
    };

    switch (track.kind) {
    case TrackKind::Audio:
        audio_input(session, track, state, input, block);
        break;
    case TrackKind::Aux:
    case TrackKind::Folder:
        bus_input(track, state, busses, frames);
        break;
    case TrackKind::Midi:
    case TrackKind::Instrument:
        instrument_input(session, track, state, input, block, transport());
        break;
    case TrackKind::Master:
    case TrackKind::Vca:
    case TrackKind::Video:
        break;
    }

    // Trim and phase.
    if (const float trim = trim_gain(m); !trim_is_unity(trim))
        for (auto& b : state.buffers)
            scale(b, frames, trim);

    // Inserts.
    std::uint64_t latency = 0;
    const std::size_t slots = std::min(m.inserts.size(), state.inserts.size());
    for (std::size_t i = 0; i < slots; ++i) {
        const auto& insert = m.inserts[i];
        InstanceSlot& slot = state.inserts[i];
        if (!insert || !slot.instance || !insert->active || insert->bypass || slot.failed)
            continue;
        process_insert(slot, *insert, track, static_cast<int>(i), session, pos, frames, state.buffers,
                       state.views, transport());
        if (!all_finite(state.buffers, frames)) {
            for (auto& b : state.buffers)
                zero(b, frames);
            slot.failed = true;
            continue;
        }
        latency = arith::sat_add_u(latency, slot.instance->latency());
    }
    state.latency = std::min(latency, kMaxLatency);

    // Silencing: own mute, or the implicit mute of a solo elsewhere.
    bool implicit = false;
    if (block.any_solo && !m.solo && !m.solo_safe)
        implicit = !(m.input.kind() == Route::Kind::Bus && bus_fed_by_solo(session, m.input.bus_id()));
    state.silenced = m.mute || implicit;

    // Pre-fader copy.
    if (uses_pre_fader(m)) {
        if (state.pre_fader.size() != state.buffers.size())
            state.pre_fader.resize(state.buffers.size());
        for (std::size_t c = 0; c < state.buffers.size(); ++c) {
            const std::vector<float>& src = state.buffers[c];
            std::vector<float>& dst = state.pre_fader[c];
            if (src.size() < frames) {
                dst.clear();
                continue;
            }
            if (dst.size() < frames)
                dst.resize(std::max(frames, src.size()));
            std::copy_n(src.begin(), frames, dst.begin());
        }
    }

    // The fader: its gain ramps along its lanes over the block.
    const model::Samples last =
        frames == 0 ? pos : arith::sat_add(pos, static_cast<model::Samples>(frames) - 1);
    const Fader fader = fader_of(session, track);
    if (fader.vca != nullptr && fader.vca->mixer.mute)
        state.silenced = true;
    const auto gain_at = [&](model::Samples p) {
        return state.silenced ? 0.0f : fader_gain(fader.db_at(track, p));
    };
    const model::AutomationLane* lanes[] = {fader.volume, fader.trim, fader.vca_volume};
    if (state.silenced) {
        const float g0 = gain_at(pos);
        const float g1 = gain_at(last);
        for (auto& b : state.buffers)
            ramp(b, frames, g0, g1);
    } else {
        const auto db = [&](model::Samples p) { return fader.db_at(track, p); };
        const auto curve = detail::fader_curve(db, fader_gain, 12.0f);
        detail::fader_ramp(lanes, pos, frames, curve,
                           [&](std::size_t k0, std::size_t k1, std::uint64_t offset, std::uint64_t span,
                               float g0, float g1) {
                               if (g0 == g1 || state.buffers.size() < 2) {
                                   for (auto& b : state.buffers)
                                       ramp_piece(b, k0, k1, offset, span, g0, g1);
                                   return;
                               }
                               // The gains of a moving chord, worked out once for every channel.
                               if (state.fader_gains.size() < k1)
                                   state.fader_gains.resize(std::max(k1, frames));
                               detail::chord_gains({k0, k1, offset, span, g0, g1}, state.fader_gains.data());
                               for (auto& b : state.buffers) {
                                   float* d = b.data();
                                   const float* g = state.fader_gains.data();
                                   const std::size_t n = std::min(k1, b.size());
                                   for (std::size_t k = k0; k < n; ++k)
                                       d[k] *= g[k];
                               }
                           });
    }

    // Mute automation.
    if (m.automation_mode != AutomationMode::Off) {
        const model::AutomationLane* lane = model::find_lane(track.automation, AutoParam::mute());
        if (lane != nullptr && !lane->points.empty()) {
            for (std::size_t k = 0; k < frames; ++k) {
                if (lane->value_at(arith::sat_add(pos, static_cast<model::Samples>(k)), 0.0f) < 0.5f)
                    continue;
                for (auto& b : state.buffers)
                    if (k < b.size())
                        b[k] = 0.0f;
                for (auto& b : state.pre_fader)
                    if (k < b.size())
                        b[k] = 0.0f;
            }
        }
    }
}

} // namespace velmora::mix
